// Cubes drawn through the engine's context with their vertex colours: what each culling mode
// shows along each axis, compared pixel by pixel with a CPU rasterisation of the same triangles.
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "TestText.h"
#include "TestViewport.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace Platform;
using VantrelTest::ShaderBytes;
using namespace Vantrel;
using VantrelTest::BLACK_PIXEL;
using VantrelTest::TRGBA;

// Clip space is world space: the instance matrix alone places the vertex.
constexpr const char* VERTEX_COLOUR_VS = R"(#version 430 compatibility
in vec3 a_Position;
in vec4 a_Color;
in mat4 a_ModelMatrix;
out vec4 v_Color;
void main() {
  v_Color = a_Color;
  gl_Position = a_ModelMatrix * vec4(a_Position, 1.0);
}
)";

// A cube face gives its vertices one colour, so interpolation leaves that colour constant across a
// triangle and the CPU side can compare flat colours.
constexpr const char* VERTEX_COLOUR_FS = R"(#version 430 compatibility
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color; }
)";

class TVertexColourMaterial : public TCustomMaterial {
protected:
    void DoInitialize() override {
        // The counter outlives the material, so the first one registers cubegl1.vs and cubegl1.ps,
        // the second cubegl2.vs and cubegl2.ps, and no two materials in the process share a shader
        // name.
        static int serial = 0;
        const std::string name = "cubegl" + std::to_string(++serial);
        FVertexShader = TShaderManager::RegisterShaderFromData(
            name + ".vs", TContextShaderKind::VertexShader, VERTEX_COLOUR_VS,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, ShaderBytes(VERTEX_COLOUR_VS), {})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            name + ".ps", TContextShaderKind::PixelShader, VERTEX_COLOUR_FS,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, ShaderBytes(VERTEX_COLOUR_FS), {})});
    }
};

class TVertexColourSource : public TMaterialSource {
    PLATFORM_CLASS(TVertexColourSource, TMaterialSource)
public:
    using TMaterialSource::TMaterialSource;

protected:
    TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<TVertexColourMaterial>(); }
};

PLATFORM_IMPLEMENT_CLASS(TVertexColourSource, "CubeGlTest") {}

// Turns a colour packed with alpha in the top byte, then red, green and blue, into the byte order
// that glReadPixels returns for GL_RGBA. 0xFFFF00FF becomes {255, 0, 255, 255}.
TRGBA Rgba(TAlphaColor AColor) {
    return {std::uint8_t(AColor >> 16), std::uint8_t(AColor >> 8), std::uint8_t(AColor),
            std::uint8_t(AColor >> 24)};
}

// Window-space triangle: the draw's matrix on the CPU, pixels as GL numbers them.
struct TWindowTriangle {
    TPointF P[3];
    TRGBA Color;
    bool Clockwise;

    // Inside means that the three edge values have one sign, whichever it is, so both windings
    // work without reordering the points.
    bool Covers(const TPointF& AQ) const {
        const auto edge = [](const TPointF& A, const TPointF& B, const TPointF& C) {
            return (B.X - A.X) * (C.Y - A.Y) - (B.Y - A.Y) * (C.X - A.X);
        };
        // For (4,4), (12,4), (12,12) and the point (8.5,8.5) the values are 36, 28 and 0: the
        // point lies inside, on the diagonal.
        const float e0 = edge(P[0], P[1], AQ), e1 = edge(P[1], P[2], AQ), e2 = edge(P[2], P[0], AQ);
        // Zero counts as inside, so a pixel centre on a quad's diagonal belongs to both of its
        // triangles. They have the same colour, so the overlap doesn't change the expected
        // picture.
        return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
    }
};

class CubeGl : public VantrelTest::TSceneGlTest {
protected:
    // Triangles scales clip space by this number too, so the scene has to be set up with the same
    // size.
    static constexpr int SIZE = 16; // pixels on each side of the target

    void SetUp() override {
        TGlTest::SetUp();
        SetUpScene(SIZE);
        // Expected lets the later triangle win. With the depth test on, the nearer one could win
        // instead and the two-sided comparison would no longer hold.
        Context()->SetContextState(TContextState::csZTestOff);
        Context()->SetProjectionMatrix(TMatrix3D::Identity);
        Colours = Create<TVertexColourSource>(Root.get());
    }
    void TearDown() override {
        // The draws change the culling state through the definition's orientation, so it is put
        // back before the base fixture tears the scene down.
        Context()->SetContextState(TContextState::csAllFace);
        TSceneGlTest::TearDown();
    }

    // Root owns the cube, while Viewport is its parent in the scene; tests don't free it
    // themselves.
    TVantrelCube* Cube() {
        auto* cube = Create<TVantrelCube>(Root.get());
        cube->SetParent(Viewport);
        cube->SetMaterialSource(Colours);
        return cube;
    }
    void Draw(TVantrelCube* ACube, TFaceOrientation AOrientation) {
        // Opaque black has to match BLACK_PIXEL, the colour Expected starts from for pixels that
        // no triangle covers.
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        // Culling is a property of the definition, not of the cube. The cast relies on the cube's
        // definition being a TMeshDef.
        static_cast<TMeshDef*>(ACube->Def())->SetFaceOrientation(AOrientation);
        ACube->RenderInternal();
    }

    // The cube's triangles where the draw puts them, with the face GL keeps for the orientation
    // (the context takes clockwise triangles as front faces); degenerate ones drop out.
    static std::vector<TWindowTriangle> Triangles(TVantrelCube* ACube, TFaceOrientation AOrientation) {
        auto* def = static_cast<TMeshDef*>(ACube->Def());
        // The buffers come from the definition because the cube's own mesh data is empty once its
        // geometry has become static.
        const TVertexBuffer& vertices = *def->GetVertexSource();
        const TIndexBuffer& indices = *def->GetIndexSource();
        // Points are multiplied from the left, so the mesh matrix acts first and the cube's
        // placement second. Swapping the factors would change the result.
        const TMatrix3D matrix = ACube->GetMeshMatrix() * ACube->AbsoluteMatrix();
        std::vector<TWindowTriangle> result;
        for (int t = 0; t + 2 < indices.Length(); t += 3) {
            TWindowTriangle triangle{};
            for (int k = 0; k < 3; ++k) {
                const TPoint3D p = vertices.GetVertex(int(indices[t + k])) * matrix;
                // Maps clip space from -1..1 to 0..16 pixels, with y upwards as in GL. A corner at
                // -0.5 lands on 4 and one at 0.5 on 12.
                triangle.P[k] = {(p.X + 1) / 2 * SIZE, (p.Y + 1) / 2 * SIZE};
            }
            // Twice the signed area, positive for counter-clockwise points when y goes up: (4,4),
            // (12,4), (12,12) gives 64.
            const float area = (triangle.P[1].X - triangle.P[0].X) * (triangle.P[2].Y - triangle.P[0].Y) -
                               (triangle.P[1].Y - triangle.P[0].Y) * (triangle.P[2].X - triangle.P[0].X);
            // In an axis view the four side faces are edge-on and have no area. The threshold
            // absorbs rounding from the rotation; the smallest visible triangles here, from cells
            // of 8/3 by 2 pixels, give about 5.3.
            if (std::abs(area) < 1e-3f)
                continue;
            triangle.Clockwise = area < 0;
            triangle.Color = Rgba(vertices.GetColor(0, int(indices[t])));
            // FrontFace keeps the clockwise triangles, BackFace the others, and TwoFace both.
            const bool kept = AOrientation == TFaceOrientation::TwoFace ||
                              triangle.Clockwise == (AOrientation == TFaceOrientation::FrontFace);
            if (kept)
                result.push_back(triangle);
        }
        return result;
    }
    // With no depth test the last triangle drawn over a pixel gives its colour.
    static TRGBA Expected(const std::vector<TWindowTriangle>& ATriangles, int AX, int AY) {
        TRGBA color = BLACK_PIXEL;
        // The loop runs on after a hit because order decides. Two-sided at zero angles, the blue
        // +z face comes first and the cyan -z face replaces it.
        for (const TWindowTriangle& triangle : ATriangles)
            if (triangle.Covers({AX + 0.5f, AY + 0.5f}))
                color = triangle.Color;
        return color;
    }
    static TRGBA Pixel(int AX, int AY) {
        TRGBA pixel{};
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }

    TVertexColourSource* Colours = nullptr;
};

// Rotations that turn each face toward +z, with that face's colour.
struct TAxisView {
    TPoint3D Angles;
    TAlphaColor Toward, Away;
};

// The colours by face normal: blue +z, cyan -z, magenta +x, yellow -x, green +y, red -y.
constexpr TAlphaColor RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, CYAN = 0xFF00FFFF,
                      MAGENTA = 0xFFFF00FF, YELLOW = 0xFFFFFF00;

TEST_F(CubeGl, EachAxisShowsTheFacesTheCpuExpects) {
    const TAxisView views[] = {
        {{0, 0, 0}, BLUE, CYAN},   {{0, 180, 0}, CYAN, BLUE},     {{90, 0, 0}, GREEN, RED},
        {{-90, 0, 0}, RED, GREEN}, {{0, 90, 0}, YELLOW, MAGENTA}, {{0, -90, 0}, MAGENTA, YELLOW},
    };
    // Gives cubes of 1 x 1 x 2 and 3 x 1 x 4 cells. Subdividing cuts the faces without moving
    // them, so the same views and colours hold for both.
    for (const int subdivisions : {1, 3}) {
        TVantrelCube* cube = Cube();
        cube->SetSubdivisionsWidth(subdivisions);
        cube->SetSubdivisionsDepth(subdivisions + 1);
        for (const TAxisView& view : views) {
            cube->RotationAngle()->SetPoint(view.Angles);
            for (const TFaceOrientation orientation :
                 {TFaceOrientation::FrontFace, TFaceOrientation::BackFace, TFaceOrientation::TwoFace}) {
                Draw(cube, orientation);
                // Has to follow the rotation and use the orientation just drawn, as it reads the
                // cube's current matrix.
                const std::vector<TWindowTriangle> triangles = Triangles(cube, orientation);
                int wrong = 0;
                // Mismatches are summed, so a bad view gives one failure with a count instead of
                // up to 256.
                for (int y = 0; y < SIZE; ++y)
                    for (int x = 0; x < SIZE; ++x)
                        wrong += VantrelTest::PixelNear(Pixel(x, y), Expected(triangles, x, y), 1) ? 0 : 1;
                const std::string where = "angles " + std::to_string(view.Angles.X) + "," +
                                          std::to_string(view.Angles.Y) + " orientation " +
                                          std::to_string(int(orientation)) + " subdivisions " +
                                          std::to_string(subdivisions);
                EXPECT_EQ(wrong, 0) << where;
                // From outside the face toward the viewer is kept, from inside the one away.
                if (orientation == TFaceOrientation::FrontFace) {
                    // Triangles uses the cube's own winding and colours, so a cube turned inside
                    // out could still match it. The fixed colour at the centre catches that.
                    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(8, 8), Rgba(view.Toward), 1)) << where;
                } else if (orientation == TFaceOrientation::BackFace) {
                    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(8, 8), Rgba(view.Away), 1)) << where;
                }
            }
        }
        // The silhouette: the unit square around the centre, nothing outside.
        EXPECT_FALSE(VantrelTest::PixelNear(Pixel(4, 4), BLACK_PIXEL, 1));
        // The target still holds the last two-sided draw. The square spans 4 to 12, so the centres
        // 3.5 and 12.5 fall just outside it, and 4.5 just inside.
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 8), BLACK_PIXEL, 1));
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(12, 8), BLACK_PIXEL, 1));
    }
}

} // namespace
