/*
 * Carries typed values between C++ code, form JSON and scripted calls, and answers questions about
 * classes by walking their description tables. A tagged value stores its payload in the member
 * that fits its kind, and its strict reads test the kind first and raise a cast error that names
 * both types. The JSON side turns a mismatch into a property error, so form loading code sees one
 * exception type for wrong kinds and out-of-range integers. Class lookups start at the class asked
 * and climb the parent links, so a descendant's entry hides an ancestor's. Record tables are the
 * one shared state: they sit in a process-wide registry behind a mutex.
 */
#include "platform/objects/Platform.Rtti.h"

#include "platform/runtime/Platform.Types3D.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace Platform {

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
    // Reached for a number outside the enumerators, such as 14, which the byte-sized enumeration
    // can still hold.
    return "tkUnknown";
}

// Built as a plain Boolean and then renamed. Equality compares type names, so a LongBool true and
// a Boolean true are different values although both read as true.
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
    // IsBoolean goes by the type name alone, so a value made here under one of these names would
    // pass as a Boolean and its enumerator name would be ignored by ToString.
    if (ATypeName == "Boolean" || ATypeName == "LongBool")
        throw EArgumentException("TValue::FromEnum: use the Boolean constructors for " + ATypeName);
    TValue value;
    value.FKind = tkEnumeration;
    value.FTypeName = std::move(ATypeName);
    value.FInt = AOrdinal;
    value.FText = std::move(AName);
    return value;
}

// AData must point at ASize readable bytes. They are copied, so the source may go away afterwards.
TValue TValue::FromRecord(std::string ATypeName, const void* AData, size_t ASize) {
    TValue value;
    value.FKind = tkRecord;
    value.FTypeName = std::move(ATypeName);
    const auto* bytes = static_cast<const uint8_t*>(AData);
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

// Does not return, which lets the strict reads call it as a bare statement and go on without an
// else. An Integer read as a string reports "a value of type Integer (tkInteger) read as string".
void TValue::InvalidCast(const char* ATarget) const {
    throw EInvalidCast("Invalid class typecast: a value of type " +
                       (FTypeName.empty() ? std::string("(empty)") : FTypeName) + " (" + TypeKindName(FKind) +
                       ") read as " + ATarget);
}

int32_t TValue::AsInteger() const {
    if (FKind != tkInteger && FKind != tkInt64)
        InvalidCast("Integer");
    // An Int64 is accepted when its number fits: 2147483647 passes and 2147483648 raises instead
    // of wrapping to a negative number.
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
    // A character lives in the text member, not in FInt, so it needs its own path. The cast to
    // unsigned char keeps codes above 127 positive: byte 0xE9 gives 233, not -23.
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
    // Integers beyond 2 to the 53rd may be rounded here, since a double has no more mantissa bits:
    // 9007199254740993 becomes 9007199254740992.
    if (FKind == tkInteger || FKind == tkInt64)
        return static_cast<double>(FInt);
    InvalidCast("a floating-point number");
}

float TValue::AsSingle() const {
    float value = 0;
    // AsDouble does the kind check and raises for a non-number, so a failure here is about range
    // only.
    if (!TryDoubleToSingle(AsDouble(), value))
        throw EInvalidCast("Invalid class typecast: " + FloatToStr(AsDouble()) + " is out of range");
    return value;
}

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
    // The size is compared as well as the name, because the copy below writes ASize bytes into the
    // caller's record and reads as many from the stored ones.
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
        if (IsBoolean())
            return BoolToStr(FInt != 0);
        // Ordinal 2 with the name "two" prints "two"; without a name it prints "2".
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

// The type name takes part, so Integer 1 and Int64 1 differ. Floats compare by the C++ operator,
// so a NaN is not equal even to itself.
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
    // Enumerations compare by ordinal and leave the name out: one made with its name equals one
    // made without. Kinds without a payload keep FInt at 0, so they are equal whenever kind and
    // type name agree.
    default:
        return A.FInt == B.FInt;
    }
}

// ---------------------------------------------------------------------------------------
// Class, property, record-field and method tables

namespace {

struct TRecordRegistry {
    std::mutex Lock;
    std::map<std::type_index, std::unique_ptr<TRecordInfo>> Records;
    static TRecordRegistry& Get() {
        // Constructed on the first call, which C++ makes thread-safe, so a registration that runs
        // during static initialization already finds a usable registry.
        static TRecordRegistry registry;
        return registry;
    }
};

} // namespace

namespace Detail {

void JsonTypeMismatch(const TJSONValue& AJson, const char* AExpected) {
    throw EPropertyError("Invalid property value " + AJson.ToJSON() + ": expected " + AExpected);
}

int64_t JsonToInt64(const TJSONValue& AJson) {
    const auto* number = dynamic_cast<const TJSONNumber*>(&AJson);
    if (!number || !number->IsInteger())
        JsonTypeMismatch(AJson, "an integer");
    try {
        return number->AsInt64();
    } catch (const EJSONException&) {
        // The number is a whole one but does not fit 64 bits. The JSON exception is replaced so
        // that callers meet EPropertyError here too.
        JsonTypeMismatch(AJson, "an integer in range");
    }
}

double JsonToDouble(const TJSONValue& AJson) {
    const auto* number = dynamic_cast<const TJSONNumber*>(&AJson);
    if (!number)
        JsonTypeMismatch(AJson, "a number");
    return number->AsDouble();
}

std::string FloatToShortestText(double AValue, bool ASingle) {
    // JSON has no form for infinities or NaN, so they are refused before any text is made.
    if (!std::isfinite(AValue))
        throw EPropertyError("A property value that is not finite cannot be stored");
    char buffer[32];
    // The cast back to float picks the shortest text that restores the single. For 0.1f that is
    // "0.1", while the same value treated as a double would give "0.10000000149011612". The
    // longest shortest form of a double has 24 characters, so the buffer suffices.
    const auto result = ASingle ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(AValue))
                                : std::to_chars(buffer, buffer + sizeof buffer, AValue);
    return std::string(buffer, result.ptr);
}

// The position of the text in ANames is the ordinal: with the names "a" and "b", the text "b"
// gives 1. The match is case-sensitive, unlike property lookup. An enumeration that has names does
// not accept a number.
int EnumOrdinalOf(const char* const* ANames, size_t ACount, const TJSONValue& AJson, const char* AEnumName,
                  int64_t AMaxOrdinal) {
    if (const auto* text = dynamic_cast<const TJSONString*>(&AJson)) {
        for (size_t i = 0; i < ACount; ++i)
            if (text->Text() == ANames[i])
                return static_cast<int>(i);
        std::string valid;
        for (size_t i = 0; i < ACount; ++i)
            valid += (i == 0 ? "" : ", ") + std::string(ANames[i]);
        throw EPropertyError("Invalid property value \"" + text->Text() + "\" for an enumeration (" +
                             std::string(AEnumName) + ")" + (ACount > 0 ? ": expected one of " + valid : ""));
    }
    // Enumerations without a name table are stored by ordinal.
    if (const auto* number = dynamic_cast<const TJSONNumber*>(&AJson); number && ACount == 0) {
        const int64_t ordinal = JsonToInt64(*number);
        // The upper bound keeps both the cast to int and the caller's cast to the enumeration
        // within range: with a one-byte unsigned type, 255 passes and 256 is refused.
        if (ordinal < 0 || ordinal > AMaxOrdinal)
            JsonTypeMismatch(AJson, ("an ordinal of " + std::string(AEnumName)).c_str());
        return static_cast<int>(ordinal);
    }
    JsonTypeMismatch(AJson, "an enumeration name");
}

} // namespace Detail

bool TJsonCodec<bool>::Read(const TJSONValue& AJson) {
    if (AJson.Kind() == TJSONKind::True)
        return true;
    if (AJson.Kind() == TJSONKind::False)
        return false;
    Detail::JsonTypeMismatch(AJson, "true or false");
}

std::string TJsonCodec<std::string>::Read(const TJSONValue& AJson) {
    if (const auto* text = dynamic_cast<const TJSONString*>(&AJson))
        return text->Text();
    Detail::JsonTypeMismatch(AJson, "a string");
}

void TPropertyInfo::ReadJson(TObject* AInstance, const TJSONValue& AJson) const {
    if (!FReadJson)
        throw EPropertyError("Property " + FName + " cannot be read from a form");
    FReadJson(AInstance, AJson);
}

void TPropertyInfo::SetObject(TObject* AInstance, TObject* AValue) const {
    if (!FSetObject)
        throw EPropertyError("Property " + FName + " is read-only");
    FSetObject(AInstance, AValue);
}

void TPropertyInfo::SetValue(TObject* AInstance, const TValue& AValue) const {
    if (!FSetValue)
        throw EPropertyError("Property " + FName + " is read-only");
    FSetValue(AInstance, AValue);
}

// Exact, case-sensitive match. The pointer leads into this table and lives as long as it does.
const TFieldInfo* TRecordInfo::FindField(std::string_view AName) const {
    for (const auto& field : FFields)
        if (field.Name() == AName)
            return &field;
    return nullptr;
}

// The first registration of a type wins: a later call drops its AInfo and returns the table
// already kept. The reference is used after the lock is released, which works because entries are
// not replaced and each table has its own heap allocation.
const TRecordInfo& RegisterRecordInfo(std::type_index AType, TRecordInfo AInfo) {
    auto& registry = TRecordRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    // Indexing creates an empty slot for a type not seen before, and that null pointer is what
    // marks it as new.
    auto& slot = registry.Records[AType];
    if (!slot)
        slot = std::make_unique<TRecordInfo>(std::move(AInfo));
    return *slot;
}

const TRecordInfo* FindRecordInfo(std::type_index AType) {
    auto& registry = TRecordRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    const auto found = registry.Records.find(AType);
    return found == registry.Records.end() ? nullptr : found->second.get();
}

// A class counts as inheriting from itself, and a null AClass gives false. Descriptions are
// compared by address, not by name.
bool TClassInfo::InheritsFrom(const TClassInfo* AClass) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
        if (c == AClass)
            return true;
    return false;
}

std::vector<const TPropertyInfo*> TClassInfo::GetProperties() const {
    std::vector<const TPropertyInfo*> result =
        Parent ? Parent->GetProperties() : std::vector<const TPropertyInfo*>{};
    for (const auto& property : FProperties) {
        bool replaced = false;
        for (auto& existing : result)
            if (SameText(existing->Name(), property.Name())) {
                // Overwrites the pointer in place to keep the ancestor's position. If the parent
                // gives A and B, and this class declares b and C, the result is A, this class's b,
                // then C.
                existing = &property;
                replaced = true;
            }
        if (!replaced)
            result.push_back(&property);
    }
    return result;
}

// Unlike properties, a field name repeated in a descendant does not replace the ancestor's entry:
// both are listed, because both exist in the object.
std::vector<const TClassFieldInfo*> TClassInfo::GetFields() const {
    std::vector<const TClassFieldInfo*> result =
        Parent ? Parent->GetFields() : std::vector<const TClassFieldInfo*>{};
    for (const auto& field : FFields)
        result.push_back(&field);
    return result;
}

const TClassFieldInfo* TClassInfo::FindField(std::string_view AName) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const auto& field : c->FFields)
            if (field.Name() == AName)
                return &field;
    return nullptr;
}

// Looks for the class name TPersistent along the parents of the declared class. A field that holds
// no object has no such class and gives false.
bool TClassFieldInfo::HasAssign() const {
    const TClassInfo* declared = ObjectClass();
    for (const TClassInfo* c = declared; c; c = c->Parent)
        if (c->Name == "TPersistent")
            return true;
    return false;
}

void TClassFieldInfo::SetObject(TObject* AInstance, TObject* AValue) const {
    if (!FSetObject)
        throw EPropertyError("Field " + FName + " holds no object");
    FSetObject(AInstance, AValue);
}

void TClassFieldInfo::CopyValue(TObject* ADest, const TObject* ASource) const {
    if (!FCopy)
        throw EPropertyError("Field " + FName + " is an object field; it is not copied by value");
    FCopy(ADest, ASource);
}

// Searches the most derived class first. The result points into the class's property vector, so
// adding properties to that class later can invalidate it.
const TPropertyInfo* TClassInfo::FindProperty(std::string_view AName) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const auto& property : c->FProperties)
            if (SameText(property.Name(), AName))
                return &property;
    return nullptr;
}

const TMethodInfo* TClassInfo::FindMethod(std::string_view AName) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const auto& method : c->FMethods)
            if (SameText(method.Name(), AName))
                return &method;
    return nullptr;
}

// Value types of the run-time layer that form files store.

std::unique_ptr<TJSONValue> TJsonCodec<TPoint3D>::Write(const TPoint3D& AValue) {
    return std::make_unique<TJSONString>(Point3DToText(AValue));
}

TPoint3D TJsonCodec<TPoint3D>::Read(const TJSONValue& AJson) {
    // The kind is checked before the text is parsed, so a number or an array is reported as a type
    // mismatch and not as a malformed point.
    if (AJson.Kind() != TJSONKind::String)
        Detail::JsonTypeMismatch(AJson, "a point text");
    return TextToPoint3D(AJson.Value());
}

std::unique_ptr<TJSONValue> TJsonCodec<TAlphaColorF>::Write(const TAlphaColorF& AValue) {
    auto channels = std::make_unique<TJSONArray>();
    for (const float channel : {AValue.R, AValue.G, AValue.B, AValue.A})
        channels->Add(TJsonCodec<float>::Write(channel));
    return channels;
}

TAlphaColorF TJsonCodec<TAlphaColorF>::Read(const TJSONValue& AJson) {
    const auto* channels = dynamic_cast<const TJSONArray*>(&AJson);
    // The count must be exactly four, since the items are read by position below; alpha has no
    // default when it is left out.
    if (!channels || channels->Count() != 4)
        Detail::JsonTypeMismatch(AJson, "an array of four numbers (R, G, B, A)");
    return {TJsonCodec<float>::Read(*channels->Items(0)), TJsonCodec<float>::Read(*channels->Items(1)),
            TJsonCodec<float>::Read(*channels->Items(2)), TJsonCodec<float>::Read(*channels->Items(3))};
}

} // namespace Platform
