// One benchmark program per peer: this file is compiled once per peer with PEER_NAME (the name in
// the benchmarks' and pictures' names), PEER_MAKE (the peer's scene factory) and, for a peer with
// shadow maps, PEER_SHADOWS defined. The cases are PeerDriver.h's.
#include "PeerDriver.h"

#include <benchmark/benchmark.h>

#include <string>

#ifndef PEER_NAME
#error "PEER_NAME must name the peer"
#endif
#ifndef PEER_MAKE
#error "PEER_MAKE must name the peer's scene factory"
#endif
#ifndef PEER_MAKE_ANIMATION
#error "PEER_MAKE_ANIMATION must name the peer's animated models' factory"
#endif
#ifndef PEER_SHADOWS
#define PEER_SHADOWS 0
#endif

std::unique_ptr<PeerBench::TPeerScene> PEER_MAKE(const PeerBench::TSetup& setup);
std::unique_ptr<PeerBench::TPeerAnimation> PEER_MAKE_ANIMATION(int models);
#ifdef PEER_MAKE_FRUSTUM_CULLED
// A peer whose default culling lets everything through may offer its exact culling besides, run as
// the extra case "culling-frustum": informative, not the comparison's anchor.
std::unique_ptr<PeerBench::TPeerScene> PEER_MAKE_FRUSTUM_CULLED(const PeerBench::TSetup& setup);
#endif

int main(int argc, char** argv) {
    using namespace PeerBench;
    const std::string peer = PEER_NAME;
    RegisterCases(peer, PEER_MAKE, PEER_SHADOWS != 0);
    RegisterAnimationCases(peer, PEER_MAKE_ANIMATION);
#ifdef PEER_MAKE_FRUSTUM_CULLED
    const TSetup culling{100000, TLayout::Culling};
    benchmark::RegisterBenchmark(("BM_" + peer + "Frame/culling-frustum/100000").c_str(),
                                 [=](benchmark::State& AState) {
                                     RunFrames(AState, peer + "-frustum", culling, PEER_MAKE_FRUSTUM_CULLED);
                                 })
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
