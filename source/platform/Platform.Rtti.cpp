/*
 * Builds typed values, reads them back strictly and turns them into text. The kind decides which
 * field carries the payload: FInt for integers and enumerations, FFloat for floats, FText for
 * strings and characters, FRecord for records. The type name refines the kind, so Booleans and
 * date-times are recognised by name alone. A strict read that does not fit ends in InvalidCast,
 * which throws.
 */
#include "Platform.Rtti.h"

#include <limits>

namespace Platform {

// A number outside the enumerators falls out of the switch and gives "tkUnknown".
const char* TypeKindName(TTypeKind AKind) {
    switch (AKind) {
    case tkUnknown:
        return "tkUnknown";
    case tkInteger:
        return "tkInteger";
    case tkChar:
        return "tkChar";
    case tkEnumeration:
        return "tkEnumeration";
    case tkFloat:
        return "tkFloat";
    case tkString:
        return "tkString";
    case tkSet:
        return "tkSet";
    case tkClass:
        return "tkClass";
    case tkMethod:
        return "tkMethod";
    case tkRecord:
        return "tkRecord";
    case tkInterface:
        return "tkInterface";
    case tkInt64:
        return "tkInt64";
    case tkDynArray:
        return "tkDynArray";
    case tkPointer:
        return "tkPointer";
    }
    return "tkUnknown";
}

// The value holds 0 or 1 like a Boolean, but operator== compares type names, so a LongBool true
// differs from a Boolean true.
TValue TValue::FromLongBool(bool AValue) {
    TValue value(AValue);
    value.FTypeName = "LongBool";
    return value;
}

TValue TValue::FromDateTime(double AValue) {
    TValue value(AValue);
    value.FTypeName = "TDateTime";
    return value;
}

TValue TValue::FromEnum(std::string ATypeName, int64_t AOrdinal, std::string AName) {
    // IsBoolean goes by these two names, so such a value would pass as a Boolean and ToString
    // would ignore its enumerator name.
    if (ATypeName == "Boolean" || ATypeName == "LongBool")
        throw EArgumentException("TValue::FromEnum: use the Boolean constructors for " + ATypeName);
    TValue value;
    value.FKind = tkEnumeration;
    value.FTypeName = std::move(ATypeName);
    value.FInt = AOrdinal;
    value.FText = std::move(AName);
    return value;
}

TValue TValue::FromRecord(std::string ATypeName, const void* AData, size_t ASize) {
    TValue value;
    value.FKind = tkRecord;
    value.FTypeName = std::move(ATypeName);
    const auto* bytes = static_cast<const uint8_t*>(AData);
    // Padding bytes are copied too and count in operator==.
    value.FRecord.assign(bytes, bytes + ASize);
    return value;
}

TValue TValue::FromOther(TTypeKind AKind, std::string ATypeName) {
    TValue value;
    value.FKind = AKind;
    value.FTypeName = std::move(ATypeName);
    return value;
}

bool TValue::IsBoolean() const {
    return FKind == tkEnumeration && (FTypeName == "Boolean" || FTypeName == "LongBool");
}

bool TValue::IsOrdinal() const {
    return FKind == tkInteger || FKind == tkInt64 || FKind == tkChar || FKind == tkEnumeration;
}

// Reading TValue("x") as Integer gives "Invalid class typecast: a value of type string (tkString)
// read as Integer".
void TValue::InvalidCast(const char* ATarget) const {
    throw EInvalidCast("Invalid class typecast: a value of type " +
                       (FTypeName.empty() ? std::string("(empty)") : FTypeName) + " (" + TypeKindName(FKind) +
                       ") read as " + ATarget);
}

int32_t TValue::AsInteger() const {
    if (FKind != tkInteger && FKind != tkInt64)
        InvalidCast("Integer");
    // An Int64 of 2147483648 is refused here, while 2147483647 passes.
    if (FInt < std::numeric_limits<int32_t>::min() || FInt > std::numeric_limits<int32_t>::max())
        InvalidCast("Integer");
    return static_cast<int32_t>(FInt);
}

int64_t TValue::AsInt64() const {
    if (FKind != tkInteger && FKind != tkInt64)
        InvalidCast("Int64");
    return FInt;
}

int64_t TValue::AsOrdinal() const {
    // The character lives in FText, not FInt. The unsigned cast keeps byte 0xE9 at 233 where char
    // is signed.
    if (FKind == tkChar)
        return static_cast<unsigned char>(FText[0]);
    if (!IsOrdinal())
        InvalidCast("an ordinal");
    return FInt;
}

bool TValue::AsBoolean() const {
    if (!IsBoolean())
        InvalidCast("Boolean");
    return FInt != 0;
}

double TValue::AsDouble() const {
    if (FKind == tkFloat)
        return FFloat;
    // Integers beyond 2^53 in size may be rounded.
    if (FKind == tkInteger || FKind == tkInt64)
        return static_cast<double>(FInt);
    InvalidCast("a floating-point number");
}

// The reference points into this value and lasts no longer than it does.
const std::string& TValue::AsString() const {
    if (!IsString())
        InvalidCast("string");
    return FText;
}

const std::vector<uint8_t>& TValue::RecordData() const {
    if (FKind != tkRecord)
        InvalidCast("a record");
    return FRecord;
}

void TValue::CopyRecord(std::string_view ATypeName, void* AOut, size_t ASize) const {
    // The size must match exactly, since the copy below fills AOut with ASize bytes.
    if (FKind != tkRecord || FTypeName != ATypeName || FRecord.size() != ASize)
        InvalidCast(std::string(ATypeName).c_str());
    std::memcpy(AOut, FRecord.data(), ASize);
}

std::string TValue::ToString() const {
    switch (FKind) {
    case tkUnknown:
        return "(empty)";
    case tkInteger:
    case tkInt64:
        return IntToStr(FInt);
    case tkFloat:
        return IsDateTime() ? DateTimeToStr(FFloat) : FloatToStr(FFloat);
    case tkEnumeration:
        // Booleans come first because they carry no FText. Another enumeration with ordinal 3 and
        // no name gives "3".
        if (IsBoolean())
            return BoolToStr(FInt != 0);
        return FText.empty() ? IntToStr(FInt) : FText;
    case tkChar:
    case tkString:
        return FText;
    case tkRecord:
        return "(record)";
    default:
        return std::string("(") + TypeKindName(FKind) + ")";
    }
}

// Integer 1 and Int64 1 are unequal, as their kinds differ. Enumerations compare by ordinal, so a
// missing enumerator name makes no difference.
bool operator==(const TValue& A, const TValue& B) {
    if (A.FKind != B.FKind || A.FTypeName != B.FTypeName)
        return false;
    switch (A.FKind) {
    case tkFloat:
        return A.FFloat == B.FFloat;
    case tkChar:
    case tkString:
        return A.FText == B.FText;
    case tkRecord:
        return A.FRecord == B.FRecord;
    default:
        return A.FInt == B.FInt;
    }
}

} // namespace Platform
