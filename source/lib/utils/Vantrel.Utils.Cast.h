#pragma once
// A cast made for every draw (the context to the engine's, a definition to a mesh definition),
// answered without the full cast once its object's type is known to convert.

#include <atomic>
#include <type_traits>
#include <typeinfo>

namespace Vantrel {

// dynamic_cast<TTo*>(AObject), remembering per pair of types the last dynamic type that
// converted: an object of that very type converts by a type comparison and a static cast. A type
// never changes what it converts to, so what is remembered never goes stale; any other type goes
// through the full cast (and is remembered when it converts). TTo must be reachable from TFrom by
// a static cast (no virtual base between them).
template <class TTo, class TFrom> TTo* KnownTypeCast(TFrom* AObject) {
    static_assert(std::is_polymorphic_v<TFrom> && std::is_base_of_v<TFrom, TTo>);
    static std::atomic<const std::type_info*> known{nullptr};
    if (!AObject)
        return nullptr;
    const std::type_info* type = &typeid(*AObject);
    if (type == known.load(std::memory_order_relaxed))
        return static_cast<TTo*>(AObject);
    TTo* result = dynamic_cast<TTo*>(AObject);
    // Only a type whose two casts agree (one TFrom inside it) is answered by the static cast.
    if (result && result == static_cast<TTo*>(AObject))
        known.store(type, std::memory_order_relaxed);
    return result;
}

} // namespace Vantrel
