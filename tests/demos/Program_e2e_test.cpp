// The built program as a user starts it: no arguments, from a folder of its own, off screen.
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;

// Runs the program off screen in AFolder with the extra environment AEnv; AThen is shell text run
// once it has started (it may signal "$pid"). The whole run is bounded: a program that does not
// end is killed, which fails the exit code check.
VantrelTest::TToolResult RunProgram(const TTempFolder& AFolder, const std::string& AEnv,
                                    const std::string& AThen) {
    return RunTool("cd " + ShellQuote(AFolder.Path()) + "; env -u DISPLAY -u WAYLAND_DISPLAY " + AEnv +
                   " timeout -s KILL 45 " + ShellQuote(HALVENSCAPE_PROGRAM) + " 2>&1 & pid=$!; " + AThen +
                   "; wait $pid");
}

TEST(Program, EndsWithExitCodeZeroOnSigtermOrSigintWithItsClosingLine) {
    for (const char* signal : {"TERM", "INT"}) {
        SCOPED_TRACE(signal);
        const TTempFolder folder;
        // The first frame is written once the loop runs, so the signal finds it running.
        const auto result = RunProgram(
            folder,
            "VANTREL_WINDOW=offscreen VANTREL_FRAMES=1000000 VANTREL_FRAME_EVERY=1 VANTREL_FRAME_DIR=frames",
            std::string(
                "for i in $(seq 300); do [ -e frames/frame-00001.png ] && break; sleep 0.1; done; kill -") +
                signal + " $pid");
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        EXPECT_NE(result.Output.find("Run ended: "), std::string::npos) << result.Output;
    }
}

} // namespace
