// Counts the heap allocations a benchmark makes while it is timed. Including this header replaces
// the program's global operator new and delete (with malloc and free pairs that count), so it goes
// into one source of a benchmark program only. TAllocationCount, made before the timed loop,
// reports the allocations per iteration (or per item, AItems of them in an iteration) as the counter
// AName: 0 on a path that must not allocate.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace VantrelBench {
inline std::atomic<std::uint64_t> Allocations{0};
} // namespace VantrelBench

void* operator new(std::size_t ASize) {
    VantrelBench::Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(ASize ? ASize : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t ASize) {
    return operator new(ASize);
}
void operator delete(void* APointer) noexcept {
    std::free(APointer);
}
void operator delete[](void* APointer) noexcept {
    std::free(APointer);
}
void operator delete(void* APointer, std::size_t) noexcept {
    std::free(APointer);
}
void operator delete[](void* APointer, std::size_t) noexcept {
    std::free(APointer);
}

namespace VantrelBench {

class TAllocationCount {
public:
    explicit TAllocationCount(const char* AName) : FName(AName), FStart(Allocations.load()) {}
    void Report(benchmark::State& AState, double AItems = 1) const {
        AState.counters[FName] = double(Allocations.load() - FStart) / std::max(AItems, 1.0) /
                                 double(std::max<benchmark::IterationCount>(AState.iterations(), 1));
    }

private:
    const char* FName;
    std::uint64_t FStart;
};

} // namespace VantrelBench
