/*
 * Provides a camera that can be filled from a model definition, and a rig that hangs a camera
 * below itself and moves it with decaying impulses. The rig puts its own handlers in a viewport's
 * mouse events and keeps the former ones to call afterwards; dragging and the wheel add to
 * FImpulse and FShiftImpulse. The rig's timer then turns those impulses into movement through
 * DampValue: rotation and shifting act on the rig, height and zoom on the camera inside it.
 * Several rigs may hold one viewport, which makes their stored handlers a chain that has to be
 * followed when a handler is read, bound or given back.
 */
#include "lib/rendering/Vantrel.Camera.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/definitions/Vantrel.DefTypes.Lights.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelCamera, "Vantrel.Camera") {
    c.Property("FOV", &TVantrelCamera::FOV, &TVantrelCamera::SetFOV);
    c.Property("NearPlane", &TVantrelCamera::NearPlane, &TVantrelCamera::SetNearPlane);
    c.Property("FarPlane", &TVantrelCamera::FarPlane, &TVantrelCamera::SetFarPlane);
}

// The numbers' defaults are the values a new rig starts with: a setting equal to one is not
// written, and any other (0 included) is, so every setting reads back as it was.
PLATFORM_IMPLEMENT_CLASS(TVantrelSmoothCameraController, "Vantrel.Camera") {
    using R = TVantrelSmoothCameraController;
    c.Property("Types", &R::Types, &R::SetTypes);
    // The defaults from here on must stay equal to the values the constructor sets. If the
    // constructor started IntensityRotate at 20 while 15 stood here, a rig set to 15 would not be
    // written and would read back as 20.
    c.Property("ImpulseLimitRotate", &R::ImpulseLimitRotate, &R::SetImpulseLimitRotate, 75.0f);
    c.Property("ImpulseLimitUpAndDown", &R::ImpulseLimitUpAndDown, &R::SetImpulseLimitUpAndDown, 50.0f);
    c.Property("ImpulseLimitZoom", &R::ImpulseLimitZoom, &R::SetImpulseLimitZoom, 50.0f);
    c.Property("IntensityRotate", &R::IntensityRotate, &R::SetIntensityRotate, 15.0f);
    c.Property("IntensityUpAndDown", &R::IntensityUpAndDown, &R::SetIntensityUpAndDown, 1.0f);
    c.Property("IntensityZoom", &R::IntensityZoom, &R::SetIntensityZoom, 1.0f);
    c.Property("DampingRotate", &R::DampingRotate, &R::SetDampingRotate, 1.5f);
    c.Property("DampingUpAndDown", &R::DampingUpAndDown, &R::SetDampingUpAndDown, 1.5f);
    c.Property("DampingZoom", &R::DampingZoom, &R::SetDampingZoom, 1.0f);
    c.Property("LimitRotationMin", &R::LimitRotationMin, &R::SetLimitRotationMin);
    c.Property("LimitRotationMax", &R::LimitRotationMax, &R::SetLimitRotationMax, 360.0f);
    c.Property("LimitUpAndDownMin", &R::LimitUpAndDownMin, &R::SetLimitUpAndDownMin, -10.0f);
    c.Property("LimitUpAndDownMax", &R::LimitUpAndDownMax, &R::SetLimitUpAndDownMax, 10.0f);
    c.Property("LimitZoomMin", &R::LimitZoomMin, &R::SetLimitZoomMin, -100.0f);
    c.Property("LimitZoomMax", &R::LimitZoomMax, &R::SetLimitZoomMax, -1.0f);
    c.Property("ShiftImpulseLimit", &R::ShiftImpulseLimit, &R::SetShiftImpulseLimit, 65.0f);
    c.Property("ShiftDamping", &R::ShiftDamping, &R::SetShiftDamping, 1.5f);
    c.Property("ShiftIntensity", &R::ShiftIntensity, &R::SetShiftIntensity, 0.5f);
    // References, fixed up once the whole form is read: the camera is then hung on the rig and
    // the viewport's mouse handlers taken over (they are already bound by then).
    c.Property("Camera", &R::Camera, &R::SetCamera);
    c.Property("Viewport", &R::Viewport, &R::SetViewport);
    c.Property("ShowController", &R::ShowController, &R::SetShowController);
    // Interval and Enabled live in the timer, which is itself kept out of the form, so these two
    // properties are what carries its settings.
    c.Property("Interval", &R::GetInterval, &R::SetInterval);
    c.Property("Enabled", &R::GetEnabled, &R::SetEnabled);
}

namespace {

// Handed to both StartUnitClasses and StopUnitClasses, so start-up and shut-down of this unit work
// on the same variable.
int GCameraUsers = 0;

bool IsDesigning(const TComponent* AComponent) {
    return AComponent->ComponentState().Contains(csDesigning);
}

// The box of ASize around ACenter: its faces, or its twelve edges.
void DrawGizmoCube(TContext3D& AContext, const TPoint3D& ACenter, const TPoint3D& ASize, TAlphaColor AColor,
                   bool AFilled) {
    // Corner i has bit 0 for +X, bit 1 for +Y, bit 2 for +Z.
    static constexpr std::uint16_t Faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    static constexpr std::uint16_t Edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3,
                                                4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    // Corners lie half a size from the centre on each axis. With a size of 0.8 around the origin,
    // corner 5 (bits 0 and 2) becomes (0.4, -0.4, 0.4).
    const TPoint3D half = ASize * 0.5f;
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 8);
    for (int i = 0; i < 8; ++i)
        vertices.SetVertex(i, {ACenter.X + ((i & 1) ? half.X : -half.X),
                               ACenter.Y + ((i & 2) ? half.Y : -half.Y),
                               ACenter.Z + ((i & 4) ? half.Z : -half.Z)});
    // Both lists index the same eight corners: 36 entries are two triangles for each of six faces,
    // 24 are the two ends of each of twelve edges. The count has to go with the list chosen, or
    // the copy below would read past the shorter one.
    const std::uint16_t* list = AFilled ? Faces : Edges;
    const int count = AFilled ? 36 : 24;
    TIndexBuffer indices(count);
    for (int i = 0; i < count; ++i)
        indices.SetIndex(i, list[i]);
    auto material = CreateOwned<TColorMaterial>(AColor);
    if (AFilled)
        AContext.DrawTriangles(vertices, indices, material.get(), 1.0f);
    else
        AContext.DrawLines(vertices, indices, material.get(), 1.0f);
}

void DrawLine(TContext3D& AContext, const TPoint3D& AFrom, const TPoint3D& ATo, TAlphaColor AColor) {
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 2);
    vertices.SetVertex(0, AFrom);
    vertices.SetVertex(1, ATo);
    TIndexBuffer indices(2);
    indices.SetIndex(0, 0);
    indices.SetIndex(1, 1);
    auto material = CreateOwned<TColorMaterial>(AColor);
    AContext.DrawLines(vertices, indices, material.get(), 1.0f);
}

constexpr TAlphaColor CameraBodyColor = 0xFF60A799;
constexpr TAlphaColor CameraLensColor = 0xFF9C60A7;

// Drawn in whatever matrix the context holds, looking along +Z. The lens box is 1.4 long around Z
// 0.5, so it runs from -0.2 to 1.2 and stands 0.8 out of the body's front face at 0.4.
void DrawCameraBody(TContext3D& AContext) {
    DrawGizmoCube(AContext, {0, 0, 0}, {0.8f, 0.8f, 0.8f}, CameraBodyColor, true);
    DrawGizmoCube(AContext, {0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, CameraLensColor, true);
}

// The definition a camera or light makes itself: under the owning mesh's definition when the
// owner is a mesh. Only a model frees the definitions of its tree, so a definition whose owner
// belongs to no model is the component's own to free (AStandalone).
template <class TDef> TDef* MakeOwnDefinition(TComponent* AOwner, bool& AStandalone) {
    // Stays null when the owner is no mesh, or when the mesh's definition is no TTransformDef; the
    // new definition then starts without a parent.
    TTransformDef* meshDef = nullptr;
    if (auto* mesh = dynamic_cast<TVantrelMesh*>(AOwner))
        meshDef = dynamic_cast<TTransformDef*>(mesh->Def());
    auto* def = new TDef(meshDef);
    AStandalone = def->GetModel() == nullptr;
    return def;
}

} // namespace

TVantrelCamera::TVantrelCamera(TComponent* AOwner) : TCamera(AOwner) {}

// FDef may point at a definition passed to LoadFromDefinition, which the camera does not own, so
// it is only let go of. The self-made one is freed here if no model holds it; otherwise the model
// frees it, and freeing it here too would do so twice.
TVantrelCamera::~TVantrelCamera() {
    FDef = nullptr;
    if (FDefIsStandalone)
        Free(FSelfDef);
}

void TVantrelCamera::AfterConstruction() {
    TCamera::AfterConstruction();
    // A definition of its own is made only while none is set, so FDef is not null after
    // construction. FSelfDef remembers it separately because LoadFromDefinition may later point
    // FDef elsewhere.
    if (!FDef) {
        FSelfDef = MakeOwnDefinition<TCameraDef>(Owner(), FDefIsStandalone);
        FDef = FSelfDef;
    }
    FNearPlane = 1.0f;
    FFarPlane = 10000.0f;
}

TMatrix3D TVantrelCamera::PerspectiveMatrix() const {
    throw Exception("");
}

// Takes over name, target, angle of view, planes and placement. A null definition just clears FDef
// and leaves the camera's present settings alone.
void TVantrelCamera::LoadFromDefinition(TCameraDef* ADef) {
    FDef = ADef;
    if (!ADef)
        return;
    // A name already given is kept; the definition only names a nameless camera.
    if (Name().empty())
        SetName(ADef->GetQualifiedComponentName());
    // The target is looked up by name among the components that exist now. If the name finds
    // nothing, or something that is no 3D control, the camera ends up without a target, so the
    // target has to be created before this call.
    SetTarget(dynamic_cast<TControl3D*>(FindGlobalComponent(ADef->GetTarget())));
    SetFOV(ADef->GetFOV());
    FNearPlane = ADef->GetNearPlane();
    FFarPlane = ADef->GetFarPlane();
    TControl3DHelper::SetAbsoluteTransformation(this, ADef->GetTransform(), true, true, true, true);
    // The matrix was written directly, past MatrixChanged.
    FUpdateNeeded = true;
}

// Copies the view of another camera, not its definition or name. Null and the camera itself are
// ignored.
void TVantrelCamera::AssignFrom(TCamera* ASource) {
    if (!ASource || ASource == this)
        return;
    SetAbsolutePosition(ASource->AbsolutePosition());
    ResetRotationAngle();
    RotationAngle()->SetPoint(ASource->RotationAngle()->Point());
    SetTarget(ASource->Target());
    SetAngleOfView(ASource->AngleOfView());
    // Only this class has planes to copy here; from any other TCamera the near and far planes stay
    // as they were.
    if (auto* camera = dynamic_cast<TVantrelCamera*>(ASource)) {
        FNearPlane = camera->FNearPlane;
        FFarPlane = camera->FFarPlane;
        FUpdateNeeded = true;
    }
}

void TVantrelCamera::MatrixChanged(TObject* ASender) {
    // Raised before the base class handles the change, so code reached from there already finds
    // the flag set.
    FUpdateNeeded = true;
    TCamera::MatrixChanged(ASender);
}

// A design-time gizmo: a camera that is not being designed, or that carries the design tag, draws
// nothing. With a target the body is turned towards it; without one it is drawn along the camera's
// own +Z axis.
void TVantrelCamera::Render() {
    if (Tag() == VANTREL_DESIGN_TAG || !IsDesigning(this))
        return;
    TContext3D* context = Context();
    if (!context || !context->Valid())
        return;
    if (!Target()) {
        DrawCameraBody(*context);
        DrawLine(*context, {0, 0, 0}, {0, 0, 1000}, CameraLensColor);
        return;
    }
    const TPoint3D position = AbsolutePosition();
    const TPoint3D direction = (Target()->AbsolutePosition() - position).Normalize();
    // The matrix is put back on both ways out, since the context goes on to draw other controls
    // and a matrix left over from here would misplace them.
    const TMatrix3D saved = context->CurrentMatrix();
    try {
        // Turned in the camera's own space first, then placed by its absolute matrix.
        const TMatrix3D facing = TMatrix3D::CreateLookAtDirRH({0, 0, 0}, direction, {0, -1, 0}).Inverse();
        // The look-at matrix leads from the world into the view, so its inverse is what turns the
        // body towards the target. It stands on the left of the product to act before the
        // placement.
        context->SetMatrix(facing * saved);
        DrawCameraBody(*context);
        // Both ends of the line are absolute positions, so the camera's own placement must not be
        // applied to them again.
        context->SetMatrix(TMatrix3D::Identity);
        DrawLine(*context, position, position + direction * 1000.0f, CameraLensColor);
    } catch (...) {
        context->SetMatrix(saved);
        throw;
    }
    context->SetMatrix(saved);
}

TVantrelSmoothCameraController::TVantrelSmoothCameraController(TComponent* AOwner) : TDummy(AOwner) {
    // These starting values are repeated as property defaults in the class registration above;
    // change both together.
    FTypes = {scctRotateY, scctMoveY, scctZoom, scctShiftX, scctShiftY, scctShiftZ};
    FImpulseLimit = {75, 50, 50};
    FIntensity = {15, 1, 1};
    FDamping = {1.5f, 1.5f, 1.0f};
    FLimitX = {0, 360};
    FLimitY = {-10, 10};
    FLimitZ = {-100, -1};
    FShiftImpulseLimit = 65;
    FShiftDamping = 1.5f;
    FShiftIntensity = 0.5f;
    // The handlers are built once and kept, because finding and removing a rig works by comparing
    // an event slot with these very values.
    FOnInternalMouseDown = TMouseEvent(this, &TVantrelSmoothCameraController::InternalMouseDown);
    FOnInternalMouseUp = TMouseEvent(this, &TVantrelSmoothCameraController::InternalMouseUp);
    FOnInternalMouseMove = TMouseMoveEvent(this, &TVantrelSmoothCameraController::InternalMouseMove);
    FOnInternalMouseWheel = TMouseWheelEvent(this, &TVantrelSmoothCameraController::InternalMouseWheel);
    FTimer = Create<TTimer>(this);
    // Its settings are the rig's Interval and Enabled; the timer itself is not part of a form.
    FTimer->SetStored(false);
    FTimer->SetOnTimer(TNotifyEvent(this, &TVantrelSmoothCameraController::DoOnTimer));
    // In milliseconds, so about 30 ticks a second.
    FTimer->SetInterval(33);
    FTimer->SetEnabled(true);
    FStopWatch = TStopwatch::StartNew();
}

// The viewport's events hold handlers bound to this rig, so they are given back before anything
// else goes. The timer is stopped before it is freed, so that no tick reaches a rig being torn
// down.
TVantrelSmoothCameraController::~TVantrelSmoothCameraController() {
    SetViewport(nullptr);
    SetCamera(nullptr);
    if (FTimer) {
        FTimer->SetEnabled(false);
        Free(FTimer);
        FTimer = nullptr;
    }
}

void TVantrelSmoothCameraController::Notification(TComponent* AComponent, TOperation AOperation) {
    TDummy::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    if (AComponent == FCamera)
        FCamera = nullptr;
    // Goes through SetViewport instead of just clearing the pointer, so that the stored handlers
    // are dropped and the rig leaves the viewport's list. The camera and the timer need only be
    // forgotten.
    if (AComponent == FViewport)
        SetViewport(nullptr);
    if (AComponent == FTimer)
        FTimer = nullptr;
}

// Hangs the camera below the rig and aims it at the rig, so that moving or turning the rig carries
// the view along. The free notification makes Notification clear FCamera if the camera goes first.
void TVantrelSmoothCameraController::SetCamera(TCamera* AValue) {
    if (FCamera && FCamera != AValue)
        FCamera->RemoveFreeNotification(this);
    FCamera = AValue;
    if (!FCamera)
        return;
    FCamera->FreeNotification(this);
    FCamera->SetParent(this);
    FCamera->SetTarget(this);
    // A camera in the rig's origin would sit on its own target and have no direction to look in.
    // It is therefore moved off to a place inside the default limits: Y -10 of -10 to 10, Z -25 of
    // -100 to -1.
    if (IsZero(FCamera->Position()->Point(), 1e-7f))
        FCamera->Position()->SetPoint({0, -10, -25});
}

// Null detaches the rig. An object that is no TVantrelViewport is ignored and the present viewport
// stays; the same viewport again changes nothing, so the rig keeps its place in the handler chain.
void TVantrelSmoothCameraController::SetViewport(TFmxObject* AValue) {
    auto* viewport = dynamic_cast<TVantrelViewport*>(AValue);
    if (AValue && !viewport)
        return;
    if (viewport == FViewport)
        return;
    if (FViewport) {
        ResetViewportEvents();
        FViewport->RemoveFreeNotification(this);
    }
    FViewport = viewport;
    if (FViewport) {
        FViewport->FreeNotification(this);
        OverwriteViewportEvents();
    }
}

// The old handlers must be stored before the slots are overwritten, or the rig would store its own
// and call itself without end. When another rig was there first, what is stored is that rig's
// handler, and so the chain grows by one.
void TVantrelSmoothCameraController::OverwriteViewportEvents() {
    FOnStoredMouseDown = FViewport->OnMouseDown;
    FOnStoredMouseUp = FViewport->OnMouseUp;
    FOnStoredMouseMove = FViewport->OnMouseMove;
    FOnStoredMouseWheel = FViewport->OnMouseWheel;
    FViewport->OnMouseDown = FOnInternalMouseDown;
    FViewport->OnMouseUp = FOnInternalMouseUp;
    FViewport->OnMouseMove = FOnInternalMouseMove;
    FViewport->OnMouseWheel = FOnInternalMouseWheel;
    FViewport->FMouseRigs.push_back(this);
}

// Needs FViewport still set, and the stored handlers may be cleared only after the four put-backs,
// which hand them on.
void TVantrelSmoothCameraController::ResetViewportEvents() {
    PutBackStored(&TControl::OnMouseDown);
    PutBackStored(&TControl::OnMouseUp);
    PutBackStored(&TControl::OnMouseMove);
    PutBackStored(&TControl::OnMouseWheel);
    std::erase(FViewport->FMouseRigs, this);
    FOnStoredMouseDown = nullptr;
    FOnStoredMouseUp = nullptr;
    FOnStoredMouseMove = nullptr;
    FOnStoredMouseWheel = nullptr;
}

// Pairs an event with the rig's own handler and the one stored behind it. Move and wheel are told
// apart by type; down and up share TMouseEvent, so the member pointer decides, and a TMouseEvent
// other than OnMouseUp is treated as OnMouseDown.
template <class E>
std::pair<E TVantrelSmoothCameraController::*, E TVantrelSmoothCameraController::*>
TVantrelSmoothCameraController::RigSlotsOf(E TControl::*AEvent) {
    using R = TVantrelSmoothCameraController;
    if constexpr (std::is_same_v<E, TMouseMoveEvent>)
        return {&R::FOnInternalMouseMove, &R::FOnStoredMouseMove};
    else if constexpr (std::is_same_v<E, TMouseWheelEvent>)
        return {&R::FOnInternalMouseWheel, &R::FOnStoredMouseWheel};
    else if (AEvent == &TControl::OnMouseUp)
        return {&R::FOnInternalMouseUp, &R::FOnStoredMouseUp};
    else
        return {&R::FOnInternalMouseDown, &R::FOnStoredMouseDown};
}

// Starts at the viewport's slot and, as long as a slot holds a listed rig's handler, goes on to
// what that rig stored. The result is the slot holding the first foreign handler (which may be
// empty), or the one holding AStop's handler. It is a pointer into the viewport or a rig, so it is
// of use only while that object lives; for a const viewport it is a pointer to const.
template <class V, class E>
auto TVantrelSmoothCameraController::FollowRigs(V& AViewport, E TControl::*AEvent,
                                                const TVantrelSmoothCameraController* AStop)
    -> decltype(&(AViewport.*AEvent)) {
    const auto slots = RigSlotsOf(AEvent);
    const auto own = slots.first;
    const auto stored = slots.second;
    auto slot = &(AViewport.*AEvent);
    // Each rig is passed once at most, so stored handlers that lead round in a ring end too.
    for (size_t step = 0; step < AViewport.FMouseRigs.size(); ++step) {
        const auto holder =
            std::find_if(AViewport.FMouseRigs.begin(), AViewport.FMouseRigs.end(),
                         [&](const TVantrelSmoothCameraController* ARig) { return *slot == ARig->*own; });
        if (holder == AViewport.FMouseRigs.end() || *holder == AStop)
            break;
        slot = &((*holder)->*stored);
    }
    return slot;
}

// Takes this rig out of the middle of the chain as well as from its head. If rig A took the
// viewport and then rig B, the viewport holds B's handler, B stores A's, and A stores the
// program's. Detaching A writes the program's handler into B's slot, so B goes on calling it and
// never a rig that is gone.
template <class E> void TVantrelSmoothCameraController::PutBackStored(E TControl::*AEvent) {
    // Only where the rig's handler is still on the way (in the viewport, or stored by a rig that
    // took the viewport over later): one set meanwhile stays.
    const auto [own, stored] = RigSlotsOf(AEvent);
    E* slot = FollowRigs(*FViewport, AEvent, this);
    if (*slot == this->*own)
        *slot = this->*stored;
}

// Yields the handler the program set, even while rigs hold the viewport's slot. The reference
// points into the viewport or the last rig of the chain, so it must not be kept past a change of
// either.
template <class E>
const E& TVantrelSmoothCameraController::HandlerBehindRigs(const TVantrelViewport& AViewport,
                                                           E TControl::*AEvent) {
    return *FollowRigs(AViewport, AEvent, nullptr);
}

// Puts a handler at the end of the chain, so that one bound after a rig took the viewport over
// does not push the rig out. With no rig attached it lands in the viewport itself.
template <class E>
void TVantrelSmoothCameraController::BindBehindRigs(TVantrelViewport& AViewport, E TControl::*AEvent,
                                                    const E& AHandler) {
    *FollowRigs(AViewport, AEvent, nullptr) = AHandler;
}

// The template bodies stand in this unit, so units that only see the declarations can link to the
// event types instantiated here; a further type needs its own pair.
template const TMouseEvent& TVantrelSmoothCameraController::HandlerBehindRigs(const TVantrelViewport&,
                                                                              TMouseEvent TControl::*);
template const TMouseMoveEvent&
TVantrelSmoothCameraController::HandlerBehindRigs(const TVantrelViewport&, TMouseMoveEvent TControl::*);
template const TMouseWheelEvent&
TVantrelSmoothCameraController::HandlerBehindRigs(const TVantrelViewport&, TMouseWheelEvent TControl::*);
template void TVantrelSmoothCameraController::BindBehindRigs(TVantrelViewport&, TMouseEvent TControl::*,
                                                             const TMouseEvent&);
template void TVantrelSmoothCameraController::BindBehindRigs(TVantrelViewport&, TMouseMoveEvent TControl::*,
                                                             const TMouseMoveEvent&);
template void TVantrelSmoothCameraController::BindBehindRigs(TVantrelViewport&, TMouseWheelEvent TControl::*,
                                                             const TMouseWheelEvent&);

int32_t TVantrelSmoothCameraController::GetInterval() const {
    return FTimer ? static_cast<int32_t>(FTimer->Interval()) : 0;
}

void TVantrelSmoothCameraController::SetInterval(int32_t AValue) {
    // A negative interval becomes 0, since the cast to unsigned would turn it into an enormous
    // one.
    if (FTimer)
        FTimer->SetInterval(static_cast<uint32_t>(std::max(AValue, 0)));
}

bool TVantrelSmoothCameraController::GetEnabled() const {
    return FTimer && FTimer->Enabled();
}

void TVantrelSmoothCameraController::SetEnabled(bool AValue) {
    if (!FTimer)
        return;
    FTimer->SetEnabled(AValue);
    // The clock starts afresh, or the first tick would count the whole pause as elapsed time and
    // jump. Impulses left from before the pause are kept and play out now.
    if (AValue)
        FStopWatch = TStopwatch::StartNew();
}

// Only collects; nothing moves until the next tick. Y is subtracted, so a drag by (4, -3) adds 4
// to the rotation impulse and 3 to the height impulse.
void TVantrelSmoothCameraController::AddImpulse(const TPointF& AOffset) {
    FImpulse.X += AOffset.X;
    FImpulse.Y -= AOffset.Y;
}

void TVantrelSmoothCameraController::AddXImpulse(float AAngle) {
    FImpulse.X += AAngle;
}

void TVantrelSmoothCameraController::AddYImpulse(float AAngle) {
    FImpulse.Y -= AAngle;
}

void TVantrelSmoothCameraController::Zoom(float AStrength) {
    FImpulse.Z += AStrength;
}

void TVantrelSmoothCameraController::Shift(const TPoint3D& AOffset) {
    FShiftImpulse = FShiftImpulse + AOffset;
}

// The position is noted at once, so that the first move is measured from where the button went
// down and not from the end of an earlier drag.
void TVantrelSmoothCameraController::PointerDown(float AX, float AY) {
    FMouseMove = true;
    FLastMousePos = {AX, AY};
}

void TVantrelSmoothCameraController::PointerUp() {
    FMouseMove = false;
}

void TVantrelSmoothCameraController::PointerMove(TShiftState AShift, float AX, float AY) {
    if (!FMouseMove)
        return;
    const TPointF delta{AX - FLastMousePos.X, AY - FLastMousePos.Y};
    // The left button wins when both are held. A right drag shifts sideways and along the view, or
    // sideways and up and down with Shift held: by (4, -3) it adds 4 to X and 3 to Z, or with
    // Shift 4 to X and -3 to Y.
    if (AShift.Contains(ssLeft))
        AddImpulse(delta);
    else if (AShift.Contains(ssRight))
        Shift(AShift.Contains(ssShift) ? TPoint3D{delta.X, delta.Y, 0} : TPoint3D{delta.X, 0, -delta.Y});
    FLastMousePos = {AX, AY};
}

void TVantrelSmoothCameraController::PointerWheel(TShiftState AShift, int AWheelDelta) {
    // A usual wheel notch of 120 gives an impulse of 18, or 240 with Shift, which DampValue then
    // cuts to the zoom limit (50 by default).
    Zoom(static_cast<float>(AWheelDelta) * (AShift.Contains(ssShift) ? 2.0f : 0.15f));
}

void TVantrelSmoothCameraController::InternalMouseDown(TObject* ASender, TMouseButton AButton,
                                                       TShiftState AShift, float AX, float AY) {
    // In each of these handlers the rig acts first and then passes the event on, so the program's
    // own handler still runs.
    PointerDown(AX, AY);
    if (FOnStoredMouseDown)
        FOnStoredMouseDown(ASender, AButton, AShift, AX, AY);
}

void TVantrelSmoothCameraController::InternalMouseUp(TObject* ASender, TMouseButton AButton,
                                                     TShiftState AShift, float AX, float AY) {
    PointerUp();
    if (FOnStoredMouseUp)
        FOnStoredMouseUp(ASender, AButton, AShift, AX, AY);
}

void TVantrelSmoothCameraController::InternalMouseMove(TObject* ASender, TShiftState AShift, float AX,
                                                       float AY) {
    PointerMove(AShift, AX, AY);
    if (FOnStoredMouseMove)
        FOnStoredMouseMove(ASender, AShift, AX, AY);
}

void TVantrelSmoothCameraController::InternalMouseWheel(TObject* ASender, TShiftState AShift, int AWheelDelta,
                                                        bool& AHandled) {
    PointerWheel(AShift, AWheelDelta);
    // Set before the stored handler is called, which therefore has the last word on it.
    AHandled = true;
    if (FOnStoredMouseWheel)
        FOnStoredMouseWheel(ASender, AShift, AWheelDelta, AHandled);
}

// Spends a part of AImpulse and returns AValue moved accordingly. The part grows with the
// logarithm of the impulse and the movement with the square root of that part, so motion fades out
// smoothly. AImpulse is changed in place: what is left waits for the next tick.
float TVantrelSmoothCameraController::DampValue(TVantrelSmoothCameraControlType AType, float& AImpulse,
                                                float AValue, float ALimit, float ADamping, float AIntensity,
                                                float AMin, float AMax, bool ADegrees) {
    if (OnBeforeModify)
        OnBeforeModify(this, AType, AValue);
    const float sign = AImpulse > 0 ? 1.0f : (AImpulse < 0 ? -1.0f : 0.0f);
    // The cut is lasting: whatever exceeds the limit is lost, not saved for later ticks.
    if (std::fabs(AImpulse) > ALimit)
        AImpulse = sign * ALimit;
    // No impulse, no step: ln(0) would make the step, and with it the value, NaN. Where the
    // logarithmic step is no decay at all (|I| of 1 or less, or a damping of 0 or less, as user
    // values allow) the rest of the impulse is spent at once instead of growing it.
    const float decay = sign == 0 ? 0.0f : std::log(std::fabs(AImpulse)) * ADamping;
    // With an impulse of 100, a limit of 75 and a damping of 1.5, the impulse is cut to 75 and the
    // step is ln(75) * 1.5, about 6.48. That leaves about 68.52, and at an intensity of 0.495 (15
    // over 33 ms) the value moves by 0.495 * sqrt(6.48), about 1.26.
    const float step = decay > 0 ? sign * decay : AImpulse;
    AImpulse -= step;
    float result = AValue + sign * AIntensity * std::sqrt(std::fabs(step));
    if (ADegrees) {
        // Brings the angle into 0 to 360 before the limits apply: fmod keeps the sign, so -10
        // stays -10 and becomes 350 here.
        result = std::fmod(result, 360.0f);
        if (result < 0)
            result += 360.0f;
    }
    result = Clamped(result, AMin, AMax);
    if (OnAfterModify)
        OnAfterModify(this, AType, result);
    return result;
}

void TVantrelSmoothCameraController::DoOnTimer(TObject*) {
    // The flag stops a tick that starts inside another one, for instance when a modify handler
    // lets timer messages run; it would spend the same impulses twice.
    if (!FCamera || FIsUpdating)
        return;
    // Kept in a local so that BeginUpdate and EndUpdate reach the same viewport even if a handler
    // sets another one during the tick.
    TVantrelViewport* viewport = FViewport;
    if (viewport)
        viewport->BeginUpdate();
    BeginUpdate();
    FIsUpdating = true;
    // Ends the updates in reverse order however the tick is left, also by an exception from a
    // modify handler. Without it the rig would stay marked as updating and never tick again.
    struct TTickEnd {
        TVantrelSmoothCameraController* Rig;
        TVantrelViewport* Viewport;
        ~TTickEnd() {
            Rig->FIsUpdating = false;
            Rig->EndUpdate();
            if (Viewport)
                Viewport->EndUpdate();
        }
    } tickEnd{this, viewport};

    // The time since the last tick, in seconds, scales the intensities, so a late tick moves
    // further. The decay in DampValue is not scaled: a shorter interval uses an impulse up in less
    // time.
    const float dt = static_cast<float>(FStopWatch.ElapsedMilliseconds()) / 1000.0f;
    FStopWatch = TStopwatch::StartNew();

    TPoint3D offset;
    const TVantrelSmoothCameraControlType shiftTypes[3] = {scctShiftX, scctShiftY, scctShiftZ};
    float* shiftImpulses[3] = {&FShiftImpulse.X, &FShiftImpulse.Y, &FShiftImpulse.Z};
    float* offsets[3] = {&offset.X, &offset.Y, &offset.Z};
    // The value passed in is 0, so the result is the offset for this tick alone. An impulse below
    // the damping plus 0.01 (1.51 by default) is left alone, which ends the motion; it stays in
    // place and adds to the next input.
    for (int i = 0; i < 3; ++i)
        if (FTypes.Contains(shiftTypes[i]) && std::fabs(*shiftImpulses[i]) >= FShiftDamping + 0.01f)
            *offsets[i] = DampValue(shiftTypes[i], *shiftImpulses[i], 0, FShiftImpulseLimit, FShiftDamping,
                                    FShiftIntensity * dt, -1000, 1000, false);
    const TVector3D left = FCamera->AbsoluteLeft();
    const TVector3D direction = FCamera->AbsoluteDirection();
    const TVector3D up = FCamera->AbsoluteUp();
    // The offset follows the camera's axes, not the rig's, so a shift goes the way the viewer sees
    // it. The rig is what moves, and the camera comes along as its child, still aimed at it.
    Position()->SetPoint(Position()->Point() + TPoint3D{left.X, left.Y, left.Z} * offset.X +
                         TPoint3D{direction.X, direction.Y, direction.Z} * offset.Z +
                         TPoint3D{up.X, up.Y, up.Z} * offset.Y);

    // Rotation stops at twice the damping, 3.01 by default. An impulse of 3.5 gives one more step
    // of about 1.88, and the 1.62 left over rests until more input comes.
    if (FTypes.Contains(scctRotateY) && std::fabs(FImpulse.X) >= 2 * FDamping.X + 0.01f)
        RotationAngle()->SetY(DampValue(scctRotateY, FImpulse.X, RotationAngle()->Y(), FImpulseLimit.X,
                                        FDamping.X, FIntensity.X * dt, FLimitX.X, FLimitX.Y, true));
    if (FTypes.Contains(scctMoveY) && std::fabs(FImpulse.Y) >= FDamping.Y + 0.01f)
        FCamera->Position()->SetY(DampValue(scctMoveY, FImpulse.Y, FCamera->Position()->Y(), FImpulseLimit.Y,
                                            FDamping.Y, FIntensity.Y * dt, FLimitY.X, FLimitY.Y, false));
    // Z is negative with the camera behind the rig, so a positive impulse brings it closer, up to
    // the upper limit (-1 by default), which keeps it from reaching the rig.
    if (FTypes.Contains(scctZoom) && std::fabs(FImpulse.Z) >= FDamping.Z + 0.01f)
        FCamera->Position()->SetZ(DampValue(scctZoom, FImpulse.Z, FCamera->Position()->Z(), FImpulseLimit.Z,
                                            FDamping.Z, FIntensity.Z * dt, FLimitZ.X, FLimitZ.Y, false));
}

void TVantrelSmoothCameraController::Render() {
    if (!FShowController && !IsDesigning(this))
        return;
    TContext3D* context = Context();
    if (!context || !context->Valid())
        return;
    try {
        DrawGizmoCube(*context, {0, 0, 0}, {Width() / 8, Height() / 8, Depth() / 8}, TAlphaColors::White,
                      false);
        DrawGizmoCube(*context, {0, 0, 0}, {Width() / 4, Height() / 4, Depth() / 4}, TAlphaColors::Red,
                      false);
    } catch (...) {
        // A gizmo that cannot be drawn must not stop the frame.
    }
}

namespace {

// Makes form streaming read and write a viewport's mouse event past the rigs. Plain access to the
// slot would meet a rig's internal handler when saving, and overwrite it when loading.
template <class S> void RegisterViewportMouseEvent(const char* AName, TEvent<S> TControl::*AEvent) {
    using R = TVantrelSmoothCameraController;
    RegisterFormEventThrough<TVantrelViewport, S>(
        AName,
        [AEvent](const TVantrelViewport* AViewport) -> const TEvent<S>& {
            return R::HandlerBehindRigs(*AViewport, AEvent);
        },
        [AEvent](TVantrelViewport* AViewport, const TEvent<S>& AHandler) {
            R::BindBehindRigs(*AViewport, AEvent, AHandler);
        });
}

} // namespace

void InitializeCamera() {
    // The event tables keep what is added for the life of the process: listed on the first
    // start-up only, so an engine started again does not write the rig's events twice.
    static const bool rigEvents = [] {
        RegisterFormEvent("OnBeforeModify", &TVantrelSmoothCameraController::OnBeforeModify);
        RegisterFormEvent("OnAfterModify", &TVantrelSmoothCameraController::OnAfterModify);
        // A viewport's mouse events as the program set them, behind the rigs that hold them.
        RegisterViewportMouseEvent("OnMouseDown", &TControl::OnMouseDown);
        RegisterViewportMouseEvent("OnMouseMove", &TControl::OnMouseMove);
        RegisterViewportMouseEvent("OnMouseUp", &TControl::OnMouseUp);
        RegisterViewportMouseEvent("OnMouseWheel", &TControl::OnMouseWheel);
        return true;
    }();
    (void)rigEvents;
    StartUnitClasses(GCameraUsers,
                     {TVantrelCamera::StaticClass(), TVantrelSmoothCameraController::StaticClass()});
}

void FinalizeCamera() {
    // Lists the classes in the reverse of their start-up order.
    StopUnitClasses(GCameraUsers,
                    {TVantrelSmoothCameraController::StaticClass(), TVantrelCamera::StaticClass()});
}

} // namespace Vantrel
