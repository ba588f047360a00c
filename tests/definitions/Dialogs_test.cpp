/*
 * Drives the load options, progress and log windows through a running application and checks what
 * they show, return and leave behind. Calls such as Execute and Open return after their window has
 * closed, so a test queues its actions first with WhenShown, and a timer runs them from inside the
 * window's own message loop. Windows that free themselves do so while messages are processed, so
 * the tests pump the loop before they count forms. The progress delay, the open dialog handler and
 * the shared log window are global, and the tests that change the first two set them back.
 */
#include "lib/assets/Vantrel.AssetsManager.h"
#include "lib/definitions/Vantrel.Utils.Dialogs.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Dialogs.h"

#include "AssetsStartup.h"
#include "OffscreenForms.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace Platform;
using namespace Vantrel;

namespace {

// Adds two helpers to the offscreen fixture, which supplies the application, the simulated clicks
// and window events, and the list of shown messages.
class Dialogs : public VantrelTest::TOffscreenFormsTest {
protected:
    // Returns a snapshot of plain pointers in the order of the application's form list. A form
    // that frees itself leaves its pointer dangling, so ask again after messages have been
    // processed.
    template <class T> static std::vector<T*> FormsOf() {
        std::vector<T*> found;
        for (TForm* form : TForm::Forms())
            if (auto* typed = dynamic_cast<T*>(form))
                found.push_back(typed);
        return found;
    }
    // Runs AAction on the first form of class T once the loop has shown it.
    template <class T> void WhenShown(std::function<void(T&)> AAction) {
        // The timer belongs to the application and so outlives this call; the handler holds copies
        // of the pointer and the action because it runs after WhenShown has returned.
        TTimer* timer = Create<TTimer>(FApp.get());
        timer->SetInterval(1);
        timer->SetOnTimer(TNotifyEvent([timer, AAction](TObject*) {
            const auto forms = FormsOf<T>();
            // The form can exist before it is visible, so the timer keeps ticking until both are
            // true.
            if (forms.empty() || !forms.front()->Visible())
                return;
            // Switched off before the action runs: an action may open another window with a loop
            // of its own, and a further tick in there would start it a second time.
            timer->SetEnabled(false);
            AAction(*forms.front());
        }));
    }
};

using TFlag = TAnimationCachingFlag;

TEST_F(Dialogs, LoadOptionsComeBackAsTheWindowShowsThemHoweverItCloses) {
    struct TCase {
        const char* Name;
        TAnimationCachingFlags Caching;
        Platform::TPoint Limits;
        int LimitIndex;   // -1: untouched
        int CachingIndex; // -1: untouched
        int Compressed;   // -1: untouched, else the new state
        bool CloseWithOk;
        TAnimationCachingFlags ExpectedCaching;
        Platform::TPoint ExpectedLimits;
    };
    // Closing with OK and closing the window are mixed on purpose: both return what the window
    // shows, and there is no way to cancel. In "vertex positions only" the window is closed
    // without OK and the new choice still comes back.
    const TCase cases[] = {
        {"fresh options, window closed", {}, {0, 0}, -1, -1, -1, false, {}, {0, 0}},
        {"kept set",
         {TFlag::AllAttributes, TFlag::Compressed},
         {0, 0},
         -1,
         -1,
         -1,
         true,
         {TFlag::AllAttributes, TFlag::Compressed},
         {0, 0}},
        {"no caching, still compressed",
         {TFlag::AllAttributes, TFlag::Compressed},
         {0, 0},
         -1,
         0,
         -1,
         true,
         {TFlag::Compressed},
         {0, 0}},
        {"vertex positions only",
         {TFlag::AllAttributes, TFlag::Compressed},
         {0, 0},
         -1,
         2,
         0,
         false,
         {TFlag::VertexPosition},
         {0, 0}},
        {"512 chosen",
         {TFlag::VertexPosition},
         {0, 0},
         3,
         -1,
         1,
         true,
         {TFlag::VertexPosition, TFlag::Compressed},
         {512, 512}},
        {"given limits shown", {}, {1024, 1024}, -1, -1, -1, true, {}, {1024, 1024}},
        {"unlisted limits kept", {}, {300, 200}, -1, -1, -1, false, {}, {300, 200}},
        {"unlimited chosen", {}, {2048, 2048}, 0, -1, -1, true, {}, {0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVantrelLoadOptions opts =
            TVantrelLoadOptions::Create("models/knight.y3d", c.Caching, nullptr, nullptr);
        opts.TextureLimits = c.Limits;
        opts.ExtractDirectory = "extract";
        // Capturing by reference is fine here, since the action runs during Execute, while the
        // case and the options still exist.
        WhenShown<TLoadOptionsForm>([&](TLoadOptionsForm& AForm) {
            EXPECT_EQ(AForm.Caption(), "Load Options ...");
            EXPECT_EQ(AForm.Filename()->Text(), "models/knight.y3d");
            EXPECT_TRUE(AForm.Filename()->ReadOnly());
            // Index 0 stands for no limit and comes back as {0, 0}; index 3 comes back as 512 by
            // 512. Limits that are not in the list, such as 300 by 200, survive if the box is left
            // alone.
            if (c.LimitIndex >= 0)
                AForm.TextureLimits()->SetItemIndex(c.LimitIndex);
            if (c.CachingIndex >= 0)
                AForm.Caching()->SetItemIndex(c.CachingIndex);
            // Compression is a flag of its own: choosing no caching on {AllAttributes, Compressed}
            // leaves {Compressed}.
            if (c.Compressed >= 0)
                AForm.CompressedCache()->SetIsChecked(c.Compressed == 1);
            if (c.CloseWithOk) {
                // The click needs a position in the form, so a point inside the button is
                // converted first.
                const TPointF ok = AForm.OKButton()->LocalToAbsolute({10, 10});
                Click(AForm, ok.X, ok.Y);
            } else {
                Send(AForm, TWindowEventKind::Close);
            }
        });
        const TVantrelLoadOptions result = TLoadOptionsForm::Execute(opts);
        EXPECT_EQ(result.Caching, c.ExpectedCaching);
        EXPECT_EQ(result.TextureLimits, c.ExpectedLimits);
        EXPECT_TRUE(result.ImportLights && result.ImportCameras && result.ImportAnimations);
        EXPECT_TRUE(result.AdditionalAnimations.empty());
        EXPECT_EQ(result.ExtractDirectory, "extract") << "what the window does not show comes back as given";
        // The closed window is released by a pending message, so without this call it would still
        // be in the list.
        FApp->ProcessMessages();
        EXPECT_TRUE(FormsOf<TLoadOptionsForm>().empty()) << "the window frees itself once closed";
    }
}

TEST_F(Dialogs, LoadOptionsWindowLaysOutItsGroupsAndEditsSwitchesAndAnimations) {
    TVantrelLoadOptions opts = TVantrelLoadOptions::Create("a.y3d", nullptr, nullptr);
    opts.AdditionalAnimations = {"walk.dae"};
    opts.ImportAnimations = false;
    WhenShown<TLoadOptionsForm>([&](TLoadOptionsForm& AForm) {
        EXPECT_EQ(AForm.ClientWidth(), 640);
        // The groups leave a margin of 8 on both sides of the 640 wide form and a gap of 16
        // between them: the first ends at 88 and the next starts at 104.
        EXPECT_EQ(AForm.FileGroup()->BoundsRect(), TRectF::Create(8, 8, 632, 88));
        EXPECT_EQ(AForm.TexGroup()->BoundsRect(), TRectF::Create(8, 104, 632, 184));
        EXPECT_EQ(AForm.ImportGroup()->BoundsRect(), TRectF::Create(8, 200, 632, 328));
        EXPECT_EQ(AForm.AnimGroup()->BoundsRect(), TRectF::Create(8, 344, 632, 764));
        EXPECT_EQ(AForm.OKButton()->BoundsRect(), TRectF::Create(8, 820, 632, 852));
        // Bounds are relative to the parent. The animation group is 624 wide, so the inner group
        // ends at 616; that one is 608 wide, so its buttons end at 600.
        EXPECT_EQ(AForm.AnimSubGroup()->BoundsRect(), TRectF::Create(8, 156, 616, 412));
        EXPECT_EQ(AForm.RemAnimBtn()->BoundsRect(), TRectF::Create(8, 216, 600, 248));
        EXPECT_EQ(AForm.AddAnimBtn()->BoundsRect(), TRectF::Create(8, 176, 600, 208));
        EXPECT_EQ(AForm.AnimationList()->Items(), (std::vector<std::string>{"walk.dae"}));
        AForm.ImportLights()->SetIsChecked(false);
        // A real click at a point inside the box, whereas the lights above are switched through
        // the property.
        const TPointF box = AForm.ImportCameras()->LocalToAbsolute({8, 16});
        Click(AForm, box.X, box.Y);
        EXPECT_FALSE(AForm.ImportCameras()->IsChecked()) << "a click toggles a check box";
        AForm.OKButton()->Click();
    });
    TVantrelLoadOptions result = TLoadOptionsForm::Execute(opts);
    EXPECT_FALSE(result.ImportLights);
    EXPECT_FALSE(result.ImportCameras);
    EXPECT_FALSE(result.ImportAnimations);
    // The list is not taken from the window when animations are off, so the caller's entries come
    // back unchanged.
    EXPECT_EQ(result.AdditionalAnimations, opts.AdditionalAnimations)
        << "kept while animations are not imported";

    // Checked: the list decides, after adding through the file dialog and removing.
    std::string dialogTitle;
    // The handler answers in place of the file chooser and returns true as if files had been
    // picked. The previous handler is kept and put back after Execute.
    const auto previous = TOpenDialog::SetHandler([&](TOpenDialog& ADialog) {
        dialogTitle = ADialog.Title;
        EXPECT_EQ(ADialog.DefaultExt, ".dae");
        EXPECT_TRUE(ADialog.Options.Contains(TOpenOption::ofAllowMultiSelect));
        ADialog.Files = {"run.dae", "jump.dae"};
        return true;
    });
    opts.ImportAnimations = true;
    WhenShown<TLoadOptionsForm>([&](TLoadOptionsForm& AForm) {
        AForm.AddAnimBtn()->Click();
        AForm.DoOnRemoveAnimation(nullptr); // nothing selected: nothing removed
        // By now the list holds walk.dae, run.dae and jump.dae; removing index 0 leaves the two
        // that were added.
        AForm.AnimationList()->SetItemIndex(0);
        AForm.RemAnimBtn()->Click();
        AForm.Close();
    });
    result = TLoadOptionsForm::Execute(opts);
    TOpenDialog::SetHandler(previous);
    EXPECT_EQ(dialogTitle, "Select an animation file ...");
    EXPECT_EQ(result.AdditionalAnimations, (std::vector<std::string>{"run.dae", "jump.dae"}));

    // Execute returned a new value and left opts alone, so the window starts with walk.dae again;
    // emptying the list must give an empty result, not the old entries.
    WhenShown<TLoadOptionsForm>([&](TLoadOptionsForm& AForm) {
        while (AForm.AnimationList()->Count() > 0) {
            // Selected again in each round, because removing without a selection does nothing and
            // the loop would not end.
            AForm.AnimationList()->SetItemIndex(0);
            AForm.DoOnRemoveAnimation(nullptr);
        }
        AForm.Close();
    });
    EXPECT_TRUE(TLoadOptionsForm::Execute(opts).AdditionalAnimations.empty());
}

// Without a handler of a caller's own, "Add Animation" asks through the platform's file chooser,
// with the title and the default extension the window gives it.
TEST_F(Dialogs, AddAnimationAsksThroughTheFileChooser) {
    VantrelTest::TTempFolder folder;
    // The text file is there to be filtered out: the chooser must list only the .dae files and the
    // parent entry.
    for (const char* name : {"run.dae", "jump.dae", "notes.txt"})
        VantrelTest::WriteBinaryFile(folder / name, {'x'});
    TVantrelLoadOptions opts = TVantrelLoadOptions::Create("a.y3d", nullptr, nullptr);
    opts.ImportAnimations = true;
    std::string title;
    std::vector<std::string> listed;
    WhenShown<TLoadOptionsForm>([&](TLoadOptionsForm& AForm) {
        // Set up before the click, because the click does not return until the chooser has closed.
        WhenShown<TFileChooserForm>([&](TFileChooserForm& AChooser) {
            title = AChooser.Caption();
            AChooser.Navigate(folder.Path());
            listed = AChooser.List()->Items();
            // Index 0 is "..", so 1 is jump.dae and 2 is run.dae. SelectOnly drops an earlier
            // selection and ToggleSelected adds the second file to it.
            AChooser.List()->SelectOnly(1);
            AChooser.List()->ToggleSelected(2);
            AChooser.OKButton()->Click();
        });
        AForm.AddAnimBtn()->Click();
        AForm.Close();
    });
    const TVantrelLoadOptions result = TLoadOptionsForm::Execute(opts);
    EXPECT_EQ(title, "Select an animation file ...");
    EXPECT_EQ(listed, (std::vector<std::string>{"..", "jump.dae", "run.dae"})) << "the .dae files";
    EXPECT_EQ(result.AdditionalAnimations,
              (std::vector<std::string>{folder / "jump.dae", folder / "run.dae"}));
}

TEST_F(Dialogs, ProgressRunsItsProcedureOnceOnTheMainThreadAfterTheDelayAndClosesWithDone) {
    // Short enough for a quick test, yet long enough to measure below that the procedure really
    // waited.
    TProgressForm::SetDelay(30);
    int runs = 0;
    std::string textSeen;
    bool visible = false;
    // Taken before Open, so the measured time includes the whole delay.
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
        ++runs;
        waited = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(TThread::IsMainThread());
        textSeen = AForm->Text();
        visible = AForm->Visible();
        AForm->Label()->SetText("Reading meshes");
        EXPECT_EQ(AForm->Caption(), "Loading model ...");
        EXPECT_EQ(AForm->ClientWidth(), 400);
        EXPECT_EQ(AForm->Label()->BoundsRect(), TRectF::Create(0, 0, 400, 168));
    });
    // Open has returned by now, and the procedure ran exactly once before that.
    EXPECT_EQ(runs, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(30));
    EXPECT_EQ(textSeen, "Loading model ...");
    EXPECT_TRUE(visible) << "the procedure runs while the window shows";
    EXPECT_TRUE(FormsOf<TProgressForm>().empty());
    EXPECT_TRUE(FMessages.empty());

    // Whatever the procedure throws is logged, shown and swallowed; the window still closes.
    struct TCase {
        std::function<void()> Throw;
        std::string Message;
    };
    // One case for each kind of throw: an exception of the platform, one of the standard library
    // and a plain number, which has no text and is reported as "unknown exception".
    const TCase cases[] = {
        {[] { throw EConvertError("knight.y3d not found"); }, "knight.y3d not found"},
        {[] { throw std::runtime_error("out of memory"); }, "out of memory"},
        {[] { throw 42; }, "unknown exception"},
    };
    for (const TCase& c : cases) {
        // Messages collect over the whole test, so they are cleared to leave exactly one per case.
        FMessages.clear();
        TLogCapture log;
        std::string finalText;
        TProgressForm::Open("Loading model ...", [&](TProgressForm*) { c.Throw(); });
        EXPECT_TRUE(log.Contains("<ERROR> " + c.Message)) << c.Message;
        EXPECT_EQ(FMessages, std::vector<std::string>{c.Message});
        EXPECT_TRUE(FormsOf<TProgressForm>().empty());
    }

    // The label reads "Done" and the result is OK when the window closes.
    TProgressForm::SetDelay(0);
    std::string labelAtClose;
    WhenShown<TProgressForm>([&](TProgressForm& AForm) {
        // Hooked while the window is up and read as it hides, since the form no longer exists once
        // Open has returned.
        AForm.OnHide = TNotifyEvent([&](TObject* ASender) {
            labelAtClose = static_cast<TProgressForm*>(ASender)->Text();
            EXPECT_EQ(static_cast<TProgressForm*>(ASender)->ModalResult(), mrOk);
        });
    });
    TProgressForm::Open("Opening package ...",
                        [](TProgressForm*) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    EXPECT_EQ(labelAtClose, "Done");
    // The delay is static and would carry over into later tests, so it goes back to 1000.
    TProgressForm::SetDelay(1000);
}

// A package file set while its manager is being designed loads inside the progress window; at
// run time it loads at once, without a window.
TEST_F(Dialogs, APackageFileSetAtDesignTimeLoadsInsideTheProgressWindow) {
    VantrelTest::TTempFolder folder;
    const std::string file = folder / "scene.zip";
    VantrelTest::WriteBinaryFile(folder / "notes.txt", {'h', 'i'});
    {
        // The package file is written by a manager of its own in this block, so the managers below
        // can get their content only from the file.
        TObjectPtr<TVantrelAssetsManager> maker(Create<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* package = maker->AddEmptyPackage("scene");
        package->SetFilename(file);
        ASSERT_NE(package->AddAssetFromFile(folder / "notes.txt"), nullptr);
        package->SaveToFile(file);
    }
    TProgressForm::SetDelay(30);
    // The same steps run in both modes; only the designing flag decides whether the window
    // appears.
    for (const bool designing : {true, false}) {
        SCOPED_TRACE(designing ? "designing" : "running");
        TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
        // Set before the package gets its file name, because setting the name is what starts the
        // load.
        manager->SetDesigning(designing);
        TVantrelAssetsPackage* package = manager->AddEmptyPackage("scene");
        // The window that shows while the package loads.
        std::string caption = "no window";
        package->OnModifyBefore = TOnPackageEvent([&](TObject*, TVantrelPackageEvent AEvent, TObject*) {
            // Looks for the window at the moment the load begins; after SetFilename has returned
            // it is already gone.
            const auto shown = FormsOf<TProgressForm>();
            if (AEvent == TVantrelPackageEvent::PackageLoad && !shown.empty() && shown.front()->Visible())
                caption = shown.front()->Caption();
        });
        package->SetFilename(file);
        // The asset is there as soon as SetFilename returns, in design mode too, so callers need
        // not wait for the window.
        EXPECT_NE(package->FindAsset("notes.txt", false), nullptr) << "loaded";
        EXPECT_EQ(caption, designing ? "Please wait, loading package ..." : "no window");
        EXPECT_TRUE(FormsOf<TProgressForm>().empty());
    }
    TProgressForm::SetDelay(1000);
}

// What code that opens no window itself reports goes to the log window while an application runs.
TEST_F(Dialogs, TheDefaultLogReportOpensTheSharedLogWindow) {
    TLogCapture log;
    // The text goes to two places, the log as "title: text" and the shared window, and both are
    // checked.
    TLogWindow::Open("Stone (TComponent) - failed to compile shader ...", "0:12: error", true);
    EXPECT_TRUE(log.Contains("Stone (TComponent) - failed to compile shader ...: 0:12: error"));
    // Stops here if there is no window, since the lines below read through the pointer.
    ASSERT_NE(TLoggingForm::GlobalLoggingForm, nullptr);
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm->Caption(),
              "Stone (TComponent) - failed to compile shader ...");
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm->Memo()->Text(), "0:12: error");
    EXPECT_TRUE(TLoggingForm::GlobalLoggingForm->Visible());
}

TEST_F(Dialogs, LogWindowsAreSharedWithReuseAndOwnTheirTextWithout) {
    // With reuse the second call replaces the caption and the text of the first window instead of
    // adding to them.
    TLoggingForm::Open("Shader", "first error", true);
    TLoggingForm::Open("Shader 2", "second error", true);
    ASSERT_EQ(FormsOf<TLoggingForm>().size(), 1u);
    TLoggingForm* shared = TLoggingForm::GlobalLoggingForm;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->Caption(), "Shader 2");
    EXPECT_EQ(shared->Memo()->Text(), "second error");
    EXPECT_TRUE(shared->Memo()->ReadOnly());
    EXPECT_EQ(shared->Memo()->TextSettings()->Family(), "Consolas");
    EXPECT_EQ(shared->Memo()->BoundsRect(), TRectF::Create(4, 4, 636, 276));
    EXPECT_TRUE(shared->Visible());
    // The shared window must survive its closing, because the global pointer still refers to it
    // and the next call shows the same form again.
    Send(*shared, TWindowEventKind::Close);
    EXPECT_FALSE(shared->Visible()) << "closing only hides the shared window";
    TLoggingForm::Open("Shader", "third", true);
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm, shared);
    EXPECT_TRUE(shared->Visible());

    // Without reuse each call makes a form of its own, so with the shared one there are three.
    TLoggingForm::Open("A", "one", false);
    TLoggingForm::Open("B", "two", false);
    auto forms = FormsOf<TLoggingForm>();
    ASSERT_EQ(forms.size(), 3u);
    // The forms are listed in the order they were made: index 0 is the shared one, 1 is "A" and 2
    // is "B". After "A" is gone, "B" moves to index 1.
    Send(*forms[1], TWindowEventKind::Close);
    FApp->ProcessMessages();
    // Fetched again because the old list still holds the pointer to the freed form.
    forms = FormsOf<TLoggingForm>();
    ASSERT_EQ(forms.size(), 2u) << "a window opened without reuse frees itself when closed";
    EXPECT_EQ(forms[1]->Memo()->Text(), "two");

    // Ending the application frees its forms; the global pointer has to become null with them, or
    // a later call would use a dead window.
    FApp.reset();
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm, nullptr) << "the shared window goes with the application";
}

} // namespace
