// Loading and saving a generated inventory file of about 10 MB (10,000 templates with parameters
// and two-language names, 10,000 collected items) beside a bare XML load and save of the same
// bytes with the engine's document, and pugixml parsing and writing them: the difference between
// the inventory load and the bare load is the model's share. Collecting 1,000 and 10,000
// non-pooled items (each call sums the held items of its template) beside adding as many items to
// a plain collection: the time per call and how it grows.
#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "platform/runtime/Platform.Streams.h"

#include "XmlFileBench.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

constexpr int TemplateCount = 10000;
constexpr int CollectedCount = 10000;

// Adds one template whose fields all follow from AIndex, so the file has the same content on each
// run. APrevious is null for the first template of a chain.
void FillTemplate(TVantrelInventory& AInventory, int AIndex, TVantrelInventoryItemTemplate* APrevious) {
    const std::string n = std::to_string(AIndex);
    TVantrelInventoryItemTemplate* item = AInventory.AddItemTemplate("template-" + n);
    // Spreads the templates over the groups in turn. The groups must exist already, or the
    // remainder would divide by zero.
    item->SetGroup(AInventory.Groups()->Items(AIndex % AInventory.Groups()->Count()));
    item->SetMaxQuantity(AIndex % 50);
    // Weights run from 0 to 4 in quarters, which a float holds exactly.
    item->SetWeight(float(AIndex % 17) / 4);
    item->SetIsPooled(AIndex % 2 == 0);
    item->SetImageIndex(AIndex % 100);
    item->Name().AddOrSetValue("en-us",
                               "Item " + n +
                                   ": a sturdy travelling pack of oiled canvas with leather straps, "
                                   "brass buckles and room for a week of provisions on the road north.");
    item->Name().AddOrSetValue("de-de",
                               "Gegenstand " + n +
                                   ": ein fester Reiserucksack aus geoeltem Segeltuch mit "
                                   "Lederriemen, Messingschnallen und Platz fuer eine Woche Proviant.");
    // One integer, one floating-point and one string parameter, so loading and saving pass through
    // three kinds of value.
    item->Parameters().AddOrSetValue("Value", TValue(int32_t(AIndex * 3)));
    item->Parameters().AddOrSetValue("Rarity", TValue(double(AIndex % 9) / 8));
    item->Parameters().AddOrSetValue("Maker", TValue(std::string("workshop-") + std::to_string(AIndex % 31)));
    // Links neighbours both ways: the new template depends on the previous one, which names the
    // new one as its upgrade.
    if (APrevious) {
        item->AddDependency(APrevious, 1);
        APrevious->SetUpgradeItem(item);
    }
}

const std::vector<uint8_t>& FileBytes() {
    // Generated on the first call and kept; BM_InventoryLoad asks for it before its loop, so the
    // generation is not timed.
    static const std::vector<uint8_t> bytes = [] {
        TObjectPtr<TVantrelInventory> inventory(Create<TVantrelInventory>(nullptr));
        for (int g = 0; g < 20; ++g)
            inventory->AddGroup("group-" + std::to_string(g))->SetMaxQuantity(g);
        TVantrelInventoryItemTemplate* previous = nullptr;
        for (int i = 0; i < TemplateCount; ++i) {
            // Every tenth template starts a new chain, so 0 to 9 are linked, then 10 to 19, which
            // gives 1,000 chains of ten.
            FillTemplate(*inventory, i, i % 10 == 0 ? nullptr : previous);
            // Relies on the template just added standing at position i in the collection.
            previous = inventory->ItemTemplates()->Items(i);
        }
        // The items are filled in directly instead of through Collect. With equal counts, each
        // template gets one collected item.
        for (int i = 0; i < CollectedCount; ++i) {
            TVantrelInventoryCollectable* item = inventory->CollectedItems()->Add();
            TVantrelInventoryItemTemplate* from = inventory->ItemTemplates()->Items(i % TemplateCount);
            item->SetId(from->Id());
            item->SetTemplate(from);
            item->SetQuantity(1 + i % 5);
            item->SetWeight(from->Weight());
            item->Parameters().AddOrSetValue("Found", TValue(std::string("cave-") + std::to_string(i % 97)));
        }
        TBytesStream stream;
        inventory->SaveToStream(stream);
        return stream.Bytes();
    }();
    return bytes;
}

void BM_InventoryLoad(benchmark::State& AState) {
    const std::vector<uint8_t>& bytes = FileBytes();
    for (auto _ : AState) {
        // Creating the inventory and the stream is part of the measured time, along with the load.
        TObjectPtr<TVantrelInventory> inventory(Create<TVantrelInventory>(nullptr));
        TBytesStream stream(bytes);
        inventory->LoadFromStream(stream);
        benchmark::DoNotOptimize(inventory->CollectedItems()->Count());
        AState.PauseTiming();
        // The loaded inventory is destroyed with the clock stopped, so the row shows loading
        // without the teardown.
        inventory.reset();
        AState.ResumeTiming();
    }
    XmlFileBench::Report(AState, bytes);
}
BENCHMARK(BM_InventoryLoad)->Unit(benchmark::kMillisecond);

VANTREL_XML_FILE_BENCHMARKS(TVantrelInventory, BM_InventorySave);

// Seconds per collected item.
void ReportCalls(benchmark::State& AState) {
    // The rate is items per iteration times iterations over time, and kInvert turns it into
    // seconds per item. With 1,000 items and 10 iterations in 0.5 s the rate is 20,000 per second,
    // shown as 50 microseconds.
    AState.counters["per_call"] = benchmark::Counter(
        double(AState.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CollectNonPooled(benchmark::State& AState) {
    const int count = int(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        // A new inventory for each iteration: otherwise the items of earlier iterations would
        // still be held and make the later calls slower.
        TObjectPtr<TVantrelInventory> inventory(Create<TVantrelInventory>(nullptr));
        TVantrelInventoryItemTemplate* arrow = inventory->AddItemTemplate("arrow");
        arrow->SetIsPooled(false);
        arrow->SetMaxQuantity(0);
        AState.ResumeTiming();
        TVantrelInventoryCollectState state;
        // All calls use the same template, so each one meets what the calls before it have added.
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(inventory->Collect(arrow, 1, state));
        AState.PauseTiming();
        inventory.reset();
        AState.ResumeTiming();
    }
    ReportCalls(AState);
}
// If the cost of a call grows in step with the items held, per_call is about ten times higher at
// 10,000 than at 1,000; a constant cost leaves it level.
BENCHMARK(BM_CollectNonPooled)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The anchor: as many items added to a plain collection, each given the same fields.
void BM_PlainCollectionAdd(benchmark::State& AState) {
    const int count = int(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        TObjectPtr<TVantrelInventory> inventory(Create<TVantrelInventory>(nullptr));
        TVantrelInventoryItemTemplate* arrow = inventory->AddItemTemplate("arrow");
        // Stands outside the inventory, so adding to it involves none of the work of Collect.
        auto plain = CreateOwned<TVantrelInventoryCollectablesCollection>(nullptr);
        AState.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            TVantrelInventoryCollectable* item = plain->Add();
            item->SetTemplate(arrow);
            item->SetId(arrow->Id());
            item->SetWeight(arrow->Weight());
            benchmark::DoNotOptimize(item);
        }
        AState.PauseTiming();
        // The items refer to a template that the inventory holds, so the collection goes first.
        // Both are destroyed outside the timing.
        plain.reset();
        inventory.reset();
        AState.ResumeTiming();
    }
    ReportCalls(AState);
}
BENCHMARK(BM_PlainCollectionAdd)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
