// Freeing what a level holds while the level lives on: meshes freed one by one with the form and
// the viewport alive (enemies dying, bullets spent), and the viewport freed with the form alive
// (a level unloaded from a window that stays). The cubes are the form's, placed in the viewport,
// as a form file makes them, sharing eight materials; one frame is drawn first, so that the
// viewport keeps its list of the whole scene.
//   BM_FreeOneByOne/<count>: microseconds a cube, freed in a shuffled order; the cost of freeing one
//   should not grow with the scene.
//   BM_FreeViewport/<count>: microseconds a cube, the viewport freed at once.
// The anchor, BM_RawFreeOneByOne and BM_RawFreeAll, frees the same number of plain nodes of a
// hand-made tree: each node in its parent's list of children and in its owner's table by name,
// with its matrices and box; the least a scene graph with owners and names does per node.
#include <benchmark/benchmark.h>

#include "lib/Vantrel.Engine.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

void StartEngine() {
    static const bool started = [] {
        Gl::EnsureCurrentContext();
        Vantrel::Initialize();
        Gl::CurrentState().Reset();
        return true;
    }();
    (void)started;
}

class TFreeingViewport : public TVantrelViewport {
    PLATFORM_CLASS(TFreeingViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TFreeingViewport, "FreeingObjectsBench") {}

// The order the cubes go in: shuffled, the same in every run.
std::vector<std::size_t> FreeingOrder(std::size_t ACount) {
    std::vector<std::size_t> order(ACount);
    for (std::size_t i = 0; i < ACount; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    return order;
}

struct TLevel {
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    TForm* Form = Create<TForm>(Root.get());
    TFreeingViewport* Viewport = Create<TFreeingViewport>(Form);
    std::vector<TVantrelCube*> Cubes;

    explicit TLevel(int ACount) {
        Form->SetBounds(0, 0, 64, 64);
        Form->BackBuffer().SetSize(64, 64);
        Viewport->SetBounds(0, 0, 64, 64);
        std::array<TVantrelDefaultMaterialSource*, 8> sources{};
        for (std::size_t k = 0; k < sources.size(); ++k) {
            sources[k] = Create<TVantrelDefaultMaterialSource>(Form);
            sources[k]->SetDiffuseF({0.2f + 0.1f * float(k), 0.5f, 0.9f - 0.1f * float(k), 1});
        }
        Cubes.reserve(std::size_t(ACount));
        for (int i = 0; i < ACount; ++i) {
            auto* cube = Create<TVantrelCube>(Form);
            cube->SetName("Cube" + std::to_string(i));
            cube->SetWidth(0.08f);
            cube->SetHeight(0.08f);
            cube->SetDepth(0.08f);
            cube->Position()->SetPoint(
                {float(i % 100) * 0.1f - 5, float((i / 100) % 100) * 0.1f - 5, float(i / 10000) * 0.1f});
            cube->SetMaterialSource(sources[std::size_t(i) % sources.size()]);
            cube->SetParent(Viewport);
            Cubes.push_back(cube);
        }
        auto* camera = Create<TCamera>(Form);
        camera->Position()->SetPoint({0, 0, -15});
        camera->SetParent(Viewport);
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        while (CheckSynchronize()) {
        }
        Form->GetCanvas()->BeginScene();
        Viewport->DoRenderProc();
        Form->GetCanvas()->EndScene();
    }
};

// Times AFree on a fresh level of AState.range(0) cubes each iteration; AGone says, untimed,
// whether everything AFree was to free went (the level's leftovers are freed untimed too).
template <typename TFree, typename TGone>
void TimeFreeing(benchmark::State& AState, TFree AFree, TGone AGone, const char* AFailure) {
    StartEngine();
    const auto count = static_cast<std::size_t>(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        auto level = std::make_unique<TLevel>(int(count));
        const int left = level->Viewport->ChildrenCount() - int(count);
        AState.ResumeTiming();
        AFree(*level);
        AState.PauseTiming();
        if (!AGone(*level, left)) {
            AState.SkipWithError(AFailure);
            break;
        }
        level.reset();
        while (CheckSynchronize()) {
        }
        AState.ResumeTiming();
    }
    AState.counters["us_a_cube"] = benchmark::Counter(
        double(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FreeOneByOne(benchmark::State& AState) {
    const std::vector<std::size_t> order = FreeingOrder(static_cast<std::size_t>(AState.range(0)));
    TimeFreeing(
        AState,
        [&](TLevel& ALevel) {
            for (std::size_t i : order)
                Free(ALevel.Cubes[i]);
        },
        [](TLevel& ALevel, int ALeft) {
            return ALevel.Viewport->ChildrenCount() == ALeft && !ALevel.Form->FindComponent("Cube0");
        },
        "the cubes did not all go");
}
BENCHMARK(BM_FreeOneByOne)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_FreeViewport(benchmark::State& AState) {
    TimeFreeing(
        AState, [](TLevel& ALevel) { Free(ALevel.Viewport); },
        [](TLevel& ALevel, int) { return !ALevel.Form->FindComponent("Cube0"); },
        "the cubes did not go with the viewport");
}
BENCHMARK(BM_FreeViewport)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The anchor: a node of a hand-made tree, in its parent's children (found by its place, a hole
// left behind) and in its owner's table by name, with what a placed box keeps.
struct TRawNode {
    TRawNode* Parent = nullptr;
    std::uint32_t Slot = 0;
    std::string Name;
    std::array<float, 16> Local{}, Absolute{};
    std::array<float, 6> Box{};
    std::vector<TRawNode*> Children;
};

struct TRawLevel {
    TRawNode Root;
    std::unordered_map<std::string, TRawNode*> Names;
    std::vector<TRawNode*> Nodes;
    explicit TRawLevel(std::size_t ACount) {
        for (std::size_t i = 0; i < ACount; ++i) {
            auto* node = new TRawNode;
            node->Name = "Cube" + std::to_string(i);
            node->Parent = &Root;
            node->Slot = std::uint32_t(Root.Children.size());
            Root.Children.push_back(node);
            Names.emplace(node->Name, node);
            Nodes.push_back(node);
        }
    }
    void Free(TRawNode* ANode) {
        Names.erase(ANode->Name);
        ANode->Parent->Children[ANode->Slot] = nullptr;
        delete ANode;
    }
    ~TRawLevel() {
        for (TRawNode* node : Root.Children)
            delete node;
    }
};

void BM_RawFreeOneByOne(benchmark::State& AState) {
    const auto count = static_cast<std::size_t>(AState.range(0));
    const std::vector<std::size_t> order = FreeingOrder(count);
    for (auto _ : AState) {
        AState.PauseTiming();
        auto level = std::make_unique<TRawLevel>(count);
        AState.ResumeTiming();
        for (std::size_t i : order)
            level->Free(level->Nodes[i]);
        benchmark::DoNotOptimize(level->Names.size());
        AState.PauseTiming();
        level.reset();
        AState.ResumeTiming();
    }
    AState.counters["us_a_cube"] = benchmark::Counter(
        double(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawFreeOneByOne)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_RawFreeAll(benchmark::State& AState) {
    const auto count = static_cast<std::size_t>(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        auto level = std::make_unique<TRawLevel>(count);
        AState.ResumeTiming();
        level.reset();
    }
    AState.counters["us_a_cube"] = benchmark::Counter(
        double(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawFreeAll)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

} // namespace
