// DDS files: the header's pixel formats, mip chains, cube maps and volumes, saving, and damaged
// or hostile files.
#include "FileBuilder.h"
#include "ImagingHelpers.h"

#include "lib/formats/Vantrel.Imaging.DDS.h"
#include "lib/formats/Vantrel.Imaging.Utility.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace ImagingTest;
using namespace Vantrel::Imaging;

// The 0x8 bit declares PitchOrLinearSize to be the bytes of one row. Tests assign this value to
// Flags instead of OR-ing it in, which drops the builder's own flags, so a mip chain has to add
// 0x20000 again.
constexpr uint32_t PitchFlags = 0x1007 | 0x8;
// With neither size bit set, PitchOrLinearSize means nothing and the loader has to work out each
// level's bytes from its sides and format.
constexpr uint32_t NoSizeFlags = 0x1007;

// The byte at offset n is n + AStart, wrapping after 255, so a single loaded byte tells which file
// offset it came from: with the default start, a value of 49 was read from payload offset 48.
std::vector<uint8_t> Iota(size_t ACount, uint8_t AStart = 1) {
    std::vector<uint8_t> out(ACount);
    std::iota(out.begin(), out.end(), AStart);
    return out;
}

// AOffset counts from the start of the file, so it includes the 4-byte magic: height is at 12,
// width at 16, the mip count at 28. The file must hold at least AOffset + 4 bytes. The copy avoids
// a misaligned read and takes the bytes in the machine's own order.
uint32_t HeaderField(const std::vector<uint8_t>& AFile, size_t AOffset) {
    uint32_t v;
    std::memcpy(&v, AFile.data() + AOffset, 4);
    return v;
}

TEST(DDS, PixelFormatsFromTheHeader) {
    struct TCase {
        const char* Name;
        TDDSBuilder Builder;
        TImageFormat Expected;
    };
    // This builder stays untouched: each case sets its format on a fresh copy, so no masks or
    // codes carry over from one row of the table to the next.
    TDDSBuilder b;
    const TCase cases[] = {
        {"A8R8G8B8", TDDSBuilder(b).Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true), ifA8R8G8B8},
        {"X8R8G8B8", TDDSBuilder(b).Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0, false), ifX8R8G8B8},
        {"R8G8B8", TDDSBuilder(b).Rgb(24, 0xFF0000, 0xFF00, 0xFF, 0, false), ifR8G8B8},
        {"A1R5G5B5", TDDSBuilder(b).Rgb(16, 0x7C00, 0x3E0, 0x1F, 0x8000, true), ifA1R5G5B5},
        {"A4R4G4B4", TDDSBuilder(b).Rgb(16, 0xF00, 0xF0, 0xF, 0xF000, true), ifA4R4G4B4},
        {"R5G6B5", TDDSBuilder(b).Rgb(16, 0xF800, 0x7E0, 0x1F, 0, false), ifR5G6B5},
        {"X1R5G5B5", TDDSBuilder(b).Rgb(16, 0x7C00, 0x3E0, 0x1F, 0, false), ifX1R5G5B5},
        {"R3G3B2", TDDSBuilder(b).Rgb(8, 0xE0, 0x1C, 0x3, 0, false), ifR3G3B2},
        {"DXT1", TDDSBuilder(b).Code(FourCCOf("DXT1")), ifDXT1},
        {"DXT5", TDDSBuilder(b).Code(FourCCOf("DXT5")), ifDXT5},
        {"ATI2", TDDSBuilder(b).Code(FourCCOf("ATI2")), ifATI2N},
        {"A16B16G16R16F", TDDSBuilder(b).Code(113), ifA16B16G16R16F},
        {"R32F", TDDSBuilder(b).Code(114), ifR32F},
    };
    TDDSFileFormat dds;
    for (const TCase& c : cases) {
        // The table is const, so the payload goes into a copy.
        TDDSBuilder builder = c.Builder;
        // 256 bytes is 16 per pixel for a 4x4 image, more than any format in the table needs. One
        // payload therefore serves them all, and the surplus at the end of the file must not make
        // the load fail.
        builder.Payload.assign(4 * 4 * 16, 0);
        auto loaded = LoadFromBytes(dds, builder.Bytes());
        ASSERT_TRUE(loaded->Result) << c.Name;
        EXPECT_EQ(loaded->Images[0].Format, c.Expected) << c.Name;
    }
}

TEST(DDS, ThirtyTwoBitPixelsWithBlueInTheHighMaskAreExchanged) {
    TDDSFileFormat dds;
    for (const bool swapped : {true, false}) {
        TDDSBuilder b;
        // A red mask of 0xFF puts red in the pixel's first byte, while the image keeps blue there.
        // The loader must exchange the two: bytes 11 22 33 44 give R = 0x11 and B = 0x33 when
        // swapped, the reverse otherwise. Green and alpha stay in place.
        b.Size(1, 1).Rgb(32, swapped ? 0xFF : 0xFF0000, 0xFF00, swapped ? 0xFF0000 : 0xFF, 0xFF000000, true);
        b.Payload = {0x11, 0x22, 0x33, 0x44};
        auto loaded = LoadFromBytes(dds, b.Bytes());
        ASSERT_TRUE(loaded->Result);
        const TColor32Rec c = PixelAt<TColor32Rec>(loaded->Images[0], 0);
        EXPECT_EQ(c.B, swapped ? 0x33 : 0x11);
        EXPECT_EQ(c.R, swapped ? 0x11 : 0x33);
        EXPECT_EQ(c.A, 0x44);
    }
}

// The 2x2 and 1x1 levels keep their sizes and are held in one whole block each.
TEST(DDS, ADxt1MipChainKeepsSmallLevelsInWholeBlocks) {
    TDDSFileFormat dds;
    TDDSBuilder b;
    b.Size(8, 8).Code(FourCCOf("DXT1"));
    b.Flags |= 0x20000;
    b.MipMaps = 4;
    // The 8x8 level has four 8-byte blocks; 4x4, 2x2 and 1x1 take one block each, since a block
    // cannot be split.
    b.Payload = Iota(32 + 8 + 8 + 8);
    auto loaded = LoadFromBytes(dds, b.Bytes());
    ASSERT_TRUE(loaded->Result);
    ASSERT_EQ(loaded->Images.size(), 4u);
    const int32_t sides[] = {8, 4, 2, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded->Images[i].Width, sides[i]);
        EXPECT_EQ(loaded->Images[i].Height, sides[i]);
        EXPECT_EQ(loaded->Images[i].Size, i == 0 ? 32 : 8);
    }
    // The last level starts after 32 + 8 + 8 = 48 bytes, and the payload counts from 1, so its
    // first byte is 49.
    EXPECT_EQ(loaded->Images[3].Bits[0], 49);
    // The count found by a load can be read from the format object and also through the imaging
    // options; both must agree.
    EXPECT_EQ(dds.LoadedMipMapCount(), 4);
    EXPECT_EQ(GetOption(ImagingDDSLoadedMipMapCount), 4);
}

// Block files whose sides are not multiples of 4: each level keeps its own size (max(1, side >>
// level)) and takes the blocks that cover it, in the file and in the image; a save writes the
// same header and the same bytes back.
TEST(DDS, BlockFilesOfAnySizeRoundTripWithTheirSizes) {
    struct TCase {
        const char* Name;
        uint32_t Code;
        int32_t BlockBytes;
        uint32_t Width, Height;
        int32_t MipMaps;
    };
    const uint32_t dxt1 = FourCCOf("DXT1"), dxt5 = FourCCOf("DXT5");
    const TCase cases[] = {
        {"DXT1 8x34", dxt1, 8, 8, 34, 4}, {"DXT5 8x34", dxt5, 16, 8, 34, 4},
        {"DXT1 5x5", dxt1, 8, 5, 5, 3},   {"DXT5 5x5", dxt5, 16, 5, 5, 3},
        {"DXT1 1x1", dxt1, 8, 1, 1, 1},   {"DXT5 13x2", dxt5, 16, 13, 2, 4},
    };
    for (const TCase& c : cases) {
        const std::string name = c.Name;
        TDDSBuilder b;
        b.Size(c.Width, c.Height).Code(c.Code);
        if (c.MipMaps > 1) {
            b.Flags |= 0x20000;
            // These are the caps the saver itself writes for a mip chain, as
            // SavedLevelCountsAndLayouts checks at offset 108.
            b.Caps1 = 0x401008;
            b.MipMaps = c.MipMaps;
        }
        std::vector<int32_t> widths, heights, sizes;
        size_t bytes = 0;
        for (int32_t level = 0; level < c.MipMaps; ++level) {
            widths.push_back(std::max<int32_t>(int32_t(c.Width) >> level, 1));
            heights.push_back(std::max<int32_t>(int32_t(c.Height) >> level, 1));
            // Blocks are counted from each level's own sides, not by halving the count of the
            // level above. For 8x34 the heights are 34, 17, 8 and 4, which need 9, 5, 2 and 1 rows
            // of blocks; halving 9 would give 4 and lose the last row of the second level.
            sizes.push_back((widths.back() + 3) / 4 * ((heights.back() + 3) / 4) * c.BlockBytes);
            bytes += size_t(sizes.back());
        }
        // The header's size covers the first level alone, not the whole chain.
        b.PitchOrLinearSize = uint32_t(sizes[0]);
        b.Payload = Iota(bytes, 7);

        TDDSFileFormat dds;
        auto loaded = LoadFromBytes(dds, b.Bytes());
        ASSERT_TRUE(loaded->Result) << name;
        ASSERT_EQ(loaded->Images.size(), size_t(c.MipMaps)) << name;
        for (size_t i = 0; i < loaded->Images.size(); ++i) {
            EXPECT_EQ(loaded->Images[i].Width, widths[i]) << name << " level " << i;
            EXPECT_EQ(loaded->Images[i].Height, heights[i]) << name << " level " << i;
            EXPECT_EQ(loaded->Images[i].Size, sizes[i]) << name << " level " << i;
        }

        // The level count is set explicitly because a chain may stop early: 8x34 has four levels
        // here, while going down to 1x1 would take six.
        dds.SetSaveMipMapCount(c.MipMaps);
        const std::vector<uint8_t> file = SaveToBytes(dds, loaded->Images);
        EXPECT_EQ(HeaderField(file, 12), c.Height) << name;
        EXPECT_EQ(HeaderField(file, 16), c.Width) << name;
        EXPECT_EQ(HeaderField(file, 20), uint32_t(sizes[0])) << name;
        // Pixels start at 128, after the 4-byte magic and the 124-byte header.
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.end()), b.Payload) << name;
    }
}

// What the pictures of such a file are to their users: decoded, a level has its own size and the
// pixels of its blocks' top-left corner; converted to another block format it keeps that size.
TEST(DDS, ABlockLevelOfAnySizeDecodesToItsOwnSize) {
    TDDSBuilder b;
    b.Size(6, 5).Code(FourCCOf("DXT1"));
    // Four blocks: colour 0 white, colour 1 black, every index 0 (white) in the first block and
    // 1 (black) in the others.
    for (int block = 0; block < 4; ++block) {
        // Each index byte holds one row of four pixels at two bits each, so 0x55 (01 01 01 01)
        // selects colour 1 for the whole row.
        const uint8_t index = block == 0 ? 0x00 : 0x55;
        b.Payload.insert(b.Payload.end(), {0xFF, 0xFF, 0, 0, index, index, index, index});
    }
    TDDSFileFormat dds;
    auto loaded = LoadFromBytes(dds, b.Bytes());
    ASSERT_TRUE(loaded->Result);
    TImageData decoded{};
    // ConvertImage changes the image it is given, so the test works on a clone and keeps the
    // loaded blocks for the second conversion below. The clone belongs to the test, which has to
    // free it.
    ASSERT_TRUE(CloneImage(loaded->Images[0], decoded));
    ASSERT_TRUE(ConvertImage(decoded, ifA8R8G8B8));
    EXPECT_EQ(decoded.Width, 6);
    EXPECT_EQ(decoded.Height, 5);
    // A 6x5 level is cut from an 8x8 area of 2x2 blocks: columns 4 and 5 come from the right-hand
    // blocks and row 4 from the lower ones. A decoder that used the padded width as its row length
    // would shift the white square.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(PixelAt<TColor32Rec>(decoded, y * 6 + x).R, x < 4 && y < 4 ? 255 : 0) << x << "," << y;
    FreeImage(decoded);

    TImageData dxt5{};
    ASSERT_TRUE(CloneImage(loaded->Images[0], dxt5));
    ASSERT_TRUE(ConvertImage(dxt5, ifDXT5));
    EXPECT_EQ(dxt5.Width, 6);
    EXPECT_EQ(dxt5.Height, 5);
    // Six by five still needs 2x2 blocks, now of 16 bytes each.
    EXPECT_EQ(dxt5.Size, 4 * 16);
    FreeImage(dxt5);
}

// Rows are padded to 4 bytes; the pad bytes are dropped.
TEST(DDS, PitchAndSizeRules) {
    TDDSFileFormat dds;
    TDDSBuilder pitched;
    pitched.Size(3, 2).Rgb(24, 0xFF0000, 0xFF00, 0xFF, 0, false);
    pitched.Flags = PitchFlags;
    // A row holds 3 * 3 = 9 pixel bytes, padded to 12.
    pitched.PitchOrLinearSize = 12;
    pitched.Payload = Iota(24);
    auto loaded = LoadFromBytes(dds, pitched.Bytes());
    ASSERT_TRUE(loaded->Result);
    const std::vector<uint8_t> rows(loaded->Images[0].Bits, loaded->Images[0].Bits + 18);
    std::vector<uint8_t> expected = Iota(9);
    // The second row starts at offset 12, so its first byte is 13; 10, 11 and 12 were padding and
    // must not appear in the image.
    const std::vector<uint8_t> second = Iota(9, 13);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(rows, expected);

    // Neither flag: each level is read at its byte size.
    TDDSBuilder plain;
    plain.Size(2, 2).Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true);
    plain.Flags = NoSizeFlags | 0x20000;
    plain.MipMaps = 2;
    // 16 bytes for the 2x2 level and 4 for the 1x1 level, so the second one begins with byte 17.
    plain.Payload = Iota(20);
    loaded = LoadFromBytes(dds, plain.Bytes());
    ASSERT_TRUE(loaded->Result);
    ASSERT_EQ(loaded->Images.size(), 2u);
    EXPECT_EQ(loaded->Images[1].Bits[0], 17);
}

// Pitched mip chains of every uncompressed bit count, with each row padded to four bytes (as
// nvcompress writes them) and unpadded (as ImageMagick does): every level is read from where it
// lies. A width of 4 leaves only the file's length to tell the two apart (the first level's rows
// need no padding); at 6 the header's pitch tells it for 8, 16 and 24 bits.
TEST(DDS, PitchedMipChainsOfEveryBitCountWithAndWithoutRowPadding) {
    struct TFormat {
        const char* Name;
        uint32_t BytesPerPixel;
        void (*Set)(TDDSBuilder&);
    };
    const TFormat formats[] = {
        {"R3G3B2", 1, [](TDDSBuilder& b) { b.Rgb(8, 0xE0, 0x1C, 0x03, 0, false); }},
        {"gray 8", 1,
         [](TDDSBuilder& b) {
             b.Rgb(8, 0xFF, 0, 0, 0, false);
             // This is the pixel format's own flags field, where 0x20000 marks luminance; in the
             // header's Flags the same value announces a mip count. It is assigned after Rgb so
             // that it is the value that stays.
             b.PFFlags = 0x20000;
         }},
        {"R5G6B5", 2, [](TDDSBuilder& b) { b.Rgb(16, 0xF800, 0x7E0, 0x1F, 0, false); }},
        {"gray 16", 2,
         [](TDDSBuilder& b) {
             b.Rgb(16, 0xFFFF, 0, 0, 0, false);
             b.PFFlags = 0x20000;
         }},
        {"R8G8B8", 3, [](TDDSBuilder& b) { b.Rgb(24, 0xFF0000, 0xFF00, 0xFF, 0, false); }},
        {"A8R8G8B8", 4, [](TDDSBuilder& b) { b.Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true); }},
        {"A16B16G16R16", 8, [](TDDSBuilder& b) { b.Code(36); }},
    };
    TDDSFileFormat dds;
    for (const TFormat& f : formats)
        for (const uint32_t width : {4u, 6u})
            for (const bool padded : {true, false}) {
                SCOPED_TRACE(std::string(f.Name) + " width " + std::to_string(width) +
                             (padded ? " padded" : " unpadded"));
                TDDSBuilder b;
                f.Set(b);
                b.Size(width, 2);
                b.Flags = PitchFlags | 0x20000;
                b.MipMaps = 3;
                // A 24-bit row at width 6 is 18 bytes, or 20 padded; the next levels have 9 or 12,
                // then 3 or 4. With 4 or 8 bytes per pixel a row is already a multiple of four, so
                // both runs build the same file.
                const auto pitchOf = [&](uint32_t AWidth) {
                    const uint32_t row = AWidth * f.BytesPerPixel;
                    return padded ? (row + 3) / 4 * 4 : row;
                };
                // At width 4 a 24-bit row is 12 bytes either way, so this field is the same in
                // both runs. The lower levels differ, making the pixel data 36 bytes padded and 33
                // unpadded.
                b.PitchOrLinearSize = pitchOf(width);
                // Level n's pixel bytes are all 0x10 * (n + 1); padding is 0xEE.
                for (uint32_t level = 0, w = width, h = 2; level < 3;
                     ++level, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
                    for (uint32_t y = 0; y < h; ++y) {
                        b.Payload.insert(b.Payload.end(), w * f.BytesPerPixel, uint8_t(0x10 * (level + 1)));
                        // Adds nothing when the row is unpadded, as the two lengths are then
                        // equal.
                        b.Payload.insert(b.Payload.end(), pitchOf(w) - w * f.BytesPerPixel, uint8_t(0xEE));
                    }
                auto loaded = LoadFromBytes(dds, b.Bytes());
                ASSERT_TRUE(loaded->Result);
                ASSERT_EQ(loaded->Images.size(), 3u);
                for (size_t level = 0; level < 3; ++level) {
                    const TImageData& image = loaded->Images[level];
                    EXPECT_EQ(image.Width, std::max<int32_t>(int32_t(width) >> level, 1));
                    // A wrong guess about padding shows at once: 0xEE means pad bytes were taken
                    // for pixels, and another level's value means the read started in the wrong
                    // place.
                    EXPECT_EQ(std::vector<uint8_t>(image.Bits, image.Bits + image.Size),
                              std::vector<uint8_t>(size_t(image.Size), uint8_t(0x10 * (level + 1))))
                        << "level " << level;
                }
            }
}

// Block formats are sized by their blocks even when the header says pitch: the chain loads
// whole instead of blank.
TEST(DDS, BlockFormatsUnderThePitchFlagUseTheirByteSize) {
    TDDSFileFormat dds;
    TDDSBuilder b;
    b.Size(8, 8).Code(FourCCOf("DXT5"));
    b.Flags = PitchFlags | 0x20000;
    b.PitchOrLinearSize = 32; // one row of blocks
    b.MipMaps = 2;
    // Read as a pixel-row pitch, 32 bytes times 8 rows would ask for 256 bytes, far more than the
    // 80 here. The four 16-byte blocks of the first level end with byte 64, and the second level
    // starts with 65.
    b.Payload = Iota(64 + 16);
    auto loaded = LoadFromBytes(dds, b.Bytes());
    ASSERT_TRUE(loaded->Result);
    ASSERT_EQ(loaded->Images.size(), 2u);
    EXPECT_EQ(loaded->Images[0].Bits[63], 64);
    EXPECT_EQ(loaded->Images[1].Bits[0], 65);
}

// The two layouts order their images differently. A cube map stores each face with all its levels
// before the next face; a volume stores all slices of a level before the next level, and the
// number of slices halves along with the sides.
TEST(DDS, CubeMapsAndVolumes) {
    TDDSFileFormat dds;
    TDDSBuilder cube;
    cube.Size(4, 4).Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true);
    cube.Flags |= 0x20000;
    cube.MipMaps = 3;
    // The cube bit plus the six bits that say which faces are present.
    cube.Caps2 = 0x200 | 0xFC00;
    const int32_t faceBytes = (16 + 4 + 1) * 4;
    // Each face is filled with 16 times its index, and its very first byte is one higher. That
    // marks where a face begins: 17 can come only from the start of face 1.
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < faceBytes; ++i)
            cube.Payload.push_back(static_cast<uint8_t>(f * 16 + (i == 0 ? 1 : 0)));
    auto loaded = LoadFromBytes(dds, cube.Bytes());
    ASSERT_TRUE(loaded->Result);
    ASSERT_EQ(loaded->Images.size(), 18u);
    EXPECT_EQ(loaded->Images[3].Width, 4);
    EXPECT_EQ(loaded->Images[3].Bits[0], 17); // face 1 starts with its own top level
    EXPECT_EQ(loaded->Images[5].Width, 1);
    EXPECT_TRUE(dds.LoadedCubeMap());
    // For a cube map the depth reports the number of faces.
    EXPECT_EQ(dds.LoadedDepth(), 6);
    // The option interface reports true as -1, so a comparison with 1 would fail.
    EXPECT_EQ(GetOption(ImagingDDSLoadedCubeMap), -1);

    TDDSBuilder volume;
    volume.Size(4, 4).Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true);
    volume.Flags |= 0x20000 | 0x800000;
    volume.MipMaps = 3;
    volume.Depth = 4;
    volume.Caps2 = 0x200000;
    // Four 4x4 slices, two 2x2 slices and one 1x1 slice, at 4 bytes per pixel: 73 pixels, 292
    // bytes and seven images.
    volume.Payload.assign((4 * 16 + 2 * 4 + 1) * 4, 0);
    loaded = LoadFromBytes(dds, volume.Bytes());
    ASSERT_TRUE(loaded->Result);
    ASSERT_EQ(loaded->Images.size(), 7u);
    const int32_t sides[] = {4, 4, 4, 4, 2, 2, 1};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(loaded->Images[i].Width, sides[i]) << i;
    EXPECT_TRUE(dds.LoadedVolume());
    EXPECT_EQ(dds.LoadedDepth(), 4);
}

// A file that is not recognised throws, unlike the DX10 case further down, which returns with
// Result false. The first load shows that the builder's defaults are accepted, so each later
// failure comes from the one field changed.
TEST(DDS, TestFormatNeedsMagicAndTheTextureBit) {
    TDDSFileFormat dds;
    TDDSBuilder b;
    b.Payload.assign(64, 0);
    EXPECT_TRUE(LoadFromBytes(dds, b.Bytes())->Result);
    b.Caps1 = 0;
    EXPECT_THROW(LoadFromBytes(dds, b.Bytes()), EImagingError);
    // The texture bit is put back so that the magic is the single thing wrong; its first byte now
    // reads C where D belongs.
    b.Caps1 = 0x1000;
    b.Magic = 0x20534443;
    EXPECT_THROW(LoadFromBytes(dds, b.Bytes()), EImagingError);
}

// Every writable format comes back byte for byte, with its whole mip chain.
TEST(DDS, EveryWritableFormatRoundTrips) {
    TDDSFileFormat dds;
    const std::vector<TImageFormat> formats = {
        ifGray8,        ifA8Gray8,  ifGray16,        ifR3G3B2, ifR5G6B5,        ifA1R5G5B5,
        ifA4R4G4B4,     ifX1R5G5B5, ifX4R4G4B4,      ifR8G8B8, ifA8R8G8B8,      ifX8R8G8B8,
        ifA16B16G16R16, ifR32F,     ifA32B32G32R32F, ifR16F,   ifA16B16G16R16F, ifDXT1,
        ifDXT3,         ifDXT5,     ifATI1N,         ifATI2N};
    // Catches a format dropped from or added to the list by accident.
    ASSERT_EQ(formats.size(), 22u);
    for (TImageFormat format : formats) {
        EXPECT_TRUE(dds.SupportedFormats().Contains(format));
        TDynImageDataArray chain;
        for (int32_t side = 16, level = 0; side >= 1; side /= 2, ++level) {
            TImageData image;
            NewImage(side, side, format, image);
            // The seed differs for each format and level (five levels fit within the step of 10),
            // so levels stored in the wrong order would not compare equal.
            FillRandom(image, static_cast<uint32_t>(format * 10 + level));
            // The local image is not freed here: its pixels are released through the chain by
            // FreeImagesInArray.
            chain.push_back(image);
        }
        const std::vector<uint8_t> file = SaveToBytes(dds, chain);
        auto loaded = LoadFromBytes(dds, file);
        ASSERT_TRUE(loaded->Result) << GetFormatName(format);
        ASSERT_EQ(loaded->Images.size(), chain.size()) << GetFormatName(format);
        for (size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(loaded->Images[i].Format, format);
            // This has to stop the test on a mismatch, because the comparison below reads
            // chain[i].Size bytes from both images.
            ASSERT_EQ(loaded->Images[i].Size, chain[i].Size);
            EXPECT_EQ(std::memcmp(loaded->Images[i].Bits, chain[i].Bits, static_cast<size_t>(chain[i].Size)),
                      0)
                << GetFormatName(format) << " level " << i;
        }
        FreeImagesInArray(chain);
    }
}

// Saving succeeds for formats the file type has no layout for by converting to a near one, such as
// floating point in another channel order. Only the resulting format is checked, not the pixels.
TEST(DDS, FormatsItCannotWriteAreConverted) {
    struct TCase {
        TImageFormat From, To;
    };
    const TCase cases[] = {{ifIndex8, ifA8R8G8B8},
                           {ifBTC, ifA8R8G8B8},
                           {ifA16R16G16B16F, ifA16B16G16R16F},
                           {ifA32R32G32B32F, ifA32B32G32R32F},
                           {ifA16Gray16, ifA8Gray8},
                           {ifGray32, ifGray16},
                           {ifA16R16G16B16, ifA16B16G16R16},
                           {ifX5R1G1B1, ifX8R8G8B8}};
    TDDSFileFormat dds;
    for (const TCase& c : cases) {
        TImage image(4, 4, c.From);
        FillRandom(image.D, 7);
        auto loaded = LoadFromBytes(dds, SaveToBytes(dds, {image.D}));
        ASSERT_TRUE(loaded->Result);
        EXPECT_EQ(loaded->Images[0].Format, c.To) << GetFormatName(c.From);
    }
}

// One format object runs through the whole test, so save settings stay in force from one step to
// the next and each step changes only what it needs. The images are tagged 1 to 12 in their first
// byte to show which of them went where.
TEST(DDS, SavedLevelCountsAndLayouts) {
    TDDSFileFormat dds;
    TDynImageDataArray images(12);
    for (size_t i = 0; i < images.size(); ++i) {
        NewImage(16, 16, ifA8R8G8B8, images[i]);
        images[i].Bits[0] = static_cast<uint8_t>(i + 1);
    }
    // A plain texture keeps as many levels as the main image has.
    TDynImageDataArray eight(images.begin(), images.begin() + 8);
    std::vector<uint8_t> file = SaveToBytes(dds, eight);
    // A side of 16 gives five levels (16, 8, 4, 2, 1), so the last three of the eight images are
    // left out.
    EXPECT_EQ(HeaderField(file, 28), 5u);
    // The basic flags 0x1007 with the mip count bit 0x20000 and the linear size bit 0x80000.
    EXPECT_EQ(HeaderField(file, 8), 0xA1007u);
    EXPECT_EQ(HeaderField(file, 108), 0x401008u);
    auto loaded = LoadFromBytes(dds, file);
    ASSERT_EQ(loaded->Images.size(), 5u);
    // The second image went in at 16x16 and comes back 8 wide: the saver resizes images to the
    // size their level must have.
    EXPECT_EQ(loaded->Images[1].Width, 8);

    // Too few images for the cube: a plain texture.
    dds.SetSaveCubeMap(true);
    dds.SetSaveDepth(6);
    // Only the images array is freed at the end; this shorter array, like the one before it,
    // refers to the same pixels and must not be freed too.
    TDynImageDataArray four(images.begin(), images.begin() + 4);
    file = SaveToBytes(dds, four);
    EXPECT_EQ(HeaderField(file, 112), 0u);

    // Six faces of two levels: each face's levels follow the face.
    dds.SetSaveMipMapCount(2);
    file = SaveToBytes(dds, images);
    EXPECT_EQ(HeaderField(file, 112), 0x200u | 0xFC00u);
    loaded = LoadFromBytes(dds, file);
    ASSERT_EQ(loaded->Images.size(), 12u);
    // Image 2 is the top level of face 1, as image 1 was the second level of face 0. It keeps its
    // size and its tag 3, and image 3 shrinks to 8 as the level below it.
    EXPECT_EQ(loaded->Images[2].Width, 16);
    EXPECT_EQ(loaded->Images[2].Bits[0], 3);
    EXPECT_EQ(loaded->Images[3].Width, 8);

    // More faces than a cube has bits for: six.
    dds.SetSaveMipMapCount(1);
    dds.SetSaveDepth(8);
    file = SaveToBytes(dds, images);
    EXPECT_EQ(HeaderField(file, 112), 0x200u | 0xFC00u);
    // The limit is written back to the setting, so the caller can see how many faces were saved.
    EXPECT_EQ(dds.SaveDepth(), 6);

    dds.SetSaveCubeMap(false);
    dds.SetSaveVolume(true);
    dds.SetSaveDepth(4);
    // Four slices, then two, then one: seven of the twelve images are used.
    dds.SetSaveMipMapCount(3);
    file = SaveToBytes(dds, images);
    EXPECT_EQ(HeaderField(file, 24), 4u);
    loaded = LoadFromBytes(dds, file);
    ASSERT_EQ(loaded->Images.size(), 7u);
    // The fourth slice still belongs to the first level, so the smaller level begins at image 4.
    EXPECT_EQ(loaded->Images[3].Bits[0], 4);
    EXPECT_EQ(loaded->Images[4].Width, 8);
    EXPECT_TRUE(dds.LoadedVolume());
    FreeImagesInArray(images);
}

TEST(DDS, Dx10HeadersAndUnknownFormatsLoadNothing) {
    TDDSFileFormat dds;
    TDDSBuilder b;
    b.Code(FourCCOf("DX10"));
    // Room for the 20-byte extended header and 64 bytes of pixels, so a lack of data cannot be
    // what stops the load.
    b.Payload.assign(20 + 64, 0);
    auto loaded = LoadFromBytes(dds, b.Bytes());
    EXPECT_FALSE(loaded->Result);
    EXPECT_TRUE(loaded->Images.empty());
}

// Hostile headers: each is refused with its reason before any image is made (within 64 MB), or
// loads a defined cut, never touching memory outside what it owns (the sanitizer build runs these).
TEST(DDS, HostileHeaders) {
    TDDSFileFormat dds;
    struct TCase {
        const char* Name;
        TDDSBuilder Builder;
        // Outcomes ending in "loaded" must match exactly; an error text may be just a part of the
        // message, which lets a case leave out figures it does not want to fix.
        std::string Reason; // an error's text, or "loaded" or "not loaded"
    };
    TDDSBuilder rgba;
    rgba.Payload = Iota(64);
    std::vector<TCase> cases;
    {
        TDDSBuilder b = rgba;
        b.Size(16384, 16384);
        b.Payload.clear();
        cases.push_back({"16384 x 16384 in 128 bytes", b,
                         "The file holds 0 bytes of pixels where its 1 images need 1073741824."});
        // The sides decide how much is needed, not the size field: 8 * 0x4000000 pixels at 2 bytes
        // are 1 GB, although the header claims 8 bytes and 64 are present.
        b.Rgb(16, 0xF800, 0x7E0, 0x1F, 0, false);
        b.Size(8, 0x4000000);
        b.PitchOrLinearSize = 8;
        b.Payload = Iota(64);
        cases.push_back({"a linear size of 8 bytes for a 1 GB level", b,
                         "The file holds 64 bytes of pixels where its 1 images need 1073741824."});
        b = rgba;
        b.Size(16384, 16384);
        b.Payload.clear();
        b.Size(0xFFFFFFFF, 4);
        cases.push_back(
            {"width beyond 31 bits", b, "The file's width (4294967295) is not a valid image size."});
        b.Size(0, 4);
        cases.push_back({"no width", b, "The file's width (0) is not a valid image size."});
        b.Size(65536, 65536);
        cases.push_back({"beyond the load budget", b, "The file's 1 images need more than"});
        b.Size(32768, 32768);
        b.Code(FourCCOf("DXT5"));
        b.Flags |= 0x20000;
        b.MipMaps = 16;
        cases.push_back({"a chain beyond the budget", b,
                         "The file holds 0 bytes of pixels where its 16 images need 1073741824."});
    }
    {
        TDDSBuilder b = rgba;
        b.Flags |= 0x20000;
        // The count is cut to the three levels a 4x4 image can have. The expected 80 is 64 + 16,
        // the running total at the first level the file cannot hold; all three levels take 84,
        // which the next case supplies.
        b.MipMaps = 0x7FFFFFFF;
        cases.push_back(
            {"mipmaps 2^31-1", b, "The file holds 64 bytes of pixels where its 3 images need 80."});
        b.Payload = Iota(84);
        cases.push_back({"mipmaps 2^31-1 with the levels there", b, "loaded"});
        b.MipMaps = -5;
        cases.push_back({"negative mipmaps", b, "loaded"});
    }
    {
        TDDSBuilder b = rgba;
        b.Flags |= 0x800000;
        b.Caps2 = 0x200000;
        b.Depth = 0x7FFFFFFF;
        cases.push_back({"huge depth", b, "The file's volume depth (2147483647) is beyond 32768."});
        b.Depth = 0;
        cases.push_back({"no depth", b, "The file is a volume of depth 0."});
        b.Flags |= 0x20000;
        b.MipMaps = 3;
        b.Payload = Iota(84);
        cases.push_back({"no depth, three levels", b, "The file is a volume of depth 0."});
        // The mip flag and count are undone here so that the next case differs from a good file
        // only in claiming both layouts.
        b.Flags &= ~0x20000u;
        b.MipMaps = 0;
        b.Payload = Iota(64);
        b.Caps2 = 0x200000 | 0x200 | 0xFC00;
        b.Depth = 3;
        cases.push_back({"cube and volume", b, "The file is both a volume and a cube map."});
    }
    {
        TDDSBuilder b = rgba;
        // Loads because the level's own 64 bytes are present; the larger declared size is not
        // required to exist in the file.
        b.PitchOrLinearSize = 0xFFFFFFF0;
        cases.push_back({"linear size beyond the file", b, "loaded"});
        b.Flags = PitchFlags;
        b.PitchOrLinearSize = 3;
        cases.push_back(
            {"pitch below a row", b, "The file's row pitch (3) is shorter than a row (16 bytes)."});
        // The last row needs just its pixels, not a full pitch: 3 * 4294967295 + 16 = 12884901901.
        // The total does not fit in 32 bits, so this also checks that the sum is made in a wider
        // type.
        b.PitchOrLinearSize = 0xFFFFFFFF;
        cases.push_back({"huge pitch", b, "where its 1 images need 12884901901."});
    }
    for (const TCase& c : cases) {
        // The same format object takes the cases one after another, so a refused file must not
        // leave anything behind that changes the next result.
        const std::string result = BoundedLoad(dds, c.Builder.Bytes());
        if (c.Reason.ends_with("loaded"))
            EXPECT_EQ(result, c.Reason) << c.Name;
        else
            EXPECT_NE(result.find(c.Reason), std::string::npos) << c.Name << ": " << result;
    }
}

// Eight-bit channels in either byte order load with red and blue where they belong; masks no
// format holds are refused by name.
TEST(DDS, PixelMasks) {
    TDDSFileFormat dds;
    for (const bool swapped : {true, false}) {
        TDDSBuilder b;
        b.Size(1, 1).Rgb(24, swapped ? 0xFF : 0xFF0000, 0xFF00, swapped ? 0xFF0000 : 0xFF, 0, false);
        b.Payload = {0x11, 0x22, 0x33};
        auto loaded = LoadFromBytes(dds, b.Bytes());
        ASSERT_TRUE(loaded->Result);
        EXPECT_EQ(loaded->Images[0].Format, ifR8G8B8);
        // The raw bytes are compared because this format stores blue first: with red in the low
        // mask, 11 22 33 must be held as 33 22 11.
        const std::vector<uint8_t> bgr(loaded->Images[0].Bits, loaded->Images[0].Bits + 3);
        EXPECT_EQ(bgr, swapped ? (std::vector<uint8_t>{0x33, 0x22, 0x11})
                               : (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    }
    struct TCase {
        uint32_t Bits, R, G, B, A;
        bool Alpha;
        const char* Reason;
    };
    // Ten-bit channels in both orders, then eight-bit channels with red and green exchanged. Only
    // an exchange of red and blue is accepted, so these must be refused rather than loaded with
    // wrong colours.
    const TCase cases[] = {
        {32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, true,
         "The file's 32-bit pixel masks (red 0x000003FF, green 0x000FFC00, blue 0x3FF00000, alpha "
         "0xC0000000) "
         "match no pixel format."},
        {32, 0x3FF00000, 0xFFC00, 0x3FF, 0, false, "The file's 32-bit pixel masks (red 0x3FF00000"},
        {24, 0xFF00, 0xFF0000, 0xFF, 0, false, "The file's 24-bit pixel masks (red 0x0000FF00"},
        {32, 0xFF00, 0xFF0000, 0xFF, 0xFF000000, true, "The file's 32-bit pixel masks (red 0x0000FF00"},
    };
    for (const TCase& c : cases) {
        TDDSBuilder b;
        b.Size(1, 1).Rgb(c.Bits, c.R, c.G, c.B, c.A, c.Alpha);
        // Four bytes are enough for one pixel of either bit count, which leaves the masks as the
        // reason for refusal.
        b.Payload.assign(4, 0);
        const std::string result = BoundedLoad(dds, b.Bytes());
        EXPECT_NE(result.find(c.Reason), std::string::npos) << result;
    }
}

// An oversized first-level size reads what fits and skips the rest, so the next level starts
// where the file says.
TEST(DDS, AnOversizedLinearSizeSkipsTheRest) {
    TDDSFileFormat dds;
    TDDSBuilder b;
    b.Size(2, 2).Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true);
    b.Flags |= 0x20000;
    b.MipMaps = 2;
    // The level needs 16 bytes and the header claims 24, so bytes 17 to 24 are skipped. The next
    // level starts with 25; without the skip it would start with 17.
    b.PitchOrLinearSize = 24;
    b.Payload = Iota(28);
    auto loaded = LoadFromBytes(dds, b.Bytes());
    ASSERT_TRUE(loaded->Result);
    EXPECT_EQ(loaded->Images[0].Bits[15], 16);
    EXPECT_EQ(loaded->Images[1].Bits[0], 25);
}

// A first-level size below the level's bytes (a row pitch written without its flag) still reads
// the whole level.
TEST(DDS, AnUndersizedLinearSizeReadsTheWholeLevel) {
    TDDSFileFormat dds;
    TDDSBuilder b;
    b.Size(2, 2).Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true);
    // 8 is one row of two 32-bit pixels, while the level takes 16 bytes; trusting the field would
    // leave the second row unread.
    b.PitchOrLinearSize = 8;
    b.Payload = Iota(16);
    auto loaded = LoadFromBytes(dds, b.Bytes());
    ASSERT_TRUE(loaded->Result);
    EXPECT_EQ(std::vector<uint8_t>(loaded->Images[0].Bits, loaded->Images[0].Bits + 16), Iota(16));
}

TEST(DDS, AFileCutShortOfItsLevelsIsRefused) {
    TDDSFileFormat dds;
    TImage image(8, 8, ifA8R8G8B8);
    FillRandom(image.D, 9);
    // The chain refers to pixels held by image and small, so it is not passed to FreeImagesInArray
    // as the chains in the round-trip test are.
    TDynImageDataArray chain{image.D};
    TImage small(4, 4, ifA8R8G8B8);
    FillRandom(small.D, 10);
    chain.push_back(small.D);
    const std::vector<uint8_t> file = SaveToBytes(dds, chain);
    // Tries every shorter length, including the empty file. A cut at 384 bytes still holds the
    // whole 8x8 level (128 + 256) and must be refused all the same, because the second level is
    // missing.
    for (size_t length = 0; length < file.size(); ++length) {
        const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            LoadFromBytes(dds, cut);
            // Records the failure without leaving the loop, so one run lists all the lengths that
            // were wrongly accepted.
            ADD_FAILURE() << "a file cut to " << length << " bytes loaded";
        } catch (const EImagingError& error) {
            // Below 128 bytes the header itself is incomplete and only the type of the exception
            // is checked; from there on the message must give the exact number of pixel bytes
            // left.
            if (length >= 128) {
                EXPECT_NE(std::string(error.what())
                              .find("The file holds " + std::to_string(length - 128) + " bytes of pixels"),
                          std::string::npos)
                    << error.what();
            }
        }
    }
    // The uncut file must load, which shows that the refusals above came from the missing bytes.
    auto loaded = LoadFromBytes(dds, file);
    ASSERT_TRUE(loaded->Result);
    EXPECT_EQ(std::vector<uint8_t>(loaded->Images[1].Bits, loaded->Images[1].Bits + small.D.Size),
              std::vector<uint8_t>(small.D.Bits, small.D.Bits + small.D.Size));
}

} // namespace
