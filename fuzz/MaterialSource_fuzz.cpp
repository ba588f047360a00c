// A material source read from outside form text: settings, snippets, named bitmaps with their
// pixels and settings. The form's class picks the source among the default source and its
// descendants (the preset variants, the terrain); anything else is read as a default source. A
// source that reads is written and must read back to the same text.
#include "lib/materials/Vantrel.Material.Blinn.h"
#include "lib/materials/Vantrel.Material.BumpMap.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/materials/Vantrel.Material.Phong.h"
#include "lib/materials/Vantrel.Material.Terrain.h"
#include "lib/materials/Vantrel.Material.VertexColor.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Platform;
using namespace Vantrel;

namespace {

// The source class the form names, the default source for any other name.
const TClassInfo* SourceClassOf(std::string_view AText) {
    const std::unique_ptr<TJSONValue> json = TJSONValue::ParseJSONValue(AText);
    const auto* object = dynamic_cast<const TJSONObject*>(json.get());
    const auto* name = object ? object->GetValue<TJSONString>("Class") : nullptr;
    for (const TClassInfo* source :
         {TVantrelVertexColorMaterialSource::StaticClass(), TVantrelLambertMaterialSource::StaticClass(),
          TVantrelPhongMaterialSource::StaticClass(), TVantrelBlinnMaterialSource::StaticClass(),
          TVantrelNormalMapMaterialSource::StaticClass(), TVantrelBumpMapMaterialSource::StaticClass(),
          TVantrelPOMMaterialSource::StaticClass(), TVantrelPBRMaterialSource::StaticClass(),
          TVantrelTerrainMaterialSource::StaticClass()})
        if (name && name->Text() == source->Name)
            return source;
    return TVantrelDefaultMaterialSource::StaticClass();
}

std::unique_ptr<TComponent, TFreeObject> MakeSource(const TClassInfo* AClass) {
    return std::unique_ptr<TComponent, TFreeObject>(
        static_cast<TComponent*>(CreateInstance(AClass, nullptr)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    const TClassInfo* sourceClass = SourceClassOf(text);
    std::string written;
    try {
        auto source = MakeSource(sourceClass);
        ReadComponentText(text, source.get());
        written = WriteComponentText(source.get());
    } catch (const Exception&) {
        return 0;
    }
    auto again = MakeSource(sourceClass);
    ReadComponentText(written, again.get());
    if (WriteComponentText(again.get()) != written)
        std::abort();
    return 0;
}
