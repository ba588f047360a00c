/*
 * Gives the engine's passes their common groundwork and runs the repeated screen passes on top of
 * it. The free functions register shaders under a name unique to each material, bind uniform
 * blocks, matrices and lights, and tear these down again. TPingPongTargets picks the texture each
 * iteration draws into, creating its scratch texture only when an iteration first needs one.
 * TVantrelRenderPassPingPong drops that scratch whenever its renderer or viewport textures are set
 * up anew. In each iteration BeginScreenIteration prepares the context, the target is attached
 * and, where asked, cleared, and DoOnEndRenderPassSetup sets the states again after drawing.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.h"

#include <atomic>

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassPingPong, "Vantrel.Controller.Passes") {}

const TRendererFlags PASS_OWN_RENDERER_FLAGS = {
    TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl, TRendererFlag::IgnoreEmissiveBlur,
    TRendererFlag::IgnoreGlobalIllum};

// The counter is raised before it is returned, so the first material gets 1 and 0 can stand for a
// material without an identity. Being atomic, it gives two threads different numbers.
std::uint64_t NextPassMaterialIdentity() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

TContextShader* RegisterPassShader(const char* AName, std::uint64_t AIdentity, TContextShaderKind AKind,
                                   const std::string& AText, std::vector<TContextShaderVariable> AVariables) {
    // AName must hold one integer placeholder; without it, every material would ask for the same
    // shader name.
    const std::string name = Format(AName, {AIdentity});
    return TShaderManager::RegisterShaderFromData(
        name, AKind, "",
        {TContextShaderSource::Create(TContextShaderArch::GLSL,
                                      std::vector<std::uint8_t>(AText.begin(), AText.end()),
                                      std::move(AVariables))});
}

TContextShader* RegisterPassVertexShader(const char* AName, std::uint64_t AIdentity,
                                         const std::string& AText) {
    return RegisterPassShader(AName, AIdentity, TContextShaderKind::VertexShader, AText,
                              {PassMatrixVariable("ModelViewProjMatrix", 0)});
}

TContextShaderVariable PassMatrixVariable(const char* AName, int AIndex) {
    return TContextShaderVariable::Create(AName, TContextShaderVariableKind::Matrix, AIndex, 4);
}

TContextShaderVariable PassTextureVariable(const char* AName, int AUnit) {
    return TContextShaderVariable::Create(AName, TContextShaderVariableKind::Texture, AUnit, 0);
}

bool RegisterPassBlock(TShaderProgram* AProgram, const char* ABlockName, void* AData, std::size_t ASize) {
    // False covers both a null program and a block that is already there, so a caller can't take
    // it as a failure.
    if (!AProgram || AProgram->GetUniformBufferByName(ABlockName))
        return false;
    AProgram->RegisterUniformBuffer(ABlockName, AData, ASize);
    return true;
}

int CopyEnabledLights(const TVantrelContext* AContext, TVantrelShaderLight* ALights, int AMax) {
    int count = 0;
    if (const std::vector<TVantrelShaderLight>* lights = AContext ? AContext->ShaderLights() : nullptr)
        for (const TVantrelShaderLight& light : *lights) {
            // Disabled lights use up no slot: enabled, disabled, enabled gives a count of 2 in
            // slots 0 and 1. Entries from the count onwards keep their old contents, so readers
            // must stop at the count.
            if (count == AMax)
                break;
            if (light.IsEnabled())
                ALights[count++] = light;
        }
    return count;
}

void ApplyPassMatrix(TVantrelContext* AContext, const TVantrelRenderPassMaterialSource* ASource) {
    // Without a context, a source or an owning pass nothing is set, and the variable keeps
    // whatever it had.
    if (TVantrelRenderPassController* pass = ASource ? ASource->OwnerPass() : nullptr; AContext && pass)
        AContext->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
}

TVantrelRenderPassMaterialSource* UnstoredSource(TVantrelRenderPassMaterialSource* ASource) {
    // Returns its argument so that a source can be created and marked in one expression.
    ASource->SetStored(false);
    return ASource;
}

void FreeOwnSource(TVantrelRenderPassMaterialSource*& ASource) {
    TVantrelRenderPassMaterialSource* source = ASource;
    ASource = nullptr;
    Free(source);
}

void ReleasePassShaders(std::initializer_list<TContextShader*> AShaders) {
    // Two loops on purpose: the programs are looked up by shader handle, so they all have to go
    // while every shader still exists. Null entries are skipped, which lets a material pass
    // shaders it never made.
    for (TContextShader* shader : AShaders)
        if (shader)
            RemoveProgramsUsingShader(shader->Handle());
    for (TContextShader* shader : AShaders)
        if (shader)
            TShaderManager::ReleaseShader(shader);
}

void DefineLegacyPoint(TFiler* AFiler, const char* AName, TPosition3D* ATarget) {
    // The reader keeps the bare ATarget pointer, so the target must outlive the reading of the
    // properties.
    AFiler->DefineProperty(
        AName, [ATarget](TReader& AReader) { ATarget->SetPoint(TextToPoint3D(AReader.ReadString())); },
        nullptr, false);
}

void ActivateSurfaceClipPlane(TVantrelContext* AContext, const TPoint3D& APoint, const TPoint3D& ANormal,
                              float AOffset) {
    // The plane's last term is -(P . N) + offset. For the point (0, 2, 0), the normal (0, 1, 0)
    // and no offset it is -2, which makes N . X - 2 zero at the point itself; an offset of 0.5
    // gives -1.5.
    AContext->ActivateClipPlane(0, TPlaneF::Create(ANormal, -APoint.DotProduct(ANormal) + AOffset));
}

// Has no #version line, so it must be inserted after the one of the shader that uses it.
const char* const PASS_LOOKUP_FUNCTIONS = R"(
vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
)";

// The text starts right at #version because GLSL allows nothing but blanks and comments before it.
// TEX0 has w = 1, so a projective lookup with it reads the same place as a plain one. v_Position
// is the position before the matrix is applied.
const char* const PASS_SCREEN_VERTEX_SHADER = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
out vec4 TEX0;
void main() {
  v_Position = vec4(a_Position, 1.0);
  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

TPingPongTargets::~TPingPongTargets() {
    Release();
}

void TPingPongTargets::Release() {
    // The field is cleared before the texture is freed, so no dangling pointer stays behind and a
    // second call finds nothing to free.
    TVantrelTexture* scratch = FScratch;
    FScratch = nullptr;
    Free(scratch);
}

TTexture* TPingPongTargets::Scratch(TTexture* AFinal) {
    // The size is compared at each request, so a resized composite texture gets a matching
    // scratch. The old one is freed here, and pointers handed out earlier must not be kept across
    // a resize.
    if (FScratch && (FScratch->Width() != AFinal->Width() || FScratch->Height() != AFinal->Height()))
        Release();
    if (!FScratch) {
        FScratch = TVantrelTexture::Create();
        FScratch->SetStyle({TTextureStyle::RenderTarget});
        FScratch->SetComponents(TPixelFormatEx::RGBA8);
        FScratch->SetFormat(TPixelFormatEx::BGRA);
        FScratch->SetDataType(dtUnsignedByte);
        // Read as the composite texture is: clamped at the edges.
        FScratch->SetWrapS(TVantrelTextureWrap::ClampToEdge);
        FScratch->SetWrapT(TVantrelTextureWrap::ClampToEdge);
        FScratch->SetSize(AFinal->Width(), AFinal->Height());
        FScratch->SetTextureScale(AFinal->TextureScale());
    }
    return FScratch;
}

TTexture* TPingPongTargets::Target(TVantrelRenderPassController* APass, int AIteration, int ACount) {
    TVantrelTextureBitmap* composite = APass ? APass->FBOTexture() : nullptr;
    TTexture* final = composite ? composite->Texture() : nullptr;
    if (!final)
        return nullptr;
    const int count = ACount < 1 ? 1 : ACount;
    // Counts back from the last iteration, which always gets the composite texture. With 3
    // iterations the order is composite, scratch, composite; with 4 it is scratch, composite,
    // scratch, composite. Neighbouring iterations therefore never share a texture. A count below 1
    // is treated as 1.
    return (count - 1 - AIteration) % 2 == 0 ? final : Scratch(final);
}

TTexture* TPingPongTargets::Attach(TVantrelRenderPassController* APass, int AIteration, int ACount) {
    TTexture* target = Target(APass, AIteration, ACount);
    TVantrelContext* context = APass && APass->Renderer() ? APass->Renderer()->EngineContext() : nullptr;
    if (target && context)
        context->AttachTextureToDefaultBuffer(target, TRenderTarget::Color_0);
    return target;
}

// ---------------------------------------------------------------------------------------
// Ping-pong screen passes

void TVantrelRenderPassPingPong::AfterConstruction() {
    // The inherited set-up comes first, so the presets below override what it chose.
    TVantrelRenderPassController::AfterConstruction();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = PASS_OWN_RENDERER_FLAGS;
    FBlendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
    CreateMaterialSource();
    FIterations = 1;
}

void TVantrelRenderPassPingPong::DoCreateRenderer() {
    FRendererFlags = PASS_OWN_RENDERER_FLAGS;
    // The scratch belongs to the renderer about to be replaced; the next iteration that needs one
    // makes it to the new size.
    FTargets.Release();
    TVantrelRenderPassController::DoCreateRenderer();
}

void TVantrelRenderPassPingPong::DoSetupTexturesByViewport(TContext3D* AContext, int AWidth, int AHeight) {
    FTargets.Release();
    TVantrelRenderPassController::DoSetupTexturesByViewport(AContext, AWidth, AHeight);
}

TTexture* TVantrelRenderPassPingPong::GetFinalOutputTexture() {
    // Falls back to the pass's ordinary output while there is no renderer or it has no composite
    // texture.
    if (FRenderer && FRenderer->CompositeTexture())
        return FRenderer->CompositeTexture()->Texture();
    return GetOutputTexture();
}

TVantrelContext* TVantrelRenderPassPingPong::BeginScreenIteration(int AIteration, TRenderPass* APass) {
    // The inherited set-up runs even when there turns out to be no context; a null result tells
    // the caller to skip its own part.
    TVantrelRenderPassController::DoOnBeginRenderPassSetup(AIteration, APass);
    TVantrelContext* context = RendererContext();
    if (!context)
        return nullptr;
    context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff,
                               TContextState::csColorWriteOn, TContextState::csFrontFace});
    ApplyRenderCamera(context);
    return context;
}

void TVantrelRenderPassPingPong::ClearTarget(TVantrelContext* AContext) {
    // Clears to transparent black whatever is attached as colour 0, so the iteration's target must
    // be attached beforehand, as FeedIteration does.
    if (TFrameBufferObject* buffer = AContext->DefaultFrameBuf())
        buffer->Clear(TRenderTarget::Color_0, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
}

void TVantrelRenderPassPingPong::DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) {
    // Depth test and depth writing are switched off once more before the inherited ending runs,
    // whatever the drawing left set.
    if (TVantrelContext* context = RendererContext())
        context->SetContextStates(
            {TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TVantrelRenderPassController::DoOnEndRenderPassSetup(AIteration, APass);
}

} // namespace Vantrel
