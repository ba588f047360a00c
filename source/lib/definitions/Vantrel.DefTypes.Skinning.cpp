/*
 * Implements skinning data for models: which joints pull on which mesh vertices, with what weight,
 * and the joint tree behind them. An armature owns a tree of joints; a controller ties a target
 * mesh to a skin; the skin holds joint references carrying parallel index and weight arrays, plus
 * bind poses matched to them by position. Loading resolves joints by id through the model, so
 * armatures have to be in place before controllers are read, and an armature's own controller list
 * is resolved in a later step. The skin then spreads weights onto render vertices, normalizes or
 * checks them, and draws them as images.
 */
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVertexJointsList, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TSkinDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TControllerDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TJointRefDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TJointDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TArmatureDef, "Vantrel.DefTypes") {}

namespace {

// Yields null both when the key is missing and when its value is of another kind, such as JSON
// null, so callers need a single test.
const TJSONObject* ObjectValue(const TJSONObject& AJson, std::string_view AKey) {
    return dynamic_cast<const TJSONObject*>(AJson.GetValue(AKey));
}

const TJSONString* StringValue(const TJSONValue* AValue) {
    return dynamic_cast<const TJSONString*>(AValue);
}

// One vertex's (reference, entry) pairs over all linked references, in reference then entry
// order: the order in which the weights are summed.
struct TWeightPair {
    // Vertex number as stored in the reference's index array. When the mesh has a vertex index map
    // this is a key of that map, not a render vertex.
    int32_t Vertex;
    uint32_t Ref;
    uint32_t Entry;
};

// Groups the weights of linked references by vertex, so that looking up one vertex is a binary
// search instead of a scan over every reference. For references with indices {0, 2} and {2, 1},
// the sorted pairs are (0,0,0), (1,1,1), (2,0,1), (2,1,0), and vertex 2 owns the last two. Indices
// are copied at construction while weights are read live, so weights may change during its
// lifetime but indices, array lengths and the linked list must not.
class TVertexWeights {
public:
    explicit TVertexWeights(const std::vector<TObjectPtr<TJointRefDef>>& ALinked) : FLinked(ALinked) {
        for (uint32_t r = 0; r < ALinked.size(); ++r) {
            const auto& indices = ALinked[r]->GetIndices();
            const size_t weights = ALinked[r]->GetWeights().size();
            // Index and weight arrays may differ in length; the surplus of the longer one has no
            // partner and is left out.
            for (uint32_t j = 0; j < indices.size() && j < weights; ++j)
                FPairs.push_back({indices[j], r, j});
        }
        // Stable: the pairs of one vertex keep the order a scan of every reference would meet them.
        std::stable_sort(FPairs.begin(), FPairs.end(),
                         [](const TWeightPair& A, const TWeightPair& B) { return A.Vertex < B.Vertex; });
    }

    // The span points into FPairs, so it must not outlive this object. A vertex without weights
    // gives an empty span.
    std::span<const TWeightPair> Of(int64_t AVertex) const {
        // Map keys arrive as 64-bit values and may exceed what a stored index can hold; such a
        // vertex cannot have pairs.
        if (AVertex < INT32_MIN || AVertex > INT32_MAX)
            return {};
        const auto first =
            std::lower_bound(FPairs.begin(), FPairs.end(), AVertex,
                             [](const TWeightPair& P, int64_t V) { return int64_t(P.Vertex) < V; });
        auto last = first;
        while (last != FPairs.end() && last->Vertex == AVertex)
            ++last;
        return {first, last};
    }

    // Returns a reference into the joint reference's own array, so although the method is const,
    // writing through it changes the skin. NormalizeJointVertexWeights relies on this.
    float& Weight(const TWeightPair& APair) const { return FLinked[APair.Ref]->GetWeights()[APair.Entry]; }

    // Summed in single precision, each addition rounded.
    float Sum(std::span<const TWeightPair> APairs) const {
        float sum = 0;
        for (const auto& pair : APairs)
            sum = static_cast<float>(sum + Weight(pair));
        return sum;
    }

private:
    // A reference, not a copy: the skin's linked list has to outlive this object.
    const std::vector<TObjectPtr<TJointRefDef>>& FLinked;
    std::vector<TWeightPair> FPairs;
};

// Compares the absolute sum, so weights adding up to -1 are accepted as well as those adding up to
// 1.
bool IsWhole(float ASum, float ATolerance) {
    return SameValue(std::fabs(ASum), 1.0f, ATolerance);
}

// A joint id as a file name that stays in its folder.
std::string SafeFileName(const std::string& AId) {
    // Separators are replaced first, then the leading dots. The id "../a" becomes ".._a" and then
    // "___a", so neither a parent step nor a hidden file name is left.
    std::string name = AId;
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    for (char& c : name) {
        if (c != '.')
            break;
        c = '_';
    }
    // An empty id still needs a name, otherwise the file would consist of its extension alone.
    return name.empty() ? "_" : name;
}

} // namespace

// Searches just the first JointsCount slots, because the slots behind them hold no joint that was
// added.
bool TVertexJoints::JointExists(const TJointDef* AJoint) const {
    return std::find(JointsArray.begin(), JointsArray.begin() + JointsCount, AJoint) !=
           JointsArray.begin() + JointsCount;
}

// The first weight given for a joint wins; adding the same joint again changes nothing. The
// duplicate test comes before the range test, so repeating a known joint on a full vertex does not
// throw, while a new joint does.
void TVertexJoints::Add(TJointDef* AJoint, float AWeight) {
    if (JointExists(AJoint))
        return;
    if (JointsCount >= MAX_JOINTS)
        throw Exception("TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many "
                        "joints on a single vertex");
    JointsArray[JointsCount] = AJoint;
    WeightsArray[JointsCount] = AWeight;
    ++JointsCount;
}

// The capacity is the number of items created at once, not just reserved room, so the items can be
// addressed by index straight away. A negative capacity gives an empty list.
TVertexJointsList::TVertexJointsList(TControllerDef* AController, int ACapacity)
    : FController(AController), FItems(static_cast<size_t>(std::max(ACapacity, 0))) {}

TVertexJointsList::~TVertexJointsList() {
    Clear();
}

TVertexJoints TVertexJointsList::GetItem(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FItems[AIndex];
}

// Hands out write access, so the version is raised on each call, whether or not the caller changes
// the item. The pointer is valid until the list is cleared. Code that only reads should use the
// const overload, which leaves the version alone.
TVertexJoints* TVertexJointsList::GetItemPtr(int AIndex) {
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    ++FVersion;
    return &FItems[AIndex];
}

const TVertexJoints* TVertexJointsList::GetItemPtr(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return &FItems[AIndex];
}

// GetItemPtr does the range check and raises the version before anything is changed; the old item
// is then freed before the new value is copied over it.
void TVertexJointsList::SetItem(int AIndex, const TVertexJoints& AValue) {
    GetItemPtr(AIndex)->Free();
    FItems[AIndex] = AValue;
}

void TVertexJointsList::Clear() {
    ++FVersion;
    FItems.clear();
}

TControllerDef::~TControllerDef() {
    // The target is not owned here, so the pointer is dropped without destroying the mesh.
    FTarget = nullptr;
}

// The controller takes over the pointer, and a skin held before is given up. The new skin should
// have this controller as owner, because the skin finds its controller, and through it the target,
// by way of its owner.
void TControllerDef::SetSkin(TSkinDef* AValue) {
    FSkin.reset(AValue);
}

TJointRefDef* TControllerDef::GetJointRef(std::string_view AId) const {
    return FSkin ? FSkin->GetJointRef(AId) : nullptr;
}

TJointRefDef* TControllerDef::GetJointRef(const TJointDef* AJoint) const {
    return FSkin ? FSkin->GetJointRef(AJoint) : nullptr;
}

int64_t TControllerDef::GetSize() const {
    return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0);
}

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    // The target is stored by id alone, while the skin is written in full. A missing skin becomes
    // null, which FromJSON treats like an absent key.
    json->AddPair("Target", FTarget ? FTarget->GetId() : std::string());
    if (FSkin)
        json->AddPair("Skin", FSkin->ToJSON());
    else
        json->AddPair("Skin", std::make_unique<TJSONNull>());
    return json;
}

// Loads the skin and registers this controller with the armatures its skeletons belong to. The
// model must already hold the joints, since reading the skin looks them up by id. Without a "Skin"
// object the current skin stays as it is.
void TControllerDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    const TJSONObject* skin = ObjectValue(AValue, "Skin");
    if (!skin)
        return;
    // The skin is handed to FSkin before it is read, so it has an owner if reading throws and can
    // reach its controller while creating references.
    SetSkin(new TSkinDef(this));
    FSkin->FromJSON(AModel, *skin);
    // Several skeletons can lie in one armature; AddController ignores repeats, so the controller
    // is listed there once. Without a model the armature is taken from the joint itself.
    for (const TJointRefDef* skeleton : FSkin->GetSkeletons()) {
        TArmatureDef* armature = AModel
                                     ? AModel->GetArmatureBySkeleton(skeleton->GetJoint())
                                     : (skeleton->GetJoint() ? skeleton->GetJoint()->GetArmature() : nullptr);
        if (armature)
            armature->AddController(this);
    }
}

TSkinDef::TSkinDef(TControllerDef* AController) : TTransformDef(AController) {}

// Skeleton entries have two kinds of ownership: standalone references belong to this list and are
// freed here, the others are merely pointed at. This loop must run before FLinkedJoints is
// cleared, because it reads the flag from references which that list may own.
TSkinDef::~TSkinDef() {
    for (TJointRefDef* skeleton : FSkeletons)
        if (skeleton->GetIsStandalone())
            Free(skeleton);
    FSkeletons.clear();
    FLinkedJoints.clear();
}

TControllerDef* TSkinDef::GetController() const {
    // The controller is not stored separately; it is the owner, seen as a controller. With an
    // owner of another type, or none, this is null.
    return dynamic_cast<TControllerDef*>(FOwner);
}

TTransformDef* TSkinDef::GetTarget() const {
    const TControllerDef* controller = GetController();
    return controller ? controller->GetTarget() : nullptr;
}

// The target lives in the controller, so a skin without one silently ignores the call.
void TSkinDef::SetTarget(TTransformDef* AValue) {
    if (TControllerDef* controller = GetController())
        controller->SetTarget(AValue);
}

// Duplicates are not filtered. A standalone reference passes into the skin's ownership and must be
// added just once, since the destructor frees the entries one by one.
void TSkinDef::AddSkeleton(TJointRefDef* AJointRef) {
    if (AJointRef)
        FSkeletons.push_back(AJointRef);
}

// Takes ownership of the reference and gives it its position in the list as link index. That
// position also selects the matching entry in FBindPoses, so links and poses have to be kept in
// the same order. This overload does not look for an existing link to the same joint.
TJointRefDef* TSkinDef::LinkJoint(TJointRefDef* AJointRef) {
    if (!AJointRef)
        return nullptr;
    FLinkedJoints.emplace_back(AJointRef);
    AJointRef->SetLinkIndex(static_cast<int32_t>(FLinkedJoints.size() - 1));
    return AJointRef;
}

// Links a joint at most once: an existing reference is returned and the factory is not called.
// Without a factory a plain, non-standalone reference is created. If the factory returns null,
// nothing is linked and the result is null.
TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, const TJointRefFactory& AFactory) {
    if (TJointRefDef* linked = GetJointRef(AJoint))
        return linked;
    TJointRefDef* reference =
        AFactory ? AFactory(AJoint, GetController()) : new TJointRefDef(AJoint, GetController(), false);
    return LinkJoint(reference);
}

// Compares the id of the joint behind the reference, whereas GetJointIndex by id compares the
// reference's own id. The two agree as long as the reference keeps the id its constructor copied
// from the joint.
TJointRefDef* TSkinDef::GetJointRef(std::string_view AId) const {
    for (const auto& reference : FLinkedJoints)
        if (reference->GetJoint() && reference->GetJoint()->GetId() == AId)
            return reference.get();
    return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const {
    for (const auto& reference : FLinkedJoints)
        if (reference->GetJoint() == AJoint)
            return reference.get();
    return nullptr;
}

// Matches the reference's own id, which need not be that of its joint. The result can be used as
// an index into FBindPoses, once checked against that array's size.
int TSkinDef::GetJointIndex(std::string_view AId) const {
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->GetId() == AId)
            return static_cast<int>(i);
    return -1;
}

int TSkinDef::GetJointIndex(const TJointDef* AJoint) const {
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->GetJoint() == AJoint)
            return static_cast<int>(i);
    return -1;
}

// Makes AIndex addressable and only ever grows the array: with 2 poses and index 4 the length
// becomes 5, and entries 2 to 4 are default matrices. A negative index changes nothing.
void TSkinDef::AdjustBindPosesArrayLength(int AIndex) {
    if (AIndex >= 0 && static_cast<int>(FBindPoses.size()) - 1 < AIndex)
        FBindPoses.resize(static_cast<size_t>(AIndex) + 1, TMatrix3D{});
}

// Unlike AdjustBindPosesArrayLength this takes a count and can also shorten the array, which drops
// the poses at the end. Negative counts empty it.
void TSkinDef::SetBindPosesArrayLength(int ACount) {
    FBindPoses.resize(static_cast<size_t>(std::max(ACount, 0)), TMatrix3D{});
}

bool TSkinDef::BindShapeMatrixIsIdentity() const {
    const auto own = FBindShapeMatrix.ToArray();
    const auto identity = TMatrix3D::Identity.ToArray();
    // The tolerance is below the smallest normal float, so this asks for practically exact
    // equality; a matrix that is merely close to identity fails.
    for (size_t i = 0; i < own.size(); ++i)
        if (!SameValue(own[i], identity[i], 1e-40f))
            return false;
    return true;
}

void TSkinDef::ApplyBindPoses() {
    for (const auto& reference : FLinkedJoints)
        reference->ApplyBindPose(this);
}

// Fills one matrix per linked joint, in link order, replacing whatever the array held. The order
// of the factors matters, since matrix products do not commute.
void TSkinDef::GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr,
                                               const TMatrix3D& ATransform) const {
    AJointTransfArr.resize(FLinkedJoints.size());
    for (size_t i = 0; i < FLinkedJoints.size(); ++i) {
        const TJointDef* joint = FLinkedJoints[i]->GetJoint();
        const TMatrix3D jointTransform = joint ? joint->GetTransform() : TMatrix3D::Identity;
        TMatrix3D inverseBindPose = TMatrix3D::Identity;
        // There may be fewer poses than links. With 3 joints and 2 poses, the last joint keeps the
        // identity and its result is ATransform times the joint transform.
        if (i < FBindPoses.size())
            inverseBindPose = FBindPoses[i].Inverse();
        else
            Log::d("TSkinDef.GetSkeletonJointTransformations - no bind pose for joint %s, identity used",
                   {FLinkedJoints[i]->GetId()});
        AJointTransfArr[i] = ATransform * (jointTransform * inverseBindPose);
    }
}

TMeshDef* TSkinDef::TargetMesh() const {
    // Null means either no target or a target that is not a mesh; callers that treat the two
    // differently ask GetTarget first.
    return dynamic_cast<TMeshDef*>(GetTarget());
}

// Creates one entry per render vertex and fills in the positions only; joints and weights are
// added afterwards by ApplyVertexJointsRelation. An explicitly passed mesh takes precedence and
// makes the skin's target unnecessary. A missing target throws, whereas a target that is no mesh,
// or a mesh without vertex or index source, gives null.
std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(const TMatrix3D&,
                                                                  TMeshDef* AMeshDef) const {
    TMeshDef* mesh = AMeshDef;
    if (!mesh) {
        const TTransformDef* target = GetTarget();
        if (!target)
            throw Exception(Format("missing target definition in skin `%s`", {FId}));
        mesh = TargetMesh();
        if (!mesh)
            return nullptr;
    }
    const TVertexBuffer* vertices = mesh->GetVertexSource();
    if (!vertices || !mesh->GetIndexSource())
        return nullptr;
    auto list = std::make_unique<TVertexJointsList>(GetController(), vertices->Length());
    for (int i = 0; i < vertices->Length(); ++i)
        list->GetItemPtr(i)->Position = vertices->GetVertex(i);
    return list;
}

// Copies the weights from the joint references onto the render vertices of a list made by
// GenerateVertexJoints. A missing target ends the whole pass, while a target that is not a mesh
// skips just that reference. Add can throw here when a vertex collects too many joints.
void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) const {
    if (!GetController() || !AVertices)
        return;
    for (const auto& reference : FLinkedJoints) {
        const TTransformDef* target = reference->GetTarget();
        if (!target) {
            Log::d("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s",
                   {reference->GetJoint() ? reference->GetJoint()->GetId() : reference->GetId()});
            return;
        }
        const auto* mesh = dynamic_cast<const TMeshDef*>(target);
        if (!mesh)
            continue;
        const TVertexIndexMap& map = mesh->GetVertexIndexMap();
        const auto& indices = reference->GetIndices();
        const auto& weights = reference->GetWeights();
        const size_t count = std::min(indices.size(), weights.size());
        for (size_t j = 0; j < count; ++j) {
            const int32_t index = indices[j];
            // Without a map the stored index is itself the render vertex, and one outside the list
            // is an error. With a map the index is a key that can stand for several render
            // vertices: if 5 maps to {10, 11}, a weight of 0.4 at index 5 goes to both 10 and 11.
            if (map.Count() == 0) {
                if (index < 0 || index >= AVertices->Count())
                    throw Exception(Format("TSkinDef.ApplyVertexJointsRelation - invalid index on "
                                           "TVertexJointsList (%d / %d",
                                           {static_cast<int64_t>(j), AVertices->Count()}));
                AVertices->GetItemPtr(index)->Add(reference->GetJoint(), weights[j]);
                continue;
            }
            // This test must precede the cast to unsigned, which would turn -1 into 4294967295 and
            // look up an unrelated key.
            if (index < 0)
                continue;
            // In mapped mode unknown keys and vertices beyond the list are skipped without an
            // error, unlike in the direct case above.
            if (const std::vector<uint32_t>* vertices = map.Find(static_cast<uint32_t>(index)))
                for (uint32_t vertex : *vertices)
                    if (vertex < static_cast<uint32_t>(AVertices->Count()))
                        AVertices->GetItemPtr(static_cast<int>(vertex))
                            ->Add(reference->GetJoint(), weights[j]);
        }
    }
}

// Rescales the weights in the joint references themselves so that the sum for a vertex is 1 within
// the tolerance. Lists filled earlier by ApplyVertexJointsRelation hold copies and do not follow.
// If a vertex cannot be normalized this throws, and the vertices handled before it keep their new
// weights.
void TSkinDef::NormalizeJointVertexWeights(float AWeightTolerance) {
    const TMeshDef* mesh = TargetMesh();
    if (!mesh || !mesh->GetVertexSource() || mesh->GetVertexSource()->Length() < 1 || FSkeletons.empty() ||
        FLinkedJoints.empty())
        return;
    // Built once for the whole pass; this holds because the loop changes weight values but no
    // index and no array length.
    const TVertexWeights weights(FLinkedJoints);
    const auto normalize = [&](int64_t AVertex) {
        const auto pairs = weights.Of(AVertex);
        float sum = weights.Sum(pairs);
        if (IsWhole(sum, AWeightTolerance))
            return;
        // Dividing by the absolute sum keeps the signs of the weights. Weights 0.6 and 0.6 add up
        // to 1.2 and become 0.5 each; a sum of -2 becomes -1, which IsWhole accepts.
        const double scale = std::fabs(static_cast<double>(sum));
        // A vertex without weights, with a zero sum or with a sum that is not finite cannot be
        // scaled, so it falls through to the check below and throws.
        if (!pairs.empty() && scale > 0 && std::isfinite(scale)) {
            for (const auto& pair : pairs)
                weights.Weight(pair) = static_cast<float>(weights.Weight(pair) / scale);
            // Summed again because each quotient was rounded to single precision, so the new total
            // may not be exactly 1.
            sum = weights.Sum(pairs);
        }
        if (!IsWhole(sum, AWeightTolerance))
            throw Exception(
                Format("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d",
                       {AVertex}));
    };
    // With a map, weights belong to its keys, so each key is handled once, however many render
    // vertices it stands for.
    const TVertexIndexMap& map = mesh->GetVertexIndexMap();
    if (map.Count() > 0)
        for (const auto& [position, vertices] : map)
            normalize(position);
    else
        for (int v = 0; v < mesh->GetVertexSource()->Length(); ++v)
            normalize(v);
}

// Returns the first problem found and logs the individual vertices. 0 means no problem, or no
// target to check; 4 means no usable mesh, 5 no skeleton, 6 no linked joint; 1 is a vertex not
// covered by the map, 2 a weight sum that is not 1, and -1 an exception during the check.
int TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance) const {
    const TTransformDef* target = GetTarget();
    if (!target)
        return 0;
    const TMeshDef* mesh = TargetMesh();
    if (!mesh || !mesh->GetVertexSource() || mesh->GetVertexSource()->Length() < 1)
        return 4;
    if (FSkeletons.empty())
        return 5;
    if (FLinkedJoints.empty())
        return 6;
    int result = 0;
    const auto report = [&](int64_t AVertex, float ASum, int ACode) {
        if (ACode == 0)
            return;
        // Only the first code is kept as the result; later ones are still logged.
        if (result == 0)
            result = ACode;
        if (ACode == 1)
            Log::d("vertex #%d - not attached to any joint (error = %d)", {AVertex, ACode});
        else if (ACode == 2)
            Log::d("vertex #%d - invalid weight = %n (error = %d)",
                   {AVertex, static_cast<double>(ASum), ACode});
        else
            Log::d("vertex #%d - unknown error (error = %d)", {AVertex, ACode});
    };
    try {
        const TVertexWeights weights(FLinkedJoints);
        const int count = mesh->GetVertexSource()->Length();
        const TVertexIndexMap& map = mesh->GetVertexIndexMap();
        if (map.Count() > 0) {
            // Marks the render vertices that appear under some map key. This tells coverage by the
            // map, not whether weights exist: a key without weights has the sum 0 and is reported
            // with code 2.
            std::vector<bool> attached(static_cast<size_t>(count), false);
            for (const auto& [position, vertices] : map) {
                // Render vertices beyond the buffer are no vertices of this mesh.
                for (uint32_t v : vertices)
                    if (v < attached.size())
                        attached[v] = true;
                const float sum = weights.Sum(weights.Of(position));
                report(position, sum, IsWhole(sum, AWeightTolerance) ? 0 : 2);
            }
            // Runs after the weight check, so if both kinds of problem occur the result is 2
            // rather than 1.
            for (int i = 0; i < count; ++i)
                if (!attached[i])
                    report(i, 0, 1);
        } else {
            // Without a map there is no coverage to test, so a vertex that no joint refers to
            // shows up as sum 0 with code 2.
            for (int i = 0; i < count; ++i) {
                const float sum = weights.Sum(weights.Of(i));
                report(i, sum, IsWhole(sum, AWeightTolerance) ? 0 : 2);
            }
        }
    } catch (const std::exception& e) {
        Log::d("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s",
               {std::string(e.what())});
        // Replaces a code already found, so -1 says that the check did not run to its end.
        return -1;
    }
    return result;
}

// Plots one joint's weights into the bitmap at the texture coordinates of the vertices, as points
// in the red channel on opaque black. Indices are used directly as render vertices here, and those
// outside the vertex buffer are skipped.
void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, TBitmap* ABitmap) const {
    if (!AJointRef || !ABitmap)
        return;
    const TMeshDef* mesh = TargetMesh();
    if (!mesh)
        return;
    // Clearing first lets SaveJointWeightMaps reuse one bitmap without the previous joint showing
    // through.
    ABitmap->Clear(0xFF000000u);
    TBitmapData data;
    if (!ABitmap->Map(TMapAccess::Write, data))
        return;
    // Unmaps the bitmap on each way out after a successful Map, including the early return below
    // and exceptions.
    struct TUnmap {
        TBitmap* Bitmap;
        TBitmapData& Data;
        ~TUnmap() { Bitmap->Unmap(Data); }
    } unmap{ABitmap, data};
    const TVertexBuffer* vertices = mesh->GetVertexSource();
    if (!vertices)
        return;
    const auto& indices = AJointRef->GetIndices();
    const auto& weights = AJointRef->GetWeights();
    const size_t count = std::min(indices.size(), weights.size());
    for (size_t j = 0; j < count; ++j) {
        const int32_t index = indices[j];
        if (index < 0 || index >= vertices->Length())
            continue;
        const TPointF t = vertices->GetTexCoord(0, index);
        // Maps a texture coordinate to a pixel within the bitmap. For size 256, 0.5 gives 128,
        // while 1.0 gives 256 and is held at 255. Values below the range become 0.
        const auto coordinate = [](float AValue, int ASize) {
            const double scaled = std::nearbyint(static_cast<double>(AValue) * ASize);
            // Written as a negated comparison so that NaN, which fails every ordered comparison,
            // ends up at 0 too instead of reaching the integer cast.
            if (!(scaled >= 0))
                return 0;
            return scaled > ASize - 1 ? ASize - 1 : static_cast<int>(scaled);
        };
        const int x = coordinate(t.X, data.Width);
        const int y = coordinate(t.Y, data.Height);
        // A weight of 0.5 gives floor(127.5) = 127. Vertices sharing a pixel add up, so two of
        // them give 254 and a third is held at 255.
        const double add = std::floor(static_cast<double>(weights[j]) * 255.0);
        const uint32_t pixel = data.GetPixel(x, y);
        const double red =
            std::clamp(static_cast<double>((pixel >> 16) & 0xFF) + (std::isnan(add) ? 0 : add), 0.0, 255.0);
        // Replaces bits 16 to 23 and keeps the other three bytes. The clamp above ensures that the
        // value fits into that byte.
        data.SetPixel(x, y, (pixel & 0xFF00FFFFu) | (static_cast<uint32_t>(red) << 16));
    }
}

// Writes one JPEG per linked joint into the folder APath, named after the reference's id.
void TSkinDef::SaveJointWeightMaps(const std::string& APath, int ASize) const {
    if (FLinkedJoints.empty())
        return;
    static constexpr int SIZES[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
    // A size not in the list falls back to 256, so 300 gives 256 x 256 images.
    const int size = std::find(std::begin(SIZES), std::end(SIZES), ASize) != std::end(SIZES) ? ASize : 256;
    TBitmap bitmap(size, size);
    std::filesystem::path folder = std::filesystem::path(APath).lexically_normal();
    // A trailing separator leaves an empty last element: "maps/" has to become "maps", or the
    // comparison with the file's parent path below would fail for a correct folder.
    if (!folder.has_filename() && folder.has_parent_path())
        folder = folder.parent_path();
    for (const auto& reference : FLinkedJoints) {
        // The name holds no separator and does not start with a dot, so it names an entry of the
        // folder; the check keeps it so should the rule change.
        const std::filesystem::path file = folder / (SafeFileName(reference->GetId()) + ".jpg");
        if (file.parent_path() != folder)
            throw Exception(Format("joint weight map %s would leave %s", {reference->GetId(), APath}));
        DrawJointWeights(reference.get(), &bitmap);
        bitmap.SaveToFile(file.string());
    }
}

std::string TSkinDef::LinkedJointsToString() const {
    std::string text;
    for (const auto& reference : FLinkedJoints) {
        if (!text.empty())
            text += ", ";
        text += reference->GetId();
    }
    return text;
}

// An estimate: 8 bytes per link and 64 per bind pose on top of the base size. Two of each add 16 +
// 128 = 144 bytes. What the references hold themselves is not included.
int64_t TSkinDef::GetSize() const {
    return TTransformDef::GetSize() + static_cast<int64_t>(sizeof(FLinkedJoints)) +
           8 * static_cast<int64_t>(FLinkedJoints.size()) + 64 * static_cast<int64_t>(FBindPoses.size());
}

// Linked references are written in full, skeletons just by id; ReadJSON builds new references for
// both. Links and bind poses are written in list order, which keeps their pairing by position.
std::unique_ptr<TJSONObject> TSkinDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    const TControllerDef* controller = GetController();
    json->AddPair("Controller", controller ? controller->GetId() : std::string());
    auto linked = std::make_unique<TJSONArray>();
    for (const auto& reference : FLinkedJoints)
        linked->Add(reference->ToJSON());
    json->AddPair("LinkedJoints", std::move(linked));
    auto skeletons = std::make_unique<TJSONArray>();
    for (const TJointRefDef* skeleton : FSkeletons)
        skeletons->Add(std::make_unique<TJSONString>(skeleton->GetId()));
    json->AddPair("Skeletons", std::move(skeletons));
    json->AddPair("BindShapeMatrix", Matrix3DToString(FBindShapeMatrix));
    auto poses = std::make_unique<TJSONArray>();
    for (const TMatrix3D& pose : FBindPoses)
        poses->Add(std::make_unique<TJSONString>(Matrix3DToString(pose)));
    json->AddPair("BindPoses", std::move(poses));
    return json;
}

// Wraps ReadJSON so that an error names the skin it came from. Entries read before the error stay
// in the skin.
void TSkinDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    try {
        ReadJSON(AModel, AValue);
    } catch (const std::exception& e) {
        throw Exception(Format("failed to load skin definition %s - %s", {FId, std::string(e.what())}));
    }
}

// Appends links and skeletons to the existing lists but replaces the bind poses, so it expects a
// fresh skin such as TControllerDef::FromJSON creates. A malformed link throws, because leaving it
// out would shift the later links against their bind poses.
void TSkinDef::ReadJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    if (const TJSONArray* linked = ReadOptionalJsonArray(AValue, "LinkedJoints"))
        for (const auto& element : *linked) {
            const auto* object = dynamic_cast<const TJSONObject*>(element.get());
            if (!object)
                throw EAbort("invalid json value");
            if (!AModel)
                throw EAbort("model not assigned in controller-mesh");
            const TJSONString* id = StringValue(object->GetValue("Joint"));
            if (!id)
                throw EAbort("invalid json value for \"Joint\"");
            TJointDef* joint = AModel->FindJointById(id->Text());
            if (!joint)
                throw EAbort(Format("joint %s not found in model", {std::string(id->Text())}));
            // LinkJoint takes ownership before the fields are read, so the reference is not lost
            // if its FromJSON throws.
            LinkJoint(new TJointRefDef(joint, GetController(), false))->FromJSON(AModel, *object);
        }
    const auto addSkeleton = [&](const TJSONString& AId) {
        TJointDef* joint = AModel ? AModel->FindJointById(AId.Text()) : nullptr;
        if (!joint)
            throw EAbort(Format("skeleton joint %s not found in model", {std::string(AId.Text())}));
        // Skeletons get their own standalone reference, even if the same joint is linked as well;
        // the skin's destructor frees it by that flag.
        AddSkeleton(new TJointRefDef(joint, GetController(), true));
    };
    // A single "Skeleton" string and a "Skeletons" array are both accepted, and the single one is
    // added first. Array elements that are not strings are skipped, but an id the model does not
    // know throws.
    if (const TJSONString* skeleton = StringValue(AValue.GetValue("Skeleton")))
        addSkeleton(*skeleton);
    if (const TJSONArray* skeletons = ReadOptionalJsonArray(AValue, "Skeletons"))
        for (const auto& element : *skeletons)
            if (const TJSONString* id = StringValue(element.get()))
                addSkeleton(*id);
    if (JsonPropertyAvailable(AValue, "BindShapeMatrix"))
        FBindShapeMatrix = StringToMatrix3D(AValue.GetValue("BindShapeMatrix")->Value());
    if (const TJSONArray* poses = ReadOptionalJsonArray(AValue, "BindPoses")) {
        // Poses are gathered in a local list, so a parse error leaves FBindPoses as it was.
        std::vector<TMatrix3D> read;
        read.reserve(static_cast<size_t>(poses->Count()));
        for (const auto& element : *poses)
            read.push_back(StringToMatrix3D(element->Value()));
        FBindPoses = std::move(read);
    }
}

// Takes over the joint's id, which is what ApplyBindPose later searches for in the skin. The
// standalone flag tells TSkinDef whether its skeleton list has to free this reference. Neither the
// joint nor the controller is owned.
TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController) {
    if (AJoint)
        FId = AJoint->GetId();
}

TTransformDef* TJointRefDef::GetTarget() const {
    return FController ? FController->GetTarget() : nullptr;
}

// Sets the matrix and its flag together, so that an identity matrix set on purpose can be told
// from one that was not supplied.
void TJointRefDef::SetInvBindMatrix(const TMatrix3D& AValue) {
    FInvBindMatrix = AValue;
    FInvBindMatAvail = true;
}

bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const {
    if (!ASkin)
        throw Exception("armature parameter expected - parameter is empty");
    // Compares joints rather than references, because a skeleton usually has a reference object of
    // its own for the same joint.
    for (const TJointRefDef* skeleton : ASkin->GetSkeletons())
        if (skeleton->GetJoint() == FJoint)
            return true;
    return false;
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const {
    return FJoint ? FJoint->EvaluateGlobalTransformation() : TMatrix3D::Identity;
}

// Sets both arrays to the same length with zeros and drops the limits. Until they are filled, the
// entries name vertex 0 with weight 0, which leaves weight sums unchanged.
void TJointRefDef::ClearWeightsAndIndices(int ALength) {
    const size_t length = static_cast<size_t>(std::max(ALength, 0));
    FWeights.assign(length, 0.0f);
    FIndices.assign(length, 0);
    FLowerLimit.clear();
    FUpperLimit.clear();
}

// Keeps existing entries, in contrast to ClearWeightsAndIndices; growth appends zeros, shrinking
// cuts off the end. Both arrays are resized together because entry j of one belongs to entry j of
// the other.
void TJointRefDef::AdjustLengthOfWeightsAndIndices(int ALength) {
    const size_t length = static_cast<size_t>(std::max(ALength, 0));
    FWeights.resize(length, 0.0f);
    FIndices.resize(length, 0);
}

// Fetches this joint's matrix from the skin, using the position of the reference id in the linked
// list. A null skin resets the matrix and marks it unavailable. If the id is not linked the old
// matrix stays; if it is linked but has no pose, identity is set and counts as available.
void TJointRefDef::ApplyBindPose(const TSkinDef* ASkin) {
    if (!ASkin) {
        FInvBindMatrix = TMatrix3D::Identity;
        FInvBindMatAvail = false;
        return;
    }
    const int index = ASkin->GetJointIndex(FId);
    if (index < 0) {
        Log::d("failed to apply bind pose - joint %s in linked list not found", {FId});
        return;
    }
    if (static_cast<size_t>(index) >= ASkin->GetBindPoses().size()) {
        Log::d("failed to apply bind pose - no bind pose for joint %s, identity used", {FId});
        SetInvBindMatrix(TMatrix3D::Identity);
        return;
    }
    SetInvBindMatrix(ASkin->GetBindPoses()[index]);
}

int64_t TJointRefDef::GetSize() const {
    return TCustomDef::GetSize() + 4 * static_cast<int64_t>(FWeights.size() + FIndices.size() +
                                                            FLowerLimit.size() + FUpperLimit.size());
}

std::unique_ptr<TJSONObject> TJointRefDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("Joint", FJoint ? FJoint->GetId() : std::string());
    json->AddPair("Controller", FController ? FController->GetId() : std::string());
    json->AddPair("Weights", FloatArrayToString(FWeights, ' '));
    json->AddPair("Indices", IntegerArrayToString(FIndices, ' '));
    json->AddPair("LowerLimit", FloatArrayToString(FLowerLimit, ' '));
    json->AddPair("UpperLimit", FloatArrayToString(FUpperLimit, ' '));
    json->AddPair("InvBindMatrix", Matrix3DToString(FInvBindMatrix));
    json->AddPair("InvBindMatAvail", FInvBindMatAvail);
    return json;
}

// Keys that are missing leave their field unchanged, except for the availability flag, which
// becomes false unless the JSON says true.
void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    if (const TJSONValue* value = AValue.GetValue("Weights"))
        FWeights = StringToFloatArray(value->Value());
    if (const TJSONValue* value = AValue.GetValue("Indices"))
        FIndices = StringToIntegerArray(value->Value());
    if (const TJSONValue* value = AValue.GetValue("LowerLimit"))
        FLowerLimit = StringToFloatArray(value->Value());
    if (const TJSONValue* value = AValue.GetValue("UpperLimit"))
        FUpperLimit = StringToFloatArray(value->Value());
    // Assigned directly instead of through SetInvBindMatrix, as that would set the flag, which has
    // its own key below.
    if (const TJSONValue* value = AValue.GetValue("InvBindMatrix"))
        FInvBindMatrix = StringToMatrix3D(value->Value());
    const TJSONValue* available = AValue.GetValue("InvBindMatAvail");
    FInvBindMatAvail = available && available->Kind() == TJSONKind::True;
}

// Creating a joint for an armature raises that armature's counter, and the joint takes the raised
// value as its index. Joints created for the armature but later discarded have used up a number
// too.
TJointDef::TJointDef(TArmatureDef* AArmature) : TTransformDef(AArmature) {
    if (AArmature)
        FArmatureIndex = ++AArmature->FJointsCount;
}

// The parent is merely pointed at. Resetting the map destroys the children, and with them the
// whole subtree.
TJointDef::~TJointDef() {
    FParent = nullptr;
    FJoints.reset();
}

TArmatureDef* TJointDef::GetArmature() const {
    return dynamic_cast<TArmatureDef*>(FOwner);
}

void TJointDef::SetArmature(TArmatureDef* AValue) {
    DoSetOwner(AValue);
}

TModelDef* TJointDef::GetModel() const {
    const TArmatureDef* armature = GetArmature();
    return armature ? armature->GetModel() : nullptr;
}

// Takes ownership only when it returns true; after false, for a null joint or an id already
// present among the direct children, the joint still belongs to the caller. The parent is not set
// here, so the caller has to do that.
bool TJointDef::AddJoint(TJointDef* AJoint) {
    if (!AJoint)
        return false;
    if (!FJoints)
        FJoints = std::make_unique<TJointMap>();
    std::string id = AJoint->GetId();
    if (FJoints->ContainsKey(id))
        return false;
    FJoints->Add(std::move(id), TObjectPtr<TJointDef>(AJoint));
    return true;
}

// Searches the subtree depth first and does not test this joint itself. It compares the child's
// current id and not the map key, which was copied when the child was added.
TJointDef* TJointDef::FindJointById(std::string_view AId) const {
    if (!FJoints)
        return nullptr;
    for (const auto& [id, child] : *FJoints) {
        if (child->GetId() == AId)
            return child.get();
        if (TJointDef* found = child->FindJointById(AId))
            return found;
    }
    return nullptr;
}

// Counts descendants without the joint itself. For two children, one of which has a child of its
// own, that is (1 + 1) + (1 + 0) = 3.
int TJointDef::JointsCount() const {
    if (!FJoints)
        return 0;
    int count = 0;
    for (const auto& [id, child] : *FJoints)
        count += 1 + child->JointsCount();
    return count;
}

// Walks up to the root, multiplying the own transform from the left: for a joint c below b below
// a, the result is c * (b * a). It is computed anew on each call, so changed parent transforms
// take effect at once.
TMatrix3D TJointDef::EvaluateGlobalTransformation() const {
    return FParent ? FTransform * FParent->EvaluateGlobalTransformation() : FTransform;
}

// Adds 8 bytes per direct child for the map entries; the children's own sizes are not included.
int64_t TJointDef::GetSize() const {
    int64_t size = TTransformDef::GetSize();
    if (FJoints)
        size += static_cast<int64_t>(sizeof(TJointMap)) + 8 * static_cast<int64_t>(FJoints->Count());
    return size;
}

// Writes the whole subtree by recursion. The parent appears as an id only, since JointFromJSON
// sets the parent from the nesting.
std::unique_ptr<TJSONObject> TJointDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    if (FParent)
        json->AddPair("Parent", FParent->GetId());
    else
        json->AddPair("Parent", std::make_unique<TJSONNull>());
    if (FJoints) {
        auto joints = std::make_unique<TJSONArray>();
        for (const auto& [id, child] : *FJoints)
            joints->Add(child->ToJSON());
        json->AddPair("Joints", std::move(joints));
    }
    return json;
}

// Reads this joint and then builds its children recursively. A missing "Joints" key means a leaf,
// but a value that is not an array, or an element that is not an object, throws.
void TJointDef::JointFromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    const TJSONValue* value = AValue.GetValue("Joints");
    if (!value)
        return;
    const auto* joints = dynamic_cast<const TJSONArray*>(value);
    if (!joints)
        throw EInvalidCast("Invalid class typecast: \"Joints\" is not an array");
    for (const auto& element : *joints) {
        const auto* object = dynamic_cast<const TJSONObject*>(element.get());
        if (!object)
            throw EInvalidCast("Invalid class typecast: an element of \"Joints\" is not an object");
        // Held by a smart pointer until AddJoint accepts it, so the child is destroyed if reading
        // throws or if a sibling already has its id.
        TObjectPtr<TJointDef> child(new TJointDef(GetArmature()));
        child->SetParent(this);
        // Has to run before AddJoint, which uses the id read here as the map key.
        child->JointFromJSON(AModel, *object);
        if (AddJoint(child.get()))
            child.release();
    }
}

TArmatureDef::TArmatureDef(TModelDef* AModel) : TTransformDef(AModel) {
    FId = "default";
}

// The root is owned and takes the joint tree with it; the controllers are not owned, so their list
// is merely emptied.
TArmatureDef::~TArmatureDef() {
    FRoot.reset();
    FControllers.clear();
}

TModelDef* TArmatureDef::GetModel() const {
    return dynamic_cast<TModelDef*>(FOwner);
}

void TArmatureDef::SetRoot(TJointDef* AValue) {
    FRoot.reset(AValue);
}

// Null and duplicates are ignored, so a controller can be registered both by its own FromJSON and
// by LateResolveFromJSON, and a failed lookup can be passed in directly.
void TArmatureDef::AddController(TControllerDef* AController) {
    if (AController && std::find(FControllers.begin(), FControllers.end(), AController) == FControllers.end())
        FControllers.push_back(AController);
}

void TArmatureDef::RemoveController(const TControllerDef* AController) {
    std::erase(FControllers, AController);
}

TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const {
    for (TControllerDef* controller : FControllers)
        if (controller->GetTarget() == ATransform)
            return controller;
    return nullptr;
}

// Tests the root separately, because TJointDef::FindJointById looks at descendants only.
TJointDef* TArmatureDef::FindJointById(std::string_view AId) const {
    if (!FRoot)
        return nullptr;
    if (FRoot->GetId() == AId)
        return FRoot.get();
    return FRoot->FindJointById(AId);
}

std::unique_ptr<TJSONObject> TArmatureDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    if (FRoot)
        json->AddPair("Root", FRoot->ToJSON());
    else
        json->AddPair("Root", std::make_unique<TJSONNull>());
    auto controllers = std::make_unique<TJSONArray>();
    for (const TControllerDef* controller : FControllers)
        controllers->Add(std::make_unique<TJSONString>(controller->GetId()));
    json->AddPair("Controllers", std::move(controllers));
    return json;
}

// Reads the joint tree but not "Controllers": those are created with joints looked up in the
// model, so their ids are resolved later by LateResolveFromJSON.
void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    if (const TJSONObject* root = ObjectValue(AValue, "Root")) {
        // The root is owned by the armature before it is read, and its children receive the same
        // armature through GetArmature.
        SetRoot(new TJointDef(this));
        FRoot->JointFromJSON(AModel, *root);
    }
}

// To be called once the model's controllers exist. Elements that are not strings, and ids for
// which the lookup gives null, are passed over, and the result is true in each case.
bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    const auto* controllers = dynamic_cast<const TJSONArray*>(AValue.GetValue("Controllers"));
    if (!controllers || !AModel)
        return true;
    for (const auto& element : *controllers)
        if (const TJSONString* id = StringValue(element.get()))
            AddController(AModel->FindControllerById(id->Text(), true));
    return true;
}

} // namespace Vantrel
