// The model document reader on arbitrary text: a whole model read from a JSON object (materials,
// tree, mesh data, vertex groups, lights, cameras, metadata, the late pass), then everything the
// definitions do with what was read: written back, normals of every kind, tangents, texture
// coordinates, mesh data filled, transforms baked, and rays cast with and without the hierarchy.
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace Platform;
using namespace Vantrel;

namespace {

void Exercise(TMeshDef& AMesh) {
    // A vertex group under a node that is no mesh has no vertices to work on and says so.
    try {
        AMesh.GetVertexSource();
    } catch (const EInvalidCast&) {
        return;
    }
    AMesh.CalcSmoothNormals(cnmDefault, 0.01f, false);
    AMesh.CalcSmoothNormals(cnmSlowest, 1e-12f, false);
    AMesh.CalcSmoothNormals(cnmFastest, 0, false);
    AMesh.CalcTangentBinormals(false);
    AMesh.CalcTextureCoordinates();
    TMeshData data;
    AMesh.ApplyToMeshData(&data);
    TPoint3D hit, normal;
    const TMatrix3D transform = TMatrix3D::CreateTranslation({1, 2, 3});
    AMesh.RayCastIntersect({0, 0, 10}, {0.1f, 0, -1}, transform, hit, normal);
    AMesh.AcquireBVH();
    AMesh.RayCastIntersect({0, 0, 10}, {0.1f, 0, -1}, transform, hit, normal);
    AMesh.ReleaseBVH();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    const auto value = TJSONValue::ParseJSONValue(text);
    const auto* root = dynamic_cast<const TJSONObject*>(value.get());
    if (!root)
        return 0;
    TModelDef model(nullptr, nullptr);
    try {
        model.FromJSON(*root);
    } catch (const Exception&) {
        // A failed read leaves nothing behind it made; the sanitizers see to the rest.
        return 0;
    }
    try {
        model.ToJSON()->ToJSON();
    } catch (const Exception&) {
        // Values that JSON cannot hold (an infinite intensity) refuse to be written.
    }
    Exercise(model);
    model.Traverse(true, [](TTransformDef*, int, TTransformDef* AChild) {
        if (auto* mesh = dynamic_cast<TMeshDef*>(AChild))
            Exercise(*mesh);
        return true;
    });
    model.CalcSmoothNormals(cnmSlowest, 0.001f);
    model.CalcTangentBinormals();
    model.GetCombinedBoundingBox();
    model.MoveVerticesToPivot();
    model.GetSize();
    return 0;
}
