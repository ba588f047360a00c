/*
 * Builds an armature's joint trees from its definition, binds them to the target meshes of the
 * controllers and moves the mesh vertices with the joints. Loading fills the skeleton roots, the
 * skinned meshes and the map from joint definition to joint, and the later steps walk these. A
 * frame goes from Render to AnimateSkin, which prepares the joints for each controller, picks a
 * target buffer per mesh and passes it to SkinMesh. SkinMesh reads bindings that SlotsOf has
 * flattened into places in the joint map's iteration order, so a change of that map has to raise
 * FJointMapGeneration. The lists hold plain pointers, which Notification takes out on removal.
 */
#include "lib/scene/Vantrel.Armature.h"

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"
#include "lib/definitions/Vantrel.DefTypes.Utils.h"
#include "lib/scene/Vantrel.Joint.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Model.h"
#include "lib/scene/Vantrel.Utils.Duplication.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelArmature, "Vantrel.Armature") {}

TVantrelArmature::TVantrelArmature(TComponent* AOwner) : TVantrelTransform(AOwner) {
    SetFrustumCullingCheck(false);
    // The first armature made gets 0, and destroying one gives no number back.
    ArmatureIndex = ARMATURES++;
}

TVantrelArmature::~TVantrelArmature() = default;

TVantrelModel* TVantrelArmature::GetModel() const {
    // Only the direct parent counts: a model further up the tree is not found.
    return dynamic_cast<TVantrelModel*>(Parent());
}

void TVantrelArmature::LinkJoint(const TJointDef* ADef, TVantrelJoint* AJoint) {
    // A definition that is already mapped, even to null, changes nothing. The generation stays as
    // it is too, so slots resolved earlier remain valid.
    if (FJointMap.ContainsKey(ADef))
        return;
    FJointMap.Add(ADef, AJoint);
    ++FJointMapGeneration;
    // A null joint can be stored: FindJoint then answers as it does for an unknown definition, and
    // SkinMesh uses the identity in its place. For a real joint the notification lets the map drop
    // the pointer before it dangles.
    if (AJoint)
        AJoint->FreeNotification(this);
}

TVantrelJoint* TVantrelArmature::FindJoint(const TJointDef* ADef) const {
    TVantrelJoint* const* joint = FJointMap.Find(ADef);
    return joint ? *joint : nullptr;
}

bool TVantrelArmature::GetShowJoints() const {
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root); joint && joint->ShowJoint())
            return true;
    return false;
}

void TVantrelArmature::SetShowJoints(bool AValue) {
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
            joint->SetShowJoint(AValue);
}

TAlphaColor TVantrelArmature::GetJointsRenderColor() const {
    // The first root that is a joint speaks for the whole armature, although the setter writes to
    // every such root.
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
            return joint->JointRenderColor();
    return 0xFFFFFFFF;
}

void TVantrelArmature::SetJointsRenderColor(TAlphaColor AValue) {
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
            joint->SetJointRenderColor(AValue);
}

void TVantrelArmature::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelTransform::Notification(AComponent, AOperation);
    if (AOperation != opRemove || !AComponent)
        return;
    // Every opRemove counts here, whether or not the component is being destroyed. A component
    // that is no transform casts to null, which equals no entry, so nothing is erased.
    std::erase(FSkeletons, static_cast<TVantrelTransform*>(dynamic_cast<TVantrelTransform*>(AComponent)));
    if (auto* mesh = dynamic_cast<TVantrelMesh*>(AComponent)) {
        std::erase(FMeshes, mesh);
        // The slots are keyed by address. An entry left behind could be taken for that of a later
        // mesh allocated at the same place.
        FSkinSlots.erase(mesh);
    }
    if (auto* joint = dynamic_cast<TVantrelJoint*>(AComponent)) {
        // The keys are gathered first because removing from the map inside its own loop would
        // upset the iteration. Several definitions may lead to the same joint, and all of them go.
        std::vector<const TJointDef*> keys;
        for (const auto& [def, mapped] : FJointMap)
            if (mapped == joint)
                keys.push_back(def);
        for (const TJointDef* def : keys)
            FJointMap.Remove(def);
        // Removing an entry can shift the places of the others, so slots resolved before would
        // point at the wrong palette matrices.
        if (!keys.empty())
            ++FJointMapGeneration;
    }
}

// Copies

void TVantrelArmature::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    TVantrelTransform::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TVantrelArmature*>(ASource);
    if (!source || !ADuplicator)
        return;
    // A root without a copy is passed over, and a copy that is already listed is not added again.
    // A double entry would make the joint loops handle that tree twice.
    for (TVantrelTransform* root : source->FSkeletons)
        if (auto* copy = dynamic_cast<TVantrelTransform*>(ADuplicator->FindCopy(root));
            copy && std::find(FSkeletons.begin(), FSkeletons.end(), copy) == FSkeletons.end()) {
            FSkeletons.push_back(copy);
            copy->FreeNotification(this);
        }
    for (TVantrelMesh* mesh : source->FMeshes)
        if (auto* copy = dynamic_cast<TVantrelMesh*>(ADuplicator->FindCopy(mesh));
            copy && std::find(FMeshes.begin(), FMeshes.end(), copy) == FMeshes.end()) {
            FMeshes.push_back(copy);
            copy->FreeNotification(this);
        }
}

// Loading

void TVantrelArmature::LoadFromDefinition(TCustomDef* ADef) {
    if (!ADef)
        return;
    // A null definition is quietly ignored, but one of another class ends in a cast error, as
    // everything below reads armature data.
    auto* def = dynamic_cast<TArmatureDef*>(ADef);
    if (!def)
        RaiseInvalidCast();
    TVantrelTransform::LoadFromDefinition(def);
    // A qualified name set before loading is kept. Setting it here also enters the armature in its
    // parent control's list, which raises if the id is already used there.
    if (GetQualifiedName().empty())
        SetQualifiedName(def->GetId());
    SetName(GetQualifiedComponentName(def->GetId()));
    if (TVantrelModel* model = GetModel())
        model->ResolvingSegment(def->GetId(), this);
    // With controllers, the roots come from the joints their skins refer to. Without any, the
    // definition's own root joint is the only source.
    if (def->GetControllers().empty())
        DoLoadUncontrolledJoints(def);
    else
        DoLoadControllersFromDef(def);
}

TVantrelJoint* TVantrelArmature::AddSkeletonRoot(TJointDef* ADef) {
    auto* joint = Create<TVantrelJoint>(this);
    joint->SetStored(false);
    joint->SetParent(this);
    joint->LoadFromDefinition(ADef);
    // If loading has already linked the joint, LinkJoint leaves that entry alone, so this call is
    // harmless then and needed otherwise.
    LinkJoint(ADef, joint);
    FSkeletons.push_back(joint);
    return joint;
}

void TVantrelArmature::DoLoadUncontrolledJoints(TArmatureDef* ADef) {
    TJointDef* root = ADef->GetRoot();
    // A missing root is only logged. The armature then has no skeleton, and the loops over
    // FSkeletons do nothing.
    if (!root) {
        Log::d("armature definition `%s` without controller or root joint", {ADef->GetId()});
        return;
    }
    TVantrelJoint* joint = AddSkeletonRoot(root);
    if (TVantrelModel* model = GetModel())
        model->ResolvingSegment(root->GetId(), joint);
}

void TVantrelArmature::DoLoadControllersFromDef(TArmatureDef* ADef) {
    TVantrelModel* model = GetModel();
    for (TControllerDef* controller : ADef->GetControllers()) {
        // Holds the roots of this controller's skin only, while FSkeletons gathers those of all
        // controllers.
        std::vector<TVantrelJoint*> roots;
        if (TSkinDef* skin = controller->GetSkin())
            for (TJointRefDef* reference : skin->GetSkeletons()) {
                TJointDef* jointDef = reference ? reference->GetJoint() : nullptr;
                if (!jointDef)
                    continue;
                // Two controllers may refer to the same joint. The second one then finds the root
                // that the first one built, by its definition, so the tree exists once but stands
                // in the roots of both.
                auto existing =
                    std::find_if(FSkeletons.begin(), FSkeletons.end(),
                                 [&](TVantrelTransform* ARoot) { return ARoot->Def() == jointDef; });
                auto* root = existing != FSkeletons.end() ? dynamic_cast<TVantrelJoint*>(*existing)
                                                          : AddSkeletonRoot(jointDef);
                if (root)
                    roots.push_back(root);
            }

        // A controller without a target leaves the id empty, and the deep search answers null to
        // that. It therefore ends in the same exception as an unknown id or an armature without a
        // model. Controllers handled before it stay bound.
        const std::string id = controller->GetTarget() ? controller->GetTarget()->GetId() : std::string();
        TComponent* target = model ? model->FindControlByDeepSearch(id) : nullptr;
        if (!target) {
            if (model)
                model->DebugOut(true);
            throw Exception(Format("failed to link target to armature - control `%s` not found", {id}));
        }
        auto* mesh = dynamic_cast<TVantrelMesh*>(target);
        if (!mesh)
            continue;
        auto addMesh = [this](TVantrelMesh* AMesh) {
            if (std::find(FMeshes.begin(), FMeshes.end(), AMesh) != FMeshes.end())
                return;
            FMeshes.push_back(AMesh);
            AMesh->FreeNotification(this);
        };
        // Geometry is looked for in the mesh itself first. A mesh with 10 vertices and 3
        // sub-meshes is bound as one; with 0 vertices and 3 sub-meshes, the three are bound
        // instead.
        if (mesh->Meshes().empty() || mesh->MeshData()->VertexBuffer().Length() > 0) {
            addMesh(mesh);
            // Existing bindings are kept, and the inverse bind matrices are then not worked out
            // again. New ones must be generated before the roots are applied, since the roots are
            // handed the resulting VertexJoints.
            if (!mesh->VertexJointsExist()) {
                mesh->GenerateVertexJoints(controller, TMatrix3D::Identity);
                for (TVantrelJoint* root : roots)
                    root->ApplyJointInfoToArmature(controller, mesh->VertexJoints(), nullptr);
                CalculateInverseBindTransformMatrix(controller);
            }
        } else {
            // The loop runs over a copy of the list, so a change to the mesh's own list while
            // binding cannot invalidate it.
            for (TVantrelMesh* subMesh : std::vector<TVantrelMesh*>(mesh->Meshes())) {
                addMesh(subMesh);
                if (subMesh->VertexJointsExist())
                    continue;
                subMesh->GenerateVertexJoints(controller, TMatrix3D::Identity);
                for (TVantrelJoint* root : roots)
                    root->ApplyJointInfoToArmature(controller, subMesh->VertexJoints(),
                                                   subMesh->GetMeshDef());
            }
            // Once for the controller after all sub-meshes, as the result is kept per controller
            // and not per sub-mesh.
            CalculateInverseBindTransformMatrix(controller);
        }
    }
}

void TVantrelArmature::CalculateInverseBindTransformMatrix(TControllerDef* ACtrl) {
    // Goes through all roots of the armature, including those that this controller's skin does not
    // refer to.
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
            joint->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity);
}

void TVantrelArmature::PrepareSkinAnimation() {
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
            joint->PrepareSkinAnimation();
}

void TVantrelArmature::PrepareSkinAnimationStep(TControllerDef* ACtrl) {
    // The armature's inverse and the target's inverse are the same for every joint of a frame.
    const TMatrix3D invArmature = AbsoluteMatrix().Inverse();
    // Stays the identity when there is no controller, skin or target; the index is -1 when there
    // is no controller.
    TMatrix3D invTarget = TMatrix3D::Identity;
    if (ACtrl && ACtrl->GetSkin())
        if (TTransformDef* target = ACtrl->GetSkin()->GetTarget())
            invTarget = target->GetTransform().Inverse();
    const int index = ACtrl ? ACtrl->GetIndex() : -1;
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
            joint->PrepareSkinAnimationStep(ACtrl, index, invArmature, invTarget);
}

// Drawing and skinning

void TVantrelArmature::Render() {
    TVantrelTransform::Render();
    AnimateSkin(nullptr);
}

bool TVantrelArmature::SkinningSkipped(bool& APositionsOnly, bool& AUseTransform,
                                       TMatrix3D& ATransform) const {
    // The outputs get their defaults before the first return, so a caller told to skin without a
    // model or a current animation skins with no extra transform.
    APositionsOnly = false;
    AUseTransform = true;
    ATransform = TMatrix3D::Identity;
    TVantrelModel* model = GetModel();
    TVantrelSkinAnimationState state;
    if (!model || !model->GetCurrentSkinAnimation(state))
        return false;
    // A cacheable animation is skipped only once its buffers are ready, so it is still skinned
    // while stopped but not yet ready. One that is not cacheable is skipped as soon as it stops
    // running.
    if (state.Def && state.Def->GetIsCacheable()) {
        if (state.Def->GetBufferingState() == TAnimationBufferingState::Ready)
            return true;
    } else if (!state.Running) {
        return true;
    }
    APositionsOnly =
        state.Def && state.Def->GetCachingFlags().Contains(TAnimationCachingFlag::VertexPosition);
    AUseTransform = state.UseTransform;
    ATransform = state.TransformMatrix;
    return false;
}

void TVantrelArmature::AnimateSkin(TMeshVertexBuffers* ABuffers) {
    bool positionsOnly = false;
    bool useTransform = true;
    TMatrix3D transform;
    if (SkinningSkipped(positionsOnly, useTransform, transform) || FMeshes.empty())
        return;
    // All controllers are prepared before the first mesh is skinned, because SkinMesh asks the
    // joints for their offset matrices by controller.
    if (auto* def = dynamic_cast<TArmatureDef*>(Def()))
        for (TControllerDef* controller : def->GetControllers())
            PrepareSkinAnimationStep(controller);
    for (TVantrelMesh* mesh : std::vector<TVantrelMesh*>(FMeshes)) {
        TVertexBuffer* target = nullptr;
        // A buffer entry that holds null falls back to the mesh's own vertices, just like a
        // missing entry.
        if (ABuffers)
            if (std::unique_ptr<TVertexBuffer>* buffer = ABuffers->Find(mesh->GetMeshDef()))
                target = buffer->get();
        if (!target && mesh->MeshData())
            target = &mesh->MeshData()->VertexBuffer();
        if (!target || !mesh->VertexJoints() || !target->Format().Contains(TVertexFormat::Vertex))
            continue;
        SkinMesh(mesh, *target, positionsOnly, useTransform, transform);
    }
}

TVantrelArmature::TSkinSlots& TVantrelArmature::SlotsOf(TVantrelMesh* AMesh,
                                                        const TVertexJointsList& ABindings) {
    TSkinSlots& slots = FSkinSlots[AMesh];
    // The flattened data is reused while the list, its count, its version and the joint map's
    // generation are all unchanged. Linking one new joint is enough to rebuild the slots of each
    // mesh at its next skinning.
    if (slots.Bindings == &ABindings && slots.Count == ABindings.Count() &&
        slots.Generation == FJointMapGeneration && slots.Version == ABindings.Version())
        return slots;
    // A place is the position in the map's iteration order. SkinMesh fills the palette by the same
    // walk, so both loops must keep the same order and skip nothing.
    std::unordered_map<const TJointDef*, int32_t> places;
    int32_t place = 0;
    for (const auto& [def, joint] : FJointMap)
        places.emplace(def, place++);
    slots.Bindings = &ABindings;
    slots.Count = ABindings.Count();
    slots.Generation = FJointMapGeneration;
    slots.Version = ABindings.Version();
    slots.Slots.clear();
    slots.Weights.clear();
    slots.Positions.resize(size_t(slots.Count));
    slots.Joints.resize(size_t(slots.Count));
    for (int j = 0; j < slots.Count; ++j) {
        const TVertexJoints& entry = *ABindings.GetItemPtr(j);
        // The capped count is also what is stored, so SkinMesh steps over exactly what was pushed.
        // With counts 2 and 3 there are five slots, and the second vertex starts at slot 2.
        // MAX_JOINTS has to fit in eight bits.
        const int joints = std::min<int>(entry.JointsCount, TVertexJoints::MAX_JOINTS);
        slots.Positions[size_t(j)] = entry.Position;
        slots.Joints[size_t(j)] = uint8_t(joints);
        for (int i = 0; i < joints; ++i) {
            slots.Weights.push_back(entry.WeightsArray[size_t(i)]);
            const TJointDef* joint = entry.JointsArray[size_t(i)];
            if (!joint) {
                slots.Slots.push_back(NO_JOINT);
                continue;
            }
            const auto found = places.find(joint);
            // An unmapped definition is only marked here; the exception comes when a vertex using
            // it is skinned.
            slots.Slots.push_back(found == places.end() ? MISSING : found->second);
        }
    }
    return slots;
}

void TVantrelArmature::SkinMesh(TVantrelMesh* AMesh, TVertexBuffer& ATarget, bool APositionsOnly,
                                bool AUseTransform, const TMatrix3D& ATransform) {
    const TVertexJointsList& bindings = *AMesh->VertexJoints();
    TSkinSlots& slots = SlotsOf(AMesh, bindings);
    const TControllerDef* controller = bindings.GetController();
    // One matrix per map entry is worked out before the vertex loop, so a joint shared by many
    // vertices is evaluated once per mesh. The member vector keeps its memory between frames.
    FPalette.resize(size_t(FJointMap.Count()));
    size_t place = 0;
    for (const auto& [def, joint] : FJointMap)
        FPalette[place++] = joint ? joint->GetCurrentOffsetMatrix(controller) : TMatrix3D::Identity;

    // A buffer of packed positions takes them as they come; any other layout gets each vertex's
    // position, so a whole-vertex buffer is never overwritten with packed data.
    const bool packed = APositionsOnly && ATarget.VertexSize() == sizeof(TPoint3D) && ATarget.Size() > 0;
    const int capacity = packed ? int(ATarget.Size() / sizeof(TPoint3D)) : ATarget.Length();
    const int count = bindings.Count();
    if (count > capacity && !slots.MismatchLogged) {
        Log::d("TVantrelArmature.AnimateSkin - mesh %s has %d skin bindings but %d vertices; the rest stay "
               "unskinned",
               {AMesh->GetQualifiedName(), count, capacity});
        slots.MismatchLogged = true;
    }
    // Bounds the loop by both sides, so it neither reads past the bindings nor writes past the
    // target.
    const int skinned = std::min(count, capacity);
    if (skinned <= 0)
        return;
    const uint32_t stride = ATarget.VertexSize();
    uint8_t* out = ATarget.Buffer() + ATarget.AttributeOffset(TVertexFormat::Vertex);
    const TPoint3D* positions = slots.Positions.data();
    const uint8_t* counts = slots.Joints.data();
    const int32_t* slot = slots.Slots.data();
    const float* weight = slots.Weights.data();
    const TMatrix3D* palette = FPalette.data();
    // Moving by the identity changes no finite position, so it is skipped.
    const bool transform = AUseTransform && !(ATransform == TMatrix3D::Identity);
    // Each joint moves the bind position by its matrix, and the results are added up by weight.
    // With p.X = 10 and one joint that moves it to 14 at weight 0.75, x is 10.5 and weights 0.75,
    // so the result is 10 * 0.25 + 10.5 = 13.
    for (int j = 0; j < skinned; ++j) {
        const TPoint3D p = positions[j];
        float x = 0, y = 0, z = 0, weights = 0;
        const int joints = counts[j];
        for (int i = 0; i < joints; ++i) {
            const float w = weight[i];
            const int32_t s = slot[i];
            if (s >= 0) {
                const TMatrix3D& m = palette[s];
                x += (p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41) * w;
                y += (p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42) * w;
                z += (p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43) * w;
            } else if (s == MISSING) {
                throw EKeyNotFound("Key not found in dictionary");
            }
            weights += w;
        }
        // Slots and weights are packed without gaps, so both cursors advance by this vertex's own
        // joint count. A vertex with no joints moves neither and keeps its bind position.
        slot += joints;
        weight += joints;
        TPoint3D result{p.X * (1 - weights) + x, p.Y * (1 - weights) + y, p.Z * (1 - weights) + z};
        if (transform)
            result = result * ATransform;
        // Writes the position bytes only; the stride steps over the vertex's other attributes.
        std::memcpy(out + size_t(j) * stride, &result, sizeof(TPoint3D));
    }
}

void TVantrelArmature::DebugOut() const {
    Log::d("Armature::%s", {GetQualifiedName()});
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
            joint->DebugOut("    ");
}

} // namespace Vantrel
