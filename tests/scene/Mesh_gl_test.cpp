// Meshes drawn through the engine's context into a small target: coverage where the CPU projects
// the vertices, face culling, vertex groups, static buffer sets, substituted frames and instances.
#include "../definitions/MeshDefHelpers.h"
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "TestText.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/context/Vantrel.Context.GLES.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Transform.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using namespace Platform;
using VantrelTest::ShaderBytes;
using namespace Vantrel;
using VantrelTest::BLACK_PIXEL;
using VantrelTest::RED_PIXEL;
using VantrelTest::TRGBA;

// Clip space is world space here: the camera and projection are the identity, so each instance
// matrix alone places the vertex.
constexpr const char* INSTANCED_VS = R"(#version 430 compatibility
in vec3 a_Position;
in mat4 a_ModelMatrix;
void main() { gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)";

// The uniform is spelled _Color here, while the material registers and sets it as "Color". Both
// spellings have to change together.
constexpr const char* COLOR_FS = R"(#version 430 compatibility
uniform vec4 _Color;
out vec4 o_Color;
void main() { o_Color = _Color; }
)";

// Paints each covered pixel in one flat colour and records what the context handed over for the
// draw, so a test can check the pixels and the matrices of the same draw.
class TOneColourMaterial : public TCustomMaterial {
public:
    explicit TOneColourMaterial(TAlphaColor AColor) : FColor(AColor) {}
    // Goes up once per DoApply, so tests read it as the number of draws made with this material.
    // It is never reset: a test with several draws has to allow for the earlier ones.
    int Applies = 0;

protected:
    void DoInitialize() override {
        // Shared by all materials of the run, so each one registers its shaders under fresh names:
        // meshgl1.vs, meshgl1.ps, then meshgl2.vs and so on.
        static int serial = 0;
        const std::string name = "meshgl" + std::to_string(++serial);
        FVertexShader = TShaderManager::RegisterShaderFromData(
            name + ".vs", TContextShaderKind::VertexShader, INSTANCED_VS,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, ShaderBytes(INSTANCED_VS), {})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            name + ".ps", TContextShaderKind::PixelShader, COLOR_FS,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, ShaderBytes(COLOR_FS),
                {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)})});
    }
    void DoApply(TContext3D* AContext) override {
        TCustomMaterial::DoApply(AContext);
        AContext->SetShaderVariable("Color", FColor);
        ++Applies;
        // Copied during the draw, since the context's matrices may be different by the time the
        // test looks at them. The next draw with this material overwrites both.
        Model = AContext->CurrentMatrix();
        Normal = AContext->CurrentNormalMatrix();
    }

public:
    // The last draw's model matrix and normal matrix, as the context gave them.
    TMatrix3D Model, Normal;

private:
    TAlphaColor FColor;
};

class TOneColourSource : public TMaterialSource {
    PLATFORM_CLASS(TOneColourSource, TMaterialSource)
public:
    TOneColourSource(TComponent* AOwner, TAlphaColor AColor) : TMaterialSource(AOwner), FColor(AColor) {}
    // The cast holds because CreateMaterial below makes nothing but a TOneColourMaterial.
    TOneColourMaterial* Colour() const { return static_cast<TOneColourMaterial*>(Material()); }

protected:
    TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<TOneColourMaterial>(FColor); }

private:
    TAlphaColor FColor;
};

PLATFORM_IMPLEMENT_CLASS(TOneColourSource, "MeshGlTest") {}

// A model root standing in for the model component: it plays a baked frame for every mesh.
class TTestModel : public TVantrelMesh, public IVantrelMeshModel {
    PLATFORM_CLASS(TTestModel, TVantrelMesh)
public:
    explicit TTestModel(TComponent* AOwner) : TVantrelMesh(AOwner) {}
    // Borrowed, not owned: the test points it at the buffer object of a definition, which must
    // live as long as frames are asked for.
    TMeshBufferObject* Frame = nullptr;
    bool HasAnimationManager() const override { return true; }
    // Whichever definition is asked about, the answer is "there is a current frame", even while
    // Frame is still null.
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef*, bool& AHasCurrent) override {
        AHasCurrent = true;
        return Frame;
    }
    bool GetWireframe() const override { return false; }
    bool GetShowNormals() const override { return false; }
    TAlphaColor GetNormalsColor() const override { return 0; }
    TMaterial* GetWireframeMaterial() const override { return nullptr; }
};

PLATFORM_IMPLEMENT_CLASS(TTestModel, "MeshGlTest") {}

// A mesh whose mesh matrix is its own: nothing tells the mesh when it changes.
class TOwnMatrixMesh : public TVantrelMesh {
    PLATFORM_CLASS(TOwnMatrixMesh, TVantrelMesh)
public:
    explicit TOwnMatrixMesh(TComponent* AOwner) : TVantrelMesh(AOwner) {}
    TMatrix3D Own = TMatrix3D::Identity;
    TMatrix3D GetMeshMatrix() override { return Own; }
};

PLATFORM_IMPLEMENT_CLASS(TOwnMatrixMesh, "MeshGlTest") {}

// A square of clip space, (ALeft, ABottom) to (ALeft + ASize, ABottom + ASize), counter-clockwise,
// drawn from both sides.
void Square(TMeshDef& ADef, float ALeft, float ABottom, float ASize) {
    ADef.SetFaceOrientation(TFaceOrientation::TwoFace);
    // The triangles meet on the diagonal from corner 0 to corner 2: {0, 1, 2} is the lower right
    // half and {0, 2, 3} the upper left. The vertex group test relies on this split.
    MeshDefHelpers::Fill(ADef,
                         {{ALeft, ABottom, 0},
                          {ALeft + ASize, ABottom, 0},
                          {ALeft + ASize, ABottom + ASize, 0},
                          {ALeft, ABottom + ASize, 0}},
                         {0, 1, 2, 0, 2, 3});
}

// A target of 16 by 16 pixels over a clip space of -1 to 1, so one pixel is 0.125 wide and the
// squares' edges can fall between pixels. Tests place vertices straight in clip space, draw with
// the shared red source and read the pixels back.
class MeshGl : public VantrelTest::TSceneGlTest {
protected:
    static constexpr int SIZE = 16;

    void SetUp() override {
        TGlTest::SetUp();
        SetUpScene(SIZE);
        // The squares lie at z = 0 and would otherwise compete on equal depth; without the test a
        // later draw simply covers an earlier one.
        Context()->SetContextState(TContextState::csZTestOff);
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        // The shader multiplies by the instance matrix alone. Setting the projection to identity
        // as well keeps the context in step with that.
        Context()->SetProjectionMatrix(TMatrix3D::Identity);
        Red = Create<TOneColourSource>(Root.get(), 0xFFFF0000);
    }

    // Without AParent the mesh hangs below the viewport. Resize leaves the definition's
    // coordinates unscaled, so what Square() was given is what arrives in clip space. A definition
    // without an owner goes with the mesh, so callers pass a new one and do not delete it.
    TVantrelMesh* Mesh(TMeshDef* ADef, TFmxObject* AParent = nullptr) {
        auto* mesh = Create<TVantrelMesh>(Root.get());
        mesh->SetParent(AParent ? AParent : Viewport);
        mesh->LoadFromDefinition(ADef);
        mesh->SetWrapMode(TMeshWrapMode::Resize);
        mesh->SetMaterialSource(Red);
        return mesh;
    }
    void Clear() { Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0); }
    // GL's rows bottom to top.
    static TRGBA Pixel(int AX, int AY) {
        TRGBA pixel{};
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }
    static std::vector<std::uint8_t> Pixels() {
        // 16 * 16 * 4 = 1024 bytes. A row has 64 bytes, a multiple of the pack alignments GL
        // knows, so no padding is written between rows.
        std::vector<std::uint8_t> pixels(SIZE * SIZE * 4);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // Whether the pixel centre lies inside the clip-space rectangle given.
    static bool Inside(int AX, int AY, float ALeft, float ABottom, float ARight, float ATop) {
        // Uses the pixel's centre: column 8 gives 8.5 / 16 * 2 - 1 = 0.0625. Bounds on multiples
        // of 0.125 therefore never meet a centre, and the strict comparisons below leave no
        // doubtful pixels.
        const float x = (AX + 0.5f) / SIZE * 2 - 1, y = (AY + 0.5f) / SIZE * 2 - 1;
        return x > ALeft && x < ARight && y > ABottom && y < ATop;
    }
    // Counts mistakes in both directions over the whole target: pixels inside the rectangle that
    // are not red, and pixels outside it that are not black. Zero means exact coverage.
    int WrongPixels(float ALeft, float ABottom, float ARight, float ATop) {
        int wrong = 0;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                if (!VantrelTest::PixelNear(
                        Pixel(x, y), Inside(x, y, ALeft, ABottom, ARight, ATop) ? RED_PIXEL : BLACK_PIXEL, 1))
                    ++wrong;
        return wrong;
    }

    TOneColourSource* Red = nullptr;
};

TEST_F(MeshGl, AMeshCoversTheCpuProjectedPixels) {
    auto* def = new TMeshDef(nullptr);
    Square(*def, -0.5f, -0.5f, 0.5f);
    TVantrelMesh* mesh = Mesh(def);
    mesh->Position()->SetPoint({0.25f, 0.5f, 0});
    mesh->RenderInternal();
    // The corners through the model matrix, as the CPU sees them.
    const TPoint3D low = TPoint3D{-0.5f, -0.5f, 0} * mesh->AbsoluteMatrix();
    const TPoint3D high = TPoint3D{0, 0, 0} * mesh->AbsoluteMatrix();
    // The square from -0.5 to 0, moved by (0.25, 0.5), covers (-0.25, 0) to (0.25, 0.5): columns 6
    // to 9 and rows 8 to 11.
    EXPECT_EQ(WrongPixels(low.X, low.Y, high.X, high.Y), 0);
    EXPECT_EQ(Red->Colour()->Applies, 1);
    EXPECT_EQ(Context()->CurrentCache(), nullptr);
}

// A mesh keeps its normal matrix between draws: whatever changes the draw's matrix (the mesh, a
// parent, the size, the wrap mode, a subclass's own mesh matrix) gives the inverse of the new one.
TEST_F(MeshGl, TheNormalMatrixFollowsEveryChangeOfTheDrawMatrix) {
    auto* def = new TMeshDef(nullptr);
    Square(*def, -0.5f, -0.5f, 0.5f);
    def->SetId("mesh");
    auto* parent = Create<TVantrelTransform>(Root.get());
    parent->SetParent(Viewport);
    TVantrelMesh* mesh = Mesh(def, parent);
    // In this mode the size scales the data. Under Resize, which the helper sets, the step that
    // changes the width would not alter the draw matrix.
    mesh->SetWrapMode(TMeshWrapMode::Original);
    auto* own = Create<TOwnMatrixMesh>(Root.get());
    own->SetParent(parent);
    auto* ownDef = new TMeshDef(nullptr);
    Square(*ownDef, -0.5f, -0.5f, 0.5f);
    ownDef->SetId("own");
    own->LoadFromDefinition(ownDef);
    own->SetMaterialSource(Red);
    struct TStep {
        const char* Name;
        std::function<void()> Change;
    };
    // The steps build on each other and nothing is undone between them. The second one changes
    // nothing on purpose: it draws with whatever the first draw kept.
    const TStep steps[] = {
        {"first draw", [] {}},
        {"nothing changed", [] {}},
        {"the mesh moved",
         [&] {
             mesh->Position()->SetPoint({0.1f, 0.2f, 0});
         }},
        {"the mesh turned",
         [&] {
             mesh->RotationAngle()->SetPoint({0, 0, 30});
         }},
        {"the parent turned",
         [&] {
             parent->RotationAngle()->SetPoint({10, 0, 20});
         }},
        {"the parent scaled",
         [&] {
             // Uneven scaling matters here: for a pure rotation the inverse transpose equals the
             // matrix itself, so a forgotten normal matrix could go unnoticed.
             parent->Scale()->SetPoint({2, 1, 0.5f});
         }},
        {"the mesh's size", [&] { mesh->SetWidth(3); }},
        {"the wrap mode", [&] { mesh->SetWrapMode(TMeshWrapMode::Resize); }},
        {"the wrap mode back", [&] { mesh->SetWrapMode(TMeshWrapMode::Original); }},
        {"a subclass's mesh matrix",
         [&] {
             // A plain field write, so no setter runs that could mark a kept normal matrix as
             // outdated; the mesh has to see the difference when it draws.
             own->Own = TMatrix3D::CreateScaling({1, 4, 2});
         }},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Change();
        // Both meshes share the red source, whose Model and Normal hold the last draw only, so
        // each comparison must directly follow its own RenderInternal.
        for (TVantrelMesh* drawn : {mesh, static_cast<TVantrelMesh*>(own)}) {
            drawn->RenderInternal();
            // With points on the left, the mesh matrix applies first and the absolute matrix
            // second, the order the context must have received.
            const TMatrix3D model = drawn->GetMeshMatrix() * drawn->AbsoluteMatrix();
            const TMatrix3D normal = model.Inverse().Transpose();
            // Compared byte by byte: a kept matrix has to be the very result of this calculation,
            // and even 0 and -0 count as different.
            EXPECT_EQ(std::memcmp(&Red->Colour()->Model, &model, sizeof model), 0);
            EXPECT_EQ(std::memcmp(&Red->Colour()->Normal, &normal, sizeof normal), 0);
        }
    }
    // A plain matrix set on the context has its normal matrix worked out when asked.
    const TMatrix3D plain = TMatrix3D::CreateTranslation({1, 2, 3}) * TMatrix3D::CreateScaling({2, 2, 2});
    // No mesh is involved now. The context still has the last draw's normal matrix behind it,
    // which must not be handed out for the newly set matrix.
    Context()->SetMatrix(plain);
    const TMatrix3D plainNormal = plain.Inverse().Transpose();
    EXPECT_EQ(std::memcmp(&Context()->CurrentNormalMatrix(), &plainNormal, sizeof plainNormal), 0);
}

// A mesh without a material draws plain white where its matrix puts it, whatever the draw before
// it left behind.
TEST_F(MeshGl, AMeshWithoutAMaterialDrawsPlainWhite) {
    auto* redDef = new TMeshDef(nullptr);
    Square(*redDef, -1, -1, 1);
    TVantrelMesh* red = Mesh(redDef);
    auto* plainDef = new TMeshDef(nullptr);
    Square(*plainDef, -1, -1, 1);
    // Has the same corners as the red square, so only its own position can bring it to the upper
    // right. Drawn with the matrix left by the red mesh, it would cover the pixel at (3, 3)
    // instead.
    TVantrelMesh* plain = Mesh(plainDef);
    plain->SetWrapMode(TMeshWrapMode::Original);
    plain->Position()->SetPoint({1, 1, 0}); // to the upper right quarter
    // Takes away the red source that the helper has just set.
    plain->SetMaterialSource(nullptr);
    red->RenderInternal();
    plain->RenderInternal();
    const TRGBA WHITE{255, 255, 255, 255};
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 3), RED_PIXEL, 1));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(12, 12), WHITE, 1));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 12), BLACK_PIXEL, 1));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(12, 3), BLACK_PIXEL, 1));
    // The one count comes from the red mesh; the white draw must not use that material again.
    EXPECT_EQ(Red->Colour()->Applies, 1);
}

TEST_F(MeshGl, FaceOrientationDecidesWhichSideIsDrawn) {
    auto* def = new TMeshDef(nullptr);
    Square(*def, -1, -1, 2);
    TVantrelMesh* mesh = Mesh(def);
    struct TCase {
        TFaceOrientation Orientation;
        bool Mirrored;
    };
    // Filled in the order of the cases, an unmirrored and a mirrored one for each orientation: 0
    // and 1 front, 2 and 3 back, 4 and 5 both faces.
    std::vector<bool> drawn;
    for (const TCase& c :
         {TCase{TFaceOrientation::FrontFace, false}, TCase{TFaceOrientation::FrontFace, true},
          TCase{TFaceOrientation::BackFace, false}, TCase{TFaceOrientation::BackFace, true},
          TCase{TFaceOrientation::TwoFace, false}, TCase{TFaceOrientation::TwoFace, true}}) {
        Clear();
        // The orientation is changed on the definition after the mesh was loaded, so each draw has
        // to read it anew.
        def->SetFaceOrientation(c.Orientation);
        // A scale of -1 on X reverses the winding on screen. The square covers the whole target
        // and is symmetric about 0, so the pixel looked at stays inside it.
        mesh->Scale()->SetPoint({c.Mirrored ? -1.0f : 1.0f, 1, 1});
        mesh->RenderInternal();
        drawn.push_back(VantrelTest::PixelNear(Pixel(8, 8), RED_PIXEL, 1));
    }
    // The checks do not fix which winding counts as the front: exactly one side may show for
    // FrontFace, and BackFace must give the opposite pair.
    EXPECT_NE(drawn[0], drawn[1]) << "one side of the square only";
    EXPECT_EQ(drawn[2], drawn[1]) << "back faces are the other side";
    EXPECT_EQ(drawn[3], drawn[0]);
    EXPECT_TRUE(drawn[4] && drawn[5]) << "two faces: both";
}

TEST_F(MeshGl, VertexGroupsDrawTheParentsVerticesWithTheirIndices) {
    auto* def = new TMeshDef(nullptr);
    Square(*def, -1, -1, 1); // lower-left quarter
    auto* group = new TVertexGroupDef(def);
    def->AddMesh(group);
    // Indices 0, 1, 2 into the parent's vertices pick the lower right half of its square; the
    // group brings no vertices of its own.
    TIndexBuffer indices(3, TIndexFormat::UInt32);
    for (int i = 0; i < 3; ++i)
        indices.SetIndex(i, std::uint32_t(i));
    group->SetIndices(&indices);
    group->SetFaceOrientation(TFaceOrientation::TwoFace);
    // Adding the group is enough to make the parent definition draw by groups, and the two checks
    // on Applies below depend on it.
    ASSERT_TRUE(def->GetRenderByVertexGroups());

    TVantrelMesh* mesh = Mesh(def);
    ASSERT_EQ(mesh->Meshes().size(), 1u);
    TVantrelMesh* child = mesh->Meshes()[0];
    child->SetWrapMode(TMeshWrapMode::Resize);
    child->SetMaterialSource(Red);
    EXPECT_TRUE(child->MeshData()->SharesVertexBuffer(*mesh->MeshData()));

    mesh->RenderInternal();
    EXPECT_EQ(Red->Colour()->Applies, 0) << "the grouped mesh draws nothing itself";
    child->RenderInternal();
    EXPECT_EQ(Red->Colour()->Applies, 1);
    // Column 6, row 1 has its centre at (-0.1875, -0.8125), below the diagonal and so inside the
    // group's triangle. The pixel with column and row swapped lies in the other half.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(6, 1), RED_PIXEL, 1)) << "inside the group's triangle";
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(1, 6), BLACK_PIXEL, 1))
        << "the parent's other triangle is not drawn";
}

TEST_F(MeshGl, AStaticMeshDrawsItsCpuTwinsPixels) {
    auto* cpuDef = new TMeshDef(nullptr);
    Square(*cpuDef, -0.75f, -0.5f, 1.0f);
    auto* gpuDef = new TMeshDef(nullptr);
    Square(*gpuDef, -0.75f, -0.5f, 1.0f);
    TVantrelMesh* cpu = Mesh(cpuDef);
    cpu->RenderInternal();
    // Taken before the target is cleared: this is the picture the static draws below must match
    // byte for byte.
    const std::vector<std::uint8_t> expected = Pixels();

    // Without this the CPU mesh's pixels would still be there and a static mesh that draws nothing
    // would pass.
    Clear();
    TVantrelMesh* gpu = Mesh(gpuDef);
    gpu->SetIsStatic(true);
    // The CPU data must be gone, otherwise the picture would not prove that the buffer set was
    // drawn.
    ASSERT_EQ(gpu->MeshData()->VertexBuffer().Length(), 0);
    gpu->RenderInternal();
    EXPECT_EQ(Pixels(), expected);
    EXPECT_EQ(Context()->CurrentCache(), nullptr) << "consumed by the draw";

    // A mesh made from a definition that is static already never held the definition's layout
    // (its own data keeps the engine's vertex format): it draws the set by the definition's.
    for (const TIndexFormat format : {TIndexFormat::UInt32, TIndexFormat::UInt16}) {
        SCOPED_TRACE(static_cast<int>(format));
        auto* staticDef = new TMeshDef(nullptr);
        Square(*staticDef, -0.75f, -0.5f, 1.0f);
        TIndexBuffer indices(*staticDef->GetIndexSource());
        // The same indices in the format of this round, so that a draw which assumes one index
        // width fails in the other round.
        TIndexBuffer converted(indices.Length(), format);
        for (int i = 0; i < indices.Length(); ++i)
            converted.SetIndex(i, indices[i]);
        staticDef->SetIndices(&converted);
        // Comes after SetIndices, since the buffer object, checked on the next line, has to hold
        // the converted indices.
        staticDef->SetIsStatic(true);
        ASSERT_NE(staticDef->GetBufferObject(), nullptr);
        Clear();
        TVantrelMesh* late = Mesh(staticDef);
        // The case says something only if the two vertex layouts differ: drawing the set with the
        // mesh's own vertex size would then garble the picture.
        ASSERT_NE(late->MeshData()->VertexBuffer().VertexSize(), staticDef->GetVertexSource()->VertexSize());
        late->RenderInternal();
        EXPECT_EQ(Pixels(), expected);
    }
}

TEST_F(MeshGl, APlayingFrameReplacesTheMeshsOwnVertices) {
    TModelDef model(nullptr, nullptr);
    // Belongs to the model, so freeing the mesh leaves it alone.
    auto* def = new TMeshDef(&model);
    model.AddMesh(def);
    Square(*def, -1, -1, 0.5f);
    TMeshDef frameDef(nullptr);
    Square(frameDef, 0.5f, 0.5f, 0.5f); // the baked frame sits in the upper-right corner
    frameDef.SetIsStatic(true);
    ASSERT_NE(frameDef.GetBufferObject(), nullptr);

    auto* root = Create<TTestModel>(Root.get());
    root->SetParent(Viewport);
    root->Frame = frameDef.GetBufferObject();
    TVantrelMesh* mesh = Mesh(def, root);
    mesh->RenderInternal();
    // The frame fills columns and rows 12 to 15. The mesh's own square in the lower left corner
    // would count as wrong pixels if it were still drawn.
    EXPECT_EQ(WrongPixels(0.5f, 0.5f, 1, 1), 0);
    EXPECT_EQ(Context()->CurrentCache(), nullptr);

    root->LoadFromDefinition(def); // a model root draws nothing of its own
    root->SetMaterialSource(Red);
    Clear();
    root->RenderInternal();
    // Still the one draw of the mesh above; rendering the root adds none.
    EXPECT_EQ(Red->Colour()->Applies, 1);
    EXPECT_EQ(Context()->CurrentCache(), nullptr) << "nothing left for the next draw";
    // The model, a local, goes at the end of the test and takes the definition with it, while the
    // fixture's root component lives on until later. Both meshes therefore let go of the
    // definition here.
    root->SetDef(nullptr);
    Free(mesh);
}

TEST_F(MeshGl, ThreeInstancesThreeBlobsOneDraw) {
    auto* def = new TMeshDef(nullptr);
    Square(*def, -1, -1, 0.25f);
    TVantrelMesh* mesh = Mesh(def);
    // Two items give three blobs because the placeholder draws as well. The square covers columns
    // and rows 0 and 1; a move by 1 in clip space is 8 pixels, so the others start at column 8 and
    // at row 8.
    mesh->AddInstanceItem("right", TMatrix3D::CreateTranslation({1, 0, 0}));
    mesh->AddInstanceItem("up", TMatrix3D::CreateTranslation({0, 1, 0}));
    mesh->RenderInternal();
    EXPECT_EQ(Red->Colour()->Applies, 1) << "one draw";
    for (auto [x, y] : {std::pair{1, 1}, std::pair{9, 1}, std::pair{1, 9}})
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(x, y), RED_PIXEL, 1)) << x << "," << y;
    // The place that both moves together would reach: the instances must not be multiplied with
    // each other.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(9, 9), BLACK_PIXEL, 1));
    EXPECT_EQ(Context()->InstanceCount(), 0) << "the instances went with the draw";
}

// A square of pixels (0, 0) to (16, 16) at depth AZ, both windings, so rays from either side hit.
TMeshDef* PixelSquare(TMeshDef* AOwner, float AZ) {
    auto* def = new TMeshDef(AOwner);
    // Gives each square its own id by depth: square10, square5, square2.
    def->SetId("square" + std::to_string(int(AZ)));
    MeshDefHelpers::Fill(*def, {{0, 0, AZ}, {16, 0, AZ}, {16, 16, AZ}, {0, 16, AZ}},
                         {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0});
    if (AOwner)
        AOwner->AddMesh(def);
    return def;
}

TEST_F(MeshGl, PickingFindsTheNearestSubMesh) {
    // The parent lies deepest and its children in front of it: Meshes()[0] is at depth 5 and
    // Meshes()[1] at 2.
    TMeshDef* def = PixelSquare(nullptr, 10);
    PixelSquare(def, 5);
    PixelSquare(def, 2);
    TVantrelMesh* mesh = Mesh(def);
    ASSERT_EQ(mesh->Meshes().size(), 2u);
    for (TControl3D* control : {static_cast<TControl3D*>(mesh), static_cast<TControl3D*>(mesh->Meshes()[0]),
                                static_cast<TControl3D*>(mesh->Meshes()[1])})
        control->SetProjection(TProjection::Screen);
    mesh->SetHitTestValue(true);
    for (TVantrelMesh* sub : mesh->Meshes())
        sub->SetWrapMode(TMeshWrapMode::Resize);

    TVector3D hit, normal;
    // The ray starts at z = -1000 and runs towards +Z, so it meets the planes at 2, 5 and 10 in
    // that order.
    ASSERT_TRUE(mesh->RayCastIntersect(TVector3D::Create(5, 5, -1000, 1), TVector3D::Create(0, 0, 1, 0), hit,
                                       normal));
    EXPECT_NEAR(hit.Z, 2, 1e-3f) << "the nearest of the sub-meshes and the own geometry";

    TControl3D::GlobalProjection = TProjection::Screen;
    // The distance of the best hit so far is shared by all controls, so it has to start out larger
    // than any real hit.
    TControl3D::GlobalDistance = 1e9f;
    TVector3D rayPos, rayDir;
    TPoint3D at;
    EXPECT_EQ(TControl3DHelper::ObjectAtPointCheck(mesh, {5, 5}, rayPos, rayDir, at), mesh->Meshes()[1]);

    for (TVantrelMesh* sub : mesh->Meshes())
        sub->SetHitTest(false);
    // The pick before left its own, nearer distance here. Unless it is raised again, the mesh at
    // depth 10 would not count as a hit.
    TControl3D::GlobalDistance = 1e9f;
    EXPECT_EQ(TControl3DHelper::ObjectAtPointCheck(mesh, {5, 5}, rayPos, rayDir, at), mesh);
    EXPECT_NEAR(at.Z, 10, 1e-3f) << "no sub-mesh is asked without hit test";
    EXPECT_NEAR(rayPos.Z, -1000, 1e-3f);
    // Measured from the ray's start: 10 - (-1000) = 1010.
    EXPECT_NEAR(TControl3D::GlobalDistance, 1010, 1e-2f);
    // The projection is static and outlives this test, so it must not stay on Screen for the tests
    // that follow.
    TControl3D::GlobalProjection = TProjection::Camera;
}

} // namespace
