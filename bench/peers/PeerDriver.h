#pragma once
// The benchmarks every side (the engine's and each peer's program) runs on its TPeerScene, under
// the same names, so that scripts/bench-peers lines them up in one table:
//   BM_<Side>Frame/<case>     process CPU per whole frame, the cubes that move moved before it;
//   BM_<Side>Build/<count>    making and placing <count> cubes once in a fresh process (and
//                             own-materials/<count>: each with a material of its own);
//   BM_<Side>Free/<count>     freeing <count> cubes one by one, the scene staying alive;
//   BM_<Side>Teardown/<count> freeing the level's <count> cubes at once;
//   BM_<Side>Memory/<count>   the resident memory <count> cubes and a frame of them add
//                             (counter kb_per_cube; heap_kb_per_cube: the C library's heap in
//                             use; object_kb_per_cube: the engine's object heap, whose chunks
//                             the C library's heap holds; its time means nothing);
//   BM_<Side>Animate/step/<count> process CPU per animation step of <count> models (PeerAnimation.h),
//                             nothing drawn; counter models. Before timing, every side takes
//                             CheckSteps steps and checks its nodes' positions and turns against the keys.
// Build, Free and Teardown carry the counter cubes, which the table divides their time by.
#include "PeerAnimation.h"
#include "PeerScenes.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace PeerBench {

using TMake = std::function<std::unique_ptr<TPeerScene>(const TSetup&)>;

// Each case's picture is written once per process, from the last frame drawn before timing, so
// that the sides can be compared before their times are.
inline void WritePictureOnce(const std::string& ASide, const TSetup& ASetup, const TPeerScene& AScene) {
    static std::set<std::string> written;
    const char* folder = std::getenv("PEER_PICTURES");
    if (!folder || !*folder)
        return;
    std::string name = CaseName(ASetup);
    for (char& c : name)
        if (c == '/')
            c = '-';
    const std::string path = std::string(folder) + "/" + ASide + "-" + name + ".png";
    if (!written.insert(path).second)
        return;
    if (!WritePicture(path, AScene.Pixels))
        std::fprintf(stderr, "%s: cannot write %s\n", ASide.c_str(), path.c_str());
}

// One frame of a game's loop: the moving cubes placed for frame AFrame, then the frame drawn.
inline void GameFrame(TPeerScene& AScene, const TSetup& ASetup, int AFrame) {
    if (ASetup.Moved > 0)
        for (int i = 0; i < ASetup.Count; i += ASetup.Count / ASetup.Moved)
            AScene.Place(i, MovedCentre(ASetup, i, AFrame));
    AScene.Frame();
}

inline void RunFrames(benchmark::State& AState, const std::string& ASide, const TSetup& ASetup,
                      const TMake& AMake) {
    auto scene = AMake(ASetup);
    scene->Build();
    // The first frames upload the geometry, compile the side's programs and the driver's shader
    // variants: not what is timed.
    int frame = 0;
    for (int warmUp = 0; warmUp < 3; ++warmUp)
        GameFrame(*scene, ASetup, ++frame);
    WritePictureOnce(ASide, ASetup, *scene);
    for (auto _ : AState)
        GameFrame(*scene, ASetup, ++frame);
    AState.counters["drawn"] = scene->DrawnLastFrame();
}

inline void RunBuild(benchmark::State& AState, const TSetup& ASetup, const TMake& AMake) {
    for (auto _ : AState) {
        AState.PauseTiming();
        auto scene = AMake(ASetup);
        AState.ResumeTiming();
        scene->Build();
        AState.PauseTiming();
        scene.reset();
        AState.ResumeTiming();
    }
    AState.counters["cubes"] = ASetup.Count;
}

// Builds a scene and draws one frame untimed, then times AWork on it; what is left afterwards
// (context, light, camera) belongs to the side's setup, not to the cubes, and is freed untimed.
template <typename TWork>
void RunOnDrawnScene(benchmark::State& AState, const TSetup& ASetup, const TMake& AMake, const TWork& AWork) {
    for (auto _ : AState) {
        AState.PauseTiming();
        auto scene = AMake(ASetup);
        scene->Build();
        scene->Frame();
        AState.ResumeTiming();
        AWork(*scene);
        AState.PauseTiming();
        scene.reset();
        AState.ResumeTiming();
    }
    AState.counters["cubes"] = ASetup.Count;
}

inline void RunFree(benchmark::State& AState, const TSetup& ASetup, const TMake& AMake) {
    RunOnDrawnScene(AState, ASetup, AMake, [&](auto& AScene) {
        for (int k = 0; k < ASetup.Count; ++k)
            AScene.FreeCube(FreeOrder(ASetup.Count, k));
    });
}

inline void RunTeardown(benchmark::State& AState, const TSetup& ASetup, const TMake& AMake) {
    RunOnDrawnScene(AState, ASetup, AMake, [](auto& AScene) { AScene.Teardown(); });
}

inline void RunMemory(benchmark::State& AState, const TSetup& ASetup, const TMake& AMake) {
    double perCube = 0, heapPerCube = 0, objectsPerCube = 0;
    for (auto _ : AState) {
        auto scene = AMake(ASetup);
        for (int warmUp = 0; warmUp < 3; ++warmUp)
            scene->Frame();
        const long before = ResidentBytes();
        const double heapBefore = double(mallinfo2().uordblks);
        const double objectsBefore = scene->ObjectStoreBytes();
        scene->Build();
        for (int warmUp = 0; warmUp < 3; ++warmUp)
            scene->Frame();
        perCube = double(ResidentBytes() - before) / 1024.0 / ASetup.Count;
        heapPerCube = (double(mallinfo2().uordblks) - heapBefore) / 1024.0 / ASetup.Count;
        objectsPerCube = (scene->ObjectStoreBytes() - objectsBefore) / 1024.0 / ASetup.Count;
    }
    AState.counters["kb_per_cube"] = perCube;
    // The C library's heap in use (what every side allocates, the driver included): unlike the
    // resident memory, not rounded to pages nor lowered by pages freed before.
    AState.counters["heap_kb_per_cube"] = heapPerCube;
    if (objectsPerCube > 0)
        AState.counters["object_kb_per_cube"] = objectsPerCube;
}

// Registers every case for ASide ("Engine", "Osg", ...); AShadows: the side has shadow maps.
inline void RegisterCases(const std::string& ASide, TMake AMake, bool AShadows) {
    const auto add = [&](const std::string& AName, auto AProc, int AIterations) {
        auto* b = benchmark::RegisterBenchmark(("BM_" + ASide + AName).c_str(), AProc)
                      ->MeasureProcessCPUTime()
                      ->UseRealTime()
                      ->Unit(benchmark::kMillisecond);
        if (AIterations > 0)
            b->Iterations(AIterations);
    };
    // PEER_FRAMES=N times N frames a frame case, in one run (for a profile of the frames alone).
    const char* frames = std::getenv("PEER_FRAMES");
    const int frameCount = frames ? std::atoi(frames) : 0;
    for (const TSetup& setup : FrameCases())
        if (setup.Layout != TLayout::Shadowed || AShadows)
            add(
                "Frame/" + CaseName(setup),
                [=](benchmark::State& AState) { RunFrames(AState, ASide, setup, AMake); }, frameCount);
    const auto interleaved = [](int ACount) { return TSetup{ACount, TLayout::Interleaved}; };
    // A build, a level's frees and the memory are what a fresh process meets once.
    for (int count : BuildCounts)
        add(
            "Build/" + std::to_string(count),
            [=](benchmark::State& AState) { RunBuild(AState, interleaved(count), AMake); }, 1);
    // A level whose every cube has a material of its own (a tint each).
    const TSetup tinted{BuildCounts[0], TLayout::OwnMaterials};
    add(
        "Build/" + CaseName(tinted), [=](benchmark::State& AState) { RunBuild(AState, tinted, AMake); }, 1);
    for (int count : FreeCounts)
        add(
            "Free/" + std::to_string(count),
            [=](benchmark::State& AState) { RunFree(AState, interleaved(count), AMake); }, 1);
    for (int count : TeardownCounts)
        add(
            "Teardown/" + std::to_string(count),
            [=](benchmark::State& AState) { RunTeardown(AState, interleaved(count), AMake); }, 3);
    for (int count : MemoryCounts)
        add(
            "Memory/" + std::to_string(count),
            [=](benchmark::State& AState) { RunMemory(AState, interleaved(count), AMake); }, 1);
}

using TMakeAnimation = std::function<std::unique_ptr<TPeerAnimation>(int)>;

inline void RunAnimation(benchmark::State& AState, int ACount, const TMakeAnimation& AMake) {
    auto models = AMake(ACount);
    for (int s = 0; s < CheckSteps; ++s)
        models->Step(StepSeconds);
    // The pose the keys give after the steps taken (positions, and turns in radians), for a model
    // at each end and every node.
    double worst = 0;
    for (int m : {0, ACount - 1})
        for (int n = 0; n < NodesPerModel; ++n) {
            const TVec3 want = PositionAt(n, ModelPhase(m) + double(CheckSteps) * StepSeconds);
            const TVec3 got = models->LocalPosition(m, n);
            worst = std::max({worst, double(std::fabs(got.X - want.X)), double(std::fabs(got.Y - want.Y)),
                              double(std::fabs(got.Z - want.Z))});
            const double turn =
                std::remainder(double(models->TurnAboutZ(m, n)) -
                                   double(TurnAt(n, ModelPhase(m) + double(CheckSteps) * StepSeconds)),
                               2 * 3.14159265358979);
            worst = std::max(worst, std::fabs(turn));
        }
    AState.counters["pose_error"] = worst;
    AState.counters["models"] = ACount;
    if (worst > 1e-3) {
        AState.SkipWithError("the nodes are not where the keys put them");
        return;
    }
    for (auto _ : AState)
        models->Step(StepSeconds);
}

// Registers the animation step for ASide.
inline void RegisterAnimationCases(const std::string& ASide, TMakeAnimation AMake) {
    for (int count : AnimationCounts)
        benchmark::RegisterBenchmark(("BM_" + ASide + "Animate/step/" + std::to_string(count)).c_str(),
                                     [=](benchmark::State& AState) { RunAnimation(AState, count, AMake); })
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
}

} // namespace PeerBench
