// JSON parsing and writing on a document shaped like a model body. RapidJSON's own DOM parse of the
// same text is the reference (with the flags that do the engine's work: numbers kept as text,
// encoding validated, no recursion; and with its default flags, as a new user would call it), and its SAX
// reader with a handler that does nothing shows what the tokenizing alone costs. Warm runs repeat the parse
// in one process after an untimed first one; cold runs time the first parse of a fresh process (the
// json_cold_parse helper).
#include "JsonDocument.h"
#include "platform/objects/Platform.Json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace {

constexpr unsigned ReaderFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseValidateEncodingFlag;

const std::string& Document() {
    static const std::string text = MakeJsonModelDocument();
    return text;
}

void ParseIntoDom(const std::string& AText) {
    auto value = Platform::TJSONValue::ParseJSONValue(AText);
    benchmark::DoNotOptimize(value.get());
}

void ParseRapidJsonDocument(const std::string& AText) {
    rapidjson::Document document;
    document.Parse<ReaderFlags>(AText.data(), AText.size());
    benchmark::DoNotOptimize(document.IsObject());
}

void ParseRapidJsonDocumentDefault(const std::string& AText) {
    rapidjson::Document document;
    document.Parse(AText.data(), AText.size());
    benchmark::DoNotOptimize(document.IsObject());
}

void ReadRapidJsonTokens(const std::string& AText) {
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::MemoryStream stream(AText.data(), AText.size());
    rapidjson::Reader reader;
    benchmark::DoNotOptimize(reader.Parse<ReaderFlags>(stream, handler).IsError());
}

template <void (*AParse)(const std::string&)> void BM_Warm(benchmark::State& AState) {
    const std::string& text = Document();
    AParse(text);
    for (auto _ : AState)
        AParse(text);
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Warm<ParseIntoDom>)->Name("BM_ParseIntoDom")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm<ParseRapidJsonDocument>)
    ->Name("BM_ReferenceRapidJsonDocument")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm<ParseRapidJsonDocumentDefault>)
    ->Name("BM_ReferenceRapidJsonDocumentDefaultFlags")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm<ReadRapidJsonTokens>)
    ->Name("BM_ReferenceRapidJsonReaderAlone")
    ->Unit(benchmark::kMillisecond);

// Starts the helper once per iteration and takes the parse time it measured itself, so that
// neither the process start nor the making of the document counts.
void BM_Cold(benchmark::State& AState, const char* AWhat) {
    for (auto _ : AState) {
        int channel[2];
        if (pipe(channel) != 0) {
            AState.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, channel[0]);
        char* const arguments[] = {const_cast<char*>(JSON_COLD_PARSE), const_cast<char*>(AWhat), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, JSON_COLD_PARSE, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(channel[1]);
        std::string output;
        char buffer[64];
        for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, size_t(n));
        close(channel[0]);
        int status = 0;
        if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0 || output.empty()) {
            AState.SkipWithError("the cold parse helper failed");
            return;
        }
        AState.SetIterationTime(std::stod(output) * 1e-9);
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(Document().size()));
}
BENCHMARK_CAPTURE(BM_Cold, ParseIntoDom, "dom")
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cold, ReferenceRapidJsonDocument, "rapidjson-dom")
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cold, ReferenceRapidJsonReaderAlone, "rapidjson-reader")
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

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
