// Drag and drop inside a window. A drag starts from a control (a left press and a move of a few
// pixels on a dmAutomatic control, which the pointer router sees, or BeginDrag on any control),
// and the form that shows it runs the drag session: the pointer no longer reaches the controls;
// the control under it (a 2D control, a 3D control through picking, a 2D control inside a 3D
// layer) is told when the drag enters it, as it moves over it (it sets the operation a drop
// would do: None refuses) and when it leaves; a release over a control that accepts drops there;
// the source hears at the end whether it was dropped. Escape cancels.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Platform {

// The innermost control at a point of a scene, with the point in that control's own coordinates
// (a 3D control's: the screen point its pick ray starts from).
struct TPointerSpot {
    IControl* Control = nullptr;
    TPointF Local;
};
// AHit is what the scene's hit test gave at AScenePoint; a 3D layer there hands over to its 2D
// child under the point.
TPointerSpot InnermostSpot(IControl* AHit, const TPointF& AScenePoint);

// How far (in scene units) a press must move before an automatic drag starts.
constexpr float CDragThreshold = 4.0f;

// One drag at a time. Source and target are held through free notification to ANotified, whose
// Notification must pass removals to Forget.
class TDragSession {
public:
    explicit TDragSession(TComponent* ANotified) : FNotified(ANotified) {}

    bool Active() const { return FActive; }
    const TDragObject& Data() const { return FData; }
    IControl* Source() const { return FSource; }
    // The control under the pointer and the operation it answered (None: it refuses the drop).
    IControl* Target() const { return FTarget; }
    TDragOperation Operation() const { return FOperation; }

    void Begin(IControl* ASource, const TDragObject& AData);
    // The pointer is over ASpot: the target changes (leave, enter) and is asked again (over).
    void MoveTo(const TPointerSpot& ASpot);
    // The button came up: a drop on the target when it accepts; the source learns the outcome.
    void Drop();
    // Escape or the window going away: the target is left, the source learns it was not dropped.
    void Cancel();
    void Forget(TComponent* AComponent);

private:
    void Track(IControl*& AField, IControl* AValue);
    void End(bool ADropped);

    TComponent* FNotified;
    bool FActive = false;
    TDragObject FData;
    IControl* FSource = nullptr;
    IControl* FTarget = nullptr;
    TPointF FTargetPoint;
    TDragOperation FOperation = TDragOperation::None;
};

} // namespace Platform
