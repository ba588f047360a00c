// Picture decoding: pictures made by outside tools (tests/data/pictures/make-pictures.sh) decode
// to the patterns they were made from, and hostile or broken pictures raise a clear error.
#include "platform/io/Platform.Graphics.h"
#include "platform/io/Platform.Pictures.h"

#include "MemoryBound.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Platform;

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes ReadData(const std::string& AName) {
    std::ifstream in(std::string(VANTREL_TEST_DATA_DIR) + "/" + AName, std::ios::binary);
    EXPECT_TRUE(in) << AName;
    return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The patterns of make-pictures.sh, as 0xAARRGGBB.
const std::uint32_t COLOURS[12] = {0xFF0000, 0x00A000, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
                                   0xFFFFFF, 0x000000, 0xC86432, 0x102040, 0x808080, 0x5ADC82};
const std::uint32_t ALPHAS[5] = {255, 128, 0, 255, 64};

enum class TPattern { Rgba, Rgb, GifAlpha, Gray, Mono, Regions, RegionsGray };

std::uint32_t Expected(TPattern APattern, int AX, int AY) {
    const std::uint32_t colour = COLOURS[(AX + 3 * AY) % 12];
    const std::uint32_t alpha = ALPHAS[(AX + AY) % 5];
    switch (APattern) {
    case TPattern::Rgba:
        return alpha << 24 | colour;
    case TPattern::Rgb:
        return 0xFF000000u | colour;
    case TPattern::GifAlpha:
        return alpha >= 128 ? 0xFF000000u | colour : 0;
    case TPattern::Gray: {
        const std::uint32_t level = (37 * AX + 51 * AY) % 256;
        return 0xFF000000u | level << 16 | level << 8 | level;
    }
    case TPattern::Mono:
        return (AX + AY) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    case TPattern::Regions:
        return 0xFF000000u | COLOURS[AX / 16 + 2 * (AY / 16)];
    case TPattern::RegionsGray: {
        const std::uint32_t c = COLOURS[AX / 16 + 2 * (AY / 16)];
        const std::uint32_t level =
            ((c >> 16 & 255) * 299 + (c >> 8 & 255) * 587 + (c & 255) * 114 + 500) / 1000;
        return 0xFF000000u | level << 16 | level << 8 | level;
    }
    }
    return 0;
}

int ChannelDistance(std::uint32_t A, std::uint32_t B, bool AColourToo) {
    int worst = std::abs(int(A >> 24) - int(B >> 24));
    if (AColourToo)
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int(A >> shift & 255) - int(B >> shift & 255)));
    return worst;
}

struct TPictureCase {
    const char* File;
    TPattern Pattern;
    int Tolerance;
};

class OutsidePictures : public ::testing::TestWithParam<TPictureCase> {};

} // namespace

TEST_P(OutsidePictures, DecodeToThePatternTheyWereMadeFrom) {
    const TPictureCase& c = GetParam();
    const TBytes bytes = ReadData(std::string("pictures/") + c.File);
    TBitmap bitmap;
    bitmap.LoadFromMemory(bytes.data(), bytes.size(), c.File);
    const bool regions = c.Pattern == TPattern::Regions || c.Pattern == TPattern::RegionsGray;
    ASSERT_EQ(bitmap.Width(), regions ? 32 : 7);
    ASSERT_EQ(bitmap.Height(), regions ? 32 : 5);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    for (int y = 0; y < data.Height; ++y)
        for (int x = 0; x < data.Width; ++x) {
            // Lossy pictures are compared away from the edges of their flat squares.
            if (regions && (x % 16 < 4 || x % 16 > 11 || y % 16 < 4 || y % 16 > 11))
                continue;
            const std::uint32_t want = Expected(c.Pattern, x, y);
            const std::uint32_t got = data.GetPixel(x, y);
            // The colour of an invisible pixel is the encoder's choice.
            EXPECT_LE(ChannelDistance(got, want, want >> 24 != 0), c.Tolerance)
                << std::hex << "at " << std::dec << x << "," << y << std::hex << ": got " << got << ", want "
                << want;
        }
    bitmap.Unmap(data);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, OutsidePictures,
    ::testing::Values(
        TPictureCase{"rgba.png", TPattern::Rgba, 0}, TPictureCase{"rgb.png", TPattern::Rgb, 0},
        TPictureCase{"rgba16.png", TPattern::Rgba, 0}, TPictureCase{"gray.png", TPattern::Gray, 0},
        TPictureCase{"palette.png", TPattern::Rgb, 0}, TPictureCase{"interlaced.png", TPattern::Rgba, 0},
        TPictureCase{"baseline444.jpg", TPattern::Regions, 6},
        TPictureCase{"progressive420.jpg", TPattern::Regions, 8},
        TPictureCase{"gray.jpg", TPattern::RegionsGray, 4},
        TPictureCase{"transparent.gif", TPattern::GifAlpha, 0},
        TPictureCase{"interlaced.gif", TPattern::Rgb, 0}, TPictureCase{"rgb24.bmp", TPattern::Rgb, 0},
        TPictureCase{"rgba32.bmp", TPattern::Rgba, 0}, TPictureCase{"rgb565.bmp", TPattern::Rgb, 8},
        TPictureCase{"palette8.bmp", TPattern::Rgb, 0}, TPictureCase{"palette4.bmp", TPattern::Rgb, 0},
        TPictureCase{"mono1.bmp", TPattern::Mono, 0}, TPictureCase{"core24.bmp", TPattern::Rgb, 0},
        TPictureCase{"rgb-none.tif", TPattern::Rgb, 0}, TPictureCase{"rgb-strips.tif", TPattern::Rgb, 0},
        TPictureCase{"rgb-bottomup.tif", TPattern::Rgb, 0}, TPictureCase{"rgba-lzw.tif", TPattern::Rgba, 0},
        TPictureCase{"rgba-tiled.tif", TPattern::Rgba, 0},
        // stored premultiplied, divided back: the low alphas lose a little
        TPictureCase{"rgba-associated.tif", TPattern::Rgba, 2},
        TPictureCase{"gray-deflate.tif", TPattern::Gray, 0}),
    [](const auto& AInfo) {
        std::string name = AInfo.param.File;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

namespace {

std::string DecodeError(const TBytes& ABytes, const std::string& AName) {
    TBitmap bitmap(1, 1);
    bitmap.Clear(0xFF123456);
    try {
        bitmap.LoadFromMemory(ABytes.data(), ABytes.size(), AName);
    } catch (const EBitmapCodecError& e) {
        EXPECT_EQ(bitmap.Width(), 1) << AName << ": the bitmap is left as it was";
        EXPECT_EQ(bitmap.Bits()[0], 0x56) << AName;
        return e.what();
    }
    return "";
}

void PutBE32(std::uint8_t* AAt, std::uint32_t AValue) {
    for (int i = 0; i < 4; ++i)
        AAt[i] = std::uint8_t(AValue >> (24 - 8 * i));
}

// A PNG with other IHDR dimensions, its checksum made right so that the size is what is refused.
TBytes PngOfSize(std::uint32_t AWidth, std::uint32_t AHeight) {
    TBytes png = ReadData("pictures/rgb.png");
    PutBE32(&png[16], AWidth);
    PutBE32(&png[20], AHeight);
    PutBE32(&png[29], std::uint32_t(crc32(0, &png[12], 17)));
    return png;
}

// The first JPEG frame header's height and width set.
TBytes JpegOfSize(std::uint16_t AWidth, std::uint16_t AHeight,
                  const char* AFile = "pictures/baseline444.jpg") {
    TBytes jpeg = ReadData(AFile);
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = std::uint8_t(AHeight >> 8);
            jpeg[i + 6] = std::uint8_t(AHeight);
            jpeg[i + 7] = std::uint8_t(AWidth >> 8);
            jpeg[i + 8] = std::uint8_t(AWidth);
            break;
        }
    return jpeg;
}

TBytes GifOfSize(std::uint16_t AWidth, std::uint16_t AHeight) {
    TBytes gif = ReadData("pictures/interlaced.gif");
    gif[6] = std::uint8_t(AWidth);
    gif[7] = std::uint8_t(AWidth >> 8);
    gif[8] = std::uint8_t(AHeight);
    gif[9] = std::uint8_t(AHeight >> 8);
    return gif;
}

TBytes BmpOfSize(std::int32_t AWidth, std::int32_t AHeight) {
    TBytes bmp = ReadData("pictures/rgb24.bmp");
    std::memcpy(&bmp[18], &AWidth, 4);
    std::memcpy(&bmp[22], &AHeight, 4);
    return bmp;
}

// The little-endian TIFF's image length tag (0x0101) set.
TBytes TiffOfHeight(std::uint32_t AHeight) {
    TBytes tiff = ReadData("pictures/rgb-none.tif");
    std::uint32_t ifd;
    std::memcpy(&ifd, &tiff[4], 4);
    std::uint16_t entries;
    std::memcpy(&entries, &tiff[ifd], 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint8_t* entry = &tiff[ifd + 2 + 12 * i];
        if (entry[0] == 0x01 && entry[1] == 0x01) {
            std::uint16_t type;
            std::memcpy(&type, entry + 2, 2);
            if (type == 3) {
                const std::uint16_t value = std::uint16_t(AHeight);
                std::memcpy(entry + 8, &value, 2);
            } else {
                std::memcpy(entry + 8, &AHeight, 4);
            }
        }
    }
    return tiff;
}

} // namespace

// What an earlier decoder did with these: wrote out of bounds, loaded 5 x 0, allocated 2.4 GB,
// decoded 11000^2, 16000^2 and 8224^2 pictures from a few dozen bytes. Now each is refused at once.
TEST(Pictures, HostileFindingsAreRefused) {
    const struct {
        const char* File;
        const char* Reason;
    } cases[] = {
        {"jpeg_dht_overflow.jpg", "Premature end of JPEG file"},
        {"gif_2_4GB_alloc.gif", "GIF image has no colour table"},
        {"zero_height.pgm", "unknown picture format"},
        {"hdr_11000x11000_57B.hdr", "unknown picture format"},
        {"ppm_16000x16000_22B.ppm", "unknown picture format"},
        {"tga_8224x8224_60B.tga", "unknown picture format"},
    };
    for (const auto& c : cases) {
        const std::string error = DecodeError(ReadData(std::string("hostile-pictures/") + c.File), c.File);
        EXPECT_NE(error.find(std::string("cannot decode picture from ") + c.File + ": "), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    }
}

// The earlier decoder let uninitialised memory into the pixels of this picture; it is damaged, so
// it is refused now, and refused the same way every time.
TEST(Pictures, DamagedJpegIsRefusedTheSameWayEachTime) {
    const TBytes jpeg = ReadData("hostile-pictures/jpeg_uninit_pixels.jpg");
    const std::string first = DecodeError(jpeg, "jpeg");
    EXPECT_NE(first, "");
    EXPECT_EQ(DecodeError(jpeg, "jpeg"), first);
}

// A GIF of 35 bytes: a 16384 x 16384 screen, a two-colour table and one 1 x 1 frame.
TBytes GifOfScreen(std::uint16_t AWidth, std::uint16_t AHeight) {
    TBytes gif = {'G', 'I',  'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0,    0,    0, 255, 255,
                  255, 0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0, 0x3B};
    gif[6] = std::uint8_t(AWidth);
    gif[7] = std::uint8_t(AWidth >> 8);
    gif[8] = std::uint8_t(AHeight);
    gif[9] = std::uint8_t(AHeight >> 8);
    return gif;
}

TBytes WithZerosAfter(TBytes ABytes, std::size_t ACount) {
    ABytes.resize(ABytes.size() + ACount, 0);
    return ABytes;
}

// Tiny pictures whose screen or size asks for gigabytes: refused within 64 MB of memory.
TEST(Pictures, TinyPicturesAskingForGigabytesAreRefusedWithinBoundedMemory) {
    const struct {
        const char* Name;
        TBytes Bytes;
        const char* Reason;
    } cases[] = {
        {"gif screen 16384 x 16384", GifOfScreen(16384, 16384),
         "GIF screen 16384 x 16384 is too large for 2 bytes of image data"},
        {"gif screen 8192 x 8192 with zeros after its trailer", WithZerosAfter(GifOfScreen(8192, 8192), 4096),
         "GIF screen 8192 x 8192 is too large for 2 bytes of image data"},
        {"progressive jpeg 16384 x 16384", JpegOfSize(16384, 16384, "pictures/progressive420.jpg"),
         "picture data is truncated"},
        {"baseline jpeg 16384 x 16384", JpegOfSize(16384, 16384), "picture data is truncated"},
        {"gif screen 16384 x 16384 around a real frame", GifOfSize(16384, 16384), "GIF screen 16384 x 16384"},
        {"bmp 20000 x 20000", BmpOfSize(20000, 20000), "picture size 20000 x 20000 is too large"},
        {"jpeg 60000 x 60000", JpegOfSize(60000, 60000), "is too large"},
        {"png 40000 x 5", PngOfSize(40000, 5), "exceeds user limit"},
    };
    for (const auto& c : cases) {
        const std::string error = TestSupport::WithinMemory(64 << 20, [&]() -> std::string {
            TBitmap bitmap;
            try {
                bitmap.LoadFromMemory(c.Bytes.data(), c.Bytes.size(), c.Name);
            } catch (const EBitmapCodecError& e) {
                return e.what();
            }
            return "loaded";
        });
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Name << ": " << error;
    }
    // A small screen around the same frame is a picture.
    TBitmap bitmap;
    const TBytes small = GifOfScreen(3, 2);
    bitmap.LoadFromMemory(small.data(), small.size(), "gif 3 x 2");
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Bits()[3], 255); // the frame's pixel, opaque black
}

TEST(Pictures, EmptyAndOversizedPicturesAreRefusedFromTheirHeaders) {
    const struct {
        const char* Name;
        TBytes Bytes;
        const char* Reason;
    } cases[] = {
        {"png 7 x 0", PngOfSize(7, 0), "height is zero"},
        {"png 0 x 5", PngOfSize(0, 5), "width is zero"},
        {"png 40000 x 5", PngOfSize(40000, 5), "exceeds user limit"},
        {"jpeg 32 x 0", JpegOfSize(32, 0), "Empty JPEG image"},
        {"jpeg 60000 x 60000", JpegOfSize(60000, 60000), "is too large"},
        {"gif 7 x 0", GifOfSize(7, 0), "empty picture (7 x 0)"},
        {"gif 0 x 5", GifOfSize(0, 5), "empty picture (0 x 5)"},
        {"bmp 7 x 0", BmpOfSize(7, 0), "empty picture (7 x 0)"},
        {"bmp 0 x 5", BmpOfSize(0, 5), "empty picture (0 x 5)"},
        {"bmp 20000 x 20000", BmpOfSize(20000, 20000), "picture size 20000 x 20000 is too large"},
        {"bmp top-down 7 x -2^31", BmpOfSize(7, INT32_MIN), "is too large"},
        {"tiff 7 x 0", TiffOfHeight(0), "TIFF"},
        {"tiff 7 x 30000", TiffOfHeight(30000), "truncated"},
    };
    for (const auto& c : cases) {
        const std::string error = DecodeError(c.Bytes, c.Name);
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Name << ": " << error;
    }
}

// A picture whose data ends early is an error, never a picture with its missing rows made up.
TEST(Pictures, TruncatedPicturesAreRefused) {
    for (const char* file :
         {"rgba.png", "interlaced.png", "rgba16.png", "baseline444.jpg", "progressive420.jpg",
          "transparent.gif", "interlaced.gif", "rgb24.bmp", "rgba32.bmp", "palette8.bmp", "rgb-none.tif",
          "rgb-strips.tif", "rgba-lzw.tif", "rgba-tiled.tif"}) {
        const TBytes whole = ReadData(std::string("pictures/") + file);
        for (const double keep : {0.3, 0.6, 0.8}) {
            const TBytes part(whole.begin(), whole.begin() + std::ptrdiff_t(double(whole.size()) * keep));
            EXPECT_NE(DecodeError(part, file), "") << file << " cut to " << part.size() << " bytes";
        }
    }
}

// A bitmap loaded again with a picture of its size decodes into the memory of the load before
// last, which still holds another picture: every decoder must write each pixel it keeps (GIF and
// TIFF clear what they leave), and a failed load leaves the bitmap as it was.
TEST(Pictures, ReloadsDecodeIntoKeptMemoryWithTheSamePixels) {
    std::vector<std::pair<std::string, std::unique_ptr<TBitmap>>> fresh;
    for (const char* file : {"rgba.png", "interlaced.png", "rgba16.png", "baseline444.jpg",
                             "progressive420.jpg", "transparent.gif", "interlaced.gif", "rgb24.bmp",
                             "rgba32.bmp", "palette8.bmp", "rgb-strips.tif", "rgba-tiled.tif"}) {
        const TBytes bytes = ReadData(std::string("pictures/") + file);
        fresh.emplace_back(file, std::make_unique<TBitmap>());
        fresh.back().second->LoadFromMemory(bytes.data(), bytes.size());
    }
    int pairs = 0;
    for (const auto& [name, expected] : fresh)
        for (const auto& [otherName, other] : fresh) {
            if (name == otherName || other->Width() != expected->Width() ||
                other->Height() != expected->Height())
                continue;
            const TBytes first = ReadData("pictures/" + otherName);
            const TBytes second = ReadData("pictures/" + name);
            TBitmap bitmap;
            bitmap.LoadFromMemory(first.data(), first.size());
            const std::uint8_t* kept = bitmap.Bits().data();
            bitmap.LoadFromMemory(first.data(), first.size());
            bitmap.LoadFromMemory(second.data(), second.size());
            EXPECT_EQ(bitmap.Bits().data(), kept) << name << " after " << otherName;
            EXPECT_TRUE(bitmap.Bits() == expected->Bits()) << name << " after " << otherName;
            const TBytes cut(second.begin(), second.begin() + std::ptrdiff_t(second.size() / 2));
            EXPECT_THROW(bitmap.LoadFromMemory(cut.data(), cut.size()), EBitmapCodecError);
            EXPECT_TRUE(bitmap.Bits() == expected->Bits()) << name << " after a failed load";
            ++pairs;
        }
    EXPECT_GT(pairs, 10);
}

TEST(Pictures, JpegWithTooManyScansIsRefused) {
    EXPECT_NE(DecodeError(ReadData("pictures/many-scans.jpg"), "many-scans.jpg").find("more than 100 scans"),
              std::string::npos);
}

TEST(Pictures, TopDownBmpReadsRowsInFileOrder) {
    TBytes bmp = ReadData("pictures/rgb24.bmp");
    std::int32_t height;
    std::memcpy(&height, &bmp[22], 4);
    const std::size_t stride = 24, offset = 54; // 7 pixels of 3 bytes, padded to 4
    TBytes topDown = bmp;
    const std::int32_t negative = -height;
    std::memcpy(&topDown[22], &negative, 4);
    for (int row = 0; row < height; ++row)
        std::memcpy(&topDown[offset + row * stride], &bmp[offset + (height - 1 - row) * stride], stride);
    TBitmap fromBottomUp, fromTopDown;
    fromBottomUp.LoadFromMemory(bmp.data(), bmp.size());
    fromTopDown.LoadFromMemory(topDown.data(), topDown.size());
    EXPECT_EQ(fromTopDown.Bits(), fromBottomUp.Bits());
}

TEST(Pictures, KindIsRecognisedFromTheBytes) {
    EXPECT_EQ(DetectPictureKind("\x89PNG\r\n\x1A\n", 8), TPictureKind::Png);
    EXPECT_EQ(DetectPictureKind("\xFF\xD8\xFF\xE0", 4), TPictureKind::Jpeg);
    EXPECT_EQ(DetectPictureKind("GIF87a", 6), TPictureKind::Gif);
    EXPECT_EQ(DetectPictureKind("BM", 2), TPictureKind::Bmp);
    EXPECT_EQ(DetectPictureKind("MM\0*", 4), TPictureKind::Tiff);
    EXPECT_EQ(DetectPictureKind("\x89PN", 4), TPictureKind::Unknown);
    EXPECT_EQ(DetectPictureKind(nullptr, 0), TPictureKind::Unknown);
    // A TIFF named .png is still a TIFF.
    const TBytes tiff = ReadData("pictures/rgb-none.tif");
    TBitmap bitmap;
    bitmap.LoadFromMemory(tiff.data(), tiff.size(), "picture.png");
    EXPECT_EQ(bitmap.Width(), 7);
}
