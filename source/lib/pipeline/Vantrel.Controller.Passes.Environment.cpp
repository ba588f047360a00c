/*
 * Renders the surroundings of a point into the six faces of a cube map, one face per iteration,
 * with a 90 degree camera that is turned before each face. A run starts in
 * BeginRenderPassRendering, which saves the camera position and adds an optional light at the
 * centre. DoOnBeginRenderPassSetup then aims the camera and attaches the face, and
 * EndRenderPassRendering undoes both changes and builds the mipmaps. A static environment disables
 * itself after the last face, and changes of position, renderer or size invalidate it. The cube
 * map belongs to the renderer; the pass keeps just a pointer.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.Environment.h"

#include <algorithm>
#include <cstring>
#include <numbers>

#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "platform/objects/Platform.Streaming.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassEnvironment, "Vantrel.Controller.Passes.Environment") {
    using C = TVantrelRenderPassEnvironment;
    using F = TEnvironmentFace;
    // Kept in form files as "PositionPoint" (see DefineProperties).
    c.Property("Position", &C::Position, &C::SetPosition).Stored(false);
    c.Property("IsDynamic", &C::IsDynamic, &C::SetIsDynamic, true);
    c.Property("Target", &C::Target, &C::SetTarget);
    c.Property("UseEmbeddedLight", &C::UseEmbeddedLight, &C::SetUseEmbeddedLight, true);
    // The six offsets share one accessor template, with the face as its argument.
    c.Property("CenterOffsetFront", &C::CenterOffsetOf<F::Front>, &C::SetCenterOffsetOf<F::Front>);
    c.Property("CenterOffsetBack", &C::CenterOffsetOf<F::Back>, &C::SetCenterOffsetOf<F::Back>);
    c.Property("CenterOffsetLeft", &C::CenterOffsetOf<F::Left>, &C::SetCenterOffsetOf<F::Left>);
    c.Property("CenterOffsetRight", &C::CenterOffsetOf<F::Right>, &C::SetCenterOffsetOf<F::Right>);
    c.Property("CenterOffsetTop", &C::CenterOffsetOf<F::Top>, &C::SetCenterOffsetOf<F::Top>);
    c.Property("CenterOffsetBottom", &C::CenterOffsetOf<F::Bottom>, &C::SetCenterOffsetOf<F::Bottom>);
}

namespace {

// Per iteration: the camera's turn (degrees about x and y), the face it draws, and the direction
// the face's centre offset moves the centre in.
struct TFaceSetup {
    TPoint3D Rotation;
    TVantrelCubeMapFace Face;
    TPoint3D OffsetDirection;
};
constexpr int FACE_COUNT = 6;
// The row number is the iteration and also the index into FCenterOffset, so the rows must stay in
// the order front, back, left, right, top, bottom. Front looks towards negative Z, and top towards
// negative Y.
const TFaceSetup FACE_SETUPS[FACE_COUNT] = {
    {{0, 180, 0}, TVantrelCubeMapFace::NegativeZ, {0, 0, -1}},
    {{0, 0, 0}, TVantrelCubeMapFace::PositiveZ, {0, 0, 1}},
    {{0, -90, 0}, TVantrelCubeMapFace::NegativeX, {-1, 0, 0}},
    {{0, 90, 0}, TVantrelCubeMapFace::PositiveX, {1, 0, 0}},
    {{90, 0, 0}, TVantrelCubeMapFace::NegativeY, {0, -1, 0}},
    {{-90, 0, 0}, TVantrelCubeMapFace::PositiveY, {0, 1, 0}},
};

// Compares raw bytes, which suits the question asked here: whether a list entry is still the exact
// copy that was added. Equal numbers with different bits, such as 0.0 and -0.0, count as
// different.
bool SameLight(const TVantrelShaderLight& A, const TVantrelShaderLight& B) {
    return std::memcmp(&A, &B, sizeof A) == 0;
}

} // namespace

// Rounds the larger side up to a power of two: 100 by 60 gives 128, 128 stays 128 and 129 gives
// 256. Zero or negative sizes give 0.
int EnvironmentMapSize(int AWidth, int AHeight) {
    const int wanted = std::max(AWidth, AHeight);
    if (wanted <= 0)
        return 0;
    int size = 1;
    while (size < wanted)
        size *= 2;
    return size;
}

TVantrelRenderPassEnvironment::TVantrelRenderPassEnvironment(TComponent* AOwner, const std::string& AId)
    : TVantrelRenderPassController(AOwner, AId) {}

TVantrelRenderPassEnvironment::~TVantrelRenderPassEnvironment() = default;

void TVantrelRenderPassEnvironment::AfterConstruction() {
    // Set ahead of the inherited step because DoCreateRenderer takes the viewport size from it.
    FMapSize = 128;
    TVantrelRenderPassController::AfterConstruction();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    // One iteration per cube face; FACE_SETUPS is indexed by it.
    FIterations = FACE_COUNT;
    MarkStale();
    FIsDynamic = false;
    // Six square views of 90 degrees meet at their edges without gap or overlap, so another angle
    // would break the seams of the cube. The camera is not stored, as its position is saved
    // through the pass.
    if (!FCamera) {
        FCamera = Create<TCamera>(this);
        FCamera->SetStored(false);
        FCamera->SetAngleOfView(90);
        FCamera->Position()->SetPoint({0, 0, 0});
    }
    // A point light placed at the camera's own origin, so it moves along with the centre. It stays
    // disabled outside a run, and BeginRenderPassRendering switches it on.
    if (!FLight) {
        FLight = Create<TLight>(this);
        FLight->SetStored(false);
        FLight->SetParent(FCamera);
        FLight->SetEnabled(false);
        FLight->SetLightType(TLightType::Point);
        FLight->Position()->SetPoint({0, 0, 0});
    }
}

TPoint3D TVantrelRenderPassEnvironment::Position() const {
    return FCamera ? FCamera->AbsolutePosition() : TPoint3D{};
}

void TVantrelRenderPassEnvironment::SetPosition(const TPoint3D& AValue) {
    if (FCamera)
        FCamera->SetAbsolutePosition(AValue);
    InvalidateEnvironment();
}

// A newly set target is also given to IgnoreControl, since the object that shows the reflection
// sits at the centre and would block the view.
void TVantrelRenderPassEnvironment::SetTarget(TControl3D* AValue) {
    if (ReplaceLinkedComponent(FTarget, AValue) && FTarget)
        IgnoreControl(FTarget);
}

// The values are listed in the order of FACE_SETUPS, because the iteration number picks the
// offset.
void TVantrelRenderPassEnvironment::SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight,
                                                     float ATop, float ABottom) {
    const float values[FACE_COUNT] = {AFront, ABack, ALeft, ARight, ATop, ABottom};
    std::copy(std::begin(values), std::end(values), std::begin(FCenterOffset));
}

// The size is rounded up in SetViewportSize, so asking for 200 gives 256. The projection is then
// requested anew.
void TVantrelRenderPassEnvironment::SetMapSize(int AValue) {
    SetViewportSize({AValue, AValue});
    RequestNewProjectionMatrix();
}

// Cube faces have to be square, so 300 by 200 becomes 512 by 512. FMapSize is stored as well, so
// that a renderer created later gets the same size.
void TVantrelRenderPassEnvironment::SetViewportSize(const TPoint& ASize) {
    const int size = EnvironmentMapSize(ASize.X, ASize.Y);
    FMapSize = size;
    TVantrelRenderPassController::SetViewportSize({size, size});
}

// Follows just the scale of the viewport: the pixel size stays the pass's own, whatever the size
// of the window. The textures are set up again only if the new combination is accepted.
void TVantrelRenderPassEnvironment::UpdateOnResize() {
    MarkStale();
    if (!FViewport)
        return;
    const float scale = FollowedScale(FViewport);
    if (!AcceptsResize(FViewportSize, scale))
        return;
    FViewportScale = scale;
    DoSetupTextures();
}

// Stores the position as one text value. Reading goes through SetPosition, so loading a form also
// invalidates the environment.
void TVantrelRenderPassEnvironment::DefineProperties(TFiler* AFiler) {
    TVantrelRenderPassController::DefineProperties(AFiler);
    AFiler->DefineProperty(
        "PositionPoint", [this](TReader& AReader) { SetPosition(TextToPoint3D(AReader.ReadString())); },
        [this](TWriter& AWriter) { AWriter.WriteString(Point3DToText(Position())); }, true);
}

// The camera and the light are components too and may be removed before the pass, which is why the
// other methods check them for null.
void TVantrelRenderPassEnvironment::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelRenderPassController::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    if (AComponent == FTarget)
        FTarget = nullptr;
    if (AComponent == FCamera)
        FCamera = nullptr;
    if (AComponent == FLight)
        FLight = nullptr;
}

// Flags and size have to be in place before the inherited call creates the renderer.
// FOverwriteViewportSize also makes GetProjectionMatrix build its own matrix instead of taking the
// context's.
void TVantrelRenderPassEnvironment::DoCreateRenderer() {
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FViewportSize = {FMapSize, FMapSize};
    FOverwriteViewportSize = true;
    TVantrelRenderPassController::DoCreateRenderer();
    // A static environment has been drawn into the old renderer's texture, so it must be drawn
    // once more.
    if (!FIsDynamic)
        InvalidateEnvironment();
}

void TVantrelRenderPassEnvironment::DoRendererResize(const TPoint& ASize, float AScale) {
    TVantrelRenderPassController::DoRendererResize(ASize, AScale);
    if (!FIsDynamic)
        InvalidateEnvironment();
}

// Makes the cube map that the renderer uses as its composite texture, so the finished picture of
// each face lands in the map. The result goes both to the caller and to FCubeMap.
void TVantrelRenderPassEnvironment::DoOnCreateCompositeTexture(TObject*, const TPoint& ASize, float AScale,
                                                               TVantrelTextureBitmap*& ATexture) {
    // The renderer frees the cube map it held before asking for a new one.
    FCubeMap = nullptr;
    TVantrelTextureBitmap* texture = TVantrelTextureBitmap::Create();
    texture->BeginSetup();
    try {
        texture->SetStyle({TTextureStyle::MipMaps, TTextureStyle::RenderTarget});
        texture->SetComponents(TPixelFormatEx::RGBA8);
        texture->SetFormat(TPixelFormatEx::BGRA);
        texture->SetDataType(dtUnsignedByte);
        texture->SetKind(TVantrelTextureKind::CubeMap);
        texture->SetMipMapLevels(9);
        texture->SetSampler(TVantrelSamplerDesc::Wrapped(TVantrelTextureWrap::ClampToEdge));
        texture->SetSize(ASize.X, ASize.Y);
        texture->SetBitmapScale(AScale);
    } catch (...) {
        // On failure the set-up is closed before the texture is freed and the error passed on.
        // FCubeMap is still null then, so nothing points to the freed texture.
        texture->EndSetup();
        Free(texture);
        throw;
    }
    texture->EndSetup();
    texture->Texture()->SetTextureScale(AScale);
    FCubeMap = texture;
    ATexture = texture;
}

TTexture* TVantrelRenderPassEnvironment::GetOutputTexture() {
    return FCubeMap ? FCubeMap->Texture() : nullptr;
}

void TVantrelRenderPassEnvironment::BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AColor,
                                                             float ADepth, std::uint32_t AStencil) {
    // Saved here and put back in EndRenderPassRendering, because the faces move the camera.
    FStoredCameraPos = FCamera ? FCamera->Position()->Point() : TPoint3D{};
    FStoredTargetPos = FStoredCameraPos;
    // The camera position acts as an offset from the target: a camera at (0, 1, 0) and a target at
    // (5, 0, 2) give a centre of (5, 1, 2).
    if (FTarget)
        FStoredTargetPos = FStoredCameraPos + FTarget->AbsolutePosition();
    // The inherited step hands the viewport's lights to the pass context (anew): the centre's
    // light joins them after that, or it would be dropped before any face is drawn.
    TVantrelRenderPassController::BeginRenderPassRendering(AContext, AColor, ADepth, AStencil);
    FLightIndex = -1;
    FLightContext = RendererContext();
    if (FUseEmbeddedLight && FLight && FLightContext) {
        // Enabled before its description is taken, and KeepEmbeddedLight acts only on an enabled
        // light.
        FLight->SetEnabled(true);
        FAddedLight = TVantrelShaderLight::Create(FLight->LightDescription());
        KeepEmbeddedLight();
    }
}

// The index alone proves nothing, since the list may have been replaced or shortened since the
// light was added. The entry at that index must therefore exist and be identical to the added
// copy.
bool TVantrelRenderPassEnvironment::HoldsEmbeddedLight() const {
    const std::vector<TVantrelShaderLight>* lights = FLightContext ? FLightContext->ShaderLights() : nullptr;
    return lights && FLightIndex >= 0 && FLightIndex < static_cast<int>(lights->size()) &&
           SameLight((*lights)[static_cast<std::size_t>(FLightIndex)], FAddedLight);
}

// Can be called repeatedly: a light that is still in the list is not added twice.
void TVantrelRenderPassEnvironment::KeepEmbeddedLight() {
    // The composite step of a face runs screen passes that hand the viewport's lights to the pass
    // context anew, dropping the embedded light: it goes back in before every face.
    if (FLightContext && FLight && FLight->Enabled() && !HoldsEmbeddedLight())
        FLightIndex = FLightContext->AddLight(FAddedLight);
}

void TVantrelRenderPassEnvironment::EndRenderPassRendering(TContext3D* AContext) {
    TVantrelRenderPassController::EndRenderPassRendering(AContext);
    if (FCamera)
        FCamera->Position()->SetPoint(FStoredCameraPos);
    // Only the light this run added: the list may have been handed over again meanwhile.
    if (HoldsEmbeddedLight())
        FLightContext->RemoveLight(FLightIndex);
    // Cleared only after the check above, which needs both the index and the context.
    FLightIndex = -1;
    FLightContext = nullptr;
    if (FLight && FUseEmbeddedLight)
        FLight->SetEnabled(false);
    TVantrelContext* context = RendererContext();
    // Set before the mipmaps are built, so that the writes to the faces are complete when the
    // smaller levels are computed from them.
    if (context)
        context->SetMemoryBarrierBits(ALL_BARRIER_BITS);
    if (FCubeMap && FCubeMap->VantrelTexture()->Handle() != 0)
        FCubeMap->VantrelTexture()->GenerateMipMap();
}

// Order matters: the camera is turned and the face attached first, and the matrices are set up
// from the new camera last.
void TVantrelRenderPassEnvironment::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassController::DoOnBeginRenderPassSetup(AIteration, APass);
    if (AIteration < 0 || AIteration >= FACE_COUNT)
        return;
    const TFaceSetup& face = FACE_SETUPS[AIteration];
    if (FCamera) {
        FCamera->BeginUpdate();
        // The table holds absolute angles, so the turn of the previous face is removed first.
        FCamera->ResetRotationAngle();
        FCamera->RotationAngle()->SetPoint(face.Rotation);
        // With a front offset of 0.5, iteration 0 moves the centre by (0, 0, -0.5). It starts from
        // the stored centre each time, so offsets do not add up over the faces.
        FCamera->Position()->SetPoint(FStoredTargetPos + face.OffsetDirection * FCenterOffset[AIteration]);
        FCamera->EndUpdate();
    }
    if (FCubeMap)
        FCubeMap->SetAttachedCubeMapFace(face.Face);
    // The composite step of the face before ran screen passes with renderers of their own, which
    // they left current: every face draws with the pass's renderer.
    if (FViewport && FRenderer)
        FViewport->SetCurrentRenderer(FRenderer);
    if (FUseEmbeddedLight)
        KeepEmbeddedLight();
    MarkStale();
    if (TVantrelContext* context = RendererContext())
        SetupMatrices(context);
}

void TVantrelRenderPassEnvironment::DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassController::DoOnEndRenderPassSetup(AIteration, APass);
    // Iteration 5 is the last face. Disabling the pass any earlier would leave faces of the cube
    // undrawn.
    if (!FIsDynamic && AIteration >= FACE_COUNT - 1)
        SetEnabled(false);
}

TMatrix3D TVantrelRenderPassEnvironment::GetViewMatrix(TContext3D*) {
    return FCamera ? FCamera->CameraMatrix() : TMatrix3D::Identity;
}

// The matrix is cached until a new one is requested. With its own viewport size the pass uses an
// aspect ratio of 1 for the square faces and depths from 0.1 to 1000; 90 degrees become about
// 1.571 radians.
TMatrix3D TVantrelRenderPassEnvironment::GetProjectionMatrix(TContext3D* AContext) {
    if (FRecalcProjMatrix) {
        if (FOverwriteViewportSize) {
            const float angle = FCamera ? FCamera->AngleOfView() : 90.0f;
            FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(angle * std::numbers::pi_v<float> / 180.0f, 1.0f,
                                                            0.1f, 1000.0f);
        } else if (AContext) {
            FProjMatrix = AContext->CurrentProjectionMatrix();
        }
        FRecalcProjMatrix = false;
    }
    return FProjMatrix;
}

// Returns true with or without a camera, and falls back to the same 90 degrees as
// GetProjectionMatrix so that both agree.
bool TVantrelRenderPassEnvironment::PassAngleOfView(float& AAngle) const {
    AAngle = FCamera ? FCamera->AngleOfView() : 90.0f;
    return true;
}

} // namespace Vantrel
