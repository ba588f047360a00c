#pragma once
// A cast made for every object that joins or leaves a tree (is the child a 2D control, a 3D one,
// alignable, a viewport?), answered without the full cast for the types met last.

#include <cstddef>
#include <type_traits>
#include <typeinfo>

namespace Platform {

// dynamic_cast<TTo*>(AObject). Per pair of types, the calling thread remembers what the cast made
// of the last few dynamic types it met (where the result stands from the object, or that the type
// does not convert); an object of such a type is answered by a type comparison. A type never
// changes what it converts to, so what is remembered never goes stale. Only an object that starts
// its whole object is answered so (the cast's result then stands at the same place in every
// object of its type); any other goes through the full cast every time.
template <class TTo, class TFrom> TTo* RememberedCast(TFrom* AObject) {
    static_assert(std::is_polymorphic_v<TFrom> && std::is_class_v<TTo>);
    using TBytes = std::conditional_t<std::is_const_v<TFrom>, const char*, char*>;
    struct TKnown {
        const std::type_info* Type = nullptr;
        std::ptrdiff_t Offset = 0;
        bool Converts = false;
    };
    constexpr std::size_t ways = 4;
    thread_local TKnown known[ways];
    thread_local std::size_t next = 0;
    if (!AObject)
        return nullptr;
    const std::type_info* type = &typeid(*AObject);
    const bool atStart =
        dynamic_cast<const volatile void*>(AObject) == static_cast<const volatile void*>(AObject);
    if (atStart)
        for (const TKnown& entry : known)
            if (entry.Type == type)
                return entry.Converts
                           ? reinterpret_cast<TTo*>(reinterpret_cast<TBytes>(AObject) + entry.Offset)
                           : nullptr;
    TTo* result = dynamic_cast<TTo*>(AObject);
    if (atStart) {
        TKnown& entry = known[next];
        next = (next + 1) % ways;
        entry.Type = type;
        entry.Converts = result != nullptr;
        entry.Offset = result ? reinterpret_cast<TBytes>(result) - reinterpret_cast<TBytes>(AObject) : 0;
    }
    return result;
}

} // namespace Platform
