/*
 * Computes indirect lighting for the screen from a position texture, a normals texture and a
 * voxelized copy of the scene. One full-screen draw writes reflections and light shafts to the
 * colour channels and cone-traced shadow to alpha. The pass forwards its settings to its material,
 * whose uniform block is filled and pushed on each DoApply with a usable context and owner pass.
 * The composite renderer reaches the pass through a slot of callbacks, which
 * InitializeGlobalIllumPass installs and FinalizeGlobalIllumPass clears.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumination.h"

#include <string>
#include <vector>

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TGlobalIllumMaterial, "Vantrel.Controller.Passes.GlobalIllumination") {}
PLATFORM_IMPLEMENT_CLASS(TGlobalIllumMaterialSource, "Vantrel.Controller.Passes.GlobalIllumination") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassGlobalIllum, "Vantrel.Controller.Passes.GlobalIllumination") {
    using C = TVantrelRenderPassGlobalIllum;
    // The G-buffer's targets, handed over by the renderer each frame: not settings of a form.
    c.Property("Position", &C::Position, &C::SetPosition).Stored(false);
    c.Property("Normals", &C::Normals, &C::SetNormals).Stored(false);
    c.Property("VoxelGeometry", &C::VoxelGeometry, &C::SetVoxelGeometry);
    c.Property("ShadowStrength", &C::ShadowStrength, &C::SetShadowStrength, 0.0f);
    c.Property("ReflectionStrength", &C::ReflectionStrength, &C::SetReflectionStrength, 0.0f);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassEmbeddedGlobalIllum,
                         "Vantrel.Controller.Passes.GlobalIllumination") {}

namespace {

// Has to equal the name of the uniform block in GI_PIXEL_DECLARATIONS, since the block is
// registered by this name.
constexpr const char* GI_BLOCK_NAME = "GlobalIllumShaderData";

// Kept apart from the declarations because the Light struct has to stand after the version line
// and before the block that uses it.
constexpr const char* GI_PIXEL_VERSION = "#version 430\n";

// The block is filled from the raw bytes of FShaderData, so order, types and padding have to agree
// with that struct. Under std140 the two matrices and the canvas size take 144 bytes, _VoxelCenter
// starts at 144, _GlobalIllum fills the gap at 156, the next four scalars run from 160 to 175 and
// the lights begin at 176. MAX_LIGHTS has to match GLOBAL_ILLUM_MAX_LIGHTS.
constexpr const char* GI_PIXEL_DECLARATIONS = R"(#define MAX_LIGHTS 8
layout (binding=0, std140) uniform GlobalIllumShaderData {
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _CanvasSize;
  vec3 _VoxelCenter;
  int _GlobalIllum;
  int _VoxelSize;
  float _ShadowStrength;
  float _Reflection;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler3D _VoxelGeometry;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)";

// The cascades of the voxelization pass: cascade n is the n-th eighth of the texture's depth
// and covers the cube of half-size SCALINGS[n] around the voxel centre.
constexpr const char* PIXEL_CONES = R"(
const float SCALINGS[8] = float[8](2.0, 4.0, 8.0, 16.0, 32.0, 48.0, 64.0, 128.0);
#define VOXEL_LEVEL_HARDCAP 7
const vec3 VOXEL_SIZE = vec3(1.0, 1.0, 1.0 / 8.0);

int VoxelLevel(vec3 p) {
  float d = length(p);
  if (d > 64.0) return 7;
  if (d > 48.0) return 6;
  if (d > 32.0) return 5;
  if (d > 16.0) return 4;
  if (d > 8.0) return 3;
  if (d > 4.0) return 2;
  if (d > 2.0) return 1;
  return 0;
}

vec3 ScaledPosition(vec3 p, int level) {
  return (p / SCALINGS[level] + vec3(1.0)) / 2.0;
}

vec3 VoxelCoordinate(vec3 p, int level) {
  return ScaledPosition(p, level) * VOXEL_SIZE + vec3(0.0, 0.0, float(level) / 8.0);
}

bool InsideVoxels(vec3 scaled, float e) {
  return abs(scaled.x) < 1.0 + e && abs(scaled.y) < 1.0 + e && abs(scaled.z) < 1.0 + e;
}

float StepFactor(int level, float least) {
  return max(least, SCALINGS[level] / float(_VoxelSize));
}

float TraceShadowCone(vec3 o, vec3 dir, float m) {
  dir = normalize(dir);
  float occlusion = 0.0;
  float t = 0.1;
  const float aperture = 0.75;
  const float strength = 8.0;
  m = min(128.0, m);
  o -= _VoxelCenter;
  float coneFactor = tan(aperture / 2.0);
  while (t < m && occlusion < 0.95) {
    vec3 p = o + dir * t;
    int level = VoxelLevel(p);
    float read = tex3D(_VoxelGeometry, VoxelCoordinate(p, level)).a * smoothstep(0.0, m, sqrt(t) * strength);
    occlusion += (1.0 - occlusion) * read;
    float f = StepFactor(level, 0.015);
    t += max(f, f * t * coneFactor);
  }
  return occlusion * _ShadowStrength;
}

vec3 TraceReflectionCone(vec3 o, vec3 n) {
  n = normalize(n);
  vec3 colour = vec3(0.0);
  float t = 0.1;
  const float maxDistance = 128.0;
  const float aperture = 0.65;
  const float strength = 4.0;
  o -= _VoxelCenter;
  float coneFactor = tan(aperture / 2.0);
  float alphaSum = 0.0;
  while (t < maxDistance && alphaSum < 1.0) {
    vec3 p = o + n * t;
    int level = VoxelLevel(p);
    if (!InsideVoxels(ScaledPosition(p, level), 0.0))
      break;
    float w = smoothstep(0.0, maxDistance, sqrt(t) * strength);
    vec4 voxel = tex3D(_VoxelGeometry, VoxelCoordinate(p, level)) * w;
    colour += voxel.rgb;
    alphaSum += voxel.a;
    float f = StepFactor(level, 0.025);
    t += max(f, f * 0.5 * t * coneFactor);
  }
  return clamp(colour, 0.0, 1.0);
}
)";

// Light shafts: the normals texture sampled back along the screen direction towards the light.
// Matrices act on column vectors here, as the context uploads them.
constexpr const char* GI_PIXEL_MAIN = R"(
vec3 LightScattering(int i, vec4 l, float a) {
  float intensity = _Lights[i]._Scattering.x;
  if (intensity < 0.0001)
    return vec3(0.0);
  float exposure = _Lights[i]._Scattering.y;
  float decay = _Lights[i]._Scattering.z;
  float density = _Lights[i]._Scattering.w;
  const float weight = 5.56;
  const int SAMPLES = 100;
  mat4 viewProjection = _ProjMatrix * _ViewMatrix;
  vec2 direction;
  if (_Lights[i]._LightType == 1) {
    vec4 c = viewProjection * vec4(_Lights[i]._Position.xyz, 1.0);
    vec2 screen = clamp(c.xy / c.w * 0.5 + 0.5, 0.0, 1.0);
    direction = TEX0.xy - screen;
  } else {
    direction = (viewProjection * vec4(-l.xyz, 0.0)).xy;
  }
  vec2 stepUV = direction * density / float(SAMPLES);
  vec2 uv = TEX0.xy;
  vec3 sum = vec3(0.0);
  float d = 1.0;
  for (int k = 0; k < SAMPLES; ++k) {
    uv -= stepUV;
    sum += abs(tex2D(_NormalsTexture, uv).rgb) * weight * d;
    d *= decay;
  }
  vec3 shaft = vec3(1.0 - dot(sum, vec3(0.299, 0.587, 0.114)) * exposure);
  return shaft * _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * a * intensity;
}

void main() {
  vec4 colour = vec4(0.0);
  vec3 position = tex2D(_PositionTexture, TEX0.xy).xyz;
  vec3 normal = tex2D(_NormalsTexture, TEX0.xy).xyz;
  if (_Reflection > 0.0001)
    colour.rgb += TraceReflectionCone(position, normal) * _Reflection;
  float shadow = 0.0;
  vec3 scattering = vec3(0.0);
  int count = min(_NumberOfLights, MAX_LIGHTS);
  for (int i = 0; i < count; ++i) {
    vec3 halfVector;
    float dist;
    vec4 l = LightDirection(i, position, halfVector, dist);
    float a = LightAttenuation(i, halfVector, dist);
    shadow += TraceShadowCone(position, l.xyz, dist);
    scattering += LightScattering(i, l, a);
  }
  colour.rgb += scattering;
  colour.a = clamp(shadow * 0.4, 0.0, 1.0);
  o_FragColor = colour;
}
)";

// Initialize calls not yet matched by a Finalize. The slot is filled when this leaves 0 and
// emptied when it returns to 0, so after two Initialize calls and one Finalize the slot is still
// in place.
int GGlobalIllumUsers = 0;

} // namespace

// ---------------------------------------------------------------------------------------
// Material

TGlobalIllumMaterial::TGlobalIllumMaterial(TVantrelRenderPassMaterialSource* ASource)
    : TVantrelRenderPassMaterial(ASource), FIdentity(NextPassMaterialIdentity()) {
    FShaderData.ViewMatrix = TMatrix3D::Identity;
    FShaderData.ProjMatrix = TMatrix3D::Identity;
    // Scales each light's occlusion, and the shader multiplies the sum by a further 0.4. Two
    // lights that are fully blocked at this strength give an alpha of about 2 * 0.4 * 0.4 = 0.32.
    FShaderData.ShadowStrength = 0.4f;
    // The shader skips the reflection cone at or below 0.0001, so reflections cost nothing until a
    // strength is set.
    FShaderData.Reflection = 0;
}

TGlobalIllumMaterial::~TGlobalIllumMaterial() {
    // The textures are only borrowed, so the pointers are dropped and nothing is freed.
    FPositionTexture = nullptr;
    FNormalsTexture = nullptr;
    // The block points into this material: no program may push it after it goes.
    ReleasePassShaders({FVertexShader, FPixelShader});
}

void TGlobalIllumMaterial::SetPositionTexture(TTexture* AValue) {
    if (AValue != FPositionTexture)
        FPositionTexture = AValue;
    // Told even for the same pointer, so setting a texture again still counts as a change.
    DoChange();
}

void TGlobalIllumMaterial::SetNormalsTexture(TTexture* AValue) {
    if (AValue != FNormalsTexture)
        FNormalsTexture = AValue;
    DoChange();
}

// The shadow cone walks from the surface towards each light, for at most 128 units, and each voxel
// read covers part of what is still open: two reads of 0.5 give 0.5 and then 0.75. It stops at the
// light or once occlusion reaches 0.95. The reflection cone follows the normal, adds up voxel
// colour and ends when its summed alpha reaches 1 or it leaves the voxels.
void TGlobalIllumMaterial::DoInitialize() {
    FVertexShader = RegisterPassVertexShader("global.illum-%d.fvs", FIdentity, PASS_SCREEN_VERTEX_SHADER);
    // The order of the pieces matters, as GLSL needs a name declared before its use: the light
    // struct before the block, the block and samplers before the functions that read them, and
    // main last. Each texture is listed without the underscore its sampler has in GLSL, and
    // DoApply sets it by that same name.
    FPixelShader = RegisterPassShader(
        "global.illum-%d.fps", FIdentity, TContextShaderKind::PixelShader,
        GI_PIXEL_VERSION + ShaderLightStructGlsl() + GI_PIXEL_DECLARATIONS + PASS_LOOKUP_FUNCTIONS +
            VOXEL_LIGHT_FUNCTIONS + PIXEL_CONES + GI_PIXEL_MAIN,
        {PassTextureVariable("PositionTexture", 1), PassTextureVariable("NormalsTexture", 2),
         PassTextureVariable("VoxelGeometry", 3)});
}

void TGlobalIllumMaterial::DoUpdateShaderUniformBuffers(TShaderProgram* AProgram) {
    // The address is registered, not a copy, so DoApply can go on changing the fields until the
    // push.
    if (RegisterPassBlock(AProgram, GI_BLOCK_NAME, &FShaderData, sizeof FShaderData))
        FShaderDataRegistered = true;
}

void TGlobalIllumMaterial::DoApply(TContext3D* AContext) {
    AContext->SetShaders(FVertexShader, FPixelShader);
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    // Looked up after SetShaders, so that it is the program of this shader pair.
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    if (!context)
        return;
    DoUpdateShaderUniformBuffers(program);
    // The voxel link lives on the owner pass. If the source belongs to another kind of pass, the
    // shaders stay set but no block is pushed.
    auto* pass = FSource ? dynamic_cast<TVantrelRenderPassGlobalIllum*>(FSource->OwnerPass()) : nullptr;
    if (!pass)
        return;
    // The copy is limited to the size of the array, and the shader limits its loop to MAX_LIGHTS
    // as well.
    FShaderData.NumberOfLights = CopyEnabledLights(context, FShaderData.Lights, GLOBAL_ILLUM_MAX_LIGHTS);
    ApplyPassMatrix(context, FSource);
    FShaderData.CanvasSize = TVector3D::Create(float(context->Width()), float(context->Height()), 0, 0);
    context->SetShaderVariable("PositionTexture", FPositionTexture);
    // Read for more than the normal: the light shafts take 100 samples of this texture on the way
    // towards the light, each weighing less by the light's decay. With a decay of 0.9 the third
    // sample counts 0.81.
    context->SetShaderVariable("NormalsTexture", FNormalsTexture);
    if (TVantrelRenderPassVoxelize* voxels = pass->VoxelGeometry()) {
        FShaderData.GlobalIllum = 1;
        context->SetShaderVariable("VoxelGeometry", voxels->GetTexture3D());
        // The cones subtract this centre before choosing a cascade. A point 10 units along x from
        // it is beyond 8, so it falls in cascade 3 with half-size 16: x becomes (10 / 16 + 1) / 2
        // = 0.8125, and z becomes 0.5 / 8 + 3 / 8 = 0.4375.
        FShaderData.VoxelCenter = voxels->VoxelCenter();
        // Sets the shortest step of a cone, the cascade's half-size divided by this value. With
        // 64, cascade 0 steps by at least 2 / 64 = 0.03125 and cascade 7 by at least 2.
        FShaderData.VoxelSize = voxels->VoxelSize();
        // Together with the projection this places the lights on the screen for the shafts, so it
        // has to be the view the scene was drawn with and not the identity camera of this pass.
        FShaderData.ViewMatrix = voxels->VoxelViewMatrix();
    } else {
        FShaderData.GlobalIllum = 0;
        FShaderData.VoxelCenter = {0, 0, 0};
        FShaderData.ViewMatrix = context->CurrentCameraMatrix();
    }
    FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
    // Comes last because the push sends the block as it stands; a field written later would wait
    // for the next apply.
    if (program)
        program->PushUniformBuffers();
}

TObjectPtr<TMaterial> TGlobalIllumMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TGlobalIllumMaterial>(this);
}

// ---------------------------------------------------------------------------------------
// Pass

TVantrelRenderPassGlobalIllum::TVantrelRenderPassGlobalIllum(TComponent* AOwner, const std::string& AId)
    : TVantrelRenderPassController(AOwner, AId) {}

void TVantrelRenderPassGlobalIllum::AfterConstruction() {
    // The inherited setup runs first, so that the values below are the ones that remain.
    TVantrelRenderPassController::AfterConstruction();
    FType = TRenderPassType::Post;
    // Alpha carries the shadow amount here, not coverage, so blending would mix the result with
    // the cleared target.
    FBlendings.fill(TBlendSetting::Create(false));
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = PASS_OWN_RENDERER_FLAGS;
    CreateMaterialSource();
}

void TVantrelRenderPassGlobalIllum::CreateMaterialSource() {
    // A second call keeps the existing source, along with the textures and strengths held by its
    // material.
    if (FShader)
        return;
    auto* source = Create<TGlobalIllumMaterialSource>(this);
    // Keeps the source out of saved forms; AfterConstruction makes a new one for each pass.
    source->SetStored(false);
    FShader = source;
}

void TVantrelRenderPassGlobalIllum::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelRenderPassController::Notification(AComponent, AOperation);
    // The voxel pass is going away. With the link cleared, DoApply takes its branch without voxels
    // and no longer reads through the pointer.
    if (AOperation == opRemove && static_cast<TComponent*>(FVoxelGeometryPass) == AComponent)
        SetVoxelGeometry(nullptr);
}

// Null when there is no valid material or it is of another class. The getters then return null or
// 0, and the setters drop the value without storing it for later.
TGlobalIllumMaterial* TVantrelRenderPassGlobalIllum::GlobalIllumMaterial() const {
    return dynamic_cast<TGlobalIllumMaterial*>(TMaterialSource::ValidMaterial(FShader));
}

TTexture* TVantrelRenderPassGlobalIllum::Position() const {
    TGlobalIllumMaterial* material = GlobalIllumMaterial();
    return material ? material->PositionTexture() : nullptr;
}

void TVantrelRenderPassGlobalIllum::SetPosition(TTexture* AValue) {
    if (TGlobalIllumMaterial* material = GlobalIllumMaterial())
        material->SetPositionTexture(AValue);
}

TTexture* TVantrelRenderPassGlobalIllum::Normals() const {
    TGlobalIllumMaterial* material = GlobalIllumMaterial();
    return material ? material->NormalsTexture() : nullptr;
}

void TVantrelRenderPassGlobalIllum::SetNormals(TTexture* AValue) {
    if (TGlobalIllumMaterial* material = GlobalIllumMaterial())
        material->SetNormalsTexture(AValue);
}

void TVantrelRenderPassGlobalIllum::SetVoxelGeometry(TVantrelRenderPassController* AValue) {
    // Accepts any controller because the renderer's slots hand out the base type. One that is not
    // a voxelization pass casts to null and so clears the link.
    ReplaceLinkedComponent(FVoxelGeometryPass, dynamic_cast<TVantrelRenderPassVoxelize*>(AValue));
}

float TVantrelRenderPassGlobalIllum::ShadowStrength() const {
    TGlobalIllumMaterial* material = GlobalIllumMaterial();
    return material ? material->ShaderData().ShadowStrength : 0.0f;
}

void TVantrelRenderPassGlobalIllum::SetShadowStrength(float AValue) {
    // Written straight into the uniform block without a change notice, so it reaches the shader
    // with the next push.
    if (TGlobalIllumMaterial* material = GlobalIllumMaterial())
        material->ShaderData().ShadowStrength = AValue;
}

float TVantrelRenderPassGlobalIllum::ReflectionStrength() const {
    TGlobalIllumMaterial* material = GlobalIllumMaterial();
    return material ? material->ShaderData().Reflection : 0.0f;
}

void TVantrelRenderPassGlobalIllum::SetReflectionStrength(float AValue) {
    if (TGlobalIllumMaterial* material = GlobalIllumMaterial())
        material->ShaderData().Reflection = AValue;
}

void TVantrelRenderPassGlobalIllum::DoCreateRenderer() {
    // Set again just before the inherited call, which creates the renderer, in case the flags were
    // changed after construction.
    FRendererFlags = PASS_OWN_RENDERER_FLAGS;
    TVantrelRenderPassController::DoCreateRenderer();
}

void TVantrelRenderPassGlobalIllum::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassController::DoOnBeginRenderPassSetup(AIteration, APass);
    TVantrelContext* context = RendererContext();
    if (!context)
        return;
    // The rectangle has to write every pixel as computed, so the depth, stencil and scissor tests
    // and blending are all off.
    context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff,
                               TContextState::csZWriteOff, TContextState::csAlphaBlendOff,
                               TContextState::csStencilOff, TContextState::csScissorOff,
                               TContextState::csFrontFace});
    // Only the colour target is prepared and cleared, as depth is neither tested nor written.
    if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) {
        buffer->Prepare({TRenderTarget::Color_0});
        buffer->Clear(TRenderTarget::Color_0, TAlphaColorF{0, 0, 0, 1}, 1.0f, 0, false);
    }
    // The rectangle is already in screen terms and needs no camera. The scene's view reaches the
    // shader through the uniform block instead.
    SetPassCamera(context, TMatrix3D::Identity);
}

// ---------------------------------------------------------------------------------------
// The composite renderer's slot

void InitializeGlobalIllumPass() {
    // Only the first caller fills the slot; later ones just raise the count.
    if (GGlobalIllumUsers++ > 0)
        return;
    TEmbeddedPassSlot& slot = EmbeddedPassSlot(TEmbeddedPassKind::GlobalIllum);
    slot.Create = [](TCompositeRenderer&, TComponent* AOwner,
                     const std::string& AId) -> TVantrelRenderPassController* {
        return Create<TVantrelRenderPassEmbeddedGlobalIllum>(AOwner, AId);
    };
    // Another unit may have put a pass of its own in the slot.
    slot.Apply = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass) {
        auto* pass = dynamic_cast<TVantrelRenderPassGlobalIllum*>(APass);
        if (!pass)
            return;
        // Apply carries the renderer's settings over. If the voxelization slot holds no pass or
        // one of another class, the link becomes null.
        pass->SetVoxelGeometry(ARenderer.EmbeddedController(TEmbeddedPassKind::Voxelize));
        pass->SetShadowStrength(ARenderer.ShadowStrength());
        pass->SetReflectionStrength(ARenderer.ReflectionStrength());
    };
    slot.Prepare = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass, bool AFirstUse) {
        auto* pass = dynamic_cast<TVantrelRenderPassGlobalIllum*>(APass);
        if (!pass)
            return;
        // Linked again on each call, so a voxelization pass that was replaced in the meantime is
        // picked up.
        pass->SetVoxelGeometry(ARenderer.EmbeddedController(TEmbeddedPassKind::Voxelize));
        // The two textures are handed over on first use only; on other calls the material keeps
        // the ones it has.
        if (!AFirstUse)
            return;
        pass->SetPosition(ARenderer.PositionTexture());
        pass->SetNormals(ARenderer.NormalsTexture());
    };
}

void FinalizeGlobalIllumPass() {
    // A call without a matching Initialize is ignored, so the count cannot go below 0.
    if (GGlobalIllumUsers == 0 || --GGlobalIllumUsers > 0)
        return;
    // Drops all the callbacks at once, so the renderer can no longer create this pass through the
    // slot.
    EmbeddedPassSlot(TEmbeddedPassKind::GlobalIllum) = {};
}

} // namespace Vantrel
