// Named typed values that the gameplay systems attach to their objects as free-form user data,
// with a JSON form that keeps each value's kind (eight vector, colour and matrix records
// included).
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Rtti.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Types3D.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Platform {
class TFiler;
}

namespace Vantrel {

// The JSON form the gameplay maps share: {"Values":[{"Key":key,"Value":value},...]}.
// AValueOf turns one entry of the map into its value; the entries come in the map's order.
template <class TMap, class TValueOf>
std::unique_ptr<Platform::TJSONObject> KeyValueListToJSON(const TMap& AMap, TValueOf AValueOf) {
    auto values = std::make_unique<Platform::TJSONArray>();
    for (const auto& [key, value] : AMap) {
        auto entry = std::make_unique<Platform::TJSONObject>();
        entry->AddPair("Key", key);
        entry->AddPair("Value", AValueOf(value));
        values->Add(std::move(entry));
    }
    auto result = std::make_unique<Platform::TJSONObject>();
    result->AddPair("Values", std::move(values));
    return result;
}

// Calls AProc for each entry of that form whose "Key" is a string and that has a "Value";
// anything else in the list is passed over.
void ForEachKeyValue(const Platform::TJSONValue* AData,
                     const std::function<void(const std::string&, const Platform::TJSONValue&)>& AProc);

// A form-file property that holds a map as its JSON text: always written (AWrite gives the
// text); reading hands the parsed text (null when it is no JSON) to ARead.
void DefineJsonMap(Platform::TFiler* AFiler, const std::string& AName,
                   const std::function<std::string()>& AWrite,
                   const std::function<void(const Platform::TJSONValue*)>& ARead);
// The same for one of the gameplay maps (ToJSON and FromJSON): the property is AMap's JSON text.
template <class TMap> void DefineJsonMap(Platform::TFiler* AFiler, const std::string& AName, TMap& AMap) {
    DefineJsonMap(
        AFiler, AName, [&AMap] { return AMap.ToJSON()->ToJSON(); },
        [&AMap](const Platform::TJSONValue* AJson) { AMap.FromJSON(AJson); });
}

// The same text as a published property's value: a map published under its own name is not
// stored (its defined property keeps it), but a form may set it, and the property tables read it.
template <class TMap> std::string JsonMapText(const TMap& AMap) {
    return AMap.ToJSON()->ToJSON();
}
template <class TMap> void SetJsonMapText(TMap& AMap, const std::string& AText) {
    AMap.FromJSON(Platform::TJSONValue::ParseJSONValue(AText).get());
}

// A map of the gameplay systems keyed by text, guarded by its own monitor: the base of the
// language and parameter maps.
template <class TMapValue> class TVantrelGameplayMap : public Platform::TDictionary<std::string, TMapValue> {
public:
    TVantrelGameplayMap() = default;
    virtual ~TVantrelGameplayMap() = default;
    TVantrelGameplayMap(const TVantrelGameplayMap&) = delete;
    TVantrelGameplayMap& operator=(const TVantrelGameplayMap&) = delete;

    // Empties the map, then copies ASource's entries (when given).
    virtual void Assign(const TVantrelGameplayMap* ASource) {
        if (ASource == this)
            return;
        this->Clear();
        if (!ASource)
            return;
        std::scoped_lock lock(FMonitor);
        for (const auto& [key, value] : *ASource)
            this->AddOrSetValue(key, value);
    }

    Platform::TMonitor& Monitor() const { return FMonitor; }

private:
    mutable Platform::TMonitor FMonitor;
};

// One typed value in the JSON form the parameter maps give their values (see ToJSON below), and
// back: what cannot be written is null, and null reads as the empty value.
std::unique_ptr<Platform::TJSONValue> ParameterValueToJSON(const Platform::TValue& AValue);
Platform::TValue ParameterValueFromJSON(const Platform::TJSONValue& AJson);

// Values that the gameplay objects publish in a form of their own, so that a property of the
// type reads and writes that form in form files and keeps its typed value through the property
// tables' TValue access.
//
// A value the host attaches: the parameter maps' JSON form of the value ("Data": 5).
struct TVantrelFormValue {
    Platform::TValue Value;
    friend bool operator==(const TVantrelFormValue&, const TVantrelFormValue&) = default;
};
// A 2D point as the text "(x,y)", both numbers in the en-US general form; reading refuses any other
// shape with EConvertError.
struct TVantrelFormPointF {
    Platform::TPointF Value;
    friend bool operator==(const TVantrelFormPointF& A, const TVantrelFormPointF& B) {
        return A.Value.X == B.Value.X && A.Value.Y == B.Value.Y;
    }
};
// An integer point (a size in pixels) as the text "(x,y)".
struct TVantrelFormPoint {
    Platform::TPoint Value;
    friend bool operator==(const TVantrelFormPoint&, const TVantrelFormPoint&) = default;
};

PLATFORM_TYPE_NAME(TVantrelFormValue)
PLATFORM_TYPE_NAME(TVantrelFormPointF)
PLATFORM_TYPE_NAME(TVantrelFormPoint)
inline Platform::TValue PlatformToValue(const TVantrelFormValue& AValue) {
    return AValue.Value;
}
inline TVantrelFormValue PlatformFromValue(const TVantrelFormValue*, const Platform::TValue& AValue) {
    return {AValue};
}
inline Platform::TValue PlatformToValue(const TVantrelFormPointF& AValue) {
    return Platform::ToValue(AValue.Value);
}
inline TVantrelFormPointF PlatformFromValue(const TVantrelFormPointF*, const Platform::TValue& AValue) {
    return {Platform::FromValue<Platform::TPointF>(AValue)};
}
inline Platform::TValue PlatformToValue(const TVantrelFormPoint& AValue) {
    return Platform::ToValue(AValue.Value);
}
inline TVantrelFormPoint PlatformFromValue(const TVantrelFormPoint*, const Platform::TValue& AValue) {
    return {Platform::FromValue<Platform::TPoint>(AValue)};
}

class TVantrelParametersMap : public TVantrelGameplayMap<Platform::TValue> {
public:
    // {"Values":[{"Key":name,"Value":value},...]}: integers (64-bit ones too) and floats as
    // numbers, Booleans, other enumerations as their ordinal, texts as strings, the records
    // TPoint, TPointF, TPoint3D, TVector3D, TQuaternion3D, TMatrix, TMatrix3D and TAlphaColorF as
    // {"Class":name,"FloatArrayValue":[...]}; everything else (and floats JSON cannot hold) null.
    std::unique_ptr<Platform::TJSONObject> ToJSON() const;
    // Empties the map and reads that form. A number with ".", "," or an exponent is a double,
    // others a 32-bit integer, or 64-bit when larger. A record whose array is shorter than the
    // record, or names an unknown class, is an empty value. A "FloatArrayValue" element that is
    // not a number raises EInvalidCast; the entries read before it stay.
    void FromJSON(const Platform::TJSONValue* AData);
};

} // namespace Vantrel

namespace Platform {
template <> struct TJsonCodec<Vantrel::TVantrelFormValue> {
    static std::unique_ptr<TJSONValue> Write(const Vantrel::TVantrelFormValue& AValue);
    static Vantrel::TVantrelFormValue Read(const TJSONValue& AJson);
};
template <> struct TJsonCodec<Vantrel::TVantrelFormPointF> {
    static std::unique_ptr<TJSONValue> Write(const Vantrel::TVantrelFormPointF& AValue);
    static Vantrel::TVantrelFormPointF Read(const TJSONValue& AJson);
};
template <> struct TJsonCodec<Vantrel::TVantrelFormPoint> {
    static std::unique_ptr<TJSONValue> Write(const Vantrel::TVantrelFormPoint& AValue);
    static Vantrel::TVantrelFormPoint Read(const TJSONValue& AJson);
};
} // namespace Platform
