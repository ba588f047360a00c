// The scenes other engines are compared on (bench/peers/ draws the same ones in each of them, from
// the same numbers in bench/peers/PeerScenes.h, and runs the same cases, bench/peers/PeerDriver.h):
// small cubes, each a mesh over one shared definition (copies of one model), lit materials, one
// directional light, a 64 x 64 frame. A frame is what an off-screen run of a game makes: the cubes
// that move are moved, the viewport is invalidated, and the application's loop paints the form
// (the viewport renders in its paint and is drawn into the form) and presents it.
//   BM_EngineFrame/<case>: process CPU per frame (interleaved, runs, culling, moved-2000,
//   moved-all, own-materials, shadowed); BM_EngineBuild, _Free, _Teardown, _Memory: see
//   PeerDriver.h. BM_EngineTeardown/form-owned/<count>: the level freed with the cubes owned by the
//   form that stays (as a form file makes them), placed in the viewport.
//   BM_EngineAnimate/step/<count>: the animation step of PeerAnimation.h's models, each a model
//   component loaded from one definition whose animation has a matrix track per node (its keys
//   the keys' turn then position), every model's animation stepped as the frame cache steps it.
// scripts/bench-peers (make bench-peers) runs every case in a process of its own beside the peers.
// With PEER_PICTURES naming a folder, each frame case's picture is written there once
// (Engine-<case>.png) to be compared with the peers'.
#include <benchmark/benchmark.h>

#include "peers/PeerDriver.h"

#include "lib/Vantrel.Engine.h"
#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Animation.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Model.h"
#include "lib/scene/Vantrel.Transform.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using PeerBench::TLayout;
using PeerBench::TSetup;
using PeerBench::TVec3;

namespace {

// The engine started once for the process, with an application on the off-screen window back end.
void StartEngine() {
    static const bool started = [] {
        Gl::EnsureCurrentContext();
        Vantrel::Initialize();
        Gl::CurrentState().Reset();
        SetWindowBackEnd(std::make_unique<TOffscreenWindowBackEnd>());
        static TObjectPtr<TApplication> application = CreateOwned<TApplication>();
        application->Initialize();
        return true;
    }();
    (void)started;
}

// The camera's projection reaches from 1 to 1000, ten times the peers' 0.1 to 100: the engine's
// scene is the peers' ten times as large, which gives the same picture.
constexpr float SCALE = 10;

TPoint3D Scaled(const TVec3& AValue) {
    return {AValue.X * SCALE, AValue.Y * SCALE, AValue.Z * SCALE};
}

// The peers' cube as a model's mesh: a model definition holding one static mesh definition (its
// geometry on the GPU once), which every cube's mesh loads.
std::unique_ptr<TModelDef> MakeCubeModel(TMeshDef*& ACube) {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    ACube = new TMeshDef(model.get());
    ACube->SetId("Cube");
    const auto& corners = PeerBench::CubeVertices();
    const auto& order = PeerBench::CubeIndices();
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal}, int(corners.size()));
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto& c = corners[i];
        vertices.SetVertex(int(i), {c.Position[0], c.Position[1], c.Position[2]});
        vertices.SetNormal(int(i), {c.Normal[0], c.Normal[1], c.Normal[2]});
    }
    // The engine's front faces wind clockwise: every triangle reversed.
    TIndexBuffer indices(int(order.size()), TIndexFormat::UInt16);
    for (std::size_t t = 0; t < order.size(); t += 3) {
        indices.SetIndex(int(t), order[t]);
        indices.SetIndex(int(t + 1), order[t + 2]);
        indices.SetIndex(int(t + 2), order[t + 1]);
    }
    ACube->SetVertexFormat(vertices.Format());
    ACube->SetVertices(&vertices);
    ACube->SetIndices(&indices);
    ACube->SetIsStatic(true);
    return model;
}

TVantrelDefaultMaterialSource* MakeSource(TComponent* AOwner, const TVec3& AColour) {
    auto* source = Create<TVantrelDefaultMaterialSource>(AOwner);
    source->SetUseLighting(true);
    source->SetDiffuseF({AColour.X, AColour.Y, AColour.Z, 1});
    source->SetAmbient(0xFF000000);
    source->SetSpecular(0xFF000000);
    source->SetEmissive(0xFF000000);
    return source;
}

// Turns ALight so that it shines along ADirection: its rotation angles searched, whole degrees
// first, then hundredths around the best.
void Aim(TLight* ALight, const TVec3& ADirection) {
    const TPoint3D wanted{ADirection.X, ADirection.Y, ADirection.Z};
    float bestX = 0, bestY = 0, bestError = 1e9f;
    const auto search = [&](float AFromX, float AFromY, float ASpan, float AStep) {
        const float x0 = AFromX, y0 = AFromY;
        for (float x = x0 - ASpan; x <= x0 + ASpan; x += AStep)
            for (float y = y0 - ASpan; y <= y0 + ASpan; y += AStep) {
                ALight->RotationAngle()->SetPoint({x, y, 0});
                const TPoint3D d = ALight->AbsoluteDirection().ToPoint3D().Normalize();
                const float error = (d - wanted).Length();
                if (error < bestError) {
                    bestError = error;
                    bestX = x;
                    bestY = y;
                }
            }
    };
    search(0, 0, 180, 1);
    search(bestX, bestY, 1, 0.01f);
    ALight->RotationAngle()->SetPoint({bestX, bestY, 0});
}

class TEngineScene final : public PeerBench::TPeerScene {
public:
    // AFormOwned: the form owns the cubes (as a form file makes them); else the viewport does.
    explicit TEngineScene(const TSetup& ASetup, bool AFormOwned = false)
        : FSetup(ASetup), FFormOwned(AFormOwned) {
        const int side = PeerBench::FrameSize;
        FForm->SetBounds(0, 0, side, side);
        FViewport->SetBounds(0, 0, side, side);
        FViewport->SetColor(0xFF000000);
        // The viewport renders in the form's paint.
        FViewport->SetUseFixedFrameRate(false);
        FViewport->SetParent(FForm);
        FModel = MakeCubeModel(FCube);
        for (int k = 0; k < PeerBench::MaterialCount; ++k)
            FSources.push_back(MakeSource(FRoot.get(), PeerBench::MaterialColour(k)));
        auto* light = Create<TLight>(FRoot.get());
        light->SetLightType(TLightType::Directional);
        light->SetParent(FViewport);
        Aim(light, PeerBench::LightDirection(ASetup.Layout));
        if (ASetup.Layout == TLayout::Shadowed) {
            auto* map = Create<TVantrelRenderPassSMStoreDepth>(FRoot.get());
            map->SetLight(light);
            map->SetViewportScale(1);
            map->SetMapSize({PeerBench::ShadowMapSize, PeerBench::ShadowMapSize});
            map->SetViewport(FViewport);
            FSources.push_back(MakeSource(FRoot.get(), PeerBench::GroundColour));
            for (TVantrelDefaultMaterialSource* source : FSources) {
                source->SetShadows(true);
                source->SetShadowMethod(TVantrelShadowMethod::ShadowMapping);
                source->SetMainShadowMapPass(map);
            }
            TVantrelMesh* ground = AddMesh({0, 0, PeerBench::GroundZ}, FSources.back());
            ground->Scale()->SetPoint({PeerBench::GroundSide * SCALE, PeerBench::GroundSide * SCALE,
                                       PeerBench::GroundDepth * SCALE});
        }
        auto* camera = Create<TCamera>(FRoot.get());
        camera->SetAngleOfView(PeerBench::FieldOfViewY);
        camera->Position()->SetPoint({0, 0, -PeerBench::CameraDistance(ASetup.Layout) * SCALE});
        camera->SetParent(FViewport);
        FViewport->SetCamera(camera);
        FViewport->SetUsingDesignCamera(false);
        FForm->Show();
        while (CheckSynchronize()) {
        }
    }
    ~TEngineScene() override {
        FRoot.reset();
        FModel.reset();
        while (CheckSynchronize()) {
        }
    }

    void Build() override {
        const float side = PeerBench::CubeSideOf(FSetup) * SCALE;
        FMeshes.resize(std::size_t(FSetup.Count));
        for (int i = 0; i < FSetup.Count; ++i) {
            TMaterialSource* source =
                FSetup.Layout == TLayout::OwnMaterials
                    ? MakeSource(FRoot.get(), PeerBench::CubeColour(FSetup, i))
                    : static_cast<TMaterialSource*>(FSources[std::size_t(PeerBench::MaterialOf(FSetup, i))]);
            TVantrelMesh* mesh = AddMesh(PeerBench::CubeCentre(FSetup, i), source);
            mesh->Scale()->SetPoint({side, side, side});
            FMeshes[std::size_t(i)] = mesh;
        }
    }

    void Place(int AIndex, const TVec3& ACentre) override {
        FMeshes[std::size_t(AIndex)]->Position()->SetPoint(Scaled(ACentre));
    }

    void FreeCube(int AIndex) override {
        Free(FMeshes[std::size_t(AIndex)]);
        FMeshes[std::size_t(AIndex)] = nullptr;
    }

    // What an off-screen run's loop does for a frame: the viewport invalidated (a still scene
    // asks for its frame), messages handled and the form painted and presented.
    void Frame() override {
        FViewport->Repaint();
        Application->ProcessMessages();
        if (Pictures())
            ReadPicture();
    }

    int DrawnLastFrame() override {
        // The cubes the last frame's main pass let through, as the peers count theirs.
        if (!FViewport)
            return -1;
        const TVantrelFrustum& frustum = FViewport->CurrentFrustum();
        TBoundingBox bounds;
        int drawn = 0;
        for (std::size_t i = 0; i < FViewport->RenderingList().size(); ++i)
            if (dynamic_cast<TVantrelMesh*>(FViewport->RenderingList()[i]) &&
                FViewport->ListedDrawn(i, frustum, bounds))
                ++drawn;
        return drawn;
    }

    // The engine's objects (meshes, their positions, material sources) live in the object heap.
    double ObjectStoreBytes() const override { return double(TObjectHeap::BlockBytesInUse()); }

    // The level unloaded: the viewport freed with the form alive.
    void Teardown() override {
        Free(FViewport);
        FViewport = nullptr;
        FMeshes.clear();
    }

private:
    TVantrelMesh* AddMesh(const TVec3& ACentre, TMaterialSource* ASource) {
        auto* mesh = Create<TVantrelMesh>(FFormOwned ? static_cast<TComponent*>(FForm) : FViewport);
        mesh->LoadFromDefinition(FCube);
        mesh->SetOpaque(true);
        mesh->Position()->SetPoint(Scaled(ACentre));
        mesh->SetMaterialSource(ASource);
        mesh->SetParent(FViewport);
        return mesh;
    }
    static bool Pictures() {
        static const bool wanted = [] {
            const char* folder = std::getenv("PEER_PICTURES");
            return folder && *folder;
        }();
        return wanted;
    }
    // The frame bitmap into Pixels, bottom row first as the peers read theirs back.
    void ReadPicture() {
        TBitmap* frame = FViewport->FrameBitmap();
        TBitmapData data;
        if (!frame || !frame->Map(TMapAccess::Read, data))
            return;
        const int size = PeerBench::FrameSize;
        for (int y = 0; y < size && y < frame->Height(); ++y)
            for (int x = 0; x < size && x < frame->Width(); ++x) {
                const TAlphaColor c = data.GetPixel(x, y);
                unsigned char* p = &Pixels[std::size_t(((size - 1 - y) * size + x) * 4)];
                p[0] = (c >> 16) & 0xFF;
                p[1] = (c >> 8) & 0xFF;
                p[2] = c & 0xFF;
                p[3] = (c >> 24) & 0xFF;
            }
        frame->Unmap(data);
    }

    // Before anything of the engine is made.
    bool FStarted = (StartEngine(), true);
    TSetup FSetup;
    bool FFormOwned;
    TObjectPtr<TComponent> FRoot = CreateOwned<TComponent>(nullptr);
    TForm* FForm = Create<TForm>(FRoot.get());
    TVantrelViewport* FViewport = Create<TVantrelViewport>(FForm);
    std::unique_ptr<TModelDef> FModel;
    TMeshDef* FCube = nullptr;
    std::vector<TVantrelDefaultMaterialSource*> FSources;
    std::vector<TVantrelMesh*> FMeshes;
};

// The animated models: one definition of NodesPerModel mesh nodes in chains and an animation
// "walk" with a looping matrix track per node, loaded by every model.
class TEngineAnimation final : public PeerBench::TPeerAnimation {
public:
    explicit TEngineAnimation(int AModels) {
        using namespace PeerBench;
        const auto def = std::make_shared<TModelDef>(nullptr, nullptr);
        def->SetId("walker");
        auto* walk = new TAnimationDef(def.get());
        walk->SetId("walk");
        def->AddAnimation(walk);
        std::vector<TMeshDef*> nodes;
        for (int n = 0; n < NodesPerModel; ++n) {
            const int parent = ParentNode(n);
            auto* node = parent < 0 ? new TMeshDef(def.get()) : new TMeshDef(nodes[size_t(parent)]);
            node->SetId("node" + std::to_string(n));
            if (parent < 0)
                def->AddMesh(node);
            else
                nodes[size_t(parent)]->AddMesh(node);
            nodes.push_back(node);
            auto* stage = new TAnimationStageDef(walk);
            stage->SetId("stage" + std::to_string(n));
            stage->SetReference(node);
            walk->AddStage(stage);
            auto* track = new TTransformationInterpolatorDef(stage);
            track->SetId("track" + std::to_string(n));
            track->SetDuration(AnimationSeconds);
            track->SetLoop(true);
            for (int k = 0; k < KeysPerTrack; ++k) {
                const PeerBench::TVec3 p = KeyPosition(n, k);
                track->AddKey(KeyTime(k),
                              TMatrix3D::CreateRotationZ(KeyAngle(n, k)) *
                                  TMatrix3D::CreateTranslation({p.X, p.Y, p.Z}),
                              TInterpolationType::Linear);
            }
            stage->AddInterpolator(track);
        }
        for (int m = 0; m < AModels; ++m) {
            auto* model = Create<TVantrelModel>(FRoot.get());
            model->LoadFromDefinition(def);
            TVantrelAnimation* animation = model->GetAnimationManager()->GetAnimation("walk");
            if (!animation)
                throw std::runtime_error("the model has no animation \"walk\"");
            // The first step starts the model at its phase.
            animation->Skeleton()->ProcessAnimationRemote(0, ModelPhase(m));
            FAnimations.push_back(animation);
            for (int n = 0; n < NodesPerModel; ++n) {
                auto* node = dynamic_cast<TVantrelTransform*>(
                    model->FindControlByDeepSearch("node" + std::to_string(n)));
                if (!node)
                    throw std::runtime_error("a model node was not found");
                FNodes.push_back(node);
            }
        }
    }

    void Step(float ASeconds) override {
        for (TVantrelAnimation* animation : FAnimations)
            animation->Skeleton()->ProcessAnimationRemote(0, ASeconds);
    }

    PeerBench::TVec3 LocalPosition(int AModel, int ANode) override {
        const TMatrix3D m = FNodes[size_t(AModel * PeerBench::NodesPerModel + ANode)]->GetTransformMatrix();
        return {m.m41, m.m42, m.m43};
    }

    float TurnAboutZ(int AModel, int ANode) override {
        const TMatrix3D m = FNodes[size_t(AModel * PeerBench::NodesPerModel + ANode)]->GetTransformMatrix();
        return std::atan2(m.m12, m.m11);
    }

private:
    TObjectPtr<TComponent> FRoot = CreateOwned<TComponent>(nullptr);
    std::vector<TVantrelAnimation*> FAnimations;
    std::vector<TVantrelTransform*> FNodes;
};

const bool Registered = [] {
    using namespace PeerBench;
    RegisterCases(
        "Engine", [](const TSetup& ASetup) { return std::make_unique<TEngineScene>(ASetup); }, true);
    for (int count : TeardownCounts)
        benchmark::RegisterBenchmark(("BM_EngineTeardown/form-owned/" + std::to_string(count)).c_str(),
                                     [count](benchmark::State& AState) {
                                         RunTeardown(AState, TSetup{count, TLayout::Interleaved},
                                                     [](const TSetup& ASetup) {
                                                         return std::make_unique<TEngineScene>(ASetup, true);
                                                     });
                                     })
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    RegisterAnimationCases("Engine", [](int AModels) { return std::make_unique<TEngineAnimation>(AModels); });
    return true;
}();

} // namespace
