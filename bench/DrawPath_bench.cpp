// CPU cost of one draw through the engine's draw path (the platform's DrawPrimitives with a
// platform material: program lookup, matrix and colour uniforms, attribute set-up, draw, clean-up)
// for N small meshes into a 1 x 1 target, from client arrays, from GPU buffer sets and with 64
// instances each; beside a raw GL loop issuing the same calls for the same meshes. Each iteration
// ends with glFinish in both, so the driver's work is in both figures alike.
#include "GlesContext.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

// Both the engine path and the raw loop compile this text. The matrix arrives as four vec4 rows,
// each dotted with the position to give one clip coordinate. a_ModelMatrix affects the result only
// when _Instanced is above 0.5, so one program serves all three sources.
constexpr const char* VERTEX = R"(#version 430 compatibility
in vec3 a_Position;
in vec2 a_TexCoord0;
in mat4 a_ModelMatrix;
uniform vec4 _MVPMatrix[4];
uniform float _Instanced;
out vec2 v_UV;
void main() {
  vec4 p = _Instanced > 0.5 ? a_ModelMatrix * vec4(a_Position, 1.0) : vec4(a_Position, 1.0);
  v_UV = a_TexCoord0;
  gl_Position = vec4(dot(p, _MVPMatrix[0]), dot(p, _MVPMatrix[1]), dot(p, _MVPMatrix[2]), dot(p, _MVPMatrix[3]));
}
)";

// The texture coordinates are added to the colour, which keeps a_TexCoord0 in use; an attribute
// without effect on the output could be dropped by the linker.
constexpr const char* FRAGMENT = R"(#version 430 compatibility
uniform vec4 _Color;
in vec2 v_UV;
out vec4 o_Color;
void main() { o_Color = _Color + vec4(v_UV, 0.0, 0.0); }
)";

// Copies the characters without the terminating zero, since strlen leaves it out of the range.
std::vector<std::uint8_t> Code(const char* AText) {
    return {AText, AText + std::strlen(AText)};
}

// Pairs the two shader texts with the values they need: DoInitialize registers the sources and
// their variables, DoApply supplies Instanced and Color.
class TBenchMaterial : public TCustomMaterial {
public:
    // Set once by Draws before timing starts and read again at every DoApply.
    bool Instanced = false;

protected:
    // The variables are registered without the leading underscore that the uniforms have in the
    // GLSL text. Renaming one means changing the shader, this list and the names in DoApply
    // together. MVPMatrix is given 4, the length of its vec4 array; the single uniforms are given
    // 1.
    void DoInitialize() override {
        FVertexShader = TShaderManager::RegisterShaderFromData(
            "bench.draw.vs", TContextShaderKind::VertexShader, VERTEX,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, Code(VERTEX),
                {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4),
                 TContextShaderVariable::Create("Instanced", TContextShaderVariableKind::Float, 0, 1)})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            "bench.draw.ps", TContextShaderKind::PixelShader, FRAGMENT,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, Code(FRAGMENT),
                {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)})});
    }
    // Only Instanced and Color are set here. MVPMatrix is not, so the shader relies on the base
    // call or the context for it.
    void DoApply(TContext3D* AContext) override {
        TCustomMaterial::DoApply(AContext);
        // The flag travels as 1 or 0 in the first component of a vector, and the shader compares
        // it with 0.5.
        AContext->SetShaderVariable("Instanced", std::vector<TVector3D>{{Instanced ? 1.0f : 0.0f, 0, 0, 0}});
        AContext->SetShaderVariable("Color", TAlphaColor(0xFF336699));
    }
};

// Selects where a draw gets its data: CPU memory, buffers uploaded beforehand, or those same
// buffers plus 64 instance matrices. Draws and RawDraws take the same values, so each engine
// figure has a raw counterpart.
enum TSource { Client, BufferSet, Instances };

// N quads with texture coordinates, each its own buffers (and its own buffer set).
struct TScene {
    // Needed after the upload too: the client paths draw from this memory, the engine's buffer-set
    // path reads the vertex declarations and size from it, and RawDraws fills its own buffers from
    // it.
    std::vector<TVertexBuffer> Vertices;
    std::vector<TIndexBuffer> Indices;
    // Each set is handed its own address in the constructor. Holding it through a unique_ptr keeps
    // that address fixed while the vector grows.
    std::vector<std::unique_ptr<TMeshBufferObject>> Sets;
    // 64 identity matrices, so each instance covers the same place as the plain quad and only the
    // instancing work is added.
    std::vector<TMatrix3D> InstanceMatrices = std::vector<TMatrix3D>(64, TMatrix3D::Identity);

    explicit TScene(int ACount) {
        for (int m = 0; m < ACount; ++m) {
            TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
            // Moves one corner a little per mesh so that no two meshes hold the same vertices:
            // mesh 255 has its first corner at x = -1 + 0.255 = -0.745.
            const float d = 0.001f * float(m);
            const TPoint3D corners[] = {{-1 + d, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
            for (int i = 0; i < 4; ++i) {
                vertices.SetVertex(i, corners[i]);
                vertices.SetTexCoord(0, i, {float(i & 1), float(i >> 1)});
            }
            TIndexBuffer indices(6);
            // Two triangles sharing the diagonal from corner 0 to corner 2.
            const std::uint32_t order[] = {0, 1, 2, 0, 2, 3};
            for (int i = 0; i < 6; ++i)
                indices.SetIndex(i, order[i]);
            auto set = std::make_unique<TMeshBufferObject>();
            set->SetStaticBuffer(set.get());
            set->PushData(TMeshBufferComponent::All, &vertices);
            // 12 bytes are six 16-bit indices, the same size and type that RawDraws uploads and
            // draws with.
            set->PushData(TMeshBufferComponent::Indices, indices.Buffer(), 12);
            // The moves come after both PushData calls, which still read the local buffers; moving
            // first would leave them nothing to upload.
            Vertices.push_back(std::move(vertices));
            Indices.push_back(std::move(indices));
            Sets.push_back(std::move(set));
        }
    }
};

// Both benchmark bodies call this first, the raw one as well, because its target and TScene are
// engine objects. The GL context must be current before the steps that follow it.
void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::InitializeUnits();
    VantrelTest::RegisterTestGlesContext();
    Gl::CurrentState().Reset();
}

// Times count engine draws per iteration. Scene, material, target binding and projection are
// prepared before the loop, so only the draw calls, their per-draw settings and glFinish are
// measured.
void Draws(benchmark::State& AState, TSource ASource) {
    StartEngine();
    const int count = static_cast<int>(AState.range(0));
    {
        // The inner block ends the life of the target, scene and material before the shader
        // manager is shut down below.
        VantrelTest::TTestGlesTarget target(1, 1, false);
        TScene scene(count);
        auto material = CreateOwned<TBenchMaterial>();
        material->Instanced = ASource == Instances;
        auto* context = target.Context.get();
        context->BindDefaultBuffer();
        context->SetContextSize(0, 0, 1, 1);
        // With an identity projection the corner positions are already clip coordinates, so a quad
        // from -1 to 1 spans the whole one-pixel target.
        context->SetProjectionMatrix(TMatrix3D::Identity);
        for (auto _ : AState) {
            for (int m = 0; m < count; ++m) {
                const TVertexBuffer& vertices = scene.Vertices[std::size_t(m)];
                // This path hands over the CPU buffers directly and skips the instance and cache
                // settings, which apply to the GPU sources only.
                if (ASource == Client) {
                    context->DrawPrimitives(TPrimitivesKind::Triangles, vertices,
                                            scene.Indices[std::size_t(m)], material.get(), 1);
                    continue;
                }
                // Set again for every mesh, inside the timed loop, just as the raw loop uploads
                // its matrices for every mesh.
                if (ASource == Instances)
                    context->SetInstances(64, scene.InstanceMatrices.data());
                // The set must be chosen before the draw, because the call passes null for
                // vertices and indices. The layout still comes from the CPU-side buffer, and the 2
                // matches the quad's two triangles.
                context->SetCurrentCache(scene.Sets[std::size_t(m)].get());
                context->DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr,
                                        vertices.GetVertexDeclarations(), int(vertices.VertexSize()), 0, 2, 0,
                                        material.get(), 1);
            }
            glFinish();
        }
        context->UnbindDefaultBuffer();
    }
    TShaderManager::UnInitialize();
    // An item is one draw call, so an instanced draw counts once and not 64 times. With 256 meshes
    // each iteration adds 256 items.
    AState.SetItemsProcessed(AState.iterations() * count);
}

// The same calls by hand: program, the matrix rows and colour, attribute pointers, the draw,
// arrays disabled, no program.
void RawDraws(benchmark::State& AState, TSource ASource) {
    StartEngine();
    const int count = static_cast<int>(AState.range(0));
    {
        VantrelTest::TTestGlesTarget target(1, 1, false);
        TScene scene(count);
        auto& state = Gl::CurrentState();
        auto compile = [](GLenum AType, const char* AText) {
            const GLuint shader = glCreateShader(AType);
            glShaderSource(shader, 1, &AText, nullptr);
            glCompileShader(shader);
            return shader;
        };
        const GLuint program = glCreateProgram();
        const GLuint vs = compile(GL_VERTEX_SHADER, VERTEX), fs = compile(GL_FRAGMENT_SHADER, FRAGMENT);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        // Explicit locations take effect only at the next link, so they precede glLinkProgram.
        // They must match the numbers used in the loop. A mat4 attribute fills four consecutive
        // locations, here 12 to 15.
        glBindAttribLocation(program, 0, "a_Position");
        glBindAttribLocation(program, 6, "a_TexCoord0");
        glBindAttribLocation(program, 12, "a_ModelMatrix");
        glLinkProgram(program);
        // Uniform locations exist only once the program is linked.
        const GLint mvp = glGetUniformLocation(program, "_MVPMatrix"),
                    colour = glGetUniformLocation(program, "_Color"),
                    instanced = glGetUniformLocation(program, "_Instanced");
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float rgba[4] = {0.4f, 0.2f, 0.6f, 1.0f};
        GLuint instanceBuffer = 0;
        glGenBuffers(1, &instanceBuffer);
        // The buffers are created and filled for every source, the client one included, but before
        // timing starts.
        std::vector<GLuint> vbos(static_cast<std::size_t>(count));
        std::vector<GLuint> ibos(static_cast<std::size_t>(count));
        glGenBuffers(count, vbos.data());
        glGenBuffers(count, ibos.data());
        for (int m = 0; m < count; ++m) {
            glBindBuffer(GL_ARRAY_BUFFER, vbos[std::size_t(m)]);
            // Four vertices of 20 bytes: three position floats (12 bytes), then two texture
            // coordinate floats (8 bytes). The stride and the offset 12 in the loop rest on this
            // layout.
            glBufferData(GL_ARRAY_BUFFER, 4 * 20, scene.Vertices[std::size_t(m)].Buffer(), GL_STATIC_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibos[std::size_t(m)]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, 12, scene.Indices[std::size_t(m)].Buffer(), GL_STATIC_DRAW);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // The calls above went straight to GL and not through this state object, so it is reset
        // before the framebuffer is bound through it.
        state.Reset();
        state.BindFramebuffer(GL_FRAMEBUFFER, target.Context->DefaultBuffer()->Name());
        glViewport(0, 0, 1, 1);
        for (auto _ : AState) {
            for (int m = 0; m < count; ++m) {
                glUseProgram(program);
                glUniform4fv(mvp, 4, identity);
                glUniform1f(instanced, ASource == Instances ? 1.0f : 0.0f);
                glUniform4fv(colour, 1, rgba);
                // Doubles as address and offset. With no array buffer bound GL reads the pointer
                // as CPU memory; with one bound it is a byte offset, so the other branch sets it
                // to null for offset 0.
                const std::uint8_t* base = scene.Vertices[std::size_t(m)].Buffer();
                if (ASource == Client) {
                    glBindBuffer(GL_ARRAY_BUFFER, 0);
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                } else {
                    glBindBuffer(GL_ARRAY_BUFFER, vbos[std::size_t(m)]);
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibos[std::size_t(m)]);
                    base = nullptr;
                }
                // The pointer call records the array buffer bound at that moment. Both mesh
                // attributes must therefore be set before the instance buffer is bound further
                // down.
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, base);
                glEnableVertexAttribArray(0);
                glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, base + 12);
                glEnableVertexAttribArray(6);
                // Follows the same rule as base, but for the element array buffer: an address when
                // none is bound, otherwise offset 0.
                const void* indices = ASource == Client ? scene.Indices[std::size_t(m)].Buffer() : nullptr;
                if (ASource == Instances) {
                    glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
                    // 64 matrices of 64 bytes, 4,096 bytes in all, uploaded anew for every mesh,
                    // so the upload is part of the measured cost.
                    glBufferData(GL_ARRAY_BUFFER, 64 * 64, scene.InstanceMatrices.data(), GL_STATIC_DRAW);
                    // One pass per matrix column: location 12 + i reads four floats at offset 16 *
                    // i, so column 2 is location 14 at offset 32. Divisor 1 moves on once per
                    // instance instead of once per vertex.
                    for (GLuint i = 0; i < 4; ++i) {
                        glVertexAttribPointer(12 + i, 4, GL_FLOAT, GL_FALSE, 64,
                                              static_cast<const char*>(nullptr) + 16 * i);
                        glEnableVertexAttribArray(12 + i);
                        glVertexAttribDivisor(12 + i, 1);
                    }
                    glDrawElementsInstanced(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices, 64);
                    // Divisors and enabled arrays persist after the draw, so they are put back to
                    // keep them from reaching later draws that use these locations.
                    for (GLuint i = 0; i < 4; ++i) {
                        glVertexAttribDivisor(12 + i, 0);
                        glDisableVertexAttribArray(12 + i);
                    }
                } else {
                    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
                }
                glDisableVertexAttribArray(0);
                glDisableVertexAttribArray(6);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                glUseProgram(0);
            }
            glFinish();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteBuffers(count, vbos.data());
        glDeleteBuffers(count, ibos.data());
        glDeleteBuffers(1, &instanceBuffer);
        // Deleting the program, which is no longer in use, detaches its shaders, so the two
        // deletes after it can release them at once.
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        // The loop and the clean-up changed bindings behind the state object's back; the reset
        // comes before the target is destroyed.
        state.Reset();
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}

void BM_DrawClientArrays(benchmark::State& AState) {
    Draws(AState, Client);
}
void BM_RawDrawClientArrays(benchmark::State& AState) {
    RawDraws(AState, Client);
}
void BM_DrawBufferSets(benchmark::State& AState) {
    Draws(AState, BufferSet);
}
void BM_RawDrawBufferSets(benchmark::State& AState) {
    RawDraws(AState, BufferSet);
}
void BM_DrawInstanced64(benchmark::State& AState) {
    Draws(AState, Instances);
}
void BM_RawDrawInstanced64(benchmark::State& AState) {
    RawDraws(AState, Instances);
}

// Both halves of a pair need the same argument, since it sets the number of meshes and thus the
// work between two glFinish calls.
BENCHMARK(BM_DrawClientArrays)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawDrawClientArrays)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawBufferSets)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawDrawBufferSets)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawInstanced64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawDrawInstanced64)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace
