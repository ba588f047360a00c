// JSON parsing and writing on a document shaped like a model body: long number arrays inside a few
// levels of objects. RapidJSON's own DOM parse of the same text is the reference.
#include "platform/Platform.Json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <random>
#include <string>

namespace {

std::string MakeDocument(int AMeshes, int AVertices) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::string text = R"({"Version":"1.3","Name":"Model \u00E9","Meshes":[)";
    for (int m = 0; m < AMeshes; ++m) {
        text += m ? ",{" : "{";
        text += R"("Name":"Mesh)" + std::to_string(m) + R"(","Visible":true,"Vertices":[)";
        for (int v = 0; v < AVertices * 3; ++v) {
            if (v)
                text += ',';
            text += std::to_string(coordinate(random));
        }
        text += R"(],"Indices":[)";
        for (int i = 0; i < AVertices; ++i) {
            if (i)
                text += ',';
            text += std::to_string(i);
        }
        text += "]}";
    }
    return text + "]}";
}

const std::string& Document() {
    static const std::string text = MakeDocument(16, 20000);
    return text;
}

void BM_ParseIntoDom(benchmark::State& AState) {
    const std::string& text = Document();
    for (auto _ : AState) {
        auto value = Platform::TJSONValue::ParseJSONValue(text);
        benchmark::DoNotOptimize(value.get());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseIntoDom)->Unit(benchmark::kMillisecond);

void BM_ReferenceRapidJsonDocument(benchmark::State& AState) {
    const std::string& text = Document();
    for (auto _ : AState) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                       rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(document.IsObject());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReferenceRapidJsonDocument)->Unit(benchmark::kMillisecond);

void BM_ToJSON(benchmark::State& AState) {
    const auto value = Platform::TJSONValue::Parse(Document());
    for (auto _ : AState) {
        std::string out = value->ToJSON();
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(Document().size()));
}
BENCHMARK(BM_ToJSON)->Unit(benchmark::kMillisecond);

// The indented form rewrites every fractional number through its double value.
void BM_ToIndentedJSON(benchmark::State& AState) {
    const auto value = Platform::TJSONValue::Parse(Document());
    for (auto _ : AState) {
        std::string out = value->ToIndentedJSON();
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(Document().size()));
}
BENCHMARK(BM_ToIndentedJSON)->Unit(benchmark::kMillisecond);

} // namespace
