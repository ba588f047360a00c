#include "tools/vantrel-scene/SceneTool.h"

#include "lib/Vantrel.Engine.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "platform/objects/Platform.FormMerge.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.StdCtrls.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace SceneTool {

using namespace Platform;

namespace {

void Say(const std::string& ALine) {
    std::fputs((ALine + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// What the engine logs while a form is read and drawn. Its own lines (d) are the form's problems;
// its details (v) are left out, and so are the application loop's lines about the run itself: its
// summary at the end and, every few seconds, how far a long run is, which goes to stderr as the
// tool's progress line.
class TLogLines {
public:
    TLogLines() {
        FPrevious = Log::SetSink([this](std::string_view ALine) {
            if (Log::SinkLineIsDetail() || ALine.starts_with("Run ended: "))
                return;
            if (ALine.starts_with("Frame ") && ALine.find(", frame time mean ") != std::string_view::npos) {
                std::fprintf(stderr, "vantrel-scene: %.*s\n", static_cast<int>(ALine.size()), ALine.data());
                return;
            }
            std::scoped_lock lock(FMutex);
            FLines.emplace_back(ALine);
        });
    }
    ~TLogLines() { Log::SetSink(std::move(FPrevious)); }
    TLogLines(const TLogLines&) = delete;
    TLogLines& operator=(const TLogLines&) = delete;

    std::vector<std::string> Take() {
        std::scoped_lock lock(FMutex);
        return std::exchange(FLines, {});
    }

private:
    Log::TSink FPrevious;
    std::mutex FMutex;
    std::vector<std::string> FLines;
};

// The engine with every class a program could register, the GL context made (the driver's lines
// it logs then are no form's), and the windows of ABackEnd (null: a window when a display answers).
class TEngine {
public:
    explicit TEngine(std::unique_ptr<TWindowBackEnd> ABackEnd) {
        if (ABackEnd)
            SetWindowBackEnd(std::move(ABackEnd));
        WindowBackEnd();
        Vantrel::Initialize();
        Vantrel::RegisterClassesLeftToProgram();
        // The platform's controls and TForm itself, which a form's making would register.
        RegisterControlClasses();
        const Log::TSink previous = Log::SetSink([](std::string_view) {});
        Vantrel::TVantrelContext::IsContextAvailable();
        Log::SetSink(previous);
    }
    ~TEngine() {
        while (CheckSynchronize()) {
        }
        Vantrel::Finalize();
        SetWindowBackEnd(nullptr);
    }
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;
};

// One form file read: the form, made in an application of its own (an application runs once),
// and what the reader kept of the game's classes and handlers.
struct TReadForm {
    TObjectPtr<TApplication> App;
    TForm* Form = nullptr;
    TForeignForm Foreign;
    // The file's root class is the game's own: the form was read as a plain TForm.
    bool StandIn = false;
};

// The form class a file's root names, when the engine knows it; null for a class it does not
// know (the game's own form class). A known class that is no form is an error.
const TClassInfo* KnownFormClass(const TJSONObject& AJson) {
    const auto* className = AJson.GetValue<TJSONString>("Class");
    const TClassInfo* known = className ? GetClass(className->Text()) : nullptr;
    // A plain form is made, not streamed by class name: the registry need not list it.
    if (!known && className && SameText(className->Text(), TForm::StaticClass()->Name))
        known = TForm::StaticClass();
    if (known && !known->InheritsFrom(TForm::StaticClass()))
        throw EReadError("Error reading form: " + className->Text() + " is not a form class");
    return known;
}

// Reads AJson into ARoot with the game's classes and handlers kept by name in AForeign. With
// AErrors, the read goes on past each error it can and lists them all there.
void ReadRoot(const TJSONObject& AJson, TForm* ARoot, TForeignForm& AForeign,
              std::vector<std::string>* AErrors = nullptr) {
    AForeign = {};
    TReader reader;
    reader.SetForeignForm(&AForeign);
    reader.SetErrorList(AErrors);
    reader.ReadRootComponent(AJson, ARoot);
}

// Reads AJson into AForm->Form, made here of the class the file names when the engine knows it,
// else a TForm. Raises what the reader raises; the form is gone then.
void ReadInto(const TJSONObject& AJson, TReadForm& AForm, std::vector<std::string>* AErrors = nullptr) {
    const TClassInfo* known = KnownFormClass(AJson);
    AForm.StandIn = !known && AJson.GetValue<TJSONString>("Class");
    AForm.Form = static_cast<TForm*>(CreateInstance(known ? known : TForm::StaticClass(), AForm.App.get()));
    try {
        ReadRoot(AJson, AForm.Form, AForm.Foreign, AErrors);
    } catch (...) {
        Free(std::exchange(AForm.Form, nullptr));
        throw;
    }
}

std::string FileText(const std::string& AFile) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(AFile);
    return {bytes.begin(), bytes.end()};
}

TReadForm ReadForm(const std::string& AFile, std::vector<std::string>* AErrors = nullptr) {
    TReadForm read;
    read.App = CreateOwned<TApplication>();
    Application->Initialize();
    ReadInto(*ParseFormText(FileText(AFile)), read, AErrors);
    return read;
}

// The handler names the form's events name, each once, in the order read.
std::vector<std::string> HandlerNames(const TForeignForm& AForeign) {
    std::vector<std::string> names;
    for (const TForeignForm::TUnboundHandler& h : AForeign.Handlers)
        if (std::find(names.begin(), names.end(), h.Handler) == names.end())
            names.push_back(h.Handler);
    return names;
}

std::string Joined(const std::vector<std::string>& AItems) {
    std::string out;
    for (const std::string& item : AItems)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Says once a run that forms of a game's own class are read as a TForm.
void NoteStandIn(const TReadForm& ARead) {
    static std::set<std::string> noted;
    if (ARead.StandIn && noted.insert(ARead.Foreign.RootClass).second)
        std::fprintf(
            stderr,
            "vantrel-scene: %s is the game's own form class: its forms are read as a TForm (what the "
            "class adds is not known)\n",
            ARead.Foreign.RootClass.c_str());
}

// Ends the application's run when no frame came for CStallSeconds (a form that never shows a
// frame would keep the run waiting for ever). Progress lines of the off-screen run (every few
// seconds once frames come) keep it waiting.
class TStallWatch {
public:
    static constexpr int CStallSeconds = 60;

    TStallWatch() : FThread([this] { Watch(); }) {}
    ~TStallWatch() {
        {
            std::scoped_lock lock(FMutex);
            FDone = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TStallWatch(const TStallWatch&) = delete;
    TStallWatch& operator=(const TStallWatch&) = delete;

    void Alive() {
        std::scoped_lock lock(FMutex);
        FDeadline = Clock::now() + std::chrono::seconds(CStallSeconds);
    }
    bool Stalled() const {
        std::scoped_lock lock(FMutex);
        return FStalled;
    }

private:
    using Clock = std::chrono::steady_clock;
    void Watch() {
        std::unique_lock lock(FMutex);
        while (!FDone) {
            if (Clock::now() >= FDeadline) {
                FStalled = true;
                RequestTerminate();
                return;
            }
            FChanged.wait_until(lock, FDeadline);
        }
    }

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    Clock::time_point FDeadline = Clock::now() + std::chrono::seconds(CStallSeconds);
    bool FDone = false;
    bool FStalled = false;
    std::thread FThread;
};

// Draws AFrames frames of the form as the main form, as the off-screen back end's run counts them,
// its progress lines keeping the stall watch waiting. Raises when the form cannot show them.
void DrawFrames(TReadForm& ARead, TOffscreenWindowBackEnd& ABackEnd, int AFrames) {
    if (ARead.Form->ClientWidth() <= 0 || ARead.Form->ClientHeight() <= 0)
        throw EInvalidOperation("the form's client area is " + std::to_string(ARead.Form->ClientWidth()) +
                                " x " + std::to_string(ARead.Form->ClientHeight()) +
                                ": there is nothing to draw");
    ARead.App->SetMainForm(ARead.Form);
    // A request to end that came after the last file's run (its last line) is not this run's.
    while (TakeTerminateRequest()) {
    }
    {
        TStallWatch watch;
        const Log::TSink outer = Log::SetSink({});
        Log::SetSink([&](std::string_view ALine) {
            if (ALine.starts_with("Frame "))
                watch.Alive();
            // What the loop let through (a paint that fails) would come again every frame: the
            // run ends at the first, which the file's lines then show.
            if (ALine.starts_with("Unhandled exception: "))
                RequestTerminate();
            if (outer)
                outer(ALine);
        });
        try {
            ARead.App->Run();
        } catch (...) {
            Log::SetSink(outer);
            throw;
        }
        Log::SetSink(outer);
        const TOffscreenWindowBackEnd::TWindowRecord* window = ABackEnd.Window(ARead.Form->Handle());
        const int drawn = window ? window->RunFrames : 0;
        if (drawn < AFrames)
            throw EInvalidOperation(
                (drawn == 0 ? std::string("the form showed no frame")
                            : "the form showed " + std::to_string(drawn) + " of " + std::to_string(AFrames) +
                                  " frames") +
                (watch.Stalled() ? " (none came for " + std::to_string(TStallWatch::CStallSeconds) + " s)"
                                 : ""));
    }
}

Vantrel::TVantrelViewport* FirstViewport(const TComponent* ARoot) {
    for (int i = 0; i < ARoot->ComponentCount(); ++i)
        if (auto* viewport = dynamic_cast<Vantrel::TVantrelViewport*>(ARoot->Components(i)))
            return viewport;
    return nullptr;
}

std::unique_ptr<TOffscreenWindowBackEnd> OffscreenRun(int AFrames) {
    TOffscreenRun run;
    run.Frames = AFrames;
    run.Every = AFrames;
    return std::make_unique<TOffscreenWindowBackEnd>(run);
}

bool CheckFile(const std::string& AFile, const TCheckOptions& AOptions, TOffscreenWindowBackEnd& ABackEnd) {
    TLogLines log;
    // Every error the file holds, in the order the reader meets them.
    std::vector<std::string> errors;
    std::vector<std::string> notes;
    try {
        TReadForm read = ReadForm(AFile, &errors);
        NoteStandIn(read);
        for (const TForeignForm::TUnboundHandler& h : read.Foreign.Handlers)
            if (AOptions.Handlers && std::find(AOptions.Handlers->begin(), AOptions.Handlers->end(),
                                               h.Handler) == AOptions.Handlers->end())
                errors.push_back("Error reading " + h.Path + ": Method " + h.Handler +
                                 " not found (not one of --handlers)");
        if (const std::vector<std::string> names = HandlerNames(read.Foreign);
            !names.empty() && errors.empty())
            notes.push_back("handlers " + Joined(names));
        if (errors.empty())
            DrawFrames(read, ABackEnd, 1);
    } catch (const std::exception& e) {
        // A read that failed has listed what it stepped over; an error that ended it is added.
        if (std::find(errors.begin(), errors.end(), e.what()) == errors.end())
            errors.push_back(e.what());
    }
    while (CheckSynchronize()) {
    }
    const std::vector<std::string> warnings = log.Take();
    for (const std::string& line : errors)
        Say(AFile + ": " + line);
    if (errors.empty())
        Say(AFile + ": " +
            (warnings.empty()
                 ? std::string("ok")
                 : std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning" : " warnings")));
    for (const std::string& note : notes)
        Say(AFile + ": " + note);
    for (const std::string& warning : warnings)
        Say(AFile + ": warning: " + warning);
    return errors.empty() && (warnings.empty() || AOptions.AllowWarnings);
}

} // namespace

int Check(const TCheckOptions& AOptions) {
    auto backEnd = OffscreenRun(1);
    TOffscreenWindowBackEnd& offscreen = *backEnd;
    const TEngine engine(std::move(backEnd));
    bool ok = true;
    for (const std::string& file : AOptions.Files)
        ok = CheckFile(file, AOptions, offscreen) && ok;
    return ok ? 0 : 1;
}

namespace {

// AText read and written again, as a save of the same scene writes it. Raises what the reader
// raises.
// With AErrors, every error the reader steps over is listed there as well.
std::string SavedLayout(const std::string& AText, bool ANoteStandIn = true,
                        std::vector<std::string>* AErrors = nullptr) {
    TReadForm read;
    read.App = CreateOwned<TApplication>();
    Application->Initialize();
    ReadInto(*ParseFormText(AText), read, AErrors);
    if (ANoteStandIn)
        NoteStandIn(read);
    TWriter writer;
    writer.SetForeignForm(&read.Foreign);
    return IndentedFormText(*writer.WriteRootComponent(read.Form));
}

// Every error the engine's reader finds in AText (none: it reads).
std::vector<std::string> ReadErrors(const std::string& AText) {
    std::vector<std::string> errors;
    try {
        SavedLayout(AText, false, &errors);
    } catch (const std::exception& e) {
        if (std::find(errors.begin(), errors.end(), e.what()) == errors.end())
            errors.push_back(e.what());
    }
    while (CheckSynchronize()) {
    }
    return errors;
}

// What alone keeps ABefore from the saved layout AAfter, when that is its line ends or a
// byte-order mark, as ": its lines end in CR LF (the saved layout ends them in LF)"; else empty.
std::string LayoutDifference(const std::string& ABefore, const std::string& AAfter) {
    std::string text = ABefore;
    const bool bom = text.starts_with("\xEF\xBB\xBF");
    if (bom)
        text.erase(0, 3);
    const bool crlf = text.find("\r\n") != std::string::npos;
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lf += text[i];
    if (lf != AAfter || (!bom && !crlf))
        return {};
    std::string what;
    if (bom)
        what = "it begins with a byte-order mark (the saved layout has none)";
    if (crlf)
        what += (what.empty() ? "" : ", and ") +
                std::string("its lines end in CR LF (the saved layout ends them in LF)");
    return ": " + what;
}

} // namespace

int Format(const TFormatOptions& AOptions) {
    const TEngine engine(OffscreenRun(1));
    bool ok = true;
    for (const std::string& file : AOptions.Files) {
        TLogLines log;
        try {
            const std::string before = FileText(file);
            const std::string after = SavedLayout(before);
            if (after == before)
                continue;
            if (AOptions.CheckOnly) {
                Say(file + ": not in the saved layout" + LayoutDifference(before, after));
                ok = false;
                continue;
            }
            // A file made read-only is someone's decision not to change it.
            if ((std::filesystem::status(file).permissions() & std::filesystem::perms::owner_write) ==
                std::filesystem::perms::none) {
                Say(file + ": read-only, left as it is (not in the saved layout)");
                ok = false;
                continue;
            }
            // Through a temporary file beside it and a rename: the file is whole, old or new.
            WriteFileAtomically(file, after.data(), after.size());
            Say(file + ": formatted");
        } catch (const std::exception& e) {
            Say(file + ": " + e.what());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

int Merge(const TMergeOptions& AOptions) {
    const std::string name = AOptions.Name.empty() ? AOptions.Ours : AOptions.Name;
    const std::string output = AOptions.Output.empty() ? AOptions.Ours : AOptions.Output;
    std::string base, ours, theirs;
    try {
        base = FileText(AOptions.Base);
        ours = FileText(AOptions.Ours);
        theirs = FileText(AOptions.Theirs);
    } catch (const std::exception& e) {
        Say(name + ": " + e.what());
        return 1;
    }
    const auto write = [&](const std::string& AText) {
        WriteFileAtomically(output, AText.data(), AText.size());
    };
    TFormMergeResult merged;
    try {
        merged = MergeFormTexts(base, ours, theirs);
    } catch (const std::exception& e) {
        // Not forms: the whole of each side, for a person to merge.
        Say(name + ": conflict: the whole file (" + e.what() + ")");
        const auto line = [](const std::string& AText) {
            return AText.empty() || AText.back() == '\n' ? AText : AText + "\n";
        };
        write("<<<<<<< ours: the whole file\n" + line(ours) + "=======\n" + line(theirs) +
              ">>>>>>> theirs: the whole file\n");
        return 1;
    }
    if (!merged.Conflicts.empty()) {
        for (const std::string& conflict : merged.Conflicts)
            Say(name + ": conflict: " + conflict);
        write(merged.Text);
        // What the result breaks besides (a reference to what one side renamed or removed), as
        // the engine reads it with each side's lines of every conflict kept: named now, not one
        // at a time as the person resolving meets them. The side is named where only keeping it
        // breaks it.
        const TEngine engine(OffscreenRun(1));
        const TLogLines log;
        const std::vector<std::string> oursErrors = ReadErrors(merged.OursKept);
        const std::vector<std::string> theirsErrors = ReadErrors(merged.TheirsKept);
        const auto in = [](const std::vector<std::string>& AList, const std::string& AItem) {
            return std::find(AList.begin(), AList.end(), AItem) != AList.end();
        };
        for (const std::string& error : oursErrors)
            Say(name + ": after the merge" + (in(theirsErrors, error) ? "" : ", keeping ours") + ": " +
                error);
        for (const std::string& error : theirsErrors)
            if (!in(oursErrors, error))
                Say(name + ": after the merge, keeping theirs: " + error);
        return 1;
    }
    // Clean: the text a save of the merged scene writes, when the engine reads it. A merge that
    // does not read where ours does (theirs names what ours removed) is a conflict too, with every
    // error of it named.
    std::string result = merged.Text;
    {
        const TEngine engine(OffscreenRun(1));
        TLogLines log;
        std::vector<std::string> errors;
        try {
            result = SavedLayout(merged.Text, false, &errors);
        } catch (const std::exception& e) {
            if (std::find(errors.begin(), errors.end(), e.what()) == errors.end())
                errors.push_back(e.what());
            if (ReadErrors(ours).empty()) {
                for (const std::string& error : errors)
                    Say(name + ": conflict: the merged form does not read: " + error);
                write(merged.Text);
                return 1;
            }
        }
        while (CheckSynchronize()) {
        }
    }
    write(result);
    return 0;
}

int Render(const TRenderOptions& AOptions) {
    auto backEnd = OffscreenRun(AOptions.Frames);
    TOffscreenWindowBackEnd* offscreen = backEnd.get();
    const TEngine engine(std::move(backEnd));
    TLogLines log;
    std::string error;
    try {
        TReadForm read = ReadForm(AOptions.File);
        NoteStandIn(read);
        read.Form->SetSceneScale(AOptions.Scale);
        if (AOptions.Width > 0) {
            read.Form->SetClientWidth(AOptions.Width);
            read.Form->SetClientHeight(AOptions.Height);
        }
        if (!AOptions.Camera.empty()) {
            auto* camera = dynamic_cast<TCamera*>(read.Form->FindComponent(AOptions.Camera));
            if (!camera)
                throw EArgumentException("--camera " + AOptions.Camera +
                                         ": the form has no camera of that name");
            TFmxObject* viewport = camera->Parent();
            while (viewport && !dynamic_cast<Vantrel::TVantrelViewport*>(viewport))
                viewport = viewport->Parent();
            if (!viewport)
                throw EArgumentException("--camera " + AOptions.Camera + ": the camera is in no viewport");
            auto* engineViewport = static_cast<Vantrel::TVantrelViewport*>(viewport);
            engineViewport->SetCamera(camera);
            engineViewport->SetUsingDesignCamera(false);
        }
        DrawFrames(read, *offscreen, AOptions.Frames);
        const TOffscreenWindowBackEnd::TWindowRecord* window = offscreen->Window(read.Form->Handle());
        if (!window || window->Presented.IsEmpty())
            throw EInvalidOperation("the form showed no frame");
        window->Presented.SaveToFile(AOptions.Output);
        Say(AOptions.File + ": " + std::to_string(window->Presented.Width()) + "x" +
            std::to_string(window->Presented.Height()) + ", frame " + std::to_string(AOptions.Frames) +
            " -> " + AOptions.Output);
    } catch (const std::exception& e) {
        error = e.what();
    }
    while (CheckSynchronize()) {
    }
    if (!error.empty())
        Say(AOptions.File + ": " + error);
    for (const std::string& warning : log.Take())
        Say(AOptions.File + ": warning: " + warning);
    return error.empty() ? 0 : 1;
}

namespace {

// The window of `view`: the form read into the main form, read again whenever the file changes.
class TViewer {
public:
    explicit TViewer(const TViewOptions& AOptions) : FOptions(AOptions) {}

    int Run() {
        auto application = CreateOwned<TApplication>();
        Application->Initialize();
        Application->CreateForm(FForm);
        FForm->SetSceneScale(FOptions.Scale);
        FForm->SetCaption("vantrel-scene: " + FOptions.File);
        FStamp = Stamp();
        // A file that does not open (a mistyped name) leaves nothing to show or to wait for.
        try {
            FileText(FOptions.File);
        } catch (const std::exception& e) {
            Report(e.what());
            return 1;
        }
        Load();
        TTimer* watch = Create<TTimer>(application.get());
        watch->SetInterval(static_cast<std::uint32_t>(FOptions.PollMs));
        watch->SetOnTimer(TNotifyEvent(this, &TViewer::Poll));
        watch->SetEnabled(true);
        Application->Run();
        return 0;
    }

private:
    // What tells a change on disk: the time of the last write and the size (-1 while the file is
    // missing, as between an editor's delete and its write).
    std::pair<std::filesystem::file_time_type, std::intmax_t> Stamp() const {
        std::error_code error;
        const auto time = std::filesystem::last_write_time(FOptions.File, error);
        const auto size = std::filesystem::file_size(FOptions.File, error);
        if (error)
            return {{}, -1};
        return {time, static_cast<std::intmax_t>(size)};
    }

    void Poll(TObject*) {
        const auto stamp = Stamp();
        if (stamp == FStamp)
            return;
        FStamp = stamp;
        if (stamp.second >= 0)
            Load();
        else
            Report(FLoaded ? "the file is gone (the last good scene stays)" : "the file is gone");
    }

    // Reads the file into a form of its own first; only a file that reads replaces the scene.
    void Load() {
        TLogLines log;
        std::unique_ptr<TJSONObject> json;
        TForeignForm foreign;
        try {
            json = ParseFormText(FileText(FOptions.File));
            KnownFormClass(*json);
            const TObjectPtr<TForm> trial = CreateOwned<TForm>(nullptr);
            ReadRoot(*json, trial.get(), foreign);
        } catch (const std::exception& e) {
            Report(FLoaded ? std::string(e.what()) + " (the last good scene stays)" : e.what());
            return;
        }
        log.Take();
        FForm->DestroyComponents();
        try {
            ReadRoot(*json, FForm, foreign);
        } catch (const std::exception& e) {
            Report(e.what());
            return;
        }
        FForm->OnKeyDown = TKeyEvent(this, &TViewer::KeyDown);
        AddRig();
        FForm->SetCaption("vantrel-scene: " + FOptions.File);
        Report(FLoaded ? "read again" : "shown");
        for (const std::string& warning : log.Take())
            Report("warning: " + warning);
        FLoaded = true;
    }

    void Report(const std::string& ALine) const {
        std::fprintf(stderr, "%s: %s\n", FOptions.File.c_str(), ALine.c_str());
        std::fflush(stderr);
    }

    // A camera rig on the viewport's camera, so the scene can be turned and zoomed with the
    // mouse, unless the form has a rig of its own.
    void AddRig() {
        for (int i = 0; i < FForm->ComponentCount(); ++i)
            if (dynamic_cast<Vantrel::TVantrelSmoothCameraController*>(FForm->Components(i)))
                return;
        Vantrel::TVantrelViewport* viewport = FirstViewport(FForm);
        TCamera* camera = viewport ? viewport->Camera() : nullptr;
        if (!camera)
            return;
        auto* rig = Create<Vantrel::TVantrelSmoothCameraController>(FForm);
        rig->SetParent(viewport);
        rig->SetViewport(viewport);
        rig->SetCamera(camera);
    }

    void KeyDown(TObject*, std::uint16_t& AKey, char32_t&, TShiftState) {
        if (AKey == vk::Escape)
            Application->Terminate();
    }

    const TViewOptions& FOptions;
    TForm* FForm = nullptr;
    std::pair<std::filesystem::file_time_type, std::intmax_t> FStamp;
    bool FLoaded = false;
};

} // namespace

int View(const TViewOptions& AOptions) {
    // The window back end first: without a display there is nothing to view in.
    if (WindowBackEnd().Name() == "offscreen") {
        const char* setting = std::getenv("VANTREL_WINDOW");
        std::fputs(
            setting && std::string_view(setting) == "offscreen"
                ? "vantrel-scene view: VANTREL_WINDOW=offscreen leaves no window to view in (use render)\n"
                : "vantrel-scene view: no display to open a window on (set DISPLAY, or use render)\n",
            stderr);
        SetWindowBackEnd(nullptr);
        return 1;
    }
    const TEngine engine(nullptr);
    TViewer viewer(AOptions);
    const int status = viewer.Run();
    // Ended by Ctrl-C or SIGTERM: the status a shell gives a process a signal ended.
    if (const int signal = TerminateSignal())
        return 128 + signal;
    return status;
}

} // namespace SceneTool
