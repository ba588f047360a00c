/*
 * Writes the drawn triangles, lit, into a 3D image made of eight cubes of voxels, each with its
 * own scale, around a point ahead of the camera. The pass draws the rendering list once per cube:
 * its setup hands the material that cube's scale and layer offset, and clears the image on the
 * first run. The material's apply binds the shaders, centre, lights and image, and the pixel stage
 * stores colours straight into the image. The end of the pass restores colour writes and sets a
 * barrier behind those stores. A counted pair of functions offers the pass to the composite
 * renderer.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVoxelizeMaterial, "Vantrel.Controller.Passes.Voxelize") {}
PLATFORM_IMPLEMENT_CLASS(TVoxelizeMaterialSource, "Vantrel.Controller.Passes.Voxelize") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassVoxelize, "Vantrel.Controller.Passes.Voxelize") {
    using C = TVantrelRenderPassVoxelize;
    c.Property("VoxelSize", &C::VoxelSize, &C::SetVoxelSize);
    c.Property("FocalLength", &C::FocalLength, &C::SetFocalLength, 0.0f);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassEmbeddedVoxelize, "Vantrel.Controller.Passes.Voxelize") {}

// The light functions both voxel passes share.
const char* const VOXEL_LIGHT_FUNCTIONS = R"(
vec4 LightDirection(int i, vec3 p, out vec3 halfVector, out float dist) {
  vec3 vp = _Lights[i]._Position.xyz - p;
  dist = length(vp);
  if (_Lights[i]._LightType == 0) {
    halfVector = vec3(0.0);
    return -_Lights[i]._Direction;
  }
  if (_Lights[i]._LightType == 1) {
    halfVector = normalize(vp - p);
    return vec4(normalize(vp), 0.0);
  }
  halfVector = normalize(vp);
  return -_Lights[i]._Direction;
}

float LightAttenuation(int i, vec3 halfVector, float dist) {
  float a = 1.0 / (_Lights[i]._ConstantAttenuation + _Lights[i]._LinearAttenuation * dist +
                   _Lights[i]._QuadraticAttenuation * dist * dist);
  if (_Lights[i]._LightType == 2) {
    float spot = dot(-halfVector, normalize(_Lights[i]._Direction.xyz));
    if (spot < _Lights[i]._SpotCosCutoff)
      a *= 0.0;
    else
      a *= pow(spot, _Lights[i]._SpotExponent);
  }
  return a;
}

// Kept beside the others: a fall-off between an inner and an outer cosine packed in the
// direction's w. Nothing calls it.
float SpotFalloff(int i, vec3 l) {
  float inner = floor(_Lights[i]._Direction.w) / 1000.0;
  float outer = fract(_Lights[i]._Direction.w);
  float c = dot(-l, normalize(_Lights[i]._Direction.xyz));
  return clamp((c - outer) / max(inner - outer, 1e-4), 0.0, 1.0);
}

)";

namespace {

// Positions are taken relative to the voxel centre and divided by the cascade's scale, so the cube
// spans -1..1: with the centre at x = 10 and a scale of 20, a point at x = 20 becomes 0.5. The
// inverse transpose keeps normals perpendicular to their surface under uneven scaling.
constexpr const char* VOXELIZE_VERTEX_SHADER = R"(#version 430
in vec3 a_Position;
in vec3 a_Normal;
in mat4 a_ModelMatrix;
uniform mat4 _ModelViewProjectionMatrix;
uniform float _SceneScale;
uniform vec3 _VoxelCenter;
out vec3 v_WorldPositionGeom;
out vec3 v_NormalGeom;
void main() {
  v_WorldPositionGeom = ((a_ModelMatrix * vec4(a_Position, 1.0)).xyz - _VoxelCenter) / _SceneScale;
  v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;
  gl_Position = _ModelViewProjectionMatrix * vec4(a_Position, 1.0);
}
)";

// Each triangle is laid flat along the axis its face normal leans on most, so it covers as many
// voxels as it can; the third coordinate becomes the depth.
constexpr const char* VOXELIZE_GEOMETRY_SHADER = R"(#version 430

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

in vec3 v_WorldPositionGeom[];
in vec3 v_NormalGeom[];
out vec3 v_WorldPositionFrag;
out vec3 v_NormalFrag;

void main() {
  vec3 p1 = v_WorldPositionGeom[1] - v_WorldPositionGeom[0];
  vec3 p2 = v_WorldPositionGeom[2] - v_WorldPositionGeom[0];
  vec3 p = abs(cross(p1, p2));
  for (int i = 0; i < 3; ++i) {
    v_WorldPositionFrag = v_WorldPositionGeom[i];
    v_NormalFrag = v_NormalGeom[i];
    vec3 q = v_WorldPositionGeom[i];
    if (p.x >= p.y && p.x >= p.z)
      gl_Position = vec4(q.zyx, 1.0);
    else if (p.y >= p.z)
      gl_Position = vec4(q.xzy, 1.0);
    else
      gl_Position = vec4(q.xyz, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
)";

// MAX_LIGHTS sizes the light array of the uniform block below, so it has to agree with the array
// in the C++ parameters that fill the block.
constexpr const char* VOXELIZE_PIXEL_HEADER = R"(#version 430
#define MAX_LIGHTS 8
#define DIST_FACTOR 1.1f
#define CONSTANT 1.0f
#define LINEAR 0.0f
#define QUADRATIC 1.0f
)";

// The block is filled from the bytes of FVoxelizeParams as a whole. Its fields must keep the
// order, types and std140 padding of that struct, and its name is the one given to
// RegisterPassBlock.
constexpr const char* VOXELIZE_PIXEL_DECLARATIONS = R"(struct TVoxelMaterial {
  vec4 _DiffuseColor;
  vec4 _SpecularColor;
  float _DiffuseReflectivity;
  float _SpecularReflectivity;
  float _Emissivity;
  float _Transparency;
};
layout (binding=0, std140) uniform VoxelizeShaderData {
  TVoxelMaterial _Material;
  vec3 _TextureOffset;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
layout (rgba8) writeonly restrict uniform image3D _Texture3D;
in vec3 v_WorldPositionFrag;
in vec3 v_NormalFrag;

)";

// The image is eight cubes deep, so its depth is replaced by its width before scaling. With 64
// voxels a side, p.z = 0.5 gives 0.5 * 1.5 * 64 = 48, and cascade 2, whose offset is 128, stores
// at layer 176. Stores overwrite: of several fragments in one voxel a single colour stays. The
// emissive part stands outside the light sum, so it remains without lights.
constexpr const char* VOXELIZE_PIXEL_MAIN = R"(vec3 LightContribution(int i, vec3 p, vec3 n) {
  vec3 halfVector;
  float dist;
  vec4 l = LightDirection(i, p, halfVector, dist);
  float a = LightAttenuation(i, halfVector, dist);
  return max(dot(normalize(n), l.xyz), 0.0) * a * _Lights[i]._Diffuse.rgb;
}

void main() {
  vec3 p = v_WorldPositionFrag;
  vec3 sum = vec3(0.0);
  int count = min(_NumberOfLights, MAX_LIGHTS);
  for (int i = 0; i < count; ++i)
    sum += LightContribution(i, p, v_NormalFrag);
  vec3 colour = (_Material._DiffuseReflectivity * _Material._DiffuseColor.rgb +
                 _Material._SpecularReflectivity * _Material._SpecularColor.rgb) * sum +
                clamp(_Material._Emissivity, 0.0, 1.0) * _Material._DiffuseColor.rgb;
  ivec3 size = imageSize(_Texture3D);
  size.z = size.x;
  ivec3 location = ivec3(0.5 * (p + vec3(1.0)) * vec3(size)) + ivec3(_TextureOffset);
  imageStore(_Texture3D, location, vec4(colour, 1.0));
}
)";

// The number passes through unchanged: the platform's type merely carries the extended kinds.
TContextShaderVariableKind PlatformKindOf(TContextShaderVariableKindEx AKind) {
    return static_cast<TContextShaderVariableKind>(AKind);
}

// Each entry is a multiple of 32 and at most 512, so RoundedVoxelSize leaves it as it is. The
// slot's Apply relies on that when it compares sizes.
constexpr int VOXEL_SIZE_BY_DETAIL[8] = {64, 32, 64, 128, 192, 256, 384, 512};

// A detail outside 1..7 gives 64: detail 4 gives 192, detail 9 gives 64.
int VoxelSizeOfDetail(int ADetail) {
    return ADetail >= 1 && ADetail <= 7 ? VOXEL_SIZE_BY_DETAIL[ADetail] : 64;
}

// Counts the InitializeVoxelizePass calls not yet matched by FinalizeVoxelizePass; the slot is
// filled at the first and emptied at the last.
int GVoxelizeUsers = 0;

} // namespace

// The centre never moves farther ahead than the camera's distance from the origin. A camera at (0,
// 0, -10) looking along +z with a focal length of 4 gives (0, 0, -6); with 50 the distance of 10
// wins and gives the origin.
TPoint3D VoxelCenterOf(const TPoint3D& ACameraPosition, const TPoint3D& ACameraDirection,
                       float AFocalLength) {
    return ACameraPosition + ACameraDirection * std::min(AFocalLength, ACameraPosition.Length());
}

// ---------------------------------------------------------------------------------------
// Material

TVoxelizeMaterial::TVoxelizeMaterial(TVantrelRenderPassMaterialSource* ASource)
    : TVantrelRenderPassMaterial(ASource), FIdentity(NextPassMaterialIdentity()) {
    // With these values an unlit surface stores 0.1 * 1 = 0.1 per channel. A light sum of 1 gives
    // 0.75 + 0.5 * 0.5 + 0.1 = 1.1, which the 8-bit image holds as 1.
    TVoxelMaterial& material = FVoxelizeParams.Material;
    material.DiffuseColor = TVector3D::Create(1, 1, 1, 1);
    material.SpecularColor = TVector3D::Create(0.5f, 0.5f, 0.5f, 1);
    material.DiffuseReflectivity = 0.75f;
    material.SpecularReflectivity = 0.5f;
    material.Emissivity = 0.1f;
    material.Transparency = 0;
}

TVoxelizeMaterial::~TVoxelizeMaterial() {
    // The block points into this material: no program may push it after it goes.
    ReleasePassShaders({FVertexShader, FGeometryShader, FPixelShader});
}

void TVoxelizeMaterial::DoInitialize() {
    using K = TContextShaderVariableKindEx;
    // The variables are named as in the shader, less the leading underscore.
    FVertexShader = RegisterPassShader(
        "Voxelize-%d.fvs", FIdentity, TContextShaderKind::VertexShader, VOXELIZE_VERTEX_SHADER,
        {TContextShaderVariable::Create("ModelViewProjectionMatrix", PlatformKindOf(K::Matrix), 0, 4),
         TContextShaderVariable::Create("SceneScale", PlatformKindOf(K::Float), 1, 1),
         TContextShaderVariable::Create("VoxelCenter", PlatformKindOf(K::Float3), 2, 1)});
    FGeometryShader = RegisterPassShader(
        "Voxelize-%d.fgs", FIdentity, static_cast<TContextShaderKind>(TContextShaderKindEx::GeometryShader),
        VOXELIZE_GEOMETRY_SHADER, {});
    // The order of the pieces matters: the version line must come first, MAX_LIGHTS and the light
    // struct before the block that uses them, and the light functions after the block they read
    // and before the code that calls them.
    FPixelShader = RegisterPassShader(
        "Voxelize-%d.fps", FIdentity, TContextShaderKind::PixelShader,
        (VOXELIZE_PIXEL_HEADER + ShaderLightStructGlsl() + VOXELIZE_PIXEL_DECLARATIONS +
         VOXEL_LIGHT_FUNCTIONS + VOXELIZE_PIXEL_MAIN),
        {TContextShaderVariable::Create("Texture3D", PlatformKindOf(K::ImageTexture3D), 1, 0)});
}

// Registers the address of the parameters, not their present values, so what DoApply writes
// afterwards still reaches the shader when it pushes the block.
void TVoxelizeMaterial::DoUpdateShaderUniformBuffers(TShaderProgram* AProgram) {
    RegisterPassBlock(AProgram, "VoxelizeShaderData", &FVoxelizeParams, sizeof FVoxelizeParams);
}

void TVoxelizeMaterial::DoApply(TContext3D* AContext) {
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    if (!context)
        return;
    // Bound before anything else, since the current program and the variables set below belong to
    // these shaders.
    context->SetShaders(FVertexShader, FGeometryShader, FPixelShader);
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    FParamsInitialized = true;
    DoUpdateShaderUniformBuffers(program);
    // The result goes to the image, so colour writes are off. Depth test off and all faces on let
    // hidden and back-facing surfaces reach their voxels too; with the test on, only what is
    // nearest would be stored.
    context->SetContextStates({TContextState::csZTestOff, TContextState::csAlphaBlendOff,
                               TContextState::csColorWriteOff, TContextState::csAllFace});
    // The vertex stage places vertices by the instance matrix: a draw that brought no instances
    // draws one, at the model matrix.
    if (context->InstanceCount() == 0) {
        const TMatrix3D model = context->CurrentMatrix();
        context->SetInstances(1, &model);
    }
    context->SetShaderVariable("ModelViewProjectionMatrix", context->CurrentModelViewProjectionMatrix(),
                               true);
    // Taken from the camera at each apply and kept, so that the pass's VoxelCenter reports the
    // centre last drawn with.
    const TVantrelFrustum frustum = context->GetFrustum();
    FVoxelCenter = VoxelCenterOf(frustum.CameraPos(), frustum.CameraDirection(), FFocalLength);
    context->SetShaderVariable("VoxelCenter", std::vector<TVector3D>{TVector3D::Create(
                                                  FVoxelCenter.X, FVoxelCenter.Y, FVoxelCenter.Z, 1)});
    context->SetShaderVariable("SceneScale", std::vector<TVector3D>{TVector3D::Create(FSceneScale, 0, 0, 0)});
    // The copy stops at the size of the array, and the count tells the shader how many entries to
    // read.
    FVoxelizeParams.NumberOfLights = CopyEnabledLights(context, FVoxelizeParams.Lights, VOXELIZE_MAX_LIGHTS);
    auto* pass = FSource ? dynamic_cast<TVantrelRenderPassVoxelize*>(FSource->OwnerPass()) : nullptr;
    // GetOutputTexture is null without a viewport, and the image is then left unbound.
    if (pass && pass->GetOutputTexture())
        if (auto* voxels = dynamic_cast<TVantrelTexture*>(pass->GetTexture3D())) {
            // Stays off until EndRenderPassRendering turns it on, once the stores are done.
            voxels->SetImageAccessable(false);
            context->SetShaderVariable("Texture3D", voxels);
        }
    // Pushed last, when the lights and their count are in the block.
    if (program)
        program->PushUniformBuffers();
}

TObjectPtr<TMaterial> TVoxelizeMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TVoxelizeMaterial>(this);
}

// ---------------------------------------------------------------------------------------
// Pass

TVantrelRenderPassVoxelize::TVantrelRenderPassVoxelize(TComponent* AOwner, const std::string& AId,
                                                       int AVoxelSize)
    : TVantrelRenderPassController(AOwner, AId), FInitialVoxelSize(RoundedVoxelSize(AVoxelSize)) {}

TVantrelRenderPassVoxelize::~TVantrelRenderPassVoxelize() {
    // The material source is an owned component: it goes with the pass.
    FreeVoxels();
}

void TVantrelRenderPassVoxelize::AfterConstruction() {
    // The preset makes the renderer from it: a renderer made at another size and resized at
    // once would make its 3D image twice.
    FVoxelSize = FInitialVoxelSize;
    TVantrelRenderPassController::AfterConstruction();
    // One run for each cascade, the same eight that give the 3D texture its depth of 8 *
    // FVoxelSize.
    FIterations = 8;
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    MarkStale();
    CreateMaterialSource();
}

// Does nothing when a source is already there. The source is not stored, since each pass makes its
// own here.
void TVantrelRenderPassVoxelize::CreateMaterialSource() {
    if (FShader)
        return;
    auto* source = Create<TVoxelizeMaterialSource>(this);
    source->SetStored(false);
    FShader = source;
}

// A size of 0 means no voxels, and the pass is then off whatever the base says.
bool TVantrelRenderPassVoxelize::GetEnabled() const {
    return FVoxelSize > 0 && TVantrelRenderPassController::GetEnabled();
}

// Null when there is no valid material or it is of another type, so callers test the result.
TVoxelizeMaterial* TVantrelRenderPassVoxelize::VoxelMaterial() const {
    return dynamic_cast<TVoxelizeMaterial*>(TMaterialSource::ValidMaterial(FShader));
}

int TVantrelRenderPassVoxelize::RoundedVoxelSize(int AValue) {
    // A negative size would round to a negative multiple: no voxels at all.
    const int value = std::max(AValue, 0);
    // Rounds down to a multiple of 32, then caps: 100 gives 96, 600 gives 576 and so 512, and 31
    // gives 0, which turns the pass off.
    return std::min(value - value % 32, 512);
}

void TVantrelRenderPassVoxelize::SetVoxelSize(int AValue) {
    FVoxelSize = RoundedVoxelSize(AValue);
    MarkStale();
    // A form's pass gets its renderer when it is linked, after every setting is read: making it
    // now would put back the size and overwrite setting the form gave before this one.
    if (!ComponentState().Contains(csLoading))
        DoCreateRenderer();
}

float TVantrelRenderPassVoxelize::FocalLength() const {
    const TVoxelizeMaterial* material = VoxelMaterial();
    return material ? material->FocalLength() : 0.0f;
}

// The value lives in the material, so without one it is dropped. 80 is held as 50, and 0 as 1.
void TVantrelRenderPassVoxelize::SetFocalLength(float AValue) {
    if (TVoxelizeMaterial* material = VoxelMaterial())
        material->SetFocalLength(std::clamp(AValue, 1.0f, 50.0f));
}

TPoint3D TVantrelRenderPassVoxelize::VoxelCenter() const {
    const TVoxelizeMaterial* material = VoxelMaterial();
    return material ? material->VoxelCenter() : TPoint3D{0, 0, 0};
}

// Lowers the detail until eight cubes in a row fit the texture limit, and hands the lowered detail
// back through ADetail. With a limit of 2048, detail 7 needs 4096 and 6 needs 3072, while 5 needs
// 8 * 256 = 2048 and is taken. If even detail 1 does not fit, ADetail ends at 0 and the size stays
// 32. A detail of 0 on entry gives 64 without a check.
int TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(int AMaxTexture3DSize, int& ADetail) {
    int size = VoxelSizeOfDetail(ADetail);
    while (ADetail > 0) {
        size = VoxelSizeOfDetail(ADetail);
        if (8 * size <= AMaxTexture3DSize)
            break;
        --ADetail;
    }
    return size;
}

int TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D* AContext, int& ADetail) {
    // Without a context the limit is not asked for, and the detail's size is returned as it
    // stands.
    if (!AContext)
        return VoxelSizeOfDetail(ADetail);
    return GetVoxelSizeFromDetail(TVantrelContext::MaxTexture3DSize(), ADetail);
}

TTexture* TVantrelRenderPassVoxelize::GetTexture3D() const {
    return FVoxels ? FVoxels->Texture() : nullptr;
}

// Null until a viewport is linked, even when voxels exist; GetTexture3D returns them regardless.
TTexture* TVantrelRenderPassVoxelize::GetOutputTexture() {
    if (!FViewport)
        return nullptr;
    if (FVoxels)
        return FVoxels->Texture();
    Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
    return nullptr;
}

// The geometry stage takes triangles as its input, so lines and points cannot go through it.
bool TVantrelRenderPassVoxelize::IsPrimitivesKindSupported(TVantrelPrimitivesKind AKind) {
    return AKind == TVantrelPrimitivesKind::Triangles;
}

void TVantrelRenderPassVoxelize::FreeVoxels() {
    // The field is cleared before the free, so nothing reached meanwhile finds the dying texture.
    TVantrelTextureBitmap* voxels = FVoxels;
    FVoxels = nullptr;
    Free(voxels);
}

void TVantrelRenderPassVoxelize::DoCreateRenderer() {
    if (FVoxelSize <= 0) {
        // No voxels: no renderer, no 3D texture, and the pass does not run.
        FreeOwnedRenderer();
        FreeVoxels();
        return;
    }
    // One pixel per voxel across a cube's face. Set before the base makes the renderer, so that it
    // is made at this size.
    FViewportSize = {FVoxelSize, FVoxelSize};
    FOverwriteViewportSize = true;
    FRendererFlags = PASS_OWN_RENDERER_FLAGS;
    TVantrelRenderPassController::DoCreateRenderer();
    if (FRenderer)
        FRenderer->SetRenderTargets({TRenderTarget::Color_0});
}

void TVantrelRenderPassVoxelize::DoOnCreateCompositeTexture(TObject*, const TPoint&, float AScale,
                                                            TVantrelTextureBitmap*&) {
    // The renderer keeps its own S x S colour target; the voxels are a texture of the pass.
    FreeVoxels();
    if (FVoxelSize <= 0)
        return;
    TVantrelTextureBitmap* voxels = TVantrelTextureBitmap::Create();
    try {
        voxels->BeginSetup();
        voxels->SetKind(TVantrelTextureKind::ImageTexture3D);
        voxels->SetStyle({});
        voxels->SetDataType(dtUnsignedByte);
        voxels->SetComponents(TPixelFormatEx::RGBA8);
        voxels->SetFormat(TPixelFormatEx::RGBA);
        voxels->SetSampler(TVantrelSamplerDesc::Wrapped(TVantrelTextureWrap::ClampToBorder));
        // The cascades lie one behind the other in depth: a size of 64 gives 64 x 64 x 512, with
        // cascade 2 starting at layer 128.
        voxels->Set3DSize(FVoxelSize, FVoxelSize, 8 * FVoxelSize);
        voxels->EndSetup();
        voxels->Texture()->SetTextureScale(AScale);
    } catch (...) {
        // The field is set only after the whole setup, so a bitmap that fails halfway is freed
        // here and FVoxels stays null.
        Free(voxels);
        throw;
    }
    FVoxels = voxels;
}

void TVantrelRenderPassVoxelize::DoOnUpdateRenderPassInstance(TRenderPass* APass) {
    if (APass)
        APass->OnApplyMaterial = [](TObject*, TMaterial*) {};
}

TMatrix3D TVantrelRenderPassVoxelize::GetProjectionMatrix(TContext3D*) {
    // Made anew at each call, so a changed voxel size takes effect at once. The geometry stage
    // places triangles by their scaled world position, not by this matrix.
    FProjMatrix = TMatrix3D::CreateOrthoRH(float(FVoxelSize), float(FVoxelSize), 0.1f, 1000.0f);
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TVantrelRenderPassVoxelize::SetupMatrices(TContext3D* AContext) {
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    if (!context)
        return;
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    const TMatrix3D view = GetViewMatrix(AContext);
    FVoxelViewMatrix = view;
    SetPassCamera(context, view);
    // View first, then projection: the order that takes a world position to the pass's clip space.
    FTextureMatrix = view * projection;
}

void TVantrelRenderPassVoxelize::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassController::DoOnBeginRenderPassSetup(AIteration, APass);
    TVantrelContext* context = RendererContext();
    TVoxelizeMaterial* material = VoxelMaterial();
    if (!context || !material)
        return;
    const int cascade = std::clamp(AIteration, 0, 7);
    // Scale and offset must change together: the scale decides what part of the world fills the
    // cube, the offset which layers it is stored in. At a size of 64, iteration 3 writes from
    // layer 192 on.
    material->SetSceneScale(VOXEL_CASCADE_SCALINGS[cascade]);
    material->SetTextureOffset({0, 0, float(cascade * FVoxelSize)});
    SetupMatrices(context);
    // Cleared on the first iteration alone; a later clear would wipe the cascades already stored.
    if (AIteration == 0)
        if (auto* voxels = dynamic_cast<TVantrelTexture*>(GetTexture3D())) {
            voxels->Initialize();
            voxels->Clear();
        }
}

void TVantrelRenderPassVoxelize::EndRenderPassRendering(TContext3D* AContext) {
    TVantrelRenderPassController::EndRenderPassRendering(AContext);
    TVantrelContext* context = RendererContext();
    if (!context)
        return;
    // DoApply turned colour writes off, and left so they would stay off for whatever draws next in
    // this context.
    context->SetContextState(TContextState::csColorWriteOn);
    // Image stores are not ordered against later image reads by themselves; the barrier makes them
    // visible to those that follow.
    context->SetMemoryBarrierBit(TMemoryBarrierFlag::ShaderImageAccessBarrierBit);
    if (auto* voxels = dynamic_cast<TVantrelTexture*>(GetTexture3D()))
        voxels->SetImageAccessable(true);
    // In the form designer the scene is voxelized on one frame in thirty.
    if (TVantrelContext::IsDesignTime() && FFrameCount % 30 != 0)
        SkipRendering();
}

// ---------------------------------------------------------------------------------------
// The composite renderer's slot

void InitializeVoxelizePass() {
    // Later calls only add to the count, so a slot already filled is not written again.
    if (GVoxelizeUsers++ > 0)
        return;
    TEmbeddedPassSlot& slot = EmbeddedPassSlot(TEmbeddedPassKind::Voxelize);
    // Made at the size of the renderer's detail, so the settings that follow find it made.
    slot.Create = [](TCompositeRenderer& ARenderer, TComponent* AOwner,
                     const std::string& AId) -> TVantrelRenderPassController* {
        // A local copy, because the size search may lower it; the renderer's own setting stays as
        // it was.
        int detail = ARenderer.GlobalIllumDetail();
        const int size =
            TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(ARenderer.SharedContext(), detail);
        return Create<TVantrelRenderPassEmbeddedVoxelize>(AOwner, AId, size);
    };
    slot.Apply = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass) {
        // Another unit may have put a pass of its own in the slot.
        auto* pass = dynamic_cast<TVantrelRenderPassVoxelize*>(APass);
        if (!pass)
            return;
        int detail = ARenderer.GlobalIllumDetail();
        const int size =
            TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(ARenderer.SharedContext(), detail);
        // Setting the size makes the renderer again, so it is done only on a change.
        if (size != pass->VoxelSize())
            pass->SetVoxelSize(size);
    };
}

void FinalizeVoxelizePass() {
    // A call without a matching initialize leaves the count at 0 and the slot alone.
    if (GVoxelizeUsers == 0 || --GVoxelizeUsers > 0)
        return;
    EmbeddedPassSlot(TEmbeddedPassKind::Voxelize) = {};
}

} // namespace Vantrel
