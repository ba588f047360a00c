#include "platform/ui/Platform.SdlWindows.h"

#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Platform {

namespace {

std::string GLastError;

// Puts the platform's X error handling in place, once: Xlib's own ends the process on the first
// refused request (a window that went between listing it and asking for its property, seen by
// any connection of the process), and it does so from whichever thread made the request.
void InstallXErrorLogging();

// The X11 connection the GL layer draws into the windows through, opened once for the process
// (it outlives every GL display made on it); null when the X server cannot be reached.
void* GlConnection();
// The X visual of a window, 0 when it cannot be read.
std::uint32_t WindowVisual(std::uintptr_t AWindow);
// The Wayland connection (wl_display*) and surface (wl_surface*) behind an SDL window on SDL's
// Wayland driver; null on others.
void* WaylandDisplayOf(SDL_Window* AWindow);
void* WaylandSurfaceOf(SDL_Window* AWindow);

// SDL's Wayland connection, offered to the GL layer for the process's display: it must outlive
// every GL display made on it, so SDL's video stays started for the process from then on (as the
// X11 connection for GL is kept). SDL's Wayland windows load SDL's own EGL, whose display on the
// same connection is the same EGL display as the process's, and SDL terminates it when its last
// window goes: a window of SDL's stays for the process too, which keeps SDL's EGL loaded. Null when
// SDL gives none.
void* WaylandConnectionForGl() {
    static void* const connection = []() -> void* {
        // SDL tells its connection only through a window's information: a hidden one, never
        // shown (no role on the compositor's side), kept.
        SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
        void* display = probe ? WaylandDisplayOf(probe) : nullptr;
        if (display && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            display = nullptr;
        return display;
    }();
    return connection;
}

// SDL's video start-up is process-wide; the back end is its only user.
std::uint32_t GWakeEventType = 0;

// The modifiers of AMod (SDL's now when none are given) and the mouse buttons held now.
TShiftState ShiftFromSdl(int AMod = -1) {
    TShiftState shift;
    const int mod = AMod >= 0 ? AMod : static_cast<int>(SDL_GetModState());
    if (mod & KMOD_SHIFT)
        shift.Include(TShiftStateItem::ssShift);
    if (mod & KMOD_CTRL)
        shift.Include(TShiftStateItem::ssCtrl);
    if (mod & KMOD_ALT)
        shift.Include(TShiftStateItem::ssAlt);
    const std::uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
    if (buttons & SDL_BUTTON_LMASK)
        shift.Include(TShiftStateItem::ssLeft);
    if (buttons & SDL_BUTTON_RMASK)
        shift.Include(TShiftStateItem::ssRight);
    if (buttons & SDL_BUTTON_MMASK)
        shift.Include(TShiftStateItem::ssMiddle);
    return shift;
}

// SDL's system cursor for a shape; crNone has none (the pointer is hidden).
SDL_SystemCursor SystemCursorOf(TCursor ACursor) {
    switch (ACursor) {
    case crCross:
        return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case crIBeam:
        return SDL_SYSTEM_CURSOR_IBEAM;
    case crSizeNESW:
        return SDL_SYSTEM_CURSOR_SIZENESW;
    case crSizeNS:
    case crVSplit:
        return SDL_SYSTEM_CURSOR_SIZENS;
    case crSizeNWSE:
        return SDL_SYSTEM_CURSOR_SIZENWSE;
    case crSizeWE:
    case crHSplit:
        return SDL_SYSTEM_CURSOR_SIZEWE;
    case crSizeAll:
        return SDL_SYSTEM_CURSOR_SIZEALL;
    case crHourGlass:
    case crSQLWait:
        return SDL_SYSTEM_CURSOR_WAIT;
    case crAppStart:
        return SDL_SYSTEM_CURSOR_WAITARROW;
    case crNo:
    case crNoDrop:
        return SDL_SYSTEM_CURSOR_NO;
    case crHandPoint:
    case crDrag:
    case crMultiDrag:
        return SDL_SYSTEM_CURSOR_HAND;
    default:
        return SDL_SYSTEM_CURSOR_ARROW;
    }
}

TMouseButton ButtonFromSdl(std::uint8_t AButton) {
    switch (AButton) {
    case SDL_BUTTON_RIGHT:
        return TMouseButton::mbRight;
    case SDL_BUTTON_MIDDLE:
        return TMouseButton::mbMiddle;
    default:
        return TMouseButton::mbLeft;
    }
}

// The keypad's keys by their place: digits and "." follow Num Lock, the rest is the same either
// way. 0 for a key off the keypad.
std::uint16_t KeypadKey(SDL_Scancode ACode, bool ANumLock) {
    // KP_1 to KP_9, then KP_0 and KP_PERIOD, with what each is without Num Lock.
    static constexpr std::uint16_t navigation[] = {vk::End,   vk::Down,   vk::Next,  vk::Left,
                                                   vk::Clear, vk::Right,  vk::Home,  vk::Up,
                                                   vk::Prior, vk::Insert, vk::Delete};
    static constexpr std::uint16_t numbers[] = {vk::Numpad1, vk::Numpad2, vk::Numpad3, vk::Numpad4,
                                                vk::Numpad5, vk::Numpad6, vk::Numpad7, vk::Numpad8,
                                                vk::Numpad9, vk::Numpad0, vk::Decimal};
    if (ACode >= SDL_SCANCODE_KP_1 && ACode <= SDL_SCANCODE_KP_PERIOD) {
        const int i = ACode - SDL_SCANCODE_KP_1;
        return ANumLock ? numbers[i] : navigation[i];
    }
    switch (ACode) {
    case SDL_SCANCODE_KP_DIVIDE:
        return vk::Divide;
    case SDL_SCANCODE_KP_MULTIPLY:
        return vk::Multiply;
    case SDL_SCANCODE_KP_MINUS:
        return vk::Subtract;
    case SDL_SCANCODE_KP_PLUS:
        return vk::Add;
    case SDL_SCANCODE_KP_ENTER:
        return vk::Return;
    case SDL_SCANCODE_KP_COMMA:
        return vk::Separator;
    default:
        return 0;
    }
}

// A key's code by the place of the key (SDL's scancodes name the keys of a US keyboard); 0 for a
// key a PC keyboard does not have.
std::uint16_t KeyOfPlace(SDL_Scancode ACode, bool ANumLock) {
    if (ACode >= SDL_SCANCODE_A && ACode <= SDL_SCANCODE_Z)
        return static_cast<std::uint16_t>('A' + (ACode - SDL_SCANCODE_A));
    if (ACode >= SDL_SCANCODE_1 && ACode <= SDL_SCANCODE_9)
        return static_cast<std::uint16_t>('1' + (ACode - SDL_SCANCODE_1));
    if (ACode >= SDL_SCANCODE_F1 && ACode <= SDL_SCANCODE_F12)
        return static_cast<std::uint16_t>(vk::F1 + (ACode - SDL_SCANCODE_F1));
    if (ACode >= SDL_SCANCODE_F13 && ACode <= SDL_SCANCODE_F24)
        return static_cast<std::uint16_t>(vk::F13 + (ACode - SDL_SCANCODE_F13));
    if (const std::uint16_t key = KeypadKey(ACode, ANumLock))
        return key;
    switch (ACode) {
    case SDL_SCANCODE_0:
        return '0';
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
        return vk::Return;
    case SDL_SCANCODE_ESCAPE:
        return vk::Escape;
    case SDL_SCANCODE_BACKSPACE:
        return vk::Back;
    case SDL_SCANCODE_TAB:
        return vk::Tab;
    case SDL_SCANCODE_SPACE:
        return vk::Space;
    case SDL_SCANCODE_MINUS:
        return vk::OemMinus;
    case SDL_SCANCODE_EQUALS:
        return vk::OemPlus;
    case SDL_SCANCODE_LEFTBRACKET:
        return vk::Oem4;
    case SDL_SCANCODE_RIGHTBRACKET:
        return vk::Oem6;
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH:
        return vk::Oem5;
    case SDL_SCANCODE_SEMICOLON:
        return vk::Oem1;
    case SDL_SCANCODE_APOSTROPHE:
        return vk::Oem7;
    case SDL_SCANCODE_GRAVE:
        return vk::Oem3;
    case SDL_SCANCODE_COMMA:
        return vk::OemComma;
    case SDL_SCANCODE_PERIOD:
        return vk::OemPeriod;
    case SDL_SCANCODE_SLASH:
        return vk::Oem2;
    case SDL_SCANCODE_NONUSBACKSLASH:
        return vk::Oem102;
    case SDL_SCANCODE_CAPSLOCK:
        return vk::Capital;
    case SDL_SCANCODE_PRINTSCREEN:
    case SDL_SCANCODE_SYSREQ:
        return vk::Snapshot;
    case SDL_SCANCODE_SCROLLLOCK:
        return vk::Scroll;
    case SDL_SCANCODE_PAUSE:
        return vk::Pause;
    case SDL_SCANCODE_INSERT:
        return vk::Insert;
    case SDL_SCANCODE_HOME:
        return vk::Home;
    case SDL_SCANCODE_PAGEUP:
        return vk::Prior;
    case SDL_SCANCODE_DELETE:
        return vk::Delete;
    case SDL_SCANCODE_END:
        return vk::End;
    case SDL_SCANCODE_PAGEDOWN:
        return vk::Next;
    case SDL_SCANCODE_RIGHT:
        return vk::Right;
    case SDL_SCANCODE_LEFT:
        return vk::Left;
    case SDL_SCANCODE_DOWN:
        return vk::Down;
    case SDL_SCANCODE_UP:
        return vk::Up;
    case SDL_SCANCODE_NUMLOCKCLEAR:
        return vk::NumLock;
    case SDL_SCANCODE_CLEAR:
        return vk::Clear;
    case SDL_SCANCODE_APPLICATION:
    case SDL_SCANCODE_MENU:
        return vk::Apps;
    case SDL_SCANCODE_LCTRL:
        return vk::LControl;
    case SDL_SCANCODE_LSHIFT:
        return vk::LShift;
    case SDL_SCANCODE_LALT:
        return vk::LMenu;
    case SDL_SCANCODE_LGUI:
        return vk::LWin;
    case SDL_SCANCODE_RCTRL:
        return vk::RControl;
    case SDL_SCANCODE_RSHIFT:
        return vk::RShift;
    // X reports the right Alt of a layout with AltGr as a mode switch.
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_MODE:
        return vk::RMenu;
    case SDL_SCANCODE_RGUI:
        return vk::RWin;
    default:
        return 0;
    }
}

// The code of the key whose character the layout puts on it (SDL's keycode of a character key):
// what a US keyboard has a key for; 0 for another character.
std::uint16_t KeyOfCharacter(SDL_Keycode ACharacter) {
    if (ACharacter >= 'a' && ACharacter <= 'z')
        return static_cast<std::uint16_t>(ACharacter - 'a' + 'A');
    if (ACharacter >= '0' && ACharacter <= '9')
        return static_cast<std::uint16_t>(ACharacter);
    switch (ACharacter) {
    case SDLK_BACKSPACE:
        return vk::Back;
    case SDLK_TAB:
        return vk::Tab;
    case SDLK_RETURN:
        return vk::Return;
    case SDLK_ESCAPE:
        return vk::Escape;
    case SDLK_SPACE:
        return vk::Space;
    case SDLK_DELETE:
        return vk::Delete;
    case ';':
        return vk::Oem1;
    case '=':
        return vk::OemPlus;
    case ',':
        return vk::OemComma;
    case '-':
        return vk::OemMinus;
    case '.':
        return vk::OemPeriod;
    case '/':
        return vk::Oem2;
    case '`':
        return vk::Oem3;
    case '[':
        return vk::Oem4;
    case '\\':
        return vk::Oem5;
    case ']':
        return vk::Oem6;
    case '\'':
        return vk::Oem7;
    default:
        return 0;
    }
}

// Whether a key pressed with the modifiers AMod types the text the window system made of it. A
// Ctrl chord or a (left) Alt chord is a shortcut: X still makes text of some (Ctrl+1 gives "1",
// Alt+F "f"), which is not typed. Ctrl with Alt, and the right Alt on its own, is AltGr on many
// layouts ("@" on a German keyboard): that is typing.
bool ChordTypesText(std::uint16_t AMod) {
    const bool ctrl = (AMod & KMOD_CTRL) != 0;
    const bool alt = (AMod & KMOD_ALT) != 0;
    if (ctrl && alt)
        return true;
    return !ctrl && (AMod & KMOD_LALT) == 0;
}

// Ends the processes the thread ATid started (what shows a message box). They were forked from
// this process and have its signal handlers, which only raise a flag: they get SIGKILL.
void EndChildProcesses(pid_t ATid) {
    std::ifstream list("/proc/self/task/" + std::to_string(ATid) + "/children");
    pid_t child = 0;
    while (list >> child)
        if (child > 0)
            kill(child, SIGKILL);
}

} // namespace

std::uint16_t TSdlWindowBackEnd::KeyCode(int AScancode, std::int32_t AKeycode, std::uint16_t AModifiers) {
    const auto placeOf = [](std::int64_t ACode) {
        return ACode > 0 && ACode < SDL_NUM_SCANCODES ? static_cast<SDL_Scancode>(ACode)
                                                      : SDL_SCANCODE_UNKNOWN;
    };
    const SDL_Scancode place = placeOf(AScancode);
    const bool numLock = (AModifiers & KMOD_NUM) != 0;
    // The keypad goes by its place: what its keys are follows Num Lock, not the layout.
    if (const std::uint16_t key = KeypadKey(place, numLock))
        return key;
    // What the layout made of the key (a Caps Lock made a Ctrl is Ctrl), else the key in its place.
    const std::uint16_t key = (AKeycode & SDLK_SCANCODE_MASK) != 0
                                  ? KeyOfPlace(placeOf(AKeycode & ~SDLK_SCANCODE_MASK), numLock)
                                  : KeyOfCharacter(AKeycode);
    return key != 0 ? key : KeyOfPlace(place, numLock);
}

// Whether WAYLAND_DISPLAY names a socket that is there: the name itself when it is a path, else
// the name in XDG_RUNTIME_DIR. When it names one that is not, AWhy says so.
static bool WaylandSocketThere(std::string& AWhy) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        return false;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = name;
    if (path.front() != '/') {
        if (!runtime || !*runtime) {
            AWhy = "WAYLAND_DISPLAY=" + path + " without XDG_RUNTIME_DIR";
            return false;
        }
        path = std::string(runtime) + "/" + path;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        AWhy = "WAYLAND_DISPLAY=" + std::string(name) + ": no Wayland socket at " + path;
        return false;
    }
    return true;
}

std::string TSdlWindowBackEnd::LastError() {
    return GLastError;
}

bool TSdlWindowBackEnd::DisplayNamed() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

std::unique_ptr<TSdlWindowBackEnd> TSdlWindowBackEnd::TryCreate() {
    if (!DisplayNamed()) {
        GLastError = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return nullptr;
    }
    // The window belongs to the program's loop: no SDL signal handlers, no screen saver changes.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Window surfaces stay plain shared-memory images. Left to itself SDL backs them with an
    // OpenGL renderer of its own, whose make-current on the main thread collides with the
    // engine's context there (the X server refuses it, and Xlib ends the process).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // On Wayland, no client-side decorations through libdecor where frames go through the GPU:
    // with it, a window opened after another was closed ended the process inside SDL's libdecor
    // callbacks (SDL 2.26). Compositors that decorate windows themselves still do. The user's
    // SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR=1 takes it back.
    const char* present = std::getenv("VANTREL_PRESENT");
    if (!present || std::string(present) != "cpu")
        SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
    // Only drivers with a screen, unless the user names one (SDL_VIDEODRIVER). Wayland only when
    // its socket is there: the client library prints its complaints about a missing one itself.
    std::string waylandMissing;
    const bool wayland = WaylandSocketThere(waylandMissing);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland ? "x11,wayland" : "x11");
    // Before SDL starts: SDL's X11 driver passes errors on to the handler it found, and puts that
    // one back when it stops.
    InstallXErrorLogging();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        const char* x11 = std::getenv("DISPLAY");
        GLastError = (x11 && *x11 ? "DISPLAY=" + std::string(x11) + ": " : std::string()) + SDL_GetError() +
                     (waylandMissing.empty() ? "" : "; " + waylandMissing);
        return nullptr;
    }
    // When the named display does not answer, SDL settles for a driver without a screen: windows
    // there show nothing and take no input.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver.empty() || driver == "offscreen" || driver == "dummy") {
        const char* x11 = std::getenv("DISPLAY");
        GLastError = std::string(x11 && *x11 ? "DISPLAY=" + std::string(x11) : "the display") +
                     " does not answer; SDL found only its \"" + driver + "\" video driver";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    if (GWakeEventType == 0)
        GWakeEventType = SDL_RegisterEvents(1);
    std::unique_ptr<TSdlWindowBackEnd> backEnd(new TSdlWindowBackEnd());
    backEnd->FWakeEvent = GWakeEventType;
    // Frames go to the windows by the GPU where the GL display can stand on the same window
    // system: the same X server, or the same Wayland connection.
    backEnd->FWayland = driver == "wayland";
    if (present && std::string(present) == "cpu")
        backEnd->FGlMissing = "VANTREL_PRESENT=cpu";
    else if (driver == "x11") {
        if (void* connection = GlConnection(); !connection)
            backEnd->FGlMissing = "no X11 connection for GL";
        else if (!Gl::OfferX11Display(connection))
            backEnd->FGlMissing = "the GL context was made before the window system's display was known";
    } else if (backEnd->FWayland) {
        if (void* connection = WaylandConnectionForGl(); !connection)
            backEnd->FGlMissing = "SDL gives no Wayland connection for GL";
        else if (!Gl::OfferWaylandDisplay(connection))
            backEnd->FGlMissing = "the GL context was made before the window system's display was known";
    } else
        backEnd->FGlMissing =
            "the " + driver + " video driver (GL window surfaces are made on X11 and Wayland)";
    return backEnd;
}

TSdlWindowBackEnd::~TSdlWindowBackEnd() {
    for (auto& [id, surface] : FSurfaces)
        Gl::DestroyWindowSurface(surface);
    for (auto& [id, window] : FWindows)
        SDL_DestroyWindow(window);
    for (auto& [shape, cursor] : FCursors)
        SDL_FreeCursor(cursor);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

SDL_Window* TSdlWindowBackEnd::Find(TWindowId AWindow) const {
    const auto it = FWindows.find(AWindow);
    if (it == FWindows.end())
        throw EArgumentException("no window " + std::to_string(AWindow));
    return it->second;
}

Gl::TWindowSurface* TSdlWindowBackEnd::GlSurface(TWindowId AWindow) {
    // A Wayland window's surface has the size it is given: the window's, before each frame.
    int width = 0, height = 0;
    if (FWayland)
        SDL_GetWindowSizeInPixels(Find(AWindow), &width, &height);
    if (const auto it = FSurfaces.find(AWindow); it != FSurfaces.end()) {
        if (FWayland)
            Gl::ResizeWindowSurface(it->second, width, height);
        return it->second;
    }
    if (!FGlMissing.empty() || !Gl::CanMakeWindowSurfaces(&FGlMissing))
        return nullptr;
    Gl::TWindowSurface* surface = nullptr;
    if (FWayland) {
        if (void* native = WaylandSurfaceOf(Find(AWindow)))
            surface = Gl::CreateWaylandWindowSurface(native, width, height);
    } else if (const std::uintptr_t native = NativeWindow(AWindow))
        surface = Gl::CreateWindowSurface(native, WindowVisual(native));
    if (!surface) {
        FGlMissing = "no EGL surface for the window: " + Gl::SysErrorMessage(Gl::GetLastError());
        return nullptr;
    }
    FSurfaces[AWindow] = surface;
    return surface;
}

TWindowId TSdlWindowBackEnd::CreateWindow(const std::string& ATitle, int ALeft, int ATop, int AWidth,
                                          int AHeight, bool AResizable) {
    std::uint32_t flags = SDL_WINDOW_HIDDEN;
    if (AResizable)
        flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* window =
        SDL_CreateWindow(ATitle.c_str(), ALeft, ATop, std::max(AWidth, 1), std::max(AHeight, 1), flags);
    if (!window)
        throw EOSError(std::string("cannot open a window: ") + SDL_GetError());
    const TWindowId id = SDL_GetWindowID(window);
    FWindows[id] = window;
    // Typed characters come from SDL's text input (layout, Shift, dead keys, input methods).
    SDL_StartTextInput();
    return id;
}

void TSdlWindowBackEnd::DestroyWindow(TWindowId AWindow) {
    const auto it = FWindows.find(AWindow);
    if (it == FWindows.end())
        return;
    // The surface goes before its window.
    if (const auto surface = FSurfaces.find(AWindow); surface != FSurfaces.end()) {
        Gl::DestroyWindowSurface(surface->second);
        FSurfaces.erase(surface);
    }
    SDL_DestroyWindow(it->second);
    FWindows.erase(it);
}

void TSdlWindowBackEnd::SetTitle(TWindowId AWindow, const std::string& ATitle) {
    SDL_SetWindowTitle(Find(AWindow), ATitle.c_str());
}

void TSdlWindowBackEnd::SetBounds(TWindowId AWindow, int ALeft, int ATop, int AWidth, int AHeight) {
    SDL_Window* window = Find(AWindow);
    SDL_SetWindowPosition(window, ALeft, ATop);
    SDL_SetWindowSize(window, std::max(AWidth, 1), std::max(AHeight, 1));
}

void TSdlWindowBackEnd::SetVisible(TWindowId AWindow, bool AVisible) {
    if (AVisible) {
        SDL_ShowWindow(Find(AWindow));
        return;
    }
    // A Wayland window loses its role on the compositor's side when hidden: its GL surface goes
    // first (a new one is made when it is drawn again).
    if (const auto surface = FSurfaces.find(AWindow); FWayland && surface != FSurfaces.end()) {
        Gl::DestroyWindowSurface(surface->second);
        FSurfaces.erase(surface);
    }
    SDL_HideWindow(Find(AWindow));
}

void TSdlWindowBackEnd::BringToFront(TWindowId AWindow) {
    SDL_RaiseWindow(Find(AWindow));
}

void TSdlWindowBackEnd::Present(TWindowId AWindow, const TBitmap& APixels) {
    SDL_Surface* surface = SDL_GetWindowSurface(Find(AWindow));
    if (!surface || APixels.IsEmpty())
        return;
    const int w = std::min(surface->w, APixels.Width());
    const int h = std::min(surface->h, APixels.Height());
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    // Straight BGRA in memory is SDL's ARGB8888 on a little-endian machine; the window is opaque.
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, APixels.Bits().data(), APixels.Pitch(),
                      surface->format->format, surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(Find(AWindow));
}

void TSdlWindowBackEnd::SetCursor(TWindowId AWindow, TCursor ACursor) {
    Find(AWindow);
    if (ACursor == crNone) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    const SDL_SystemCursor system = SystemCursorOf(ACursor);
    SDL_Cursor*& cursor = FCursors[static_cast<int>(system)];
    if (!cursor)
        cursor = SDL_CreateSystemCursor(system);
    if (cursor)
        SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_ENABLE);
}

bool TSdlWindowBackEnd::Translate(const void* ASdlEvent, TWindowEvent& AEvent) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(ASdlEvent);
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        AEvent.Kind = e.type == SDL_MOUSEBUTTONDOWN ? TWindowEventKind::MouseDown : TWindowEventKind::MouseUp;
        AEvent.Window = e.button.windowID;
        AEvent.X = static_cast<float>(e.button.x);
        AEvent.Y = static_cast<float>(e.button.y);
        AEvent.Button = ButtonFromSdl(e.button.button);
        AEvent.Shift = ShiftFromSdl();
        if (e.button.clicks >= 2)
            AEvent.Shift.Include(TShiftStateItem::ssDouble);
        return true;
    case SDL_MOUSEMOTION:
        AEvent.Kind = TWindowEventKind::MouseMove;
        AEvent.Window = e.motion.windowID;
        AEvent.X = static_cast<float>(e.motion.x);
        AEvent.Y = static_cast<float>(e.motion.y);
        AEvent.Shift = ShiftFromSdl();
        return true;
    case SDL_MOUSEWHEEL: {
        AEvent.Kind = TWindowEventKind::MouseWheel;
        AEvent.Window = e.wheel.windowID;
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        AEvent.X = static_cast<float>(x);
        AEvent.Y = static_cast<float>(y);
        const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        AEvent.WheelDelta = notches * 120;
        AEvent.Shift = ShiftFromSdl();
        return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        AEvent.Kind = e.type == SDL_KEYDOWN ? TWindowEventKind::KeyDown : TWindowEventKind::KeyUp;
        AEvent.Window = e.key.windowID;
        AEvent.Key = KeyCode(e.key.keysym.scancode, e.key.keysym.sym, e.key.keysym.mod);
        // The modifiers as they were with this key: SDL's own state is that after every event
        // it has read, and a Ctrl released since would be missing from the chord.
        AEvent.Shift = ShiftFromSdl(e.key.keysym.mod);
        if (e.type == SDL_KEYDOWN)
            FTextModifiers = e.key.keysym.mod;
        return true;
    case SDL_TEXTINPUT:
        // The text of the key-down just before it (or an input method's composition, committed by
        // a key of its own): a Ctrl or Alt chord's text is not typed, its key is a shortcut.
        if (!ChordTypesText(FTextModifiers))
            return false;
        AEvent.Kind = TWindowEventKind::Text;
        AEvent.Window = e.text.windowID;
        AEvent.Text = e.text.text;
        AEvent.Shift = ShiftFromSdl(FTextModifiers);
        return true;
    case SDL_WINDOWEVENT:
        AEvent.Window = e.window.windowID;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
            AEvent.Kind = TWindowEventKind::Expose;
            return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            AEvent.Kind = TWindowEventKind::Resize;
            AEvent.Width = e.window.data1;
            AEvent.Height = e.window.data2;
            return true;
        case SDL_WINDOWEVENT_CLOSE:
            AEvent.Kind = TWindowEventKind::Close;
            return true;
        case SDL_WINDOWEVENT_LEAVE:
            AEvent.Kind = TWindowEventKind::MouseLeave;
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

bool TSdlWindowBackEnd::PollEvent(TWindowEvent& AEvent) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        AEvent = TWindowEvent{};
        if (Translate(&e, AEvent))
            return true;
    }
    return false;
}

void TSdlWindowBackEnd::WaitEvent(int ATimeoutMs) {
    // Only waits: the event stays queued for PollEvent, except a wake-up, which has done its work.
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        SDL_FlushEvent(FWakeEvent);
        return;
    }
    if (ATimeoutMs < 0)
        SDL_WaitEvent(nullptr);
    else
        SDL_WaitEventTimeout(nullptr, ATimeoutMs);
    SDL_FlushEvent(FWakeEvent);
}

void TSdlWindowBackEnd::Wake() {
    SDL_Event e{};
    e.type = FWakeEvent;
    SDL_PushEvent(&e);
}

TSize TSdlWindowBackEnd::ScreenSize() const {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        return {1920, 1080};
    return {mode.w, mode.h};
}

void TSdlWindowBackEnd::ShowMessageBox(const std::string& ATitle, const std::string& AText,
                                       TWindowId AParent) {
    const auto it = FWindows.find(AParent);
    SDL_Window* parent = it == FWindows.end() ? nullptr : it->second;
    // SDL's box runs a loop of its own until it is dismissed; on X11 it shows the box from a
    // process of its own and waits for it. It runs on a helper thread, so that this one can see a
    // request to end (Ctrl-C, SIGTERM) meanwhile and close the box: its process is ended.
    std::atomic<pid_t> helper{0};
    std::atomic<bool> done{false};
    int result = 0;
    std::string error;
    std::thread box([&] {
        helper = static_cast<pid_t>(syscall(SYS_gettid));
        result = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, ATitle.c_str(), AText.c_str(), parent);
        if (result != 0)
            error = SDL_GetError();
        done = true;
    });
    bool closing = false;
    while (!done) {
        if (TerminateRequested() && helper != 0) {
            closing = true;
            EndChildProcesses(helper);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(CTerminateCheckMs / 2));
    }
    box.join();
    if (result != 0 && !closing)
        Log::d("Message box \"" + ATitle + "\" could not be shown (" + error + "): " + AText);
}

} // namespace Platform

// Last, because the X11 headers it pulls in define macros (Expose, None, ...) that clash with the
// names above.
#include <SDL_syswm.h>

namespace Platform {

namespace {

// A refused request is reported and the program goes on: the reply the caller waits for comes
// back empty (a property query answers nothing, an attribute query fails), which every caller
// of such a query already handles.
int LogXError(Display* ADisplay, XErrorEvent* AError) {
    char text[256] = {};
    XGetErrorText(ADisplay, AError->error_code, text, sizeof text);
    Log::d("X error: " + std::string(text) + " (request " + std::to_string(int(AError->request_code)) + "." +
           std::to_string(int(AError->minor_code)) + ", resource 0x" + IntToHex(AError->resourceid, 1) + ")");
    return 0;
}

void InstallXErrorLogging() {
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(&LogXError); });
}

void* GlConnection() {
    static Display* const connection = XOpenDisplay(nullptr);
    return connection;
}

std::uint32_t WindowVisual(std::uintptr_t AWindow) {
    auto* connection = static_cast<Display*>(GlConnection());
    XWindowAttributes attributes{};
    if (!connection || !XGetWindowAttributes(connection, static_cast<Window>(AWindow), &attributes) ||
        !attributes.visual)
        return 0;
    return static_cast<std::uint32_t>(XVisualIDFromVisual(attributes.visual));
}

// SDL's information on the window, from its Wayland driver; false on others.
bool WaylandInfo(SDL_Window* AWindow, SDL_SysWMinfo& AInfo) {
    SDL_VERSION(&AInfo.version);
    return SDL_GetWindowWMInfo(AWindow, &AInfo) && AInfo.subsystem == SDL_SYSWM_WAYLAND;
}

void* WaylandDisplayOf(SDL_Window* AWindow) {
    SDL_SysWMinfo info;
    return WaylandInfo(AWindow, info) ? info.info.wl.display : nullptr;
}

void* WaylandSurfaceOf(SDL_Window* AWindow) {
    SDL_SysWMinfo info;
    return WaylandInfo(AWindow, info) ? info.info.wl.surface : nullptr;
}

} // namespace

std::uintptr_t TSdlWindowBackEnd::NativeWindow(TWindowId AWindow) const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(Find(AWindow), &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return static_cast<std::uintptr_t>(info.info.x11.window);
}

} // namespace Platform
