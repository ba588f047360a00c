// The order the viewport draws its opaque controls in shows wherever two surfaces share a depth:
// the later one in the list shows (the depth test passes equal depths). Grouping draws by their
// state may move a draw only where no pixel can tell, and nothing may depend on where the
// materials lie in memory. Each case on both renderers, each scene made again with its materials
// at other addresses.
#include "FormFrame.h"
#include "GlFixture.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

class TOrderViewport : public TVantrelViewport {
    PLATFORM_CLASS(TOrderViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TOrderViewport, "Tests.DrawOrder") {}

// A game's marker seen through walls: its own Render draws the cube with the depth test off.
class TMarkerCube : public TVantrelCube {
    PLATFORM_CLASS(TMarkerCube, TVantrelCube)
public:
    using TVantrelCube::TVantrelCube;
    void Render() override {
        auto* context = dynamic_cast<TVantrelContext*>(Context());
        if (context)
            context->SetContextState(TContextState::csZTestOff);
        TVantrelCube::Render();
        if (context)
            context->SetContextState(TContextState::csZTestOn);
    }
};
PLATFORM_IMPLEMENT_CLASS(TMarkerCube, "Tests.DrawOrder") {}

constexpr int SIDE = 32;
constexpr TAlphaColor RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF;

class DrawOrder : public VantrelTest::TGlTest {
public:
    static void TearDownTestSuite() {}

    // Public for the cases' scene makers.
    void TearDown() override {
        Root.reset();
        while (CheckSynchronize()) {
        }
        TGlTest::TearDown();
    }
    // A new scene: the form, the viewport on ARenderer, a camera on the z axis looking at the
    // origin, and a material per colour, made in the order given after APadding objects made to
    // move them elsewhere in memory.
    void NewScene(TRendererType ARenderer, const std::vector<TAlphaColor>& AColors, int APadding) {
        Root.reset();
        Root = CreateOwned<TComponent>(nullptr);
        for (int i = 0; i < APadding; ++i)
            Create<TComponent>(Root.get());
        Form = Create<TForm>(Root.get());
        Form->SetBounds(0, 0, SIDE, SIDE);
        Viewport = Create<TOrderViewport>(Form);
        Viewport->SetRendererType(ARenderer);
        Viewport->SetColor(0xFF000000);
        Viewport->SetBounds(0, 0, SIDE, SIDE);
        auto* camera = Create<TCamera>(Root.get());
        camera->SetParent(Viewport);
        camera->Position()->SetPoint({0, 0, -10});
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        Sources.clear();
        for (TAlphaColor color : AColors) {
            auto* source = Create<TVantrelDefaultMaterialSource>(Root.get());
            source->SetUseLighting(false);
            source->SetDiffuse(color);
            source->SetEmissive(color);
            Sources[color] = source;
            for (int i = 0; i < APadding; ++i)
                Create<TComponent>(Root.get());
        }
    }
    template <class T = TVantrelCube>
    T* Cube(TAlphaColor AColor, const TPoint3D& APosition, const TPoint3D& ASize) {
        auto* cube = Create<T>(Root.get());
        cube->SetWidth(ASize.X);
        cube->SetHeight(ASize.Y);
        cube->SetDepth(ASize.Z);
        cube->SetOpaque(true);
        cube->Position()->SetPoint(APosition);
        cube->SetMaterialSource(Sources.at(AColor));
        cube->SetParent(Viewport);
        return cube;
    }
    std::vector<TAlphaColor> Frame() {
        VantrelTest::DrawFormFrame(*Form, *Viewport, SIDE, SIDE);
        TBitmap* bitmap = Viewport->FrameBitmap();
        TBitmapData data;
        EXPECT_TRUE(bitmap->Map(TMapAccess::Read, data));
        std::vector<TAlphaColor> pixels(SIDE * SIDE);
        for (int y = 0; y < SIDE; ++y)
            std::memcpy(&pixels[std::size_t(y * SIDE)],
                        static_cast<const std::uint8_t*>(data.Data) + y * data.Pitch, SIDE * 4);
        bitmap->Unmap(data);
        return pixels;
    }

    TObjectPtr<TComponent> Root;
    TForm* Form = nullptr;
    TOrderViewport* Viewport = nullptr;
    std::map<TAlphaColor, TVantrelDefaultMaterialSource*> Sources;
};

// The pixel's colour, as the nearest of the three.
TAlphaColor Nearest(TAlphaColor APixel) {
    const int r = int((APixel >> 16) & 0xFF), g = int((APixel >> 8) & 0xFF), b = int(APixel & 0xFF);
    if (r > 128 && g < 100 && b < 100)
        return RED;
    if (g > 128 && r < 100 && b < 100)
        return GREEN;
    if (b > 128 && r < 100 && g < 100)
        return BLUE;
    return APixel;
}

TEST_F(DrawOrder, SurfacesThatShareADepthShowTheLaterDrawWhateverTheAddresses) {
    struct TCase {
        const char* Name;
        // Makes the scene; the first cube of the key that moves stands apart, off the centre.
        void (*Build)(DrawOrder& ATest);
        // What the centre pixel shows.
        TAlphaColor Centre;
    };
    const TCase cases[] = {
        {"two cubes of two materials at one place",
         [](DrawOrder& T) {
             T.Cube(GREEN, {2.5f, 2.5f, 0}, {1, 1, 1});
             T.Cube(RED, {0, 0, 0}, {2, 2, 2});
             T.Cube(GREEN, {0, 0, 0}, {2, 2, 2});
         },
         GREEN},
        {"a decal lying on a wall",
         [](DrawOrder& T) {
             T.Cube(GREEN, {2.5f, 2.5f, 0}, {1, 1, 1});
             T.Cube(RED, {0, 0, 0}, {4, 4, 1});
             // Its front face is the wall's: z = -0.5.
             T.Cube(GREEN, {0, 0, -0.25f}, {1.5f, 1.5f, 0.5f});
         },
         GREEN},
        {"a marker drawn through a wall by a subclass's Render",
         [](DrawOrder& T) {
             T.Cube(GREEN, {2.5f, 2.5f, 0}, {1, 1, 1});
             T.Cube(RED, {0, 0, -1}, {4, 4, 0.5f});
             T.Cube<TMarkerCube>(GREEN, {0, 0, 1}, {1, 1, 1});
         },
         GREEN},
    };
    for (TRendererType renderer : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer})
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (renderer == TRendererType::LegacyRenderer
                                                    ? ", legacy renderer"
                                                    : ", forward renderer"));
            // The same scene made four times, its materials made in either order and at other
            // addresses: one picture every time, the later draw's at the centre.
            std::vector<TAlphaColor> first;
            for (int round = 0; round < 4; ++round) {
                NewScene(renderer, round % 2 ? std::vector{RED, GREEN, BLUE} : std::vector{BLUE, GREEN, RED},
                         round * 3);
                c.Build(*this);
                Frame();
                const std::vector<TAlphaColor> picture = Frame();
                EXPECT_EQ(Nearest(picture[std::size_t(SIDE / 2 * SIDE + SIDE / 2)]), c.Centre)
                    << "round " << round;
                if (round == 0)
                    first = picture;
                else
                    EXPECT_EQ(picture, first) << "round " << round;
            }
        }
}

} // namespace
