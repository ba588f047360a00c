// Free-form metadata of a model: named tags holding a string, an integer, a float or a Boolean.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Rtti.h"

namespace Vantrel {

class TMetaDef : public TCustomDef {
    PLATFORM_CLASS(TMetaDef, TCustomDef)
public:
    TMetaDef() = default;

    void Clear() { FTags.Clear(); }
    // Tags in the order they were first set.
    const Platform::TDictionary<std::string, Platform::TValue>& GetTags() const { return FTags; }
    // The empty value for a missing tag.
    Platform::TValue GetTag(const std::string& AName) const;
    // Adds or replaces. Accepts integers, floats, strings, characters and Booleans; raises for
    // every other kind.
    void SetTag(const std::string& AName, const Platform::TValue& AValue);

    // A missing tag gives "", 0, 0.0 or false; a stored value that does not convert raises
    // EInvalidCast.
    std::string GetTagAsString(const std::string& AName) const;
    int64_t GetTagAsInt(const std::string& AName) const;
    double GetTagAsFloat(const std::string& AName) const;
    bool GetTagAsBool(const std::string& AName) const;
    void SetTagAsString(const std::string& AName, std::string AValue) {
        SetTag(AName, Platform::TValue(std::move(AValue)));
    }
    void SetTagAsInt(const std::string& AName, int64_t AValue) { SetTag(AName, Platform::TValue(AValue)); }
    void SetTagAsFloat(const std::string& AName, double AValue) { SetTag(AName, Platform::TValue(AValue)); }
    void SetTagAsBool(const std::string& AName, bool AValue) { SetTag(AName, Platform::TValue(AValue)); }

    // "Type" and "Id", then one pair per tag.
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // Replaces every tag with the pairs of AValue, "Type" and "Id" included. A number with "." or ","
    // becomes a float tag, any other an integer tag; an integer text that is not a number raises
    // EConvertError.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    Platform::TDictionary<std::string, Platform::TValue> FTags;
};

// The tags that describe a model.
class TModelMetaDef : public TMetaDef {
    PLATFORM_CLASS(TModelMetaDef, TMetaDef)
public:
    std::string GetTitle() const { return GetTagAsString("Title"); }
    void SetTitle(std::string AValue) { SetTagAsString("Title", std::move(AValue)); }
    std::string GetDescr() const { return GetTagAsString("Descr"); }
    void SetDescr(std::string AValue) { SetTagAsString("Descr", std::move(AValue)); }
    std::string GetAuthor() const { return GetTagAsString("Author"); }
    void SetAuthor(std::string AValue) { SetTagAsString("Author", std::move(AValue)); }
    std::string GetLicense() const { return GetTagAsString("License"); }
    void SetLicense(std::string AValue) { SetTagAsString("License", std::move(AValue)); }
    int64_t GetPolygons() const { return GetTagAsInt("Polygons"); }
    void SetPolygons(int64_t AValue) { SetTagAsInt("Polygons", AValue); }
    int64_t GetVertices() const { return GetTagAsInt("Vertices"); }
    void SetVertices(int64_t AValue) { SetTagAsInt("Vertices", AValue); }
    bool GetMobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
    void SetMobileSuitable(bool AValue) { SetTagAsBool("MobileSuitable", AValue); }
};

} // namespace Vantrel
