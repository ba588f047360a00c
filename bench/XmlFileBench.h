// What the gameplay file benchmarks share: a generated XML file loaded and saved by a gameplay
// system beside the engine's bare XML document and pugixml doing the same with the same bytes.
// A program defines FileBytes() and its system's load, then registers the rest with
// VANTREL_XML_FILE_BENCHMARKS(TSystem).
#pragma once

#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.Streams.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace XmlFileBench {

// Bytes per second and the file's size in MB.
inline void Report(benchmark::State& AState, const std::vector<uint8_t>& ABytes) {
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(ABytes.size()));
    AState.counters["MB"] = double(ABytes.size()) / 1e6;
}

// The system read once from ABytes, then saved again and again.
template <class TSystem> void SystemSave(benchmark::State& AState, const std::vector<uint8_t>& ABytes) {
    Platform::TObjectPtr<TSystem> system(Platform::Create<TSystem>(nullptr));
    Platform::TBytesStream input(ABytes);
    system->LoadFromStream(input);
    for (auto _ : AState) {
        Platform::TBytesStream stream;
        system->SaveToStream(stream);
        benchmark::DoNotOptimize(stream.GetSize());
    }
    Report(AState, ABytes);
}

// The document is freed inside the timing.
inline void XmlLoad(benchmark::State& AState, const std::vector<uint8_t>& ABytes) {
    for (auto _ : AState) {
        Vantrel::TKw_XmlDocument document;
        document.loadFromBytes(ABytes);
        benchmark::DoNotOptimize(document.root());
    }
    Report(AState, ABytes);
}

inline void PugixmlParse(benchmark::State& AState, const std::vector<uint8_t>& ABytes) {
    for (auto _ : AState) {
        pugi::xml_document document;
        const pugi::xml_parse_result result = document.load_buffer(ABytes.data(), ABytes.size());
        if (!result)
            AState.SkipWithError("pugixml refused the file");
        benchmark::DoNotOptimize(document.first_child());
    }
    Report(AState, ABytes);
}

inline void XmlSave(benchmark::State& AState, const std::vector<uint8_t>& ABytes) {
    Vantrel::TKw_XmlDocument document;
    document.loadFromBytes(ABytes);
    for (auto _ : AState) {
        const std::vector<uint8_t> bytes = document.saveToBytes(true);
        benchmark::DoNotOptimize(bytes.size());
    }
    Report(AState, ABytes);
}

struct TStringWriter : pugi::xml_writer {
    std::string Text;
    void write(const void* AData, size_t ASize) override {
        Text.append(static_cast<const char*>(AData), ASize);
    }
};

inline void PugixmlSave(benchmark::State& AState, const std::vector<uint8_t>& ABytes) {
    pugi::xml_document document;
    document.load_buffer(ABytes.data(), ABytes.size());
    for (auto _ : AState) {
        TStringWriter writer;
        document.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
        benchmark::DoNotOptimize(writer.Text.size());
    }
    Report(AState, ABytes);
}

} // namespace XmlFileBench

// Registers the system's save and the four XML anchors on FileBytes(), under the names the
// programs always had (BM_<System>Save is named by the caller).
#define VANTREL_XML_FILE_BENCHMARKS(TSystem, ASaveName)                                                      \
    void ASaveName(benchmark::State& AState) {                                                               \
        XmlFileBench::SystemSave<TSystem>(AState, FileBytes());                                              \
    }                                                                                                        \
    BENCHMARK(ASaveName)->Unit(benchmark::kMillisecond);                                                     \
    void BM_XmlLoad(benchmark::State& AState) {                                                              \
        XmlFileBench::XmlLoad(AState, FileBytes());                                                          \
    }                                                                                                        \
    BENCHMARK(BM_XmlLoad)->Unit(benchmark::kMillisecond);                                                    \
    void BM_PugixmlParse(benchmark::State& AState) {                                                         \
        XmlFileBench::PugixmlParse(AState, FileBytes());                                                     \
    }                                                                                                        \
    BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);                                               \
    void BM_XmlSave(benchmark::State& AState) {                                                              \
        XmlFileBench::XmlSave(AState, FileBytes());                                                          \
    }                                                                                                        \
    BENCHMARK(BM_XmlSave)->Unit(benchmark::kMillisecond);                                                    \
    void BM_PugixmlSave(benchmark::State& AState) {                                                          \
        XmlFileBench::PugixmlSave(AState, FileBytes());                                                      \
    }                                                                                                        \
    BENCHMARK(BM_PugixmlSave)->Unit(benchmark::kMillisecond)
