/*
 * Checks the tables and conversions for pixel formats, wrap modes and data types without creating
 * a texture. Conversions to GL values go through a back end that has to be started first, while
 * names, byte sizes and transfer formats work without it. Tests on the OpenGLTexturing fixture
 * therefore run between InitializeUnits and FinalizeUnits. The plain Texturing tests start
 * nothing, except the last, which starts and stops the back end itself and relies on finding it
 * stopped.
 */
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"
#include "platform/runtime/Platform.Log.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <set>

using namespace Vantrel;
using F = TPixelFormatEx;
using H = TPixelFormatExHelper;

namespace {

class OpenGLTexturing : public ::testing::Test {
protected:
    void SetUp() override { Vantrel::InitializeUnits(); }
    void TearDown() override { Vantrel::FinalizeUnits(); }
};

F Format(int AOrdinal) {
    return static_cast<F>(AOrdinal);
}

// Channel count of a transfer format, used to work out the expected byte sizes. Formats not listed
// count as 4, so a new transfer format with fewer channels needs a case here, or the size test
// will expect too much.
int Channels(F ATransfer) {
    switch (ATransfer) {
    case F::R:
    case F::RedInteger:
    case F::L:
    case F::Alpha:
    case F::Depth:
    case F::StencilIndex:
    case F::L16:
        return 1;
    case F::RG:
    case F::RGInteger:
    case F::LA:
    case F::DepthStencil:
        return 2;
    case F::RGB:
    case F::BGR:
    case F::RGBInteger:
        return 3;
    default:
        return 4;
    }
}

} // namespace

TEST_F(OpenGLTexturing, EveryFormatHasANameAndAConsistentIntegerFlag) {
    std::set<std::string> names;
    for (int i = 0; i < PIXEL_FORMAT_EX_COUNT; ++i) {
        const F f = Format(i);
        const std::string name = H::ToString(f);
        EXPECT_NE(name, "?") << i;
        names.insert(name);
        // The flag can be asked for by format or by GL value; the two answers come from separate
        // overloads and must agree for every entry.
        EXPECT_EQ(H::IsIntegerTexture(f), H::IsIntegerTexture(std::int64_t(H::ToValue(f)))) << name;
        // A transfer format is its own transfer format.
        const F transfer = H::GetCorrespondingFormat(f);
        EXPECT_EQ(H::GetCorrespondingFormat(transfer), transfer) << name;
    }
    // A set drops duplicates, so a full count proves that no two formats share a name.
    EXPECT_EQ(names.size(), std::size_t(PIXEL_FORMAT_EX_COUNT));
    // These pin the table down at chosen points. Ordinals past its end do not fail: they are named
    // "?" and convert to GL_BGRA. Some entries are not what the name suggests, such as RGBA16,
    // which maps to the half-float GL_RGBA16F.
    EXPECT_EQ(H::ToString(Format(17)), "Alpha");
    EXPECT_EQ(H::ToString(Format(80)), "?");
    EXPECT_EQ(H::ToValue(F::RGBA8), 0x8058u);
    EXPECT_EQ(H::ToValue(F::None), 0u);
    EXPECT_EQ(H::ToValue(F::RGBA16), unsigned(GL_RGBA16F));
    EXPECT_EQ(H::ToValue(F::RGB10_A2), unsigned(GL_RGBA));
    EXPECT_EQ(H::ToValue(Format(200)), unsigned(GL_BGRA));
    EXPECT_EQ(H::ToValue(Platform::TPixelFormat::RGBA32F), unsigned(GL_RGBA32F));
    EXPECT_TRUE(H::IsIntegerTexture(F::RGB10_A2UI));
    EXPECT_FALSE(H::IsIntegerTexture(F::RGB10_A2));
    EXPECT_FALSE(H::IsIntegerTexture(std::int64_t(0x8814)));
    EXPECT_EQ(H::GetCorrespondingFormat(F::RGB8), F::BGR);
    EXPECT_EQ(H::GetCorrespondingFormat(F::RGBA8), F::BGRA);
    EXPECT_EQ(H::GetCorrespondingFormat(F::SRGB8_ALPHA8), F::RGBA);
}

TEST(Texturing, ByteSizesFollowChannelsAndTypeExceptThePackedFormats) {
    // Packed or unsized formats whose size is not channels x type size.
    const std::set<F> packed = {
        F::RGBA16,      F::BGR_565,        F::BGRA4,   F::BGR4,       F::BGR5_A1,         F::BGR5,
        F::BGR10_A2,    F::RGB10_A2,       F::LA4,     F::RedInteger, F::RGInteger,       F::RGBInteger,
        F::RGBAInteger, F::R11F_G11F_B10F, F::RGB9_E5, F::RGB565,     F::RGB5_A1,         F::RGBA4,
        F::RGB10_A2UI,  F::StencilIndex,   F::Depth,   F::Depth24,    F::Depth24Stencil8, F::Depth32Stencil8,
        F::DepthStencil};
    EXPECT_EQ(PixelFormatExBytes[0], 0);
    for (int i = 1; i < PIXEL_FORMAT_EX_COUNT; ++i) {
        const F f = Format(i);
        if (packed.count(f))
            continue;
        // The expected size is channels times type size: RGBA32F has 4 channels of 4 bytes, so 16.
        // Formats in the set above are skipped because their channels share bytes or their table
        // entry follows no such product.
        EXPECT_EQ(PixelFormatExBytes[std::size_t(i)], Channels(H::GetCorrespondingFormat(f)) *
                                                          TextureDataTypeSize(H::GetCorrespondingDataType(f)))
            << H::ToString(f);
    }
    // Samples of the skipped formats, with sizes written out. Depth32Stencil8 counts 4 bytes of
    // depth and 1 of stencil, and LA4 fits two 4-bit channels in one byte.
    const std::pair<F, int> odd[] = {{F::Depth, 1},  {F::DepthStencil, 1},    {F::StencilIndex, 4},
                                     {F::LA4, 1},    {F::Depth32Stencil8, 5}, {F::Depth24, 3},
                                     {F::RGBA16, 8}, {F::RGB9_E5, 4},         {F::RGBAInteger, 4}};
    for (auto [f, bytes] : odd)
        EXPECT_EQ(PixelFormatExBytes[std::size_t(f)], bytes) << H::ToString(f);
}

TEST(Texturing, CompatibleFormatPicksTheTransferFormatAndLogsMismatches) {
    struct TCase {
        F Comp, Asked, Expected;
        const char* Logged;
    };
    // The storage format decides and the asked format is adjusted to it: RGBA8 keeps BGRA, RGBA32F
    // turns it into RGBA, and RGB8 into BGR. Depth24 returns the asked format as it is, without a
    // word. R16F with BGRA is a real mismatch, yet it is only logged and the asked format still
    // comes back.
    const TCase cases[] = {
        {F::RGBA8, F::BGRA, F::BGRA, nullptr},
        {F::RGBA32F, F::BGRA, F::RGBA, nullptr},
        {F::RGB8, F::BGRA, F::BGR, nullptr},
        {F::RGBA8UI, F::BGR, F::RGBAInteger, nullptr},
        {F::R16F, F::R, F::R, nullptr},
        {F::Depth24, F::RGBA, F::RGBA, nullptr},
        {F::R16F, F::BGRA, F::BGRA,
         "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\nBGRA (given) <> R (expected) "
         "(expected "
         "basis formats is different)"},
        {F::BGRA, F::BGRA, F::BGRA, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so the lines compared come from this one call.
        Platform::TLogCapture log;
        EXPECT_EQ(H::CompatibleFormat(c.Comp, c.Asked), c.Expected) << H::ToString(c.Comp);
        if (c.Logged)
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.Logged});
        else
            EXPECT_TRUE(log.Lines().empty()) << H::ToString(c.Comp);
    }
}

TEST(Texturing, OnlyPlatformFormatsConvertToThePlatform) {
    EXPECT_EQ(H::ToPixelFormat(F::RGBA32F), Platform::TPixelFormat::RGBA32F);
    EXPECT_EQ(H::ToPixelFormat(F::Alpha), Platform::TPixelFormat::A);
    try {
        H::ToPixelFormat(F::R);
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL() << "R is not a platform format";
    } catch (const Platform::Exception& e) {
        EXPECT_STREQ(e.what(), "failed to convert to TPixelFormat: R is only valid in TPixelFormatEx");
    }
}

TEST(Texturing, WrapModesAndDataTypesHaveTheirTextForms) {
    // Parsing ignores case and surrounding blanks, and falls back to ClampToEdge for empty or
    // unknown text. The way back has a different fallback: an unknown mode is written as "clamp".
    EXPECT_EQ(StringToTextureWrapping("  MIRRORED_REPEAT \t"), TVantrelTextureWrap::MirroredRepeat);
    EXPECT_EQ(StringToTextureWrapping("repeat"), TVantrelTextureWrap::Repeated);
    EXPECT_EQ(StringToTextureWrapping("clamp"), TVantrelTextureWrap::Clamp);
    EXPECT_EQ(StringToTextureWrapping(""), TVantrelTextureWrap::ClampToEdge);
    EXPECT_EQ(StringToTextureWrapping("wrap"), TVantrelTextureWrap::ClampToEdge);
    // Each of the five modes must survive a trip to text and back, which also shows that their
    // names differ.
    for (int i = 0; i < 5; ++i) {
        const auto mode = static_cast<TVantrelTextureWrap>(i);
        EXPECT_EQ(StringToTextureWrapping(TextureWrappingToString(mode)), mode);
    }
    EXPECT_EQ(TextureWrappingToString(static_cast<TVantrelTextureWrap>(9)), "clamp");
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToString(dtHalfFloat), "HalfFloat");
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToString(dt2Bytes), "2Bytes");
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToString(static_cast<TVantrelTextureDataType>(12)), "?");
    EXPECT_EQ(TextureDataTypeSize(dtDouble), 8);
    EXPECT_EQ(TextureDataTypeSize(dt3Bytes), 3);
}

TEST(Texturing, BackEndConversionsNeedTheBackEndStarted) {
    // These come before any start-up, when no back end is there to answer and the conversions
    // throw.
    EXPECT_THROW(H::ToValue(F::RGBA), Platform::EAbstractError);
    EXPECT_THROW(TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap::Clamp), Platform::EAbstractError);
    // Start-ups are counted. Two starts and one stop leave the count at one, so the conversions
    // below still work; the second stop takes it to zero and they throw again.
    InitializeContextTexturingOpenGL();
    InitializeContextTexturingOpenGL();
    FinalizeContextTexturingOpenGL();
    EXPECT_EQ(TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap::MirroredRepeat),
              unsigned(GL_MIRRORED_REPEAT))
        << "a nested start-up keeps the back end until the last shut-down";
    EXPECT_EQ(TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap::Clamp), unsigned(GL_CLAMP_TO_EDGE))
        << "Clamp holds the edge texel; the legacy clamp would filter in the border";
    // Out-of-range values get a default instead of an exception: GL_REPEAT for wrap modes and
    // GL_UNSIGNED_BYTE for data types.
    EXPECT_EQ(TVantrelTextureWrapHelper::ToValue(static_cast<TVantrelTextureWrap>(7)), unsigned(GL_REPEAT));
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToValue(dtHalfFloat), unsigned(GL_HALF_FLOAT));
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToValue(static_cast<TVantrelTextureDataType>(30)),
              unsigned(GL_UNSIGNED_BYTE));
    FinalizeContextTexturingOpenGL();
    EXPECT_THROW(TVantrelTextureDataTypeHelper::ToValue(dtFloat), Platform::EAbstractError);
    // The integer check by GL value needs the back end too, unlike the names and byte sizes tested
    // above without it.
    EXPECT_THROW(H::IsIntegerTexture(std::int64_t(GL_R8UI)), Platform::EAbstractError);
    EXPECT_NO_THROW(FinalizeContextTexturingOpenGL()) << "an unmatched shut-down does nothing";
}
