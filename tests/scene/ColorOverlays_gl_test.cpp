// The single-colour draws on the engine's context: a model's wireframe, shown normals, the
// context's cube outline and a terrain's dots and grid, each found in pixels where the CPU puts
// its lines and points. Clip space is world space (identity camera and projection).
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Model.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::BLACK_PIXEL;
using VantrelTest::GREEN_PIXEL;
using VantrelTest::RED_PIXEL;
using VantrelTest::TRGBA;
using VantrelTest::YELLOW_PIXEL;

// A square of side 1 around the origin facing the viewer, two triangles, every normal +X.
TMeshDef* SquareDef() {
    auto* def = new TMeshDef(nullptr);
    const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal};
    const TPoint3D corners[] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    TVertexBuffer vertices(format, 4);
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertex(i, corners[i]);
        vertices.SetNormal(i, {1, 0, 0});
    }
    def->SetVertexFormat(format);
    def->SetVertices(&vertices);
    TIndexBuffer indices(6, TIndexFormat::UInt32);
    const uint32_t list[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        indices.SetIndex(i, list[i]);
    def->SetIndices(&indices);
    def->BoundingBoxChanged();
    return def;
}

class ColorOverlaysGl : public VantrelTest::TSceneGlTest {
protected:
    static constexpr int SIZE = 64;

    void SetUp() override {
        TGlTest::SetUp();
        SetUpScene(SIZE);
        Context()->SetContextState(TContextState::csZTestOff);
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        Context()->SetProjectionMatrix(TMatrix3D::Identity);
    }

    // How many of the nine pixels around clip-space (AX, AY) have the colour: a one-pixel line
    // may fall on either side of a pixel boundary. GL's rows run bottom to top.
    static int Around(const TPoint3D& APoint, const TRGBA& AColor) {
        const int cx = int((APoint.X + 1) / 2 * SIZE), cy = int((APoint.Y + 1) / 2 * SIZE);
        int found = 0;
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                TRGBA pixel{};
                glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
                found += bool(VantrelTest::PixelNear(pixel, AColor, 1));
            }
        return found;
    }
    static int Count(const TRGBA& AColor) {
        std::vector<TRGBA> pixels(SIZE * SIZE);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int found = 0;
        for (const TRGBA& pixel : pixels)
            found += bool(VantrelTest::PixelNear(pixel, AColor, 1));
        return found;
    }
    // Every line of the index pairs (GL_LINES over the list), through AMatrix, shows at its
    // quarter points; a pair naming one point twice is no line.
    static void ExpectLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                            const TMatrix3D& AMatrix, const TRGBA& AColor) {
        for (int i = 0; i + 1 < AIndices.Length(); i += 2) {
            const TPoint3D a = AVertices.GetVertex(int(AIndices.GetIndex(i))) * AMatrix;
            const TPoint3D b = AVertices.GetVertex(int(AIndices.GetIndex(i + 1))) * AMatrix;
            if ((b - a).Length() < 1e-6f)
                continue;
            for (float t : {0.25f, 0.5f, 0.75f})
                EXPECT_GT(Around(a + (b - a) * t, AColor), 0) << "line " << i / 2 << " at " << t;
        }
    }
};

TEST_F(ColorOverlaysGl, AModelsWireframeTracesTheIndexPairsOfItsMeshesInYellow) {
    auto* model = Create<TVantrelModel>(Root.get());
    model->SetParent(Viewport);
    auto* mesh = Create<TVantrelMesh>(Root.get());
    mesh->SetParent(model);
    mesh->LoadFromDefinition(SquareDef());

    mesh->DoOnRenderControls(mesh, Context());
    EXPECT_EQ(Count(BLACK_PIXEL), SIZE * SIZE) << "no wireframe unless asked";

    model->SetWireframe(true);
    mesh->DoOnRenderControls(mesh, Context());
    ExpectLines(mesh->MeshData()->VertexBuffer(), mesh->MeshData()->IndexBuffer(), TMatrix3D::Identity,
                YELLOW_PIXEL);
    // The pairs 0-1, 2-0, 2-3: the left edge is no line.
    EXPECT_EQ(Around({-0.5f, 0, 0}, BLACK_PIXEL), 9);

    // A mesh that leaves the model draws no wireframe of it, nor does a sub-mesh whose parent left.
    auto* sub = Create<TVantrelMesh>(Root.get());
    sub->SetParent(mesh);
    sub->LoadFromDefinition(SquareDef());
    sub->DoOnRenderControls(sub, Context());
    EXPECT_GT(Count(YELLOW_PIXEL), 0) << "a sub-mesh's wireframe in the model";
    mesh->SetParent(Viewport);
    for (TVantrelMesh* left : {mesh, sub}) {
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        left->DoOnRenderControls(left, Context());
        EXPECT_EQ(Count(BLACK_PIXEL), SIZE * SIZE) << (left == mesh ? "the mesh" : "its sub-mesh");
    }
    EXPECT_EQ(sub->GetModel(), nullptr);
}

TEST_F(ColorOverlaysGl, ShownNormalsAreQuarterLinesFromEachVertexInTheirColour) {
    auto* mesh = Create<TVantrelMesh>(Root.get());
    mesh->SetParent(Viewport);
    mesh->LoadFromDefinition(SquareDef());
    mesh->SetShowNormals(true);
    mesh->SetNormalsColor(0xFF00FF00);
    mesh->DoOnRenderControls(mesh, Context());
    for (const TPoint3D corner : {TPoint3D{-0.5f, -0.5f, 0}, TPoint3D{0.5f, 0.5f, 0}}) {
        EXPECT_GT(Around(corner + TPoint3D{0.125f, 0, 0}, GREEN_PIXEL), 0);
        EXPECT_EQ(Around(corner + TPoint3D{-0.125f, 0, 0}, BLACK_PIXEL), 9) << "only along the normal";
    }
    EXPECT_EQ(Around({0, 0, 0}, BLACK_PIXEL), 9);
}

TEST_F(ColorOverlaysGl, DrawCubeOutlinesTheBoxInTheColourGiven) {
    Context()->DrawCube({0.25f, 0, 0}, {1, 1, 1}, 1, 0xFFFF0000);
    // Seen along Z the twelve edges make the square's outline.
    for (const TPoint3D p :
         {TPoint3D{-0.25f, 0, 0}, TPoint3D{0.75f, 0, 0}, TPoint3D{0.25f, 0.5f, 0}, TPoint3D{0.25f, -0.5f, 0}})
        EXPECT_GT(Around(p, RED_PIXEL), 0);
    EXPECT_EQ(Around({0.25f, 0, 0}, BLACK_PIXEL), 9) << "an outline, not a filled square";
}

TEST_F(ColorOverlaysGl, ATerrainsDotsAndGridShowWhereItsVerticesAndLinesLie) {
    auto* terrain = Create<TVantrelTerrain>(Root.get());
    terrain->BeginUpdate();
    terrain->SetResolution({2, 2});
    terrain->SetStaticBuffering(false);
    terrain->RotationAngle()->SetPoint({-90, 0, 0});
    terrain->EndUpdate();
    terrain->SetParent(Viewport);
    terrain->SetVerticeColor(0xFF00FF00);
    const TVertexBuffer& vertices = terrain->MeshData()->VertexBuffer();
    ASSERT_EQ(vertices.Length(), 9);

    terrain->SetShowGrid(true);
    terrain->DoOnRenderControls(terrain, Context());
    ExpectLines(vertices, terrain->MeshData()->IndexBuffer(), terrain->AbsoluteMatrix(), GREEN_PIXEL);

    Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
    terrain->SetShowGrid(false);
    terrain->SetShowVertices(true);
    // The dots go under the context's matrix.
    Context()->SetMatrix(terrain->AbsoluteMatrix());
    terrain->DoOnRenderControls(terrain, Context());
    for (int i = 0; i < vertices.Length(); ++i)
        EXPECT_GT(Around(vertices.GetVertex(i) * terrain->AbsoluteMatrix(), GREEN_PIXEL), 0)
            << "vertex " << i;
    EXPECT_LE(Count(GREEN_PIXEL), 9 * 4) << "dots, not lines";
}

} // namespace
