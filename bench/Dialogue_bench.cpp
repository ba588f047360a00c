// Loading and saving a generated dialogue file of about 10 MB (10,000 items with two-language
// texts, events and parameters) beside a bare XML load and save of the same bytes with the
// engine's document, and pugixml parsing and writing them. The difference between the dialogue
// load and the bare load is the model's share.
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/runtime/Platform.Streams.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

constexpr int TopItems = 1000;
constexpr int ChildrenPerItem = 9;

void FillItem(TVantrelDialogueItem* AItem, int AIndex) {
    const std::string n = std::to_string(AIndex);
    AItem->SetIdent("item-" + n);
    AItem->SetKind(AIndex % 3 == 0 ? TVantrelDialogueItemKind::Question : TVantrelDialogueItemKind::Answer);
    AItem->SetDisplayTime(1500 + AIndex % 7);
    AItem->SetPosition({float(AIndex) * 1.5f, float(AIndex % 100) * -0.25f});
    AItem->Text().AddOrSetValue("en-us",
                                "Line " + n +
                                    ": the traveller asks the innkeeper about the road north, "
                                    "the weather in the pass and the price of a room for the night.");
    AItem->Text().AddOrSetValue("de-de", "Zeile " + n +
                                             ": der Reisende fragt den Wirt nach der Strasse nach Norden, "
                                             "dem Wetter am Pass und dem Preis eines Zimmers.");
    AItem->AddParameter("weight", TValue(double(AIndex) / 8));
    AItem->AddParameter("count", TValue(int32_t(AIndex)));
    for (int e = 0; e < 2; ++e) {
        TVantrelDialogueItemEvent* event = AItem->Events()->Add();
        event->SetIdent("event-" + n + "-" + std::to_string(e));
        event->SetKind(e == 0 ? TVantrelDialogueEventKind::Audio : TVantrelDialogueEventKind::ObjProperty);
        event->SetTrigger(e == 0 ? TVantrelDialogueEventTrigger::OnBegin
                                 : TVantrelDialogueEventTrigger::OnEnd);
        event->SetScope(e == 0 ? "" : "lamp");
        event->Data().AddOrSetValue("*", "voice/line-" + n + ".ogg");
        event->AddParameter("Brightness", TValue(0.5));
    }
}

const std::vector<uint8_t>& FileBytes() {
    static const std::vector<uint8_t> bytes = [] {
        TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
        system->SetId("bench");
        TVantrelDialogue* dialogue = system->Dialogues()->Add();
        for (int i = 0; i < TopItems; ++i) {
            TVantrelDialogueItem* top = dialogue->Items()->Add();
            FillItem(top, i * (ChildrenPerItem + 1));
            for (int c = 1; c <= ChildrenPerItem; ++c)
                FillItem(top->Items()->Add(), i * (ChildrenPerItem + 1) + c);
        }
        TBytesStream stream;
        system->SaveToStream(stream);
        return stream.Bytes();
    }();
    return bytes;
}

void Report(benchmark::State& AState) {
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(FileBytes().size()));
    AState.counters["MB"] = double(FileBytes().size()) / 1e6;
}

void BM_DialogueLoad(benchmark::State& AState) {
    const std::vector<uint8_t>& bytes = FileBytes();
    for (auto _ : AState) {
        TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
        TBytesStream stream(bytes);
        system->LoadFromStream(stream);
        benchmark::DoNotOptimize(system->Dialogues()->Count());
    }
    Report(AState);
}
BENCHMARK(BM_DialogueLoad)->Unit(benchmark::kMillisecond);

void BM_XmlLoad(benchmark::State& AState) {
    const std::vector<uint8_t>& bytes = FileBytes();
    for (auto _ : AState) {
        TKw_XmlDocument document;
        document.loadFromBytes(bytes);
        benchmark::DoNotOptimize(document.root());
    }
    Report(AState);
}
BENCHMARK(BM_XmlLoad)->Unit(benchmark::kMillisecond);

void BM_PugixmlParse(benchmark::State& AState) {
    const std::vector<uint8_t>& bytes = FileBytes();
    for (auto _ : AState) {
        pugi::xml_document document;
        const pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size());
        if (!result)
            AState.SkipWithError("pugixml refused the file");
        benchmark::DoNotOptimize(document.first_child());
    }
    Report(AState);
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

void BM_DialogueSave(benchmark::State& AState) {
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    TBytesStream input(FileBytes());
    system->LoadFromStream(input);
    for (auto _ : AState) {
        TBytesStream stream;
        system->SaveToStream(stream);
        benchmark::DoNotOptimize(stream.GetSize());
    }
    Report(AState);
}
BENCHMARK(BM_DialogueSave)->Unit(benchmark::kMillisecond);

void BM_XmlSave(benchmark::State& AState) {
    TKw_XmlDocument document;
    document.loadFromBytes(FileBytes());
    for (auto _ : AState) {
        const std::vector<uint8_t> bytes = document.saveToBytes(true);
        benchmark::DoNotOptimize(bytes.size());
    }
    Report(AState);
}
BENCHMARK(BM_XmlSave)->Unit(benchmark::kMillisecond);

struct TStringWriter : pugi::xml_writer {
    std::string Text;
    void write(const void* AData, size_t ASize) override {
        Text.append(static_cast<const char*>(AData), ASize);
    }
};

void BM_PugixmlSave(benchmark::State& AState) {
    pugi::xml_document document;
    document.load_buffer(FileBytes().data(), FileBytes().size());
    for (auto _ : AState) {
        TStringWriter writer;
        document.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
        benchmark::DoNotOptimize(writer.Text.size());
    }
    Report(AState);
}
BENCHMARK(BM_PugixmlSave)->Unit(benchmark::kMillisecond);

} // namespace
