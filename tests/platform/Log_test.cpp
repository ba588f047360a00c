/*
 * Checks the process-wide log sink, through a capture object and through hand-written sinks.
 * SetSink hands back the sink it replaces, and each test puts that one back before its own vector
 * goes, since its lambda holds the vector by reference. A sink sees lines, without the newline a
 * caller may have added.
 */
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

using Platform::Log;
using Platform::TLogCapture;

TEST(Log, CaptureSeesOneLinePerCallAndRestoresPreviousSink) {
    std::vector<std::string> outer;
    auto previous = Log::SetSink([&](std::string_view l) { outer.emplace_back(l); });
    {
        TLogCapture capture;
        Log::d("first\n");
        Log::d("second");
        // The arguments come as a list, and %n is a number with grouped thousands and two
        // decimals: 1234.5 reads 1,234.50.
        Log::d("%s has %d items (%n)", {"list", 3, 1234.5});
        EXPECT_EQ(capture.Lines(),
                  (std::vector<std::string>{"first", "second", "list has 3 items (1,234.50)"}));
        EXPECT_TRUE(capture.Contains("seco"));
        EXPECT_FALSE(capture.Contains("third"));
    }
    Log::d("after");
    Log::SetSink(std::move(previous));
    EXPECT_EQ(outer, (std::vector<std::string>{"after"}));
}

// A sink can tell what the program says (d) from its details (v), whether or not details are on.
TEST(Log, ASinkTellsDetailsFromLines) {
    std::vector<std::string> seen;
    auto previous = Log::SetSink([&](std::string_view l) {
        seen.push_back(std::string(Log::SinkLineIsDetail() ? "v " : "d ") + std::string(l));
    });
    const bool verbose = Log::Verbose();
    for (bool on : {false, true}) {
        Log::SetVerbose(on);
        Log::d("said");
        Log::v("detail");
    }
    Log::SetVerbose(verbose);
    Log::d("after");
    Log::SetSink(std::move(previous));
    EXPECT_EQ(seen, (std::vector<std::string>{"d said", "v detail", "d said", "v detail", "d after"}));
    EXPECT_FALSE(Log::SinkLineIsDetail());
}
