// GPU textures made through the engine's OpenGL context: storage, uploads and read-back of every
// kind, mipmaps, clears, cube faces, and the binding each operation leaves behind.
#include "GlFixture.h"
#include "GlesContext.h"

#include "lib/context/Vantrel.Context.GLES.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Vantrel;
using namespace Platform;
using F = TPixelFormatEx;
using K = TVantrelTextureKind;

namespace {

// Fixture for these tests: the base class brings up GL, and SetUp then registers the test GLES
// context through which the bitmaps make their textures. The tests share three helpers: MakeBitmap
// describes a texture, Pattern makes bytes to upload, and Read fetches what the GPU holds.
class TexturesGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        VantrelTest::RegisterTestGlesContext();
    }
    void TearDown() override {
        // UseClearTexImage is static and the clear test switches it off for its second pass. gtest
        // runs TearDown after a failed assertion too, so resetting it here keeps the fallback path
        // from leaking into later tests.
        TOpenGLVantrelTexture::UseClearTexImage = true;
        TGlTest::TearDown();
    }

    // A bitmap set up in one go; its texture is not made yet.
    static TObjectPtr<TVantrelTextureBitmap> MakeBitmap(K AKind, F AComponents, F AFormat,
                                                        TVantrelTextureDataType AType, int AWidth,
                                                        int AHeight, int ADepth = 0,
                                                        TTextureStyles AStyle = {}) {
        TObjectPtr<TVantrelTextureBitmap> bitmap(TVantrelTextureBitmap::Create());
        // The setters run between BeginSetup and EndSetup, and the pixel buffer is sized at the
        // end from the format, the data type and the size together.
        bitmap->BeginSetup();
        bitmap->SetKind(AKind);
        bitmap->SetComponents(AComponents);
        bitmap->SetFormat(AFormat);
        bitmap->SetDataType(AType);
        bitmap->SetStyle(AStyle);
        // GL counts an integer texture as incomplete under a linear filter, so Nearest suits every
        // format used here. A test that needs Linear sets it afterwards, but before the texture is
        // made.
        bitmap->SetMinFilter(TTextureFilter::Nearest);
        bitmap->SetMagFilter(TTextureFilter::Nearest);
        bitmap->Set3DSize(AWidth, AHeight, ADepth);
        bitmap->EndSetup();
        return bitmap;
    }

    // Repeatable bytes for uploads. The factor 37 is odd, so the sequence runs through all 256
    // values before it repeats, and a shifted row or swapped channel shows up as a mismatch. With
    // seed 9 it starts 104, 141, 178.
    static std::vector<std::uint8_t> Pattern(std::size_t ABytes, unsigned ASeed) {
        std::vector<std::uint8_t> bytes(ABytes);
        for (std::size_t i = 0; i < ABytes; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 37u + ASeed * 11u + 5u) & 0xFF);
        return bytes;
    }

    // Reads one mip level back from the GPU; a cube map comes back as its six faces in a row. The
    // size check does not stop the test, so callers assert the length themselves before they index
    // into the result.
    static std::vector<std::uint8_t> Read(TVantrelTexture* ATexture, int ALevel = 0) {
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        ATexture->RequestTextureData(bytes, size, ALevel);
        EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
        return bytes;
    }
};

// Values each kind of texel is read back as: exact bytes, floats, or 24-bit depth in 32 bits.
enum class TCompare { Bytes, Floats, Depth24 };

// Sends each case through the whole path: pixels into the bitmap, texture made from the bitmap,
// texture read back in the same layout. A failed ASSERT in one case ends the test, so the cases
// after it do not run.
TEST_F(TexturesGl, UploadAndReadBackEveryKind) {
    struct TCase {
        const char* Name;
        K Kind;
        F Components, Format;
        TVantrelTextureDataType Type;
        int Width, Height, Depth;
        // Size of a pixel in client memory, not in GPU storage; it sets the length of both the
        // upload and the expected read-back.
        int BytesPerPixel;
        TCompare Compare;
    };
    // Odd widths catch row alignment; the depth case reads 4 bytes where the storage has 3.
    const TCase cases[] = {
        {"RGBA8 as BGRA", K::Texture2D, F::RGBA8, F::BGRA, dtUnsignedByte, 3, 3, 0, 4, TCompare::Bytes},
        {"RGBA32F", K::Texture2D, F::RGBA32F, F::RGBA, dtFloat, 3, 3, 0, 16, TCompare::Floats},
        {"R8 odd width", K::Texture2D, F::R8, F::R, dtUnsignedByte, 5, 3, 0, 1, TCompare::Bytes},
        {"RGB8 odd width", K::Texture2D, F::RGB8, F::RGB, dtUnsignedByte, 5, 3, 0, 3, TCompare::Bytes},
        {"RG32F", K::Texture2D, F::RG32F, F::RG, dtFloat, 3, 2, 0, 8, TCompare::Floats},
        {"RGBA16F", K::Texture2D, F::RGBA16F, F::RGBA, dtHalfFloat, 3, 3, 0, 8, TCompare::Bytes},
        {"RG8", K::Texture2D, F::RG8, F::RG, dtUnsignedByte, 5, 3, 0, 2, TCompare::Bytes},
        {"R16UI", K::Texture2D, F::R16UI, F::RedInteger, dtUnsignedShort, 3, 3, 0, 2, TCompare::Bytes},
        {"RGBA8I", K::Texture2D, F::RGBA8I, F::RGBAInteger, dtByte, 3, 3, 0, 4, TCompare::Bytes},
        {"R32UI", K::Texture2D, F::R32UI, F::RedInteger, dtUnsignedInt, 3, 3, 0, 4, TCompare::Bytes},
        {"Depth24", K::Texture2D, F::Depth24, F::Depth, dtUnsignedInt, 4, 4, 0, 4, TCompare::Depth24},
        {"3D RGBA8", K::Texture3D, F::RGBA8, F::RGBA, dtUnsignedByte, 4, 3, 3, 4, TCompare::Bytes},
        {"3D R32F", K::Texture3D, F::R32F, F::R, dtFloat, 3, 3, 2, 4, TCompare::Floats},
        {"array RGB8", K::Array2D, F::RGB8, F::RGB, dtUnsignedByte, 3, 3, 4, 3, TCompare::Bytes},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto bitmap = MakeBitmap(c.Kind, c.Components, c.Format, c.Type, c.Width, c.Height, c.Depth);
        // Flat kinds carry depth 0, which has to count as one slice or the size would be zero.
        // RGB8 at 5x3 gives 3 * 5 * 3 * 1 = 45 bytes; its rows are 15 bytes long, which GL's
        // default 4-byte row alignment would pad to 16.
        const std::size_t bytes =
            std::size_t(c.BytesPerPixel) * c.Width * c.Height * std::size_t(std::max(c.Depth, 1));
        std::vector<std::uint8_t> data = Pattern(bytes, static_cast<unsigned>(c.Width * 7 + c.Depth));
        // Arbitrary bytes read as floats could be NaNs, whose bits need not survive the trip.
        // Steps of 0.25 are exact in binary, so the result can still be compared byte for byte:
        // RGBA32F at 3x3 holds 36 floats, from -1.0 to 7.75.
        if (c.Compare == TCompare::Floats)
            for (std::size_t i = 0; i < bytes / 4; ++i) {
                const float value = float(i) * 0.25f - 1.0f;
                std::memcpy(data.data() + i * 4, &value, 4);
            }
        // The pixels go in before the first call to VantrelTexture(), so this checks the upload
        // done while the texture is created.
        bitmap->UpdateBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        TVantrelTexture* texture = bitmap->VantrelTexture();
        ASSERT_NE(texture->Handle(), 0u);
        const auto back = Read(texture);
        ASSERT_EQ(back.size(), data.size());
        if (c.Compare == TCompare::Depth24) {
            // Cutting 32-bit depth to 24 bits leaves steps of about 256 in the 32-bit range, so
            // 512 allows two steps of rounding. The values are compared as doubles because an
            // unsigned difference would wrap when the texel comes back smaller.
            for (std::size_t i = 0; i < bytes / 4; ++i) {
                std::uint32_t expected, actual;
                std::memcpy(&expected, data.data() + i * 4, 4);
                std::memcpy(&actual, back.data() + i * 4, 4);
                EXPECT_NEAR(double(actual), double(expected), 512.0) << "texel " << i;
            }
        } else {
            EXPECT_EQ(back, data);
        }
    }
}

// A slice is 4 * 2 * 4 = 32 bytes, so slice 1 covers bytes 32 to 63 of the 96. The slices on
// either side must stay zero, which catches a wrong offset as well as an overrun.
TEST_F(TexturesGl, SliceUploadReplacesOneSlice) {
    auto bitmap = MakeBitmap(K::Texture3D, F::RGBA8, F::RGBA, dtUnsignedByte, 4, 2, 3);
    const std::vector<std::uint8_t> zeros(4 * 2 * 3 * 4, 0);
    bitmap->UpdateBuffer(zeros.data(), static_cast<std::int64_t>(zeros.size()));
    const auto slice = Pattern(4 * 2 * 4, 9);
    bitmap->Update3DSlice(1, slice.data(), static_cast<std::int64_t>(slice.size()));
    const auto back = Read(bitmap->VantrelTexture());
    ASSERT_EQ(back.size(), zeros.size());
    EXPECT_TRUE(std::equal(slice.begin(), slice.end(), back.begin() + 32));
    EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 32, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(back.begin() + 64, back.end(), [](std::uint8_t b) { return b == 0; }));
    // Depth 3 makes 0 to 2 the valid slices, so 3 is the first index refused. The second call has
    // a valid index but brings 8 of the 32 bytes a slice needs.
    EXPECT_THROW(bitmap->Update3DSlice(3, slice.data(), static_cast<std::int64_t>(slice.size())),
                 EArgumentOutOfRangeException);
    EXPECT_THROW(bitmap->Update3DSlice(0, slice.data(), 8), EArgumentOutOfRangeException);
}

// The bitmap holds one face of 4 * 4 * 4 = 64 bytes, and making the texture sends those same
// pixels to all six faces. The read-back is therefore 384 bytes, with face n starting at n * 64.
TEST_F(TexturesGl, CubeMapTakesTheSamePixelsOnEveryFace) {
    auto bitmap = MakeBitmap(K::CubeMap, F::RGBA8, F::BGRA, dtUnsignedByte, 4, 4);
    TBitmapData data;
    ASSERT_TRUE(bitmap->Map(TMapAccess::Write, data));
    const auto pattern = Pattern(4 * 4 * 4, 3);
    // One copy for the whole image takes the mapped rows as packed, 16 bytes each. The write has
    // to end with Unmap before the texture is made from the pixels.
    std::memcpy(data.Data, pattern.data(), pattern.size());
    bitmap->Unmap(data);
    const auto back = Read(bitmap->VantrelTexture());
    ASSERT_EQ(back.size(), pattern.size() * 6);
    for (int face = 0; face < 6; ++face)
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), back.begin() + face * 64)) << "face " << face;
}

TEST_F(TexturesGl, CubeFaceFromBitmapMustBeSquarePowerOfTwo) {
    auto cube = MakeBitmap(K::CubeMap, F::RGBA8, F::BGRA, dtUnsignedByte, 128, 128);
    // Each size breaks one half of the rule: 100x100 is square but no power of two, while 128x64
    // has powers of two but is not square.
    const std::pair<int, int> bad[] = {{100, 100}, {128, 64}};
    for (const auto& [w, h] : bad) {
        TObjectPtr<TVantrelTextureBitmap> face(TVantrelTextureBitmap::Create(w, h));
        try {
            cube->UpdateCubeMapFace(TVantrelCubeMapFace::NegativeY, face.get());
            ADD_FAILURE() << w << "x" << h << " accepted";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid cube map face texture size! Cubemap texture needs to be even and "
                                   "dimension must be a power of 2 (2^x).");
        }
    }
    TObjectPtr<TVantrelTextureBitmap> face(TVantrelTextureBitmap::Create(128, 128));
    // The colour is written as ARGB, so in BGRA memory order its bytes are 99 66 33 FF, as
    // expected below.
    face->Clear(0xFF336699);
    cube->UpdateCubeMapFace(TVantrelCubeMapFace::NegativeY, face.get());
    const auto back = Read(cube->VantrelTexture());
    const std::size_t faceBytes = 128 * 128 * 4;
    // Faces come back in GL's order +X, -X, +Y, -Y, +Z, -Z, which puts NegativeY at index 3. With
    // 65536 bytes to a face its first texel is at byte 196608.
    const std::size_t at = faceBytes * 3; // NegativeY
    EXPECT_EQ((std::vector<std::uint8_t>(back.begin() + at, back.begin() + at + 4)),
              (std::vector<std::uint8_t>{0x99, 0x66, 0x33, 0xFF}));
}

TEST_F(TexturesGl, MipmapsHaveHalvedLevelsAndAveragedTexels) {
    // 4x4 of four 2x2 blocks: level 1 keeps the blocks, level 2 is their average.
    auto bitmap =
        MakeBitmap(K::Texture2D, F::RGBA8, F::RGBA, dtUnsignedByte, 4, 4, 0, {TTextureStyle::MipMaps});
    std::vector<std::uint8_t> pixels(64);
    const std::uint8_t blocks[4][4] = {
        {200, 0, 0, 255}, {0, 100, 0, 255}, {0, 0, 40, 255}, {60, 60, 60, 255}};
    // Integer division picks the block: x = 3, y = 1 gives 0 * 2 + 1, so block 1. Each block fills
    // exactly the 2x2 texels that a box filter merges into one texel of level 1, which is why
    // level 1 shows the blocks unmixed.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            std::memcpy(&pixels[std::size_t(y * 4 + x) * 4], blocks[(y / 2) * 2 + x / 2], 4);
    bitmap->UpdateBuffer(pixels.data(), 64);
    TVantrelTexture* texture = bitmap->VantrelTexture();
    const auto level1 = Read(texture, 1);
    ASSERT_EQ(level1.size(), 16u);
    for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(level1[std::size_t(b * 4 + c)], blocks[b][c], 1) << "block " << b;
    const auto level2 = Read(texture, 2);
    ASSERT_EQ(level2.size(), 4u);
    // Level 2 is a single texel averaging the four blocks: red (200 + 0 + 0 + 60) / 4 = 65, green
    // (0 + 100 + 0 + 60) / 4 = 40, blue (0 + 0 + 40 + 60) / 4 = 25. The tolerance of 1 leaves the
    // driver its choice of rounding.
    EXPECT_NEAR(level2[0], 65, 1);
    EXPECT_NEAR(level2[1], 40, 1);
    EXPECT_NEAR(level2[2], 25, 1);
}

TEST_F(TexturesGl, ClearZeroesTheTextureOnBothPaths) {
    for (const bool clearTexImage : {true, false}) {
        SCOPED_TRACE(clearTexImage ? "glClearTexImage" : "upload of zeros");
        // Selects which of the two clearing methods Clear uses; TearDown puts the default back.
        TOpenGLVantrelTexture::UseClearTexImage = clearTexImage;
        for (const K kind : {K::Texture2D, K::CubeMap, K::Texture3D}) {
            auto bitmap =
                MakeBitmap(kind, F::RGB8, F::RGB, dtUnsignedByte, 4, 4, kind == K::Texture3D ? 3 : 0);
            // 144 bytes of 0xFF, enough for the three 4x4 RGB slices of the volume; the flat
            // texture needs only 48 of them. The cube map gets no such fill, so for it only the
            // state after Clear is checked.
            const auto ones = std::vector<std::uint8_t>(std::size_t(4 * 4 * 3 * 3), 0xFF);
            if (kind != K::CubeMap)
                bitmap->UpdateBuffer(ones.data(), static_cast<std::int64_t>(ones.size()));
            TVantrelTexture* texture = bitmap->VantrelTexture();
            texture->Clear();
            const auto back = Read(texture);
            // all_of is true for an empty range, so without this check a read-back that returned
            // nothing would pass as cleared.
            ASSERT_FALSE(back.empty());
            EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](std::uint8_t b) { return b == 0; }))
                << "kind " << int(kind);
        }
    }
}

TEST_F(TexturesGl, OperationsLeaveTheBindingAsTheyFoundIt) {
    GLuint other = 0;
    glGenTextures(1, &other);
    // Binding through the state object keeps its record in step with GL, so the operations below
    // have a known binding to put back. The first bind is also what turns the generated name into
    // a texture object.
    VantrelTest::GlState().BindTexture(0, GL_TEXTURE_2D, other);
    auto bitmap = MakeBitmap(K::Texture2D, F::RGBA8, F::RGBA, dtUnsignedByte, 4, 4);
    TVantrelTexture* texture = bitmap->VantrelTexture();
    Read(texture);
    texture->Clear();
    texture->GenerateMipMap();
    std::vector<std::uint8_t> short_(4);
    // Four bytes are too few for a 4x4 RGBA image of 64, so the call throws. The binding must
    // survive this way out as well as the normal returns above.
    EXPECT_THROW(bitmap->UpdateBuffer(short_.data(), 4), EArgumentOutOfRangeException);
    // GL_TEXTURE_BINDING_2D reports on the active unit, so unit 0 is selected first. The query
    // then asks GL itself, not the state object's record.
    VantrelTest::GlState().ActiveTexture(0);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);
    VantrelTest::GlState().DeleteTextures(1, &other);
}

TEST_F(TexturesGl, CreationGoesOnPastAnUnrelatedPendingError) {
    glEnable(0xDEAD); // leaves GL_INVALID_ENUM behind
    // GL keeps an error flag until it is read, so a creation that checks for errors would take
    // this one for its own failure. The capture starts before the texture is made, to catch the
    // line saying the old error was cleared; 1280 is GL_INVALID_ENUM in decimal.
    TLogCapture log;
    auto bitmap = MakeBitmap(K::Texture2D, F::RGBA8, F::RGBA, dtUnsignedByte, 2, 2);
    TVantrelTexture* texture = bitmap->VantrelTexture();
    EXPECT_NE(texture->Handle(), 0u);
    EXPECT_TRUE(log.Contains("a GL error left by earlier calls was cleared first (Error = 1280)"));
}

TEST_F(TexturesGl, RenderTargetMipmapsOnlyForCubeMaps) {
    // Returns the width of one mip level, which is 0 for a level that was never given storage. The
    // query target is passed separately because GL wants a single face there for a cube map, while
    // binding takes the cube map target.
    auto levelWidth = [](TVantrelTexture* ATexture, GLenum AQuery, int ALevel) {
        VantrelTest::GlState().BindTexture(0, TextureTargetOf(ATexture->Kind()), GLuint(ATexture->Handle()));
        GLint width = 0;
        glGetTexLevelParameteriv(AQuery, ALevel, GL_TEXTURE_WIDTH, &width);
        VantrelTest::GlState().BindTexture(0, TextureTargetOf(ATexture->Kind()), 0);
        return width;
    };
    const TTextureStyles styles{TTextureStyle::RenderTarget, TTextureStyle::MipMaps};
    auto flat = MakeBitmap(K::Texture2D, F::RGBA8, F::RGBA, dtUnsignedByte, 8, 8, 0, styles);
    // Both textures ask for the same two styles at 8x8. The flat one has no level 1, so its width
    // reads 0; the cube map has one of 8 / 2 = 4.
    EXPECT_EQ(levelWidth(flat->VantrelTexture(), GL_TEXTURE_2D, 1), 0);
    auto cube = MakeBitmap(K::CubeMap, F::RGBA8, F::RGBA, dtUnsignedByte, 8, 8, 0, styles);
    EXPECT_EQ(levelWidth(cube->VantrelTexture(), GL_TEXTURE_CUBE_MAP_POSITIVE_X, 1), 4);
}

TEST_F(TexturesGl, ImageTextureMipChainIsComplete) {
    auto bitmap = MakeBitmap(K::ImageTexture3D, F::RGBA8, F::RGBA, dtUnsignedByte, 8, 8, 8);
    // Has to come before VantrelTexture(), since the level count is used when the storage is made.
    // Three levels of an 8x8x8 volume measure 8, 4 and 2 on each side.
    bitmap->SetMipMapLevels(3);
    TVantrelTexture* texture = bitmap->VantrelTexture();
    VantrelTest::GlState().BindTexture(0, GL_TEXTURE_3D, GLuint(texture->Handle()));
    GLint maxLevel = 0, width2 = 0, depth2 = 0;
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 2, GL_TEXTURE_WIDTH, &width2);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 2, GL_TEXTURE_DEPTH, &depth2);
    VantrelTest::GlState().BindTexture(0, GL_TEXTURE_3D, 0);
    // Levels count from zero, so three of them end at 2. At GL's default maximum level the chain
    // would have to go on down to 1x1x1 to be complete, and this one stops at 2x2x2. Depth halves
    // along with width because this is a volume, not an array.
    EXPECT_EQ(maxLevel, 2);
    EXPECT_EQ(width2, 2);
    EXPECT_EQ(depth2, 2);
}

TEST_F(TexturesGl, VolumeFromFlatPixelsIsNotReadPastThem) {
    // The bitmap's own pixels hold one 4x4 slice; the volume has four. Nothing is read past them.
    TLogCapture log;
    auto bitmap = MakeBitmap(K::Texture3D, F::RGBA8, F::RGBA, dtUnsignedByte, 4, 4, 4);
    // The texture is still made, with storage but without the upload. One slice is 4 * 4 * 4 = 64
    // bytes and four slices need 256, the two numbers in the logged line.
    EXPECT_NE(bitmap->VantrelTexture()->Handle(), 0u);
    EXPECT_TRUE(log.Contains("holds 64 bytes, 256 needed; nothing uploaded"));
}

TEST_F(TexturesGl, TextureSharesTheBitmapsBufferAcrossSetups) {
    auto bitmap = MakeBitmap(K::Texture2D, F::R8, F::R, dtUnsignedByte, 4, 4);
    TVantrelTexture* texture = bitmap->VantrelTexture();
    EXPECT_EQ(texture->Buffer(), bitmap->Buffer());
    bitmap->BeginSetup();
    // The buffer follows the transfer format, not the components, which stay R8: 16 pixels take 16
    // bytes as R and 32 as RG. The texture fetched earlier must see the new buffer, or it would go
    // on using the replaced one.
    bitmap->SetFormat(F::RG);
    bitmap->EndSetup(); // a new buffer of 32 bytes
    EXPECT_EQ(bitmap->BufferSize(), 32);
    EXPECT_EQ(texture->Buffer(), bitmap->Buffer());
    EXPECT_EQ(texture->BufferSize(), 32);
}

TEST_F(TexturesGl, SettingsReachOnlyTexturesMadeAfterwards) {
    auto bitmap = MakeBitmap(K::Texture2D, F::RGBA8, F::RGBA, dtUnsignedByte, 4, 4);
    TVantrelTexture* first = bitmap->VantrelTexture();
    // Components are fixed when a texture is made, so the existing one keeps RGBA8. The attached
    // cube map face set next is different: it is passed on to the current texture at once.
    bitmap->SetComponents(F::RGBA32F);
    EXPECT_EQ(first->Components(), F::RGBA8);
    bitmap->SetAttachedCubeMapFace(TVantrelCubeMapFace::PositiveZ);
    EXPECT_EQ(first->AttachedCubeMapFace(), TVantrelCubeMapFace::PositiveZ);
    // After the new size the next VantrelTexture() call returns a texture with the settings
    // gathered so far, so both the size and the earlier RGBA32F show up in it.
    bitmap->SetSize(8, 4);
    TVantrelTexture* second = bitmap->VantrelTexture();
    EXPECT_EQ(second->Components(), F::RGBA32F);
    EXPECT_EQ(second->Width(), 8);
    EXPECT_NE(bitmap->GetTextureReference(), nullptr);
    // Drops the bitmap's hold on its texture. The check uses CurrentTexture, which reports null
    // here, where VantrelTexture would make a new one.
    bitmap->UnsetTextureReference();
    EXPECT_EQ(bitmap->CurrentTexture(), nullptr);
}

// A white texture's edge texels under a linear filter, drawn across a target four times its size:
// Clamp and ClampToEdge hold the edge texel, ClampToBorder takes in the (transparent black)
// border. A tiled terrain layer sampled with Clamp shows no dark seam at its tiles' edges.
TEST_F(TexturesGl, ClampHoldsTheEdgeTexelUnderALinearFilter) {
    // The corners come from gl_VertexID, so no vertex buffer is needed: 0 to 3 give (0,0), (1,0),
    // (0,1) and (1,1), a strip over the whole target with the texture stretched across it once.
    const GLuint program = VantrelTest::BuildProgram(
        "#version 430 compatibility\nout vec2 v_Uv;\n"
        "void main() { vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
        "  v_Uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n",
        "#version 430 compatibility\nin vec2 v_Uv;\nuniform sampler2D u_Texture;\nout vec4 o_Color;\n"
        "void main() { o_Color = texture(u_Texture, v_Uv); }\n");
    auto& state = VantrelTest::GlState();
    const std::vector<std::uint8_t> white(2 * 2 * 4, 0xFF);
    const struct {
        TVantrelTextureWrap Wrap;
        bool Darkened;
    } cases[] = {{TVantrelTextureWrap::Clamp, false},
                 {TVantrelTextureWrap::ClampToEdge, false},
                 {TVantrelTextureWrap::ClampToBorder, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Wrap));
        auto bitmap = MakeBitmap(K::Texture2D, F::RGBA8, F::RGBA, dtUnsignedByte, 2, 2);
        // Replaces the Nearest filters from MakeBitmap. Filters and wrap modes are set before the
        // texture is made, as under Nearest no sample would mix in the border and the wrap modes
        // would look alike.
        bitmap->SetMinFilter(TTextureFilter::Linear);
        bitmap->SetMagFilter(TTextureFilter::Linear);
        bitmap->SetWrapS(c.Wrap);
        bitmap->SetWrapT(c.Wrap);
        bitmap->UpdateBuffer(white.data(), static_cast<std::int64_t>(white.size()));
        TVantrelTexture* texture = bitmap->VantrelTexture();
        ASSERT_NE(texture->Handle(), 0u);

        VantrelTest::TGlTarget target(8, 8);
        target.Bind();
        state.Disable(GL_DEPTH_TEST);
        // A texel filtered with the border has alpha below one, so blending would mix in what the
        // target already holds.
        state.Disable(GL_BLEND);
        state.UseProgram(program);
        state.BindVertexArray(0);
        state.BindTexture(0u, GL_TEXTURE_2D, static_cast<GLuint>(texture->Handle()));
        glUniform1i(glGetUniformLocation(program, "u_Texture"), 0);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Pixel 0 samples at 0.5 / 8 of the width, which is 0.375 texel outside the centre of the
        // edge texel. With a border, the edge pixel keeps 0.625 of the white, about 159, and the
        // corner 0.625 * 0.625, about 100. Pixel (4, 4) lies between white texels only and stays
        // 255 in every mode.
        const VantrelTest::TRGBA corner = target.PixelRGBA(0, 0), edge = target.PixelRGBA(0, 4),
                                 inside = target.PixelRGBA(4, 4);
        target.Unbind();
        state.BindTexture(0u, GL_TEXTURE_2D, 0);
        EXPECT_TRUE(VantrelTest::PixelNear(inside, {255, 255, 255, 255}, 1));
        if (c.Darkened) {
            EXPECT_LT(corner[0], 200);
            EXPECT_LT(edge[0], 250);
        } else {
            EXPECT_TRUE(VantrelTest::PixelNear(corner, {255, 255, 255, 255}, 1));
            EXPECT_TRUE(VantrelTest::PixelNear(edge, {255, 255, 255, 255}, 1));
        }
    }
    // GL puts off deleting a program while it is in use, so it is released first.
    state.UseProgram(0);
    state.DeleteProgram(program);
}

} // namespace

// Storage the driver refuses raises, and leaves the diagnostic file with the error and the driver.
TEST_F(TexturesGl, RefusedStorageLeavesTheDiagnosticFile) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    // Clearing it first means that whatever the log holds later was written by this run.
    const std::filesystem::path state =
        std::filesystem::temp_directory_path() / ("vantrel-texture-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(state);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    // Twice the driver's own limit is refused on any hardware, and a height of 1 keeps the
    // bitmap's memory small: a limit of 16384 gives 32768 * 4 bytes, or 128 KiB.
    const int tooWide = VantrelTest::GlState().Capabilities().Limits.MaxTextureSize * 2;
    auto bitmap = MakeBitmap(K::Texture2D, F::RGBA8, F::RGBA, dtUnsignedByte, tooWide, 1);
    std::string message;
    try {
        bitmap->VantrelTexture()->Initialize();
    } catch (const Exception& E) {
        // The text is kept so that the environment is restored and GL errors are drained before
        // anything is checked. If nothing was thrown it stays empty and the first check below
        // fails; the search of the file alone would not notice, as an empty string is found in any
        // text.
        message = E.what();
    }
    ::unsetenv("XDG_STATE_HOME");
    VantrelTest::DrainGlErrors();
    EXPECT_NE(message.find("cannot create the texture"), std::string::npos) << message;
    std::ifstream file(state / "vantrel3d" / "vantrel3d.context.log", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_NE(content.str().find(message), std::string::npos) << content.str();
    EXPECT_NE(content.str().find("Renderer-Name: "), std::string::npos);
    std::filesystem::remove_all(state);
}

// A bitmap turned into a texture by the engine's context is an engine texture of its size.
TEST_F(TexturesGl, BitmapsBecomeEngineTextures) {
    // The target is 4x4 and the bitmap 3x2, so a texture that took its size from the target would
    // be caught. A null bitmap gives a null texture, not an exception.
    VantrelTest::TTestGlesTarget target(4, 4, false);
    TBitmap bitmap(3, 2);
    const TObjectPtr<TTexture> texture = target.Context->BitmapToTexture(&bitmap);
    ASSERT_NE(dynamic_cast<TVantrelTexture*>(texture.get()), nullptr);
    EXPECT_EQ(texture->Width(), 3);
    EXPECT_EQ(texture->Height(), 2);
    EXPECT_EQ(target.Context->BitmapToTexture(nullptr).get(), nullptr);
}
