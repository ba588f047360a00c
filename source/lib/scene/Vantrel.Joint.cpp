/*
 * Builds a tree of bones from joint definitions and turns their poses into the matrices skinning
 * needs. Loading creates the child joints and stores the definition pose as bind pose;
 * CalculateInverseBindTransformMatrix derives the inverse bind matrices from it, and
 * PrepareSkinAnimationStep combines those with the present absolute matrices into offset matrices,
 * so the steps must run in that order. The three tables share the controller's index: a read
 * outside 0 to 15 gives the identity, a write raises. Vertex weights take a separate path, through
 * ApplyJointInfoToArmature into the skin bindings.
 */
#include "lib/scene/Vantrel.Joint.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"
#include "lib/definitions/Vantrel.DefTypes.Utils.h"
#include "lib/scene/Vantrel.Armature.h"
#include "lib/scene/Vantrel.Model.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <algorithm>
#include <vector>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelJoint, "Vantrel.Joint") {
    // The key animations read it: a skinned joint starts from its present rotation. Never stored.
    c.Property("Skinned", &TVantrelJoint::Skinned, &TVantrelJoint::SetSkinned).Stored(false);
}

namespace {

bool ValidIndex(int AIndex) {
    return AIndex >= 0 && AIndex < 16;
}

// A null controller becomes -1, which ValidIndex rejects, so callers handle null and out of range
// in one test.
int IndexOf(const TControllerDef* ACtrl) {
    return ACtrl ? ACtrl->GetIndex() : -1;
}

TMatrix3D TableAt(const TVantrelJointLocalTransform& ATable, const TControllerDef* ACtrl) {
    const int index = IndexOf(ACtrl);
    return ValidIndex(index) ? ATable[size_t(index)] : TMatrix3D::Identity;
}

// AIndices is read in pairs, each pair naming the two end points of one line in APoints. The
// buffers and the material live only for this call.
void DrawLines(TContext3D* AContext, const std::vector<TPoint3D>& APoints,
               const std::vector<uint32_t>& AIndices, TAlphaColor AColor) {
    TVertexBuffer vertices({TVertexFormat::Vertex}, int(APoints.size()));
    for (size_t i = 0; i < APoints.size(); ++i)
        vertices.SetVertex(int(i), APoints[i]);
    TIndexBuffer indices(int(AIndices.size()), TIndexFormat::UInt32);
    for (size_t i = 0; i < AIndices.size(); ++i)
        indices.SetIndex(int(i), AIndices[i]);
    TObjectPtr<TColorMaterial> material = CreateOwned<TColorMaterial>(AColor);
    AContext->DrawLines(vertices, indices, material.get(), 1.0f);
}

// The twelve edges of the box of ASize around ACenter.
void DrawCubeOutline(TContext3D* AContext, const TPoint3D& ACenter, const TPoint3D& ASize,
                     TAlphaColor AColor) {
    const TPoint3D half = ASize * 0.5f;
    std::vector<TPoint3D> corners(8);
    // The bits of i choose the side per axis: bit 0 for X, bit 1 for Y, bit 2 for Z. Corner 5
    // (binary 101) thus lies at +X, -Y, +Z, and the edge list below relies on this numbering.
    for (int i = 0; i < 8; ++i)
        corners[size_t(i)] = {ACenter.X + ((i & 1) ? half.X : -half.X),
                              ACenter.Y + ((i & 2) ? half.Y : -half.Y),
                              ACenter.Z + ((i & 4) ? half.Z : -half.Z)};
    // Corners one bit apart share an edge.
    DrawLines(AContext, corners, {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7},
              AColor);
}

// Guards the table writes. A null controller arrives here as -1 and raises the same message as a
// seventeenth controller with index 16.
void CheckIndex(int AIndex, const char* ATable) {
    if (!ValidIndex(AIndex))
        throw Exception(
            Format("invalid controller index to set %s in HAnim joint - max. 16 controllers allowed",
                   {std::string(ATable)}));
}

} // namespace

TVantrelJoint::TVantrelJoint(TComponent* AOwner) : TVantrelTransform(AOwner) {
    SetFrustumCullingCheck(false);
    // An entry no controller has written yet stays the identity and so leaves a matrix product
    // unchanged.
    FLocalBindTransform.fill(TMatrix3D::Identity);
    FInverseBindTransform.fill(TMatrix3D::Identity);
    FCurrentOffsetMatrix.fill(TMatrix3D::Identity);
}

TVantrelJoint::~TVantrelJoint() {
    // The list holds plain pointers, so this frees no joint; child joints made by loading belong
    // to this joint as components.
    ClearJoints();
}

// Climbs the parent chain through joints only. A parent of another kind between joint and armature
// ends the climb with null, and the joint then counts as having no armature.
TVantrelArmature* TVantrelJoint::GetArmature() const {
    if (auto* armature = dynamic_cast<TVantrelArmature*>(Parent()))
        return armature;
    if (auto* joint = dynamic_cast<TVantrelJoint*>(Parent()))
        return joint->GetArmature();
    return nullptr;
}

bool TVantrelJoint::IsSkeletonRoot() const {
    TVantrelArmature* armature = GetArmature();
    if (!armature)
        return false;
    const auto& roots = armature->Skeletons();
    return std::find(roots.begin(), roots.end(), this) != roots.end();
}

// Reaches only joints listed at the time of the call; one added later keeps its own value.
void TVantrelJoint::SetShowJoint(bool AValue) {
    FShowJoint = AValue;
    if (FJoints)
        for (TVantrelJoint* joint : *FJoints)
            joint->SetShowJoint(AValue);
}

void TVantrelJoint::SetJointRenderColor(TAlphaColor AValue) {
    FJointRenderColor = AValue;
    if (FJoints)
        for (TVantrelJoint* joint : *FJoints)
            joint->SetJointRenderColor(AValue);
}

TMatrix3D TVantrelJoint::GetLocalBindTransform(const TControllerDef* ACtrl) const {
    return TableAt(FLocalBindTransform, ACtrl);
}

TMatrix3D TVantrelJoint::GetInverseBindTransform(const TControllerDef* ACtrl) const {
    return TableAt(FInverseBindTransform, ACtrl);
}

TMatrix3D TVantrelJoint::GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const {
    return TableAt(FCurrentOffsetMatrix, ACtrl);
}

void TVantrelJoint::SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix) {
    const int index = IndexOf(ACtrl);
    CheckIndex(index, "LocalBindTransform");
    FLocalBindTransform[size_t(index)] = AMatrix;
}

void TVantrelJoint::AddJoint(TVantrelJoint* AJoint) {
    if (!FJoints)
        FJoints = std::make_unique<std::vector<TVantrelJoint*>>();
    if (std::find(FJoints->begin(), FJoints->end(), AJoint) != FJoints->end())
        return;
    FJoints->push_back(AJoint);
    // A child joint freed on its own must not stay listed here.
    if (AJoint && AJoint != this)
        AJoint->FreeNotification(this);
}

// Compares definitions by address and starts with the children, so a joint never finds itself.
// With children A and B, the whole branch under A is searched before B is tested.
TVantrelJoint* TVantrelJoint::FindJoint(const TJointDef* ADef) const {
    if (!FJoints)
        return nullptr;
    for (TVantrelJoint* joint : *FJoints) {
        if (joint->Def() == ADef)
            return joint;
        if (TVantrelJoint* found = joint->FindJoint(ADef))
            return found;
    }
    return nullptr;
}

void TVantrelJoint::ClearJoints() {
    FJoints.reset();
}

void TVantrelJoint::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelTransform::Notification(AComponent, AOperation);
    if (AOperation == opRemove && FJoints)
        std::erase(*FJoints, static_cast<TVantrelJoint*>(dynamic_cast<TVantrelJoint*>(AComponent)));
}

TMatrix3D TVantrelJoint::GetSkeletonTransformMatrix() const {
    const TVantrelArmature* armature = GetArmature();
    // The inverse cancels the armature's own placement: without rotation or scale, a joint at x =
    // 5 under an armature at x = 3 gives 2. With no armature the absolute matrix is returned as it
    // is.
    return armature ? AbsoluteMatrix() * armature->AbsoluteMatrix().Inverse() : AbsoluteMatrix();
}

TJointDef* TVantrelJoint::JointDef() const {
    return dynamic_cast<TJointDef*>(Def());
}

void TVantrelJoint::LoadFromDefinition(TCustomDef* ADef) {
    auto* joint = dynamic_cast<TJointDef*>(ADef);
    if (ADef && !joint)
        RaiseInvalidCast();
    // Null passes the cast test on purpose of the order here: the typed overload then raises the
    // message about the missing definition, while a definition of another type raises the cast
    // error.
    LoadFromDefinition(joint);
}

void TVantrelJoint::LoadFromDefinition(TJointDef* ADef) {
    if (!ADef)
        throw Exception("failed to load joint instance - definition missing");
    TVantrelTransform::LoadFromDefinition(ADef);
    // A qualified name that is already set is kept; only an empty one takes the definition's id.
    if (GetQualifiedName().empty())
        SetQualifiedName(ADef->GetId());
    SetName(GetQualifiedComponentName(ADef->GetId()));
    FSkinned = true;
    TVantrelArmature* armature = GetArmature();
    if (const TJointDef::TJointMap* children = ADef->GetJoints()) {
        for (const auto& [id, child] : *children) {
            auto* joint = Create<TVantrelJoint>(this);
            joint->SetStored(false);
            // The parent must be set before the child loads, because the child's own load climbs
            // the parents to find the armature. Without it the joints further down would not be
            // linked.
            joint->SetParent(this);
            joint->LoadFromDefinition(child.get());
            AddJoint(joint);
            // Only children are linked here, not this joint itself. The recursive load above has
            // already linked the deeper joints by now.
            if (armature) {
                armature->LinkJoint(child.get(), joint);
                if (TVantrelModel* model = armature->GetModel())
                    model->ResolvingSegment(child->GetId(), joint);
            }
        }
    }
    // The same definition pose goes in for each controller, as the starting value for
    // CalculateInverseBindTransformMatrix. A controller with an index above 15 makes the load
    // raise.
    if (TArmatureDef* armatureDef = ADef->GetArmature())
        for (TControllerDef* controller : armatureDef->GetControllers())
            SetLocalBindTransformMatrix(controller, ADef->GetTransform());
    // The skeletons' PrepareSkinAnimation walk changes nothing; run for every joint it made loading
    // a skeleton quadratic, so it is left out.
}

void TVantrelJoint::ApplyJointInfoToArmature(TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                             TTransformDef* ATransform) {
    if (!ACtrl || !AVertices)
        return;
    TJointDef* def = JointDef();
    // A joint the controller does not refer to adds no weights itself, but the joints below are
    // still visited.
    if (TJointRefDef* reference = def ? ACtrl->GetJointRef(def) : nullptr) {
        // A given ATransform holds for the whole branch; with null, each joint falls back on its
        // own reference's target.
        TTransformDef* target = ATransform ? ATransform : reference->GetTarget();
        if (!target) {
            Log::d("TVantrelJoint.ApplyJointInfoToArmature - target not set for reference-joint %s",
                   {def->GetId()});
            // Leaves the whole branch, so the joints below write no weights either.
            return;
        }
        if (auto* mesh = dynamic_cast<TCustomMeshDef*>(target)) {
            const std::vector<int32_t>& indices = reference->GetIndices();
            const std::vector<float>& weights = reference->GetWeights();
            const TVertexIndexMap& map = mesh->GetVertexIndexMap();
            const int count = AVertices->Count();
            // Indices and weights come from the file; a weight missing for an index binds nothing.
            const size_t pairs = std::min(indices.size(), weights.size());
            for (size_t k = 0; k < pairs; ++k) {
                const int32_t index = indices[k];
                // Without a map the file's index is the vertex index itself, and one outside the
                // bindings raises.
                if (map.Count() == 0) {
                    if (index < 0 || index >= count)
                        throw Exception(
                            Format("invalid index on TVertexJointsList (%d / %d", {int(k), count}));
                    AVertices->GetItemPtr(index)->Add(def, weights[k]);
                } else if (index >= 0) {
                    // One file vertex may stand for several mesh vertices. If index 7 maps to 7
                    // and 21, both receive the same weight, so the copies move together. Negative,
                    // unmapped and too large indices are passed over here.
                    if (const std::vector<uint32_t>* vertices = map.Find(uint32_t(index)))
                        for (uint32_t vertex : *vertices)
                            if (vertex < uint32_t(count))
                                AVertices->GetItemPtr(int(vertex))->Add(def, weights[k]);
                }
            }
        }
    }
    if (FJoints)
        for (TVantrelJoint* joint : *FJoints) {
            if (!joint)
                throw Exception("failed to ApplyJointInfoToArmature - joint is empty");
            joint->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
        }
}

// Works from parent to child: each joint hands its own accumulated bind matrix down as
// AParentBindTransform.
void TVantrelJoint::CalculateInverseBindTransformMatrix(TControllerDef* ACtrl,
                                                        const TMatrix3D& AParentBindTransform) {
    if (!ACtrl)
        return;
    const int index = IndexOf(ACtrl);
    TJointDef* def = JointDef();
    TJointRefDef* reference = def ? ACtrl->GetJointRef(def) : nullptr;
    bool fromFile = reference && reference->IsInvBindMatrixAvailable();
    // Under an armature the file's matrix counts only if the controller has a skin whose bind
    // shape is the identity; otherwise the accumulated poses are used. Without an armature the
    // bind shape is not looked at.
    if (fromFile && GetArmature())
        fromFile = ACtrl->GetSkin() && ACtrl->GetSkin()->BindShapeMatrixIsIdentity();
    TMatrix3D bind;
    CheckIndex(index, "InverseBindTransform");
    if (fromFile) {
        FInverseBindTransform[size_t(index)] = reference->GetInvBindMatrix();
        // Inverting the file's matrix recovers the bind pose, so a child without a matrix of its
        // own still accumulates on the right parent pose.
        bind = reference->GetInvBindMatrix().Inverse();
    } else {
        // Local comes first and parent second, as points are multiplied from the left. With pure
        // shifts, local x = 3 under parent x = 2 gives a bind of 5 and an inverse of -5.
        bind = FLocalBindTransform[size_t(index)] * AParentBindTransform;
        FInverseBindTransform[size_t(index)] = bind.Inverse();
    }
    // Walks the owned components, not FJoints. Loaded children are in both, but a joint that was
    // only listed through AddJoint is not reached.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(Components(i)))
            joint->CalculateInverseBindTransformMatrix(ACtrl, bind);
}

// Works out the two inverses once and passes them down, so the joints below need not invert them
// again. A null controller gives index -1 and raises in the inner step.
void TVantrelJoint::PrepareSkinAnimationStep(TControllerDef* ACtrl) {
    TMatrix3D invArmature = TMatrix3D::Identity;
    if (const TVantrelArmature* armature = GetArmature())
        invArmature = armature->AbsoluteMatrix().Inverse();
    TMatrix3D invTarget = TMatrix3D::Identity;
    if (ACtrl && ACtrl->GetSkin())
        if (TTransformDef* target = ACtrl->GetSkin()->GetTarget())
            invTarget = target->GetTransform().Inverse();
    PrepareSkinAnimationStep(ACtrl, IndexOf(ACtrl), invArmature, invTarget);
}

void TVantrelJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl, int AIndex,
                                             const TMatrix3D& AInvArmature, const TMatrix3D& AInvTarget) {
    const TMatrix3D inverseBind =
        ValidIndex(AIndex) ? FInverseBindTransform[size_t(AIndex)] : TMatrix3D::Identity;
    // Read from left to right: bind position to joint space, on to the joint's present place in
    // armature space, then into the target's space. With an inverse bind of -5, a joint now at x =
    // 7 and an identity target, the offset is 2, so a vertex bound at 6 lands at 8.
    const TMatrix3D offset = inverseBind * (AbsoluteMatrix() * AInvArmature) * AInvTarget;
    CheckIndex(AIndex, "CurrentOffsetMatrix");
    FCurrentOffsetMatrix[size_t(AIndex)] = offset;
    // A joint without a joint definition ends the descent, and the offsets below it keep their
    // former values.
    if (JointDef() && FJoints)
        for (TVantrelJoint* joint : *FJoints)
            joint->PrepareSkinAnimationStep(ACtrl, AIndex, AInvArmature, AInvTarget);
}

void TVantrelJoint::PrepareSkinAnimation() {
    if (FJoints)
        for (TVantrelJoint* joint : *FJoints)
            joint->PrepareSkinAnimation();
}

void TVantrelJoint::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    TVantrelTransform::DoDuplicate(ASource, ADuplicator);
    // Each copied joint enters itself into its parent's list, and AddJoint ignores one that is
    // already there. JointDef is read only after the base class has done its part of the
    // duplication.
    if (auto* parent = dynamic_cast<TVantrelJoint*>(Parent()))
        parent->AddJoint(this);
    if (TVantrelArmature* armature = GetArmature())
        armature->LinkJoint(JointDef(), this);
}

void TVantrelJoint::Render() {
    DoRenderJoint(Context());
    TVantrelTransform::Render();
}

void TVantrelJoint::DoRenderJoint(TContext3D* AContext) {
    if (!FShowJoint || !AContext || !AContext->Valid())
        return;
    const TMatrix3D saved = AContext->CurrentMatrix();
    // The points below are absolute positions, so the context's present matrix would move them a
    // second time; the identity prevents that.
    AContext->SetMatrix(TMatrix3D::Identity);
    try {
        const TMatrix3D& absolute = AbsoluteMatrix();
        // The fourth row of the matrix holds the translation, which is the joint's absolute
        // position.
        const TPoint3D position{absolute.m41, absolute.m42, absolute.m43};
        DrawCubeOutline(AContext, position, FJointRenderSize, FJointRenderColor);
        TJointDef* def = JointDef();
        TJointDef* parentDef = def ? def->GetParent() : nullptr;
        TVantrelArmature* armature = GetArmature();
        // The test for a grandparent leaves out lines to the root: in a chain root, A, B, joint B
        // gets a line to A, but A gets none.
        if (parentDef && parentDef->GetParent() && armature)
            if (TVantrelJoint* parent = armature->FindJoint(parentDef)) {
                const TMatrix3D& parentAbsolute = parent->AbsoluteMatrix();
                DrawLines(AContext, {position, {parentAbsolute.m41, parentAbsolute.m42, parentAbsolute.m43}},
                          {0, 1}, 0xFFFFFFFF);
            }
    } catch (...) {
        // The saved matrix goes back before the exception moves on, so later drawing does not
        // inherit the identity.
        AContext->SetMatrix(saved);
        throw;
    }
    AContext->SetMatrix(saved);
}

void TVantrelJoint::DebugOut(const std::string& ATab) const {
    if (TJointDef* def = JointDef()) {
        const TArmatureDef* armature = def->GetArmature();
        const int controllers = armature ? static_cast<int>(armature->GetControllers().size()) : 0;
        Log::d("%s%s\n\rCurrent=[%s][controllers=%d]",
               {ATab, GetQualifiedName(), Matrix3DToString(def->GetTransform()), controllers});
    }
    // Owned joints are logged even when this one has no definition and printed nothing itself.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(Components(i)))
            joint->DebugOut(ATab + "    ");
}

} // namespace Vantrel
