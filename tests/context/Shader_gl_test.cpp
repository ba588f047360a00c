// Shader programs: linking with the fixed attribute locations, collecting uniforms, the
// uniform-block registry and its pushes seen in pixels.
#include "GlFixture.h"
#include "GlesContext.h"
#include "TestText.h"

#include "lib/context/Vantrel.Context.GLES.h"
#include "lib/context/Vantrel.Context.Shader.OpenGL.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace Vantrel;
using namespace Platform;
using VantrelTest::ShaderBytes;
using VantrelTest::TTestGlesContextClass;

namespace {

// A platform shader compiled through the program class, with its GLSL source's variables.
std::unique_ptr<TContextShader> MakeShader(TContextShaderKind AKind, GLenum AType, const std::string& AText,
                                           std::vector<TContextShaderVariable> AVariables = {}) {
    // AKind and AType name the same stage, once for the shader record and once for GL, so they
    // must agree. BuildShader gets false, which logs a compile error instead of throwing it, so a
    // broken source makes the later link fail.
    auto shader = std::make_unique<TContextShader>();
    shader->LoadFromData(
        "test", AKind, AText,
        {TContextShaderSource::Create(TContextShaderArch::GLSL, ShaderBytes(AText), std::move(AVariables))});
    shader->SetHandle(TShaderProgram::BuildShader(AType, ShaderBytes(AText), false));
    return shader;
}

// The quad's vertex shader without a layout location: linking places a_Position.
constexpr const char* UNPLACED_QUAD_VS = R"(#version 430 compatibility
in vec2 a_Position;
void main() { gl_Position = vec4(a_Position, 0.0, 1.0); }
)";

// What the shaders read, laid out as std140 places it.
struct TBlockData {
    // std140 puts the vec4 at 0 and the float at 16, aligns the vec2 to 8 bytes and so moves it
    // from 20 to 24, and starts the mat4 at 32, a multiple of 16. Reserved fills bytes 20 to 23,
    // and the whole record takes 96 bytes.
    float Color[4];
    float Scale;
    float Reserved;
    float Offset[2];
    float Matrix[16];
};
// Pins the C++ side at compile time; the first test compares the same offsets with those the
// driver reports.
static_assert(offsetof(TBlockData, Scale) == 16 && offsetof(TBlockData, Offset) == 24 &&
              offsetof(TBlockData, Matrix) == 32);

// Gives each test a 4 by 4 target to draw into and holds the platform shaders until tear-down,
// since programs get them as plain pointers. The programs themselves belong to the test that links
// them.
class ShaderGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        Target = std::make_unique<VantrelTest::TTestGlesTarget>(4, 4, false);
    }
    void TearDown() override {
        // The limits are static, so values set by one test would otherwise still hold in the next.
        TTestGlesContextClass::Limits = {};
        Shaders.clear();
        // GL puts off deleting a program while it is current, so none is left in use when the
        // target goes.
        VantrelTest::GlState().UseProgram(0);
        Target.reset();
        TGlTest::TearDown();
    }

    // Compiles both stages, stores them in Shaders and links them. The caller owns the returned
    // program. A link error leaves as an exception, with both shaders still held for TearDown.
    std::unique_ptr<TShaderProgram> Link(const std::string& AVertex, const std::string& AFragment,
                                         std::vector<TContextShaderVariable> AVertexVariables = {},
                                         std::vector<TContextShaderVariable> AFragmentVariables = {}) {
        Shaders.push_back(
            MakeShader(TContextShaderKind::VertexShader, GL_VERTEX_SHADER, AVertex, AVertexVariables));
        // Taken before the second push_back, which may move the unique_ptr inside the vector but
        // not the shader it points to.
        TContextShader* vs = Shaders.back().get();
        Shaders.push_back(
            MakeShader(TContextShaderKind::PixelShader, GL_FRAGMENT_SHADER, AFragment, AFragmentVariables));
        return TShaderProgram::Create(TVantrelContext::PlatformClass(), vs, Shaders.back().get());
    }

    // Covers the whole target with two triangles and returns one pixel, which is enough for
    // fragment shaders whose colour is the same everywhere. The program must read a_Position from
    // ATTRIB_VERTEX, the location that linking gives it.
    VantrelTest::TRGBA DrawQuad(TShaderProgram& AProgram) {
        Target->Context->BindDefaultBuffer();
        Target->Context->SetContextSize(0, 0, 4, 4);
        // Wipes what an earlier call drew, so a draw that fails cannot pass on the old pixel.
        Target->Context->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        auto& state = VantrelTest::GlState();
        // With the depth test off, no depth value left in the target can reject the quad.
        state.Disable(GL_DEPTH_TEST);
        state.BindVertexArray(0);
        // With no buffer bound, glVertexAttribPointer takes quad as an address in client memory;
        // with one bound, the same argument would be read as an offset into it.
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        AProgram.Use();
        // Pushed on every call, so data changed since the last draw arrives without being
        // registered again.
        AProgram.PushUniformBuffers();
        const float quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
        glEnableVertexAttribArray(ATTRIB_VERTEX);
        glVertexAttribPointer(ATTRIB_VERTEX, 2, GL_FLOAT, GL_FALSE, 0, quad);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        // The attribute still points at the local array, which is gone after the return, so no
        // later draw may fetch from it.
        glDisableVertexAttribArray(ATTRIB_VERTEX);
        TShaderProgram::ActivateDefault();
        VantrelTest::TRGBA pixel{};
        // Read while the target is still bound; GL completes the pending drawing before it hands
        // back the pixel.
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        Target->Context->UnbindDefaultBuffer();
        return pixel;
    }

    std::unique_ptr<VantrelTest::TTestGlesTarget> Target;
    std::vector<std::unique_ptr<TContextShader>> Shaders;
};

// Every member feeds the colour, so a wrong offset shows: red is Color[0] * Scale + Offset[0],
// green is Color[1] * Scale + Offset[1], and blue is Color[2] * Scale + Matrix[12].
constexpr const char* BLOCK_FS = R"(#version 430 compatibility
layout(std140) uniform ShaderData { vec4 u_Color; float u_Scale; vec2 u_Offset; mat4 u_M; };
out vec4 o_Color;
void main() { o_Color = vec4(u_Color.rgb * u_Scale + vec3(u_Offset, u_M[3][0]), 1.0); }
)";

TEST_F(ShaderGl, StdBlockOffsetsMatchTheRecordAndADrawReadsThePushedValues) {
    auto program = Link(UNPLACED_QUAD_VS, BLOCK_FS);
    ASSERT_TRUE(program->Available());
    // The source states no location, and a bound location takes effect only at link time, so a
    // match means the name was bound before linking.
    EXPECT_EQ(glGetAttribLocation(GLuint(program->Prog()), "a_Position"), ATTRIB_VERTEX);

    const GLuint prog = GLuint(program->Prog());
    const char* names[] = {"u_Color", "u_Scale", "u_Offset", "u_M"};
    GLuint indices[4];
    glGetUniformIndices(prog, 4, names, indices);
    GLint offsets[4];
    glGetActiveUniformsiv(prog, 4, indices, GL_UNIFORM_OFFSET, offsets);
    EXPECT_EQ(offsets[0], GLint(offsetof(TBlockData, Color)));
    EXPECT_EQ(offsets[1], GLint(offsetof(TBlockData, Scale)));
    EXPECT_EQ(offsets[2], GLint(offsetof(TBlockData, Offset)));
    EXPECT_EQ(offsets[3], GLint(offsetof(TBlockData, Matrix)));

    TBlockData data{};
    data.Color[0] = 0.5f;
    data.Color[1] = 0.25f;
    data.Scale = 2.0f;
    data.Offset[1] = 0.25f;
    data.Matrix[12] = 0.5f; // column 3, row 0
    // The entry refers to data rather than to a copy of its values, so data must outlive the draws
    // below.
    TUniformBufferStruct* entry = program->RegisterUniformBuffer("ShaderData", &data, sizeof data);
    ASSERT_NE(entry, nullptr);
    // Registering a known name again returns the existing entry; the null data and zero size do
    // not replace what it holds, as the next draw shows.
    EXPECT_EQ(program->RegisterUniformBuffer("ShaderData", nullptr, 0), entry);
    // Red is 0.5 * 2 + 0 = 1, or 255; green is 0.25 * 2 + 0.25 = 0.75, or 191; blue is 0 * 2 + 0.5
    // = 0.5, or 128. The tolerance of 2 absorbs rounding.
    EXPECT_TRUE(VantrelTest::PixelNear(DrawQuad(*program), {255, 191, 128, 255}, 2));
    // Changed values reach the next draw.
    data.Scale = 1.0f;
    // With Scale at 1, red is 0.5, green is 0.25 + 0.25 and blue stays at 0.5, so the three
    // channels meet at 128.
    EXPECT_TRUE(VantrelTest::PixelNear(DrawQuad(*program), {128, 128, 128, 255}, 2));
}

// Block A holds red and B holds blue, while the shader shows b alone. If B were ever fed from A's
// binding point, the pixel would turn red.
TEST_F(ShaderGl, BlocksRebindAfterAnEarlierOneIsRemoved) {
    auto program = Link(UNPLACED_QUAD_VS, R"(#version 430 compatibility
layout(std140) uniform A { vec4 a; };
layout(std140) uniform B { vec4 b; };
out vec4 o_Color;
void main() { o_Color = a * 0.0 + b; }
)");
    const float a[4] = {1, 0, 0, 1}, b[4] = {0, 0, 1, 1};
    TUniformBufferStruct* first = program->RegisterUniformBuffer("A", a, sizeof a);
    TUniformBufferStruct* second = program->RegisterUniformBuffer("B", b, sizeof b);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(VantrelTest::PixelNear(DrawQuad(*program), {0, 0, 255, 255}, 0));
    // Removing A makes B the first entry, so its binding point changes from 1 to 0 and the program
    // has to be told before the next draw.
    program->UnregisterUniformBufferByName("A");
    // The entry of B did not move.
    EXPECT_EQ(program->GetUniformBufferByName("B"), second);
    // Block names are matched by case, as in GLSL: "b" is not "B", and a name that is not found
    // gives -1.
    EXPECT_EQ(program->IndexOfUniformBuffer("b"), -1);
    EXPECT_TRUE(VantrelTest::PixelNear(DrawQuad(*program), {0, 0, 255, 255}, 0));
    const GLuint index = glGetUniformBlockIndex(GLuint(program->Prog()), "B");
    GLint binding = -1;
    // Asks the driver instead of the registry, because the pixel alone would also be right if B
    // had kept its old binding point.
    glGetActiveUniformBlockiv(GLuint(program->Prog()), index, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 0);
}

// Covers two kinds of refusal: a null result, and an exception with a message for the limit that
// was hit. Neither may change the number of entries.
TEST_F(ShaderGl, RegistrationFollowsTheDriversLimits) {
    auto program = Link(UNPLACED_QUAD_VS, BLOCK_FS);
    TBlockData data{};
    // A vertex limit of 1 already refuses the first block, quietly and with the registry still
    // empty.
    TTestGlesContextClass::Limits.VertexBlocks = 1;
    EXPECT_EQ(program->RegisterUniformBuffer("ShaderData", &data, sizeof data), nullptr);
    EXPECT_EQ(program->UniformBufferCount(), 0);
    struct TCase {
        int Vertex, Fragment, Size, Registered;
        const char* Message;
    };
    // In the first two rows a limit of 2 admits two blocks and the third raises. In the last row
    // the registry is empty, but the 96 bytes of TBlockData exceed the 64 allowed.
    const TCase cases[] = {
        {2, 15, 65536, 2,
         "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded"},
        {15, 2, 65536, 2,
         "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded"},
        {15, 15, 64, 0, "failed to register uniform buffer - maximum uniform block size exceeded"},
    };
    for (const TCase& c : cases) {
        // Clearing first makes the count start at zero, so c.Registered is the exact number
        // expected at the end of the round.
        program->ClearUniformBuffers();
        TTestGlesContextClass::Limits = {c.Vertex, c.Fragment, c.Size};
        // These names do not occur in BLOCK_FS, yet they are registered and count towards the
        // limits.
        for (int i = 0; i < c.Registered; ++i)
            program->RegisterUniformBuffer("Block" + std::to_string(i), &data, 16);
        try {
            program->RegisterUniformBuffer("ShaderData", &data, sizeof data);
            // ADD_FAILURE lets the remaining rows run, where FAIL would leave the test.
            ADD_FAILURE() << c.Message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        EXPECT_EQ(program->UniformBufferCount(), c.Registered);
    }
}

TEST_F(ShaderGl, LinkFailureCarriesTheDriversMessage) {
    TLogCapture log;
    try {
        // missing() is declared but has no body, which compiles and can fail only when the stages
        // are linked.
        Link(UNPLACED_QUAD_VS, R"(#version 430 compatibility
vec4 missing();
out vec4 o_Color;
void main() { o_Color = missing(); }
)");
        FAIL() << "linked";
    } catch (const EContext3DException& e) {
        const std::string message = e.what();
        // rfind with position 0 tests for a prefix. What follows is the driver's own wording, so
        // only the name of the missing function is looked for in it.
        EXPECT_EQ(message.rfind("cannot create shader program: TOpenGLShaderProgram - ", 0), 0u) << message;
        EXPECT_NE(message.find("missing"), std::string::npos) << message;
    }
    EXPECT_TRUE(log.Contains("[Context Exception]: cannot create shader program: TOpenGLShaderProgram"));
}

TEST_F(ShaderGl, CompileErrorsRaiseOnlyAtDesignTime) {
    // The identifier nothing is undeclared, so this source is rejected by the compiler in either
    // stage.
    const std::string broken = "#version 430 compatibility\nvoid main() { gl_Position = nothing; }\n";
    TLogCapture log;
    GLuint shader = 0;
    // With false the error goes to the log and the call returns a shader name, which the test has
    // to delete; with true the same source throws.
    EXPECT_NO_THROW(shader =
                        GLuint(TShaderProgram::BuildShader(GL_VERTEX_SHADER, ShaderBytes(broken), false)));
    EXPECT_TRUE(
        log.Contains("[Shader Compile Exception]: Cannot create Vertex-Shader for 'TOpenGLShaderProgram':"));
    glDeleteShader(shader);
    EXPECT_THROW(TShaderProgram::BuildShader(GL_FRAGMENT_SHADER, ShaderBytes(broken), true),
                 EContext3DException);
    // Empties GL's error queue, so nothing raised here is blamed on a later check.
    VantrelTest::DrainGlErrors();
}

// A raised compile error leaves no shader behind: the names around the failed one are free.
TEST_F(ShaderGl, ARaisedCompileErrorFreesTheShader) {
    const std::string broken = "#version 430 compatibility\nvoid main() { gl_Position = nothing; }\n";
    // Creating and deleting a shader shows which name the driver gives out next. One leaked by the
    // failed build would be expected at or just after it, hence the four names probed below.
    const GLuint before = glCreateShader(GL_VERTEX_SHADER);
    glDeleteShader(before);
    EXPECT_THROW(TShaderProgram::BuildShader(GL_VERTEX_SHADER, ShaderBytes(broken), true),
                 EContext3DException);
    for (GLuint name = before; name < before + 4; ++name)
        EXPECT_FALSE(glIsShader(name)) << name;
    VantrelTest::DrainGlErrors();
}

// Errors left after compiling are reported with the message of the stage that was compiled, and a
// raised report frees the shader.
TEST_F(ShaderGl, TheContextReportsTheStageThatFailed) {
    // The three sources are valid, so the exception comes from the GL error planted before
    // compiling, and Type decides which message it carries.
    struct TCase {
        GLenum Type;
        const char* Message;
        const char* Code;
    };
    const TCase cases[] = {
        {GL_VERTEX_SHADER, "cannot create the vertex shader of TVantrelContext",
         "#version 430 compatibility\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {GL_FRAGMENT_SHADER, "cannot create the pixel shader of TVantrelContext",
         "#version 430 compatibility\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n"},
        {GL_GEOMETRY_SHADER, "cannot create the geometry shader of TVantrelContext",
         "#version 430 compatibility\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
         "void main() { EmitVertex(); }\n"},
    };
    // InDesignTime is static and shared with the other tests, so its value is put back after the
    // loop.
    const bool designTime = TVantrelContext::InDesignTime;
    TVantrelContext::InDesignTime = true;
    for (const TCase& c : cases) {
        const GLuint before = glCreateShader(GL_VERTEX_SHADER);
        glDeleteShader(before);
        glEnable(0xFFFF); // leaves an error for the check after compiling
        try {
            TVantrelContext::BuildShader(c.Type, ShaderBytes(std::string(c.Code) + '\0'));
            ADD_FAILURE() << "no error for " << c.Message;
        } catch (const EContext3DException& e) {
            // Compares the beginning only, as the message may go on after the part that names the
            // stage.
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
        for (GLuint name = before; name < before + 4; ++name)
            EXPECT_FALSE(glIsShader(name)) << c.Message << " " << name;
    }
    TVantrelContext::InDesignTime = designTime;
    VantrelTest::DrainGlErrors();
}

TEST_F(ShaderGl, VariablesTakeProgramNamesUnitsAndArraySizes) {
    using K = TContextShaderVariableKind;
    // Each declared uniform contributes to an output, because a linker may drop unused ones and
    // they would then have no location. The variables leave out the underscore that the GLSL names
    // carry, also within a path: "L.P" stands for _L._P.
    auto program = Link(R"(#version 430 compatibility
in vec2 a_Position;
uniform sampler2D _Tex1;
uniform sampler2D _Tex2;
uniform mat4 _Bones[4];
struct TL { vec4 _P; };
uniform TL _L;
out vec4 v;
void main() {
  v = texture(_Tex1, a_Position) + texture(_Tex2, a_Position) + _Bones[3][0] + _L._P;
  gl_Position = vec4(a_Position, 0.0, 1.0);
}
)",
                        R"(#version 430 compatibility
uniform sampler2D _Tex3;
in vec4 v;
out vec4 o_Color;
void main() { o_Color = v + texture(_Tex3, vec2(0.5)); }
)",
                        {TContextShaderVariable::Create("Tex1", K::Texture, 0, 0),
                         TContextShaderVariable::Create("Tex2", K::Texture, 0, 0),
                         TContextShaderVariable::Create("Bones", K::Matrix, 0, 1),
                         TContextShaderVariable::Create("L.P", K::Vector, 0, 1),
                         TContextShaderVariable::Create("Unused", K::Float, 0, 1)},
                        {TContextShaderVariable::Create("Tex3", K::Texture, 0, 0)});
    const auto& variables = program->Variables();
    // Units are handed out across both stages: the vertex shader's textures take 1 and 2, and the
    // pixel shader's goes on with 3.
    EXPECT_EQ(variables.at("Tex1").TextureUnit, 1);
    EXPECT_EQ(variables.at("Tex2").TextureUnit, 2);
    EXPECT_EQ(variables.at("Tex3").TextureUnit, 3);
    EXPECT_EQ(variables.at("Tex3").ShaderKind, int(TContextShaderKindEx::PixelShader));
    // Created with size 1; the 4 comes from the array as the linked program declares it.
    EXPECT_EQ(variables.at("Bones").Size, 4);
    EXPECT_GE(variables.at("L.P").Index, 0);
    // A variable that the GLSL source does not have stays in the map, marked by -1, and does not
    // make linking fail.
    EXPECT_EQ(variables.at("Unused").Index, -1);
    // The lookup ignores case, since the source spells the name _Bones, and it takes the array by
    // its first element.
    EXPECT_EQ(GetUniformSize(program.get(), "_BONES[0]"), 4);
}

// A draw's matrix reaches the program it was set on, whichever program is in use, and using the
// program in use again keeps it without a switch.
TEST_F(ShaderGl, DrawMatricesReachTheirProgramWhicheverIsInUse) {
    constexpr const char* MATRIX_VS = R"(#version 430 compatibility
in vec2 a_Position;
uniform mat4 _M;
void main() { gl_Position = _M * vec4(a_Position, 0.0, 1.0); }
)";
    constexpr const char* WHITE_FS = R"(#version 430 compatibility
out vec4 o_Color;
void main() { o_Color = vec4(1.0); }
)";
    auto first = Link(MATRIX_VS, WHITE_FS);
    auto second = Link(MATRIX_VS, WHITE_FS);
    auto& state = VantrelTest::GlState();
    // Reads the value back from the driver, so a matrix that was merely remembered on the CPU
    // would not pass. GL writes 16 floats starting at m11.
    const auto read = [](const TShaderProgram& AProgram) {
        const auto name = static_cast<GLuint>(AProgram.Prog());
        TMatrix3D value;
        glGetUniformfv(name, glGetUniformLocation(name, "_M"), &value.m11);
        return value;
    };
    const TMatrix3D moved = TMatrix3D::CreateTranslation({1, 2, 3});
    const TMatrix3D scaled = TMatrix3D::CreateScaling({2, 3, 4});
    // As a frame's draws: a released program stays in use for the next.
    const Platform::Gl::TKeptDrawBindings frame;
    // In each round one matrix goes to the program in use and the other to a program that is not,
    // and the second round swaps the roles.
    for (TShaderProgram* inUse : {second.get(), first.get()}) {
        SCOPED_TRACE(inUse == first.get() ? "the first in use" : "the second in use");
        inUse->Use();
        first->SetDrawMatrix(0, "_M", moved);
        second->SetDrawMatrix(0, "_M", scaled);
        EXPECT_EQ(read(*first), moved);
        EXPECT_EQ(read(*second), scaled);
        // Setting a matrix on the other program must not leave that one current.
        EXPECT_EQ(state.Program(), static_cast<GLuint>(inUse->Prog()));
        // Swapped for the next round, so that each program is set both in use and not.
        first->SetDrawMatrix(0, "_M", scaled);
        second->SetDrawMatrix(0, "_M", moved);
        EXPECT_EQ(read(*first), scaled);
        EXPECT_EQ(read(*second), moved);
        // Releasing under the frame object only marks the program; it stays current in GL. Using
        // it again clears the mark and issues no call, so the counter must stand still.
        state.ReleaseProgram();
        const std::uint64_t calls = state.IssuedCalls();
        inUse->Use();
        EXPECT_FALSE(state.ProgramReleased());
        EXPECT_EQ(state.IssuedCalls(), calls);
        EXPECT_EQ(state.Program(), static_cast<GLuint>(inUse->Prog()));
    }
}

TEST_F(ShaderGl, ProgramsOfADeletedShaderLeaveTheList) {
    std::vector<TShaderProgram*> programs;
    auto* saved = TVantrelContext::FPrograms;
    // Points the shared list at a local one, so the removal works on just the two programs made
    // here; the old list is put back at the end.
    TVantrelContext::FPrograms = &programs;
    // The list holds plain pointers, so the unique_ptr gives up its ownership.
    programs.push_back(Link(UNPLACED_QUAD_VS, BLOCK_FS).release());
    const std::uint64_t firstVS = programs.back()->VS();
    programs.push_back(Link(UNPLACED_QUAD_VS, BLOCK_FS).release());
    // Makes the program about to be removed the current one, to see that the removal clears this
    // pointer as well.
    TVantrelContext::FCurrentProgram = programs.front();
    // Each Link compiles its own vertex shader, so although the sources are equal, just the first
    // program matches this handle.
    RemoveProgramsUsingShader(firstVS);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_NE(programs.front()->VS(), firstVS);
    EXPECT_EQ(TVantrelContext::FCurrentProgram, nullptr);
    for (TShaderProgram* program : programs)
        delete program;
    TVantrelContext::FPrograms = saved;
}

} // namespace
