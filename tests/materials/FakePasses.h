// Render-pass controllers that stand in for the viewport's: each answers with the output texture,
// texture matrix, bias and input pass a test gives it. Classes of one kind per pass class the
// materials tell apart; VANTREL_IMPLEMENT_FAKE_PASSES goes into one test file of an executable.
#pragma once

#include "lib/pipeline/Vantrel.RenderPasses.h"
#include "platform/objects/Platform.Classes.h"

namespace VantrelTest {

// Lets a test decide what a render pass answers by setting plain public fields, while the object
// still derives from the real controller class it imitates. The template overrides the
// controller's methods on top of any such base: the getters hand back the fields, and the drawing
// hooks have empty bodies, so no rendering context is touched. One macro then derives a named
// class per base, and a second one defines and registers those classes for the executable. The
// constructor sets the frame count to 1, so a fake counts as drawn from the start.
template <class TBase> class TFakePassOf : public TBase {
public:
    // A fake stands for a pass that has drawn a frame: materials read no map of a pass that has not.
    explicit TFakePassOf(Platform::TComponent* AOwner) : TBase(AOwner, "") { this->FFrameCount = 1; }

    // The pass only borrows this pointer and frees nothing, so the test must keep the texture
    // alive while the pass can be asked for it. It is null until set, and GetOutputTexture then
    // returns null.
    Platform::TTexture* Output = nullptr;
    Platform::TMatrix3D Matrix = Platform::TMatrix3D::Identity;
    // As long as this stays the identity, GetTextureMatrix gives the same matrix with and without
    // bias. A test that must tell the two calls apart has to set it.
    Platform::TMatrix3D Bias = Platform::TMatrix3D::Identity;
    // Links fakes into a chain, for example a blur pass to the depth pass it reads. Borrowed like
    // Output.
    Vantrel::IVantrelRenderPassController* Input = nullptr;
    // The light the pass's map is made from.
    Platform::TLight* Caster = nullptr;

    Vantrel::TRenderPassRenderingProc RenderProc() const override {
        return Vantrel::TRenderPassRenderingProc::DefaultRendering;
    }
    Vantrel::TRenderPassMethod Method() const override { return Vantrel::TRenderPassMethod::RenderListToFBO; }
    std::int32_t Iterations() const override { return 0; }
    bool RenderingSkipped() const override { return false; }
    // The id is read from the component's name on each call, so renaming a fake changes its id
    // too.
    std::string Id() const override { return this->Name(); }
    // Left empty so that calls through this method do not move the count away from the 1 set in
    // the constructor.
    void IncFrameCount() override {}
    void ResetSkippedRendering() override {}
    void BeginRenderPassRendering(Platform::TContext3D*, Platform::TAlphaColor, float,
                                  std::uint32_t) override {}
    void EndRenderPassRendering(Platform::TContext3D*) override {}
    Platform::TPoint ComputeRenderingSize(Platform::TContext3D*, int, int) override { return {0, 0}; }
    void RenderToContext(Platform::TContext3D*, Platform::TTexture*, const Platform::TRectF&,
                         const Platform::TPointF&) override {}
    Platform::TTexture* GetOutputTexture() override { return Output; }
    // The order of the factors matters, since matrix products do not commute. If Matrix scales x
    // by 2 and Bias scales it by 0.5, the result scales x by 1 with bias and by 2 without.
    Platform::TMatrix3D GetTextureMatrix(Platform::TContext3D*, bool AUseBias) override {
        return AUseBias ? Matrix * Bias : Matrix;
    }
    Vantrel::IVantrelRenderPassController* GetInputPass() override { return Input; }
    Platform::TLight* CastingLight() const override { return Caster; }
    // No shader exists to return, because CreateMaterialSource below builds none.
    Platform::TMaterialSource* GetShader() override { return nullptr; }
    bool IsPrimitivesKindSupported(Vantrel::TVantrelPrimitivesKind) override { return true; }
    void DoOnBeginRenderPassEvent(Platform::TContext3D*, int, Vantrel::TRenderPass*) override {}
    void DoOnEndRenderPassEvent(Platform::TContext3D*, int, Vantrel::TRenderPass*) override {}

protected:
    void CreateMaterialSource() override {}
};

// PLATFORM_CLASS is given the real controller as parent, not the template between them. The
// inherited constructor takes just the owner, so each base must accept an owner and a string,
// which the template's constructor passes on.
#define VANTREL_FAKE_PASS(AName, ABase)                                                                      \
    class AName : public TFakePassOf<Vantrel::ABase> {                                                       \
        PLATFORM_CLASS(AName, Vantrel::ABase)                                                                \
    public:                                                                                                  \
        using TFakePassOf<Vantrel::ABase>::TFakePassOf;                                                      \
    };

VANTREL_FAKE_PASS(TFakePlainPass, TVantrelRenderPassController)
VANTREL_FAKE_PASS(TFakeCustomDepthPass, TVantrelRenderPassCustomDepth)
VANTREL_FAKE_PASS(TFakeShadowMapPass, TVantrelRenderPassSMStoreDepth)
VANTREL_FAKE_PASS(TFakeVSMDepthPass, TVantrelRenderPassVSMStoreDepth)
VANTREL_FAKE_PASS(TFakeVSMBlurPass, TVantrelRenderPassVSMBlur)
VANTREL_FAKE_PASS(TFakeReflectionPass, TVantrelRenderPassReflection)
VANTREL_FAKE_PASS(TFakeRefractionPass, TVantrelRenderPassRefraction)
VANTREL_FAKE_PASS(TFakeEnvironmentPass, TVantrelRenderPassEnvironment)

#undef VANTREL_FAKE_PASS

// Registers the fakes for form files (in the file that expands it).
#define VANTREL_IMPLEMENT_FAKE_PASSES                                                                        \
    PLATFORM_IMPLEMENT_CLASS(TFakePlainPass, "Tests.FakePasses") {}                                          \
    PLATFORM_IMPLEMENT_CLASS(TFakeCustomDepthPass, "Tests.FakePasses") {}                                    \
    PLATFORM_IMPLEMENT_CLASS(TFakeShadowMapPass, "Tests.FakePasses") {}                                      \
    PLATFORM_IMPLEMENT_CLASS(TFakeVSMDepthPass, "Tests.FakePasses") {}                                       \
    PLATFORM_IMPLEMENT_CLASS(TFakeVSMBlurPass, "Tests.FakePasses") {}                                        \
    PLATFORM_IMPLEMENT_CLASS(TFakeReflectionPass, "Tests.FakePasses") {}                                     \
    PLATFORM_IMPLEMENT_CLASS(TFakeRefractionPass, "Tests.FakePasses") {}                                     \
    PLATFORM_IMPLEMENT_CLASS(TFakeEnvironmentPass, "Tests.FakePasses") {}                                    \
    [[maybe_unused]] static const bool GFakePassesRegistered = [] {                                          \
        Platform::RegisterClasses({TFakePlainPass::StaticClass(), TFakeCustomDepthPass::StaticClass(),       \
                                   TFakeShadowMapPass::StaticClass(), TFakeVSMDepthPass::StaticClass(),      \
                                   TFakeVSMBlurPass::StaticClass(), TFakeReflectionPass::StaticClass(),      \
                                   TFakeRefractionPass::StaticClass(),                                       \
                                   TFakeEnvironmentPass::StaticClass()});                                    \
        return true;                                                                                         \
    }();

} // namespace VantrelTest
