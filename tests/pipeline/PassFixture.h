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
