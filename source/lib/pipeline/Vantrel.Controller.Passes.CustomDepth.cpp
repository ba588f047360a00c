/*
 * Draws the scene's rendering list into a floating-point texture that holds a depth value per
 * pixel instead of a colour. The pass owns a material source made at the end of AfterConstruction,
 * the source makes the material, and the chosen depth method lives in that material, so the pass's
 * accessors forward down the chain. For each draw the material binds the shader pair for the
 * method, then hands over the matrices and makes sure there is an instance to draw. Around an
 * iteration the pass swaps in its own blend settings and puts the context's back afterwards, so
 * the begin and end setup calls must stay paired.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "lib/utils/Vantrel.Utils.Cast.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TCustomDepthMaterial, "Vantrel.Controller.Passes.CustomDepth") {}
PLATFORM_IMPLEMENT_CLASS(TCustomDepthMaterialSource, "Vantrel.Controller.Passes.CustomDepth") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassCustomDepth, "Vantrel.Controller.Passes.CustomDepth") {
    using C = TVantrelRenderPassCustomDepth;
    // The setter reaches the material through the source, so a value takes hold once
    // AfterConstruction has made that source.
    c.Property("DepthMethod", &C::DepthMethod, &C::SetDepthMethod);
}

namespace {

// Each vertex is placed by the matrix of its instance (a mesh drawn at several places draws all of
// them in one call), as the materials of the main picture place it.
constexpr const char* DEFAULT_VERTEX = R"(#version 430
in vec3 a_Position;
in mat4 a_ModelMatrix;
uniform mat4 _ViewProjMatrix;
void main() {
  gl_Position = _ViewProjMatrix * (a_ModelMatrix * vec4(a_Position, 1.0));
}
)";

constexpr const char* MODEL_VIEW_VERTEX = R"(#version 430
in vec3 a_Position;
in mat4 a_ModelMatrix;
uniform mat4 _ViewProjMatrix;
uniform mat4 _ViewMatrix;
out vec4 v_Position;
void main() {
  vec4 world = a_ModelMatrix * vec4(a_Position, 1.0);
  v_Position = _ViewMatrix * world;
  gl_Position = _ViewProjMatrix * world;
}
)";

constexpr const char* DEFAULT_PIXEL = R"(#version 430
layout(location = 0) out float o_FragColor;
void main() {
  o_FragColor = gl_FragCoord.z;
}
)";

// Serves both vertex shaders that hand on v_Position. The z is stored without dividing by w, so it
// is not confined to 0..1: a clip-space z of 8 with a w of 10 is stored as 8, not 0.8.
constexpr const char* Z_PIXEL = R"(#version 430
in vec4 v_Position;
layout(location = 0) out float o_FragColor;
void main() {
  o_FragColor = v_Position.z;
}
)";

} // namespace

// Stands outside the unnamed namespace because other passes use it. The extern declaration in the
// header gives it external linkage, which a const at namespace scope would otherwise lack.
const char* const CUSTOM_DEPTH_CLIP_VERTEX = R"(#version 430
in vec3 a_Position;
in mat4 a_ModelMatrix;
uniform mat4 _ViewProjMatrix;
out vec4 v_Position;
void main() {
  v_Position = _ViewProjMatrix * (a_ModelMatrix * vec4(a_Position, 1.0));
  gl_Position = v_Position;
}
)";

// Both matrices are declared for every text, although only the model-view variant reads the
// second, so ApplyDepthStates can set the same two variables whichever shader is bound. Names here
// carry no underscore, while the GLSL uniforms do; a new text has to keep to that pairing.
TContextShader* RegisterDepthVertexShader(const char* AName, std::uint64_t AIdentity,
                                          const std::string& AText) {
    return RegisterPassShader(AName, AIdentity, TContextShaderKind::VertexShader, AText,
                              {PassMatrixVariable("ViewProjMatrix", 0), PassMatrixVariable("ViewMatrix", 1)});
}

// ---------------------------------------------------------------------------------------
// Material

TCustomDepthMaterial::~TCustomDepthMaterial() {
    // The z pixel shader is one for every depth material: it stays registered.
    ReleasePassShaders({FVertexShader, FPixelShader, FVertexShaderMVZ, FVertexShaderMVPZ});
}

void TCustomDepthMaterial::DoInitialize() {
    // Taken first, since the per-material registrations below are all made with it.
    FIdentity = NextPassMaterialIdentity();
    FVertexShader = RegisterDepthVertexShader("CustomDepth-%d.fvs", FIdentity, DEFAULT_VERTEX);
    FVertexShaderMVZ = RegisterDepthVertexShader("CustomDepthMVZ-%d.fvs", FIdentity, MODEL_VIEW_VERTEX);
    FVertexShaderMVPZ =
        RegisterDepthVertexShader("CustomDepthMVPZ-%d.fvs", FIdentity, CUSTOM_DEPTH_CLIP_VERTEX);
    FPixelShader =
        RegisterPassShader("CustomDepth-%d.fps", FIdentity, TContextShaderKind::PixelShader, DEFAULT_PIXEL);
    // Registered under a fixed name without the identity, because its text is the same for every
    // material. The byte range stops before the terminating zero.
    FPixelShaderZ = TShaderManager::RegisterShaderFromData(
        "CustomDepthZ.fps", TContextShaderKind::PixelShader, "",
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL,
            std::vector<std::uint8_t>(Z_PIXEL, Z_PIXEL + std::char_traits<char>::length(Z_PIXEL)), {})});
}

void TCustomDepthMaterial::ApplyDepthStates(TContext3D* AContext) {
    auto* context = KnownTypeCast<TVantrelContext>(AContext);
    if (!context)
        return;
    context->SetContextStates(
        {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    const TMatrix3D& view = context->CurrentCameraMatrix();
    // View comes first and projection second, so a point is taken to eye space before it is
    // projected; swapping the factors gives a different matrix.
    context->SetShaderVariable("ViewProjMatrix", view * context->CurrentProjectionMatrix(), true);
    context->SetShaderVariable("ViewMatrix", view, true);
    // A draw that brought no instances of its own draws one, at the model matrix.
    if (context->InstanceCount() == 0) {
        // The vertex shaders take the model matrix solely from the a_ModelMatrix attribute and
        // have no uniform to fall back on, so a plain draw has to be turned into a single
        // instance.
        const TMatrix3D model = context->CurrentMatrix();
        context->SetInstances(1, &model);
    }
}

// The shaders are bound before ApplyDepthStates sets the matrices, so that the values go to the
// pair this draw uses.
void TCustomDepthMaterial::DoApply(TContext3D* AContext) {
    switch (FDepthMethod) {
    case TDepthMethod::dmMVPPosZ:
        AContext->SetShaders(FVertexShaderMVPZ, FPixelShaderZ);
        break;
    case TDepthMethod::dmModelViewPosZ:
        AContext->SetShaders(FVertexShaderMVZ, FPixelShaderZ);
        break;
    case TDepthMethod::dmDefault:
        AContext->SetShaders(FVertexShader, FPixelShader);
        break;
    }
    ApplyDepthStates(AContext);
}

// ---------------------------------------------------------------------------------------
// Source

TObjectPtr<TMaterial> TCustomDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TCustomDepthMaterial>(this);
}

TDepthMethod TCustomDepthMaterialSource::DepthMethod() const {
    TCustomDepthMaterial* material = DepthMaterial();
    return material ? material->DepthMethod() : TDepthMethod::dmDefault;
}

// Without a depth material the value is dropped, not kept for later, and DepthMethod goes on
// answering dmDefault.
void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod AValue) {
    if (TCustomDepthMaterial* material = DepthMaterial())
        material->SetDepthMethod(AValue);
}

// ---------------------------------------------------------------------------------------
// Pass

TVantrelRenderPassCustomDepth::~TVantrelRenderPassCustomDepth() {
    FreeOwnSource(FShader);
}

// The base runs first so that the settings below override its own. The source is made here and not
// in a constructor because NewMaterialSource is virtual: during construction the call would not
// reach a derived pass's override.
void TVantrelRenderPassCustomDepth::AfterConstruction() {
    TVantrelRenderPassController::AfterConstruction();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    FRendererFlags = PASS_OWN_RENDERER_FLAGS;
    MarkStale();
    FDefaultColor = 0xFF000000;
    FDefaultDepth = 1.0f;
    CreateMaterialSource();
}

void TVantrelRenderPassCustomDepth::CreateMaterialSource() {
    // An existing source is kept, so a repeated call neither replaces nor leaks it.
    if (!FShader)
        FShader = UnstoredSource(NewMaterialSource());
}

TCustomDepthMaterialSource* TVantrelRenderPassCustomDepth::NewMaterialSource() {
    return Create<TCustomDepthMaterialSource>(this);
}

TDepthMethod TVantrelRenderPassCustomDepth::DepthMethod() const {
    TCustomDepthMaterialSource* source = DepthSource();
    return source ? source->DepthMethod() : TDepthMethod::dmDefault;
}

void TVantrelRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue) {
    if (TCustomDepthMaterialSource* source = DepthSource())
        source->SetDepthMethod(AValue);
}

void TVantrelRenderPassCustomDepth::SetMapSize(const TPoint& AValue) {
    SetViewportSize(AValue);
    RequestNewProjectionMatrix();
}

void TVantrelRenderPassCustomDepth::DoCreateRenderer() {
    // A depth map has no G-buffer: the renderer of every depth pass draws straight into its output.
    FRendererFlags = PASS_OWN_RENDERER_FLAGS;
    TVantrelRenderPassController::DoCreateRenderer();
    if (FRenderer)
        FRenderer->SetRenderTargets({TRenderTarget::Color_0});
}

TPixelFormatEx TVantrelRenderPassCustomDepth::OutputComponents() const {
    return TPixelFormatEx::R16F;
}

// The data type and transfer format follow OutputComponents: R16F gives half floats in R, RG16F
// half floats in RG, and R32F full floats in R. Any other components would fall into the
// half-float, single-channel case, so an override returning them needs these choices extended.
void TVantrelRenderPassCustomDepth::DoOnCreateCompositeTexture(TObject*, const TPoint& ASize, float AScale,
                                                               TVantrelTextureBitmap*& ATexture) {
    const TPixelFormatEx components = OutputComponents();
    TVantrelTextureBitmap* texture = TVantrelTextureBitmap::Create();
    texture->BeginSetup();
    try {
        texture->SetStyle({TTextureStyle::RenderTarget});
        texture->SetDataType(components == TPixelFormatEx::R32F ? dtFloat : dtHalfFloat);
        texture->SetComponents(components);
        texture->SetFormat(components == TPixelFormatEx::RG16F ? TPixelFormatEx::RG : TPixelFormatEx::R);
        // Lookups outside the map read the greatest depth.
        texture->SetSampler({{TVantrelTextureWrap::ClampToBorder, TVantrelTextureWrap::ClampToBorder,
                              TVantrelTextureWrap::ClampToEdge},
                             TTextureFilter::Linear,
                             TTextureFilter::Linear,
                             TAlphaColorF{1, 1, 1, 1}});
        texture->SetSize(ASize.X, ASize.Y);
        texture->SetBitmapScale(AScale);
    } catch (...) {
        // Setup is closed before the texture is freed, and ATexture is assigned only on success,
        // so after a failure the caller never holds a freed pointer.
        texture->EndSetup();
        Free(texture);
        throw;
    }
    texture->EndSetup();
    texture->Texture()->SetTextureScale(AScale);
    ATexture = texture;
}

void TVantrelRenderPassCustomDepth::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassController::DoOnBeginRenderPassSetup(AIteration, APass);
    TVantrelContext* context = RendererContext();
    if (!context)
        return;
    context->SetContextStates(
        {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    // A stored value is the nearest surface's alone: blended into what lies behind it, it would
    // be a sum of depths.
    FSavedBlendings = context->GetBlendings();
    // The context's settings have to be read before this line replaces them. There is one slot for
    // them, so a second begin without an end would save the pass's own settings and lose the
    // originals.
    context->SetBlendings(FBlendings);
    if (TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer()) {
        buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
        // Later iterations draw into parts of what the first one cleared.
        if (AIteration == 0)
            buffer->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth},
                          TAlphaColorF::Create(FDefaultColor), FDefaultDepth, 0, false);
    }
    SetupMatrices(context);
}

// Undoes the begin step in reverse: the blend settings go back first, then the base class
// finishes.
void TVantrelRenderPassCustomDepth::DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) {
    if (TVantrelContext* context = RendererContext())
        context->SetBlendings(FSavedBlendings);
    TVantrelRenderPassController::DoOnEndRenderPassSetup(AIteration, APass);
}

} // namespace Vantrel
