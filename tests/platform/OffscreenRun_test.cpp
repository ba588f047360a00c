// A program's run without a display: its settings from the environment, the frames it writes, its
// end after the last frame or on a signal, and the closing line of every run.
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.WindowSystem.h"

#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace Platform;

namespace {

// A main form that asks for a new frame at every tick of a 1 ms timer, on the given back end.
class OffscreenRun : public ::testing::Test {
protected:
    // The back end is in place before the application and the form are made, and the one it
    // replaces is kept for Stop. FForm and FTimer are plain pointers that Stop does not reset: use
    // them only between Start and Stop.
    void Start(std::unique_ptr<TWindowBackEnd> ABackEnd) {
        FPrevious = SetWindowBackEnd(std::move(ABackEnd));
        FApp = CreateOwned<TApplication>();
        FApp->Initialize();
        FApp->CreateForm(FForm);
        FForm->SetBounds(0, 0, 64, 48);
        FTimer = Create<TTimer>(FForm);
        FTimer->SetInterval(1);
        // Counts first, so OnTick sees 1 at the first tick. The hook is optional, and calling an
        // empty std::function would throw. Invalidate comes last, so a tick asks for a frame
        // whatever the hook did.
        FTimer->SetOnTimer([this](TObject*) {
            ++FTicks;
            if (OnTick)
                OnTick(FTicks);
            FForm->Invalidate();
        });
    }
    // Undoes Start in reverse: the application goes while its back end is still set, then the
    // earlier back end returns. TearDown calls this again after tests that stopped by themselves;
    // without the early return, that second call would install the FPrevious already moved from.
    void Stop() {
        if (!FApp)
            return;
        FApp.reset();
        SetWindowBackEnd(std::move(FPrevious));
        // Drops a request to end that is still pending, so that it cannot end the next run in this
        // process.
        TakeTerminateRequest();
        FTicks = 0;
        OnTick = nullptr;
    }
    void TearDown() override { Stop(); }

    TObjectPtr<TApplication> FApp;
    TForm* FForm = nullptr;
    TTimer* FTimer = nullptr;
    int FTicks = 0;
    std::function<void(int)> OnTick;

private:
    std::unique_ptr<TWindowBackEnd> FPrevious;
};

// Sets the variables for its lifetime (null: unset).
class TEnvironment {
public:
    // Each old value is copied before setenv, which may invalidate the pointer getenv gave. An
    // empty optional means the variable was unset, which differs from set to nothing. Name each
    // variable once: the destructor restores in list order, so for a repeated name the value set
    // by its first entry would stay behind.
    TEnvironment(std::initializer_list<std::pair<const char*, const char*>> AValues) {
        for (const auto& [name, value] : AValues) {
            const char* old = std::getenv(name);
            FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            value ? setenv(name, value, 1) : unsetenv(name);
        }
    }
    ~TEnvironment() {
        for (const auto& [name, value] : FSaved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST(OffscreenRunSettings, ComeFromTheEnvironmentAndRefuseWhatIsNoPositiveNumberOrTooLarge) {
    // A null in the first three fields leaves that variable unset; the first row thus shows the
    // defaults, 300 frames and every 60th written. Rows with a Refused text never reach the Want
    // fields. 2147483648 is one more than the largest int.
    const struct {
        const char *Frames, *Every, *Folder;
        int WantFrames, WantEvery;
        const char* WantFolder;
        const char* Refused; // what the error says
    } cases[] = {
        {nullptr, nullptr, nullptr, 300, 60, "", nullptr},
        {"5", "2", "/tmp/frames", 5, 2, "/tmp/frames", nullptr},
        {"0", "3", nullptr, 0, 0, "", "VANTREL_FRAMES=0 is no positive number"},
        {"4", "-3", nullptr, 0, 0, "", "VANTREL_FRAME_EVERY=-3 is no positive number"},
        {"abc", "1", nullptr, 0, 0, "", "VANTREL_FRAMES=abc is no positive number"},
        {"7", "12x", nullptr, 0, 0, "", "VANTREL_FRAME_EVERY=12x is no positive number"},
        {"99999999999", "1", nullptr, 0, 0, "",
         "VANTREL_FRAMES=99999999999 is too large (at most 2147483647)"},
        {"2", "2147483648", nullptr, 0, 0, "", "VANTREL_FRAME_EVERY=2147483648 is too large"},
        {"000", "1", nullptr, 0, 0, "", "VANTREL_FRAMES=000 is no positive number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Frames ? c.Frames : "(unset)");
        const TEnvironment env{
            {"VANTREL_FRAMES", c.Frames}, {"VANTREL_FRAME_EVERY", c.Every}, {"VANTREL_FRAME_DIR", c.Folder}};
        if (c.Refused) {
            // Caught by hand, because the text matters as well as the type: it must name the
            // variable and the value it was given.
            try {
                TOffscreenRun::FromEnvironment();
                ADD_FAILURE() << "accepted";
            } catch (const ESettingError& e) {
                EXPECT_NE(std::string(e.what()).find(c.Refused), std::string::npos) << e.what();
            }
            continue;
        }
        const TOffscreenRun run = TOffscreenRun::FromEnvironment();
        EXPECT_EQ(run.Frames, c.WantFrames);
        EXPECT_EQ(run.Every, c.WantEvery);
        EXPECT_EQ(run.Folder, c.WantFolder);
    }
    // Lasts to the end of the test, so the variable is still set when the back end is asked for.
    const TEnvironment env{{"VANTREL_WINDOW", "x11"}};
    EXPECT_THROW(CreateDefaultWindowBackEnd(), ESettingError) << "no such back end";
}

// The folder is made when missing and keeps nothing of an earlier run's frames (and nothing else
// is touched); one that cannot be written is refused before any frame.
TEST(OffscreenRunSettings, TheFrameFolderHoldsOnlyThisRunsFrames) {
    const VantrelTest::TTempFolder folder;
    const std::string frames = folder / "a/b/frames";
    std::filesystem::create_directories(frames);
    // Names with five and with six digits are an earlier run's frames and go, as a number is
    // padded to five digits but may be longer. One digit, or a letter among the digits, is not a
    // frame's name, and those files stay.
    for (const char* name :
         {"frame-00009.png", "frame-123456.png", "frame-1.png", "notes.txt", "frame-0000x.png"})
        std::ofstream(frames + "/" + name) << "x";
    // Making the back end is enough to clear the folder; no run is started.
    TOffscreenWindowBackEnd backEnd(TOffscreenRun{3, 1, frames});
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(frames))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no particular order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"frame-0000x.png", "frame-1.png", "notes.txt"}));

    const std::string file = folder / "plain-file";
    std::ofstream(file) << "x";
    // A plain file where the folder should be, and a folder beneath a plain file: neither can be
    // made.
    for (const std::string& bad : {file, file + "/frames"}) {
        SCOPED_TRACE(bad);
        try {
            TOffscreenWindowBackEnd refused(TOffscreenRun{3, 1, bad});
            ADD_FAILURE() << "accepted";
        } catch (const ESettingError& e) {
            EXPECT_NE(
                std::string(e.what()).find("VANTREL_FRAME_DIR=" + bad + ": frames cannot be written there ("),
                std::string::npos)
                << e.what();
        }
    }
}

TEST_F(OffscreenRun, EndsAfterItsFramesHavingWrittenEveryKthAndTheLast) {
    // Seven and eight frames: the last one comes from inside a tick once, from the loop once.
    for (int count : {7, 8}) {
        SCOPED_TRACE(count);
        const VantrelTest::TTempFolder folder;
        const std::string frames = folder / "frames";
        Start(std::make_unique<TOffscreenWindowBackEnd>(TOffscreenRun{count, 3, frames}));
        // Like a viewport's frame, the tick lets the loop handle what is pending (a frame is shown
        // there) and then asks for the next one.
        OnTick = [this](int) {
            // Marks the form first, so that ProcessMessages has a frame to show inside the tick.
            // The timer's handler marks it again afterwards, which leaves another for the loop.
            FForm->Invalidate();
            FApp->ProcessMessages();
        };
        const TLogCapture log;
        FApp->Run();
        EXPECT_EQ(FApp->RunFrames(), count) << "exactly the frames asked for";
        // Times lie between frames, so 7 frames give 6. This is an ASSERT so that Min is not asked
        // of an empty set.
        ASSERT_EQ(FApp->RunFrameTimes().Count(), count - 1);
        EXPECT_GT(FApp->RunFrameTimes().Min(), 0);
        // Goes one past the count, to see that no further frame was written.
        for (int frame = 1; frame <= count + 1; ++frame) {
            SCOPED_TRACE(frame);
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%05d.png", frame);
            // For 7 frames these are 3, 6 and 7; for 8 they are 3, 6 and 8. The last is written
            // though it is no multiple of 3.
            const bool wanted = frame <= count && (frame % 3 == 0 || frame == count);
            ASSERT_EQ(std::filesystem::exists(frames + name), wanted);
            if (wanted) {
                TBitmap picture;
                picture.LoadFromFile(frames + name);
                EXPECT_EQ(picture.Width(), 64);
                EXPECT_EQ(picture.Height(), 48);
            }
        }
        EXPECT_TRUE(log.Contains("Run ended: " + std::to_string(count) + " frames drawn, " +
                                 std::to_string(count) + " presents, frame time mean "))
            << testing::PrintToString(log.Lines());
        EXPECT_TRUE(log.Contains(" ms, p95 ")) << testing::PrintToString(log.Lines());
        // The next count starts a new application, so this one must end here and not in TearDown.
        Stop();
    }
}

// How far a run is, in a line every few seconds (here: at every frame but the first and the last).
TEST_F(OffscreenRun, LogsItsProgress) {
    TOffscreenRun run{4, 4, ""};
    // With no seconds to wait, a progress line is due at each frame.
    run.ProgressSeconds = 0;
    Start(std::make_unique<TOffscreenWindowBackEnd>(run));
    const TLogCapture log;
    FApp->Run();
    EXPECT_TRUE(log.Contains("Frame 2 of 4, frame time mean ")) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Contains("Frame 3 of 4, frame time mean ")) << testing::PrintToString(log.Lines());
    EXPECT_FALSE(log.Contains("Frame 4 of 4")) << "the closing line says the rest";
}

TEST_F(OffscreenRun, SignalsEndTheRunAndTheHandlersBeforeItComeBack) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // What the process had before the run: ignoring the signal.
        struct sigaction ignore {
        }, before{}, after{};
        // Ignoring is a state the test can recognise afterwards. It also means that a run which
        // failed to take the signal would go on ticking and fail the checks below, where the
        // default action would kill the test program.
        ignore.sa_handler = SIG_IGN;
        sigaction(signal, &ignore, &before);
        Start(std::make_unique<TOffscreenWindowBackEnd>());
        OnTick = [&](int ATick) {
            if (ATick == 3)
                std::raise(signal);
        };
        FApp->Run();
        EXPECT_GE(FTicks, 3);
        EXPECT_LT(FTicks, 100) << "the run ended at the signal";
        EXPECT_TRUE(FApp->Terminated());
        EXPECT_EQ(TerminateSignal(), signal) << "the program's exit status says which signal";
        // One call does two things: it reads into after what the run left behind, and puts back
        // what the process had before the test. It comes before Stop, so it is the end of Run that
        // must have returned the signal.
        sigaction(signal, &before, &after);
        EXPECT_EQ(after.sa_handler, SIG_IGN) << "the run gave the signal back as it found it";
        Stop();
    }
}

TEST_F(OffscreenRun, RequestFromAnotherThreadEndsTheRun) {
    Start(std::make_unique<TOffscreenWindowBackEnd>());
    std::thread asker;
    OnTick = [&](int ATick) {
        // Only at tick 2, as assigning to a thread that is still joinable would end the program.
        if (ATick == 2)
            asker = std::thread([] { RequestTerminate(); });
    };
    FApp->Run();
    // The thread must be joined before asker goes out of scope, for the same reason.
    asker.join();
    EXPECT_TRUE(FApp->Terminated());
    // Asked before TearDown, whose Stop would take a leftover request and hide it.
    EXPECT_FALSE(TakeTerminateRequest()) << "the run took the request";
}

} // namespace
