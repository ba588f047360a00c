/*
 * Checks keyframe animation data: how stage durations become milliseconds and frame counts, how
 * stages and tracks survive a JSON round trip, and how separate position, scale and rotation
 * tracks are merged into one track of matrix keys. The small helpers build stages, tracks and
 * joints on the heap and attach them to their parents, and a fixture supplies a model whose nodes
 * and joints the stages can reference. The merging tests share one path: add tracks and keys, call
 * UnifyInterpolators, then look up the merged track and compare its matrices, times and easing
 * with expected products. Unifying alters the stage itself, so pointers to the merged source
 * tracks are not used after that call.
 */
#include "TestGeometry.h"
#include "TestText.h"
#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/objects/Platform.Json.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using VantrelTest::ExpectMatrixNear;
using VantrelTest::ParseObject;
using namespace Vantrel;

// Creates a track of type T, hands it to the stage and returns the same pointer so the caller can
// add keys or an id. Nothing here deletes the track. The path matters as much as the type, because
// unifying picks its source tracks by both. The duration defaults to one second.
template <class T> T* AddTrack(TAnimationStageDef& AStage, const std::string& APath, float ADuration = 1.0f) {
    auto* track = new T(&AStage);
    track->SetPath(APath);
    track->SetDuration(ADuration);
    AStage.AddInterpolator(track);
    return track;
}

// The id is set before the stage is attached because AddStage compares ids and throws on a
// duplicate. Callers that add several stages to one animation therefore need distinct ids.
TAnimationStageDef* AddStage(TAnimationDef& AAnimation, const std::string& AId) {
    auto* stage = new TAnimationStageDef(&AAnimation);
    stage->SetId(AId);
    AAnimation.AddStage(stage);
    return stage;
}

// Returns the first merged matrix track in the stage, or null when there is none. Tests use the
// null result to show that unifying left a stage alone, so check the result before dereferencing
// it where a merge is not certain.
TTransformationInterpolatorDef* Merged(const TAnimationStageDef& AStage) {
    for (TCustomDef* item : AStage.GetInterpolators())
        if (auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(item))
            return merged;
    return nullptr;
}

// Links the new joint in both directions: the joint learns its parent and the parent gets the
// joint as a child. AParent must not be null, since it is dereferenced to attach the child.
TJointDef* Child(TArmatureDef* ARig, TJointDef* AParent, const char* AId) {
    auto* joint = new TJointDef(ARig);
    joint->SetId(AId);
    joint->SetParent(AParent);
    AParent->AddJoint(joint);
    return joint;
}

// A model with a mesh node "node" (translated), an armature whose joint "node" shares the mesh
// node's id, and a joint chain hip > spine.
struct TAnimatedModel {
    // Held by value, so the nodes and joints attached to it are reached through the raw pointers
    // below, which are only borrowed and must not be used once this fixture is gone.
    TModelDef Model{nullptr, nullptr};
    TMeshDef* Node = nullptr;
    TJointDef* SameIdJoint = nullptr;
    TJointDef* Spine = nullptr;

    TAnimatedModel() {
        Model.SetId("model");
        Node = new TMeshDef(&Model);
        Node->SetId("node");
        // An offset of 100 stands well apart from the key values 1 and 3 used later, so a result
        // such as 101 shows at once that the base matrix was applied.
        Node->SetTransform(TMatrix3D::CreateTranslation({100, 0, 0}));
        Model.AddMesh(Node);
        auto* rig = new TArmatureDef(&Model);
        rig->SetId("rig");
        Model.AddArmature(rig);
        auto* hip = new TJointDef(rig);
        hip->SetId("hip");
        // The hip is moved along Y while the spine is moved along X, so the spine's global matrix
        // differs from its local one. The test of the global base flag depends on that difference.
        hip->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
        rig->SetRoot(hip);
        Spine = Child(rig, hip, "spine");
        Spine->SetTransform(TMatrix3D::CreateTranslation({2, 0, 0}));
        // Reuses the id of the mesh node on purpose: a stage reference to "node" then has two
        // candidates, and the test can tell which one the lookup prefers.
        SameIdJoint = Child(rig, hip, "node");
    }
};

// An animation lasts as long as its longest stage, and partial milliseconds and frames count as
// whole ones. At the default rate of 60 frames per second, 2.5 s gives 150 frames, while 2.501 s
// gives 150.06, which becomes 151. Negative and not-a-number durations count as zero.
TEST(Animations, DurationsAndFrameCountsRoundUp) {
    struct TCase {
        const char* Name;
        // Each entry becomes one stage with a single track of that length, so an empty list means
        // an animation without stages.
        std::vector<float> StageDurations;
        // Compared as a double, which is why the fractional case is written as double(2.501f): the
        // float widened to double is not exactly 2.501.
        double Seconds;
        int32_t Milliseconds;
        int32_t Frames;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TCase cases[] = {
        {"no stages", {}, 0, 0, 0},
        {"longest stage", {1.2f, 2.5f}, 2.5, 2500, 150},
        {"a little over", {2.501f}, double(2.501f), 2501, 151},
        {"negative", {-3}, 0, 0, 0},
        {"not a number", {nan}, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAnimationDef animation(nullptr);
        // Stage ids get the index appended, as in "s0" and "s1", because a repeated id would make
        // AddStage throw.
        for (size_t i = 0; i < c.StageDurations.size(); ++i) {
            TAnimationStageDef* stage = AddStage(animation, "s" + std::to_string(i));
            AddTrack<TPoint3DInterpolatorDef>(*stage, "Position.Point", c.StageDurations[i]);
        }
        EXPECT_DOUBLE_EQ(animation.GetDurationInSeconds(), c.Seconds);
        EXPECT_EQ(animation.GetDurationInMilliseconds(), c.Milliseconds);
        EXPECT_EQ(animation.ComputeFrameCount(), c.Frames);
        // ComputeFrameCount only returns a value; PrepareAnimationData is what makes GetFrameCount
        // report the same number.
        animation.PrepareAnimationData();
        EXPECT_EQ(animation.GetFrameCount(), c.Frames);
    }

    // A stage without tracks has length zero and does not shorten the animation, and a mesh track
    // counts towards the duration like a point track. The result is the larger of 0 and 0.75.
    TAnimationDef animation(nullptr);
    AddStage(animation, "empty");
    AddTrack<TMeshInterpolatorDef>(*AddStage(animation, "mesh"), "Mesh", 0.75f);
    EXPECT_DOUBLE_EQ(animation.FindStageById("empty")->GetDurationInSeconds(), 0);
    EXPECT_DOUBLE_EQ(animation.GetDurationInSeconds(), 0.75);
    // This overload takes a length in milliseconds and ignores the animation's own 0.75 s: 2000 ms
    // at 60 frames per second is 120 frames.
    EXPECT_EQ(animation.ComputeFrameCount(int64_t(2000)), 120);
}

// The rate already starts at 60, so setting 60 again returns without computing anything and the
// stored frame count and duration stay 0. Changing it to 30 triggers the computation: 2 s times 30
// gives 60 frames.
TEST(Animations, SetFrameRateRecomputesOnlyOnChange) {
    TAnimationDef animation(nullptr);
    AddTrack<TPoint3DInterpolatorDef>(*AddStage(animation, "s"), "Position.Point", 2.0f);
    animation.SetFrameRate(60);
    EXPECT_EQ(animation.GetFrameCount(), 0);
    EXPECT_EQ(animation.GetDuration(), 0);
    animation.SetFrameRate(30);
    EXPECT_EQ(animation.GetFrameRate(), 30);
    EXPECT_EQ(animation.GetFrameCount(), 60);
    EXPECT_EQ(animation.GetDuration(), 2.0);
}

// Adding null is ignored, and adding a stage that is already present does nothing. Ids are
// compared with case, so "Walk" and "walk" are two stages and "WALK" finds neither.
TEST(Animations, StagesAreUniqueById) {
    TAnimationDef animation(nullptr);
    animation.AddStage(nullptr);
    TAnimationStageDef* first = AddStage(animation, "Walk");
    AddStage(animation, "walk");
    animation.AddStage(first);
    EXPECT_EQ(animation.GetStages()->Count(), 2);
    EXPECT_EQ(animation.FindStageById("Walk"), first);
    EXPECT_EQ(animation.FindStageById("WALK"), nullptr);
    // A different object with an id already in use is an error, unlike adding the same object
    // twice. The smart pointer keeps the twin on the test's side, since the rejected call must
    // leave the stage list at two entries.
    TObjectPtr<TAnimationStageDef> twin(new TAnimationStageDef(&animation));
    twin->SetId("Walk");
    try {
        animation.AddStage(twin.get());
        FAIL() << "added";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TAnimationDef: Stage with id Walk already exists");
    }
    EXPECT_EQ(animation.GetStages()->Count(), 2);
}

// Builds the JSON text of a stage with one point track. AReference is pasted in as raw JSON, so a
// string must bring its own quotes, while null is passed bare. The track object holds "Type"
// twice, first AType and then "X"; the expected results rely on the first one being used to choose
// the class.
std::string StageJson(const std::string& AReference, const std::string& AType) {
    return R"({"Type":"Vantrel.DefTypes.TAnimationStageDef","Id":"s1","Reference":)" + AReference +
           R"(,"Interpolators":[{"Type":")" + AType +
           R"(","Id":"i","Type":"X","Path":"Position.Point","Keys":[{"Key":0,"Interpolation":0,"Value":"1 2 3"}]}]})";
}

// The track class may be named with or without the Vantrel.DefTypes prefix, but another prefix or
// an unknown class is rejected with the stage id in the message. A null or empty reference means
// no reference, while an id that matches nothing is an error.
TEST(Animations, StageReadsReferencesAndInterpolatorTypes) {
    struct TCase {
        const char* Name;
        std::string Reference;
        std::string Type;
        std::string Error;
    };
    const TCase cases[] = {
        {"qualified type", R"("spine")", "Vantrel.DefTypes.TPoint3DInterpolatorDef", ""},
        {"bare type", R"("spine")", "TPoint3DInterpolatorDef", ""},
        {"null reference", "null", "TPoint3DInterpolatorDef", ""},
        {"empty reference", R"("")", "TPoint3DInterpolatorDef", ""},
        {"other prefix", "null", "Other.TPoint3DInterpolatorDef",
         "failed to load animation stage s1 - invalid interpolator type found: "
         "Other.TPoint3DInterpolatorDef"},
        {"unknown class", "null", "Vantrel.DefTypes.TColorInterpolatorDef",
         "failed to load animation stage s1 - invalid interpolator type found: "
         "Vantrel.DefTypes.TColorInterpolatorDef"},
        {"missing reference", R"("nowhere")", "TPoint3DInterpolatorDef",
         "failed to load animation stage s1 - transform with id \"nowhere\" not found"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The model is rebuilt for each case, so nothing read in one case can affect the next. The
        // stage is declared after it and is therefore destroyed before the model it points into.
        TAnimatedModel fixture;
        TAnimationDef* animation = fixture.Model.AddEmptyAnimation("a");
        TAnimationStageDef stage(animation);
        const auto json = ParseObject(StageJson(c.Reference, c.Type));
        if (!c.Error.empty()) {
            try {
                stage.FromJSON(&fixture.Model, *json);
                // ADD_FAILURE records the problem and lets the loop go on to the remaining cases,
                // whereas FAIL would leave the whole test.
                ADD_FAILURE() << "read";
            } catch (const Exception& e) {
                EXPECT_EQ(std::string(e.what()), c.Error);
            }
            continue;
        }
        stage.FromJSON(&fixture.Model, *json);
        EXPECT_EQ(stage.GetId(), "s1");
        EXPECT_EQ(stage.GetReference(), c.Reference == R"("spine")" ? fixture.Spine : nullptr);
        ASSERT_EQ(stage.GetInterpolators().Count(), 1);
        auto* track = dynamic_cast<TPoint3DInterpolatorDef*>(stage.GetInterpolators()[0]);
        ASSERT_NE(track, nullptr);
        // The track must point back to the stage that read it, and the text "1 2 3" must arrive as
        // the three coordinates of its key.
        EXPECT_EQ(track->GetStage(), &stage);
        EXPECT_EQ(track->Key(0)->GetValue(), (TPoint3D{1, 2, 3}));
    }

    TAnimatedModel fixture;
    TAnimationStageDef stage(fixture.Model.AddEmptyAnimation("a"));
    stage.FromJSON(&fixture.Model, *ParseObject(StageJson(R"("node")", "TPoint3DInterpolatorDef")));
    // With a mesh node and a joint sharing the id "node", the reference resolves to the joint.
    EXPECT_EQ(stage.GetReference(), fixture.SameIdJoint);
}

// Sends a model through JSON text and into a second model of the same shape. References are stored
// by id, so after reading they must point to the target's own spine and not to the source's.
TEST(Animations, DocumentWritesAndReadsAnimations) {
    TAnimatedModel source;
    TAnimationDef* walk = source.Model.AddEmptyAnimation("walk");
    TAnimationStageDef* bound = AddStage(*walk, "bound");
    bound->SetReference(source.Spine);
    auto* position = AddTrack<TPoint3DInterpolatorDef>(*bound, "Position.Point", 2.0f);
    position->SetId("pos");
    position->AddKey(0, {1, 2, 3}, TInterpolationType::Back);
    position->AddKey(1, {4, 5, 6}, TInterpolationType::Linear);
    AddTrack<TQuaternion3DInterpolatorDef>(*AddStage(*walk, "free"), "Quaternion", 3.0f)
        ->AddKey(0.5f, TQuaternion3D::Create({0, 1, 0}, 0.3f), TInterpolationType::Cubic);

    // Writing to text and parsing it again covers the text form as well, which handing over the
    // JSON object directly would not.
    const auto json = ParseObject(source.Model.ToJSON()->ToJSON());
    ASSERT_NE(json->GetValue("Animations"), nullptr);
    TAnimatedModel target;
    target.Model.FromJSON(*json);
    const TAnimationDef* read = target.Model.FindAnimationById("walk");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetModel(), &target.Model);
    ASSERT_EQ(read->GetStages()->Count(), 2);
    const TAnimationStageDef* readBound = read->FindStageById("bound");
    EXPECT_EQ(readBound->GetReference(), target.Spine);
    EXPECT_EQ(readBound->GetAnimation(), read);
    const auto* readPosition = dynamic_cast<TPoint3DInterpolatorDef*>(readBound->FindInterpolatorById("pos"));
    ASSERT_NE(readPosition, nullptr);
    EXPECT_EQ(readPosition->KeyCount(), 2);
    EXPECT_EQ(readPosition->Key(0)->GetInterpolation(), TInterpolationType::Back);
    EXPECT_EQ(read->FindStageById("free")->GetReference(), nullptr);
    // The two stages last 2 s and 3 s, so the restored animation reports the longer one.
    EXPECT_DOUBLE_EQ(read->GetDurationInSeconds(), 3.0);

    // A model without animations writes no "Animations" field at all, so readers must cope with
    // its absence.
    TModelDef bare(nullptr, nullptr);
    EXPECT_EQ(bare.ToJSON()->GetValue("Animations"), nullptr);
}

// An error anywhere inside an animation, down to a track without a path, throws out of the model's
// read. The animation being read is not added, and the one that was there before stays in place.
TEST(Animations, FailedDocumentReadsAddNoAnimation) {
    // The object is left open here; each case appends its animations value and the closing brace.
    const std::string prefix = R"({"Type":"Vantrel.DefTypes.TModelDef","Id":"m","Animations":)";
    struct TCase {
        std::string Animations;
        std::string Error;
    };
    const TCase cases[] = {
        {R"([{"Id":"a","Stages":[{"Id":"s"},{"Id":"s"}]}])", "TAnimationDef: Stage with id s already exists"},
        {R"([{"Id":"a","Stages":{}}])", "Invalid class typecast: \"Stages\" is not an array"},
        {R"([{"Id":"a","Stages":[3]}])", "Invalid class typecast: an element of \"Stages\" is not an object"},
        {R"({})", "Invalid class typecast: \"Animations\" is not an array"},
        {R"([{"Id":"a","Stages":[{"Id":"s","Interpolators":[{"Type":"TPoint3DInterpolatorDef"}]}]}])",
         "failed to load animation stage s - failed to load interpolator path - property path value not "
         "found"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Animations);
        TModelDef model(nullptr, nullptr);
        model.AddEmptyAnimation("kept");
        try {
            model.FromJSON(*ParseObject(prefix + c.Animations + "}"));
            ADD_FAILURE() << "read";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Error);
        }
        ASSERT_EQ(model.GetAnimations()->Count(), 1);
        EXPECT_EQ(model.GetAnimations()->Items(0)->GetId(), "kept");
    }
}

// One stage referencing the mesh node (local transform T(100, 0, 0)) or a joint, whose position
// track moves along X; each flag set changes how the base matrix enters.
TEST(Animations, UnifyAppliesTheBaseMatrixPerFlag) {
    TAnimatedModel fixture;
    const TMatrix3D local = fixture.Node->GetTransform();
    const TMatrix3D spineLocal = fixture.Spine->GetTransform();
    const TMatrix3D spineGlobal = fixture.Spine->EvaluateGlobalTransformation();
    // Guards the cases below: if the spine's local and global matrices were equal, the local and
    // global base cases could not be told apart.
    ASSERT_FALSE(spineLocal == spineGlobal);
    // These are the matrices of the two position keys, (1, 0, 0) and (3, 0, 0), before any base is
    // applied.
    const TMatrix3D x0 = TMatrix3D::CreateTranslation({1, 0, 0});
    const TMatrix3D x1 = TMatrix3D::CreateTranslation({3, 0, 0});
    struct TCase {
        const char* Name;
        TKeyUnifyFlags Flags;
        TTransformDef* Reference;
        TMatrix3D First;
        TMatrix3D Second;
        // Matches x0 unless a case overrides it. The second key is fixed at (3, 0, 0) for each
        // case.
        TPoint3D FirstKey = {1, 0, 0};
    };
    // With the node's base of 100 along X, plain keys land at 101 and 103, and inverted keys at 99
    // and 97. Absolute keys, or a stage without a reference, stay at 1 and 3. The equality check
    // compares the first key with the base: at 100 they match, so the keys are taken as they are
    // and give 100 and 3; at 1 they differ, so the base is applied and gives 101 and 103.
    const TCase cases[] = {
        {"after the base", {}, fixture.Node, x0 * local, x1 * local},
        {"absolute keys", {TKeyUnifyFlag::AbsoluteKeyTransform}, fixture.Node, x0, x1},
        {"no reference", {}, nullptr, x0, x1},
        {"inverse keys",
         {TKeyUnifyFlag::InverseTransform},
         fixture.Node,
         x0.Inverse() * local,
         x1.Inverse() * local},
        {"base first", {TKeyUnifyFlag::InverseBaseTransform}, fixture.Node, local * x0, local * x1},
        {"global base",
         {TKeyUnifyFlag::EvaluateGlobalTransform},
         fixture.Spine,
         x0 * spineGlobal,
         x1 * spineGlobal},
        {"local base", {}, fixture.Spine, x0 * spineLocal, x1 * spineLocal},
        {"first key equal to the base",
         {TKeyUnifyFlag::EqualBaseTransformCheck},
         fixture.Node,
         TMatrix3D::CreateTranslation({100, 0, 0}),
         x1,
         {100, 0, 0}},
        {"first key unlike the base",
         {TKeyUnifyFlag::EqualBaseTransformCheck},
         fixture.Node,
         x0 * local,
         x1 * local},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new animation is needed for each case because unifying replaces the position track
        // with the merged one. The fixture is shared, since the stage only refers to its nodes.
        TAnimationDef animation(&fixture.Model);
        TAnimationStageDef* stage = AddStage(animation, "s");
        stage->SetReference(c.Reference);
        stage->SetKeyUnifyFlags(c.Flags);
        auto* position = AddTrack<TPoint3DInterpolatorDef>(*stage, "Position.Point");
        position->AddKey(0, c.FirstKey, TInterpolationType::Linear);
        position->AddKey(1, {3, 0, 0}, TInterpolationType::Linear);
        animation.UnifyInterpolators({}, nullptr);
        const TTransformationInterpolatorDef* merged = Merged(*stage);
        ASSERT_NE(merged, nullptr);
        ASSERT_EQ(merged->KeyCount(), 2);
        ExpectMatrixNear(merged->Key(0)->GetValue(), c.First);
        ExpectMatrixNear(merged->Key(1)->GetValue(), c.Second);
    }
}

// The position track has three keys and sets the number of merged keys; the scale track has only
// two, so it is sampled at evenly spaced times. Key 1 of 3 samples at 1 / 2 = 0.5, halfway between
// scales 1 and 3, which gives 2. The merged duration is the longest of the merged tracks, here 3 s
// over 0.5 s.
TEST(Animations, UnifyMergesTracksIntoMatrixKeys) {
    TAnimationDef animation(nullptr);
    TAnimationStageDef* stage = AddStage(animation, "S1");
    auto* position = AddTrack<TPoint3DInterpolatorDef>(*stage, "Position.Point", 0.5f);
    position->AddKey(0.2f, {0, 0, 0}, TInterpolationType::Quadratic);
    position->AddKey(0.5f, {1, 0, 0}, TInterpolationType::Sinusoidal);
    position->AddKey(0.8f, {2, 0, 0}, TInterpolationType::Bounce);
    auto* scale = AddTrack<TPoint3DInterpolatorDef>(*stage, "Scale.Point", 3.0f);
    scale->AddKey(0, {1, 1, 1}, TInterpolationType::Linear);
    scale->AddKey(1, {3, 3, 3}, TInterpolationType::Linear);
    // A point track whose path is not one of the recognised ones; it must come through the merge
    // untouched.
    auto* other = AddTrack<TPoint3DInterpolatorDef>(*stage, "Other.Point");
    animation.UnifyInterpolators({}, nullptr);

    const TTransformationInterpolatorDef* merged = Merged(*stage);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetId(), "S1_transform_merged_3");
    EXPECT_FLOAT_EQ(merged->GetDuration(), 3.0f);
    EXPECT_EQ(merged->GetStage(), stage);
    ASSERT_EQ(merged->KeyCount(), 3);
    // Scale is sampled at 0, 0.5 and 1 (the key time it gives is the sampled time); the key's
    // easing is the last present component's, the scale's Linear after sampling.
    const float scales[] = {1, 2, 3};
    // At each index the expected time is the larger of the position key and the sampled time: 0.2
    // over 0, 0.5 for both, and 1 over 0.8.
    const float times[] = {0.2f, 0.5f, 1};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Scaling and translation do not commute, so the order of this product is part of the
        // expected result: the scale stands on the left and the translation on the right.
        ExpectMatrixNear(merged->Key(k)->GetValue(),
                         TMatrix3D::CreateScaling({scales[k], scales[k], scales[k]}) *
                             TMatrix3D::CreateTranslation({float(k), 0, 0}));
        EXPECT_FLOAT_EQ(merged->Key(k)->GetKey(), times[k]);
        EXPECT_EQ(merged->Key(k)->GetInterpolation(), TInterpolationType::Linear);
    }
    // The recognised tracks are gone, the other one stays.
    ASSERT_EQ(stage->GetInterpolators().Count(), 2);
    // The untouched track keeps its place at the front, and the merged one follows it.
    EXPECT_EQ(stage->GetInterpolators()[0], other);
}

// With a position track alone there is nothing to sample, so its key times and easing pass
// straight into the merged keys. Compare the case with a scale track, where the times and easing
// change.
TEST(Animations, UnifyKeepsAPositionTracksTimesAndEasing) {
    TAnimationDef animation(nullptr);
    TAnimationStageDef* stage = AddStage(animation, "S1");
    AddTrack<TPoint3DInterpolatorDef>(*stage, "Unrelated");
    auto* position = AddTrack<TPoint3DInterpolatorDef>(*stage, "Position.Point");
    position->AddKey(0.2f, {1, 0, 0}, TInterpolationType::Elastic);
    position->AddKey(0.8f, {2, 0, 0}, TInterpolationType::Circular);
    animation.UnifyInterpolators({}, nullptr);
    const TTransformationInterpolatorDef* merged = Merged(*stage);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetId(), "S1_transform_merged_2");
    EXPECT_FLOAT_EQ(merged->GetDuration(), 1.0f);
    ASSERT_EQ(merged->KeyCount(), 2);
    EXPECT_FLOAT_EQ(merged->Key(0)->GetKey(), 0.2f);
    EXPECT_EQ(merged->Key(0)->GetInterpolation(), TInterpolationType::Elastic);
    EXPECT_FLOAT_EQ(merged->Key(1)->GetKey(), 0.8f);
    EXPECT_EQ(merged->Key(1)->GetInterpolation(), TInterpolationType::Circular);
}

TEST(Animations, UnifyEdgeTracks) {
    // A lone leading key samples the other tracks at their start.
    TAnimationDef animation(nullptr);
    TAnimationStageDef* single = AddStage(animation, "single");
    // A single key leaves no interval to spread samples over, so dividing the index by the key
    // count minus one would be 0 / 0. The scale is taken at time 0 instead, giving 2, and its
    // second key adds no merged key.
    AddTrack<TPoint3DInterpolatorDef>(*single, "Position.Point")
        ->AddKey(0, {5, 0, 0}, TInterpolationType::Linear);
    auto* scale = AddTrack<TPoint3DInterpolatorDef>(*single, "Scale.Point");
    scale->AddKey(0, {2, 2, 2}, TInterpolationType::Linear);
    scale->AddKey(1, {4, 4, 4}, TInterpolationType::Linear);
    // A recognised track without keys leaves an empty merged track.
    TAnimationStageDef* empty = AddStage(animation, "empty");
    AddTrack<TPoint3DInterpolatorDef>(*empty, "Scale.Point");
    // Nothing recognised: nothing changes.
    TAnimationStageDef* none = AddStage(animation, "none");
    // The path is a recognised one, but the track is of the vector type, so it is not taken as a
    // position. Path and type must both fit.
    AddTrack<TVector3DInterpolatorDef>(*none, "Position.Point");
    animation.UnifyInterpolators({}, nullptr);

    ASSERT_EQ(Merged(*single)->KeyCount(), 1);
    ExpectMatrixNear(Merged(*single)->Key(0)->GetValue(),
                     TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({5, 0, 0}));
    // The keyless scale track has been replaced by the merged one, so the count stays at one even
    // though no keys were produced.
    ASSERT_EQ(empty->GetInterpolators().Count(), 1);
    EXPECT_EQ(Merged(*empty)->KeyCount(), 0);
    EXPECT_EQ(Merged(*none), nullptr);
    EXPECT_EQ(none->GetInterpolators().Count(), 1);
}

// Angle tracks become matrices in an order chosen by the options: XYZ when none is given, and YZX
// when both YZX and XZY are set. Each case compares against the same angles converted directly
// with the expected order.
TEST(Animations, UnifyRotationKinds) {
    const TPoint3D angles{30, 45, 60};
    const std::pair<TUnifyInterpolatorOptions, TRotationOrder> orders[] = {
        {{}, EULER_XYZ},
        {{TUnifyInterpolatorOption::EulerZYX}, EULER_ZYX},
        {{TUnifyInterpolatorOption::EulerYZX, TUnifyInterpolatorOption::EulerXZY}, EULER_YZX},
        {{TUnifyInterpolatorOption::EulerXZY}, EULER_XZY},
    };
    for (const auto& [options, order] : orders) {
        SCOPED_TRACE(order);
        TAnimationDef animation(nullptr);
        TAnimationStageDef* stage = AddStage(animation, "s");
        AddTrack<TPoint3DInterpolatorDef>(*stage, "RotationAngle.Point")
            ->AddKey(0, angles, TInterpolationType::Linear);
        animation.UnifyInterpolators(options, nullptr);
        ExpectMatrixNear(Merged(*stage)->Key(0)->GetValue(),
                         TMatrixUtils::MatrixToMatrix3D(
                             TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, order)));
    }

    // A vector track wins over a quaternion track and is read as (x, y, z, w).
    const TQuaternion3D q = TQuaternion3D::Create({1, 2, 3}, 0.8f);
    TAnimationDef animation(nullptr);
    TAnimationStageDef* stage = AddStage(animation, "s");
    // This rotation differs from q and is added first, so the final matrix shows which of the two
    // tracks was used.
    AddTrack<TQuaternion3DInterpolatorDef>(*stage, "Quaternion")
        ->AddKey(0, TQuaternion3D::Create({0, 1, 0}, 2.0f), TInterpolationType::Linear);
    AddTrack<TVector3DInterpolatorDef>(*stage, "RotationAngle.Vector")
        ->AddKey(0, {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart}, TInterpolationType::Linear);
    animation.UnifyInterpolators({}, nullptr);
    ExpectMatrixNear(Merged(*stage)->Key(0)->GetValue(), q.ToMatrix3D());
    // The quaternion track is removed along with the vector track although its value was not used,
    // leaving just the merged track.
    EXPECT_EQ(stage->GetInterpolators().Count(), 1);
}

// The callback runs for each merged key and may change its time, matrix and easing through the
// references it receives. An exception ends the work on that stage only: it is logged with the
// stage id, and the next stage is still unified.
TEST(Animations, UnifyCallbackEditsKeysAndAFailingStageIsLogged) {
    TAnimationDef animation(nullptr);
    TAnimationStageDef* failing = AddStage(animation, "bad");
    AddTrack<TPoint3DInterpolatorDef>(*failing, "Position.Point")
        ->AddKey(0, {1, 0, 0}, TInterpolationType::Linear);
    TAnimationStageDef* good = AddStage(animation, "good");
    AddTrack<TPoint3DInterpolatorDef>(*good, "Position.Point")
        ->AddKey(0.25f, {1, 0, 0}, TInterpolationType::Linear);

    // Must exist before the call so that the message logged during it is captured.
    TLogCapture log;
    std::vector<std::string> seen;
    animation.UnifyInterpolators(
        {}, [&](TAnimationStageDef* AStage, float& ATime, TMatrix3D& AMatrix, TInterpolationType& AType) {
            seen.push_back(AStage->GetId());
            // Throws before the edits below, so the failing stage gets no key; the id is recorded
            // first, which proves the callback was reached for both stages.
            if (AStage == failing)
                throw Exception("boom");
            EXPECT_FLOAT_EQ(ATime, 0.25f);
            ATime = 0.75f;
            AMatrix = AMatrix * TMatrix3D::CreateScaling({2, 2, 2});
            AType = TInterpolationType::Quintic;
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"bad", "good"}));
    EXPECT_TRUE(log.Contains("failed to unify stage interpolators: bad\r\nboom"));
    // The failed stage keeps the merged track it had made, empty, and its own track.
    EXPECT_EQ(failing->GetInterpolators().Count(), 2);
    // The merged track is attached before its keys are filled in, and the source tracks are
    // removed only after that succeeds. A failure in between therefore leaves both, and code that
    // looks for a merged track must accept one without keys.
    EXPECT_EQ(Merged(*failing)->KeyCount(), 0);
    const auto* key = Merged(*good)->Key(0);
    EXPECT_FLOAT_EQ(key->GetKey(), 0.75f);
    EXPECT_EQ(key->GetInterpolation(), TInterpolationType::Quintic);
    // The callback multiplied on the right, so the expected product is the key's translation
    // followed by the scaling, not the reverse.
    ExpectMatrixNear(key->GetValue(),
                     TMatrix3D::CreateTranslation({1, 0, 0}) * TMatrix3D::CreateScaling({2, 2, 2}));
}

} // namespace
