// The engine's camera and the smooth camera rig.
//
// TVantrelCamera is a platform camera that carries a camera definition, so models build their
// cameras from their definitions, with a field of view and near and far planes.
//
// TVantrelSmoothCameraController is an orbit rig: a dummy that parents and targets a camera and
// turns mouse input on a viewport into impulses that its timer eases out, tick by tick: turning
// about the vertical axis, camera height, zoom and panning. It takes the viewport's four mouse
// handlers while linked and calls the ones it replaced after its own handling.
#pragma once

#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/ui/Platform.Controls.h"

#include <cstdint>
#include <utility>

namespace Vantrel {

class TCameraDef;
class TVantrelViewport;

// The Tag of the viewport's design objects (they draw no gizmo).
inline constexpr intptr_t VANTREL_DESIGN_TAG = 0xFFFE;

class TVantrelCamera : public Platform::TCamera {
    PLATFORM_CLASS(TVantrelCamera, Platform::TCamera)
public:
    explicit TVantrelCamera(Platform::TComponent* AOwner);
    ~TVantrelCamera() override;
    // Makes the camera's own definition when none was set: part of the owning mesh's definition
    // tree when the owner is a mesh whose definition belongs to a model, else standalone.
    void AfterConstruction() override;

    TCameraDef* Def() const { return FDef; }
    bool UpdateNeeded() const { return FUpdateNeeded; }
    void SetUpdateNeeded(bool AValue) { FUpdateNeeded = AValue; }
    float FOV() const { return AngleOfView(); }
    void SetFOV(float AValue) { SetAngleOfView(AValue); }
    float NearPlane() const { return FNearPlane; }
    void SetNearPlane(float AValue) { FNearPlane = AValue; }
    float FarPlane() const { return FFarPlane; }
    void SetFarPlane(float AValue) { FFarPlane = AValue; }
    // Not available: always raises (with an empty message).
    Platform::TMatrix3D PerspectiveMatrix() const;

    // ADef becomes the current definition (not owned). A camera without a name takes the
    // definition's component name; the target is the global component the definition names, when
    // that is a 3D control; the camera is placed by the definition's whole transformation.
    virtual void LoadFromDefinition(TCameraDef* ADef);
    // Called by the viewport when UpdateNeeded is set; nothing to do here.
    virtual void Update() {}
    // Absolute position, rotation, target and angle of view of any platform camera; from an engine
    // camera also the planes, and UpdateNeeded is set.
    void AssignFrom(Platform::TCamera* ASource);

    void MatrixChanged(Platform::TObject* ASender) override;
    // The design-time gizmo (not for the viewport's own design camera).
    void Render() override;

private:
    TCameraDef* FDef = nullptr;
    TCameraDef* FSelfDef = nullptr;
    bool FDefIsStandalone = false;
    bool FUpdateNeeded = false;
    float FNearPlane = 1.0f;
    float FFarPlane = 10000.0f;
};

enum TVantrelSmoothCameraControlType : std::uint8_t {
    scctRotateY = 0,
    scctMoveY = 1,
    scctZoom = 2,
    scctShiftX = 3,
    scctShiftY = 4,
    scctShiftZ = 5,
};
PLATFORM_ENUM_NAMES(TVantrelSmoothCameraControlType, "scctRotateY", "scctMoveY", "scctZoom", "scctShiftX",
                    "scctShiftY", "scctShiftZ")
using TVantrelSmoothCameraControlTypes = Platform::TSet<TVantrelSmoothCameraControlType>;
using TOnCameraControllerEvent =
    Platform::TEvent<void(Platform::TObject* ASender, TVantrelSmoothCameraControlType AType, float& AValue)>;

class TVantrelSmoothCameraController : public Platform::TDummy {
    PLATFORM_CLASS(TVantrelSmoothCameraController, Platform::TDummy)
public:
    explicit TVantrelSmoothCameraController(Platform::TComponent* AOwner);
    ~TVantrelSmoothCameraController() override;

    // One tick: eases every impulse above its threshold by the time since the last tick.
    virtual void DoOnTimer(Platform::TObject* ASender);
    Platform::TCamera* Camera() const { return FCamera; }
    // The camera hangs on the rig and looks at it; one at the origin moves to (0, -10, -25).
    virtual void SetCamera(Platform::TCamera* AValue);
    TVantrelViewport* Viewport() const { return FViewport; }
    // Anything but a viewport is ignored.
    virtual void SetViewport(Platform::TFmxObject* AValue);
    virtual int32_t GetInterval() const;
    virtual void SetInterval(int32_t AValue);
    virtual bool GetEnabled() const;
    virtual void SetEnabled(bool AValue);

    virtual void AddImpulse(const Platform::TPointF& AOffset);
    virtual void AddXImpulse(float AAngle);
    virtual void AddYImpulse(float AAngle);
    virtual void Zoom(float AStrength);
    // A gesture over its viewport, in the viewport's pixels, whatever control it started on: the
    // viewport's own mouse events and those its 3D controls took both come here.
    void PointerDown(float AX, float AY);
    void PointerUp();
    void PointerMove(Platform::TShiftState AShift, float AX, float AY);
    void PointerWheel(Platform::TShiftState AShift, int AWheelDelta);
    virtual void Shift(const Platform::TPoint3D& AOffset);

    // Eases one value: the impulse loses a step of ln|I| x damping and the value moves by
    // sqrt(step) x intensity towards the impulse's sign, wrapped into [0, 360) for degrees and kept
    // in the range. The hooks see the value before and the result after.
    float DampValue(TVantrelSmoothCameraControlType AType, float& AImpulse, float AValue, float ALimit,
                    float ADamping, float AIntensity, float AMin, float AMax, bool ADegrees);

    TVantrelSmoothCameraControlTypes Types() const { return FTypes; }
    void SetTypes(TVantrelSmoothCameraControlTypes AValue) { FTypes = AValue; }
    const Platform::TPoint3D& Impulse() const { return FImpulse; }
    void SetImpulse(const Platform::TPoint3D& AValue) { FImpulse = AValue; }
    const Platform::TPoint3D& ShiftImpulse() const { return FShiftImpulse; }
    void SetShiftImpulse(const Platform::TPoint3D& AValue) { FShiftImpulse = AValue; }

    float ImpulseLimitRotate() const { return FImpulseLimit.X; }
    void SetImpulseLimitRotate(float AValue) { FImpulseLimit.X = AValue; }
    float ImpulseLimitUpAndDown() const { return FImpulseLimit.Y; }
    void SetImpulseLimitUpAndDown(float AValue) { FImpulseLimit.Y = AValue; }
    float ImpulseLimitZoom() const { return FImpulseLimit.Z; }
    void SetImpulseLimitZoom(float AValue) { FImpulseLimit.Z = AValue; }
    float IntensityRotate() const { return FIntensity.X; }
    void SetIntensityRotate(float AValue) { FIntensity.X = AValue; }
    float IntensityUpAndDown() const { return FIntensity.Y; }
    void SetIntensityUpAndDown(float AValue) { FIntensity.Y = AValue; }
    float IntensityZoom() const { return FIntensity.Z; }
    void SetIntensityZoom(float AValue) { FIntensity.Z = AValue; }
    float DampingRotate() const { return FDamping.X; }
    void SetDampingRotate(float AValue) { FDamping.X = AValue; }
    float DampingUpAndDown() const { return FDamping.Y; }
    void SetDampingUpAndDown(float AValue) { FDamping.Y = AValue; }
    float DampingZoom() const { return FDamping.Z; }
    void SetDampingZoom(float AValue) { FDamping.Z = AValue; }
    float LimitRotationMin() const { return FLimitX.X; }
    void SetLimitRotationMin(float AValue) { FLimitX.X = AValue; }
    float LimitRotationMax() const { return FLimitX.Y; }
    void SetLimitRotationMax(float AValue) { FLimitX.Y = AValue; }
    float LimitUpAndDownMin() const { return FLimitY.X; }
    void SetLimitUpAndDownMin(float AValue) { FLimitY.X = AValue; }
    float LimitUpAndDownMax() const { return FLimitY.Y; }
    void SetLimitUpAndDownMax(float AValue) { FLimitY.Y = AValue; }
    float LimitZoomMin() const { return FLimitZ.X; }
    void SetLimitZoomMin(float AValue) { FLimitZ.X = AValue; }
    float LimitZoomMax() const { return FLimitZ.Y; }
    void SetLimitZoomMax(float AValue) { FLimitZ.Y = AValue; }
    float ShiftImpulseLimit() const { return FShiftImpulseLimit; }
    void SetShiftImpulseLimit(float AValue) { FShiftImpulseLimit = AValue; }
    float ShiftDamping() const { return FShiftDamping; }
    void SetShiftDamping(float AValue) { FShiftDamping = AValue; }
    float ShiftIntensity() const { return FShiftIntensity; }
    void SetShiftIntensity(float AValue) { FShiftIntensity = AValue; }
    bool ShowController() const { return FShowController; }
    void SetShowController(bool AValue) { FShowController = AValue; }

    Platform::TTimer* Timer() const { return FTimer; }

    // The handler behind the rigs holding one of a viewport's four mouse events (AEvent:
    // &TControl::OnMouseDown, ...): the one the program or its form set, which the rigs call after
    // their own handling. Form files store and bind this one, so a rig keeps the mouse through a
    // save and a read. For the three mouse event types.
    template <class E>
    static const E& HandlerBehindRigs(const TVantrelViewport& AViewport, E Platform::TControl::*AEvent);
    template <class E>
    static void BindBehindRigs(TVantrelViewport& AViewport, E Platform::TControl::*AEvent, const E& AHandler);

    TOnCameraControllerEvent OnBeforeModify;
    TOnCameraControllerEvent OnAfterModify;

    // Outline cubes at the design time, or with ShowController.
    void Render() override;

protected:
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

private:
    void OverwriteViewportEvents();
    void ResetViewportEvents();
    // The rig's own handler and the one it stores for AEvent.
    template <class E>
    static std::pair<E TVantrelSmoothCameraController::*, E TVantrelSmoothCameraController::*>
    RigSlotsOf(E Platform::TControl::*AEvent);
    // From the viewport's event, each slot holding a linked rig's own handler leads on to the
    // handler that rig stores; stops at AStop's handler, else at the last slot.
    template <class V, class E>
    static auto FollowRigs(V& AViewport, E Platform::TControl::*AEvent,
                           const TVantrelSmoothCameraController* AStop) -> decltype(&(AViewport.*AEvent));
    template <class E> void PutBackStored(E Platform::TControl::*AEvent);
    void InternalMouseDown(Platform::TObject* ASender, Platform::TMouseButton AButton,
                           Platform::TShiftState AShift, float AX, float AY);
    void InternalMouseUp(Platform::TObject* ASender, Platform::TMouseButton AButton,
                         Platform::TShiftState AShift, float AX, float AY);
    void InternalMouseMove(Platform::TObject* ASender, Platform::TShiftState AShift, float AX, float AY);
    void InternalMouseWheel(Platform::TObject* ASender, Platform::TShiftState AShift, int AWheelDelta,
                            bool& AHandled);

    Platform::TCamera* FCamera = nullptr;
    TVantrelViewport* FViewport = nullptr;
    Platform::TTimer* FTimer = nullptr; // owned as a component
    Platform::TStopwatch FStopWatch;
    bool FShowController = false;
    TVantrelSmoothCameraControlTypes FTypes;
    Platform::TPoint3D FImpulse;
    Platform::TPoint3D FImpulseLimit;
    Platform::TPoint3D FIntensity;
    Platform::TPoint3D FDamping;
    Platform::TPointF FLimitX, FLimitY, FLimitZ;
    Platform::TPoint3D FShiftImpulse;
    float FShiftImpulseLimit = 0, FShiftDamping = 0, FShiftIntensity = 0;
    bool FIsUpdating = false;
    bool FMouseMove = false;
    Platform::TPointF FLastMousePos;
    Platform::TMouseEvent FOnInternalMouseUp, FOnInternalMouseDown;
    Platform::TMouseMoveEvent FOnInternalMouseMove;
    Platform::TMouseWheelEvent FOnInternalMouseWheel;
    Platform::TMouseEvent FOnStoredMouseUp, FOnStoredMouseDown;
    Platform::TMouseMoveEvent FOnStoredMouseMove;
    Platform::TMouseWheelEvent FOnStoredMouseWheel;
};

// The unit's start-up: both classes known to form files; its shut-down takes them back.
void InitializeCamera();
void FinalizeCamera();

} // namespace Vantrel
