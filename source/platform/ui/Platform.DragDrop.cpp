/*
 * Finds the innermost control under a pointer and runs one drag from Begin to End. MoveTo keeps
 * the target and its answer current, while Drop and Cancel finish through End. Handlers may call
 * back into the session, so these finishing methods clear their fields before calling out.
 */
#include "platform/ui/Platform.DragDrop.h"

#include "platform/ui/Platform.Layers3D.h"

namespace Platform {

TPointerSpot InnermostSpot(IControl* AHit, const TPointF& AScenePoint) {
    if (!AHit)
        return {nullptr, AScenePoint};
    TPointerSpot spot{AHit, AHit->SceneToLocal(AScenePoint)};
    // Only one layer is opened; where it has no child at the point, the layer itself remains the
    // answer.
    if (auto* layer = dynamic_cast<TCustomLayer3D*>(AHit->GetObject())) {
        TPointF layerPoint;
        if (IControl* child = layer->ChildAt(spot.Local, layerPoint))
            spot = {child, child->SceneToLocal(layerPoint)};
    }
    return spot;
}

void TDragSession::Track(IControl*& AField, IControl* AValue) {
    AField = AValue;
    if (AValue && FNotified)
        AValue->GetObject()->FreeNotification(FNotified);
}

void TDragSession::Begin(IControl* ASource, const TDragObject& AData) {
    FActive = true;
    FData = AData;
    FOperation = TDragOperation::None;
    Track(FSource, ASource);
}

void TDragSession::MoveTo(const TPointerSpot& ASpot) {
    if (!FActive)
        return;
    if (ASpot.Control != FTarget) {
        IControl* old = FTarget;
        // Cleared before DragLeave, so a handler that cancels here does not cause a second leave.
        FTarget = nullptr;
        FOperation = TDragOperation::None;
        if (old)
            old->DragLeave();
        Track(FTarget, ASpot.Control);
        if (FTarget)
            FTarget->DragEnter(FData, ASpot.Local);
    }
    // The enter handler may have ended the drag or freed the target.
    if (!FActive || !FTarget || FTarget != ASpot.Control)
        return;
    FTargetPoint = ASpot.Local;
    // Starts at None on each move, so a target that leaves it alone refuses the drop.
    TDragOperation operation = TDragOperation::None;
    FTarget->DragOver(FData, ASpot.Local, operation);
    FOperation = operation;
}

void TDragSession::Drop() {
    if (!FActive)
        return;
    IControl* target = FTarget;
    const bool accepted = target && FOperation != TDragOperation::None;
    FTarget = nullptr;
    if (accepted)
        target->DragDrop(FData, FTargetPoint);
    else if (target)
        target->DragLeave();
    End(accepted);
}

void TDragSession::Cancel() {
    if (!FActive)
        return;
    IControl* target = FTarget;
    FTarget = nullptr;
    if (target)
        target->DragLeave();
    End(false);
}

void TDragSession::End(bool ADropped) {
    // The state is emptied before DragEnd, so the source's handler sees an inactive session.
    IControl* source = FSource;
    FSource = nullptr;
    FActive = false;
    FOperation = TDragOperation::None;
    FData = {};
    if (source)
        source->DragEnd(ADropped);
}

void TDragSession::Forget(TComponent* AComponent) {
    if (FSource && FSource->GetObject() == AComponent)
        FSource = nullptr;
    // A target being removed gets no DragLeave; with None restored, a release now drops nothing.
    if (FTarget && FTarget->GetObject() == AComponent) {
        FTarget = nullptr;
        FOperation = TDragOperation::None;
    }
}

} // namespace Platform
