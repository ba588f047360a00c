/*
 * Draws one screen rectangle whose pixel shader merges the opaque colour with the translucency
 * and, in the variants that need them, adds emissive light and global illumination. Values travel
 * from the pass's properties through Material() into the material, which keeps the numbers in
 * FShaderData and the textures as plain pointers. On drawing, DoApply settles the
 * global-illumination switch first, because that switch helps to choose one of four pixel shaders.
 * It then binds the shaders, registers the uniform block with the resulting program, fills in the
 * lights, sets the textures and pushes the block. Property values set before the material exists
 * are dropped.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.Deferred.Composite.h"

#include <algorithm>

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TDeferredCompositeMaterial, "Vantrel.Controller.Passes.Deferred.Composite") {}
PLATFORM_IMPLEMENT_CLASS(TDeferredCompositeMaterialSource, "Vantrel.Controller.Passes.Deferred.Composite") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassDeferredComposite,
                         "Vantrel.Controller.Passes.Deferred.Composite") {}

namespace {

// Has to match the name of the uniform block declared in COMPOSITE_PIXEL_HEADER, since the block
// is registered with the program under this name.
constexpr const char* COMPOSITE_BLOCK_NAME = "CompositeShaderData";

// Kept apart from the header because GLSL wants the version directive ahead of everything else,
// and the variant defines have to be inserted straight after it.
constexpr const char* PIXEL_VERSION = "#version 430\n";

// The members must keep the order and types of TCompositeShaderData, whose bytes back this block.
// In std140 a vec3 takes 12 bytes and the scalar after it fills the remaining 4, so _GlobalIllum
// sits at offset 12 and _Saturation at 16. MAX_LIGHTS has to equal COMPOSITE_MAX_LIGHTS. The Light
// type is not declared here, so its GLSL text must come before this one.
constexpr const char* COMPOSITE_PIXEL_HEADER = R"(#define MAX_LIGHTS 8
layout (binding=0, std140) uniform CompositeShaderData {
  vec3 _VoxelCenter;
  int _GlobalIllum;
  vec3 _Saturation;
  int _EmissiveBlur;
  int _VoxelSize;
  float _ShadowLimit;
  float _Reflection;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _AlbedoTexture;
uniform sampler2D _TranslucentAlbedoTexture;
uniform sampler2D _AlphaTexture;
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler2D _EmissiveTexture;
uniform sampler2D _GlobalIllumination;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)";

// Translucency arrives as a weighted sum in rgb with the total weight in a. With a sum of (0.6,
// 0.3, 0), weight 1.5, alpha 0.5 and white behind, the average is (0.4, 0.2, 0) and the result
// (0.7, 0.6, 0.5). A near-zero weight returns early, which avoids the division and also skips the
// third saturation step. A saturation component of 0 means no adjustment, not grey. The shadow
// factor cannot fall below _ShadowLimit: gi.a of 0.95 with a limit of 0.1 gives 0.1, not 0.05.
constexpr const char* COMPOSITE_PIXEL_BODY = R"(
const vec3 LUMINANCE_WEIGHTS = vec3(0.2125, 0.7154, 0.0721);

vec3 adjustSaturation(vec3 c, float s) {
  return mix(vec3(dot(c, LUMINANCE_WEIGHTS)), c, s);
}

// The colour, accumulation and alpha targets have the composite's own size: each pixel reads its
// own texel, unfiltered.
vec4 texel(sampler2D s, vec2 uv) {
  return texelFetch(s, ivec2(uv * vec2(textureSize(s, 0))), 0);
}

vec3 mergeChannels(vec2 uv) {
  vec4 accum = texel(_TranslucentAlbedoTexture, uv);
  float weight = accum.a;
  vec3 colour = texel(_AlbedoTexture, uv).rgb;
  if (_Saturation.x > 0.001)
    colour = adjustSaturation(colour, _Saturation.x);
  if (weight <= 0.00000001)
    return colour;
  float alpha = texel(_AlphaTexture, uv).r;
  accum.rgb = accum.rgb / weight;
  if (_Saturation.y > 0.001)
    accum.rgb = adjustSaturation(accum.rgb, _Saturation.y);
  colour = colour * (1.0 - alpha) + accum.rgb * alpha;
  if (_Saturation.z > 0.001)
    colour = adjustSaturation(colour, _Saturation.z);
  return colour;
}

// The emissive and global-illumination terms are compiled only into the variants that add them:
// the software rasteriser samples a texture inside a branch even where no pixel takes it, and the
// two filtered samples cost as much as the rest of the pass.
void main() {
  vec3 merged = mergeChannels(TEX0.xy);
#if COMPOSITE_EMISSIVE
  if (_EmissiveBlur > 0)
    merged += tex2D(_EmissiveTexture, TEX0.xy).rgb;
#endif
#if COMPOSITE_GLOBAL_ILLUMINATION
  if (_GlobalIllum > 0) {
    vec4 gi = tex2D(_GlobalIllumination, TEX0.xy);
    merged += gi.rgb * _Reflection;
    merged *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);
  }
#endif
  o_FragColor = vec4(merged, 1.0);
}
)";

} // namespace

// ---------------------------------------------------------------------------------------
// Material

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TVantrelRenderPassMaterialSource* ASource)
    : TVantrelRenderPassMaterial(ASource) {
    // The rest of the block starts at zero, so these two need real values: a zero limit would let
    // shadows go fully black, and a zero reflection would cancel the added light.
    FShaderData.ShadowLimit = 0.1f;
    FShaderData.Reflection = 1.0f;
}

// The textures are borrowed, so their pointers are dropped without freeing anything. The shaders
// were registered by DoInitialize and are handed back here, all four variants together with the
// vertex shader.
TDeferredCompositeMaterial::~TDeferredCompositeMaterial() {
    FAlbedoTexture = FTranslucentAlbedoTexture = FAlphaTexture = nullptr;
    FPositionTexture = FNormalsTexture = FEmissiveTexture = nullptr;
    ReleasePassShaders(
        {FVertexShader, FPixelShaders[0], FPixelShaders[1], FPixelShaders[2], FPixelShaders[3]});
}

// Registers one vertex shader and the four pixel variants. The identity goes into every shader
// name, so it has to be drawn before the first registration.
void TDeferredCompositeMaterial::DoInitialize() {
    FIdentity = NextPassMaterialIdentity();
    FVertexShader =
        RegisterPassVertexShader("deferred.composite-%d.fvs", FIdentity, PASS_SCREEN_VERTEX_SHADER);
    // One pixel shader per combination of the emissive and global-illumination terms (the bits of
    // the index); each is compiled when it is first drawn with.
    static constexpr const char* NAMES[4] = {
        "deferred.composite-%d.fps", "deferred.composite-emissive-%d.fps", "deferred.composite-gi-%d.fps",
        "deferred.composite-emissive-gi-%d.fps"};
    // Bit 0 of the index stands for emissive and bit 1 for global illumination, the same coding
    // PixelShader() uses. Variant 2, for example, is compiled with COMPOSITE_EMISSIVE 0 and
    // COMPOSITE_GLOBAL_ILLUMINATION 1. NAMES follows that order too.
    for (int variant = 0; variant < 4; ++variant) {
        const std::string defines = std::string("#define COMPOSITE_EMISSIVE ") + ((variant & 1) ? "1" : "0") +
                                    "\n#define COMPOSITE_GLOBAL_ILLUMINATION " + ((variant & 2) ? "1" : "0") +
                                    "\n";
        // The order of the pieces matters: version, defines, the light struct that the block uses,
        // the declarations, the lookup functions and last the body that calls on them. The texture
        // names lack the leading underscore of the GLSL samplers, and DoApply must set the
        // textures under these same names.
        FPixelShaders[variant] = RegisterPassShader(
            NAMES[variant], FIdentity, TContextShaderKind::PixelShader,
            PIXEL_VERSION + defines + ShaderLightStructGlsl() + COMPOSITE_PIXEL_HEADER +
                PASS_LOOKUP_FUNCTIONS + COMPOSITE_PIXEL_BODY,
            {PassTextureVariable("AlbedoTexture", 0), PassTextureVariable("TranslucentAlbedoTexture", 1),
             PassTextureVariable("AlphaTexture", 2), PassTextureVariable("PositionTexture", 3),
             PassTextureVariable("NormalsTexture", 4), PassTextureVariable("EmissiveTexture", 5),
             PassTextureVariable("GlobalIllumination", 6)});
    }
}

// An emissive blur of 4 with global illumination on gives 1 | 2 = 3, the variant with both terms.
// The answer depends on the current block values, so it can change between two draws.
TContextShader* TDeferredCompositeMaterial::PixelShader() const {
    return FPixelShaders[(FShaderData.EmissiveBlur > 0 ? 1 : 0) | (FShaderData.GlobalIllum > 0 ? 2 : 0)];
}

// AField is a reference to one of the texture members, which lets all six setters share this code.
// DoChange is called even when the pointer stays the same.
void TDeferredCompositeMaterial::SetTexture(TTexture*& AField, TTexture* AValue) {
    if (AField != AValue)
        AField = AValue;
    DoChange();
}

void TDeferredCompositeMaterial::SetAlbedoTexture(TTexture* AValue) {
    SetTexture(FAlbedoTexture, AValue);
}

void TDeferredCompositeMaterial::SetTranslucentAlbedoTexture(TTexture* AValue) {
    SetTexture(FTranslucentAlbedoTexture, AValue);
}

void TDeferredCompositeMaterial::SetAlphaTexture(TTexture* AValue) {
    SetTexture(FAlphaTexture, AValue);
}

void TDeferredCompositeMaterial::SetPositionTexture(TTexture* AValue) {
    SetTexture(FPositionTexture, AValue);
}

void TDeferredCompositeMaterial::SetNormalsTexture(TTexture* AValue) {
    SetTexture(FNormalsTexture, AValue);
}

void TDeferredCompositeMaterial::SetEmissiveTexture(TTexture* AValue) {
    SetTexture(FEmissiveTexture, AValue);
}

// Offers the whole block to the given program. DoApply calls this on every draw with a Vantrel
// context, because the program in use changes with the chosen variant.
void TDeferredCompositeMaterial::DoUpdateShaderUniformBuffers(TShaderProgram* AProgram) {
    if (RegisterPassBlock(AProgram, COMPOSITE_BLOCK_NAME, &FShaderData, sizeof FShaderData))
        FShaderDataRegistered = true;
}

// The steps depend on one another: the switch picks the shader, the shaders give the program, and
// the program receives the block. A context of another class gets the shaders and nothing more;
// without an owning composite pass the work ends after the block is registered.
void TDeferredCompositeMaterial::DoApply(TContext3D* AContext) {
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    auto* pass = FSource ? dynamic_cast<TVantrelRenderPassDeferredComposite*>(FSource->OwnerPass()) : nullptr;
    // Whether global illumination is added picks the shader as well as the block's switch.
    TVantrelRenderPassController* gi = pass ? pass->GlobalIllumPass() : nullptr;
    // Without a Vantrel context or a composite pass the switch keeps its last value, and
    // PixelShader() below goes by that.
    if (context && pass) {
        FShaderData.GlobalIllum = gi ? 1 : 0;
        if (!gi)
            FShaderData.VoxelCenter = {0, 0, 0};
    }
    // Must come after the switch is set and before the current program is asked for, since the
    // program queried below is the one these shaders make current.
    AContext->SetShaders(FVertexShader, PixelShader());
    if (!context)
        return;
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    DoUpdateShaderUniformBuffers(program);
    if (!pass)
        return;

    // Refreshed on each draw, so lights enabled or disabled since the last one are taken up. The
    // limit is the length of the Lights array.
    FShaderData.NumberOfLights = CopyEnabledLights(context, FShaderData.Lights, COMPOSITE_MAX_LIGHTS);

    ApplyPassMatrix(context, FSource);
    context->SetShaderVariable("AlbedoTexture", FAlbedoTexture);
    context->SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
    context->SetShaderVariable("AlphaTexture", FAlphaTexture);
    context->SetShaderVariable("PositionTexture", FPositionTexture);
    context->SetShaderVariable("NormalsTexture", FNormalsTexture);
    context->SetShaderVariable("EmissiveTexture", FEmissiveTexture);
    // A blur pass is asked for its final output, another illumination pass for its plain output
    // texture. With no pass the sampler is left unset, which does no harm because the chosen
    // variant does not sample it.
    if (gi) {
        auto* blur = dynamic_cast<TVantrelRenderPassGlobalIllumBlur*>(gi);
        context->SetShaderVariable("GlobalIllumination",
                                   blur ? blur->GetFinalOutputTexture() : gi->GetOutputTexture());
    }
    // Comes last so that the lights written into the block above are part of what is pushed.
    if (program)
        program->PushUniformBuffers();
}

// ---------------------------------------------------------------------------------------
// Source

TObjectPtr<TMaterial> TDeferredCompositeMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TDeferredCompositeMaterial>(this);
}

// ---------------------------------------------------------------------------------------
// Pass

TVantrelRenderPassDeferredComposite::~TVantrelRenderPassDeferredComposite() {
    FreeOwnSource(FShader);
}

// The inherited step runs first, so the settings below replace what it chose.
void TVantrelRenderPassDeferredComposite::AfterConstruction() {
    TVantrelRenderPassController::AfterConstruction();
    FType = TRenderPassType::Post;
    // All slots are reset first and slot 0 is set further down; the other order would wipe slot 0
    // again.
    FBlendings.fill(TBlendSetting::Create(false));
    SetSharedRenderer(nullptr);
    FMethod = TRenderPassMethod::RectToFBO;
    FBlendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
    CreateMaterialSource();
}

// Does nothing when a source exists, so a repeated call keeps the material and the values already
// set on it.
void TVantrelRenderPassDeferredComposite::CreateMaterialSource() {
    if (!FShader)
        FShader = UnstoredSource(Create<TDeferredCompositeMaterialSource>(this));
}

// The inherited version is not called, so no renderer is made here, and the pass does not count as
// owner of the one it draws with.
void TVantrelRenderPassDeferredComposite::DoCreateRenderer() {
    FOwnsRenderer = false;
}

// The illumination pass is a borrowed pointer, so it is cleared when that component is removed.
// From then on DoApply picks a variant without global illumination.
void TVantrelRenderPassDeferredComposite::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelRenderPassController::Notification(AComponent, AOperation);
    if (AOperation == opRemove && static_cast<TComponent*>(FGlobalIllumPass) == AComponent)
        FGlobalIllumPass = nullptr;
}

// Also nullptr when the source holds a material of another class, so callers have to check the
// result.
TDeferredCompositeMaterial* TVantrelRenderPassDeferredComposite::Material() const {
    return FShader ? dynamic_cast<TDeferredCompositeMaterial*>(FShader->Material()) : nullptr;
}

// Defines a getter and a setter that forward to the material. Albedo with AlbedoTexture, for
// instance, gives Albedo() and SetAlbedo(), which read and write the material's AlbedoTexture.
// Without a material the getter returns nullptr and the setter drops the value.
#define COMPOSITE_TEXTURE_PROPERTY(Name, MaterialName)                                                       \
    TTexture* TVantrelRenderPassDeferredComposite::Name() const {                                            \
        TDeferredCompositeMaterial* material = Material();                                                   \
        return material ? material->MaterialName() : nullptr;                                                \
    }                                                                                                        \
    void TVantrelRenderPassDeferredComposite::Set##Name(TTexture* AValue) {                                  \
        if (TDeferredCompositeMaterial* material = Material())                                               \
            material->Set##MaterialName(AValue);                                                             \
    }
COMPOSITE_TEXTURE_PROPERTY(Albedo, AlbedoTexture)
COMPOSITE_TEXTURE_PROPERTY(TranslucentAlbedo, TranslucentAlbedoTexture)
COMPOSITE_TEXTURE_PROPERTY(Alpha, AlphaTexture)
COMPOSITE_TEXTURE_PROPERTY(Position, PositionTexture)
COMPOSITE_TEXTURE_PROPERTY(Normals, NormalsTexture)
COMPOSITE_TEXTURE_PROPERTY(Emissive, EmissiveTexture)
#undef COMPOSITE_TEXTURE_PROPERTY

TPoint3D TVantrelRenderPassDeferredComposite::Saturation() const {
    TDeferredCompositeMaterial* material = Material();
    // The fallback of zeros equals the shader's setting for no adjustment.
    return material ? material->Saturation() : TPoint3D{0, 0, 0};
}

void TVantrelRenderPassDeferredComposite::SetSaturation(const TPoint3D& AValue) {
    if (TDeferredCompositeMaterial* material = Material())
        material->SetSaturation(AValue);
}

std::int32_t TVantrelRenderPassDeferredComposite::EmissiveBlur() const {
    TDeferredCompositeMaterial* material = Material();
    return material ? material->EmissiveBlur() : 0;
}

// The limit is applied here and not in the material: 20 becomes 15 and -3 becomes 0, which
// switches the emissive term off.
void TVantrelRenderPassDeferredComposite::SetEmissiveBlur(std::int32_t AValue) {
    if (TDeferredCompositeMaterial* material = Material())
        material->SetEmissiveBlur(std::clamp(AValue, 0, 15));
}

// Prepares the target once the inherited set-up is done. Without a context there is nothing to
// draw into, so the rest is skipped.
void TVantrelRenderPassDeferredComposite::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassController::DoOnBeginRenderPassSetup(AIteration, APass);
    TVantrelContext* context = RendererContext();
    if (!context)
        return;
    if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) {
        buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
        // The rectangle covers the target: its colour is cleared only for a rectangle that blends.
        // It draws without a depth test, and the depth it shares with the scene is cleared where
        // the scene begins.
        if (!RectangleReplacesTarget())
            buffer->Clear(TRenderTargets{TRenderTarget::Color_0}, TAlphaColorF{0, 0, 0, 1}, 1.0f, 0, false);
    }
    // The identity matrix means that no scene camera acts on the screen rectangle.
    SetPassCamera(context, TMatrix3D::Identity);
}

} // namespace Vantrel
