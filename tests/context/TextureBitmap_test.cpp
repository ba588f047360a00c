// Texture bitmap settings and the CPU buffer they size; no GPU texture is made here.
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"
#include "lib/context/Vantrel.Context.Texturing.h"

#include <gtest/gtest.h>

using namespace Vantrel;
using F = TPixelFormatEx;

namespace {

// The units must run before Create, because the factory takes the class from the installed back
// end, and the bitmap is released before they stop.
class TextureBitmap : public ::testing::Test {
protected:
    void SetUp() override {
        Vantrel::InitializeUnits();
        Bitmap.reset(TVantrelTextureBitmap::Create());
    }
    void TearDown() override {
        Bitmap.reset();
        Vantrel::FinalizeUnits();
    }

    // Wraps the setters in one setup, so the buffer is sized once, by EndSetup, from the complete
    // set of values and not from a half-changed mix.
    void SetUpBitmap(F AComponents, F AFormat, TVantrelTextureDataType AType, int AWidth, int AHeight,
                     TVantrelTextureKind AKind = TVantrelTextureKind::Texture2D) {
        Bitmap->BeginSetup();
        Bitmap->SetKind(AKind);
        Bitmap->SetComponents(AComponents);
        Bitmap->SetFormat(AFormat);
        Bitmap->SetDataType(AType);
        Bitmap->SetSize(AWidth, AHeight);
        Bitmap->EndSetup();
    }

    Platform::TObjectPtr<TVantrelTextureBitmap> Bitmap;
};

TEST_F(TextureBitmap, FactoryMakesTheBackEndsClassWithTheDefaults) {
    EXPECT_EQ(Bitmap->ClassName(), "TOpenGLVantrelTextureBitmap");
    EXPECT_EQ(Bitmap->Kind(), TVantrelTextureKind::Texture2D);
    EXPECT_EQ(Bitmap->Components(), F::RGBA8);
    EXPECT_EQ(Bitmap->Format(), F::BGRA);
    EXPECT_EQ(Bitmap->WrapS(), TVantrelTextureWrap::ClampToEdge);
    EXPECT_EQ(Bitmap->MinFilter(), Platform::TTextureFilter::Linear);
    Platform::TObjectPtr<TVantrelTexture> texture(TVantrelTexture::Create());
    EXPECT_EQ(texture->ClassName(), "TOpenGLVantrelTexture");
    EXPECT_EQ(texture->TextureUnit(), -1);
    EXPECT_EQ(texture->WrapR(), TVantrelTextureWrap::Repeated);
}

TEST_F(TextureBitmap, AfterShutDownTheFactoryMakesAbstractTextures) {
    Vantrel::FinalizeUnits();
    Platform::TObjectPtr<TVantrelTexture> texture(TVantrelTexture::Create());
    EXPECT_EQ(texture->ClassName(), "TVantrelTexture");
    EXPECT_THROW(texture->Clear(), Platform::EAbstractError);
    // Starts the units again, so that TearDown releases Bitmap with its back end in place.
    Vantrel::InitializeUnits();
}

TEST_F(TextureBitmap, BufferIsSizedFromTransferFormatAndType) {
    struct TCase {
        F Components, Format;
        TVantrelTextureDataType Type;
        int Width, Height;
        std::int64_t Expected;
    };
    // Expected is width * height * channels * bytes per channel, taken from the transfer format
    // and type: 256 * 256 * 4 * 4 = 1048576, and 4 * 4 * 1 * 2 = 32 for half floats. Rows are
    // packed without padding, so 3 by 3 single bytes give 9, not 12.
    const TCase cases[] = {
        {F::RGBA32F, F::RGBA, dtFloat, 256, 256, 1048576},
        {F::RGBA8, F::BGRA, dtUnsignedByte, 256, 256, 0}, // the bitmap's own pixels serve
        {F::R8, F::R, dtUnsignedByte, 3, 3, 9},
        {F::RGB8, F::RGB, dtUnsignedByte, 5, 2, 30},
        {F::R16F, F::R, dtHalfFloat, 4, 4, 32},
    };
    for (const TCase& c : cases) {
        // The same bitmap serves all rows, so the second one also shows that the large buffer of
        // the first is given up.
        SetUpBitmap(c.Components, c.Format, c.Type, c.Width, c.Height);
        EXPECT_EQ(Bitmap->BufferSize(), c.Expected) << TPixelFormatExHelper::ToString(c.Components);
        EXPECT_EQ(Bitmap->Buffer() != nullptr, c.Expected > 0);
    }
    // A volume is filled by uploads: no buffer.
    SetUpBitmap(F::RGBA32F, F::RGBA, dtFloat, 8, 8, TVantrelTextureKind::Texture3D);
    // The last row left a buffer of 32 bytes, so the change to a volume has to drop it.
    EXPECT_EQ(Bitmap->Buffer(), nullptr);
    EXPECT_EQ(Bitmap->BufferSize(), 0);
}

TEST_F(TextureBitmap, OnlyTheOutermostEndSetupSizesTheBuffer) {
    Bitmap->SetSize(4, 4);
    Bitmap->SetFormat(F::R);
    Bitmap->BeginSetup();
    Bitmap->BeginSetup();
    Bitmap->EndSetup();
    // The inner EndSetup only lowers the nesting depth. The outer one sizes the buffer to 4 * 4 *
    // 1 = 16 bytes, with the default type of one byte per channel.
    EXPECT_EQ(Bitmap->BufferSize(), 0);
    Bitmap->EndSetup();
    EXPECT_EQ(Bitmap->BufferSize(), 16);
    Bitmap->SetSize(8, 8);
    Bitmap->EndSetup(); // no setup open: nothing
    EXPECT_EQ(Bitmap->BufferSize(), 16);
    // Sizes the buffer without a setup: 8 * 8 * 1 = 64. Until this call the new size had no effect
    // on it.
    Bitmap->ValidateBuffer();
    EXPECT_EQ(Bitmap->BufferSize(), 64);
}

TEST_F(TextureBitmap, UnknownDataTypeRaises) {
    // The setter takes any value; the type is checked when the outermost EndSetup works out the
    // buffer size.
    Bitmap->SetDataType(static_cast<TVantrelTextureDataType>(40));
    Bitmap->BeginSetup();
    try {
        Bitmap->EndSetup();
        FAIL() << "no error";
    } catch (const Platform::Exception& e) {
        EXPECT_STREQ(e.what(), "failed to retrieve datatype size - unknown datatype");
    }
}

TEST_F(TextureBitmap, FormatTakesOnlyTransferFormats) {
    // These formats describe how a texture is stored, while SetFormat wants the channel layout of
    // the data being transferred, such as R or BGRA.
    for (const F format : {F::RGBA8, F::R8, F::Depth24, F::RGBA32F}) {
        try {
            Bitmap->SetFormat(format);
            ADD_FAILURE() << TPixelFormatExHelper::ToString(format) << " accepted";
        } catch (const Platform::Exception& e) {
            EXPECT_STREQ(e.what(), "invalid texture format");
        }
    }
    // The refused calls must leave the earlier format, here the default, untouched.
    EXPECT_EQ(Bitmap->Format(), F::BGRA);
    Bitmap->SetFormat(F::R);
    EXPECT_EQ(Bitmap->Format(), F::R);
    // The image records the engine's ordinal.
    EXPECT_EQ(Bitmap->ImagePixelFormat(), static_cast<int>(F::R));
}

TEST_F(TextureBitmap, AssignKeepsProtectedFormatSettings) {
    Platform::TObjectPtr<TVantrelTextureBitmap> source(TVantrelTextureBitmap::Create());
    source->SetComponents(F::R16F);
    source->SetFormat(F::R);
    source->SetDataType(dtHalfFloat);
    source->SetMinFilter(Platform::TTextureFilter::Nearest);
    source->SetWrapS(TVantrelTextureWrap::MirroredRepeat);
    source->SetKind(TVantrelTextureKind::CubeMap);
    source->SetMipMapLevels(5);

    // Protection covers the components, the format and the data type. Filter, wrap, kind and
    // mipmap levels are still copied, so both groups are checked.
    Bitmap->SetProtectFormatSettings(true);
    Bitmap->Assign(source.get());
    EXPECT_EQ(Bitmap->Components(), F::RGBA8);
    EXPECT_EQ(Bitmap->Format(), F::BGRA);
    EXPECT_EQ(Bitmap->DataType(), dtUnsignedByte);
    EXPECT_EQ(Bitmap->MinFilter(), Platform::TTextureFilter::Nearest);
    EXPECT_EQ(Bitmap->WrapS(), TVantrelTextureWrap::MirroredRepeat);
    EXPECT_EQ(Bitmap->Kind(), TVantrelTextureKind::CubeMap);
    EXPECT_EQ(Bitmap->MipMapLevels(), 5);

    // Repeating the same Assign without protection shows that the flag alone held the three
    // settings back.
    Bitmap->SetProtectFormatSettings(false);
    Bitmap->Assign(source.get());
    EXPECT_EQ(Bitmap->Components(), F::R16F);
    EXPECT_EQ(Bitmap->Format(), F::R);
    EXPECT_EQ(Bitmap->DataType(), dtHalfFloat);
}

TEST_F(TextureBitmap, TextureReferenceIsNoneWithoutGpuTexture) {
    EXPECT_EQ(Bitmap->GetTextureReference(), nullptr);
    Platform::TObjectPtr<TVantrelTexture> texture(TVantrelTexture::Create());
    EXPECT_EQ(texture->Buffer(), nullptr);
    // Starts with three bytes and a size of -1, so an empty result proves that the call reset both
    // and did not just return early.
    std::vector<std::uint8_t> bytes{1, 2, 3};
    std::int64_t size = -1;
    texture->RequestTextureData(bytes, size, 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(size, 0);
    EXPECT_NO_THROW(texture->Clear());
    EXPECT_NO_THROW(texture->GenerateMipMap());
}

TEST(TextureUnits, IndexMapsToUnitEnumerant) {
    // Unit 0 is 0x84C0 and the enumerants follow one by one, so 31 gives 0x84C0 + 0x1F = 0x84DF.
    // An index outside 0 to 31 falls back to unit 0.
    const std::pair<int, std::uint32_t> cases[] = {
        {0, 0x84C0}, {1, 0x84C1}, {31, 0x84DF}, {32, 0x84C0}, {-1, 0x84C0}};
    for (const auto& [index, expected] : cases)
        EXPECT_EQ(TextureUnitEnum(index), expected) << index;
}

TEST(TransferBytes, PackedAndPlainLayouts) {
    struct TCase {
        std::uint32_t Format, Type;
        int Bytes;
    };
    // Plain types multiply channels by channel size, so RGBA as half floats takes 4 * 2 = 8 bytes.
    // The packed depth-stencil types already describe a whole pixel, 4 or 8 bytes, and are not
    // multiplied. An unknown format gives 0.
    const TCase cases[] = {
        {0x1903 /*RED*/, 0x1401 /*UBYTE*/, 1},
        {0x1907 /*RGB*/, 0x1401, 3},
        {0x1908 /*RGBA*/, 0x1406 /*FLOAT*/, 16},
        {0x1902 /*DEPTH*/, 0x1405 /*UINT*/, 4},
        {0x84F9 /*DEPTH_STENCIL*/, 0x84FA /*24_8*/, 4},
        {0x84F9, 0x8DAD /*32F_24_8*/, 8},
        {0x1908, 0x140B /*HALF*/, 8},
        {0x1234, 0x1401, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TransferBytesPerPixel(c.Format, c.Type), c.Bytes) << std::hex << c.Format << " " << c.Type;
}

} // namespace
