// The scene other engines are compared on (bench/peers/ draws the same one in each of them, from
// the same numbers in bench/peers/PeerScenes.h): small cubes sharing one geometry, eight lit
// materials, one directional light, a 64 x 64 frame read back. Whole frames of the viewport as a
// game's clock runs them: list, culling, draws, read-back into the frame bitmap.
//   BM_EngineFrame/<layout>/<count>: interleaved (neighbours of different materials), runs (the
//   materials in eight runs), culling (100,000 cubes, about 1 % in view); process CPU per frame.
//   BM_EngineTeardown/<count>: freeing the viewport of <count> cubes, as a game unloads a level;
//   BM_EngineTeardown/form-owned/<count>: the same with the cubes owned by the form that stays (as
//   a form file makes them), placed in the viewport.
// scripts/bench-peers (make bench-peers) runs it beside the peers. With PEER_PICTURES naming a
// folder, each frame case's picture is written there once (Engine-<layout>-<count>.png) to be
// compared with the peers'.
#include <benchmark/benchmark.h>

#include "peers/PeerScenes.h"

#include "lib/Vantrel.Engine.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using PeerBench::TLayout;
using PeerBench::TSetup;

namespace {

void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::Initialize();
    Gl::CurrentState().Reset();
}

class TBenchViewport : public TVantrelViewport {
    PLATFORM_CLASS(TBenchViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TBenchViewport, "ManyCubesBench") {}

// The camera's projection reaches from 1 to 1000, ten times the peers' 0.1 to 100: the engine's
// scene is the peers' ten times as large, which gives the same picture.
constexpr float SCALE = 10;

struct TCubesScene {
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    TForm* Form = Create<TForm>(Root.get());
    TBenchViewport* Viewport = Create<TBenchViewport>(Form);

    // AFormOwned: the form owns the cubes (as a form file makes them); else the viewport does.
    explicit TCubesScene(const TSetup& ASetup, bool AFormOwned = false) {
        const int side = PeerBench::FrameSize;
        Form->SetBounds(0, 0, side, side);
        Form->BackBuffer().SetSize(side, side);
        Viewport->SetBounds(0, 0, side, side);
        Viewport->SetColor(0xFF000000);
        std::vector<TVantrelDefaultMaterialSource*> sources;
        for (int k = 0; k < PeerBench::MaterialCount; ++k) {
            const PeerBench::TVec3 colour = PeerBench::MaterialColour(k);
            auto* source = Create<TVantrelDefaultMaterialSource>(Root.get());
            source->SetUseLighting(true);
            source->SetDiffuseF({colour.X, colour.Y, colour.Z, 1});
            source->SetAmbient(0xFF000000);
            source->SetSpecular(0xFF000000);
            source->SetEmissive(0xFF000000);
            sources.push_back(source);
        }
        // The cubes are the viewport's children: freeing the viewport frees them.
        for (int i = 0; i < ASetup.Count; ++i) {
            const PeerBench::TVec3 centre = PeerBench::CubeCentre(ASetup, i);
            auto* cube = Create<TVantrelCube>(AFormOwned ? static_cast<TComponent*>(Form) : Viewport);
            cube->SetWidth(PeerBench::CubeSide * SCALE);
            cube->SetHeight(PeerBench::CubeSide * SCALE);
            cube->SetDepth(PeerBench::CubeSide * SCALE);
            cube->SetOpaque(true);
            cube->Position()->SetPoint({centre.X * SCALE, centre.Y * SCALE, centre.Z * SCALE});
            cube->SetMaterialSource(sources[std::size_t(PeerBench::MaterialOf(ASetup, i))]);
            cube->SetParent(Viewport);
        }
        auto* light = Create<TLight>(Root.get());
        light->SetLightType(TLightType::Directional);
        light->SetParent(Viewport);
        auto* camera = Create<TCamera>(Root.get());
        camera->SetAngleOfView(PeerBench::FieldOfViewY);
        camera->Position()->SetPoint({0, 0, -PeerBench::CameraDistance(ASetup.Layout) * SCALE});
        camera->SetParent(Viewport);
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        while (CheckSynchronize()) {
        }
    }
    // One frame as the clock draws it: the scene into the renderer, read back into the frame
    // bitmap.
    void Frame() {
        Form->GetCanvas()->BeginScene();
        Viewport->DoRenderProc();
        Form->GetCanvas()->EndScene();
    }
};

void Frame(benchmark::State& AState, TSetup ASetup, std::string ACase) {
    StartEngine();
    {
        TCubesScene scene(ASetup);
        // As on the peers' side: the first frames make the programs and upload the geometry.
        for (int warmUp = 0; warmUp < 3; ++warmUp)
            scene.Frame();
        if (const char* folder = std::getenv("PEER_PICTURES"); folder && *folder)
            scene.Viewport->FrameBitmap()->SaveToFile(std::string(folder) + "/Engine-" + ACase + ".png");
        for (auto _ : AState)
            scene.Frame();
        // The cubes the last frame's main pass let through, as the peers count theirs.
        const TVantrelFrustum& frustum = scene.Viewport->CurrentFrustum();
        TBoundingBox bounds;
        int drawn = 0;
        for (std::size_t i = 0; i < scene.Viewport->RenderingList().size(); ++i)
            if (dynamic_cast<TVantrelCube*>(scene.Viewport->RenderingList()[i]) &&
                scene.Viewport->ListedDrawn(i, frustum, bounds))
                ++drawn;
        AState.counters["drawn"] = drawn;
    }
    while (CheckSynchronize()) {
    }
}

void Teardown(benchmark::State& AState, TSetup ASetup, bool AFormOwned) {
    StartEngine();
    for (auto _ : AState) {
        AState.PauseTiming();
        auto scene = std::make_unique<TCubesScene>(ASetup, AFormOwned);
        scene->Frame();
        AState.ResumeTiming();
        Free(scene->Viewport);
        AState.PauseTiming();
        scene.reset();
        while (CheckSynchronize()) {
        }
        AState.ResumeTiming();
    }
    AState.counters["cubes"] = ASetup.Count;
}

// The cases and names the peers' programs use, so that one table lines them up.
const bool Registered = [] {
    PeerBench::SteadyAllocator();
    for (const TSetup& setup : PeerBench::FrameCases()) {
        const std::string layout = PeerBench::LayoutName(setup.Layout), count = std::to_string(setup.Count);
        benchmark::RegisterBenchmark(("BM_EngineFrame/" + layout + "/" + count).c_str(), Frame, setup,
                                     layout + "-" + count)
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (bool formOwned : {false, true})
        for (int count : PeerBench::TeardownCounts)
            benchmark::RegisterBenchmark(
                ("BM_EngineTeardown/" + std::string(formOwned ? "form-owned/" : "") + std::to_string(count))
                    .c_str(),
                Teardown, TSetup{count, TLayout::Interleaved}, formOwned)
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
