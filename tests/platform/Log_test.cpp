#include "Platform.Log.h"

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
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"first", "second"}));
        EXPECT_TRUE(capture.Contains("seco"));
        EXPECT_FALSE(capture.Contains("third"));
    }
    Log::d("after");
    Log::SetSink(std::move(previous));
    EXPECT_EQ(outer, (std::vector<std::string>{"after"}));
}
