// CPU seconds of a clock (CLOCK_PROCESS_CPUTIME_ID: the whole process, the driver's rasteriser
// threads included; CLOCK_THREAD_CPUTIME_ID: the calling thread), for benchmarks that time parts
// of an iteration themselves.
#pragma once

#include <ctime>

namespace VantrelBench {

inline double CpuSeconds(clockid_t AClock) {
    timespec now{};
    clock_gettime(AClock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace VantrelBench
