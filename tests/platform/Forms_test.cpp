/*
 * Drives forms and their controls through an off-screen window system and checks what a user would
 * see and what the handlers are told. A test builds forms and controls, sends pointer or window
 * events to the form's window, lets FApp work through its messages, and then reads bounds, handler
 * counts or the presented pixels. The later form tests cover lifetime: which event ends a modal
 * loop or the application's run, and at which point a form is destroyed. The last test needs no
 * window, as it paints a scene into a bitmap and hands it pointer input directly.
 */
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Platform;
using VantrelTest::PixelAt;

namespace {

class Forms : public VantrelTest::TOffscreenFormsTest {};

// Each child keeps a margin of 8 on all sides, so neighbours are 16 apart. Most-top takes y 8 to
// 38, top starts at 38 + 8 + 8 = 54 and ends at 94, and left and client start at 94 + 16 = 110. At
// the bottom the 20 high child begins at h - 28, so the middle ends at h - 44. For 400 x 300 the
// client is (74, 110, 392, 256).
TEST_F(Forms, AlignedChildrenFollowTheFormAtEverySize) {
    TForm* form = Create<TForm>(FApp.get());
    form->SetBounds(0, 0, 400, 300);
    // The children are added in an order unlike their places: top before most-top, client before
    // bottom and left. The expected bounds therefore hold only if the alignment kind, not the
    // order of adding, decides who takes room first.
    auto add = [&](TAlignLayout AAlign, float ASize) {
        TLayout* layout = Create<TLayout>(form);
        layout->SetSize(ASize, ASize);
        layout->Margins()->SetAll(8, 8, 8, 8);
        layout->SetAlign(AAlign);
        layout->SetParent(form);
        return layout;
    };
    TLayout* top = add(TAlignLayout::Top, 40);
    TLayout* client = add(TAlignLayout::Client, 10);
    TLayout* mostTop = add(TAlignLayout::MostTop, 30);
    TLayout* bottom = add(TAlignLayout::Bottom, 20);
    TLayout* left = add(TAlignLayout::Left, 50);
    struct TCase {
        int W, H;
    };
    // The form shrinks and then grows, so a layout that adjusted the old bounds by a difference,
    // or kept a stale size, would drift from the formulas. The last size, 749 x 534, stays in
    // force for the padding check after the loop.
    for (const TCase& size : {TCase{400, 300}, TCase{200, 180}, TCase{749, 534}}) {
        form->SetBounds(0, 0, size.W, size.H);
        const float w = static_cast<float>(size.W), h = static_cast<float>(size.H);
        SCOPED_TRACE(size.W);
        EXPECT_EQ(mostTop->BoundsRect(), TRectF::Create(8, 8, w - 8, 38)) << "the most-top child goes first";
        EXPECT_EQ(top->BoundsRect(), TRectF::Create(8, 54, w - 8, 94));
        EXPECT_EQ(bottom->BoundsRect(), TRectF::Create(8, h - 28, w - 8, h - 8));
        EXPECT_EQ(left->BoundsRect(), TRectF::Create(8, 110, 58, h - 44));
        EXPECT_EQ(client->BoundsRect(), TRectF::Create(74, 110, w - 8, h - 44));
    }
    // Padding narrows the area; hiding a child gives its room to the others.
    form->Padding()->SetAll(10, 0, 0, 0);
    // With the left padding of 10 the client's left edge moves from 74 to 84. Without the bottom
    // child only the client's own margin is left below it, so it ends at 534 - 8 = 526 where it
    // ended at 490 before.
    bottom->SetVisible(false);
    EXPECT_EQ(client->BoundsRect(), TRectF::Create(84, 110, 741, 526));
    // Updating children wait for EndUpdate.
    TLayout* panel = Create<TLayout>(form);
    panel->SetParent(form);
    panel->SetSize(100, 100);
    TLayout* inner = Create<TLayout>(form);
    inner->SetParent(panel);
    inner->SetAlign(TAlignLayout::Client);
    // Between the two calls the panel already has its new size while inner still has the 100 of
    // the old one. EndUpdate does the postponed alignment, so code that reads a child's bounds
    // inside an update sees old values.
    panel->BeginUpdate();
    panel->SetSize(60, 70);
    EXPECT_EQ(inner->Width(), 100);
    panel->EndUpdate();
    EXPECT_EQ(inner->BoundsRect(), TRectF::Create(0, 0, 60, 70));
}

// A click needs both ends of the gesture on the button, which covers x 10 to 90 and y 10 to 40.
// The four cases are inside to inside, inside to outside, outside to inside, and from the last
// pixel (89, 39) to the first (10, 10), which pins both edges.
TEST_F(Forms, AButtonClickFiresOnceAndOnlyWhenPressedAndReleasedInside) {
    TForm* form = Create<TForm>(FApp.get());
    form->SetBounds(0, 0, 200, 100);
    TSpeedButton* button = Create<TSpeedButton>(form);
    button->SetParent(form);
    button->SetBounds(10, 10, 80, 30);
    int clicks = 0;
    button->OnClick = TNotifyEvent([&](TObject*) { ++clicks; });
    form->Show();
    struct TCase {
        float DownX, DownY, UpX, UpY;
        int Clicks;
    };
    for (const TCase& c : {TCase{20, 20, 30, 25, 1}, TCase{20, 20, 150, 80, 0}, TCase{150, 80, 20, 20, 0},
                           TCase{89, 39, 10, 10, 1}}) {
        clicks = 0;
        // The pointer is moved to each position before the button goes down or up there, as a real
        // pointer would be, so hovering is settled before the press and again before the release.
        Send(*form, TWindowEventKind::MouseMove, c.DownX, c.DownY);
        Send(*form, TWindowEventKind::MouseDown, c.DownX, c.DownY);
        Send(*form, TWindowEventKind::MouseMove, c.UpX, c.UpY);
        Send(*form, TWindowEventKind::MouseUp, c.UpX, c.UpY);
        EXPECT_EQ(clicks, c.Clicks) << c.DownX << "," << c.DownY << " -> " << c.UpX << "," << c.UpY;
        // Must hold for the release outside as well: the button has to come up even when no click
        // follows, or it would stay drawn as pressed.
        EXPECT_FALSE(button->Pressed());
    }
    // The right button does not click; a disabled button is not hit.
    clicks = 0;
    // Both gestures lie well inside the button and share the one check that the count is still 0,
    // so either of them clicking by mistake fails it.
    Send(*form, TWindowEventKind::MouseDown, 20, 20, TMouseButton::mbRight);
    Send(*form, TWindowEventKind::MouseUp, 20, 20, TMouseButton::mbRight);
    button->SetEnabled(false);
    Click(*form, 20, 20);
    EXPECT_EQ(clicks, 0);
}

// The form and its controls keep counting in form units while the window counts in pixels, here
// two for each unit. A form of 200 x 100 gets a window of 400 x 200, and a pointer position from
// the window is halved before the button is looked for.
TEST_F(Forms, AtSceneScaleTwoTheWindowHasTwiceTheFormsPixelsAndItsPointerTwiceItsPoints) {
    TForm* form = Create<TForm>(FApp.get());
    form->SetBounds(0, 0, 200, 100);
    form->SetSceneScale(2);
    TSpeedButton* button = Create<TSpeedButton>(form);
    button->SetParent(form);
    button->SetBounds(100, 50, 80, 30);
    int clicks = 0;
    button->OnClick = TNotifyEvent([&](TObject*) { ++clicks; });
    form->Show();
    FApp->ProcessMessages();
    EXPECT_EQ(FBackEnd->Window(form->Handle())->Width, 400);
    EXPECT_EQ(FBackEnd->Window(form->Handle())->Height, 200);
    EXPECT_EQ(Presented(*form).Width(), 400);
    Click(*form, 110, 60);
    EXPECT_EQ(clicks, 0) << "the window's (110, 60) is the form's (55, 30), beside the button";
    // Halved, this is (110, 55), inside the button's x 100 to 180 and y 50 to 80.
    Click(*form, 220, 110);
    EXPECT_EQ(clicks, 1);

    // The window system's new size, in the window's pixels.
    TWindowEvent resized;
    resized.Kind = TWindowEventKind::Resize;
    resized.Window = form->Handle();
    resized.Width = 500;
    resized.Height = 300;
    // An injected event waits in the queue until ProcessMessages takes it. The 500 x 300 window
    // pixels then become a client size of 250 x 150.
    FBackEnd->InjectEvent(resized);
    FApp->ProcessMessages();
    EXPECT_EQ(form->ClientWidth(), 250);
    EXPECT_EQ(form->ClientHeight(), 150);
    EXPECT_EQ(Presented(*form).Width(), 500);
    // A new scale resizes the window.
    form->SetSceneScale(1);
    EXPECT_EQ(FBackEnd->Window(form->Handle())->Width, 250);
}

// While a control holds the capture, moves go to it wherever the pointer is, and no other control
// is entered. The release ends the capture, and only then is the hovered control worked out afresh
// from the pointer's position.
TEST_F(Forms, HoverAndCaptureFollowThePointerAndThePressedControl) {
    TForm* form = Create<TForm>(FApp.get());
    form->SetBounds(0, 0, 200, 100);
    TSpeedButton* button = Create<TSpeedButton>(form);
    button->SetParent(form);
    button->SetBounds(10, 10, 80, 30);
    TLabel* label = Create<TLabel>(form);
    label->SetParent(form);
    // The hover checks on the label rely on this: it makes the label a target for the pointer.
    label->SetHitTest(true);
    label->SetBounds(100, 10, 80, 30);
    std::vector<std::string> trace;
    // AWhat is copied into the handler because the argument is gone once record returns; trace is
    // shared by reference, so the four handlers write into one list and their order can be
    // compared.
    auto record = [&](const std::string& AWhat) {
        return TNotifyEvent([&trace, AWhat](TObject*) { trace.push_back(AWhat); });
    };
    button->OnMouseEnter = record("enter button");
    button->OnMouseLeave = record("leave button");
    label->OnMouseEnter = record("enter label");
    label->OnMouseLeave = record("leave label");
    int buttonMoves = 0;
    // The button starts at x 10, so the form's 20 and 120 are 10 and 110 in the button's own
    // coordinates. The second lies beyond its width of 80, which is normal while it holds the
    // capture.
    button->OnMouseMove = TMouseMoveEvent([&](TObject*, TShiftState, float AX, float) {
        ++buttonMoves;
        EXPECT_GT(AX, 0) << "positions are local";
    });
    form->Show();
    FApp->ProcessMessages();

    Send(*form, TWindowEventKind::MouseMove, 20, 20);
    EXPECT_TRUE(button->IsMouseOver());
    EXPECT_EQ(button->FaceColor(), 0xFFE5F1FBu) << "hover look";
    Send(*form, TWindowEventKind::MouseDown, 20, 20);
    EXPECT_EQ(button->FaceColor(), 0xFFCCE4F7u) << "pressed look";
    EXPECT_EQ(form->Captured(), button);
    // Captured: moves over the label still go to the button, and the label is not entered.
    buttonMoves = 0;
    // x 120 is over the label, which covers 100 to 180, and 30 past the button's right edge.
    Send(*form, TWindowEventKind::MouseMove, 120, 20);
    EXPECT_EQ(buttonMoves, 1);
    EXPECT_FALSE(label->IsMouseOver());
    // One release has to do three things in order: drop the capture, leave the button, and enter
    // the label now under the pointer. The trace below shows the leave before the enter.
    Send(*form, TWindowEventKind::MouseUp, 120, 20);
    EXPECT_EQ(form->Captured(), nullptr);
    EXPECT_TRUE(label->IsMouseOver());
    EXPECT_FALSE(button->IsMouseOver());
    Send(*form, TWindowEventKind::MouseLeave);
    EXPECT_FALSE(label->IsMouseOver());
    EXPECT_EQ(trace,
              (std::vector<std::string>{"enter button", "leave button", "enter label", "leave label"}));

    // A hovered control that goes away is forgotten, not called.
    Send(*form, TWindowEventKind::MouseMove, 20, 20);
    // The pointer is still over the button when it is destroyed. The form must drop its pointer to
    // the button at that moment, since the next move would otherwise send a leave to a destroyed
    // object.
    Free(button);
    EXPECT_EQ(form->Hovered(), nullptr);
    Send(*form, TWindowEventKind::MouseMove, 120, 20);
    EXPECT_EQ(form->Hovered(), label);
}

// The form paints on the first ProcessMessages after Show and afterwards only if something has
// changed, which PresentCount makes visible.
TEST_F(Forms, PaintingPresentsTheControlsWithTheirTextAndOpacity) {
    TForm* form = Create<TForm>(FApp.get());
    form->SetBounds(0, 0, 120, 60);
    form->SetFill(0xFFFFFFFF);
    TLabel* label = Create<TLabel>(form);
    label->SetParent(form);
    label->SetBounds(10, 10, 100, 40);
    label->SetText("Play");
    label->TextSettings()->Font.Style = {TFontStyle::fsBold};
    label->TextSettings()->SetFontColor(0xFF0000FF);
    form->Show();
    FApp->ProcessMessages();
    const auto* window = FBackEnd->Window(form->Handle());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Visible);
    ASSERT_EQ(window->PresentCount, 1);
    // This refers to the window's own bitmap, not a copy, so it is read through before the next
    // paint. The check after the opacity change goes back to window->Presented.
    const TBitmap& frame = window->Presented;
    ASSERT_EQ(frame.Width(), 120);
    bool blue = false, outside = false;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            const std::uint32_t p = PixelAt(frame, x, y);
            // Any pixel that is not the plain background counts as drawn. Glyph edges blended with
            // white are not the exact blue, but they still count towards outside when they fall
            // beyond the label.
            if (p == 0xFFFFFFFFu)
                continue;
            blue = blue || p == 0xFF0000FFu;
            // The label covers x 10 to 110 and y 10 to 50, the right and bottom edges excluded, so
            // x 110 is already outside.
            outside = outside || x < 10 || y < 10 || x >= 110 || y >= 50;
        }
    EXPECT_TRUE(blue);
    EXPECT_FALSE(outside);

    FApp->ProcessMessages();
    EXPECT_EQ(window->PresentCount, 1) << "nothing changed, nothing painted";
    // Opacity 0 hides the text but is still a change, so one more frame is presented, and it shows
    // the bare background.
    label->SetOpacity(0);
    FApp->ProcessMessages();
    EXPECT_EQ(window->PresentCount, 2);
    EXPECT_EQ(PixelAt(window->Presented, 30, 30), 0xFFFFFFFFu);
}

// White text on a speed button over a dark picture must read: the button shows only its text until
// the pointer is over it, and even then the face lets the background through.
TEST_F(Forms, ASpeedButtonShowsItsTextOnWhatIsBehindItAndAThinFaceUnderThePointer) {
    TForm* form = Create<TForm>(FApp.get());
    form->SetBounds(0, 0, 200, 60);
    form->SetFill(0xFF203040);
    TSpeedButton* button = Create<TSpeedButton>(form);
    button->SetParent(form);
    button->SetBounds(0, 0, 200, 60);
    button->SetText("Quit");
    button->TextSettings()->SetSize(32);
    button->TextSettings()->SetFontColor(0xFFFFFFFF);
    form->Show();
    FApp->ProcessMessages();
    const TBitmap& frame = Presented(*form);
    int white = 0, other = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::uint32_t p = PixelAt(frame, x, y);
            // Only fully white pixels count as caption. Blended glyph edges in the middle columns
            // fall into neither count; the outer 40 columns on each side must show the background
            // colour exactly.
            if (p == 0xFFFFFFFFu)
                ++white;
            else if (p != 0xFF203040u && (x < 40 || x >= 160))
                ++other; // away from the centred text only the background shows
        }
    EXPECT_GT(white, 100) << "the caption is drawn";
    EXPECT_EQ(other, 0) << "no face or frame while the pointer is elsewhere";

    Send(*form, TWindowEventKind::MouseMove, 5, 5);
    const std::uint32_t hover = PixelAt(Presented(*form), 5, 5);
    EXPECT_NE(hover, 0xFF203040u) << "the face shows under the pointer";
    // The low byte is the blue channel. The background has 0x40 there, while the hover colour seen
    // in the capture test, 0xFFE5F1FB, has 0xFB, so that face drawn opaque would fail the limit of
    // 0xC0.
    EXPECT_LT(hover & 0xFFu, 0xC0u) << "a see-through face: white text on it still stands out";
}

// ShowModal does not return until the form has a modal result, so whatever ends it has to run
// inside its own loop. Here that is first the third tick of a timer, then a close event for the
// window.
TEST_F(Forms, AModalLoopKeepsTimersAndQueuedWorkRunning) {
    TForm* form = Create<TForm>(FApp.get());
    TTimer* timer = Create<TTimer>(form);
    timer->SetInterval(5);
    int ticks = 0;
    bool queuedRan = false;
    // The worker only hands the work over; the inner function runs when the main thread gets to
    // its queue. It writes to a local of this test, which therefore has to live until the queue is
    // emptied.
    std::thread worker([&] { TThread::Queue(nullptr, [&] { queuedRan = true; }); });
    timer->SetOnTimer(TNotifyEvent([&](TObject*) {
        if (++ticks == 3) {
            // Stopped before the result is set, so the count stays at 3 through the
            // ProcessMessages call and the second ShowModal that follow.
            timer->SetEnabled(false);
            form->SetModalResult(mrOk);
        }
    }));
    bool shownDuringLoop = false;
    form->OnShow = TNotifyEvent([&](TObject*) { shownDuringLoop = true; });
    EXPECT_EQ(form->ShowModal(), mrOk);
    worker.join();
    // The worker may have queued its work only after the modal loop had ended. Once it is joined
    // the work is certainly in the queue, and this call runs it.
    FApp->ProcessMessages();
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(queuedRan);
    EXPECT_TRUE(shownDuringLoop);
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(FApp->ModalLevel(), 0);

    // Closing the window of a modal form answers Cancel; a close handler can ask to free it.
    form->OnClose = TCloseEvent([](TObject*, TCloseAction& AAction) { AAction = TCloseAction::caFree; });
    bool freed = false;
    // Owned by the application, not by the form, because the form is on its way to being freed
    // through this timer's own event.
    TTimer* closer = Create<TTimer>(FApp.get());
    closer->SetInterval(1);
    closer->SetOnTimer(TNotifyEvent([&](TObject*) {
        closer->SetEnabled(false);
        TWindowEvent e;
        e.Kind = TWindowEventKind::Close;
        e.Window = form->Handle();
        FBackEnd->InjectEvent(e);
    }));
    form->OnDestroy = TNotifyEvent([&](TObject*) { freed = true; });
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_FALSE(freed) << "freed once the loop is back at its outermost level";
    // The close handler's caFree is carried out here, and from this line on form must not be used.
    FApp->ProcessMessages();
    EXPECT_TRUE(freed);
}

// The timer leads through three steps while Run is active: close a second form, make an input
// handler throw, then call Terminate and pump messages from inside the callback. Reaching step 3
// shows that the exception of step 2 was caught and logged by the loop. The main form must outlive
// Run and go only with the application.
TEST_F(Forms, TerminateFromAHandlerEndsRunAndFormsLiveUntilTheApplicationGoes) {
    TForm* main = nullptr;
    FApp->CreateForm(main);
    ASSERT_EQ(FApp->MainForm(), main);
    // It has no owner, so the caFree answer from its close handler is what destroys it; otherFreed
    // tells when that happens.
    TForm* other = Create<TForm>(nullptr);
    bool otherFreed = false;
    other->OnDestroy = TNotifyEvent([&](TObject*) { otherFreed = true; });
    other->OnClose = TCloseEvent([](TObject*, TCloseAction& AAction) { AAction = TCloseAction::caFree; });
    other->Show();
    TTimer* timer = Create<TTimer>(main);
    timer->SetInterval(1);
    int step = 0;
    timer->SetOnTimer(TNotifyEvent([&](TObject*) {
        if (++step == 1) {
            other->Close();
            EXPECT_FALSE(otherFreed) << "never inside the handler";
        } else if (step == 2) {
            TWindowEvent e;
            e.Kind = TWindowEventKind::MouseDown;
            e.Window = main->Handle();
            FBackEnd->InjectEvent(e);
        } else {
            // Stopped first: the nested loop below may find it due again (1 ms) and run it.
            timer->SetEnabled(false);
            FApp->Terminate();
            FApp->ProcessMessages(); // re-entrant, and Terminate does not free anything here
        }
    }));
    // The handler is reached from the loop, not from the timer's callback: step 2 only injects the
    // event.
    main->OnMouseDown = TMouseEvent(
        [](TObject*, TMouseButton, TShiftState, float, float) { throw EInvalidOperation("boom"); });
    TLogCapture log;
    bool mainDestroyed = false;
    main->OnDestroy = TNotifyEvent([&](TObject*) { mainDestroyed = true; });
    FApp->Run();
    EXPECT_EQ(step, 3) << "an exception in an input handler does not stop the loop";
    EXPECT_TRUE(log.Contains("Unhandled exception: boom"));
    EXPECT_TRUE(otherFreed);
    EXPECT_FALSE(mainDestroyed);
    EXPECT_TRUE(main->Visible());
    // The main form belongs to the application and is destroyed here. Its handler writes to
    // mainDestroyed, which is still in scope.
    FApp.reset();
    EXPECT_TRUE(mainDestroyed);
}

// ShowMessage goes to an installed handler if there is one, and the fixture's handler keeps the
// texts in FMessages. With the handler taken away the text goes to the back end instead.
TEST_F(Forms, ClosingTheMainFormEndsTheApplicationAndMessagesAreRecorded) {
    TForm* main = nullptr;
    FApp->CreateForm(main);
    TTimer* timer = Create<TTimer>(main);
    timer->SetInterval(1);
    timer->SetOnTimer(TNotifyEvent([&](TObject*) {
        // Stopped first, so the message is recorded once even if the loop turns again before the
        // close takes effect.
        timer->SetEnabled(false);
        ShowMessage("Credits \xC2\xB4");
        Send(*main, TWindowEventKind::Close);
    }));
    FApp->Run();
    EXPECT_TRUE(FApp->Terminated());
    EXPECT_EQ(FMessages, (std::vector<std::string>{"Credits \xC2\xB4"}));

    // Without a handler, the off-screen back end logs and records the box.
    auto previous = SetShowMessageProc(nullptr);
    TLogCapture log;
    ShowMessage("Play");
    // Put back before the checks, so that whatever runs later finds its handler again.
    SetShowMessageProc(previous);
    EXPECT_EQ(FBackEnd->MessageBoxes(), (std::vector<std::string>{"Play"}));
    EXPECT_TRUE(log.Contains("Play"));
}

// A level form that ends itself from its own timer (Release, or freeing itself: a timer's callback
// may free the timer's owner) ends the run as closing it does. A watchdog owned by the
// application ends a run that would go on for ever, and says so.
TEST_F(Forms, AMainFormFreedOrReleasedFromItsTimerEndsTheRun) {
    // Both ways have to end the run on the third tick. After Release the timer must not fire
    // again, and after Free it no longer exists, so ticks is 3 in either case.
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "Release" : "Free");
        // A fresh application for each run (the first ended its own).
        FApp.reset();
        // The old application is gone before the new one is made, so there are never two at once.
        FApp = CreateOwned<TApplication>();
        FApp->Initialize();
        TApplication* app = FApp.get();
        TForm* main = nullptr;
        app->CreateForm(main);
        bool destroyed = false;
        main->OnDestroy = TNotifyEvent([&](TObject*) { destroyed = true; });
        TTimer* level = Create<TTimer>(main);
        level->SetInterval(1);
        int ticks = 0;
        // Free destroys the form together with this timer while its callback is still running, so
        // the callback touches nothing after that call.
        level->SetOnTimer(TNotifyEvent([&](TObject*) {
            if (++ticks < 3)
                return;
            if (release)
                main->Release();
            else
                Free(main);
        }));
        // It must outlive the main form to be of use, hence the application as owner. In a good
        // run Run returns after a few milliseconds, long before the 3000 are over.
        TTimer* watchdog = Create<TTimer>(app);
        watchdog->SetInterval(3000);
        bool hung = false;
        watchdog->SetOnTimer(TNotifyEvent([&](TObject*) {
            hung = true;
            app->Terminate();
        }));
        app->Run();
        EXPECT_FALSE(hung) << "Run went on after its main form was gone";
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(ticks, 3);
        EXPECT_EQ(app->MainForm(), nullptr);
        EXPECT_TRUE(app->Terminated());
    }
}

// A title form that hands over to the level: the level becomes the main form first, so releasing
// the title keeps the run going; the level, owned by nobody, ends it when it is freed.
TEST_F(Forms, AMainFormHandedOverBeforeItIsReleasedKeepsTheRunGoing) {
    TForm* title = nullptr;
    FApp->CreateForm(title);
    TForm* level = Create<TForm>(nullptr);
    bool titleGone = false, levelGone = false;
    title->OnDestroy = TNotifyEvent([&](TObject*) { titleGone = true; });
    level->OnDestroy = TNotifyEvent([&](TObject*) { levelGone = true; });
    // The application owns this timer because it has to go on ticking after the title form is
    // gone.
    TTimer* steps = Create<TTimer>(FApp.get());
    steps->SetInterval(1);
    int step = 0;
    bool runningAfterHandOver = false;
    steps->SetOnTimer(TNotifyEvent([&](TObject*) {
        ++step;
        if (step == 1) {
            // The order matters: while title is still the main form, its release would end the
            // run, as the test before this one shows. The next tick does nothing and gives the
            // release time to be carried out before step 3 looks.
            FApp->SetMainForm(level);
            level->Show();
            title->Release();
        } else if (step == 3) {
            // Sampled inside the run, since Terminated is true in any case once Run has returned.
            runningAfterHandOver = titleGone && !FApp->Terminated();
        } else if (step == 4) {
            // The level is the main form by now, so freeing it ends the run, and step stays at 4.
            Free(level);
        }
    }));
    TTimer* watchdog = Create<TTimer>(FApp.get());
    watchdog->SetInterval(3000);
    bool hung = false;
    watchdog->SetOnTimer(TNotifyEvent([&](TObject*) {
        hung = true;
        FApp->Terminate();
    }));
    FApp->Run();
    EXPECT_TRUE(runningAfterHandOver) << "the title went and the run went on";
    EXPECT_TRUE(levelGone);
    EXPECT_FALSE(hung) << "Run went on after its main form was gone";
    EXPECT_EQ(step, 4);
}

// Writes a form with nested controls as text, reads the text into an empty form, and compares the
// two. Components are looked up by name afterwards, so each control that is checked needs a
// SetName.
TEST_F(Forms, AFormWithItsControlsStreamsThroughFormText) {
    TForm* form = Create<TForm>(FApp.get());
    form->SetName("DemoForm");
    form->SetCaption("Halvenscape");
    form->SetClientWidth(749);
    form->SetClientHeight(534);
    TGroupBox* group = Create<TGroupBox>(form);
    group->SetName("Group");
    group->SetParent(form);
    group->SetAlign(TAlignLayout::MostTop);
    group->SetHeight(80);
    group->Margins()->SetAll(8, 8, 8, 8);
    group->SetText("File");
    TComboBox* combo = Create<TComboBox>(form);
    combo->SetName("Combo");
    // The combo box is owned by the form but placed in the group box. Reading has to restore both
    // relations: FindComponent on the copy finds it, and its parent is the copied group.
    combo->SetParent(group);
    combo->SetItems({"Unlimited", "128 x 128 px"});
    combo->SetItemIndex(1);
    TSpeedButton* button = Create<TSpeedButton>(form);
    button->SetName("Play");
    button->SetParent(form);
    button->TextSettings()->SetSize(18);
    button->TextSettings()->SetBold(true);
    button->SetStyledSettings({TStyledSetting::Family});
    // A size of 0 differs from the edit's starting size and must come back as 0.
    TEdit* collapsed = Create<TEdit>(form);
    collapsed->SetName("Collapsed");
    collapsed->SetParent(form);
    collapsed->SetHeight(0);
    const std::string text = WriteComponentText(form);

    TForm* copy = Create<TForm>(nullptr);
    ReadComponentText(text, copy);
    EXPECT_EQ(copy->Caption(), "Halvenscape");
    EXPECT_EQ(copy->ClientWidth(), 749);
    auto* group2 = dynamic_cast<TGroupBox*>(copy->FindComponent("Group"));
    ASSERT_NE(group2, nullptr);
    EXPECT_EQ(group2->Parent(), copy);
    // The right edge is the form's width less the margin, 749 - 8 = 741, and the bottom is 8 + 80
    // = 88. These come out right only if the alignment runs again once the form's size and the
    // margins have been read.
    EXPECT_EQ(group2->BoundsRect(), TRectF::Create(8, 8, 741, 88)) << "aligned after reading";
    auto* combo2 = dynamic_cast<TComboBox*>(copy->FindComponent("Combo"));
    ASSERT_NE(combo2, nullptr);
    EXPECT_EQ(combo2->Parent(), group2);
    EXPECT_EQ(combo2->Items(), combo->Items());
    EXPECT_EQ(combo2->ItemIndex(), 1);
    auto* button2 = dynamic_cast<TSpeedButton*>(copy->FindComponent("Play"));
    ASSERT_NE(button2, nullptr);
    EXPECT_EQ(button2->TextSettings()->Size(), 18);
    EXPECT_TRUE(button2->TextSettings()->Bold());
    auto* collapsed2 = dynamic_cast<TEdit*>(copy->FindComponent("Collapsed"));
    ASSERT_NE(collapsed2, nullptr);
    EXPECT_EQ(collapsed2->Height(), 0);
    // Writing the copy again must give the same text, which also catches written properties that
    // are not compared one by one above.
    EXPECT_EQ(WriteComponentText(copy), text);
    Free(copy);

    // A registered form text is read before OnCreate runs.
    struct TCheck {
        static void Created(TObject* ASender) {
            auto* f = static_cast<TForm*>(ASender);
            EXPECT_NE(f->FindComponent("Play"), nullptr);
        }
    };
    // The text is registered for the class, so it has to be in place before the form is created;
    // fromText then gets its controls without a call to ReadComponentText.
    TForm::RegisterFormText(TForm::StaticClass(), text);
    TForm* fromText = Create<TForm>(nullptr);
    TForm::RegisterFormText(TForm::StaticClass(), "");
    EXPECT_NE(fromText->FindComponent("Combo"), nullptr);
    Free(fromText);
}

} // namespace

namespace {

// ProcessPaint draws only when something has changed and says whether it did. Layout and pointer
// input stay in scene units at any scale, while the buffer's size is the scene's size times the
// scale.
TEST(BitmapScene, PaintsItsChildrenIntoAReplaceableBufferAndRoutesInputInItsOwnCoordinates) {
    TObjectPtr<TBitmapScene> scene(Create<TBitmapScene>(nullptr));
    scene->SetSize(64, 32);
    TButton* button = Create<TButton>(scene.get());
    button->SetParent(scene.get());
    button->Margins()->SetAll(16, 8, 16, 8);
    button->SetAlign(TAlignLayout::Client);
    EXPECT_EQ(button->BoundsRect(), TRectF::Create(16, 8, 48, 24)) << "laid out at the scene's resolution";
    int painted = 0;
    scene->OnPainted = TNotifyEvent([&](TObject*) { ++painted; });
    ASSERT_TRUE(scene->ProcessPaint());
    const TBitmap& own = *scene->Buffer();
    EXPECT_EQ(own.Width(), 64);
    EXPECT_EQ(PixelAt(own, 2, 2), 0u) << "transparent around the controls";
    EXPECT_EQ(PixelAt(own, 30, 16), 0xFFE1E1E1u);
    EXPECT_FALSE(scene->ProcessPaint()) << "nothing changed";

    TBitmap replacement;
    // From here the scene draws into the caller's bitmap. At scale 2 that becomes 128 wide, and
    // the button, still at x 16 to 48 in scene units, covers pixels 32 to 96, so pixel (60, 32)
    // shows its face.
    scene->SetBuffer(&replacement);
    scene->SetTransparency(false);
    scene->SetFill(0xFF101010);
    scene->SetSceneScale(2);
    ASSERT_TRUE(scene->ProcessPaint());
    EXPECT_EQ(painted, 2);
    EXPECT_EQ(replacement.Width(), 128);
    EXPECT_EQ(PixelAt(replacement, 2, 2), 0xFF101010u);
    EXPECT_EQ(PixelAt(replacement, 60, 32), 0xFFE1E1E1u);

    // Input in scene coordinates: hover, press and release inside click once.
    int clicks = 0;
    button->OnClick = TNotifyEvent([&](TObject*) { ++clicks; });
    // The scale is still 2 but the input is not halved: (20, 10) lies in the button's x 16 to 48
    // and y 8 to 24. The release at (47, 23) is just inside the far corner, and (60, 30) is
    // outside.
    scene->MouseMove({}, 20, 10);
    EXPECT_TRUE(button->IsMouseOver());
    EXPECT_TRUE(scene->NeedsPaint()) << "the hover look asks for a repaint";
    scene->MouseDown(TMouseButton::mbLeft, {}, 20, 10);
    scene->MouseUp(TMouseButton::mbLeft, {}, 47, 23);
    EXPECT_EQ(clicks, 1);
    scene->MouseDown(TMouseButton::mbLeft, {}, 20, 10);
    scene->MouseUp(TMouseButton::mbLeft, {}, 60, 30);
    EXPECT_EQ(clicks, 1) << "released outside";
    EXPECT_FALSE(button->IsMouseOver());
    scene->MouseMove({}, 30, 12);
    scene->MouseLeave();
    EXPECT_FALSE(button->IsMouseOver());
    EXPECT_EQ(scene->ObjectAtPoint({30, 12}), button);
    // A point in the margin belongs to no control, and the answer is null, not the scene itself.
    EXPECT_EQ(scene->ObjectAtPoint({5, 5}), nullptr);
}

} // namespace
