// The run's frame times in a table of fixed size: the mean exactly, the 95th percentile within a
// bin's width of the nearest-rank value of the times, and no memory taken as frames come.
#include "platform/runtime/Platform.FrameStats.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using Platform::TFrameTimeStats;

namespace {

double NearestRank(std::vector<double> AValues, double AP) {
    std::sort(AValues.begin(), AValues.end());
    const auto rank = static_cast<size_t>(std::ceil(AP / 100 * static_cast<double>(AValues.size())));
    return AValues[std::clamp<size_t>(rank, 1, AValues.size()) - 1];
}

} // namespace

TEST(FrameTimeStats, MeanAndPercentilesMatchTheTimesWithinABin) {
    struct TCase {
        const char* Name;
        std::function<double(int)> Time;
        int Count;
    };
    const TCase cases[] = {
        {"a steady 60 fps with jitter", [](int i) { return 16.0 + 0.37 * ((i * 7919) % 23) / 23.0; }, 10000},
        {"a slow tail", [](int i) { return i % 20 == 0 ? 150.0 + i % 97 : 8.0 + (i % 13) * 0.21; }, 5000},
        {"minutes-long stalls", [](int i) { return i % 3 == 0 ? 125000.0 + i : 33.3; }, 300},
        {"one frame", [](int) { return 42.4242; }, 1},
        {"a frame of no time", [](int i) { return i == 0 ? 0.0 : 5.0; }, 40},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFrameTimeStats stats;
        std::vector<double> times;
        double sum = 0;
        for (int i = 0; i < c.Count; ++i) {
            times.push_back(c.Time(i));
            sum += times.back();
            stats.Add(times.back());
        }
        EXPECT_EQ(stats.Count(), c.Count);
        EXPECT_DOUBLE_EQ(stats.Mean(), sum / c.Count);
        EXPECT_EQ(stats.Min(), *std::min_element(times.begin(), times.end()));
        EXPECT_EQ(stats.Max(), *std::max_element(times.begin(), times.end()));
        for (const double p : {50.0, 95.0, 100.0}) {
            const double exact = NearestRank(times, p);
            // A bin is 0.01 ms wide below 100 ms, 1 % wide above; its middle is half that away.
            const double width = exact < 100 ? TFrameTimeStats::LinearWidth : exact * 0.01;
            EXPECT_NEAR(stats.Percentile(p), exact, width / 2 + 1e-9) << "p" << p;
        }
    }
    TFrameTimeStats none;
    EXPECT_EQ(none.Mean(), 0);
    EXPECT_EQ(none.Percentile(95), 0);
    none.Add(std::numeric_limits<double>::quiet_NaN());
    none.Add(-3);
    EXPECT_EQ(none.Count(), 1) << "a NaN is no time";
    EXPECT_EQ(none.Max(), 0) << "a negative time counts as 0";
}

// The table is all there is: a run of a million frames takes no memory beyond it, and clearing
// it starts over.
TEST(FrameTimeStats, FramesTakeNoMemory) {
    auto stats = std::make_unique<TFrameTimeStats>();
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 1000000; ++i)
        stats->Add(16.6 + (i % 50) * 0.1);
    EXPECT_EQ(mallinfo2().uordblks, before);
    EXPECT_EQ(stats->Count(), 1000000);
    stats->Clear();
    EXPECT_EQ(stats->Count(), 0);
    EXPECT_EQ(stats->Percentile(95), 0);
    stats->Add(7);
    EXPECT_EQ(stats->Percentile(95), 7);
}
