// Frame times of a run in a table of fixed size: however long the run, the memory stays the same.
// The count, the sum, the least and the greatest time are kept exactly; the times themselves go
// into bins, 0.01 ms wide below 100 ms and 1 % wide above (up to some four hours), so the mean is
// exact and a percentile lies within its bin's width of the nearest-rank value of all the times.
#pragma once

#include <array>
#include <cstdint>

namespace Platform {

class TFrameTimeStats {
public:
    void Clear();
    // One frame's time in milliseconds; a negative time counts as 0, a NaN not at all.
    void Add(double AMilliseconds);

    int64_t Count() const { return FCount; }
    // 0 without times.
    double Mean() const { return FCount > 0 ? FSum / static_cast<double>(FCount) : 0.0; }
    double Min() const { return FCount > 0 ? FMin : 0.0; }
    double Max() const { return FCount > 0 ? FMax : 0.0; }
    // The AP-th percentile by the nearest rank: the middle of the bin that holds it, kept within the
    // least and greatest time; 0 without times.
    double Percentile(double AP) const;

    static constexpr double LinearWidth = 0.01; // ms
    static constexpr int LinearBins = 10000;    // up to 100 ms
    static constexpr double LogStep = 1.01;
    static constexpr int LogBins = 1200; // 100 ms times 1.01^1200: about 15,000 s

private:
    static int BinOf(double AMilliseconds);
    static double BinMiddle(int ABin);

    int64_t FCount = 0;
    double FSum = 0;
    double FMin = 0;
    double FMax = 0;
    std::array<uint32_t, LinearBins + LogBins> FBins{};
};

} // namespace Platform
