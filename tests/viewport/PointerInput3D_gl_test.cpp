// The pointer over a viewport's scene, end to end through a form on the off-screen back end with
// real frames: the 3D control under the pointer (the nearest the pick ray meets) is hovered,
// clicked and double clicked, drags go from 3D controls to 3D controls and to 2D controls inside a
// layer, and the context menu, the pointer's shape and the hint come from the control under the
// pointer or the viewport holding it.
#include <gtest/gtest.h>

#include <algorithm>

#include "GlFixture.h"
#include "InputEventsOf.h"
#include "ManualClock.h"
#include "NoEmbeddedPasses.h"
#include "OffscreenForms.h"
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "platform/ui/Platform.Layers3D.h"
#include "platform/ui/Platform.Menus.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <set>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;
using Lines = std::vector<std::string>;

// Fixture for the tests below. SetUp builds one small scene and four screen points whose picks are
// known from its geometry; Send feeds window events to the form; the handlers set by WatchEvents
// append to Log, so a test compares the order of events as plain lines. Accepting and DragSource
// steer what the drag handlers do and check, and a test sets them before it starts a drag.
class PointerInput3D : public VantrelTest::TOffscreenFormsTest {
public:
    // The GL context has to be there before the engine starts. This runs before gtest constructs
    // the fixture object, so the start-up fills the embedded-pass slots first and the NoEmbedded
    // member then empties them.
    static void SetUpTestSuite() {
        VantrelTest::RequireGlContext();
        Vantrel::Initialize();
    }

protected:
    // A camera 20 units before the origin looking along +Z; a 6 x 6 box at the origin ("Far"), a
    // 2 x 2 box nearer the camera in front of its middle ("Near"), a 3 x 3 layer to the left of
    // them showing a button that covers its middle.
    void SetUp() override {
        // The base goes first: FApp, which owns the form, is used on the next line.
        TOffscreenFormsTest::SetUp();
        Form = Create<TForm>(FApp.get());
        Form->SetBounds(0, 0, 96, 64);
        Viewport = Create<TVantrelViewport>(Form);
        Viewport->SetName("Viewport");
        Viewport->SetUseFixedFrameRate(false);
        // A forward renderer draws its frame through the deferred composite, which NoEmbedded has
        // taken out; the legacy renderer fits the emptied slots.
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        auto* camera = Create<TCamera>(Form);
        camera->SetParent(Viewport);
        camera->Position()->SetPoint({0, 0, -20});
        Viewport->SetCamera(camera);
        // The screen points below come from the fixed camera at z = -20, so the viewport must look
        // through that one and not the design camera.
        Viewport->SetUsingDesignCamera(false);
        // Far spans -3 to 3 in x and y, Near -1 to 1. Near's centre is 17 units from the camera
        // instead of 20, so its edge covers about 1 * 20 / 17 = 1.18 on the plane z = 0, well
        // short of the 2.4 used for AtFar.
        Far = Box("Far", {0, 0, 0}, 6);
        Near = Box("Near", {0, 0, -3}, 2);
        Layer = Create<TCustomLayer3D>(Form);
        Layer->SetName("Layer");
        Layer->SetWidth(3);
        Layer->SetHeight(3);
        // 3 units at a resolution of 10 give a picture 30 pixels wide and high. The button's
        // bounds of 5 to 25 in it leave a margin of 5 around it and put its centre at pixel 15,
        // 15.
        Layer->SetResolution(10);
        // The layer spans x from -7.5 to -4.5, clear of Far's left edge at -3, so the two do not
        // compete for a pick.
        Layer->Position()->SetPoint({-6, 0, 0});
        Layer->SetParent(Viewport);
        Button = Create<TButton>(Form);
        Button->SetName("Button");
        Button->SetParent(Layer);
        Button->SetBounds(5, 5, 20, 20);
        Form->Show();
        FApp->ProcessMessages();
        // Named by world points, not pixels, so they follow the camera and the form's size. The
        // ray through the origin meets Near before Far; x = 2.4 is past Near but within Far; y =
        // -5 is outside Far's 3. Take them after the camera is set and the form shown, as they
        // depend on the projection.
        AtNear = Viewport->WorldToScreen({0, 0, 0});
        AtFar = Viewport->WorldToScreen({2.4f, 0, 0});
        AtButton = Viewport->WorldToScreen({-6, 0, 0});
        AtNothing = Viewport->WorldToScreen({0, -5, 0});
        for (TFmxObject* c : std::vector<TFmxObject*>{Viewport, Far, Near, Layer, Button})
            Watch(c);
    }
    // The form goes while the application that owns it still exists, and the GL state is reset
    // last, when the viewport is gone.
    void TearDown() override {
        Free(Form);
        TOffscreenFormsTest::TearDown();
        VantrelTest::GlState().Reset();
    }
    // Sets width and height but leaves the depth at the control's default. The form owns the box,
    // so FindComponent finds it by AName, and a test may also free it early, as the first one
    // does.
    TControl3D* Box(const std::string& AName, const TPoint3D& APosition, float ASize) {
        auto* box = Create<TControl3D>(Form);
        box->SetName(AName);
        box->SetWidth(ASize);
        box->SetHeight(ASize);
        box->Position()->SetPoint(APosition);
        box->SetParent(Viewport);
        return box;
    }
    // Every pointer event of a 2D or 3D control, as "<name> <event>".
    template <class T> void WatchEvents(T* AControl) {
        // The handlers keep a copy of the name, so a later rename does not change the lines and
        // the control itself is not touched when they log. Assigning a handler again replaces it:
        // a test that sets its own loses that event's line.
        const std::string name = AControl->Name();
        const auto log = [this, name](const char* AWhat) { Log.push_back(name + " " + AWhat); };
        VantrelTest::InputEventsOf(AControl).OnMouseDown = [log](TObject*, TMouseButton, TShiftState, float,
                                                                 float) { log("down"); };
        VantrelTest::InputEventsOf(AControl).OnMouseUp = [log](TObject*, TMouseButton, TShiftState, float,
                                                               float) { log("up"); };
        VantrelTest::InputEventsOf(AControl).OnClick = [log](TObject*) { log("click"); };
        VantrelTest::InputEventsOf(AControl).OnDblClick = [log](TObject*) { log("dblclick"); };
        VantrelTest::InputEventsOf(AControl).OnMouseEnter = [log](TObject*) { log("enter"); };
        VantrelTest::InputEventsOf(AControl).OnMouseLeave = [log](TObject*) { log("leave"); };
        VantrelTest::InputEventsOf(AControl).OnDragEnter = [log](TObject*, const TDragObject&,
                                                                 const TPointF&) { log("drag enter"); };
        // Accepting is looked up at each call, so a test can change who takes a drop between two
        // drags. For a control not in the set AOperation stays as it came in, which the tests
        // expect to end as a refusal.
        VantrelTest::InputEventsOf(AControl).OnDragOver = [this, log,
                                                           name](TObject*, const TDragObject& AData,
                                                                 const TPointF&, TDragOperation& AOperation) {
            log("drag over");
            EXPECT_EQ(AData.Source, DragSource);
            if (Accepting.count(name))
                AOperation = TDragOperation::Move;
        };
        VantrelTest::InputEventsOf(AControl).OnDragLeave = [log](TObject*) { log("drag leave"); };
        VantrelTest::InputEventsOf(AControl).OnDragDrop = [log](TObject*, const TDragObject&,
                                                                const TPointF&) { log("drop"); };
        VantrelTest::InputEventsOf(AControl).OnDragEnd = [log](TObject*, bool ADropped) {
            log(ADropped ? "end dropped" : "end not dropped");
        };
    }
    // The cast to TControl3D is unchecked: pass only 2D controls or 3D controls, not other
    // objects.
    void Watch(TFmxObject* AObject) {
        if (auto* control = dynamic_cast<TControl*>(AObject))
            WatchEvents(control);
        else
            WatchEvents(static_cast<TControl3D*>(AObject));
    }
    // This overload hides the base's Send, hence the qualified call. The button is passed on for
    // moves too, where the tests leave it at its default.
    void Send(TWindowEventKind AKind, const TPointF& AAt, TMouseButton AButton = TMouseButton::mbLeft) {
        TOffscreenFormsTest::Send(*Form, AKind, AAt.X, AAt.Y, AButton);
    }

    VantrelTest::TNoEmbeddedPasses NoEmbedded;
    TForm* Form = nullptr;
    TVantrelViewport* Viewport = nullptr;
    TControl3D *Far = nullptr, *Near = nullptr;
    TCustomLayer3D* Layer = nullptr;
    TButton* Button = nullptr;
    TPointF AtNear, AtFar, AtButton, AtNothing;
    // Grows until a test clears it. Tests usually move the pointer into place first and clear
    // afterwards, which keeps the enter and leave lines of the approach out of the expected list.
    Lines Log;
    std::set<std::string> Accepting;
    // Compared with the source in every drag over: left null, or at the previous source, it makes
    // a new drag fail there.
    TObject* DragSource = nullptr;
};

// "Remove the box when it is clicked": the near box frees itself from its press, its release or its
// click, and the pointer goes on to the far box behind it.
TEST_F(PointerInput3D, ABoxThatFreesItselfFromItsMouseHandlersLeavesThePointerToTheBoxBehind) {
    // One round for each handler, each with a new box at the fixture's near position, since the
    // box does not outlive its round.
    for (const char* when : {"down", "up", "click"}) {
        SCOPED_TRACE(when);
        TControl3D* nearBox = Box("Near" + std::string(when), {0, 0, -3}, 2);
        WatchEvents(nearBox);
        // The line is logged before the box is freed: this closure is held by the box's own
        // handler, so its captures must not be used after Free.
        const auto freeIt = [this, nearBox] {
            Log.push_back("freed");
            Free(nearBox);
        };
        // Replaces one logging handler set by WatchEvents; "freed" stands in for that event's line
        // while the others still log.
        if (std::string(when) == "down")
            nearBox->OnMouseDown() = [freeIt](TObject*, TMouseButton, TShiftState, float, float) {
                freeIt();
            };
        else if (std::string(when) == "up")
            nearBox->OnMouseUp() = [freeIt](TObject*, TMouseButton, TShiftState, float, float) { freeIt(); };
        else
            nearBox->OnClick() = [freeIt](TObject*) { freeIt(); };
        Near->SetVisible(false); // the fixture's own near box stands aside
        // Starts each round with the pointer off the boxes, so that the next move is a real entry
        // onto the new box.
        Send(TWindowEventKind::MouseMove, AtNothing);
        Log.clear();
        Send(TWindowEventKind::MouseMove, AtNear);
        Send(TWindowEventKind::MouseDown, AtNear);
        Send(TWindowEventKind::MouseUp, AtNear);
        // A move at the same place after the release picks again, now with the box gone, so the
        // ray goes on to Far.
        Send(TWindowEventKind::MouseMove, AtNear);
        // Exactly one: the rest of the press, release and click must not reach the freed box's
        // handler again. The next check goes by name because nearBox now dangles.
        EXPECT_EQ(std::count(Log.begin(), Log.end(), "freed"), 1) << ::testing::PrintToString(Log);
        EXPECT_EQ(Form->FindComponent("Near" + std::string(when)), nullptr);
        EXPECT_TRUE(Far->IsMouseOver()) << ::testing::PrintToString(Log);
    }
}

// The steps form one path: each starts where the one before left the pointer, so its lines begin
// with the leave of the previous control. Reordering or removing a step changes the expected lines
// of the next.
TEST_F(PointerInput3D, TheNearest3DControlUnderThePointerIsEnteredAndLeft) {
    struct TStep {
        const char* Name;
        TPointF At;
        Lines Expected;
        TControl3D* Over;
    };
    // The viewport is entered only where no 3D control is met, and left again once a box is. Over
    // the button both the layer and the button are entered, the layer first.
    const TStep steps[] = {
        {"on no control", AtNothing, {"Viewport enter"}, nullptr},
        {"on both boxes", AtNear, {"Viewport leave", "Near enter"}, Near},
        {"on the far box only", AtFar, {"Near leave", "Far enter"}, Far},
        {"on the layer's button", AtButton, {"Far leave", "Layer enter", "Button enter"}, Layer},
        {"off again", AtNothing, {"Button leave", "Layer leave", "Viewport enter"}, nullptr},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.Name);
        Log.clear();
        Send(TWindowEventKind::MouseMove, s.At);
        EXPECT_EQ(Log, s.Expected);
        // Over names the 3D control alone: on the button's step it is the layer, and the button's
        // own hover shows only in the log.
        for (TControl3D* c : {Near, Far, static_cast<TControl3D*>(Layer)})
            EXPECT_EQ(c->IsMouseOver(), c == s.Over) << c->Name();
    }
}

TEST_F(PointerInput3D, DoubleClicksReach3DControlsTheViewportAndTheLayersChildren) {
    struct TCase {
        const char* Name;
        TPointF At;
        Lines Expected;
    };
    // The second press brings the double click right after its down, and the second release brings
    // no further click. In the layer, its own events come before those it passes to the button:
    // "Layer up", "Layer click", then "Button up", "Button click".
    const TCase cases[] = {
        {"a box", AtNear, {"Near down", "Near up", "Near click", "Near down", "Near dblclick", "Near up"}},
        {"the viewport",
         AtNothing,
         {"Viewport down", "Viewport up", "Viewport click", "Viewport down", "Viewport dblclick",
          "Viewport up"}},
        {"a layer and its button",
         AtButton,
         {"Layer down", "Button down", "Layer up", "Layer click", "Button up", "Button click", "Layer down",
          "Layer dblclick", "Button down", "Button dblclick", "Layer up", "Button up"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The entry onto the control is logged here and cleared, leaving only the double click's
        // lines.
        Send(TWindowEventKind::MouseMove, c.At);
        Log.clear();
        FBackEnd->InjectDoubleClick(Form->Handle(), c.At.X, c.At.Y);
        FApp->ProcessMessages();
        EXPECT_EQ(Log, c.Expected);
    }
}

TEST_F(PointerInput3D, ADraggedBoxVisitsBoxesThroughPickingAndDropsOnAButtonInTheLayer) {
    // With the automatic mode a press followed by a move starts the drag; no test code begins it.
    Near->SetDragMode(TDragMode::dmAutomatic);
    DragSource = Near;
    Accepting = {"Far", "Button"};
    Send(TWindowEventKind::MouseMove, AtNear);
    Log.clear();
    Send(TWindowEventKind::MouseDown, AtNear);
    Send(TWindowEventKind::MouseMove, AtFar);
    // Far is in Accepting, so its drag over set an operation and the cursor shows a possible drop.
    EXPECT_EQ(Form->CursorShown(), crDrag);
    Send(TWindowEventKind::MouseMove, AtButton);
    // The button shows that it takes the drop, in the layer's picture.
    Layer->PaintBuffer();
    const TBitmap& buffer = *Layer->Buffer();
    // Pixel 5, 15 is on the button's left edge at half its height, 15, 15 its centre: the
    // highlight is a frame around the control, not a fill.
    EXPECT_EQ(VantrelTest::PixelAt(buffer, 5, 15), TControl::DragHighlightColor);
    EXPECT_NE(VantrelTest::PixelAt(buffer, 15, 15), TControl::DragHighlightColor);
    Send(TWindowEventKind::MouseUp, AtButton);
    // There is no "Near up": the release ends the drag instead. Hover lines are missing while the
    // drag runs and come after its end, when the pointer is found over the layer.
    EXPECT_EQ(Log, (Lines{"Near down", "Far drag enter", "Far drag over", "Far drag leave",
                          "Button drag enter", "Button drag over", "Button drop", "Near end dropped",
                          // The pointer is over the layer now.
                          "Near leave", "Layer enter"}));
    Layer->PaintBuffer();
    EXPECT_NE(VantrelTest::PixelAt(*Layer->Buffer(), 5, 15), TControl::DragHighlightColor);
    // A box that refuses it: the drag ends where it is, and the pointer says no drop.
    Accepting = {};
    Log.clear();
    // No move comes before this press, so the press itself brings the hover up to date: "Layer
    // leave" and "Near enter" precede "Near down".
    Send(TWindowEventKind::MouseDown, AtNear);
    Send(TWindowEventKind::MouseMove, AtFar);
    EXPECT_EQ(Form->CursorShown(), crNoDrop);
    Send(TWindowEventKind::MouseUp, AtFar);
    // Without an accepted operation the release gives a drag leave and no drop, and the source
    // hears that nothing was dropped.
    EXPECT_EQ(Log, (Lines{"Layer leave", "Near enter", "Near down", "Far drag enter", "Far drag over",
                          "Far drag leave", "Near end not dropped", "Near leave", "Far enter"}));

    // A 2D control inside the layer drags out of it onto a box.
    Button->SetDragMode(TDragMode::dmAutomatic);
    // The source is the button itself, not the layer whose picture shows it.
    DragSource = Button;
    Accepting = {"Far"};
    Send(TWindowEventKind::MouseMove, AtButton);
    Log.clear();
    Send(TWindowEventKind::MouseDown, AtButton);
    Send(TWindowEventKind::MouseMove, AtFar);
    Send(TWindowEventKind::MouseUp, AtFar);
    // The button got its down but no up, so its pressed state has to be cleared by the drag.
    EXPECT_FALSE(Button->Pressed());
    EXPECT_EQ(Log, (Lines{"Layer down", "Button down", "Far drag enter", "Far drag over", "Far drop",
                          "Button end dropped", "Button leave", "Layer leave", "Far enter"}));
}

TEST_F(PointerInput3D, ContextMenuCursorAndHintComeFromTheControlOrTheViewportHoldingIt) {
    TPopupMenu* menu = Create<TPopupMenu>(Form);
    menu->SetParent(Form);
    auto* item = Create<TMenuItem>(Form);
    item->SetText("Inspect");
    item->SetParent(menu);
    Viewport->SetPopupMenu(menu);
    // Closes the last menu first, so that one still open is not taken for the answer to this
    // click. Gives the component the menu was opened for, or null if no menu shows.
    const auto rightClick = [&](const TPointF& AAt) {
        Form->ClosePopupMenu();
        Send(TWindowEventKind::MouseMove, AAt);
        Send(TWindowEventKind::MouseDown, AAt, TMouseButton::mbRight);
        Send(TWindowEventKind::MouseUp, AAt, TMouseButton::mbRight);
        return Form->MenuPopup().Shown() ? menu->PopupComponent() : nullptr;
    };
    // The menu is set on the viewport alone, yet the component it reports is the control under the
    // pointer.
    EXPECT_EQ(rightClick(AtFar), Far);
    EXPECT_EQ(rightClick(AtButton), Button);
    // Turning it off on Far stops the menu there altogether; the viewport's is not shown in its
    // place.
    Far->SetVisibleContextMenu(false);
    EXPECT_EQ(rightClick(AtFar), nullptr);
    Form->ClosePopupMenu();

    Viewport->SetCursor(crCross);
    Far->SetCursor(crHandPoint);
    Button->SetCursor(crIBeam);
    struct TCase {
        TPointF At;
        TCursor Expected;
    };
    // Near has no cursor of its own and takes the viewport's cross, as does the empty spot. The
    // shape is read from the back end's window, so the whole way out of the form is checked.
    for (const TCase& c : {TCase{AtNear, crCross}, TCase{AtFar, crHandPoint}, TCase{AtButton, crIBeam},
                           TCase{AtNothing, crCross}}) {
        Send(TWindowEventKind::MouseMove, c.At);
        EXPECT_EQ(FBackEnd->Window(Form->Handle())->Cursor, c.Expected);
    }

    // The viewport shows hints (its ShowHint is on from the start): its hint over its scene.
    VantrelTest::TManualClock clock;
    // Far has no hint set, so the text must come from the viewport holding it. The manual clock
    // passes the pause without waiting; 10 ms more puts it beyond the limit.
    Viewport->SetHint("The scene");
    Send(TWindowEventKind::MouseMove, AtFar);
    clock.RunTimers(THintPopup::PauseMs + 10);
    EXPECT_TRUE(Form->HintPopup().Shown());
    EXPECT_EQ(Form->HintPopup().Text(), "The scene");
    Viewport->SetShowHint(false);
    // Two moves onto different targets give the hint a fresh chance to appear before its absence
    // is checked.
    Send(TWindowEventKind::MouseMove, AtNothing);
    Send(TWindowEventKind::MouseMove, AtNear);
    clock.RunTimers(THintPopup::PauseMs + 10);
    EXPECT_FALSE(Form->HintPopup().Shown());
}

} // namespace
