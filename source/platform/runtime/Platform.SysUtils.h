// Run-time basics every unit stands on: the exception family, text formatting and
// conversion, rounding, text comparison, date-times and small enumeration sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
PLATFORM_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
PLATFORM_DECLARE_EXCEPTION(ERangeError, Exception);
PLATFORM_DECLARE_EXCEPTION(EInvalidOp, Exception);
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

// Raises EListError "List index out of bounds (AIndex)": the one message every list gives.
[[noreturn]] void RaiseListIndexError(int AIndex);
// Raises EInvalidCast "Invalid class typecast": an object or value not of the class asked for.
[[noreturn]] void RaiseInvalidCast();

// The system's text for an errno value ("No such file or directory").
std::string SystemErrorReason(int AError);

// The separators used to write and read numbers. Only ASCII separators are supported.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';

    // Settings for a locale name such as "en-US" or "de-DE". Languages that write a decimal
    // comma get ',' and '.'; every other name (and the empty one) gets the en-US settings.
    static TFormatSettings Create(std::string_view ALocaleName);
    static TFormatSettings Invariant() { return {}; }
};

// The en-US settings (decimal point, comma grouping): what the engine's files use.
const TFormatSettings& EnUsFormatSettings();

// The process default, used where the engine asks for "the default number format".
// A decimal point unless a program (or a test) changes it. Change it at start-up only:
// readers are not synchronised with writers.
TFormatSettings& FormatSettings();

// One argument of Format: an integer, a float, a text or a pointer. Singles are widened to
// double. Booleans are refused at compile time (they have no placeholder).
class TFormatArg {
public:
    enum class TKind : uint8_t { Integer, Unsigned, Float, String, Pointer };

    TFormatArg(int AValue) : FKind(TKind::Integer), FInt(AValue) {}
    TFormatArg(long AValue) : FKind(TKind::Integer), FInt(AValue), FWide(true) {}
    TFormatArg(long long AValue) : FKind(TKind::Integer), FInt(AValue), FWide(true) {}
    TFormatArg(unsigned AValue) : FKind(TKind::Unsigned), FUInt(AValue) {}
    TFormatArg(unsigned long AValue) : FKind(TKind::Unsigned), FUInt(AValue), FWide(true) {}
    TFormatArg(unsigned long long AValue) : FKind(TKind::Unsigned), FUInt(AValue), FWide(true) {}
    TFormatArg(double AValue) : FKind(TKind::Float), FFloat(AValue) {}
    TFormatArg(char AValue) : FKind(TKind::String), FInt(0), FChar(AValue), FText(&FChar, 1) {}
    TFormatArg(const char* AValue) : FKind(TKind::String), FInt(0), FText(AValue ? AValue : "") {}
    TFormatArg(std::string_view AValue) : FKind(TKind::String), FInt(0), FText(AValue) {}
    TFormatArg(const std::string& AValue) : FKind(TKind::String), FInt(0), FText(AValue) {}
    TFormatArg(const void* AValue) : FKind(TKind::Pointer), FPointer(AValue) {}
    TFormatArg(std::nullptr_t) : FKind(TKind::Pointer), FPointer(nullptr) {}
    TFormatArg(bool) = delete;
    TFormatArg(const TFormatArg& AOther);
    TFormatArg& operator=(const TFormatArg&) = delete;

    TKind Kind() const { return FKind; }
    bool IsWide() const { return FWide; }
    int64_t AsInteger() const { return FInt; }
    uint64_t AsUnsigned() const { return FUInt; }
    double AsFloat() const { return FFloat; }
    std::string_view AsString() const { return FText; }
    const void* AsPointer() const { return FPointer; }

private:
    TKind FKind;
    union {
        int64_t FInt;
        uint64_t FUInt;
        double FFloat;
        const void* FPointer;
    };
    bool FWide = false;
    char FChar = 0;
    std::string_view FText;
};

// Formats "%[index:][-][width][.precision]type" placeholders; "%%" writes "%".
//   d  integer (precision: minimum digits)    u  unsigned integer
//   x  upper-case hexadecimal (precision: minimum digits)
//   f  fixed, precision decimals (default 2)  n  as f, with thousands separators
//   e  scientific "d.ddd…E+ddd", precision significant digits (default 15)
//   g  general form of FloatToStr, precision significant digits (default 15)
//   s  text (precision: maximum characters)   p  pointer as 16 hexadecimal digits
// "*" takes a width or precision from the argument list. Integers are accepted where a
// float is expected; every other mismatch, a missing argument or a bad placeholder raises
// EConvertError. Without settings, the en-US settings are used.
std::string Format(std::string_view AFormat, std::initializer_list<TFormatArg> AArgs);
std::string Format(std::string_view AFormat, std::initializer_list<TFormatArg> AArgs,
                   const TFormatSettings& ASettings);

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber };

// The general form with up to 15 significant digits: no trailing zeros, fixed notation for
// 1E-4 <= |x| < 1E15, otherwise "1E20", "1.5E-7". NaN gives "NAN", infinities "INF"/"-INF";
// negative zero gives "0". A single passed here is widened first (0.1f gives 0.100000001490116).
// Without settings, the process default is used.
std::string FloatToStr(double AValue);
std::string FloatToStr(double AValue, const TFormatSettings& ASettings);

// ffGeneral: as FloatToStr with APrecision digits. ffExponent: "d.ddd…E+dd" with APrecision
// digits and at least ADigits exponent digits. ffFixed/ffNumber: ADigits decimals, halves
// rounded away from zero, ffNumber with thousands separators.
std::string FloatToStrF(double AValue, TFloatFormat AFormat, int APrecision, int ADigits,
                        const TFormatSettings& ASettings = EnUsFormatSettings());

// A picture such as "0.00", "0.0000000", "#,##0.0#" or "0": '0' a digit always written,
// '#' a digit written when needed, '.' the decimal separator, ',' before the decimal point
// turns on grouping; other characters are copied. Halves are rounded away from zero on the
// shortest decimal text of the value, so 2.675 gives "2.68" with "0.00".
std::string FormatFloat(std::string_view APattern, double AValue,
                        const TFormatSettings& ASettings = EnUsFormatSettings());

// Text to float: blanks around, an optional sign, digits with one decimal separator, an
// optional exponent ("1E5", "2.5e-3"), and "INF"/"NAN" as FloatToStr writes them. A value too
// large for a double is refused; a value too small becomes 0.
bool TryStrToFloat(std::string_view AText, double& AValue);
bool TryStrToFloat(std::string_view AText, double& AValue, const TFormatSettings& ASettings);
double StrToFloat(std::string_view AText);
double StrToFloat(std::string_view AText, const TFormatSettings& ASettings);
double StrToFloatDef(std::string_view AText, double ADefault,
                     const TFormatSettings& ASettings = EnUsFormatSettings());
// A double as a Single; false for a value beyond the Single's range (a cast would be undefined).
// Infinities and NaN carry over. A value that rounds to the largest Single is that Single: the
// Single's own shortest text ("3.4028235e+38") reads back as a double a little above it.
bool TryDoubleToSingle(double AValue, float& AResult);

// Text to integer: blanks around, an optional sign, decimal digits or a hexadecimal number
// after "$", "0x" or "x". Hexadecimal texts may use the full unsigned range of the type and
// are read as its two's complement ("$FFFFFFFF" is -1 as a 32-bit integer).
bool TryStrToInt(std::string_view AText, int32_t& AValue);
bool TryStrToInt64(std::string_view AText, int64_t& AValue);
int32_t StrToInt(std::string_view AText);
int64_t StrToInt64(std::string_view AText);
int32_t StrToIntDef(std::string_view AText, int32_t ADefault);

// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char AChar);

std::string IntToStr(int64_t AValue);
std::string IntToHex(uint64_t AValue, int ADigits);

// "True"/"False". Reading accepts both in any case and integers (0 is false).
std::string BoolToStr(bool AValue);
bool TryStrToBool(std::string_view AText, bool& AValue);
bool StrToBool(std::string_view AText);

// Round half to even, Trunc toward zero. NaN, infinities and values outside the 64-bit range
// raise EInvalidOp instead of producing an undefined integer.
int64_t Round(double AValue);
int64_t Trunc(double AValue);

// A uniformly distributed integer from 0 to ARange - 1 (0 when ARange is not positive), from
// one process-wide generator seeded from the system's entropy until RandSeed seeds it; any thread
// may call these.
int32_t Random(int32_t ARange);
// A uniformly distributed number in [0, 1).
double Random();
// A uniformly distributed integer from the smaller bound up to, not including, the larger one
// (AFrom when both are equal).
int32_t RandomRange(int32_t AFrom, int32_t ATo);
// Seeds the process-wide generator: the same seed gives the same sequence.
void RandSeed(uint32_t ASeed);

// Removes every character up to U+0020 (blanks and control characters) at the ends.
std::string Trim(std::string_view AText);
std::string TrimLeft(std::string_view AText);
std::string TrimRight(std::string_view AText);
// The same as a view into AText, without a copy.
std::string_view TrimView(std::string_view AText);

// The pieces of AText between any of the delimiter characters, empty pieces kept ("a,,b" gives
// "a", "", "b"; "a," gives "a", ""). An empty text has no pieces.
std::vector<std::string> SplitString(std::string_view AText, std::string_view ADelimiters);

// ASCII case mapping and comparisons; other characters compare as bytes.
std::string UpperCase(std::string_view AText);
std::string LowerCase(std::string_view AText);
// The one case-insensitive order of the engine: letters fold to lower case, as strcasecmp
// orders them, so '_' sorts before every letter.
int CompareText(std::string_view A, std::string_view B);
bool SameText(std::string_view A, std::string_view B);
int CompareStr(std::string_view A, std::string_view B);

// Date and time: days since 1899-12-30, the fraction the time of day. A negative value counts
// days back from that date with the fraction still the time of day (-1.25 is 1899-12-29 06:00).

using TDateTime = double;

// The current local date and time.
TDateTime Now();
// Raises EConvertError for a date or time that does not exist.
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0,
                         int AMilliSecond = 0);
// Raises EConvertError for NaN, infinities and values outside the years 1..9999.
void DecodeDateTime(TDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMinute,
                    int& ASecond, int& AMilliSecond);
// "2026-12-13 14:05:09", or only the date when the time of day is 0.
std::string DateTimeToStr(TDateTime AValue);

// A set of the values of a small enumeration (ordinals below 64), as flags in one word.
template <class E> class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> AItems) {
        for (E item : AItems)
            Include(item);
    }
    constexpr bool Contains(E AItem) const { return (FBits & Bit(AItem)) != 0; }
    constexpr TSet& Include(E AItem) {
        FBits |= Bit(AItem);
        return *this;
    }
    constexpr TSet& Exclude(E AItem) {
        FBits &= ~Bit(AItem);
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint64_t Bits() const { return FBits; }
    constexpr TSet operator+(TSet AOther) const { return FromBits(FBits | AOther.FBits); }
    constexpr TSet operator-(TSet AOther) const { return FromBits(FBits & ~AOther.FBits); }
    constexpr TSet operator*(TSet AOther) const { return FromBits(FBits & AOther.FBits); }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr uint64_t Bit(E AItem) { return uint64_t(1) << static_cast<unsigned>(AItem); }
    static constexpr TSet FromBits(uint64_t ABits) {
        TSet s;
        s.FBits = ABits;
        return s;
    }
    uint64_t FBits = 0;
};

// Runs ACleanup when the scope ends, also when an exception leaves it. A clean-up that raises
// while another exception is on its way out is logged and dropped, so the first error goes on
// (instead of ending the program); when the scope ends normally its error is raised as usual.
void LogCleanupFailure(std::exception_ptr AError);

template <class F> class TFinally {
public:
    explicit TFinally(F ACleanup) : FCleanup(std::move(ACleanup)), FUncaught(std::uncaught_exceptions()) {}
    ~TFinally() noexcept(false) {
        if (std::uncaught_exceptions() <= FUncaught) {
            FCleanup();
            return;
        }
        try {
            FCleanup();
        } catch (...) {
            LogCleanupFailure(std::current_exception());
        }
    }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F FCleanup;
    int FUncaught;
};

} // namespace Platform
