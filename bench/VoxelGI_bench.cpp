// The voxel passes on llvmpipe. Voxelization of a 128 x 128 grid at S = 32, 64 and 128 through the
// pass, beside raw GL making the same eight draws from the same client arrays with a program
// linked from the pass's own shaders (the anchor: what the cascades cost before the engine's own
// work). The global illumination of a 749 x 534 G-buffer with 1, 4 and 8 lights through the pass,
// beside the same shaders on a raw rectangle. And what the disabled embedded voxelizer adds to a
// composite renderer's resize: time, and the bytes of its 3D image.
#include "../tests/pipeline/PipelineFixture.h"

#include "lib/Vantrel.Engine.h"
#include "lib/context/Vantrel.Context.Frustum.h"
#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumination.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using VantrelTest::TFakeRenderViewport;

namespace VantrelTest {
PLATFORM_IMPLEMENT_CLASS(TFakeRenderViewport, "VoxelGIBench") {}
} // namespace VantrelTest

namespace {

// Makes a GL context current before the engine initializes, then resets the state object. The
// benchmarks reset it again after each stretch of raw GL, because those calls change bindings
// without going through the engine.
void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::Initialize();
    Gl::CurrentState().Reset();
}

// A 128 x 128 grid of quads in the XZ plane, 60 units wide, normals up, slightly waved so every
// cascade holds some of it.
struct TGrid {
    // Cells per side; there is one more vertex than cells on each side, so 129 x 129 = 16641
    // vertices and 128 x 128 x 6 = 98304 indices.
    static constexpr int N = 128;
    TVertexBuffer Vertices{TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, (N + 1) * (N + 1)};
    // The raw anchor passes this buffer to glDrawElements as GL_UNSIGNED_INT, so the index format
    // here and the type there must change together.
    TIndexBuffer Indices{N * N * 6, TIndexFormat::UInt32};

    TGrid() {
        for (int z = 0; z <= N; ++z)
            for (int x = 0; x <= N; ++x) {
                // Maps 0..N onto -30..30 around the origin: x = 0 gives -30, x = 64 gives 0, x =
                // 128 gives 30.
                const float px = (float(x) / N - 0.5f) * 60, pz = (float(z) / N - 0.5f) * 60;
                Vertices.SetVertex(z * (N + 1) + x, {px, std::sin(px * 0.3f) * 2, pz});
                // The normal is constant and does not follow the slope of the sine wave.
                Vertices.SetNormal(z * (N + 1) + x, {0, -1, 0});
            }
        int i = 0;
        for (int z = 0; z < N; ++z)
            for (int x = 0; x < N; ++x) {
                // Corners of one cell: b is the next vertex in X, c the same vertex one row on.
                // Cell (0, 0) has a = 0, b = 1, c = 129, d = 130 and yields triangles 0,129,1 and
                // 1,129,130, both wound the same way.
                const std::uint32_t a = std::uint32_t(z * (N + 1) + x), b = a + 1, c = a + N + 1, d = c + 1;
                for (std::uint32_t k : {a, c, b, b, c, d})
                    Indices.SetIndex(i++, k);
            }
    }
};

// Links shader objects the engine already holds, so the callers run the pass once beforehand. The
// caller deletes the program; that detaches the shaders but leaves them to their material.
GLuint LinkProgram(std::initializer_list<TContextShader*> AShaders) {
    const GLuint program = glCreateProgram();
    for (TContextShader* shader : AShaders)
        glAttachShader(program, GLuint(shader->Handle()));
    // Attribute locations take effect only at the next link, so they are set before glLinkProgram.
    // The raw draws hard-code the same numbers; a_ModelMatrix, as a 4 x 4 matrix, takes 12 to 15.
    glBindAttribLocation(program, 0, "a_Position");
    glBindAttribLocation(program, 1, "a_Normal");
    glBindAttribLocation(program, 12, "a_ModelMatrix");
    glBindAttribLocation(program, 6, "a_TexCoord0");
    glLinkProgram(program);
    return program;
}

// Writes to whichever program is current, so glUseProgram must come first. GL silently ignores a
// location of -1.
void Identity(GLint ALocation) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(ALocation, 1, GL_FALSE, identity);
}

// Arguments: S, mode (0 the pass, 1 the raw anchor).
void BM_Voxelize(benchmark::State& AState) {
    StartEngine();
    const int size = int(AState.range(0));
    TObjectPtr<TFakeRenderViewport> viewport(Create<TFakeRenderViewport>(nullptr));
    auto* pass = Create<TVantrelRenderPassVoxelize>(viewport.get(), "Voxels");
    pass->SetVoxelSize(size);
    TVantrelContext* context = pass->Renderer()->EngineContext();
    context->SetFrustum(
        TVantrelFrustum::Create(45, 1, 0.1f, 100, {0, -5, -20}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}));
    TRenderPass* record = pass->CreateRenderPassInstance(context);
    TGrid grid;
    TObjectPtr<TColorMaterial> placeholder = CreateOwned<TColorMaterial>();
    TRenderContext frame;
    // Captures by reference, so the context, grid and placeholder must outlive every execution of
    // the record.
    frame.ListRenderingProc = [&](TRenderContext*) {
        context->SetMatrix(TMatrix3D::Identity);
        context->DrawTriangles(grid.Vertices, grid.Indices, placeholder.get(), 1);
    };
    context->ExecuteRenderPass(record, &frame); // links the program, makes the image
    // Drains the warm-up's queued work so that the first timed iteration does not wait for it.
    glFinish();
    if (AState.range(1) == 0) {
        for (auto _ : AState) {
            context->ExecuteRenderPass(record, &frame);
            // GL queues commands; without the finish the loop would time little more than their
            // submission.
            glFinish();
        }
    } else {
        // Everything taken from the material and the pass from here on, shaders, parameters and
        // image handle, relies on the warm-up execution above.
        TVoxelizeMaterial* material = pass->VoxelMaterial();
        const GLuint program =
            LinkProgram({material->VertexShader(), material->GeometryShader(), material->PixelShader()});
        const GLuint image = GLuint(pass->GetTexture3D()->Handle());
        GLuint target = 0, framebuffer = 0, block = 0;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        // Gives the framebuffer a complete attachment of S x S pixels. Colour writes are masked
        // off during the draws, so the voxels go only to the 3D image.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        // Copies the parameters as the warm-up left them; the loop then rewrites only
        // TextureOffset for each cascade.
        TVoxelizeShaderData data = material->Params();
        glGenBuffers(1, &block);
        glBindBuffer(GL_UNIFORM_BUFFER, block);
        glBufferData(GL_UNIFORM_BUFFER, sizeof data, &data, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
        glUniformBlockBinding(program, glGetUniformBlockIndex(program, "VoxelizeShaderData"), 0);
        // The draws read client memory. With a buffer still bound, GL would take the vertex and
        // index pointers as offsets into it.
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        const int stride = int(grid.Vertices.VertexSize());
        const auto* bytes = static_cast<const std::uint8_t*>(grid.Vertices.Buffer());
        const std::uint8_t zero[4] = {0, 0, 0, 0};
        for (auto _ : AState) {
            // Every iteration starts from an empty image, as leftovers of the previous one would
            // otherwise stay in texels this one does not write.
            glClearTexImage(image, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glViewport(0, 0, size, size);
            // The mask stops framebuffer colour writes only; image stores from the shader still
            // land.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_BLEND);
            // Triangles must leave voxels whichever way they face, so none may be culled.
            glDisable(GL_CULL_FACE);
            glUseProgram(program);
            // The GL_TRUE binds all layers of the 3D texture, not a single slice, so one binding
            // serves all eight cascades.
            glBindImageTexture(0, image, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
            glUniform1i(glGetUniformLocation(program, "_Texture3D"), 0);
            Identity(glGetUniformLocation(program, "_ModelViewProjectionMatrix"));
            glUniform3f(glGetUniformLocation(program, "_VoxelCenter"), 0, 0, 0);
            glBindBuffer(GL_UNIFORM_BUFFER, block);
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, bytes);
            // The normal follows the three position floats, hence the offset of 12 bytes.
            glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, bytes + 12);
            // Arrays 12 to 15 are not enabled, so each vertex reads these constant values: the
            // columns of an identity model matrix. Column 1, for example, is (0, 1, 0, 0).
            for (int column = 0; column < 4; ++column)
                glVertexAttrib4f(GLuint(12 + column), column == 0, column == 1, column == 2, column == 3);
            // One draw per cascade, each with its own scale and its own S slices along Z. At S =
            // 64, cascade 3 starts at slice 192 and the eight together fill 512.
            for (int n = 0; n < 8; ++n) {
                glUniform1f(glGetUniformLocation(program, "_SceneScale"), VOXEL_CASCADE_SCALINGS[n]);
                const float offset[3] = {0, 0, float(n * size)};
                // GL keeps updates and draws in order, so each draw sees the offset written just
                // before it.
                glBufferSubData(GL_UNIFORM_BUFFER, offsetof(TVoxelizeShaderData, TextureOffset),
                                sizeof offset, offset);
                glDrawElements(GL_TRIANGLES, grid.Indices.Length(), GL_UNSIGNED_INT, grid.Indices.Buffer());
            }
            // Leaves no enabled array pointing at the grid's client memory for later draws.
            glDisableVertexAttribArray(0);
            glDisableVertexAttribArray(1);
            glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
            // The mask is context state and would silence later colour writes if left closed.
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glFinish();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
        glDeleteBuffers(1, &block);
        glDeleteProgram(program);
        Gl::CurrentState().Reset();
    }
    AState.SetLabel(AState.range(1) == 0 ? "pass" : "raw anchor");
    // Items are triangles: 8 cascades x 128 x 128 cells x 2 = 262144 per iteration.
    AState.SetItemsProcessed(AState.iterations() * 8 * TGrid::N * TGrid::N * 2);
    Free(record);
    viewport.reset();
}
BENCHMARK(BM_Voxelize)->ArgsProduct({{32, 64, 128}, {1, 0}})->Unit(benchmark::kMillisecond);

constexpr int WIDTH = 749, HEIGHT = 534;

// Expects WIDTH x HEIGHT texels row by row and returns a texture the caller must free. The upload
// is 32-bit float; GL converts it to the half-float storage.
TTexture* FloatPicture(const std::vector<std::array<float, 4>>& APixels) {
    TVantrelTexture* texture = TVantrelTexture::Create();
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->SetComponents(TPixelFormatEx::RGBA16F);
    texture->SetFormat(TPixelFormatEx::RGBA);
    texture->SetDataType(dtHalfFloat);
    texture->SetSize(WIDTH, HEIGHT);
    // Comes before the raw upload, which needs the texture's handle and storage.
    texture->Initialize();
    glBindTexture(GL_TEXTURE_2D, GLuint(texture->Handle()));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, WIDTH, HEIGHT, GL_RGBA, GL_FLOAT, APixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    Gl::CurrentState().Reset();
    return texture;
}

// Arguments: lights, mode (0 the pass, 1 the raw anchor).
void BM_GlobalIllum(benchmark::State& AState) {
    StartEngine();
    TObjectPtr<TFakeRenderViewport> viewport(Create<TFakeRenderViewport>(nullptr));
    viewport->Width = WIDTH;
    viewport->Height = HEIGHT;
    auto* voxels = Create<TVantrelRenderPassVoxelize>(viewport.get(), "Voxels");
    // Fixes the image at 64 x 64 x 512; the texel array and the upload below repeat these numbers
    // and must follow any change.
    voxels->SetVoxelSize(64);
    auto* pass = Create<TVantrelRenderPassGlobalIllum>(viewport.get(), "GI");
    pass->SetVoxelGeometry(voxels);
    pass->SetReflectionStrength(1);
    // A floor of position and normals, and voxels half occupied in a checker.
    std::vector<std::array<float, 4>> positions(std::size_t(WIDTH) * HEIGHT), normals(positions.size());
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            // World X runs from -37.4 to 37.4 and Z from -26.7 to 26.6, with Y at 0.
            positions[std::size_t(y) * WIDTH + x] = {float(x - WIDTH / 2) / 10, 0, float(y - HEIGHT / 2) / 10,
                                                     1};
            normals[std::size_t(y) * WIDTH + x] = {0, -1, 0, 0};
        }
    TTexture* position = FloatPicture(positions);
    TTexture* normal = FloatPicture(normals);
    pass->SetPosition(position);
    pass->SetNormals(normal);
    TTexture* image = voxels->GetTexture3D();
    // The voxel pass is never executed here, so the image is created by hand and filled from
    // memory.
    image->Initialize();
    std::vector<std::uint8_t> texels(std::size_t(64) * 64 * 512 * 4);
    // The row length of 64 is even, so odd i means odd x: every second texel along X gets red and
    // alpha 200, alike in all rows and slices.
    for (std::size_t i = 0; i < texels.size() / 4; ++i)
        if (i % 2)
            texels[i * 4] = texels[i * 4 + 3] = 200;
    glBindTexture(GL_TEXTURE_3D, GLuint(image->Handle()));
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, 64, 64, 512, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    Gl::CurrentState().Reset();
    dynamic_cast<TVantrelTexture*>(image)->SetImageAccessable(true);
    TVantrelContext* context = pass->Renderer()->EngineContext();
    for (int i = 0; i < AState.range(0); ++i) {
        TVantrelShaderLight light{};
        light.LightType = 1;
        // Lights are spread along X from -20 for the first to 29 for the eighth, on the negative Y
        // side, which the floor's normals face.
        light.Position = TVector3D::Create(float(i * 7 - 20), -30, 5, 1);
        light.Diffuse = {1, 1, 1, 1};
        light.ConstantAttenuation = 1;
        light.Intensity = 1;
        light.Scattering = TVector3D::Create(0.5f, 0.01f, 0.95f, 1);
        light.Enabled = 1;
        context->AddLight(light);
    }
    // The rectangle is drawn in pixels: the projection takes them onto the whole target.
    TMatrix3D screen = TMatrix3D::Identity;
    // Pixel x = 0 goes to -1 and x = 749 to 1; y is flipped, so y = 0 goes to 1 and y = 534 to -1.
    screen.m11 = 2.0f / WIDTH;
    screen.m22 = -2.0f / HEIGHT;
    screen.m33 = 0;
    screen.m41 = -1;
    screen.m42 = 1;
    context->SetProjectionMatrix(screen);
    TRenderPass* record = pass->CreateRenderPassInstance(context);
    TRenderContext frame;
    // An untimed first run, which also precedes the raw branch's use of the material's shaders and
    // block data.
    context->ExecuteRenderPass(record, &frame);
    glFinish();
    std::array<std::uint8_t, 4> centre{};
    if (AState.range(1) == 0) {
        for (auto _ : AState) {
            context->ExecuteRenderPass(record, &frame);
            glFinish();
        }
        glBindTexture(GL_TEXTURE_2D, GLuint(pass->GetOutputTexture()->Handle()));
        std::vector<std::uint8_t> pixels(std::size_t(WIDTH) * HEIGHT * 4);
        // glGetTexImage returns the whole level, so the centre texel is picked out afterwards, at
        // byte (267 x 749 + 374) x 4 = 801428.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        std::copy_n(pixels.begin() + (std::size_t(HEIGHT / 2) * WIDTH + WIDTH / 2) * 4, 4, centre.begin());
        Gl::CurrentState().Reset();
    } else {
        TGlobalIllumMaterial* material = pass->GlobalIllumMaterial();
        const GLuint program = LinkProgram({material->VertexShader(), material->PixelShader()});
        GLuint target = 0, framebuffer = 0, block = 0;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, WIDTH, HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        const TGlobalIllumShaderData data = material->ShaderData();
        glGenBuffers(1, &block);
        glBindBuffer(GL_UNIFORM_BUFFER, block);
        glBufferData(GL_UNIFORM_BUFFER, sizeof data, &data, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
        glUniformBlockBinding(program, glGetUniformBlockIndex(program, "GlobalIllumShaderData"), 0);
        // Each row is a clip-space position followed by a texture coordinate. The corners already
        // span the target, so an identity matrix suffices.
        const float quad[4][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}};
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (auto _ : AState) {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glViewport(0, 0, WIDTH, HEIGHT);
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_BLEND);
            glDisable(GL_CULL_FACE);
            glDisable(GL_SCISSOR_TEST);
            glUseProgram(program);
            Identity(glGetUniformLocation(program, "_ModelViewProjMatrix"));
            const GLuint textures[3] = {GLuint(position->Handle()), GLuint(normal->Handle()),
                                        GLuint(image->Handle())};
            const GLenum targets[3] = {GL_TEXTURE_2D, GL_TEXTURE_2D, GL_TEXTURE_3D};
            const char* names[3] = {"_PositionTexture", "_NormalsTexture", "_VoxelGeometry"};
            // Textures take units 1 to 3 and each sampler is given its unit number; unit 0 is made
            // active again afterwards.
            for (int t = 0; t < 3; ++t) {
                glActiveTexture(GLenum(GL_TEXTURE1 + t));
                glBindTexture(targets[t], textures[t]);
                glUniform1i(glGetUniformLocation(program, names[t]), 1 + t);
            }
            glActiveTexture(GL_TEXTURE0);
            glBindBuffer(GL_UNIFORM_BUFFER, block);
            // The data does not change between iterations; rewriting it puts a uniform upload into
            // each raw frame.
            glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof data, &data);
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(6);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof quad[0], quad[0]);
            glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, sizeof quad[0], &quad[0][2]);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glDisableVertexAttribArray(0);
            glDisableVertexAttribArray(6);
            glFinish();
        }
        // Reads from the raw framebuffer, so it has to run before the unbinding below.
        glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
        glDeleteBuffers(1, &block);
        glDeleteProgram(program);
        Gl::CurrentState().Reset();
    }
    AState.SetLabel(AState.range(1) == 0 ? "pass" : "raw anchor");
    // Items are pixels: 749 x 534 = 399966 per iteration.
    AState.SetItemsProcessed(AState.iterations() * WIDTH * HEIGHT);
    // The centre pixel shows both drew the same picture.
    AState.counters["centre_r"] = centre[0];
    AState.counters["centre_a"] = centre[3];
    // The record goes first, then the viewport the passes were created with, and last the two
    // textures the illumination pass was given.
    Free(record);
    viewport.reset();
    Free(position);
    Free(normal);
}
BENCHMARK(BM_GlobalIllum)->ArgsProduct({{1, 4, 8}, {1, 0}})->Unit(benchmark::kMillisecond)->Iterations(3);

// Arguments: 1 with the embedded voxel and illumination passes the start-up installs, 0 with
// their slots empty. Resizes a composite renderer between two sizes.
void BM_ResizeWithDisabledVoxelizer(benchmark::State& AState) {
    StartEngine();
    // The order matters: saved slots are put back by the same index.
    const TEmbeddedPassKind kinds[] = {TEmbeddedPassKind::Voxelize, TEmbeddedPassKind::GlobalIllum};
    std::vector<TEmbeddedPassSlot> saved;
    if (AState.range(0) == 0)
        for (TEmbeddedPassKind kind : kinds) {
            // The slots outlive this function, so their contents are kept for restoring. They are
            // emptied before the renderer is constructed.
            saved.push_back(EmbeddedPassSlot(kind));
            EmbeddedPassSlot(kind) = {};
        }
    {
        TObjectPtr<TFakeRenderViewport> viewport(Create<TFakeRenderViewport>(nullptr));
        viewport->Width = WIDTH;
        viewport->Height = HEIGHT;
        auto renderer = CreateOwned<TForwardRenderer>("R", viewport.get(), TRendererFlags{},
                                                      TOnRendererCreateCompositeTexture{});
        renderer->Apply();
        int i = 0;
        // The first resizes of a process pay for what later ones find made.
        for (; i < 4; ++i) {
            // Alternates between widths 749 and 750 so that each resize differs from the one
            // before.
            renderer->Resize({WIDTH + (i % 2), HEIGHT}, 1);
            renderer->Apply();
        }
        glFinish();
        for (auto _ : AState) {
            // The counter carries on from the warm-up, which ended on 750, so the first timed
            // resize goes to 749 and is a real change.
            renderer->Resize({WIDTH + (i++ % 2), HEIGHT}, 1);
            renderer->Apply();
            glFinish();
        }
        double bytes = 0;
        // Without an embedded voxelizer the cast gives null and the counter stays 0. Otherwise the
        // bytes are computed, not measured: four per texel for eight cubes of side S, plus one S x
        // S layer. S = 128 would give 67108864 + 65536. The leading 4.0 keeps the product out of
        // int range limits.
        if (auto* voxels = dynamic_cast<TVantrelRenderPassVoxelize*>(
                renderer->EmbeddedController(TEmbeddedPassKind::Voxelize)))
            bytes = 4.0 * voxels->VoxelSize() * voxels->VoxelSize() * 8 * voxels->VoxelSize() +
                    4.0 * voxels->VoxelSize() * voxels->VoxelSize();
        AState.counters["voxel_bytes"] = bytes;
        // The renderer was built on the viewport, so it is released first, and both are gone
        // before the slots are refilled.
        renderer.reset();
        viewport.reset();
    }
    // Does nothing when the slots were left installed, since saved is then empty.
    for (std::size_t k = 0; k < saved.size(); ++k)
        EmbeddedPassSlot(kinds[k]) = saved[k];
    AState.SetLabel(AState.range(0) ? "with the disabled voxelizer" : "without");
}
BENCHMARK(BM_ResizeWithDisabledVoxelizer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
