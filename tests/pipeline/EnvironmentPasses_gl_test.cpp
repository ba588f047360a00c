// The passes that draw the whole scene from another view for the materials: the planar mirror,
// the refraction surface and the environment cube map. Each run draws a small scene of coloured
// squares (default materials, unlit) through the pass's own forward renderer, as the viewport's
// pipeline does, and the pictures are checked against where the CPU puts the squares.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "PassFixture.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/pipeline/Vantrel.RenderPasses.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;
using VantrelTest::TPixels;

// Side of the test viewport in pixels. The mirror and refraction pictures are read with it as
// their row stride, y * SIZE + x, so those passes must render at the viewport's size for the
// indices to fit.
constexpr int SIZE = 32;

// A flat square in world space with corners at Centre ± Right ± Up. The order of the two extents
// matters: Right x Up is the normal that Draw gives to the vertices.
struct TSquare {
    TPoint3D Centre;
    TPoint3D Right, Up; // half extents
    TAlphaColor Color;
};

// The pixel a world point lands on through a view and projection (row vectors), rows bottom to top.
bool PixelOf(const TPoint3D& APoint, const TMatrix3D& AView, const TMatrix3D& AProjection, int ASize, int& AX,
             int& AY) {
    // Row vectors multiply from the left, so the view comes before the projection. Swapping the
    // factors would give other pixels without any error.
    const TVector3D clip = TVector3D::Create(APoint) * (AView * AProjection);
    // With W at or below zero the point is not in front of the eye, and the division would put it
    // into the picture mirrored.
    if (clip.W <= 0)
        return false;
    // Maps -1 .. 1 to 0 .. ASize: the middle, 0, gives pixel 16 of 32. It takes floor because a
    // plain cast rounds towards zero: -1.01 gives -0.16, which a cast would turn into the valid
    // pixel 0, while floor gives -1 and the range check rejects it.
    AX = int(std::floor((clip.X / clip.W + 1) / 2 * float(ASize)));
    AY = int(std::floor((clip.Y / clip.W + 1) / 2 * float(ASize)));
    // AX and AY are already written when this returns false, so callers assert the result before
    // they index with them.
    return AX >= 0 && AY >= 0 && AX < ASize && AY < ASize;
}

// Brings a packed colour into the form the pixels are read back in, four floats in the order red,
// green, blue, alpha.
std::array<float, 4> Rgba(TAlphaColor AColor) {
    const TAlphaColorF color = TAlphaColorF::Create(AColor);
    return {color.R, color.G, color.B, color.A};
}

::testing::AssertionResult Near(const std::array<float, 4>& AActual, const std::array<float, 4>& AExpected) {
    // Compares red, green and blue only; alpha may differ. The tolerance of 2.5 / 255 allows two
    // steps of an 8-bit channel, which covers rounding on the way to the target and back.
    for (int c = 0; c < 3; ++c)
        if (std::abs(AActual[size_t(c)] - AExpected[size_t(c)]) > 2.5f / 255)
            return ::testing::AssertionFailure()
                   << "(" << AActual[0] << ", " << AActual[1] << ", " << AActual[2] << ") instead of ("
                   << AExpected[0] << ", " << AExpected[1] << ", " << AExpected[2] << ")";
    return ::testing::AssertionSuccess();
}

// A test fills Scene and calls Run, which executes the pass's record on the main context. The pass
// makes its own renderer the viewport's current one and calls the frame's rendering procedure, so
// RunPipeline draws Scene into the pass's target. Viewport->Current is the link between the two
// sides, and Run puts it back afterwards.
class EnvironmentPassesGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        Viewport->Width = SIZE;
        Viewport->Height = SIZE;
        // Opaque black is what the tests expect wherever no square covers a pixel. A test that
        // looks for the absence of a square compares with 0xFF000000.
        Viewport->Color = 0xFF000000;
        Main = CreateOwned<TLegacyRenderer>("Main", Viewport.get(), TRendererFlags{},
                                            TOnRendererCreateCompositeTexture{});
        Viewport->Main = Viewport->Current = Main.get();
        // The passes under test ask for DefaultRendering, so this is the procedure they call to
        // have the scene drawn.
        Frame.DefaultRenderingProc = [this](TRenderContext* AFrame) { RunPipeline(AFrame); };
    }
    void TearDown() override {
        // Goes against the order of creation: the materials first, then the renderer that was made
        // for the viewport, then the viewport, and the base fixture last.
        Materials.clear();
        Main.reset();
        Viewport.reset();
        TPipelineTest::TearDown();
    }

    // What the viewport's pipeline does with the current renderer: the opaque list, then the
    // composite step.
    void RunPipeline(TRenderContext* AFrame) {
        // Counted before the check below, so a call with the wrong renderer still shows in the
        // total.
        ++PipelineRuns;
        TRenderer* renderer = Viewport->Current;
        // A failed ASSERT leaves only this function: the pass carries on with an empty picture and
        // the test goes on to its own checks.
        ASSERT_NE(renderer, Main.get()) << "the pass draws with its own renderer";
        if (renderer->BeginOpaqueRendering()) {
            for (const TSquare& square : Scene)
                Draw(renderer->SharedContext(), square);
            renderer->EndOpaqueRendering();
        }
        // The composite step runs even if the opaque list was refused, and is skipped for a
        // renderer that has no such step.
        if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer))
            composite->Composite(AFrame);
    }
    // Both windings, so no culling hides a square.
    void Draw(TContext3D* AContext, const TSquare& ASquare) {
        // Builds the quad anew for each call, in world coordinates, with a normal and texture
        // coordinates so that lit and textured materials work on it too.
        TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 4);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        const TPoint3D normal = ASquare.Right.CrossProduct(ASquare.Up).Normalize();
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertex(i,
                               ASquare.Centre + ASquare.Right * corners[i][0] + ASquare.Up * corners[i][1]);
            vertices.SetNormal(i, normal);
            // Brings the corner signs from -1 .. 1 to texture coordinates 0 .. 1: corner (1, -1)
            // gets (1, 0).
            vertices.SetTexCoord(0, i, {(corners[i][0] + 1) / 2, (corners[i][1] + 1) / 2});
        }
        TIndexBuffer indices(12, TIndexFormat::UInt16);
        // Two triangles, 0 1 2 and 0 2 3, followed by the same two with their last corners
        // swapped, which turns the winding round.
        const std::uint32_t order[] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
        for (int i = 0; i < 12; ++i)
            indices.SetIndex(i, order[i]);
        // The vertices are already in world space, so a matrix left from an earlier draw would
        // move the square.
        AContext->SetMatrix(TMatrix3D::Identity);
        AContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, MaterialOf(ASquare.Color), 1);
    }
    // Looks the colour up among the sources made so far and adds an unlit one when there is none.
    // The first match wins, so a test can place a special source under a colour key before drawing
    // and Draw will pick it up; the mirror test does this with 0 and the light test with white.
    TMaterial* MaterialOf(TAlphaColor AColor) {
        for (const auto& [color, source] : Materials)
            if (color == AColor)
                return source->Material();
        auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
        // Without lighting the square shows its diffuse colour as given, which lets the tests
        // compare pixels with the colour itself.
        source->SetUseLighting(false);
        source->SetDiffuse(AColor);
        Materials.emplace_back(AColor, std::move(source));
        return Materials.back().second->Material();
    }
    // Executes one frame of the pass. A record is required even from a pass that has disabled
    // itself: the static map test runs such a pass and expects merely that it draws nothing.
    void Run(TVantrelRenderPassController* APass) {
        TRenderPass* record = APass->CreateRenderPassInstance(nullptr);
        ASSERT_NE(record, nullptr);
        Main->EngineContext()->ExecuteRenderPass(record, &Frame);
        Free(record);
        // Makes the main renderer current again. Without this the check in RunPipeline could pass
        // on the next run with a renderer left from this one.
        Viewport->Current = Main.get();
    }

    TObjectPtr<TFakeRenderViewport> Viewport;
    TObjectPtr<TLegacyRenderer> Main;
    // Owns the sources, and with them the materials handed out as plain pointers. Growing the
    // vector moves the owners, not the sources, so those pointers stay valid.
    std::vector<std::pair<TAlphaColor, TObjectPtr<TVantrelDefaultMaterialSource>>> Materials;
    std::vector<TSquare> Scene;
    TRenderContext Frame;
    // Total over the whole test, not per Run: the tests on repeated frames compare running sums
    // such as 6, 6, 12, 24.
    int PipelineRuns = 0;
};

// A camera on +z looking at the origin, where a mirror faces it.
struct TMirrorScene {
    // Both objects get the viewport as owner, so the struct keeps plain pointers and frees
    // nothing. The target keeps the camera turned to the origin, also after a test moves it to the
    // other side of the mirror.
    explicit TMirrorScene(TFakeRenderViewport* AViewport) {
        Origin = Create<TDummy>(AViewport);
        Camera = Create<TCamera>(AViewport);
        Camera->Position()->SetPoint({0, 0, 10});
        Camera->SetTarget(Origin);
        // The passes find the eye through the viewport's camera, so this must be set before a
        // mirror runs.
        AViewport->Camera = Camera;
    }
    TDummy* Origin;
    TCamera* Camera;
};

// Checks the mirror in two steps: first the picture in the pass's own target, against a view
// computed separately, then the same picture on the mirror's surface, drawn by the main renderer
// through the default material.
TEST_F(EnvironmentPassesGl, AMirrorShowsTheSceneMirroredWhereTheMirrorViewPutsIt) {
    TMirrorScene room(Viewport.get());
    auto* mirror = Create<TVantrelRenderPassReflection>(Viewport.get(), "Mirror");
    EXPECT_EQ(mirror->Type(), TRenderPassType::Pre);
    EXPECT_EQ(mirror->RenderProc(), TRenderPassRenderingProc::DefaultRendering);
    auto normal = std::make_unique<TPosition3D>(TPoint3D{0, 0, 2});
    mirror->SetMirrorNormal(normal.get());
    EXPECT_EQ(mirror->MirrorNormal()->Point(), (TPoint3D{0, 0, 1})) << "the normal is kept normalized";
    // The same size goes into ComputeMirrorView below; the angle of view depends on both sides
    // using one value.
    mirror->SetMirrorSize(8);
    // A red square on the camera's side of the mirror, right of the line of sight.
    Scene = {{{2, 0, 4}, {1, 0, 0}, {0, 1, 0}, 0xFFFF0000}};
    Run(mirror);
    ASSERT_EQ(PipelineRuns, 1);

    TMirrorView expected;
    // Eye, direction of sight, mirror position, normal and size. The position was not set on the
    // pass, so the origin here relies on that being its default.
    ASSERT_TRUE(ComputeMirrorView({0, 0, 10}, {0, 0, -1}, {0, 0, 0}, {0, 0, 1}, 8, expected));
    EXPECT_NEAR(mirror->AngleOfView(), expected.AngleOfView, 1e-4f);
    EXPECT_NEAR(mirror->PassCamera()->AbsolutePosition().Distance({0, 0, -10}), 0, 1e-4f)
        << "the pass camera stands at the reflected eye";
    // The projection is the one the run left in the pass's context, while the view comes from the
    // expected result, so a wrong pass camera shows up as a square at the wrong pixel.
    const TMatrix3D projection = mirror->Renderer()->SharedContext()->CurrentProjectionMatrix();
    int x = 0, y = 0;
    ASSERT_TRUE(PixelOf({2, 0, 4}, expected.View, projection, SIZE, x, y));
    EXPECT_LT(x, SIZE / 2) << "seen in the mirror, what lies right of the eye appears on the left";
    const TPixels pixels = VantrelTest::Read(mirror->GetOutputTexture());
    EXPECT_TRUE(Near(pixels[size_t(y * SIZE + x)], Rgba(0xFFFF0000))) << "at " << x << ", " << y;
    // The column reflected about the middle is where the square would be if the picture were not
    // reversed left to right.
    EXPECT_TRUE(Near(pixels[size_t(y * SIZE + (SIZE - 1 - x))], Rgba(0xFF000000))) << "not on the other side";

    // Through the default material the mirror's surface shows the square where the eye sees its
    // image: on the line from the eye to the square's mirror image (2, 0, -4).
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    // Blue appears neither in the scene nor in the background, so any share of the surface's own
    // colour would fail the comparisons below. A reflection power of 1 is expected to leave none
    // of it.
    source->SetUseLighting(false);
    source->SetDiffuse(0xFF0000FF);
    source->SetReflections(true);
    source->SetReflectionPass(mirror);
    source->SetReflectionPower(1);
    TVantrelContext* context = Main->EngineContext();
    // This draw goes straight to the main renderer and not through a pass, so the test sets the
    // camera's matrix itself.
    context->SetCameraMatrix(room.Camera->CameraMatrix());
    // Filed under colour 0, the key the square below is drawn with, so MaterialOf finds this
    // source and does not make an unlit black one.
    Materials.emplace_back(0, std::move(source));
    ASSERT_TRUE(Main->BeginOpaqueRendering());
    Draw(context, {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, 0});
    Main->EndOpaqueRendering();
    const TPixels seen = VantrelTest::Read(Main->CompositeTexture()->Texture());
    const TMatrix3D mainProjection = context->CurrentProjectionMatrix();
    // The eye stands at z = 10 and the image at (2, 0, -4), 14 apart in z. The line between them
    // crosses the mirror plane after 10 of those 14, at x = 2 * 10 / 14, about 1.43.
    const float image = 2.0f * 10 / 14;
    ASSERT_TRUE(PixelOf({image, 0, 0}, room.Camera->CameraMatrix(), mainProjection, SIZE, x, y));
    EXPECT_TRUE(Near(seen[size_t(y * SIZE + x)], Rgba(0xFFFF0000))) << "at " << x << ", " << y;
    // The same distance to the left the mirror holds only background, so a surface that showed the
    // picture reversed would be red here.
    ASSERT_TRUE(PixelOf({-image, 0, 0}, room.Camera->CameraMatrix(), mainProjection, SIZE, x, y));
    EXPECT_TRUE(Near(seen[size_t(y * SIZE + x)], Rgba(0xFF000000))) << "at " << x << ", " << y;
    Free(mirror);
}

// Seen from the reflected eye at z = -10, green is 6 away and red 14, and both cover the middle
// pixel. Depth testing alone would therefore show green.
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
    // A plane still active in this context would go on cutting whatever is drawn with it next.
    EXPECT_FALSE(mirror->Renderer()->EngineContext()->IsClippingPlaneActive(0)) << "released after the run";
    Free(mirror);
}

TEST_F(EnvironmentPassesGl, ACameraBehindTheMirrorSeesItsOwnViewUpsideDown) {
    TMirrorScene room(Viewport.get());
    // The mirror's normal points to +z, so the eye is now on its back side. Instead of reflecting
    // the eye, the pass keeps the camera's own view and turns the picture over vertically.
    room.Camera->Position()->SetPoint({0, 0, -10});
    auto* mirror = Create<TVantrelRenderPassReflection>(Viewport.get(), "Mirror");
    auto normal = std::make_unique<TPosition3D>(TPoint3D{0, 0, 1});
    mirror->SetMirrorNormal(normal.get());
    // Placed off the line of sight in y, because a square in the middle row would look the same
    // after the flip.
    const TPoint3D centre{0, 3, 4};
    Scene = {{centre, {1, 0, 0}, {0, 1, 0}, 0xFFFF0000}};
    Run(mirror);
    EXPECT_NEAR(mirror->PassCamera()->AbsolutePosition().Distance({0, 0, -10}), 0, 1e-4f)
        << "the pass camera keeps its place";
    const TMatrix3D projection = mirror->Renderer()->SharedContext()->CurrentProjectionMatrix();
    const TMatrix3D view = room.Camera->CameraMatrix();
    int x = 0, y = 0, plainX = 0, plainY = 0;
    // With row vectors the scaling on the right acts after the view, so it negates y in view space
    // and not in the world.
    ASSERT_TRUE(PixelOf(centre, view * TMatrix3D::CreateScaling({1, -1, 1}), projection, SIZE, x, y));
    ASSERT_TRUE(PixelOf(centre, view, projection, SIZE, plainX, plainY));
    // Guards the two checks that follow: if both rows were equal they would ask for red and black
    // at the same pixel.
    ASSERT_NE(y, plainY);
    const TPixels pixels = VantrelTest::Read(mirror->GetOutputTexture());
    EXPECT_TRUE(Near(pixels[size_t(y * SIZE + x)], Rgba(0xFFFF0000))) << "at " << x << ", " << y;
    EXPECT_TRUE(Near(pixels[size_t(plainY * SIZE + plainX)], Rgba(0xFF000000)));
    Free(mirror);
}

// Form files keep the published values; the older vector fields are read (and written only where
// the value has no published form).
TEST_F(EnvironmentPassesGl, FormFilesKeepThePassesSettings) {
    // The engine's start-up leaves the passes to the programs whose forms name them.
    RegisterClasses({TVantrelRenderPassReflection::StaticClass(), TVantrelRenderPassRefraction::StaticClass(),
                     TVantrelRenderPassEnvironment::StaticClass()});
    TObjectPtr<TComponent> root(Create<TComponent>(nullptr));
    auto* mirror = Create<TVantrelRenderPassReflection>(root.get(), "Mirror");
    mirror->SetName("Mirror");
    std::unique_ptr<TJSONObject> form = TWriter().WriteRootComponent(root.get());
    const std::string text = form->ToJSON();
    // The mirror was left at its defaults, so this also shows that a default size is written out.
    EXPECT_NE(text.find(R"("MirrorSize":10)"), std::string::npos) << text;
    EXPECT_EQ(text.find("MirrorPositionPoint"), std::string::npos) << text;

    // Reads a form into a fresh root and hands over its ownership. The cast is to a reference, so
    // a text that parses to something other than an object throws instead of passing on a null
    // pointer.
    const auto read = [](const std::string& AForm) {
        TObjectPtr<TComponent> into(Create<TComponent>(nullptr));
        const std::unique_ptr<TJSONValue> json = TJSONValue::Parse(AForm);
        TReader().ReadRootComponent(dynamic_cast<const TJSONObject&>(*json), into.get());
        return into;
    };
    // The vector fields are text in the form (x,y,z) and must end up in the same positions and
    // normals that the properties give back.
    TObjectPtr<TComponent> copy =
        read(R"json({"Class":"TComponent","Children":[{"Class":"TVantrelRenderPassReflection",
        "Name":"Mirror","MirrorSize":4,"MirrorPositionPoint":"(1,2,3)","MirrorNormalVector":"(0,0,-1)"}]})json");
    auto* readMirror = dynamic_cast<TVantrelRenderPassReflection*>(copy->FindComponent("Mirror"));
    ASSERT_NE(readMirror, nullptr);
    EXPECT_EQ(readMirror->MirrorSize(), 4);
    EXPECT_EQ(readMirror->MirrorPosition()->Point(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(readMirror->MirrorNormal()->Point(), (TPoint3D{0, 0, -1}));

    // Two passes in one form, so that the older fields of both kinds are read, along with a switch
    // set to false and an offset for a single face.
    TObjectPtr<TComponent> others = read(R"json({"Class":"TComponent","Children":[
        {"Class":"TVantrelRenderPassRefraction","Name":"Water","ClippingEnabled":false,
         "SurfacePositionPoint":"(0,-1,0)","SurfaceNormalVector":"(0,0,1)"},
        {"Class":"TVantrelRenderPassEnvironment","Name":"Room","PositionPoint":"(4,5,6)","CenterOffsetTop":2}]})json");
    auto* water = dynamic_cast<TVantrelRenderPassRefraction*>(others->FindComponent("Water"));
    ASSERT_NE(water, nullptr);
    EXPECT_FALSE(water->ClippingEnabled());
    EXPECT_EQ(water->SurfacePosition()->Point(), (TPoint3D{0, -1, 0}));
    EXPECT_EQ(water->SurfaceNormal()->Point(), (TPoint3D{0, 0, 1}));
    auto* room = dynamic_cast<TVantrelRenderPassEnvironment*>(others->FindComponent("Room"));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->Position(), (TPoint3D{4, 5, 6}));
    EXPECT_EQ(room->CenterOffset(TEnvironmentFace::Top), 2);
    EXPECT_FALSE(room->IsDynamic());
    // Writes back what was just read. The environment's position is expected as PositionPoint,
    // while the surface's vector, read from the older field, must not be written in that form
    // again.
    const std::string written = TWriter().WriteRootComponent(others.get())->ToJSON();
    EXPECT_NE(written.find(R"json("PositionPoint":"(4,5,6)")json"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("IsDynamic":false)"), std::string::npos) << written;
    // The quote at the start of the search text matters: without it the text would also match
    // inside "SurfacePosition".
    EXPECT_EQ(written.find(R"("Position":)"), std::string::npos) << written;
    EXPECT_EQ(written.find("SurfacePositionPoint"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("ClippingEnabled":false)"), std::string::npos) << written;

    // The environment pass starts with one iteration per face; a count is always written, and
    // one is kept and read back as one.
    EXPECT_EQ(room->Iterations(), 6);
    EXPECT_NE(written.find(R"("Iterations":6)"), std::string::npos) << written;
    // One iteration differs from the starting count of 6, so a reader that dropped the field would
    // give 6 at the end.
    room->SetIterations(1);
    const std::string once = TWriter().WriteRootComponent(others.get())->ToJSON();
    EXPECT_NE(once.find(R"("Iterations":1)"), std::string::npos) << once;
    TObjectPtr<TComponent> readAgain = read(once);
    auto* roomAgain = dynamic_cast<TVantrelRenderPassEnvironment*>(readAgain->FindComponent("Room"));
    ASSERT_NE(roomAgain, nullptr);
    EXPECT_EQ(roomAgain->Iterations(), 1);
}

// A viewport that hands its lights to a context anew, as the engine's viewport does.
class TLitViewport : public TFakeRenderViewport {
    // Needed for the order of events in the light test: each call empties the context's list
    // first, so a light that a pass adds before this call is lost and one added after it stays.
    PLATFORM_CLASS(TLitViewport, TFakeRenderViewport)
public:
    using TFakeRenderViewport::TFakeRenderViewport;
    std::vector<TVantrelShaderLight> SceneLights;
    void ApplyLightSettings(TContext3D* AContext) override {
        TFakeRenderViewport::ApplyLightSettings(AContext);
        auto* context = dynamic_cast<TVantrelContext*>(AContext);
        context->ClearLights();
        for (const TVantrelShaderLight& light : SceneLights)
            context->AddLight(light);
    }
};
PLATFORM_IMPLEMENT_CLASS(TLitViewport, "Tests.Pipeline") {}

// The room around the centre: a wall of its own colour 5 away along each axis, facing in.
struct TWall {
    // Direction runs from the centre out to the wall, and Face is the cube map face that has to
    // show it.
    TPoint3D Direction;
    GLenum Face;
    TAlphaColor Color;
};
// Six different colours, so that two exchanged faces or a face drawn in the wrong direction cannot
// pass.
const TWall WALLS[] = {
    {{1, 0, 0}, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0xFFFF0000},
    {{-1, 0, 0}, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, 0xFF00FF00},
    {{0, 1, 0}, GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0xFF0000FF},
    {{0, -1, 0}, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0xFFFFFF00},
    {{0, 0, 1}, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 0xFFFF00FF},
    {{0, 0, -1}, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0xFF00FFFF},
};

// Each wall stands 5 from the centre with half extents of 6. A face that takes in 90 degrees sees
// 5 to either side at that distance, so the walls overlap at the edges and leave no gap. White
// walls all share one material, for the test in which light makes the difference.
std::vector<TSquare> Room(const TPoint3D& ACentre, bool AWhite = false) {
    std::vector<TSquare> squares;
    for (const TWall& wall : WALLS) {
        const TPoint3D inwards = wall.Direction * -1.0f;
        // For the floor and the ceiling the y axis is parallel to the wall's direction, and its
        // cross product with the inward direction would be zero; they take the z axis instead.
        const TPoint3D up = std::abs(wall.Direction.Y) > 0.5f ? TPoint3D{0, 0, 1} : TPoint3D{0, 1, 0};
        // Right x Up points inwards, so the walls' normals face the centre.
        squares.push_back({ACentre + wall.Direction * 5, up.CrossProduct(inwards) * 6, up * 6,
                           AWhite ? 0xFFFFFFFF : wall.Color});
    }
    return squares;
}

// Reads one mipmap level of one face. The side is asked from GL, so the caller can check the size
// of the result as well.
TPixels ReadFace(TTexture* ACubeMap, GLenum AFace, int ALevel) {
    GLint width = 0;
    glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(ACubeMap->Handle()));
    glGetTexLevelParameteriv(AFace, ALevel, GL_TEXTURE_WIDTH, &width);
    TPixels pixels(size_t(width * width));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(AFace, ALevel, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    // The texture was bound directly through GL, so the tracked state is reset before the engine
    // draws again.
    VantrelTest::GlState().Reset();
    return pixels;
}

// Derives the side from the number of pixels, so it works only for square faces: 256 pixels give
// 16, and the middle is 8 * 16 + 8 = 136.
std::array<float, 4> Centre(const TPixels& AFace) {
    const int size = int(std::lround(std::sqrt(double(AFace.size()))));
    return AFace[size_t(size / 2 * size + size / 2)];
}

TEST_F(EnvironmentPassesGl, TheCubeMapsFacesShowTheWallsTheyFaceAndItsMipmapsAverageThem) {
    auto* environment = Create<TVantrelRenderPassEnvironment>(Viewport.get(), "Surroundings");
    EXPECT_EQ(environment->Iterations(), 6);
    EXPECT_EQ(environment->MapSize(), 128);
    environment->SetMapSize(16);
    ASSERT_NE(environment->CubeMap(), nullptr);
    EXPECT_EQ(environment->CubeMap()->MipMapLevels(), 9);
    const TPoint3D centre{1, 2, 3};
    environment->SetPosition(centre);
    Scene = Room(centre);
    Run(environment);
    // One pipeline run per face: with six iterations a single Run completes the whole cube.
    EXPECT_EQ(PipelineRuns, 6);
    TTexture* cube = environment->GetOutputTexture();
    ASSERT_NE(cube, nullptr);
    for (const TWall& wall : WALLS) {
        const TPixels level0 = ReadFace(cube, wall.Face, 0);
        ASSERT_EQ(level0.size(), 16u * 16u);
        EXPECT_TRUE(Near(Centre(level0), Rgba(wall.Color)))
            << "face " << wall.Face - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
        const TPixels level1 = ReadFace(cube, wall.Face, 1);
        ASSERT_EQ(level1.size(), 8u * 8u);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // A texel of level 1 covers a block of two by two in level 0. For x = 3, y = 1
                // these are the columns 6 and 7 of rows 2 and 3, at the indices 38, 39, 54 and 55.
                std::array<float, 4> average{};
                for (int c = 0; c < 4; ++c)
                    average[size_t(c)] = (level0[size_t(2 * y * 16 + 2 * x)][size_t(c)] +
                                          level0[size_t(2 * y * 16 + 2 * x + 1)][size_t(c)] +
                                          level0[size_t((2 * y + 1) * 16 + 2 * x)][size_t(c)] +
                                          level0[size_t((2 * y + 1) * 16 + 2 * x + 1)][size_t(c)]) /
                                         4;
                ASSERT_TRUE(Near(level1[size_t(y * 8 + x)], average)) << x << ", " << y;
            }
    }
    EXPECT_EQ(environment->Position().Distance(centre), 0) << "the camera is back at the centre";
    Free(environment);
}

TEST_F(EnvironmentPassesGl, AStaticMapDrawsOnceUntilItIsMovedADynamicOneEveryFrame) {
    auto* environment = Create<TVantrelRenderPassEnvironment>(Viewport.get(), "Surroundings");
    environment->SetMapSize(8);
    Scene = Room({0, 0, 0});
    EXPECT_FALSE(environment->IsDynamic());
    Run(environment);
    EXPECT_EQ(PipelineRuns, 6);
    EXPECT_FALSE(environment->GetEnabled()) << "a static map disables itself after its six faces";
    // The pass still gives a record and is executed, but the count must stay at 6.
    Run(environment);
    EXPECT_EQ(PipelineRuns, 6);
    environment->SetPosition({0, 1, 0});
    // Two runs after the move add six faces only once, since the map disables itself again after
    // the first of them.
    Run(environment);
    Run(environment);
    EXPECT_EQ(PipelineRuns, 12) << "a new position draws it once more";
    environment->SetIsDynamic(true);
    // The static map had switched itself off after its last drawing. From here both runs draw,
    // which adds 12 to the 12 before.
    environment->InvalidateEnvironment();
    Run(environment);
    Run(environment);
    EXPECT_EQ(PipelineRuns, 24);
    Free(environment);
}

TEST_F(EnvironmentPassesGl, TheMapIsASquareOfAPowerOfTwo) {
    auto* environment = Create<TVantrelRenderPassEnvironment>(Viewport.get(), "Surroundings");
    struct TCase {
        TPoint Given;
        int Expected;
    };
    // The greater side counts and is rounded up: 300 by 200 becomes 512, 5 by 9 becomes 16, and
    // 256, already a power of two, stays.
    for (const TCase& c :
         {TCase{{100, 100}, 128}, TCase{{256, 256}, 256}, TCase{{300, 200}, 512}, TCase{{5, 9}, 16}}) {
        environment->SetViewportSize(c.Given);
        EXPECT_EQ(environment->MapSize(), c.Expected) << c.Given.X << "x" << c.Given.Y;
        EXPECT_EQ(environment->ViewportSize(), (TPoint{c.Expected, c.Expected}));
        ASSERT_NE(environment->GetOutputTexture(), nullptr);
        EXPECT_EQ(environment->GetOutputTexture()->Width(), c.Expected);
    }
    environment->SetMapSize(100);
    EXPECT_EQ(environment->MapSize(), 128);
    // The rule holds when the size is set through the base class too.
    TVantrelRenderPassController* base = environment;
    // Each step starts from the square before it. 40 by 20 gives 64; width 70 beside height 64
    // gives 128; height 200 beside width 128 gives 256.
    base->SetViewportSize({40, 20});
    EXPECT_EQ(environment->ViewportSize(), (TPoint{64, 64}));
    base->SetViewportWidth(70);
    EXPECT_EQ(environment->ViewportSize(), (TPoint{128, 128}));
    base->SetViewportHeight(200);
    EXPECT_EQ(environment->ViewportSize(), (TPoint{256, 256}));
    EXPECT_EQ(environment->GetOutputTexture()->Width(), 256);
    environment->SetMapSize(128);
    // The viewport's own size does not reach the map.
    Viewport->Width = 300;
    // If the map followed the viewport, the width of 300 would make it 512.
    environment->UpdateOnResize();
    EXPECT_EQ(environment->MapSize(), 128);
    Free(environment);
}

// Measures the red level at the middle of the +x wall under different lights. The walls are white
// and reflect diffuse light only, so that level is zero unless a light reaches their inner side.
TEST_F(EnvironmentPassesGl, TheEmbeddedLightLightsTheFacesAndLeavesTheScenesLights) {
    TObjectPtr<TLitViewport> lit(Create<TLitViewport>(nullptr));
    lit->Width = lit->Height = SIZE;
    TObjectPtr<TLegacyRenderer> main =
        CreateOwned<TLegacyRenderer>("Lit", lit.get(), TRendererFlags{}, TOnRendererCreateCompositeTexture{});
    lit->Main = lit->Current = main.get();
    Viewport->Current = nullptr;
    auto* environment = Create<TVantrelRenderPassEnvironment>(lit.get(), "Surroundings");
    environment->SetMapSize(8);
    // Every call of run below must draw the faces again; a static map would keep the picture from
    // the first one.
    environment->SetIsDynamic(true);
    auto walls = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    walls->SetEmissiveF({0, 0, 0, 0});
    walls->SetAmbientF({0, 0, 0, 0});
    walls->SetSpecularF({0, 0, 0, 0});
    walls->SetDiffuseF({1, 1, 1, 1});
    walls->SetShadingModel(smLambert);
    walls->SetUseLighting(true);
    // Room is built white below, so Draw finds this lit material under the same key and does not
    // create an unlit one.
    Materials.emplace_back(0xFFFFFFFF, std::move(walls));
    Scene = Room({0, 0, 0}, true);
    // Repeats the fixture's Run and RunPipeline for the lit viewport and its renderer, since those
    // work with the fixture's own. The procedure stored in Frame refers to locals of this test, so
    // it may be called only while the test runs.
    const auto run = [&] {
        Frame.DefaultRenderingProc = [&](TRenderContext* AFrame) {
            TRenderer* renderer = lit->Current;
            if (renderer->BeginOpaqueRendering()) {
                for (const TSquare& square : Scene)
                    Draw(renderer->SharedContext(), square);
                renderer->EndOpaqueRendering();
            }
            dynamic_cast<TCompositeRenderer*>(renderer)->Composite(AFrame);
        };
        TRenderPass* record = environment->CreateRenderPassInstance(nullptr);
        main->EngineContext()->ExecuteRenderPass(record, &Frame);
        Free(record);
        lit->Current = main.get();
        return Centre(ReadFace(environment->GetOutputTexture(), GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0))[0];
    };
    TVantrelContext* context = environment->Renderer()->EngineContext();
    // Without scene lights the light at the centre is the only one; it goes again after the run.
    EXPECT_GT(run(), 0.5f);
    // The lights are looked up in the context of the pass's renderer, which outlives the run: a
    // light left there would be counted again in the next one.
    EXPECT_TRUE(context->ShaderLights()->empty());
    EXPECT_FALSE(environment->EmbeddedLight()->Enabled());

    // A scene light that does not reach the wall at +x (it shines towards -x).
    TVantrelShaderLight sun{};
    sun.LightType = 0;
    // The light travels towards -x, and the wall at +x faces -x as well, so it is lit from behind
    // and its diffuse part is zero.
    sun.Direction = {-1, 0, 0, 0};
    sun.Diffuse = {1, 1, 1, 1};
    sun.Intensity = 1;
    sun.Enabled = 1;
    lit->SceneLights = {sun};
    environment->SetUseEmbeddedLight(false);
    EXPECT_LT(run(), 0.05f) << "the scene's light alone leaves the wall dark";
    environment->SetUseEmbeddedLight(true);
    EXPECT_GT(run(), 0.5f) << "the light at the centre, added after the scene's were handed over";
    ASSERT_EQ(context->ShaderLights()->size(), 1u) << "the scene's light stays, the embedded one goes";
    // Compares every byte, so a change to any field of the scene's light is noticed, not only to
    // its direction or colour.
    EXPECT_EQ(std::memcmp(&context->ShaderLights()->front(), &sun, sizeof sun), 0);
    Free(environment);
}

// The surface lies at the origin with its normal towards -z, away from the camera. What lies on
// the normal's side is kept, so red at z = -4 stays and green at z = 4 is cut.
TEST_F(EnvironmentPassesGl, TheRefractionSurfaceClipsTheSceneOnItsBackSide) {
    TMirrorScene room(Viewport.get());
    auto* water = Create<TVantrelRenderPassRefraction>(Viewport.get(), "Water");
    EXPECT_TRUE(water->ClippingEnabled());
    auto normal = std::make_unique<TPosition3D>(TPoint3D{0, 0, -3});
    water->SetSurfaceNormal(normal.get());
    EXPECT_EQ(water->SurfaceNormal()->Point(), (TPoint3D{0, 0, -1}));
    // Green stands between the camera and red, on the side the surface cuts away.
    Scene = {{{0, 0, 4}, {6, 0, 0}, {0, 6, 0}, 0xFF00FF00}, {{0, 0, -4}, {8, 0, 0}, {0, 8, 0}, 0xFFFF0000}};
    struct TCase {
        bool Clipping;
        float CutOff;
        TAlphaColor Expected;
    };
    // Along the normal green lies at -4. A cut-off of 0 removes it; a cut-off of 5 shifts the
    // limit to -5, so green stays and hides red just as it does with clipping off.
    for (const TCase& c :
         {TCase{true, 0, 0xFFFF0000}, TCase{false, 0, 0xFF00FF00}, TCase{true, 5, 0xFF00FF00}}) {
        water->SetClippingEnabled(c.Clipping);
        water->SetSurfaceCutOff(c.CutOff);
        Run(water);
        const TPixels pixels = VantrelTest::Read(water->GetOutputTexture());
        EXPECT_TRUE(Near(pixels[size_t(SIZE / 2 * SIZE + SIZE / 2)], Rgba(c.Expected)))
            << "clipping " << c.Clipping << ", cut-off " << c.CutOff;
        EXPECT_FALSE(water->Renderer()->EngineContext()->IsClippingPlaneActive(0));
    }
    // Neither argument changes the result: the matrix holds the bias alone, without a view or
    // projection of the pass.
    EXPECT_EQ(water->GetTextureMatrix(nullptr, true), C_BIAS_MATRIX);
    EXPECT_EQ(water->GetTextureMatrix(nullptr, false), C_BIAS_MATRIX);
    auto* renderer = dynamic_cast<TForwardRenderer*>(water->Renderer());
    ASSERT_NE(renderer, nullptr);
    // The pass gives out its renderer's position texture as depth, the very same object and not a
    // copy.
    EXPECT_EQ(water->GetOutputDepthTexture(), renderer->PositionTexture());
    EXPECT_NE(water->GetOutputDepthTexture(), nullptr);
    Free(water);
}

TEST_F(EnvironmentPassesGl, ARefractionSetUpErrorIsLoggedOnceAndTheRunGoesOn) {
    TMirrorScene room(Viewport.get());
    auto* water = Create<TVantrelRenderPassRefraction>(Viewport.get(), "Water");
    std::string message = "no surface";
    // Throws in the middle of the pass's set-up. The message is captured by reference, so changing
    // the variable later changes the text of the next exception.
    water->OnBeginSetup = [&](TObject*, TContext3D*, int, TRenderPass*) { throw Exception(message); };
    Scene = {{{0, 0, 0}, {6, 0, 0}, {0, 6, 0}, 0xFF00FF00}};
    TLogCapture log;
    // The first two runs fail with the same text and may leave one line between them; the third
    // fails with a new text, which must be logged in its own right.
    Run(water);
    Run(water);
    message = "another";
    Run(water);
    // The scene is drawn in all three frames, although the set-up failed in each of them.
    EXPECT_EQ(PipelineRuns, 3);
    // Counts the lines that contain the text, so anything the log puts before or after the message
    // does not matter.
    const auto count = [&](const std::string& AText) {
        const std::vector<std::string> lines = log.Lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& ALine) {
            return ALine.find(AText) != std::string::npos;
        });
    };
    EXPECT_EQ(count("TVantrelRenderPassRefraction.DoOnRenderPass: no surface"), 1);
    EXPECT_EQ(count("TVantrelRenderPassRefraction.DoOnRenderPass: another"), 1);
    Free(water);
}

} // namespace
