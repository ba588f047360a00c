// Writes model definitions as Y3D files.
#pragma once

#include "lib/definitions/Vantrel.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Types.h"
#include "platform/objects/Platform.Json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {

// The document's BSON form: objects become documents with their pairs in order (repeated names
// kept), arrays become arrays keyed "0", "1", ..., every number a double.
class TVantrelBSONWriter {
public:
    static std::vector<uint8_t> WriteJsonObject(const Platform::TJSONObject& AValue);
    // One value's bytes without type byte or element name, by the same rules: a number as a
    // little-endian double, a Boolean as one byte, a string as its length, UTF-8 bytes and a
    // terminating zero; nothing for null. Objects and arrays raise EJSONException.
    static std::vector<uint8_t> WriteRawJsonValue(const Platform::TJSONValue& AValue);
};

class TVantrelY3DExporter : public TVantrelExporter {
public:
    // JSON, indented, not compressed.
    TVantrelY3DExporter();

    TVantrelY3DFormat GetFormat() const { return FHeader.Format; }
    void SetFormat(TVantrelY3DFormat AValue) { FHeader.Format = AValue; }
    uint8_t GetOptions() const { return FHeader.Options; }
    void SetOptions(TVantrelY3DOptions AValue);
    bool GetZipped() const { return FHeader.Has(TVantrelY3DOption::Zipped); }
    void SetZipped(bool AValue) { FHeader.Set(TVantrelY3DOption::Zipped, AValue); }
    bool GetBeautified() const { return FHeader.Has(TVantrelY3DOption::Beautified); }
    void SetBeautified(bool AValue) { FHeader.Set(TVantrelY3DOption::Beautified, AValue); }
    const TVantrelY3DHeader& GetHeader() const { return FHeader; }

    // The file is replaced only once the whole new content is written.
    void SaveToFile(const TModelDef* ADef, const std::string& AFilename) override;
    void SaveToStream(const TModelDef* ADef, Platform::TStream& AStream) override;
    // BSON or JSON, zipped or not, beautified or not, with no other option.
    void SaveToStreamAs(const TModelDef* ADef, Platform::TStream& AStream,
                        const TVantrelExportLayout& ALayout) override;
    // The header and body bytes.
    std::vector<uint8_t> SaveToBytes(const TModelDef* ADef);
    // The body before compression; nothing for a format value it does not know.
    std::vector<uint8_t> Serialize(const TModelDef* ADef) const;

    static void SaveModelDefToFile(const TModelDef* ADef, const std::string& AFilename,
                                   TVantrelY3DFormat AFormat, TVantrelY3DOptions AOptions);

private:
    TVantrelY3DHeader FHeader;
};

// Registers the Y3D writer under ".y3d" in the exporter registry, and undoes it.
void InitializeY3DExporter();
void FinalizeY3DExporter();

} // namespace Vantrel
