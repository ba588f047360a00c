// Baking a skinned animation: the frame cache's player on one mesh of (10k vertices, 120 frames)
// and (100k, 600), frames compressed or uploaded, beside the same skinning followed by plain zlib
// compress2 at level 9 or by a raw glBufferData per frame on the same bytes. The "skinning" moves
// every position by the time played (no joints), so the figures are the cache's own cost.
// Also: merging the tracks of 100 stages of 1000 keys beside a bare loop building the same
// matrices from keys that need no resampling.
#include "lib/Vantrel.Engine.h"
#include "lib/definitions/Vantrel.DefTypes.Cache.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/scene/Vantrel.Model.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

// A smooth sheet of AVertices positions, normals and texture coordinates, so frames compress like
// real meshes do.
void FillSheet(TMeshDef& AMesh, int AVertices) {
    const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
    TVertexBuffer vertices(format, AVertices);
    for (int i = 0; i < AVertices; ++i) {
        const float a = float(i) * 0.001f;
        vertices.SetVertex(i, {std::sin(a) * 10, std::cos(a * 0.7f) * 10, a});
        vertices.SetNormal(i, {std::cos(a), 0, std::sin(a)});
        vertices.SetTexCoord(0, i, {a, 1 - a});
    }
    TIndexBuffer indices(3, TIndexFormat::UInt32);
    for (int i = 0; i < 3; ++i)
        indices.SetIndex(i, uint32_t(i));
    AMesh.SetVertexFormat(format);
    AMesh.SetVertices(&vertices);
    AMesh.SetIndices(&indices);
}

// The skinning every variant runs: positions = base + (t, 0, 0).
void Skin(const TVertexBuffer& ABase, TVertexBuffer& ATarget, float ATime) {
    for (int i = 0; i < ABase.Length(); ++i)
        ATarget.SetVertex(i, ABase.GetVertex(i) + TPoint3D{ATime, 0, 0});
}

class TBenchMesh : public IVantrelMesh {
public:
    TBenchMesh(TMeshDef* ADef, bool AWithData) : FDef(ADef) {
        if (AWithData) {
            FData = std::make_unique<TMeshData>(ADef->GetVertexFormat());
            FData->VertexBuffer().Assign(*ADef->GetVertexSource());
            FData->IndexBuffer().Assign(*ADef->GetIndexSource());
        }
    }
    TMeshDef* GetMeshDef() const override { return FDef; }
    TMeshData* GetMeshData() override { return FData.get(); }
    int GetMeshCount() const override { return static_cast<int>(FChildren.size()); }
    IVantrelMesh* GetMesh(int AIndex) const override { return FChildren[size_t(AIndex)].get(); }
    std::vector<std::unique_ptr<TBenchMesh>> FChildren;

private:
    TMeshDef* FDef;
    std::unique_ptr<TMeshData> FData;
};

class TBenchSkeleton : public IVantrelSkeletonAnimation, public IVantrelKeyAnimation {
public:
    double Time = 0;
    int GetInterpolatorCount() const override { return 1; }
    IVantrelKeyAnimation* GetInterpolator(int) const override { return const_cast<TBenchSkeleton*>(this); }
    void ProcessAnimationRemote(double, double ADeltaTime) override { Time += ADeltaTime; }
    void ResetCaching() override { Time = 0; }
};

class TBenchAnimation : public IVantrelAnimation {
public:
    TBenchSkeleton Skeleton;
    void Start() override {}
    void Stop() override {}
    IVantrelSkeletonAnimation* GetSkeleton() const override { return const_cast<TBenchSkeleton*>(&Skeleton); }
};

class TBenchArmature : public IVantrelArmature {
public:
    TBenchArmature(TMeshDef* AMesh, TBenchSkeleton& ASkeleton) : FMesh(AMesh), FSkeleton(ASkeleton) {}
    void AnimateSkin(TMeshVertexBuffers* ABuffers) override {
        if (const std::unique_ptr<TVertexBuffer>* target = ABuffers->Find(FMesh))
            Skin(*FMesh->GetVertexSource(), **target, float(FSkeleton.Time));
    }

private:
    TMeshDef* FMesh;
    TBenchSkeleton& FSkeleton;
};

class TBenchModel : public TVantrelModel {
public:
    TBenchModel(TModelDef* AModel, TMeshDef* AMesh)
        : TVantrelModel(nullptr), FRoot(AModel, false), FArmature(AMesh, FAnimation.Skeleton) {
        FRoot.FChildren.push_back(std::make_unique<TBenchMesh>(AMesh, true));
    }
    IVantrelMesh* GetRootMesh() override { return &FRoot; }
    IVantrelAnimation* GetAnimation(const TAnimationDef*) override { return &FAnimation; }
    std::vector<IVantrelArmature*> GetArmatures() override { return {&FArmature}; }

private:
    TBenchMesh FRoot;
    TBenchAnimation FAnimation;
    TBenchArmature FArmature;
};

// A model with one mesh of AVertices and an animation of one second at AFrames per second.
struct TBenchScene {
    std::unique_ptr<TModelDef> Model = std::make_unique<TModelDef>(nullptr, nullptr);
    TMeshDef* Mesh = new TMeshDef(Model.get());
    TAnimationDef* Animation = Model->AddEmptyAnimation("walk");

    TBenchScene(int AVertices, int AFrames) {
        FillSheet(*Mesh, AVertices);
        Model->AddMesh(Mesh);
        auto* stage = new TAnimationStageDef(Animation);
        Animation->AddStage(stage);
        auto* track = new TPoint3DInterpolatorDef(stage);
        track->SetPath("Position.Point");
        track->SetDuration(1.0f);
        stage->AddInterpolator(track);
        Animation->SetFrameRate(AFrames);
    }
};

void StartGl() {
    Gl::EnsureCurrentContext();
    Vantrel::Initialize();
    Gl::CurrentState().Reset();
}

// Pauses and resumes the timing when there is one: the first, untimed run of each benchmark has
// the process fault in the memory that the timed runs then reuse, as a running program would.
void Pause(benchmark::State* AState) {
    if (AState)
        AState->PauseTiming();
}
void Resume(benchmark::State* AState) {
    if (AState)
        AState->ResumeTiming();
}

// One bake; returns the bytes of the compressed frames.
int64_t BakeOnce(int AVertices, int AFrames, TAnimationCachingFlags AFlags, benchmark::State* AState) {
    Pause(AState);
    auto scene = std::make_unique<TBenchScene>(AVertices, AFrames);
    TBenchModel model(scene->Model.get(), scene->Mesh);
    TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(scene->Model.get(), AFlags, &model));
    while (CheckSynchronize()) {
    }
    Resume(AState);
    scene->Animation->Cache(caching.get());
    if (!AFlags.Contains(TAnimationCachingFlag::Compressed))
        glFinish();
    Pause(AState);
    int64_t stored = 0;
    const TAnimationBuffer& buffer = *scene->Animation->GetBuffers()->Find(scene->Mesh)->get();
    for (int i = 0; i < buffer.FrameCount(); ++i)
        if (TMemoryStream* stream = buffer.Frame(i)->GetCompressed(TMeshBufferComponent::Vertex))
            stored += stream->GetSize();
    caching.reset();
    scene.reset();
    glFinish();
    Resume(AState);
    return stored;
}

void Bake(benchmark::State& AState, TAnimationCachingFlags AFlags) {
    StartGl();
    const int vertices = int(AState.range(0));
    const int frames = int(AState.range(1));
    int64_t stored = BakeOnce(vertices, frames, AFlags, nullptr);
    for (auto _ : AState)
        stored = BakeOnce(vertices, frames, AFlags, &AState);
    const int64_t raw = int64_t(vertices) * 12 * frames;
    AState.SetBytesProcessed(AState.iterations() * raw);
    if (stored > 0)
        AState.counters["ratio"] = double(raw) / double(stored);
}

void BM_BakeCompressed(benchmark::State& AState) {
    Bake(AState, {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition});
}
void BM_BakeUploaded(benchmark::State& AState) {
    Bake(AState, {TAnimationCachingFlag::VertexPosition});
}

// The anchors: the same skinning into a packed positions buffer, then compress2 at level 9 or a
// fresh GL buffer filled by glBufferData, per frame. The bytes stay until the run ends, as the
// bake's frames do.
int64_t AnchorOnce(const TVertexBuffer& ABase, TVertexBuffer& APositions, int AFrames, bool ACompress,
                   benchmark::State* AState) {
    const double frameTime = 1.0 / std::max(1, AFrames - 1);
    std::vector<std::vector<uint8_t>> packed;
    std::vector<GLuint> names(ACompress ? 0 : size_t(AFrames));
    if (!ACompress)
        glGenBuffers(GLsizei(AFrames), names.data());
    int64_t stored = 0;
    for (int f = 0; f < AFrames; ++f) {
        Skin(ABase, APositions, float(f * frameTime));
        if (ACompress) {
            std::vector<uint8_t> out(compressBound(uLong(APositions.Size())));
            uLongf length = uLongf(out.size());
            compress2(out.data(), &length, APositions.Buffer(), uLong(APositions.Size()), Z_BEST_COMPRESSION);
            out.resize(length);
            stored += int64_t(length);
            packed.push_back(std::move(out));
        } else {
            glBindBuffer(GL_ARRAY_BUFFER, names[size_t(f)]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(APositions.Size()), APositions.Buffer(), GL_STATIC_DRAW);
        }
    }
    if (!ACompress)
        glFinish();
    Pause(AState);
    if (!ACompress) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDeleteBuffers(GLsizei(AFrames), names.data());
        Gl::CurrentState().Reset();
    }
    packed.clear();
    glFinish();
    Resume(AState);
    return stored;
}

void Anchor(benchmark::State& AState, bool ACompress) {
    StartGl();
    const int vertices = int(AState.range(0));
    const int frames = int(AState.range(1));
    TBenchScene scene(vertices, frames);
    const TVertexBuffer& base = *scene.Mesh->GetVertexSource();
    TVertexBuffer positions(TVertexFormats{TVertexFormat::Vertex}, vertices);
    int64_t stored = AnchorOnce(base, positions, frames, ACompress, nullptr);
    for (auto _ : AState)
        stored = AnchorOnce(base, positions, frames, ACompress, &AState);
    const int64_t raw = int64_t(vertices) * 12 * frames;
    AState.SetBytesProcessed(AState.iterations() * raw);
    if (stored > 0)
        AState.counters["ratio"] = double(raw) / double(stored);
}

void BM_SkinCompress2Level9(benchmark::State& AState) {
    Anchor(AState, true);
}
void BM_SkinRawGlBufferData(benchmark::State& AState) {
    Anchor(AState, false);
}

void Sizes(benchmark::internal::Benchmark* ABench) {
    ABench->Args({10000, 120})
        ->Args({100000, 600})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
}
BENCHMARK(BM_BakeCompressed)->Apply(Sizes);
BENCHMARK(BM_SkinCompress2Level9)->Apply(Sizes);
BENCHMARK(BM_BakeUploaded)->Apply(Sizes);
BENCHMARK(BM_SkinRawGlBufferData)->Apply(Sizes);

constexpr int STAGES = 100;
constexpr int KEYS = 1000;

// Every stage has a position track of KEYS keys and a scale track of half as many, which the merge
// resamples at each position key.
std::unique_ptr<TAnimationDef> TrackedAnimation() {
    auto animation = std::make_unique<TAnimationDef>(nullptr);
    for (int s = 0; s < STAGES; ++s) {
        auto* stage = new TAnimationStageDef(animation.get());
        std::string id = "s";
        id += std::to_string(s);
        stage->SetId(id);
        animation->AddStage(stage);
        auto* position = new TPoint3DInterpolatorDef(stage);
        position->SetPath("Position.Point");
        auto* scale = new TPoint3DInterpolatorDef(stage);
        scale->SetPath("Scale.Point");
        for (int k = 0; k < KEYS; ++k) {
            const float t = float(k) / (KEYS - 1);
            position->AddKey(t, {t, float(s), 0}, TInterpolationType::Linear);
            if (k % 2 == 0)
                scale->AddKey(float(k) / (KEYS - 2), {1 + t, 1, 1}, TInterpolationType::Linear);
        }
        stage->AddInterpolator(position);
        stage->AddInterpolator(scale);
    }
    return animation;
}

void BM_UnifyInterpolators(benchmark::State& AState) {
    for (auto _ : AState) {
        AState.PauseTiming();
        auto animation = TrackedAnimation();
        AState.ResumeTiming();
        animation->UnifyInterpolators({}, nullptr);
        benchmark::DoNotOptimize(animation.get());
        AState.PauseTiming();
        animation.reset();
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * STAGES * KEYS);
}
BENCHMARK(BM_UnifyInterpolators)->Unit(benchmark::kMillisecond);

// The anchor: the same S * T products per key from values at hand, stored in a flat vector.
void BM_RawMatrixKeys(benchmark::State& AState) {
    std::vector<TMatrix3D> keys(size_t(STAGES) * KEYS);
    for (auto _ : AState) {
        for (int s = 0; s < STAGES; ++s)
            for (int k = 0; k < KEYS; ++k) {
                const float t = float(k) / (KEYS - 1);
                keys[size_t(s) * KEYS + size_t(k)] = TMatrix3D::CreateScaling({1 + t, 1, 1}) *
                                                     TMatrix3D::Identity *
                                                     TMatrix3D::CreateTranslation({t, float(s), 0});
            }
        benchmark::DoNotOptimize(keys.data());
    }
    AState.SetItemsProcessed(AState.iterations() * STAGES * KEYS);
}
BENCHMARK(BM_RawMatrixKeys)->Unit(benchmark::kMillisecond);

} // namespace
