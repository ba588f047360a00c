// The engine's draw path on a real frame buffer: platform draws with a platform material, indexed
// and instanced draws, GPU buffer sets and compressed frames, layered materials, render passes,
// and the one-shot values a draw consumes whatever happens to it.
#include "ContextBackEnd.h"
#include "FrameErrorChecks.h"
#include "GlFixture.h"
#include "GlesContext.h"
#include "TestText.h"

#include "lib/context/Vantrel.Context.FrameCompression.h"
#include "lib/context/Vantrel.Context.GLES.h"
#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vantrel;
using namespace Platform;
using VantrelTest::BLACK_PIXEL;
using VantrelTest::GREEN_PIXEL;
using VantrelTest::RED_PIXEL;
using VantrelTest::ShaderBytes;
using VantrelTest::TRGBA;
using VantrelTest::TTestGlesContext;
using VantrelTest::TTestGlesTarget;

namespace {

// The matrix arrives as four vectors, each of them a row to be dotted with the position, to match
// the MVPMatrix variable of size 4 registered by TTestMaterial. GLSL names carry an underscore
// that the registered names lack.
constexpr const char* FLAT_VS = R"(#version 430 compatibility
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform vec4 _MVPMatrix[4];
out vec2 v_UV;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  v_UV = a_TexCoord0;
  gl_Position = vec4(dot(p, _MVPMatrix[0]), dot(p, _MVPMatrix[1]), dot(p, _MVPMatrix[2]), dot(p, _MVPMatrix[3]));
}
)";

// Takes its placement from the instance matrix alone, so the context's matrices have no part in
// the result. The zero v_UV keeps COLOR_FS from tinting the colour.
constexpr const char* INSTANCED_VS = R"(#version 430 compatibility
in vec3 a_Position;
in mat4 a_ModelMatrix;
out vec2 v_UV;
void main() { v_UV = vec2(0.0); gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)";

// The texture coordinate is added to red and green, so a pixel also tells which coordinates
// reached the shader: black with (1, 0) comes out red.
constexpr const char* COLOR_FS = R"(#version 430 compatibility
uniform vec4 _Color;
in vec2 v_UV;
out vec4 o_Color;
void main() { o_Color = _Color + vec4(v_UV, 0.0, 0.0); }
)";

// A platform material drawing its colour with the shaders given; each material registers its own
// shaders, and counts how often it was applied.
class TTestMaterial : public TCustomMaterial {
public:
    TTestMaterial(TAlphaColor AColor, std::string AVertex = FLAT_VS)
        : FColor(AColor), FVertex(std::move(AVertex)) {}
    // Raised at the end of DoApply, so an apply that raises is not counted.
    int Applies = 0;

protected:
    void DoInitialize() override {
        // One counter for the whole process gives each material a name of its own. Materials with
        // different vertex texts therefore never register under one name.
        static int serial = 0;
        const std::string name = "drawpath" + std::to_string(++serial);
        FVertexShader = TShaderManager::RegisterShaderFromData(
            name + ".vs", TContextShaderKind::VertexShader, FVertex,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, ShaderBytes(FVertex),
                {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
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
    }

private:
    TAlphaColor FColor;
    std::string FVertex;
};

class TTestMaterialSource : public TMaterialSource {
    PLATFORM_CLASS(TTestMaterialSource, TMaterialSource)
public:
    TTestMaterialSource(TComponent* AOwner, TAlphaColor AColor) : TMaterialSource(AOwner), FColor(AColor) {}
    // The cast holds because CreateMaterial below makes nothing but TTestMaterial objects.
    TTestMaterial* TestMaterial() const { return static_cast<TTestMaterial*>(Material()); }

protected:
    TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<TTestMaterial>(FColor); }

private:
    TAlphaColor FColor;
};

PLATFORM_IMPLEMENT_CLASS(TTestMaterialSource, "DrawPathGlTest") {}

// Layers given by their sources; a missing source stands for a layer without one.
class TTestLayers : public IVantrelLayeredMaterial {
public:
    std::vector<TTestMaterialSource*> Layers;
    int GetMaterialsCount() const override { return static_cast<int>(Layers.size()); }
    TMaterialSource* GetMaterialItem(TVantrelContext*, int AIndex) override {
        // A null entry is handed on as it is, and the index is not checked here: the caller has to
        // stay below GetMaterialsCount.
        return Layers[static_cast<std::size_t>(AIndex)];
    }
};

// Two clip-space triangles covering the left half of the target, with texture coordinates.
TVertexBuffer LeftHalf(float AU = 0, float AV = 0) {
    // The corners run counter-clockwise from the lower left. All four get the same texture
    // coordinate, so the value is constant over the whole surface and any pixel in it can be
    // checked.
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
    const TPoint3D corners[] = {{-1, -1, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertex(i, corners[i]);
        vertices.SetTexCoord(0, i, {AU, AV});
    }
    return vertices;
}

TIndexBuffer Quad(TIndexFormat AFormat = TIndexFormat::UInt16) {
    TIndexBuffer indices(6, AFormat);
    // Both triangles share the diagonal from corner 0 to corner 2. The first three indices alone
    // give the lower-right triangle, which a test uses by shortening the buffer.
    const std::uint32_t order[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        indices.SetIndex(i, order[i]);
    return indices;
}

TMatrix3D Translation(float AX, float AY) {
    // The translation sits in the fourth row. Target coordinates span 2 over 16 pixels, so a move
    // of 0.125 is one pixel.
    TMatrix3D m = TMatrix3D::Identity;
    m.m41 = AX;
    m.m42 = AY;
    return m;
}

// Gives each test a 16x16 target cleared to opaque black, and keeps the materials and sources it
// hands out alive until TearDown. Tests draw and then read single pixels back.
class DrawPathGl : public VantrelTest::TGlTest {
protected:
    static constexpr int SIZE = 16;

    void SetUp() override {
        // The base class goes first, since making the target already needs its GL set-up.
        TGlTest::SetUp();
        Target = std::make_unique<TTestGlesTarget>(SIZE, SIZE, false);
        Context()->BindDefaultBuffer();
        Context()->SetContextSize(0, 0, SIZE, SIZE);
        // The shapes all lie at depth 0; without the depth test a later draw can cover an earlier
        // one.
        Context()->SetContextState(TContextState::csZTestOff);
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        // With an identity projection the vertex positions can be given directly in clip space.
        Context()->SetProjectionMatrix(TMatrix3D::Identity);
    }
    // Works backwards through SetUp: materials, sources and shaders are given up while the target
    // and its context still exist, and the base class ends last. InDesignTime is static and some
    // tests leave it on, so it is cleared here.
    void TearDown() override {
        Context()->UnbindDefaultBuffer();
        Materials.clear();
        Sources.clear();
        TShaderManager::UnInitialize();
        TVantrelContext::InDesignTime = false;
        Target.reset();
        TGlTest::TearDown();
    }
    TTestGlesContext* Context() { return Target->Context.get(); }

    TTestMaterial* Material(TAlphaColor AColor, std::string AVertex = FLAT_VS) {
        // The vector owns the material and the caller gets a plain pointer, good until TearDown.
        // Growth of the vector moves the smart pointers, not the materials.
        Materials.push_back(CreateOwned<TTestMaterial>(AColor, std::move(AVertex)));
        return Materials.back().get();
    }
    TTestMaterialSource* Source(TAlphaColor AColor) {
        // Made without an owner component, so the vector alone decides how long the source lives.
        Sources.push_back(CreateOwned<TTestMaterialSource>(nullptr, AColor));
        return Sources.back().get();
    }

    // A static buffer set holding AVertices and AIndices (16-bit).
    static void Fill(TMeshBufferObject& ASet, const TVertexBuffer& AVertices, const TIndexBuffer& AIndices) {
        // The set serves as its own static buffer here; the compressed frame test gives a frame
        // another set instead.
        ASet.SetStaticBuffer(&ASet);
        ASet.PushData(TMeshBufferComponent::All, &AVertices);
        // The size is in bytes, two per index: six indices make 12. A 32-bit index buffer would be
        // cut in half by this.
        ASet.PushData(TMeshBufferComponent::Indices, AIndices.Buffer(), AIndices.Length() * 2);
    }
    // The platform's draw with empty arrays: the set alone is the source.
    void DrawSet(TMeshBufferObject& ASet, const TVertexBuffer& AVertices, TMaterial* AMaterial) {
        // The cache is a one-shot value that the draw consumes, so it is set again for each draw.
        Context()->SetCurrentCache(&ASet);
        // Both arrays are null and both counts 0. Only the vertex layout, the vertex size and the
        // index size of 2 are passed, to describe what the set holds.
        Context()->DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr,
                                  AVertices.GetVertexDeclarations(), static_cast<int>(AVertices.VertexSize()),
                                  0, 2, 0, AMaterial, 1);
    }
    // GL's rows bottom to top.
    static TRGBA Pixel(int AX, int AY) {
        TRGBA pixel{};
        // Reads from the frame buffer that is bound at the time, the one SetUp bound, and waits
        // for the drawing to finish.
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }
    // As the driver's draw buffers see them.
    std::vector<TBlendSetting> Blendings() {
        std::vector<TBlendSetting> result;
        // Goes through the whole range of slots, so that a comparison before and after a draw also
        // sees a change in a slot the draw had no need of.
        for (int i = 0; i < VANTREL_MAX_BLEND_SETTINGS; ++i)
            result.push_back(Context()->GetBlendingByIndex(i));
        return result;
    }
    // On the default array: a set's array stays bound after its draw, with its own arrays on.
    static bool AnyVertexArrayEnabled() {
        // Attribute switches belong to the bound vertex array. Binding goes through the shared
        // state so that its record stays right, and the default array is left bound after this
        // check.
        VantrelTest::GlState().BindVertexArray(0);
        // Sixteen is the least number of vertex attributes GL guarantees, so these indices are
        // always valid to query.
        for (GLuint i = 0; i < 16; ++i) {
            GLint enabled = 0;
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            if (enabled)
                return true;
        }
        return false;
    }

    std::unique_ptr<TTestGlesTarget> Target;
    // Keeps alive what the plain pointers returned by Material refer to.
    std::vector<TObjectPtr<TTestMaterial>> Materials;
    std::vector<TObjectPtr<TTestMaterialSource>> Sources;
};

TEST_F(DrawPathGl, PlatformDrawsLandOnTheirPixels) {
    struct TCase {
        const char* Name;
        TIndexFormat Format;
        int Indices; // 3: one triangle, 6: the indexed quad
    };
    for (const TCase& c :
         {TCase{"triangle, 16-bit", TIndexFormat::UInt16, 3}, TCase{"quad, 16-bit", TIndexFormat::UInt16, 6},
          TCase{"quad, 32-bit", TIndexFormat::UInt32, 6}}) {
        SCOPED_TRACE(c.Name);
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        TVertexBuffer vertices = LeftHalf();
        TIndexBuffer indices = Quad(c.Format);
        // Shortening to 3 keeps the first triangle only; for the quad cases the length stays at 6.
        indices.SetLength(c.Indices);
        // A fresh material per case, so no case depends on the shaders compiled for the one
        // before.
        Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, Material(0xFFFF0000), 1);
        // The first triangle holds the lower-right corner of the left half, the second the
        // upper-left; the right half stays clear.
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(6, 1), RED_PIXEL, 1));
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(1, 14), c.Indices == 6 ? RED_PIXEL : BLACK_PIXEL, 1));
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(12, 8), BLACK_PIXEL, 1));
        EXPECT_FALSE(AnyVertexArrayEnabled());
        // A draw call made outside a frame returns with no program in use.
        EXPECT_EQ(VantrelTest::GlState().Program().value_or(0), 0u);
        EXPECT_FALSE(VantrelTest::GlState().ProgramReleased());
        // Starts at -1 so that a query that writes nothing is not taken for the expected 0.
        GLint current = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(current, 0);
    }
}

// Counts the error reads while a test looks.
int ErrorReads = 0;
// Holds the real entry point while the counting one is installed, so that errors are still fetched
// from GL.
PFNGLGETERRORPROC DriverGetError = nullptr;
// Has GL's own signature and calling convention, because it takes the place of libepoxy's function
// pointer and is called through it.
GLenum APIENTRY CountGetError() {
    ++ErrorReads;
    return DriverGetError();
}

// Without the debug setting (release builds) a clear and draws, client arrays and a buffer set,
// read no error flag; with it they do. The pictures are the same.
TEST_F(DrawPathGl, ErrorFlagsAreReadAfterAFramesCallsOnlyWithTheDebugSetting) {
    // Built with the setting as it stands, so the value is back once the test has switched it both
    // ways.
    const VantrelTest::TFrameErrorChecksScope restore(FrameErrorChecks());
    const TVertexBuffer vertices = LeftHalf();
    const TIndexBuffer indices = Quad();
    TMeshBufferObject set;
    Fill(set, vertices, indices);
    TTestMaterial* material = Material(0xFFFF0000);
    // Drawn once before counting, so that reads made while the shaders are compiled and linked are
    // not charged to the frame.
    Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, material, 1); // compiled
    DriverGetError = epoxy_glGetError;
    // Calls to glGetError go through this libepoxy pointer, so replacing it catches the engine's
    // reads as well as the test's.
    epoxy_glGetError = CountGetError;
    for (const bool checks : {false, true}) {
        SCOPED_TRACE(checks ? "checks on" : "checks off");
        SetFrameErrorChecks(checks);
        // Counts from zero in each round; the clear, the client-array draw and the set draw
        // together make up the number.
        ErrorReads = 0;
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, material, 1);
        DrawSet(set, vertices, material);
        // Copied at once, so the checks that follow cannot add to the number being judged.
        const int reads = ErrorReads;
        EXPECT_TRUE(checks ? reads > 0 : reads == 0) << reads << " error reads";
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(1, 14), RED_PIXEL, 1));
        EXPECT_TRUE(VantrelTest::PixelNear(Pixel(12, 8), BLACK_PIXEL, 1));
    }
    // The pointer is global and has to go back before other tests run.
    epoxy_glGetError = DriverGetError;
}

TEST_F(DrawPathGl, SixtyFourInstancesEachWithItsMatrix) {
    // A one-pixel quad in the lower-left corner, moved by each instance to every other pixel of
    // an 8 x 8 grid.
    const float pixel = 2.0f / SIZE;
    // Position only: the instanced shader takes no texture coordinate. With 16 pixels over a span
    // of 2, the quad's side is 0.125.
    TVertexBuffer vertices({TVertexFormat::Vertex}, 4);
    const TPoint3D corners[] = {
        {-1, -1, 0}, {-1 + pixel, -1, 0}, {-1 + pixel, -1 + pixel, 0}, {-1, -1 + pixel, 0}};
    for (int i = 0; i < 4; ++i)
        vertices.SetVertex(i, corners[i]);
    std::vector<TMatrix3D> instances;
    // Steps of 0.25 are two pixels, so row 1, column 1 lands on pixel (2, 2) and the last instance
    // on (14, 14).
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            instances.push_back(Translation(2 * column * pixel, 2 * row * pixel));
    // The matrices are handed over as one plain run of memory, which only works if each is exactly
    // sixteen floats with no padding.
    static_assert(sizeof(TMatrix3D) == 64);

    Context()->SetInstances(64, instances.data());
    Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, Quad(),
                              Material(0xFF00FF00, INSTANCED_VS), 1);

    // The instance count is used up by the draw, so the next one is not instanced unless it is set
    // again.
    EXPECT_EQ(Context()->InstanceCount(), 0);
    // Counts the misses over all 256 pixels, to get one failure rather than hundreds.
    int wrong = 0;
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            if (!VantrelTest::PixelNear(Pixel(x, y), x % 2 == 0 && y % 2 == 0 ? GREEN_PIXEL : BLACK_PIXEL, 1))
                ++wrong;
    EXPECT_EQ(wrong, 0);
    GLint divisor = -1;
    // Attribute 12 is where the instance matrix starts. A divisor left above 0 would make later
    // draws step that attribute per instance.
    glGetVertexAttribiv(12, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
    EXPECT_EQ(divisor, 0) << "later draws are not instanced";

    // A draw of one instance reads its own matrix, not the arrays the draw before turned on.
    const TMatrix3D one = Translation(pixel, 0);
    Context()->SetInstances(1, &one);
    Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, Quad(),
                              Material(0xFFFF0000, INSTANCED_VS), 1);
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(1, 0), RED_PIXEL, 1));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(0, 0), GREEN_PIXEL, 1));
}

TEST_F(DrawPathGl, BufferSetDrawsWithoutClientArrays) {
    const TVertexBuffer vertices = LeftHalf();
    const TIndexBuffer indices = Quad();
    TMeshBufferObject set;
    Fill(set, vertices, indices);

    // The vertices are passed for their layout only; the positions drawn come from the buffers
    // filled above.
    DrawSet(set, vertices, Material(0xFFFF0000));

    EXPECT_EQ(Context()->CurrentCache(), nullptr);
    // This pixel belongs to the second triangle, so it shows that all six indices of the set were
    // used.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(1, 14), RED_PIXEL, 1));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(12, 8), BLACK_PIXEL, 1));
    EXPECT_FALSE(AnyVertexArrayEnabled());
}

// A buffer set draws from a vertex array of its own, made on its first draw and kept while its
// buffers and layout stay; new buffers get a new one. Within a frame (the kept bindings) the array
// stays bound after the draw, so that the next draw from it binds nothing, until an element
// buffer is bound through the state, which binds the default array first.
TEST_F(DrawPathGl, ABufferSetDrawsFromOneVertexArrayMadeOnce) {
    // While this object lives the bindings are kept between draws as in a frame, which the checks
    // on the bound array below depend on.
    const Platform::Gl::TKeptDrawBindings frame;
    const TVertexBuffer vertices = LeftHalf();
    const TIndexBuffer indices = Quad();
    TMeshBufferObject set;
    Fill(set, vertices, indices);
    // Asks GL itself rather than the recorded state, so the two can be checked against each other.
    const auto bound = [] {
        GLint name = -1;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &name);
        return name;
    };

    DrawSet(set, vertices, Material(0xFFFF0000));
    // Has to stop the test on failure, because the pointer is used on the next line.
    ASSERT_NE(set.VertexArray(), nullptr);
    const GLuint made = set.VertexArray()->Name();
    EXPECT_TRUE(glIsVertexArray(made));
    EXPECT_EQ(bound(), GLint(made));
    EXPECT_TRUE(VantrelTest::GlState().VertexArrayReleased());
    // Binding what is bound already must send nothing to GL, which shows as an unchanged call
    // count.
    const auto calls = VantrelTest::GlState().IssuedCalls();
    VantrelTest::GlState().BindVertexArray(made);
    EXPECT_EQ(VantrelTest::GlState().IssuedCalls(), calls) << "bound already";
    // The element buffer binding is part of a vertex array. Binding buffer 0 with the set's array
    // still bound would strip the set of its indices, so the state moves to the default array
    // first.
    VantrelTest::GlState().ReleaseVertexArray();
    VantrelTest::GlState().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    EXPECT_EQ(bound(), 0) << "an element buffer bound through the state leaves the set's alone";
    EXPECT_FALSE(AnyVertexArrayEnabled());
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(1, 14), RED_PIXEL, 1));
    // The set's array holds the position and the index buffer, and leaves the instance matrix to
    // constant values.
    glBindVertexArray(made);
    // Position and instance start at the opposite of what is expected, so a query that writes
    // nothing cannot pass.
    GLint position = 0, instance = 1, elements = 0;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &position);
    glGetVertexAttribiv(12, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &instance);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    glBindVertexArray(0);
    // The raw bind calls above went past the recorded state, so the record is dropped before the
    // engine relies on it again.
    VantrelTest::GlState().Reset();
    EXPECT_EQ(position, 1);
    EXPECT_EQ(instance, 0);
    EXPECT_EQ(GLuint(elements), set.GetComponent(TMeshBufferComponent::Indices)->Handle());

    // A different material and program must still find the array usable, with the same name and
    // the new colour.
    DrawSet(set, vertices, Material(0xFF00FF00));
    ASSERT_NE(set.VertexArray(), nullptr);
    EXPECT_EQ(set.VertexArray()->Name(), made) << "made once";
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(1, 14), GREEN_PIXEL, 1));
    EXPECT_EQ(bound(), GLint(made));

    // New buffers with the quad moved right: a new array, drawing the new data.
    TVertexBuffer moved = vertices;
    // Adding 1 in x moves the quad by half the target, 8 pixels, from the left half to the right.
    for (int i = 0; i < moved.Length(); ++i)
        moved.SetVertex(i, moved.GetVertex(i) + TPoint3D{1, 0, 0});
    // Clearing the buffers drops the array too, since it refers to them. GL may give out the same
    // name again, so the moved picture is checked and not the name.
    set.ClearAll();
    EXPECT_EQ(set.VertexArray(), nullptr);
    Fill(set, moved, indices);
    DrawSet(set, moved, Material(0xFFFF0000));
    ASSERT_NE(set.VertexArray(), nullptr);
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(12, 8), RED_PIXEL, 1));
    EXPECT_FALSE(AnyVertexArrayEnabled());
}

TEST_F(DrawPathGl, CompressedFrameGivesPositionsAndTheStaticBufferTheRest) {
    // The static mesh lies in the left half with texture coordinate (1, 0): red on a black
    // material. The frame moves its positions into the right half.
    const TVertexBuffer mesh = LeftHalf(1, 0);
    const TIndexBuffer indices = Quad();
    TMeshBufferObject staticSet;
    // Filled by the same steps as Fill, with vertices that carry positions and texture
    // coordinates.
    staticSet.SetStaticBuffer(&staticSet);
    staticSet.PushData(TMeshBufferComponent::All, &mesh);
    staticSet.PushData(TMeshBufferComponent::Indices, indices.Buffer(), indices.Length() * 2);
    TVertexBuffer moved = mesh;
    for (int i = 0; i < moved.Length(); ++i)
        moved.SetVertex(i, moved.GetVertex(i) + TPoint3D{1, 0, 0});
    // The frame refers to the static set for what it lacks. It is declared after that set and so
    // is destroyed before it.
    TMeshBufferObject frame(&staticSet);
    // Only positions are compressed. The size passed is that of the unpacked data: four vertices
    // of three 4-byte floats, 48 bytes.
    frame.SetCompressed(TMeshBufferComponent::Vertex,
                        TAnimationFrameCompression::Compress(TVertexFormat::Vertex, &moved), 4 * 12);

    // The frame is made the cache, not the static set; the draw has to find its way from one to
    // the other.
    Context()->SetCurrentCache(&frame);
    Context()->DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, mesh.GetVertexDeclarations(),
                              static_cast<int>(mesh.VertexSize()), 0, 2, 0, Material(0xFF000000), 1);

    // Red here needs both sources: the place comes from the frame's positions, and the colour from
    // the static texture coordinate (1, 0) added to black.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(12, 8), RED_PIXEL, 1));
    // With the static positions this pixel would be red, so black shows they were not used.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 8), BLACK_PIXEL, 1));
    EXPECT_EQ(Context()->CurrentCache(), nullptr);
}

TEST_F(DrawPathGl, LayersAddOnTopAndTheBlendStateComesBack) {
    // Taken before the layers draw, because each layer needs a blending of its own and the
    // caller's must be back afterwards.
    const std::vector<TBlendSetting> before = Blendings();
    TTestLayers layers;
    TTestMaterialSource* red = Source(0xFF800000);
    TTestMaterialSource* green = Source(0xFF008000);
    // The empty middle layer must be skipped without ending the loop, or green would be missing.
    layers.Layers = {red, nullptr, green};
    TVertexBuffer vertices = LeftHalf();

    Context()->SetCurrentLayeredMaterial(&layers);
    Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, Quad(), Material(0xFF000080), 1);

    // Blue from the base; red and green each added with (one, one minus source colour).
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 8), TRGBA{128, 128, 128, 255}, 2));
    EXPECT_EQ(red->TestMaterial()->Applies, 1);
    EXPECT_EQ(green->TestMaterial()->Applies, 1);
    // The layers are a one-shot value as well, so the next draw starts without them.
    EXPECT_EQ(Context()->CurrentLayeredMaterial(), nullptr);
    EXPECT_EQ(Blendings(), before);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(Context()->CurrentStates().Contains(TContextState::csAlphaBlendOff));
}

// A controller whose pass material is settable; it draws triangles only.
class TShaderController : public ContextTest::TFakeController {
public:
    using TFakeController::TFakeController;
    // Not owned. It is read through GetShader, so a test can set it after the controller is made.
    TMaterialSource* Shader = nullptr;
    TMaterialSource* GetShader() override { return Shader; }
};

TEST_F(DrawPathGl, PassesFilterReplaceAndRepeatDraws) {
    TTestMaterial* own = Material(0xFFFF0000);
    TTestMaterialSource* passSource = Source(0xFF00FF00);
    TTestMaterialSource* intermediateSource = Source(0xFF0000FF);
    TShaderController controller("pass"), intermediateController("intermediate");
    controller.Shader = passSource;
    intermediateController.Shader = intermediateSource;
    // The passes keep no life of their own beyond this test: they are locals, so the render pass
    // is ended before the closing brace.
    TRenderPass pass(Context(), &controller), intermediate(Context(), &intermediateController);
    int applied = 0;
    TMaterial* appliedMaterial = nullptr;
    // The event takes an object and one of its methods, so the counter is a small type with
    // pointers to the test's variables rather than a lambda.
    struct TCounter {
        int* Count;
        TMaterial** Last;
        void Handle(TObject*, TMaterial* AMaterial) { ++*Count, *Last = AMaterial; }
    } counter{&applied, &appliedMaterial};
    pass.OnApplyMaterial = TOnRenderPassApplyMaterial(&counter, &TCounter::Handle);
    Context()->BeginRenderPass(&pass);
    TVertexBuffer vertices = LeftHalf();

    // The controller accepts triangles only, so the draw is filtered out before the pass applies
    // its material: no event and no pixel.
    Context()->DrawPrimitives(TPrimitivesKind::Lines, vertices, Quad(), own, 1);
    EXPECT_EQ(applied, 0) << "the pass draws no lines";
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 8), BLACK_PIXEL, 1));

    Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, Quad(), own, 1);
    EXPECT_EQ(applied, 1);
    // The event receives the material that is really applied, the pass's, and not the one the
    // caller gave.
    EXPECT_EQ(appliedMaterial, passSource->Material());
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 8), GREEN_PIXEL, 1))
        << "the pass's material replaces the object's";

    // An intermediate pass draws the same geometry again, from the same buffer set.
    Context()->AddIntermediatePass(&intermediate);
    const TIndexBuffer indices = Quad();
    TMeshBufferObject set;
    Fill(set, vertices, indices);
    // Takes away the green of the draw before, so the colour found below comes from the repeated
    // draw.
    Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
    DrawSet(set, vertices, own);
    // One apply from the client-array draw and one from this draw. The filtered line draw added
    // none.
    EXPECT_EQ(passSource->TestMaterial()->Applies, 2);
    EXPECT_EQ(intermediateSource->TestMaterial()->Applies, 1);
    // Blue covers green, so the intermediate draw came second, and it still found the buffer set
    // that the first had used.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 8), TRGBA{0, 0, 255, 255}, 1));
    EXPECT_EQ(Context()->CurrentCache(), nullptr);
    // Ended while both passes and their controllers still exist.
    Context()->EndRenderPass();
}

TEST_F(DrawPathGl, AFailedDrawLeavesNoOneShotValueBehind) {
    TVertexBuffer vertices = LeftHalf();
    TIndexBuffer indices = Quad();
    TTestLayers layers;
    layers.Layers = {Source(0xFF00FF00)};
    // Holds no buffers, so that a draw from it fails after the cache has already been accepted.
    TMeshBufferObject emptySet;
    const TMatrix3D identity = TMatrix3D::Identity;
    // The flags choose which one-shot values are set besides the layers; Message is the full text
    // expected, which also tells which drawing branch failed.
    struct TCase {
        const char* Name;
        int IndexSize;
        bool Instances;
        bool Cache;
        std::string Message;
    };
    const std::string prefix = "Exception in TVantrelContextOpenGLES.DoDrawPrimitivesBatch(): ";
    for (const TCase& c :
         {TCase{"index size 3", 3, false, false, prefix + "DrawElements(2): invalid index size"},
          TCase{"instanced index size 3", 3, true, false, prefix + "DrawElements(1): invalid index size"},
          TCase{"set without buffers", 2, true, true,
                prefix + "cache used, but no meshbuffer object found ..."}}) {
        SCOPED_TRACE(c.Name);
        const std::vector<TBlendSetting> blendings = Blendings();
        // Set again in each round, because a draw uses the value up whether or not it succeeds.
        Context()->SetCurrentLayeredMaterial(&layers);
        if (c.Instances)
            Context()->SetInstances(1, &identity);
        if (c.Cache)
            Context()->SetCurrentCache(&emptySet);
        try {
            Context()->DirectDrawPrimitives(TVantrelPrimitivesKind::Triangles, vertices.Buffer(),
                                            indices.Buffer(), vertices.GetVertexDeclarations(),
                                            static_cast<int>(vertices.VertexSize()), vertices.Length(),
                                            c.IndexSize, indices.Length());
            // Does not leave the test, so the checks on leftovers below still run for this case.
            ADD_FAILURE() << "the draw did not fail";
        } catch (const Exception& E) {
            EXPECT_EQ(std::string(E.what()), c.Message);
        }
        EXPECT_EQ(Context()->CurrentCache(), nullptr);
        EXPECT_EQ(Context()->InstanceCount(), 0);
        EXPECT_EQ(Context()->CurrentLayeredMaterial(), nullptr);
        EXPECT_EQ(Blendings(), blendings);
        // A failure halfway must still switch off the arrays turned on for the draw; left on, they
        // would point at client memory that may be gone.
        EXPECT_FALSE(AnyVertexArrayEnabled());
        GLint buffer = -1;
        // The buffer query comes after the array check, and 0 means that client pointers set later
        // are addresses and not offsets.
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        EXPECT_EQ(buffer, 0);
    }
    // Inside the form designer the same failure is dropped.
    TVantrelContext::InDesignTime = true;
    Context()->SetInstances(1, &identity);
    // The same bad index size of 3 as in the first case, now without an exception, yet the
    // instance count must still be used up.
    EXPECT_NO_THROW(Context()->DirectDrawPrimitives(TVantrelPrimitivesKind::Triangles, vertices.Buffer(),
                                                    indices.Buffer(), vertices.GetVertexDeclarations(),
                                                    static_cast<int>(vertices.VertexSize()),
                                                    vertices.Length(), 3, indices.Length()));
    EXPECT_EQ(Context()->InstanceCount(), 0);
}

TEST_F(DrawPathGl, DroppedDrawsDropTheirValuesToo) {
    const TMatrix3D identity = TMatrix3D::Identity;
    TVertexBuffer vertices = LeftHalf();
    TIndexBuffer outOfRange = Quad();
    // The vertices are numbered 0 to 3, so 9 lies outside. Only the last index is bad, which means
    // the whole list has to be looked at.
    outOfRange.SetIndex(5, 9);
    // Each lambda makes one draw that is turned away before it reaches GL, by a different entry or
    // for a different reason.
    struct TCase {
        const char* Name;
        std::function<void()> Draw;
    };
    for (const TCase& c :
         {TCase{"nothing to draw",
                [&] {
                    Context()->DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, {}, 12, 0, 2, 0,
                                              nullptr, 1);
                }},
          TCase{"an index past the vertices",
                [&] {
                    Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, outOfRange, nullptr, 1);
                }},
          TCase{"a direct draw with an index past the vertices", [&] {
                    Context()->DirectDrawPrimitives(TPrimitivesKind::Triangles, vertices.Buffer(),
                                                    outOfRange.Buffer(), vertices.GetVertexDeclarations(),
                                                    static_cast<int>(vertices.VertexSize()),
                                                    vertices.Length(), 2, outOfRange.Length());
                }}}) {
        SCOPED_TRACE(c.Name);
        // One instance is set before each draw as the value to be dropped; these draws raise
        // nothing, so the count is the only trace.
        Context()->SetInstances(1, &identity);
        c.Draw();
        EXPECT_EQ(Context()->InstanceCount(), 0);
    }
    // The left half, where the quad would have been, still has its clear colour after all three
    // draws.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 8), BLACK_PIXEL, 1));
}

// ---------------------------------------------------------------------------------------
// Programs and shader variables

std::unique_ptr<TContextShader> Shader(TContextShaderKind AKind, const std::string& AText,
                                       std::vector<TContextShaderVariable> AVariables = {}) {
    // Loads the text directly into a shader object instead of registering it, so the shared name
    // "test" causes no clash. The result is not compiled yet: its handle is 0 until SetShaders
    // needs it.
    auto shader = std::make_unique<TContextShader>();
    shader->LoadFromData(
        "test", AKind, AText,
        {TContextShaderSource::Create(TContextShaderArch::GLSL, ShaderBytes(AText), std::move(AVariables))});
    return shader;
}

// Has no matrix at all, so these tests control the position by the vertices or a geometry stage
// only.
constexpr const char* PASS_VS = R"(#version 430 compatibility
in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";

std::string GeometryShader(float AOffset) {
    // The offset is written into the text, so two values give two different shaders.
    // std::to_string prints 0 as "0.000000", which GLSL reads as a float.
    return "#version 430 compatibility\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) "
           "out;\n"
           "void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position + vec4(" +
           std::to_string(AOffset) + ", 0.0, 0.0, 0.0); EmitVertex(); } EndPrimitive(); }\n";
}

constexpr const char* PLAIN_FS = R"(#version 430 compatibility
uniform vec4 _Color;
out vec4 o_Color;
void main() { o_Color = _Color; }
)";

// The geometry kind comes from the engine's extended enumeration and is cast, because the shader
// functions take the platform's type.
constexpr TContextShaderKind GEOMETRY_SHADER =
    static_cast<TContextShaderKind>(TContextShaderKindEx::GeometryShader);

TEST_F(DrawPathGl, ProgramsAreKnownByAllThreeStages) {
    auto vs = Shader(TContextShaderKind::VertexShader, PASS_VS);
    auto ps = Shader(TContextShaderKind::PixelShader, PLAIN_FS,
                     {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)});
    auto gs1 = Shader(GEOMETRY_SHADER, GeometryShader(0));
    auto gs2 = Shader(GEOMETRY_SHADER, GeometryShader(1));
    // Programs are held process-wide, so the test counts from whatever is there already.
    const int before = TVantrelContext::ProgramCount();

    // The order of the stages is vertex, geometry, pixel.
    Context()->SetShaders(vs.get(), gs1.get(), ps.get());
    TShaderProgram* first = TVantrelContext::GetCurrentProgram();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(vs->Handle(), 0u) << "stages without a handle are compiled first";
    EXPECT_NE(gs1->Handle(), 0u);
    Context()->SetShaders(vs.get(), gs2.get(), ps.get());
    TShaderProgram* second = TVantrelContext::GetCurrentProgram();
    EXPECT_NE(second, first) << "another geometry stage is another program";
    EXPECT_EQ(second->GS(), gs2->Handle());
    // Going back to the first combination must find the program made before: hence two new
    // programs after three calls.
    Context()->SetShaders(vs.get(), gs1.get(), ps.get());
    EXPECT_EQ(TVantrelContext::GetCurrentProgram(), first);
    EXPECT_EQ(TVantrelContext::ProgramCount(), before + 2);
    // The lookup without a geometry stage must not fall back on a program that has one, even
    // though its other two stages match.
    EXPECT_EQ(TVantrelContext::GetProgram(vs.get(), ps.get()), nullptr)
        << "no program without a geometry stage";

    // A stage without a handle makes nothing current and keeps the current program.
    auto uncompiled = Shader(TContextShaderKind::VertexShader, PASS_VS);
    // Unlike SetShaders, this call does not compile: it leaves things as they are when a handle is
    // missing.
    TVantrelContext::UseProgram(uncompiled.get(), nullptr, ps.get());
    EXPECT_EQ(TVantrelContext::GetCurrentProgram(), first);

    // The programs of a finalized stage go with it: GL gives its name to the next shader made.
    TContextManager::FinalizeShader(gs1.get());
    EXPECT_EQ(TVantrelContext::ProgramCount(), before + 1);
    EXPECT_EQ(TVantrelContext::GetCurrentProgram(), nullptr);
    TShaderProgram::ActivateDefault();
}

// All uniforms feed the output, because a linker may drop those that do not, and they could then
// not be read back.
constexpr const char* UNIFORMS_FS = R"(#version 430 compatibility
uniform vec4 _V[3];
uniform float _F;
uniform vec2 _F2;
uniform int _I[5];
uniform vec4 _Rows[4];
uniform mat4 _M;
out vec4 o_Color;
void main() {
  int s = 0;
  for (int i = 0; i < 5; ++i) s += _I[i];
  o_Color = _V[0] + _V[1] + _V[2] + vec4(_F, _F2, float(s)) + _Rows[0] + _Rows[3] + _M[0];
}
)";

TEST_F(DrawPathGl, UniformWritersFollowTheVariablesKindAndSize) {
    using K = TContextShaderVariableKind;
    auto vs = Shader(TContextShaderKind::VertexShader, PASS_VS);
    // V is registered with size 2 although the shader declares three vectors; the test uses this
    // gap to see which of the two limits the write.
    auto ps = Shader(
        TContextShaderKind::PixelShader, UNIFORMS_FS,
        {TContextShaderVariable::Create("V", K::Vector, 0, 2),
         TContextShaderVariable::Create("F", K::Float, 0, 1),
         TContextShaderVariable::Create("F2", K::Float2, 0, 1),
         TContextShaderVariable::Create("I", static_cast<K>(TContextShaderVariableKindEx::Int4ByteArr), 0, 5),
         TContextShaderVariable::Create("Rows", K::Matrix, 0, 4),
         TContextShaderVariable::Create("M", K::Matrix, 0, 1)});
    Context()->SetShaders(vs.get(), ps.get());
    const auto program = static_cast<GLuint>(TVantrelContext::GetCurrentProgram()->Prog());
    // Reads the values back from GL, not from the engine's record of them. The location has to
    // name the element, as in "_V[1]", since GL returns one element per query.
    auto floats = [&](const char* AName, int ACount) {
        std::vector<float> values(static_cast<std::size_t>(ACount));
        glGetUniformfv(program, glGetUniformLocation(program, AName), values.data());
        return values;
    };

    // The third vector is past the registered size of 2, so _V[2] keeps the zeros that linking
    // gave it.
    Context()->SetShaderVariable("V", std::vector<TVector3D>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}});
    EXPECT_EQ(floats("_V[1]", 4), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(floats("_V[2]", 4), (std::vector<float>{0, 0, 0, 0}))
        << "no more vectors than the variable's size";
    // The sevens are filler: a Float takes x alone and a Float2 takes x and y, so they must reach
    // no uniform.
    Context()->SetShaderVariable("F", std::vector<TVector3D>{{0.5f, 7, 7, 7}});
    Context()->SetShaderVariable("F2", std::vector<TVector3D>{{0.25f, 0.75f, 7, 7}});
    EXPECT_EQ(floats("_F", 1), (std::vector<float>{0.5f}));
    EXPECT_EQ(floats("_F2", 2), (std::vector<float>{0.25f, 0.75f}));
    Context()->SetShaderVariableInt("I", {1, 2, 3, 4, 5});
    GLint ints[5] = {};
    // Array elements are queried one at a time, each by a location of its own.
    for (int i = 0; i < 5; ++i)
        glGetUniformiv(program, glGetUniformLocation(program, ("_I[" + std::to_string(i) + "]").c_str()),
                       &ints[i]);
    EXPECT_EQ(std::vector<GLint>(ints, ints + 5), (std::vector<GLint>{1, 2, 3, 4, 5}));

    TMatrix3D m = TMatrix3D::Identity;
    m.m12 = 2; // row 1, column 2
    m.m41 = 3; // the translation
    // As four vectors, the first is made of m11, m21, m31 and m41, which gives 1, 0, 0, 3 with the
    // translation at the end.
    Context()->SetShaderVariable("Rows", m, false);
    EXPECT_EQ(floats("_Rows[0]", 4), (std::vector<float>{1, 0, 0, 3}))
        << "the platform's rows of the transpose";
    Context()->SetShaderVariable("M", m, true);
    // As a real mat4 the values stay in the matrix's own order: m12 is number 1 and m41 number 12
    // of the sixteen.
    EXPECT_EQ(floats("_M", 16)[1], 2.0f);
    EXPECT_EQ(floats("_M", 16)[12], 3.0f);
    // A name the program does not have writes nothing and raises nothing.
    EXPECT_NO_THROW(Context()->SetShaderVariable("Missing", std::vector<TVector3D>{{1, 1, 1, 1}}));
    TShaderProgram::ActivateDefault();
}

// An enumeration field goes to the shader as its ordinal.
enum class TLightKind : std::uint8_t { Off, Spot = 7 };

// Mixes one-byte fields with floats, so the fields must be read at their own offsets and widths. A
// bool or enumeration taken as four bytes would pick up its neighbours.
struct TLightRecord {
    bool B;
    TLightKind N;
    float F;
    TAlphaColorF C;
};

struct TUnsupported {
    std::int32_t A;
};

// Wraps a record whose type has no shader counterpart, so that writing it fails at the field and
// not at the array.
struct TOddRecord {
    TUnsupported U;
};

// Bool and enumeration are both int uniforms here. The output combines the two elements, so one
// pixel checks all four fields of both.
constexpr const char* RECORDS_FS = R"(#version 430 compatibility
struct TLight { int _B; int _N; float _F; vec4 _C; };
uniform TLight _L[2];
out vec4 o_Color;
void main() {
  o_Color = vec4(float(_L[0]._B + _L[1]._B) * 0.5, float(_L[0]._N + _L[1]._N) / 255.0, _L[0]._F + _L[1]._F,
                 _L[0]._C.r + _L[1]._C.r);
}
)";

TEST_F(DrawPathGl, RecordArraysGoThroughTheFieldTables) {
    using K = TContextShaderVariableKind;
    // The writer finds a record's fields by its type at run time, so the table has to be
    // registered before the first write.
    RegisterRecordInfo(
        typeid(TLightRecord),
        TRecordInfo("TLightRecord", sizeof(TLightRecord),
                    {PLATFORM_RECORD_FIELD(TLightRecord, B), PLATFORM_RECORD_FIELD(TLightRecord, N),
                     PLATFORM_RECORD_FIELD(TLightRecord, F), PLATFORM_RECORD_FIELD(TLightRecord, C)}));
    RegisterRecordInfo(typeid(TOddRecord),
                       TRecordInfo("TOddRecord", sizeof(TOddRecord), {PLATFORM_RECORD_FIELD(TOddRecord, U)}));
    std::vector<TContextShaderVariable> variables;
    const auto intKind = static_cast<K>(TContextShaderVariableKindEx::Int4Byte);
    // Each field of each element is a variable of its own. "L[0].B" stands for the uniform
    // _L[0]._B, with an underscore on both parts.
    for (int i = 0; i < 2; ++i) {
        const std::string element = "L[" + std::to_string(i) + "].";
        variables.push_back(TContextShaderVariable::Create(element + "B", intKind, 0, 1));
        variables.push_back(TContextShaderVariable::Create(element + "N", intKind, 0, 1));
        variables.push_back(TContextShaderVariable::Create(element + "F", K::Float, 0, 1));
        variables.push_back(TContextShaderVariable::Create(element + "C", K::Vector, 0, 1));
    }
    auto vs = Shader(TContextShaderKind::VertexShader, PASS_VS);
    auto ps = Shader(TContextShaderKind::PixelShader, RECORDS_FS, variables);
    Context()->SetShaders(vs.get(), ps.get());
    const TLightRecord lights[2] = {{true, TLightKind::Spot, 0.25f, {0.5f, 0, 0, 1}},
                                    {true, TLightKind::Spot, 0.25f, {0.25f, 0, 0, 1}}};

    // The count is in elements, matching the two that the shader declares.
    Context()->SetShaderVariableArrayOfStruct("L", lights, 2);

    // Read by the shader: drawn over the whole target.
    const TVertexBuffer quad = [] {
        TVertexBuffer v({TVertexFormat::Vertex}, 4);
        const TPoint3D corners[] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        for (int i = 0; i < 4; ++i)
            v.SetVertex(i, corners[i]);
        return v;
    }();
    const TIndexBuffer indices = Quad();
    // A direct draw takes no material and uses the program set above, with the uniforms just
    // written.
    Context()->DirectDrawPrimitives(TPrimitivesKind::Triangles, quad.Buffer(), indices.Buffer(),
                                    quad.GetVertexDeclarations(), static_cast<int>(quad.VertexSize()), 4, 2,
                                    6);
    // Red is (1 + 1) * 0.5 = 1, or 255. Green is (7 + 7) / 255, or 14. Blue is 0.25 + 0.25 = 0.5,
    // or 128. Alpha is 0.5 + 0.25 = 0.75, or 191.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(8, 8), TRGBA{255, 14, 128, 191}, 1));

    // The draw ended with no program in use, so the shaders are set again before more variables
    // are written.
    Context()->SetShaders(vs.get(), ps.get());
    const TOddRecord odd[1] = {};
    try {
        Context()->SetShaderVariableArrayOfStruct("L", odd, 1);
        ADD_FAILURE() << "an unsupported field was written";
    } catch (const Exception& E) {
        EXPECT_EQ(std::string(E.what()),
                  "structure field \"L[0].U\" - type not supported in shader language!");
    }
    // This type never gets a field table, which must raise rather than write nothing.
    struct TUnregistered {
        int A;
    } unregistered[1] = {};
    EXPECT_THROW(Context()->SetShaderVariableArrayOfStruct("L", unregistered, 1), Exception);
    // In the designer the unsupported field is dropped silently, as failed draws are.
    TVantrelContext::InDesignTime = true;
    EXPECT_NO_THROW(Context()->SetShaderVariableArrayOfStruct("L", odd, 1));
    TShaderProgram::ActivateDefault();
}

constexpr const char* TEXTURE_FS = R"(#version 430 compatibility
uniform sampler2D _Tex;
out vec4 o_Color;
void main() { o_Color = texture(_Tex, vec2(0.5)); }
)";

TEST_F(DrawPathGl, TextureVariablesBindOnTheirUnit) {
    auto vs = Shader(TContextShaderKind::VertexShader, PASS_VS);
    auto ps = Shader(TContextShaderKind::PixelShader, TEXTURE_FS,
                     {TContextShaderVariable::Create("Tex", TContextShaderVariableKind::Texture, 0, 0)});
    Context()->SetShaders(vs.get(), ps.get());
    // A reference into the program's own table, valid only as long as the program is; its unit and
    // location are what the engine must use below.
    const TContextShaderVariable& variable = TVantrelContext::GetCurrentProgram()->Variables().at("Tex");
    TObjectPtr<TVantrelTexture> texture(TVantrelTexture::Create());
    texture->SetSize(2, 2);
    // Done first so that the texture has a GL handle to bind.
    texture->Initialize();

    Context()->SetShaderVariable("Tex", texture.get());

    EXPECT_EQ(texture->TextureUnit(), variable.TextureUnit);
    GLint sampler = -1;
    // A sampler uniform holds the number of a texture unit, not the name of a texture, so the two
    // are checked separately.
    glGetUniformiv(static_cast<GLuint>(TVantrelContext::GetCurrentProgram()->Prog()), variable.Index,
                   &sampler);
    EXPECT_EQ(sampler, variable.TextureUnit);
    GLint bound = 0;
    // The binding query answers for the active unit only, hence the switch. It goes past the
    // recorded state, which is reset right after.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(variable.TextureUnit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    VantrelTest::GlState().Reset();
    EXPECT_EQ(static_cast<std::uintptr_t>(bound), texture->Handle());
    TShaderProgram::ActivateDefault();
}

// Each fragment stores its own pixel in both volumes, red in one and blue in the other. If both
// variables shared one image unit, one volume would lack its colour.
constexpr const char* TWO_VOLUMES_FS = R"(#version 430 compatibility
layout(rgba8) writeonly uniform image3D _First;
layout(rgba8) writeonly uniform image3D _Second;
out vec4 o_Color;
void main() {
  ivec3 p = ivec3(gl_FragCoord.xy, 0);
  imageStore(_First, p, vec4(1.0, 0.0, 0.0, 1.0));
  imageStore(_Second, p, vec4(0.0, 0.0, 1.0, 1.0));
  o_Color = vec4(0.0);
}
)";

// Each writable volume is bound at the image unit its variable is given, so a program can write
// several.
TEST_F(DrawPathGl, EveryImageVariableWritesItsOwnVolume) {
    using K = TContextShaderVariableKind;
    auto vs = Shader(TContextShaderKind::VertexShader, PASS_VS);
    auto ps = Shader(TContextShaderKind::PixelShader, TWO_VOLUMES_FS,
                     {TContextShaderVariable::Create("First", K::Texture, 0, 0),
                      TContextShaderVariable::Create("Second", K::Texture, 0, 0)});
    std::vector<TObjectPtr<TVantrelTextureBitmap>> volumes;
    for (int i = 0; i < 2; ++i) {
        volumes.emplace_back(TVantrelTextureBitmap::Create());
        // Kind, format and size are set between BeginSetup and EndSetup. One slice is enough, as
        // the shader writes at depth 0 only.
        volumes[i]->BeginSetup();
        volumes[i]->SetKind(TVantrelTextureKind::ImageTexture3D);
        volumes[i]->SetComponents(TPixelFormatEx::RGBA8);
        volumes[i]->SetFormat(TPixelFormatEx::RGBA);
        volumes[i]->Set3DSize(SIZE, SIZE, 1);
        volumes[i]->EndSetup();
    }
    Context()->SetShaders(vs.get(), ps.get());
    Context()->SetShaderVariable("First", volumes[0]->Texture());
    Context()->SetShaderVariable("Second", volumes[1]->Texture());
    // Draws past the engine with the program set above. In the compatibility profile, writing
    // attribute 0 between glBegin and glEnd emits a vertex, so four calls make a strip over the
    // whole target.
    glBegin(GL_TRIANGLE_STRIP);
    for (const auto& [x, y] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}})
        glVertexAttrib3f(0, x, y, 0.0f);
    glEnd();
    TShaderProgram::ActivateDefault();
    // Image stores are not ordered with later texture reads by themselves; without the barrier the
    // data read back could be from before the writes.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    const std::uint8_t expected[2][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        volumes[i]->VantrelTexture()->RequestTextureData(bytes, size, 0);
        // One byte for each of four channels: 16 * 16 * 4 = 1024. Stops here on failure, because
        // the lookup below relies on this size.
        ASSERT_EQ(size, SIZE * SIZE * 4);
        // The byte offset of column 7 in row 5: (5 * 16 + 7) * 4 = 348.
        const std::size_t at = std::size_t(5 * SIZE + 7) * 4;
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(bytes[at + std::size_t(c)], expected[i][c]) << "volume " << i << " channel " << c;
    }
    // Image bindings are context state and outlast the program, so the units are emptied before
    // the volumes go away.
    for (GLuint unit = 0; unit < 8; ++unit)
        glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    VantrelTest::GlState().Reset();
}

// Needs no fixture: the function works on the text alone.
TEST(DrawPath, TextureIndexFromItsName) {
    // The prefix is matched in any letter case and the rest is read as a number. No number or
    // another prefix gives 0, while a minus sign is taken along, so "Texture-2" gives -2.
    const std::pair<const char*, int> cases[] = {{"Texture3", 3}, {"texture12", 12}, {"textureX", 0},
                                                 {"diffuse", 0},  {"TEXTURE", 0},    {"Texture-2", -2}};
    for (const auto& [name, index] : cases)
        EXPECT_EQ(TVantrelContext::GetTextureIndexByName(name), index) << name;
}

} // namespace
