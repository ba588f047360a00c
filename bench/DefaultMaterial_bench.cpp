// The default material per draw: apply (program lookup, the record filled with matrices, lights,
// fog and samplers, its 6480 bytes pushed) and the draw of a quad, 1000 draws into a 1 x 1 target
// for {0, 8, 32} lights and {1, 16} textures; beside a raw GL loop doing the same GL work (use the
// program, one 6480-byte glBufferSubData, the same texture binds, the instance matrix, the draw).
// Then a switch change up to its first finished draw beside compiling, linking and drawing the
// same texts by hand. Each iteration ends with glFinish in both, so the driver's work is in both.
#include "BenchScenes.h"
#include "GlesContext.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/materials/Vantrel.Material.Default.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

constexpr int DRAWS = 1000;

void StartEngine() {
    // Every first use of a program pays the full compile in both the material and the anchor.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    Gl::EnsureCurrentContext();
    Vantrel::InitializeUnits();
    VantrelTest::RegisterTestGlesContext();
    Gl::CurrentState().Reset();
}

// The pool's sampler names: the base texture, then layers the program may leave unused.
std::string SamplerName(std::size_t AIndex) {
    return AIndex == 0 ? std::string("Texture0") : "Layer" + std::to_string(AIndex);
}

// A lit, textured quad scene: the lights on the context and the textures in the material's pool.
struct TScene {
    VantrelTest::TTestGlesTarget Target;
    TVertexBuffer Vertices;
    TIndexBuffer Indices;
    std::vector<TObjectPtr<TVantrelTexture>> Textures;
    TObjectPtr<TVantrelDefaultMaterial> Material;

    TScene(int ALights, int ATextures)
        : Target(1, 1, false),
          Vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 4), Indices(6) {
        const TPoint3D corners[] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        for (int i = 0; i < 4; ++i) {
            Vertices.SetVertex(i, corners[i]);
            Vertices.SetNormal(i, {0, 0, 1});
            Vertices.SetTexCoord(0, i, {float(i & 1), float(i >> 1)});
        }
        const std::uint32_t order[] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            Indices.SetIndex(i, order[i]);
        auto* context = Context();
        context->BindDefaultBuffer();
        context->SetContextSize(0, 0, 1, 1);
        context->SetProjectionMatrix(TMatrix3D::Identity);
        for (int i = 0; i < ALights; ++i)
            context->AddLight(VantrelBench::FrontLight());
        Material = CreateOwned<TVantrelDefaultMaterial>();
        for (int i = 0; i < ATextures; ++i) {
            Textures.emplace_back(TVantrelTexture::Create());
            Textures.back()->SetSize(1, 1);
            Textures.back()->Initialize();
            auto& entry = Material->Textures()->Add();
            entry.DisplayName = SamplerName(std::size_t(i));
            entry.Texture = Textures.back().get();
        }
        Material->SetUseLighting(true);
        Material->SetUseTexture0(true); // regenerates with the pool's samplers
    }
    ~TScene() { Context()->UnbindDefaultBuffer(); }

    VantrelTest::TTestGlesContext* Context() const { return Target.Context.get(); }
    void Draw() {
        Context()->DrawPrimitives(TPrimitivesKind::Triangles, Vertices, Indices, Material.get(), 1);
    }
};

int ProgramCount() {
    return TVantrelContext::FPrograms ? int(TVantrelContext::FPrograms->size()) : 0;
}

void BM_MaterialDraws(benchmark::State& AState) {
    StartEngine();
    {
        TScene scene(int(AState.range(0)), int(AState.range(1)));
        scene.Draw(); // the program is made once, before the timing
        const int programs = ProgramCount();
        std::int64_t draws = 0;
        for (auto _ : AState) {
            for (int i = 0; i < DRAWS; ++i)
                scene.Draw();
            glFinish();
            draws += DRAWS;
        }
        // Draws that found their program in the class-wide list instead of linking one.
        AState.counters["programCacheHitRate"] = 1.0 - double(ProgramCount() - programs) / double(draws);
    }
    TShaderManager::UnInitialize();
    AState.SetItemsProcessed(AState.iterations() * DRAWS);
}

GLuint Compile(GLenum AType, const std::vector<std::uint8_t>& ACode) {
    const GLuint shader = glCreateShader(AType);
    const auto* text = reinterpret_cast<const GLchar*>(ACode.data());
    const GLint length = GLint(ACode.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    return shader;
}

struct TTexts {
    std::vector<std::uint8_t> Vertex, Fragment;
};

TTexts TextsOf(const TVantrelDefaultMaterial& AMaterial) {
    return {AMaterial.VertexShaderSource().Code, AMaterial.FragmentShaderSource().Code};
}

GLuint Link(const TTexts& ATexts, GLuint& AVS, GLuint& AFS) {
    AVS = Compile(GL_VERTEX_SHADER, ATexts.Vertex);
    AFS = Compile(GL_FRAGMENT_SHADER, ATexts.Fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, AVS);
    glAttachShader(program, AFS);
    glBindAttribLocation(program, 0, "a_Position");
    glBindAttribLocation(program, 1, "a_Normal");
    glBindAttribLocation(program, 6, "a_TexCoord0");
    glBindAttribLocation(program, 12, "a_ModelMatrix");
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
        std::abort(); // the anchor must do the same work, not fail early
    return program;
}

// The draw of the material's quad by hand: attributes from the client arrays, one instance
// whose matrix is refilled as the context refills its instance buffer.
void RawQuad(const TScene& AScene, GLuint AInstances) {
    const std::uint8_t* base = AScene.Vertices.Buffer();
    const GLsizei stride = GLsizei(AScene.Vertices.VertexSize());
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, base);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, base + 12);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, stride, base + 24);
    glEnableVertexAttribArray(6);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glBindBuffer(GL_ARRAY_BUFFER, AInstances);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof identity, identity);
    for (GLuint i = 0; i < 4; ++i) {
        glVertexAttribPointer(12 + i, 4, GL_FLOAT, GL_FALSE, 64, static_cast<const char*>(nullptr) + 16 * i);
        glEnableVertexAttribArray(12 + i);
        glVertexAttribDivisor(12 + i, 1);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawElementsInstanced(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, AScene.Indices.Buffer(), 1);
    for (GLuint i = 0; i < 4; ++i) {
        glVertexAttribDivisor(12 + i, 0);
        glDisableVertexAttribArray(12 + i);
    }
    for (GLuint location : {0u, 1u, 6u})
        glDisableVertexAttribArray(location);
}

// The same GL work as the material's draw, by hand, on the scene's target: the record the material
// pushes (so the driver shades the same lights) uploaded into one uniform buffer on binding point 0.
class TRawDrawer {
public:
    explicit TRawDrawer(TScene& AScene) : FScene(AScene) {
        AScene.Draw();
        FData = AScene.Material->ShaderData();
        glGenBuffers(1, &FBlock);
        glGenBuffers(1, &FInstances);
        glBindBuffer(GL_UNIFORM_BUFFER, FBlock);
        glBufferData(GL_UNIFORM_BUFFER, sizeof FData, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, FInstances);
        glBufferData(GL_ARRAY_BUFFER, sizeof(TMatrix3D), nullptr, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        Gl::CurrentState().Reset();
        Gl::CurrentState().BindFramebuffer(GL_FRAMEBUFFER, AScene.Context()->DefaultBuffer()->Name());
        glViewport(0, 0, 1, 1);
    }
    ~TRawDrawer() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (std::size_t t = 0; t < FScene.Textures.size(); ++t) {
            glActiveTexture(GLenum(GL_TEXTURE1 + t));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glDeleteBuffers(1, &FBlock);
        glDeleteBuffers(1, &FInstances);
        Gl::CurrentState().Reset();
    }
    TRawDrawer(const TRawDrawer&) = delete;
    TRawDrawer& operator=(const TRawDrawer&) = delete;

    // The program, the first ASamplers.size() pool textures on units from 1, the block, the quad.
    void Draw(GLuint AProgram, const std::vector<GLint>& ASamplers) {
        glUseProgram(AProgram);
        for (std::size_t t = 0; t < ASamplers.size(); ++t) {
            glActiveTexture(GLenum(GL_TEXTURE1 + t));
            glBindTexture(GL_TEXTURE_2D, GLuint(FScene.Textures[t]->Handle()));
            glUniform1i(ASamplers[t], GLint(1 + t));
        }
        glBindBuffer(GL_UNIFORM_BUFFER, FBlock);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof FData, &FData);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FBlock);
        RawQuad(FScene, FInstances);
        glUseProgram(0);
    }

private:
    TScene& FScene;
    TVantrelShaderData FData{};
    GLuint FBlock = 0, FInstances = 0;
};

std::vector<GLint> SamplerLocations(GLuint AProgram, std::size_t ACount) {
    std::vector<GLint> result;
    for (std::size_t t = 0; t < ACount; ++t)
        result.push_back(glGetUniformLocation(AProgram, std::string("_").append(SamplerName(t)).c_str()));
    return result;
}

// The anchor: the material's own texts linked once by hand, then per draw the program, one
// 6480-byte glBufferSubData on binding point 0, every pool texture on its unit, the draw.
void BM_RawDraws(benchmark::State& AState) {
    StartEngine();
    {
        TScene scene(int(AState.range(0)), int(AState.range(1)));
        GLuint vs = 0, fs = 0;
        const GLuint program = Link(TextsOf(*scene.Material), vs, fs);
        const std::vector<GLint> samplers = SamplerLocations(program, scene.Textures.size());
        {
            TRawDrawer drawer(scene);
            // The driver builds the program's code at its first draw; the material's was drawn
            // once before its timing too.
            drawer.Draw(program, samplers);
            glFinish();
            for (auto _ : AState) {
                for (int i = 0; i < DRAWS; ++i)
                    drawer.Draw(program, samplers);
                glFinish();
            }
        }
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
    }
    TShaderManager::UnInitialize();
    AState.SetItemsProcessed(AState.iterations() * DRAWS);
}

void DrawArgs(benchmark::internal::Benchmark* ABenchmark) {
    for (const int lights : {0, 8, 32})
        for (const int textures : {1, 16})
            ABenchmark->Args({lights, textures});
    ABenchmark->ArgNames({"lights", "textures"})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_MaterialDraws)->Apply(DrawArgs);
BENCHMARK(BM_RawDraws)->Apply(DrawArgs);

// A switch flipped, then the material's next draw finished: both texts regenerated, registered,
// compiled and linked, the block registered and pushed, the quad drawn.
void BM_SwitchChangeToFirstDraw(benchmark::State& AState) {
    StartEngine();
    {
        TScene scene(1, 1);
        bool specular = false;
        for (auto _ : AState) {
            specular = !specular;
            scene.Material->SetUseSpecular(specular);
            scene.Draw();
            glFinish();
        }
    }
    TShaderManager::UnInitialize();
}
BENCHMARK(BM_SwitchChangeToFirstDraw)->Unit(benchmark::kMillisecond);

// The anchor: the same two pairs of texts compiled, linked and drawn by hand, then deleted.
void BM_RawCompileLinkFirstDraw(benchmark::State& AState) {
    StartEngine();
    {
        TScene scene(1, 1);
        // The texts of both sides of the switch the material benchmark flips.
        std::vector<TTexts> texts;
        for (const bool specular : {true, false}) {
            scene.Material->SetUseSpecular(specular);
            texts.push_back(TextsOf(*scene.Material));
        }
        TRawDrawer drawer(scene);
        std::size_t turn = 0;
        for (auto _ : AState) {
            GLuint vs = 0, fs = 0;
            const GLuint program = Link(texts[turn++ % 2], vs, fs);
            drawer.Draw(program, SamplerLocations(program, 1));
            glFinish();
            glDeleteProgram(program);
            glDeleteShader(vs);
            glDeleteShader(fs);
        }
    }
    TShaderManager::UnInitialize();
}
BENCHMARK(BM_RawCompileLinkFirstDraw)->Unit(benchmark::kMillisecond);

} // namespace
