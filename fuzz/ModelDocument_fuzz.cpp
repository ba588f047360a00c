// The model document reader on arbitrary text: a whole model read from a JSON object (materials,
// tree, mesh data, vertex groups, lights, cameras, metadata, the late pass), then everything the
// definitions do with what was read: written back, normals of every kind, tangents, texture
// coordinates, mesh data filled, transforms baked, rays cast with and without the hierarchy, and
// every skin's bindings, weights, check, bind poses and weight map, and every animation's tracks
// sampled, normalised and merged.
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/io/Platform.Graphics.h"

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

void ExerciseSkins(const TModelDef& AModel) {
    if (!AModel.GetControllers())
        return;
    for (TControllerDef* controller : *AModel.GetControllers()) {
        TSkinDef* skin = controller->GetSkin();
        if (!skin)
            continue;
        try {
            if (auto bindings = skin->GenerateVertexJoints(TMatrix3D::Identity))
                skin->ApplyVertexJointsRelation(bindings.get());
        } catch (const Exception&) {
            // An index beyond the vertices, or a 17th joint on a vertex.
        }
        skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f);
        try {
            skin->NormalizeJointVertexWeights(0.001f);
        } catch (const Exception&) {
            // A vertex without weights.
        }
        skin->ApplyBindPoses();
        std::vector<TMatrix3D> transforms;
        skin->GetSkeletonJointTransformations(transforms, TMatrix3D::Identity);
        TBitmap bitmap(8, 8);
        for (const auto& reference : skin->GetLinkedJoints())
            skin->DrawJointWeights(reference.get(), &bitmap);
        skin->LinkedJointsToString();
    }
}

template <class T> bool Sample(TCustomDef* AItem) {
    auto* track = dynamic_cast<T*>(AItem);
    if (!track)
        return false;
    for (float time : {0.0f, 0.25f, 0.5f, 1.0f}) {
        float key = 0;
        TInterpolationType type = TInterpolationType::Linear;
        typename T::TKey::TValueType value{};
        track->ComputeInterpolatedKey(time, key, type, value);
    }
    track->NormalizeKeyTimeValues();
    return true;
}

bool SampleAny(TCustomDef* AItem) {
    return Sample<TPoint3DInterpolatorDef>(AItem) || Sample<TVector3DInterpolatorDef>(AItem) ||
           Sample<TQuaternion3DInterpolatorDef>(AItem) || Sample<TTransformationInterpolatorDef>(AItem);
}

void ExerciseAnimations(const TModelDef& AModel) {
    if (!AModel.GetAnimations())
        return;
    for (TAnimationDef* animation : *AModel.GetAnimations()) {
        animation->PrepareAnimationData();
        animation->GetDurationInMilliseconds();
        for (TAnimationStageDef* stage : *animation->GetStages())
            for (TCustomDef* item : stage->GetInterpolators())
                SampleAny(item);
        animation->UnifyInterpolators({TUnifyInterpolatorOption::EulerZXY}, nullptr);
        animation->GetSize();
    }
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
    ExerciseSkins(model);
    ExerciseAnimations(model);
    model.GetCombinedBoundingBox();
    model.MoveVerticesToPivot();
    model.GetSize();
    return 0;
}
