// Loading and beautified saving of generated gameplay documents (inventory-like: templates with
// attributes, multilingual names in CDATA, typed parameters) beside pugixml and libxml2 parsing
// and writing the same bytes. Every allocation of the three goes through one counter, so each
// load also reports its peak memory.
#include "lib/gameplay/Vantrel.Xml.Document.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pugixml.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>

namespace {

std::atomic<int64_t> LiveBytes{0};
std::atomic<int64_t> PeakBytes{0};

void Count(int64_t ADelta) {
    const int64_t live = LiveBytes += ADelta;
    int64_t peak = PeakBytes.load();
    while (live > peak && !PeakBytes.compare_exchange_weak(peak, live)) {
    }
}

void* CountedMalloc(size_t ASize) {
    void* p = std::malloc(ASize);
    if (p)
        Count(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}

void CountedFree(void* APointer) {
    if (APointer)
        Count(-static_cast<int64_t>(malloc_usable_size(APointer)));
    std::free(APointer);
}

void* CountedRealloc(void* APointer, size_t ASize) {
    const int64_t before = APointer ? static_cast<int64_t>(malloc_usable_size(APointer)) : 0;
    void* p = std::realloc(APointer, ASize);
    if (p)
        Count(static_cast<int64_t>(malloc_usable_size(p)) - before);
    return p;
}

char* CountedStrdup(const char* AText) {
    const size_t size = std::strlen(AText) + 1;
    auto* copy = static_cast<char*>(CountedMalloc(size));
    if (copy)
        std::memcpy(copy, AText, size);
    return copy;
}

// The other two libraries allocate through the same counter as our operator new.
[[maybe_unused]] const bool Hooked = [] {
    pugi::set_memory_management_functions(CountedMalloc, CountedFree);
    xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
    xmlInitParser();
    return true;
}();

std::string MakeDocument(size_t ABytes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                       "<inventory version=\"1\" language=\"0\">\r\n\t<templates>\r\n";
    for (int i = 0; text.size() < ABytes; ++i) {
        const std::string n = std::to_string(i);
        text += "\t\t<template id=\"t" + n + "\" weight=\"" + std::to_string(i % 97) +
                ".5\" stackable=\"True\" group=\"g" + std::to_string(i % 13) +
                "\">\r\n"
                "\t\t\t<name type=\"multilingual\">\r\n"
                "\t\t\t\t<lang id=\"en-us\">\r\n\t\t\t\t\t<![CDATA[Sword of the north " +
                n +
                "]]>\r\n\t\t\t\t</lang>\r\n"
                "\t\t\t\t<lang id=\"de-de\">\r\n\t\t\t\t\t<![CDATA[Schwert des Nordens " +
                n +
                " \xC3\xA4\xC3\xB6\xC3\xBC]]>\r\n\t\t\t\t</lang>\r\n"
                "\t\t\t</name>\r\n"
                "\t\t\t<param id=\"damage\">" +
                std::to_string(i % 50) +
                "</param>\r\n"
                "\t\t\t<param id=\"speed\">1.25</param>\r\n"
                "\t\t\t<param id=\"note\">sharp &amp; heavy</param>\r\n"
                "\t\t</template>\r\n";
    }
    return text + "\t</templates>\r\n</inventory>\r\n";
}

const std::string& Document(int64_t AMegabytes) {
    static const std::string one = MakeDocument(1u << 20);
    static const std::string ten = MakeDocument(10u << 20);
    return AMegabytes == 1 ? one : ten;
}

void ReportPeak(benchmark::State& AState, int64_t ABaseline) {
    AState.counters["peak_MB"] = static_cast<double>(PeakBytes.load() - ABaseline) / (1 << 20);
}

void BM_Load_Vantrel(benchmark::State& AState) {
    const std::string& text = Document(AState.range(0));
    const int64_t baseline = LiveBytes.load();
    PeakBytes = baseline;
    for (auto _ : AState) {
        Vantrel::TKw_XmlDocument doc;
        doc.loadFromString(text);
        benchmark::DoNotOptimize(doc.root());
    }
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(text.size()));
    ReportPeak(AState, baseline);
}

void BM_Load_Pugixml(benchmark::State& AState) {
    const std::string& text = Document(AState.range(0));
    const int64_t baseline = LiveBytes.load();
    PeakBytes = baseline;
    for (auto _ : AState) {
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size()))
            AState.SkipWithError("pugixml failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(text.size()));
    ReportPeak(AState, baseline);
}

void BM_Load_Libxml2(benchmark::State& AState) {
    const std::string& text = Document(AState.range(0));
    const int64_t baseline = LiveBytes.load();
    PeakBytes = baseline;
    for (auto _ : AState) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        if (!doc)
            AState.SkipWithError("libxml2 failed");
        xmlFreeDoc(doc);
    }
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(text.size()));
    ReportPeak(AState, baseline);
}

void BM_Save_Vantrel(benchmark::State& AState) {
    Vantrel::TKw_XmlDocument doc;
    doc.loadFromString(Document(AState.range(0)));
    size_t written = 0;
    for (auto _ : AState) {
        const std::vector<uint8_t> bytes = doc.saveToBytes(true);
        written = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(written));
}

struct TStringWriter : pugi::xml_writer {
    std::string Text;
    void write(const void* AData, size_t ASize) override {
        Text.append(static_cast<const char*>(AData), ASize);
    }
};

void BM_Save_Pugixml(benchmark::State& AState) {
    pugi::xml_document doc;
    const std::string& text = Document(AState.range(0));
    doc.load_buffer(text.data(), text.size());
    size_t written = 0;
    for (auto _ : AState) {
        TStringWriter writer;
        doc.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
        written = writer.Text.size();
        benchmark::DoNotOptimize(writer.Text.data());
    }
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(written));
}

void BM_Save_Libxml2(benchmark::State& AState) {
    const std::string& text = Document(AState.range(0));
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOBLANKS);
    size_t written = 0;
    for (auto _ : AState) {
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpFormatMemoryEnc(doc, &out, &size, "UTF-8", 1);
        written = static_cast<size_t>(size);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(written));
}

} // namespace

void* operator new(size_t ASize) {
    if (void* p = CountedMalloc(ASize ? ASize : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t ASize) {
    return operator new(ASize);
}
void operator delete(void* APointer) noexcept {
    CountedFree(APointer);
}
void operator delete[](void* APointer) noexcept {
    CountedFree(APointer);
}
void operator delete(void* APointer, size_t) noexcept {
    CountedFree(APointer);
}
void operator delete[](void* APointer, size_t) noexcept {
    CountedFree(APointer);
}

BENCHMARK(BM_Load_Vantrel)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Pugixml)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Libxml2)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Vantrel)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Pugixml)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Libxml2)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
