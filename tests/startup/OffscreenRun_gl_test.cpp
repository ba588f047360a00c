// An off-screen run ends after its frames whatever its form draws: a plain form that never
// invalidates, and a form read after a shut-down and a second start-up (the GL context is gone, so
// its viewport draws nothing), in a program that ran a first application before. Each is a program of its own
// (tests/startup/OffscreenRunProgram.cpp), started as a program without a display is.
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace {

using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;

TEST(OffscreenRunEnd, APlainFormAndAFormAfterASecondStartUpEndAfterTheirFrames) {
    for (const char* mode : {"plain", "restart"}) {
        SCOPED_TRACE(mode);
        const TTempFolder folder;
        // Bounded: a run that does not end is killed, and its status is not 0.
        const auto result =
            RunTool("cd " + ShellQuote(folder.Path()) +
                    " && env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_WINDOW=offscreen VANTREL_FRAMES=5 "
                    "VANTREL_FRAME_EVERY=2 VANTREL_FRAME_DIR=frames timeout -s KILL 120 " +
                    ShellQuote(OFFSCREEN_RUN_PROGRAM) + " " + mode);
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        // One run for the plain form; two after the restart, each of its frames.
        std::size_t runs = 0;
        for (std::size_t at = 0; (at = result.Output.find("Run ended: 5 frames", at)) != std::string::npos;
             ++at)
            ++runs;
        EXPECT_EQ(runs, std::string_view(mode) == "plain" ? 1u : 2u) << result.Output;
        // The unchanged picture is presented at every step: frames 2, 4 and the last are written.
        for (const char* frame : {"frame-00002.png", "frame-00004.png", "frame-00005.png"})
            EXPECT_TRUE(std::filesystem::exists(folder / (std::string("frames/") + frame))) << frame;
        EXPECT_FALSE(std::filesystem::exists(folder / "frames/frame-00006.png"));
    }
}

// A level form that releases or frees itself from its own timer ends the program as closing it
// would: Run returns and the program exits with status 0, with no frame count to end it.
TEST(OffscreenRunEnd, AMainFormReleasedOrFreedByItsTimerEndsTheProgram) {
    for (const char* mode : {"release", "free"}) {
        SCOPED_TRACE(mode);
        const TTempFolder folder;
        const auto result =
            RunTool("cd " + ShellQuote(folder.Path()) +
                    " && env -u DISPLAY -u WAYLAND_DISPLAY -u VANTREL_FRAMES VANTREL_WINDOW=offscreen "
                    "timeout -s KILL 60 " +
                    ShellQuote(OFFSCREEN_RUN_PROGRAM) + " " + mode);
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        EXPECT_NE(result.Output.find("level ended after 5 ticks"), std::string::npos) << result.Output;
    }
}

} // namespace
