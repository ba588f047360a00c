// Mesh, vertex and material readers on arbitrary JSON: a mesh of a model (value and byte forms,
// indices, vertex index map, material reference and its late pass), one loader vertex, and a
// material with textures and sub-materials; whatever reads is written back, its box and hash taken.
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace Platform;
using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    const auto value = TJSONValue::ParseJSONValue(text);
    const auto* root = dynamic_cast<const TJSONObject*>(value.get());
    if (!root)
        return 0;
    TModelDef model(nullptr, nullptr);
    model.SetFilename("/models/fuzz/model.y3d");
    try {
        model.BeginLateResolve();
        auto* material = new TMaterialDef(&model, "");
        TObjectPtr<TMaterialDef> owner(material);
        material->FromJSON(&model, *root);
        if (!material->GetId().empty())
            owner.release();
        auto* mesh = new TMeshDef(&model);
        model.AddChild(mesh);
        mesh->FromJSON(&model, *root);
        model.ResolveLate();
        mesh->GetBoundingBox();
        mesh->GetVertexPositions();
        mesh->GetSize();
        mesh->ToJSON()->ToJSON();
        material->ToJSON()->ToJSON();
    } catch (const Exception&) {
        model.DiscardLateResolve();
    }
    try {
        TVertexData vertex;
        vertex.FromJSON(*root);
        vertex.GetHash();
        vertex.ToJSON()->ToJSON();
    } catch (const Exception&) {
    }
    return 0;
}
