// What a window does with the pointer beyond plain presses, moves and releases, end to end through
// a form on the off-screen back end: double clicks, drags from control to control with their
// highlight, context menus, the pointer's shape and hints. Each checks the events the controls
// heard, in order, and the pixels the form presented where something is drawn.
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.Menus.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "ManualClock.h"
#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Platform;
using VantrelTest::PixelAt;

namespace {

// Coordinates lose their fraction by truncation, so the expected logs hold whole pixels: (12.0,
// 11.0) becomes "12,11".
std::string PointText(const TPointF& APoint) {
    return std::to_string(static_cast<int>(APoint.X)) + "," + std::to_string(static_cast<int>(APoint.Y));
}

// A form of 200 x 150 with controls made on request; every event of a watched control is logged as
// "<name> <event> [arguments]".
class PointerInput : public VantrelTest::TOffscreenFormsTest {
protected:
    // The base fixture runs first because the form is created with FApp as its owner. The messages
    // are worked off after Show, so the form is up before a test sends its first event.
    void SetUp() override {
        TOffscreenFormsTest::SetUp();
        Form = Create<TForm>(FApp.get());
        Form->SetBounds(0, 0, 200, 150);
        Form->Show();
        FApp->ProcessMessages();
    }

    // Bounds count from the parent, while events sent to the form count from the form: a box at
    // (20, 20) inside one at (10, 10) starts at (30, 30) for Send. The form owns the nested boxes
    // too, so Form->FindComponent finds each by name. Without a parent given, the box sits on the
    // form itself.
    TControl* Box(const std::string& AName, float AX, float AY, float AW, float AH,
                  TFmxObject* AParent = nullptr) {
        auto* control = Create<TControl>(Form);
        control->SetName(AName);
        control->SetParent(AParent ? AParent : Form);
        control->SetBounds(AX, AY, AW, AH);
        return control;
    }
    // Each handler keeps a copy of the name as it is at this call, so the control must be named
    // first. The handlers are plain assignments: a test that sets one of them afterwards replaces
    // the logging for that event. Moves are not logged, so they show up only through what they
    // cause.
    void Watch(TControl* AControl) {
        const std::string name = AControl->Name();
        AControl->OnMouseDown = [this, name](TObject*, TMouseButton, TShiftState, float AX, float AY) {
            Log.push_back(name + " down " + PointText({AX, AY}));
        };
        AControl->OnMouseUp = [this, name](TObject*, TMouseButton, TShiftState, float AX, float AY) {
            Log.push_back(name + " up " + PointText({AX, AY}));
        };
        AControl->OnClick = [this, name](TObject*) { Log.push_back(name + " click"); };
        AControl->OnDblClick = [this, name](TObject*) { Log.push_back(name + " dblclick"); };
        // The cast is unchecked and relies on the drag's source being a component, which holds
        // while the drags start from controls made by Box.
        AControl->OnDragEnter = [this, name](TObject*, const TDragObject& AData, const TPointF& APoint) {
            Log.push_back(name + " enter " + static_cast<TComponent*>(AData.Source)->Name() + " " +
                          PointText(APoint));
        };
        // The operation is left as it came unless the name is in Accepting, and that set is looked
        // up at each event, so filling it after Watch works. The line is logged either way, so a
        // refusing control shows "over" as well.
        AControl->OnDragOver = [this, name](TObject*, const TDragObject&, const TPointF& APoint,
                                            TDragOperation& AOperation) {
            Log.push_back(name + " over " + PointText(APoint));
            if (Accepting.count(name))
                AOperation = TDragOperation::Copy;
        };
        AControl->OnDragLeave = [this, name](TObject*) { Log.push_back(name + " leave"); };
        AControl->OnDragDrop = [this, name](TObject*, const TDragObject& AData, const TPointF& APoint) {
            Log.push_back(name + " drop " + static_cast<TComponent*>(AData.Source)->Name() + " " +
                          PointText(APoint));
        };
        AControl->OnDragEnd = [this, name](TObject*, bool ADropped) {
            Log.push_back(name + " end " + (ADropped ? "dropped" : "not dropped"));
        };
    }
    // This hides the base method of the same name, which is why the call inside is qualified. It
    // fills in the form as the target window.
    void Send(TWindowEventKind AKind, float AX, float AY, TMouseButton AButton = TMouseButton::mbLeft) {
        TOffscreenFormsTest::Send(*Form, AKind, AX, AY, AButton);
    }
    // Only the key's press is injected, with no release. The messages are handled before
    // returning, so a test can check the result on the next line.
    void Key(std::uint16_t AKey) {
        TWindowEvent e;
        e.Kind = TWindowEventKind::KeyDown;
        e.Window = Form->Handle();
        e.Key = AKey;
        FBackEnd->InjectEvent(e);
        FApp->ProcessMessages();
    }
    // Waiting messages are handled first, so a repaint they cause is part of the picture the pixel
    // is read from.
    TAlphaColor Pixel(int AX, int AY) {
        FApp->ProcessMessages();
        return PixelAt(Presented(*Form), AX, AY);
    }

    TForm* Form = nullptr;
    // All watched controls write to this one list, which lets a test check the order of events
    // between controls and not just within one.
    std::vector<std::string> Log;
    // Names of the controls that answer OnDragOver with Copy; the others leave the operation
    // alone.
    std::set<std::string> Accepting;
};

using Lines = std::vector<std::string>;

// The point (30, 25) less the box's corner (20, 20) gives the logged 10,5. The second press brings
// "dblclick" between its down and up, and its release adds no further "click".
TEST_F(PointerInput, ADoubleClickIsAPressAndReleaseThenADoubleClickWithoutASecondClick) {
    TControl* box = Box("Box", 20, 20, 60, 40);
    Watch(box);
    TControl* off = Box("Off", 100, 20, 60, 40);
    off->SetEnabled(false);
    // The disabled control is watched like the other, so an empty log means that none of its
    // handlers ran.
    Watch(off);
    struct TCase {
        float X, Y;
        Lines Expected;
    };
    const TCase cases[] = {
        {30,
         25,
         {"Box down 10,5", "Box up 10,5", "Box click", "Box down 10,5", "Box dblclick", "Box up 10,5"}},
        // A disabled control hears the presses but neither clicks nor double clicks.
        {110, 25, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(PointText({c.X, c.Y}));
        // The cases share one log, so each must start from an empty one.
        Log.clear();
        FBackEnd->InjectDoubleClick(Form->Handle(), c.X, c.Y);
        FApp->ProcessMessages();
        EXPECT_EQ(Log, c.Expected);
    }
}

// Three boxes with gaps between them, in form coordinates: Source spans 10 to 50 both ways, Taker
// 100 to 160 across and 10 to 50 down, Refuser 100 to 160 across and 80 to 120 down. A move from
// one to another thus gives a leave and then an enter.
class DragInput : public PointerInput {
protected:
    void SetUp() override {
        PointerInput::SetUp();
        Source = Box("Source", 10, 10, 40, 40);
        Taker = Box("Taker", 100, 10, 60, 40);
        Refuser = Box("Refuser", 100, 80, 60, 40);
        for (TControl* c : {Source, Taker, Refuser})
            Watch(c);
        // Taker alone accepts, which is the one difference between it and Refuser.
        Accepting = {"Taker"};
    }
    TControl *Source = nullptr, *Taker = nullptr, *Refuser = nullptr;
};

// In the first case the move to (22, 21) logs nothing, being too near the press. The one to (30,
// 20) starts the drag, and Source itself is the first control entered, at 20,10. At (110, 20)
// Taker hears 10,10, its corner being (100, 10). Once a drag has begun Source gets neither "up"
// nor "click"; its last line is "end", after the drop or the leave.
TEST_F(DragInput, ADragVisitsTheControlsUnderThePointerAndDropsWhereItIsTaken) {
    Source->SetDragMode(TDragMode::dmAutomatic);
    struct TCase {
        const char* Name;
        // After the press at (20, 20): the moves, then how it ends.
        std::vector<TPointF> Moves;
        enum { Release, Escape } Ending;
        Lines Expected;
        // The control under the pointer after the release, which alone is hovered.
        TControl* Hovered;
    };
    const TCase cases[] = {
        {"dropped on the control that takes it",
         {{22, 21}, {30, 20}, {110, 20}, {110, 90}, {120, 30}},
         TCase::Release,
         {"Source down 10,10", "Source enter Source 20,10", "Source over 20,10", "Source leave",
          "Taker enter Source 10,10", "Taker over 10,10", "Taker leave", "Refuser enter Source 10,10",
          "Refuser over 10,10", "Refuser leave", "Taker enter Source 20,20", "Taker over 20,20",
          "Taker drop Source 20,20", "Source end dropped"},
         Taker},
        {"released where it is refused",
         {{30, 20}, {110, 90}},
         TCase::Release,
         {"Source down 10,10", "Source enter Source 20,10", "Source over 20,10", "Source leave",
          "Refuser enter Source 10,10", "Refuser over 10,10", "Refuser leave", "Source end not dropped"},
         Refuser},
        {"cancelled by Escape",
         {{30, 20}, {120, 30}},
         TCase::Escape,
         {"Source down 10,10", "Source enter Source 20,10", "Source over 20,10", "Source leave",
          "Taker enter Source 20,20", "Taker over 20,20", "Taker leave", "Source end not dropped"},
         Taker},
        // Within a few pixels of the press it stays a press: a release clicks.
        {"a small move is no drag",
         {{22, 21}},
         TCase::Release,
         {"Source down 10,10", "Source up 12,11", "Source click"},
         Source},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.clear();
        // The pointer was left wherever the case before ended, so it is brought back over Source
        // before the press.
        Send(TWindowEventKind::MouseMove, 20, 20);
        Send(TWindowEventKind::MouseDown, 20, 20);
        for (const TPointF& p : c.Moves)
            Send(TWindowEventKind::MouseMove, p.X, p.Y);
        // Escape comes while the button is still down. The release below is sent all the same, and
        // the expected log shows that nothing hears it.
        if (c.Ending == TCase::Escape)
            Key(vk::Escape);
        // The release happens where the last move ended. Moves must hold at least one point, as
        // back() on an empty vector is undefined.
        const TPointF last = c.Moves.back();
        Send(TWindowEventKind::MouseUp, last.X, last.Y);
        EXPECT_EQ(Log, c.Expected);
        // After a drag Source never hears its release, so the pressed state must be cleared by the
        // end of the drag itself. A state left over here would also spoil the next case.
        EXPECT_FALSE(Form->DragSession().Active());
        EXPECT_FALSE(Source->Pressed());
        EXPECT_EQ(Form->Hovered(), c.Hovered);
        for (TControl* control : {Source, Taker, Refuser})
            EXPECT_EQ(control->IsMouseOver(), control == c.Hovered) << control->Name();
    }
    // A manual control drags only when asked: its press and move stay a press and move.
    Source->SetDragMode(TDragMode::dmManual);
    Log.clear();
    // The release at (120, 30) lies over Taker but still goes to Source, which was pressed, as
    // 110,20 in its own coordinates. That is outside its 40 x 40 area, so no click follows.
    Send(TWindowEventKind::MouseDown, 20, 20);
    Send(TWindowEventKind::MouseMove, 120, 30);
    Send(TWindowEventKind::MouseUp, 120, 30);
    EXPECT_EQ(Log, (Lines{"Source down 10,10", "Source up 110,20"}));
}

// The handler set here replaces the logging one, so the log has no "down" line. Source enters the
// drag at 10,10, the very point of the press, without the distance an automatic drag needs first.
// The drag mode is left as Box made it.
TEST_F(DragInput, BeginDragStartsADragFromAnyControlWhereThePointerIs) {
    Source->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, float, float) {
        EXPECT_TRUE(Source->BeginDrag());
        // The second call is made while the first drag is running and must return false without
        // disturbing it; the single enter and end in the log confirm that.
        EXPECT_FALSE(Source->BeginDrag()) << "one drag at a time";
    };
    Send(TWindowEventKind::MouseMove, 20, 20);
    Send(TWindowEventKind::MouseDown, 20, 20);
    Send(TWindowEventKind::MouseMove, 120, 30);
    Send(TWindowEventKind::MouseUp, 120, 30);
    EXPECT_EQ(Log, (Lines{"Source enter Source 10,10", "Source over 10,10", "Source leave",
                          "Taker enter Source 20,20", "Taker over 20,20", "Taker drop Source 20,20",
                          "Source end dropped"}));
}

TEST_F(DragInput, AControlThatTakesTheDragShowsItWhileTheDragIsOverIt) {
    Source->SetDragMode(TDragMode::dmAutomatic);
    // The boxes paint nothing of their own, so where no highlight is drawn the form's fill shows
    // through.
    const TAlphaColor fill = Form->Fill();
    const TAlphaColor highlight = TControl::DragHighlightColor;
    Send(TWindowEventKind::MouseDown, 20, 20);
    // One long move both starts the drag and carries it onto Taker, so no stop over Source is
    // needed.
    Send(TWindowEventKind::MouseMove, 120, 30);
    EXPECT_TRUE(Taker->IsDragOver());
    // The frame runs along the inside of the control's edges; the middle stays as it was.
    EXPECT_EQ(Pixel(100, 30), highlight);
    // Taker begins at x = 100 and is 60 wide, so 159 is its last column. The samples are then the
    // left, right and top edges, the middle, and a point two pixels outside.
    EXPECT_EQ(Pixel(159, 30), highlight);
    EXPECT_EQ(Pixel(130, 10), highlight);
    EXPECT_EQ(Pixel(130, 30), fill);
    EXPECT_EQ(Pixel(98, 30), fill);
    EXPECT_EQ(Form->CursorShown(), crDrag);
    // A control that refuses shows nothing, and the pointer says so.
    Send(TWindowEventKind::MouseMove, 120, 90);
    // IsDragOver tells that the drag is above the control, not that the control takes it, so it is
    // true for a refusing one too.
    EXPECT_TRUE(Refuser->IsDragOver());
    EXPECT_FALSE(Taker->IsDragOver());
    EXPECT_EQ(Pixel(100, 30), fill);
    EXPECT_EQ(Pixel(100, 100), fill);
    EXPECT_EQ(Form->CursorShown(), crNoDrop);
    // Without EnableDragHighlight the control takes the drag unseen.
    Taker->SetEnableDragHighlight(false);
    // The drag returns to Taker after the switch, so the highlight is decided afresh. The final
    // log line shows that the drop is still taken.
    Send(TWindowEventKind::MouseMove, 120, 30);
    EXPECT_EQ(Pixel(100, 30), fill);
    Send(TWindowEventKind::MouseUp, 120, 30);
    EXPECT_FALSE(Taker->IsDragOver());
    EXPECT_EQ(Pixel(100, 30), fill);
    EXPECT_EQ(Log.back(), "Source end dropped");
}

// In form coordinates Panel spans 10 to 190 across and 10 to 140 down, and Inner 30 to 70 both
// ways. Only Panel is given the menu, so a menu shown over Inner must have been found through its
// parent.
class MenuInput : public PointerInput {
protected:
    void SetUp() override {
        PointerInput::SetUp();
        Menu = Create<TPopupMenu>(Form);
        Menu->SetParent(Form);
        // The items take their places in the order they are parented, which makes Items(1) Paste.
        // The handlers keep only the pointer to the text, which is sound because string literals
        // last as long as the program.
        for (const char* text : {"Copy", "Paste", "Delete"}) {
            auto* item = Create<TMenuItem>(Form);
            item->SetText(text);
            item->SetParent(Menu);
            item->OnClick = [this, text](TObject*) { Log.push_back(std::string(text) + " chosen"); };
        }
        Menu->Items(1)->SetEnabled(false);
        Panel = Box("Panel", 10, 10, 180, 130);
        Panel->SetPopupMenu(Menu);
        Inner = Box("Inner", 20, 20, 40, 40, Panel);
        Watch(Panel);
        Watch(Inner);
    }
    // The move comes first so that the pointer is already at the point when the right button goes
    // down.
    void RightClick(float AX, float AY) {
        Send(TWindowEventKind::MouseMove, AX, AY);
        Send(TWindowEventKind::MouseDown, AX, AY, TMouseButton::mbRight);
        Send(TWindowEventKind::MouseUp, AX, AY, TMouseButton::mbRight);
    }
    // The middle of the visible item's row.
    TPointF ItemPoint(int AIndex) const {
        // The menu must be showing, as the rows are measured from its current bounds. They start
        // one pixel below the top: for index 1 the point is 1.5 row heights below that. The index
        // counts disabled items too.
        const TRectF& r = Form->MenuPopup().Bounds();
        return {r.Left + 40, r.Top + 1 + TMenuPopup::ItemHeight * (static_cast<float>(AIndex) + 0.5f)};
    }
    TPopupMenu* Menu = nullptr;
    TControl *Panel = nullptr, *Inner = nullptr;
};

// The cases run in order on the same controls and what Arrange changes stays changed. The third
// turns Inner off while Panel is still on, so it shows that a control switched off stops the
// search instead of passing it up. The last turns Panel on again, so only the bare spot accounts
// for the missing menu.
TEST_F(MenuInput, ARightClickShowsTheMenuOfTheControlOrOfTheFirstOneAboveIt) {
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        float X, Y;
        bool Shown;
    };
    const TCase cases[] = {
        {"on the control with the menu", [] {}, 150, 100, true},
        {"on a control inside it, which has none", [] {}, 40, 40, true},
        {"on a control that shows none", [this] { Inner->SetVisibleContextMenu(false); }, 40, 40, false},
        {"on the control itself with it off", [this] { Panel->SetVisibleContextMenu(false); }, 150, 100,
         false},
        {"on the bare form", [this] { Panel->SetVisibleContextMenu(true); }, 195, 145, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        RightClick(c.X, c.Y);
        EXPECT_EQ(Form->MenuPopup().Shown(), c.Shown);
        if (c.Shown) {
            const TRectF& r = Form->MenuPopup().Bounds();
            // The menu opens at the pointer unless it would cross the form's right or bottom edge.
            // With a menu 100 wide, a click at x = 150 would put its left side at 200 - 100 = 100.
            EXPECT_EQ(r.Left, std::min(c.X, 200 - r.Width())) << "kept inside the form";
            EXPECT_EQ(r.Top, std::min(c.Y, 150 - r.Height()));
            // The menu records the control that was clicked, not the one that holds the menu. The
            // limit of 60 tells the clicks at x = 40, on Inner, from those at 150, on Panel.
            EXPECT_EQ(Menu->PopupComponent(), Form->FindComponent(c.X < 60 ? "Inner" : "Panel"));
        }
        // A menu left open would swallow the next case's press, since a press outside an open menu
        // only closes it.
        Form->ClosePopupMenu();
    }
}

TEST_F(MenuInput, TheMenuIsDrawnItsEnabledItemsClickAndEscapeOrAClickOutsideClosesIt) {
    RightClick(30, 30);
    ASSERT_TRUE(Form->MenuPopup().Shown());
    // The bounds are copied, not referred to, because they are used again after the menu has
    // closed.
    const TRectF r = Form->MenuPopup().Bounds();
    EXPECT_EQ(Pixel(static_cast<int>(r.Right) - 5, static_cast<int>(r.Top) + 5), TMenuPopup::FaceColor);
    // The item under the pointer lights up; the disabled one does not, nor does it click.
    const TPointF copy = ItemPoint(0), paste = ItemPoint(1), del = ItemPoint(2);
    Send(TWindowEventKind::MouseMove, copy.X, copy.Y);
    EXPECT_EQ(Pixel(static_cast<int>(r.Right) - 5, static_cast<int>(copy.Y)), TMenuPopup::HotColor);
    Send(TWindowEventKind::MouseMove, paste.X, paste.Y);
    // Moving onto the disabled item must also take the light off the one left behind, so both rows
    // are back to the face colour.
    EXPECT_EQ(Pixel(static_cast<int>(r.Right) - 5, static_cast<int>(copy.Y)), TMenuPopup::FaceColor);
    EXPECT_EQ(Pixel(static_cast<int>(r.Right) - 5, static_cast<int>(paste.Y)), TMenuPopup::FaceColor);
    // Drops what the opening right click logged. The log is not cleared again before Delete is
    // chosen, so the one line expected there also proves that the press on Paste did nothing.
    Log.clear();
    Send(TWindowEventKind::MouseDown, paste.X, paste.Y);
    Send(TWindowEventKind::MouseUp, paste.X, paste.Y);
    EXPECT_TRUE(Form->MenuPopup().Shown());
    // Some text is drawn in each row: dark pixels along it.
    int dark = 0;
    // A pixel counts as dark when the low byte of its colour is below 0x60, that is 96. The scan
    // runs along the middle of the row of Delete while the pointer is still on Paste, so the row
    // is not lit.
    for (int x = static_cast<int>(r.Left); x < static_cast<int>(r.Right); ++x)
        dark += (Pixel(x, static_cast<int>(del.Y)) & 0xFF) < 0x60;
    EXPECT_GT(dark, 3);
    Send(TWindowEventKind::MouseMove, del.X, del.Y);
    Send(TWindowEventKind::MouseDown, del.X, del.Y);
    Send(TWindowEventKind::MouseUp, del.X, del.Y);
    EXPECT_EQ(Log, (Lines{"Delete chosen"})) << "the controls under the menu heard nothing";
    EXPECT_FALSE(Form->MenuPopup().Shown());
    // The closed menu must be painted over: the controls below draw nothing, so the form's fill
    // comes back.
    EXPECT_EQ(Pixel(static_cast<int>(r.Right) - 5, static_cast<int>(r.Top) + 5), Form->Fill());

    // Escape closes; so does a press outside, which goes no further.
    RightClick(30, 30);
    Key(vk::Escape);
    EXPECT_FALSE(Form->MenuPopup().Shown());
    RightClick(30, 30);
    Log.clear();
    Send(TWindowEventKind::MouseDown, 185, 140);
    Send(TWindowEventKind::MouseUp, 185, 140);
    EXPECT_FALSE(Form->MenuPopup().Shown());
    EXPECT_EQ(Log, Lines{}) << "neither the press nor its release reach the control";
    // Keys choose too: Down skips the disabled item.
    RightClick(30, 30);
    Log.clear();
    // The first Down picks Copy, the second passes over the disabled Paste to Delete, and Return
    // chooses it.
    Key(vk::Down);
    Key(vk::Down);
    Key(vk::Return);
    EXPECT_EQ(Log, (Lines{"Delete chosen"}));
}

// Plain sits inside Panel with no shape set, so at (120, 30) the panel's hand shows. Sizer, also
// inside, covers 110 to 140 across and 100 to 130 down and shows its own at (120, 110). The bare
// form at (50, 100) gives the arrow, and the return to Edit shows that the shape does not stick.
TEST_F(PointerInput, ThePointersShapeFollowsTheControlUnderIt) {
    TControl* edit = Box("Edit", 10, 10, 80, 30);
    edit->SetCursor(crIBeam);
    TControl* panel = Box("Panel", 100, 10, 90, 130);
    panel->SetCursor(crHandPoint);
    TControl* plain = Box("Plain", 10, 10, 30, 30, panel);
    TControl* sizer = Box("Sizer", 10, 90, 30, 30, panel);
    sizer->SetCursor(crSizeNWSE);
    ASSERT_NE(plain, nullptr);
    struct TCase {
        float X, Y;
        TCursor Expected;
    };
    for (const TCase& c : {TCase{20, 20, crIBeam}, TCase{120, 30, crHandPoint}, TCase{120, 110, crSizeNWSE},
                           TCase{180, 60, crHandPoint}, TCase{50, 100, crArrow}, TCase{20, 20, crIBeam}}) {
        SCOPED_TRACE(PointText({c.X, c.Y}));
        Send(TWindowEventKind::MouseMove, c.X, c.Y);
        // The shape is read from the back end's window, so the check covers its whole way there
        // and not just what the form believes it shows.
        EXPECT_EQ(FBackEnd->Window(Form->Handle())->Cursor, c.Expected);
    }
    // A control that changes its shape under a still pointer shows it at the next move.
    edit->SetCursor(crHourGlass);
    Send(TWindowEventKind::MouseMove, 21, 20);
    EXPECT_EQ(FBackEnd->Window(Form->Handle())->Cursor, crHourGlass);
}

// Save spans 10 to 70 across and 10 to 40 down, and Inner, inside it, 30 to 40 and 25 to 35. Quiet
// has a hint text but its ShowHint is not turned on. The steps build on one another, so their
// order matters.
TEST_F(PointerInput, AHintShowsNearThePointerAfterAShortRest) {
    VantrelTest::TManualClock clock;
    TControl* save = Box("Save", 10, 10, 60, 30);
    save->SetHint("Saves the file");
    save->SetShowHint(true);
    TControl* inner = Box("Inner", 20, 15, 10, 10, save);
    TControl* quiet = Box("Quiet", 100, 10, 60, 30);
    quiet->SetHint("Never shown");
    ASSERT_NE(inner, nullptr);
    // Runs the timers for the given time without waiting it out, then handles the messages, so
    // that whatever the timers set off is done before the next check.
    const auto rest = [&](int AMs) {
        clock.RunTimers(AMs);
        FApp->ProcessMessages();
    };
    Send(TWindowEventKind::MouseMove, 40, 20);
    rest(THintPopup::PauseMs - 50);
    EXPECT_FALSE(Form->HintPopup().Shown());
    // A move restarts the rest.
    Send(TWindowEventKind::MouseMove, 42, 20);
    // By now twice the pause less 100 ms has passed since the first move but only the pause less
    // 50 since the second. The next 60 ms bring the second to 10 over the pause, and the hint
    // appears.
    rest(THintPopup::PauseMs - 50);
    EXPECT_FALSE(Form->HintPopup().Shown());
    rest(60);
    ASSERT_TRUE(Form->HintPopup().Shown());
    EXPECT_EQ(Form->HintPopup().Text(), "Saves the file");
    const TRectF r = Form->HintPopup().Bounds();
    // The hint is placed from the last move, at (42, 20): its left side at the pointer's x, its
    // top OffsetY below the pointer.
    EXPECT_EQ(r.Left, 42);
    EXPECT_EQ(r.Top, 20 + THintPopup::OffsetY);
    EXPECT_EQ(Pixel(static_cast<int>(r.Right) - 2, static_cast<int>(r.Top) + 2), THintPopup::FaceColor);
    EXPECT_EQ(Pixel(static_cast<int>(r.Left), static_cast<int>(r.Top) + 5), THintPopup::BorderColor);
    // Moving on the same control keeps it; a press takes it away until the pointer goes elsewhere.
    Send(TWindowEventKind::MouseMove, 44, 21);
    EXPECT_TRUE(Form->HintPopup().Shown());
    Send(TWindowEventKind::MouseDown, 44, 21);
    Send(TWindowEventKind::MouseUp, 44, 21);
    EXPECT_FALSE(Form->HintPopup().Shown());
    EXPECT_EQ(Pixel(static_cast<int>(r.Right) - 2, static_cast<int>(r.Top) + 2), Form->Fill());
    // Two full pauses go by, so the hint is truly held back and not merely late.
    rest(2 * THintPopup::PauseMs);
    EXPECT_FALSE(Form->HintPopup().Shown());
    // One with ShowHint off shows none; a control inside shows the hint of the one holding it.
    Send(TWindowEventKind::MouseMove, 120, 20);
    rest(2 * THintPopup::PauseMs);
    EXPECT_FALSE(Form->HintPopup().Shown());
    // The point lies in Inner, which has no hint, so Control() names Save as the one whose hint is
    // used. Having been over Quiet in between, the pointer gets Save's hint again despite the
    // earlier press.
    Send(TWindowEventKind::MouseMove, 35, 30);
    rest(THintPopup::PauseMs + 10);
    EXPECT_TRUE(Form->HintPopup().Shown());
    EXPECT_EQ(Form->HintPopup().Control(), save);
    // The time is counted from when the hint appeared, with the pointer still resting on the
    // control.
    rest(THintPopup::HideMs + 10);
    EXPECT_FALSE(Form->HintPopup().Shown()) << "it goes after a while";
}

// A form class whose handlers form files name.
class TPointerForm : public TForm {
    PLATFORM_CLASS(TPointerForm, TForm)
public:
    using TForm::TForm;
    // The bodies are empty because the tests only compare which method an event is bound to and
    // never fire it. The parameters must match the event types: the sender alone for TNotifyEvent,
    // the sender and a flag for TDragEndEvent.
    void Clicked(TObject*) {}
    void Ended(TObject*, bool) {}
};

} // namespace

// This stands outside the unnamed namespace, which is closed just before it and opened again
// after.
PLATFORM_IMPLEMENT_CLASS(TPointerForm, "Tests.PointerInput") {}

namespace {

// The form is written twice, first with the properties at their defaults and then with them
// changed. The second text is read into a fresh form, whose values, references and events are
// compared, and writing that form must give the same text again.
TEST(PointerInputForms, TheNewPropertiesAndEventsTravelInFormFilesAndDefaultsStayOut) {
    // Classes and handlers appear in the text by name, so they are registered before anything is
    // written or read.
    RegisterControlClasses();
    RegisterControls3DClasses();
    RegisterClasses({TPointerForm::StaticClass()});
    RegisterFormHandler("Clicked", &TPointerForm::Clicked);
    RegisterFormHandler("Ended", &TPointerForm::Ended);
    TObjectPtr<TPointerForm> form(Create<TPointerForm>(nullptr));
    form->SetName("Form");
    TPopupMenu* menu = Create<TPopupMenu>(form.get());
    // The names are what FindComponent looks up in the copy later on.
    menu->SetName("Menu");
    menu->SetParent(form.get());
    TMenuItem* item = Create<TMenuItem>(form.get());
    item->SetName("Item");
    item->SetParent(menu);
    item->SetText("Open");
    item->SetEnabled(false);
    item->OnClick = TNotifyEvent(form.get(), &TPointerForm::Clicked);
    TControl* control = Create<TControl>(form.get());
    control->SetName("Plain");
    control->SetParent(form.get());
    TControl3D* box = Create<TControl3D>(form.get());
    box->SetName("Box");
    box->SetParent(form.get());
    const std::string defaults = WriteComponentText(form.get());
    // The search includes the quotes, so only a whole name counts: "PopupMenu" is not found inside
    // the class name "TPopupMenu", which the text does contain.
    for (const char* name : {"DragMode", "EnableDragHighlight", "Hint", "PopupMenu", "VisibleContextMenu",
                             "IsDragOver", "IsMouseOver", "OnDblClick", "OnMouseEnter"})
        EXPECT_EQ(defaults.find("\"" + std::string(name) + "\""), std::string::npos)
            << name << " stored at its default";

    control->SetDragMode(TDragMode::dmAutomatic);
    control->SetEnableDragHighlight(false);
    control->SetHint("Drag me");
    control->SetShowHint(true);
    control->SetPopupMenu(menu);
    control->SetVisibleContextMenu(false);
    control->SetCursor(crHandPoint);
    control->OnDblClick = TNotifyEvent(form.get(), &TPointerForm::Clicked);
    control->OnDragEnd = TDragEndEvent(form.get(), &TPointerForm::Ended);
    box->SetDragMode(TDragMode::dmAutomatic);
    box->SetVisibleContextMenu(false);
    // The 3D control hands out its events through methods that return a reference, so they are
    // assigned through a call, unlike the plain members of TControl.
    box->OnDblClick() = TNotifyEvent(form.get(), &TPointerForm::Clicked);
    box->OnMouseEnter() = TNotifyEvent(form.get(), &TPointerForm::Clicked);
    box->OnMouseLeave() = TNotifyEvent(form.get(), &TPointerForm::Clicked);
    box->OnDragEnd() = TDragEndEvent(form.get(), &TPointerForm::Ended);
    const std::string text = WriteComponentText(form.get());

    TObjectPtr<TPointerForm> copy(Create<TPointerForm>(nullptr));
    ReadComponentText(text, copy.get());
    // The cast gives null both when the component is missing and when it has another type; the
    // text is printed then to show what was read.
    auto* control2 = dynamic_cast<TControl*>(copy->FindComponent("Plain"));
    ASSERT_NE(control2, nullptr) << text;
    EXPECT_EQ(control2->DragMode(), TDragMode::dmAutomatic);
    EXPECT_FALSE(control2->EnableDragHighlight());
    EXPECT_EQ(control2->Hint(), "Drag me");
    EXPECT_TRUE(control2->ShowHint());
    // The reference must lead to the copy's own menu, not to the one in the form that was written.
    EXPECT_EQ(control2->PopupMenu(), copy->FindComponent("Menu"));
    EXPECT_FALSE(control2->VisibleContextMenu());
    EXPECT_EQ(control2->Cursor(), crHandPoint);
    // Events are equal when both object and method match, so this also shows that the handler was
    // bound to the copy and not to the original form.
    EXPECT_EQ(control2->OnDblClick, TNotifyEvent(copy.get(), &TPointerForm::Clicked));
    EXPECT_EQ(control2->OnDragEnd, TDragEndEvent(copy.get(), &TPointerForm::Ended));
    auto* box2 = dynamic_cast<TControl3D*>(copy->FindComponent("Box"));
    ASSERT_NE(box2, nullptr);
    EXPECT_EQ(box2->DragMode(), TDragMode::dmAutomatic);
    EXPECT_FALSE(box2->VisibleContextMenu());
    for (const TNotifyEvent* event : {&box2->OnDblClick(), &box2->OnMouseEnter(), &box2->OnMouseLeave()})
        EXPECT_EQ(*event, TNotifyEvent(copy.get(), &TPointerForm::Clicked));
    EXPECT_EQ(box2->OnDragEnd(), TDragEndEvent(copy.get(), &TPointerForm::Ended));
    auto* item2 = dynamic_cast<TMenuItem*>(copy->FindComponent("Item"));
    ASSERT_NE(item2, nullptr);
    EXPECT_EQ(item2->Parent(), copy->FindComponent("Menu"));
    EXPECT_EQ(item2->Text(), "Open");
    EXPECT_FALSE(item2->Enabled());
    EXPECT_EQ(item2->OnClick, TNotifyEvent(copy.get(), &TPointerForm::Clicked));
    // Comparing the whole text catches any stored property that the checks above do not name.
    EXPECT_EQ(WriteComponentText(copy.get()), text);
    // A menu freed while a control names it leaves no dangling reference.
    Free(copy->FindComponent("Menu"));
    EXPECT_EQ(control2->PopupMenu(), nullptr);
}

// A value a type does not have is named with the type as the code names it and the values it has.
TEST(PointerInputForms, AnInvalidEnumerationValueNamesItsTypeAndTheValidOnes) {
    RegisterControlClasses();
    RegisterControls3DClasses();
    RegisterClasses({TPointerForm::StaticClass()});
    struct TCase {
        const char* Property;
        const char* Message;
    };
    // Each message is looked for as a part of the real one, so the second can stop after
    // "MostTop," although the list of values goes on.
    const TCase cases[] = {
        {R"("DragMode":"dmSideways")",
         R"(Invalid property value "dmSideways" for an enumeration (TDragMode): expected one of dmManual, )"
         R"(dmAutomatic)"},
        {R"("Align":"Middle")",
         R"(Invalid property value "Middle" for an enumeration (TAlignLayout): expected )"
         R"(one of None, Top, Left, Right, Bottom, MostTop,)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Property);
        // Each case reads into a new form, so nothing from a read that failed halfway carries over
        // to the next.
        TObjectPtr<TPointerForm> form(Create<TPointerForm>(nullptr));
        // For the first case this gives a form with one child,
        // {"Class":"TControl","Name":"Plain","DragMode":"dmSideways"}, where the last property is
        // the only thing wrong.
        const std::string text = std::string(R"({"Class":"TPointerForm","Children":[{"Class":"TControl",)") +
                                 R"("Name":"Plain",)" + c.Property + "}]}";
        try {
            // The read has to throw; if it returns, the next line records the failure. Only
            // EReadError is caught, so an exception of another type fails the test as well.
            ReadComponentText(text, form.get());
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
        }
    }
}

} // namespace
