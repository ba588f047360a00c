#pragma once
// Looking at windows and typing into them through the X server (Xlib and XTest): header only, for
// the end-to-end tests that link x11 and xtst.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace VantrelTest {

// A program's window: the viewable child of the root with the client size given; 0 when none.
inline Window FindWindowOfSize(Display* AX, int AWidth, int AHeight) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(AX, DefaultRootWindow(AX), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(AX, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width == AWidth && attributes.height == AHeight)
            found = children[i];
    }
    XFree(children);
    return found;
}

// One key typed into AWindow (focus on it, down, up).
inline void TypeKey(Display* AX, Window AWindow, KeySym AKey) {
    XSetInputFocus(AX, AWindow, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(AX, AKey);
    XTestFakeKeyEvent(AX, code, True, CurrentTime);
    XTestFakeKeyEvent(AX, code, False, CurrentTime);
    XSync(AX, False);
}

} // namespace VantrelTest
