// A form of N children read from its text and freed, beside a hand-made tree built from the same
// parsed text.
//
// FormReadAndFree/{2000,8000,32000}: a 3D dummy root with N dummies under it, each named and
// tagged; the form's text is made outside the timed region, reading it (parse, create, name,
// parent, fix up, Loaded) and freeing the root are timed. The per-child cost must not grow with
// N: names are looked up in the owner's index, and the owner freeing its children tells each only
// of the links it has.
//
// FormReadAndFree_HandMade: the same text parsed by the same JSON reader into nodes made by hand
// (class looked up in a hash map, name kept in a case-insensitive hash index, parent link and
// child list), then freed.
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Platform;

namespace {

std::string FormText(int ACount) {
    std::string text = R"({"Class":"TDummy","Name":"Root","Children":[)";
    for (int i = 0; i < ACount; ++i) {
        if (i)
            text += ',';
        text +=
            R"({"Class":"TDummy","Name":"Node)" + std::to_string(i) + R"(","Tag":)" + std::to_string(i) + "}";
    }
    return text + "]}";
}

void BM_FormReadAndFree(benchmark::State& AState) {
    const int count = int(AState.range(0));
    RegisterControls3DClasses();
    const std::string text = FormText(count);
    for (auto _ : AState) {
        TComponent* root = ReadComponentText(text, nullptr, nullptr);
        benchmark::DoNotOptimize(root);
        Free(root);
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}

struct THandNode {
    const std::string* Class = nullptr;
    std::string Name;
    int64_t Tag = 0;
    THandNode* Parent = nullptr;
    std::vector<std::unique_ptr<THandNode>> Children;
    std::unordered_map<std::string_view, THandNode*, TNameHash, TNameEqual> Names;
};

void BM_FormReadAndFree_HandMade(benchmark::State& AState) {
    const int count = int(AState.range(0));
    const std::string text = FormText(count);
    const std::unordered_map<std::string, std::string> classes{{"TDummy", "TDummy"}};
    for (auto _ : AState) {
        const auto json = TJSONValue::Parse(text);
        const auto& document = static_cast<const TJSONObject&>(*json);
        auto root = std::make_unique<THandNode>();
        root->Class = &classes.at(document.GetValue<TJSONString>("Class")->Text());
        root->Name = document.GetValue<TJSONString>("Name")->Text();
        for (const auto& item : *document.GetValue<TJSONArray>("Children")) {
            const auto& object = static_cast<const TJSONObject&>(*item);
            auto node = std::make_unique<THandNode>();
            node->Class = &classes.at(object.GetValue<TJSONString>("Class")->Text());
            node->Name = object.GetValue<TJSONString>("Name")->Text();
            node->Tag = static_cast<const TJSONNumber*>(object.GetValue("Tag"))->AsInt64();
            node->Parent = root.get();
            if (!root->Names.try_emplace(node->Name, node.get()).second)
                throw Exception("duplicate name");
            root->Children.push_back(std::move(node));
        }
        benchmark::DoNotOptimize(root.get());
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}

} // namespace

BENCHMARK(BM_FormReadAndFree)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormReadAndFree_HandMade)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
