// Float-to-text in the general 15-digit form, against the C library's "%.15g" on the same values.
// Files written by the engine (definitions, XML, GLSL literals) spend much of their time here.
#include "platform/runtime/Platform.SysUtils.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// A mix like the engine writes: coordinates, small fractions, widened singles, whole numbers.
const std::vector<double>& Values() {
    // Filled on the first call and shared by the benchmarks here, which call Values() before their
    // timed loops, so drawing the numbers is not measured. The fixed seed makes runs of one build
    // comparable.
    static const std::vector<double> values = [] {
        std::mt19937_64 random(42);
        std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_int_distribution<int> whole(-5000, 5000);
        std::vector<double> result;
        // The count must stay 1024 as long as the loops wrap their index with & 1023: index 1025
        // gives 1.
        for (int i = 0; i < 1024; ++i) {
            switch (i % 4) {
            case 0:
                result.push_back(coordinate(random));
                break;
            case 1:
                // Widening exposes the single's rounding error, so 0.1f needs all 15 digits:
                // 0.100000001490116.
                result.push_back(unit(random)); // a single, widened
                break;
            case 2:
                result.push_back(whole(random));
                break;
            default:
                // Magnitudes stay within 1e-4, below which the general form goes over to an
                // exponent: 500 * 1e-7 is written 5e-05.
                result.push_back(coordinate(random) * 1e-7);
                break;
            }
        }
        return result;
    }();
    return values;
}

void BM_FloatToStr(benchmark::State& AState) {
    const auto& values = Values();
    const Platform::TFormatSettings& settings = Platform::EnUsFormatSettings();
    size_t i = 0;
    for (auto _ : AState) {
        std::string text = Platform::FloatToStr(values[i++ & 1023], settings);
        benchmark::DoNotOptimize(text);
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_FloatToStr);

void BM_Snprintf15g(benchmark::State& AState) {
    const auto& values = Values();
    size_t i = 0;
    for (auto _ : AState) {
        // Enough for the longest %.15g result of a finite value: sign, 15 digits, point and an
        // exponent such as e-308 make 22 characters, plus the terminator.
        char buffer[32];
        const int length = std::snprintf(buffer, sizeof buffer, "%.15g", values[i++ & 1023]);
        // The copy into a string is timed too, since FloatToStr also hands back a std::string.
        std::string text(buffer, static_cast<size_t>(length));
        benchmark::DoNotOptimize(text);
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_Snprintf15g);

void BM_StrToFloat(benchmark::State& AState) {
    // Texts are made ahead of the loop, so only parsing is timed.
    std::vector<std::string> texts;
    for (const double value : Values())
        texts.push_back(Platform::FloatToStr(value, Platform::EnUsFormatSettings()));
    size_t i = 0;
    for (auto _ : AState) {
        double value = 0;
        benchmark::DoNotOptimize(
            Platform::TryStrToFloat(texts[i++ & 1023], value, Platform::EnUsFormatSettings()));
        benchmark::DoNotOptimize(value);
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_StrToFloat);

void BM_FormatN(benchmark::State& AState) {
    const auto& values = Values();
    size_t i = 0;
    for (auto _ : AState) {
        // Each index is masked by itself, so i = 1023 takes values 1023, 0 and 1. An item counted
        // below is a whole vec3, not one number.
        std::string text = Platform::Format(
            "vec3(%n, %n, %n)", {values[i & 1023], values[(i + 1) & 1023], values[(i + 2) & 1023]});
        ++i;
        benchmark::DoNotOptimize(text);
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_FormatN);

} // namespace
