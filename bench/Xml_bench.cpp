// Loading and beautified saving of generated gameplay documents (inventory-like: templates with
// attributes, multilingual names in CDATA, typed parameters) of 0.1, 1 and 10 MB, of XML files
// of system packages and of one dialogue text of 0.1, 1 and 10 MB with inline markup (mixed
// content), beside pugixml and libxml2 parsing and writing the same bytes. pugixml trims
// element text as the engine does. The timed loops count nothing; the Peak rows load once with
// every allocation of the three libraries going through one counter and report the peak memory
// per MB of text. The Ampersands rows load a text of N "&" without ";" at three sizes: their time
// per byte stays flat when entity decoding is linear. Compare a row with its anchor each run in a
// process of its own (--benchmark_filter): an anchor's time depends on the heap the rows before it
// left behind (pugixml's 10 MB mixed-content load ran twenty times slower after a 10 MB load of
// the engine's).
#include "lib/gameplay/Vantrel.Xml.Document.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pugixml.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> LiveBytes{0};
std::atomic<int64_t> PeakBytes{0};
// Only the Peak rows count; the timed rows run with the counter off.
std::atomic<bool> Counting{false};

void Count(int64_t ADelta) {
    if (!Counting.load(std::memory_order_relaxed))
        return;
    const int64_t live = LiveBytes += ADelta;
    int64_t peak = PeakBytes.load();
    while (live > peak && !PeakBytes.compare_exchange_weak(peak, live)) {
    }
}

void* CountedMalloc(size_t ASize) {
    void* p = std::malloc(ASize);
    if (p && Counting.load(std::memory_order_relaxed))
        Count(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}

// Out of line: inlined into operator delete, GCC takes the free for a mismatched one.
[[gnu::noinline]] void CountedFree(void* APointer) {
    if (APointer && Counting.load(std::memory_order_relaxed))
        Count(-static_cast<int64_t>(malloc_usable_size(APointer)));
    std::free(APointer);
}

void* CountedRealloc(void* APointer, size_t ASize) {
    const bool counting = Counting.load(std::memory_order_relaxed);
    const int64_t before = APointer && counting ? static_cast<int64_t>(malloc_usable_size(APointer)) : 0;
    void* p = std::realloc(APointer, ASize);
    if (p && counting)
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

// A dialogue text of one element whose lines mark words inline, so the element's text comes in
// pieces between its children: four pieces and three children a line, all in the one element.
std::string MakeMixedDocument(size_t ABytes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                       "<dialogue version=\"1\">\r\n\t<text id=\"smith\">\r\n";
    for (int i = 0; text.size() < ABytes; ++i)
        text += "\t\tThe <b>old</b> smith looks up from the anvil &amp; says <i>another one, number " +
                std::to_string(i) + "?</i> Then he points at the <b>door</b>.\r\n";
    return text + "\t</text>\r\n</dialogue>\r\n";
}

// Inputs by index: 0, 1, 2 the generated 0.1, 1 and 10 MB documents, then the system files that
// exist here, then the generated mixed-content texts of 0.1, 1 and 10 MB.
const std::vector<std::string> SystemFiles = {"/usr/share/wayland/wayland.xml",
                                              "/usr/share/X11/xkb/rules/evdev.xml"};
const int64_t FirstMixed = 3 + static_cast<int64_t>(SystemFiles.size());
constexpr const char* SizeNames[] = {"0.1", "1", "10"};

std::string ReadFile(const std::string& APath) {
    std::string text;
    if (FILE* file = std::fopen(APath.c_str(), "rb")) {
        char buffer[65536];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

const std::string& Document(int64_t AIndex) {
    static const std::vector<std::string> inputs = [] {
        std::vector<std::string> texts = {MakeDocument(100u << 10), MakeDocument(1u << 20),
                                          MakeDocument(10u << 20)};
        for (const std::string& path : SystemFiles)
            texts.push_back(ReadFile(path));
        for (const size_t size : {size_t(100) << 10, size_t(1) << 20, size_t(10) << 20})
            texts.push_back(MakeMixedDocument(size));
        return texts;
    }();
    return inputs.at(static_cast<size_t>(AIndex));
}

void Name(benchmark::State& AState) {
    const int64_t index = AState.range(0);
    if (index < 3)
        AState.SetLabel(std::string(SizeNames[index]) + " MB generated");
    else if (index < FirstMixed)
        AState.SetLabel(SystemFiles[static_cast<size_t>(index - 3)]);
    else
        AState.SetLabel(std::string(SizeNames[index - FirstMixed]) + " MB mixed content");
}

constexpr unsigned PugiOptions = pugi::parse_default | pugi::parse_trim_pcdata;
constexpr int LibxmlOptions = XML_PARSE_NONET | XML_PARSE_HUGE;

bool LoadVantrel(const std::string& AText) {
    Vantrel::TKw_XmlDocument doc;
    try {
        doc.loadFromString(AText);
    } catch (const std::exception&) {
        return false;
    }
    benchmark::DoNotOptimize(doc.root());
    return true;
}

bool LoadPugixml(const std::string& AText) {
    pugi::xml_document doc;
    const bool loaded = doc.load_buffer(AText.data(), AText.size(), PugiOptions);
    benchmark::DoNotOptimize(doc.first_child());
    return loaded;
}

bool LoadLibxml2(const std::string& AText) {
    xmlDocPtr doc =
        xmlReadMemory(AText.data(), static_cast<int>(AText.size()), "bench.xml", nullptr, LibxmlOptions);
    xmlFreeDoc(doc);
    return doc != nullptr;
}

template <class TLoad> void Load(benchmark::State& AState, TLoad ALoad) {
    const std::string& text = Document(AState.range(0));
    Name(AState);
    if (text.empty()) {
        AState.SkipWithError("input missing");
        return;
    }
    for (auto _ : AState)
        if (!ALoad(text)) {
            AState.SkipWithError("load failed");
            break;
        }
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(text.size()));
}

// One load with the counter on: the peak of live bytes above the start, per MB of text.
template <class TLoad> void Peak(benchmark::State& AState, TLoad ALoad) {
    const std::string& text = Document(AState.range(0));
    Name(AState);
    if (text.empty()) {
        AState.SkipWithError("input missing");
        return;
    }
    for (auto _ : AState) {
        // Memory the engine kept from earlier loads for the next ones is handed back first, so
        // the peak counts all the memory a first load takes.
        Vantrel::TKw_XmlArena::ReleaseKept();
        LiveBytes = 0;
        PeakBytes = 0;
        Counting = true;
        const bool loaded = ALoad(text);
        Counting = false;
        if (!loaded)
            AState.SkipWithError("load failed");
    }
    AState.counters["peak_MB_per_MB"] =
        static_cast<double>(PeakBytes.load()) / static_cast<double>(text.size());
}

void BM_Load_Vantrel(benchmark::State& AState) {
    Load(AState, LoadVantrel);
}
void BM_Load_Pugixml(benchmark::State& AState) {
    Load(AState, LoadPugixml);
}
void BM_Load_Libxml2(benchmark::State& AState) {
    Load(AState, LoadLibxml2);
}
void BM_Peak_Vantrel(benchmark::State& AState) {
    Peak(AState, LoadVantrel);
}
void BM_Peak_Pugixml(benchmark::State& AState) {
    Peak(AState, LoadPugixml);
}
void BM_Peak_Libxml2(benchmark::State& AState) {
    Peak(AState, LoadLibxml2);
}

// "<?xml?><a>" and N "&" and "</a>".
void BM_Load_Ampersands(benchmark::State& AState) {
    const std::string text = "<?xml?><a>" + std::string(static_cast<size_t>(AState.range(0)), '&') + "</a>";
    for (auto _ : AState)
        LoadVantrel(text);
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Save_Vantrel(benchmark::State& AState) {
    Name(AState);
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
    Name(AState);
    pugi::xml_document doc;
    const std::string& text = Document(AState.range(0));
    doc.load_buffer(text.data(), text.size(), PugiOptions);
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
    Name(AState);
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

// Interleaved per input: the engine, then its two anchors.
void LoadArguments(benchmark::internal::Benchmark* ABenchmark) {
    for (int64_t index = 0; index < FirstMixed + 3; ++index)
        ABenchmark->Arg(index);
}

BENCHMARK(BM_Load_Vantrel)->Apply(LoadArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Pugixml)->Apply(LoadArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Libxml2)->Apply(LoadArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peak_Vantrel)->Apply(LoadArguments)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peak_Pugixml)->Apply(LoadArguments)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peak_Libxml2)->Apply(LoadArguments)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Ampersands)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Vantrel)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Pugixml)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Libxml2)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
