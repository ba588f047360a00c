// Run-time basics every unit stands on: the exception family, text formatting and
// conversion, rounding, paths, GUIDs, the URL codec and UTF conversions.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Platform {

// Root of every exception the engine raises. Handlers that mean "any engine error"
// catch Platform::Exception.
class Exception : public std::exception {
public:
    explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string AMessage) { FMessage = std::move(AMessage); }

private:
    std::string FMessage;
};

#define PLATFORM_DECLARE_EXCEPTION(Name, Base)                                                               \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
    }

// A silent exception: it stops an operation without being reported as an error.
class EAbort : public Exception {
public:
    using Exception::Exception;
    EAbort() : Exception("Operation aborted") {}
};

PLATFORM_DECLARE_EXCEPTION(EInvalidCast, Exception);
PLATFORM_DECLARE_EXCEPTION(EConvertError, Exception);
PLATFORM_DECLARE_EXCEPTION(EArgumentException, Exception);
PLATFORM_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
PLATFORM_DECLARE_EXCEPTION(EListError, Exception);
PLATFORM_DECLARE_EXCEPTION(EDuplicateKey, Exception);
PLATFORM_DECLARE_EXCEPTION(EKeyNotFound, Exception);
PLATFORM_DECLARE_EXCEPTION(EAbstractError, Exception);
PLATFORM_DECLARE_EXCEPTION(ENotSupportedException, Exception);
PLATFORM_DECLARE_EXCEPTION(EAssertionFailed, Exception);
PLATFORM_DECLARE_EXCEPTION(EStreamError, Exception);
PLATFORM_DECLARE_EXCEPTION(EReadError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EWriteError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EFOpenError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EFCreateError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EOSError, Exception);

} // namespace Platform
