// One bone of a model's skeleton. A joint keeps, per skin controller (by the controller's index,
// at most 16 per armature), its bind pose, the inverse of the accumulated bind pose and the offset
// matrix of the present frame that skinning multiplies bind positions by. Joints are built from
// joint definitions under an armature (TVantrelArmature), each child joint owned and parented by
// its parent joint, and they write their vertex weights into the skin bindings of the meshes the
// armature skins.
#pragma once

#include "lib/scene/Vantrel.Transform.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

class TControllerDef;
class TJointDef;
class TVantrelArmature;
class TVertexJointsList;

// One matrix per skin controller, by the controller's index.
using TVantrelJointLocalTransform = std::array<Platform::TMatrix3D, 16>;

class TVantrelJoint : public TVantrelTransform {
    PLATFORM_CLASS(TVantrelJoint, TVantrelTransform)
    // The child list and the armature's joint map are filled again by DoDuplicate.
    PLATFORM_FIELDS(PLATFORM_FIELD(FLocalBindTransform), PLATFORM_FIELD(FInverseBindTransform),
                    PLATFORM_FIELD(FCurrentOffsetMatrix), PLATFORM_FIELD(FSkinned),
                    PLATFORM_FIELD(FShowJoint), PLATFORM_FIELD(FJointRenderColor),
                    PLATFORM_FIELD(FJointRenderSize))
public:
    explicit TVantrelJoint(Platform::TComponent* AOwner);
    ~TVantrelJoint() override;

    // The parent when it is an armature, else the parent joint's armature; null otherwise.
    TVantrelArmature* GetArmature() const;
    const std::vector<TVantrelJoint*>* Joints() const { return FJoints.get(); }
    bool Skinned() const { return FSkinned; }
    void SetSkinned(bool AValue) { FSkinned = AValue; }
    // Listed among its armature's skeleton roots.
    bool IsSkeletonRoot() const;
    bool ShowJoint() const { return FShowJoint; }
    Platform::TAlphaColor JointRenderColor() const { return FJointRenderColor; }
    const Platform::TPoint3D& JointRenderSize() const { return FJointRenderSize; }
    void SetJointRenderSize(const Platform::TPoint3D& AValue) { FJointRenderSize = AValue; }
    // Both pass the value on to every joint below.
    void SetShowJoint(bool AValue);
    void SetJointRenderColor(Platform::TAlphaColor AValue);

    // The matrix at ACtrl's index; the identity for a null controller or an index outside 0..15.
    Platform::TMatrix3D GetLocalBindTransform(const TControllerDef* ACtrl) const;
    Platform::TMatrix3D GetInverseBindTransform(const TControllerDef* ACtrl) const;
    Platform::TMatrix3D GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const;
    // Raises "invalid controller index to set LocalBindTransform in HAnim joint - max. 16
    // controllers allowed" for an index outside 0..15.
    virtual void SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const Platform::TMatrix3D& AMatrix);

    // Appends a child joint unless listed (the list does not own it).
    void AddJoint(TVantrelJoint* AJoint);
    // Depth first: a child built from ADef, else that child's own search.
    TVantrelJoint* FindJoint(const TJointDef* ADef) const;
    void ClearJoints();

    // The joint in armature space: absolute matrix x inverse absolute matrix of the armature.
    Platform::TMatrix3D GetSkeletonTransformMatrix() const;

    void LoadFromDefinition(TCustomDef* ADef) override;
    // Raises "failed to load joint instance - definition missing" for null. Builds the child joints
    // below, links each into the armature and gives it its pose for every controller of the
    // armature definition as bind pose.
    virtual void LoadFromDefinition(TJointDef* ADef);
    void DoLoadHierarchyFromDef(TTransformDef*) override {}

    // Writes this joint's weights, and those of every joint below, into AVertices: vertex indices
    // of the joint's reference in ACtrl, through the target's vertex index map when it has one.
    // ATransform is the target (null: the reference's own). Raises "invalid index on
    // TVertexJointsList (%d / %d" for an index outside the bindings.
    void ApplyJointInfoToArmature(TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                  TTransformDef* ATransform);
    // The inverse bind matrices of this joint and every joint below for ACtrl, from the file's
    // inverse bind matrix when it gives one (and the skin's bind shape is the identity), else
    // from the accumulated bind poses.
    void CalculateInverseBindTransformMatrix(TControllerDef* ACtrl,
                                             const Platform::TMatrix3D& AParentBindTransform);
    // The offset matrices of this frame for ACtrl, here and below.
    void PrepareSkinAnimationStep(TControllerDef* ACtrl);
    void PrepareSkinAnimation();

    // The copy joins its parent joint's children and its armature's joint map.
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void Render() override;
    // With ShowJoint: a cube at the joint and a line to its parent joint (none to the root).
    virtual void DoRenderJoint(Platform::TContext3D* AContext);
    // The joint's pose and controller count, then the joints below, indented four blanks more.
    void DebugOut(const std::string& ATab) const;

protected:
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

private:
    friend class TVantrelArmature;
    // The step with the armature's inverse absolute matrix and the target's inverse transform
    // worked out once per controller by the caller.
    void PrepareSkinAnimationStep(const TControllerDef* ACtrl, int AIndex,
                                  const Platform::TMatrix3D& AInvArmature,
                                  const Platform::TMatrix3D& AInvTarget);
    TJointDef* JointDef() const;

    TVantrelJointLocalTransform FLocalBindTransform;
    TVantrelJointLocalTransform FInverseBindTransform;
    TVantrelJointLocalTransform FCurrentOffsetMatrix;
    bool FSkinned = false;
    bool FShowJoint = false;
    Platform::TAlphaColor FJointRenderColor = 0xFFFF0000;
    Platform::TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
    std::unique_ptr<std::vector<TVantrelJoint*>> FJoints;
};

} // namespace Vantrel
