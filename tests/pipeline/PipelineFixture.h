// A stand-in viewport for renderers and passes: a component of a given size, scale and colour
// that keeps a pass list, a main and a current renderer, and records what passes ask of it.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "GlFixture.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/objects/Platform.Classes.h"

namespace VantrelTest {

// Renderers make their contexts through the engine's registered context class, whose one shared
// context cannot be made again once the engine shut down: every suite here keeps the engine up.
class TPipelineTest : public TGlTest {
public:
    static void TearDownTestSuite() {}
};

// Their class descriptions are in Renderer_gl_test.cpp.
class TFakeRenderViewport : public Platform::TComponent, public Vantrel::IVantrelRenderViewport {
    PLATFORM_CLASS(TFakeRenderViewport, Platform::TComponent)
public:
    explicit TFakeRenderViewport(Platform::TComponent* AOwner) : TComponent(AOwner) {}

    float Width = 64, Height = 48, Scale = 1;
    Platform::TAlphaColor Color = 0xFF000000;
    Platform::TContext3D* Context = nullptr;
    Vantrel::TRenderer* Main = nullptr;
    Vantrel::TRenderer* Current = nullptr;
    Platform::TCamera* Camera = nullptr;
    std::vector<Vantrel::TVantrelRenderPassController*> Passes;
    std::vector<Platform::TContext3D*> LightsAppliedTo;
    // What the frame draws, when a test says so.
    std::optional<Platform::TBoundingBox> DrawnBounds;

    Platform::TComponent* ViewportComponent() override { return this; }
    float GetViewportWidth() override { return Width; }
    float GetViewportHeight() override { return Height; }
    float GetRenderScale() override { return Scale; }
    Platform::TAlphaColor GetViewportColor() override { return Color; }
    Platform::TContext3D* GetRenderContext() override {
        return Context ? Context : Current ? Current->SharedContext() : nullptr;
    }
    Vantrel::TRenderer* GetMainRenderer() override { return Main; }
    Vantrel::TRenderer* GetCurrentRenderer() override { return Current; }
    void SetCurrentRenderer(Vantrel::TRenderer* ARenderer) override { Current = ARenderer; }
    void ApplyLightSettings(Platform::TContext3D* AContext) override { LightsAppliedTo.push_back(AContext); }
    Platform::TCamera* GetRenderCamera() override { return Camera; }
    void AddRenderPass(Vantrel::TVantrelRenderPassController* APass) override {
        if (std::find(Passes.begin(), Passes.end(), APass) == Passes.end())
            Passes.push_back(APass);
        UpdateRenderPasses();
    }
    void RemoveRenderPass(Vantrel::TVantrelRenderPassController* APass) override {
        std::erase(Passes, APass);
    }
    bool GetDrawnBounds(Platform::TBoundingBox& ABox) override {
        if (DrawnBounds)
            ABox = *DrawnBounds;
        return DrawnBounds.has_value();
    }
    void UpdateRenderPasses() override {
        for (Vantrel::TVantrelRenderPassController* pass : std::vector(Passes))
            pass->UpdateRenderPass();
    }
};

// A pass with nothing of its own: the base's behaviour.
class TPlainPass : public Vantrel::TVantrelRenderPassController {
    PLATFORM_CLASS(TPlainPass, Vantrel::TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;

protected:
    void CreateMaterialSource() override {}
};

} // namespace VantrelTest
