#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace Platform;

namespace {

void PutBE32(std::vector<std::uint8_t>& AOut, std::uint32_t AValue) {
    for (int shift = 24; shift >= 0; shift -= 8)
        AOut.push_back(static_cast<std::uint8_t>(AValue >> shift));
}

void PutChunk(std::vector<std::uint8_t>& AOut, const char* AType, const std::vector<std::uint8_t>& AData) {
    PutBE32(AOut, static_cast<std::uint32_t>(AData.size()));
    std::vector<std::uint8_t> typed(AType, AType + 4);
    typed.insert(typed.end(), AData.begin(), AData.end());
    AOut.insert(AOut.end(), typed.begin(), typed.end());
    PutBE32(AOut, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// An 8-bit RGBA PNG written by hand from rows of R, G, B, A bytes, so decoding is checked against
// an encoder that is not the decoder's sibling.
std::vector<std::uint8_t> HandMadePng(int AWidth, int AHeight, const std::vector<std::uint8_t>& ARgba) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBE32(header, static_cast<std::uint32_t>(AWidth));
    PutBE32(header, static_cast<std::uint32_t>(AHeight));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < AHeight; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), ARgba.begin() + y * AWidth * 4, ARgba.begin() + (y + 1) * AWidth * 4);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

// 3 x 2: red, green, blue / white half-transparent, black, transparent.
const std::vector<std::uint8_t> SAMPLE_RGBA = {255, 0,   0,   255, 0, 255, 0, 255, 0, 0, 255, 255,
                                               255, 255, 255, 128, 0, 0,   0, 255, 0, 0, 0,   0};
const std::uint32_t SAMPLE_ARGB[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF, 0xFF000000, 0x00000000};

std::vector<std::uint32_t> Pixels(TBitmap& ABitmap) {
    TBitmapData data;
    std::vector<std::uint32_t> result;
    if (!ABitmap.Map(TMapAccess::Read, data))
        return result;
    for (int y = 0; y < data.Height; ++y)
        for (int x = 0; x < data.Width; ++x)
            result.push_back(data.GetPixel(x, y));
    ABitmap.Unmap(data);
    return result;
}

class BitmapFiles : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() /
               ("vantrel-bitmap-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Path(const char* AName) const { return (FDir / AName).string(); }
    std::filesystem::path FDir;
};

} // namespace

TEST(Bitmap, PngDecodesToBgraPixelsTopRowFirst) {
    const auto png = HandMadePng(3, 2, SAMPLE_RGBA);
    TBitmap bitmap;
    int changes = 0;
    bitmap.OnChange = [&](TBitmap*) { ++changes; };
    bitmap.LoadFromMemory(png.data(), png.size());
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Pixels(bitmap), std::vector<std::uint32_t>(std::begin(SAMPLE_ARGB), std::end(SAMPLE_ARGB)));
    // Memory order is B, G, R, A.
    EXPECT_EQ(bitmap.Bits()[0], 0);
    EXPECT_EQ(bitmap.Bits()[2], 255);
}

TEST(Bitmap, JpegDecodesWithinCompressionTolerance) {
    // Flat colour blocks survive JPEG almost unchanged; 16 x 16 keeps each block one 8 x 8 cell pair.
    std::vector<std::uint8_t> rgb(16 * 16 * 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = &rgb[(y * 16 + x) * 3];
            p[0] = x < 8 ? 200 : 20;
            p[1] = 40;
            p[2] = y < 8 ? 30 : 220;
        }
    std::vector<std::uint8_t> jpeg;
    stbi_write_jpg_to_func(
        [](void* c, void* d, int n) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(c);
            out->insert(out->end(), static_cast<std::uint8_t*>(d), static_cast<std::uint8_t*>(d) + n);
        },
        &jpeg, 16, 16, 3, rgb.data(), 100);
    TBitmap bitmap;
    bitmap.LoadFromMemory(jpeg.data(), jpeg.size());
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    const std::uint8_t* topLeft = data.GetScanline(2) + 2 * 4;
    const std::uint8_t* bottomRight = data.GetScanline(13) + 13 * 4;
    EXPECT_NEAR(topLeft[2], 200, 6);
    EXPECT_NEAR(topLeft[1], 40, 6);
    EXPECT_NEAR(topLeft[0], 30, 6);
    EXPECT_EQ(topLeft[3], 255);
    EXPECT_NEAR(bottomRight[2], 20, 6);
    EXPECT_NEAR(bottomRight[0], 220, 6);
    bitmap.Unmap(data);
}

TEST(Bitmap, BadPicturesRaiseAndLeaveTheBitmapAsItWas) {
    const auto png = HandMadePng(3, 2, SAMPLE_RGBA);
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
    };
    std::vector<std::uint8_t> hugeHeader = png;
    hugeHeader[16] = 0x7F; // width 0x7F000003
    std::vector<std::uint8_t> wideHeader = png;
    wideHeader[18] = 0x9C; // width 0x9C03: the decoder would take it, the bitmap's side limit does not
    const TCase cases[] = {
        {"truncated",
         std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2))},
        {"header only", std::vector<std::uint8_t>(png.begin(), png.begin() + 8)},
        {"garbage", std::vector<std::uint8_t>(64, 0x5A)},
        {"huge declared size", hugeHeader},
        {"side beyond the bitmap limit", wideHeader},
    };
    TBitmap bitmap(1, 1);
    bitmap.Clear(0xFF123456);
    for (const auto& c : cases) {
        try {
            bitmap.LoadFromMemory(c.Bytes.data(), c.Bytes.size(), c.Name);
            ADD_FAILURE() << c.Name << " must raise";
        } catch (const EBitmapCodecError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Name), std::string::npos) << e.what();
        }
        EXPECT_EQ(Pixels(bitmap), std::vector<std::uint32_t>{0xFF123456}) << c.Name;
    }
    EXPECT_THROW(bitmap.LoadFromMemory(nullptr, 0), EBitmapCodecError);
}

TEST(Bitmap, MapGivesPitchedRowsAndWritingSignalsAChange) {
    TBitmap bitmap(5, 3);
    int changes = 0;
    bitmap.OnChange = [&](TBitmap*) { ++changes; };
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
    EXPECT_EQ(data.Pitch, 20);
    EXPECT_EQ(data.PixelFormat, TPixelFormat::BGRA);
    data.SetPixel(4, 2, 0xFF0000FF);
    bitmap.Unmap(data);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetScanline(2)[16], 0xFF);
    bitmap.Unmap(data);
    EXPECT_EQ(changes, 1) << "reading changes nothing";
    TBitmap empty;
    EXPECT_FALSE(empty.Map(TMapAccess::Read, data));
    EXPECT_THROW(bitmap.SetSize(-1, 4), EBitmapError);
    EXPECT_THROW(bitmap.SetSize(100000, 100000), EBitmapError);
    EXPECT_EQ(bitmap.Width(), 5);
}

TEST(Bitmap, FlipsAndAssignMovePixelsExactly) {
    const auto png = HandMadePng(3, 2, SAMPLE_RGBA);
    TBitmap source;
    source.LoadFromMemory(png.data(), png.size());
    source.SetBitmapScale(2.0f);
    TBitmap copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.BitmapScale(), 2.0f);
    copy.FlipVertical();
    EXPECT_EQ(Pixels(copy), (std::vector<std::uint32_t>{SAMPLE_ARGB[3], SAMPLE_ARGB[4], SAMPLE_ARGB[5],
                                                        SAMPLE_ARGB[0], SAMPLE_ARGB[1], SAMPLE_ARGB[2]}));
    copy.FlipHorizontal();
    EXPECT_EQ(Pixels(copy), (std::vector<std::uint32_t>{SAMPLE_ARGB[5], SAMPLE_ARGB[4], SAMPLE_ARGB[3],
                                                        SAMPLE_ARGB[2], SAMPLE_ARGB[1], SAMPLE_ARGB[0]}));
    EXPECT_EQ(Pixels(source).front(), SAMPLE_ARGB[0]) << "the source is untouched";
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.IsEmpty());
}

TEST_F(BitmapFiles, PngAndBmpRoundTripThroughFiles) {
    const auto png = HandMadePng(3, 2, SAMPLE_RGBA);
    TBitmap source;
    source.LoadFromMemory(png.data(), png.size());
    for (const char* name : {"out.png", "out.bmp", "OUT.PNG"}) {
        source.SaveToFile(Path(name));
        TBitmap back;
        back.LoadFromFile(Path(name));
        EXPECT_EQ(Pixels(back), Pixels(source)) << name;
    }
    EXPECT_THROW(source.SaveToFile(Path("out.xyz")), EBitmapCodecError);
    EXPECT_FALSE(std::filesystem::exists(Path("out.xyz")));
    EXPECT_THROW(TBitmap().SaveToFile(Path("empty.png")), EBitmapCodecError);
    EXPECT_THROW(source.LoadFromFile(Path("missing.png")), EFOpenError);
    // Only the saved files are left: no temporary files behind.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FDir))
        ++files;
    EXPECT_EQ(files, 3);
}

TEST(Canvas, LockIsReEntrantOnOneThread) {
    TCanvas::Lock();
    TCanvas::Lock();
    EXPECT_TRUE(TCanvas::LockObject().try_lock());
    TCanvas::LockObject().unlock();
    TCanvas::Unlock();
    TCanvas::Unlock();
}

TEST(Bitmap, StreamsCarryEncodedPictures) {
    const auto png = HandMadePng(3, 2, SAMPLE_RGBA);
    TBitmap source;
    source.LoadFromMemory(png.data(), png.size());
    TMemoryStream stream;
    stream.WriteBuffer("head", 4);
    source.SaveToStream(stream, "bmp");
    stream.SetPosition(4);
    TBitmap back;
    back.LoadFromStream(stream);
    EXPECT_EQ(Pixels(back), Pixels(source));
    TMemoryStream empty;
    EXPECT_THROW(back.LoadFromStream(empty), EBitmapCodecError);
    EXPECT_EQ(back.Width(), 3);
}
