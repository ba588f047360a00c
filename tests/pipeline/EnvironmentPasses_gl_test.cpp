// The passes that draw the whole scene from another view for the materials: the planar mirror,
// the refraction surface and the environment cube map. Each run draws a small scene of coloured
// squares (default materials, unlit) through the pass's own forward renderer, as the viewport's
// pipeline does, and the pictures are checked against where the CPU puts the squares.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "PassFixture.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/pipeline/Vantrel.RenderPasses.h"
#include "platform/Platform.Controls3D.h"
#include "platform/Platform.Json.h"
#include "platform/Platform.Streaming.h"

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;
using VantrelTest::TPixels;

constexpr int SIZE = 32;

struct TSquare {
    TPoint3D Centre;
    TPoint3D Right, Up; // half extents
    TAlphaColor Color;
};

// The pixel a world point lands on through a view and projection (row vectors), rows bottom to top.
bool PixelOf(const TPoint3D& APoint, const TMatrix3D& AView, const TMatrix3D& AProjection, int ASize, int& AX,
             int& AY) {
    const TVector3D clip = TVector3D::Create(APoint) * (AView * AProjection);
    if (clip.W <= 0)
        return false;
    AX = int(std::floor((clip.X / clip.W + 1) / 2 * float(ASize)));
    AY = int(std::floor((clip.Y / clip.W + 1) / 2 * float(ASize)));
    return AX >= 0 && AY >= 0 && AX < ASize && AY < ASize;
}

std::array<float, 4> Rgba(TAlphaColor AColor) {
    const TAlphaColorF color = TAlphaColorF::Create(AColor);
    return {color.R, color.G, color.B, color.A};
}

::testing::AssertionResult Near(const std::array<float, 4>& AActual, const std::array<float, 4>& AExpected) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(AActual[size_t(c)] - AExpected[size_t(c)]) > 2.5f / 255)
            return ::testing::AssertionFailure()
                   << "(" << AActual[0] << ", " << AActual[1] << ", " << AActual[2] << ") instead of ("
                   << AExpected[0] << ", " << AExpected[1] << ", " << AExpected[2] << ")";
    return ::testing::AssertionSuccess();
}

class EnvironmentPassesGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        Viewport->Width = SIZE;
        Viewport->Height = SIZE;
        Viewport->Color = 0xFF000000;
        Main = CreateOwned<TLegacyRenderer>("Main", Viewport.get(), TRendererFlags{},
                                            TOnRendererCreateCompositeTexture{});
        Viewport->Main = Viewport->Current = Main.get();
        Frame.DefaultRenderingProc = [this](TRenderContext* AFrame) { RunPipeline(AFrame); };
    }
    void TearDown() override {
        Materials.clear();
        Main.reset();
        Viewport.reset();
        TPipelineTest::TearDown();
    }

    // What the viewport's pipeline does with the current renderer: the opaque list, then the
    // composite step.
    void RunPipeline(TRenderContext* AFrame) {
        ++PipelineRuns;
        TRenderer* renderer = Viewport->Current;
        ASSERT_NE(renderer, Main.get()) << "the pass draws with its own renderer";
        if (renderer->BeginOpaqueRendering()) {
            for (const TSquare& square : Scene)
                Draw(renderer->SharedContext(), square);
            renderer->EndOpaqueRendering();
        }
        if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer))
            composite->Composite(AFrame);
    }
    // Both windings, so no culling hides a square.
    void Draw(TContext3D* AContext, const TSquare& ASquare) {
        TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 4);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        const TPoint3D normal = ASquare.Right.CrossProduct(ASquare.Up).Normalize();
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertex(i,
                               ASquare.Centre + ASquare.Right * corners[i][0] + ASquare.Up * corners[i][1]);
            vertices.SetNormal(i, normal);
            vertices.SetTexCoord(0, i, {(corners[i][0] + 1) / 2, (corners[i][1] + 1) / 2});
        }
        TIndexBuffer indices(12, TIndexFormat::UInt16);
        const std::uint32_t order[] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
        for (int i = 0; i < 12; ++i)
            indices.SetIndex(i, order[i]);
        AContext->SetMatrix(TMatrix3D::Identity);
        AContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, MaterialOf(ASquare.Color), 1);
    }
    TMaterial* MaterialOf(TAlphaColor AColor) {
        for (const auto& [color, source] : Materials)
            if (color == AColor)
                return source->Material();
        auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
        source->SetUseLighting(false);
        source->SetDiffuse(AColor);
        Materials.emplace_back(AColor, std::move(source));
        return Materials.back().second->Material();
    }
    void Run(TVantrelRenderPassController* APass) {
        TRenderPass* record = APass->CreateRenderPassInstance(nullptr);
        ASSERT_NE(record, nullptr);
        Main->EngineContext()->ExecuteRenderPass(record, &Frame);
        Free(record);
        Viewport->Current = Main.get();
    }

    TObjectPtr<TFakeRenderViewport> Viewport;
    TObjectPtr<TLegacyRenderer> Main;
    std::vector<std::pair<TAlphaColor, TObjectPtr<TVantrelDefaultMaterialSource>>> Materials;
    std::vector<TSquare> Scene;
    TRenderContext Frame;
    int PipelineRuns = 0;
};

// A camera on +z looking at the origin, where a mirror faces it.
struct TMirrorScene {
    explicit TMirrorScene(TFakeRenderViewport* AViewport) {
        Origin = Create<TDummy>(AViewport);
        Camera = Create<TCamera>(AViewport);
        Camera->Position()->SetPoint({0, 0, 10});
        Camera->SetTarget(Origin);
        AViewport->Camera = Camera;
    }
    TDummy* Origin;
    TCamera* Camera;
};

TEST_F(EnvironmentPassesGl, AMirrorShowsTheSceneMirroredWhereTheMirrorViewPutsIt) {
    TMirrorScene room(Viewport.get());
    auto* mirror = Create<TVantrelRenderPassReflection>(Viewport.get(), "Mirror");
    EXPECT_EQ(mirror->_Type(), TRenderPassType::Pre);
    EXPECT_EQ(mirror->RenderProc(), TRenderPassRenderingProc::DefaultRendering);
    auto normal = std::make_unique<TPosition3D>(TPoint3D{0, 0, 2});
    mirror->SetMirrorNormal(normal.get());
    EXPECT_EQ(mirror->MirrorNormal()->Point(), (TPoint3D{0, 0, 1})) << "the normal is kept normalized";
    mirror->SetMirrorSize(8);
    // A red square on the camera's side of the mirror, right of the line of sight.
    Scene = {{{2, 0, 4}, {1, 0, 0}, {0, 1, 0}, 0xFFFF0000}};
    Run(mirror);
    ASSERT_EQ(PipelineRuns, 1);

    TMirrorView expected;
    ASSERT_TRUE(ComputeMirrorView({0, 0, 10}, {0, 0, -1}, {0, 0, 0}, {0, 0, 1}, 8, expected));
    EXPECT_NEAR(mirror->AngleOfView(), expected.AngleOfView, 1e-4f);
    EXPECT_NEAR(mirror->PassCamera()->AbsolutePosition().Distance({0, 0, -10}), 0, 1e-4f)
        << "the pass camera stands at the reflected eye";
    const TMatrix3D projection = mirror->Renderer()->SharedContext()->CurrentProjectionMatrix();
    int x = 0, y = 0;
    ASSERT_TRUE(PixelOf({2, 0, 4}, expected.View, projection, SIZE, x, y));
    EXPECT_LT(x, SIZE / 2) << "seen in the mirror, what lies right of the eye appears on the left";
    const TPixels pixels = VantrelTest::Read(mirror->GetOutputTexture());
    EXPECT_TRUE(Near(pixels[size_t(y * SIZE + x)], Rgba(0xFFFF0000))) << "at " << x << ", " << y;
    EXPECT_TRUE(Near(pixels[size_t(y * SIZE + (SIZE - 1 - x))], Rgba(0xFF000000))) << "not on the other side";

    // Through the default material the mirror's surface shows the square where the eye sees its
    // image: on the line from the eye to the square's mirror image (2, 0, -4).
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    source->SetUseLighting(false);
    source->SetDiffuse(0xFF0000FF);
    source->SetReflections(true);
    source->SetReflectionPass(mirror);
    source->SetReflectionPower(1);
    TVantrelContext* context = Main->EngineContext();
    context->SetCameraMatrix(room.Camera->CameraMatrix());
    Materials.emplace_back(0, std::move(source));
    ASSERT_TRUE(Main->BeginOpaqueRendering());
    Draw(context, {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, 0});
    Main->EndOpaqueRendering();
    const TPixels seen = VantrelTest::Read(Main->CompositeTexture()->Texture());
    const TMatrix3D mainProjection = context->CurrentProjectionMatrix();
    const float image = 2.0f * 10 / 14;
    ASSERT_TRUE(PixelOf({image, 0, 0}, room.Camera->CameraMatrix(), mainProjection, SIZE, x, y));
    EXPECT_TRUE(Near(seen[size_t(y * SIZE + x)], Rgba(0xFFFF0000))) << "at " << x << ", " << y;
    ASSERT_TRUE(PixelOf({-image, 0, 0}, room.Camera->CameraMatrix(), mainProjection, SIZE, x, y));
    EXPECT_TRUE(Near(seen[size_t(y * SIZE + x)], Rgba(0xFF000000))) << "at " << x << ", " << y;
    Free(mirror);
}

TEST_F(EnvironmentPassesGl, TheMirrorsClipPlaneCutsWhatLiesBehindIt) {
    TMirrorScene room(Viewport.get());
    auto* mirror = Create<TVantrelRenderPassReflection>(Viewport.get(), "Mirror");
    auto normal = std::make_unique<TPosition3D>(TPoint3D{0, 0, 1});
    mirror->SetMirrorNormal(normal.get());
    // Green behind the mirror stands between the reflected eye and the red square in front: only
    // the clip plane keeps it out of the picture.
    Scene = {{{0, 0, 4}, {6, 0, 0}, {0, 6, 0}, 0xFFFF0000}, {{0, 0, -4}, {6, 0, 0}, {0, 6, 0}, 0xFF00FF00}};
    Run(mirror);
    TPixels pixels = VantrelTest::Read(mirror->GetOutputTexture());
    EXPECT_TRUE(Near(pixels[size_t(SIZE / 2 * SIZE + SIZE / 2)], Rgba(0xFFFF0000)));
    EXPECT_FALSE(mirror->Renderer()->EngineContext()->IsClippingPlaneActive(0)) << "released after the run";
    Free(mirror);
}

TEST_F(EnvironmentPassesGl, ACameraBehindTheMirrorSeesItsOwnViewUpsideDown) {
    TMirrorScene room(Viewport.get());
    room.Camera->Position()->SetPoint({0, 0, -10});
    auto* mirror = Create<TVantrelRenderPassReflection>(Viewport.get(), "Mirror");
    auto normal = std::make_unique<TPosition3D>(TPoint3D{0, 0, 1});
    mirror->SetMirrorNormal(normal.get());
    const TPoint3D centre{0, 3, 4};
    Scene = {{centre, {1, 0, 0}, {0, 1, 0}, 0xFFFF0000}};
    Run(mirror);
    EXPECT_NEAR(mirror->PassCamera()->AbsolutePosition().Distance({0, 0, -10}), 0, 1e-4f)
        << "the pass camera keeps its place";
    const TMatrix3D projection = mirror->Renderer()->SharedContext()->CurrentProjectionMatrix();
    const TMatrix3D view = room.Camera->CameraMatrix();
    int x = 0, y = 0, plainX = 0, plainY = 0;
    ASSERT_TRUE(PixelOf(centre, view * TMatrix3D::CreateScaling({1, -1, 1}), projection, SIZE, x, y));
    ASSERT_TRUE(PixelOf(centre, view, projection, SIZE, plainX, plainY));
    ASSERT_NE(y, plainY);
    const TPixels pixels = VantrelTest::Read(mirror->GetOutputTexture());
    EXPECT_TRUE(Near(pixels[size_t(y * SIZE + x)], Rgba(0xFFFF0000))) << "at " << x << ", " << y;
    EXPECT_TRUE(Near(pixels[size_t(plainY * SIZE + plainX)], Rgba(0xFF000000)));
    Free(mirror);
}

// Form files keep the published values; the older vector fields are read (and written only where
// the value has no published form).
TEST_F(EnvironmentPassesGl, FormFilesKeepThePassesSettings) {
    TObjectPtr<TComponent> root(Create<TComponent>(nullptr));
    auto* mirror = Create<TVantrelRenderPassReflection>(root.get(), "Mirror");
    mirror->SetName("Mirror");
    std::unique_ptr<TJSONObject> form = TWriter().WriteRootComponent(root.get());
    const std::string text = form->ToJSON();
    EXPECT_NE(text.find(R"("MirrorSize":10)"), std::string::npos) << text;
    EXPECT_EQ(text.find("MirrorPositionPoint"), std::string::npos) << text;

    const auto read = [](const std::string& AForm) {
        TObjectPtr<TComponent> into(Create<TComponent>(nullptr));
        const std::unique_ptr<TJSONValue> json = TJSONValue::Parse(AForm);
        TReader().ReadRootComponent(dynamic_cast<const TJSONObject&>(*json), into.get());
        return into;
    };
    TObjectPtr<TComponent> copy =
        read(R"json({"Class":"TComponent","Children":[{"Class":"TVantrelRenderPassReflection",
        "Name":"Mirror","MirrorSize":4,"MirrorPositionPoint":"(1,2,3)","MirrorNormalVector":"(0,0,-1)"}]})json");
    auto* readMirror = dynamic_cast<TVantrelRenderPassReflection*>(copy->FindComponent("Mirror"));
    ASSERT_NE(readMirror, nullptr);
    EXPECT_EQ(readMirror->MirrorSize(), 4);
    EXPECT_EQ(readMirror->MirrorPosition()->Point(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(readMirror->MirrorNormal()->Point(), (TPoint3D{0, 0, -1}));
}

} // namespace
