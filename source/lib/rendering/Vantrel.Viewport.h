// The control that hosts a 3D scene in a form. For now it is only the 2D control that a camera rig
// links to: the rig takes its four mouse handlers (OnMouseDown, OnMouseUp, OnMouseMove,
// OnMouseWheel) and gives them back. Renderer ownership, the frame clock and the frame loop fill it
// in later; nothing here renders yet.
#pragma once

#include "platform/Platform.Controls.h"

namespace Vantrel {

class TVantrelViewport : public Platform::TControl {
    PLATFORM_CLASS(TVantrelViewport, Platform::TControl)
public:
    explicit TVantrelViewport(Platform::TComponent* AOwner);
};

} // namespace Vantrel
