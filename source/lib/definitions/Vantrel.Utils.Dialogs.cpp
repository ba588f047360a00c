/*
 * Reports messages to the user and builds three small windows in code. A message goes to the
 * installed hook, or else to the log and, with an application, to the log window. The progress
 * window shows modally, and its OnShow starts a worker that waits and then hands the procedure
 * back to the main thread, whose end closes the window. The load-options window fills its controls
 * from the given options and, on closing, writes them into the static OptionsResult, which Execute
 * returns. The shared log window, the hook and the progress delay are process-wide state.
 */
#include "lib/definitions/Vantrel.Utils.Dialogs.h"

#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace Vantrel {

using namespace Platform;

namespace {

// A function-local static is built on first use, so the hook exists even for a caller that runs
// during static initialisation.
TLogWindow::THook& OpenHook() {
    static TLogWindow::THook hook;
    return hook;
}

// Atomic because each progress task reads it on its worker thread while another thread may be
// setting it.
std::atomic<int> GProgressDelay{1000};

// Creates a control owned by the form but placed inside AParent, which may be a group box. The
// alignment is set last, when parent, height and margins are already in place.
template <class T>
T* AddControl(TForm* AForm, TFmxObject* AParent, TAlignLayout AAlign, float AHeight, float ALeft, float ATop,
              float ARight, float ABottom) {
    T* control = Create<T>(AForm);
    control->SetParent(AParent);
    control->SetHeight(AHeight);
    control->Margins()->SetAll(ALeft, ATop, ARight, ABottom);
    control->SetAlign(AAlign);
    return control;
}

TGroupBox* AddGroup(TForm* AForm, TFmxObject* AParent, const std::string& AText, TAlignLayout AAlign,
                    float AHeight) {
    auto* group = AddControl<TGroupBox>(AForm, AParent, AAlign, AHeight, 8, 8, 8, 8);
    group->SetText(AText);
    return group;
}

TCheckBox* AddCheck(TForm* AForm, TFmxObject* AParent, const std::string& AText, TAlignLayout AAlign,
                    float ATop, bool AChecked) {
    auto* check = AddControl<TCheckBox>(AForm, AParent, AAlign, 32, 8, ATop, 8, 0);
    check->SetText(AText);
    check->SetIsChecked(AChecked);
    return check;
}

} // namespace

void TLogWindow::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse) {
    // An installed hook takes the message entirely: neither the log line nor the window follows.
    if (const auto& hook = OpenHook()) {
        hook(ATitle, AMessage, AReuse);
        return;
    }
    Log::d(ATitle + ": " + AMessage);
    // With an application running, the user sees it in the log window as well.
    if (Application)
        TLoggingForm::Open(ATitle, AMessage, AReuse);
}

TLogWindow::THook TLogWindow::SetOpenHook(THook AHook) {
    return std::exchange(OpenHook(), std::move(AHook));
}

// Logging window

TLoggingForm* TLoggingForm::GlobalLoggingForm = nullptr;

PLATFORM_IMPLEMENT_CLASS(TLoggingForm, "Vantrel.Utils.Dialogs") {}

TLoggingForm::TLoggingForm(TComponent* AOwner) : TForm(AOwner) {}

// Forgets the shared window before it goes, so the next reusing Open builds a new one instead of
// touching a freed form. The comparison keeps a single-use window from clearing the pointer to the
// shared one.
void TLoggingForm::BeforeDestruction() {
    if (GlobalLoggingForm == this)
        GlobalLoggingForm = nullptr;
    TForm::BeforeDestruction();
}

void TLoggingForm::DoCloseQuery(TObject*, bool& ACanClose) {
    ACanClose = true;
}

// Frees the window on closing, whatever the method's name says. Open connects it only to windows
// opened without reuse, because nothing keeps a pointer to those.
void TLoggingForm::CloseHidesWindow(TObject*, TCloseAction& AAction) {
    AAction = TCloseAction::caFree;
}

void TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse) {
    // Without reuse the pointer stays null, so a new window is built even while the shared one
    // exists.
    TLoggingForm* form = AReuse ? GlobalLoggingForm : nullptr;
    if (!form) {
        form = Create<TLoggingForm>(nullptr);
        form->SetBorderStyle(TFmxFormBorderStyle::SizeToolWin);
        form->SetWidth(640);
        form->SetHeight(280);
        form->SetPosition(TFormPosition::ScreenCenter);
        form->FMemo = Create<TMemo>(form);
        form->FMemo->SetParent(form);
        form->FMemo->SetAlign(TAlignLayout::Client);
        form->FMemo->Margins()->SetAll(4, 4, 4, 4);
        form->FMemo->SetReadOnly(true);
        form->FMemo->TextSettings()->SetSize(10);
        form->FMemo->TextSettings()->SetFamily("Consolas");
        // Only the shared window is remembered, and it does not get the freeing handler:
        // GlobalLoggingForm must stay valid after the user closes it.
        if (AReuse) {
            GlobalLoggingForm = form;
        } else {
            form->OnCloseQuery = TCloseQueryEvent(form, &TLoggingForm::DoCloseQuery);
            form->OnClose = TCloseEvent(form, &TLoggingForm::CloseHidesWindow);
        }
    }
    // Runs for new and reused windows alike; in a reused one the new text replaces the old rather
    // than being appended.
    form->SetCaption(ATitle);
    form->FMemo->SetText(AMessage);
    form->Show();
    form->BringToFront();
}

// Progress window

// Waits on a worker thread, then runs the procedure on the main thread and waits for it.
class TProgressTask : public TThread {
public:
    // The thread is created suspended, so DoOnShowProgress has stored it in FTask before Execute
    // can run.
    explicit TProgressTask(TProgressForm* AForm) : TThread(true), FForm(AForm) {}

protected:
    void Execute() override {
        // The deadline is fixed once, on a clock that does not jump when the system time is
        // changed. A later SetDelay therefore does not affect a task that is already waiting.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(TProgressForm::Delay());
        // In short steps, so a window freed early does not keep its task waiting.
        while (!Terminated()) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            // Sleeps for the smaller of the time left and 10 ms: a 25 ms delay takes steps of
            // about 10, 10 and 5 ms, with Terminated checked between them.
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
        }
        if (Terminated())
            return;
        // Terminated is read again on the main thread: a window being freed waits for this task
        // while draining, and must not see its procedure run.
        Synchronize([this] {
            if (!Terminated())
                FForm->RunProcedure();
        });
    }

private:
    TProgressForm* FForm;
};

PLATFORM_IMPLEMENT_CLASS(TProgressForm, "Vantrel.Utils.Dialogs") {}

TProgressForm::TProgressForm(TComponent* AOwner) : TForm(AOwner) {}

TProgressForm::~TProgressForm() = default;

void TProgressForm::BeforeDestruction() {
    // The task holds a plain pointer to this form, so it has to end before the form does.
    // Terminate comes first, so that a task still waiting leaves its loop within about one 10 ms
    // step instead of sitting out the whole delay.
    if (FTask) {
        FTask->Terminate();
        Free(FTask);
        FTask = nullptr;
    }
    TForm::BeforeDestruction();
}

int TProgressForm::Delay() {
    return GProgressDelay.load();
}

// Negative values become 0, with which the task goes on to the procedure without sleeping.
void TProgressForm::SetDelay(int AMilliseconds) {
    GProgressDelay = std::max(AMilliseconds, 0);
}

void TProgressForm::DoOnShowProgress(TObject*) {
    // OnShow may come more than once; the task pointer is kept until destruction, so the procedure
    // is started once per window.
    if (FTask)
        return;
    FTask = Create<TProgressTask>(this);
    FTask->Start();
}

// Runs on the main thread, called through the task's Synchronize. With or without a procedure, and
// also after a reported failure, it ends by setting the modal result that lets ShowModal in Open
// return.
void TProgressForm::RunProcedure() {
    if (FProc) {
        // Whatever the procedure throws is reported and goes no further: the window must close.
        std::string error;
        // A separate flag rather than a test of the text, so an exception whose message is empty
        // is still reported. It is cleared only once the procedure has returned.
        bool failed = true;
        try {
            FProc(this);
            failed = false;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown exception";
        }
        if (failed) {
            Log::d("<ERROR> " + error);
            // Showing the message can itself throw; that is logged, so the modal result below is
            // still set.
            try {
                ShowMessage(error);
            } catch (const std::exception& e) {
                Log::d(std::string("<ERROR> ") + e.what());
            }
        }
    }
    FLabel->SetText("Done");
    SetModalResult(mrOk);
}

// Blocks until the window has closed. The form has no owner, so this function frees it on both
// paths, after a normal close and after an exception.
void TProgressForm::Open(const std::string& AText, TProgressProc AProc) {
    auto* form = Create<TProgressForm>(nullptr);
    try {
        form->SetCaption(AText);
        form->SetWidth(400);
        form->SetHeight(168);
        form->SetBorderStyle(TFmxFormBorderStyle::Single);
        form->SetBorderIcons({});
        form->SetPosition(TFormPosition::ScreenCenter);
        form->BringToFront();
        form->FLabel = Create<TLabel>(form);
        form->FLabel->SetParent(form);
        form->FLabel->SetAlign(TAlignLayout::Client);
        form->FLabel->SetText(AText);
        form->FLabel->TextSettings()->SetHorzAlign(TTextAlign::Center);
        form->FLabel->TextSettings()->SetVertAlign(TTextAlign::Center);
        // The procedure and the label must be in place before ShowModal, because OnShow starts the
        // task that uses both.
        form->FProc = std::move(AProc);
        form->OnCloseQuery = TCloseQueryEvent([](TObject*, bool& ACanClose) { ACanClose = true; });
        // Closing only hides the form; freeing it here as well would make the Free after ShowModal
        // a second one.
        form->OnClose = TCloseEvent([](TObject*, TCloseAction& AAction) { AAction = TCloseAction::caHide; });
        form->OnShow = TNotifyEvent(form, &TProgressForm::DoOnShowProgress);
        form->ShowModal();
    } catch (...) {
        Free(form);
        throw;
    }
    Free(form);
}

// Load-options window

TVantrelLoadOptions TLoadOptionsForm::OptionsResult;

PLATFORM_IMPLEMENT_CLASS(TLoadOptionsForm, "Vantrel.Utils.Dialogs") {}

TLoadOptionsForm::TLoadOptionsForm(TComponent* AOwner) : TForm(AOwner) {}

// Creates the controls and sets them from AOpts. The item positions in the two combo boxes are a
// contract with StoreValues, which turns them back into options by index, so the lists must be
// changed in both places.
void TLoadOptionsForm::BuildControls(const TVantrelLoadOptions& AOpts) {
    using A = TAlignLayout;
    FFileGroup = AddGroup(this, this, "File", A::MostTop, 80);
    FFilename = AddControl<TEdit>(this, FFileGroup, A::MostTop, 32, 8, 32, 8, 0);
    FFilename->SetReadOnly(true);
    FFilename->SetText(AOpts.FileInfo.PathOrUID);

    FTexGroup = AddGroup(this, this, "Textures", A::Top, 80);
    FTextureLimits = AddControl<TComboBox>(this, FTexGroup, A::Top, 32, 8, 32, 8, 0);
    // Entry 0 means no limit, and entry i + 1 stands for TextureLimitSides[i], so the texts must
    // keep the order of that array.
    FTextureLimits->SetItems({"Unlimited", "128 x 128 px", "256 x 256 px", "512 x 512 px", "1024 x 1024 px",
                              "2048 x 2048 px", "4096 x 4096 px"});
    // The given limits are shown, so closing without a change gives them back.
    int limitIndex = 0;
    // Both sides must match a listed square: 512 x 512 equals TextureLimitSides[2] and selects
    // entry 3.
    for (int i = 0; i < 6; ++i)
        if (AOpts.TextureLimits.X == TextureLimitSides[i] && AOpts.TextureLimits.Y == TextureLimitSides[i])
            limitIndex = i + 1;
    // Limits such as 512 x 256 match no square and are not the unlimited 0 x 0, so they are
    // appended as entry 7 and kept in FOtherLimits for StoreValues.
    if (limitIndex == 0 && !(AOpts.TextureLimits.X == 0 && AOpts.TextureLimits.Y == 0)) {
        FOtherLimits = AOpts.TextureLimits;
        FTextureLimits->AddItem(std::to_string(FOtherLimits.X) + " x " + std::to_string(FOtherLimits.Y) +
                                " px");
        limitIndex = 7;
    }
    FTextureLimits->SetItemIndex(limitIndex);

    FImportGroup = AddGroup(this, this, "Import", A::Top, 128);
    FImportLights = AddCheck(this, FImportGroup, "Import Lights", A::MostTop, 32, AOpts.ImportLights);
    FImportCameras = AddCheck(this, FImportGroup, "Import Cameras", A::Top, 8, AOpts.ImportCameras);

    FAnimGroup = AddGroup(this, this, "Animations", A::Top, 420);
    FImportAnims = AddCheck(this, FAnimGroup, "Import Animations", A::MostTop, 32, AOpts.ImportAnimations);
    FCaching = AddControl<TComboBox>(this, FAnimGroup, A::Top, 32, 8, 8, 8, 0);
    FCaching->SetItems({"No Caching", "All Attributes", "VertexPosition Only"});
    // When both flags are set, AllAttributes decides the selection.
    FCaching->SetItemIndex(AOpts.Caching.Contains(TAnimationCachingFlag::AllAttributes)    ? 1
                           : AOpts.Caching.Contains(TAnimationCachingFlag::VertexPosition) ? 2
                                                                                           : 0);
    FCompressedCache = AddCheck(this, FAnimGroup, "Compressed Cache", A::Top, 8,
                                AOpts.Caching.Contains(TAnimationCachingFlag::Compressed));
    FAnimSubGroup = AddGroup(this, FAnimGroup, "Additional Animations", A::MostBottom, 256);
    FAnimationList = AddControl<TListBox>(this, FAnimSubGroup, A::Client, 128, 8, 32, 8, 8);
    FAnimationList->SetItems(AOpts.AdditionalAnimations);
    FRemAnimBtn = AddControl<TButton>(this, FAnimSubGroup, A::Bottom, 32, 8, 8, 8, 8);
    FRemAnimBtn->SetText("Remove Animation");
    FRemAnimBtn->OnClick = TNotifyEvent(this, &TLoadOptionsForm::DoOnRemoveAnimation);
    FAddAnimBtn = AddControl<TButton>(this, FAnimSubGroup, A::Bottom, 32, 8, 0, 8, 0);
    FAddAnimBtn->SetText("Add Animation");
    FAddAnimBtn->OnClick = TNotifyEvent(this, &TLoadOptionsForm::DoOnAddAnimation);

    FOKButton = AddControl<TButton>(this, this, A::MostBottom, 32, 8, 16, 8, 8);
    FOKButton->SetText("OK");
    // The button only sets the modal result; the values are stored by the OnClose handler, which
    // also serves the other ways of closing.
    FOKButton->SetModalResult(mrOk);
}

void TLoadOptionsForm::StoreValues() {
    TVantrelLoadOptions& o = OptionsResult;
    const int limit = FTextureLimits->ItemIndex();
    // Undoes the mapping of BuildControls: entry 3 gives TextureLimitSides[2], so 512 x 512. Entry
    // 0, or no selection at all, gives 0 x 0, which is unlimited.
    if (limit >= 1 && limit <= 6)
        o.TextureLimits = {TextureLimitSides[limit - 1], TextureLimitSides[limit - 1]};
    else if (limit == 7)
        o.TextureLimits = FOtherLimits;
    else
        o.TextureLimits = {0, 0};
    o.ImportLights = FImportLights->IsChecked();
    o.ImportCameras = FImportCameras->IsChecked();
    o.ImportAnimations = FImportAnims->IsChecked();
    switch (FCaching->ItemIndex()) {
    case 1:
        // The two modes exclude each other, so choosing one removes the other.
        o.Caching.Include(TAnimationCachingFlag::AllAttributes)
            .Exclude(TAnimationCachingFlag::VertexPosition);
        break;
    case 2:
        o.Caching.Exclude(TAnimationCachingFlag::AllAttributes)
            .Include(TAnimationCachingFlag::VertexPosition);
        break;
    default:
        // Clears the whole set. The compression flag is decided afterwards, so it can be present
        // even with no caching mode chosen.
        o.Caching = {};
        break;
    }
    if (FCompressedCache->IsChecked())
        o.Caching.Include(TAnimationCachingFlag::Compressed);
    else
        o.Caching.Exclude(TAnimationCachingFlag::Compressed);
    // With animation import switched off, changes to the list are not taken over and OptionsResult
    // keeps the animations Execute was given.
    if (o.ImportAnimations)
        o.AdditionalAnimations = FAnimationList->Items();
    SetModalResult(mrOk);
}

void TLoadOptionsForm::DoShowOptions(TObject*) {
    if (Application)
        Application->ProcessMessages();
}

void TLoadOptionsForm::DoCloseQuery(TObject*, bool& ACanClose) {
    ACanClose = true;
}

void TLoadOptionsForm::DoCloseOptions(TObject*, TCloseAction& AAction) {
    // Must come before the form is freed, since the values are read from its controls.
    StoreValues();
    AAction = TCloseAction::caFree;
}

void TLoadOptionsForm::DoOnAddAnimation(TObject*) {
    // The dialog belongs to the form but is freed here on both paths, so repeated use does not
    // collect dialogs until the form goes. Chosen files are appended without a check for
    // duplicates.
    auto* dialog = Create<TOpenDialog>(this);
    try {
        dialog->Title = "Select an animation file ...";
        dialog->DefaultExt = ".dae";
        dialog->Options = {TOpenOption::ofAllowMultiSelect, TOpenOption::ofPathMustExist,
                           TOpenOption::ofFileMustExist};
        if (dialog->Execute())
            for (const std::string& file : dialog->Files)
                FAnimationList->AddItem(file);
    } catch (...) {
        Free(dialog);
        throw;
    }
    Free(dialog);
}

void TLoadOptionsForm::DoOnRemoveAnimation(TObject*) {
    // The index is negative when nothing is selected, and then there is nothing to delete.
    if (FAnimationList->ItemIndex() >= 0)
        FAnimationList->Delete(FAnimationList->ItemIndex());
}

TVantrelLoadOptions TLoadOptionsForm::Execute(const TVantrelLoadOptions& AOpts) {
    auto* form = Create<TLoadOptionsForm>(nullptr);
    try {
        // Starts from the given options, so whatever no control edits, such as FileInfo, comes
        // back unchanged.
        OptionsResult = AOpts;
        form->SetCaption("Load Options ...");
        form->SetWidth(640);
        form->SetHeight(860);
        form->SetBorderStyle(TFmxFormBorderStyle::Single);
        form->SetBorderIcons({});
        form->SetPosition(TFormPosition::ScreenCenter);
        form->BringToFront();
        form->BuildControls(AOpts);
        form->OnShow = TNotifyEvent(form, &TLoadOptionsForm::DoShowOptions);
        form->OnCloseQuery = TCloseQueryEvent(form, &TLoadOptionsForm::DoCloseQuery);
        form->OnClose = TCloseEvent(form, &TLoadOptionsForm::DoCloseOptions);
        form->ShowModal();
    } catch (...) {
        form->Release();
        throw;
    }
    // Closing frees the form, so the result is read from the static member and the form is not
    // touched after ShowModal.
    return OptionsResult;
}

} // namespace Vantrel
