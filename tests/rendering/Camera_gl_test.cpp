// The camera's gizmo through the engine's context: drawn only at design time.
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "TestViewport.h"

#include "lib/rendering/Vantrel.Camera.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::BLACK_PIXEL;
using VantrelTest::TRGBA;

// The target is 16 pixels wide and clip space runs from -1 to 1, so pixel p has its centre at (p +
// 0.5) / 8 - 1: pixel 8 is at 0.0625, pixel 10 at 0.3125 and pixel 15 at 0.9375. The pixels read
// in the tests are picked this way, so a change of SIZE moves them all.
class CameraGl : public VantrelTest::TSceneGlTest {
protected:
    static constexpr int SIZE = 16;

    void SetUp() override {
        // The GL fixture comes up first; the scene and the context calls below build on it.
        TGlTest::SetUp();
        SetUpScene(SIZE);
        // Only the colour is cleared, here and between cases, so no expected pixel may depend on
        // depths left in the buffer.
        Context()->SetContextState(TContextState::csZTestOff);
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        // Clip space is world space: the gizmo's own coordinates land on the pixels.
        Context()->SetProjectionMatrix(TMatrix3D::Identity);
        Context()->SetCameraMatrix(TMatrix3D::Identity);
    }
    static TRGBA Pixel(int AX, int AY) {
        TRGBA pixel{};
        // Reads from the framebuffer bound at the time of the call; GL counts AY from the bottom
        // row.
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }
    TVantrelCamera* NewCamera() {
        // Root owns the camera; the viewport is only its parent in the scene.
        auto* camera = Create<TVantrelCamera>(Root.get());
        camera->SetParent(Viewport);
        return camera;
    }
};

const TRGBA BODY{0x60, 0xA7, 0x99, 255};
const TRGBA LENS{0x9C, 0x60, 0xA7, 255};

} // namespace

TEST_F(CameraGl, GizmoIsDrawnAtDesignTimeOnly) {
    struct TCase {
        const char* Name;
        bool Designing;
        intptr_t Tag;
        TRGBA Centre, Side;
    };
    // Pixel 8 lies inside the lens (half width 0.15), pixel 10 inside the body only (0.4).
    const TCase cases[] = {
        {"design time", true, 0, LENS, BODY},
        {"run time", false, 0, BLACK_PIXEL, BLACK_PIXEL},
        {"the viewport's design camera", true, VANTREL_DESIGN_TAG, BLACK_PIXEL, BLACK_PIXEL},
    };
    for (const TCase& c : cases) {
        // Wipes what the previous case drew. Without it the lens left by the design time case
        // would fail the run time case.
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        TVantrelCamera* camera = NewCamera();
        // The tag outranks the design flag: the third case is designing too and must still leave
        // the pixels black.
        camera->SetTag(c.Tag);
        camera->SetDesigning(c.Designing);
        camera->RenderInternal();
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(8, 8), c.Centre, 1)) << c.Name;
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(10, 8), c.Side, 1)) << c.Name;
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(15, 15), BLACK_PIXEL, 1)) << c.Name;
        Free(camera);
    }
}

TEST_F(CameraGl, GizmoTurnsToFaceTheTarget) {
    auto* target = Create<TDummy>(Root.get());
    target->SetParent(Viewport);
    target->Position()->SetPoint({5, 0, 0});
    TVantrelCamera* camera = NewCamera();
    camera->SetTarget(target);
    camera->SetDesigning(true);
    camera->RenderInternal();
    // Turned by the inverse of the look-at towards +X, the body's +Z (and the lens on it) points
    // along -X; the body keeps its place.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(2, 8), LENS, 1));
    // Row 10 is at 0.3125, above the lens (0.15) but within the body (0.4). Pixel 2 in the check
    // before is at -0.6875, past the body's side, where a camera that had not turned would leave
    // black.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(8, 10), BODY, 1));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(8, 15), BLACK_PIXEL, 1));
}

TEST_F(CameraGl, RigOutlinesShowAtDesignTimeOrWhenAsked) {
    struct TCase {
        const char* Name;
        bool Designing, ShowController, Drawn;
    };
    const TCase cases[] = {
        {"run time", false, false, false},
        {"run time, shown", false, true, true},
        {"design time", true, false, true},
    };
    const TRGBA white{255, 255, 255, 255}, red{255, 0, 0, 255};
    for (const TCase& c : cases) {
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        auto* rig = Create<TVantrelSmoothCameraController>(Root.get());
        rig->SetParent(Viewport);
        rig->SetWidth(6);
        rig->SetHeight(6);
        rig->SetDepth(6);
        rig->SetShowController(c.ShowController);
        rig->SetDesigning(c.Designing);
        rig->RenderInternal();
        int whites = 0, reds = 0;
        // Counts over all 256 pixels, because the test asks whether the two line colours appear,
        // not where the lines fall.
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) {
                whites += VantrelTest::PixelNear(Pixel(x, y), white, 1) ? 1 : 0;
                reds += VantrelTest::PixelNear(Pixel(x, y), red, 1) ? 1 : 0;
            }
        // Either flag alone is enough to show the outlines, and both colours must come and go
        // together.
        EXPECT_EQ(whites > 0, c.Drawn) << c.Name;
        EXPECT_EQ(reds > 0, c.Drawn) << c.Name;
        Free(rig);
    }
}
