// Skeletons and skins of a model: armatures with their joint trees, skin controllers binding a mesh
// to a skin, the skin's joint references (vertex weights and inverse bind matrices), and the
// per-vertex joint bindings the scene's armature derives from them.
//
// Ownership: the model owns armatures and controllers; an armature owns its root joint, a joint
// its children, a controller its skin, a skin its linked references and the skeleton references it
// made itself. Every Joint, Controller, Target and Parent field only points.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/runtime/Platform.Types3D.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
class TBitmap;
}

namespace Vantrel {

class TArmatureDef;
class TControllerDef;
class TJointDef;
class TJointRefDef;
class TMeshDef;
class TSkinDef;

// One vertex's joints: at most 16, each with its weight. A plain value; nothing is allocated.
struct TVertexJoints {
    static constexpr int MAX_JOINTS = 16;

    Platform::TPoint3D Position{};
    uint8_t JointsCount = 0;
    std::array<TJointDef*, MAX_JOINTS> JointsArray{};
    std::array<float, MAX_JOINTS> WeightsArray{};

    static TVertexJoints Create() { return {}; }
    void Free() { *this = {}; }
    bool JointExists(const TJointDef* AJoint) const;
    // A joint already present keeps its first weight. A 17th joint raises Exception
    // "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a
    // single vertex".
    void Add(TJointDef* AJoint, float AWeight);
};

// The bindings of one mesh, one entry per vertex.
class TVertexJointsList : public Platform::TObject {
    PLATFORM_CLASS(TVertexJointsList, Platform::TObject)
public:
    // ACapacity zeroed entries.
    TVertexJointsList(TControllerDef* AController, int ACapacity);
    ~TVertexJointsList() override;

    TControllerDef* GetController() const { return FController; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // Indices outside 0 .. Count - 1 raise EListError.
    TVertexJoints GetItem(int AIndex) const;
    // A pointer through which the entry may change (so the list counts it as changed).
    TVertexJoints* GetItemPtr(int AIndex);
    const TVertexJoints* GetItemPtr(int AIndex) const;
    void SetItem(int AIndex, const TVertexJoints& AValue);
    void Clear();
    // Grows whenever the entries may have changed: what is worked out from them stays valid
    // while it stays the same.
    uint64_t Version() const { return FVersion; }

private:
    TControllerDef* FController;
    std::vector<TVertexJoints> FItems;
    uint64_t FVersion = 0;
};

// Binds a skin to the mesh node it deforms.
class TControllerDef : public TCustomDef {
    PLATFORM_CLASS(TControllerDef, TCustomDef)
public:
    explicit TControllerDef(TTransformDef* ATarget) : FTarget(ATarget) {}
    ~TControllerDef() override;

    // The position in the model's controller list; -1 until the model takes the controller.
    int32_t GetIndex() const { return FIndex; }
    void SetIndex(int32_t AValue) { FIndex = AValue; }
    TTransformDef* GetTarget() const { return FTarget; }
    void SetTarget(TTransformDef* AValue) { FTarget = AValue; }
    TSkinDef* GetSkin() const { return FSkin.get(); }
    // Takes ownership.
    void SetSkin(TSkinDef* AValue);
    // The skin's reference for the joint id or the joint; null without skin.
    TJointRefDef* GetJointRef(std::string_view AId) const;
    TJointRefDef* GetJointRef(const TJointDef* AJoint) const;

    int64_t GetSize() const override;
    // "Target" (the target's id, "" without one), "Skin" (object or null).
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // "Skin": an object makes and reads the skin; the controller then joins the armature of each of
    // the skin's skeleton roots. The target comes from the model document.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    int32_t FIndex = -1;
    TTransformDef* FTarget;
    Platform::TObjectPtr<TSkinDef> FSkin;
};

// The skin of a controller (its owner): the joints that move the target's vertices, with one weight
// per vertex each, the skeleton roots and the bind poses.
class TSkinDef : public TTransformDef {
    PLATFORM_CLASS(TSkinDef, TTransformDef)
public:
    using TJointRefFactory = std::function<TJointRefDef*(TJointDef* AJoint, TControllerDef* AController)>;

    explicit TSkinDef(TControllerDef* AController);
    TSkinDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}
    ~TSkinDef() override;

    TControllerDef* GetController() const;
    void SetController(TControllerDef* AValue) { DoSetOwner(AValue); }
    // The controller's target; null without controller. Setting needs a controller.
    TTransformDef* GetTarget() const;
    void SetTarget(TTransformDef* AValue);
    const std::vector<Platform::TObjectPtr<TJointRefDef>>& GetLinkedJoints() const { return FLinkedJoints; }
    const std::vector<TJointRefDef*>& GetSkeletons() const { return FSkeletons; }
    // Takes ownership of a standalone skeleton reference.
    void AddSkeleton(TJointRefDef* AJointRef);
    const Platform::TMatrix3D& GetBindShapeMatrix() const { return FBindShapeMatrix; }
    void SetBindShapeMatrix(const Platform::TMatrix3D& AValue) { FBindShapeMatrix = AValue; }
    std::vector<Platform::TMatrix3D>& GetBindPoses() { return FBindPoses; }
    const std::vector<Platform::TMatrix3D>& GetBindPoses() const { return FBindPoses; }

    // Takes ownership, appends and sets the reference's LinkIndex; null is ignored.
    TJointRefDef* LinkJoint(TJointRefDef* AJointRef);
    // The reference linked for the joint, else a new one (made by AFactory, a plain TJointRefDef
    // without) for the joint and the skin's controller, linked.
    TJointRefDef* LinkJoint(TJointDef* AJoint, const TJointRefFactory& AFactory = {});
    // The first reference whose joint has the id / is the joint.
    TJointRefDef* GetJointRef(std::string_view AId) const;
    TJointRefDef* GetJointRef(const TJointDef* AJoint) const;
    // The position of the first reference whose own id is AId / whose joint is AJoint; -1 for none.
    int GetJointIndex(std::string_view AId) const;
    int GetJointIndex(const TJointDef* AJoint) const;
    // Grows BindPoses with zero matrices to hold AIndex.
    void AdjustBindPosesArrayLength(int AIndex);
    void SetBindPosesArrayLength(int ACount);
    bool BindShapeMatrixIsIdentity() const;
    void ApplyBindPoses();
    // AJointTransfArr becomes one matrix per linked reference: ATransform x (joint transform x
    // inverse bind pose). A missing bind pose counts as the identity, with a log line.
    void GetSkeletonJointTransformations(std::vector<Platform::TMatrix3D>& AJointTransfArr,
                                         const Platform::TMatrix3D& ATransform) const;

    // A zeroed binding per vertex of the mesh (AMeshDef, else the target), holding the vertex
    // position as stored. Raises Exception "missing target definition in skin `%s`" without a
    // mesh and target; null when the target is no mesh or the mesh lacks its buffers. The caller
    // owns the list. The positions are not transformed by ABindShapeMatrix.
    std::unique_ptr<TVertexJointsList> GenerateVertexJoints(const Platform::TMatrix3D& ABindShapeMatrix,
                                                            TMeshDef* AMeshDef = nullptr) const;
    // Adds each linked reference's joint with its weights to the vertices it names: render vertex
    // indices when the target mesh has no vertex index map, else source positions, which reach
    // every render vertex made from them.
    void ApplyVertexJointsRelation(TVertexJointsList* AVertices) const;
    // Scales each vertex's weights to sum to 1; a vertex whose weights cannot be (none, or summing
    // to 0) raises Exception "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for
    // vertex %d". Every pair naming a vertex counts, however many there are.
    void NormalizeJointVertexWeights(float AWeightTolerance);
    // 0 when every vertex is attached with weights summing to 1; otherwise the first failing
    // vertex's code (1 not attached, 2 invalid weight), each failing vertex logged; 4, 5, 6 for a
    // target that is no mesh with vertices, no skeleton root, no linked reference; -1 when an
    // exception stopped the check.
    int CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance) const;
    // The reference's weights as red on black at each named vertex's first texture coordinate,
    // saturating at 255; indices naming no vertex are skipped.
    void DrawJointWeights(const TJointRefDef* AJointRef, Platform::TBitmap* ABitmap) const;
    // One square JPEG per linked reference, named after its id, in APath. ASize is 16, 32, 128,
    // 256, 512, 1024, 2048 or 4096 (anything else is 256). Ids become safe file names ("/", "\\"
    // and leading dots replaced by "_"), so no file lands outside APath.
    void SaveJointWeightMaps(const std::string& APath, int ASize) const;
    // The ids of the linked references joined with ", ".
    std::string LinkedJointsToString() const;

    int64_t GetSize() const override;
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // Reader failures raise Exception "failed to load skin definition %s - %s".
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    void ReadJSON(TModelDef* AModel, const Platform::TJSONObject& AValue);
    TMeshDef* TargetMesh() const;

    std::vector<Platform::TObjectPtr<TJointRefDef>> FLinkedJoints;
    std::vector<TJointRefDef*> FSkeletons;
    Platform::TMatrix3D FBindShapeMatrix = Platform::TMatrix3D::Identity;
    std::vector<Platform::TMatrix3D> FBindPoses;
};

// A skin's reference to one joint: the vertices it moves with their weights, and the joint's
// inverse bind matrix.
class TJointRefDef : public TCustomDef {
    PLATFORM_CLASS(TJointRefDef, TCustomDef)
public:
    // The id is the joint's.
    TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);

    int32_t GetLinkIndex() const { return FLinkIndex; }
    void SetLinkIndex(int32_t AValue) { FLinkIndex = AValue; }
    bool GetIsStandalone() const { return FIsStandalone; }
    TJointDef* GetJoint() const { return FJoint; }
    void SetJoint(TJointDef* AValue) { FJoint = AValue; }
    TControllerDef* GetController() const { return FController; }
    void SetController(TControllerDef* AValue) { FController = AValue; }
    TTransformDef* GetTarget() const;
    std::vector<float>& GetWeights() { return FWeights; }
    const std::vector<float>& GetWeights() const { return FWeights; }
    std::vector<int32_t>& GetIndices() { return FIndices; }
    const std::vector<int32_t>& GetIndices() const { return FIndices; }
    std::vector<float>& GetLowerLimit() { return FLowerLimit; }
    std::vector<float>& GetUpperLimit() { return FUpperLimit; }
    const Platform::TMatrix3D& GetInvBindMatrix() const { return FInvBindMatrix; }
    // Also marks the matrix available.
    void SetInvBindMatrix(const Platform::TMatrix3D& AValue);
    bool IsInvBindMatrixAvailable() const { return FInvBindMatAvail; }

    // Whether one of the skin's skeleton references points at the same joint; a null skin raises
    // Exception "armature parameter expected - parameter is empty".
    bool IsSkeletonRoot(const TSkinDef* ASkin) const;
    Platform::TMatrix3D EvaluateGlobalTransformation() const;
    void ClearWeightsAndIndices(int ALength);
    void AdjustLengthOfWeightsAndIndices(int ALength);
    // The skin's bind pose at this reference's position becomes the inverse bind matrix (the
    // identity, logged, when the skin has no pose there); a null skin resets it.
    void ApplyBindPose(const TSkinDef* ASkin);

    int64_t GetSize() const override;
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    int32_t FLinkIndex = -1;
    bool FIsStandalone;
    TJointDef* FJoint;
    TControllerDef* FController;
    std::vector<float> FWeights;
    std::vector<int32_t> FIndices;
    std::vector<float> FLowerLimit;
    std::vector<float> FUpperLimit;
    Platform::TMatrix3D FInvBindMatrix = Platform::TMatrix3D::Identity;
    bool FInvBindMatAvail = false;
};

// A joint of an armature (its owner); owns its child joints, keyed by id in the order they came.
class TJointDef : public TTransformDef {
    PLATFORM_CLASS(TJointDef, TTransformDef)
public:
    using TJointMap = Platform::TDictionary<std::string, Platform::TObjectPtr<TJointDef>>;

    // Counts the joint in the armature: the armature's first joint gets index 1.
    explicit TJointDef(TArmatureDef* AArmature);
    TJointDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}
    ~TJointDef() override;

    TArmatureDef* GetArmature() const;
    void SetArmature(TArmatureDef* AValue);
    TArmatureDef* GetHumanoid() const { return GetArmature(); }
    int32_t GetArmatureIndex() const { return FArmatureIndex; }
    void SetArmatureIndex(int32_t AValue) { FArmatureIndex = AValue; }
    int32_t GetHumanoidIndex() const { return FArmatureIndex; }
    TJointDef* GetParent() const { return FParent; }
    void SetParent(TJointDef* AValue) { FParent = AValue; }
    // Null until the first child.
    const TJointMap* GetJoints() const { return FJoints.get(); }
    // The armature's model; null without armature.
    TModelDef* GetModel() const override;

    // Takes ownership; a child whose id is present already is not added and stays the caller's.
    // Returns whether it was added.
    bool AddJoint(TJointDef* AJoint);
    // Depth first over the children in the order they were added; the joint itself is not compared.
    TJointDef* FindJointById(std::string_view AId) const;
    // All descendants.
    int JointsCount() const;
    // The own transform, then the parent's global one.
    Platform::TMatrix3D EvaluateGlobalTransformation() const override;

    int64_t GetSize() const override;
    // The transform keys, "Parent" (id, null for a root), "Joints" once the joint had a child.
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // The joint with its subtree: the transform keys, then each "Joints" element as a child joint of
    // the same armature (a "Joints" value that is no array, or an element that is no object, raises
    // EInvalidCast). The inherited FromJSON reads the transform keys alone.
    void JointFromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue);

private:
    TJointDef* FParent = nullptr;
    std::unique_ptr<TJointMap> FJoints;
    int32_t FArmatureIndex = 0;
};

// A skeleton: a root joint and the controllers that skin meshes with it. Its owner is the model.
class TArmatureDef : public TTransformDef {
    PLATFORM_CLASS(TArmatureDef, TTransformDef)
public:
    explicit TArmatureDef(TModelDef* AModel);
    TArmatureDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}
    ~TArmatureDef() override;

    TModelDef* GetModel() const override;
    TJointDef* GetRoot() const { return FRoot.get(); }
    // Takes ownership.
    void SetRoot(TJointDef* AValue);
    const std::vector<TControllerDef*>& GetControllers() const { return FControllers; }
    // Appends unless the controller is in the list already.
    void AddController(TControllerDef* AController);
    void RemoveController(const TControllerDef* AController);
    TControllerDef* FindControllerByTransform(const TTransformDef* ATransform) const;
    // The root when it carries the id, else the root's subtree; exact comparison.
    TJointDef* FindJointById(std::string_view AId) const;

    // The transform keys, "Root" (object or null), "Controllers" (their ids).
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // "Root" as the root joint when it is an object.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;
    // "Controllers": each id must name a controller of the model (Exception "controller with id
    // "%s" not found"), which joins the list.
    bool LateResolveFromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    friend class TJointDef;
    Platform::TObjectPtr<TJointDef> FRoot;
    std::vector<TControllerDef*> FControllers;
    int32_t FJointsCount = 0;
};

} // namespace Vantrel
