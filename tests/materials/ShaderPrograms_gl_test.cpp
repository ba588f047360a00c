// Every program the materials can switch on compiles and links on the driver the way the context
// links it (the engine's program class, fixed attribute locations), and an independent compiler
// accepts the same texts. Also the driver's facts as defines and the size of "ShaderData".
#include "GLSLTestSupport.h"
#include "GlFixture.h"
#include "GlesContext.h"
#include "MaterialSwitches.h"
#include "TestText.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Default.GLSL.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using VantrelTest::ShaderBytes;

namespace {

using VantrelTest::TDefineSet;
using VantrelTest::TGeneratedPrograms;
using VantrelTest::TProgramBuilders;

// Fixture for the tests below. Both set-up steps are shared by the whole suite, so no test may
// leave GL state behind that a later one would trip over.
class ShaderProgramsGl : public VantrelTest::TGlTest {
public:
    static void SetUpTestSuite() {
        // This static function hides the base class's function of the same name, and GoogleTest
        // runs only the hiding one, so the base set-up has to be called by hand. It goes first so
        // that the GL environment is there before the context class is registered on top of it.
        TGlTest::SetUpTestSuite();
        VantrelTest::RegisterTestGlesContext();
    }
};

// Makes a define set readable in failure messages: {"LIGHTING", "PBR"} becomes "LIGHTING PBR", and
// an empty set becomes "(none)" so the message does not end in a blank.
std::string Join(const TDefineSet& ADefines) {
    std::string text;
    for (const std::string& name : ADefines)
        text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "(none)" : text;
}

TGeneratedPrograms Generate(const TDefineSet& ADefines) {
    return TProgramBuilders(ADefines).Generate();
}

// One switch of the matrix and the define sets it can take.
struct TAxis {
    const char* Name;
    // Entry 0 is the empty set on each axis in Axes(), so a row filled with zeros means everything
    // switched off.
    std::vector<TDefineSet> Options;
};

// The table is built once and handed out by reference. MatrixDefineSets addresses some axes by
// their position here, so inserting or moving an entry among the first seven means updating its
// index constants as well. Adding at the end is harmless to them, though it changes the seeded
// rows.
const std::vector<TAxis>& Axes() {
    static const std::vector<TAxis> axes = {
        {"shading", {{}, {"PHONG"}, {"BLINNPHONG"}, {"PBR"}}},
        {"lighting", {{}, {"LIGHTING"}}},
        {"texturing", {{}, {"USE_TEXTURE"}, {"USE_TEXTURE", "USE_TEXTURE0"}}},
        {"specular", {{}, {"USE_SPECULAR"}}},
        {"vertex colour", {{}, {"USE_VERTEXCOLOR"}}},
        {"shadows", {{}, {"SHADOW", "SHADOWMAPPING"}, {"SHADOW", "VARIANCESHADOWMAPPING"}}},
        {"mirrors", {{}, {"REFLECTION"}, {"REFRACTION"}, {"REFLECTION", "REFRACTION"}, {"ENVIRONMENT"}}},
        {"displacement", {{}, {"DISPLACEMENT"}}},
        {"normal map", {{}, {"NORMALMAP"}}},
        {"bump", {{}, {"BUMP"}}},
        {"specular map", {{}, {"SPECULARMAP"}}},
        {"parallax", {{}, {"POM"}, {"POM", "POM_DISCARD"}}},
        {"pbr textures", {{}, {"PBR_TEX"}}},
        {"pbr albedo", {{}, {"PBR_TEX_ALBEDO"}}},
        {"pbr metallic", {{}, {"PBR_TEX_METALLIC"}}},
        {"pbr roughness", {{}, {"PBR_TEX_ROUGHNESS"}}},
        {"pbr occlusion", {{}, {"PBR_TEX_AO"}}},
        {"pbr emissive", {{}, {"PBR_TEX_EMISSIVE"}}},
        {"specular-glossiness", {{}, {"SpecularMapTexture"}}},
        {"alpha cut-off", {{}, {"USE_ALPHACUTOFF"}}},
        {"colour clip", {{}, {"USE_COLORCLIP"}}},
    };
    return axes;
}

using TRow = std::vector<size_t>; // an option per axis

// Turns option numbers into defines, with CLIPPINGPLANE in front of each set. A row with shading
// 2, texturing 2 and zeros elsewhere gives CLIPPINGPLANE, BLINNPHONG, USE_TEXTURE, USE_TEXTURE0.
// The row may not be longer than Axes(), and each number must be below its axis's option count, as
// neither is checked.
TDefineSet DefinesOf(const TRow& ARow) {
    TDefineSet defines = {"CLIPPINGPLANE"};
    for (size_t axis = 0; axis < ARow.size(); ++axis)
        for (const std::string& name : Axes()[axis].Options[ARow[axis]])
            defines.push_back(name);
    return defines;
}

// Rows that together hold every pair of options of two axes, made greedily from a fixed seed.
std::vector<TRow> AllPairs(std::mt19937& ARandom) {
    const std::vector<TAxis>& axes = Axes();
    using TPair = std::tuple<size_t, size_t, size_t, size_t>;
    // Pairs still to be covered, keyed as (axis a, option of a, axis b, option of b) with a < b.
    // The lookup in covers builds its keys in the same order; a swapped key would never be found.
    // With the present table the set starts with 1184 pairs.
    std::set<TPair> uncovered;
    for (size_t a = 0; a < axes.size(); ++a)
        for (size_t b = a + 1; b < axes.size(); ++b)
            for (size_t va = 0; va < axes[a].Options.size(); ++va)
                for (size_t vb = 0; vb < axes[b].Options.size(); ++vb)
                    uncovered.insert({a, va, b, vb});
    // Lists the pairs of a row that are still uncovered. One row holds 210 axis pairs (21 * 20 /
    // 2), so that is the most it can gain.
    const auto covers = [&](const TRow& ARow) {
        std::vector<TPair> pairs;
        for (size_t a = 0; a < ARow.size(); ++a)
            for (size_t b = a + 1; b < ARow.size(); ++b)
                if (uncovered.count({a, ARow[a], b, ARow[b]}))
                    pairs.push_back({a, ARow[a], b, ARow[b]});
        return pairs;
    };
    std::vector<TRow> rows;
    // Each round takes the first uncovered pair, tries 40 random rows that contain it and keeps
    // the one covering the most new pairs. More attempts give fewer rows but take longer. Shading
    // and mirrors alone need 4 * 5 = 20 rows, so the result cannot be shorter than that.
    while (!uncovered.empty()) {
        const auto [a, va, b, vb] = *uncovered.begin();
        TRow best;
        size_t bestGain = 0;
        for (int attempt = 0; attempt < 40; ++attempt) {
            TRow row(axes.size());
            // The plain remainder keeps the rows repeatable: the standard fixes the output of
            // mt19937 but leaves the algorithms of its distributions to each library.
            for (size_t axis = 0; axis < axes.size(); ++axis)
                row[axis] = ARandom() % axes[axis].Options.size();
            // Forcing the chosen pair into the row guarantees a gain of at least 1. So the first
            // attempt already fills best, each round removes at least one pair, and the outer loop
            // ends.
            row[a] = va;
            row[b] = vb;
            const size_t gain = covers(row).size();
            if (gain > bestGain) {
                best = row;
                bestGain = gain;
            }
        }
        // covers returns its own vector, so erasing from the set while walking the result is
        // allowed.
        for (const TPair& pair : covers(best))
            uncovered.erase(pair);
        rows.push_back(best);
    }
    return rows;
}

// The define sets of the matrix: the material variants and two of them with texturing off, every combination
// of the cheap axes (shading, lighting, texturing, shadows, mirrors) with the specular term, all pairs of
// every axis, and a fixed-seed sample of the whole space.
std::vector<TDefineSet> MatrixDefineSets() {
    // The material variants come first on purpose: the matrix test remembers the first define set
    // that produced a text, so a failure is reported under a real variant where one exists.
    std::vector<TDefineSet> sets = VantrelTest::VariantDefineSets();
    // A vertex-colour material with reflections (texturing off), a bump map with texturing off.
    sets.push_back(
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "BLINNPHONG", "USE_VERTEXCOLOR", "REFLECTION"});
    sets.push_back({"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "BLINNPHONG", "DISPLACEMENT", "NORMALMAP",
                    "BUMP", "SPECULARMAP"});
    // Forms no material of the engine asks for: deferred outputs, the sprite atlas, packed
    // normals and the extra texture-coordinate sets.
    sets.push_back({"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "BLINNPHONG", "USE_TEXTURE", "USE_TEXTURE0",
                    "DEFERRED"});
    sets.push_back({"CLIPPINGPLANE", "LIGHTING", "PBR", "DEFERRED"});
    sets.push_back({"CLIPPINGPLANE", "DEFERRED"});
    sets.push_back(
        {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "USE_TEXTURE_ATLAS", "USE_POINTSPRITE"});
    sets.push_back({"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "PACKED_NORMAL",
                    "USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"});
    // The legacy forms: colour to gl_FragColor, varyings without their struct, and the old
    // qualifiers.
    sets.push_back(
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "DEPRECATED"});
    sets.push_back({"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "REFLECTION",
                    "!VARYING_STRUCTS"});
    sets.push_back({"CLIPPINGPLANE", "LIGHTING", "PBR", "!VARYING_STRUCTS", "!INOUTVARS"});
    sets.push_back({"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "BUMP", "NORMALMAP", "POM",
                    "DEPRECATED", "!VARYING_STRUCTS", "!INOUTVARS"});
    const std::vector<TAxis>& axes = Axes();
    // Positions in Axes(). Index 4, the vertex colour, is left out here and stays off in these
    // rows.
    const size_t shading = 0, lighting = 1, texturing = 2, specular = 3, shadows = 5, mirrors = 6;
    // Full product of the five axes: 4 * 2 * 3 * 3 * 5 = 360 sets. Axes not named here keep option
    // 0.
    for (size_t s = 0; s < axes[shading].Options.size(); ++s)
        for (size_t l = 0; l < axes[lighting].Options.size(); ++l)
            for (size_t t = 0; t < axes[texturing].Options.size(); ++t)
                for (size_t sh = 0; sh < axes[shadows].Options.size(); ++sh)
                    for (size_t m = 0; m < axes[mirrors].Options.size(); ++m) {
                        TRow row(axes.size(), 0);
                        row[shading] = s;
                        row[lighting] = l;
                        row[texturing] = t;
                        // Option 1 is USE_SPECULAR, held on for all of these rows.
                        row[specular] = 1;
                        row[shadows] = sh;
                        row[mirrors] = m;
                        sets.push_back(DefinesOf(row));
                    }
    // One generator feeds both the pair rows and the sample below, so a change to the axes or to
    // the attempts in AllPairs also changes which sets are sampled.
    std::mt19937 random(20261214);
    for (const TRow& row : AllPairs(random))
        sets.push_back(DefinesOf(row));
    // 200 rows drawn from about 35 million possible ones. Repeats do no harm, since the matrix
    // test skips program pairs it has already seen.
    for (int i = 0; i < 200; ++i) {
        TRow row(axes.size());
        for (size_t axis = 0; axis < axes.size(); ++axis)
            row[axis] = random() % axes[axis].Options.size();
        sets.push_back(DefinesOf(row));
    }
    return sets;
}

// Shaders compiled through the program class, once per distinct text.
class TShaderCache {
public:
    ~TShaderCache() {
        for (auto& [text, entry] : FEntries)
            if (entry.Shader->Handle() != 0)
                glDeleteShader(GLuint(entry.Shader->Handle()));
    }

    struct TEntry {
        std::unique_ptr<TContextShader> Shader;
        bool Compiled = false;
        std::string Log;
    };

    // Returns the entry for a text, compiling it on first request. A failed compile is cached too
    // and is reported through Compiled and Log instead of an exception. The text alone is the key,
    // so a given text must always be asked for with the same stage. References stay valid while
    // more entries are added, because std::map does not move its nodes; the tests rely on this
    // when they hold the vertex entry while fetching the fragment one.
    const TEntry& Get(TContextShaderKind AKind, GLenum AType, const std::string& AText) {
        auto found = FEntries.find(AText);
        if (found != FEntries.end())
            return found->second;
        TEntry entry;
        entry.Shader = std::make_unique<TContextShader>();
        entry.Shader->LoadFromData(
            "matrix", AKind, AText,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, ShaderBytes(AText), {})});
        entry.Shader->SetHandle(TShaderProgram::BuildShader(AType, ShaderBytes(AText), false));
        const GLuint handle = GLuint(entry.Shader->Handle());
        GLint status = GL_FALSE;
        glGetShaderiv(handle, GL_COMPILE_STATUS, &status);
        entry.Compiled = status == GL_TRUE;
        if (!entry.Compiled) {
            GLint length = 0;
            glGetShaderiv(handle, GL_INFO_LOG_LENGTH, &length);
            // GL counts the terminating null in the log length. The minimum of 1 keeps the buffer
            // non-empty when the driver reports no log.
            entry.Log.resize(std::max(length, 1));
            glGetShaderInfoLog(handle, length, nullptr, entry.Log.data());
        }
        return FEntries.emplace(AText, std::move(entry)).first->second;
    }

    size_t Count() const { return FEntries.size(); }

private:
    std::map<std::string, TEntry> FEntries;
};

// Bytes the driver requires for the "ShaderData" block of a linked program, or -1 if the program
// has no active block of that name. As -1 never equals the expected size, a missing block fails
// the same comparison as a wrong layout.
GLint ShaderDataSize(GLuint AProgram) {
    const GLuint index = glGetUniformBlockIndex(AProgram, "ShaderData");
    if (index == GL_INVALID_INDEX)
        return -1;
    GLint size = 0;
    glGetActiveUniformBlockiv(AProgram, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    return size;
}

} // namespace

TEST_F(ShaderProgramsGl, BuildersTakeTheDriversFactsAsDefines) {
    const std::string vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    auto builder = CreateOwned<TVantrelGLSLFragmentShader>(nullptr);
    EXPECT_EQ(builder->Vendor(), vendor);
    EXPECT_EQ(builder->Renderer(), renderer);
    EXPECT_EQ(builder->Version(), version);
    EXPECT_TRUE(builder->Defined(UpperCase(vendor))) << vendor;
    EXPECT_TRUE(builder->Defined(UpperCase(renderer))) << renderer;
    // Only the first word of the version is looked up: "OpenGL ES 3.0" is cut at the first space
    // and asked for as "OPENGL". Without a space, find returns npos and substr keeps the whole
    // string.
    EXPECT_TRUE(builder->Defined(UpperCase(version.substr(0, version.find(' ')))));
    // An assertion rather than an expectation, because the next line reads element 0.
    ASSERT_GT(builder->Extensions().Count(), 0);
    EXPECT_TRUE(builder->Defined(UpperCase(builder->Extensions()[0])));
}

TEST_F(ShaderProgramsGl, DefaultProgramsLinkAndTheirBlockIsTheRecordsSize) {
    const TGeneratedPrograms programs = Generate({"CLIPPINGPLANE"});
    TShaderCache cache;
    const auto& vertex = cache.Get(TContextShaderKind::VertexShader, GL_VERTEX_SHADER, programs.Vertex);
    const auto& fragment = cache.Get(TContextShaderKind::PixelShader, GL_FRAGMENT_SHADER, programs.Fragment);
    // Stops here on a compile failure, as linking would only hide the log that explains it.
    ASSERT_TRUE(vertex.Compiled) << vertex.Log;
    ASSERT_TRUE(fragment.Compiled) << fragment.Log;
    const auto program =
        TShaderProgram::Create(TVantrelContext::PlatformClass(), vertex.Shader.get(), fragment.Shader.get());
    // The matrix test expects the same number, so a change to the block's size has to be made in
    // both places.
    EXPECT_EQ(ShaderDataSize(GLuint(program->Prog())), 6480);
    // The fixed attribute locations the draw path binds to.
    EXPECT_EQ(glGetAttribLocation(GLuint(program->Prog()), "a_Position"), ATTRIB_VERTEX);
    EXPECT_EQ(glGetAttribLocation(GLuint(program->Prog()), "a_Normal"), ATTRIB_NORMAL);
    EXPECT_EQ(glGetAttribLocation(GLuint(program->Prog()), "a_ModelMatrix"), ATTRIB_MODELMATRIX_V1);
}

TEST_F(ShaderProgramsGl, EveryProgramOfTheSwitchMatrixCompilesAndLinks) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<TDefineSet> sets = MatrixDefineSets();
    TShaderCache cache;
    std::set<std::pair<std::string, std::string>> linked;
    std::map<std::string, TDefineSet> firstSetOfText;
    std::vector<std::pair<std::string, std::string>> glslangTexts;
    int failures = 0;
    for (const TDefineSet& defines : sets) {
        const TGeneratedPrograms programs = Generate(defines);
        // Collects the texts for the independent compiler before the driver sees them, so a text
        // the driver rejects is still cross-checked. The pairs hold pointers to avoid copying
        // whole shaders; programs outlives the loop.
        for (const auto& [text, stage] :
             {std::pair{&programs.Vertex, "vert"}, std::pair{&programs.Fragment, "frag"}})
            if (firstSetOfText.emplace(*text, defines).second)
                glslangTexts.push_back({*text, stage});
        // Different define sets can yield identical texts, for instance when a switch has no
        // effect without another. The pair is recorded before it is built, so a failing one is
        // reported once.
        if (!linked.insert({programs.Vertex, programs.Fragment}).second)
            continue;
        const auto& vertex = cache.Get(TContextShaderKind::VertexShader, GL_VERTEX_SHADER, programs.Vertex);
        const auto& fragment =
            cache.Get(TContextShaderKind::PixelShader, GL_FRAGMENT_SHADER, programs.Fragment);
        if (!vertex.Compiled || !fragment.Compiled) {
            ADD_FAILURE() << "defines: " << Join(defines) << "\n" << vertex.Log << fragment.Log;
            // Five failures are tolerated and a sixth one found here ends the loop, which keeps a
            // broken common piece of shader code from flooding the output. Link failures below add
            // to the same count.
            if (++failures > 5)
                break;
            continue;
        }
        // A failed link arrives as an exception; catching it lets the remaining sets still be
        // tested.
        try {
            const auto program = TShaderProgram::Create(TVantrelContext::PlatformClass(), vertex.Shader.get(),
                                                        fragment.Shader.get());
            EXPECT_EQ(ShaderDataSize(GLuint(program->Prog())), 6480) << Join(defines);
        } catch (const Exception& e) {
            ADD_FAILURE() << "defines: " << Join(defines) << "\nlink: " << e.Message();
            ++failures;
        }
    }

    // The independent compiler reads every distinct text; where it disagrees with the driver,
    // each rejected text is named with its define set.
    const VantrelTest::TGlslangResult all = VantrelTest::RunGlslang(glslangTexts);
    if (!all.Accepted) {
        for (const auto& [text, stage] : glslangTexts) {
            const VantrelTest::TGlslangResult one = VantrelTest::RunGlslang(text, stage);
            if (!one.Accepted)
                ADD_FAILURE() << "glslangValidator rejects the " << stage
                              << " program of: " << Join(firstSetOfText[text]) << "\n"
                              << one.Log;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ matrix   ] %zu define sets, %zu programs linked, %zu distinct texts, %.1f s\n",
                sets.size(), linked.size(), glslangTexts.size(), seconds);
}
