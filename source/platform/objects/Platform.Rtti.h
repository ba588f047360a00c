// Run-time type information: TValue, a typed value that knows its kind and type name; class
// descriptions with their published-property tables and invokable methods; record field tables.
#pragma once

#include "platform/objects/Platform.Json.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.TypeNames.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace Platform {

// The kinds a value can have. The ordinals are stable (messages print them).
enum TTypeKind : uint8_t {
    tkUnknown = 0, // the empty value
    tkInteger = 1, // 32-bit integer
    tkChar = 2,
    tkEnumeration = 3, // Boolean types and other enumerations
    tkFloat = 4,       // single, double, date-time: held as double
    tkString = 5,
    tkSet = 6,
    tkClass = 7,
    tkMethod = 8,
    tkRecord = 9,
    tkInterface = 10,
    tkInt64 = 11,
    tkDynArray = 12,
    tkPointer = 13,
};

// The name of a kind ("tkInteger" ...).
const char* TypeKindName(TTypeKind AKind);

// A typed value. Strict reads (AsInteger, AsString, ...) accept only fitting kinds and raise
// EInvalidCast otherwise; ToString gives the lenient text form of any value.
class TValue {
public:
    // The empty value.
    TValue() = default;
    TValue(int32_t AValue) : FKind(tkInteger), FTypeName("Integer"), FInt(AValue) {}
    TValue(int64_t AValue) : FKind(tkInt64), FTypeName("Int64"), FInt(AValue) {}
    TValue(long long AValue) : TValue(static_cast<int64_t>(AValue)) {}
    TValue(float AValue) : FKind(tkFloat), FTypeName("Single"), FFloat(AValue) {}
    TValue(double AValue) : FKind(tkFloat), FTypeName("Double"), FFloat(AValue) {}
    TValue(bool AValue) : FKind(tkEnumeration), FTypeName("Boolean"), FInt(AValue ? 1 : 0) {}
    TValue(std::string AValue) : FKind(tkString), FTypeName("string"), FText(std::move(AValue)) {}
    TValue(const char* AValue) : TValue(std::string(AValue ? AValue : "")) {}
    TValue(std::string_view AValue) : TValue(std::string(AValue)) {}
    TValue(char AValue) : FKind(tkChar), FTypeName("Char"), FText(1, AValue) {}

    // A Boolean held in 32 bits (any non-zero is true): a Boolean type of its own name.
    static TValue FromLongBool(bool AValue);
    // A floating value of the date-time type (days since 1899-12-30).
    static TValue FromDateTime(double AValue);
    // A value of an enumeration other than Boolean: its type name, ordinal and (when known) the
    // enumerator's name, which the text form then uses.
    static TValue FromEnum(std::string ATypeName, int64_t AOrdinal, std::string AName = {});
    // A record: its type name and a copy of its bytes.
    static TValue FromRecord(std::string ATypeName, const void* AData, size_t ASize);
    template <class T> static TValue FromRecord(std::string ATypeName, const T& ARecord) {
        static_assert(std::is_trivially_copyable_v<T>);
        return FromRecord(std::move(ATypeName), &ARecord, sizeof(T));
    }
    // A value of a kind with no payload here (a set, an object, a method ...), known by its
    // kind and type name only.
    static TValue FromOther(TTypeKind AKind, std::string ATypeName);

    TTypeKind Kind() const { return FKind; }
    // "Integer", "Int64", "Single", "Double", "TDateTime", "Boolean", "LongBool", "string",
    // "Char", an enumeration's or record's own name; "" for the empty value.
    const std::string& TypeName() const { return FTypeName; }
    bool IsEmpty() const { return FKind == tkUnknown; }
    bool IsBoolean() const;
    bool IsOrdinal() const; // integers, characters, enumerations
    bool IsFloat() const { return FKind == tkFloat; }
    bool IsDateTime() const { return FKind == tkFloat && FTypeName == "TDateTime"; }
    bool IsString() const { return FKind == tkString || FKind == tkChar; }
    bool IsRecord() const { return FKind == tkRecord; }

    // Integer kinds only (a 64-bit value must fit in 32 bits).
    int32_t AsInteger() const;
    // Integer kinds only.
    int64_t AsInt64() const;
    // Integers, characters and enumerations (Booleans give 0/1).
    int64_t AsOrdinal() const;
    // Boolean types only.
    bool AsBoolean() const;
    // Floats, and integers converted.
    double AsDouble() const;
    double AsExtended() const { return AsDouble(); }
    // Floats within the Single's range, and integers converted.
    float AsSingle() const;
    // String and character kinds only.
    const std::string& AsString() const;
    // Record only: the bytes as stored.
    const std::vector<uint8_t>& RecordData() const;
    // Record only, and only of the given type name and size.
    template <class T> T AsRecord(std::string_view ATypeName) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T record;
        CopyRecord(ATypeName, &record, sizeof(T));
        return record;
    }

    // Integers in decimal; floats as FloatToStr with the process default settings (date-times
    // as DateTimeToStr); Booleans
    // "True"/"False"; other enumerations their name, or their ordinal when no name was given; strings
    // unchanged; "(empty)"; records
    // "(record)"; other kinds "(" + kind name + ")".
    std::string ToString() const;

    // Same kind, type name and payload.
    friend bool operator==(const TValue& A, const TValue& B);

private:
    [[noreturn]] void InvalidCast(const char* ATarget) const;
    void CopyRecord(std::string_view ATypeName, void* AOut, size_t ASize) const;

    TTypeKind FKind = tkUnknown;
    std::string FTypeName;
    int64_t FInt = 0;
    double FFloat = 0;
    std::string FText;
    std::vector<uint8_t> FRecord;
};

// ---------------------------------------------------------------------------------------
// Class, property, record-field and method tables

class TObject;
class TClassInfo;

PLATFORM_DECLARE_EXCEPTION(EPropertyError, Exception);

template <> struct TJsonCodec<bool> {
    static std::unique_ptr<TJSONValue> Write(bool AValue) { return std::make_unique<TJSONBool>(AValue); }
    static bool Read(const TJSONValue& AJson);
};

template <class V> struct TJsonCodec<V, std::enable_if_t<std::is_integral_v<V> && !std::is_same_v<V, bool>>> {
    static std::unique_ptr<TJSONValue> Write(V AValue) {
        return std::make_unique<TJSONNumber>(int64_t(AValue));
    }
    static V Read(const TJSONValue& AJson);
};

template <class V> struct TJsonCodec<V, std::enable_if_t<std::is_floating_point_v<V>>> {
    // A single is written from its own shortest text, so 0.1f stays "0.1".
    static std::unique_ptr<TJSONValue> Write(V AValue);
    static V Read(const TJSONValue& AJson);
};

template <> struct TJsonCodec<std::string> {
    static std::unique_ptr<TJSONValue> Write(const std::string& AValue) {
        return std::make_unique<TJSONString>(AValue);
    }
    static std::string Read(const TJSONValue& AJson);
};

// Names of an enumeration's values in ordinal order, for form files, values and messages. Put
// PLATFORM_ENUM_NAMES(TShadingModel, "smLambert", ...) in the enumeration's own namespace; it is
// found by argument-dependent lookup. It names the type too (TTypeName), as AEnum is written.
#define PLATFORM_ENUM_NAMES(AEnum, ...)                                                                      \
    [[maybe_unused]] inline std::span<const char* const> PlatformEnumNames(AEnum) {                          \
        static constexpr const char* names[] = {__VA_ARGS__};                                                \
        return names;                                                                                        \
    }                                                                                                        \
    [[maybe_unused]] inline const char* PlatformEnumTypeName(const AEnum*) {                                 \
        return #AEnum;                                                                                       \
    }

template <class E>
concept HasEnumNames = requires(E e) {
    { PlatformEnumNames(e) } -> std::convertible_to<std::span<const char* const>>;
};

template <class E> std::span<const char* const> EnumNames() {
    if constexpr (HasEnumNames<E>)
        return PlatformEnumNames(E{});
    else
        return {};
}

template <class E> struct TJsonCodec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static std::unique_ptr<TJSONValue> Write(E AValue);
    static E Read(const TJSONValue& AJson);
};

// A set of an enumeration: an array of the names of its members in ordinal order ([] when empty).
template <class E> struct TJsonCodec<TSet<E>, std::enable_if_t<std::is_enum_v<E>>> {
    static std::unique_ptr<TJSONValue> Write(TSet<E> AValue);
    static TSet<E> Read(const TJSONValue& AJson);
};

template <class V>
concept JsonStreamable = requires(const V& v, const TJSONValue& j) {
    { TJsonCodec<V>::Write(v) } -> std::convertible_to<std::unique_ptr<TJSONValue>>;
    { TJsonCodec<V>::Read(j) } -> std::convertible_to<V>;
};

// A dynamic array of a streamable type: a JSON array of its elements.
template <class V> struct TJsonCodec<std::vector<V>, std::enable_if_t<JsonStreamable<V>>> {
    static std::unique_ptr<TJSONValue> Write(const std::vector<V>& AValue) {
        auto array = std::make_unique<TJSONArray>();
        for (const V& element : AValue)
            array->Add(TJsonCodec<V>::Write(element));
        return array;
    }
    static std::vector<V> Read(const TJSONValue& AJson);
};

enum class TPropertyKind { Integer, Int64, Float, Boolean, Enumeration, String, Record, Object };

template <class T> class TClassBuilder;

// One published property of a class. Only the class builder fills it.
class TPropertyInfo {
public:
    const std::string& Name() const { return FName; }
    TPropertyKind Kind() const { return FKind; }
    // "Integer", "Single", "string", a record's or enumeration's name; empty for object
    // properties, whose class is PropertyClass().
    const std::string& TypeName() const { return FTypeName; }
    bool ReadOnly() const { return FReadOnly; }

    // False when the stored rule says so for this instance (a "stored" predicate or plain false).
    bool IsStored(const TObject* AInstance) const { return !FStored || FStored(AInstance); }
    // True when the instance holds the declared default, so the value is not written. A property
    // without a default is always written.
    bool IsDefault(const TObject* AInstance) const { return FIsDefault && FIsDefault(AInstance); }
    bool HasDefault() const { return static_cast<bool>(FIsDefault); }
    // The name of the property this one is another name of (the same value: one written, both
    // read), or empty. A form that gives both with different values is refused.
    const std::string& SameAs() const { return FSameAs; }
    // What the two names stand for, in messages ("colour", "property").
    const std::string& SameAsWhat() const { return FSameAsWhat; }
    // What identifies the getter and setter the builder was given (member and function pointers
    // alone; empty for other callables): two properties of a class with equal non-empty keys read
    // and write the same thing.
    const std::string& AccessorKey() const { return FAccessorKey; }
    // Form-file access (null for types without a codec and for object properties).
    bool Streamable() const { return static_cast<bool>(FWriteJson); }
    std::unique_ptr<TJSONValue> WriteJson(const TObject* AInstance) const { return FWriteJson(AInstance); }
    void ReadJson(TObject* AInstance, const TJSONValue& AJson) const;

    // Object-kind properties: the object, its declared class, and the setter (null when read-only).
    TObject* GetObject(const TObject* AInstance) const {
        return FGetObject ? FGetObject(AInstance) : nullptr;
    }
    void SetObject(TObject* AInstance, TObject* AValue) const;
    const TClassInfo* PropertyClass() const { return FPropertyClass ? FPropertyClass() : nullptr; }

    // Typed access for code that knows the type (animation paths, scripted events).
    template <class V> V GetAs(const TObject* AInstance) const;
    // Access through TValue: strict casts, so a value of another kind raises EInvalidCast. Object
    // properties give a value of kind tkClass without payload and cannot be set this way.
    TValue GetValue(const TObject* AInstance) const { return FGetValue(AInstance); }
    void SetValue(TObject* AInstance, const TValue& AValue) const;
    template <class V> void SetAs(TObject* AInstance, const V& AValue) const;

private:
    template <class T> friend class TClassBuilder;

    std::string FName;
    TPropertyKind FKind = TPropertyKind::Integer;
    std::string FTypeName;
    bool FReadOnly = false;
    std::function<bool(const TObject*)> FStored;
    std::function<bool(const TObject*)> FIsDefault;
    std::string FSameAs;
    std::string FSameAsWhat;
    std::string FAccessorKey;
    std::function<std::unique_ptr<TJSONValue>(const TObject*)> FWriteJson;
    std::function<void(TObject*, const TJSONValue&)> FReadJson;
    std::function<TObject*(const TObject*)> FGetObject;
    std::function<void(TObject*, TObject*)> FSetObject;
    const TClassInfo* (*FPropertyClass)() = nullptr;
    std::type_index FValueType = typeid(void);
    // Type-erased typed access: points at a std::function<V(const TObject*)> / <void(TObject*, const V&)>.
    std::shared_ptr<void> FTypedGetter;
    std::shared_ptr<void> FTypedSetter;
    std::function<TValue(const TObject*)> FGetValue;
    std::function<void(TObject*, const TValue&)> FSetValue;
};

// One field of a record that goes to the GPU or into a file: where it lies and what it holds.
enum class TFieldKind {
    Float,
    Double,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Boolean,
    Record
};

class TFieldInfo {
public:
    TFieldInfo(std::string AName, TFieldKind AKind, size_t AOffset, size_t ACount, size_t AElementSize,
               std::type_index AElementType)
        : FName(std::move(AName)), FKind(AKind), FOffset(AOffset), FCount(ACount), FElementSize(AElementSize),
          FElementType(AElementType) {}

    const std::string& Name() const { return FName; }
    TFieldKind Kind() const { return FKind; }
    size_t Offset() const { return FOffset; }
    // Elements of an array field (1 for a plain field); ElementSize * Count bytes in all.
    size_t Count() const { return FCount; }
    size_t ElementSize() const { return FElementSize; }
    // The record type of a Record field (its table, when registered, is FindRecordInfo of it).
    std::type_index ElementType() const { return FElementType; }

private:
    std::string FName;
    TFieldKind FKind;
    size_t FOffset;
    size_t FCount;
    size_t FElementSize;
    std::type_index FElementType;
};

class TRecordInfo {
public:
    TRecordInfo(std::string AName, size_t ASize, std::vector<TFieldInfo> AFields)
        : FName(std::move(AName)), FSize(ASize), FFields(std::move(AFields)) {}

    const std::string& Name() const { return FName; }
    size_t Size() const { return FSize; }
    const std::vector<TFieldInfo>& Fields() const { return FFields; }
    const TFieldInfo* FindField(std::string_view AName) const;

private:
    std::string FName;
    size_t FSize;
    std::vector<TFieldInfo> FFields;
};

// Registers the record's table; the table is kept for the life of the process.
const TRecordInfo& RegisterRecordInfo(std::type_index AType, TRecordInfo AInfo);
const TRecordInfo* FindRecordInfo(std::type_index AType);

template <class F> constexpr TFieldKind FieldKindOf() {
    // An enumeration goes as its ordinal: an integer of its underlying type.
    if constexpr (std::is_enum_v<F>)
        return FieldKindOf<std::underlying_type_t<F>>();
    else if constexpr (std::is_same_v<F, float>)
        return TFieldKind::Float;
    else if constexpr (std::is_same_v<F, double>)
        return TFieldKind::Double;
    else if constexpr (std::is_same_v<F, bool>)
        return TFieldKind::Boolean;
    else if constexpr (std::is_integral_v<F> && std::is_signed_v<F>)
        return sizeof(F) == 1   ? TFieldKind::Int8
               : sizeof(F) == 2 ? TFieldKind::Int16
               : sizeof(F) == 4 ? TFieldKind::Int32
                                : TFieldKind::Int64;
    else if constexpr (std::is_integral_v<F>)
        return sizeof(F) == 1   ? TFieldKind::UInt8
               : sizeof(F) == 2 ? TFieldKind::UInt16
               : sizeof(F) == 4 ? TFieldKind::UInt32
                                : TFieldKind::UInt64;
    else
        return TFieldKind::Record;
}

// Describes one field: PLATFORM_RECORD_FIELD(TLightData, Position).
#define PLATFORM_RECORD_FIELD(ARecord, AField)                                                               \
    ::Platform::TFieldInfo {                                                                                 \
#AField, ::Platform::FieldKindOf < std::remove_all_extents_t < decltype(ARecord::AField)>>(),        \
            offsetof(ARecord, AField),                                                                       \
            sizeof(ARecord::AField) / sizeof(std::remove_all_extents_t <decltype(ARecord::AField)>),         \
            sizeof(std::remove_all_extents_t <decltype(ARecord::AField)>),                                   \
            typeid(std::remove_all_extents_t <decltype(ARecord::AField)>)                                    \
    }

// A method that scripted events may call by name; anything not registered cannot be called.
// Only the class builder fills it.
class TMethodInfo {
public:
    const std::string& Name() const { return FName; }
    int ParamCount() const { return FParamCount; }
    // Converts the arguments strictly (EInvalidCast on a mismatch); the result is empty for a
    // method without one.
    TValue Invoke(TObject* AInstance, const std::vector<TValue>& AArgs) const {
        return FInvoke(AInstance, AArgs);
    }

private:
    template <class T> friend class TClassBuilder;

    std::string FName;
    int FParamCount = 0;
    std::function<TValue(TObject*, const std::vector<TValue>&)> FInvoke;
};

// C++ value <-> TValue for property and method access.
template <class V> TValue ToValue(const V& AValue) {
    if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, float> || std::is_same_v<V, double> ||
                  std::is_same_v<V, std::string>)
        return TValue(AValue);
    else if constexpr (std::is_enum_v<V>) {
        const auto ordinal = static_cast<int64_t>(AValue);
        std::string name;
        const auto names = EnumNames<V>();
        if (ordinal >= 0 && size_t(ordinal) < names.size())
            name = names[ordinal];
        return TValue::FromEnum(TTypeName<V>::Get(), ordinal, std::move(name));
    } else if constexpr (std::is_integral_v<V> && sizeof(V) <= 4 && !std::is_same_v<V, uint32_t>)
        return TValue(static_cast<int32_t>(AValue));
    else if constexpr (std::is_integral_v<V>)
        return TValue(static_cast<int64_t>(AValue));
    else if constexpr (std::is_pointer_v<V>)
        return TValue::FromOther(tkClass, AValue ? AValue->ClassName() : std::string("nil"));
    else if constexpr (requires(const V& v) { PlatformToValue(v); })
        return PlatformToValue(AValue); // a type with a value form of its own, next to the type
    else if constexpr (std::is_trivially_copyable_v<V>)
        return TValue::FromRecord(TTypeName<V>::Get(), AValue);
    else
        return TValue::FromOther(tkDynArray, TTypeName<V>::Get()); // arrays and maps: known by type only
}

template <class V> V FromValue(const TValue& AValue) {
    if constexpr (std::is_same_v<V, bool>)
        return AValue.AsBoolean();
    else if constexpr (std::is_same_v<V, float>)
        return AValue.AsSingle();
    else if constexpr (std::is_floating_point_v<V>)
        return static_cast<V>(AValue.AsDouble());
    else if constexpr (std::is_same_v<V, std::string>)
        return AValue.AsString();
    else if constexpr (std::is_enum_v<V>) {
        if (AValue.Kind() != tkEnumeration || AValue.TypeName() != TTypeName<V>::Get())
            throw EInvalidCast("Invalid class typecast: " + AValue.TypeName() + " is not " +
                               TTypeName<V>::Get());
        return static_cast<V>(AValue.AsOrdinal());
    } else if constexpr (std::is_integral_v<V>) {
        const int64_t value = AValue.AsInt64();
        if (value < int64_t(std::numeric_limits<V>::min()) ||
            (value > 0 && uint64_t(value) > uint64_t(std::numeric_limits<V>::max())))
            throw EInvalidCast("Invalid class typecast: " + std::to_string(value) + " is out of range");
        return static_cast<V>(value);
    } else if constexpr (requires(const TValue& v) { PlatformFromValue(static_cast<const V*>(nullptr), v); })
        return PlatformFromValue(static_cast<const V*>(nullptr), AValue);
    else if constexpr (std::is_trivially_copyable_v<V>)
        return AValue.template AsRecord<V>(TTypeName<V>::Get());
    else
        throw EInvalidCast("Invalid class typecast: " + AValue.TypeName() + " is not " + TTypeName<V>::Get());
}

// One field of a class as a deep copy of component trees sees it. Object fields hold an object
// (owning, or a reference that does not own); dynamic arrays, plain values (numbers, strings,
// records) and events are copied as they are. Classes list their fields with PLATFORM_FIELDS.
enum class TClassFieldKind : uint8_t { Object, DynArray, Value, Event };

class TClassFieldInfo {
public:
    using TGetObject = TObject* (*)(const TObject*);
    using TSetObject = void (*)(TObject*, TObject*);
    using TCopy = void (*)(TObject*, const TObject*);
    using TAddress = void* (*)(TObject*);

    TClassFieldInfo(std::string AName, TClassFieldKind AKind, bool AReference, std::type_index AType,
                    const TClassInfo* (*AObjectClass)(), TGetObject AGetObject, TSetObject ASetObject,
                    TCopy ACopy, TAddress AAddress)
        : FName(std::move(AName)), FKind(AKind), FReference(AReference), FType(AType),
          FObjectClass(AObjectClass), FGetObject(AGetObject), FSetObject(ASetObject), FCopy(ACopy),
          FAddress(AAddress) {}

    const std::string& Name() const { return FName; }
    TClassFieldKind Kind() const { return FKind; }
    // An object field that refers to an object without owning it.
    bool IsReference() const { return FReference; }
    // The declared class of an object field (null for other kinds).
    const TClassInfo* ObjectClass() const { return FObjectClass ? FObjectClass() : nullptr; }
    // Whether the declared class copies other objects into its own (a persistent class).
    bool HasAssign() const;

    // Object fields: the object held, and setting another. A field that owns its object frees the
    // one it held and owns the new one.
    TObject* GetObject(const TObject* AInstance) const {
        return FGetObject ? FGetObject(AInstance) : nullptr;
    }
    void SetObject(TObject* AInstance, TObject* AValue) const;
    // Other kinds: ASource's value into ADest (both instances of the class that declares the field).
    void CopyValue(TObject* ADest, const TObject* ASource) const;
    // Typed access to the field itself; raises EInvalidCast for another type.
    template <class V> V& Ref(TObject* AInstance) const {
        if (FType != typeid(V) || !FAddress)
            throw EInvalidCast("Field " + FName + " is not of the requested type");
        return *static_cast<V*>(FAddress(AInstance));
    }
    template <class V> const V& Ref(const TObject* AInstance) const {
        return Ref<V>(const_cast<TObject*>(AInstance));
    }

private:
    std::string FName;
    TClassFieldKind FKind;
    bool FReference;
    std::type_index FType;
    const TClassInfo* (*FObjectClass)();
    TGetObject FGetObject;
    TSetObject FSetObject;
    TCopy FCopy;
    TAddress FAddress;
};

// Run-time description of a class: name, unit, parent, how to make an instance, and the tables.
class TClassInfo {
public:
    std::string Name;
    std::string UnitName;
    const TClassInfo* Parent = nullptr;
    size_t InstanceSize = 0;

    // "Vantrel.AssetsManager.TVantrelAudioAsset"; the plain name when no unit is given.
    std::string QualifiedClassName() const { return UnitName.empty() ? Name : UnitName + "." + Name; }
    bool InheritsFrom(const TClassInfo* AClass) const;

    // Properties declared by this class, in declaration order.
    const std::vector<TPropertyInfo>& DeclaredProperties() const { return FProperties; }
    // All properties, ancestors' first, each in declaration order; a redeclared name keeps the
    // ancestor's place and the descendant's definition.
    std::vector<const TPropertyInfo*> GetProperties() const;
    // By name, ignoring ASCII case; the most derived declaration wins.
    const TPropertyInfo* FindProperty(std::string_view AName) const;
    const TMethodInfo* FindMethod(std::string_view AName) const;
    // Fields declared by this class (PLATFORM_FIELDS), in declaration order.
    const std::vector<TClassFieldInfo>& DeclaredFields() const { return FFields; }
    // All fields, ancestors' first.
    std::vector<const TClassFieldInfo*> GetFields() const;
    const TClassFieldInfo* FindField(std::string_view AName) const;

    std::vector<TPropertyInfo> FProperties;
    std::vector<TClassFieldInfo> FFields;
    std::vector<TMethodInfo> FMethods;
    // Instance factories, set by the class builder where the class has a fitting constructor.
    TObject* (*FCreateDefault)() = nullptr;
    TObject* (*FCreateWithOwner)(TObject* AOwner) = nullptr;
};

// ---------------------------------------------------------------------------------------
// Template definitions

namespace Detail {
[[noreturn]] void JsonTypeMismatch(const TJSONValue& AJson, const char* AExpected);
int64_t JsonToInt64(const TJSONValue& AJson);
double JsonToDouble(const TJSONValue& AJson);
std::string FloatToShortestText(double AValue, bool ASingle);
// An enumeration without a name table is stored by ordinal; AMaxOrdinal is the largest its type holds.
int EnumOrdinalOf(const char* const* ANames, size_t ACount, const TJSONValue& AJson, const char* AEnumName,
                  int64_t AMaxOrdinal);
} // namespace Detail

template <class V>
V TJsonCodec<V, std::enable_if_t<std::is_integral_v<V> && !std::is_same_v<V, bool>>>::Read(
    const TJSONValue& AJson) {
    const int64_t value = Detail::JsonToInt64(AJson);
    if constexpr (std::is_signed_v<V>) {
        if (value < int64_t(std::numeric_limits<V>::min()) || value > int64_t(std::numeric_limits<V>::max()))
            Detail::JsonTypeMismatch(AJson, "an integer in range");
    } else {
        if (value < 0 || uint64_t(value) > uint64_t(std::numeric_limits<V>::max()))
            Detail::JsonTypeMismatch(AJson, "an integer in range");
    }
    return static_cast<V>(value);
}

template <class V>
std::unique_ptr<TJSONValue> TJsonCodec<V, std::enable_if_t<std::is_floating_point_v<V>>>::Write(V AValue) {
    return TJSONNumber::FromText(Detail::FloatToShortestText(double(AValue), std::is_same_v<V, float>));
}

template <class V>
V TJsonCodec<V, std::enable_if_t<std::is_floating_point_v<V>>>::Read(const TJSONValue& AJson) {
    const double value = Detail::JsonToDouble(AJson);
    if constexpr (std::is_same_v<V, float>) {
        float single = 0;
        if (!TryDoubleToSingle(value, single))
            Detail::JsonTypeMismatch(AJson, "a number in the Single range");
        return single;
    } else {
        return static_cast<V>(value);
    }
}

template <class E>
std::unique_ptr<TJSONValue> TJsonCodec<E, std::enable_if_t<std::is_enum_v<E>>>::Write(E AValue) {
    const auto names = EnumNames<E>();
    const auto ordinal = static_cast<std::underlying_type_t<E>>(AValue);
    if (ordinal >= 0 && size_t(ordinal) < names.size())
        return std::make_unique<TJSONString>(names[ordinal]);
    return std::make_unique<TJSONNumber>(int64_t(ordinal));
}

template <class E> E TJsonCodec<E, std::enable_if_t<std::is_enum_v<E>>>::Read(const TJSONValue& AJson) {
    const auto names = EnumNames<E>();
    // Reading a value the type cannot hold into an enumeration is undefined; enumerations read from
    // files carry a name table or a fixed underlying type.
    using TOrdinal = std::underlying_type_t<E>;
    const int64_t maxOrdinal = std::min<uint64_t>(uint64_t(std::numeric_limits<TOrdinal>::max()),
                                                  uint64_t(std::numeric_limits<int>::max()));
    return static_cast<E>(
        Detail::EnumOrdinalOf(names.data(), names.size(), AJson, TTypeName<E>::Get().c_str(), maxOrdinal));
}

template <class E>
std::unique_ptr<TJSONValue> TJsonCodec<TSet<E>, std::enable_if_t<std::is_enum_v<E>>>::Write(TSet<E> AValue) {
    auto array = std::make_unique<TJSONArray>();
    for (unsigned ordinal = 0; ordinal < 64; ++ordinal)
        if (AValue.Contains(static_cast<E>(ordinal)))
            array->Add(TJsonCodec<E>::Write(static_cast<E>(ordinal)));
    return array;
}

template <class E>
TSet<E> TJsonCodec<TSet<E>, std::enable_if_t<std::is_enum_v<E>>>::Read(const TJSONValue& AJson) {
    const auto* array = dynamic_cast<const TJSONArray*>(&AJson);
    if (!array)
        Detail::JsonTypeMismatch(AJson, "an array of set members");
    TSet<E> result;
    for (const auto& element : *array) {
        const E member = TJsonCodec<E>::Read(*element);
        // A set holds at most 64 members; a larger ordinal is no member of any set here.
        if (static_cast<uint64_t>(member) >= 64)
            Detail::JsonTypeMismatch(*element, "a set member");
        result.Include(member);
    }
    return result;
}

template <class V>
std::vector<V>
TJsonCodec<std::vector<V>, std::enable_if_t<JsonStreamable<V>>>::Read(const TJSONValue& AJson) {
    const auto* array = dynamic_cast<const TJSONArray*>(&AJson);
    if (!array)
        Detail::JsonTypeMismatch(AJson, "an array");
    std::vector<V> result;
    result.reserve(static_cast<size_t>(array->Count()));
    for (const auto& element : *array)
        result.push_back(TJsonCodec<V>::Read(*element));
    return result;
}

template <class V> V TPropertyInfo::GetAs(const TObject* AInstance) const {
    if (FValueType != typeid(V) || !FTypedGetter)
        throw EInvalidCast("Property " + FName + " is not of the requested type");
    return (*static_cast<std::function<V(const TObject*)>*>(FTypedGetter.get()))(AInstance);
}

template <class V> void TPropertyInfo::SetAs(TObject* AInstance, const V& AValue) const {
    if (FValueType != typeid(V))
        throw EInvalidCast("Property " + FName + " is not of the requested type");
    if (!FTypedSetter)
        throw EPropertyError("Property " + FName + " is read-only");
    (*static_cast<std::function<void(TObject*, const V&)>*>(FTypedSetter.get()))(AInstance, AValue);
}

} // namespace Platform
