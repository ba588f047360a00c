/*
 * Smooths jagged edges in a picture by drawing a luminance edge filter over a screen rectangle,
 * once per iteration. The pass makes a material source, and the source makes the material that
 * holds the two shaders and the input texture. That texture is handed in by the pass or its input
 * pass, or is looked up when the material is applied. A context reset makes the source fetch its
 * input pass's output again.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.FXAA.h"

#include "lib/context/Vantrel.Context.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TFXAAMaterial, "Vantrel.Controller.Passes.FXAA") {}
PLATFORM_IMPLEMENT_CLASS(TFXAAMaterialSource, "Vantrel.Controller.Passes.FXAA") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassFXAA, "Vantrel.Controller.Passes.FXAA") {}

namespace {

// GLSL wants the version line first, so the lookup helpers go between this header and the body
// when the shader is registered. The body calls tex2D, which neither piece declares.
constexpr const char* FXAA_PIXEL_HEADER = R"(#version 430
uniform sampler2D _Input;
in vec4 v_Position;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)";

// The blur runs along the edge, not across it. With the upper neighbours at luma 1 and the lower
// at 0, dir is (-2, 0), dirReduce is 0.0625 and the scale is 16, so -32 is clamped to -8 texels.
// The inner pair of taps then lies about 1.33 texels either side of the pixel and the outer pair 4
// texels. If the four-tap mean leaves the luma range of the neighbourhood, the outer taps have
// crossed another edge and the inner pair alone is used.
constexpr const char* FXAA_PIXEL_BODY = R"(
#define FXAA_REDUCE_MIN (1.0 / 128.0)
#define FXAA_REDUCE_MUL (1.0 / 8.0)
#define FXAA_SPAN_MAX 8.0
const vec3 LUMA = vec3(0.299, 0.587, 0.114);

vec4 fxaa(sampler2D tex, vec2 uv) {
  vec2 texel = 1.0 / vec2(textureSize(tex, 0));
  vec4 rgbNW = tex2D(tex, uv + vec2(-1.0, -1.0) * texel);
  vec4 rgbNE = tex2D(tex, uv + vec2(1.0, -1.0) * texel);
  vec4 rgbSW = tex2D(tex, uv + vec2(-1.0, 1.0) * texel);
  vec4 rgbSE = tex2D(tex, uv + vec2(1.0, 1.0) * texel);
  vec4 rgbM = tex2D(tex, uv);
  float lumaNW = dot(rgbNW.rgb, LUMA);
  float lumaNE = dot(rgbNE.rgb, LUMA);
  float lumaSW = dot(rgbSW.rgb, LUMA);
  float lumaSE = dot(rgbSE.rgb, LUMA);
  float lumaM = dot(rgbM.rgb, LUMA);
  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));
  vec2 dir;
  dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));
  dir.y = (lumaNW + lumaSW) - (lumaNE + lumaSE);
  float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), FXAA_REDUCE_MIN);
  float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);
  dir = clamp(dir * rcpDirMin, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * texel;
  vec4 rgbA = 0.5 * (tex2D(tex, uv + dir * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0 / 3.0 - 0.5)));
  vec4 rgbB = rgbA * 0.5 + 0.25 * (tex2D(tex, uv + dir * -0.5) + tex2D(tex, uv + dir * 0.5));
  float lumaB = dot(rgbB.rgb, LUMA);
  if (lumaB < lumaMin || lumaB > lumaMax)
    return rgbA;
  return rgbB;
}

void main() {
  o_FragColor = fxaa(_Input, TEX0.xy);
}
)";

} // namespace

// ---------------------------------------------------------------------------------------
// Material

TFXAAMaterial::~TFXAAMaterial() {
    FInputTexture = nullptr;
    ReleasePassShaders({FVertexShader, FPixelShader});
}

void TFXAAMaterial::DoInitialize() {
    // Both shader names contain the identity, so it has to be drawn before either is registered.
    FIdentity = NextPassMaterialIdentity();
    FVertexShader = RegisterPassVertexShader("FXAA-%d.fvs", FIdentity, PASS_SCREEN_VERTEX_SHADER);
    // The sampler is _Input in GLSL but Input here and in DoApply; the names have to change
    // together.
    FPixelShader =
        RegisterPassShader("FXAA-%d.fps", FIdentity, TContextShaderKind::PixelShader,
                           std::string(FXAA_PIXEL_HEADER) + PASS_LOOKUP_FUNCTIONS + FXAA_PIXEL_BODY,
                           {PassTextureVariable("Input", 0)});
}

void TFXAAMaterial::SetInputTexture(TTexture* AValue) {
    if (FInputTexture != AValue)
        FInputTexture = AValue;
    // Listeners are told even when the pointer is unchanged. Setting nullptr drops the kept input,
    // so the next GetInputTexture looks for one again.
    DoChange();
}

TTexture* TFXAAMaterial::GetInputTexture(TContext3D* AContext) {
    if (FInputTexture)
        return FInputTexture;
    // An input pass takes precedence even if its output is null; the context's texture is tried
    // only when there is no input pass.
    if (FSource && FSource->InputPass())
        FInputTexture = FSource->InputPass()->GetOutputTexture();
    else if (auto* context = dynamic_cast<TVantrelContext*>(AContext))
        FInputTexture = context->GetCurrentTexture();
    return FInputTexture;
}

void TFXAAMaterial::DoApply(TContext3D* AContext) {
    AContext->SetShaders(FVertexShader, FPixelShader);
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    if (!context)
        return;
    ApplyPassMatrix(context, FSource);
    TTexture* input = GetInputTexture(AContext);
    // A missing input is an error at run time, while at design time the null texture is passed on
    // and drawing continues.
    if (!input && !TVantrelContext::IsDesignTime())
        throw Exception("fxaa pass - input texture empty");
    context->SetShaderVariable("Input", input);
}

// ---------------------------------------------------------------------------------------
// Source

TFXAAMaterialSource::TFXAAMaterialSource(TVantrelRenderPassController* AOwnerPass)
    : TVantrelRenderPassMaterialSource(AOwnerPass) {
    // The handler captures this, so the destructor has to unsubscribe before the source is gone.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](const TObject*, const TMessageBase&) { DoPassesChanged(this); });
}

TFXAAMaterialSource::~TFXAAMaterialSource() {
    if (FContextResetOvrId >= 0)
        TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
}

TObjectPtr<TMaterial> TFXAAMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TFXAAMaterial>(this);
}

void TFXAAMaterialSource::DoPassesChanged(TObject*) {
    TFXAAMaterial* material = FXAAMaterial();
    // Without an input pass the material keeps its texture, so one given through
    // SetCompositeInputTexture survives this call.
    if (material && FInputPass)
        material->SetInputTexture(FInputPass->GetOutputTexture());
}

// ---------------------------------------------------------------------------------------
// Pass

TVantrelRenderPassFXAA::TVantrelRenderPassFXAA(TComponent* AOwner, const std::string& AId)
    : TVantrelRenderPassPingPong(AOwner, AId) {
    FIterations = 1;
}

TVantrelRenderPassFXAA::~TVantrelRenderPassFXAA() {
    FreeOwnSource(FShader);
}

void TVantrelRenderPassFXAA::CreateMaterialSource() {
    if (!FShader)
        FShader = UnstoredSource(Create<TFXAAMaterialSource>(this));
}

TFXAAMaterial* TVantrelRenderPassFXAA::Material() const {
    return FShader ? dynamic_cast<TFXAAMaterial*>(FShader->Material()) : nullptr;
}

void TVantrelRenderPassFXAA::SetCompositeInputTexture(TTexture* ATexture) {
    if (!FShader)
        return;
    // The base texture belongs to the previous picture and is dropped whenever a new one is handed
    // in.
    FBaseTexture = nullptr;
    if (TFXAAMaterial* material = Material())
        material->SetInputTexture(ATexture);
}

// An iteration count below 1 is passed on as 1. With three iterations the flag after the count is
// false for iteration 0 and true for 1 and 2. Nothing is fed when BeginScreenIteration returns no
// context.
void TVantrelRenderPassFXAA::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    // The rectangle covers the target: it is cleared only for a rectangle that blends.
    if (TVantrelContext* context = BeginScreenIteration(AIteration, APass))
        FeedIteration(context, Material(), AIteration, FIterations < 1 ? 1 : FIterations, AIteration > 0,
                      !RectangleReplacesTarget());
}

} // namespace Vantrel
