/*
 * Checks how joint trees, skins and controllers behave when linked, posed, written to JSON, read
 * back, normalised, drawn and measured. The tests build small models through one shared fixture
 * and give joints their weights as parallel index and weight lists. Those lists name positions:
 * with a vertex index map one position can stand for several render vertices, without one the
 * number is the render vertex itself. Applying weights needs two calls in order, first generating
 * the per-vertex bindings and then filling them from the linked joints. The expected error texts,
 * key orders and sizes are exact, so changing them in the library means changing them here.
 */
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"
#include "lib/definitions/Vantrel.DefTypes.VertexCache.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Log.h"

#include "MeshDefHelpers.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

// A model with a four-vertex mesh "body", an armature "rig" (hip > spine > head, hip > tail) and a
// controller "ctrl" whose skin links hip and spine, with hip as skeleton root.
struct TSkinnedModel {
    // The only owning pointer of the fixture. The raw pointers after it are handles into the
    // model's tree, and nothing here deletes them.
    std::unique_ptr<TModelDef> Model = std::make_unique<TModelDef>(nullptr, nullptr);
    TMeshDef* Body = nullptr;
    TArmatureDef* Rig = nullptr;
    TJointDef* Hip = nullptr;
    TJointDef* Spine = nullptr;
    TJointDef* Head = nullptr;
    TControllerDef* Controller = nullptr;
    TSkinDef* Skin = nullptr;

    // Builds from the model downwards, since the constructors take their owner. It adds a skeleton
    // root but links no joint; links are left to the tests, and the attachment check relies on
    // that state for its code 6.
    TSkinnedModel() {
        Model->SetId("model");
        Body = new TMeshDef(Model.get());
        Body->SetId("body");
        // A unit square of two triangles, 0-1-2 and 0-2-3, sharing the diagonal. Its texture
        // points equal the x and y of the corners, which makes the weight map pixels easy to
        // predict.
        MeshDefHelpers::Fill(*Body, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3},
                             {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        Model->AddMesh(Body);
        Rig = new TArmatureDef(Model.get());
        Rig->SetId("rig");
        Model->AddArmature(Rig);
        Hip = new TJointDef(Rig);
        Hip->SetId("hip");
        // Lifting hip by 1 gives its children something to inherit, so a global transformation can
        // be told from a local one.
        Hip->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
        Rig->SetRoot(Hip);
        Spine = Child(Hip, "spine");
        Head = Child(Spine, "head");
        Child(Hip, "tail");
        Controller = new TControllerDef(Body);
        Controller->SetId("ctrl");
        Model->AddController(Controller);
        Skin = new TSkinDef(Controller);
        Skin->SetId("skin");
        Controller->SetSkin(Skin);
        Rig->AddController(Controller);
        Skin->AddSkeleton(new TJointRefDef(Hip, Controller, true));
    }

    // Sets the id before AddJoint, because AddJoint refuses a second child with an id already
    // present. The result of AddJoint is not checked, so callers must pass ids that are unique
    // under the parent.
    TJointDef* Child(TJointDef* AParent, const char* AId) {
        auto* joint = new TJointDef(Rig);
        joint->SetId(AId);
        joint->SetParent(AParent);
        AParent->AddJoint(joint);
        return joint;
    }

    // Entry i of AWeights belongs to entry i of AIndices, so both lists need the same length.
    // LinkJoint returns the existing reference for a joint already linked, so a second call for
    // that joint replaces its lists instead of adding to them.
    TJointRefDef* Link(TJointDef* AJoint, std::vector<int32_t> AIndices, std::vector<float> AWeights) {
        TJointRefDef* reference = Skin->LinkJoint(AJoint);
        reference->GetIndices() = std::move(AIndices);
        reference->GetWeights() = std::move(AWeights);
        return reference;
    }
};

// Keeps the order of the pairs, which lets a comparison with a list check the written order as
// well as the names.
std::vector<std::string> Keys(const TJSONObject& AObject) {
    std::vector<std::string> keys;
    for (const auto& pair : AObject)
        keys.push_back(pair.Name());
    return keys;
}

// The cast to a reference throws when the value is of another kind. A null pointer must not get
// here, and GetValue returns null for an absent key. The result points into the document and is
// valid only as long as that is.
const TJSONObject& Object(const TJSONValue* AValue) {
    return dynamic_cast<const TJSONObject&>(*AValue);
}

const TJSONObject& Element(const TJSONObject& AObject, const char* AKey, int AIndex) {
    return Object(dynamic_cast<const TJSONArray&>(*AObject.GetValue(AKey)).Items(AIndex));
}

TEST(VertexJoints, SixteenJointsAtMostAndTheFirstWeightStays) {
    // The second Add of hip changes nothing: the count stays 1 and the weight stays 0.25, neither
    // replaced by 0.75 nor summed to 1.
    TSkinnedModel m;
    TVertexJoints joints = TVertexJoints::Create();
    joints.Add(m.Hip, 0.25f);
    joints.Add(m.Hip, 0.75f);
    EXPECT_EQ(joints.JointsCount, 1);
    EXPECT_EQ(joints.WeightsArray[0], 0.25f);
    // Keeps the extra joints alive while the list holds their addresses. They must be different
    // objects, since a repeated joint would not raise the count.
    std::vector<std::unique_ptr<TJointDef>> others;
    // Starts at 1 because hip already takes a place: 1 + 15 = 16.
    for (int i = 1; i < 16; ++i) {
        others.push_back(std::make_unique<TJointDef>(nullptr));
        joints.Add(others.back().get(), 0.1f);
    }
    EXPECT_EQ(joints.JointsCount, 16);
    TJointDef extra(nullptr);
    try {
        joints.Add(&extra, 0.1f);
        // Records the failure without leaving the test, so the count is still checked after it.
        ADD_FAILURE() << "a 17th joint was added";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many "
                     "joints on a single vertex");
    }
    // The refused joint leaves the list as it was.
    EXPECT_EQ(joints.JointsCount, 16);
    joints.Free();
    EXPECT_EQ(joints.JointsCount, 0);
    EXPECT_FALSE(joints.JointExists(m.Hip));
}

TEST(Skinning, TreeLookupsIndicesAndBindPoses) {
    TSkinnedModel m;
    // Numbers start at 1 and run down a branch before the next one: head, two levels down, gets 3
    // although tail hangs directly under hip.
    EXPECT_EQ(m.Hip->GetArmatureIndex(), 1);
    EXPECT_EQ(m.Spine->GetArmatureIndex(), 2);
    EXPECT_EQ(m.Head->GetArmatureIndex(), 3);
    // Counts the joints below hip at any depth, without hip: spine, head and tail. The direct
    // children alone would give 2.
    EXPECT_EQ(m.Hip->JointsCount(), 3);
    EXPECT_EQ(m.Model->FindJointById("head"), m.Head) << "the model asks its armatures";
    EXPECT_EQ(m.Model->FindJointById("HEAD"), nullptr) << "exact comparison";
    EXPECT_EQ(m.Model->GetArmatureDefList()->Items(0), m.Rig);

    // May live on the stack only because AddJoint is expected to refuse it and so not to keep it.
    TJointDef duplicate(m.Rig);
    duplicate.SetId("spine");
    EXPECT_FALSE(m.Hip->AddJoint(&duplicate)) << "a second child of the same id is not added";
    EXPECT_EQ(m.Hip->JointsCount(), 3);

    m.Spine->SetTransform(TMatrix3D::CreateTranslation({2, 0, 0}));
    const TMatrix3D global = m.Spine->EvaluateGlobalTransformation();
    // Row 4 holds the translation. Spine's own (2, 0, 0) and hip's (0, 1, 0) combine to (2, 1, 0).
    EXPECT_FLOAT_EQ(global.m41, 2);
    EXPECT_FLOAT_EQ(global.m42, 1);

    TJointRefDef* hip = m.Link(m.Hip, {0, 1}, {1, 1});
    TJointRefDef* spine = m.Link(m.Spine, {2, 3}, {1, 1});
    EXPECT_EQ(m.Skin->LinkJoint(m.Hip), hip) << "a linked joint is not linked twice";
    EXPECT_EQ(spine->GetLinkIndex(), 1);
    // From here the reference and its joint have different ids, which shows which of the two a
    // lookup compares. GetJointIndex stops finding "spine", while GetJointRef still does.
    spine->SetId("renamed");
    EXPECT_EQ(m.Skin->GetJointIndex("renamed"), 1) << "the reference's own id";
    EXPECT_EQ(m.Skin->GetJointIndex("spine"), -1);
    EXPECT_EQ(m.Skin->GetJointRef("spine"), spine) << "the joint's id";
    EXPECT_EQ(m.Controller->GetJointRef(m.Spine), spine);
    EXPECT_EQ(m.Skin->LinkedJointsToString(), "hip, renamed");
    EXPECT_TRUE(hip->IsSkeletonRoot(m.Skin));
    EXPECT_FALSE(spine->IsSkeletonRoot(m.Skin));
    EXPECT_THROW(hip->IsSkeletonRoot(nullptr), Exception);

    // One bind pose for two references: the missing one is the identity, with a log line.
    EXPECT_TRUE(m.Skin->BindShapeMatrixIsIdentity());
    m.Skin->SetBindPosesArrayLength(1);
    // Poses are matched to references by link index, so entry 0 is hip's and spine, at index 1,
    // has none.
    m.Skin->GetBindPoses()[0] = TMatrix3D::CreateTranslation({0, 1, 0});
    TLogCapture log;
    m.Skin->ApplyBindPoses();
    EXPECT_TRUE(hip->IsInvBindMatrixAvailable());
    EXPECT_FLOAT_EQ(hip->GetInvBindMatrix().m42, 1);
    EXPECT_TRUE(log.Contains("failed to apply bind pose - no bind pose for joint renamed, identity used"));
    EXPECT_TRUE(spine->IsInvBindMatrixAvailable());
    EXPECT_EQ(spine->GetInvBindMatrix().m41, 0);
    // Head is not linked in the skin, so this reference has no link index to take a pose from. It
    // stays without a matrix, unlike spine, which was linked and got the identity.
    TJointRefDef lone(m.Head, m.Controller, true);
    lone.ApplyBindPose(m.Skin);
    EXPECT_TRUE(log.Contains("failed to apply bind pose - joint head in linked list not found"));
    EXPECT_FALSE(lone.IsInvBindMatrixAvailable());
    // Gives the reference a matrix first, so that the reset can be seen: m11 goes from 2 back to
    // 1.
    lone.SetInvBindMatrix(TMatrix3D::CreateScaling({2, 2, 2}));
    lone.ApplyBindPose(nullptr);
    EXPECT_FALSE(lone.IsInvBindMatrixAvailable()) << "no skin resets it";
    EXPECT_EQ(lone.GetInvBindMatrix().m11, 1);

    std::vector<TMatrix3D> transforms;
    // The matrix passed in is applied before the joint's own. For spine, scaling by 2 and then
    // moving by 2 leaves m41 at 2; the opposite order would give 4.
    m.Skin->GetSkeletonJointTransformations(transforms, TMatrix3D::CreateScaling({2, 2, 2}));
    ASSERT_EQ(transforms.size(), 2u) << "one per linked reference";
    EXPECT_FLOAT_EQ(transforms[0].m42, 0) << "hip: its transform undone by its bind pose";
    EXPECT_FLOAT_EQ(transforms[0].m11, 2);
    EXPECT_FLOAT_EQ(transforms[1].m41, 2) << "spine: scaled first, then moved; no bind pose";
    // The argument is an increment, not a new length as in SetBindPosesArrayLength: 1 + 3 = 4.
    m.Skin->AdjustBindPosesArrayLength(3);
    EXPECT_EQ(m.Skin->GetBindPoses().size(), 4u);
}

TEST(Skinning, DocumentWritesAndReadsSkeletonsAndSkins) {
    TSkinnedModel m;
    // Gives the optional parts values that differ from the defaults and from one another, so that
    // a field lost or swapped on the way changes the text compared below.
    m.Link(m.Hip, {0, 1}, {0.5f, 1});
    m.Link(m.Spine, {0}, {0.5f})->GetLowerLimit() = {-1.5f};
    m.Skin->SetBindPosesArrayLength(2);
    m.Skin->GetBindPoses()[1] = TMatrix3D::CreateTranslation({0, -1, 0});
    m.Skin->GetLinkedJoints()[0]->SetInvBindMatrix(TMatrix3D::CreateScaling({1, 2, 3}));
    const auto document = m.Model->ToJSON();

    EXPECT_EQ(Keys(*document).back(), "MetaData");
    const auto keys = Keys(*document);
    // Armatures name their controllers by id but come before them in the document, so a reader
    // going from top to bottom meets ids whose controllers do not exist yet.
    EXPECT_LT(std::find(keys.begin(), keys.end(), "Armatures"),
              std::find(keys.begin(), keys.end(), "Controllers"));
    const TJSONObject& armature = Element(*document, "Armatures", 0);
    EXPECT_EQ(Keys(armature),
              (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Root", "Controllers"}));
    EXPECT_EQ(armature.GetValue("Controllers")->ToString(), "[\"ctrl\"]");
    const TJSONObject& hip = Object(armature.GetValue("Root"));
    EXPECT_EQ(Keys(hip), (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Parent", "Joints"}));
    // The root writes its missing parent as a JSON null instead of leaving the key out; other
    // joints write the parent's id.
    EXPECT_EQ(hip.GetValue("Parent")->Kind(), TJSONKind::Null);
    const TJSONObject& spine = Element(hip, "Joints", 0);
    EXPECT_EQ(spine.GetValue("Parent")->Value(), "hip");
    const TJSONObject& head = Element(spine, "Joints", 0);
    EXPECT_EQ(head.GetValue("Joints"), nullptr) << "a leaf writes no \"Joints\"";
    const TJSONObject& controller = Element(*document, "Controllers", 0);
    EXPECT_EQ(Keys(controller), (std::vector<std::string>{"Type", "Id", "Target", "Skin"}));
    EXPECT_EQ(controller.GetValue("Target")->Value(), "body");
    const TJSONObject& skin = Object(controller.GetValue("Skin"));
    EXPECT_EQ(Keys(skin),
              (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Controller", "LinkedJoints",
                                        "Skeletons", "BindShapeMatrix", "BindPoses"}));
    EXPECT_EQ(skin.GetValue("Type")->Value(), "Vantrel.DefTypes.TSkinDef");
    const TJSONObject& reference = Element(skin, "LinkedJoints", 0);
    EXPECT_EQ(Keys(reference),
              (std::vector<std::string>{"Type", "Id", "Joint", "Controller", "Weights", "Indices",
                                        "LowerLimit", "UpperLimit", "InvBindMatrix", "InvBindMatAvail"}));
    // Number lists are written as one string with spaces between the values, not as a JSON array.
    EXPECT_EQ(reference.GetValue("Indices")->Value(), "0 1");

    TModelDef read(nullptr, nullptr);
    read.FromJSON(*document);
    // Equal text proves that the values survive. It cannot prove that ids were turned back into
    // the right objects, which is what the pointer comparisons below are for.
    EXPECT_EQ(read.ToJSON()->ToString(), m.Model->ToJSON()->ToString())
        << "what was written reads back the same";
    ASSERT_NE(read.GetControllers(), nullptr);
    TControllerDef* readController = read.GetControllers()->Items(0);
    EXPECT_EQ(readController->GetTarget(), read.FindChildById("body", false));
    TArmatureDef* readRig = read.GetArmatures()->Items(0);
    EXPECT_EQ(readRig->GetControllers(), (std::vector<TControllerDef*>{readController}));
    EXPECT_EQ(readRig->FindJointById("head")->GetArmatureIndex(), 3);
    EXPECT_EQ(readController->GetSkin()->GetLinkedJoints()[1]->GetJoint(), read.FindJointById("spine"));
    // The skeleton entry must point at the joint object of the armature that was read, not at a
    // copy with the same id.
    EXPECT_EQ(readController->GetSkin()->GetSkeletons()[0]->GetJoint(), readRig->GetRoot());
}

TEST(Skinning, AControllerWithoutATargetReadsBack) {
    TSkinnedModel m;
    // This controller gets neither a target nor a skin. The next test covers a controller that has
    // a skin but a null target, and there reading fails.
    auto* loose = new TControllerDef(nullptr);
    loose->SetId("loose");
    m.Model->AddController(loose);
    const std::string written = m.Model->ToJSON()->ToString();

    TModelDef read(nullptr, nullptr);
    // Stops the test on failure, because the lines below use the controller list without checking
    // it for null.
    ASSERT_NO_THROW(read.FromJSON(*MeshDefHelpers::ParseObject(written)));
    ASSERT_EQ(read.GetControllers()->Count(), 2);
    EXPECT_EQ(read.GetControllers()->Items(1)->GetTarget(), nullptr);
    EXPECT_EQ(read.GetControllers()->Items(0)->GetTarget(), read.FindChildById("body", false));
    EXPECT_EQ(read.ToJSON()->ToString(), written);
}

TEST(Skinning, ReadingFailuresNameTheirCauseAndUndoTheRead) {
    TSkinnedModel m;
    // Kept as text and parsed anew for every case, so an edit made for one case cannot reach the
    // next.
    const std::string base = m.Model->ToJSON()->ToString();
    struct TCase {
        const char* Name;
        const char* Key;     // replaced in the controller, or "" for the document
        const char* Value;   // JSON
        const char* Message; // start of the error
    };
    const std::vector<TCase> cases{
        {"linked joint not an object", "LinkedJoints", "[1]",
         "failed to load skin definition skin - invalid json value"},
        {"joint missing", "LinkedJoints", "[{}]",
         "failed to load skin definition skin - invalid json value for \"Joint\""},
        {"joint unknown", "LinkedJoints", "[{\"Joint\":\"nope\"}]",
         "failed to load skin definition skin - joint nope not found in model"},
        {"skeleton unknown", "Skeleton", "\"nope\"",
         "failed to load skin definition skin - skeleton joint nope not found in model"},
        {"bind poses not an array", "BindPoses", "\"1 0\"",
         "failed to load skin definition skin - Invalid class typecast"},
        {"no target", "Target", "null", "failed to load controller ctrl - mesh id not set"},
        {"unknown target", "Target", "\"ghost\"", "failed to load controller ctrl - mesh ghost not found"},
        {"unknown controller", "", "", "controller with id \"zz\" not found"},
    };
    for (const auto& c : cases) {
        auto document =
            std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(TJSONValue::Parse(base).release()));
        // The helpers return const references. Casting the const away is allowed here because the
        // document itself is not const and belongs to this round of the loop.
        auto* controller = const_cast<TJSONObject*>(&Element(*document, "Controllers", 0));
        // The key decides where the edit goes: "Target" is in the controller, other keys are in
        // its skin, and the case without a key gives the armature a controller id that does not
        // exist.
        if (std::string(c.Key) == "Target") {
            controller->RemovePair("Target");
            controller->AddPair("Target", TJSONValue::Parse(c.Value));
        } else if (*c.Key) {
            auto* skin = const_cast<TJSONObject*>(&Object(controller->GetValue("Skin")));
            // Written skins have "Skeletons" but no "Skeleton", so in that case there is nothing
            // to remove. The expected error shows that the reader also accepts the single form.
            skin->RemovePair(c.Key);
            skin->AddPair(c.Key, TJSONValue::Parse(c.Value));
        } else {
            auto* armature = const_cast<TJSONObject*>(&Element(*document, "Armatures", 0));
            armature->RemovePair("Controllers");
            armature->AddPair("Controllers", TJSONValue::Parse("[\"zz\"]"));
        }
        TModelDef read(nullptr, nullptr);
        try {
            read.FromJSON(*document);
            ADD_FAILURE() << c.Name << " was read";
        } catch (const Exception& e) {
            // Searching backwards from position 0 can match only at the start, so this compares a
            // prefix and lets the message go on after it.
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << c.Name << ": " << e.what();
        }
        // The lists must be null again as before the read, not merely empty.
        EXPECT_EQ(read.GetArmatures(), nullptr) << c.Name << ": the read is undone";
        EXPECT_EQ(read.GetControllers(), nullptr) << c.Name;
    }
}

TEST(Skinning, APositionSplitByTheVertexCacheIsWeightedInEveryRenderVertex) {
    // Position 0 carries two texture points, so the cache makes two render vertices of it.
    TVertexCache cache;
    cache.SetPositionSource(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    cache.AddTextureSource(0, TPointF{0, 0}, false);
    cache.AddTextureSource(0, TPointF{0.5f, 0.5f}, false);
    // Two corners are the same render vertex only if position and texture index both agree.
    const auto corner = [](int32_t APosition, int32_t ATexture) {
        TVertexID id;
        id.Position = APosition;
        id.Textures.Count = 1;
        id.Textures.Indices[0] = ATexture;
        return id;
    };
    cache.AddTriangle(0, {corner(0, 0), corner(1, 0), corner(2, 0)}, cache.GetVertices(), cache.GetIndices(),
                      TVertexOrder::CCW);
    // Corner (0, 1) differs from (0, 0) in its texture point and becomes a new render vertex,
    // while (2, 0) is reused. The two triangles give 3 + 2 = 5 vertices from 4 positions.
    cache.AddTriangle(3, {corner(0, 1), corner(2, 0), corner(3, 0)}, cache.GetVertices(), cache.GetIndices(),
                      TVertexOrder::CCW);
    TSkinnedModel m;
    TVantrelLoader::LoadDefFromData(m.Body, &cache);
    ASSERT_EQ(m.Body->GetVertexSource()->Length(), 5);
    // These indices are positions, not the 5 render vertices. Position 0 has 0.25 + 0.25 = 0.5,
    // which leaves the normalisation below something to do.
    m.Link(m.Hip, {0, 1, 2, 3}, {0.25f, 1, 1, 1});
    m.Link(m.Spine, {0}, {0.25f});

    const auto bindings = m.Skin->GenerateVertexJoints(TMatrix3D::Identity);
    ASSERT_NE(bindings, nullptr);
    m.Skin->ApplyVertexJointsRelation(bindings.get());
    // The render vertices made from position 0. Both must carry hip and spine in link order, or
    // the mesh would tear along the texture seam when the joints move.
    const std::vector<uint32_t> split = *m.Body->GetVertexIndexMap().Find(0);
    ASSERT_EQ(split.size(), 2u);
    for (uint32_t v : split) {
        const TVertexJoints joints = bindings->GetItem(int(v));
        EXPECT_EQ(joints.JointsCount, 2) << v;
        EXPECT_EQ(joints.JointsArray[1], m.Spine) << v;
        EXPECT_EQ(joints.Position, (TPoint3D{0, 0, 0}));
    }

    // Works on the weights in the references, one position at a time: 0.25 / 0.5 = 0.5 for both
    // joints, while position 1 already sums to 1 and keeps its value.
    m.Skin->NormalizeJointVertexWeights(0);
    EXPECT_EQ(m.Skin->GetLinkedJoints()[0]->GetWeights()[0], 0.5f);
    EXPECT_EQ(m.Skin->GetLinkedJoints()[1]->GetWeights()[0], 0.5f);
    EXPECT_EQ(m.Skin->GetLinkedJoints()[0]->GetWeights()[1], 1);
    EXPECT_EQ(m.Skin->CheckMeshVerticesToBeAttachedCorrectly(0), 0);
}

TEST(Skinning, RenderVertexIndicesAreCheckedWithoutAMap) {
    TSkinnedModel m;
    // The fixture's mesh has no index map, so the numbers are used as render vertices directly.
    // With 4 vertices the last valid one is 3, and 4 is the first beyond.
    m.Link(m.Hip, {0, 1, 2, 4}, {1, 1, 1, 1});
    const auto bindings = m.Skin->GenerateVertexJoints(TMatrix3D::Identity);
    try {
        m.Skin->ApplyVertexJointsRelation(bindings.get());
        ADD_FAILURE() << "index 4 of 4 vertices was applied";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (3 / 4");
    }
    // Without a controller there is no mesh to take vertices from, so generating fails by itself.
    TSkinDef orphan(nullptr);
    EXPECT_THROW(orphan.GenerateVertexJoints(TMatrix3D::Identity), Exception);
}

TEST(Skinning, NormalisationAndTheAttachmentCheck) {
    struct TCase {
        const char* Name;
        std::vector<float> HipWeights; // vertices 0..3
        std::vector<float> SpineWeights;
        const char* Failure; // of the normalisation, or ""
    };
    const std::vector<TCase> cases{
        {"halves", {0.25f, 1, 1, 1}, {0.25f, 0, 0, 0}, ""},
        {"already whole", {0.5f, 1, 1, 1}, {0.5f, 0, 0, 0}, ""},
        {"zero sum",
         {0, 1, 1, 1},
         {0, 0, 0, 0},
         "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 0"},
    };
    for (const auto& c : cases) {
        // Normalising changes the weights in place, so each case needs a model of its own.
        TSkinnedModel m;
        m.Link(m.Hip, {0, 1, 2, 3}, c.HipWeights);
        m.Link(m.Spine, {0, 1, 2, 3}, c.SpineWeights);
        if (*c.Failure) {
            try {
                m.Skin->NormalizeJointVertexWeights(0);
                ADD_FAILURE() << c.Name;
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), c.Failure) << c.Name;
            }
            continue;
        }
        m.Skin->NormalizeJointVertexWeights(0);
        for (int v = 0; v < 4; ++v)
            EXPECT_FLOAT_EQ(m.Skin->GetLinkedJoints()[0]->GetWeights()[v] +
                                m.Skin->GetLinkedJoints()[1]->GetWeights()[v],
                            1)
                << c.Name << " " << v;
        EXPECT_EQ(m.Skin->GetLinkedJoints()[0]->GetWeights()[0], 0.5f) << c.Name;
    }

    // A vertex never named fails too, and more than 16 pairs on one vertex are all counted.
    TSkinnedModel m;
    // Linking by joint would return the same reference 20 times, so the references are made here
    // and linked directly. The limit of 16 belongs to TVertexJoints and does not apply to this
    // sum.
    for (int i = 0; i < 20; ++i)
        m.Skin->LinkJoint(new TJointRefDef(m.Hip, m.Controller, false));
    for (const auto& reference : m.Skin->GetLinkedJoints()) {
        reference->GetIndices() = {0, 1, 2};
        // Over 20 references vertex 0 gets 20 * 0.1 = 2, and vertices 1 and 2 get 20 * 0.05 = 1.
        // Vertex 3 gets nothing.
        reference->GetWeights() = {0.1f, 0.05f, 0.05f};
    }
    EXPECT_THROW(m.Skin->NormalizeJointVertexWeights(0), Exception) << "vertex 3 has no weight";
    // The exception for vertex 3 does not undo the vertices before it: 0.1 / 2 = 0.05 is already
    // stored.
    EXPECT_NEAR(m.Skin->GetLinkedJoints()[0]->GetWeights()[0], 0.05f, 1e-6) << "20 pairs of 0.1 scaled to 1";

    // The check: vertex 3 unweighted (code 2 without map), vertex 1 fine; the result says so.
    TLogCapture log;
    // A sum of 20 rounded floats need not be exactly 1, so the check is given a small tolerance
    // here.
    EXPECT_EQ(m.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 2);
    EXPECT_TRUE(log.Contains("vertex #3 - invalid weight = 0.00 (error = 2)")) << log.Lines().size();
    EXPECT_FALSE(log.Contains("vertex #1 -"));

    struct TCode {
        const char* Name;
        std::function<void(TSkinnedModel&)> Change;
        int Code;
    };
    // The cases also fix the order of the checks. The skin without a skeleton has no linked joint
    // either, yet answers 5 and not 6, and a wrong target is reported before the missing links. A
    // missing target counts as no failure.
    for (const auto& c :
         std::vector<TCode>{{"no target", [](TSkinnedModel& s) { s.Controller->SetTarget(nullptr); }, 0},
                            {"target no mesh", [](TSkinnedModel& s) { s.Controller->SetTarget(s.Rig); }, 4},
                            {"no skeleton",
                             [](TSkinnedModel& s) {
                                 s.Controller->SetSkin(new TSkinDef(s.Controller));
                                 // The handle must follow the replacement, because the check below
                                 // runs through it.
                                 s.Skin = s.Controller->GetSkin();
                             },
                             5},
                            {"no linked joint", [](TSkinnedModel&) {}, 6}}) {
        TSkinnedModel s;
        c.Change(s);
        EXPECT_EQ(s.Skin->CheckMeshVerticesToBeAttachedCorrectly(0), c.Code) << c.Name;
    }
}

TEST(Skinning, TheCheckWithAMapReportsUnattachedRenderVertices) {
    TSkinnedModel m;
    TVertexIndexMap map;
    // Position 10 covers vertices 0 and 1, and 11 covers vertex 2. No position leads to vertex 3,
    // so it ends up unattached.
    map.AddIndex(10, 0);
    map.AddIndex(10, 1);
    map.AddIndex(11, 2);
    map.AddIndex(12, 9); // beyond the vertices: skipped
    m.Body->AddVertexIndexMap(map, 0);
    m.Link(m.Hip, {10, 11, 12}, {1, 0.5f, 1});
    TLogCapture log;
    EXPECT_EQ(m.Skin->CheckMeshVerticesToBeAttachedCorrectly(0), 2) << "the first failure decides";
    // Weight errors name the position from the link (11), while unattached vertices are named by
    // their render index (3).
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"vertex #11 - invalid weight = 0.50 (error = 2)",
                                                     "vertex #3 - not attached to any joint (error = 1)"}));
}

TEST(Skinning, WeightMapsInPixels) {
    TSkinnedModel m;
    // Texture points of the four vertices: (0,0), (1,0), (1,1), (0,1). Vertex 1 maps to x = 4,
    // clamped to 3.
    TJointRefDef* hip = m.Link(m.Hip, {0, 0, 1, 2, 2, 2, 9, -1}, {0.5f, 0.25f, 1, 0.7f, 0.7f, 0.7f, 1, 1});
    TBitmap bitmap(4, 4);
    // Any colour but black would do; it must be gone afterwards, which pixel (1, 1) shows.
    bitmap.Clear(0xFF123456u);
    m.Skin->DrawJointWeights(hip, &bitmap);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    // The weight goes into the red byte. Each one is rounded down before adding: 127 + 63 = 190,
    // where rounding the sum 0.75 would give 191.
    EXPECT_EQ(data.GetPixel(0, 0), 0xFF000000u | (uint32_t(127 + 63) << 16)) << "floor(w * 255) added";
    EXPECT_EQ(data.GetPixel(3, 0), 0xFFFF0000u) << "clamped to the last column";
    EXPECT_EQ(data.GetPixel(3, 3), 0xFFFF0000u) << "178 * 3 saturates at 255";
    EXPECT_EQ(data.GetPixel(1, 1), 0xFF000000u) << "cleared, and indices naming no vertex are skipped";
    bitmap.Unmap(data);
}

TEST(Skinning, WeightMapFilesStayInTheirFolder) {
    TSkinnedModel m;
    m.Link(m.Hip, {0}, {1});
    // An id that would lead out of the folder if used as a path. Its two dots and the slash each
    // become an underscore, giving "___x".
    m.Link(m.Spine, {2}, {1})->SetId("../x");
    VantrelTest::TTempFolder folder;
    // The maps go one level below the temporary folder, so a file that escaped would land where
    // the test can look for it.
    const std::string inner = folder / "maps";
    std::filesystem::create_directory(inner);
    m.Skin->SaveJointWeightMaps(inner, 64);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(inner))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"___x.jpg", "hip.jpg"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "x.jpg"));
    TBitmap read;
    read.LoadFromFile(inner + "/hip.jpg");
    EXPECT_EQ(read.Width(), 256) << "64 is no size of the list";
    EXPECT_EQ(read.Height(), 256);
}

TEST(Skinning, SizeEstimatesGrowWithTheirParts) {
    TSkinnedModel m;
    TJointRefDef* hip = m.Link(m.Hip, {0, 1}, {1, 1});
    const int64_t reference = hip->GetSize();
    hip->GetLowerLimit() = {1, 2, 3};
    // Three floats of 4 bytes.
    EXPECT_EQ(hip->GetSize() - reference, 12);
    const int64_t skin = m.Skin->GetSize();
    const int64_t controller = m.Controller->GetSize();
    m.Skin->SetBindPosesArrayLength(2);
    // Two matrices of 16 floats, 64 bytes each.
    EXPECT_EQ(m.Skin->GetSize() - skin, 128);
    m.Link(m.Spine, {}, {});
    // 128 + 8: the skin adds a pointer's worth per link and leaves out the size of the reference
    // itself.
    EXPECT_EQ(m.Skin->GetSize() - skin, 136) << "8 per linked reference";
    EXPECT_EQ(m.Controller->GetSize() - controller, 136) << "the controller counts its skin";
    const int64_t leaf = m.Head->GetSize();
    EXPECT_GT(m.Spine->GetSize(), leaf) << "a joint with a child counts its dictionary";
}

} // namespace
