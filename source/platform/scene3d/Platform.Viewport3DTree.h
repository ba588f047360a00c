// A viewport that keeps pointers to the controls of its tree (a list of what it draws, say) hears
// here when a control leaves that tree: taken off its parent, moved elsewhere or freed. The
// control's subtree still hangs below it at that moment, so the viewport can drop all of it.
#pragma once

namespace Platform {

class TControl3D;

class IViewport3DTree {
public:
    virtual void ControlLeftTree(TControl3D* AControl) = 0;

protected:
    ~IViewport3DTree() = default;
};

} // namespace Platform
