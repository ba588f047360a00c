// One benchmark program per peer: this file is compiled once per peer with PEER_NAME (the name in
// the benchmarks' and pictures' names) and PEER_MAKE (the peer's scene factory) defined.
#include "PeerScenes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#ifndef PEER_NAME
#error "PEER_NAME must name the peer"
#endif
#ifndef PEER_MAKE
#error "PEER_MAKE must name the peer's scene factory"
#endif

std::unique_ptr<PeerBench::TPeerScene> PEER_MAKE(const PeerBench::TSetup& setup);
#ifdef PEER_MAKE_FRUSTUM_CULLED
// A peer whose default culling lets everything through may offer its exact culling besides, run as
// the extra case "culling-frustum": informative, not the comparison's anchor.
std::unique_ptr<PeerBench::TPeerScene> PEER_MAKE_FRUSTUM_CULLED(const PeerBench::TSetup& setup);
#endif

namespace {

using namespace PeerBench;

using TMake = std::unique_ptr<TPeerScene> (*)(const TSetup&);

// Each case's picture is written once per process, from the frame drawn before timing, so that
// the sides can be compared before their times are.
void WritePictureOnce(const std::string& caseName, const TPeerScene& scene) {
    static std::set<std::string> written;
    const char* folder = std::getenv("PEER_PICTURES");
    if (!folder || !*folder)
        return;
    const std::string path = std::string(folder) + "/" + PEER_NAME + "-" + caseName + ".png";
    if (!written.insert(path).second)
        return;
    if (!WritePicture(path, scene.Pixels))
        std::fprintf(stderr, "%s: cannot write %s\n", PEER_NAME, path.c_str());
}

void Frame(benchmark::State& state, TSetup setup, TMake make, std::string caseName) {
    auto scene = make(setup);
    // The first frames upload the geometry, compile the peer's display lists or programs and the
    // driver's shader variants: not what is timed (the second frame can still take half as long
    // again as the later ones).
    for (int warmUp = 0; warmUp < 3; ++warmUp)
        scene->Frame();
    WritePictureOnce(caseName, *scene);
    for (auto _ : state)
        scene->Frame();
    state.counters["drawn"] = scene->DrawnLastFrame();
}

void Teardown(benchmark::State& state, TSetup setup) {
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = PEER_MAKE(setup);
        state.ResumeTiming();
        scene->Teardown();
        state.PauseTiming();
        // What is left (context, light, camera) belongs to the peer's setup, not to the cubes.
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["cubes"] = setup.Count;
}

} // namespace

int main(int argc, char** argv) {
    SteadyAllocator();
    const std::string peer = PEER_NAME;
    const auto frame = [&](const TSetup& setup, TMake make, const std::string& layout) {
        const std::string count = std::to_string(setup.Count);
        benchmark::RegisterBenchmark(("BM_" + peer + "Frame/" + layout + "/" + count).c_str(), Frame, setup,
                                     make, layout + "-" + count)
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (const TSetup& setup : FrameCases())
        frame(setup, PEER_MAKE, LayoutName(setup.Layout));
#ifdef PEER_MAKE_FRUSTUM_CULLED
    frame(FrameCases().back(), PEER_MAKE_FRUSTUM_CULLED, "culling-frustum");
#endif
    for (int count : TeardownCounts)
        benchmark::RegisterBenchmark(("BM_" + peer + "Teardown/" + std::to_string(count)).c_str(), Teardown,
                                     TSetup{count, TLayout::Interleaved})
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
