// The readers of the long number lists inside model files (vertex floats, byte streams) on a
// 10 MB text, beside a bare std::from_chars loop that splits at blanks and converts the same text.
#include "lib/definitions/Vantrel.DefTypes.Utils.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t TextSize = 10 * 1024 * 1024;

const std::string& FloatText() {
    static const std::string text = [] {
        std::vector<float> values;
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        std::string result;
        // The size is tested between batches of 4096 numbers, so the text ends somewhat above
        // TextSize; the rates below therefore use text.size().
        while (result.size() < TextSize) {
            values.assign(4096, 0);
            for (float& v : values)
                v = coordinate(random);
            // The blank keeps the last number of one batch apart from the first of the next, and
            // leaves a blank at the very end of the text.
            result += Vantrel::FloatArrayToString(values) + " ";
        }
        return result;
    }();
    return text;
}

const std::string& ByteText() {
    static const std::string text = [] {
        std::vector<uint8_t> bytes(TextSize / 3);
        std::mt19937 random(7);
        // The cast keeps the low eight bits of each draw, so all values from 0 to 255 occur.
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        return Vantrel::TBytesHelper::ToString(bytes.data(), int64_t(bytes.size()));
    }();
    return text;
}

// TParse is what from_chars reads, TStore what the list holds.
template <class TParse, class TStore = TParse> std::vector<TStore> FromCharsLoop(const std::string& AText) {
    // Nothing is reserved, as the count is unknown before the text is read, so the list's regrowth
    // is part of the measured time.
    std::vector<TStore> values;
    const char* p = AText.data();
    const char* const end = p + AText.size();
    while (p < end) {
        while (p < end && *p == ' ')
            ++p;
        // Blanks at the end of the text stop the loop here; otherwise "1 2 " would yield a third
        // value, 0.
        if (p == end)
            break;
        TParse value{};
        const auto result = std::from_chars(p, end, value);
        values.push_back(static_cast<TStore>(value));
        // Where no number starts, from_chars returns p itself, and stepping one character on keeps
        // the loop from hanging. The value stays 0 and is still stored, so "x 5" gives 0 and 5.
        p = result.ptr == p ? p + 1 : result.ptr;
    }
    return values;
}

void BM_StringToFloatArray(benchmark::State& AState) {
    // The first call builds the text, which happens before the timed loop.
    const std::string& text = FloatText();
    for (auto _ : AState) {
        auto values = Vantrel::StringToFloatArray(text);
        benchmark::DoNotOptimize(values.data());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StringToFloatArray)->Unit(benchmark::kMillisecond);

void BM_ReferenceFromCharsFloats(benchmark::State& AState) {
    const std::string& text = FloatText();
    for (auto _ : AState) {
        auto values = FromCharsLoop<float>(text);
        benchmark::DoNotOptimize(values.data());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReferenceFromCharsFloats)->Unit(benchmark::kMillisecond);

void BM_BytesFromString(benchmark::State& AState) {
    const std::string& text = ByteText();
    // Declared outside the loop, so a later pass can reuse the capacity of an earlier one, whereas
    // the from_chars loop starts from an empty list each time.
    std::vector<uint8_t> bytes;
    for (auto _ : AState) {
        Vantrel::TBytesHelper::FromString(text, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_BytesFromString)->Unit(benchmark::kMillisecond);

void BM_ReferenceFromCharsBytes(benchmark::State& AState) {
    const std::string& text = ByteText();
    for (auto _ : AState) {
        // Numbers are parsed as int32_t and then narrowed to bytes, so the list has the same
        // element type as the one BM_BytesFromString fills.
        auto values = FromCharsLoop<int32_t, uint8_t>(text);
        benchmark::DoNotOptimize(values.data());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReferenceFromCharsBytes)->Unit(benchmark::kMillisecond);

} // namespace
