// The engine's small windows and where lower code reports to the user. Messages go to a
// replaceable hook that by default writes one log line and opens the log window. The three windows are built
// in code on the platform's forms: the load-options editor shown before a model is loaded, the progress
// window that runs a procedure on the main thread a moment after it shows, and the read-only log window.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.LoadOptions.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <functional>
#include <string>

namespace Vantrel {

// Where code that must not open windows itself reports to the user: by default one log line and,
// while an application runs, the log window (TLoggingForm).
class TLogWindow {
public:
    using THook = std::function<void(const std::string& ATitle, const std::string& AMessage, bool AReuse)>;

    // Shows the message under the title; with AReuse the one shared window takes it.
    static void Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    // Replaces the hook; returns the one replaced. An empty hook restores the default.
    static THook SetOpenHook(THook AHook);
};

class TProgressTask;

// A read-only text window. Opened with reuse, one shared window is shown again and again (closing
// only hides it); without, every call opens a window that frees itself when closed.
class TLoggingForm : public Platform::TForm {
    PLATFORM_CLASS(TLoggingForm, Platform::TForm)
public:
    explicit TLoggingForm(Platform::TComponent* AOwner);
    void BeforeDestruction() override;

    static void Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    // The shared window, null until the first reusing call.
    static TLoggingForm* GlobalLoggingForm;

    Platform::TMemo* Memo() const { return FMemo; }

private:
    void DoCloseQuery(Platform::TObject* ASender, bool& ACanClose);
    void CloseHidesWindow(Platform::TObject* ASender, Platform::TCloseAction& AAction);

    Platform::TMemo* FMemo = nullptr;
};

// A modal window showing a text; once shown, a task waits a moment and then runs the procedure on
// the main thread, after which the window closes with "Done".
class TProgressForm : public Platform::TForm {
    PLATFORM_CLASS(TProgressForm, Platform::TForm)
public:
    using TProgressProc = std::function<void(TProgressForm* AForm)>;

    explicit TProgressForm(Platform::TComponent* AOwner);
    ~TProgressForm() override;
    void BeforeDestruction() override;

    // Returns when the window has closed.
    static void Open(const std::string& AText, TProgressProc AProc);
    // The wait before the procedure runs, in milliseconds (1000; tests shorten it).
    static int Delay();
    static void SetDelay(int AMilliseconds);

    // The shown text; the procedure may change it through the label.
    std::string Text() const { return FLabel->Text(); }
    Platform::TLabel* Label() const { return FLabel; }

    void DoOnShowProgress(Platform::TObject* ASender);

private:
    friend class TProgressTask;
    void RunProcedure();

    Platform::TLabel* FLabel = nullptr;
    TProgressProc FProc;
    TProgressTask* FTask = nullptr;
};

// A modal editor of a model's load options. It has no cancel: however it is closed, the values it
// shows are stored and returned.
class TLoadOptionsForm : public Platform::TForm {
    PLATFORM_CLASS(TLoadOptionsForm, Platform::TForm)
public:
    explicit TLoadOptionsForm(Platform::TComponent* AOwner);

    // Returns when the window has closed.
    static TVantrelLoadOptions Execute(const TVantrelLoadOptions& AOpts);
    // The options being edited.
    static TVantrelLoadOptions OptionsResult;

    // The texture-limit choices after "Unlimited": a square of this many pixels each.
    static constexpr int TextureLimitSides[] = {128, 256, 512, 1024, 2048, 4096};

    Platform::TGroupBox* FileGroup() const { return FFileGroup; }
    Platform::TEdit* Filename() const { return FFilename; }
    Platform::TGroupBox* ImportGroup() const { return FImportGroup; }
    Platform::TCheckBox* ImportLights() const { return FImportLights; }
    Platform::TCheckBox* ImportCameras() const { return FImportCameras; }
    Platform::TGroupBox* TexGroup() const { return FTexGroup; }
    Platform::TComboBox* TextureLimits() const { return FTextureLimits; }
    Platform::TGroupBox* AnimGroup() const { return FAnimGroup; }
    Platform::TCheckBox* ImportAnims() const { return FImportAnims; }
    Platform::TComboBox* Caching() const { return FCaching; }
    Platform::TCheckBox* CompressedCache() const { return FCompressedCache; }
    Platform::TGroupBox* AnimSubGroup() const { return FAnimSubGroup; }
    Platform::TListBox* AnimationList() const { return FAnimationList; }
    Platform::TButton* RemAnimBtn() const { return FRemAnimBtn; }
    Platform::TButton* AddAnimBtn() const { return FAddAnimBtn; }
    Platform::TButton* OKButton() const { return FOKButton; }

    void DoOnAddAnimation(Platform::TObject* ASender);
    void DoOnRemoveAnimation(Platform::TObject* ASender);

private:
    void BuildControls(const TVantrelLoadOptions& AOpts);
    void StoreValues();
    void DoShowOptions(Platform::TObject* ASender);
    void DoCloseQuery(Platform::TObject* ASender, bool& ACanClose);
    void DoCloseOptions(Platform::TObject* ASender, Platform::TCloseAction& AAction);

    Platform::TGroupBox* FFileGroup = nullptr;
    Platform::TEdit* FFilename = nullptr;
    Platform::TGroupBox* FImportGroup = nullptr;
    Platform::TCheckBox* FImportLights = nullptr;
    Platform::TCheckBox* FImportCameras = nullptr;
    Platform::TGroupBox* FTexGroup = nullptr;
    Platform::TComboBox* FTextureLimits = nullptr;
    Platform::TGroupBox* FAnimGroup = nullptr;
    Platform::TCheckBox* FImportAnims = nullptr;
    Platform::TComboBox* FCaching = nullptr;
    Platform::TCheckBox* FCompressedCache = nullptr;
    Platform::TGroupBox* FAnimSubGroup = nullptr;
    Platform::TListBox* FAnimationList = nullptr;
    Platform::TButton* FRemAnimBtn = nullptr;
    Platform::TButton* FAddAnimBtn = nullptr;
    Platform::TButton* FOKButton = nullptr;
    // Limits given that none of the listed squares matches get an entry of their own.
    Platform::TPoint FOtherLimits;
};

} // namespace Vantrel
