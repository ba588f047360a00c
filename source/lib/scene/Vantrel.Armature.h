// The skeleton of a model: its joint trees (skeleton roots), the meshes it skins and every joint
// by the definition it was built from. Built from an armature definition under the model, it binds
// each controller's target mesh (or that mesh's sub-meshes) to its joints, works out the inverse
// bind matrices per controller, and at every draw deforms the skinned meshes on the CPU (linear
// blend skinning) unless the model's current animation has baked frames to draw instead. The
// frame cache calls the same skinning with working buffers of its own.
#pragma once

#include "lib/definitions/Vantrel.ModelComponent.h"
#include "lib/scene/Vantrel.Transform.h"
#include "platform/objects/Platform.Collections.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Vantrel {

class TArmatureDef;
class TControllerDef;
class TJointDef;
class TVantrelJoint;
class TVantrelMesh;
class TVantrelModel;
class TVertexJointsList;

using TVantrelJointMap = Platform::TDictionary<const TJointDef*, TVantrelJoint*>;

class TVantrelArmature : public TVantrelTransform, public IVantrelArmature {
    PLATFORM_CLASS(TVantrelArmature, TVantrelTransform)
public:
    // Every armature made takes the next number from here.
    static inline int ARMATURES = 0;

    explicit TVantrelArmature(Platform::TComponent* AOwner);
    ~TVantrelArmature() override;

    int ArmatureIndex = 0;

    const std::vector<TVantrelTransform*>& Skeletons() const { return FSkeletons; }
    const std::vector<TVantrelMesh*>& Meshes() const { return FMeshes; }
    const TVantrelJointMap& JointMap() const { return FJointMap; }
    // The model the armature belongs to (its parent), or null.
    TVantrelModel* GetModel() const;

    // The first joint linked for a definition stays.
    void LinkJoint(const TJointDef* ADef, TVantrelJoint* AJoint);
    TVantrelJoint* FindJoint(const TJointDef* ADef) const;

    bool GetShowJoints() const;
    void SetShowJoints(bool AValue);
    Platform::TAlphaColor GetJointsRenderColor() const;
    void SetJointsRenderColor(Platform::TAlphaColor AValue);

    void LoadFromDefinition(TCustomDef* ADef) override;
    void DoLoadHierarchyFromDef(TTransformDef*) override {}
    // The copy skins the copies of the source's meshes from the copies of its skeleton roots (the
    // copied joints link themselves), so a copied model deforms on its own.
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void CalculateInverseBindTransformMatrix(TControllerDef* ACtrl);
    virtual void PrepareSkinAnimation();
    virtual void PrepareSkinAnimationStep(TControllerDef* ACtrl);

    // Draws, then skins.
    void Render() override;
    // Skins every skinned mesh into ABuffers' buffer for its definition (when given and present),
    // else into the mesh's own vertices. Only positions change; bindings beyond the target's
    // vertices are left out (logged once per mesh).
    void AnimateSkin(TMeshVertexBuffers* ABuffers) override;
    void DebugOut() const;

protected:
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    virtual void DoLoadUncontrolledJoints(TArmatureDef* ADef);
    virtual void DoLoadControllersFromDef(TArmatureDef* ADef);

private:
    // What one mesh's bindings resolve to: per binding slot, the joint's place in the joint map
    // (NO_JOINT for an empty slot, MISSING for a definition without joint), so a frame looks
    // nothing up by definition.
    // A mesh's bindings as the skinning loop reads them: per vertex its bind position and joint
    // count, and per joint its palette slot and weight, packed one after the other.
    struct TSkinSlots {
        const TVertexJointsList* Bindings = nullptr;
        int Count = 0;
        uint64_t Generation = 0;
        uint64_t Version = 0;
        std::vector<int32_t> Slots;
        std::vector<float> Weights;
        std::vector<Platform::TPoint3D> Positions;
        std::vector<uint8_t> Joints;
        bool MismatchLogged = false;
    };
    static constexpr int32_t NO_JOINT = -1;
    static constexpr int32_t MISSING = -2;

    TVantrelJoint* AddSkeletonRoot(TJointDef* ADef);
    bool SkinningSkipped(bool& APositionsOnly, bool& AUseTransform, Platform::TMatrix3D& ATransform) const;
    TSkinSlots& SlotsOf(TVantrelMesh* AMesh, const TVertexJointsList& ABindings);
    void SkinMesh(TVantrelMesh* AMesh, Platform::TVertexBuffer& ATarget, bool APositionsOnly,
                  bool AUseTransform, const Platform::TMatrix3D& ATransform);

    std::vector<TVantrelTransform*> FSkeletons;
    std::vector<TVantrelMesh*> FMeshes;
    TVantrelJointMap FJointMap;
    // Bumped whenever the joint map changes, so resolved slots are made again.
    uint64_t FJointMapGeneration = 1;
    std::unordered_map<const TVantrelMesh*, TSkinSlots> FSkinSlots;
    std::vector<Platform::TMatrix3D> FPalette;
};

} // namespace Vantrel
