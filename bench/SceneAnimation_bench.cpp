// Deep copies and the skeleton step, each beside a plain loop doing the same work.
//
// CopyTree/{1000,4000}: a tree of scene nodes (a root, then every node under an earlier one), each
// registered in its parent's Controls and pointing at the next node made (a reference the copy
// resolves only when that node is copied). The per-node cost should not grow with the tree: late
// references are kept per source object. The anchor makes the same nodes by hand (create, position,
// parent, register, point at the next).
//
// SkeletonStep: 100 matrix tracks of 30 keys on 100 nodes, one on-line step per iteration at a
// moving time. The anchors do the same key search, entry-wise blend and matrix write from flat
// arrays: into an array, and into the nodes through SetTransformMatrix (the write the track does).
//
// ModelsStep/{10,100,1000}: that many model components built from one definition of 20 mesh nodes
// and an animation with a 30-key matrix track per node, every model's animation stepped once per
// iteration (the frame cache's step: each track moves on by the frame time). The anchor does the
// same key search and blend for every track of every model from flat arrays and writes the
// matrices into an array; each model has its own copy of the keys there too, so both sides walk
// data that grows with the model count. FlatArraysIntoNodes is no anchor but a breakdown: the same
// flat step writing into each model's nodes through SetTransformMatrix, as the tracks write, which
// shows what the node write alone costs.
//
// The step rows count the heap allocations made inside their timed loop (a counting operator new
// for the whole program): allocs_per_step should be 0.
//
// InterleavedModelsStep/{100,1000}: ModelsStep beside FlatArrays in one loop, each side timed on
// its own; its counter is the ratio of their medians.
//
// ModelsSetUp/{250,1000,4000}: that many models built from the definition above under one owner,
// then the owner freed, all timed. The anchor builds the same by hand: per model a node for the
// model and each mesh node (name, matrix, parent, children) in a hash index by name, and per track
// its own copy of the key times and matrices; then frees it.
//
// ModelFromDefinition/{1,4,16}: one model built from a definition of 40 x s mesh nodes (in chains
// of four), an armature of 20 x s joints (each under joint (j - 1) / 3) and 2 x s animations of 20
// matrix tracks each, then freed.
// The per-item cost (nodes + joints + tracks) should not grow with s: nodes are found by definition
// and name through hashed lookups. The anchor builds the same counts of hand-made nodes, joints and
// tracks with hash indexes by id.
#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"
#include "lib/scene/Vantrel.Animation.h"
#include "lib/scene/Vantrel.Group.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Model.h"
#include "lib/scene/Vantrel.Transform.h"
#include "lib/scene/Vantrel.Utils.Duplication.h"
#include "platform/runtime/Platform.Log.h"

#include "AllocationCount.h"
#include "CpuClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

using VantrelBench::TAllocationCount;

class TLinkedNode : public TVantrelGroup {
    PLATFORM_CLASS(TLinkedNode, TVantrelGroup)
    PLATFORM_FIELDS(PLATFORM_REF_FIELD(FNext))
public:
    explicit TLinkedNode(TComponent* AOwner) : TVantrelGroup(AOwner) {}
    TVantrelControl* FNext = nullptr;
};

PLATFORM_IMPLEMENT_CLASS(TLinkedNode, "Bench.SceneAnimation") {}

// Nodes owned by the root, each parented under the node (i - 1) / 4.
TLinkedNode* BuildTree(TComponent* AOwner, int ACount) {
    std::vector<TLinkedNode*> nodes;
    nodes.reserve(size_t(ACount));
    for (int i = 0; i < ACount; ++i) {
        auto* node = Create<TLinkedNode>(i == 0 ? AOwner : nodes[0]);
        node->SetName("N" + std::to_string(i));
        node->Position()->SetPoint({float(i), 0, 0});
        if (i > 0) {
            node->SetParent(nodes[size_t((i - 1) / 4)]);
            node->SetQualifiedName(node->Name());
            nodes.back()->FNext = node;
        }
        nodes.push_back(node);
    }
    return nodes[0];
}

void BM_CopyTree(benchmark::State& AState) {
    const int count = int(AState.range(0));
    auto owner = CreateOwned<TComponent>(nullptr);
    TLinkedNode* root = BuildTree(owner.get(), count);
    const auto sink = Log::SetSink([](std::string_view) {});
    for (auto _ : AState) {
        auto target = CreateOwned<TComponent>(nullptr);
        const auto duplicator = CreateOwned<TVantrelDuplicator>();
        benchmark::DoNotOptimize(duplicator->Duplicate(root, target.get(), {dfIgnoreMaterials}));
        AState.PauseTiming();
        target.reset();
        AState.ResumeTiming();
    }
    Log::SetSink(sink);
    AState.SetItemsProcessed(AState.iterations() * count);
}

void BM_CopyTree_HandMade(benchmark::State& AState) {
    const int count = int(AState.range(0));
    for (auto _ : AState) {
        auto target = CreateOwned<TComponent>(nullptr);
        benchmark::DoNotOptimize(BuildTree(target.get(), count));
        AState.PauseTiming();
        target.reset();
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}

constexpr int Tracks = 100;
constexpr int KeysPerTrack = 30;

TMatrix3D KeyMatrix(int ATrack, int AKey) {
    return TMatrix3D::CreateScaling({1 + 0.01f * float(AKey), 1, 1}) *
           TMatrix3D::CreateTranslation({float(ATrack), float(AKey), 0});
}

struct TSkeletonScene {
    TObjectPtr<TVantrelMesh> Model = CreateOwned<TVantrelMesh>(nullptr);
    TVantrelAnimation* Animation = nullptr;
    std::vector<TVantrelGroup*> Nodes;

    TSkeletonScene() {
        Animation = Create<TVantrelAnimation>(Model.get());
        Animation->Skeleton()->SetParent(Model.get());
        Animation->Skeleton()->SetDuration(1);
        for (int t = 0; t < Tracks; ++t) {
            auto* node = Create<TVantrelGroup>(Model.get());
            node->SetParent(Model.get());
            Nodes.push_back(node);
            auto* track = Create<TTransformationKeyAnimation>(Animation);
            track->SetParent(node);
            track->SetDuration(1);
            track->AddElement(node, true);
            for (int k = 0; k < KeysPerTrack; ++k) {
                auto* key = static_cast<TTransformationKey*>(track->Keys()->Add());
                key->SetKey(float(k) / float(KeysPerTrack - 1));
                key->SetValue(node, KeyMatrix(t, k));
            }
            Animation->Skeleton()->AddInterpolator(track);
        }
    }
};

void BM_SkeletonStep(benchmark::State& AState) {
    TSkeletonScene scene;
    float time = 0;
    scene.Animation->Skeleton()->ProcessAt(0, 0, time);
    const TAllocationCount count("allocs_per_step");
    for (auto _ : AState) {
        time = time >= 0.99f ? 0.0f : time + 0.013f;
        scene.Animation->Skeleton()->ProcessAt(0, 0, time);
    }
    count.Report(AState);
    benchmark::DoNotOptimize(scene.Nodes[0]->GetTransformMatrix().m41);
    AState.SetItemsProcessed(AState.iterations() * Tracks);
}

// The same tracks as flat arrays: key times and matrices per track.
struct TFlatTracks {
    std::array<float, KeysPerTrack> Times{};
    std::vector<std::array<TMatrix3D, KeysPerTrack>> Keys;
    explicit TFlatTracks(int ATracks = Tracks) : Keys(size_t(ATracks)) {
        for (int k = 0; k < KeysPerTrack; ++k)
            Times[size_t(k)] = float(k) / float(KeysPerTrack - 1);
        for (int t = 0; t < ATracks; ++t)
            for (int k = 0; k < KeysPerTrack; ++k)
                Keys[size_t(t)][size_t(k)] = KeyMatrix(t, k);
    }
    template <class F> void Step(float ATime, F AWrite) const { Step(ATime, Tracks, AWrite); }
    template <class F> void Step(float ATime, int ATracks, F AWrite) const {
        for (int t = 0; t < ATracks; ++t) {
            int k = 0;
            while (k + 1 < KeysPerTrack && !(Times[size_t(k)] <= ATime && ATime <= Times[size_t(k + 1)]))
                ++k;
            if (k + 1 >= KeysPerTrack)
                continue;
            const float f = (ATime - Times[size_t(k)]) / (Times[size_t(k + 1)] - Times[size_t(k)]);
            const float* a = &Keys[size_t(t)][size_t(k)].m11;
            const float* b = &Keys[size_t(t)][size_t(k + 1)].m11;
            TMatrix3D m;
            float* out = &m.m11;
            for (int i = 0; i < 16; ++i)
                out[i] = a[i] + (b[i] - a[i]) * f;
            AWrite(t, m);
        }
    }
};

void BM_SkeletonStep_FlatArrays(benchmark::State& AState) {
    TFlatTracks tracks;
    std::vector<TMatrix3D> out(static_cast<size_t>(Tracks));
    float time = 0;
    for (auto _ : AState) {
        time = time >= 0.99f ? 0.0f : time + 0.013f;
        tracks.Step(time, [&](int ATrack, const TMatrix3D& AMatrix) { out[size_t(ATrack)] = AMatrix; });
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetItemsProcessed(AState.iterations() * Tracks);
}

void BM_SkeletonStep_FlatArraysIntoNodes(benchmark::State& AState) {
    TSkeletonScene scene;
    TFlatTracks tracks;
    float time = 0;
    for (auto _ : AState) {
        time = time >= 0.99f ? 0.0f : time + 0.013f;
        scene.Model->BeginUpdate();
        tracks.Step(time, [&](int ATrack, const TMatrix3D& AMatrix) {
            scene.Nodes[size_t(ATrack)]->SetTransformMatrix(AMatrix);
        });
        scene.Model->EndUpdate();
        scene.Model->Repaint();
    }
    benchmark::DoNotOptimize(scene.Nodes[0]->GetTransformMatrix().m41);
    AState.SetItemsProcessed(AState.iterations() * Tracks);
}

constexpr int ModelNodes = 20;

// A model definition of ModelNodes mesh nodes and "walk": one 30-key matrix track per node.
std::shared_ptr<TModelDef> AnimatedModel() {
    auto def = std::make_shared<TModelDef>(nullptr, nullptr);
    def->SetId("model");
    auto* walk = new TAnimationDef(def.get());
    walk->SetId("walk");
    def->AddAnimation(walk);
    for (int n = 0; n < ModelNodes; ++n) {
        auto* node = new TMeshDef(def.get());
        node->SetId("node" + std::to_string(n));
        def->AddMesh(node);
        auto* stage = new TAnimationStageDef(walk);
        stage->SetId("stage" + std::to_string(n));
        stage->SetReference(node);
        walk->AddStage(stage);
        auto* track = new TTransformationInterpolatorDef(stage);
        track->SetId("track" + std::to_string(n));
        track->SetDuration(1);
        track->SetLoop(true);
        for (int k = 0; k < KeysPerTrack; ++k)
            track->AddKey(float(k) / float(KeysPerTrack - 1), KeyMatrix(n, k), TInterpolationType::Linear);
        stage->AddInterpolator(track);
    }
    return def;
}

// ACount models of AnimatedModel under AOwner, each animation stepped once: what the tracks work
// out once (their copies of the key times and values) is made there, not in the timed steps.
std::vector<TVantrelAnimation*> SteppedModels(TComponent* AOwner, int ACount) {
    const auto def = AnimatedModel();
    std::vector<TVantrelAnimation*> animations;
    for (int m = 0; m < ACount; ++m) {
        auto* model = Create<TVantrelModel>(AOwner);
        model->LoadFromDefinition(def);
        animations.push_back(model->GetAnimationManager()->GetAnimation("walk"));
    }
    for (TVantrelAnimation* animation : animations)
        animation->Skeleton()->ProcessAnimationRemote(0, 0.013);
    return animations;
}

// The anchor's models: each owns its copy of the keys, as each model component does, and its time.
struct TFlatModels {
    std::vector<TFlatTracks> Tracks;
    std::vector<float> Times;
    std::vector<TMatrix3D> Out;
    explicit TFlatModels(int ACount)
        : Tracks(size_t(ACount), TFlatTracks(ModelNodes)), Times(size_t(ACount), 0.0f),
          Out(size_t(ACount) * ModelNodes) {}
    void Step() {
        for (size_t m = 0; m < Tracks.size(); ++m) {
            float& time = Times[m];
            time += 0.013f;
            if (time >= 1)
                time = 0;
            Tracks[m].Step(time, ModelNodes, [&](int ATrack, const TMatrix3D& AMatrix) {
                Out[m * ModelNodes + size_t(ATrack)] = AMatrix;
            });
        }
        benchmark::DoNotOptimize(Out.data());
    }
};

void BM_ModelsStep(benchmark::State& AState) {
    const int count = int(AState.range(0));
    auto owner = CreateOwned<TComponent>(nullptr);
    const std::vector<TVantrelAnimation*> animations = SteppedModels(owner.get(), count);
    const TAllocationCount allocations("allocs_per_step");
    for (auto _ : AState)
        for (TVantrelAnimation* animation : animations)
            animation->Skeleton()->ProcessAnimationRemote(0, 0.013);
    allocations.Report(AState);
    AState.SetItemsProcessed(AState.iterations() * count * ModelNodes);
}

void BM_ModelsStep_FlatArrays(benchmark::State& AState) {
    const int count = int(AState.range(0));
    TFlatModels models(count);
    for (auto _ : AState)
        models.Step();
    AState.SetItemsProcessed(AState.iterations() * count * ModelNodes);
}

// Not an anchor: the flat step writing into the model components' own nodes, one update bracket per
// model. What lies between this row and ModelsStep is the tracks' own cost; what lies between it
// and FlatArrays is the node write.
void BM_ModelsStep_FlatArraysIntoNodes(benchmark::State& AState) {
    const int count = int(AState.range(0));
    const auto def = AnimatedModel();
    auto owner = CreateOwned<TComponent>(nullptr);
    const std::vector<TFlatTracks> tracks(static_cast<size_t>(count), TFlatTracks(ModelNodes));
    std::vector<float> times(size_t(count), 0.0f);
    std::vector<TVantrelModel*> models;
    std::vector<TVantrelTransform*> nodes;
    for (int m = 0; m < count; ++m) {
        auto* model = Create<TVantrelModel>(owner.get());
        model->LoadFromDefinition(def);
        models.push_back(model);
        for (int n = 0; n < ModelNodes; ++n)
            nodes.push_back(
                dynamic_cast<TVantrelTransform*>(model->FindControlByDeepSearch("node" + std::to_string(n))));
    }
    if (std::find(nodes.begin(), nodes.end(), nullptr) != nodes.end()) {
        AState.SkipWithError("a model node was not found");
        return;
    }
    for (auto _ : AState)
        for (int m = 0; m < count; ++m) {
            float& time = times[size_t(m)];
            time += 0.013f;
            if (time >= 1)
                time = 0;
            models[size_t(m)]->BeginUpdate();
            tracks[size_t(m)].Step(time, ModelNodes, [&](int ATrack, const TMatrix3D& AMatrix) {
                nodes[size_t(m) * ModelNodes + size_t(ATrack)]->SetTransformMatrix(AMatrix);
            });
            models[size_t(m)]->EndUpdate();
        }
    AState.SetItemsProcessed(AState.iterations() * count * ModelNodes);
}

// ModelsStep and its FlatArrays anchor in one loop: each iteration steps every model once on each
// side, each side timed with the thread's CPU clock, and the counter is the ratio of the two sides'
// median step times. A host whose load comes and goes moves both sides alike, where the rows
// above, run one after the other, can each see another load.
void BM_InterleavedModelsStep(benchmark::State& AState) {
    const int count = int(AState.range(0));
    auto owner = CreateOwned<TComponent>(nullptr);
    const std::vector<TVantrelAnimation*> animations = SteppedModels(owner.get(), count);
    TFlatModels models(count);
    std::vector<double> engine, flat;
    for (auto _ : AState) {
        const double start = VantrelBench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (TVantrelAnimation* animation : animations)
            animation->Skeleton()->ProcessAnimationRemote(0, 0.013);
        const double middle = VantrelBench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        models.Step();
        engine.push_back(middle - start);
        flat.push_back(VantrelBench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - middle);
    }
    const auto median = [](std::vector<double>& AValues) {
        auto nth = AValues.begin() + std::ptrdiff_t(AValues.size() / 2);
        std::nth_element(AValues.begin(), nth, AValues.end());
        return *nth;
    };
    if (!engine.empty()) {
        AState.counters["engine_us"] = median(engine) * 1e6;
        AState.counters["flat_us"] = median(flat) * 1e6;
        AState.counters["engine_over_flat"] = median(engine) / median(flat);
    }
    AState.SetItemsProcessed(AState.iterations() * count * ModelNodes * 2);
}

void BM_ModelsSetUp(benchmark::State& AState) {
    const int count = int(AState.range(0));
    const auto def = AnimatedModel();
    for (auto _ : AState) {
        auto owner = CreateOwned<TComponent>(nullptr);
        for (int m = 0; m < count; ++m)
            Create<TVantrelModel>(owner.get())->LoadFromDefinition(def);
        owner.reset();
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}

struct THandNode {
    std::string Name;
    TMatrix3D Matrix = TMatrix3D::Identity;
    THandNode* Parent = nullptr;
    std::vector<THandNode*> Children;
};

struct THandTrack {
    std::vector<float> Times;
    std::vector<TMatrix3D> Keys;
    THandNode* Target = nullptr;
};

struct THandModel {
    std::vector<std::unique_ptr<THandNode>> Nodes;
    std::unordered_map<std::string, THandNode*> ByName;
    std::vector<THandTrack> Tracks;
    THandNode* Add(const std::string& AName, THandNode* AParent) {
        Nodes.push_back(std::make_unique<THandNode>());
        THandNode* node = Nodes.back().get();
        node->Name = AName;
        node->Parent = AParent;
        if (AParent)
            AParent->Children.push_back(node);
        ByName.emplace(AName, node);
        return node;
    }
};

void BM_ModelsSetUp_HandMade(benchmark::State& AState) {
    const int count = int(AState.range(0));
    const TFlatTracks flat;
    for (auto _ : AState) {
        std::vector<std::unique_ptr<THandModel>> models;
        for (int m = 0; m < count; ++m) {
            auto model = std::make_unique<THandModel>();
            THandNode* root = model->Add("model" + std::to_string(m), nullptr);
            for (int n = 0; n < ModelNodes; ++n) {
                THandNode* node = model->Add("node" + std::to_string(n), root);
                THandTrack track;
                track.Times.assign(flat.Times.begin(), flat.Times.end());
                track.Keys.assign(flat.Keys[size_t(n)].begin(), flat.Keys[size_t(n)].end());
                track.Target = node;
                model->Tracks.push_back(std::move(track));
            }
            models.push_back(std::move(model));
        }
        benchmark::DoNotOptimize(models.data());
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}

struct TLoadCounts {
    int Nodes, Joints, Animations, TracksPerAnimation;
    int Items() const { return Nodes + Joints + Animations * TracksPerAnimation; }
};

TLoadCounts LoadCounts(int AScale) {
    return {40 * AScale, 20 * AScale, 2 * AScale, 20};
}

// Mesh nodes in chains of four, a chain of joints, and animations whose tracks move the nodes in
// turn.
std::shared_ptr<TModelDef> LargeModel(const TLoadCounts& ACounts) {
    auto def = std::make_shared<TModelDef>(nullptr, nullptr);
    def->SetId("large");
    std::vector<TMeshDef*> nodes;
    for (int n = 0; n < ACounts.Nodes; ++n) {
        TMeshDef* parent = n % 4 == 0 ? nullptr : nodes.back();
        auto* node = parent ? new TMeshDef(parent) : new TMeshDef(def.get());
        node->SetId("node" + std::to_string(n));
        if (parent)
            parent->AddMesh(node);
        else
            def->AddMesh(node);
        nodes.push_back(node);
    }
    auto* rig = new TArmatureDef(def.get());
    rig->SetId("rig");
    def->AddArmature(rig);
    std::vector<TJointDef*> joints;
    for (int j = 0; j < ACounts.Joints; ++j) {
        auto* joint = new TJointDef(rig);
        joint->SetId("joint" + std::to_string(j));
        joint->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
        if (j > 0) {
            TJointDef* parent = joints[size_t((j - 1) / 3)];
            joint->SetParent(parent);
            parent->AddJoint(joint);
        } else {
            rig->SetRoot(joint);
        }
        joints.push_back(joint);
    }
    for (int a = 0; a < ACounts.Animations; ++a) {
        auto* animation = new TAnimationDef(def.get());
        animation->SetId("animation" + std::to_string(a));
        def->AddAnimation(animation);
        for (int t = 0; t < ACounts.TracksPerAnimation; ++t) {
            const int target = (a * ACounts.TracksPerAnimation + t) % ACounts.Nodes;
            auto* stage = new TAnimationStageDef(animation);
            stage->SetId("stage" + std::to_string(a) + "_" + std::to_string(t));
            stage->SetReference(nodes[size_t(target)]);
            animation->AddStage(stage);
            auto* track = new TTransformationInterpolatorDef(stage);
            track->SetId("track" + std::to_string(a) + "_" + std::to_string(t));
            track->SetDuration(1);
            for (int k = 0; k < 4; ++k)
                track->AddKey(float(k) / 3, KeyMatrix(target, k), TInterpolationType::Linear);
            stage->AddInterpolator(track);
        }
    }
    return def;
}

void BM_ModelFromDefinition(benchmark::State& AState) {
    const TLoadCounts counts = LoadCounts(int(AState.range(0)));
    const auto def = LargeModel(counts);
    const auto sink = Log::SetSink([](std::string_view) {});
    for (auto _ : AState) {
        auto model = CreateOwned<TVantrelModel>(nullptr);
        model->LoadFromDefinition(def);
        benchmark::DoNotOptimize(model.get());
    }
    Log::SetSink(sink);
    AState.SetItemsProcessed(AState.iterations() * counts.Items());
}

void BM_ModelFromDefinition_HandMade(benchmark::State& AState) {
    const TLoadCounts counts = LoadCounts(int(AState.range(0)));
    for (auto _ : AState) {
        THandModel model;
        THandNode* root = model.Add("large", nullptr);
        THandNode* chain = nullptr;
        for (int n = 0; n < counts.Nodes; ++n)
            chain = model.Add("node" + std::to_string(n), n % 4 == 0 ? root : chain);
        std::vector<THandNode*> joints;
        for (int j = 0; j < counts.Joints; ++j) {
            joints.push_back(model.Add("joint" + std::to_string(j), j ? joints[size_t((j - 1) / 3)] : root));
            joints.back()->Matrix = TMatrix3D::CreateTranslation({0, 1, 0});
        }
        for (int a = 0; a < counts.Animations; ++a)
            for (int t = 0; t < counts.TracksPerAnimation; ++t) {
                const int target = (a * counts.TracksPerAnimation + t) % counts.Nodes;
                THandTrack track;
                track.Target = model.ByName.at("node" + std::to_string(target));
                for (int k = 0; k < 4; ++k) {
                    track.Times.push_back(float(k) / 3);
                    track.Keys.push_back(KeyMatrix(target, k));
                }
                model.Tracks.push_back(std::move(track));
            }
        benchmark::DoNotOptimize(model.Nodes.data());
    }
    AState.SetItemsProcessed(AState.iterations() * counts.Items());
}

} // namespace

BENCHMARK(BM_ModelsSetUp)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelsSetUp_HandMade)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelFromDefinition)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelFromDefinition_HandMade)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTree)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTree_HandMade)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkeletonStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkeletonStep_FlatArrays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkeletonStep_FlatArraysIntoNodes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelsStep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelsStep_FlatArrays)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelsStep_FlatArraysIntoNodes)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterleavedModelsStep)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
