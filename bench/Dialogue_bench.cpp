// Loading and saving a generated dialogue file of about 10 MB (10,000 items with two-language
// texts, events and parameters) beside a bare XML load and save of the same bytes with the
// engine's document, and pugixml parsing and writing them. The difference between the dialogue
// load and the bare load is the model's share.
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "platform/runtime/Platform.Streams.h"

#include "XmlFileBench.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// 1,000 top items with 9 children each make 1,000 * (1 + 9) = 10,000 items.
constexpr int TopItems = 1000;
constexpr int ChildrenPerItem = 9;

// Derives each varying value from AIndex, so the generated file has the same contents on every run
// while neighbouring items still differ.
void FillItem(TVantrelDialogueItem* AItem, int AIndex) {
    const std::string n = std::to_string(AIndex);
    AItem->SetIdent("item-" + n);
    AItem->SetKind(AIndex % 3 == 0 ? TVantrelDialogueItemKind::Question : TVantrelDialogueItemKind::Answer);
    AItem->SetDisplayTime(1500 + AIndex % 7);
    // Item 250 lands at (375, -12.5): 250 * 1.5, and 250 % 100 = 50 times -0.25.
    AItem->SetPosition({float(AIndex) * 1.5f, float(AIndex % 100) * -0.25f});
    AItem->Text().AddOrSetValue("en-us",
                                "Line " + n +
                                    ": the traveller asks the innkeeper about the road north, "
                                    "the weather in the pass and the price of a room for the night.");
    AItem->Text().AddOrSetValue("de-de", "Zeile " + n +
                                             ": der Reisende fragt den Wirt nach der Strasse nach Norden, "
                                             "dem Wetter am Pass und dem Preis eines Zimmers.");
    // Dividing by 8 gives a fraction that a double holds exactly for these indices. The two
    // parameters put a floating-point and an integer value in every item.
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

// The static is filled by the lambda on the first call only. Callers fetch the bytes before their
// timing loop, so generating the file is not measured, and the returned reference stays valid
// until the program ends.
const std::vector<uint8_t>& FileBytes() {
    static const std::vector<uint8_t> bytes = [] {
        TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
        system->SetId("bench");
        TVantrelDialogue* dialogue = system->Dialogues()->Add();
        for (int i = 0; i < TopItems; ++i) {
            TVantrelDialogueItem* top = dialogue->Items()->Add();
            // Top item i takes number i * 10 and its children the nine after it, so i = 2 gives
            // 20, then 21 to 29. The numbers, and the idents built from them, are unique from 0 to
            // 9,999.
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

void BM_DialogueLoad(benchmark::State& AState) {
    const std::vector<uint8_t>& bytes = FileBytes();
    for (auto _ : AState) {
        // A new system per iteration keeps each load starting from an empty model. Its creation
        // and destruction, and that of the stream, are therefore part of the measured time.
        TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
        TBytesStream stream(bytes);
        system->LoadFromStream(stream);
        benchmark::DoNotOptimize(system->Dialogues()->Count());
    }
    XmlFileBench::Report(AState, bytes);
}
BENCHMARK(BM_DialogueLoad)->Unit(benchmark::kMillisecond);

VANTREL_XML_FILE_BENCHMARKS(TVantrelDialogueSystem, BM_DialogueSave);

} // namespace
