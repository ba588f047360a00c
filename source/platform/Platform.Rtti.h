// Run-time type information: TValue, a typed value that knows its kind and type name.
#pragma once

#include "Platform.SysUtils.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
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
    float AsSingle() const { return static_cast<float>(AsDouble()); }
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

} // namespace Platform
