// Animations on a hand-moved clock: delay, loop, turning round, inverse, pause, the end state,
// the easing curves, property paths and keys; and the seedable random numbers.
#include "platform/objects/Platform.Animation.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/ui/Platform.Controls.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace Platform;

namespace {

// Records every normalised time it is asked to write.
class TRecordingAnimation : public TAnimation {
    PLATFORM_CLASS(TRecordingAnimation, TAnimation)
public:
    using TAnimation::TAnimation;
    // Holds one entry per ProcessAnimation call, in call order, so its size counts the writes as
    // well as recording their times.
    std::vector<float> Written;
    int FirstFrames = 0;

protected:
    void FirstFrame() override { ++FirstFrames; }
    void ProcessAnimation() override { Written.push_back(NormalizedTime()); }
};

PLATFORM_IMPLEMENT_CLASS(TRecordingAnimation, "Tests.Animation") {}

// Blends a float property from StartValue to StopValue.
class TFloatAnimation : public TCustomPropertyAnimation {
    PLATFORM_CLASS(TFloatAnimation, TCustomPropertyAnimation)
public:
    using TCustomPropertyAnimation::TCustomPropertyAnimation;
    float StartValue = 0;
    float StopValue = 0;

protected:
    void ProcessAnimation() override {
        // FRttiProperty is used only once an instance is bound. The blend is linear: from 2 to 6
        // at time 0.5 it writes 2 + 4 * 0.5 = 4.
        if (FInstance)
            FRttiProperty->SetAs(FInstance, StartValue + (StopValue - StartValue) * NormalizedTime());
    }
};

PLATFORM_IMPLEMENT_CLASS(TFloatAnimation, "Tests.Animation") {}

// Blends a vector property.
class TVectorAnimation : public TCustomPropertyAnimation {
    PLATFORM_CLASS(TVectorAnimation, TCustomPropertyAnimation)
public:
    using TCustomPropertyAnimation::TCustomPropertyAnimation;
    TVector3D StopValue;

protected:
    void ProcessAnimation() override {
        // There is no start value, so the blend begins at the zero vector: a stop of 90 gives 45
        // at half time.
        if (FInstance)
            FRttiProperty->SetAs(FInstance, StopValue * NormalizedTime());
    }
};

PLATFORM_IMPLEMENT_CLASS(TVectorAnimation, "Tests.Animation") {}

// Gives each test a hand-moved clock and a parent that owns the animations built by Make. The
// animation timer is reached through a static call and outlives a single test, so its state has to
// be put right before and after each one.
class Animation : public ::testing::Test {
protected:
    void SetUp() override {
        Parent = CreateOwned<TDummy>(nullptr);
        TAnimation::AniTimer().SetEnabled(true);
    }
    void TearDown() override {
        // The parent goes first because it owns the animations; only then can the timer be
        // expected to hold none. The timer is enabled again afterwards in case a test left it
        // disabled.
        Parent.reset();
        EXPECT_EQ(TAnimation::AniTimer().Count(), 0) << "every animation left the timer";
        TAnimation::AniTimer().SetEnabled(true);
    }
    // Parent is both owner and parent of the new animation. The returned pointer is not owning: it
    // is valid until the test frees the animation or Parent is reset.
    template <class T> T* Make(float ADuration) {
        T* animation = Create<T>(Parent.get());
        animation->SetParent(Parent.get());
        animation->SetDuration(ADuration);
        return animation;
    }
    // Moves the clock and steps the timer once.
    void Advance(int64_t AMilliseconds) {
        // The clock has to move before the step, which hands out the time passed since the one
        // before. In the other order this interval would only be seen by the next call.
        Clock.AdvanceMs(AMilliseconds);
        TAnimation::AniTimer().Step();
    }

    // Declared before Parent, so it is built first and destroyed last.
    VantrelTest::TManualClock Clock;
    TObjectPtr<TDummy> Parent;
};

void ExpectTimes(const std::vector<float>& AActual, const std::vector<float>& AExpected, const char* AWhat) {
    // A size mismatch returns from this helper, which keeps the loop below from indexing past the
    // shorter vector. The calling test carries on.
    ASSERT_EQ(AActual.size(), AExpected.size()) << AWhat;
    for (size_t i = 0; i < AActual.size(); ++i)
        EXPECT_NEAR(AActual[i], AExpected[i], 1e-4f) << AWhat << ", write " << i;
}

} // namespace

TEST(Easing, EachCurveAtZeroHalfAndOneFollowsItsFormula) {
    struct TCase {
        TInterpolationType Kind;
        // The In curve at 0.5; the expected Out and InOut values are all derived from this one
        // number.
        float InAtHalf;
    };
    const TCase cases[] = {
        {TInterpolationType::Quadratic, 0.25f},        {TInterpolationType::Cubic, 0.125f},
        {TInterpolationType::Quartic, 0.0625f},        {TInterpolationType::Quintic, 0.03125f},
        {TInterpolationType::Sinusoidal, 0.29289322f}, // 1 - cos(pi/4)
        {TInterpolationType::Exponential, 0.03125f},   // 2^-5
        {TInterpolationType::Circular, 0.13397460f},   // 1 - sqrt(3/4)
        {TInterpolationType::Elastic, -0.015625f},     // -2^-5 sin(-5.75 * 2pi/3)
        {TInterpolationType::Back, -0.0876975f},       // 2.70158/8 - 1.70158/4
        {TInterpolationType::Bounce, 0.234375f},       // 1 - bounce out at one half
    };
    for (const TCase& c : cases) {
        const std::string name = EnumNames<TInterpolationType>()[size_t(c.Kind)];
        for (TAnimationType type : {TAnimationType::In, TAnimationType::Out, TAnimationType::InOut}) {
            EXPECT_NEAR(InterpolateValue(0, c.Kind, type), 0.0f, 1e-6f) << name << " " << int(type);
            EXPECT_NEAR(InterpolateValue(1, c.Kind, type), 1.0f, 1e-6f) << name << " " << int(type);
        }
        EXPECT_NEAR(InterpolateValue(0.5f, c.Kind, TAnimationType::In), c.InAtHalf, 1e-6f) << name;
        // Out is In mirrored through the centre, 1 - In(1 - t), so at one half it is 1 - InAtHalf:
        // 0.875 for the cubic.
        EXPECT_NEAR(InterpolateValue(0.5f, c.Kind, TAnimationType::Out), 1 - c.InAtHalf, 1e-6f) << name;
        EXPECT_NEAR(InterpolateValue(0.5f, c.Kind, TAnimationType::InOut), 0.5f, 1e-6f) << name;
        // InOut squeezes In into the first half and Out into the second, each at half height. A
        // quarter of the way is therefore In(0.5) / 2, for the cubic 0.0625, and three quarters is
        // 1 - 0.0625 = 0.9375.
        EXPECT_NEAR(InterpolateValue(0.25f, c.Kind, TAnimationType::InOut), c.InAtHalf / 2, 1e-6f) << name;
        EXPECT_NEAR(InterpolateValue(0.75f, c.Kind, TAnimationType::InOut), 1 - c.InAtHalf / 2, 1e-6f)
            << name;
    }
    EXPECT_EQ(InterpolateValue(1.5f, TInterpolationType::Linear, TAnimationType::Out), 1.5f)
        << "linear is not clamped";
    // Compared exactly, since linear has to return its input unchanged.
    EXPECT_EQ(InterpolateValue(0.3f, TInterpolationType::Linear, TAnimationType::InOut), 0.3f);
}

TEST_F(Animation, RunsAfterItsDelayAndStopsWritingTheEndStateOnce) {
    auto* animation = Make<TRecordingAnimation>(1.0f);
    animation->SetDelay(0.5f);
    int finished = 0, processed = 0;
    animation->OnFinish = [&](TObject*) { ++finished; };
    animation->OnProcess = [&](TObject*) { ++processed; };
    animation->Start();
    EXPECT_TRUE(animation->Written.empty()) << "nothing during the delay";
    EXPECT_EQ(animation->NormalizedTime(), 0.0f);
    Advance(300);
    EXPECT_TRUE(animation->Written.empty());
    // The two steps add up to 0.6 s against a delay of 0.5 s. The 0.1 s left over is not carried
    // into the run: the first write is at time 0, and the next step of 0.25 s lands on 0.25.
    Advance(300);
    EXPECT_EQ(animation->FirstFrames, 1);
    Advance(250);
    Advance(500);
    // 0.75 + 0.5 passes the end, so the time is held at 1, written once, and the animation stops.
    Advance(500);
    ExpectTimes(animation->Written, {0, 0.25f, 0.75f, 1}, "delayed run");
    EXPECT_FALSE(animation->Running());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(processed, 4);
    // This must neither write again nor call OnFinish: the count of 2 at the end of the test
    // allows one call for each of the two runs.
    animation->Stop();
    EXPECT_EQ(animation->Written.size(), 4u) << "a stopped animation does not stop again";

    // Stopped half way it writes its end state once.
    animation->SetDelay(0);
    animation->Written.clear();
    // Without a delay Start itself writes time 0, before the clock has moved.
    animation->Start();
    Advance(400);
    animation->Stop();
    // The final 1 comes from Stop, which jumps from 0.4 to the end state and also reports the
    // finish.
    ExpectTimes(animation->Written, {0, 0.4f, 1}, "stopped half way");
    EXPECT_EQ(finished, 2);
}

TEST_F(Animation, LoopsTurnsRoundRunsBackwardAndPauses) {
    struct TCase {
        const char* Name;
        bool Loop, AutoReverse, Inverse;
        std::vector<float> Expected; // after Start and five steps of 0.3 s of a 1 s animation
        bool RunningAfter;
    };
    // The fourth step reaches 0.9 and the fifth would reach 1.2, or -0.2 when inverse. A single
    // run holds at its end; a loop restarts exactly at its beginning and drops the excess 0.2; a
    // reversing run writes the far end once and then turns. The looping and reversing rows show
    // six writes because they carry on after that step.
    const TCase cases[] = {
        {"once", false, false, false, {0, 0.3f, 0.6f, 0.9f, 1}, false},
        {"loop", true, false, false, {0, 0.3f, 0.6f, 0.9f, 0, 0.3f}, true},
        {"there and back", false, true, false, {0, 0.3f, 0.6f, 0.9f, 1, 0.7f}, true},
        {"inverse", false, false, true, {1, 0.7f, 0.4f, 0.1f, 0}, false},
        {"inverse loop", true, false, true, {1, 0.7f, 0.4f, 0.1f, 1, 0.7f}, true},
    };
    for (const TCase& c : cases) {
        auto* animation = Make<TRecordingAnimation>(1.0f);
        animation->SetLoop(c.Loop);
        animation->SetAutoReverse(c.AutoReverse);
        animation->SetInverse(c.Inverse);
        animation->Start();
        for (int i = 0; i < 5; ++i)
            Advance(300);
        ExpectTimes(animation->Written, c.Expected, c.Name);
        EXPECT_EQ(animation->Running(), c.RunningAfter) << c.Name;
        // Freed within the pass because the looping and reversing ones are still running and would
        // otherwise be stepped along with the next case.
        Free(animation);
    }

    // There and back ends where it started, going the way it was started.
    auto* reversing = Make<TRecordingAnimation>(1.0f);
    reversing->SetAutoReverse(true);
    reversing->Start();
    // Four steps go out (0.3, 0.6, 0.9, 1) and four come back (0.7, 0.4, 0.1, 0); the leading 0 is
    // written by Start.
    for (int i = 0; i < 8; ++i)
        Advance(300);
    ExpectTimes(reversing->Written, {0, 0.3f, 0.6f, 0.9f, 1, 0.7f, 0.4f, 0.1f, 0}, "full round");
    EXPECT_FALSE(reversing->Running());
    EXPECT_FALSE(reversing->Inverse());

    // Paused, ticks pass it by; resumed, it goes on from where it was.
    auto* paused = Make<TRecordingAnimation>(1.0f);
    paused->Start();
    Advance(200);
    paused->SetPause(true);
    // This half second must be lost to the animation: the next write is 0.2 + 0.2 = 0.4, not 0.9.
    Advance(500);
    paused->SetPause(false);
    Advance(200);
    ExpectTimes(paused->Written, {0, 0.2f, 0.4f}, "paused");
    paused->StopAtCurrent();
    EXPECT_EQ(paused->Written.size(), 3u) << "stopping where it is writes nothing";
}

TEST_F(Animation, TimerStepsOnItsClockOrOnDemandAndSurvivesAnimationsThatGo) {
    auto* animation = Make<TRecordingAnimation>(1.0f);
    animation->Start();
    Clock.RunTimers(160, 16);
    EXPECT_GT(animation->Written.size(), 3u) << "the main loop's timers step the animations";
    EXPECT_NEAR(animation->CurrentTime(), 0.16f, 1e-4f);

    TAnimationTimer& timer = TAnimation::AniTimer();
    timer.SetEnabled(false);
    const size_t written = animation->Written.size();
    Clock.RunTimers(100, 16);
    EXPECT_EQ(animation->Written.size(), written) << "a disabled timer does not run";
    // A disabled timer still obeys a direct Step. The 100 ms that passed while it was off arrive
    // in one piece: 0.16 + 0.1 = 0.26.
    timer.Step();
    EXPECT_NEAR(animation->CurrentTime(), 0.26f, 1e-4f) << "a step on demand takes all the time passed";
    EXPECT_NEAR(timer.DeltaTime(), 0.1, 1e-6);
    // The argument is a minimum interval in seconds between forced steps. The plain Step just
    // above does not count towards it, so this call is accepted although the clock has not moved
    // since.
    EXPECT_TRUE(timer.ForceStep(0.05));
    Clock.AdvanceMs(10);
    EXPECT_FALSE(timer.ForceStep(0.05)) << "too soon after the last forced step";
    timer.SetEnabled(true);

    // An animation that frees another (and itself) while the timer walks its list.
    auto* first = Make<TRecordingAnimation>(0.1f);
    auto* second = Make<TRecordingAnimation>(0.1f);
    first->Start();
    second->Start();
    // Frees the animation whose handler is running as well as its neighbour. Both animations get
    // this handler and both are due in the same step, so whichever finishes first removes the two,
    // and the timer must not touch either of them afterwards.
    second->OnFinish = [&](TObject*) {
        Free(first);
        Free(second);
    };
    first->OnFinish = second->OnFinish;
    Advance(200);
    EXPECT_EQ(timer.Count(), 1) << "only the first animation is left";
    EXPECT_EQ(timer.Items(0), animation);

    // A hidden parent stops its animations.
    Parent->SetVisible(false);
    // Only about 0.48 s of the 1 s duration has run by now, so the stop and the final write of 1
    // come from the hidden parent and not from reaching the end.
    Advance(10);
    EXPECT_FALSE(animation->Running());
    EXPECT_NEAR(animation->Written.back(), 1.0f, 1e-6f) << "stopped at its end state";
}

TEST_F(Animation, PropertyPathsAreResolvedFromTheParentAndAnimated) {
    auto* child = Create<TDummy>(Parent.get());
    child->SetName("Arm");
    child->SetParent(Parent.get());

    auto* x = Make<TFloatAnimation>(1.0f);
    // The path is walked from the animation's parent: first the property Position, then its
    // component X.
    x->SetPropertyName("Position.X");
    x->StartValue = 2;
    x->StopValue = 6;
    auto* turn = Make<TVectorAnimation>(1.0f);
    // Written in odd case on purpose: names in a path match whatever their case, as "arm" does for
    // the child "Arm" below.
    turn->SetPropertyName("rotationangle.VECTOR");
    turn->StopValue = TVector3D::Create(0, 90, 0, 1);
    auto* arm = Make<TFloatAnimation>(1.0f);
    arm->SetPropertyName("arm.Position.Y");
    arm->StopValue = -3;
    // The vector gives the three pointers a common base type; a plain braced list of different
    // pointer types would not compile in this loop.
    for (TAnimation* animation : std::vector<TAnimation*>{x, turn, arm})
        animation->Start();
    // Half way: X is 2 + 4 * 0.5 = 4, the angle 90 * 0.5 = 45 and the child's Y -3 * 0.5 = -1.5.
    Advance(500);
    EXPECT_FLOAT_EQ(Parent->Position()->X(), 4.0f);
    EXPECT_FLOAT_EQ(Parent->RotationAngle()->Y(), 45.0f);
    EXPECT_FLOAT_EQ(child->Position()->Y(), -1.5f) << "a child found by name";
    EXPECT_FLOAT_EQ(Parent->LocalMatrix().m41, 4.0f) << "writes go through the setters";
    Advance(600);
    EXPECT_FLOAT_EQ(Parent->Position()->X(), 6.0f);
    EXPECT_FALSE(x->Running());

    // Among these are an unknown property, an unknown component, a path that goes on past a plain
    // number and a child that does not exist. Start reports none of them by throwing; the
    // animation simply is not running.
    for (const char* bad : {"", "Nothing", "Position.W", "Position.X.Y", "Missing.Position.X"}) {
        auto* animation = Make<TFloatAnimation>(1.0f);
        animation->SetPropertyName(bad);
        animation->Start();
        EXPECT_FALSE(animation->Running()) << "'" << bad << "' does not start";
        Free(animation);
    }
    // Moved to another parent, a running animation lets go of the old one's property.
    auto* moving = Make<TFloatAnimation>(1.0f);
    moving->SetPropertyName("Opacity");
    moving->Start();
    // The property was bound on the old parent when the animation started, so a change of parent
    // has to end the run instead of leaving it writing there.
    moving->SetParent(child);
    EXPECT_FALSE(moving->Running());
}

TEST_F(Animation, TriggersStartForwardOrBackwardWhenTheirConditionsHold) {
    TObjectPtr<TControl> control(Create<TControl>(nullptr));
    auto* hover = Create<TRecordingAnimation>(control.get());
    hover->SetParent(control.get());
    hover->SetTrigger("IsMouseOver=true");
    hover->SetTriggerInverse("IsMouseOver=false");
    auto* press = Create<TRecordingAnimation>(control.get());
    press->SetParent(control.get());
    // Conditions are separated by semicolons and all of them must hold. A space after the
    // separator and either spelling of true are accepted.
    press->SetTrigger("IsMouseOver=True; IsPressed=true");

    control->DoMouseEnter();
    EXPECT_TRUE(hover->Running());
    EXPECT_FALSE(hover->Inverse());
    EXPECT_FALSE(press->Running()) << "its trigger needs the press too";
    control->MouseDown(TMouseButton::mbLeft, {}, 1, 1);
    EXPECT_TRUE(press->Running());
    // The hover animation is still running forward here; the inverse trigger turns it round
    // without waiting for it to finish.
    control->DoMouseLeave();
    EXPECT_TRUE(hover->Running());
    EXPECT_TRUE(hover->Inverse()) << "the inverse trigger runs it backward";

    // Conditions are tested as written: unknown names and malformed parts never hold.
    EXPECT_TRUE(TAnimation::TriggerHolds(control.get(), "IsMouseOver=false"));
    // An unknown name is not taken for a property that is false, so even a test for false fails.
    EXPECT_FALSE(TAnimation::TriggerHolds(control.get(), "IsHovered=false"));
    EXPECT_FALSE(TAnimation::TriggerHolds(control.get(), "IsMouseOver"));
    EXPECT_FALSE(TAnimation::TriggerHolds(control.get(), ""));
    // Frees the animations the control owns, so that TearDown finds the timer empty.
    control.reset();
}

TEST(Keys, ClampToTheUnitRangeAndFindTheFirstEnclosingPair) {
    TKeys keys;
    for (float key : {0.5f, -1.0f, 0.25f, 2.0f, 0.75f})
        keys.Add<TKey>()->SetKey(key);
    // -1 was clamped to 0 and, at index 3, 2 to 1. The keys keep the order in which they were
    // added.
    EXPECT_EQ(keys.Keys(1)->Key(), 0.0f);
    EXPECT_EQ(keys.Keys(3)->Key(), 1.0f);
    struct TCase {
        float Time;
        int First; // -1: no pair
    };
    // Keys in order: 0.5, 0, 0.25, 1, 0.75 (not sorted).
    for (const TCase& c :
         {TCase{0.1f, 1}, TCase{0.25f, 1}, TCase{0.5f, 2}, TCase{0.9f, 2}, TCase{1.5f, -1}}) {
        TKey* key1 = nullptr;
        TKey* key2 = nullptr;
        // Both bounds are inclusive and the first match wins: 0.25 ends pair 1 and begins pair 2,
        // and pair 1 is returned. At 0.5 pair 0 does not match, because it runs down from 0.5 to 0
        // and encloses nothing.
        const bool found = keys.FindKeys(c.Time, key1, key2);
        EXPECT_EQ(found, c.First >= 0) << c.Time;
        if (found) {
            EXPECT_EQ(key1, keys.Keys(c.First)) << c.Time;
            EXPECT_EQ(key2, keys.Keys(c.First + 1)) << c.Time;
        }
    }
    TKeys single;
    single.Add<TKey>();
    TKey* key1 = nullptr;
    TKey* key2 = nullptr;
    EXPECT_FALSE(single.FindKeys(0, key1, key2));
}

// The first enclosing pair found by reading every key, in collection order.
bool ScanForKeys(const TKeys& AKeys, float ATime, int& AFirst) {
    // Stopping one short of the last key also covers collections of none or one, which have no
    // pair.
    for (int i = 0; i + 1 < AKeys.Count(); ++i)
        if (AKeys.Keys(i)->Key() <= ATime && ATime <= AKeys.Keys(i + 1)->Key()) {
            AFirst = i;
            return true;
        }
    // AFirst is left as it was. A NaN time ends here too, since comparisons with it are false.
    return false;
}

// Sorted keys are searched from the pair found last in a copy of their times: the answers stay
// those of reading every key, through repeated and equal times, steps back and forth, and keys
// moved, retimed, added and removed (also inside an update bracket).
TEST(Keys, SearchFromTheLastPairAgreesWithReadingEveryKey) {
    TKeys keys;
    for (float key : {0.0f, 0.1f, 0.1f, 0.1f, 0.4f, 0.5f, 0.9f, 1.0f})
        keys.Add<TKey>()->SetKey(key);
    const auto check = [&](const char* AStage) {
        // The order of the times matters: they climb, fall back, leave the range on both sides and
        // pass through NaN, so a search that trusts the last pair too far gives itself away. At
        // 0.1 the answer is the pair starting at index 0, not one of those between the equal keys.
        for (float t : {-0.1f, 0.0f, 0.05f, 0.1f, 0.2f, 0.4f, 0.45f, 0.5f, 0.95f, 1.0f, 0.1f, 0.0f, 1.2f,
                        std::numeric_limits<float>::quiet_NaN(), 0.3f, 0.7f, 0.3f}) {
            TKey* key1 = nullptr;
            TKey* key2 = nullptr;
            int first = -1;
            const bool expected = ScanForKeys(keys, t, first);
            ASSERT_EQ(keys.FindKeys(t, key1, key2), expected) << AStage << " at " << t;
            if (expected) {
                EXPECT_EQ(key1, keys.Keys(first)) << AStage << " at " << t;
                EXPECT_EQ(key2, keys.Keys(first + 1)) << AStage << " at " << t;
            }
        }
    };
    check("sorted");
    // The keys now run 0.1, 0.4, 0.2, 0.9 from index 3, so 0.2 belongs to the pair at 3 and 0.5 to
    // the pair at 5.
    keys.Keys(5)->SetKey(0.2f); // now unsorted
    check("retimed");
    keys.Keys(5)->SetKey(0.6f);
    check("sorted again");
    // Changes the order without retiming a key, so the copied times must be renewed for moves as
    // well as for SetKey.
    keys.Exchange(1, 6);
    check("exchanged");
    keys.Exchange(1, 6);
    keys.Keys(2)->SetIndex(6);
    check("moved");
    keys.Keys(6)->SetIndex(2);
    // Appended behind the key at 1.0, which leaves the collection unsorted until the Delete below.
    keys.Add<TKey>()->SetKey(0.05f);
    check("added");
    keys.Delete(keys.Count() - 1);
    keys.BeginUpdate();
    // Lookups must follow the new order at once, even while the update is still open, and not wait
    // for EndUpdate.
    keys.Exchange(0, 7);
    check("inside a bracket");
    keys.EndUpdate();
    check("after the bracket");
    // After the exchange index 0 holds the key at 1.0. The key at 0 is still last, so this checks
    // a deletion from unsorted keys.
    keys.Delete(0);
    check("deleted");
}

TEST(RandomNumbers, ASeedRepeatsItsSequenceWithinTheBounds) {
    RandSeed(1234);
    std::vector<int32_t> first;
    for (int i = 0; i < 50; ++i)
        first.push_back(RandomRange(10, -5));
    // Drawn after the fifty integers, so its exact repeat below shows that the seed fixes the
    // whole mixed sequence.
    const double fraction = Random();
    RandSeed(1234);
    for (int i = 0; i < 50; ++i) {
        const int32_t value = RandomRange(-5, 10);
        EXPECT_EQ(value, first[size_t(i)]) << "the bounds may come in either order";
        EXPECT_GE(value, -5);
        EXPECT_LT(value, 10);
    }
    EXPECT_EQ(Random(), fraction);
    // An empty range gives back its bound, although the upper bound is otherwise excluded.
    EXPECT_EQ(RandomRange(7, 7), 7);
    EXPECT_EQ(Random(0), 0);
    // The width of this range, 4294967295, does not fit in 32 signed bits, so it must not be
    // computed in int32_t.
    const int32_t wide = RandomRange(INT32_MIN, INT32_MAX);
    EXPECT_LT(wide, INT32_MAX);
}
