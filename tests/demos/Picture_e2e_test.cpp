// The demo as a user sees it, off screen and in process with the orbit stopped: the pictures the
// form presents (sky above, terrain below, the menu with its captions on the layer) and clicks at
// the screen points where the buttons land.
#include "DemoFormTest.h"

#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/scene/Vantrel.Terrain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

using namespace Platform;
using Halvenscape::TForm2;
using VantrelTest::PixelAt;

namespace {

int Channel(std::uint32_t APixel, int AShift) {
    return static_cast<int>((APixel >> AShift) & 0xFF);
}

// Both colours have their channels in the same order, each step clear (blue over green over red for
// the menu's blue).
bool SameHue(std::uint32_t A, std::uint32_t B) {
    auto order = [](std::uint32_t AColor, int AMargin) {
        const int r = Channel(AColor, 16), g = Channel(AColor, 8), b = Channel(AColor, 0);
        return (b > g + AMargin) * 4 + (g > r + AMargin) * 2 + (b > r + AMargin);
    };
    return order(A, 8) == order(B, 4);
}

// Frames the loop renders before the picture is looked at.
constexpr int CFramesBeforeLooking = 4;

class DemoPicture : public VantrelTest::TDemoFormTest {
protected:
    void SetUp() override {
        TDemoFormTest::SetUp();
        // A back end that ends Run after a number of frames, as a program started without a
        // display gets it; no frames are written.
        auto backEnd = std::make_unique<TOffscreenWindowBackEnd>(
            TOffscreenRun{CFramesBeforeLooking, CFramesBeforeLooking, ""});
        FBackEnd = backEnd.get();
        SetWindowBackEnd(std::move(backEnd));
    }

    // The form with the orbit stopped, so every frame shows the scene from the same place.
    TForm2& MakeStill() {
        TForm2& form = Make();
        form.VantrelViewport1->OnFrameStep = nullptr;
        return form;
    }
    // One more frame, presented (with the frame clock stopped: while it runs, a paint shows its
    // last frame).
    const TBitmap& RenderFrame(TForm2& AForm) {
        AForm.VantrelViewport1->RenderManual();
        FApp->ProcessMessages();
        return Presented(AForm);
    }
    // Where a pixel of the menu layer lands in the window.
    TPointF OnScreen(TForm2& AForm, float ALayerX, float ALayerY) {
        auto* layer = AForm.VantrelLayer3D1;
        const float unitsPerPixel = layer->Width() / static_cast<float>(layer->LayerWidth());
        const TPoint3D world =
            TPoint3D{ALayerX * unitsPerPixel, ALayerY * unitsPerPixel, 0} * layer->LayerMatrix();
        return AForm.VantrelViewport1->WorldToScreen(world);
    }
    // The menu in APicture: points of the picture between and below the buttons, each against the
    // picture's own pixel where the layer shows it. The translucent stage's saturation and
    // brightness change the colour, not the order of its channels.
    void ExpectTheMenu(TForm2& AForm, const TBitmap& APicture) {
        const TBitmap& menu = *AForm.Image1->Bitmap();
        const TRectF pictureRect = AForm.Image1->PictureRect();
        const float toMenu = static_cast<float>(menu.Width()) / pictureRect.Width();
        int samples = 0, matching = 0;
        for (float y : {160.0f, 172.0f, 232.0f, 244.0f, 308.0f, 320.0f, 480.0f, 560.0f})
            for (float x = pictureRect.Left + 20; x <= pictureRect.Right - 20; x += 40) {
                const TPointF at = OnScreen(AForm, x, y);
                const auto expected = PixelAt(menu, static_cast<int>((x - pictureRect.Left) * toMenu),
                                              static_cast<int>((y - pictureRect.Top) * toMenu));
                ++samples;
                matching += SameHue(PixelAt(APicture, std::lround(at.X), std::lround(at.Y)), expected);
            }
        EXPECT_GE(matching * 10, samples * 8)
            << matching << " of " << samples << " points show the menu picture";
    }
    // The highest window row the terrain's box or the layer's rectangle can reach.
    float TopOfScene(TForm2& AForm) {
        Vantrel::TVantrelViewport* viewport = AForm.VantrelViewport1;
        const TPoint3D eye = AForm.VantrelCamera1->LocalToAbsolute3D({0, 0, 0});
        const TPoint3D target = AForm.Dummy1->LocalToAbsolute3D({0, 0, 0});
        const TPoint3D forward = target - eye;
        float top = static_cast<float>(AForm.ClientHeight());
        auto reach = [&](const TPoint3D& APoint) {
            const TPoint3D toPoint = APoint - eye;
            // Corners behind the camera are not on the screen.
            if (toPoint.X * forward.X + toPoint.Y * forward.Y + toPoint.Z * forward.Z > 0)
                top = std::min(top, viewport->WorldToScreen(APoint).Y);
        };
        const TBoundingBox box = Vantrel::TVantrelRenderingHelper::CullingBox(AForm.VantrelTerrain1);
        for (float x : {box.Left, box.Right})
            for (float y : {box.Top, box.Bottom})
                for (float z : {box.Near, box.Far})
                    reach({x, y, z});
        auto* layer = AForm.VantrelLayer3D1;
        for (float x : {0.0f, layer->Width()})
            for (float y : {0.0f, layer->Height()})
                reach(TPoint3D{x, y, 0} * layer->LayerMatrix());
        return top;
    }
};

// The mean of the per-channel differences over the rows [AFrom, ATo).
double MeanDifference(const TBitmap& A, const TBitmap& B, int AFrom, int ATo) {
    double sum = 0;
    for (int y = AFrom; y < ATo; ++y)
        for (int x = 0; x < A.Width(); ++x)
            for (int shift : {0, 8, 16})
                sum += std::abs(Channel(PixelAt(A, x, y), shift) - Channel(PixelAt(B, x, y), shift));
    return sum / (3.0 * A.Width() * (ATo - AFrom));
}

TEST_F(DemoPicture, SkyAboveTerrainBelowAndTheMenuWithItsCaptionsOnTheLayer) {
    TForm2& form = MakeStill();
    FApp->Run();
    ASSERT_EQ(FApp->RunFrames(), CFramesBeforeLooking);
    ASSERT_EQ(FApp->RunFrameTimes().Count(), CFramesBeforeLooking - 1);
    EXPECT_GT(FApp->RunFrameTimes().Min(), 0);
    TBitmap scene;
    scene.Assign(&Presented(form));
    // The clock measures its rate over whole seconds; it keeps ticking after the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (form.VantrelViewport1->FPS() == 0 && std::chrono::steady_clock::now() < deadline) {
        FApp->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(form.VantrelViewport1->FPS(), 0);

    ASSERT_EQ(scene.Width(), 749);
    ASSERT_EQ(scene.Height(), 534);
    const int top = static_cast<int>(std::floor(TopOfScene(form))) - 2;
    ASSERT_GE(top, 8) << "the view leaves some rows to the sky alone";

    ExpectTheMenu(form, scene);
    const TRectF pictureRect = form.Image1->PictureRect();

    // Each caption: white text on the picture's blue inside the button's rectangle.
    for (TSpeedButton* button : {form.SpeedButton1, form.SpeedButton2, form.SpeedButton3}) {
        SCOPED_TRACE(button->Text());
        int white = 0, blue = 0;
        const float y0 = button->Position()->Y();
        for (float y = y0 + 4; y < y0 + button->Height() - 4; y += 2)
            for (float x = pictureRect.Left + 8; x < pictureRect.Right - 8; x += 2) {
                const TPointF at = OnScreen(form, x, y);
                const std::uint32_t p = PixelAt(scene, std::lround(at.X), std::lround(at.Y));
                white += std::min({Channel(p, 0), Channel(p, 8), Channel(p, 16)}) > 170;
                blue += Channel(p, 0) > Channel(p, 16) + 20 && Channel(p, 0) > Channel(p, 8) + 10;
            }
        EXPECT_GT(white, 10) << "the caption shows";
        EXPECT_GT(blue, white) << "around it the picture, not a face over it";
    }

    // Without terrain and menu only the sky is left: the rows above them are the same, the lower
    // half is not.
    form.VantrelViewport1->SetUseFixedFrameRate(false);
    form.VantrelTerrain1->SetVisible(false);
    form.VantrelLayer3D1->SetVisible(false);
    const int presented = FBackEnd->Window(form.Handle())->PresentCount;
    const TBitmap& sky = RenderFrame(form);
    ASSERT_GT(FBackEnd->Window(form.Handle())->PresentCount, presented);
    EXPECT_LT(MeanDifference(scene, sky, 0, top), 4.0);
    EXPECT_GT(MeanDifference(scene, sky, scene.Height() / 2, scene.Height()), 20.0);
}

// The camera goes round the menu: it stands above the ground, turns about its own centre and
// shows from the front and from behind (mirrored there).
TEST_F(DemoPicture, TheMenuShowsFromTheFrontAndFromBehind) {
    TForm2& form = MakeStill();
    form.VantrelViewport1->SetUseFixedFrameRate(false);
    form.Show();
    for (float angle : {0.0f, 30.0f, 180.0f, 215.0f}) {
        SCOPED_TRACE(testing::Message() << "orbit at " << angle << " degrees");
        form.Dummy1->RotationAngle()->SetY(angle);
        TBitmap picture;
        picture.Assign(&RenderFrame(form));
        ExpectTheMenu(form, picture);
        // Its centre is where the layer stands, whatever the angle.
        const TPointF centre = OnScreen(form, form.VantrelLayer3D1->LayerWidth() / 2.0f,
                                        form.VantrelLayer3D1->LayerHeight() / 2.0f);
        const TPointF expected = form.VantrelViewport1->WorldToScreen({0, -8, 0});
        EXPECT_NEAR(centre.X, expected.X, 0.5f);
        EXPECT_NEAR(centre.Y, expected.Y, 0.5f);
    }
}

TEST_F(DemoPicture, ClicksOnTheButtonsPointsReachTheirHandlersAndTheTerrainIsNeverPicked) {
    TForm2& form = MakeStill();
    // Frames only when asked: a paint while the clock runs shows the clock's last frame.
    form.VantrelViewport1->SetUseFixedFrameRate(false);
    form.Show();
    RenderFrame(form);
    auto centre = [&](TSpeedButton* AButton) {
        return OnScreen(form, AButton->Position()->X() + AButton->Width() / 2,
                        AButton->Position()->Y() + AButton->Height() / 2);
    };

    // The terrain would take a click if it took part in hit tests at all.
    bool terrainClicked = false;
    form.VantrelTerrain1->OnMouseDown() =
        TMouseEvent([&](TObject*, TMouseButton, TShiftState, float, float) { terrainClicked = true; });
    for (int y = 20; y < 534; y += 64)
        for (int x = 20; x < 749; x += 64) {
            IControl* hit =
                form.VantrelViewport1->ObjectAtPoint({static_cast<float>(x), static_cast<float>(y)});
            EXPECT_NE(dynamic_cast<TControl3D*>(hit), form.VantrelTerrain1) << x << "," << y;
        }
    const TPointF below = OnScreen(form, 200, 900); // on the ground beneath the menu
    Click(form, below.X, below.Y);
    EXPECT_FALSE(terrainClicked);
    EXPECT_TRUE(FMessages.empty());

    const TPointF play = centre(form.SpeedButton1);
    Click(form, play.X, play.Y);
    const TPointF credits = centre(form.SpeedButton2);
    Click(form, credits.X, credits.Y);
    ASSERT_EQ(FMessages.size(), 2u);
    EXPECT_EQ(FMessages[0], "That\xC2\xB4s your job to do ;)");
    EXPECT_EQ(FMessages[1], "Powered by Vantrel3D");
    EXPECT_FALSE(FApp->Terminated());

    // Quit, clicked while the loop runs, ends it long before the back end's frame count would.
    const TPointF quit = centre(form.SpeedButton3);
    for (auto kind : {TWindowEventKind::MouseMove, TWindowEventKind::MouseDown, TWindowEventKind::MouseUp}) {
        TWindowEvent e;
        e.Kind = kind;
        e.Window = form.Handle();
        e.X = quit.X;
        e.Y = quit.Y;
        FBackEnd->InjectEvent(e);
    }
    FApp->Run();
    EXPECT_TRUE(FApp->Terminated());
    EXPECT_LT(FApp->RunFrames(), CFramesBeforeLooking) << "ended by Quit, not by the frame count";
    EXPECT_EQ(FMessages.size(), 2u);
}

} // namespace
