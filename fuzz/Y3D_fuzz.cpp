// The Y3D reader on whole files: header, zlib or gzip body, JSON or BSON document and the model
// read from it, then written back in every body form and read again: what the writer wrote must
// read back as the same model. The comparison is of plain JSON bodies (the header holds the time
// of writing) from the second writing on: the first read of a written file turns the metadata's
// "Type" and "Id" into tags and whole floats into integers, as the model document does.
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace Platform;
using namespace Vantrel;

namespace {

std::shared_ptr<TModelDef> Load(std::vector<uint8_t> ABytes) {
    TBytesStream stream(std::move(ABytes));
    TVantrelLoaderY3D loader;
    return loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("", nullptr, nullptr));
}

std::vector<uint8_t> Save(const TModelDef* AModel, TVantrelY3DFormat AFormat, bool AZipped) {
    TVantrelY3DExporter exporter;
    exporter.SetFormat(AFormat);
    if (AZipped)
        exporter.SetOptions({TVantrelY3DOption::Zipped});
    return exporter.SaveToBytes(AModel);
}

// The model as a plain JSON body, without the header.
std::vector<uint8_t> JsonBody(const TModelDef* AModel) {
    std::vector<uint8_t> bytes = Save(AModel, TVantrelY3DFormat::JSONFormat, false);
    bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(TVantrelY3DHeader::Size));
    return bytes;
}

// The written bytes read back; a file the writer made that does not read is a finding.
std::shared_ptr<TModelDef> ReadWritten(const std::vector<uint8_t>& AWritten) {
    try {
        if (std::shared_ptr<TModelDef> model = Load(AWritten))
            return model;
    } catch (const std::exception&) {
    }
    std::abort();
}

// What AModel (itself read from the writer's output) writes in every form reads back to the same
// JSON body.
void ExpectStable(const TModelDef* AModel) {
    const std::vector<uint8_t> json = JsonBody(AModel);
    for (const TVantrelY3DFormat format : {TVantrelY3DFormat::JSONFormat, TVantrelY3DFormat::BSONFormat})
        for (const bool zipped : {false, true}) {
            std::vector<uint8_t> written;
            try {
                written = Save(AModel, format, zipped);
            } catch (const std::exception&) {
                // Numbers beyond a double's range are refused in BSON.
                if (format == TVantrelY3DFormat::BSONFormat)
                    continue;
                std::abort();
            }
            if (JsonBody(ReadWritten(written).get()) != json)
                std::abort();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    // Bodies stay small, so a short input cannot ask for gigabytes.
    TVantrelLoaderY3D::MaxInflatedSize = 16u << 20;
    std::shared_ptr<TModelDef> model;
    try {
        model = Load(std::vector<uint8_t>(AData, AData + ASize));
    } catch (const std::exception&) {
        return 0;
    }
    if (!model)
        return 0;
    ExpectStable(ReadWritten(Save(model.get(), TVantrelY3DFormat::JSONFormat, false)).get());
    return 0;
}
