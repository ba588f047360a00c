// The names that values of records and enumerations carry, and the form-file codec's primary
// template. Value types declare both here without taking in the type tables or the JSON DOM.
#pragma once

#include <string>
#include <typeinfo>

namespace Platform {

class TJSONValue;

// How form files write and read a property's value type. Specialise it for records that are
// stored (a point as an object of its coordinates, for instance); a property whose type has no
// codec is not streamed.
template <class V, class Enable = void> struct TJsonCodec;

// The type name that values of a record or enumeration type carry, also what messages call it: as
// declared with PLATFORM_TYPE_NAME(TPoint3D) in the type's own namespace, else, for an enumeration
// with a name table (PLATFORM_ENUM_NAMES), the name the table was declared with, else typeid's
// (mangled) name.
#define PLATFORM_TYPE_NAME(AType)                                                                            \
    [[maybe_unused]] inline const char* PlatformTypeName(const AType*) {                                     \
        return #AType;                                                                                       \
    }

template <class V> struct TTypeName {
    static std::string Get() {
        if constexpr (requires(const V* p) { PlatformTypeName(p); })
            return PlatformTypeName(static_cast<const V*>(nullptr));
        else if constexpr (requires(const V* p) { PlatformEnumTypeName(p); })
            return PlatformEnumTypeName(static_cast<const V*>(nullptr));
        else
            return typeid(V).name();
    }
};

} // namespace Platform
