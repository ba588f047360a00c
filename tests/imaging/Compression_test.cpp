// The block codecs: the library's own choices block by block, then decoding and encoding against
// nvcompress/nvdecompress and libsquish on pictures the tests make, and encode quality beside
// stb_dxt, libsquish and nvcompress.
#include "ExternalTools.h"
#include "ImagingHelpers.h"

#include "lib/formats/Vantrel.Imaging.Compression.h"

#include <gtest/gtest.h>
#include <squish.h>
#include <stb_dxt.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>

using namespace ImagingTest;

namespace {

// Packs one DXT1 block: two 5:6:5 endpoints, then two selector bits per pixel with pixel 0 in the
// lowest bits. The mask 0xE4 is 11 10 01 00 in binary, so pixels 0 to 3 take palette entries 0, 1,
// 2 and 3 and the other twelve take entry 0.
std::vector<uint8_t> ColorBlock(uint16_t AColor0, uint16_t AColor1, uint32_t AMask) {
    std::vector<uint8_t> block(8);
    std::memcpy(block.data(), &AColor0, 2);
    std::memcpy(block.data() + 2, &AColor1, 2);
    std::memcpy(block.data() + 4, &AMask, 4);
    return block;
}

// Decodes a single 4x4 block through the public decoder. The results are in the record's B, G, R,
// A order, so a pure red endpoint 0xF800 comes back as {0, 0, 255, 255}.
std::vector<TColor32Rec> DecodeOneDXT1(const std::vector<uint8_t>& ABlock) {
    std::vector<TColor32Rec> pixels(16);
    DecodeDXT1(ABlock.data(), reinterpret_cast<uint8_t*>(pixels.data()), 4, 4);
    return pixels;
}

// Copies the bytes instead of casting the pointer, so the read is valid at any alignment within a
// block.
uint16_t Word(const uint8_t* P) {
    uint16_t v;
    std::memcpy(&v, P, 2);
    return v;
}
uint32_t DWord(const uint8_t* P) {
    uint32_t v;
    std::memcpy(&v, P, 4);
    return v;
}

// --- Test pictures, written as PNG for the outside tools ---

struct TPicture {
    std::string Name;
    int32_t Width, Height;
    std::vector<TColor32Rec> Pixels;
};

// Both sides are multiples of 4, so each picture is a whole number of blocks (16 by 12, 192 in
// all). The sizes computed as width * height / 16 elsewhere in these tests depend on that. The
// generators are deterministic, so a failure repeats with the same pixels.
std::vector<TPicture> Pictures() {
    const int32_t w = 64, h = 48;
    std::vector<TPicture> result;
    auto make = [&](const std::string& AName, std::function<TColor32Rec(int32_t, int32_t)> AColour) {
        TPicture p{AName, w, h, {}};
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                p.Pixels.push_back(AColour(x, y));
        result.push_back(std::move(p));
    };
    // The factors keep each channel inside a byte across the picture: x * 4 ends at 252, y * 5 at
    // 235, and 255 - x * 3 falls to 66.
    make("gradient", [](int32_t x, int32_t y) {
        return TColor32Rec{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5),
                           static_cast<uint8_t>(255 - x * 3), 255};
    });
    // One generator with a fixed seed is captured by reference, so successive pixels draw
    // successive values in row order.
    std::mt19937 rng(17);
    make("noise", [&](int32_t, int32_t) {
        const uint32_t v = rng();
        return TColor32Rec{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16), 255};
    });
    // Tiles of 5 by 7 pixels do not line up with the 4x4 blocks, so many blocks hold both colours,
    // split in different places.
    make("edges", [](int32_t x, int32_t y) {
        const bool a = (x / 5 + y / 7) % 2 == 0;
        return a ? TColor32Rec{20, 200, 240, 255} : TColor32Rec{180, 30, 10, 255};
    });
    // Alpha sweeps the full range and wraps: x = 63, y = 3 gives 255 and y = 4 gives 0. Fully
    // transparent pixels therefore occur, which makes DXT1 encoding use its transparent entry.
    make("alpha", [](int32_t x, int32_t y) {
        return TColor32Rec{static_cast<uint8_t>(100 + y), static_cast<uint8_t>(x * 2), 90,
                           static_cast<uint8_t>((x * 4 + y) % 256)};
    });
    return result;
}

// Reorders the library's B, G, R, A records into the R, G, B, A bytes that stb and libsquish take.
std::vector<uint8_t> Rgba(const TPicture& APicture) {
    std::vector<uint8_t> rgba;
    for (const TColor32Rec& c : APicture.Pixels)
        rgba.insert(rgba.end(), {c.R, c.G, c.B, c.A});
    return rgba;
}

// A classic DDS file: 128 bytes of header, then the top level's blocks.
void WriteDds(const std::string& APath, const char* AFourCC, int32_t AWidth, int32_t AHeight,
              const std::vector<uint8_t>& ABlocks) {
    // The array holds 32-bit fields, so index i sits at byte 4 * i and the magic takes index 0.
    // The size field is 124 because it leaves out those four magic bytes. The four-character code
    // at index 21 lands at byte 84, where the nvcompress test reads it back.
    std::vector<uint32_t> header(32, 0);
    std::memcpy(&header[0], "DDS ", 4);
    header[1] = 124;
    header[2] = 0x81007;
    header[3] = static_cast<uint32_t>(AHeight);
    header[4] = static_cast<uint32_t>(AWidth);
    // The byte count of the one stored level; the fields not set here stay zero.
    header[5] = static_cast<uint32_t>(ABlocks.size());
    header[19] = 32;
    header[20] = 4;
    std::memcpy(&header[21], AFourCC, 4);
    header[27] = 0x1000;
    std::vector<uint8_t> file(128);
    std::memcpy(file.data(), header.data(), 128);
    file.insert(file.end(), ABlocks.begin(), ABlocks.end());
    WriteFileBytes(APath, file.data(), file.size());
}

// Ties one library format to the names the outside tools use for it. BlockBytes is the size of one
// encoded 4x4 block, and every buffer size and file length check is computed from it.
struct TCodec {
    const char* Name;
    TImageFormat Format;
    const char* NvFlag;
    const char* FourCC;
    int SquishFlags;
    int BlockBytes;
};

// The order matters: the quality test picks DXT1 and DXT5 as entries 0 and 3. DXT1 and DXT1a
// differ only in the nvcompress option, so both go through the same encoder and decoder of ours.
const TCodec Codecs[] = {
    {"DXT1", ifDXT1, "-bc1", "DXT1", squish::kDxt1, 8},  {"DXT1a", ifDXT1, "-bc1a", "DXT1", squish::kDxt1, 8},
    {"DXT3", ifDXT3, "-bc2", "DXT3", squish::kDxt3, 16}, {"DXT5", ifDXT5, "-bc3", "DXT5", squish::kDxt5, 16},
    {"ATI1N", ifATI1N, "-bc4", "ATI1", squish::kBc4, 8}, {"ATI2N", ifATI2N, "-bc5", "ATI2", squish::kBc5, 16},
};

// Our decoding of blocks, as RGBA bytes (ATI1N's value in R).
std::vector<uint8_t> OurDecode(const TCodec& ACodec, const std::vector<uint8_t>& ABlocks, int32_t W,
                               int32_t H) {
    // Starts zeroed, so for ATI1N the G, B and A bytes stay 0; the comparison looks only at R for
    // that format.
    std::vector<uint8_t> rgba(size_t(W) * H * 4);
    if (ACodec.Format == ifATI1N) {
        // The ATI1N decoder writes one byte per pixel rather than a four-byte record, so it needs
        // its own buffer before the values are spread into R.
        std::vector<uint8_t> gray(size_t(W) * H);
        DecodeATI1N(ABlocks.data(), gray.data(), W, H);
        for (size_t i = 0; i < gray.size(); ++i)
            rgba[i * 4] = gray[i];
        return rgba;
    }
    std::vector<TColor32Rec> pixels(size_t(W) * H);
    auto* out = reinterpret_cast<uint8_t*>(pixels.data());
    switch (ACodec.Format) {
    case ifDXT1:
        DecodeDXT1(ABlocks.data(), out, W, H);
        break;
    case ifDXT3:
        DecodeDXT3(ABlocks.data(), out, W, H);
        break;
    case ifDXT5:
        DecodeDXT5(ABlocks.data(), out, W, H);
        break;
    // ATI1N has already returned above, so of the formats in the table only ATI2N gets here.
    default:
        DecodeATI2N(ABlocks.data(), out, W, H);
        break;
    }
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgba[i * 4] = pixels[i].R;
        rgba[i * 4 + 1] = pixels[i].G;
        rgba[i * 4 + 2] = pixels[i].B;
        rgba[i * 4 + 3] = pixels[i].A;
    }
    return rgba;
}

std::vector<uint8_t> OurEncode(const TCodec& ACodec, const TPicture& APicture) {
    const int32_t w = APicture.Width, h = APicture.Height;
    // The exact output size for sides that are multiples of 4: 64 * 48 / 16 = 192 blocks, 1536
    // bytes for 8-byte blocks and 3072 for 16-byte ones. The division drops any partial block, so
    // another size would need rounding up first.
    std::vector<uint8_t> blocks(size_t(w) * h / 16 * size_t(ACodec.BlockBytes));
    const auto* src = reinterpret_cast<const uint8_t*>(APicture.Pixels.data());
    switch (ACodec.Format) {
    case ifDXT1:
        EncodeDXT1(src, blocks.data(), w, h);
        break;
    case ifDXT3:
        EncodeDXT3(src, blocks.data(), w, h);
        break;
    case ifDXT5:
        EncodeDXT5(src, blocks.data(), w, h);
        break;
    case ifATI1N: {
        // The single-channel encoder reads packed bytes, so the red channel is pulled out first;
        // OurDecode puts the result back into R.
        std::vector<uint8_t> red;
        for (const TColor32Rec& c : APicture.Pixels)
            red.push_back(c.R);
        EncodeATI1N(red.data(), blocks.data(), w, h);
        break;
    }
    default:
        EncodeATI2N(src, blocks.data(), w, h);
        break;
    }
    return blocks;
}

// The channels to compare and their tolerances: colours within 2, alpha within 1 (exact for
// DXT3). Where a DXT1 pixel is transparent only alpha counts: others decode its colour as black.
void ExpectDecodesAlike(const TCodec& ACodec, const std::vector<uint8_t>& AOurs,
                        const std::vector<uint8_t>& ATheirs, bool ATheirsHasAlpha, const std::string& AWhat) {
    // Also catches a tool that failed: NvDecode then returns an empty vector, which differs in
    // size. The assertion leaves only this function, so the calling test goes on with its next
    // codec.
    ASSERT_EQ(AOurs.size(), ATheirs.size()) << AWhat;
    const bool twoChannels = ACodec.Format == ifATI2N, oneChannel = ACodec.Format == ifATI1N;
    // The one- and two-channel formats get the tighter limit of 1, since their values are
    // interpolated from 8-bit endpoints without the 5:6:5 widening.
    const int colourTolerance = oneChannel || twoChannels ? 1 : 2;
    // Holds the largest excess over the tolerance, not the raw difference: a colour off by 5 with
    // tolerance 2 counts as 3. Starting from 0 means differences within tolerance leave it
    // unchanged.
    int worst = 0;
    for (size_t i = 0; i < AOurs.size(); i += 4) {
        // Judged by our alpha alone. If the other decoder calls the same pixel opaque, the alpha
        // comparison below still reports it.
        const bool transparent = ACodec.Format == ifDXT1 && AOurs[i + 3] == 0;
        const int channels = oneChannel ? 1 : twoChannels ? 2 : 3;
        if (!transparent)
            for (int c = 0; c < channels; ++c)
                worst = std::max(worst, std::abs(AOurs[i + c] - ATheirs[i + c]) - colourTolerance);
        if (ATheirsHasAlpha && !oneChannel && !twoChannels) {
            const int alphaTolerance = ACodec.Format == ifDXT3 ? 0 : 1;
            worst = std::max(worst, std::abs(AOurs[i + 3] - ATheirs[i + 3]) - alphaTolerance);
        }
    }
    EXPECT_LE(worst, 0) << AWhat << ": off by " << worst << " beyond the tolerance";
}

// The libsquish build at hand decodes BC4 and BC5 blocks as if they were DXT1 colour blocks.
bool SquishDecodes(const TCodec& ACodec) {
    return ACodec.Format != ifATI1N && ACodec.Format != ifATI2N;
}

std::vector<uint8_t> SquishDecode(const TCodec& ACodec, const std::vector<uint8_t>& ABlocks, int32_t W,
                                  int32_t H) {
    std::vector<uint8_t> rgba(size_t(W) * H * 4);
    squish::DecompressImage(rgba.data(), W, H, ABlocks.data(), ACodec.SquishFlags);
    return rgba;
}

// nvdecompress writes a TGA beside the DDS file; its pixels as RGBA.
std::vector<uint8_t> NvDecode(const TTempFolder& ADir, const std::string& ADds) {
    // The command runs inside the folder, so ADds must be a bare file name there. Every failure on
    // the way returns an empty vector instead of reporting an error.
    if (!RunQuietly("cd " + (ADir / "") + " && nvdecompress " + ADds))
        return {};
    const std::string tga = ADir / (ADds.substr(0, ADds.size() - 4) + ".tga");
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes stb expand the pixels to RGBA whatever the file stores, so the
    // copy of w * h * 4 bytes fits. The buffer belongs to stb and is released only after the copy.
    stbi_uc* pixels = stbi_load(tga.c_str(), &w, &h, &n, 4);
    if (!pixels)
        return {};
    std::vector<uint8_t> result(pixels, pixels + size_t(w) * h * 4);
    stbi_image_free(pixels);
    return result;
}

bool HaveNvtt() {
    return ToolExists("nvcompress") && ToolExists("nvdecompress");
}

// Root mean square error over the first AChannels bytes of each RGBA pixel; passing 3 leaves alpha
// out. B must be at least as long as A, and A must not be empty, or the mean divides zero by zero.
double Rmse(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, int AChannels) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < A.size(); i += 4)
        for (int c = 0; c < AChannels; ++c, ++count)
            sum += (double(A[i + c]) - B[i + c]) * (double(A[i + c]) - B[i + c]);
    return std::sqrt(sum / double(count));
}

} // namespace

TEST(DXT1, DecodingChoices) {
    // Equal endpoints select three colours; the fourth keeps its colour and is transparent.
    const auto white = DecodeOneDXT1(ColorBlock(0xFFFF, 0xFFFF, 0xE4));
    EXPECT_EQ(white[0], (TColor32Rec{255, 255, 255, 255}));
    EXPECT_EQ(white[1], (TColor32Rec{255, 255, 255, 255}));
    EXPECT_EQ(white[2], (TColor32Rec{255, 255, 255, 255}));
    EXPECT_EQ(white[3], (TColor32Rec{255, 255, 255, 0}));
    // Endpoints widen by 255 div 31 and 255 div 63; interpolation rounds with +1.
    const auto four = DecodeOneDXT1(ColorBlock(0xF800, 0x0400, 0xE4));
    EXPECT_EQ(four[0], (TColor32Rec{0, 0, 255, 255}));
    EXPECT_EQ(four[1], (TColor32Rec{0, 129, 0, 255}));
    EXPECT_EQ(four[2], (TColor32Rec{0, 43, 170, 255}));
    EXPECT_EQ(four[3], (TColor32Rec{0, 86, 85, 255}));
    // The same endpoints swapped make color0 the smaller and select three colours. The midpoint
    // truncates without the +1: 129 / 2 = 64 and 255 / 2 = 127. Entry 3 still carries the colour
    // one third of the way, (129 + 1) / 3 = 43 and 170, but with alpha 0.
    const auto three = DecodeOneDXT1(ColorBlock(0x0400, 0xF800, 0xE4));
    EXPECT_EQ(three[2], (TColor32Rec{0, 64, 127, 255}));
    EXPECT_EQ(three[3], (TColor32Rec{0, 43, 170, 0}));
    // Fields 16, 32 and 16 widen to 131, 129 and 131 with truncation. Equal endpoints allow a
    // transparent entry, yet index 0 stays opaque.
    EXPECT_EQ(DecodeOneDXT1(ColorBlock(0x8410, 0x8410, 0))[9], (TColor32Rec{131, 129, 131, 255}));
}

TEST(DXT1, EncodingChoices) {
    // Blue 0x47 tells truncation from rounding: 71 >> 3 is 8, while the nearest 5-bit level is 9.
    std::vector<TColor32Rec> pixels(16, TColor32Rec{0x47, 0x9B, 0xC6, 255});
    std::vector<uint8_t> block(8);
    EncodeDXT1(reinterpret_cast<const uint8_t*>(pixels.data()), block.data(), 4, 4);
    const uint16_t expected = (0xC6 >> 3) << 11 | (0x9B >> 2) << 5 | (0x47 >> 3);
    EXPECT_EQ(Word(block.data()), expected);
    EXPECT_EQ(Word(block.data() + 2), expected);
    // A flat block uses index 0 throughout. That matters with equal endpoints, where index 3 would
    // decode as transparent.
    EXPECT_EQ(DWord(block.data() + 4), 0u);
    const auto decoded = DecodeOneDXT1(block);
    EXPECT_EQ(decoded[5],
              (TColor32Rec{(0x47 >> 3) * 255 / 31, (0x9B >> 2) * 255 / 63, (0xC6 >> 3) * 255 / 31, 255}));

    // Every pixel is transparent, one with a different colour, so the colours must not affect the
    // selectors.
    std::vector<TColor32Rec> clear(16, TColor32Rec{10, 20, 30, 0});
    clear[3] = {200, 100, 50, 0};
    EncodeDXT1(reinterpret_cast<const uint8_t*>(clear.data()), block.data(), 4, 4);
    EXPECT_EQ(DWord(block.data() + 4), 0xFFFFFFFFu);
    // Index 3 means transparent only when color0 is not above color1; in the other order the same
    // selectors would give an opaque colour.
    EXPECT_LE(Word(block.data()), Word(block.data() + 2));

    // Two colours exactly representable in 5:6:5 come back exactly, opaque or with holes.
    std::vector<TColor32Rec> two(16);
    for (int k = 0; k < 16; ++k)
        two[k] = k % 3 ? TColor32Rec{255, 0, 255, 255} : TColor32Rec{0, 255, 0, 255};
    // Pixel 7 is the hole. The opaque pass restores its alpha, so both passes see the same colours
    // and differ only in the mode the encoder has to choose.
    two[7].A = 0;
    for (bool holes : {false, true}) {
        std::vector<TColor32Rec> in = two;
        if (!holes)
            in[7].A = 255;
        EncodeDXT1(reinterpret_cast<const uint8_t*>(in.data()), block.data(), 4, 4);
        const auto out = DecodeOneDXT1(block);
        for (int k = 0; k < 16; ++k) {
            if (holes && k == 7)
                EXPECT_EQ(out[k].A, 0);
            else
                EXPECT_EQ(out[k], in[k]) << k;
        }
    }
}

TEST(AlphaBlocks, DXT3TruncatesAndDXT5PicksTheNearest) {
    std::vector<TColor32Rec> pixels(16, TColor32Rec{0, 0, 0, 0x7F});
    std::vector<uint8_t> block(16);
    EncodeDXT3(reinterpret_cast<const uint8_t*>(pixels.data()), block.data(), 4, 4);
    // Each pixel keeps the top four bits of its alpha: 0x7F >> 4 is 7, two pixels share a byte,
    // and decoding gives 7 * 17 = 119.
    EXPECT_EQ(block[0], 0x77);
    std::vector<TColor32Rec> decoded(16);
    DecodeDXT3(block.data(), reinterpret_cast<uint8_t*>(decoded.data()), 4, 4);
    EXPECT_EQ(decoded[0].A, 119);

    // The extremes 0 and 255 become the endpoints, stored larger first to get six interpolated
    // values. Around 128 these are 146 and 109, at distances 18 and 19, so 146 wins.
    pixels[0].A = 0;
    pixels[1].A = 255;
    pixels[2].A = 128;
    EncodeDXT5(reinterpret_cast<const uint8_t*>(pixels.data()), block.data(), 4, 4);
    EXPECT_EQ(block[0], 255);
    EXPECT_EQ(block[1], 0);
    DecodeDXT5(block.data(), reinterpret_cast<uint8_t*>(decoded.data()), 4, 4);
    EXPECT_EQ(decoded[0].A, 0);
    EXPECT_EQ(decoded[1].A, 255);
    EXPECT_EQ(decoded[2].A, 146);

    // With the first endpoint not above the second only four values are interpolated, here in
    // steps of 10, and the last two entries are fixed at 0 and 255. The call reads the two
    // endpoints and fills the other six entries in place.
    TDXTAlphaBlockInt fiveValues;
    fiveValues.Alphas[0] = 10;
    fiveValues.Alphas[1] = 60;
    GetInterpolatedAlphas(fiveValues);
    EXPECT_EQ(std::vector<uint8_t>(fiveValues.Alphas, fiveValues.Alphas + 8),
              (std::vector<uint8_t>{10, 60, 20, 30, 40, 50, 0, 255}));
}

TEST(BTC, TwoLevelsAroundTheMean) {
    std::vector<uint8_t> values(16);
    // The mean is 20, so odd pixels fall in the upper level. Pixel k owns bit k of the 16-bit
    // mask, which sets the odd bits and gives 0xAAAA. With just two values in the block, decoding
    // is exact.
    for (int k = 0; k < 16; ++k)
        values[size_t(k)] = k % 2 ? 30 : 10;
    std::vector<uint8_t> block(4);
    EncodeBTC(values.data(), block.data(), 4, 4);
    EXPECT_EQ(block[0], 10);
    EXPECT_EQ(block[1], 30);
    EXPECT_EQ(Word(block.data() + 2), 0xAAAA);
    std::vector<uint8_t> decoded(16);
    DecodeBTC(block.data(), decoded.data(), 4, 4);
    EXPECT_EQ(decoded, values);

    std::vector<uint8_t> flat(16, 77);
    EncodeBTC(flat.data(), block.data(), 4, 4);
    // In a flat block every pixel selects the first level, and the unused second level is stored
    // as 0, not as a copy of 77.
    EXPECT_EQ(block, (std::vector<uint8_t>{77, 0, 0, 0}));
}

// Pictures encoded by nvcompress decode with our decoders as with nvdecompress and libsquish.
TEST(BlockCodecs, DecodeFilesOfNvcompressLikeTheTools) {
    if (!HaveNvtt())
        GTEST_SKIP() << "nvcompress/nvdecompress (libnvtt-bin) are not installed";
    TTempFolder dir;
    for (const TPicture& picture : Pictures()) {
        const std::vector<uint8_t> rgba = Rgba(picture);
        const std::string png = picture.Name + ".png";
        ASSERT_TRUE(stbi_write_png((dir / png).c_str(), picture.Width, picture.Height, 4, rgba.data(),
                                   picture.Width * 4));
        for (const TCodec& codec : Codecs) {
            const std::string what = picture.Name + " " + codec.Name;
            const std::string dds = picture.Name + "-" + codec.Name + ".dds";
            // Without mipmaps the file is one header and one level, which the exact length check
            // below relies on.
            ASSERT_TRUE(RunQuietly("cd " + (dir / "") + " && nvcompress -nomips " + codec.NvFlag + " " + png +
                                   " " + dds))
                << what;
            const std::vector<uint8_t> file = ReadFileBytes(dir / dds);
            const size_t bytes = size_t(picture.Width) * picture.Height / 16 * size_t(codec.BlockBytes);
            ASSERT_EQ(file.size(), 128 + bytes) << what;
            // Confirms that nvcompress wrote the expected block format with the plain header, so
            // the blocks do start at byte 128.
            ASSERT_EQ(std::string(file.begin() + 84, file.begin() + 88), codec.FourCC) << what;
            const std::vector<uint8_t> blocks(file.begin() + 128, file.end());
            const std::vector<uint8_t> ours = OurDecode(codec, blocks, picture.Width, picture.Height);
            if (SquishDecodes(codec))
                ExpectDecodesAlike(codec, ours, SquishDecode(codec, blocks, picture.Width, picture.Height),
                                   true, what + " against libsquish");
            ExpectDecodesAlike(codec, ours, NvDecode(dir, dds), true, what + " against nvdecompress");
        }
    }
}

// Blocks of our encoders decode in the tools as in our decoders.
TEST(BlockCodecs, OurBlocksDecodeAlikeInTheTools) {
    // Only the nvdecompress half depends on the tools; the libsquish comparison runs either way.
    const bool nvtt = HaveNvtt();
    TTempFolder dir;
    for (const TPicture& picture : Pictures())
        for (const TCodec& codec : Codecs) {
            // Our encoder has no separate mode for DXT1a, so its blocks would repeat those of
            // DXT1.
            if (std::string(codec.Name) == "DXT1a")
                continue;
            const std::string what = picture.Name + " " + codec.Name;
            const std::vector<uint8_t> blocks = OurEncode(codec, picture);
            const std::vector<uint8_t> ours = OurDecode(codec, blocks, picture.Width, picture.Height);
            if (SquishDecodes(codec))
                ExpectDecodesAlike(codec, ours, SquishDecode(codec, blocks, picture.Width, picture.Height),
                                   true, what + " in libsquish");
            if (nvtt) {
                const std::string dds = picture.Name + "-ours-" + codec.Name + ".dds";
                WriteDds(dir / dds, codec.FourCC, picture.Width, picture.Height, blocks);
                ExpectDecodesAlike(codec, ours, NvDecode(dir, dds), true, what + " in nvdecompress");
            }
        }
}

// Encode quality: the error of each encoder's blocks, all decoded by libsquish. The figures are
// printed for the record; ours must stay within a factor of stb_dxt's. Our endpoints are truncated
// to 5:6:5, not rounded, which can cost up to 8 levels in flat areas: twice stb_dxt's error on
// pictures of flat colours.
TEST(BlockCodecs, EncodeQualityBesideOtherEncoders) {
    const bool nvtt = HaveNvtt();
    TTempFolder dir;
    const TCodec& dxt1 = Codecs[0];
    const TCodec& dxt5 = Codecs[3];
    for (const TPicture& picture : Pictures())
        for (const TCodec* codec : {&dxt1, &dxt5}) {
            // stb_dxt has no transparent DXT1 blocks: DXT1 is compared on the opaque pictures.
            if (codec == &dxt1 && picture.Name == "alpha")
                continue;
            const int32_t w = picture.Width, h = picture.Height;
            const std::vector<uint8_t> rgba = Rgba(picture);
            const bool alpha = codec->Format == ifDXT5;
            const int channels = alpha ? 4 : 3;
            std::map<std::string, double> rmse;
            // One decoder for every encoder keeps decoding differences out of the figures, so they
            // compare only the choice of endpoints and indices.
            rmse["ours"] = Rmse(rgba, SquishDecode(*codec, OurEncode(*codec, picture), w, h), channels);
            std::vector<uint8_t> stb(size_t(w) * h / 16 * size_t(codec->BlockBytes));
            for (int32_t by = 0; by < h / 4; ++by)
                for (int32_t bx = 0; bx < w / 4; ++bx) {
                    uint8_t block[64];
                    // Gathers the block's 16 RGBA pixels row by row. For by = 2, bx = 1, k = 6 the
                    // source is row 9, column 6, which is pixel 9 * 64 + 6 = 582 at byte 2328.
                    for (int k = 0; k < 16; ++k)
                        std::memcpy(block + 4 * k, &rgba[((size_t(by) * 4 + k / 4) * w + bx * 4 + k % 4) * 4],
                                    4);
                    // Blocks are stored in rows of w / 4 = 16, so block (1, 2) is number 33 and
                    // starts at byte 264 in DXT1. The alpha argument must agree with BlockBytes,
                    // since it makes stb write 16 bytes instead of 8.
                    stb_compress_dxt_block(&stb[(size_t(by) * (w / 4) + bx) * size_t(codec->BlockBytes)],
                                           block, alpha ? 1 : 0, STB_DXT_NORMAL);
                }
            rmse["stb_dxt"] = Rmse(rgba, SquishDecode(*codec, stb, w, h), channels);
            std::vector<uint8_t> sq(stb.size());
            squish::CompressImage(rgba.data(), w, h, sq.data(),
                                  codec->SquishFlags | squish::kColourClusterFit);
            rmse["libsquish"] = Rmse(rgba, SquishDecode(*codec, sq, w, h), channels);
            if (nvtt) {
                const std::string png = dir / (picture.Name + ".png");
                stbi_write_png(png.c_str(), w, h, 4, rgba.data(), w * 4);
                const std::string dds = dir / (picture.Name + ".dds");
                // A failed run only leaves nvcompress out of the printed figures; it does not fail
                // the test.
                if (RunQuietly("nvcompress -nomips " + std::string(codec->NvFlag) + " " + png + " " + dds)) {
                    const std::vector<uint8_t> file = ReadFileBytes(dds);
                    rmse["nvcompress"] =
                        Rmse(rgba,
                             SquishDecode(*codec, std::vector<uint8_t>(file.begin() + 128, file.end()), w, h),
                             channels);
                }
            }
            std::cout << "[ rmse     ] " << codec->Name << " " << picture.Name << ":";
            for (const auto& [name, value] : rmse)
                std::cout << " " << name << " " << value;
            std::cout << "\n";
            // The limit leaves some room above the factor of two expected from truncated
            // endpoints. The libsquish and nvcompress figures are not checked.
            EXPECT_LE(rmse["ours"], 2.5 * rmse["stb_dxt"]) << picture.Name << " " << codec->Name;
        }
}

namespace {

// An alpha block the plain way: the largest and smallest value as endpoints, then for every
// value the nearest of the eight palette entries, the lowest index among equally near ones.
std::array<uint8_t, 8> ReferenceAlphaBlock(const uint8_t (&AValues)[16]) {
    // The larger value goes first, which selects the palette with six interpolated entries. When
    // all values are equal the whole palette is that value and every index stays 0.
    const int a0 = *std::max_element(AValues, AValues + 16), a1 = *std::min_element(AValues, AValues + 16);
    int palette[8] = {a0, a1};
    // Step i lands at entry i + 1 because the endpoints hold entries 0 and 1. The + 3 rounds to
    // nearest: endpoints 255 and 0 give 219, 182, 146, 109, 73 and 36.
    for (int i = 1; i <= 6; ++i)
        palette[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    uint64_t bits = 0;
    for (int k = 0; k < 16; ++k) {
        int index = 0;
        // The strict comparison keeps the lowest index on a tie; with <= the highest would win and
        // the blocks would no longer match.
        for (int i = 1; i < 8; ++i)
            if (std::abs(palette[i] - AValues[k]) < std::abs(palette[index] - AValues[k]))
                index = i;
        // Three bits per pixel from the lowest bit up, 48 bits in all, written below as six bytes
        // with the lowest first.
        bits |= uint64_t(index) << (3 * k);
    }
    std::array<uint8_t, 8> block{uint8_t(a0), uint8_t(a1)};
    for (int i = 0; i < 6; ++i)
        block[size_t(2 + i)] = uint8_t(bits >> (8 * i));
    return block;
}

} // namespace

// Random blocks of every spread (one value, two values, narrow, full range, values halfway between
// palette entries) encode to the blocks the plain nearest-entry search gives, in ATI1N, both halves
// of ATI2N and DXT5's alpha half.
TEST(AlphaBlocks, EncodersChooseWhatThePlainSearchChooses) {
    std::mt19937 rng(8);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        // Of every five rounds, one has spread 0 (a flat block), one has spread 1 (neighbouring
        // values) and three draw any spread up to 255. The + 1 in the modulus below keeps it from
        // being zero for flat blocks.
        const int low = int(rng() % 256), spread = round % 5 == 0 ? 0 : round % 5 == 1 ? 1 : int(rng() % 256);
        uint8_t red[16], green[16];
        for (int k = 0; k < 16; ++k) {
            red[k] = uint8_t(std::min(255, low + int(rng() % uint32_t(spread + 1))));
            // Green takes only the two ends of the range, clamped to 255, while red spreads over
            // everything between.
            green[k] = uint8_t(rng() % 2 ? low : std::min(255, low + spread));
        }
        std::array<uint8_t, 8> block;
        EncodeATI1N(red, block.data(), 4, 4);
        EXPECT_EQ(block, ReferenceAlphaBlock(red));

        std::vector<TColor32Rec> pixels(16);
        // Red is repeated in alpha so DXT5's alpha half can be checked against the same reference.
        // Blue is an unrelated ramp, so an encoder that read the wrong channel would not match.
        for (int k = 0; k < 16; ++k)
            pixels[size_t(k)] = {uint8_t(k * 16), green[k], red[k], red[k]};
        std::array<uint8_t, 16> pair;
        EncodeATI2N(reinterpret_cast<const uint8_t*>(pixels.data()), pair.data(), 4, 4);
        // ATI2N stores the red block first and the green one after it.
        EXPECT_TRUE(std::equal(pair.begin(), pair.begin() + 8, ReferenceAlphaBlock(red).begin()));
        EXPECT_TRUE(std::equal(pair.begin() + 8, pair.end(), ReferenceAlphaBlock(green).begin()));
        // Reuses the 16-byte buffer; only the alpha half in the first 8 bytes is compared, not the
        // colour half.
        EncodeDXT5(reinterpret_cast<const uint8_t*>(pixels.data()), pair.data(), 4, 4);
        EXPECT_TRUE(std::equal(pair.begin(), pair.begin() + 8, ReferenceAlphaBlock(red).begin()));
    }
}
