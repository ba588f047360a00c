// Picture decoding: pictures made by outside tools (tests/data/pictures/make-pictures.sh) decode
// to the patterns they were made from, and hostile or broken pictures raise a clear error.
#include "platform/io/Platform.Graphics.h"
#include "platform/io/Platform.Pictures.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "MemoryBound.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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
        TPictureCase{"gray-deflate.tif", TPattern::Gray, 0},
        TPictureCase{"rgb-lzma-strips.tif", TPattern::Rgb, 0},
        TPictureCase{"rgba-lzma-tiled.tif", TPattern::Rgba, 0},
        TPictureCase{"regions-jpeg.tif", TPattern::Regions, 8}),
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

// GifOfScreen's frame sized AWidth x AHeight, its image data (clear, one pixel, end) followed by
// ABlocks sub-blocks of 255 zeros before the data's terminator; AEnd false leaves the end code out.
TBytes GifWithPaddedFrame(std::uint16_t AScreen, std::uint16_t AWidth, std::uint16_t AHeight,
                          std::size_t ABlocks, bool AEnd = true) {
    TBytes gif = GifOfScreen(AScreen, AScreen);
    gif[24] = std::uint8_t(AWidth);
    gif[25] = std::uint8_t(AWidth >> 8);
    gif[26] = std::uint8_t(AHeight);
    gif[27] = std::uint8_t(AHeight >> 8);
    if (!AEnd) {
        gif[30] = 1; // clear and one pixel only
        gif.erase(gif.begin() + 32);
    }
    TBytes padding;
    for (std::size_t i = 0; i < ABlocks; ++i) {
        padding.push_back(255);
        padding.resize(padding.size() + 255, 0);
    }
    gif.insert(gif.end() - 2, padding.begin(), padding.end());
    return gif;
}

void PutLE(TBytes& ABytes, std::size_t AAt, std::uint32_t AValue, int ACount) {
    for (int i = 0; i < ACount; ++i)
        ABytes[AAt + i] = std::uint8_t(AValue >> (8 * i));
}

// GifOfScreen's screen with one frame of AWidth x AHeight at (ALeft, ATop), all of colour 0, in
// LZW codes each one pixel longer than the last until the table is full, then its longest code
// again and again (about 4091 pixels per 12 bits): a frame of 12000 x 12000 in 55 KB.
TBytes GifOfLongRuns(std::uint16_t AScreenWidth, std::uint16_t AScreenHeight, std::uint16_t ALeft,
                     std::uint16_t ATop, std::uint16_t AWidth, std::uint16_t AHeight) {
    TBytes gif = GifOfScreen(AScreenWidth, AScreenHeight);
    gif.resize(29); // up to the frame's flags
    PutLE(gif, 20, ALeft, 2);
    PutLE(gif, 22, ATop, 2);
    PutLE(gif, 24, AWidth, 2);
    PutLE(gif, 26, AHeight, 2);
    gif.push_back(2); // the least code size: clear 4, end 5, first new code 6
    TBytes codes;
    std::uint32_t bits = 0;
    int held = 0, width = 3, running = 6, widthEnd = 8;
    const auto put = [&](int ACode) {
        bits |= std::uint32_t(ACode) << held;
        for (held += width; held >= 8; held -= 8, bits >>= 8)
            codes.push_back(std::uint8_t(bits));
        // The width grows as the decoder's table does (it counts every code read).
        if (running < 4097 && ++running > widthEnd && width < 12) {
            widthEnd <<= 1;
            ++width;
        }
    };
    std::uint64_t left = std::uint64_t(AWidth) * AHeight;
    for (int code = 0, length = 1; left > 0; ++length) {
        put(code);
        left -= std::min<std::uint64_t>(left, std::uint64_t(std::min(length, 4091)));
        code = std::min(6 + length - 1, 4095);
    }
    put(5);
    if (held > 0)
        codes.push_back(std::uint8_t(bits));
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t count = std::min<std::size_t>(255, codes.size() - at);
        gif.push_back(std::uint8_t(count));
        gif.insert(gif.end(), codes.begin() + std::ptrdiff_t(at), codes.begin() + std::ptrdiff_t(at + count));
    }
    gif.push_back(0);
    gif.push_back(0x3B);
    return gif;
}

// A little-endian TIFF of one strip, written field by field: AData at offset 8, the directory
// after it. AStoredCount is the strip's byte count as the directory states it.
TBytes TiffOfStrip(std::uint32_t AWidth, std::uint32_t AHeight, std::uint16_t ACompression,
                   std::uint16_t ASamples, std::uint16_t ABits, const TBytes& AData,
                   std::uint32_t AStoredCount) {
    TBytes tiff = {'I', 'I', 42, 0, 0, 0, 0, 0};
    tiff.insert(tiff.end(), AData.begin(), AData.end());
    if (tiff.size() % 2)
        tiff.push_back(0);
    const std::uint32_t ifd = std::uint32_t(tiff.size());
    PutLE(tiff, 4, ifd, 4);
    const std::uint16_t photometric = ASamples == 3 ? 2 : 0; // RGB, or white is zero
    const struct {
        std::uint16_t Tag, Type;
        std::uint32_t Value;
    } entries[] = {{256, 4, AWidth},       {257, 4, AHeight},     {258, 3, ABits},
                   {259, 3, ACompression}, {262, 3, photometric}, {273, 4, 8},
                   {277, 3, ASamples},     {278, 4, AHeight},     {279, 4, AStoredCount}};
    const std::size_t at = tiff.size();
    tiff.resize(at + 2 + 12 * std::size(entries) + 4, 0);
    PutLE(tiff, at, std::uint32_t(std::size(entries)), 2);
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        const std::size_t entry = at + 2 + 12 * i;
        PutLE(tiff, entry, entries[i].Tag, 2);
        PutLE(tiff, entry + 2, entries[i].Type, 2);
        PutLE(tiff, entry + 4, 1, 4);
        PutLE(tiff, entry + 8, entries[i].Value, entries[i].Type == 3 ? 2 : 4);
    }
    return tiff;
}

// A little-endian TIFF whose pieces name ranges of AData (which starts at offset 8): strips of
// ARows rows when ATileWidth is 0, else tiles of ATileWidth x ARows. APieces holds each piece's
// offset into AData and its byte count.
TBytes TiffOfPieces(std::uint32_t AWidth, std::uint32_t AHeight, std::uint16_t ACompression,
                    std::uint16_t ABits, std::uint32_t ATileWidth, std::uint32_t ARows, const TBytes& AData,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& APieces) {
    TBytes tiff = {'I', 'I', 42, 0, 0, 0, 0, 0};
    tiff.insert(tiff.end(), AData.begin(), AData.end());
    if (tiff.size() % 2)
        tiff.push_back(0);
    const bool tiled = ATileWidth != 0;
    struct TEntry {
        std::uint16_t Tag, Type;
        std::vector<std::uint32_t> Values;
    };
    std::vector<std::uint32_t> offsets, counts;
    for (const auto& [offset, count] : APieces) {
        offsets.push_back(8 + offset);
        counts.push_back(count);
    }
    std::vector<TEntry> entries = {{256, 4, {AWidth}},
                                   {257, 4, {AHeight}},
                                   {258, 3, {ABits}},
                                   {259, 3, {ACompression}},
                                   {262, 3, {1}}}; // white is zero
    if (!tiled)
        entries.push_back({273, 4, offsets});
    entries.push_back({277, 3, {1}});
    if (!tiled) {
        entries.push_back({278, 4, {ARows}});
        entries.push_back({279, 4, counts});
    } else {
        entries.push_back({322, 4, {ATileWidth}});
        entries.push_back({323, 4, {ARows}});
        entries.push_back({324, 4, offsets});
        entries.push_back({325, 4, counts});
    }
    const std::size_t ifd = tiff.size();
    PutLE(tiff, 4, std::uint32_t(ifd), 4);
    tiff.resize(ifd + 2 + 12 * entries.size() + 4, 0);
    PutLE(tiff, ifd, std::uint32_t(entries.size()), 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TEntry& e = entries[i];
        const std::size_t at = ifd + 2 + 12 * i;
        const int size = e.Type == 3 ? 2 : 4;
        PutLE(tiff, at, e.Tag, 2);
        PutLE(tiff, at + 2, e.Type, 2);
        PutLE(tiff, at + 4, std::uint32_t(e.Values.size()), 4);
        if (e.Values.size() * size <= 4) {
            for (std::size_t v = 0; v < e.Values.size(); ++v)
                PutLE(tiff, at + 8 + v * size, e.Values[v], size);
            continue;
        }
        const std::size_t array = tiff.size();
        PutLE(tiff, at + 8, std::uint32_t(array), 4);
        tiff.resize(array + e.Values.size() * size);
        for (std::size_t v = 0; v < e.Values.size(); ++v)
            PutLE(tiff, array + v * size, e.Values[v], size);
    }
    return tiff;
}

// A grey baseline JPEG of AWidth x AHeight whose Huffman tables have one code each (a block of
// zeros costs two bits), followed by AScanBytes zero bytes of scan data: 2 bytes a row of 8
// blocks make every block.
TBytes GreyJpegOfZeros(std::uint16_t AWidth, std::uint16_t AHeight, std::size_t AScanBytes) {
    TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    jpeg.resize(jpeg.size() + 64, 1);
    const std::uint8_t frame[] = {0xFF,
                                  0xC0,
                                  0,
                                  11,
                                  8,
                                  std::uint8_t(AHeight >> 8),
                                  std::uint8_t(AHeight),
                                  std::uint8_t(AWidth >> 8),
                                  std::uint8_t(AWidth),
                                  1,
                                  1,
                                  0x11,
                                  0};
    jpeg.insert(jpeg.end(), std::begin(frame), std::end(frame));
    for (const std::uint8_t table : {0x00, 0x10}) {
        const std::uint8_t huffman[] = {0xFF, 0xC4, 0, 20, table, 1, 0, 0, 0, 0, 0,
                                        0,    0,    0, 0,  0,     0, 0, 0, 0, 0, 0};
        jpeg.insert(jpeg.end(), std::begin(huffman), std::end(huffman));
    }
    const std::uint8_t scan[] = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
    jpeg.insert(jpeg.end(), std::begin(scan), std::end(scan));
    jpeg.resize(jpeg.size() + AScanBytes, 0);
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}

// A CCITT group 4 picture of white rows: each row repeats the one above, one bit ("1") a row.
TBytes WhiteG4Tiff(std::uint32_t AWidth, std::uint32_t AHeight, std::uint32_t ADataBytes) {
    const TBytes data(ADataBytes, 0xFF);
    return TiffOfStrip(AWidth, AHeight, 4, 1, 1, data, ADataBytes);
}

// A grey 8192 x 8192 TIFF of one-row strips that all name one deflate stream of a row of zeros.
TBytes SharedDeflateStrips() {
    // python3 -c "import zlib; print(zlib.compress(bytes(8192), 9).hex())"
    const TBytes row = {0x78, 0xda, 0xed, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0x00, 0xc2, 0xa0,
                        0xf7, 0x4f, 0x6d, 0x0e, 0x37, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x80, 0x77, 0x03, 0x20, 0x00, 0x00, 0x01};
    return TiffOfPieces(
        8192, 8192, 8, 8, 0, 1, row,
        std::vector<std::pair<std::uint32_t, std::uint32_t>>(8192, {0, std::uint32_t(row.size())}));
}

// Tiny pictures whose screen or size asks for gigabytes: refused within 64 MB of memory.
TEST(Pictures, TinyPicturesAskingForGigabytesAreRefusedWithinBoundedMemory) {
    const struct {
        const char* Name;
        TBytes Bytes;
        const char* Reason;
    } cases[] = {
        {"gif screen 16384 x 16384", GifOfScreen(16384, 16384),
         "GIF screen 16384 x 16384 is too large for 1 byte of image data"},
        {"gif screen 8192 x 8192 with zeros after its trailer", WithZerosAfter(GifOfScreen(8192, 8192), 4096),
         "GIF screen 8192 x 8192 is too large for 1 byte of image data"},
        // Zero sub-blocks inside the image data, after its end code or after its last pixel.
        {"gif screen 8192 x 8192 padded after its end code", GifWithPaddedFrame(8192, 1, 1, 16),
         "GIF screen 8192 x 8192 is too large for 1 byte of image data"},
        {"gif screen 16383 x 16383 padded after its last pixel", GifWithPaddedFrame(16383, 1, 1, 70, false),
         "GIF screen 16383 x 16383 is too large for 1 byte of image data"},
        {"gif frame 16383 x 16383 padded after its end code", GifWithPaddedFrame(16383, 16383, 16383, 70),
         "picture data is truncated"},
        // Stored rows: the first strip is far shorter than its rows.
        {"tiff 19778 x 9989 with a short strip", TiffOfStrip(19778, 9989, 1, 3, 8, TBytes(300, 7), 300),
         "picture data is truncated"},
        {"tiff 19778 x 9989 whose strip runs past the file",
         TiffOfStrip(19778, 9989, 1, 3, 8, TBytes(300, 7), 592674726), "picture data is truncated"},
        // A group 4 row costs at least a bit: 100 bytes hold no more than 800 rows.
        {"g4 tiff 16384 x 16384 of 100 bytes", WhiteG4Tiff(16384, 16384, 100), "picture data is truncated"},
        // A compression of no known best rate: the picture (256 MiB) grows as rows decode, and these
        // 10 bytes (runs of 63 pixels) do not make one row. (libtiff itself takes the strip's
        // decoded size, 32 MiB, at once.)
        {"thunderscan tiff 16384 x 4096 of 10 bytes",
         TiffOfStrip(16384, 4096, 32809, 1, 4, TBytes(10, 0x3F), 10), "TIFF: Not enough data"},
        // No known best rate either: libtiff reserved and cleared the whole strip (256 MiB) before
        // its codec read a byte; each strip now proves its data first, a row at a time.
        {"lzma tiff 16384 x 16384 of 60 bytes", TiffOfStrip(16384, 16384, 34925, 1, 8, TBytes(60, 0x5D), 60),
         "TIFF: Decoding error at scanline 0"},
        {"thunderscan tiff 16384 x 16384 of 10 bytes",
         TiffOfStrip(16384, 16384, 32809, 1, 4, TBytes(10, 0x3F), 10), "TIFF: Not enough data"},
        {"jpeg 2000 tiff (no codec) 16384 x 16384",
         TiffOfStrip(16384, 16384, 34712, 1, 8, TBytes(60, 0x5D), 60),
         "TIFF compression 34712 is not supported"},
        // JPEG in TIFF: a bit a block, as for a JPEG file; this one has no scan data at all.
        {"jpeg tiff 16384 x 16384 without scan data",
         TiffOfPieces(16384, 16384, 7, 8, 0, 16384, GreyJpegOfZeros(16384, 16384, 0),
                      {{0, std::uint32_t(GreyJpegOfZeros(16384, 16384, 0).size())}}),
         "picture data is truncated"},
        // 8192 strips of one row naming the same 31 bytes of deflate (a row of 8192 zeros): the
        // shared bytes count once.
        {"deflate tiff 8192 x 8192 whose strips share one stream", SharedDeflateStrips(),
         "picture data is truncated"},
        // 2048 tiles of 16 x 262144 naming the same 32 KB of group 4 for a 32768 x 1 picture:
        // libtiff decodes each whole tile.
        {"g4 tiff 32768 x 1 in tiles of 16 x 262144",
         TiffOfPieces(32768, 1, 4, 1, 16, 262144, TBytes(32768, 0xFF),
                      std::vector<std::pair<std::uint32_t, std::uint32_t>>(2048, {0, 32768})),
         "TIFF tiles of 16 x 262144 are too large for a 32768 x 1 picture"},
        {"progressive jpeg 16384 x 16384", JpegOfSize(16384, 16384, "pictures/progressive420.jpg"),
         "picture data is truncated"},
        {"baseline jpeg 16384 x 16384", JpegOfSize(16384, 16384), "picture data is truncated"},
        {"gif screen 16384 x 16384 around a real frame", GifOfSize(16384, 16384), "GIF screen 16384 x 16384"},
        {"bmp 20000 x 20000", BmpOfSize(20000, 20000), "picture size 20000 x 20000 is too large"},
        {"jpeg 60000 x 60000", JpegOfSize(60000, 60000), "is too large"},
        {"png 40000 x 5", PngOfSize(40000, 5), "exceeds user limit"},
        // Frames of valid codes far larger than their 1 x 1 screen: read, keeping only what is on
        // the screen (the whole frame's indices were 144 MB and 268 MB).
        {"gif 1 x 1 screen around a 12000 x 12000 frame", GifOfLongRuns(1, 1, 0, 0, 12000, 12000), "loaded"},
        {"gif 1 x 1 screen around a 16383 x 16383 frame", GifOfLongRuns(1, 1, 0, 0, 16383, 16383), "loaded"},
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

    // A frame reaching past the screen's corner shows its part on the screen; one beyond the
    // screen leaves it transparent.
    const struct {
        std::uint16_t Left, Top;
        std::vector<std::uint8_t> Alpha; // of the 3 x 2 screen's pixels, row by row
    } clipped[] = {{1, 1, {0, 0, 0, 0, 255, 255}},
                   {0, 0, {255, 255, 255, 255, 255, 255}},
                   {3, 0, {0, 0, 0, 0, 0, 0}},
                   {0, 2, {0, 0, 0, 0, 0, 0}}};
    for (const auto& c : clipped) {
        const TBytes gif = GifOfLongRuns(3, 2, c.Left, c.Top, 40, 30);
        bitmap.LoadFromMemory(gif.data(), gif.size(), "gif 3 x 2 around 40 x 30");
        ASSERT_EQ(bitmap.Width(), 3);
        ASSERT_EQ(bitmap.Height(), 2);
        for (std::size_t i = 0; i < c.Alpha.size(); ++i)
            EXPECT_EQ(bitmap.Bits()[4 * i + 3], c.Alpha[i])
                << "frame at " << c.Left << ", " << c.Top << ": pixel " << i;
    }
}

// The frame's bound counts the image data up to its end code, following the code widths as they
// grow and start over: noise4.gif's end code is in the last of its 5416 data bytes, so a frame
// of 16384 x 5416 pixels passes the bound (and then runs out of data) and one more row does not.
// Zeros after the end code change nothing.
TEST(Pictures, GifImageDataEndsAtItsEndCode) {
    const TBytes noise = ReadData("pictures/noise4.gif");
    TBitmap bitmap;
    bitmap.LoadFromMemory(noise.data(), noise.size(), "noise4.gif");
    EXPECT_EQ(bitmap.Width(), 192);
    // The image descriptor: after the screen, its colour table and the extensions' sub-blocks.
    std::size_t descriptor = 13 + (noise[10] & 0x80 ? 3u << ((noise[10] & 7) + 1) : 0);
    while (noise[descriptor] == 0x21) {
        descriptor += 2;
        while (noise[descriptor] != 0)
            descriptor += noise[descriptor] + 1;
        ++descriptor;
    }
    ASSERT_EQ(noise[descriptor], 0x2C);
    const auto withFrame = [&](std::uint16_t AHeight, std::size_t APaddingBlocks) {
        TBytes gif = noise;
        gif[descriptor + 5] = 0x00;
        gif[descriptor + 6] = 0x40; // 16384 wide
        gif[descriptor + 7] = std::uint8_t(AHeight);
        gif[descriptor + 8] = std::uint8_t(AHeight >> 8);
        for (std::size_t i = 0; i < APaddingBlocks; ++i) {
            TBytes block(256, 0);
            block[0] = 255;
            gif.insert(gif.end() - 2, block.begin(), block.end());
        }
        return gif;
    };
    EXPECT_EQ(DecodeError(withFrame(5416, 0), "noise").find("picture data is truncated"), std::string::npos);
    EXPECT_NE(DecodeError(withFrame(5417, 0), "noise").find("picture data is truncated"), std::string::npos);
    EXPECT_NE(DecodeError(withFrame(5417, 40), "noise").find("picture data is truncated"), std::string::npos);
}

// A 1 x 1 frame on a 16384 x 16384 screen (1 GiB of pixels), the screen earned by a second frame
// of 20,400 bytes of codes.
TBytes GifOfLargeScreen() {
    TBytes gif = GifOfScreen(16384, 16384);
    gif.pop_back(); // the trailer
    const std::uint8_t descriptor[] = {0x2C, 0, 0, 0, 0, 0, 0x40, 0, 0x40, 0, 2};
    gif.insert(gif.end(), std::begin(descriptor), std::end(descriptor));
    for (int block = 0; block < 80; ++block) {
        gif.push_back(255);
        gif.resize(gif.size() + 255, 0);
    }
    gif.push_back(0);
    gif.push_back(0x3B);
    return gif;
}

// A picture whose form file says how much of the picture budget the read has spent before it
// ("Spent"), so that a test can bring a form to the budget's edge without decoding a gigabyte.
class TSpendingImage : public TImage {
    PLATFORM_CLASS(TSpendingImage, TImage)
public:
    using TImage::TImage;
    void DefineProperties(TFiler* AFiler) override {
        TImage::DefineProperties(AFiler);
        AFiler->DefineProperty(
            "Spent", [](TReader& AReader) { AReader.AddPictureBytes(std::size_t(AReader.ReadInteger())); },
            nullptr, false);
    }
};
PLATFORM_IMPLEMENT_CLASS(TSpendingImage, "Tests.Pictures") {}

std::string PictureItem(const TBytes& APicture) {
    return R"({"Bitmap.PNG":")" + Base64Encode(APicture.data(), APicture.size()) + R"("})";
}

// Every picture one form reads (the set's items, the single picture of older forms) draws on one
// budget: the picture that would pass it is refused before it is decoded, naming where it stands,
// and the form is not kept. Another read starts with the whole budget again.
TEST(Pictures, AFormsPicturesShareOneBudget) {
    RegisterControlClasses();
    RegisterClass(TSpendingImage::StaticClass());
    const std::string small = PictureItem(GifOfScreen(3, 2)); // 24 bytes of pixels
    const std::string legacy = R"("Bitmap.PNG":")" + small.substr(15, small.size() - 17) + R"(")";
    const auto form = [&](std::size_t ASpent, int AItems, bool ALegacy) {
        std::string text = R"({"Class":"TSpendingImage","Name":"Picture","Spent":)" + std::to_string(ASpent) +
                           R"(,"MultiResBitmap":[)";
        for (int i = 0; i < AItems; ++i)
            text += (i ? "," : "") + small;
        return text + "]" + (ALegacy ? "," + legacy : "") + "}";
    };
    const struct {
        std::size_t Left; // bytes of the budget left before the pictures
        int Items;
        bool Legacy;
        const char* Error; // empty: the form reads
    } cases[] = {
        {96, 4, false, ""},
        {95, 4, false,
         "Error reading Picture.MultiResBitmap[3].Bitmap.PNG: cannot decode picture from stream: "
         "picture size 3 x 2 is beyond the 23 bytes left of the picture budget"},
        {72, 3, true,
         "Error reading Picture.Bitmap.PNG: cannot decode picture from stream: picture size 3 x 2"},
        {96, 3, true, ""},
    };
    for (const auto& c : cases) {
        const std::string text = form(MaxBitmapBytes - c.Left, c.Items, c.Legacy);
        SCOPED_TRACE(text.substr(0, 80));
        try {
            TObjectPtr<TImage> image(static_cast<TImage*>(ReadComponentText(text, nullptr)));
            EXPECT_EQ(*c.Error, '\0') << "read";
            EXPECT_EQ(image->MultiResBitmap()->Count(), c.Items);
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find(c.Error), std::string::npos) << e.Message();
            EXPECT_NE(*c.Error, '\0') << e.Message();
        }
    }

    // Items of 16384 x 16384 (1 GiB each) once a byte of the budget is spent: the first is refused
    // from its header, within a few megabytes. (Unspent, the first decodes and the second is
    // refused; fuzz/corpus/ControlForms/four-pictures-past-the-budget.json spends the byte with a
    // small picture first.)
    const std::string large = PictureItem(GifOfLargeScreen());
    const std::string spentFirst =
        R"({"Class":"TSpendingImage","Name":"Picture","Spent":1,"MultiResBitmap":[)" + large + "," + large +
        "," + large + "," + large + "]}";
    const auto readError = [](const std::string& AText) -> std::string {
        try {
            delete ReadComponentText(AText, nullptr);
        } catch (const EReadError& e) {
            return e.Message();
        }
        return "loaded";
    };
    EXPECT_NE(
        TestSupport::WithinMemory(64 << 20, [&] { return readError(spentFirst); })
            .find("Error reading Picture.MultiResBitmap[0].Bitmap.PNG: cannot decode picture from stream: "
                  "picture size 16384 x 16384 is beyond the 1073741823 bytes left"),
        std::string::npos);
}

// A compressed TIFF is held to what its data can make (a group 4 row costs a bit) and grows as
// it decodes; a long strip is read in parts.
TEST(Pictures, CompressedTiffIsBoundByItsData) {
    const struct {
        std::uint32_t Width, Height, Bytes;
        bool Loads;
    } cases[] = {{16, 3000, 375, true}, {16, 3000, 374, false}, {2048, 2048, 256, true}, {7, 1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " in " +
                     std::to_string(c.Bytes) + " bytes");
        const TBytes tiff = WhiteG4Tiff(c.Width, c.Height, c.Bytes);
        if (!c.Loads) {
            EXPECT_NE(DecodeError(tiff, "g4").find("picture data is truncated"), std::string::npos);
            continue;
        }
        TBitmap bitmap;
        bitmap.LoadFromMemory(tiff.data(), tiff.size(), "g4");
        ASSERT_EQ(bitmap.Width(), int(c.Width));
        ASSERT_EQ(bitmap.Height(), int(c.Height));
        EXPECT_EQ(bitmap.Bits().size(), std::size_t(c.Width) * c.Height * 4);
        EXPECT_TRUE(
            std::all_of(bitmap.Bits().begin(), bitmap.Bits().end(), [](std::uint8_t b) { return b == 255; }));
    }
}

// JPEG in TIFF is held to the JPEG reader's rules: libjpeg fills in blocks its data lacks and only
// warns, and such a warning fails the picture.
TEST(Pictures, TiffJpegWithMissingDataIsRefused) {
    const auto tiff = [](std::size_t AScanBytes) {
        const TBytes jpeg = GreyJpegOfZeros(64, 64, AScanBytes);
        return TiffOfPieces(64, 64, 7, 8, 0, 64, jpeg, {{0, std::uint32_t(jpeg.size())}});
    };
    TBitmap bitmap;
    const TBytes whole = tiff(16);
    bitmap.LoadFromMemory(whole.data(), whole.size(), "jpeg tiff");
    ASSERT_EQ(bitmap.Width(), 64);
    EXPECT_TRUE(std::all_of(bitmap.Bits().begin(), bitmap.Bits().end(),
                            [](std::uint8_t b) { return b == 128 || b == 255; }));
    const std::string error = DecodeError(tiff(8), "half a jpeg tiff");
    EXPECT_NE(error.find("TIFF: Corrupt JPEG data"), std::string::npos) << error;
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
