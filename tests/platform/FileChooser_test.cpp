// The platform's file chooser driven as a user drives it, through the off-screen window back end:
// clicks on rows (with Ctrl for a second file) and buttons, the filter box, typed names.
#include "platform/ui/Platform.Dialogs.h"

#include "OffscreenForms.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace Platform;

namespace {

// Execute runs the chooser's own loop and returns only when the window closes, so a test queues
// its steps with WhenShown first and then calls Execute. The steps run from a timer inside that
// loop, turn clicks into injected window events and check the form after each one. What the dialog
// hands back is checked after Execute returns.
class FileChooser : public VantrelTest::TOffscreenFormsTest {
protected:
    void SetUp() override {
        TOffscreenFormsTest::SetUp();
        std::filesystem::create_directory(FRoot / "models");
        // The names cover the filter's edge cases: d.DAE differs from the others only in case, the
        // .txt files fail "*.dae", and .hidden.dae matches it but must still not be listed.
        for (const char* name : {"models/a.dae", "models/b.dae", "models/c.txt", "models/d.DAE", "top.dae",
                                 "readme.txt", ".hidden.dae"})
            VantrelTest::WriteBinaryFile(FRoot / name, {'x'});
    }

    // Runs AAction on the chooser once the loop shows it.
    void WhenShown(std::function<void(TFileChooserForm&)> AAction) {
        // The timer belongs to the application, not to this function, because it has to go on
        // ticking after WhenShown returns. A tick that finds no visible chooser does nothing, and
        // the next one looks again.
        TTimer* timer = Create<TTimer>(FApp.get());
        timer->SetInterval(1);
        timer->SetOnTimer(TNotifyEvent([timer, AAction](TObject*) {
            for (TForm* form : TForm::Forms())
                if (auto* chooser = dynamic_cast<TFileChooserForm*>(form); chooser && chooser->Visible()) {
                    // Switched off before the action runs: the action processes messages itself,
                    // so a timer still enabled could fire in the middle of it and start the steps
                    // a second time.
                    timer->SetEnabled(false);
                    AAction(*chooser);
                    // The action may have closed the chooser and changed the list of forms, so the
                    // loop over that list must not go on.
                    return;
                }
        }));
    }
    // A press and release of the left button at a point of AForm, with the keys held.
    void Press(TForm& AForm, const TPointF& APoint, TShiftState AShift = {}) {
        // Messages are processed after each of the three events, so the effect of one is in place
        // before the next arrives. AShift goes with all three.
        for (const TWindowEventKind kind :
             {TWindowEventKind::MouseMove, TWindowEventKind::MouseDown, TWindowEventKind::MouseUp}) {
            TWindowEvent e;
            e.Kind = kind;
            e.Window = AForm.Handle();
            e.X = APoint.X;
            e.Y = APoint.Y;
            e.Shift = AShift;
            FBackEnd->InjectEvent(e);
            FApp->ProcessMessages();
        }
    }
    void ClickRow(TFileChooserForm& AForm, const std::string& AItem, TShiftState AShift = {}) {
        const std::vector<std::string>& items = AForm.List()->Items();
        const auto found = std::find(items.begin(), items.end(), AItem);
        // A missing row ends only this helper: the failure is recorded, nothing is clicked, and
        // the caller's next steps still run. Folder rows are looked up with their trailing slash,
        // as in "models/".
        ASSERT_NE(found, items.end()) << AItem;
        const int index = static_cast<int>(found - items.begin());
        // RowMiddle gives a height within the list, and LocalToAbsolute turns the point into the
        // form coordinates Press needs.
        Press(AForm, AForm.List()->LocalToAbsolute({30, AForm.List()->RowMiddle(index)}), AShift);
    }
    void ClickOn(TFileChooserForm& AForm, TControl* AControl) {
        Press(AForm, AControl->LocalToAbsolute({AControl->Width() / 2, AControl->Height() / 2}));
    }
    std::string In(const std::string& APath) const { return (FRoot / APath).string(); }

    // Must stay declared before FRoot: members are initialized in order of declaration, and FRoot
    // takes its path from this one.
    VantrelTest::TTempFolder FFolder;
    std::filesystem::path FRoot{FFolder.Path()};
};

TEST_F(FileChooser, NavigateFilterAndPickTwoFiles) {
    TOpenDialog* dialog = Create<TOpenDialog>(FApp.get());
    dialog->Title = "Select an animation file ...";
    dialog->DefaultExt = ".dae";
    dialog->Filter = "Collada (*.dae)|*.dae|All files (*.*)|*.*";
    dialog->InitialDir = FRoot.string();
    dialog->Options = {TOpenOption::ofAllowMultiSelect, TOpenOption::ofPathMustExist,
                       TOpenOption::ofFileMustExist};
    bool shown = false;
    // Capturing locals by reference works here because the action runs during Execute, while this
    // function's frame is still alive.
    WhenShown([&](TFileChooserForm& AForm) {
        shown = true;
        EXPECT_EQ(AForm.Caption(), "Select an animation file ...");
        EXPECT_EQ(AForm.FolderEdit()->Text(), FRoot.string());
        EXPECT_EQ(AForm.List()->Items(), (std::vector<std::string>{"..", "models/", "top.dae"}))
            << "folders first, then the files of the filter; hidden ones left out";
        // Into the folder: its row, then Open.
        ClickRow(AForm, "models/");
        // With a folder row selected the button enters the folder and leaves the window open; only
        // the last press of this test, with files selected, ends Execute.
        ClickOn(AForm, AForm.OKButton());
        EXPECT_EQ(AForm.Folder(), In("models"));
        EXPECT_EQ(AForm.List()->Items(), (std::vector<std::string>{"..", "a.dae", "b.dae", "d.DAE"}));
        // The filter box steps to "All files" and back.
        ClickOn(AForm, AForm.FilterBox());
        EXPECT_EQ(AForm.FilterBox()->Selected(), "All files (*.*)");
        EXPECT_EQ(AForm.List()->Items(),
                  (std::vector<std::string>{"..", "a.dae", "b.dae", "c.txt", "d.DAE"}));
        ClickOn(AForm, AForm.FilterBox());
        // From the second and last entry the box wraps round to the first, so c.txt is gone again:
        // the ".." row and three files remain.
        EXPECT_EQ(AForm.List()->Items().size(), 4u);
        // Up through the ".." row, and in again with a double click.
        ClickRow(AForm, "..");
        ClickOn(AForm, AForm.OKButton());
        EXPECT_EQ(AForm.Folder(), FRoot.string());
        ClickRow(AForm, "models/");
        // The double click is the plain click above followed by a press that carries ssDouble.
        ClickRow(AForm, "models/", TShiftState{ssDouble});
        EXPECT_EQ(AForm.Folder(), In("models"));
        // Two files: a click, then a Ctrl+click.
        ClickRow(AForm, "a.dae");
        EXPECT_EQ(AForm.NameEdit()->Text(), "a.dae");
        ClickRow(AForm, "d.DAE", TShiftState{ssCtrl});
        // Row 0 is "..", so a.dae is row 1, b.dae row 2 and d.DAE row 3.
        EXPECT_EQ(AForm.List()->SelectedIndices(), (std::vector<int>{1, 3}));
        ClickOn(AForm, AForm.OKButton());
    });
    ASSERT_TRUE(dialog->Execute());
    // The expectations inside the action count only if it ran, which this flag proves.
    EXPECT_TRUE(shown);
    EXPECT_EQ(dialog->Files, (std::vector<std::string>{In("models/a.dae"), In("models/d.DAE")}));
    EXPECT_EQ(dialog->FileName(), In("models/a.dae"));
    FApp->ProcessMessages();
    EXPECT_TRUE(std::none_of(TForm::Forms().begin(), TForm::Forms().end(), [](TForm* AForm) {
        return dynamic_cast<TFileChooserForm*>(AForm);
    })) << "the chooser is freed";
}

// Typed names: a folder is entered, a pattern filters, a missing file is refused with a message
// and the window stays, a name without extension gets the default one; Cancel chooses nothing.
TEST_F(FileChooser, TypedNamesAndCancel) {
    TOpenDialog* dialog = Create<TOpenDialog>(FApp.get());
    dialog->DefaultExt = "dae";
    dialog->InitialDir = FRoot.string();
    dialog->Options = {TOpenOption::ofFileMustExist};
    WhenShown([&](TFileChooserForm& AForm) {
        // No Filter is set, so both entries come from DefaultExt, given here without its dot; the
        // other tests give it with one.
        EXPECT_EQ(AForm.FilterBox()->Items(), (std::vector<std::string>{"Files (*.dae)", "All files (*)"}));
        AForm.NameEdit()->SetText("models");
        ClickOn(AForm, AForm.OKButton());
        EXPECT_EQ(AForm.Folder(), In("models"));
        AForm.NameEdit()->SetText("*.txt");
        ClickOn(AForm, AForm.OKButton());
        EXPECT_EQ(AForm.List()->Items(), (std::vector<std::string>{"..", "c.txt"}));
        ClickOn(AForm, AForm.UpButton());
        EXPECT_EQ(AForm.Folder(), FRoot.string());
        AForm.NameEdit()->SetText("missing");
        ClickOn(AForm, AForm.OKButton());
        ASSERT_EQ(FMessages.size(), 1u);
        // The default extension is added before the file is looked for, so the message names
        // missing.dae although "missing" was typed.
        EXPECT_EQ(FMessages[0], "The file \"" + In("missing.dae") + "\" does not exist.");
        EXPECT_TRUE(AForm.Visible());
        AForm.NameEdit()->SetText("top");
        ClickOn(AForm, AForm.OKButton());
    });
    ASSERT_TRUE(dialog->Execute());
    EXPECT_EQ(dialog->Files, std::vector<std::string>{In("top.dae")});

    // The timer of the first run has switched itself off, so only this new action meets the second
    // window.
    WhenShown([&](TFileChooserForm& AForm) {
        ClickRow(AForm, "top.dae");
        ClickOn(AForm, AForm.CancelButton());
    });
    EXPECT_FALSE(dialog->Execute());
    // The first run left top.dae in Files, so an empty list shows that cancelling clears the
    // earlier result.
    EXPECT_TRUE(dialog->Files.empty());
}

TEST_F(FileChooser, SaveTakesOneNameWithTheDefaultExtension) {
    TSaveDialog* dialog = Create<TSaveDialog>(FApp.get());
    dialog->Title = "Save model as ...";
    dialog->DefaultExt = ".y3d";
    // No such file exists, and saving accepts that. The path is split for the form into the folder
    // "models" and the name "house", then joined again with ".y3d" added.
    dialog->FileName = In("models/house");
    WhenShown([&](TFileChooserForm& AForm) {
        EXPECT_EQ(AForm.Caption(), "Save model as ...");
        EXPECT_EQ(AForm.OKButton()->Text(), "Save");
        EXPECT_EQ(AForm.Folder(), In("models")) << "the folder of the name offered";
        EXPECT_EQ(AForm.NameEdit()->Text(), "house");
        ClickOn(AForm, AForm.OKButton());
    });
    ASSERT_TRUE(dialog->Execute());
    EXPECT_EQ(dialog->FileName, In("models/house.y3d"));
}

TEST(FilePatterns, StarsAndQuestionMarksWithoutCase) {
    struct TCase {
        const char* Name;
        const char* Pattern;
        bool Matches;
    };
    // A pattern has to cover the whole name, so "*.dae" rejects walk.dae.bak, while its star may
    // run across a dot, as in a.b.dae. A question mark takes exactly one character: "run?.dae"
    // takes run1.dae but not run12.dae. An empty pattern does not match "x", whereas "*" matches
    // even an empty name.
    for (const TCase& c : {TCase{"walk.dae", "*.dae", true}, TCase{"WALK.DAE", "*.dae", true},
                           TCase{"walk.dae.bak", "*.dae", false}, TCase{"a.b.dae", "*.dae", true},
                           TCase{"run1.dae", "run?.dae", true}, TCase{"run12.dae", "run?.dae", false},
                           TCase{"noext", "*", true}, TCase{"x", "", false}, TCase{"", "*", true}})
        EXPECT_EQ(MatchesFilePattern(c.Name, c.Pattern), c.Matches) << c.Name << " " << c.Pattern;
}

} // namespace
