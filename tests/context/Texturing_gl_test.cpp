/*
 * Checks against a live driver that the format, layout and type triples from
 * GetOpenGLTextureFormat are ones glTexImage2D accepts. The fixture's TryTexImage makes a
 * throwaway texture from a triple and returns the GL error. One test runs it over the formats by
 * ordinal; the other shows that certain triples taken straight from the tables are refused, and
 * pins down what replaces them.
 */
#include "GlFixture.h"
#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"

using namespace Vantrel;
using F = TPixelFormatEx;
using H = TPixelFormatExHelper;

namespace {

class TextureFormats : public VantrelTest::TGlTest {
protected:
    // Passing no pixels is enough, because GL still checks the layout and type against the
    // internal format. The error is drained before the clean-up calls, so it belongs to the upload
    // alone and does not reach the next format tried.
    static GLenum TryTexImage(const TOpenGLTextureFormat& AFormat) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        auto& state = VantrelTest::GlState();
        state.BindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(AFormat.InternalFormat), 4, 4, 0, AFormat.Format, AFormat.Type,
                     nullptr);
        const GLenum error = VantrelTest::DrainGlErrors();
        state.BindTexture(GL_TEXTURE_2D, 0);
        state.DeleteTextures(1, &texture);
        return error;
    }
};

} // namespace

TEST_F(TextureFormats, EveryFormatMakesATextureWithItsCorrespondingTransfer) {
    // Starts at 1 because ordinal 0 stands for no format and has nothing to create.
    for (int i = 1; i < PIXEL_FORMAT_EX_COUNT; ++i) {
        const F f = static_cast<F>(i);
        const auto triple =
            GetOpenGLTextureFormat(f, H::GetCorrespondingFormat(f), H::GetCorrespondingDataType(f));
        EXPECT_EQ(TryTexImage(triple), GLenum(GL_NO_ERROR))
            << H::ToString(f) << std::hex << ": " << triple.InternalFormat << ", " << triple.Format << ", "
            << triple.Type;
    }
}

TEST_F(TextureFormats, RepairedTriplesAreTheOnesGlRefusesAsTabled) {
    struct TCase {
        F Comp;
        TOpenGLTextureFormat Repaired;
    };
    const TCase cases[] = {
        {F::Depth24Stencil8, {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8}},
        {F::Depth32Stencil8, {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV}},
        {F::DepthStencil, {GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8}},
        {F::BGRA, {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE}},
        {F::BGR_565, {GL_RGB, GL_BGR, GL_UNSIGNED_BYTE}},
        {F::RedInteger, {GL_R32I, GL_RED_INTEGER, GL_INT}},
        {F::RGBAInteger, {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT}},
    };
    for (const auto& c : cases) {
        const F transfer = H::GetCorrespondingFormat(c.Comp);
        // Built from the plain table values, going round GetOpenGLTextureFormat. The refusal check
        // shows the repair is needed; the comparisons after it show what the repair gives. For
        // BGRA, storage becomes GL_RGBA while the transfer layout stays GL_BGRA.
        const TOpenGLTextureFormat tabled{
            H::ToValue(c.Comp), H::ToValue(transfer),
            TVantrelTextureDataTypeHelper::ToValue(H::GetCorrespondingDataType(c.Comp))};
        EXPECT_NE(TryTexImage(tabled), GLenum(GL_NO_ERROR)) << H::ToString(c.Comp) << " is refused as tabled";
        const auto repaired = GetOpenGLTextureFormat(c.Comp, transfer, H::GetCorrespondingDataType(c.Comp));
        EXPECT_EQ(repaired.InternalFormat, c.Repaired.InternalFormat) << H::ToString(c.Comp);
        EXPECT_EQ(repaired.Format, c.Repaired.Format) << H::ToString(c.Comp);
        EXPECT_EQ(repaired.Type, c.Repaired.Type) << H::ToString(c.Comp);
    }
    // An integer layout with a type that has no integer storage is left for GL to refuse.
    EXPECT_EQ(GetOpenGLTextureFormat(F::RedInteger, F::RedInteger, dtFloat).InternalFormat,
              GLenum(GL_RED_INTEGER));
}
