/*
 * Exercises keyframe tracks for points, vectors, quaternions, matrices and meshes: finding the
 * pair of keys around a time, blending between them, normalising times, and writing and reading
 * JSON. Most tables build a fresh track per case, so no state carries from one row to the next. A
 * track takes its stage in the constructor; a null stage is enough except where the JSON is
 * expected to name one. Error texts are compared in full, so rewording a message in the library
 * breaks the matching row here.
 */
#include "TestGeometry.h"
#include "TestText.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "platform/objects/Platform.Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using VantrelTest::ExpectMatrixNear;
using VantrelTest::ParseObject;
using namespace Vantrel;

constexpr float kPi = std::numbers::pi_v<float>;

// A point track over X only.
void AddXKeys(TPoint3DInterpolatorDef& ATrack, const std::vector<float>& ATimes,
              const std::vector<float>& AXs) {
    // Indexes AXs by the position in ATimes, so AXs must be at least as long. Keys go in exactly
    // as listed, without sorting, which the out-of-order case relies on.
    for (size_t i = 0; i < ATimes.size(); ++i)
        ATrack.AddKey(ATimes[i], {AXs[i], 0, 0}, TInterpolationType::Quadratic);
}

// One lookup at time Delta on a track built from Times and Xs. X is compared only when Found is
// true; the rows that expect no result leave it at 0.
struct TPointTrackCase {
    const char* Name;
    std::vector<float> Times;
    std::vector<float> Xs;
    float Delta;
    bool Found;
    float X;
};

// The keys are stored as Quadratic, yet the blend must be plain linear and must report Linear: a
// quarter of the way from 0 to 10 gives 2.5, where squaring the fraction would give 0.625. Both
// ends of a pair count as inside it, but a pair whose keys share one time has no width to divide
// by and yields nothing.
TEST(Interpolators, PointTrackFindsTheFirstEnclosingPairInListOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TPointTrackCase cases[] = {
        {"quarter of one pair", {0, 1}, {0, 10}, 0.25f, true, 2.5f},
        {"second pair halfway", {0, 0.5f, 1}, {0, 10, 20}, 0.75f, true, 15},
        {"shared time takes the earlier pair", {0, 0.5f, 1}, {0, 10, 20}, 0.5f, true, 10},
        {"start of the track", {0, 1}, {4, 10}, 0, true, 4},
        {"end of the track", {0, 1}, {4, 10}, 1, true, 10},
        {"pair sharing one time", {0.5f, 0.5f}, {3, 7}, 0.5f, false, 0},
        {"before the first key", {0, 1}, {0, 10}, -0.1f, false, 0},
        {"after the last key", {0, 1}, {0, 10}, 1.1f, false, 0},
        {"NaN time", {0, 1}, {0, 10}, nan, false, 0},
        {"a single key", {0}, {5}, 0, false, 0},
        {"keys out of order", {1, 0}, {10, 0}, 0.5f, false, 0},
    };
    for (const TPointTrackCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPoint3DInterpolatorDef track(nullptr);
        AddXKeys(track, c.Times, c.Xs);
        // Start values that no expected result uses, so the else branch can tell that a failed
        // lookup left its output arguments untouched. Bounce differs both from the stored
        // Quadratic and from the reported Linear.
        float key = -7;
        TInterpolationType type = TInterpolationType::Bounce;
        TPoint3D value{-1, -2, -3};
        ASSERT_EQ(track.ComputeInterpolatedKey(c.Delta, key, type, value), c.Found);
        if (c.Found) {
            EXPECT_FLOAT_EQ(value.X, c.X);
            // The key handed back is the requested time itself, not the time of the key that
            // starts the pair.
            EXPECT_FLOAT_EQ(key, c.Delta);
            EXPECT_EQ(type, TInterpolationType::Linear);
        } else {
            EXPECT_EQ(key, -7);
            EXPECT_EQ(type, TInterpolationType::Bounce);
            EXPECT_EQ(value.X, -1);
            EXPECT_EQ(value.Z, -3);
        }
    }
    TPoint3DInterpolatorDef track(nullptr);
    AddXKeys(track, {0, 0.5f, 1}, {0, 10, 20});
    // Left unset on purpose of the call: FindKeys has to fill both pointers, and the assertion
    // stops the test before they are read if it reports failure. Time 0.5 lies in both pairs, 0 to
    // 0.5 and 0.5 to 1, and the first in list order wins. Comparing addresses shows that the
    // track's own keys come back rather than copies.
    TPoint3DInterpolatorDef::TKey* start;
    TPoint3DInterpolatorDef::TKey* stop;
    ASSERT_TRUE(track.FindKeys(0.5f, start, stop));
    EXPECT_EQ(start, track.Key(0));
    EXPECT_EQ(stop, track.Key(1));
}

// Times are divided by the last key's time, which becomes the duration: 0, 2, 4 turns into 0, 0.5,
// 1 with duration 4. The last key counts, not the largest, so 0, 4, 2 gives 0, 2, 1 and leaves a
// time above 1. A last time of zero cannot be a divisor, so the times stay and the duration
// becomes 0. An empty track keeps its duration.
TEST(Interpolators, NormalizeKeyTimeValues) {
    struct TCase {
        const char* Name;
        std::vector<float> Times;
        float Duration;
        std::vector<float> ExpectedTimes;
        float ExpectedDuration;
    };
    const TCase cases[] = {
        {"no keys", {}, 3, {}, 3},
        {"one key gets a twin at 1", {0}, 0, {0, 1}, 1},
        {"one key keeps a positive duration", {0.25f}, 2, {0.25f, 1}, 2},
        {"scaled by the last time", {0, 2, 4}, 1, {0, 0.5f, 1}, 4},
        {"last time within 1e-6 of one", {0, 1.0000005f}, 7, {0, 1.0000005f}, 1.0000005f},
        {"last time zero", {0.5f, 0}, 7, {0.5f, 0}, 0},
        {"last is not the largest", {0, 4, 2}, 1, {0, 2, 1}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPoint3DInterpolatorDef track(nullptr);
        track.SetDuration(c.Duration);
        // The value's X repeats the key's time, so the twin made for a single key can later be
        // traced back to the key it was copied from.
        for (float time : c.Times)
            track.AddKey(time, {time, 0, 0}, TInterpolationType::Cubic);
        track.NormalizeKeyTimeValues();
        ASSERT_EQ(track.KeyCount(), static_cast<int>(c.ExpectedTimes.size()));
        for (int i = 0; i < track.KeyCount(); ++i)
            EXPECT_FLOAT_EQ(track.Key(i)->GetKey(), c.ExpectedTimes[static_cast<size_t>(i)]);
        EXPECT_FLOAT_EQ(track.GetDuration(), c.ExpectedDuration);
        // A lone key gets a second one at time 1 with the same value and easing, which gives
        // lookups a pair to work with. The first key stays where it was, at 0.25 for example, and
        // only a duration that is not positive is replaced by 1.
        if (c.Times.size() == 1) {
            EXPECT_EQ(track.Key(1)->GetValue().X, c.Times[0]);
            EXPECT_EQ(track.Key(1)->GetInterpolation(), TInterpolationType::Cubic);
        }
    }
}

// The list of times decides how many keys are made. A single value serves all three of them, while
// an easing that is not given falls back to Linear.
TEST(Interpolators, AddKeysFillsValuesForwardAndEasingWithLinear) {
    TPoint3DInterpolatorDef track(nullptr);
    track.AddKeys({0, 0.5f, 1}, {{1, 2, 3}}, {});
    ASSERT_EQ(track.KeyCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(track.Key(i)->GetValue().Z, 3);
        EXPECT_EQ(track.Key(i)->GetInterpolation(), TInterpolationType::Linear);
    }

    TPoint3DInterpolatorDef mixed(nullptr);
    // Three times against four values: the surplus value 4 is ignored. The lone Back applies to
    // the first key and is not carried on to the others, unlike a lone value.
    mixed.AddKeys({0, 1, 2}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {TInterpolationType::Back});
    ASSERT_EQ(mixed.KeyCount(), 3);
    EXPECT_EQ(mixed.Key(0)->GetInterpolation(), TInterpolationType::Back);
    EXPECT_EQ(mixed.Key(1)->GetInterpolation(), TInterpolationType::Linear);
    EXPECT_EQ(mixed.Key(2)->GetValue().X, 3);

    // With no value at all there is nothing to repeat, so the call raises. The count afterwards
    // must be zero: the lists are refused before a key has been added, not halfway through.
    TPoint3DInterpolatorDef empty(nullptr);
    try {
        empty.AddKeys({0, 1, 2}, {}, {});
        FAIL() << "no values accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to add multiple interpolator keys - array length differs");
    }
    EXPECT_EQ(empty.KeyCount(), 0);
}

// The stage is given an id because a track writes its stage by that id and not as a nested object.
// The values differ from the defaults a reader would fill in, such as a duration of 1, so a lost
// property shows up.
TEST(Interpolators, JsonWritesTypeTwiceAndReadsBack) {
    TAnimationDef animation(nullptr);
    TAnimationStageDef stage(&animation);
    stage.SetId("stage1");
    TPoint3DInterpolatorDef track(&stage);
    track.SetId("pos");
    track.SetPath("Position.Point");
    track.SetDuration(2.5f);
    track.SetLoop(false);
    track.AddKey(0.1f, {1, -2, 3.5f}, TInterpolationType::Elastic);
    track.AddKey(1, {4, 5, 6}, TInterpolationType::Linear);

    const auto json = track.ToJSON();
    std::vector<std::string> names;
    for (const auto& pair : *json)
        names.push_back(pair.Name());
    // Pins the order of the properties as well as their names, including both occurrences of Type.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Type", "Id", "Type", "Stage", "Duration", "Loop", "Path", "Keys"}));
    // The two Type entries are fetched by position, since a lookup by name could not tell them
    // apart. The first holds the qualified class name and the other the bare one.
    EXPECT_EQ(json->Pairs(0).JsonValue()->Value(), "Vantrel.DefTypes.TPoint3DInterpolatorDef");
    EXPECT_EQ(json->Pairs(2).JsonValue()->Value(), "TPoint3DInterpolatorDef");
    EXPECT_EQ(json->GetValue("Stage")->Value(), "stage1");

    // Goes through text and the parser rather than handing over the object tree, so number
    // formatting and string quoting are covered too.
    auto reparsed = ParseObject(json->ToJSON());
    TPoint3DInterpolatorDef read(nullptr);
    read.FromJSON(nullptr, *reparsed);
    EXPECT_EQ(read.GetId(), "pos");
    EXPECT_EQ(read.GetPath(), "Position.Point");
    EXPECT_FLOAT_EQ(read.GetDuration(), 2.5f);
    EXPECT_FALSE(read.GetLoop());
    ASSERT_EQ(read.KeyCount(), 2);
    // An exact comparison: 0.1 has no exact binary form, so the text must carry enough digits to
    // come back as the same Single.
    EXPECT_EQ(read.Key(0)->GetKey(), 0.1f);
    EXPECT_EQ(read.Key(0)->GetInterpolation(), TInterpolationType::Elastic);
    EXPECT_EQ(read.Key(0)->GetValue(), (TPoint3D{1, -2, 3.5f}));
    EXPECT_EQ(read.Key(1)->GetValue(), (TPoint3D{4, 5, 6}));

    // A track without a stage still writes the Stage property, holding null, so the set of names
    // does not depend on the parent.
    TPoint3DInterpolatorDef orphan(nullptr);
    EXPECT_EQ(orphan.ToJSON()->GetValue("Stage")->Kind(), TJSONKind::Null);
}

// Each kind has its own text form for a key's value, hence one pass per kind. The path is set on
// each track because reading refuses an object that has none.
TEST(Interpolators, EveryKindRoundTripsItsValues) {
    TTransformationInterpolatorDef matrices(nullptr);
    matrices.SetPath("Transform");
    const TMatrix3D m = TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateRotationZ(0.5f) *
                        TMatrix3D::CreateTranslation({7, 8, 9});
    matrices.AddKey(0, m, TInterpolationType::Linear);
    TTransformationInterpolatorDef matricesRead(nullptr);
    matricesRead.FromJSON(nullptr, *ParseObject(matrices.ToJSON()->ToJSON()));
    ExpectMatrixNear(matricesRead.Key(0)->GetValue(), m, 1e-6f);

    TQuaternion3DInterpolatorDef quaternions(nullptr);
    quaternions.SetPath("Quaternion");
    quaternions.AddKey(0, TQuaternion3D::Create(0.1f, 0.2f, 0.3f, 0.9f), TInterpolationType::Back);
    TQuaternion3DInterpolatorDef quaternionsRead(nullptr);
    quaternionsRead.FromJSON(nullptr, *ParseObject(quaternions.ToJSON()->ToJSON()));
    EXPECT_EQ(quaternionsRead.Key(0)->GetValue(), TQuaternion3D::Create(0.1f, 0.2f, 0.3f, 0.9f));

    TVector3DInterpolatorDef vectors(nullptr);
    vectors.SetPath("RotationAngle.Vector");
    vectors.AddKey(0.5f, {1, 2, 3, 4}, TInterpolationType::Bounce);
    TVector3DInterpolatorDef vectorsRead(nullptr);
    vectorsRead.FromJSON(nullptr, *ParseObject(vectors.ToJSON()->ToJSON()));
    const TVector3D v = vectorsRead.Key(0)->GetValue();
    // The four components are compared as one list, so W is checked along with the other three.
    EXPECT_EQ((std::vector<float>{v.X, v.Y, v.Z, v.W}), (std::vector<float>{1, 2, 3, 4}));

    TMeshInterpolatorDef meshes(nullptr);
    meshes.SetPath("Mesh");
    meshes.AddKey(0, {{1, 2, 3}, {4, 5, 6}}, TInterpolationType::Linear);
    TMeshInterpolatorDef meshesRead(nullptr);
    meshesRead.FromJSON(nullptr, *ParseObject(meshes.ToJSON()->ToJSON()));
    EXPECT_EQ(meshesRead.Key(0)->GetValue(), (std::vector<TPoint3D>{{1, 2, 3}, {4, 5, 6}}));
}

// Loop, Duration and Keys may be missing and then read as false, 1 and an empty list. Path has no
// default, and neither do the three parts of a key.
TEST(Interpolators, ReadDefaultsAndFailures) {
    TPoint3DInterpolatorDef defaults(nullptr);
    defaults.FromJSON(nullptr, *ParseObject(R"({"Id":"a","Path":"Scale.Point"})"));
    EXPECT_FALSE(defaults.GetLoop());
    EXPECT_FLOAT_EQ(defaults.GetDuration(), 1.0f);
    EXPECT_EQ(defaults.KeyCount(), 0);
    // A key that rounds to the largest Single reads as it.
    defaults.FromJSON(nullptr, *ParseObject(R"({"Path":"p","Keys":[{"Key":3.4028235e38,"Interpolation":1,)"
                                            R"("Value":"0 0 0"}]})"));
    ASSERT_EQ(defaults.KeyCount(), 1);
    EXPECT_EQ(defaults.Key(0)->GetKey(), std::numeric_limits<float>::max());

    struct TCase {
        const char* Json;
        const char* Message;
    };
    // An interpolation number is checked before it becomes an enum value: -1 and 11 lie outside,
    // and 1.5 is refused instead of being cut to 1. For the time, the limit is what rounds to a
    // finite Single: 3.4028235e38 still rounds down to the largest one, while 3.4028236e38 is past
    // the halfway point and would become infinity.
    const TCase cases[] = {
        {R"({"Id":"a"})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":3})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":"p","Keys":[{"Interpolation":0,"Value":"0 0 0"}]})",
         "failed to load interpolator key - key value not found"},
        {R"({"Path":"p","Keys":[{"Key":0,"Value":"0 0 0"}]})",
         "failed to load interpolator key - key interpolation method not found"},
        {R"({"Path":"p","Keys":[{"Key":0,"Interpolation":11,"Value":"0 0 0"}]})",
         "failed to load interpolator key - interpolation method 11 out of range"},
        {R"({"Path":"p","Keys":[{"Key":0,"Interpolation":-1,"Value":"0 0 0"}]})",
         "failed to load interpolator key - interpolation method -1 out of range"},
        {R"({"Path":"p","Keys":[{"Key":0,"Interpolation":1.5,"Value":"0 0 0"}]})",
         "failed to load interpolator key - interpolation method 1.5 out of range"},
        {R"({"Path":"p","Keys":[{"Key":0,"Interpolation":1}]})",
         "failed to load interpolator key - key data value not found"},
        {R"({"Path":"p","Keys":[{"Key":"0","Interpolation":1,"Value":"0 0 0"}]})",
         "Invalid class typecast: \"Key\" is not a number"},
        {R"({"Path":"p","Keys":[{"Key":3.4028236e38,"Interpolation":1,"Value":"0 0 0"}]})",
         "invalid json value for \"Key\": 3.4028236e38: expected a number in the Single range"},
        {R"({"Path":"p","Keys":[{"Key":-1e39,"Interpolation":1,"Value":"0 0 0"}]})",
         "invalid json value for \"Key\": -1e39: expected a number in the Single range"},
        {R"({"Path":"p","Keys":[1]})", "Invalid class typecast: an element of \"Keys\" is not an object"},
        {R"({"Path":"p","Keys":{}})", "Invalid class typecast: \"Keys\" is not an array"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Json);
        TPoint3DInterpolatorDef track(nullptr);
        try {
            track.FromJSON(nullptr, *ParseObject(c.Json));
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "read";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(Interpolators, SphericalBlendsOfVectorsAndQuaternions) {
    const TQuaternion3D q0 = TQuaternion3D::Create({0, 1, 0}, 0);
    const TQuaternion3D q90 = TQuaternion3D::Create({0, 1, 0}, kPi / 2);
    const TQuaternion3D q45 = TQuaternion3D::Create({0, 1, 0}, kPi / 4);
    // Lays a quaternion out as a vector with the real part in W, so that both kinds of track can
    // be held to the same expectations.
    auto asVector = [](const TQuaternion3D& Q) {
        return TVector3D{Q.ImagPart.X, Q.ImagPart.Y, Q.ImagPart.Z, Q.RealPart};
    };

    TVector3DInterpolatorDef vectors(nullptr);
    vectors.AddKey(0, asVector(q0), TInterpolationType::Linear);
    vectors.AddKey(1, asVector(q90), TInterpolationType::Linear);
    TQuaternion3DInterpolatorDef quaternions(nullptr);
    quaternions.AddKey(0, q0, TInterpolationType::Linear);
    quaternions.AddKey(1, q90, TInterpolationType::Linear);

    const std::pair<float, TQuaternion3D> expectations[] = {{0, q0}, {0.5f, q45}, {1, q90}};
    for (const auto& [t, expected] : expectations) {
        SCOPED_TRACE(t);
        float key;
        TInterpolationType type;
        TVector3D v;
        ASSERT_TRUE(vectors.ComputeInterpolatedKey(t, key, type, v));
        EXPECT_NEAR(v.X, expected.ImagPart.X, 1e-6f);
        EXPECT_NEAR(v.Y, expected.ImagPart.Y, 1e-6f);
        EXPECT_NEAR(v.W, expected.RealPart, 1e-6f);
        TQuaternion3D q;
        ASSERT_TRUE(quaternions.ComputeInterpolatedKey(t, key, type, q));
        // Compared as matrices because a quaternion and its negation describe the same rotation;
        // comparing components would reject a correct result with flipped signs.
        ExpectMatrixNear(q.ToMatrix3D(), expected.ToMatrix3D(), 1e-6f);
    }
}

// Even at times 0 and 1 the result goes through the blend, so a key has to survive being taken
// apart and put together again. The first matrix uses uneven scaling and a tilted axis to make
// that demanding; the tolerance allows for the rounding on the way.
TEST(Interpolators, TransformationKeysRoundTripThroughTheBlend) {
    const TMatrix3D a = TMatrix3D::CreateScaling({2, 3, 0.5f}) * TMatrix3D::CreateRotation({1, 2, 3}, 0.7f) *
                        TMatrix3D::CreateTranslation({4, -5, 6});
    const TMatrix3D b = TMatrix3D::CreateScaling({1, 1, 1}) * TMatrix3D::CreateRotationY(kPi / 2) *
                        TMatrix3D::CreateTranslation({8, 5, 0});
    TTransformationInterpolatorDef track(nullptr);
    track.AddKey(0, a, TInterpolationType::Linear);
    track.AddKey(1, b, TInterpolationType::Linear);
    float key;
    TInterpolationType type;
    TMatrix3D value;
    ASSERT_TRUE(track.ComputeInterpolatedKey(0, key, type, value));
    ExpectMatrixNear(value, a, 1e-5f);
    ASSERT_TRUE(track.ComputeInterpolatedKey(1, key, type, value));
    ExpectMatrixNear(value, b, 1e-5f);

    // Scale, rotation and position blend separately: halfway from 1 to 3 is 2, from 0 to 90
    // degrees is 45, from 0 to 10 is 5. Averaging matrix entries would fail, since the first entry
    // would be (1 + 0) / 2 = 0.5 instead of 2 · cos 45° = 1.414.
    TTransformationInterpolatorDef turn(nullptr);
    turn.AddKey(0, TMatrix3D::CreateTranslation({0, 0, 0}), TInterpolationType::Linear);
    turn.AddKey(1,
                TMatrix3D::CreateScaling({3, 3, 3}) * TMatrix3D::CreateRotationY(kPi / 2) *
                    TMatrix3D::CreateTranslation({10, 0, 0}),
                TInterpolationType::Linear);
    ASSERT_TRUE(turn.ComputeInterpolatedKey(0.5f, key, type, value));
    ExpectMatrixNear(value,
                     TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateRotationY(kPi / 4) *
                         TMatrix3D::CreateTranslation({5, 0, 0}),
                     1e-5f);
}

// Mesh keys can be stored and read back, but asking for a value between them raises, even though
// 0.5 has a key on either side.
TEST(Interpolators, MeshTracksAreNotBlended) {
    TMeshInterpolatorDef track(nullptr);
    track.AddKey(0, {{0, 0, 0}}, TInterpolationType::Linear);
    track.AddKey(1, {{1, 0, 0}}, TInterpolationType::Linear);
    float key;
    TInterpolationType type;
    std::vector<TPoint3D> value;
    try {
        track.ComputeInterpolatedKey(0.5f, key, type, value);
        FAIL() << "blended";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
    }
}

} // namespace
