/*
 * Starts and stops the engine's units and checks the order of the steps and what the back-end
 * slots hold afterwards. The fixture installs a trace callback that writes each step into a shared
 * list, which the first test compares with the expected sequence. Stopping comes before the old
 * callback is put back, so a test may end with units still running. The tests outside the fixture
 * cover shut-down during process exit and the counting of a single slot.
 */
#include "lib/context/Vantrel.Context.Extension.OpenGL.h"
#include "lib/context/Vantrel.Context.Memory.OpenGL.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Vantrel;

namespace {

std::vector<std::string> Steps;

// The callback runs before the step it announces. The texturing unit therefore starts without
// "+tex", since its slot is not filled yet, and stops with it, since the slot is not yet given
// back.
void RecordStep(const char* AStep, bool AStarting) {
    // Each step is recorded with whether its slot was already in place, so the order is seen in
    // what the engine did, not only in what it announced.
    const bool texturing = TPixelFormatExHelper::PlatformClass.InstallCount() > 0;
    Steps.push_back(std::string(AStarting ? "start " : "stop ") + AStep + (texturing ? " +tex" : ""));
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        Steps.clear();
        // Setting a trace returns the one it replaces, which TearDown needs.
        FPrevious = SetStartupTrace(&RecordStep);
    }
    void TearDown() override {
        FinalizeUnits();
        SetStartupTrace(FPrevious);
    }
    TStartupTrace FPrevious = nullptr;
};

} // namespace

TEST_F(Startup, UnitsStartInOneOrderAndStopInTheReverse) {
    EXPECT_FALSE(UnitsInitialized());
    FinalizeUnits();
    EXPECT_TRUE(Steps.empty()) << "a shut-down without a start-up does nothing";

    InitializeUnits();
    InitializeUnits();
    EXPECT_TRUE(UnitsInitialized());
    EXPECT_EQ(Steps,
              (std::vector<std::string>{
                  "start Platform.Threading main thread", "start Vantrel.Context.Texturing.OpenGL",
                  "start Vantrel.Context.Extension.OpenGL +tex", "start Vantrel.Context.Memory.OpenGL +tex",
                  "start Vantrel.Context.Buffers.OpenGL +tex", "start Vantrel.Context.Shader.OpenGL +tex",
                  "start Vantrel.Context +tex", "start Vantrel.Context.GLES.Windows +tex",
                  "start Vantrel.Filter.Custom +tex"}))
        << "the second start-up does nothing";
    EXPECT_EQ(TVantrelMemoryManager::PlatformClass.InstallCount(), 1);
    EXPECT_EQ(TExtensions::PlatformClass.InstallCount(), 1);
    EXPECT_NO_THROW(TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap::Repeated));

    Steps.clear();
    FinalizeUnits();
    FinalizeUnits();
    EXPECT_FALSE(UnitsInitialized());
    EXPECT_EQ(Steps,
              (std::vector<std::string>{
                  "stop Vantrel.Filter.Custom +tex", "stop Vantrel.Context.GLES.Windows +tex",
                  "stop Vantrel.Context +tex", "stop Vantrel.Context.Shader.OpenGL +tex",
                  "stop Vantrel.Context.Buffers.OpenGL +tex", "stop Vantrel.Context.Memory.OpenGL +tex",
                  "stop Vantrel.Context.Extension.OpenGL +tex", "stop Vantrel.Context.Texturing.OpenGL +tex",
                  "stop Platform.Threading main thread"}));
    EXPECT_EQ(TVantrelMemoryManager::PlatformClass.InstallCount(), 0);
    // With no back end installed, a call reaches the base class, which raises instead of doing the
    // work.
    EXPECT_THROW(TVantrelMemoryManager::GetTotalMemory(), Platform::EAbstractError)
        << "after shut-down the slots are back at their base classes";
    EXPECT_THROW(TExtensions::Create(), Platform::EAbstractError);
}

TEST_F(Startup, AUnitStartedOnItsOwnNestsInsideTheEngine) {
    // The unit's own start makes the slot's count 1, the engine's start makes it 2, and the
    // engine's stop brings it back to 1, so the back end stays until the unit's own stop.
    InitializeContextMemoryOpenGL();
    InitializeUnits();
    FinalizeUnits();
    EXPECT_EQ(TVantrelMemoryManager::PlatformClass.InstallCount(), 1)
        << "the unit's own start-up still holds its slot";
    EXPECT_NO_THROW(TVantrelMemoryManager::GetTotalMemory());
    FinalizeContextMemoryOpenGL();
    EXPECT_THROW(TVantrelMemoryManager::GetTotalMemory(), Platform::EAbstractError);
}

TEST(StartupAtExit, ShutDownRunsFromAnExitHandler) {
    // The statement runs in a child process, so its exit does not end the test run; the text
    // printed to stderr is how the result gets back.
    EXPECT_EXIT(
        {
            InitializeUnits();
            std::atexit([] {
                // Exit handlers run in reverse order of registration, mixed with the destruction
                // of statics. Registered after the start-up, this one runs while statics built by
                // then still exist.
                FinalizeUnits();
                FinalizeUnits();
                std::fputs(TPixelFormatExHelper::PlatformClass.InstallCount() == 0 ? "stopped\n"
                                                                                   : "running\n",
                           stderr);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "stopped");
}

TEST(BackEndSlot, InstallsAreCountedAndRestoreWhatWasThere) {
    // The slot stores addresses, so three distinct objects are enough to tell its states apart.
    static const int base = 1, backEnd = 2, stand = 3;
    TBackEndSlot<const int*> slot(&base);
    slot.Restore();
    EXPECT_EQ(slot.Get(), &base) << "an unmatched restore does nothing";
    slot = &stand;
    // The first install saves stand and makes the count 1; the second makes it 2 and ignores its
    // argument. Two restores bring the count to 0, and the last one returns stand.
    slot.Install(&backEnd);
    slot.Install(&base);
    EXPECT_EQ(slot.Get(), &backEnd) << "a nested install only counts";
    slot.Restore();
    EXPECT_EQ(slot.Get(), &backEnd);
    slot.Restore();
    EXPECT_EQ(slot.Get(), &stand) << "the last restore gives back what the first install replaced";
    EXPECT_EQ(slot.InstallCount(), 0);
}
