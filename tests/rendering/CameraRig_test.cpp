/*
 * Drives a smooth camera controller by hand and checks where it puts the camera. Impulses come
 * from the setters, from Zoom or from mouse handlers the rig hangs on a viewport. On each tick
 * DampValue turns part of an impulse into motion scaled by the elapsed time, which ends up in the
 * rig's position and angle or in the camera's position. The later tests cover the viewport's own
 * handlers, which must keep running behind the rig and return when it lets go.
 */
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"

#include "ManualClock.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

// Root owns the components and the raw pointers just refer to them. SetUp already links the
// camera, so tests start with it moved back from the origin and hung on the rig.
class CameraRig : public ::testing::Test {
protected:
    void SetUp() override {
        Rig = Create<TVantrelSmoothCameraController>(Root.get());
        Rig->SetEnabled(false); // ticks come from the test
        Camera = Create<TCamera>(Root.get());
        Rig->SetCamera(Camera);
    }
    // One tick, AMs after the previous one.
    void TickAfter(int64_t AMs) {
        // The clock moves before the handler runs, so the tick sees AMs as its elapsed time; in
        // the other order the time would count toward the next tick.
        Clock.AdvanceMs(AMs);
        Rig->DoOnTimer(Rig);
    }

    // Declared ahead of Root, so it is destroyed after the components.
    VantrelTest::TManualClock Clock;
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    TVantrelSmoothCameraController* Rig = nullptr;
    TCamera* Camera = nullptr;
};

} // namespace

TEST_F(CameraRig, StartsWithItsDefaults) {
    // A new rig is needed here because SetUp has already disabled the shared one and given it a
    // camera.
    auto* rig = Create<TVantrelSmoothCameraController>(Root.get());
    EXPECT_EQ(rig->Types(), (TVantrelSmoothCameraControlTypes{scctRotateY, scctMoveY, scctZoom, scctShiftX,
                                                              scctShiftY, scctShiftZ}));
    const float values[] = {rig->ImpulseLimitRotate(), rig->ImpulseLimitUpAndDown(), rig->ImpulseLimitZoom(),
                            rig->IntensityRotate(),    rig->IntensityUpAndDown(),    rig->IntensityZoom(),
                            rig->DampingRotate(),      rig->DampingUpAndDown(),      rig->DampingZoom(),
                            rig->LimitRotationMin(),   rig->LimitRotationMax(),      rig->LimitUpAndDownMin(),
                            rig->LimitUpAndDownMax(),  rig->LimitZoomMin(),          rig->LimitZoomMax(),
                            rig->ShiftImpulseLimit(),  rig->ShiftDamping(),          rig->ShiftIntensity()};
    // The entries are matched to the getters above by position, so a new default has to be
    // inserted at the same place in both lists.
    const float expected[] = {75, 50,  50,  15, 1,    1,  1.5f, 1.5f, 1.0f,
                              0,  360, -10, 10, -100, -1, 65,   1.5f, 0.5f};
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(values[i], expected[i]) << "value " << i;
    EXPECT_EQ(rig->GetInterval(), 33);
    EXPECT_TRUE(rig->GetEnabled());
    EXPECT_FALSE(rig->ShowController());
    EXPECT_EQ(rig->Camera(), nullptr);
}

TEST_F(CameraRig, DampValueEasesOneValue) {
    // Degrees selects what happens at the ends of the range: true wraps the value round, false
    // holds it at Min or Max.
    struct TCase {
        const char* Name;
        float Impulse, Value, Limit, Damping, Intensity, Min, Max;
        bool Degrees;
        float ImpulseAfter, Result;
    };
    const float e = std::exp(1.0f);
    // The impulse is first held to Limit, then loses Damping * ln of its size, and the value moves
    // by the root of that loss times Intensity. For 10 and 1.5 the loss is 3.454, leaving 6.546
    // and a step of 1.858. At a range end the value stops, but the impulse still shrinks.
    const TCase cases[] = {
        {"first rotate step", 10, 0, 75, 1.5f, 1, 0, 360, true, 6.546f, std::sqrt(3.454f)},
        {"second", 6.546f, 0, 75, 1.5f, 1, 0, 360, true, 3.728f, std::sqrt(2.818f)},
        {"third", 3.728f, 0, 75, 1.5f, 1, 0, 360, true, 1.754f, std::sqrt(1.974f)},
        {"negative wraps below zero", -10, 0, 75, 1.5f, 1, 0, 360, true, -6.546f, 360 - std::sqrt(3.454f)},
        {"impulse held to its limit", 100, 0, 75, 1.5f, 1, 0, 360, true, 75 - 1.5f * std::log(75.0f),
         std::sqrt(1.5f * std::log(75.0f))},
        {"359 plus 3 wraps to 2", e, 359, 75, 1, 3, 0, 360, true, e - 1, 2},
        {"zoom kept at its maximum", 50, -1.5f, 50, 1, 1, -100, -1, false, 50 - std::log(50.0f), -1},
        {"zoom kept at its minimum", -50, -99.5f, 50, 1, 1, -100, -1, false, -50 + std::log(50.0f), -100},
        {"no impulse, no change", 0, 4, 50, 1, 1, -10, 10, false, 0, 4},
        // Damping values a user may set: an impulse the logarithm would not shrink is spent at once.
        {"below 1 is spent", 0.64f, 0, 50, 0.5f, 1, -10, 10, false, 0, 0.8f},
        {"negative below 1 is spent", -0.64f, 0, 50, 0.5f, 1, -10, 10, false, 0, -0.8f},
        {"negative damping is spent", 4, 0, 50, -1, 1, -10, 10, false, 0, 2},
    };
    for (const TCase& c : cases) {
        float impulse = c.Impulse;
        // The impulse is passed by reference and comes back reduced. The type is scctZoom even for
        // the rotating cases, since wrapping depends on the last argument and not on the type.
        const float result = Rig->DampValue(scctZoom, impulse, c.Value, c.Limit, c.Damping, c.Intensity,
                                            c.Min, c.Max, c.Degrees);
        EXPECT_NEAR(impulse, c.ImpulseAfter, 1e-3f) << c.Name;
        EXPECT_NEAR(result, c.Result, 1e-3f) << c.Name;
    }
}

TEST_F(CameraRig, ARotateImpulseOfTenTurnsForThreeTicksThenRests) {
    Rig->SetImpulse({10, 0, 0});
    float angle = 0;
    // The three steps are 1.5 * ln of the impulse at each tick: 10 loses 3.454, 6.546 loses 2.818
    // and 3.728 loses 1.974.
    for (float step : {3.454f, 2.818f, 1.974f}) {
        TickAfter(100);
        // 15 is the default rotate intensity and 0.1 the tick in seconds, so the first tick turns
        // by 1.5 * 1.858, about 2.79 degrees.
        angle += 15 * 0.1f * std::sqrt(step);
        EXPECT_NEAR(Rig->RotationAngle()->Y(), angle, 2e-3f);
    }
    EXPECT_NEAR(Rig->Impulse().X, 1.754f, 1e-3f);
    TickAfter(100);
    EXPECT_NEAR(Rig->RotationAngle()->Y(), angle, 2e-3f) << "1.754 is below the threshold 3.01";
    EXPECT_NEAR(Rig->Impulse().X, 1.754f, 1e-3f) << "an impulse below its threshold stays stored";
}

TEST_F(CameraRig, WithALowDampingAnImpulseBelowOneDecaysToRest) {
    // The threshold falls with the damping, to 0.25 + 0.01 = 0.26, so an impulse of 0.9 still
    // moves. Its logarithm is negative, and subtracting that would make the impulse grow; it has
    // to be spent whole instead.
    Rig->SetDampingZoom(0.25f);
    Rig->SetImpulse({0, 0, 0.9f});
    for (int tick = 0; tick < 5; ++tick)
        TickAfter(100);
    EXPECT_EQ(Rig->Impulse().Z, 0) << "it never grows toward 1";
}

TEST_F(CameraRig, EachMotionMovesOnlyFromItsThreshold) {
    struct TCase {
        const char* Name;
        TPoint3D Impulse, ShiftImpulse;
        bool Moves;
    };
    const TCase cases[] = {
        {"rotate below 2 x 1.5 + 0.01", {3.0f, 0, 0}, {}, false},
        {"rotate at it", {3.02f, 0, 0}, {}, true},
        {"height below 1.5 + 0.01", {0, 1.5f, 0}, {}, false},
        {"height at it", {0, 1.52f, 0}, {}, true},
        {"zoom below 1 + 0.01", {0, 0, 1.0f}, {}, false},
        {"zoom at it", {0, 0, 1.02f}, {}, true},
        {"pan below 1.5 + 0.01", {}, {-1.5f, 1.5f, 1.5f}, false},
        {"pan across at it", {}, {1.52f, 0, 0}, true},
        {"pan up at it", {}, {0, 1.52f, 0}, true},
        {"pan forward at it", {}, {0, 0, -1.52f}, true},
    };
    for (const TCase& c : cases) {
        // The cases share one rig, so everything a motion can change is put back first. The camera
        // starts at height -5 and distance -25, inside both default ranges, with room to move
        // either way.
        Rig->Position()->SetPoint({});
        Rig->RotationAngle()->SetPoint({});
        Camera->Position()->SetPoint({0, -5, -25});
        Rig->SetImpulse(c.Impulse);
        Rig->SetShiftImpulse(c.ShiftImpulse);
        TickAfter(100);
        // Rotation turns the rig, height and zoom move the camera, and panning moves the rig, so
        // all three places are checked.
        const bool moved = Rig->Position()->Point() != TPoint3D{} || Rig->RotationAngle()->Y() != 0 ||
                           Camera->Position()->Point() != TPoint3D{0, -5, -25};
        EXPECT_EQ(moved, c.Moves) << c.Name;
        // An impulse under its threshold is neither spent nor cleared; it stays and can add up
        // with later input.
        if (!c.Moves) {
            EXPECT_EQ(Rig->Impulse(), c.Impulse) << c.Name;
            EXPECT_EQ(Rig->ShiftImpulse(), c.ShiftImpulse) << c.Name;
        }
    }
}

TEST_F(CameraRig, ZoomNeverLeavesItsRange) {
    // The second push starts where the first one ended, at -1, so it has to cross the whole range
    // to reach -100.
    for (float push : {40.0f, -40.0f}) {
        for (int tick = 0; tick < 60; ++tick) {
            Rig->Zoom(push);
            // Ticks of two seconds make large steps, so a step can overshoot the limit and must be
            // cut back within the same tick.
            TickAfter(2000);
            EXPECT_GE(Camera->Position()->Z(), -100.0f);
            EXPECT_LE(Camera->Position()->Z(), -1.0f);
        }
        EXPECT_EQ(Camera->Position()->Z(), push > 0 ? -1.0f : -100.0f);
    }
}

TEST_F(CameraRig, ModifyHooksSeeAndChangeEveryEasedValue) {
    std::vector<TVantrelSmoothCameraControlType> before, after;
    // The hook gets the value by reference before the easing, so writing to it changes the
    // starting point and not the step.
    Rig->OnBeforeModify =
        TOnCameraControllerEvent([&](TObject*, TVantrelSmoothCameraControlType AType, float& AValue) {
            before.push_back(AType);
            if (AType == scctMoveY)
                AValue = 3; // the easing starts from here
        });
    // This one runs after the easing, and what it writes replaces the result, so 42 lands in the
    // angle unchanged.
    Rig->OnAfterModify =
        TOnCameraControllerEvent([&](TObject*, TVantrelSmoothCameraControlType AType, float& AValue) {
            after.push_back(AType);
            if (AType == scctRotateY)
                AValue = 42;
        });
    // The zoom impulse is zero, so zoom must not call the hooks; the lists below would show an
    // extra entry.
    Rig->SetImpulse({10, 10, 0});
    TickAfter(100);
    EXPECT_EQ(before, (std::vector{scctRotateY, scctMoveY}));
    EXPECT_EQ(after, before);
    EXPECT_EQ(Rig->RotationAngle()->Y(), 42.0f);
    // The height starts from the hook's 3 and adds 0.1 s * sqrt(1.5 * ln 10), about 0.186. The
    // default height intensity is 1 and does not show.
    EXPECT_NEAR(Camera->Position()->Y(), 3 + 0.1f * std::sqrt(1.5f * std::log(10.0f)), 1e-4f);
}

TEST_F(CameraRig, ACameraAtTheOriginMovesBackAndHangsOnTheRig) {
    EXPECT_EQ(Camera->Parent(), Rig);
    EXPECT_EQ(Camera->Target(), Rig);
    EXPECT_EQ(Camera->Position()->Point(), (TPoint3D{0, -10, -25}));

    auto* placed = Create<TCamera>(Root.get());
    // So close to the origin that a tolerant point comparison would call it zero. The rig must
    // test for the exact origin, or it would move a camera that was placed on purpose.
    placed->Position()->SetPoint({1e-6f, 0, 0});
    Rig->SetCamera(placed);
    EXPECT_EQ(placed->Position()->Point(), (TPoint3D{1e-6f, 0, 0}));

    // Freeing the camera has to clear the rig's link, or the next tick would use a dangling
    // pointer.
    Free(placed);
    EXPECT_EQ(Rig->Camera(), nullptr);
    TickAfter(100); // without a camera a tick does nothing
}

TEST_F(CameraRig, MouseOnTheViewportBecomesImpulses) {
    struct TCase {
        const char* Name;
        TShiftState Shift;
        TPoint3D Impulse, ShiftImpulse;
    };
    // A drag from (10, 10) to (15, 7).
    const TCase cases[] = {
        {"left orbits and raises", {ssLeft}, {5, 3, 0}, {}},
        {"right pans across and forward", {ssRight}, {}, {5, 0, 3}},
        {"right with Shift pans across and up", {ssRight, ssShift}, {}, {5, -3, 0}},
        {"no button, no impulse", {}, {}, {}},
    };
    auto* viewport = Create<TVantrelViewport>(Root.get());
    Rig->SetViewport(viewport);
    // The drag is +5 in X and -3 in Y. Orbiting and panning forward negate the Y part and give 3,
    // while panning up with Shift takes it as it is, -3.
    for (const TCase& c : cases) {
        Rig->SetImpulse({});
        Rig->SetShiftImpulse({});
        // The button argument stays mbLeft even for the right-button cases; the shift state
        // decides which motion a drag makes.
        viewport->OnMouseDown(viewport, TMouseButton::mbLeft, c.Shift, 10, 10);
        viewport->OnMouseMove(viewport, c.Shift, 15, 7);
        viewport->OnMouseUp(viewport, TMouseButton::mbLeft, c.Shift, 15, 7);
        viewport->OnMouseMove(viewport, c.Shift, 40, 40); // released: nothing more
        EXPECT_EQ(Rig->Impulse(), c.Impulse) << c.Name;
        EXPECT_EQ(Rig->ShiftImpulse(), c.ShiftImpulse) << c.Name;
    }
    // The same wheel delta of 10 gives an impulse of 1.5 without Shift and 20 with it, and both
    // mark the event as handled.
    for (const auto& [shift, zoom] :
         {std::pair{TShiftState{}, 1.5f}, std::pair{TShiftState{ssShift}, 20.0f}}) {
        Rig->SetImpulse({});
        bool handled = false;
        viewport->OnMouseWheel(viewport, shift, 10, handled);
        EXPECT_TRUE(handled);
        EXPECT_FLOAT_EQ(Rig->Impulse().Z, zoom);
    }
}

TEST_F(CameraRig, TheViewportsOwnHandlersRunAfterAndComeBackWhereStillReplaced) {
    auto* viewport = Create<TVantrelViewport>(Root.get());
    // The viewport's own design rig lets its handlers go: the viewport starts with none.
    viewport->SetUsingDesignCamera(false);
    std::vector<std::string> calls;
    // The handlers are kept in named events because the checks below compare them with what the
    // viewport holds.
    const TMouseEvent ownDown(
        [&](TObject*, TMouseButton, TShiftState, float, float) { calls.push_back("down"); });
    const TMouseEvent ownUp(
        [&](TObject*, TMouseButton, TShiftState, float, float) { calls.push_back("up"); });
    // Both conditions are true only if the rig has already handled the event and stored its zoom
    // impulse, so the recorded text shows who ran first.
    const TMouseWheelEvent ownWheel([&](TObject*, TShiftState, int, bool& AHandled) {
        calls.push_back(AHandled && Rig->Impulse().Z != 0 ? "wheel after the rig" : "wheel first");
    });
    viewport->OnMouseDown = ownDown;
    viewport->OnMouseUp = ownUp;
    viewport->OnMouseWheel = ownWheel;

    Rig->SetViewport(viewport);
    EXPECT_EQ(Rig->Viewport(), viewport);
    // The viewport now holds the rig's handler, and the viewport's own one is called through it.
    EXPECT_FALSE(viewport->OnMouseDown == ownDown);
    bool handled = false;
    viewport->OnMouseWheel(viewport, {}, 10, handled);
    viewport->OnMouseDown(viewport, TMouseButton::mbLeft, {ssLeft}, 1, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"wheel after the rig", "down"}));

    const TMouseEvent later([](TObject*, TMouseButton, TShiftState, float, float) {});
    // This replaces the rig's handler while the rig is still linked. On letting go, the rig
    // restores just those events that still hold its own handler, so it must not overwrite this
    // one.
    viewport->OnMouseUp = later;
    Rig->SetViewport(nullptr);
    EXPECT_EQ(Rig->Viewport(), nullptr);
    EXPECT_TRUE(viewport->OnMouseDown == ownDown);
    EXPECT_TRUE(viewport->OnMouseWheel == ownWheel);
    EXPECT_TRUE(viewport->OnMouseUp == later) << "a handler set while the rig held the viewport stays";
    EXPECT_FALSE(viewport->OnMouseMove) << "the viewport had no move handler";
}

// The viewport's design rig holds its events beneath this rig and lets go first: the viewport's
// own handler moves up behind this rig, still called, and is back in the viewport when this rig
// lets go too.
TEST_F(CameraRig, ARigLettingGoBeneathAnotherLeavesTheViewportsHandlerCalled) {
    // Three layers build up on OnMouseDown: ownDown at the bottom, then the viewport's design rig,
    // then Rig on top.
    auto* viewport = Create<TVantrelViewport>(Root.get());
    viewport->SetUsingDesignCamera(false);
    int downs = 0;
    const TMouseEvent ownDown([&](TObject*, TMouseButton, TShiftState, float, float) { ++downs; });
    viewport->OnMouseDown = ownDown;
    viewport->SetUsingDesignCamera(true);
    Rig->SetViewport(viewport);
    // The lookup has to pass through both rigs to reach ownDown, not stop at the handler directly
    // behind the first.
    EXPECT_TRUE(TVantrelSmoothCameraController::HandlerBehindRigs(*viewport, &TControl::OnMouseDown) ==
                ownDown);

    // The lower rig leaves first. Restoring its saved handler straight into the viewport would cut
    // off Rig, and doing nothing would leave Rig calling a rig that has let go, so Rig's saved
    // handler has to change instead.
    viewport->SetUsingDesignCamera(false);
    viewport->OnMouseDown(viewport, TMouseButton::mbLeft, {ssLeft}, 1, 1);
    // One press must give exactly one call: 0 would mean the handler was lost, 2 that it is
    // reachable twice.
    EXPECT_EQ(downs, 1);
    Rig->SetViewport(nullptr);
    EXPECT_TRUE(viewport->OnMouseDown == ownDown);
}

TEST_F(CameraRig, LinksOnlyToAViewportAndForgetsOneThatGoes) {
    // SetViewport accepts other controls as well, so the check for a real viewport happens at run
    // time.
    auto* layout = Create<TLayout>(Root.get());
    Rig->SetViewport(layout);
    EXPECT_EQ(Rig->Viewport(), nullptr);

    auto* viewport = Create<TVantrelViewport>(Root.get());
    Rig->SetViewport(viewport);
    // An unsuitable control leaves the present link alone; passing nullptr is what releases it.
    Rig->SetViewport(layout);
    EXPECT_EQ(Rig->Viewport(), viewport) << "a control that is no viewport is ignored";
    Free(viewport);
    // As with the camera, the rig must drop its pointer when the viewport is freed, since later
    // ticks would otherwise reach a destroyed object.
    EXPECT_EQ(Rig->Viewport(), nullptr);
    Rig->SetImpulse({10, 0, 0});
    TickAfter(100); // the tick brackets no viewport
    // Rotation goes on without a viewport, because the eased angle belongs to the rig itself.
    EXPECT_GT(Rig->RotationAngle()->Y(), 0.0f);
}
