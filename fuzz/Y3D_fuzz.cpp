// The Y3D reader on whole files: header, zlib or gzip body, JSON or BSON document and the model
// read from it, then written back in every body form.
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace Platform;
using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    // Bodies stay small, so a short input cannot ask for gigabytes.
    TVantrelLoaderY3D::MaxInflatedSize = 16u << 20;
    TBytesStream stream(std::vector<uint8_t>(AData, AData + ASize));
    TVantrelLoaderY3D loader;
    std::shared_ptr<TModelDef> model;
    try {
        model = loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("", nullptr, nullptr));
    } catch (const std::exception&) {
        return 0;
    }
    TVantrelY3DExporter exporter;
    exporter.SetFormat(TVantrelY3DFormat::BSONFormat);
    exporter.SetOptions({TVantrelY3DOption::Zipped});
    try {
        exporter.SaveToBytes(model.get());
    } catch (const std::exception&) {
        // Numbers beyond a double's range are refused in BSON.
    }
    exporter.SetFormat(TVantrelY3DFormat::JSONFormat);
    exporter.SaveToBytes(model.get());
    return 0;
}
