// Key animations and model animations on a hand-moved clock: key values per component, the
// blends against glm, path resolution and its cache, loading, the off-line step, start from the
// current value; model animations built from definitions in a small test model, the manager, forced
// steps, the on-line step's bracket, moving animations between managers, copies and the frame
// cache driving the real classes.
#include "ManualClock.h"
#include "TestGeometry.h"

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Cache.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/scene/Vantrel.Animation.h"
#include "lib/scene/Vantrel.Group.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/utils/Vantrel.Utils.Quaternions.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::ExpectPointNear;

// A node that publishes a point whose writes record whether the model was inside an update.
class TProbe : public TVantrelGroup {
    PLATFORM_CLASS(TProbe, TVantrelGroup)
public:
    explicit TProbe(TComponent* AOwner) : TVantrelGroup(AOwner) {}
    TPoint3D GetProbe() const { return FProbe; }
    // Writes goes up on every call, while WritesInsideUpdate goes up when the parent is a control
    // that is between its begin and end of an update. A parent that is no TControl3D leaves the
    // second counter alone. Tests compare the two counters, so a write outside the bracket shows
    // as a difference between them.
    void SetProbe(const TPoint3D& AValue) {
        FProbe = AValue;
        ++Writes;
        if (auto* model = dynamic_cast<TControl3D*>(Parent()))
            WritesInsideUpdate += model->IsUpdating() ? 1 : 0;
    }
    bool GetSkinned() const { return Skinned; }
    // The start value lies outside what the tests' key values on Probe blend to, so reading (99,
    // 99, 99) back means that nothing was written. The field is public so that a test can put the
    // marker back without going through SetProbe and without raising the write counters.
    TPoint3D FProbe{99, 99, 99};
    int Writes = 0;
    int WritesInsideUpdate = 0;
    // Published without a setter, so a track cannot animate it. The test for starting from the
    // current value sets the field directly to make a probe pass for a skinned joint.
    bool Skinned = false;
};

// The model component's side of an animation: a mesh root with its manager, made by its
// constructor, that the frame cache can play on.
class TAnimModel : public TVantrelMesh, public IVantrelAnimatedModel, public IVantrelModel {
    PLATFORM_CLASS(TAnimModel, TVantrelMesh)
    PLATFORM_FIELDS(PLATFORM_REF_FIELD(FManager))
public:
    explicit TAnimModel(TComponent* AOwner) : TVantrelMesh(AOwner) {}
    // The manager is made here with the model as its owner, after the base class has finished its
    // own construction. A duplicate of the model runs this too and so has a manager before
    // anything is copied into it. ACopiedModelPlaysItsOwnAnimations relies on that when it
    // compares component counts.
    void AfterConstruction() override {
        TVantrelMesh::AfterConstruction();
        FManager = Platform::Create<TVantrelAnimationManager>(this);
    }
    using TVantrelMesh::LoadFromDefinition;
    void LoadFromDefinition(std::shared_ptr<TModelDef>) override {}
    std::shared_ptr<TModelDef> GetDef() const override { return nullptr; }
    IVantrelMesh* GetRootMesh() override { return this; }
    IVantrelAnimation* GetAnimation(const TAnimationDef* ADef) override {
        return FManager->GetAnimation(ADef);
    }
    std::vector<IVantrelArmature*> GetArmatures() override { return Armatures; }
    TVantrelAnimationManager* GetAnimationManager() const override { return FManager; }
    TModelDef* GetModelDefinition() const override { return ModelDef; }

    TVantrelAnimationManager* FManager = nullptr;
    // Null unless a test sets it, which is the state SetSource reports as "definition not
    // assigned". The model does not own the definition.
    TModelDef* ModelDef = nullptr;
    // Plain pointers that the model does not own. A test that puts a local armature in here has to
    // empty the list before the armature goes out of scope, because the model lives on until
    // TearDown.
    std::vector<IVantrelArmature*> Armatures;
};

// A viewport that does nothing but count requests to repaint. The other members answer with
// neutral values: no context, camera or lights, a scale of 1, and points passed through unchanged.
// A model parented to it can therefore be stepped without any rendering, and Renders tells how
// many repaints the step asked for.
class TCountingViewport : public TFmxObject, public IViewport3D {
    PLATFORM_CLASS(TCountingViewport, TFmxObject)
public:
    explicit TCountingViewport(TComponent* AOwner) : TFmxObject(AOwner) {}
    TFmxObject* GetObject() override { return this; }
    TContext3D* GetContext() override { return nullptr; }
    TCamera* GetCamera() override { return nullptr; }
    void SetCamera(TCamera*) override {}
    bool GetUsingDesignCamera() override { return false; }
    TCamera* GetCurrentCamera() override { return nullptr; }
    float GetViewportScale() override { return 1; }
    int GetLightCount() override { return 0; }
    TLight* GetLight(int) override { return nullptr; }
    void AddLight(TLight*) override {}
    void RemoveLight(TLight*) override {}
    TPointF ScreenToLocal(const TPointF& APoint) override { return APoint; }
    TPointF LocalToScreen(const TPointF& APoint) override { return APoint; }
    void NeedRender() override { ++Renders; }
    int Renders = 0;
};

PLATFORM_IMPLEMENT_CLASS(TProbe, "Tests.Animation") {
    // The name given here is the one property paths use: "Probe" on the node itself, or
    // "Tip.Probe" by way of a child. The getter and setter pair is what lets a point track write
    // it, and writes made through the path pass through SetProbe and are counted.
    c.Property("Probe", &TProbe::GetProbe, &TProbe::SetProbe);
    c.Property("Skinned", &TProbe::GetSkinned, nullptr);
}
PLATFORM_IMPLEMENT_CLASS(TAnimModel, "Tests.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TCountingViewport, "Tests.Animation") {}

// glm's constructor takes the real part first, while TVector3D holds it last as W. Passing the
// four values in their stored order would compare against a different rotation.
glm::quat Glm(const TVector3D& V) {
    return glm::quat(V.W, V.X, V.Y, V.Z);
}

// Scales by the length over all four components, which is what a rotation held as a vector needs.
// Unit(0, 0.6, 0, 0.8) has length 1 and comes back as it went in, up to rounding. At least one
// argument must be non-zero, or the division has no usable result.
TVector3D Unit(float AX, float AY, float AZ, float AW) {
    const float length = std::sqrt(AX * AX + AY * AY + AZ * AZ + AW * AW);
    return {AX / length, AY / length, AZ / length, AW / length};
}

// Root owns the components made directly on it and, through the model, the nodes and animations a
// test creates. The other pointers are plain views into that tree. A test that frees one of the
// shared nodes early has to treat the pointer as gone, as the freed component test does by setting
// Body to null.
class Animation : public ::testing::Test {
protected:
    // The model has to come before the probes, because Probe uses it both as their owner and as
    // their parent.
    void SetUp() override {
        Root = CreateOwned<TComponent>(nullptr);
        Model = Create<TAnimModel>(Root.get());
        Model->SetName("Model");
        Joint = Probe("Joint");
        Body = Probe("Body");
    }
    // The tree is freed first so that its animations are gone before the timer is touched.
    // AniTimer is shared by all tests in the process, so it is switched on again in case a test
    // left it off. The loop then drains calls queued for the main thread until CheckSynchronize
    // returns false, so none of them runs in the middle of the next test.
    void TearDown() override {
        Root.reset();
        TAnimation::AniTimer().SetEnabled(true);
        while (CheckSynchronize()) {
        }
    }
    // The node is owned by the model and is also its child, and it carries the same text as
    // component name and as qualified name. Paths such as "Body.TransformMatrix" and animation
    // definitions that refer to "Joint" find their nodes through these names.
    TProbe* Probe(const std::string& AName) {
        auto* probe = Create<TProbe>(Model);
        probe->SetName(AName);
        probe->SetParent(Model);
        probe->SetQualifiedName(AName);
        return probe;
    }
    // A skeleton of ACount matrix tracks, each on a probe of its own with keys at AKeyTimes: track
    // n lasts 0.5 + 0.25 n seconds, loops unless it is the third, turns when it is the second.
    // With AOwnSteps every track has an OnProcess handler, so it is never planned.
    struct TSkeletonSide {
        TSkeletonKeyAnimation* Skeleton = nullptr;
        // Nodes and Tracks run in parallel: entry n of one belongs to entry n of the other. A test
        // that frees a node removes both entries, otherwise ExpectSameSteps would read a freed
        // object or compare a node with another node's track.
        std::vector<TVantrelGroup*> Nodes;
        std::vector<TTransformationKeyAnimation*> Tracks;
    };
    // AMake makes the nodes (probes when not given).
    TSkeletonSide SkeletonSide(const std::string& AName, bool AOwnSteps, int ACount,
                               const std::vector<float>& AKeyTimes,
                               const std::function<TVantrelGroup*(int)>& AMake = {}) {
        TSkeletonSide result;
        result.Skeleton = Create<TSkeletonKeyAnimation>(Model);
        result.Skeleton->SetParent(Model);
        for (int n = 0; n < ACount; ++n) {
            TVantrelGroup* node = AMake ? AMake(n) : Probe(AName + std::to_string(n));
            auto* track = Create<TTransformationKeyAnimation>(Model);
            track->SetParent(node);
            track->AddElement(node, true);
            // Three tracks last 0.5, 0.75 and 1 second. With different lengths the tracks reach
            // their ends on different steps, so wrapping, turning and stopping at the end do not
            // all fall together.
            track->SetDuration(0.5f + 0.25f * float(n));
            track->SetLoop(n != 2);
            track->SetAutoReverse(n == 1);
            for (const float time : AKeyTimes) {
                auto* key = static_cast<TTransformationKey*>(track->Keys()->Add());
                key->SetKey(time);
                // The track number goes into both the angle and the height, so no two tracks carry
                // the same matrices and a value written to the wrong node is noticed. For track 1
                // and key time 0.7 the angle is 1.7 and the translation is (2.1, 1, -0.7).
                key->SetValue(node, TMatrix3D::CreateRotationY(time + float(n)) *
                                        TMatrix3D::CreateTranslation({time * 3, float(n), -time}));
            }
            // The handler does nothing. Its presence alone makes the track step by itself, which
            // gives the reference side to compare the planned side with.
            if (AOwnSteps)
                track->OnProcess = [](TObject*) {};
            result.Skeleton->AddInterpolator(track);
            result.Nodes.push_back(node);
            result.Tracks.push_back(track);
        }
        return result;
    }
    // Every node written with the same bits on both sides, every track at the same time.
    static void ExpectSameSteps(const TSkeletonSide& APlanned, const TSkeletonSide& AOwn) {
        // Walks the planned side's list, so both sides must hold equally many nodes and tracks
        // when this is called. Callers keep that up by making each change to both sides.
        for (size_t n = 0; n < APlanned.Nodes.size(); ++n) {
            SCOPED_TRACE(n);
            const TMatrix3D& a = APlanned.Nodes[n]->LocalMatrix();
            const TMatrix3D& b = AOwn.Nodes[n]->LocalMatrix();
            // Compares raw bytes and not values within a tolerance. Even a different order of
            // floating point operations in the planned step would fail here, and so would a zero
            // of the other sign, which a comparison by value lets pass.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
            EXPECT_EQ(APlanned.Tracks[n]->CurrentTime(), AOwn.Tracks[n]->CurrentTime());
            EXPECT_EQ(APlanned.Tracks[n]->TransitionTime(), AOwn.Tracks[n]->TransitionTime());
            EXPECT_EQ(APlanned.Tracks[n]->Inverse(), AOwn.Tracks[n]->Inverse());
            EXPECT_EQ(APlanned.Tracks[n]->TickCount(), AOwn.Tracks[n]->TickCount());
            EXPECT_EQ(APlanned.Tracks[n]->Running(), AOwn.Tracks[n]->Running());
        }
    }
    // A point animation of "Probe" on AElement from (0, 0, 0) at key 0 to (10, 0, 0) at key 1.
    TPoint3DKeyAnimation* PointAnimation(TComponent* AElement, float ADuration = 1) {
        auto* animation = Create<TPoint3DKeyAnimation>(Model);
        animation->SetPropertyName("Probe");
        animation->SetParent(dynamic_cast<TFmxObject*>(AElement));
        animation->AddElement(AElement, true);
        animation->SetDuration(ADuration);
        // Key times are fractions of the duration, not seconds. With ADuration 1 a step to time t
        // writes X = 10 t; with ADuration 2 the same X is reached at twice the time.
        for (float time : {0.0f, 1.0f}) {
            auto* key = static_cast<TPoint3DKey*>(animation->Keys()->Add());
            key->SetKey(time);
            key->SetValue(AElement, {10 * time, 0, 0});
        }
        return animation;
    }

    TObjectPtr<TComponent> Root;
    TAnimModel* Model = nullptr;
    TProbe* Joint = nullptr;
    TProbe* Body = nullptr;
};

TEST_F(Animation, KeysHoldAValuePerComponentWithADefaultAndAFallback) {
    auto* animation = Create<TTransformationKeyAnimation>(Model);
    auto* key = static_cast<TTransformationKey*>(animation->Keys()->Add());
    // GetValue looks in three places: the component's own entry, then the key's default, then a
    // fixed value of the key's type. This line reaches the last one, the next two expectations the
    // first and the second.
    EXPECT_EQ(key->GetValue(Joint), TMatrix3D::Identity) << "no entry: the identity";
    key->SetDefaultValue(TMatrix3D::CreateTranslation({1, 2, 3}));
    key->SetValue(Joint, TMatrix3D::CreateScaling({2, 2, 2}));
    EXPECT_EQ(key->GetValue(Joint), TMatrix3D::CreateScaling({2, 2, 2}));
    EXPECT_EQ(key->GetValue(Body), TMatrix3D::CreateTranslation({1, 2, 3})) << "no own entry: the default";

    auto* points = Create<TPoint3DKeyAnimation>(Model);
    auto* vectors = Create<TVector3DKeyAnimation>(Model);
    auto* rotations = Create<TQuaternion3DKeyAnimation>(Model);
    auto* coordinates = Create<TCoordinateKeyAnimation>(Model);
    const auto* point = static_cast<TPoint3DKey*>(points->Keys()->Add());
    const auto* vector = static_cast<TVector3DKey*>(vectors->Keys()->Add());
    const auto* rotation = static_cast<TQuaternion3DKey*>(rotations->Keys()->Add());
    const auto* coordinate = static_cast<TCoordinateKey*>(coordinates->Keys()->Add());
    EXPECT_EQ(point->GetValue(Joint), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(vector->GetValue(Joint), (TVector3D{0, 0, 0, 0}));
    // The fallback of a quaternion key is not the rotation that turns nothing, which would have a
    // real part of 1. A key left without values therefore does not stand for "no rotation".
    EXPECT_EQ(rotation->GetValue(Joint).RealPart, 0) << "all four components 0";
    EXPECT_TRUE(coordinate->GetVertices(Joint).empty());
    EXPECT_EQ(points->PropertyName(), "Position.Point");
    EXPECT_EQ(vectors->PropertyName(), "RotationAngle.Vector");
    EXPECT_EQ(rotations->PropertyName(), "Quaternion");
    EXPECT_EQ(animation->PropertyName(), "TransformMatrix");
    EXPECT_EQ(coordinates->PropertyName(), "Coordinates");
}

// A component's key values go with it, whether it was an element or only had values: nothing
// stays under its address, and a new component that joins without values of its own (the object
// heap gives it the freed one's address as often as not) gets the default.
TEST_F(Animation, AFreedComponentsKeyValuesGoWithIt) {
    auto* animation = Create<TPoint3DKeyAnimation>(Model);
    animation->SetParent(Model);
    TProbe* valued = Probe("Valued");
    animation->AddElement(Body, true);
    std::vector<TPoint3DKey*> keys;
    for (float time : {0.0f, 1.0f}) {
        auto* key = static_cast<TPoint3DKey*>(animation->Keys()->Add());
        key->SetKey(time);
        // The default lies on Y and the components' own values lie on X. A value left behind under
        // an old address would then show on the wrong axis and could not pass for the default.
        key->SetDefaultValue({0, 10, 0});
        key->SetValue(Body, {101, 0, 0});
        key->SetValue(valued, {102, 0, 0});
        keys.push_back(key);
    }
    // The addresses are kept as lookup keys for the tables and are not dereferenced after the
    // components are freed.
    const TComponent* bodyAt = Body;
    const TComponent* valuedAt = valued;
    Free(Body);
    Body = nullptr;
    Free(valued);
    for (TPoint3DKey* key : keys) {
        EXPECT_EQ(key->Values().Find(bodyAt), nullptr) << "the element's values";
        EXPECT_EQ(key->Values().Find(valuedAt), nullptr) << "values of a component never an element";
        // The default is an entry of the same table as the components' values. Three entries were
        // made (the default, Body and Valued), and with both components gone one is left.
        EXPECT_EQ(key->Values().Count(), 1) << "the default stays";
    }
    TProbe* fresh = Probe("Fresh");
    animation->AddElement(fresh, true);
    for (TPoint3DKey* key : keys)
        EXPECT_EQ(key->ValueFor(fresh), (TPoint3D{0, 10, 0}));
}

// A path that ends in a child of the element: the child's going is heard, and the next step
// writes the child that answers to the name then, not the freed one.
TEST_F(Animation, AChildThePathReachedIsResolvedAgainAfterItGoes) {
    // Each call makes a node with the same name under Joint, so the path "Tip.Probe" fits
    // whichever of them exists at the time of a step.
    const auto child = [this] {
        auto* tip = Create<TProbe>(Model);
        tip->SetName("Tip");
        tip->SetParent(Joint);
        return tip;
    };
    TProbe* tip = child();
    auto* animation = Create<TPoint3DKeyAnimation>(Model);
    animation->SetParent(Model);
    animation->SetPropertyName("Tip.Probe");
    animation->AddElement(Joint, true);
    animation->SetDuration(1);
    for (float time : {0.0f, 1.0f}) {
        auto* key = static_cast<TPoint3DKey*>(animation->Keys()->Add());
        key->SetKey(time);
        key->SetValue(Joint, {10 * time, 0, 0});
    }
    // The first quarter second resolves the path and writes (2.5, 0, 0) to the first child. The
    // second call brings the time to 0.5, so the new child is expected at (5, 0, 0). The
    // animation's own time therefore runs on although its target was replaced.
    animation->ProcessCachingTick(0, 0.25f);
    EXPECT_EQ(tip->Writes, 1);
    Free(tip);
    // Made first, so that the object heap gives it the freed child's address.
    TProbe* stranger = Probe("Stranger");
    TProbe* again = child();
    animation->ProcessCachingTick(0, 0.25f);
    EXPECT_EQ(again->Writes, 1) << "the new child is written";
    EXPECT_EQ(stranger->Writes, 0) << "nothing is written through the freed child's address";
    ExpectPointNear(again->GetProbe(), {5, 0, 0});
}

TEST_F(Animation, BlendsAgreeWithGlm) {
    const TVector3D a = Unit(0.1f, 0.2f, 0.3f, 0.9f);
    const TVector3D b = Unit(-0.4f, 0.5f, 0.1f, 0.6f);
    const TVector3D far = Unit(-0.1f, -0.2f, -0.3f, -0.9f); // a's rotation, the other sign
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(t);
        const glm::quat expected = glm::slerp(Glm(a), Glm(b), t);
        const TVector3D vector = TVector3DKeyAnimation::InterpolateVector3D(a, b, t);
        // A quaternion and its negation describe the same rotation, so the two results are
        // compared by the size of their dot product. It is 1 for unit quaternions that agree,
        // whichever sign each of them has.
        EXPECT_NEAR(std::abs(glm::dot(Glm(vector), expected)), 1, 1e-5f);

        const TQuaternion3D q = TQuaternion3DKeyAnimation::InterpolateQuaternion3D({{a.X, a.Y, a.Z}, a.W},
                                                                                   {{b.X, b.Y, b.Z}, b.W}, t);
        EXPECT_NEAR(
            std::abs(glm::dot(glm::quat(q.RealPart, q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z), expected)), 1,
            1e-5f);

        const glm::vec3 lerp = glm::mix(glm::vec3(1, 2, 3), glm::vec3(-3, 6, 0), t);
        ExpectPointNear(TPoint3DKeyAnimation::InterpolatePoint3D({1, 2, 3}, {-3, 6, 0}, t),
                        {lerp.x, lerp.y, lerp.z});

        // A turned and moved matrix is blended with a scaling so that the entries differ widely.
        // The expected result is the plain blend of each entry, so the matrix halfway is in
        // general no pure rotation or scaling. The checks read sixteen floats in a row from m11
        // on, and so need the entries to lie next to each other in memory.
        const TMatrix3D start = TMatrix3D::CreateRotationY(0.3f) * TMatrix3D::CreateTranslation({1, 2, 3});
        const TMatrix3D stop = TMatrix3D::CreateScaling({2, 3, 4});
        const glm::mat4 gStart = glm::make_mat4(&start.m11);
        const glm::mat4 gStop = glm::make_mat4(&stop.m11);
        const glm::mat4 gMix = gStart + (gStop - gStart) * t;
        const TMatrix3D mixed = TTransformationKeyAnimation::InterpolateMatrix3D(start, stop, t);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR((&mixed.m11)[i], (&gMix[0][0])[i], 1e-5f) << "entry " << i;
    }
    // The shorter arc: a rotation and its negation are the same rotation, nothing to turn.
    const TVector3D same = TVector3DKeyAnimation::InterpolateVector3D(a, far, 0.5f);
    // The arguments are one rotation in both signs. Blending their components directly would pass
    // through zero halfway, so the interpolation has to turn one sign round first.
    EXPECT_NEAR(std::abs(glm::dot(Glm(same), Glm(a))), 1, 1e-5f);

    // Coordinates: the common length blends, the start's rest stays; a longer stop adds nothing.
    const std::vector<TPoint3D> start{{0, 0, 0}, {2, 2, 2}, {5, 5, 5}};
    const std::vector<TPoint3D> shortStop{{10, 0, 0}, {4, 4, 4}};
    const std::vector<TPoint3D> blended =
        TCoordinateKeyAnimation::InterpolateCoordinates(start, shortStop, 0.5f);
    // The result has the length of the start list. At factor 0.5 the first point goes from 0 to 10
    // on X and gives 5, the second goes from 2 to 4 and gives 3, and the third has no partner and
    // stays at 5. The size is asserted because the lines below index into the list.
    ASSERT_EQ(blended.size(), 3u);
    ExpectPointNear(blended[0], {5, 0, 0});
    ExpectPointNear(blended[1], {3, 3, 3});
    ExpectPointNear(blended[2], {5, 5, 5});
    // Even at factor 1, where the stop is fully reached, the start's two points decide the length
    // and the stop's third point is dropped.
    EXPECT_EQ(TCoordinateKeyAnimation::InterpolateCoordinates(shortStop, start, 1).size(), 2u);
}

TEST_F(Animation, TheKeyPairAroundTheTimeDecidesWhatIsWritten) {
    struct TCase {
        const char* Name;
        std::vector<float> Keys; // key i holds (i, 0, 0)
        float Time;              // normalised: the duration is 1
        TPoint3D Written;        // (99, 99, 99): nothing written
    };
    // The value of key i is its index, so the expected X tells which keys were blended. In the
    // first case 0.25 lies halfway between 0 and 0.5 and gives 0.5. In the second case time 0.5
    // fits three pairs; the first one ends there with key 1 and gives 1, where the last pair would
    // have given 2.
    const TCase cases[] = {
        {"inside the first pair", {0, 0.5f, 1}, 0.25f, {0.5f, 0, 0}},
        {"a shared key time takes the earlier pair's stop", {0, 0.5f, 0.5f, 1}, 0.5f, {1, 0, 0}},
        {"one key writes nothing", {0.5f}, 0.5f, {99, 99, 99}},
        {"before the first key", {0.5f, 1}, 0.25f, {99, 99, 99}},
        {"a zero-length pair alone writes nothing", {0.5f, 0.5f}, 0.5f, {99, 99, 99}},
        {"at the end", {0, 1}, 1, {1, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Joint is shared by the cases, so the marker goes back before each one. Without it, a
        // case that expects no write would see the value of the case before.
        Joint->FProbe = {99, 99, 99};
        auto* animation = Create<TPoint3DKeyAnimation>(Model);
        animation->SetPropertyName("Probe");
        animation->AddElement(Joint, true);
        for (size_t i = 0; i < c.Keys.size(); ++i) {
            auto* key = static_cast<TPoint3DKey*>(animation->Keys()->Add());
            key->SetKey(c.Keys[i]);
            key->SetValue(Joint, {float(i), 0, 0});
        }
        animation->SetDuration(1);
        // With a duration of 1 the time passed in equals the normalised key time, so the table's
        // times can be used as they are. ProcessAt places the animation at a given time instead of
        // advancing it.
        animation->ProcessAt(0, 0, c.Time);
        ExpectPointNear(Joint->FProbe, c.Written);
        Free(animation);
    }
}

TEST_F(Animation, KeyValuesChangedBetweenStepsAreWrittenOnTheNext) {
    auto* animation = PointAnimation(Joint);
    auto* stop = static_cast<TPoint3DKey*>(animation->Keys()->Keys(1));
    animation->ProcessAt(0, 0, 0.5f);
    ExpectPointNear(Joint->FProbe, {5, 0, 0});
    stop->SetValue(Joint, {20, 0, 0});
    animation->ProcessAt(0, 0, 0.5f);
    ExpectPointNear(Joint->FProbe, {10, 0, 0});
    // Another component asked for in between, then the values changed where they are held.
    EXPECT_EQ(stop->GetValue(Body), (TPoint3D{0, 0, 0}));
    // This goes around SetValue and changes the key's table directly. Halfway between 0 and 40 the
    // next step has to write 20, so a step may not rely on SetValue alone to learn that a value
    // has changed.
    stop->Values().AddOrSetValue(Joint, {40, 0, 0});
    animation->ProcessAt(0, 0, 0.5f);
    ExpectPointNear(Joint->FProbe, {20, 0, 0});
    // With its own entry gone, Joint falls back to the key's default. The first key still holds 0,
    // so halfway to -8 gives -4.
    stop->Values().Remove(Joint);
    stop->SetDefaultValue({-8, 0, 0});
    animation->ProcessAt(0, 0, 0.5f);
    ExpectPointNear(Joint->FProbe, {-4, 0, 0});

    // A matrix track moved by Transform writes the moved keys.
    auto* matrices = Create<TTransformationKeyAnimation>(Model);
    matrices->SetParent(Body);
    matrices->AddElement(Body, true);
    matrices->SetDuration(1);
    for (float time : {0.0f, 1.0f}) {
        auto* key = static_cast<TTransformationKey*>(matrices->Keys()->Add());
        key->SetKey(time);
        key->SetValue(Body, TMatrix3D::CreateTranslation({2 * time, 0, 0}));
    }
    matrices->ProcessAt(0, 0, 0.5f);
    EXPECT_FLOAT_EQ(Body->LocalMatrix().m41, 1);
    // Transform moves both keys by 3 on Y. The blend at half time keeps its X of 1 and gains the
    // full 3 on Y, which shows that the step after it used the moved keys.
    matrices->Transform(TMatrix3D::CreateTranslation({0, 3, 0}));
    matrices->ProcessAt(0, 0, 0.5f);
    EXPECT_FLOAT_EQ(Body->LocalMatrix().m41, 1);
    EXPECT_FLOAT_EQ(Body->LocalMatrix().m42, 3);
}

// A track of one element searches a copy of the key times and blends a copy of its values: keys
// retimed, reordered, added, removed or changed inside an update bracket between steps are what
// the next step blends, as reading every key in collection order says.
TEST_F(Animation, KeysChangedBetweenStepsAreWhatTheNextStepBlends) {
    auto* animation = Create<TPoint3DKeyAnimation>(Model);
    animation->SetPropertyName("Probe");
    animation->AddElement(Joint, true);
    animation->SetDuration(1);
    TKeys* keys = animation->Keys();
    const auto add = [&](float ATime, float AValue) {
        auto* key = static_cast<TPoint3DKey*>(keys->Add());
        key->SetKey(ATime);
        key->SetValue(Joint, {AValue, 0, 0});
    };
    add(0, 0);
    add(0.25f, 10);
    add(0.5f, 30);
    add(1, 70);
    // Works out the expected point independently, by walking the keys in collection order, and
    // compares it with what the animation writes. The last time goes back from 1 to 0.2, so a
    // search that starts from the pair found last also has to work backwards.
    const auto check = [&](const char* AStage) {
        for (float t : {0.0f, 0.1f, 0.3f, 0.5f, 0.6f, 0.9f, 1.0f, 0.2f}) {
            SCOPED_TRACE(std::string(AStage) + " at " + std::to_string(t));
            TPoint3D expected{99, 99, 99};
            for (int i = 0; i + 1 < keys->Count(); ++i) {
                const auto* a = static_cast<TPoint3DKey*>(keys->Keys(i));
                const auto* b = static_cast<TPoint3DKey*>(keys->Keys(i + 1));
                // Both ends count as inside and the first fitting pair wins. When keys are out of
                // order, a pair whose second key lies before its first fits no time at all, and
                // the search goes on to the next pair.
                if (a->Key() <= t && t <= b->Key()) {
                    // A pair of zero length ends the search without a value, so the marker stays
                    // as the expected result. It does not fall through to a later pair.
                    if (b->Key() - a->Key() != 0) {
                        // The factor is worked out in double and rounded to float once at the end,
                        // which avoids the error of subtracting and dividing in float.
                        const float f = float((double(t) - a->Key()) / (double(b->Key()) - a->Key()));
                        expected = TPoint3DKeyTraits::Interpolate(a->GetValue(Joint), b->GetValue(Joint), f);
                    }
                    break;
                }
            }
            Joint->FProbe = {99, 99, 99};
            animation->ProcessAt(0, 0, t);
            ExpectPointNear(Joint->FProbe, expected);
        }
    };
    check("as made");
    // The key times now read 0, 0.75, 0.5, 1. Time 0.6 falls into the first pair and gives 8 at
    // factor 0.8. Time 0.9 fits neither of the first two pairs and is found in the last one,
    // giving 62. A search that assumes sorted keys could choose another pair.
    keys->Keys(1)->SetKey(0.75f); // now unsorted
    check("retimed");
    // Swapping the two middle keys puts the times in rising order again, but the values now run 0,
    // 30, 10, 70. The number of keys has not changed, so a copy checked by its count alone would
    // be out of date here.
    keys->Exchange(1, 2);
    check("exchanged");
    add(0.1f, -5);
    check("added");
    keys->Delete(0);
    check("deleted");
    // The check below runs while the bracket is still open. A change must reach the next step even
    // though the collection has not yet been told that the update is over.
    keys->BeginUpdate();
    keys->Exchange(0, 1);
    check("inside an update bracket");
    keys->EndUpdate();
    check("after the bracket");
    static_cast<TPoint3DKey*>(keys->Keys(0))->SetDefaultValue({1, 2, 3});
    static_cast<TPoint3DKey*>(keys->Keys(0))->Values().Remove(Joint);
    check("a value left to the default");
}

TEST_F(Animation, PathsResolveOncePerComponentAndFailuresAreTriedAgain) {
    auto* animation = Create<TTransformationKeyAnimation>(Model);
    const TPropertyInfo* property = nullptr;
    TObject* instance = nullptr;

    animation->SetPropertyName("Position.Point");
    ASSERT_TRUE(animation->FindPropertyAndInstance(Joint, property, instance));
    // The path is split at the dot: the first part leads to the object held by the node, the
    // second is looked up on that object. The instance to write to is therefore the Position
    // object and not the node.
    EXPECT_EQ(instance, Joint->Position());
    EXPECT_EQ(property->Name(), "Point");

    // A child named by the first step, with the rest as its property; kept until Stop.
    auto* animation2 = Create<TTransformationKeyAnimation>(Model);
    animation2->SetPropertyName("Body.TransformMatrix");
    ASSERT_TRUE(animation2->FindPropertyAndInstance(Model, property, instance));
    EXPECT_EQ(instance, Body);
    // The name in the path no longer fits a child, so the lookup after this can succeed only from
    // what was found before. Stop drops that result, and the same lookup then fails.
    Body->SetName("Renamed");
    EXPECT_TRUE(animation2->FindPropertyAndInstance(Model, property, instance)) << "kept";
    animation2->Stop();
    EXPECT_FALSE(animation2->FindPropertyAndInstance(Model, property, instance)) << "Stop forgets";
    Body->SetName("Body");
    EXPECT_TRUE(animation2->FindPropertyAndInstance(Model, property, instance)) << "a failure is not kept";
    animation2->SetPropertyName("Missing.Probe");
    animation2->ResetCaching();
    EXPECT_FALSE(animation2->FindPropertyAndInstance(Model, property, instance));
    // A null component is answered with false and does not raise.
    EXPECT_FALSE(animation2->FindPropertyAndInstance(nullptr, property, instance));
}

TEST_F(Animation, LoadingCopiesKeysToTheElementsPresentAndRefusesOtherDefinitions) {
    TModelDef model(nullptr, nullptr);
    auto* stage = new TAnimationStageDef(nullptr);
    TObjectPtr<TAnimationStageDef> stageHolder(stage);
    // The definition is made on the stage and is declared after the stage's holder, so it is
    // destroyed before the stage at the end of the test.
    TPoint3DInterpolatorDef def(stage);
    def.SetId("walk.position");
    def.SetDuration(-2);
    def.SetLoop(false);
    def.AddKey(0, {1, 2, 3}, TInterpolationType::Quadratic);
    def.AddKey(1.5f, {4, 5, 6}, TInterpolationType::Linear);

    auto* animation = Create<TPoint3DKeyAnimation>(Model);
    animation->AddElement(Joint, true);
    animation->LoadFromInterpolatorDef(&def);
    // Loading writes key values for the components that are elements at that moment. Body joins
    // later, has no entry and reads as the type's zero point, because loading sets no default
    // either.
    animation->AddElement(Body, true); // after loading: no key values of its own
    EXPECT_EQ(animation->QualifiedName(), "walk.position");
    EXPECT_EQ(animation->Def(), &def);
    EXPECT_EQ(animation->Duration(), -2);
    EXPECT_TRUE(animation->Inverse()) << "a negative length plays backwards";
    EXPECT_FALSE(animation->Loop());
    EXPECT_FALSE(animation->Enabled());
    ASSERT_EQ(animation->Keys()->Count(), 2);
    // The definition gives 1.5 for the second key. Key times are fractions of the duration, so the
    // loaded key is held at the end, 1.
    EXPECT_EQ(animation->Key(1)->Key(), 1) << "key times are clamped";
    EXPECT_EQ(animation->Key(1)->GetValue(Joint), (TPoint3D{4, 5, 6}));
    EXPECT_EQ(animation->Key(1)->GetValue(Body), (TPoint3D{0, 0, 0})) << "no default entry is written";
    EXPECT_EQ(animation->NormalizedTime(), 0) << "no length to normalise by";

    // The capture starts after the first load, so the warning it finds comes from loading a second
    // time. The old keys are cleared before the new ones are added; without that there would be
    // four.
    TLogCapture log;
    animation->LoadFromInterpolatorDef(&def);
    EXPECT_TRUE(log.Contains("<WARNING> Keys already filled in walk.position - clearing now"));
    EXPECT_EQ(animation->Keys()->Count(), 2);

    TVector3DInterpolatorDef other(stage);
    // A definition of another value type raises, while a null definition is ignored. In both cases
    // the animation keeps the definition it was loaded from.
    EXPECT_THROW(animation->LoadFromInterpolatorDef(&other), EInvalidCast);
    animation->LoadFromInterpolatorDef(nullptr);
    EXPECT_EQ(animation->Def(), &def);
}

TEST_F(Animation, OnlyMatrixAnimationsTransform) {
    auto* matrices = Create<TTransformationKeyAnimation>(Model);
    auto* key = static_cast<TTransformationKey*>(matrices->Keys()->Add());
    key->SetDefaultValue(TMatrix3D::CreateTranslation({1, 0, 0}));
    key->SetValue(Joint, TMatrix3D::CreateScaling({2, 2, 2}));
    const TMatrix3D by = TMatrix3D::CreateTranslation({0, 5, 0});
    // The matrix is multiplied on the right of each stored value, the default as well as the own
    // entries. The order matters: in the row layout used here a right-hand factor is applied after
    // the scaling, so the movement by 5 is not doubled.
    matrices->Transform(by);
    EXPECT_EQ(key->GetDefaultValue(), TMatrix3D::CreateTranslation({1, 0, 0}) * by);
    EXPECT_EQ(key->GetValue(Joint), TMatrix3D::CreateScaling({2, 2, 2}) * by);

    struct TCase {
        TPropertyKeyAnimation* Animation;
        const char* Message;
    };
    for (const TCase& c :
         {TCase{Create<TPoint3DKeyAnimation>(Model), "TPoint3DKeyAnimation.Transform not supported yet"},
          TCase{Create<TVector3DKeyAnimation>(Model), "TVector3DKeyAnimation.Transform not supported yet"},
          TCase{Create<TQuaternion3DKeyAnimation>(Model),
                "TQuaternion3DKeyAnimation.Transform not supported yet"},
          TCase{Create<TCoordinateKeyAnimation>(Model),
                "TCoordinateKeyAnimation.Transform not supported yet"}}) {
        try {
            c.Animation->Transform(by);
            ADD_FAILURE() << c.Message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST_F(Animation, OffLineStepsFollowDelayLoopAndAutoReverse) {
    struct TCase {
        const char* Name;
        bool Loop;
        bool AutoReverse;
        float Delay;
        std::vector<float> Steps;
        std::vector<float> Written; // X after each step; 99 while nothing was written
    };
    // The key goes from 0 to 10 in one second. In the wrapping case 0.6 + 0.6 passes the end, and
    // the step writes 0, not 2: the part beyond the end is dropped, and the next 0.3 gives 3. In
    // the turning case the same sum stops at 10, and the step after it goes back to 4. In the
    // delayed case the second step uses up the delay and writes the start value.
    const TCase cases[] = {
        {"once", false, false, 0, {0.4f, 0.4f, 0.4f, 0.4f}, {4, 8, 10, 10}},
        {"a loop wraps before it writes", true, false, 0, {0.6f, 0.6f, 0.3f}, {6, 0, 3}},
        {"a loop turns round at each end", true, true, 0, {0.6f, 0.6f, 0.6f, 0.6f}, {6, 10, 4, 0}},
        {"once there and back", false, true, 0, {0.6f, 0.6f, 0.6f, 0.6f}, {6, 10, 4, 0}},
        {"after the delay", false, false, 0.5f, {0.3f, 0.3f, 0.5f}, {99, 0, 5}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Joint->FProbe = {99, 99, 99};
        TPoint3DKeyAnimation* animation = PointAnimation(Joint);
        animation->SetLoop(c.Loop);
        animation->SetAutoReverse(c.AutoReverse);
        int finished = 0;
        animation->OnFinish = [&](TObject*) { ++finished; };
        if (c.Delay > 0) {
            animation->SetDelay(c.Delay);
            animation->Start(); // counts the delay down from here
            // Start registers the animation with the shared timer. It is taken off again so that
            // time passes for it through the explicit steps below and not through the timer as
            // well.
            TAnimation::AniTimer().Remove(animation);
        }
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            animation->ProcessCachingTick(0, c.Steps[i]);
            EXPECT_NEAR(Joint->FProbe.X, c.Written[i], 1e-4f) << "step " << i;
        }
        if (c.Delay == 0) {
            // The handler runs once for each step, also while the animation is still in the
            // middle, so a caller cannot take this event as a sign that the end was reached. The
            // delayed case is left out of the count.
            EXPECT_EQ(finished, int(c.Steps.size())) << "OnFinish on every step";
        }
        Free(animation);
    }
}

// A skeleton's off-line step runs plain matrix tracks from copies it keeps of their keys; a track
// with an OnProcess handler always steps by itself. Two skeletons of such tracks, alike but for a
// handler on every track of one, write the same bits and keep the same times through loops,
// turns, changed keys, a retimed key, a hidden and shown node, a handler and a delay added on the
// way, a track put into design and back, a key added inside an update, an element that goes and a
// running track moved under a hidden node (which stops it).
TEST_F(Animation, PlannedOffLineStepsWriteWhatTheTracksOwnStepsWrite) {
    using TSide = TSkeletonSide;
    const std::vector<float> times{0.0f, 0.3f, 0.7f, 1.0f};
    // The two sides have their own nodes, tracks and keys and share nothing. They differ in the
    // handler alone, so a difference between them comes from the way the step is made.
    TSide planned = SkeletonSide("P", false, 3, times);
    TSide own = SkeletonSide("O", true, 3, times);
    int plannedFinished = 0;
    int ownFinished = 0;
    float timeBeforeDesign = -1;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        // Each change is made to one side just before that side's step, so both sides step with
        // the same state. A change made to one side alone would make the comparison below
        // meaningless.
        for (TSide* s : {&planned, &own}) {
            if (step == 12)
                static_cast<TTransformationKey*>(s->Tracks[0]->Keys()->Keys(2))
                    ->SetValue(s->Nodes[0], TMatrix3D::CreateScaling({2, 2, 2}));
            if (step == 16)
                s->Tracks[1]->Keys()->Keys(1)->SetKey(0.5f);
            if (step == 20)
                s->Nodes[1]->SetVisible(false);
            if (step == 24)
                s->Nodes[1]->SetVisible(true);
            if (step == 28) {
                int& finished = s == &planned ? plannedFinished : ownFinished;
                s->Tracks[2]->OnFinish = [&finished](TObject*) { ++finished; };
            }
            if (step == 34) {
                s->Tracks[0]->SetDelay(0.2f);
                // Start makes the track running and begins its delay. As it also puts the track on
                // the timer, the track is removed there, and the skeleton's step stays the one
                // source of time.
                s->Tracks[0]->Start();
                TAnimation::AniTimer().Remove(s->Tracks[0]);
            }
            if (step == 38 || step == 41)
                s->Tracks[1]->SetDesigning(step == 38);
            // The bracket stays open over steps 47, 48 and 49 while the key is added at 48. The
            // steps in between thus run on a collection that has changed but has not ended its
            // update.
            if (step == 47)
                s->Tracks[1]->Keys()->BeginUpdate();
            if (step == 48) {
                auto* key = static_cast<TTransformationKey*>(s->Tracks[1]->Keys()->Add());
                key->SetKey(0.85f);
                key->SetValue(s->Nodes[1], TMatrix3D::CreateTranslation({5, 0, 0}));
            }
            if (step == 50)
                s->Tracks[1]->Keys()->EndUpdate();
            if (step == 52) {
                TProbe* hidden = Probe(s == &planned ? "PHidden" : "OHidden");
                hidden->SetVisible(false);
                s->Tracks[0]->SetParent(hidden);
            }
            // The step lengths go round through 0.07, 0.08 and 0.09 seconds, so the tracks do not
            // meet their ends or keys at the same point in each round.
            s->Skeleton->ProcessAnimationRemote(0, 0.07 + 0.01 * (step % 3));
        }
        ExpectSameSteps(planned, own);
        if (step == 40) {
            EXPECT_EQ(planned.Tracks[1]->CurrentTime(), timeBeforeDesign)
                << "a track in design does not step";
        }
        // Taken after step 37, the last one before the track goes into design. At step 40 the
        // track has been offered three more steps and must still be at this time.
        if (step == 37)
            timeBeforeDesign = planned.Tracks[1]->CurrentTime();
        if (step == 51) {
            EXPECT_TRUE(planned.Tracks[0]->Running()) << "running since step 34";
        }
        // The node goes with its track (a child of it).
        if (step == 44)
            for (TSide* s : {&planned, &own}) {
                // Freeing the node also frees the track parented to it, and the skeleton drops
                // that track from its list. The side's two lists are shortened to match. The
                // changes after this step use tracks 0 and 1, so no index reaches the removed
                // entry.
                Free(s->Nodes[2]);
                s->Nodes.pop_back();
                s->Tracks.pop_back();
                ASSERT_EQ(s->Skeleton->Interpolators().size(), 2u);
            }
    }
    // Steps 28 to 44 are 17 steps, counting both ends. The handler is set before the step of 28,
    // and the track is freed after the step of 44.
    EXPECT_EQ(plannedFinished, 17) << "OnFinish on every step from step 28 to 44";
    EXPECT_EQ(ownFinished, plannedFinished);
    EXPECT_FALSE(planned.Tracks[0]->Running()) << "stopped under the hidden node";
}

// A track's node freed between steps while the track stays (under the model): the steps after it
// touch nothing of the node, what they ask ahead included (the sanitizer build stops at a member
// call on a freed node), and the other tracks step as their own steps would.
TEST_F(Animation, ANodeFreedBetweenPlannedStepsIsNotTouched) {
    const std::vector<float> times{0.0f, 0.5f, 1.0f};
    TSkeletonSide planned = SkeletonSide("P", false, 3, times);
    TSkeletonSide own = SkeletonSide("O", true, 3, times);
    // Moving the tracks from their nodes to the model is what keeps them alive when a node is
    // freed. Left under the node, a track would go with it, and the case tested here could not
    // arise.
    for (TSkeletonSide* s : {&planned, &own})
        for (TTransformationKeyAnimation* track : s->Tracks)
            track->SetParent(Model);
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        if (step == 4)
            for (TSkeletonSide* s : {&planned, &own}) {
                Free(s->Nodes[0]);
                // The comparison loses the freed node and its track, but the skeleton keeps the
                // track and still steps it. That is why the skeleton is expected to hold three at
                // the end although two are compared.
                s->Nodes.erase(s->Nodes.begin());
                s->Tracks.erase(s->Tracks.begin());
            }
        for (TSkeletonSide* s : {&planned, &own})
            s->Skeleton->ProcessAnimationRemote(0, 0.07);
        ExpectSameSteps(planned, own);
    }
    EXPECT_EQ(planned.Skeleton->Interpolators().size(), 3u) << "the track stays, writing nothing";
}

// A running track's PropertyName changed takes effect at its next step: a matrix track renamed to
// a point's path writes nothing there (as a track made with that name), and named back it writes
// the matrix again; planned or not.
TEST_F(Animation, APropertyNameChangedOnARunningTrackTakesEffectAtItsNextStep) {
    const std::vector<float> times{0.0f, 0.5f, 1.0f};
    TSkeletonSide planned = SkeletonSide("P", false, 2, times);
    TSkeletonSide own = SkeletonSide("O", true, 2, times);
    // Both sides take the same number of steps before they are compared, so a difference that
    // arises within the run is seen at its end.
    const auto step = [&](int ACount) {
        for (int i = 0; i < ACount; ++i)
            for (TSkeletonSide* s : {&planned, &own})
                s->Skeleton->ProcessAnimationRemote(0, 0.07);
        ExpectSameSteps(planned, own);
    };
    step(5);
    for (TSkeletonSide* s : {&planned, &own})
        s->Tracks[0]->SetPropertyName("Position.Point");
    // These are copies of the matrices. A reference would follow the node, and the comparison
    // after the steps would find it equal to itself.
    const TMatrix3D before = planned.Nodes[0]->LocalMatrix();
    const TMatrix3D otherBefore = planned.Nodes[1]->LocalMatrix();
    step(3);
    EXPECT_EQ(std::memcmp(&before, &planned.Nodes[0]->LocalMatrix(), sizeof before), 0)
        << "renamed: the matrix is no longer written";
    EXPECT_NE(std::memcmp(&otherBefore, &planned.Nodes[1]->LocalMatrix(), sizeof before), 0)
        << "the other track goes on";
    for (TSkeletonSide* s : {&planned, &own})
        s->Tracks[0]->SetPropertyName("TransformMatrix");
    step(2);
    EXPECT_NE(std::memcmp(&before, &planned.Nodes[0]->LocalMatrix(), sizeof before), 0)
        << "named back: written again";
}

class TWriteCountingNode : public TVantrelGroup {
    PLATFORM_CLASS(TWriteCountingNode, TVantrelGroup)
public:
    explicit TWriteCountingNode(TComponent* AOwner) : TVantrelGroup(AOwner) {}
    // Counts the call and then lets the base class store the matrix, so the node ends with the
    // same matrix as a node without the override. A step that stored the matrix directly would
    // leave the count behind.
    void SetLocalTransformMatrix(const TMatrix3D& AMatrix) override {
        ++Writes;
        TVantrelGroup::SetLocalTransformMatrix(AMatrix);
    }
    int Writes = 0;
};
PLATFORM_IMPLEMENT_CLASS(TWriteCountingNode, "Tests.Animation") {}

// A planned step writes the matrix of an engine node class itself and calls the write of a class
// that overrides it: plain groups and a group subclass with its own write end as the tracks' own
// steps leave probes, and the override sees every step.
TEST_F(Animation, PlannedStepsCallAMatrixWriteThatANodeClassOverrides) {
    const std::vector<float> times{0.0f, 0.4f, 1.0f};
    TWriteCountingNode* counting = nullptr;
    // Makes nodes of two kinds: the middle one counts its writes and the outer two are plain
    // groups. The pointer to the counting node is picked up along the way. SkeletonSide does not
    // parent nodes made here, so the function does it itself.
    TSkeletonSide planned = SkeletonSide("P", false, 3, times, [&](int AIndex) -> TVantrelGroup* {
        TVantrelGroup* node =
            AIndex == 1 ? (counting = Create<TWriteCountingNode>(Model)) : Create<TVantrelGroup>(Model);
        node->SetParent(Model);
        return node;
    });
    TSkeletonSide own = SkeletonSide("O", true, 3, times);
    constexpr int steps = 20;
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        for (TSkeletonSide* s : {&planned, &own})
            s->Skeleton->ProcessAnimationRemote(0, 0.07);
        ExpectSameSteps(planned, own);
    }
    // One write for each of the 20 steps. Fewer would mean that a step went around the override,
    // more that a step wrote the matrix twice or that building the skeleton wrote it.
    EXPECT_EQ(counting->Writes, steps);
}

// The planned step keeps one copy of key times that several tracks share. Retiming the keys of
// one of them, on every step and for long, moves that track alone, and the copies kept are made
// again from nothing once retimed ones pile up.
TEST_F(Animation, RetimingOneOfTracksThatShareKeyTimesMovesThatTrackAlone) {
    const std::vector<float> times{0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    TSkeletonSide planned = SkeletonSide("P", false, 4, times);
    TSkeletonSide own = SkeletonSide("O", true, 4, times);
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        for (TSkeletonSide* s : {&planned, &own}) {
            // Every second step moves the middle key to a time between 0.3 and 0.7. It stays
            // between its neighbours at 0.25 and 0.75, so the order of the keys holds while the
            // time differs from the one the other tracks use.
            if (step % 2 == 1)
                s->Tracks[1]->Keys()->Keys(2)->SetKey(0.5f + 0.2f * std::sin(float(step)));
            s->Skeleton->ProcessAnimationRemote(0, 0.05);
        }
        ExpectSameSteps(planned, own);
        // Stops at the first step that fails. The two sides would stay apart from there on, and
        // hundreds of later steps would report the same trouble.
        if (HasFailure())
            break;
    }
}

TEST_F(Animation, StartFromCurrentTakesTheFirstKeyFromTheComponentAndSkinnedJointsFromTheirPath) {
    Joint->Skinned = true;
    Joint->SetRotation(Unit(0, 0.6f, 0, 0.8f));
    Body->SetRotation(Unit(0, 0, 0.6f, 0.8f));
    auto* animation = Create<TVector3DKeyAnimation>(Model);
    animation->SetStartFromCurrent(true);
    for (TProbe* probe : {Joint, Body})
        animation->AddElement(probe, true);
    // Both keys start as the rotation that turns nothing, for both probes. Any other value found
    // in the first key later must have been read from the component.
    for (float time : {0.0f, 1.0f}) {
        auto* key = static_cast<TVector3DKey*>(animation->Keys()->Add());
        key->SetKey(time);
        for (TProbe* probe : {Joint, Body})
            key->SetValue(probe, {0, 0, 0, 1});
    }
    // Resetting the cache is the moment at which the first key is filled from the component's
    // present state. No step has run yet, so the test sees the keys as the first step would find
    // them.
    animation->ResetCaching();
    const TVector3D jointStart = animation->Key(0)->GetValue(Joint);
    // The sign is ignored because the rotation may come back as the negated quaternion, which
    // describes the same turn. The last key, checked below, is not touched by starting from the
    // current value.
    EXPECT_NEAR(std::abs(jointStart.Y), 0.6f, 1e-5f) << "a skinned joint's rotation";
    EXPECT_EQ(animation->Key(0)->GetValue(Body), (TVector3D{0, 0, 0, 1}))
        << "\"Vector\" is no property of a node: its key stays";
    EXPECT_EQ(animation->Key(1)->GetValue(Joint), (TVector3D{0, 0, 0, 1}));
}

// Tries the three track definition kinds whose paths these tests set. Other kinds, and a null
// track, give an empty string.
std::string InterpolatorPathOf(const TCustomDef* ATrack) {
    if (const auto* matrix = dynamic_cast<const TTransformationInterpolatorDef*>(ATrack))
        return matrix->GetPath();
    if (const auto* point = dynamic_cast<const TPoint3DInterpolatorDef*>(ATrack))
        return point->GetPath();
    if (const auto* quaternion = dynamic_cast<const TQuaternion3DInterpolatorDef*>(ATrack))
        return quaternion->GetPath();
    return {};
}

// ---------------------------------------------------------------------------------------
// Model animations

class ModelAnimation : public Animation {
protected:
    // The base part has to run first because it makes Joint. The definition has the same id as the
    // node and is set on it, which ties an animation stage that refers to this definition to the
    // node.
    void SetUp() override {
        Animation::SetUp();
        Defs = std::make_unique<TModelDef>(nullptr, nullptr);
        JointDef = std::make_unique<TTransformDef>(nullptr);
        JointDef->SetId("Joint");
        Joint->SetDef(JointDef.get());
    }
    // The components go first, since loaded animations and tracks keep pointers to their
    // definitions. Clearing the definitions before them would leave those pointers dangling while
    // the tree is being freed.
    void TearDown() override {
        Animation::TearDown();
        Anims.clear();
    }
    // An animation definition of one stage naming AReference with the given tracks.
    TAnimationDef* AnimationDef(const std::string& AId, TCustomDef* AReference,
                                const std::vector<TCustomDef*>& ATracks = {}) {
        auto* anim = new TAnimationDef(Defs.get());
        anim->SetId(AId);
        // Anims owns the animation definition from here on. The holder frees through TFreeObject
        // and not by a plain delete.
        Anims.emplace_back(anim);
        auto* stage = new TAnimationStageDef(anim);
        // The stage id is built from the animation's id, so an animation "a" has the stage
        // "a.stage". The error messages expected further down contain this text.
        stage->SetId(AId + ".stage");
        stage->SetReference(AReference);
        anim->AddStage(stage);
        for (TCustomDef* track : ATracks)
            stage->AddInterpolator(track);
        return anim;
    }
    // Makes a track that runs once from 0 to 10 on X over ADuration seconds. The keys lie at the
    // fractions 0 and 1, so with a duration of 2 half a second gives 2.5.
    TPoint3DInterpolatorDef* PointTrack(float ADuration) {
        auto* track = new TPoint3DInterpolatorDef(nullptr);
        track->SetId("track");
        track->SetPath("Probe");
        track->SetDuration(ADuration);
        track->SetLoop(false);
        track->AddKey(0, {0, 0, 0}, TInterpolationType::Linear);
        track->AddKey(1, {10, 0, 0}, TInterpolationType::Linear);
        return track;
    }
    TVantrelAnimation* Built(TAnimationDef* ADef) {
        auto* animation = Create<TVantrelAnimation>(Model->FManager);
        // The parent has to be set before loading, because loading takes the model from the parent
        // and raises EInvalidCast when the parent is no model. The owner is the manager, which is
        // why the manager's component count follows its animations.
        animation->SetParent(Model);
        Model->FManager->AddAnimation(ADef->GetId(), animation);
        animation->LoadFromAnimationDef(ADef);
        return animation;
    }

    std::unique_ptr<TModelDef> Defs;
    std::unique_ptr<TTransformDef> JointDef;
    std::vector<std::unique_ptr<TAnimationDef, TFreeObject>> Anims;
};

TEST_F(ModelAnimation, TracksFindTheirTargetsOrSayWhatIsMissing) {
    struct TCase {
        const char* Name;
        TCustomDef* Track;
        bool Reference;
        bool TargetThere;
        const char* Message; // raised, or logged for a matrix track; "" when built
        const TClassInfo* Built;
    };
    auto* stage = static_cast<TAnimationStageDef*>(nullptr);
    const TCase cases[] = {
        {"point", new TPoint3DInterpolatorDef(stage), true, true, "", TPoint3DKeyAnimation::StaticClass()},
        {"point, no reference", new TPoint3DInterpolatorDef(stage), false, true,
         "point3d interpolator definition a.stage reference not set", nullptr},
        {"point, no target", new TPoint3DInterpolatorDef(stage), true, false,
         "position interpolator - target Ghost not found", nullptr},
        {"vector, no target", new TVector3DInterpolatorDef(stage), true, false,
         "orientation interpolator - target Ghost not found", nullptr},
        {"vector, no reference", new TVector3DInterpolatorDef(stage), false, true,
         "vector3D interpolator definition a.stage reference not set", nullptr},
        {"quaternion", new TQuaternion3DInterpolatorDef(stage), true, true, "",
         TQuaternion3DKeyAnimation::StaticClass()},
        {"quaternion, no reference", new TQuaternion3DInterpolatorDef(stage), false, true,
         "Quaternion3D interpolator definition a.stage reference not set", nullptr},
        {"vertices, no target", new TMeshInterpolatorDef(stage), true, false,
         "vertex interpolator - target Ghost not found", nullptr},
        {"vertices, no reference", new TMeshInterpolatorDef(stage), false, true,
         "mesh interpolator definition a.stage reference not set", nullptr},
        {"matrix", new TTransformationInterpolatorDef(stage), true, true, "",
         TTransformationKeyAnimation::StaticClass()},
        {"matrix, no target", new TTransformationInterpolatorDef(stage), true, false,
         "a interpolator - target Ghost not found", nullptr},
        {"matrix, no reference", new TTransformationInterpolatorDef(stage), false, true,
         "transformation interpolator definition a.stage reference not set", nullptr},
    };
    // No node of the model has this id. A stage that refers to it has a reference, but one that
    // leads to no target, which is a different case from having no reference at all.
    TTransformDef ghost(nullptr);
    ghost.SetId("Ghost");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCustomDef* reference = !c.Reference ? nullptr : c.TargetThere ? JointDef.get() : &ghost;
        TAnimationDef* def = AnimationDef("a", reference, {c.Track});
        auto* animation = Create<TVantrelAnimation>(Model->FManager);
        animation->SetParent(Model);
        TLogCapture log;
        // A matrix track whose target is missing is logged and left out, while the other kinds
        // raise. A matrix track without a reference raises like the rest, hence the second
        // condition.
        const bool logged = dynamic_cast<TTransformationInterpolatorDef*>(c.Track) && c.Reference;
        if (*c.Message && !logged) {
            try {
                animation->LoadFromAnimationDef(def);
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), c.Message);
            }
        } else {
            animation->LoadFromAnimationDef(def);
            if (*c.Message) {
                EXPECT_TRUE(log.Contains(c.Message));
            }
        }
        // Read after failed loads too: a track that was refused must not have been left in the
        // skeleton half built.
        const auto& built = animation->Skeleton()->Interpolators();
        if (c.Built) {
            ASSERT_EQ(built.size(), 1u);
            EXPECT_EQ(built[0]->ClassType(), c.Built);
            // Parent and owner are different objects. The track hangs under the node it moves,
            // while the loaded animation owns it.
            EXPECT_EQ(built[0]->Parent(), Joint);
            EXPECT_TRUE(built[0]->Elements().ContainsKey(Joint));
            EXPECT_EQ(built[0]->Owner(), animation);
        } else {
            EXPECT_TRUE(built.empty());
        }
        // The animation goes before its definition, and both go before the next case, which uses
        // the ids "a" and "a.stage" again.
        Free(animation);
        Anims.clear();
    }
    // A parent that is no model.
    auto* animation = Create<TVantrelAnimation>(Model->FManager);
    animation->SetParent(Joint);
    EXPECT_THROW(animation->LoadFromAnimationDef(AnimationDef("b", JointDef.get())), EInvalidCast);
}

// A track whose path names no property of its target that the track can write (misspelt, or
// of another value type) is refused when the animation is loaded, naming the path; the right
// name builds.
TEST_F(ModelAnimation, ATrackWhosePathNamesNoPropertyIsRefused) {
    // Sets the path on whichever of the three kinds the definition is and then gives it the id
    // "t", which the expected message quotes. It returns its argument so that the table can be
    // written in one expression for each case.
    const auto track = [](TCustomDef* ATrack, const char* APath) {
        if (auto* matrix = dynamic_cast<TTransformationInterpolatorDef*>(ATrack))
            matrix->SetPath(APath);
        else if (auto* point = dynamic_cast<TPoint3DInterpolatorDef*>(ATrack))
            point->SetPath(APath);
        else if (auto* quaternion = dynamic_cast<TQuaternion3DInterpolatorDef*>(ATrack))
            quaternion->SetPath(APath);
        ATrack->SetId("t");
        return ATrack;
    };
    struct TCase {
        const char* Name;
        TCustomDef* Track;
        bool Refused;
    };
    const TCase cases[] = {
        {"matrix", track(new TTransformationInterpolatorDef(nullptr), "TransformMatrix"), false},
        {"matrix, mistyped", track(new TTransformationInterpolatorDef(nullptr), "Transform"), true},
        {"point", track(new TPoint3DInterpolatorDef(nullptr), "Position.Point"), false},
        {"point, misspelt", track(new TPoint3DInterpolatorDef(nullptr), "Position.Pont"), true},
        {"point on a vector", track(new TPoint3DInterpolatorDef(nullptr), "RotationAngle.Vector"), true},
        {"quaternion on a point", track(new TQuaternion3DInterpolatorDef(nullptr), "Probe"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAnimationDef* def = AnimationDef("a", JointDef.get(), {c.Track});
        auto* animation = Create<TVantrelAnimation>(Model->FManager);
        animation->SetParent(Model);
        const std::string path = InterpolatorPathOf(c.Track);
        if (c.Refused) {
            try {
                animation->LoadFromAnimationDef(def);
                // Reached when loading did not raise. Without this line a bad path that was
                // accepted would be noticed only by the check of the skeleton further down.
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(std::string(e.what()), "interpolator t - property path \"" + path +
                                                     "\" names no property of Joint that it can animate");
            }
            EXPECT_TRUE(animation->Skeleton()->Interpolators().empty());
        } else {
            animation->LoadFromAnimationDef(def);
            ASSERT_EQ(animation->Skeleton()->Interpolators().size(), 1u);
            EXPECT_EQ(animation->Skeleton()->Interpolators()[0]->PropertyName(), path);
        }
        Free(animation);
        Anims.clear();
    }
}

TEST_F(ModelAnimation, FramesFollowTheLengthAndTheTimePlayed) {
    auto* track = PointTrack(1.01f);
    TVantrelAnimation* animation = Built(AnimationDef("walk", JointDef.get(), {track}));
    EXPECT_NEAR(animation->Duration(), 1.01, 1e-6);
    EXPECT_EQ(animation->FrameRate(), 60);
    // 1.01 seconds at 60 frames a second come to 60.6 frames.
    EXPECT_EQ(animation->FrameCount(), 61) << "60.6 frames round up";
    EXPECT_EQ(animation->Skeleton()->Parent(), Model);
    EXPECT_FLOAT_EQ(animation->Skeleton()->Duration(), 1.01f);
    EXPECT_EQ(animation->Skeleton()->Interpolators()[0]->PropertyName(), "Probe") << "the track's path";

    // Half way: 30.5 frames go to the even neighbour.
    animation->Skeleton()->ProcessAt(0, 0, 1.01f / 2);
    EXPECT_FLOAT_EQ(animation->Skeleton()->TransitionTime(), 0.5f);
    EXPECT_EQ(animation->CurrentFrameIndex(), 30);
    // The fixed frame takes the place of the one worked out from the time. With 61 frames the
    // valid indices are 0 to 60, so 61 is just past the end. Once the fixed frame is unset, the
    // index follows the time again and is back at 30.
    animation->SetFixedCacheFrame(61);
    EXPECT_EQ(animation->CurrentFrameIndex(), 0) << "past the last frame: the first";
    animation->SetFixedCacheFrame(12);
    EXPECT_EQ(animation->CurrentFrameIndex(), 12);
    animation->UnsetFixedCacheFrame();
    EXPECT_EQ(animation->CurrentFrameIndex(), 30);
    TMeshDef mesh(nullptr);
    EXPECT_EQ(animation->GetCurrentCachedFrame(&mesh), nullptr) << "not running";

    // A stage without a reference is accepted as long as it has no tracks, since it is the tracks
    // that need a target. No tracks also means no length and therefore no frames.
    TVantrelAnimation* empty = Built(AnimationDef("idle", nullptr));
    EXPECT_EQ(empty->FrameCount(), 0);
    EXPECT_EQ(empty->Skeleton()->Duration(), 0);
}

TEST_F(ModelAnimation, AnOnLineStepIsOneUpdateBracketAndOneRepaint) {
    VantrelTest::TManualClock clock;
    auto* viewport = Create<TCountingViewport>(Root.get());
    // The model is put under the viewport so that its requests to repaint arrive at the counter.
    Model->SetParent(viewport);
    auto* second = PointTrack(2);
    TAnimationDef* def = AnimationDef("walk", JointDef.get(), {PointTrack(2)});
    // A second stage for the body.
    TTransformDef bodyDef(nullptr);
    bodyDef.SetId("Body");
    auto* stage = new TAnimationStageDef(def);
    stage->SetId("walk.body");
    stage->SetReference(&bodyDef);
    stage->AddInterpolator(second);
    def->AddStage(stage);
    TVantrelAnimation* animation = Built(def);
    ASSERT_EQ(animation->Skeleton()->Interpolators().size(), 2u);

    animation->Start();
    EXPECT_TRUE(animation->IsRunning());
    EXPECT_EQ(Model->FManager->CurrentOrNull(), animation);
    // Building and starting may already have written or asked for a repaint. The counts are taken
    // here so that the differences below belong to the one timer step.
    const int writes = Joint->Writes + Body->Writes;
    const int renders = viewport->Renders;
    // The manual clock moves by what the test tells it. 500 ms of a track of two seconds are a
    // quarter of the way, so each of the two nodes is expected at 2.5.
    clock.AdvanceMs(500);
    TAnimation::AniTimer().Step();
    EXPECT_EQ(Joint->Writes + Body->Writes - writes, 2);
    EXPECT_EQ(Joint->WritesInsideUpdate + Body->WritesInsideUpdate, Joint->Writes + Body->Writes)
        << "every write inside the model's update";
    // The bracket must be closed again after the step. A count left above zero would keep the
    // model inside an update from then on.
    EXPECT_EQ(Model->UpdateCount(), 0);
    EXPECT_EQ(viewport->Renders - renders, 1) << "one repaint for the step";
    ExpectPointNear(Joint->FProbe, {2.5f, 0, 0});
    ExpectPointNear(Body->FProbe, {2.5f, 0, 0});
    animation->Stop();
    EXPECT_FALSE(animation->IsRunning());
}

TEST_F(ModelAnimation, TheManagerKeepsOrderPlaysAndWraps) {
    TVantrelAnimation* walk = Built(AnimationDef("walk", JointDef.get(), {PointTrack(1)}));
    TVantrelAnimation* run = Built(AnimationDef("run", JointDef.get(), {PointTrack(1)}));
    TVantrelAnimation* jump = Built(AnimationDef("jump", JointDef.get(), {PointTrack(1)}));
    TVantrelAnimationManager* manager = Model->FManager;
    // On a taken id the call returns the animation that holds it, so a caller can see that its own
    // was not registered. The animation "jump" keeps its registration under its own id.
    EXPECT_EQ(manager->AddAnimation("walk", jump), walk) << "the first registration wins";
    EXPECT_EQ(manager->GetAnimation("walk"), walk);
    EXPECT_EQ(manager->GetAnimation("Walk"), nullptr) << "ids are compared exactly";
    EXPECT_EQ(manager->GetFirstAnimation(), walk);
    EXPECT_EQ(manager->GetLastAnimation(), jump);
    EXPECT_EQ(manager->GetCurrentAnimation(), walk) << "the first becomes current";

    EXPECT_EQ(manager->PlayAnimation("run"), run);
    EXPECT_TRUE(run->IsRunning());
    EXPECT_EQ(manager->GetCurrentAnimationName(), "run");
    EXPECT_EQ(manager->PlayNextAnimation(), jump);
    EXPECT_FALSE(run->IsRunning()) << "switching stops the previous one";
    EXPECT_EQ(manager->PlayNextAnimation(), walk) << "wraps to the first";
    EXPECT_EQ(manager->PlayPreviousAnimation(), jump) << "wraps to the last";
    EXPECT_EQ(manager->PlayPreviousAnimation(), run);
    EXPECT_EQ(manager->PlayAnimation("none"), nullptr);
    EXPECT_EQ(manager->PlayAnimation(static_cast<TVantrelAnimation*>(nullptr)), nullptr);

    // The running current animation is not restarted by its own id.
    run->Skeleton()->ProcessAt(0, 0, 0.5f);
    const float before = run->Skeleton()->CurrentTime();
    EXPECT_EQ(manager->PlayAnimation("run"), run);
    EXPECT_EQ(run->Skeleton()->CurrentTime(), before);

    // Removal and Clear free the animations (each leaves its owner, the manager, as it goes).
    ASSERT_EQ(manager->ComponentCount(), 3);
    manager->Animations().Remove("jump");
    EXPECT_EQ(manager->Animations().Count(), 2);
    EXPECT_EQ(manager->ComponentCount(), 2);
    manager->Clear();
    EXPECT_EQ(manager->Animations().Count(), 0);
    EXPECT_EQ(manager->ComponentCount(), 0);
    EXPECT_EQ(manager->GetCurrentAnimation(), nullptr);
}

TEST_F(ModelAnimation, SetSourceLogsEveryCaseItCannotServe) {
    struct TCase {
        const char* Name;
        bool Parent;
        bool Taken;
        bool ModelDef;
        const char* Line;
    };
    const TCase cases[] = {
        {"no parent", false, false, false,
         "<WARNING> Owner of TVantrelAnimation \"x.json\" not a TVantrelModel"},
        {"taken", true, true, false, "<WARNING> Animation \"x.json\" already exists in TVantrelModel"},
        {"no model definition", true, false, false,
         "<WARNING> TVantrelModel definition of animation \"x.json\" not assigned"},
        {"no file", true, false, true,
         "<ERROR> failed to auto-load TVantrelAnimation \"x.json\" from \"/nowhere/x.json\""},
    };
    // The model's file need not exist; its folder is what matters. A source "x.json" is looked for
    // beside it, which gives the path "/nowhere/x.json" in the last case's message.
    Defs->SetFilename("/nowhere/model.y3d");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set for each case, because the model is shared and would otherwise keep the definition
        // of the case before.
        Model->ModelDef = c.ModelDef ? Defs.get() : nullptr;
        auto* animation = Create<TVantrelAnimation>(Root.get());
        if (c.Parent)
            animation->SetParent(Model);
        TVantrelAnimation* other = nullptr;
        if (c.Taken) {
            other = Create<TVantrelAnimation>(Model->FManager);
            Model->FManager->AddAnimation("x.json", other);
        }
        TLogCapture log;
        animation->SetSource("x.json");
        EXPECT_TRUE(log.Contains(c.Line));
        const bool registered = Model->FManager->GetAnimation("x.json") == animation;
        EXPECT_EQ(registered, c.Parent && !c.Taken) << "stays registered after a failed load";
        // Clear frees what is registered: the animation under test when it got the name, or the
        // one that held the name before it. An animation that was not registered is freed by the
        // test. Freeing it in both places would destroy it twice.
        Model->FManager->Clear();
        if (!registered)
            Free(animation);
    }
    auto* loaded = Built(AnimationDef("walk", JointDef.get()));
    TLogCapture log;
    // An animation that is already loaded keeps its content and name, and the request for another
    // source is only logged.
    loaded->SetSource("other");
    EXPECT_TRUE(
        log.Contains("<WARNING> Existing TVantrelAnimation \"walk\" cannot be replaced with \"other\""));
}

TEST_F(ModelAnimation, AForcedStepStepsOnceWithinItsInterval) {
    VantrelTest::TManualClock clock;
    TVantrelAnimation* animation = Built(AnimationDef("walk", JointDef.get(), {PointTrack(1)}));
    animation->Start();
    clock.AdvanceMs(1000);
    // A full second has passed on the clock, well over the interval of 0.1 seconds, so the step is
    // made.
    EXPECT_TRUE(TVantrelAnimationManager::ForceStep(0.1));
    const float time = animation->Skeleton()->CurrentTime();
    clock.AdvanceMs(50);
    EXPECT_FALSE(TVantrelAnimationManager::ForceStep(0.1)) << "50 ms after the last forced step";
    EXPECT_EQ(animation->Skeleton()->CurrentTime(), time);
    // 50 ms and 60 ms add up to 110 ms since the last step that was made. The refused call did not
    // start the interval anew; had it done so, only 60 ms would have passed and this step would be
    // refused as well.
    clock.AdvanceMs(60);
    EXPECT_TRUE(TVantrelAnimationManager::ForceStep(0.1));
    EXPECT_NE(animation->Skeleton()->CurrentTime(), time);
}

TEST_F(ModelAnimation, AnAnimationMovesBetweenManagersAndStartsWithoutOne) {
    TVantrelAnimation* walk = Built(AnimationDef("walk", JointDef.get(), {PointTrack(1)}));
    auto* otherModel = Create<TAnimModel>(Root.get());
    TVantrelAnimationManager* other = otherModel->FManager;

    walk->SetManager(other);
    EXPECT_EQ(walk->Manager(), other);
    EXPECT_EQ(Model->FManager->GetAnimation("walk"), nullptr);
    EXPECT_EQ(other->GetAnimation("walk"), walk) << "moved, not freed";
    // The manager frees the animations it holds when it goes. The animation was moved out before,
    // so it has to survive, and the lookup in the other manager would otherwise return a freed
    // object.
    Free(Model->FManager);
    // The model hands this pointer out through GetAnimationManager, so it must not keep the
    // address of the freed manager.
    Model->FManager = nullptr;
    EXPECT_EQ(other->GetAnimation("walk"), walk) << "the old manager's end leaves it alone";

    walk->SetManager(nullptr);
    EXPECT_EQ(other->GetAnimation("walk"), nullptr) << "null only detaches";
    EXPECT_EQ(walk->Manager(), nullptr);
    walk->Start();
    EXPECT_TRUE(walk->IsRunning()) << "without a manager it only starts";
    walk->Stop();
    // Once detached, the animation has no manager that would free it by Clear, so the test ends it
    // itself.
    Free(walk);
}

TEST_F(ModelAnimation, ACopiedModelPlaysItsOwnAnimations) {
    TVantrelAnimation* walk = Built(AnimationDef("walk", JointDef.get(), {PointTrack(1)}));
    auto* copy = dynamic_cast<TAnimModel*>(Model->Duplicate(Root.get(), false));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->FManager, Model->FManager);
    // Equal counts rule out a second manager. The copy's constructor made one, and copying the
    // source's manager as a further component would bring the count to one more.
    EXPECT_EQ(copy->ComponentCount(), Model->ComponentCount()) << "one manager, made by the constructor";
    TVantrelAnimation* copied = copy->FManager->GetAnimation("walk");
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, walk);
    ASSERT_EQ(copied->Skeleton()->Interpolators().size(), 1u);
    TPropertyKeyAnimation* interpolator = copied->Skeleton()->Interpolators()[0];
    auto* copiedJoint = dynamic_cast<TProbe*>(copy->Controls()["Joint"]);
    ASSERT_NE(copiedJoint, nullptr);
    // The track has to be tied to the copy's own joint both as its child and as its element. A
    // copy that kept the source's element would move the source model when it plays.
    EXPECT_EQ(interpolator->Parent(), copiedJoint);
    EXPECT_TRUE(interpolator->Elements().ContainsKey(copiedJoint));
    EXPECT_EQ(copied->Skeleton()->Parent(), copy);

    // Both joints get the marker so that one step of the copy shows two things: its own joint
    // moves to 5, and the source's joint is left as it was.
    copiedJoint->FProbe = {99, 99, 99};
    Joint->FProbe = {99, 99, 99};
    copied->Skeleton()->ProcessAt(0, 0, 0.5f);
    ExpectPointNear(copiedJoint->FProbe, {5, 0, 0});
    ExpectPointNear(Joint->FProbe, {99, 99, 99}); // the source's joint is not the copy's target
    Free(copy);

    // An animation copied without its manager has nowhere to register.
    const auto duplicator = CreateOwned<TVantrelDuplicator>();
    try {
        duplicator->Duplicate(walk, Root.get(), {});
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // The copy is made from the animation alone, without its model, so there is no copied
        // manager to register it with. Duplicating raises here and does not return an animation
        // that belongs nowhere.
        EXPECT_STREQ(e.what(), "failed to duplicate animation - missing animation manager reference");
    }
}

// Records the joint's probe whenever the frame cache skins.
class TProbeArmature : public IVantrelArmature {
public:
    explicit TProbeArmature(TProbe* AProbe) : FProbe(AProbe) {}
    // The buffers are ignored; what matters is the moment of the call. At that point the node
    // already stands as the frame demands, so the recorded X values form the list of times the
    // cache went through.
    void AnimateSkin(TMeshVertexBuffers*) override { Seen.push_back(FProbe->FProbe.X); }
    std::vector<float> Seen;

private:
    // Not owned. The probe belongs to the model and must outlive the armature's use.
    TProbe* FProbe;
};

TEST_F(ModelAnimation, TheFrameCacheStepsTheRealClassesFrameByFrame) {
    TAnimationDef* def = AnimationDef("walk", JointDef.get(), {PointTrack(1)});
    // Set before the animation is built, so that the animation and its definition agree on the
    // number of frames. A low rate keeps the list of expected values short.
    def->SetFrameRate(4);
    TVantrelAnimation* walk = Built(def);
    TProbeArmature armature(Joint);
    Model->Armatures = {&armature};
    // The timer is switched on here so that the check at the end has a known state to compare
    // with: caching must leave it enabled.
    TAnimation::AniTimer().SetEnabled(true);
    {
        // The block ends the caching object's life before the results are looked at, so the checks
        // on the timer and on the animation also cover what its destruction leaves behind.
        TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(
            Defs.get(), TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, Model));
        caching->Execute(def);
    }
    // Frame i shows time i * duration / (frames - 1): the first the start, the last the end.
    const int frames = def->GetFrameCount();
    ASSERT_GE(frames, 4);
    // The cache skins once for each frame, no more and no less. This is an assertion because the
    // loop below reads one entry for each frame.
    ASSERT_EQ(armature.Seen.size(), size_t(frames));
    for (int i = 0; i < frames; ++i)
        EXPECT_NEAR(armature.Seen[size_t(i)], 10.0f * float(i) / float(frames - 1), 1e-4f) << "frame " << i;
    EXPECT_FALSE(walk->IsRunning());
    EXPECT_TRUE(TAnimation::AniTimer().Enabled());
    // The armature is a local object and is destroyed when the test ends, before TearDown frees
    // the model. Emptying the list keeps the model from holding its address in between.
    Model->Armatures.clear();
}

} // namespace
