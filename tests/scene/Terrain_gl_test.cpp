// A terrain drawn through the engine's context: a stepped height map under one directional light
// (Lambert), its colour and depth compared with the CPU's values; the inspection dots and grid
// drawn into a recording context.
#include "../materials/QuadTarget.h"
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TVec;
using VantrelTest::WhiteDirectionalLight;

// A context that records what it is asked to draw and under which matrix.
class TDrawRecorder : public TContext3D {
    PLATFORM_CLASS(TDrawRecorder, TContext3D)
public:
    using TContext3D::TContext3D;
    struct TBatch {
        TPrimitivesKind Kind;
        int Vertices, Indices;
        TMatrix3D Matrix;
    };
    std::vector<TBatch> Batches;
    bool IsValid = true;
    bool Valid() override { return IsValid; }

protected:
    void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void*, const void*, const TVertexDeclaration&,
                               int, int AVertexCount, int, int AIndexCount) override {
        Batches.push_back({AKind, AVertexCount, AIndexCount, CurrentMatrix()});
    }
};

PLATFORM_IMPLEMENT_CLASS(TDrawRecorder, "TerrainGlTest") {}

// The camera at (0, 0, 1) looks down -z with a projection that keeps x and y; the terrain is
// turned so that its up (-Y) faces the camera and scaled to fill the target: local (x, z) lands at
// world (2x, 2z) and a height h at world z = h.
class TerrainGl : public VantrelTest::TSceneGlTest {
protected:
    static constexpr int SIZE = 32; // pixels on each side of the target

    void SetUp() override {
        TGlTest::SetUp();
        SetUpScene(SIZE, true);
        auto* context = Context();
        context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, -1}));
        TMatrix3D projection = TMatrix3D::Identity;
        projection.m33 = 0.5f;
        context->SetProjectionMatrix(projection);
        context->SetContextState(TContextState::csZTestOn);
        context->SetContextState(TContextState::csZWriteOn);
        context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
    }

    TVantrelTerrain* Terrain(int AResolution, bool AStatic) {
        auto* terrain = Create<TVantrelTerrain>(Root.get());
        terrain->BeginUpdate();
        terrain->SetParent(Viewport);
        terrain->SetWidth(2);
        terrain->SetDepth(2);
        terrain->RotationAngle()->SetPoint({-90, 0, 0});
        terrain->SetResolution({AResolution, AResolution});
        terrain->SetStaticBuffering(AStatic);
        TBitmap steps;
        steps.LoadFromFile(std::string(VANTREL_TEST_DATA_DIR) + "/terrain/steps.png");
        terrain->SetHeightMap(&steps);
        terrain->EndUpdate();
        while (CheckSynchronize()) {
        }
        return terrain;
    }
    static std::array<uint8_t, 4> Colour(int AX, int AY) {
        std::array<uint8_t, 4> pixel{};
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }
    static float Depth(int AX, int AY) {
        float depth = 0;
        glReadPixels(AX, AY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        return depth;
    }
};

TEST_F(TerrainGl, SteppedHeightMapIsLitAsFlatAndLiesAtItsHeights) {
    const TVec direction{-std::sqrt(3.0), 0, -1};
    Context()->AddLight(WhiteDirectionalLight(direction));
    auto* material = Create<TVantrelDefaultMaterialSource>(Root.get());
    material->SetUseLighting(true);
    material->SetUseSpecular(false);
    material->SetShadingModel(smLambert);
    material->SetEmissiveF({0, 0, 0, 0});
    material->SetAmbientF({0, 0, 0, 0});
    material->SetDiffuseF({0.5f, 0.5f, 0.5f, 1});
    TVantrelTerrain* terrain = Terrain(16, true);
    terrain->SetMaterialSource(material);
    ASSERT_NE(dynamic_cast<TMeshDef*>(terrain->Def())->GetBufferObject(), nullptr);
    const TPoint3D up =
        TPoint3D{0, -1, 0} * terrain->AbsoluteMatrix() - TPoint3D{0, 0, 0} * terrain->AbsoluteMatrix();
    ASSERT_NEAR(up.Z, 1.0f, 1e-5f) << "the terrain's up faces the camera";

    terrain->RenderInternal();

    // The normals stay up wherever the grid is lifted: every covered pixel has the Lambert value
    // of the up normal, diffuse x cos(60 degrees) x the base colour (the diffuse again).
    const double lambert = 0.5 * 0.5 * 0.5;
    int covered = 0;
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            const auto pixel = Colour(x, y);
            EXPECT_NEAR(pixel[0], lambert * 255, 1.5) << x << ", " << y;
            EXPECT_EQ(pixel[0], pixel[2]);
            covered += pixel[0] > 0;
        }
    EXPECT_EQ(covered, SIZE * SIZE);

    // Window depth (0.5 (z - 1) + 1) / 2 for world z, the lifted part at z = 204 / 255.
    const float high = 204.0f / 255.0f;
    struct TSample {
        int X, Y;
        float Z;
    } samples[] = {{4, 4, 0.0f}, {4, 27, 0.0f}, {27, 4, high}, {27, 27, high}};
    for (const TSample& s : samples) {
        // Which half is lifted depends on which way x runs on screen; the depth tells both apart.
        const float flat = 0.25f, lifted = 0.25f + 0.25f * high;
        const float depth = Depth(s.X, s.Y);
        EXPECT_TRUE(std::fabs(depth - flat) < 1e-3f || std::fabs(depth - lifted) < 1e-3f) << depth;
    }
    EXPECT_NEAR(std::fabs(Depth(4, 16) - Depth(27, 16)), 0.25f * high, 1e-3f)
        << "one step between the halves";
    EXPECT_NEAR(Depth(4, 4), Depth(4, 27), 1e-5f);
    EXPECT_NEAR(Depth(27, 4), Depth(27, 27), 1e-5f);
}

TEST_F(TerrainGl, DotsAndGridShowOnlyWhatTheMeshDataHolds) {
    auto context = CreateOwned<TDrawRecorder>(static_cast<TTexture*>(nullptr), TMultisample::None, false);
    auto* terrain = Create<TVantrelTerrain>(Root.get());
    terrain->BeginUpdate();
    terrain->SetResolution({4, 4});
    terrain->SetStaticBuffering(false);
    terrain->Position()->SetPoint({3, 0, 0});
    terrain->EndUpdate();
    terrain->SetShowVertices(true);
    terrain->SetShowGrid(true);
    const TMatrix3D before = TMatrix3D::CreateScaling({2, 2, 2});
    context->SetMatrix(before);
    terrain->DoOnRenderControls(terrain, context.get());
    ASSERT_EQ(context->Batches.size(), 2u);
    EXPECT_EQ(context->Batches[0].Kind, TPrimitivesKind::Points);
    EXPECT_EQ(context->Batches[0].Vertices, 25);
    EXPECT_EQ(context->Batches[0].Matrix, before) << "dots under the context's matrix";
    EXPECT_EQ(context->Batches[1].Kind, TPrimitivesKind::Lines);
    EXPECT_EQ(context->Batches[1].Indices, 96);
    EXPECT_EQ(context->Batches[1].Matrix, terrain->AbsoluteMatrix()) << "the grid under the terrain's own";
    EXPECT_EQ(context->CurrentMatrix(), before) << "put back";

    context->Batches.clear();
    context->IsValid = false;
    terrain->DoOnRenderControls(terrain, context.get());
    EXPECT_TRUE(context->Batches.empty()) << "an invalid context";
    context->IsValid = true;
    terrain->SetStaticBuffering(true);
    terrain->DoOnRenderControls(terrain, context.get());
    EXPECT_TRUE(context->Batches.empty()) << "a static terrain keeps no CPU copy";
    terrain->DoOnRenderControls(terrain, nullptr);
}

} // namespace
