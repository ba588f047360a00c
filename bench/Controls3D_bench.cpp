// The 3D control tree and the animation timer, each beside a flat loop doing the same work.
//
// AbsoluteMatrices: a tree of 10,001 controls (a root, 100 children, 99 grandchildren each); the
// root moves, then every control's absolute matrix is read (the tree works them out lazily).
// The anchor computes the same 10,001 products from arrays of local matrices and parent indices.
//
// AnimationTick: 10,000 looping property animations of "Opacity" on as many controls, one timer
// step per frame of 16 ms. The anchor advances 10,000 times, eases them and writes the opacity
// through the setter directly.
#include "platform/objects/Platform.Animation.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

using namespace Platform;

namespace {

constexpr int Children = 100;
constexpr int GrandChildren = 99;
constexpr int AnimationCount = 10'000;

struct TTree {
    TObjectPtr<TDummy> Root = CreateOwned<TDummy>(nullptr);
    std::vector<TControl3D*> Nodes; // tree order: every parent before its children

    TTree() {
        Nodes.push_back(Root.get());
        for (int i = 0; i < Children; ++i) {
            auto* child = Create<TDummy>(nullptr);
            child->SetParent(Root.get());
            child->Position()->SetPoint({float(i), 1, 0});
            child->RotationAngle()->SetY(float(i));
            Nodes.push_back(child);
            for (int j = 0; j < GrandChildren; ++j) {
                auto* grandChild = Create<TDummy>(nullptr);
                grandChild->SetParent(child);
                grandChild->Position()->SetPoint({0, float(j), 2});
                grandChild->Scale()->SetPoint({1, 2, 1});
                Nodes.push_back(grandChild);
            }
        }
    }
};

void BM_AbsoluteMatrices_Tree(benchmark::State& AState) {
    TTree tree;
    float x = 0;
    for (auto _ : AState) {
        tree.Root->Position()->SetX(x += 1);
        for (TControl3D* node : tree.Nodes)
            benchmark::DoNotOptimize(node->AbsoluteMatrix().m41);
    }
    AState.SetItemsProcessed(AState.iterations() * int64_t(tree.Nodes.size()));
}
BENCHMARK(BM_AbsoluteMatrices_Tree);

void BM_AbsoluteMatrices_FlatLoopAnchor(benchmark::State& AState) {
    TTree tree;
    std::vector<TMatrix3D> local, absolute(tree.Nodes.size());
    std::vector<int> parent;
    std::unordered_map<const TFmxObject*, int> indexOf;
    for (TControl3D* node : tree.Nodes) {
        local.push_back(node->LocalMatrix());
        const auto it = indexOf.find(node->Parent());
        parent.push_back(it == indexOf.end() ? -1 : it->second);
        indexOf[node] = int(parent.size()) - 1;
    }
    float x = 0;
    for (auto _ : AState) {
        local[0] = TMatrix3D::CreateTranslation({x += 1, 0, 0});
        absolute[0] = local[0];
        for (size_t i = 1; i < local.size(); ++i)
            absolute[i] = local[i] * absolute[size_t(parent[i])];
        benchmark::DoNotOptimize(absolute.data());
        benchmark::ClobberMemory();
    }
    AState.SetItemsProcessed(AState.iterations() * int64_t(local.size()));
}
BENCHMARK(BM_AbsoluteMatrices_FlatLoopAnchor);

// A clock the benchmark moves by one frame per iteration.
std::atomic<int64_t> Now{1'000'000'000};

class TOpacityAnimation : public TCustomPropertyAnimation {
    PLATFORM_CLASS(TOpacityAnimation, TCustomPropertyAnimation)
public:
    using TCustomPropertyAnimation::TCustomPropertyAnimation;

protected:
    void ProcessAnimation() override {
        if (FInstance)
            FRttiProperty->SetAs(FInstance, NormalizedTime());
    }
};

PLATFORM_IMPLEMENT_CLASS(TOpacityAnimation, "Bench.Controls3D") {}

void BM_AnimationTick_Timer(benchmark::State& AState) {
    auto previous = TTimerService::SetClock([] { return Now.load(); });
    TAnimation::AniTimer().SetEnabled(false);
    std::vector<TObjectPtr<TDummy>> targets;
    for (int i = 0; i < AnimationCount; ++i) {
        targets.push_back(CreateOwned<TDummy>(nullptr));
        auto* animation = Create<TOpacityAnimation>(nullptr);
        animation->SetParent(targets.back().get());
        animation->SetPropertyName("Opacity");
        animation->SetDuration(1.0f + float(i % 7) * 0.1f);
        animation->SetLoop(true);
        animation->SetInterpolation(TInterpolationType::Quadratic);
        animation->Start();
    }
    for (auto _ : AState) {
        Now += 160'000; // 16 ms
        TAnimation::AniTimer().Step();
    }
    benchmark::DoNotOptimize(targets.back()->Opacity());
    AState.SetItemsProcessed(AState.iterations() * AnimationCount);
    targets.clear();
    TAnimation::AniTimer().SetEnabled(true);
    TTimerService::SetClock(std::move(previous));
}
BENCHMARK(BM_AnimationTick_Timer);

void BM_AnimationTick_FlatLoopAnchor(benchmark::State& AState) {
    struct TRun {
        float Time = 0;
        float Duration = 1;
        TControl3D* Target = nullptr;
    };
    std::vector<TObjectPtr<TDummy>> targets;
    std::vector<TRun> runs;
    for (int i = 0; i < AnimationCount; ++i) {
        targets.push_back(CreateOwned<TDummy>(nullptr));
        runs.push_back({0, 1.0f + float(i % 7) * 0.1f, targets.back().get()});
    }
    for (auto _ : AState) {
        const float delta = 0.016f;
        for (TRun& run : runs) {
            run.Time += delta;
            if (run.Time >= run.Duration)
                run.Time = 0;
            run.Target->SetOpacity(
                InterpolateValue(run.Time / run.Duration, TInterpolationType::Quadratic, TAnimationType::In));
        }
    }
    benchmark::DoNotOptimize(targets.back()->Opacity());
    AState.SetItemsProcessed(AState.iterations() * AnimationCount);
}
BENCHMARK(BM_AnimationTick_FlatLoopAnchor);

} // namespace
