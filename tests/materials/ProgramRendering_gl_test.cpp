// What the default fragment program computes, seen in pixels: a screen-filling quad drawn with
// the generated programs and a "ShaderData" block filled at the offsets the driver reports.
#include "GLSLTestSupport.h"
#include "GlFixture.h"
#include "MaterialSwitches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using VantrelTest::PixelNear;
using VantrelTest::TDefineSet;
using VantrelTest::TRGBA;

namespace {

// Draws with generated shader programs and compares one pixel read back from a small target with a
// colour worked out on the CPU. Draw is the usual path: it builds a program from a define set,
// lets the case fill the uniform block, uploads it, draws the quad and reads the pixel.
// EvaluateWithPbrLibrary instead cuts the library functions out of a generated fragment text and
// runs one expression through a main of its own. The block has to be filled after the program is
// built, because its offsets come from that program, and before the upload. Both paths share the
// state object behind GlState and unbind their program before they return.
class ProgramRenderingGl : public VantrelTest::TGlTest {};

// The block's bytes, written member by member at the driver's std140 offsets.
class TShaderDataBlock {
public:
    // Asks the driver for the block's size, so the buffer fits whatever layout this program has.
    // AProgram has to be linked already, since the block index and the offsets exist only then.
    explicit TShaderDataBlock(GLuint AProgram) : FProgram(AProgram) {
        const GLuint index = glGetUniformBlockIndex(AProgram, "ShaderData");
        GLint size = 0;
        glGetActiveUniformBlockiv(AProgram, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        // Zero is the starting value of each member, so a case writes only what it needs: with no
        // further call the light count, the fog mode and the option bits are 0.
        FBytes.assign(size_t(size), 0);
        // With identity matrices a quad given in [-1, 1] reaches clip space unchanged, and world
        // positions equal the vertex positions. The identity also reads the same by rows or by
        // columns.
        for (const char* matrix : {"_ModelMatrix", "_ModelNormalMatrix", "_ViewMatrix", "_ProjectionMatrix"})
            Floats(matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        Floats("_Material[0]._Features", {1, 0, 0, 0}); // full opacity
        Floats("_Brightness", {1});
    }

    // Copies the values as one run of bytes from the member's offset. That suits a scalar, a
    // vector or a mat4 (four vec4 columns, 64 bytes), but std140 spaces the elements of a scalar
    // array 16 bytes apart, so those have to be named one by one. The caller must pass no more
    // values than the member holds.
    void Floats(const char* AName, std::initializer_list<float> AValues) {
        std::memcpy(&FBytes[Offset(AName)], AValues.begin(), AValues.size() * sizeof(float));
    }
    // Integers need their own writer because the bytes are copied unconverted: 1 as an int is
    // 0x00000001, while 1.0f is 0x3F800000.
    void Int(const char* AName, std::int32_t AValue) {
        std::memcpy(&FBytes[Offset(AName)], &AValue, sizeof AValue);
    }
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

private:
    // Looks up a member by its full name, array indices included. A name the program does not know
    // records a test failure and yields offset 0, so the run goes on but is already marked as
    // failed. EXPECT is used because ASSERT cannot leave a function that returns a value.
    size_t Offset(const char* AName) const {
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(FProgram, 1, &AName, &index);
        EXPECT_NE(index, GL_INVALID_INDEX) << AName;
        GLint offset = 0;
        if (index != GL_INVALID_INDEX)
            glGetActiveUniformsiv(FProgram, 1, &index, GL_UNIFORM_OFFSET, &offset);
        return size_t(offset);
    }

    // Borrowed for the offset queries; Draw deletes the program, so no member may be written after
    // that.
    GLuint FProgram;
    std::vector<std::uint8_t> FBytes;
};

// One draw: the defines that shape the program and the callback that fills its block. Setup has to
// be set, as Draw calls it without a check and an empty std::function throws.
struct TDraw {
    TDefineSet Defines;
    std::function<void(TShaderDataBlock&)> Setup;
    // Given to the whole quad as a constant attribute, so the fragments all sample the same point.
    float TexCoord[2] = {0, 0};
};

// A discarded fragment leaves this colour in the target, which is how the cases recognise a
// discard.
constexpr TRGBA BACKGROUND = {0, 0, 255, 255};

// Draws the quad (normal +z, tangent +x) into a 4 x 4 target cleared to BACKGROUND and returns pixel (1, 1).
// Texture unit 0 holds a 2 x 2 picture: red, green in the bottom row, blue, white above (nearest filtering).
TRGBA Draw(const TDraw& ADraw) {
    const VantrelTest::TGeneratedPrograms texts = VantrelTest::TProgramBuilders(ADraw.Defines).Generate();
    const GLuint program = VantrelTest::BuildProgram(texts.Vertex, texts.Fragment);
    // Setup runs here, after linking, because the same member can lie at another offset in a
    // program built from other defines.
    TShaderDataBlock block(program);
    ADraw.Setup(block);

    auto& state = VantrelTest::GlState();
    GLuint buffer = 0, texture = 0;
    glGenBuffers(1, &buffer);
    state.BindBuffer(GL_UNIFORM_BUFFER, buffer);
    // Uploads the finished bytes once; a change to the block after this line would not reach the
    // shader.
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(block.Bytes().size()), block.Bytes().data(), GL_STATIC_DRAW);
    // Binding point 0 is where a uniform block reads when neither the shader nor the program
    // assigns it another.
    state.BindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
    const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    glGenTextures(1, &texture);
    state.ActiveTexture(0);
    state.BindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The default minifying filter expects mipmaps, and with level 0 alone the texture would be
    // incomplete. Nearest filtering also returns pure texel colours that can be compared exactly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    VantrelTest::TGlTarget target(4, 4);
    target.Bind();
    glClearColor(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f,
                 BACKGROUND[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With depth test and blending off, the fragment's output lands in the target as it is, alpha
    // included, so the pixel can be compared with the computed colour.
    state.Disable(GL_DEPTH_TEST);
    state.Disable(GL_BLEND);
    state.ActiveTexture(0);
    state.BindTexture(GL_TEXTURE_2D, texture); // the target's set-up used unit 0 too
    state.UseProgram(program);
    // A uniform or attribute that this define set leaves out of the program has location -1. The
    // same check guards the optional attributes below.
    if (const GLint sampler = glGetUniformLocation(program, "_Texture0"); sampler >= 0)
        glUniform1i(sampler, 0);
    // With no array buffer bound, the last argument of glVertexAttribPointer is an address in
    // client memory; with one bound it would be taken as an offset into that buffer.
    state.BindVertexArray(0);
    state.BindBuffer(GL_ARRAY_BUFFER, 0);
    // Two triangles that together cover the clip square at z = 0.
    const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    const GLint position = glGetAttribLocation(program, "a_Position");
    glEnableVertexAttribArray(GLuint(position));
    glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 0, quad);
    // Attributes without arrays take their current value: one texture coordinate, white, and
    // the identity as the instance matrix (one attribute per column).
    if (const GLint coord = glGetAttribLocation(program, "a_TexCoord0"); coord >= 0)
        glVertexAttrib2f(GLuint(coord), ADraw.TexCoord[0], ADraw.TexCoord[1]);
    if (const GLint color = glGetAttribLocation(program, "a_Color"); color >= 0)
        glVertexAttrib4f(GLuint(color), 1, 1, 1, 1);
    if (const GLint normal = glGetAttribLocation(program, "a_Normal"); normal >= 0)
        glVertexAttrib3f(GLuint(normal), 0, 0, 1);
    if (const GLint tangent = glGetAttribLocation(program, "a_Tangent"); tangent >= 0)
        glVertexAttrib3f(GLuint(tangent), 1, 0, 0);
    // A mat4 attribute takes four consecutive locations starting at the reported one. The
    // comparisons become 0 or 1, so column 2 is written as (0, 0, 1, 0).
    if (const GLint model = glGetAttribLocation(program, "a_ModelMatrix"); model >= 0)
        for (GLuint column = 0; column < 4; ++column)
            glVertexAttrib4f(GLuint(model) + column, column == 0, column == 1, column == 2, column == 3);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // The array pointer refers to the local quad, so the array is switched off before that memory
    // goes out of scope.
    glDisableVertexAttribArray(GLuint(position));
    const TRGBA pixel = target.PixelRGBA(1, 1);
    target.Unbind();

    // Everything is unbound before it is deleted; a program still in use would only be marked for
    // deletion by GL.
    state.UseProgram(0);
    state.BindTexture(GL_TEXTURE_2D, 0);
    state.BindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
    state.BindBuffer(GL_UNIFORM_BUFFER, 0);
    state.DeleteTextures(1, &texture);
    state.DeleteBuffers(1, &buffer);
    state.DeleteProgram(program);
    return pixel;
}

// Turns a colour into the bytes an 8-bit target would hold: clamped to [0, 1], scaled and rounded.
// For example 0.25 gives 63.75 and so 64, and 1.5 gives 255.
TRGBA RgbaBytes(double AR, double AG, double AB, double AA) {
    const auto byte = [](double AValue) {
        return std::uint8_t(std::lround(std::clamp(AValue, 0.0, 1.0) * 255));
    };
    return {byte(AR), byte(AG), byte(AB), byte(AA)};
}

// An unlit material of diffuse colour (0.5, 0.25, 0, alpha): its colour is the sum of the four
// material colours times the base colour, 0.25, 0.0625, 0.
void SetUnlitDiffuse(TShaderDataBlock& ABlock, float AAlpha = 1) {
    // The other three material colours stay at the block's zeros, so the sum is the diffuse colour
    // alone and the result is its square: 0.5 * 0.5 = 0.25 and 0.25 * 0.25 = 0.0625. Alpha is not
    // squared.
    ABlock.Floats("_Material[0]._Diffuse", {0.5f, 0.25f, 0, AAlpha});
}

} // namespace

// The colour of one fragment computed by AExpression with the physically based library in scope.
TRGBA EvaluateWithPbrLibrary(const std::string& AExpression) {
    // The library is taken from a real generated fragment program, so the test runs the text that
    // materials get and not a copy of it.
    const std::string fragment = VantrelTest::TProgramBuilders({"LIGHTING", "PBR"}).Generate().Fragment;
    // The slice runs from the library's first constant to the end of toneMap. Both markers are
    // matched literally, so a change to either line in the generated text has to be repeated here.
    const std::size_t begin = fragment.find("const float PBR_PI");
    const std::size_t last = fragment.find("vec3 toneMap(vec3 color, in float exposure){");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(last, std::string::npos);
    // EXPECT does not leave the function, and substr with npos as its start would throw, so a
    // missing marker returns an all-zero pixel after the failure is recorded.
    if (begin == std::string::npos || last == std::string::npos)
        return {};
    // Finds the first closing brace that stands alone at the start of a line after toneMap's
    // header, which skips indented braces. The pattern is 5 characters long, and adding 5 keeps
    // the brace and its line end in the slice.
    const std::size_t end = fragment.find("\r\n}\r\n", last) + 5;
    // The position attribute has a fixed location 0, so the draw below needs no lookup. The
    // expression becomes the whole body of main, and its result must be a vec4.
    const GLuint program =
        VantrelTest::BuildProgram("#version 430 compatibility\nlayout(location = 0) in vec2 a_Position;\n"
                                  "void main() { gl_Position = vec4(a_Position, 0.0, 1.0); }\n",
                                  "#version 430 compatibility\n" + fragment.substr(begin, end - begin) +
                                      "out vec4 o_Color;\nvoid main() { o_Color = " + AExpression + "; }\n");
    auto& state = VantrelTest::GlState();
    VantrelTest::TGlTarget target(1, 1);
    target.Bind();
    state.Disable(GL_DEPTH_TEST);
    state.Disable(GL_BLEND);
    state.UseProgram(program);
    state.BindVertexArray(0);
    state.BindBuffer(GL_ARRAY_BUFFER, 0);
    // One oversized triangle covers the clip square: its corners (3, -1) and (-1, 3) lie outside,
    // and the edge between them passes through (1, 1).
    const float quad[] = {-1, -1, 3, -1, -1, 3};
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisableVertexAttribArray(0);
    // The target clamps and rounds to bytes, so an expression is only told apart within [0, 1] and
    // in steps of 1/255.
    const TRGBA pixel = target.PixelRGBA(0, 0);
    target.Unbind();
    state.UseProgram(0);
    state.DeleteProgram(program);
    return pixel;
}

// The tone fit and the sheen terms the library carries beside the steps that use it, against the
// same formulas on the CPU.
TEST_F(ProgramRenderingGl, TheSecondToneFitAndTheSheenTermsFollowTheirFormulas) {
    // The reference for toneMapACES_Hill: a matrix into the fitting space, a rational curve on
    // each channel, a matrix back and a final clamp.
    const auto aces = [](std::array<double, 3> AColor) {
        // GLSL's mat3 takes its arguments column by column.
        const double in[3][3] = {
            {0.59719, 0.07600, 0.02840}, {0.35458, 0.90834, 0.13383}, {0.04823, 0.01566, 0.83777}};
        const double out[3][3] = {
            {1.60475, -0.10208, -0.00327}, {-0.53108, 1.10813, -0.07276}, {-0.07367, -0.00605, 1.07602}};
        std::array<double, 3> v{}, fitted{}, result{};
        // The first index is the column, as the tables are written in GLSL's order, so row r of
        // the product sums in[c][r] over c. Swapping the indices would multiply by the transposed
        // matrix.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                v[r] += in[c][r] * AColor[c];
        for (int i = 0; i < 3; ++i)
            fitted[i] =
                (v[i] * (v[i] + 0.0245786) - 0.000090537) / (v[i] * (0.983729 * v[i] + 0.4329510) + 0.238081);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                result[r] += out[c][r] * fitted[c];
            // The second matrix has negative entries, so a channel can leave [0, 1] and has to be
            // clamped here.
            result[r] = std::clamp(result[r], 0.0, 1.0);
        }
        return result;
    };
    // The first colour lies within [0, 1]; the second has a red of 1.5, to cover input brighter
    // than the target can show.
    for (const std::array<double, 3> colour : {std::array<double, 3>{0.2, 0.5, 0.9}, {1.5, 0.05, 0.3}}) {
        const std::array<double, 3> expected = aces(colour);
        // std::to_string writes a fixed decimal point and six digits, 0.2 as 0.200000, which GLSL
        // reads as a floating-point literal.
        const TRGBA pixel =
            EvaluateWithPbrLibrary("vec4(toneMapACES_Hill(vec3(" + std::to_string(colour[0]) + ", " +
                                   std::to_string(colour[1]) + ", " + std::to_string(colour[2]) + ")), 1.0)");
        EXPECT_TRUE(PixelNear(pixel, RgbaBytes(expected[0], expected[1], expected[2], 1), 1)) << colour[0];
    }

    // Sheen at roughness 0.5 (alphaG 0.25), NdotL 0.8, NdotV 0.6, NdotH 0.9.
    const auto helper = [](double x, double alphaG) {
        // The weight between the two sets of coefficients: for alphaG 0.25 it is 0.75 * 0.75 =
        // 0.5625, so the first pair mixes to about 23.67.
        const double t = (1 - alphaG) * (1 - alphaG);
        const auto mix = [t](double a, double b) { return a + (b - a) * t; };
        return mix(21.5473, 25.3245) / (1 + mix(3.82987, 3.32435) * std::pow(x, mix(0.19823, 0.16801))) +
               mix(-1.97760, -1.27393) * x + mix(-4.32054, -4.85967);
    };
    // Below 0.5 the curve is used directly; from 0.5 on it is mirrored about that point, so 0.8
    // uses 2 * helper(0.5) - helper(0.2). At 0.5 itself both branches give helper(0.5), so there
    // is no jump.
    const auto lambda = [&](double cosTheta, double alphaG) {
        return std::abs(cosTheta) < 0.5 ? std::exp(helper(cosTheta, alphaG))
                                        : std::exp(2 * helper(0.5, alphaG) - helper(1 - cosTheta, alphaG));
    };
    const double alphaG = 0.25;
    const double visibility =
        std::clamp(1 / ((1 + lambda(0.6, alphaG) + lambda(0.8, alphaG)) * (4 * 0.6 * 0.8)), 0.0, 1.0);
    // The factor 1 - 0.81 is the squared sine for NdotH 0.9. The exponent is 0.5 / 0.25 = 2, so
    // the value is 6 * 0.0361 / (2 * pi), about 0.0345 or byte 9.
    const double distribution = (2 + 1 / alphaG) * std::pow(1 - 0.81, 0.5 / alphaG) / (2 * 3.141592653589793);
    // One draw checks three results, one per colour channel. The shader functions take the
    // roughness 0.5, while the formulas above use its square, 0.25.
    const TRGBA pixel = EvaluateWithPbrLibrary("vec4(V_Sheen(0.8, 0.6, 0.5), D_Charlie(0.5, 0.9), "
                                               "BRDF_specularSheen(vec3(1.0), 0.5, 0.8, 0.6, 0.9).x, 1.0)");
    EXPECT_TRUE(PixelNear(pixel, RgbaBytes(visibility, distribution, visibility * distribution, 1), 1))
        << visibility << " " << distribution;
}

// The eye is about 1.0607 from the pixel but only 1 away along z, and the test tells the two
// apart: linear fog gives a blue of 135 by distance and would give 128 by depth, more than the
// tolerance of 2.
TEST_F(ProgramRenderingGl, FogMixesTowardsItsColourByMode) {
    // Pixel (1, 1) of the 4 x 4 quad lies at (-0.25, -0.25, 0); the eye at (0, 0, 1).
    const double distance = std::sqrt(0.125 + 1.0);
    const double density = 0.5;
    struct TCase {
        const char* Name;
        std::int32_t Mode;
        double Fog; // the share of the surface colour that stays
    };
    // Bit 1 switches fog on, and 2, 4 and 8 choose the curve. With the distance 1.0607 and density
    // 0.5 the shares that stay are about 0.470 for linear, 0.588 for exponential and 0.755 for
    // squared exponential.
    const TCase cases[] = {
        {"off", 0, 1.0},
        {"enabled without a mode bit: squared exponential", 1,
         std::exp(-(distance * density) * (distance * density))},
        {"linear", 1 | 2, (2.0 - distance) / (2.0 - 0.0)},
        {"exponential", 1 | 4, std::exp(-distance * density)},
        {"squared exponential", 1 | 8, std::exp(-(distance * density) * (distance * density))},
    };
    for (const TCase& c : cases) {
        const TRGBA pixel = Draw({{"CLIPPINGPLANE"}, [&](TShaderDataBlock& ABlock) {
                                      SetUnlitDiffuse(ABlock);
                                      ABlock.Floats("_EyePos", {0, 0, 1, 1});
                                      ABlock.Int("_FogMode", c.Mode);
                                      ABlock.Floats("_FogDensity", {float(density)});
                                      ABlock.Floats("_FogStart", {0});
                                      ABlock.Floats("_FogEnd", {2});
                                      ABlock.Floats("_FogColor", {0, 0, 1, 1});
                                  }});
        // The surface has no blue and the fog is pure blue, so red and green show the share that
        // stays and blue the share of fog. Linear fog gives about (30, 7, 135).
        EXPECT_TRUE(PixelNear(pixel, RgbaBytes(0.25 * c.Fog, 0.0625 * c.Fog, 1 - c.Fog, 1), 2)) << c.Name;
    }
}

// Through the atlas the texel keeps its colour and its alpha a becomes log(1 + a).
TEST_F(ProgramRenderingGl, TheAtlasReadsTheTexelWithItsAlphaEased) {
    // Both draws share this set-up and differ only in their defines, so a difference between the
    // pixels comes from the atlas path.
    const auto draw = [](TDefineSet ADefines) {
        TDraw d{std::move(ADefines), [](TShaderDataBlock& ABlock) {
                    SetUnlitDiffuse(ABlock);
                    ABlock.Floats("_Material[0]._Texture[0]._Tiling", {0, 0});
                }};
        // In a 2 x 2 picture (0.25, 0.25) is the centre of the lower left texel.
        d.TexCoord[0] = d.TexCoord[1] = 0.25f; // the red texel
        return Draw(d);
    };
    const TRGBA plain = draw({"USE_TEXTURE", "USE_TEXTURE0"});
    const TRGBA atlas = draw({"USE_TEXTURE", "USE_TEXTURE0", "USE_TEXTURE_ATLAS"});
    // The expected atlas alpha rests on a plain alpha of 1: log(1 + 1) is about 0.693, which is
    // byte 177.
    EXPECT_EQ(plain[3], 255);
    EXPECT_TRUE(PixelNear(atlas, {plain[0], plain[1], plain[2], RgbaBytes(0, 0, 0, std::log(2.0))[3]}, 1));
}

// The legacy forms draw the same colour: through gl_FragColor, with plain varyings, with the old
// qualifiers.
TEST_F(ProgramRenderingGl, TheLegacyFormsDrawTheSameColour) {
    // Fog is switched on so that the legacy forms also have to carry the position correctly, not
    // just the texture coordinate.
    const auto setup = [](TShaderDataBlock& ABlock) {
        SetUnlitDiffuse(ABlock);
        ABlock.Floats("_EyePos", {0, 0, 1, 1});
        ABlock.Int("_FogMode", 1 | 2);
        ABlock.Floats("_FogStart", {0});
        ABlock.Floats("_FogEnd", {2});
        ABlock.Floats("_FogColor", {0, 0, 1, 1});
    };
    const TRGBA modern = Draw({{"CLIPPINGPLANE", "USE_TEXTURE", "USE_TEXTURE0"}, setup});
    // Guards the comparison below: if each form discarded its fragment, they would all agree on
    // the background and the test would prove nothing.
    EXPECT_FALSE(PixelNear(modern, BACKGROUND, 2));
    // The failure message prints only a set's last define, so each set ends in a different one.
    for (const TDefineSet& legacy :
         {TDefineSet{"CLIPPINGPLANE", "USE_TEXTURE", "USE_TEXTURE0", "DEPRECATED"},
          TDefineSet{"CLIPPINGPLANE", "USE_TEXTURE", "USE_TEXTURE0", "!VARYING_STRUCTS"},
          TDefineSet{"CLIPPINGPLANE", "USE_TEXTURE", "USE_TEXTURE0", "DEPRECATED", "!VARYING_STRUCTS",
                     "!INOUTVARS"}})
        EXPECT_TRUE(PixelNear(Draw({legacy, setup}), modern, 1)) << legacy.back();
}

// The cases come in pairs around a switch or a limit, so a discard that happens too often fails as
// surely as one that is missing.
TEST_F(ProgramRenderingGl, DiscardsFollowTheirSwitchesAndThresholds) {
    const TRGBA opaque = RgbaBytes(0.25, 0.0625, 0, 1);
    struct TCase {
        const char* Name;
        TDefineSet Defines;
        std::function<void(TShaderDataBlock&)> Setup;
        TRGBA Expected;
    };
    const TCase cases[] = {
        {"alpha cut-off switched off by x = 0",
         {"USE_ALPHACUTOFF"},
         [](TShaderDataBlock& ABlock) {
             SetUnlitDiffuse(ABlock, 0.5f);
             // The first component switches the cut-off on and the second is the limit. An alpha
             // of 0.5 lies below 0.9, so only the switch keeps this fragment.
             ABlock.Floats("_Material[0]._AlphaCutoff", {0, 0.9f});
         },
         RgbaBytes(0.25, 0.0625, 0, 0.5)},
        {"alpha below the cut-off",
         {"USE_ALPHACUTOFF"},
         [](TShaderDataBlock& ABlock) {
             SetUnlitDiffuse(ABlock, 0.5f);
             ABlock.Floats("_Material[0]._AlphaCutoff", {1, 0.9f});
         },
         BACKGROUND},
        {"behind the plane, clip flag clear",
         {"CLIPPINGPLANE"},
         [](TShaderDataBlock& ABlock) {
             SetUnlitDiffuse(ABlock);
             // The plane has a zero normal, so its equation gives the constant -1 wherever the
             // fragment lies, and the outcome hangs on the clip flag alone.
             ABlock.Floats("_ClippingPlane", {0, 0, 0, -1});
         },
         opaque},
        {"behind the plane, clip flag set",
         {"CLIPPINGPLANE"},
         [](TShaderDataBlock& ABlock) {
             SetUnlitDiffuse(ABlock);
             ABlock.Floats("_ClippingPlane", {0, 0, 0, -1});
             ABlock.Int("_Options", 1);
         },
         BACKGROUND},
        {"in front of the plane, clip flag set",
         {"CLIPPINGPLANE"},
         [](TShaderDataBlock& ABlock) {
             SetUnlitDiffuse(ABlock);
             ABlock.Floats("_ClippingPlane", {0, 0, 0, 1});
             ABlock.Int("_Options", 1);
         },
         opaque},
        {"translucent, alpha below 0.003",
         {},
         [](TShaderDataBlock& ABlock) {
             SetUnlitDiffuse(ABlock, 0.002f);
             ABlock.Floats("_EyePos", {0, 0, 1, 1});
             ABlock.Int("_Options", 2);
         },
         BACKGROUND},
        // Weighted: (rgb * a, a) * max(a, max(rgb) * a) * 3000 (the depth term's ceiling at z = 0).
        {"translucent, alpha of 0.003 contributes",
         {},
         [](TShaderDataBlock& ABlock) {
             // Here max(a, 0.25 * a) is 0.003 and times 3000 gives the weight 9, so alpha is 0.027
             // or byte 7 and red 0.00675 or byte 2. The pixel is nearly black but far from the
             // blue background.
             SetUnlitDiffuse(ABlock, 0.003f);
             ABlock.Floats("_EyePos", {0, 0, 1, 1});
             ABlock.Int("_Options", 2);
         },
         RgbaBytes(0.25 * 0.003 * 9, 0.0625 * 0.003 * 9, 0, 0.003 * 9)},
        {"colour key within its tolerance",
         {"USE_COLORCLIP"},
         [](TShaderDataBlock& ABlock) {
             SetUnlitDiffuse(ABlock);
             // The surface (0.25, 0.0625, 0) differs from the key by 0.01, 0.0075 and 0.01, under
             // the tolerance of 0.02 in the last component. In the next case red alone is off by
             // 0.05.
             ABlock.Floats("_Material[0]._Clipping", {0.26f, 0.07f, 0.01f, 0.02f});
         },
         BACKGROUND},
        {"colour key outside its tolerance",
         {"USE_COLORCLIP"},
         [](TShaderDataBlock& ABlock) {
             SetUnlitDiffuse(ABlock);
             ABlock.Floats("_Material[0]._Clipping", {0.3f, 0.07f, 0.01f, 0.02f});
         },
         opaque},
    };
    for (const TCase& c : cases)
        EXPECT_TRUE(PixelNear(Draw({c.Defines, c.Setup}), c.Expected, 1)) << c.Name;
}

TEST_F(ProgramRenderingGl, TexturesAreReadAtTheTiledWrappedCoordinate) {
    // The 2 x 2 picture: red (0, 0), green (1, 0), blue (0, 1), white (1, 1).
    struct TCase {
        float Tiling;
        TRGBA Expected;
    };
    // (0.6, 0.3) falls into green; tiled twice it wraps to (0.2, 0.6), blue.
    for (const TCase& c : {TCase{1, {0, 255, 0, 255}}, TCase{2, {0, 0, 255, 255}}}) {
        TDraw draw{{"USE_TEXTURE", "USE_TEXTURE0"}, [&](TShaderDataBlock& ABlock) {
                       // A white material leaves the texel's colour unchanged, so the pixel names
                       // the texel that was read.
                       ABlock.Floats("_Material[0]._Diffuse", {1, 1, 1, 1});
                       ABlock.Floats("_Material[0]._Texture[0]._Tiling", {c.Tiling, c.Tiling});
                   }};
        draw.TexCoord[0] = 0.6f;
        draw.TexCoord[1] = 0.3f;
        EXPECT_TRUE(PixelNear(Draw(draw), c.Expected, 1)) << "tiling " << c.Tiling;
    }
}

namespace {

// A directional light of white diffuse colour shining along ADirection.
void SetWhiteDirectionalLight(TShaderDataBlock& ABlock, int AIndex, std::initializer_list<float> ADirection) {
    // Members of a light are addressed by their full name, such as _Lights[1]._Direction. The
    // shadow map number is left at 0, which means no map; a shadowed case sets it afterwards.
    const std::string light = "_Lights[" + std::to_string(AIndex) + "].";
    ABlock.Int((light + "_LightType").c_str(), 0);
    ABlock.Floats((light + "_Direction").c_str(), ADirection);
    ABlock.Floats((light + "_Diffuse").c_str(), {1, 1, 1, 1});
    ABlock.Floats((light + "_Specular").c_str(), {1, 1, 1, 1});
    ABlock.Floats((light + "_Intensity").c_str(), {1});
}

} // namespace

TEST_F(ProgramRenderingGl, LightsAddUpAndStandardShadowsKeepHalfOfEachShadowedLight) {
    // A grey material (diffuse 0.5, which is also the base colour) facing +z, the eye at (0, 0, 1).
    // The shadow map matrix moves the fragment to depth 0.5 over a texel whose red is 0, so the
    // standard test finds it shadowed by every light.
    const auto material = [](TShaderDataBlock& ABlock, int ALights, float AShininess, bool AShadowed) {
        ABlock.Floats("_Material[0]._Diffuse", {0.5f, 0.5f, 0.5f, 1});
        ABlock.Floats("_Material[0]._Specular", {1, 1, 1, 1});
        ABlock.Floats("_Material[0]._Shininess", {AShininess});
        ABlock.Floats("_ShadingIntensity", {1});
        ABlock.Floats("_EyePos", {0, 0, 1, 1});
        ABlock.Int("_LightsCount", ALights);
        // The last four values are the translation column. Pixel (1, 1) at (-0.25, -0.25, 0) moves
        // to (0.75, 0.25, 0.5), which lies in the green texel of Draw's picture, whose red is 0
        // and so nearer than 0.5.
        if (AShadowed)
            ABlock.Floats("_PassData[0]._ShadowMapMatrix[0]",
                          {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0.5f, 0.5f, 1});
    };
    const TDefineSet lambert = {"LIGHTING"};
    const TDefineSet shadowed = {"LIGHTING", "SHADOW", "SHADOWMAPPING", "SHADOW_MAP_TEXTURE0"};
    // The light reads the first shadow map.
    const auto mapped = [](TShaderDataBlock& ABlock, int AIndex) {
        // Shadow maps are counted from 1, as 0 stands for a light without one.
        ABlock.Int(("_Lights[" + std::to_string(AIndex) + "]._ShadowMap").c_str(), 1);
    };
    const TDefineSet phong = {"LIGHTING", "PHONG", "USE_SPECULAR"};
    // The Phong term at pixel (1, 1): the reflected light runs along +z, the view towards the eye.
    const double highlight = std::pow(1.0 / std::sqrt(1.125), 50.0);
    struct TCase {
        const char* Name;
        TDefineSet Defines;
        std::function<void(TShaderDataBlock&)> Setup;
        // One value serves for red, green and blue, because the material is grey and the lights
        // are white.
        double Grey;
    };
    // Each expected value is the lit diffuse sum times the base colour: one light head on gives
    // 0.5 * 0.5 = 0.25, byte 64.
    const TCase cases[] = {
        {"one light head on", lambert,
         [&](TShaderDataBlock& ABlock) {
             material(ABlock, 1, 0, false);
             SetWhiteDirectionalLight(ABlock, 0, {0, 0, -1, 0});
         },
         0.5 * 0.5},
        {"one light at 60 degrees", lambert,
         [&](TShaderDataBlock& ABlock) {
             material(ABlock, 1, 0, false);
             // A unit vector whose z component is -0.5, so its cosine with the +z normal is 0.5
             // and the light counts half.
             SetWhiteDirectionalLight(ABlock, 0, {-0.8660254f, 0, -0.5f, 0});
         },
         0.5 * 0.5 * 0.5},
        {"two lights head on", lambert,
         [&](TShaderDataBlock& ABlock) {
             material(ABlock, 2, 0, false);
             SetWhiteDirectionalLight(ABlock, 0, {0, 0, -1, 0});
             SetWhiteDirectionalLight(ABlock, 1, {0, 0, -1, 0});
         },
         0.5 * 2 * 0.5},
        {"one light, shadowed", shadowed,
         [&](TShaderDataBlock& ABlock) {
             material(ABlock, 1, 0, true);
             SetWhiteDirectionalLight(ABlock, 0, {0, 0, -1, 0});
             mapped(ABlock, 0);
         },
         0.5 * 0.5 * 0.5},
        {"one light with no map of its own", shadowed,
         [&](TShaderDataBlock& ABlock) {
             material(ABlock, 1, 0, true);
             // The matrix is set but the light names no map, so it keeps its full light even where
             // the map would shadow it.
             SetWhiteDirectionalLight(ABlock, 0, {0, 0, -1, 0});
         },
         0.5 * 0.5},
        // Each shadowed light keeps half its light: half of the two lights' sum.
        {"two lights, shadowed by both", shadowed,
         [&](TShaderDataBlock& ABlock) {
             material(ABlock, 2, 0, true);
             SetWhiteDirectionalLight(ABlock, 0, {0, 0, -1, 0});
             SetWhiteDirectionalLight(ABlock, 1, {0, 0, -1, 0});
             mapped(ABlock, 0);
             mapped(ABlock, 1);
         },
         0.5 * 2 * 0.5 * 0.5},
        // One of two equal lights held back to half: three quarters of the sum.
        {"two lights, the first shadowed", shadowed,
         [&](TShaderDataBlock& ABlock) {
             material(ABlock, 2, 0, true);
             SetWhiteDirectionalLight(ABlock, 0, {0, 0, -1, 0});
             SetWhiteDirectionalLight(ABlock, 1, {0, 0, -1, 0});
             // The first light gives 0.5 of its share and the second all of it: 1.5 of 2, so the
             // grey is 0.375, byte 96.
             mapped(ABlock, 0);
         },
         0.5 * 2 * 0.5 * 0.75},
        {"Phong with a shininess of 1 has no highlight", phong,
         [&](TShaderDataBlock& ABlock) {
             material(ABlock, 1, 1, false);
             SetWhiteDirectionalLight(ABlock, 0, {0, 0, -1, 0});
         },
         0.5 * 0.5},
        {"Phong with a shininess of 50", phong,
         [&](TShaderDataBlock& ABlock) {
             // The cosine is about 0.943, and its 50th power about 0.053. That lifts the grey from
             // byte 64 to about 70, well beyond the tolerance of 1.
             material(ABlock, 1, 50, false);
             SetWhiteDirectionalLight(ABlock, 0, {0, 0, -1, 0});
         },
         (0.5 + highlight) * 0.5},
    };
    for (const TCase& c : cases)
        EXPECT_TRUE(PixelNear(Draw({c.Defines, c.Setup}), RgbaBytes(c.Grey, c.Grey, c.Grey, 1), 1)) << c.Name;
}
