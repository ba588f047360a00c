// Support for running the engine's passes on small pictures: textures filled from the CPU and
// read back as floats, and a stand-in viewport with a main forward renderer.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <vector>

#include "GlFixture.h"
#include "PipelineFixture.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Renderer.h"

namespace VantrelTest {

using TPixels = std::vector<std::array<float, 4>>; // rows bottom to top, as GL stores them

// A pass whose output is a picture the test fills: stands in for a pass another one reads.
// Its class description is in CompositePass_gl_test.cpp.
class TOutputStandIn : public TPlainPass {
    PLATFORM_CLASS(TOutputStandIn, TPlainPass)
public:
    using TPlainPass::TPlainPass;
    Platform::TTexture* Output = nullptr;
    Platform::TTexture* GetOutputTexture() override { return Output; }
};

// Draws rectangles (clip coordinates) writing one colour to each of the five outputs of a
// composite renderer's targets, with the depth test off and the blending the bracket set.
class TOutputsDrawer {
public:
    using TOutputs = std::array<std::array<float, 4>, 5>;
    struct TQuad {
        TOutputs Outputs;
        float Left = -1, Right = 1, Bottom = -1, Top = 1;
    };

    TOutputsDrawer() {
        FProgram = BuildProgram(
            "#version 430\nlayout(location = 0) in vec2 p;\nuniform vec4 r;\n"
            "void main() { gl_Position = vec4(mix(r.xz, r.yw, p * 0.5 + 0.5), 0.5, 1.0); }\n",
            "#version 430\nuniform vec4 c[5];\nlayout(location = 0) out vec4 o0;\nlayout(location = 1) out "
            "vec4 o1;\nlayout(location = 2) out vec4 o2;\nlayout(location = 3) out vec4 o3;\n"
            "layout(location = 4) out vec4 o4;\nvoid main() { o0 = c[0]; o1 = c[1]; o2 = c[2]; o3 = c[3]; o4 "
            "= c[4]; }\n");
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenVertexArrays(1, &FVao);
        glGenBuffers(1, &FBuffer);
        glBindVertexArray(FVao);
        glBindBuffer(GL_ARRAY_BUFFER, FBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        GlState().Reset();
    }
    ~TOutputsDrawer() {
        glDeleteProgram(FProgram);
        glDeleteBuffers(1, &FBuffer);
        glDeleteVertexArrays(1, &FVao);
        GlState().Reset();
    }
    TOutputsDrawer(const TOutputsDrawer&) = delete;
    TOutputsDrawer& operator=(const TOutputsDrawer&) = delete;

    void Draw(const TOutputs& AOutputs, int AWidth, int AHeight) { Draw(TQuad{AOutputs}, AWidth, AHeight); }
    void Draw(const TQuad& AQuad, int AWidth, int AHeight) {
        glUseProgram(FProgram);
        glUniform4fv(glGetUniformLocation(FProgram, "c"), 5, AQuad.Outputs[0].data());
        glUniform4f(glGetUniformLocation(FProgram, "r"), AQuad.Left, AQuad.Right, AQuad.Bottom, AQuad.Top);
        glViewport(0, 0, AWidth, AHeight);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glBindVertexArray(FVao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glUseProgram(0);
        GlState().Reset();
    }

private:
    GLuint FProgram = 0, FVao = 0, FBuffer = 0;
};

// Makes sure the texture has its GPU storage (it is made on first bind).
inline void Realize(Platform::TTexture* ATexture) {
    if (ATexture->Handle() != 0)
        return;
    ATexture->Initialize();
}

inline void Upload(Platform::TTexture* ATexture, const TPixels& APixels) {
    Realize(ATexture);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ATexture->Width(), ATexture->Height(), GL_RGBA, GL_FLOAT,
                    APixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    GlState().Reset();
}

inline void Fill(Platform::TTexture* ATexture, const std::array<float, 4>& AColor) {
    Upload(ATexture, TPixels(size_t(ATexture->Width() * ATexture->Height()), AColor));
}

inline TPixels Read(const Platform::TTexture* ATexture) {
    TPixels pixels(size_t(ATexture->Width() * ATexture->Height()));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    GlState().Reset();
    return pixels;
}

// An RGBA8 picture the passes read, edges clamped and sampled bilinearly.
inline Platform::TTexture* MakePicture(int AWidth, int AHeight,
                                       Vantrel::TPixelFormatEx AComponents = Vantrel::TPixelFormatEx::RGBA8,
                                       Vantrel::TVantrelTextureDataType AType = Vantrel::dtUnsignedByte) {
    Vantrel::TVantrelTexture* texture = Vantrel::TVantrelTexture::Create();
    texture->SetStyle({Platform::TTextureStyle::RenderTarget});
    texture->SetComponents(AComponents);
    texture->SetFormat(Vantrel::TPixelFormatEx::BGRA);
    texture->SetDataType(AType);
    texture->SetWrapS(Vantrel::TVantrelTextureWrap::ClampToEdge);
    texture->SetWrapT(Vantrel::TVantrelTextureWrap::ClampToEdge);
    texture->SetSize(AWidth, AHeight);
    Realize(texture);
    return texture;
}

} // namespace VantrelTest
