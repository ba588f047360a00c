// A small back end for the engine's context in tests without GL: it records what the context asks
// of it, keeps the viewport it is given, and answers the class-wide queries from settable values.
// Frame buffers push and pop themselves on the context's stack as the real ones do; the fake
// controller records the calls a pass makes.
#pragma once

#include "lib/context/Vantrel.Context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ContextTest {

using namespace Vantrel;
using namespace Platform;

// What the context and its passes did, in order.
inline std::vector<std::string> Calls;

// The answers of the test classes. Each descriptor answers from its own record, so a test can
// tell which class answered.
struct TAnswers {
    // Starts as "vendor 1" or "vendor 2" for the two classes below; a test may overwrite it.
    std::string Vendor;
    // Error flags waiting to be read; a test sets them and the next query takes them away.
    std::uint64_t PendingErrors = 0;
    int MaxDrawBuffers = 8;
};

// Each N has its own static record, so changing the answers of one class leaves the other's alone.
// The record lives as long as the process, so a changed value carries over to later tests unless
// it is put back.
template <int N> struct TTestAnswers : TVantrelContextClass {
    static inline TAnswers Answers{"vendor " + std::to_string(N)};

    // No GL object is made: 1 merely marks a texture as initialized, and finalizing sets it back
    // to 0.
    void DoInitializeTexture(TTexture* ATexture) const override { ATexture->SetHandle(1); }
    void DoFinalizeTexture(TTexture* ATexture) const override { ATexture->SetHandle(0); }
    void DoUpdateTexture(TTexture*, const void*, int) const override {}
    void DoInitializeShader(TContextShader*) const override {}
    void DoFinalizeShader(TContextShader*) const override {}

    void PlatformSetTextureFiltering(TTexture*, TTextureStyles, std::uint32_t, std::int32_t) const override {}
    void PlatformSetPixelState(int, int, int, int, int) const override {}
    void PlatformUnsetPixelState() const override {}
    bool PlatformIsContextAvailable() const override { return true; }
    std::string PlatformGetVendorName() const override { return Answers.Vendor; }
    std::string PlatformGetRendererName() const override { return "renderer " + std::to_string(N); }
    std::string PlatformGetVersion() const override { return "4.3"; }
    std::string PlatformGetExtensionString() const override { return "GL_A GL_B"; }
    // Forwards to the overload below, so asking without wanting the value also clears the pending
    // flags.
    bool PlatformHasAnyErrors() const override {
        std::uint64_t error;
        return PlatformHasAnyErrors(error);
    }
    // Reading the flags clears them, as GL does.
    bool PlatformHasAnyErrors(std::uint64_t& AError) const override {
        // With PendingErrors at 5, the first call reports 5 and returns true; a second reports 0
        // and returns false.
        AError = std::exchange(Answers.PendingErrors, 0);
        return AError != 0;
    }
    TContextShaderArch PlatformGetShaderArch() const override { return TContextShaderArch::GLSL; }
    // Depends on N, so the number tells the classes apart: 1000 for TTestContext, 2000 for
    // TOtherTestContext.
    int PlatformMaxTextureSize() const override { return 1000 * N; }
    int PlatformMaxTexture3DSize() const override { return 2048; }
    int PlatformTextureUnitCount() const override { return 32; }
    int PlatformMaxTextureImageUnits() const override { return 16; }
    int PlatformMaxVertexShaderUniformBlocks() const override { return 14; }
    int PlatformMaxFragmentShaderUniformBlocks() const override { return 15; }
    int PlatformMaxUniformBlockSize() const override { return 65536; }
    int PlatformMaxDrawBuffers() const override { return Answers.MaxDrawBuffers; }
    int PlatformMaxLightCount() const override { return 32; }
    TContextStyles PlatformStyle() const override { return {TContextStyle::RenderTargetFlipped}; }
    // True for the first class only, which gives the two descriptors a differing yes-or-no answer
    // as well.
    bool PlatformTextureCompressionAllowed() const override { return N == 1; }

    void CreateSharedContext() const override {}
    void DestroySharedContext() const override {}
    // Units are numbered consecutively from the base value, so index 3 gives 0x84C3. The index is
    // not checked.
    std::uint32_t GetTextureByTextureIndex(int AIndex) const override {
        return 0x84C0u + std::uint32_t(AIndex);
    }
    // Besides answering, this sets a static flag of the context class. It stays set after the call
    // and is seen by every context, not just the one that asked.
    TBlendSetting GetDefaultBlending() const override {
        TVantrelContext::FDefaultBlendingDetected = true;
        return TBlendSetting::CreateForFMX();
    }
};

// A frame buffer that binds by pushing itself on the engine context's stack.
class TTestFrameBuffer : public TFrameBufferObject {
public:
    // The texture is borrowed, not owned, and must outlive its use here.
    explicit TTestFrameBuffer(std::string AName, TTexture* ATexture = nullptr)
        : Name(std::move(AName)), Texture(ATexture) {}

    bool IsValid() const override { return true; }
    // The call is recorded for any context, but only an engine context has a stack to push on. A
    // null or foreign context leaves just the record.
    void Bind(TContext3D* AContext) override {
        Calls.push_back("bind " + Name);
        if (auto* context = dynamic_cast<TVantrelContext*>(AContext))
            context->PushFBO(this);
    }
    // PopFBO is not told which buffer to remove, so nested buffers must be unbound in the reverse
    // order of binding.
    void Unbind(TContext3D* AContext) override {
        Calls.push_back("unbind " + Name);
        if (auto* context = dynamic_cast<TVantrelContext*>(AContext))
            context->PopFBO();
    }
    // Every attachment is recorded with the number of its target, but only the one for Color_0 is
    // remembered. GetTextureByRenderTarget accordingly answers null for the other targets.
    void AttachTexture(TContext3D*, TTexture* ATexture, TRenderTarget ATarget) override {
        Calls.push_back("attach " + Name + " " + std::to_string(int(ATarget)));
        if (ATarget == TRenderTarget::Color_0)
            Texture = ATexture;
    }
    TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const override {
        return ATarget == TRenderTarget::Color_0 ? Texture : nullptr;
    }
    // Buffer 5 at 64 by 32 on the default buffer is recorded as "depth default 5 64x32".
    void AttachDepthBuffer(std::uint32_t ABufId, const TPoint& ASize) override {
        Calls.push_back("depth " + Name + " " + std::to_string(ABufId) + " " + std::to_string(ASize.X) + "x" +
                        std::to_string(ASize.Y));
    }
    // A fixed value, independent of what AttachDepthBuffer was given.
    std::uint32_t DepthBuf() const override { return 77; }
    // Records the request only; the attached texture keeps its size.
    void Resize(int AWidth, int AHeight) override {
        Calls.push_back("resize " + Name + " " + std::to_string(AWidth) + "x" + std::to_string(AHeight));
    }

    std::string Name;
    TTexture* Texture;
};

// The shared body of both test contexts. Drawing and state hooks are mostly empty, while those a
// test looks at write to Calls or to fields. Scene begin and end still run the engine's own code,
// so that its logic is what gets tested.
class TTestContextBase : public TVantrelContext {
public:
    using TVantrelContext::TVantrelContext;

    // The answer of Valid; clear it to act out a context that cannot be used.
    bool IsValid = true;
    // The answer of DoBeginSceneIntermediate; clear it to make that step report failure.
    bool Intermediate = true;
    // The viewport GL would hold.
    TVantrelContextSize Viewport{0, 0, 1, 1};
    // A view of the buffer owned by FDefaultFrameBuf. It is null until MakeDefaultFrameBuffer runs
    // and is valid only while that owner keeps the buffer.
    TTestFrameBuffer* Default = nullptr;

    bool Valid() override { return IsValid; }

    // The raw pointer is taken before the move, which leaves the local owner empty. Calling this
    // again destroys the earlier buffer and redirects Default to the new one.
    void MakeDefaultFrameBuffer() {
        auto frameBuffer = std::make_unique<TTestFrameBuffer>("default", FTexture);
        Default = frameBuffer.get();
        FDefaultFrameBuf = std::move(frameBuffer);
    }
    // This buffer has no texture, so its Color_0 lookup gives null until one is attached.
    void MakeTranslucentFrameBuffer() { FTranslucentBuf = std::make_unique<TTestFrameBuffer>("translucent"); }
    // Exposes the depth of the protected state stack, so a test can compare it before and after a
    // call to see whether pushes and pops balance.
    int StateStackDepth() const { return static_cast<int>(FStateStack.size()); }

    // Writes slot 0 only; the other slots keep their settings.
    void SetGlobalBlending(const TBlendSetting& ASetting) override { FBlendingBuffers[0] = ASetting; }
    // As the OpenGL class stores them: only below the driver's draw-buffer count.
    void SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) override {
        // An index outside the array is ignored, which keeps the write below within bounds.
        if (AIndex < 0 || AIndex >= VANTREL_MAX_BLEND_SETTINGS)
            return;
        // An index the array has but the driver does not gets a disabled setting instead of the
        // one passed. With FMaxDrawBuffers at 4, index 3 stores ASetting, while index 4 stores
        // Create(false).
        FBlendingBuffers[std::size_t(AIndex)] =
            AIndex < FMaxDrawBuffers ? ASetting : TBlendSetting::Create(false);
    }
    void EnableBlendingBuffers() override {}
    void DisableBlendingBuffers() override {}
    // Gives each flag its own bit by its position in the enumeration: position 0 gives 1, position
    // 3 gives 8.
    std::uint32_t GetMemoryBarrierBitValue(TMemoryBarrierFlag AFlag) override { return 1u << int(AFlag); }
    void SetMemoryBarrierBits(TMemoryBarrierFlags) override {}
    void SetMemoryBarrierBit(TMemoryBarrierFlag) override {}
    void FetchMemoryBarrierBit() override {}
    // Copies the tracked viewport into the engine's field. It has to run before SetContextSize,
    // which overwrites Viewport.
    void StorePreviousContextSize() override { FOldViewport = Viewport; }
    // The record holds only the size; the origin has to be checked through Viewport.
    void SetContextSize(int AX, int AY, int AWidth, int AHeight) override {
        Viewport = {AX, AY, AWidth, AHeight};
        Calls.push_back("viewport " + std::to_string(AWidth) + "x" + std::to_string(AHeight));
    }
    // Goes through the overload above, so either form leaves exactly one identical record.
    void SetContextSize(const TVantrelContextSize& ASize) override {
        SetContextSize(ASize.X, ASize.Y, ASize.Width, ASize.Height);
    }
    void GetContextSize(TVantrelContextSize& ASize) override { ASize = Viewport; }
    void SetFlatShading() override {}
    void SetSmoothShading() override {}
    // Overriding this overload would hide the inherited ones of the same name, hence the using
    // declaration after it.
    void DrawScreenRectangle(const TAlphaColorF&) override {}
    using TVantrelContext::DrawScreenRectangle;
    void BeginOrtho(float, float, float, float, float, float) override {}
    void BeginOrtho(const TOrthographicData&) override {}
    void EndOrtho() override {}

protected:
    // Creates no frame buffers; a test that needs them calls MakeDefaultFrameBuffer or
    // MakeTranslucentFrameBuffer itself.
    void DoCreateBuffer() override { Calls.push_back("create buffers"); }
    bool DoBeginSceneIntermediate() override { return Intermediate; }
    // Recorded before the engine's code runs, so whatever that code records, such as an unbind,
    // comes after "end scene".
    void DoEndScene() override {
        Calls.push_back("end scene");
        TVantrelContext::DoEndScene();
    }
    // Written first for the same reason: a bind made by the engine's scene start follows "begin
    // scene" in the list.
    bool DoBeginScene() override {
        Calls.push_back("begin scene");
        return TVantrelContext::DoBeginScene();
    }
    void DoSetContextStates(const TContextStates&) override {}
    void DoClearEx(TRenderTargets, TAlphaColor, float, std::uint32_t) override {}
    void DoClearBufferFloat(int, const TAlphaColorF&) override {}
    void DoSetTwoSidedRendering(TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx,
                                TStencilOpEx, std::uint32_t, std::uint32_t) override {}
    void DoSetPolygonOffsetFill(TPolygonOffsetFill, float, float) override {}
    void DoSetSmoothMode(const TSmoothSetting&) override {}
    void DoSetPointSprites(bool) override {}
    void DoSetPointSpriteTextureMode() override {}
    // Records which variable was set, not its value, so a test can check names and order only.
    void DoSetShaderVariableMatrix(const std::string& AName, const TMatrix3D&) override {
        Calls.push_back("matrix " + AName);
    }
    void DoSetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>&) override {
        Calls.push_back("int " + AName);
    }
};

class TTestContext;
class TOtherTestContext;

// The usual class under test. Its descriptor takes its answers from TTestAnswers<1>.
class TTestContext : public TTestContextBase {
    PLATFORM_CLASS(TTestContext, TTestContextBase)
public:
    using TClassDescriptor = TContextClassOf<TTestContext, TTestAnswers<1>>;
    using TTestContextBase::TTestContextBase;
};

// Behaves like TTestContext but answers from TTestAnswers<2>, so a test can tell whether a query
// went to the right class.
class TOtherTestContext : public TTestContextBase {
    PLATFORM_CLASS(TOtherTestContext, TTestContextBase)
public:
    using TClassDescriptor = TContextClassOf<TOtherTestContext, TTestAnswers<2>>;
    using TTestContextBase::TTestContextBase;
};

// The class tables, defined here because every test file of the area shares these classes.
inline const TClassInfo* TTestContext::StaticClass() {
    // Built on the first call and kept. Because the function is inline, all test files share this
    // one object, so comparing class pointers works across them. The empty callback adds nothing
    // to the table.
    static const TClassInfo info =
        TClassBuilder<TTestContext>::Build("TTestContext", "ContextTest", [](auto&) {});
    return &info;
}

// Needs its own table: sharing the one above would make both contexts look like the same class.
inline const TClassInfo* TOtherTestContext::StaticClass() {
    static const TClassInfo info =
        TClassBuilder<TOtherTestContext>::Build("TOtherTestContext", "ContextTest", [](auto&) {});
    return &info;
}

// A texture context of the test class on a texture of the given size.
struct TTestTarget {
    // Width and height differ by default, so swapping them shows up in sizes such as "viewport
    // 64x32".
    explicit TTestTarget(int AWidth = 64, int AHeight = 32) {
        Texture.SetSize(AWidth, AHeight);
        // Asks the class descriptor directly, so no context class has to be registered with the
        // manager first.
        Context = ContextClassOf<TTestContext>()->CreateFromTexture(&Texture, TMultisample::None, true);
    }
    // The cast is unchecked; it holds because the constructor creates the context through the
    // descriptor of TTestContext. Replacing Context with another class would break both operators.
    TTestContext& operator*() const { return static_cast<TTestContext&>(*Context); }
    TTestContext* operator->() const { return static_cast<TTestContext*>(Context.get()); }

    // Must stay above Context: members are destroyed in reverse order, so the context goes before
    // the texture it was created on.
    TTexture Texture;
    TObjectPtr<TContext3D> Context;
};

// A render-pass controller that records what the pass asks of it.
class TFakeController : public TObject, public IVantrelRenderPassController {
public:
    // The id starts each recorded line, which keeps several controllers apart in one list.
    explicit TFakeController(std::string AId) : FId(std::move(AId)) {}

    bool GetEnabled() const override { return Enabled; }
    void SetEnabled(bool AValue) override { Enabled = AValue; }
    TRenderPassRenderingProc RenderProc() const override { return Proc; }
    TRenderPassMethod Method() const override { return PassMethod; }
    std::int32_t Iterations() const override { return IterationCount; }
    bool RenderingSkipped() const override { return Skipped; }
    std::string Id() const override { return FId; }
    // Counted rather than recorded, so frame counting leaves no entry in Calls.
    void IncFrameCount() override { ++FrameCount; }
    // Clears the flag a test may have set through Skipped, so the field shows afterwards whether
    // the pass made this call.
    void ResetSkippedRendering() override { Skipped = false; }
    void BeginRenderPassRendering(TContext3D*, TAlphaColor AColor, float ADepth,
                                  std::uint32_t AStencil) override {
        // The colour is written as eight hex digits and the depth with six decimals, so id "a"
        // with opaque blue, depth 1 and stencil 0 gives "a bind FF0000FF 1.000000 0".
        Calls.push_back(FId + " bind " + IntToHex(AColor, 8) + " " + std::to_string(ADepth) + " " +
                        std::to_string(AStencil));
    }
    void EndRenderPassRendering(TContext3D*) override { Calls.push_back(FId + " unbind"); }
    // Halves both sides in whole numbers, so a computed size is distinguishable from the one
    // passed in: 64 by 32 gives 32 by 16, and 65 by 33 gives the same.
    TPoint ComputeRenderingSize(TContext3D*, int AWidth, int AHeight) override {
        return {AWidth / 2, AHeight / 2};
    }
    void RenderToContext(TContext3D*, TTexture* ATexture, const TRectF& ARect,
                         const TPointF& ADestination) override {
        // The texture is noted only as being Output or not; if both are null, it counts as
        // "output". Coordinates lose their fraction, so 10.7 is written as 10.
        Calls.push_back(FId + " rect " + (ATexture == Output ? "output " : "other ") +
                        std::to_string(int(ARect.Left)) + "," + std::to_string(int(ARect.Top)) + "," +
                        std::to_string(int(ARect.Right)) + "," + std::to_string(int(ARect.Bottom)) + " at " +
                        std::to_string(int(ADestination.X)) + "," + std::to_string(int(ADestination.Y)));
    }
    TTexture* GetOutputTexture() override { return Output; }
    TMatrix3D GetTextureMatrix(TContext3D*, bool) override { return TMatrix3D::Identity; }
    IVantrelRenderPassController* GetInputPass() override { return nullptr; }
    TMaterialSource* GetShader() override { return nullptr; }
    // Triangles alone are accepted, so a test can use any other kind to exercise a refusal.
    bool IsPrimitivesKindSupported(TVantrelPrimitivesKind AKind) override {
        return AKind == TVantrelPrimitivesKind::Triangles;
    }
    // The iteration number is part of the record, so a pass with several iterations shows whether
    // each begin has its matching end.
    void DoOnBeginRenderPassEvent(TContext3D*, int AIteration, TRenderPass*) override {
        Calls.push_back(FId + " begin " + std::to_string(AIteration));
    }
    void DoOnEndRenderPassEvent(TContext3D*, int AIteration, TRenderPass*) override {
        Calls.push_back(FId + " end " + std::to_string(AIteration));
    }

    bool Enabled = true;
    bool Skipped = false;
    int FrameCount = 0;
    // The number of iterations reported to the pass; raise it to test repeated rendering.
    std::int32_t IterationCount = 1;
    TRenderPassRenderingProc Proc = TRenderPassRenderingProc::DefaultRendering;
    TRenderPassMethod PassMethod = TRenderPassMethod::RenderListToFBO;
    // Borrowed from the test, which has to keep the texture alive; null means the pass has no
    // output.
    TTexture* Output = nullptr;

private:
    std::string FId;
};

} // namespace ContextTest
