// Which way a texture lies on each face of a cube, as drawn: a 2 x 2 picture (red, green; blue,
// white), each face seen from outside, each quarter of the face read back where the point at its
// middle shows. The picture's top row is at texture coordinate v = 0, and a point p of a face
// takes the coordinate the cube gives it (bottom (x, z), top (z, x), front (x, y), back (y, x),
// right (y, z), left (z, y), each + 0.5). docs/forms.md says per face what that looks like.
#include "FormFrame.h"
#include "GlFixture.h"
#include "NoEmbeddedPasses.h"
#include "TestPictures.h"

#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace Platform;
using namespace Vantrel;

class TCubeTextureViewport : public TVantrelViewport {
    PLATFORM_CLASS(TCubeTextureViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TCubeTextureViewport, "Tests.CubeTexture") {}

constexpr int CUBE_FRAME = 64;
// The picture's quarters by (column, row): its top row first.
constexpr TAlphaColor CUBE_QUARTERS[2][2] = {{0xFFFF0000, 0xFF0000FF}, {0xFF00FF00, 0xFFFFFFFF}};

TAlphaColor CubeFramePixel(TBitmap& ABitmap, const TPointF& AAt) {
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::Read, data))
        return 0;
    const int x = int(AAt.X), y = int(AAt.Y);
    const TAlphaColor pixel =
        x >= 0 && y >= 0 && x < ABitmap.Width() && y < ABitmap.Height() ? data.GetPixel(x, y) : 0;
    ABitmap.Unmap(data);
    return pixel;
}

class CubeTextureGl : public VantrelTest::TGlTest {
public:
    // The engine stays started for the suites after this one (its shut-down takes the GL context).
    static void TearDownTestSuite() {}
};

TEST_F(CubeTextureGl, EachFaceShowsThePictureWhereItsCoordinatesPutIt) {
    struct TFace {
        const char* Name;
        TPoint3D Eye;
        // The face's point at (a, b), both in -0.5 .. 0.5 along the face, and its texture coordinate.
        std::function<TPoint3D(float, float)> Point;
        std::function<TPointF(const TPoint3D&)> Coordinate;
    };
    const TFace faces[] = {
        {"bottom",
         {0.3f, -3, -0.4f},
         [](float A, float B) {
             return TPoint3D{A, -0.5f, B};
         },
         [](const TPoint3D& P) {
             return TPointF{P.X + 0.5f, P.Z + 0.5f};
         }},
        {"top",
         {0.3f, 3, -0.4f},
         [](float A, float B) {
             return TPoint3D{A, 0.5f, B};
         },
         [](const TPoint3D& P) {
             return TPointF{P.Z + 0.5f, P.X + 0.5f};
         }},
        {"front",
         {0, 0, 3},
         [](float A, float B) {
             return TPoint3D{A, B, 0.5f};
         },
         [](const TPoint3D& P) {
             return TPointF{P.X + 0.5f, P.Y + 0.5f};
         }},
        {"back",
         {0, 0, -3},
         [](float A, float B) {
             return TPoint3D{A, B, -0.5f};
         },
         [](const TPoint3D& P) {
             return TPointF{P.Y + 0.5f, P.X + 0.5f};
         }},
        {"right",
         {3, 0, 0},
         [](float A, float B) {
             return TPoint3D{0.5f, A, B};
         },
         [](const TPoint3D& P) {
             return TPointF{P.Y + 0.5f, P.Z + 0.5f};
         }},
        {"left",
         {-3, 0, 0},
         [](float A, float B) {
             return TPoint3D{-0.5f, A, B};
         },
         [](const TPoint3D& P) {
             return TPointF{P.Z + 0.5f, P.Y + 0.5f};
         }},
    };
    TObjectPtr<TComponent> root = CreateOwned<TComponent>(nullptr);
    VantrelTest::TNoEmbeddedPasses noEmbedded;
    auto* form = Create<TForm>(root.get());
    form->SetBounds(0, 0, CUBE_FRAME, CUBE_FRAME);
    auto* viewport = Create<TCubeTextureViewport>(form);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    viewport->SetColor(0xFF404040);
    viewport->SetBounds(0, 0, CUBE_FRAME, CUBE_FRAME);
    auto* target = Create<TDummy>(root.get());
    target->SetParent(viewport);
    auto* camera = Create<TCamera>(root.get());
    camera->SetParent(viewport);
    camera->SetTarget(target);
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    auto* material = Create<TVantrelLambertMaterialSource>(root.get());
    material->SetUseLighting(false);
    material->SetDiffuse(0xFFFFFFFF);
    TObjectPtr<TVantrelTextureBitmap> picture(TVantrelTextureBitmap::Create(2, 2));
    TBitmapData data;
    ASSERT_TRUE(picture->Map(TMapAccess::Write, data));
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            data.SetPixel(column, row, CUBE_QUARTERS[column][row]);
    picture->Unmap(data);
    material->SetTexture0(picture.get());
    TVantrelBitmapPoolEntry* entry = material->FindBitmapEntryByName("Texture0");
    ASSERT_NE(entry, nullptr);
    entry->SetMinFilter(TTextureFilter::Nearest);
    entry->SetMagFilter(TTextureFilter::Nearest);
    auto* cube = Create<TVantrelCube>(root.get());
    cube->SetParent(viewport);
    cube->SetMaterialSource(material);

    for (const TFace& face : faces) {
        SCOPED_TRACE(face.Name);
        camera->Position()->SetPoint(face.Eye);
        VantrelTest::DrawFormFrame(*form, *viewport, CUBE_FRAME, CUBE_FRAME);
        TBitmap& frame = *viewport->FrameBitmap();
        VantrelTest::WriteTestPicture(frame, face.Name);
        for (const float a : {-0.25f, 0.25f})
            for (const float b : {-0.25f, 0.25f}) {
                const TPoint3D point = face.Point(a, b);
                const TPointF uv = face.Coordinate(point);
                const TAlphaColor expected = CUBE_QUARTERS[uv.X > 0.5f][uv.Y > 0.5f];
                EXPECT_EQ(CubeFramePixel(frame, viewport->WorldToScreen(point)) | 0xFF000000, expected)
                    << "(" << point.X << ", " << point.Y << ", " << point.Z << ")";
            }
    }
    root.reset();
    while (CheckSynchronize()) {
    }
}

} // namespace
