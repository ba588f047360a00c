// Back-end slots: the class-reference variables that a back end's unit points at its own classes
// at start-up (TExtensions::PlatformClass, TVantrelMemoryManager::PlatformClass, ...).
//
// A slot holds the base value until a back end installs its own. Installing is counted, so
// nested start-ups keep the back end until the matching last Restore, which gives back what was
// there before the first Install; an unmatched Restore does nothing. The value is a plain pointer
// (an object or a factory function), so a slot is constant-initialised and never destroyed: a
// shut-down that runs from an exit handler, or after static destruction began, finds it whole.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "platform/runtime/Platform.SysUtils.h"

namespace Vantrel {

// What a base class's back-end operation does before a back end is installed.
[[noreturn]] inline void RaiseAbstractOperation(const char* AOperation) {
    throw Platform::EAbstractError(std::string("Abstract Error: ") + AOperation +
                                   " has no graphics back end");
}

template <class T> class TBackEndSlot {
    static_assert(std::is_pointer_v<T>, "a back-end slot holds an object pointer or a function pointer");

public:
    constexpr explicit TBackEndSlot(T ABase) : FCurrent(ABase), FSaved(ABase) {}
    TBackEndSlot(const TBackEndSlot&) = delete;
    TBackEndSlot& operator=(const TBackEndSlot&) = delete;

    void Install(T ABackEnd) {
        if (FInstallCount++ > 0)
            return;
        FSaved = FCurrent;
        FCurrent = ABackEnd;
    }
    void Restore() {
        if (FInstallCount == 0 || --FInstallCount > 0)
            return;
        FCurrent = FSaved;
    }
    int InstallCount() const { return FInstallCount; }

    T Get() const { return FCurrent; }
    // Puts a value in place without counting (a test standing in a back end of its own).
    TBackEndSlot& operator=(T AValue) {
        FCurrent = AValue;
        return *this;
    }

    T operator->() const requires std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>> {
        return FCurrent;
    }
    template <class... TArgs>
    decltype(auto) operator()(TArgs&&... AArgs) const requires std::is_function_v<std::remove_pointer_t<T>> {
        return FCurrent(std::forward<TArgs>(AArgs)...);
    }

private:
    T FCurrent;
    T FSaved;
    int FInstallCount = 0;
};

} // namespace Vantrel
