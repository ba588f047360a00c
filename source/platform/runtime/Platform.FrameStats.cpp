#include "platform/runtime/Platform.FrameStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Platform {

void TFrameTimeStats::Clear() {
    FCount = 0;
    FSum = 0;
    FMin = 0;
    FMax = 0;
    FBins.fill(0);
}

int TFrameTimeStats::BinOf(double AMilliseconds) {
    const double linearEnd = LinearWidth * LinearBins;
    if (AMilliseconds < linearEnd)
        return std::clamp(static_cast<int>(AMilliseconds / LinearWidth), 0, LinearBins - 1);
    const double steps = std::log(AMilliseconds / linearEnd) / std::log(LogStep);
    // A time beyond the last bin (or an infinite one) goes into the last bin.
    if (!(steps < LogBins - 1))
        return LinearBins + LogBins - 1;
    return LinearBins + std::max(0, static_cast<int>(steps));
}

double TFrameTimeStats::BinMiddle(int ABin) {
    if (ABin < LinearBins)
        return (ABin + 0.5) * LinearWidth;
    return LinearWidth * LinearBins * std::pow(LogStep, (ABin - LinearBins) + 0.5);
}

void TFrameTimeStats::Add(double AMilliseconds) {
    if (std::isnan(AMilliseconds))
        return;
    const double time = std::max(AMilliseconds, 0.0);
    FMin = FCount == 0 ? time : std::min(FMin, time);
    FMax = FCount == 0 ? time : std::max(FMax, time);
    ++FCount;
    FSum += time;
    uint32_t& bin = FBins[static_cast<size_t>(BinOf(time))];
    // A bin that is full keeps its count (some two years of frames at 60 a second in one bin).
    if (bin < std::numeric_limits<uint32_t>::max())
        ++bin;
}

double TFrameTimeStats::Percentile(double AP) const {
    if (FCount == 0)
        return 0;
    const auto rank = std::clamp<int64_t>(
        static_cast<int64_t>(std::ceil(AP / 100 * static_cast<double>(FCount))), 1, FCount);
    int64_t seen = 0;
    for (size_t i = 0; i < FBins.size(); ++i) {
        seen += FBins[i];
        if (seen >= rank)
            return std::clamp(BinMiddle(static_cast<int>(i)), FMin, FMax);
    }
    return FMax;
}

} // namespace Platform
