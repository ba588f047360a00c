// The environment cube map on llvmpipe at map sizes 128 and 256: a room of six walls drawn through
// the pass (the whole pipeline six times: G-buffer, composite, then the mipmaps), beside raw GL
// drawing the same walls with one flat-colour program straight into each face of a cube map of the
// same size and building its mipmaps (the anchor: what six faces cost before the engine's own work).
#include "../tests/pipeline/PipelineFixture.h"

#include "lib/Vantrel.Engine.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/pipeline/Vantrel.RenderPasses.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using VantrelTest::TFakeRenderViewport;

namespace VantrelTest {
PLATFORM_IMPLEMENT_CLASS(TFakeRenderViewport, "EnvironmentPassBench") {}
} // namespace VantrelTest

namespace {

// The context has to be current before the engine starts. Both modes run this, as the raw one also
// uses the engine's vector and matrix types.
void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::Initialize();
    Gl::CurrentState().Reset();
}

// The walls 5 away along each axis, 12 wide, facing the centre.
struct TWall {
    // Right and Up are half extents of length 6, not unit vectors: a corner is Centre plus or
    // minus Right plus or minus Up.
    TPoint3D Centre, Right, Up;
    TAlphaColor Color;
};

// Builds the six walls that both modes draw. As each reaches 6 to either side but stands only 5
// away, neighbours overlap at the edges and the room has no gaps.
std::vector<TWall> Room() {
    const std::pair<TPoint3D, TAlphaColor> sides[] = {{{1, 0, 0}, 0xFFFF0000}, {{-1, 0, 0}, 0xFF00FF00},
                                                      {{0, 1, 0}, 0xFF0000FF}, {{0, -1, 0}, 0xFFFFFF00},
                                                      {{0, 0, 1}, 0xFFFF00FF}, {{0, 0, -1}, 0xFF00FFFF}};
    std::vector<TWall> walls;
    for (const auto& [direction, color] : sides) {
        // Floor and ceiling need another up vector: their direction is parallel to Y, and the
        // cross product below would be zero.
        const TPoint3D up = std::abs(direction.Y) > 0.5f ? TPoint3D{0, 0, 1} : TPoint3D{0, 1, 0};
        // For direction (1, 0, 0) the centre is (5, 0, 0), Right is (0, 0, 6) and Up is (0, 6, 0).
        // Right x Up then points along -X, back to the room's centre, which the normals below rely
        // on.
        walls.push_back({direction * 5, up.CrossProduct(direction * -1.0f) * 6, up * 6, color});
    }
    return walls;
}

// Two triangles written out as six corners, given as factors for a wall's Right and Up. Both modes
// build their vertices from this table.
const float CORNERS[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};

// Arguments: map size, mode (0 the pass, 1 the raw anchor).
void BM_Environment(benchmark::State& AState) {
    StartEngine();
    const int size = int(AState.range(0));
    const std::vector<TWall> walls = Room();
    if (AState.range(1) == 0) {
        TObjectPtr<TFakeRenderViewport> viewport(Create<TFakeRenderViewport>(nullptr));
        // The main view's size is independent of the map size, so it stays at 64 x 64 in both size
        // runs.
        viewport->Width = viewport->Height = 64;
        TObjectPtr<TLegacyRenderer> main = CreateOwned<TLegacyRenderer>(
            "Main", viewport.get(), TRendererFlags{}, TOnRendererCreateCompositeTexture{});
        viewport->Main = viewport->Current = main.get();
        auto* pass = Create<TVantrelRenderPassEnvironment>(viewport.get(), "Surroundings");
        pass->SetMapSize(size);
        pass->SetIsDynamic(true);
        std::vector<TObjectPtr<TVantrelDefaultMaterialSource>> materials;
        std::vector<TVertexBuffer> buffers;
        for (const TWall& wall : walls) {
            auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
            // Without lighting the walls are plain colours, comparable with the raw program's
            // single colour uniform.
            source->SetUseLighting(false);
            source->SetDiffuse(wall.Color);
            materials.push_back(std::move(source));
            // This reference holds only until the next emplace_back, which may move the elements,
            // so it is used within this turn of the loop alone.
            TVertexBuffer& vertices =
                buffers.emplace_back(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 6);
            for (int i = 0; i < 6; ++i) {
                vertices.SetVertex(i, wall.Centre + wall.Right * CORNERS[i][0] + wall.Up * CORNERS[i][1]);
                // The cross product has length 36 (6 * 6) and needs normalizing; it points into
                // the room.
                vertices.SetNormal(i, wall.Right.CrossProduct(wall.Up).Normalize());
            }
        }
        // The vertices are already unrolled, so the indices simply count 0 to 5 and one buffer
        // serves all walls.
        TIndexBuffer indices(6, TIndexFormat::UInt16);
        for (int i = 0; i < 6; ++i)
            indices.SetIndex(i, std::uint32_t(i));
        TRenderContext frame;
        // Draws the room into whichever renderer is current when it is called, so it must read
        // viewport->Current each time and not keep main. It captures by reference: walls, buffers,
        // indices and materials have to outlive every execution of the pass.
        frame.DefaultRenderingProc = [&](TRenderContext* AFrame) {
            TRenderer* renderer = viewport->Current;
            if (renderer->BeginOpaqueRendering()) {
                for (std::size_t w = 0; w < walls.size(); ++w) {
                    // The wall vertices are already in world space, hence the identity matrix
                    // before each draw.
                    renderer->SharedContext()->SetMatrix(TMatrix3D::Identity);
                    renderer->SharedContext()->DrawPrimitives(TPrimitivesKind::Triangles, buffers[w], indices,
                                                              materials[w]->Material(), 1);
                }
                renderer->EndOpaqueRendering();
            }
            dynamic_cast<TCompositeRenderer*>(renderer)->Composite(AFrame);
        };
        TRenderPass* record = pass->CreateRenderPassInstance(nullptr);
        // Sets the main renderer as current again after each execution, so every run starts from
        // the same viewport state. glFinish brings the driver's work into the timed part.
        const auto run = [&] {
            main->EngineContext()->ExecuteRenderPass(record, &frame);
            viewport->Current = main.get();
            glFinish();
        };
        run(); // compiles the programs
        for (auto _ : AState)
            run();
        // Released in dependency order: the record before the pass that created it, and the
        // renderer before the viewport it was built on.
        Free(record);
        Free(pass);
        materials.clear();
        main.reset();
        viewport.reset();
    } else {
        const char* vertexText = "#version 430\nin vec3 a_Position;\nuniform mat4 u_ViewProj;\n"
                                 "void main() { gl_Position = u_ViewProj * vec4(a_Position, 1.0); }\n";
        const char* pixelText = "#version 430\nuniform vec4 u_Color;\nout vec4 o_Color;\n"
                                "void main() { o_Color = u_Color; }\n";
        const GLuint program = glCreateProgram();
        for (const auto& [kind, text] :
             {std::pair{GL_VERTEX_SHADER, vertexText}, {GL_FRAGMENT_SHADER, pixelText}}) {
            const GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            // An attached shader is only marked for deletion here and lives on until the program
            // is deleted.
            glDeleteShader(shader);
        }
        glBindAttribLocation(program, 0, "a_Position");
        glLinkProgram(program);
        // Six walls of six corners with three floats each, 108 floats; wall w starts at vertex 6 *
        // w.
        std::vector<float> positions;
        for (const TWall& wall : walls)
            for (const auto& corner : CORNERS) {
                const TPoint3D p = wall.Centre + wall.Right * corner[0] + wall.Up * corner[1];
                positions.insert(positions.end(), {p.X, p.Y, p.Z});
            }
        GLuint cube = 0, depth = 0, framebuffer = 0, buffer = 0, vertexArray = 0;
        glGenTextures(1, &cube);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
        // The six face constants are consecutive, in the order +X, -X, +Y, -Y, +Z, -Z. The null
        // data only reserves storage.
        for (GLenum face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, size, size, 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, nullptr);
        // The chain of a 256 map ends at level 8 and that of a 128 map at level 7, so a limit of 9
        // cuts neither short.
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
        // Creates the smaller levels before timing, so the loop refills existing ones.
        glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size, size);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // One depth buffer serves all six faces and stays attached; only the colour attachment
        // changes in the loop.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * sizeof(float)), positions.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        // View direction and up vector per face, in the order of the face constants. Cube map
        // faces are stored with Y pointing down, hence the -Y up vectors; the two Y faces need a Z
        // axis, as up must not be parallel to the view.
        const TPoint3D looks[6][2] = {{{1, 0, 0}, {0, -1, 0}}, {{-1, 0, 0}, {0, -1, 0}},
                                      {{0, 1, 0}, {0, 0, 1}},  {{0, -1, 0}, {0, 0, -1}},
                                      {{0, 0, 1}, {0, -1, 0}}, {{0, 0, -1}, {0, -1, 0}}};
        // A 90 degree square view covers exactly one cube face. The farthest wall corner is about
        // 9.8 away (the root of 25 + 36 + 36), well inside the depth range.
        const TMatrix3D projection =
            TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi_v<float> / 2, 1, 0.1f, 1000);
        const GLint viewProj = glGetUniformLocation(program, "u_ViewProj");
        const GLint colorAt = glGetUniformLocation(program, "u_Color");
        for (auto _ : AState) {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glViewport(0, 0, size, size);
            glEnable(GL_DEPTH_TEST);
            // With culling off, the winding of the walls does not matter in these views.
            glDisable(GL_CULL_FACE);
            glUseProgram(program);
            glBindVertexArray(vertexArray);
            for (GLenum face = 0; face < 6; ++face) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                       GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, cube, 0);
                glClearColor(0, 0, 0, 1);
                // Depth has to be cleared for each face, or values left by the previous one would
                // hide walls.
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                // View comes first in the product because the engine's matrices act on row
                // vectors.
                const TMatrix3D matrix =
                    TMatrix3D::CreateLookAtRH({0, 0, 0}, looks[face][0], looks[face][1]) * projection;
                // Sent without transposing: GL reads the stored rows as columns, which is what the
                // shader's matrix-times-vector order needs.
                glUniformMatrix4fv(viewProj, 1, GL_FALSE, &matrix.m11);
                for (std::size_t w = 0; w < walls.size(); ++w) {
                    const TAlphaColorF color = TAlphaColorF::Create(walls[w].Color);
                    glUniform4f(colorAt, color.R, color.G, color.B, color.A);
                    glDrawArrays(GL_TRIANGLES, GLint(w * 6), 6);
                }
            }
            glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
            // Runs after all six faces are drawn, since the smaller levels are computed from level
            // 0.
            glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
            glFinish();
        }
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &depth);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteTextures(1, &cube);
        glDeleteProgram(program);
        Gl::CurrentState().Reset();
    }
    AState.SetLabel(AState.range(1) == 0 ? "pass" : "raw anchor");
    // An item is one cube face, so the per-item figure compares a face through the pass with a raw
    // one.
    AState.SetItemsProcessed(AState.iterations() * 6);
}
// Four runs: both map sizes, each in raw and pass mode.
BENCHMARK(BM_Environment)->ArgsProduct({{128, 256}, {1, 0}})->Unit(benchmark::kMillisecond);

} // namespace
