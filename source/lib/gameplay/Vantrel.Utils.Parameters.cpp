/*
 * Turns typed values into JSON and back, and does the same for points written as "(x,y)" text. A
 * TVantrelParametersMap writes its entries through GetJSONValue and reads them through
 * ForEachKeyValue and GetTValue; the form codecs at the end reuse the same two converters. Records
 * travel as a class name plus a float array, and RecordClasses is the one table both directions
 * consult, so a record missing from it is written as null and read as the empty value. The
 * functions hold no state besides constant tables and one format object.
 */
#include "lib/gameplay/Vantrel.Utils.Parameters.h"

#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Types3D.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

using namespace Platform;

namespace Vantrel {

// The parsed tree is a temporary that dies when ARead returns, so ARead must copy what it wants to
// keep and never store the pointer.
void DefineJsonMap(TFiler* AFiler, const std::string& AName, const std::function<std::string()>& AWrite,
                   const std::function<void(const TJSONValue*)>& ARead) {
    AFiler->DefineProperty(
        AName,
        [ARead](TReader& AReader) {
            const std::string text = AReader.ReadString();
            ARead(TJSONValue::ParseJSONValue(text).get());
        },
        [AWrite](TWriter& AWriter) { AWriter.WriteString(AWrite()); }, true);
}

namespace {

// The records that the JSON form carries as float arrays, members in declaration order.
struct TRecordClass {
    const char* Name;
    // Number of floats in the JSON array; a record of two floats has Length 2 and Size 8.
    size_t Length;
    size_t Size;
};

// Derives the length from the size, which is right only for records made of nothing but floats
// without padding.
template <class T> constexpr TRecordClass RecordOf(const char* AName) {
    return {AName, sizeof(T) / sizeof(float), sizeof(T)};
}

// TPoint is spelled out because its members are 32-bit integers, which both directions convert one
// by one instead of copying as bytes. Adding an all-float record takes one more RecordOf line.
constexpr TRecordClass RecordClasses[] = {
    {"TPoint", 2, sizeof(TPoint)},
    RecordOf<TPointF>("TPointF"),
    RecordOf<TPoint3D>("TPoint3D"),
    RecordOf<TVector3D>("TVector3D"),
    RecordOf<TQuaternion3D>("TQuaternion3D"),
    RecordOf<TMatrix>("TMatrix"),
    RecordOf<TMatrix3D>("TMatrix3D"),
    RecordOf<TAlphaColorF>("TAlphaColorF"),
};

// The match is exact, including case. The result points into the constant table, so it stays valid
// and nobody frees it.
const TRecordClass* FindRecordClass(const std::string& AName) {
    for (const TRecordClass& record : RecordClasses)
        if (AName == record.Name)
            return &record;
    return nullptr;
}

// An empty result means the stored data does not have the size the table expects; GetJSONValue
// then writes null.
std::vector<float> RecordToFloats(const TValue& AValue, const TRecordClass& ARecord) {
    const std::vector<uint8_t>& data = AValue.RecordData();
    if (data.size() != ARecord.Size)
        return {};
    std::vector<float> floats(ARecord.Length);
    // Integer members have to be converted as numbers: copying their bytes into floats would turn
    // 1 into a tiny fraction.
    if (std::string_view(ARecord.Name) == "TPoint") {
        TPoint point;
        std::memcpy(&point, data.data(), sizeof point);
        floats = {static_cast<float>(point.X), static_cast<float>(point.Y)};
    } else {
        std::memcpy(floats.data(), data.data(), ARecord.Size);
    }
    return floats;
}

std::unique_ptr<TJSONValue> ArrayOfFloatToJSON(const std::string& AClassName,
                                               const std::vector<float>& AValues) {
    auto array = std::make_unique<TJSONArray>();
    for (float value : AValues) {
        // JSON has no form for infinity or NaN, so one such member makes the whole record null
        // rather than leaving a gap in the array.
        if (!std::isfinite(value))
            return std::make_unique<TJSONNull>();
        array->Add(static_cast<double>(value));
    }
    auto object = std::make_unique<TJSONObject>();
    object->AddPair("Class", AClassName);
    object->AddPair("FloatArrayValue", std::move(array));
    return object;
}

std::unique_ptr<TJSONValue> GetJSONValue(const TValue& AValue) {
    switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
        return std::make_unique<TJSONNumber>(AValue.AsInt64());
    case tkFloat:
        if (!std::isfinite(AValue.AsDouble()))
            return std::make_unique<TJSONNull>();
        return std::make_unique<TJSONNumber>(AValue.AsDouble());
    case tkEnumeration:
        // Booleans arrive under the enumeration kind, so they are picked out first; otherwise true
        // would be written as 1 and read back as an integer.
        if (AValue.IsBoolean())
            return std::make_unique<TJSONBool>(AValue.AsBoolean());
        return std::make_unique<TJSONNumber>(AValue.AsOrdinal());
    case tkString:
    case tkChar:
        return std::make_unique<TJSONString>(AValue.AsString());
    case tkRecord:
        if (const TRecordClass* record = FindRecordClass(AValue.TypeName())) {
            const std::vector<float> floats = RecordToFloats(AValue, *record);
            if (!floats.empty())
                return ArrayOfFloatToJSON(record->Name, floats);
        }
        return std::make_unique<TJSONNull>();
    default:
        return std::make_unique<TJSONNull>();
    }
}

// Converts every element, including those beyond the record's length, so a bad surplus element
// raises as well.
std::vector<float> JSONToArr(const TJSONArray& AArray) {
    std::vector<float> values;
    values.reserve(static_cast<size_t>(AArray.Count()));
    for (const auto& item : AArray) {
        const auto* number = dynamic_cast<const TJSONNumber*>(item.get());
        if (!number)
            throw EInvalidCast("Invalid class typecast: a FloatArrayValue element is not a number");
        float single = 0;
        if (!TryDoubleToSingle(number->AsDouble(), single))
            throw EConvertError("Invalid FloatArrayValue element " + number->Value() +
                                ": expected a number in the Single range");
        values.push_back(single);
    }
    return values;
}

TValue GetClassToValue(const TJSONObject& AObject, const std::string& AClassName) {
    const auto* array = AObject.GetValue<TJSONArray>("FloatArrayValue");
    if (!array)
        return {};
    // The array is converted before the class is looked up, so a bad element raises even when the
    // class is unknown.
    const std::vector<float> floats = JSONToArr(*array);
    const TRecordClass* record = FindRecordClass(AClassName);
    // A longer array is accepted and its tail ignored: "TPointF" with [1,2,3] gives the point
    // (1,2).
    if (!record || floats.size() < record->Length)
        return {};
    if (std::string_view(record->Name) == "TPoint") {
        TPoint point;
        int32_t* members[] = {&point.X, &point.Y};
        for (size_t i = 0; i < 2; ++i) {
            // Halves go to even; a member no 32-bit integer can hold leaves the value empty.
            const double value = floats[i];
            // Keeps Round away from values far outside the integer range. 2147483648 is refused
            // here, while -2147483648 passes and is stored as the lowest integer.
            if (!std::isfinite(value) || value < -2147483648.5 || value > 2147483647.5)
                return {};
            const int64_t rounded = Round(value);
            if (rounded < std::numeric_limits<int32_t>::min() ||
                rounded > std::numeric_limits<int32_t>::max())
                return {};
            *members[i] = static_cast<int32_t>(rounded);
        }
        return TValue::FromRecord("TPoint", point);
    }
    // Copies Size bytes out of the floats. The length check above guarantees they are there, since
    // Length floats fill exactly Size bytes.
    return TValue::FromRecord(record->Name, floats.data(), record->Size);
}

TValue GetTValue(const TJSONValue& AValue) {
    switch (AValue.Kind()) {
    case TJSONKind::Number: {
        const auto& number = static_cast<const TJSONNumber&>(AValue);
        const std::string_view text = number.Text();
        // The spelling decides, not the value: "5" becomes an integer, while "5.0" and "5e0"
        // become doubles.
        if (text.find_first_of(".,eE") != std::string_view::npos)
            return TValue(number.AsDouble());
        int64_t value;
        // Digits too many for 64 bits, such as 9223372036854775808, fall back to a double and may
        // lose their last digits.
        if (!TryStrToInt64(text, value))
            return TValue(number.AsDouble());
        if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
            return TValue(static_cast<int32_t>(value));
        return TValue(value);
    }
    case TJSONKind::True:
        return TValue(true);
    case TJSONKind::False:
        return TValue(false);
    case TJSONKind::Object: {
        const auto& object = static_cast<const TJSONObject&>(AValue);
        if (const auto* className = object.GetValue<TJSONString>("Class"))
            return GetClassToValue(object, className->Text());
        return {};
    }
    case TJSONKind::String:
        return TValue(static_cast<const TJSONString&>(AValue).Text());
    default:
        return {};
    }
}

} // namespace

// Null data, or data without a "Values" array, results in no calls. Entries go out in list order
// and duplicates are not filtered, so in FromJSON the last entry for a key wins. An exception from
// AProc ends the walk.
void ForEachKeyValue(const TJSONValue* AData,
                     const std::function<void(const std::string&, const TJSONValue&)>& AProc) {
    const auto* data = dynamic_cast<const TJSONObject*>(AData);
    const auto* values = data ? data->GetValue<TJSONArray>("Values") : nullptr;
    if (!values)
        return;
    for (const auto& item : *values) {
        const auto* entry = dynamic_cast<const TJSONObject*>(item.get());
        if (!entry)
            continue;
        const auto* key = entry->GetValue<TJSONString>("Key");
        const TJSONValue* value = entry->GetValue("Value");
        if (key && value)
            AProc(key->Text(), *value);
    }
}

std::unique_ptr<TJSONObject> TVantrelParametersMap::ToJSON() const {
    return KeyValueListToJSON(*this, GetJSONValue);
}

// The map is cleared before the data is looked at, so null or unsuitable data leaves it empty. The
// map's Monitor is not taken here.
void TVantrelParametersMap::FromJSON(const TJSONValue* AData) {
    Clear();
    ForEachKeyValue(AData, [this](const std::string& AKey, const TJSONValue& AValue) {
        AddOrSetValue(AKey, GetTValue(AValue));
    });
}

std::unique_ptr<TJSONValue> ParameterValueToJSON(const TValue& AValue) {
    return GetJSONValue(AValue);
}

TValue ParameterValueFromJSON(const TJSONValue& AJson) {
    return GetTValue(AJson);
}

namespace {

// A fixed locale keeps the decimal sign a point whatever the user's settings, which leaves the
// comma free to separate the two numbers.
const TFormatSettings& FormPointFormat() {
    static const TFormatSettings format = TFormatSettings::Create("en-US");
    return format;
}

// The two numbers of "(x,y)"; the text of AJson must be exactly that shape.
std::pair<std::string, std::string> FormPointParts(const TJSONValue& AJson) {
    const std::string text = TJsonCodec<std::string>::Read(AJson);
    const size_t comma = text.find(',');
    // Five characters is the shortest possible text, "(1,2)". An empty part, as in "(,12)", gets
    // past this test and is left to the caller's number conversion.
    if (text.size() < 5 || text.front() != '(' || text.back() != ')' || comma == std::string::npos ||
        text.find(',', comma + 1) != std::string::npos)
        throw EConvertError("Invalid point text \"" + text + "\": expected (x,y)");
    // For "(10,20)" the comma is at 3 and the size is 7, so the parts are 2 characters from 1 and
    // 2 characters from 4.
    return {text.substr(1, comma - 1), text.substr(comma + 1, text.size() - comma - 2)};
}

} // namespace

} // namespace Vantrel

namespace Platform {

using Vantrel::TVantrelFormPoint;
using Vantrel::TVantrelFormPointF;
using Vantrel::TVantrelFormValue;

std::unique_ptr<TJSONValue> TJsonCodec<TVantrelFormValue>::Write(const TVantrelFormValue& AValue) {
    return Vantrel::ParameterValueToJSON(AValue.Value);
}

TVantrelFormValue TJsonCodec<TVantrelFormValue>::Read(const TJSONValue& AJson) {
    return {Vantrel::ParameterValueFromJSON(AJson)};
}

std::unique_ptr<TJSONValue> TJsonCodec<TVantrelFormPointF>::Write(const TVantrelFormPointF& AValue) {
    return std::make_unique<TJSONString>("(" + FloatToStr(AValue.Value.X, Vantrel::FormPointFormat()) + "," +
                                         FloatToStr(AValue.Value.Y, Vantrel::FormPointFormat()) + ")");
}

TVantrelFormPointF TJsonCodec<TVantrelFormPointF>::Read(const TJSONValue& AJson) {
    const auto [x, y] = Vantrel::FormPointParts(AJson);
    TVantrelFormPointF result;
    float* targets[] = {&result.Value.X, &result.Value.Y};
    const std::string* parts[] = {&x, &y};
    for (size_t i = 0; i < 2; ++i) {
        // Parsing goes through a double so that a number such as 1e39 is recognised as too large
        // instead of becoming infinity.
        double value = 0;
        // A coordinate a Single cannot hold could not be written back.
        if (!TryStrToFloat(*parts[i], value, Vantrel::FormPointFormat()) || !std::isfinite(value) ||
            !TryDoubleToSingle(value, *targets[i]))
            throw EConvertError("Invalid point coordinate \"" + *parts[i] + "\": expected a number");
    }
    return result;
}

std::unique_ptr<TJSONValue> TJsonCodec<TVantrelFormPoint>::Write(const TVantrelFormPoint& AValue) {
    return std::make_unique<TJSONString>("(" + std::to_string(AValue.Value.X) + "," +
                                         std::to_string(AValue.Value.Y) + ")");
}

// Shares the shape check with the float form but takes whole numbers only, so "(1.5,2)" raises.
TVantrelFormPoint TJsonCodec<TVantrelFormPoint>::Read(const TJSONValue& AJson) {
    const auto [x, y] = Vantrel::FormPointParts(AJson);
    TVantrelFormPoint result;
    int32_t* targets[] = {&result.Value.X, &result.Value.Y};
    const std::string* parts[] = {&x, &y};
    for (size_t i = 0; i < 2; ++i)
        if (!TryStrToInt(*parts[i], *targets[i]))
            throw EConvertError("Invalid point coordinate \"" + *parts[i] + "\": expected an integer");
    return result;
}

} // namespace Platform
