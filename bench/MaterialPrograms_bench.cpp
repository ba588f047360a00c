// Generating the default programs' texts beside compiling and linking the same texts with raw GL
// calls (the floor of a program's first use), for the define sets of the material variants and
// the terrain. The driver's shader cache is off, so every compile is a real one.
#include "MaterialSwitches.h"

#include "lib/materials/Vantrel.Material.Default.GLSL.h"
#include "platform/gl/Platform.Gl.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace Vantrel;

namespace {

using VantrelTest::TProgramBuilders;
using VantrelTest::VariantDefineSets;

std::vector<VantrelTest::TGeneratedPrograms> GenerateAll() {
    std::vector<VantrelTest::TGeneratedPrograms> texts;
    for (const VantrelTest::TDefineSet& defines : VariantDefineSets())
        texts.push_back(TProgramBuilders(defines).Generate());
    return texts;
}

void StartGl() {
    // Every first use of a program pays the full compile; a cached binary would hide the floor.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    Platform::Gl::EnsureCurrentContext();
}

// Serialising both builders of every set, as a switch change regenerates a material's programs.
void BM_GenerateTexts(benchmark::State& AState) {
    std::vector<TProgramBuilders> builders;
    for (const VantrelTest::TDefineSet& defines : VariantDefineSets())
        builders.emplace_back(defines);
    size_t bytes = 0;
    for (auto _ : AState) {
        for (const TProgramBuilders& pair : builders) {
            std::string vertex = pair.Vertex->ToString();
            std::string fragment = pair.Fragment->ToString();
            bytes += vertex.size() + fragment.size();
            benchmark::DoNotOptimize(vertex.data());
            benchmark::DoNotOptimize(fragment.data());
        }
    }
    AState.counters["programs"] = double(builders.size());
    AState.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_GenerateTexts)->Unit(benchmark::kMicrosecond);

// A material's first generation: both builders made (defines and trees), then serialised.
void BM_BuildAndGenerateTexts(benchmark::State& AState) {
    for (auto _ : AState) {
        auto texts = GenerateAll();
        benchmark::DoNotOptimize(texts.data());
    }
    AState.counters["programs"] = double(VariantDefineSets().size());
}
BENCHMARK(BM_BuildAndGenerateTexts)->Unit(benchmark::kMicrosecond);

GLuint Compile(GLenum AType, const std::string& AText) {
    const GLuint shader = glCreateShader(AType);
    const char* source = AText.c_str();
    const GLint length = GLint(AText.size());
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    return shader;
}

// The anchor: the same texts compiled and linked with raw GL, with the attribute locations the
// context binds.
void BM_RawGlCompileAndLink(benchmark::State& AState) {
    StartGl();
    const auto texts = GenerateAll();
    static const char* attributes[] = {
        "a_Position",  "a_Normal",    "a_Color",     "a_Color1",   "a_Color2",  "a_Color3",     "a_TexCoord0",
        "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal", "a_Tangent", "a_ModelMatrix"};
    int failures = 0;
    for (auto _ : AState) {
        for (const auto& [vertexText, fragmentText] : texts) {
            const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexText);
            const GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentText);
            const GLuint program = glCreateProgram();
            glAttachShader(program, vertex);
            glAttachShader(program, fragment);
            for (GLuint location = 0; location < std::size(attributes); ++location)
                glBindAttribLocation(program, location, attributes[location]);
            glLinkProgram(program);
            GLint linked = GL_FALSE;
            glGetProgramiv(program, GL_LINK_STATUS, &linked);
            failures += linked == GL_TRUE ? 0 : 1;
            glDeleteProgram(program);
            glDeleteShader(vertex);
            glDeleteShader(fragment);
        }
    }
    if (failures > 0)
        AState.SkipWithError("a program did not link");
    AState.counters["programs"] = double(texts.size());
}
BENCHMARK(BM_RawGlCompileAndLink)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
