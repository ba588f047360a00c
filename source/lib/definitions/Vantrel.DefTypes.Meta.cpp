/*
 * Holds named tags on a definition and carries them to and from JSON. SetTag is the gate for the
 * permitted kinds, and FromJSON passes each tag it reads through it. ToJSON adds the tags to the
 * object the base class has built, while FromJSON clears, lets the base class read, then collects
 * tags from the same object.
 */
#include "lib/definitions/Vantrel.DefTypes.Meta.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TMetaDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TModelMetaDef, "Vantrel.DefTypes") {}

namespace {

bool IsIntegerTag(const TValue& AValue) {
    return AValue.Kind() == tkInteger || AValue.Kind() == tkInt64;
}

// Strips one enclosing pair of quotes, then trims what was inside, so "\" 12 \"" gives 12. A lone
// quote is kept, because the size test demands two characters.
std::string Dequoted(std::string_view AText) {
    if (AText.size() >= 2 && AText.front() == '"' && AText.back() == '"')
        AText = AText.substr(1, AText.size() - 2);
    return Trim(AText);
}

// Integer texts beyond 32 bits are kept as 64-bit tags, so every tag written reads back.
TValue NumberTag(const TJSONNumber& ANumber) {
    const std::string text = Dequoted(ANumber.Text());
    // The notation picks the kind: 2.0 becomes a float tag although it is whole, while 2 becomes
    // an integer.
    if (text.find_first_of(".,") != std::string::npos)
        return TValue(StrToFloat(text, EnUsFormatSettings()));
    int32_t value = 0;
    if (TryStrToInt(text, value))
        return TValue(value);
    return TValue(StrToInt64(text));
}

// "Type" and "Id" head every definition's object: they are the definition's own, never tags, so
// a document read and written again holds each once.
bool IsHeaderName(std::string_view AName) {
    return AName == "Type" || AName == "Id";
}

} // namespace

// A missing name gives an empty value, which callers can tell from a stored 0; the typed getters
// below return 0, false or an empty string for both.
TValue TMetaDef::GetTag(const std::string& AName) const {
    const TValue* value = FTags.Find(AName);
    return value ? *value : TValue();
}

void TMetaDef::SetTag(const std::string& AName, const TValue& AValue) {
    // ToJSON has a branch for exactly these kinds. A kind admitted here without one there would be
    // dropped on writing without an error.
    if (!IsIntegerTag(AValue) && !AValue.IsFloat() && !AValue.IsString() && !AValue.IsBoolean())
        throw Exception(
            "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
    FTags.AddOrSetValue(AName, AValue);
}

std::string TMetaDef::GetTagAsString(const std::string& AName) const {
    const TValue* value = FTags.Find(AName);
    if (!value)
        return {};
    return value->IsString() ? value->AsString() : value->ToString();
}

int64_t TMetaDef::GetTagAsInt(const std::string& AName) const {
    const TValue* value = FTags.Find(AName);
    return value ? value->AsInt64() : 0;
}

double TMetaDef::GetTagAsFloat(const std::string& AName) const {
    const TValue* value = FTags.Find(AName);
    return value ? value->AsDouble() : 0.0;
}

bool TMetaDef::GetTagAsBool(const std::string& AName) const {
    const TValue* value = FTags.Find(AName);
    return value ? value->AsBoolean() : false;
}

std::unique_ptr<TJSONObject> TMetaDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    for (const auto& [name, value] : FTags) {
        if (IsHeaderName(name))
            continue;
        // Both integer widths are written alike; NumberTag chooses the width again on reading, so
        // a 64-bit tag holding 5 returns as a 32-bit one.
        if (IsIntegerTag(value))
            json->AddPair(name, value.AsInt64());
        else if (value.IsFloat())
            json->AddPair(name, value.AsDouble());
        else if (value.IsString())
            json->AddPair(name, value.AsString());
        else if (value.IsBoolean())
            json->AddPair(name, value.AsBoolean());
    }
    return json;
}

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    // Clearing comes first so that it cannot undo what the base class reads next.
    Clear();
    TCustomDef::FromJSON(AModel, AValue);
    for (const TJSONPair& pair : AValue) {
        const std::string name = Dequoted(pair.Name());
        if (IsHeaderName(name))
            continue;
        const TJSONValue* json = pair.JsonValue();
        TValue tag;
        switch (json->Kind()) {
        case TJSONKind::Number:
            tag = NumberTag(static_cast<const TJSONNumber&>(*json));
            break;
        case TJSONKind::True:
        case TJSONKind::False:
            tag = TValue(json->Kind() == TJSONKind::True);
            break;
        case TJSONKind::String:
            tag = TValue(static_cast<const TJSONString&>(*json).Text());
            break;
        default:
            // Null, arrays and objects move on to the next pair here, since SetTag would throw on
            // the still empty tag.
            continue;
        }
        // When a name occurs twice, the later pair replaces the earlier.
        SetTag(name, tag);
    }
}

} // namespace Vantrel
