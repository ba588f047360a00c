// The viewport's frame clock without GL: the rate table, when the clock runs, and the clock's
// thread against the viewport's life (also under ThreadSanitizer). The viewport here never gets a
// size, so it makes no renderer; the frames are counted by an override.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <typeindex>
#include <vector>

#include "ManualClock.h"
#include "OffscreenForms.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"

namespace {

using namespace Platform;
using namespace Vantrel;

class TCountingViewport : public TVantrelViewport {
    PLATFORM_CLASS(TCountingViewport, TVantrelViewport)
public:
    using TVantrelViewport::TVantrelViewport;
    std::atomic<int> Frames{0};
    std::atomic<int> Throws{0};
    // Milliseconds each frame takes (a slow frame: the clock's ticks coalesce meanwhile).
    int FrameMs = 0;
    // Frames of every counting viewport, also of one that is gone.
    static inline std::atomic<int> AllFrames{0};

protected:
    void DoRenderProc() override {
        if (Throws > 0) {
            --Throws;
            throw Exception("frame broke");
        }
        if (FrameMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(FrameMs));
        ++Frames;
        ++AllFrames;
    }
};
PLATFORM_IMPLEMENT_CLASS(TCountingViewport, "Tests.Viewport") {}

// Fails the whole run when a wait that must end does not, instead of hanging it.
class TWatchdog {
public:
    explicit TWatchdog(int ASeconds) {
        FThread = std::thread([this, ASeconds] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
            while (!FDone && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!FDone) {
                std::fprintf(stderr, "watchdog: the wait did not end\n");
                std::abort();
            }
        });
    }
    ~TWatchdog() {
        FDone = true;
        FThread.join();
    }

private:
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

class ViewportClock : public VantrelTest::TOffscreenFormsTest {
protected:
    void SetUp() override {
        TOffscreenFormsTest::SetUp();
        Form = Create<TForm>(FApp.get());
        Form->SetBounds(0, 0, 0, 0);
        Viewport = Create<TCountingViewport>(Form);
        // No size: no renderer and no GL. The form's canvas gets its pixels all the same.
        Viewport->SetAlign(TAlignLayout::None);
        Viewport->SetSize(0, 0);
        Form->SetBounds(0, 0, 32, 32);
        Form->Show();
        FApp->ProcessMessages();
    }
    void TearDown() override {
        if (Viewport)
            Free(Viewport);
        TOffscreenFormsTest::TearDown();
    }

    TForm* Form = nullptr;
    TCountingViewport* Viewport = nullptr;
};

TEST_F(ViewportClock, RateSetsTheClockStepAndNonPositiveRatesAreRefused) {
    EXPECT_EQ(Viewport->FixedFrameRate(), 60);
    EXPECT_EQ(Viewport->FrameClock()->Interval(), 16);
    const struct { int Rate, Step; } cases[] = {{60, 16}, {30, 33}, {1000, 1}, {2000, 0}, {0, 0}, {-5, 0}};
    int rate = 60;
    for (const auto& c : cases) {
        Viewport->SetFixedFrameRate(c.Rate);
        if (c.Rate > 0)
            rate = c.Rate;
        EXPECT_EQ(Viewport->FixedFrameRate(), rate) << c.Rate;
        EXPECT_EQ(Viewport->FrameRateStep(), c.Step) << c.Rate;
        EXPECT_EQ(Viewport->FrameClock()->Interval(), c.Step) << c.Rate;
    }
}

TEST_F(ViewportClock, TheClockRunsOnlyWhenAskedAndNeverAtDesignTime) {
    VantrelTest::TManualClock clock;
    EXPECT_TRUE(Viewport->UseFixedFrameRate());
    EXPECT_FALSE(Viewport->FrameClock()->Active()) << "made inactive";
    EXPECT_EQ(Viewport->FPS(), 0) << "no context yet";
    Viewport->SetUseFixedFrameRate(true);
    EXPECT_TRUE(Viewport->FrameClock()->Active());
    Viewport->SetUseFixedFrameRate(false);
    EXPECT_FALSE(Viewport->FrameClock()->Active());
    Viewport->SetDesigning(true);
    Viewport->SetUseFixedFrameRate(true);
    EXPECT_FALSE(Viewport->FrameClock()->Active());
    Viewport->SetDesigning(false);
}

TEST_F(ViewportClock, AViewportFreedWhileItsClockWaitsInSynchronizeGoesWithoutAFrame) {
    const int frames = TCountingViewport::AllFrames;
    Viewport->SetFixedFrameRate(2000);
    Viewport->SetUseFixedFrameRate(true);
    // The main thread drains nothing meanwhile: the clock's first tick waits in Synchronize.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        TWatchdog watchdog(20);
        Free(Viewport);
    }
    Viewport = nullptr;
    while (CheckSynchronize()) {
    }
    EXPECT_EQ(TCountingViewport::AllFrames, frames) << "the tick let through while freeing rendered nothing";
}

// A tick lets the application handle its messages first; a timer fired there that frees the
// viewport (a game reloading its scene) must not wait for the clock's thread, which waits for that
// very tick. Only the tick's own message pump fires timers here (the test drains with
// CheckSynchronize alone), so the free always comes from inside a tick.
TEST_F(ViewportClock, AViewportFreedByATimerInsideItsOwnTickLetsItsClockGo) {
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    const auto threadsBefore = threads();
    int ticksAfterwards = 0;
    TObjectPtr<TTimer> reload = CreateOwned<TTimer>(nullptr);
    reload->SetInterval(1);
    reload->SetOnTimer(TNotifyEvent([&](TObject*) {
        if (!Viewport) {
            ++ticksAfterwards;
            return;
        }
        Free(Viewport);
        Viewport = nullptr;
    }));
    Viewport->SetFixedFrameRate(1000);
    Viewport->SetUseFixedFrameRate(true);
    {
        TWatchdog watchdog(20);
        while (Viewport)
            CheckSynchronize(10);
    }
    // The clock goes once its tick has returned: its thread ends.
    for (int i = 0; i < 500 && threads() > threadsBefore; ++i)
        CheckSynchronize(10);
    EXPECT_EQ(ticksAfterwards, 0) << "no tick of the freed viewport's clock came through";
    EXPECT_EQ(threads(), threadsBefore) << "the clock's thread ended";
}

TEST_F(ViewportClock, AThrowingFrameIsLoggedAndTheNextTicksRender) {
    TLogCapture log;
    Viewport->Throws = 1;
    Viewport->SetFixedFrameRate(2000);
    Viewport->SetUseFixedFrameRate(true);
    {
        TWatchdog watchdog(20);
        while (Viewport->Frames < 3)
            CheckSynchronize(10);
    }
    Viewport->SetUseFixedFrameRate(false);
    EXPECT_EQ(Viewport->Throws, 0);
    EXPECT_TRUE(log.Contains("TVantrelTimer.OnTimer(): frame broke"));
    EXPECT_FALSE(Viewport->Drawing()) << "the drawing flag was reset";
    EXPECT_EQ(Form->BackBuffer().Canvas()->BeginSceneCount(), 0) << "the canvas scene was ended";
}

// The game's step runs once before each frame, also when frames take three of the clock's
// intervals and its ticks coalesce, with the seconds since the last step on the application's
// clock (0 at the first); what it changes is in that frame. Forms bind it by name.
TEST_F(ViewportClock, TheFrameStepRunsOnceBeforeEachFrameWithTheTimeSinceTheLast) {
    struct TStep {
        int FramesBefore;
        double Delta;
        std::int64_t Ticks;
    };
    std::vector<TStep> steps;
    Viewport->OnFrameStep = [&](TObject* ASender, double ADelta) {
        EXPECT_EQ(ASender, Viewport);
        steps.push_back({Viewport->Frames.load(), ADelta, TTimerService::GetTicks()});
    };
    Viewport->FrameMs = 6;
    Viewport->SetFixedFrameRate(500); // a tick every 2 ms
    Viewport->SetUseFixedFrameRate(true);
    {
        TWatchdog watchdog(20);
        while (Viewport->Frames < 8)
            CheckSynchronize(10);
    }
    Viewport->SetUseFixedFrameRate(false);
    ASSERT_EQ(int(steps.size()), Viewport->Frames.load()) << "one step a frame";
    EXPECT_EQ(steps[0].Delta, 0.0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].FramesBefore, int(i)) << "the step runs before its frame";
        if (i > 0) {
            EXPECT_NEAR(steps[i].Delta, double(steps[i].Ticks - steps[i - 1].Ticks) / 1e7, 0.0005);
            EXPECT_GE(steps[i].Delta, 0.006) << "the time of the frame before it";
        }
    }
    const TEventInfo* event = FindFormEvent(TVantrelViewport::StaticClass(), "OnFrameStep");
    ASSERT_NE(event, nullptr) << "forms cannot bind it by name";
    EXPECT_EQ(event->Signature, std::type_index(typeid(TVantrelViewport::TFrameStepEvent)));
}

} // namespace
