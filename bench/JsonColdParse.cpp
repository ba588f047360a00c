// One parse of the benchmark document in a process of its own, so that nothing the parser touches
// is warm: the JSON benchmark starts this once per iteration and reads the time it prints.
// Usage: json_cold_parse dom|rapidjson-dom|rapidjson-reader; prints the parse time in nanoseconds.
#include "JsonDocument.h"
#include "platform/objects/Platform.Json.h"

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

constexpr unsigned ReaderFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseValidateEncodingFlag;

bool Parse(std::string_view AWhat, const std::string& AText) {
    if (AWhat == "dom")
        return Platform::TJSONValue::ParseJSONValue(AText) != nullptr;
    if (AWhat == "rapidjson-dom") {
        rapidjson::Document document;
        document.Parse<ReaderFlags>(AText.data(), AText.size());
        return !document.HasParseError();
    }
    if (AWhat == "rapidjson-reader") {
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::MemoryStream stream(AText.data(), AText.size());
        rapidjson::Reader reader;
        return !reader.Parse<ReaderFlags>(stream, handler).IsError();
    }
    return false;
}

} // namespace

int main(int AArgc, char** AArgv) {
    if (AArgc != 2)
        return 2;
    const std::string text = MakeJsonModelDocument();
    const auto start = std::chrono::steady_clock::now();
    const bool parsed = Parse(AArgv[1], text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!parsed)
        return 1;
    std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(elapsed).count()));
    return 0;
}
