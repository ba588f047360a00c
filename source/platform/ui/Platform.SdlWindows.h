// The window back end on SDL2: real windows (a software surface each), mouse, wheel and key input,
// typed text (SDL's text input, started for every window), expose, resize and close, a wake-up
// other threads can post, and SDL's own message box.
#pragma once

#include "platform/ui/Platform.WindowSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

struct SDL_Window;
struct SDL_Cursor;

namespace Platform {

class TSdlWindowBackEnd final : public TWindowBackEnd {
public:
    // Null when no display is reachable (no DISPLAY or WAYLAND_DISPLAY, SDL's video start fails,
    // or SDL could only start a driver without a screen, its "offscreen" or "dummy" one, as it
    // does when the named display does not answer); LastError then tells why.
    static std::unique_ptr<TSdlWindowBackEnd> TryCreate();
    static std::string LastError();
    // Whether DISPLAY or WAYLAND_DISPLAY names a display.
    static bool DisplayNamed();
    // The key code (vk) of a key SDL reports with its scancode (the key's place), keycode (what
    // the layout made of it) and modifiers (Num Lock decides the keypad's digits); 0 for a key a
    // PC keyboard does not have.
    static std::uint16_t KeyCode(int AScancode, std::int32_t AKeycode, std::uint16_t AModifiers);
    ~TSdlWindowBackEnd() override;

    std::string Name() const override { return "sdl"; }
    TWindowId CreateWindow(const std::string& ATitle, int ALeft, int ATop, int AWidth, int AHeight,
                           bool AResizable) override;
    void DestroyWindow(TWindowId AWindow) override;
    void SetTitle(TWindowId AWindow, const std::string& ATitle) override;
    void SetBounds(TWindowId AWindow, int ALeft, int ATop, int AWidth, int AHeight) override;
    void SetVisible(TWindowId AWindow, bool AVisible) override;
    void BringToFront(TWindowId AWindow) override;
    void Present(TWindowId AWindow, const TBitmap& APixels) override;
    // An EGL surface on the X11 or Wayland window, when the process's GL display stands on the
    // same window system (the back end offers its connection to the GL layer as it starts, before
    // any context exists) and VANTREL_PRESENT is not "cpu". A Wayland window's surface is given
    // the window's size here, before its frame is drawn.
    Gl::TWindowSurface* GlSurface(TWindowId AWindow) override;
    std::string GlSurfaceMissing() const override { return FGlMissing; }
    // SDL's system cursor of the shape (made once per shape); SDL has one pointer for all windows.
    void SetCursor(TWindowId AWindow, TCursor ACursor) override;
    bool PollEvent(TWindowEvent& AEvent) override;
    void WaitEvent(int ATimeoutMs) override;
    void Wake() override;
    TSize ScreenSize() const override;
    void ShowMessageBox(const std::string& ATitle, const std::string& AText, TWindowId AParent) override;

    // The X11 window behind AWindow (0 on other video drivers): for tests that look at the
    // window through the window system itself.
    std::uintptr_t NativeWindow(TWindowId AWindow) const;

private:
    TSdlWindowBackEnd() = default;
    SDL_Window* Find(TWindowId AWindow) const;
    bool Translate(const void* ASdlEvent, TWindowEvent& AEvent);

    std::unordered_map<TWindowId, SDL_Window*> FWindows;
    std::unordered_map<int, SDL_Cursor*> FCursors;
    std::unordered_map<TWindowId, Gl::TWindowSurface*> FSurfaces;
    std::string FGlMissing;
    // SDL runs on Wayland: window surfaces are made on the windows' wl_surface.
    bool FWayland = false;
    std::uint32_t FWakeEvent = 0;
    // SDL's modifiers of the last key-down: those the text that follows it was typed with.
    std::uint16_t FTextModifiers = 0;
};

} // namespace Platform
