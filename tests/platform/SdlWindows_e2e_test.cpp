// The SDL window back end on a real X server: a virtual one (Xvfb) the test starts itself, so
// nothing depends on the machine's display. The pixels are read back and the click is injected
// through the X server, not through the back end.
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Dialogs.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.Menus.h"
#include "platform/ui/Platform.SdlWindows.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "GlFixture.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <SDL_keycode.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <epoxy/egl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Platform;

namespace {

constexpr const char* XvfbPath = "/usr/bin/Xvfb";

// A private X server for the test suite: Xvfb picks a free display number and tells it through a
// pipe once it accepts connections.
class TXvfb {
public:
    bool Start(std::string& AError) {
        int fds[2];
        if (pipe(fds) != 0) {
            AError = "no pipe";
            return false;
        }
        FPid = fork();
        if (FPid == 0) {
            // The server goes with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(XvfbPath, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
                  "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (FPid < 0 || number.empty()) {
            AError = "Xvfb did not start";
            Stop();
            return false;
        }
        FDisplay = ":" + number;
        return true;
    }
    void Stop() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        FPid = -1;
    }
    const std::string& Display() const { return FDisplay; }

private:
    pid_t FPid = -1;
    std::string FDisplay;
};

class SdlWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The message box test looks at the server from a second thread.
        XInitThreads();
        if (access(XvfbPath, X_OK) != 0)
            return;
        GServer = new TXvfb();
        std::string error;
        if (!GServer->Start(error)) {
            GStartError = error;
            return;
        }
        setenv("DISPLAY", GServer->Display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    static void TearDownTestSuite() {
        if (GServer)
            GServer->Stop();
        delete GServer;
        GServer = nullptr;
    }

    void SetUp() override {
        if (!GServer)
            GTEST_SKIP() << XvfbPath << " is not installed (scripts/install-deps installs the xvfb package)";
        ASSERT_TRUE(GStartError.empty()) << GStartError;
        FX = XOpenDisplay(GServer->Display().c_str());
        ASSERT_NE(FX, nullptr);
        auto backEnd = TSdlWindowBackEnd::TryCreate();
        ASSERT_NE(backEnd, nullptr) << TSdlWindowBackEnd::LastError();
        FSdl = backEnd.get();
        FPrevious = SetWindowBackEnd(std::move(backEnd));
    }
    void TearDown() override {
        if (FSdl)
            SetWindowBackEnd(std::move(FPrevious));
        if (FX)
            XCloseDisplay(FX);
    }

    // Turns AStep until ADone says so, for at most five seconds.
    static bool Until(const std::function<void()>& AStep, const std::function<bool()>& ADone) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ADone()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            AStep();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // What the X server shows of AWindow, as 0xRRGGBB.
    std::uint32_t ScreenPixel(TWindowId AWindow, int AX, int AY) {
        XSync(FX, False);
        XImage* image =
            XGetImage(FX, static_cast<Window>(FSdl->NativeWindow(AWindow)), AX, AY, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xDEADBEEF;
        const std::uint32_t pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    // A left click at (AX, AY) of AWindow's client area, as a user's hand would make it.
    void InjectClick(TWindowId AWindow, int AX, int AY) {
        Window child;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(FX, static_cast<Window>(FSdl->NativeWindow(AWindow)), DefaultRootWindow(FX), AX,
                              AY, &rootX, &rootY, &child);
        XTestFakeMotionEvent(FX, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(FX, 1, True, CurrentTime);
        XTestFakeButtonEvent(FX, 1, False, CurrentTime);
        XSync(FX, False);
    }

    // The pointer to (AX, AY) of AWindow's client area, pressed and released with X button AButton
    // (1 left, 3 right) when asked.
    void InjectMove(TWindowId AWindow, int AX, int AY) {
        Window child;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(FX, static_cast<Window>(FSdl->NativeWindow(AWindow)), DefaultRootWindow(FX), AX,
                              AY, &rootX, &rootY, &child);
        XTestFakeMotionEvent(FX, -1, rootX, rootY, CurrentTime);
        XSync(FX, False);
    }
    void InjectButton(unsigned AButton, bool APressed) {
        XTestFakeButtonEvent(FX, AButton, APressed ? True : False, CurrentTime);
        XSync(FX, False);
    }
    // The pointer's picture as the server shows it now: size, hot spot and pixels.
    std::vector<unsigned long> CursorPicture() {
        XSync(FX, False);
        XFixesCursorImage* image = XFixesGetCursorImage(FX);
        if (!image)
            return {};
        std::vector<unsigned long> picture{image->width, image->height, image->xhot, image->yhot};
        picture.insert(picture.end(), image->pixels,
                       image->pixels + std::size_t(image->width) * image->height);
        XFree(image);
        return picture;
    }
    // The picture of the X cursor font's AShape, shown on a window of the test's own.
    std::vector<unsigned long> FontCursorPicture(unsigned AShape) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(FX, DefaultRootWindow(FX), 600, 500, 40, 40, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        const Cursor cursor = XCreateFontCursor(FX, AShape);
        XDefineCursor(FX, window, cursor);
        XMapRaised(FX, window);
        XSync(FX, False);
        XTestFakeMotionEvent(FX, -1, 620, 520, CurrentTime);
        std::vector<unsigned long> picture;
        for (int i = 0; i < 100 && picture != CursorPicture(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            picture = CursorPicture();
        }
        XDestroyWindow(FX, window);
        XFreeCursor(FX, cursor);
        XSync(FX, False);
        return picture;
    }

    static TXvfb* GServer;
    static std::string GStartError;
    Display* FX = nullptr;
    TSdlWindowBackEnd* FSdl = nullptr;
    std::unique_ptr<TWindowBackEnd> FPrevious;
};

TXvfb* SdlWindows::GServer = nullptr;
std::string SdlWindows::GStartError;

TEST_F(SdlWindows, PresentedPictureIsWhatTheServerShows) {
    const TWindowId window = FSdl->CreateWindow("picture", 20, 20, 64, 48, false);
    FSdl->SetVisible(window, true);
    // Four quadrants, straight BGRA.
    TBitmap picture(64, 48);
    const std::uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF80C040};
    TBitmapData data;
    ASSERT_TRUE(picture.Map(TMapAccess::Write, data));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            data.SetPixel(x, y, colours[(y >= 24 ? 2 : 0) + (x >= 32 ? 1 : 0)]);
    picture.Unmap(data);
    FSdl->Present(window, picture);
    struct TCase {
        int X, Y;
        std::uint32_t Rgb;
    };
    for (const TCase& c : {TCase{2, 2, 0xFF0000}, TCase{61, 3, 0x00FF00}, TCase{5, 45, 0x0000FF},
                           TCase{40, 30, 0x80C040}, TCase{63, 47, 0x80C040}}) {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
        EXPECT_EQ(ScreenPixel(window, c.X, c.Y), c.Rgb);
    }
    FSdl->DestroyWindow(window);
}

// The program's GL context is current on the main thread all the time (the viewport renders
// into it between two presents): showing a window must neither draw through it nor take it away.
TEST_F(SdlWindows, PresentingLeavesTheEnginesGlContextAlone) {
    VantrelTest::RequireGlContext();
    const EGLContext engine = eglGetCurrentContext();
    ASSERT_NE(engine, EGL_NO_CONTEXT);
    const TWindowId window = FSdl->CreateWindow("with GL", 20, 20, 32, 32, false);
    FSdl->SetVisible(window, true);
    TBitmap picture(32, 32);
    picture.Clear(0xFF2080C0);
    VantrelTest::TGlTarget target(4, 4);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        target.Bind();
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        FSdl->Present(window, picture);
        EXPECT_EQ(eglGetCurrentContext(), engine);
        EXPECT_EQ(ScreenPixel(window, 16, 16), 0x2080C0u);
        EXPECT_TRUE(VantrelTest::PixelNear(target.PixelRGBA(1, 1), {0, 255, 0, 255}, 0));
        target.Unbind();
    }
    FSdl->DestroyWindow(window);
}

TEST_F(SdlWindows, FormPaintsAndAButtonSeesTheClick) {
    TObjectPtr<TApplication> app = CreateOwned<TApplication>();
    app->Initialize();
    TForm* form = Create<TForm>(app.get());
    form->SetBounds(10, 10, 200, 120);
    form->SetFill(0xFF336699);
    TButton* button = Create<TButton>(form);
    button->SetParent(form);
    button->SetBounds(100, 60, 80, 40);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    ASSERT_TRUE(Until([&] { app->ProcessMessages(); },
                      [&] { return ScreenPixel(form->Handle(), 20, 20) == 0x336699; }))
        << "the form's fill never reached the screen";
    // Pixels the server lost (cleared here, as when another window covered them) come with an
    // expose, and the form presents again.
    const auto native = static_cast<Window>(FSdl->NativeWindow(form->Handle()));
    XSetWindowBackground(FX, native, BlackPixel(FX, DefaultScreen(FX)));
    XClearArea(FX, native, 0, 0, 0, 0, True);
    ASSERT_EQ(ScreenPixel(form->Handle(), 20, 20), 0u);
    EXPECT_TRUE(Until([&] { app->ProcessMessages(); },
                      [&] { return ScreenPixel(form->Handle(), 20, 20) == 0x336699; }))
        << "not painted again after an expose";

    InjectClick(form->Handle(), 40, 30);
    InjectClick(form->Handle(), 140, 80);
    EXPECT_TRUE(Until([&] { app->ProcessMessages(); }, [&] { return clicks > 0; }));
    // Let anything left in the queue arrive: the click outside must not count.
    for (int i = 0; i < 20; ++i) {
        app->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(clicks, 1);
    Free(form);
}

// A request the server refuses, as when a window goes between listing it and asking for its
// property, is logged and the program goes on (Xlib's own handling ends the process).
TEST_F(SdlWindows, ARefusedRequestIsLoggedAndTheProgramGoesOn) {
    TLogCapture log;
    const Window gone = XCreateSimpleWindow(FX, DefaultRootWindow(FX), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(FX, gone);
    XTextProperty name{};
    EXPECT_EQ(XGetWMName(FX, gone, &name), 0);
    XSync(FX, False);
    EXPECT_TRUE(log.Contains("X error: BadWindow")) << "nothing logged";
    EXPECT_TRUE(log.Contains("(request 20.0, resource 0x")) << "X_GetProperty";
    // The connection and the window system still work.
    const TWindowId window = FSdl->CreateWindow("after", 20, 20, 16, 16, false);
    FSdl->SetVisible(window, true);
    TBitmap picture(16, 16);
    picture.Clear(0xFF2080C0);
    FSdl->Present(window, picture);
    EXPECT_EQ(ScreenPixel(window, 8, 8), 0x2080C0u);
    FSdl->DestroyWindow(window);
}

// The top-level window titled ATitle once it is mapped, or 0. Windows come and go meanwhile (the
// message box's helper makes its own): only a mapped one is asked for its name, and a refused
// request (a window gone between the two questions) is only logged.
Window FindTopLevel(Display* AX, const std::string& ATitle) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(AX, DefaultRootWindow(AX), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        // The name as it is stored (STRING or UTF8_STRING: the same bytes for a plain title).
        XTextProperty name{};
        XWindowAttributes attributes;
        if (XGetWindowAttributes(AX, children[i], &attributes) && attributes.map_state == IsViewable &&
            XGetWMName(AX, children[i], &name) && name.value &&
            ATitle == std::string(reinterpret_cast<const char*>(name.value), name.nitems))
            found = children[i];
        if (name.value)
            XFree(name.value);
    }
    if (children)
        XFree(children);
    return found;
}

// The file chooser on a real window system: a window of its own, mapped with the title asked for,
// and a user's clicks (through the X server) on a file's row and on Open choose that file.
TEST_F(SdlWindows, TheFileChooserComesUpAndTakesAUsersClicks) {
    TObjectPtr<TApplication> app = CreateOwned<TApplication>();
    app->Initialize();
    VantrelTest::TTempFolder folder;
    VantrelTest::WriteBinaryFile(folder / "walk.dae", {'x'});
    VantrelTest::WriteBinaryFile(folder / "notes.txt", {'x'});
    TOpenDialog* dialog = Create<TOpenDialog>(app.get());
    dialog->Title = "Select an animation file ...";
    dialog->DefaultExt = ".dae";
    dialog->InitialDir = folder.Path();
    bool mapped = false, clicked = false;
    std::vector<std::string> rows;
    TTimer* timer = Create<TTimer>(app.get());
    timer->SetInterval(20);
    timer->SetOnTimer([&](TObject*) {
        TFileChooserForm* chooser = nullptr;
        for (TForm* form : TForm::Forms())
            if (auto* found = dynamic_cast<TFileChooserForm*>(form); found && found->Visible())
                chooser = found;
        if (!chooser || clicked || FindTopLevel(FX, "Select an animation file ...") == 0)
            return;
        mapped = true;
        clicked = true;
        timer->SetEnabled(false);
        rows = chooser->List()->Items();
        const TPointF row = chooser->List()->LocalToAbsolute({30, chooser->List()->RowMiddle(1)});
        InjectClick(chooser->Handle(), int(row.X), int(row.Y));
        TButton* ok = chooser->OKButton();
        const TPointF button = ok->LocalToAbsolute({ok->Width() / 2, ok->Height() / 2});
        InjectClick(chooser->Handle(), int(button.X), int(button.Y));
    });
    ASSERT_TRUE(dialog->Execute());
    EXPECT_TRUE(mapped) << "no window titled \"Select an animation file ...\" came up";
    EXPECT_EQ(rows, (std::vector<std::string>{"..", "walk.dae"}));
    EXPECT_EQ(dialog->Files, std::vector<std::string>{folder / "walk.dae"});
}

// A level form in a window that releases or frees itself from its own timer ends Run as closing
// it does; its window goes with it. A watchdog owned by the application ends a run that would go
// on for ever, and says so.
TEST_F(SdlWindows, AMainFormReleasedOrFreedByItsTimerEndsTheRun) {
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "Release" : "Free");
        TObjectPtr<TApplication> app = CreateOwned<TApplication>();
        app->Initialize();
        TForm* form = nullptr;
        app->CreateForm(form);
        form->SetCaption("Level");
        form->SetBounds(10, 10, 120, 80);
        form->SetFill(0xFF208040);
        TTimer* level = Create<TTimer>(form);
        level->SetInterval(20);
        int ticks = 0;
        bool shown = false;
        level->SetOnTimer([&](TObject*) {
            shown = shown || ScreenPixel(form->Handle(), 5, 5) == 0x208040;
            if (++ticks < 5)
                return;
            if (release)
                form->Release();
            else
                Free(form);
        });
        TTimer* watchdog = Create<TTimer>(app.get());
        watchdog->SetInterval(5000);
        bool hung = false;
        watchdog->SetOnTimer([&](TObject*) {
            hung = true;
            app->Terminate();
        });
        app->Run();
        EXPECT_TRUE(shown) << "the level showed in its window";
        EXPECT_FALSE(hung) << "Run went on after its main form was gone";
        EXPECT_EQ(ticks, 5);
        EXPECT_EQ(FindTopLevel(FX, "Level"), 0u) << "its window went with it";
    }
}

// A click on a button that shows a message box: a window with the application's title and the
// text comes up (the X core fonts it draws with are installed by scripts/install-deps), the loop
// waits for it, and SIGTERM while it is up closes it and ends the run. The time the box was up is
// no frame's time.
TEST_F(SdlWindows, AClickShowsAMessageBoxThatSigtermCloses) {
    TObjectPtr<TApplication> app = CreateOwned<TApplication>();
    app->Initialize();
    app->SetTitle("Box test");
    TForm* form = nullptr;
    app->CreateForm(form);
    form->SetBounds(10, 10, 200, 120);
    form->SetFill(0xFF336699);
    TButton* button = Create<TButton>(form);
    button->SetParent(form);
    button->SetBounds(20, 20, 160, 80);
    button->OnClick = [&](TObject*) { ShowMessage("Powered by Vantrel3D"); };
    // Frames keep coming while nothing holds the loop.
    TTimer* timer = Create<TTimer>(form);
    timer->SetInterval(10);
    timer->SetOnTimer([&](TObject*) { form->Invalidate(); });
    form->Show();
    ASSERT_TRUE(Until([&] { app->ProcessMessages(); },
                      [&] { return ScreenPixel(form->Handle(), 5, 5) == 0x336699; }));
    const Window native = static_cast<Window>(FSdl->NativeWindow(form->Handle()));

    std::atomic<bool> shown{false}, closedBySignal{false};
    int light = 0, boxWidth = 0;
    std::thread user([&] {
        Display* x = XOpenDisplay(GServer->Display().c_str());
        Window child;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(x, native, DefaultRootWindow(x), 100, 60, &rootX, &rootY, &child);
        // The pointer comes into the window first, then clicks.
        XTestFakeMotionEvent(x, -1, rootX - 5, rootY - 5, CurrentTime);
        XSync(x, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        XTestFakeMotionEvent(x, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
        Window box = 0;
        for (int i = 0; i < 200 && !box; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            box = FindTopLevel(x, "Box test");
        }
        if (box) {
            // Drawn once it is mapped; the text is light on the box's dark face, above its button.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            XWindowAttributes attributes;
            XGetWindowAttributes(x, box, &attributes);
            boxWidth = attributes.width;
            if (XImage* image =
                    XGetImage(x, box, 0, 0, attributes.width, attributes.height / 2, AllPlanes, ZPixmap)) {
                for (int py = 0; py < image->height; ++py)
                    for (int px = 0; px < image->width; ++px) {
                        const unsigned long p = XGetPixel(image, px, py);
                        light += ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) > 150 && (p & 0xFF) > 150;
                    }
                XDestroyImage(image);
            }
            shown = true;
            // The box stays up a while: no frame is shown meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        std::raise(SIGTERM);
        // Should the signal leave the box up, it is closed here, so that the test ends.
        for (int i = 0; i < 200 && box && FindTopLevel(x, "Box test") == box; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closedBySignal = !box || FindTopLevel(x, "Box test") != box;
        if (!closedBySignal)
            XKillClient(x, box);
        XCloseDisplay(x);
    });
    const auto started = std::chrono::steady_clock::now();
    app->Run();
    const auto took = std::chrono::steady_clock::now() - started;
    user.join();
    EXPECT_TRUE(shown) << "no window titled \"Box test\" came up";
    EXPECT_GT(light, 40) << "no text on the box";
    EXPECT_GT(boxWidth, 100);
    EXPECT_TRUE(app->Terminated());
    EXPECT_TRUE(closedBySignal) << "SIGTERM closed the box";
    EXPECT_LT(took, std::chrono::seconds(20)) << "and ended the run";
    ASSERT_GT(app->RunFrameTimes().Count(), 0);
    EXPECT_LT(app->RunFrameTimes().Max(), 600.0) << "the time the box was up counts as no frame's";
    Free(form);
}

// A double click, a drag, a context menu and the pointer's shape, as a user's hand makes them on the
// X server: SDL counts the clicks, the form runs the drag and the menu, and the shape reaches the
// server.
TEST_F(SdlWindows, DoubleClickDragContextMenuAndPointerShapeOnARealServer) {
    TObjectPtr<TApplication> app = CreateOwned<TApplication>();
    app->Initialize();
    TForm* form = Create<TForm>(app.get());
    form->SetBounds(10, 10, 240, 160);
    form->SetFill(0xFF336699);
    std::vector<std::string> log;
    const auto box = [&](const std::string& AName, float AX, float AY) {
        auto* control = Create<TControl>(form);
        control->SetParent(form);
        control->SetBounds(AX, AY, 60, 40);
        control->OnClick = [&log, AName](TObject*) { log.push_back(AName + " click"); };
        control->OnDblClick = [&log, AName](TObject*) { log.push_back(AName + " dblclick"); };
        control->OnDragDrop = [&log, AName](TObject*, const TDragObject&, const TPointF&) {
            log.push_back(AName + " drop");
        };
        control->OnDragOver = [](TObject*, const TDragObject&, const TPointF&, TDragOperation& AOperation) {
            AOperation = TDragOperation::Move;
        };
        control->OnDragEnd = [&log, AName](TObject*, bool ADropped) {
            log.push_back(AName + (ADropped ? " dropped" : " not dropped"));
        };
        return control;
    };
    TControl* source = box("Source", 10, 10);
    source->SetDragMode(TDragMode::dmAutomatic);
    source->SetCursor(crIBeam);
    TControl* target = box("Target", 150, 10);
    target->SetCursor(crHandPoint);
    TControl* menuOwner = box("MenuOwner", 10, 100);
    TPopupMenu* menu = Create<TPopupMenu>(form);
    menu->SetParent(form);
    auto* item = Create<TMenuItem>(form);
    item->SetParent(menu);
    item->SetText("Remove");
    item->OnClick = [&](TObject*) { log.push_back("Remove chosen"); };
    menuOwner->SetPopupMenu(menu);
    form->Show();
    const TWindowId window = form->Handle();
    const auto pump = [&] { app->ProcessMessages(); };
    ASSERT_TRUE(Until(pump, [&] { return ScreenPixel(window, 120, 80) == 0x336699; }));

    // Two quick clicks: one click, then a double click. The server is given a moment first: a
    // click that follows the previous test's clicks too closely can be lost on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    InjectMove(window, 30, 30);
    for (int i = 0; i < 2; ++i) {
        InjectButton(1, true);
        InjectButton(1, false);
    }
    EXPECT_TRUE(Until(pump, [&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"Source click", "Source dblclick"}));

    // The pointer's shape over each control is the system cursor of its Cursor.
    const std::vector<unsigned long> ibeam = FontCursorPicture(XC_xterm);
    const std::vector<unsigned long> hand = FontCursorPicture(XC_hand2);
    ASSERT_FALSE(ibeam.empty());
    ASSERT_NE(ibeam, hand);
    InjectMove(window, 32, 32);
    EXPECT_TRUE(Until(pump, [&] { return CursorPicture() == ibeam; })) << "an I-beam over the source";
    InjectMove(window, 170, 30);
    EXPECT_TRUE(Until(pump, [&] { return CursorPicture() == hand; })) << "a hand over the target";

    // A press on the source and a move to the target drop it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    log.clear();
    InjectMove(window, 30, 30);
    InjectButton(1, true);
    InjectMove(window, 60, 30);
    InjectMove(window, 170, 30);
    EXPECT_TRUE(Until(pump, [&] { return form->DragSession().Target() == target; }));
    InjectButton(1, false);
    EXPECT_TRUE(Until(pump, [&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"Target drop", "Source dropped"}));

    // A right click opens the menu there, drawn on the screen; a click on its item chooses it.
    log.clear();
    InjectMove(window, 30, 110);
    InjectButton(3, true);
    InjectButton(3, false);
    ASSERT_TRUE(Until(pump, [&] { return form->MenuPopup().Shown(); }));
    const TRectF r = form->MenuPopup().Bounds();
    EXPECT_EQ(r.Left, 30);
    EXPECT_TRUE(Until(pump, [&] {
        return ScreenPixel(window, static_cast<int>(r.Right) - 4, static_cast<int>(r.Top) + 4) ==
               (TMenuPopup::FaceColor & 0xFFFFFF);
    })) << "the menu is on the screen";
    InjectMove(window, static_cast<int>(r.Left) + 30, static_cast<int>(r.Top) + 10);
    InjectButton(1, true);
    InjectButton(1, false);
    EXPECT_TRUE(Until(pump, [&] { return !log.empty(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"Remove chosen"}));
    EXPECT_FALSE(form->MenuPopup().Shown());
    Free(form);
}

// What the back end makes of the keys SDL reports, with no display: the key's place (scancode),
// what the layout made of it (keycode) and Num Lock.
TEST(SdlKeyCodes, EveryKeyHasItsCodeWhateverTheLayoutMadeOfIt) {
    struct TCase {
        const char* Name;
        SDL_Scancode Place;
        SDL_Keycode Made;
        std::uint16_t Modifiers;
        std::uint16_t Code;
    };
    const TCase cases[] = {
        {"a letter", SDL_SCANCODE_A, 'a', 0, 'A'},
        {"a digit", SDL_SCANCODE_7, '7', 0, '7'},
        {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, vk::F1},
        {"F12", SDL_SCANCODE_F12, SDLK_F12, 0, vk::F12},
        // X gives F13 and up symbols of their own, which SDL may leave without a keycode.
        {"F13 without a keycode", SDL_SCANCODE_F13, SDLK_UNKNOWN, 0, vk::F13},
        {"F24", SDL_SCANCODE_F24, SDLK_F24, 0, vk::F24},
        {"Insert", SDL_SCANCODE_INSERT, SDLK_INSERT, 0, vk::Insert},
        {"Page Up", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, vk::Prior},
        {"Page Down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, vk::Next},
        {"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, vk::Delete},
        {"left Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, vk::LShift},
        {"right Shift", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT, vk::RShift},
        {"left Ctrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0, vk::LControl},
        {"right Ctrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0, vk::RControl},
        {"left Alt", SDL_SCANCODE_LALT, SDLK_LALT, 0, vk::LMenu},
        {"right Alt", SDL_SCANCODE_RALT, SDLK_RALT, 0, vk::RMenu},
        {"AltGr", SDL_SCANCODE_RALT, SDLK_MODE, 0, vk::RMenu},
        {"left Windows", SDL_SCANCODE_LGUI, SDLK_LGUI, 0, vk::LWin},
        {"right Windows", SDL_SCANCODE_RGUI, SDLK_RGUI, 0, vk::RWin},
        {"Menu", SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, 0, vk::Apps},
        {"Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0, vk::Capital},
        {"Caps Lock made a Ctrl", SDL_SCANCODE_CAPSLOCK, SDLK_LCTRL, 0, vk::LControl},
        {"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, KMOD_NUM, vk::NumLock},
        {"Scroll Lock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, 0, vk::Scroll},
        {"Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, vk::Pause},
        {"Print Screen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, 0, vk::Snapshot},
        {"keypad 7", SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM, vk::Numpad7},
        {"keypad 7 without Num Lock", SDL_SCANCODE_KP_7, SDLK_KP_7, 0, vk::Home},
        {"keypad 5 without Num Lock", SDL_SCANCODE_KP_5, SDLK_KP_5, 0, vk::Clear},
        {"keypad 0 without Num Lock", SDL_SCANCODE_KP_0, SDLK_KP_0, 0, vk::Insert},
        {"keypad 0", SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NUM, vk::Numpad0},
        {"keypad .", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NUM, vk::Decimal},
        {"keypad . without Num Lock", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0, vk::Delete},
        // Some layouts give the keypad the plain digits' keycodes.
        {"keypad 3 made a digit", SDL_SCANCODE_KP_3, '3', KMOD_NUM, vk::Numpad3},
        {"keypad +", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, vk::Add},
        {"keypad /", SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, KMOD_NUM, vk::Divide},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, vk::Return},
        {".", SDL_SCANCODE_PERIOD, '.', 0, vk::OemPeriod},
        {"-", SDL_SCANCODE_MINUS, '-', 0, vk::OemMinus},
        {"a German layout's - key", SDL_SCANCODE_SLASH, '-', 0, vk::OemMinus},
        {"a German layout's sharp s key", SDL_SCANCODE_MINUS, 0xDF, 0, vk::OemMinus},
        {"the key beside the left Shift", SDL_SCANCODE_NONUSBACKSLASH, '<', 0, vk::Oem102},
        {"a French layout's 1 key", SDL_SCANCODE_1, '&', 0, '1'},
        {"a French layout's A key", SDL_SCANCODE_Q, 'a', 0, 'A'},
        {"a Cyrillic layout's D key", SDL_SCANCODE_D, 0x432, 0, 'D'},
        {"no key of a PC keyboard", SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP, 0, 0},
        {"nothing known", SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, 0, 0},
        {"a place out of range", static_cast<SDL_Scancode>(SDL_NUM_SCANCODES), SDLK_UNKNOWN, 0, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TSdlWindowBackEnd::KeyCode(c.Place, c.Made, c.Modifiers), c.Code) << c.Name;
}

// Keys pressed on the X server's keyboard type into an edit what the keyboard makes of them:
// shifted characters, an accented letter on a key of its own, a "." (whose code is Delete's);
// Ctrl and Alt chords type nothing, while arrows and Backspace still edit.
TEST_F(SdlWindows, KeysTypeWhatTheKeyboardMakesOfThem) {
    TObjectPtr<TApplication> app = CreateOwned<TApplication>();
    app->Initialize();
    TForm* form = Create<TForm>(app.get());
    form->SetBounds(10, 10, 240, 80);
    form->SetFill(0xFF336699);
    TEdit* edit = Create<TEdit>(form);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 200, 24);
    std::vector<std::string> shortcuts;
    form->OnKeyDown = TKeyEvent([&](TObject*, std::uint16_t& AKey, char32_t&, TShiftState AShift) {
        // The Ctrl and Alt keys' own presses carry their modifier too: no shortcut.
        const std::uint16_t key = vk::Generic(AKey);
        if ((AShift.Contains(ssCtrl) || AShift.Contains(ssAlt)) && key != vk::Control && key != vk::Menu)
            shortcuts.push_back(std::string(1, static_cast<char>(AKey)));
    });
    form->Show();
    const TWindowId window = form->Handle();
    const auto pump = [&] { app->ProcessMessages(); };
    ASSERT_TRUE(Until(pump, [&] { return ScreenPixel(window, 230, 70) == 0x336699; }));
    // The keyboard focus follows the pointer on a server without a window manager. A click soon
    // after an earlier test's would be a double click.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    InjectClick(window, 50, 20);
    ASSERT_TRUE(Until(pump, [&] { return edit->IsFocused(); }));

    // A key that the keyboard map leaves empty types "e-acute" for this test.
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(FX, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(FX, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    KeyCode spare = 0;
    for (int code = maxCode; code >= minCode && spare == 0; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
        if (empty)
            spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    ASSERT_NE(spare, 0);
    KeySym eacute[2] = {XK_eacute, XK_Eacute};
    XChangeKeyboardMapping(FX, spare, 2, eacute, 1);
    XSync(FX, False);

    const auto code = [&](KeySym ASym) { return XKeysymToKeycode(FX, ASym); };
    const auto press = [&](std::initializer_list<KeyCode> AKeys) {
        for (KeyCode key : AKeys)
            XTestFakeKeyEvent(FX, key, True, CurrentTime);
        for (auto key = std::rbegin(AKeys); key != std::rend(AKeys); ++key)
            XTestFakeKeyEvent(FX, *key, False, CurrentTime);
        XSync(FX, False);
    };
    // Let SDL see the new keyboard map before the key is pressed.
    for (int i = 0; i < 10; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const KeyCode shiftKey = code(XK_Shift_L), ctrlKey = code(XK_Control_L), altKey = code(XK_Alt_L);
    press({shiftKey, code(XK_a)});
    press({shiftKey, code(XK_1)});
    press({spare});
    press({shiftKey, spare});
    press({code(XK_period)});
    press({code(XK_b)});
    press({ctrlKey, code(XK_a)});
    press({ctrlKey, code(XK_1)});
    press({altKey, code(XK_f)});
    press({code(XK_Left)});
    press({code(XK_BackSpace)});
    press({code(XK_c)});
    const std::string expected = "A!\u00e9\u00c9cb";
    EXPECT_TRUE(Until(pump, [&] { return shortcuts.size() >= 3 && edit->Text() == expected; }))
        << "the edit holds \"" << edit->Text() << "\"";
    for (int i = 0; i < 20; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(edit->Text(), expected);
    EXPECT_EQ(shortcuts, (std::vector<std::string>{"A", "1", "F"}));

    // Every key reaches the edit with its code, down and up, and the form after it; the keys that
    // type or edit are the edit's own on their way down. The keypad's digits follow Num Lock.
    edit->SetText("");
    std::vector<std::string> heard;
    const auto hear = [&](const char* AWho) {
        return TKeyEvent([&heard, AWho](TObject*, std::uint16_t& AKey, char32_t&, TShiftState) {
            if (AKey != 0)
                heard.push_back(std::string(AWho) + " " + std::to_string(AKey));
        });
    };
    edit->OnKeyDown = hear("edit down");
    edit->OnKeyUp = hear("edit up");
    form->OnKeyDown = hear("form down");
    form->OnKeyUp = hear("form up");
    struct TKeyCase {
        KeyCode Key;
        std::uint16_t Code;
        // The edit uses the key-down: it types or edits.
        bool Edits;
    };
    std::vector<TKeyCase> keys;
    using TSymCode = std::pair<KeySym, std::uint16_t>;
    const auto add = [&](KeySym ASym, std::uint16_t ACode, bool AEdits = false) {
        keys.push_back({code(ASym), ACode, AEdits});
    };
    for (int i = 0; i < 12; ++i)
        add(XK_F1 + i, static_cast<std::uint16_t>(vk::F1 + i));
    // F13 to F20 by their place: the server's keyboard map gives them other symbols (F21 to F23
    // touchpad symbols SDL does not know, and it drops their keys).
    ASSERT_EQ(code(XK_F1), 67) << "a keyboard map without evdev's key numbers";
    for (int i = 0; i < 8; ++i)
        keys.push_back({static_cast<KeyCode>(191 + i), static_cast<std::uint16_t>(vk::F13 + i), false});
    for (const auto& [sym, vkCode] : std::initializer_list<TSymCode>{{XK_Insert, vk::Insert},
                                                                     {XK_Prior, vk::Prior},
                                                                     {XK_Next, vk::Next},
                                                                     {XK_Shift_L, vk::LShift},
                                                                     {XK_Shift_R, vk::RShift},
                                                                     {XK_Control_L, vk::LControl},
                                                                     {XK_Control_R, vk::RControl},
                                                                     {XK_Alt_L, vk::LMenu},
                                                                     {XK_Alt_R, vk::RMenu},
                                                                     {XK_Super_L, vk::LWin},
                                                                     {XK_Super_R, vk::RWin},
                                                                     {XK_Menu, vk::Apps},
                                                                     {XK_Pause, vk::Pause},
                                                                     {XK_Print, vk::Snapshot},
                                                                     {XK_Scroll_Lock, vk::Scroll},
                                                                     {XK_Caps_Lock, vk::Capital},
                                                                     {XK_Caps_Lock, vk::Capital}})
        add(sym, vkCode);
    // Num Lock is off: the keypad's digits are the navigation keys (those that move or delete are
    // the edit's), its operators type whatever Num Lock says.
    for (const auto& [sym, vkCode] : std::initializer_list<TSymCode>{{XK_KP_Home, vk::Home},
                                                                     {XK_KP_End, vk::End},
                                                                     {XK_KP_Left, vk::Left},
                                                                     {XK_KP_Right, vk::Right},
                                                                     {XK_KP_Delete, vk::Delete},
                                                                     {XK_KP_Add, vk::Add},
                                                                     {XK_KP_Subtract, vk::Subtract},
                                                                     {XK_KP_Multiply, vk::Multiply},
                                                                     {XK_KP_Divide, vk::Divide}})
        add(sym, vkCode, true);
    for (const auto& [sym, vkCode] : std::initializer_list<TSymCode>{{XK_KP_Up, vk::Up},
                                                                     {XK_KP_Prior, vk::Prior},
                                                                     {XK_KP_Next, vk::Next},
                                                                     {XK_KP_Begin, vk::Clear},
                                                                     {XK_KP_Insert, vk::Insert},
                                                                     {XK_KP_Enter, vk::Return}})
        add(sym, vkCode);
    add(XK_Num_Lock, vk::NumLock);
    for (int i = 0; i < 10; ++i)
        add(XK_KP_0 + i, static_cast<std::uint16_t>(vk::Numpad0 + i), true);
    add(XK_KP_Decimal, vk::Decimal, true);
    add(XK_Num_Lock, vk::NumLock);
    add(XK_minus, vk::OemMinus, true);
    // One key at a time: SDL takes a release followed by a press of the same key within two
    // milliseconds for the keyboard's repeat and drops the release (Caps Lock twice, a keypad key
    // before and after Num Lock).
    for (const TKeyCase& key : keys) {
        SCOPED_TRACE(key.Code);
        ASSERT_NE(key.Key, 0);
        heard.clear();
        press({key.Key});
        const std::string number = std::to_string(key.Code);
        std::vector<std::string> expectedKeys{"edit down " + number};
        if (!key.Edits)
            expectedKeys.push_back("form down " + number);
        expectedKeys.push_back("edit up " + number);
        expectedKeys.push_back("form up " + number);
        const bool arrived = Until(pump, [&] { return heard.size() >= expectedKeys.size(); });
        EXPECT_EQ(heard, expectedKeys);
        if (!arrived)
            break;
    }
    EXPECT_EQ(edit->Text(), "+-*/0123456789.-");
    Free(form);
}

} // namespace
