// Stretching and resizing: the nearest-neighbour column maps, the mapping tables, the kernels'
// weights, constant pictures through every filter on both paths, the two paths against each
// other, and the interior of resized pictures against stb_image_resize and Pillow.
#include "ExternalTools.h"
#include "ImagingHelpers.h"

#include "lib/formats/Vantrel.Imaging.Resampling.h"

#include <gtest/gtest.h>
#include <stb_image_resize.h>

#include <cmath>
#include <numeric>
#include <string>

using namespace ImagingTest;

namespace {

// A picture with smooth gradients, a little texture and, unless told otherwise, a hard edge, so
// both kernel lobes matter.
void FillPicture(TImageData& AImage, bool AHardEdge = true) {
    // Pixels go through the format's own setter, so one generator serves byte, 16-bit and float
    // formats; the setter takes the colour as blue, green, red, alpha.
    const TImageFormatInfo* info = ImageFormatInfos[AImage.Format];
    for (int32_t y = 0; y < AImage.Height; ++y)
        for (int32_t x = 0; x < AImage.Width; ++x) {
            // In the 96 x 64 pictures used below the edge covers columns 49 to 95 of rows 0 to 41.
            // Red jumps there from about 120 to 230, which makes kernels with negative lobes
            // overshoot.
            const bool edge = AHardEdge && x > AImage.Width / 2 && y < AImage.Height * 2 / 3;
            const auto r = static_cast<uint8_t>(edge ? 230 : 20 + 200 * x / AImage.Width);
            // Green swings between 28 and 228 and red ramps from 20 to below 220, so both fit a
            // byte without wrapping before the cast.
            const auto g = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2));
            // The textured blue is a sawtooth in steps of 4 that falls from 252 to 0 wherever the
            // sum passes a multiple of 64. The smooth variant stays between 68 and 188.
            const auto b = static_cast<uint8_t>(AHardEdge ? (x * 5 + y * 3) % 64 * 4
                                                          : 128 + 60 * std::sin(x * 0.1 + y * 0.15));
            info->SetPixel32(AImage.Bits + (int64_t(y) * AImage.Width + x) * info->BytesPerPixel, info,
                             AImage.Palette, {b, g, r, 255});
        }
}

// Reading through the format's getter turns any pixel into 8-bit channels, so the tests can
// compare 16-bit and float results with one byte colour.
TColor32Rec Pixel32(const TImageData& AImage, int32_t X, int32_t Y) {
    const TImageFormatInfo* info = ImageFormatInfos[AImage.Format];
    return info->GetPixel32(AImage.Bits + (int64_t(Y) * AImage.Width + X) * info->BytesPerPixel, info,
                            AImage.Palette);
}

// The largest channel difference of two equally sized images over the pixels at least AMargin
// away from every border (edge rules differ between resamplers).
int MaxInteriorDifference(const TImageData& A, const uint8_t* B, int32_t AChannels, int32_t AMargin) {
    // If the margin leaves no pixels the result is 0, which would pass any limit. Margins must
    // stay below half of each side: 24 x 16 with margin 3 still compares 18 x 10 pixels.
    int worst = 0;
    // The stride comes from A alone, so B must have the same size and pixel layout with no padding
    // between rows. The comparison is by byte and therefore only means channels in formats with
    // one byte per channel.
    const int32_t bpp = ImageFormatInfos[A.Format]->BytesPerPixel;
    for (int32_t y = AMargin; y < A.Height - AMargin; ++y)
        for (int32_t x = AMargin; x < A.Width - AMargin; ++x)
            for (int32_t c = 0; c < AChannels; ++c) {
                const int64_t at = (int64_t(y) * A.Width + x) * bpp + c;
                worst = std::max(worst, std::abs(int(A.Bits[at]) - int(B[at])));
            }
    return worst;
}

} // namespace

// Each source pixel holds its own column number, so the stretched row spells out which source
// column every destination column was taken from.
TEST(StretchNearest, ColumnMaps) {
    struct TCase {
        int32_t From, To;
        std::vector<int32_t> Columns;
    };
    // Destination column i reads source column i * From / To, rounded down. For 4 to 3 the
    // positions 0, 1.33 and 2.67 give 0, 1 and 2; for 40000 to 3 the last one, 26666.67, gives
    // 26666.
    const TCase cases[] = {
        {2, 4, {0, 0, 1, 1}},
        {4, 3, {0, 1, 2}},
        // 40000 << 16 overflows 32 bits: the steps are 64-bit.
        {40000, 3, {0, 13333, 26666}},
    };
    for (const TCase& c : cases) {
        TImage src(c.From, 1, ifGray16);
        // Column numbers run up to 39999, which fits 16 bits but not 8; that is why the pictures
        // are ifGray16.
        for (int32_t x = 0; x < c.From; ++x)
            reinterpret_cast<uint16_t*>(src.D.Bits)[x] = static_cast<uint16_t>(x);
        TImage dst(c.To, 1, ifGray16);
        StretchNearest(src.D, 0, 0, c.From, 1, dst.D, 0, 0, c.To, 1);
        for (int32_t x = 0; x < c.To; ++x)
            EXPECT_EQ(PixelAt<uint16_t>(dst.D, x), c.Columns[static_cast<size_t>(x)])
                << c.From << " to " << c.To;
    }
    // The nearest path copies whole pixels, so it asserts that both images share one format and
    // that the format is not block-compressed, where a single pixel has no address.
    TImage a(2, 2, ifGray8), b(2, 2, ifGray16), dxt(4, 4, ifDXT1);
    EXPECT_THROW(StretchNearest(a.D, 0, 0, 2, 2, b.D, 0, 0, 1, 1), Platform::EAssertionFailed);
    EXPECT_THROW(StretchNearest(dxt.D, 0, 0, 4, 4, dxt.D, 0, 0, 2, 2), Platform::EAssertionFailed);
}

TEST(BuildMappingTable, LinearTwoToFourAndOnePositionSources) {
    // Destination centres fall at (i + 0.5) / 2 - 0.5, that is -0.25, 0.25, 0.75 and 1.25. The
    // first lies between source -1 and 0 with weights 0.25 and 0.75; position -1 is clamped to 0
    // but keeps its own entry, so the cluster lists 0 twice.
    const TMappingTable linear = BuildMappingTable(0, 4, 0, 2, 2, FilterLinear, 1.0f, false);
    const std::vector<std::vector<std::pair<int32_t, float>>> expected = {{{0, 0.25f}, {0, 0.75f}},
                                                                          {{0, 0.75f}, {1, 0.25f}},
                                                                          {{0, 0.25f}, {1, 0.75f}},
                                                                          {{1, 0.75f}, {1, 0.25f}}};
    ASSERT_EQ(linear.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(linear[i].size(), expected[i].size()) << i;
        for (size_t k = 0; k < expected[i].size(); ++k) {
            EXPECT_EQ(linear[i][k].Pos, expected[i][k].first) << i << "," << k;
            EXPECT_FLOAT_EQ(linear[i][k].Weight, expected[i][k].second) << i << "," << k;
        }
    }
    // A source range of one position gives every destination a single entry of weight 1 at that
    // position, whatever the kernel and radius.
    const TMappingTable single = BuildMappingTable(10, 13, 5, 6, 20, FilterLanczos, 3.0f, false);
    ASSERT_EQ(single.size(), 3u);
    for (const TCluster& cluster : single) {
        ASSERT_EQ(cluster.size(), 1u);
        EXPECT_EQ(cluster[0].Pos, 5);
        EXPECT_EQ(cluster[0].Weight, 1.0f);
    }
    // An empty source range and an empty destination range each give an empty table rather than
    // clusters without entries.
    EXPECT_TRUE(BuildMappingTable(0, 4, 3, 3, 8, FilterLinear, 1.0f, false).empty());
    EXPECT_TRUE(BuildMappingTable(2, 2, 0, 8, 8, FilterLinear, 1.0f, false).empty());

    // Both start outside the table's range, so the first call has to set them. The second call,
    // with an empty table, must leave the values of the first in place.
    int32_t lo = -7, hi = -7;
    FindExtremes(linear, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    FindExtremes({}, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
}

// Wrapping reaches around the image however far the kernel reaches, here Lanczos (radius 3) on a
// two-pixel image.
TEST(BuildMappingTable, WrappedPositionsStayInsideTheImage) {
    // Destination 0 is centred on source -0.3, so a radius of 3 covers positions -3 to 2. That is
    // more than one image width beyond the left border, so adding the width once would not bring
    // -3 back inside.
    const TMappingTable map = BuildMappingTable(0, 5, 0, 2, 2, FilterLanczos, 3.0f, true);
    ASSERT_EQ(map.size(), 5u);
    int32_t lo = 0, hi = 0;
    FindExtremes(map, lo, hi);
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 1);
}

TEST(BuildMappingTable, EveryKernelsWeightsSumToOne) {
    // The pairs cover enlarging, shrinking, equal sizes, an extreme ratio each way and a ratio
    // close to 1, where the kernel's phase drifts slowly across the row.
    const std::pair<int32_t, int32_t> sizes[] = {{7, 19}, {19, 7}, {10, 10}, {3, 1000}, {1024, 2}, {100, 99}};
    for (int f = 0; f < SamplingFilterCount; ++f)
        for (auto [from, to] : sizes) {
            const TMappingTable map =
                BuildMappingTable(0, to, 0, from, from, SamplingFilterFunctions[static_cast<size_t>(f)],
                                  SamplingFilterRadii[static_cast<size_t>(f)], false);
            ASSERT_EQ(map.size(), static_cast<size_t>(to));
            for (const TCluster& cluster : map) {
                ASSERT_FALSE(cluster.empty());
                // A shrink by 512 can put hundreds of float weights into one cluster, so they are
                // added in double to keep the test's own rounding out of the tolerance.
                double sum = 0;
                for (const TPointRec& p : cluster) {
                    sum += p.Weight;
                    ASSERT_GE(p.Pos, 0);
                    ASSERT_LT(p.Pos, from);
                }
                ASSERT_NEAR(sum, 1.0, 1e-4) << "filter " << f << ", " << from << " to " << to;
            }
        }
}

// A constant picture stays constant through every kernel on both paths, including shrinks by 512
// whose integer weights all round to 0 before the rounding remainder is put back.
TEST(StretchResample, ConstantPicturesStayConstant) {
    // The channels differ from one another, so a swapped channel fails as surely as a changed
    // level.
    const TColor32Rec colour{40, 200, 120, 255};
    const std::pair<int32_t, int32_t> sizes[] = {{1024, 2}, {13, 37}, {37, 13}};
    for (TImageFormat format : {ifA8R8G8B8, ifR8G8B8, ifA16R16G16B16, ifA32R32G32B32F})
        for (int f = 0; f < SamplingFilterCount; ++f)
            for (auto [from, to] : sizes) {
                TImage src(from, 3, format), dst(to, 2, format);
                const TImageFormatInfo* info = ImageFormatInfos[format];
                // None of these formats is indexed, so the setter gets no palette. The loop fills
                // all three rows, because the stretch to two rows filters vertically as well.
                for (int64_t i = 0; i < int64_t(from) * 3; ++i)
                    info->SetPixel32(src.D.Bits + i * info->BytesPerPixel, info, nullptr, colour);
                StretchResample(src.D, 0, 0, from, 3, dst.D, 0, 0, to, 2, static_cast<TSamplingFilter>(f));
                for (int32_t y = 0; y < 2; ++y)
                    for (int32_t x = 0; x < to; ++x)
                        ASSERT_EQ(Pixel32(dst.D, x, y), colour)
                            << GetFormatName(format) << ", filter " << f << ", " << from << " to " << to;
            }
}

// The integer path (8-bit channels, weights in 1/256) and the float path (16-bit channels) give
// the same picture within a few levels.
TEST(StretchResample, IntegerAndFloatPathsAgree) {
    // Neither side divides evenly into the target sizes, so the sampling phase changes from pixel
    // to pixel in the shrink and in the enlargement.
    TImage bytes(61, 47, ifA8R8G8B8);
    FillPicture(bytes.D);
    for (TResizeFilter filter : {rfBilinear, rfBicubic})
        for (auto [w, h] : {std::pair{17, 13}, std::pair{150, 101}}) {
            TImage small, wide;
            ASSERT_TRUE(CloneImage(bytes.D, small.D));
            ASSERT_TRUE(CloneImage(bytes.D, wide.D));
            // The order selects the path: widening to 16 bits before the resize makes it run in
            // float, and converting back afterwards gives both results the same byte layout for
            // the comparison.
            ASSERT_TRUE(ConvertImage(wide.D, ifA16R16G16B16));
            ASSERT_TRUE(ResizeImage(small.D, w, h, filter));
            ASSERT_TRUE(ResizeImage(wide.D, w, h, filter));
            ASSERT_TRUE(ConvertImage(wide.D, ifA8R8G8B8));
            // The margin is 0 because both paths are ours and follow the same border rule, so the
            // outermost pixels must agree too.
            EXPECT_LE(MaxInteriorDifference(small.D, wide.D.Bits, 4, 0), 3)
                << filter << ": " << w << "x" << h;
        }
}

TEST(StretchResample, MatchesStbImageResizeInTheInterior) {
    TImage src(96, 64, ifA8R8G8B8);
    FillPicture(src.D);
    struct TCase {
        TSamplingFilter Ours;
        stbir_filter Theirs;
        int32_t W, H, Margin;
    };
    // Margins follow the kernel's reach in destination pixels. A radius of 2 source pixels
    // enlarged 2.5 times reaches 5 pixels, hence 6; in a shrink the kernel widens with the scale
    // and still reaches only 2 destination pixels, hence 3.
    const TCase cases[] = {
        {sfCatmullRom, STBIR_FILTER_CATMULLROM, 24, 16, 3},
        {sfCatmullRom, STBIR_FILTER_CATMULLROM, 41, 29, 3},
        {sfCatmullRom, STBIR_FILTER_CATMULLROM, 240, 160, 6},
        {sfMitchell, STBIR_FILTER_MITCHELL, 24, 16, 3},
        {sfMitchell, STBIR_FILTER_MITCHELL, 240, 160, 6},
    };
    for (const TCase& c : cases) {
        TImage ours(c.W, c.H, ifA8R8G8B8);
        StretchResample(src.D, 0, 0, src.D.Width, src.D.Height, ours.D, 0, 0, c.W, c.H, c.Ours);
        std::vector<uint8_t> theirs(static_cast<size_t>(ours.D.Size));
        // The zero strides mean tightly packed rows. No alpha channel is named and the colour
        // space is linear, so stb filters all four bytes alike, without alpha weighting or gamma,
        // as our resampler is expected to.
        ASSERT_TRUE(stbir_resize_uint8_generic(src.D.Bits, src.D.Width, src.D.Height, 0, theirs.data(), c.W,
                                               c.H, 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                               c.Theirs, STBIR_COLORSPACE_LINEAR, nullptr));
        EXPECT_LE(MaxInteriorDifference(ours.D, theirs.data(), 4, c.Margin), 3)
            << "filter " << c.Ours << ", " << c.W << "x" << c.H;
    }
}

TEST(StretchResample, MatchesPillowInTheInterior) {
    // An empty result means no usable Python was found; the test is then skipped, not failed.
    const std::string python = PillowPython();
    if (python.empty())
        GTEST_SKIP() << "Python with Pillow (python3-pil) is not installed";
    TTempFolder dir;
    // Pillow rounds and clamps to bytes between its two passes, which moves the overshoot beside a
    // hard edge by several levels; the picture is smooth here.
    TImage src(96, 64, ifR8G8B8);
    FillPicture(src.D, false);
    // The pixels travel as headerless bytes, so the script has to know the size and layout. Which
    // of the three bytes Pillow calls red does not matter, since it filters each channel in the
    // same way.
    WriteFileBytes(dir / "src.raw", src.D.Bits, static_cast<size_t>(src.D.Size));
    struct TCase {
        TResizeFilter Filter;
        const char* Pillow;
        int32_t W, H, Margin;
    };
    // Enlarging 96 to 200 stretches the kernels about 2.1 times, so bilinear reaches a little over
    // 2 destination pixels and bicubic a little over 4; the margins of 4 and 6 stay clear of that.
    const TCase cases[] = {{rfBilinear, "BILINEAR", 24, 16, 2},
                           {rfBilinear, "BILINEAR", 200, 150, 4},
                           {rfBicubic, "BICUBIC", 24, 16, 3},
                           {rfBicubic, "BICUBIC", 41, 29, 3},
                           {rfBicubic, "BICUBIC", 200, 150, 6}};
    for (const TCase& c : cases) {
        // Every case writes to the same output file. The assertion on the script's success below
        // keeps a failed run from comparing the previous case's picture.
        const std::string out = dir / "out.raw";
        // The Python code uses only single quotes, because the shell command wraps it in double
        // quotes.
        const std::string script = "from PIL import Image; import sys; "
                                   "im = Image.frombytes('RGB', (96, 64), open(sys.argv[1], 'rb').read()); "
                                   "open(sys.argv[2], 'wb').write(im.resize((" +
                                   std::to_string(c.W) + ", " + std::to_string(c.H) + "), Image." + c.Pillow +
                                   ").tobytes())";
        ASSERT_TRUE(RunQuietly(python + " -c \"" + script + "\" " + (dir / "src.raw") + " " + out));
        const std::vector<uint8_t> theirs = ReadFileBytes(out);
        TImage ours;
        ASSERT_TRUE(CloneImage(src.D, ours.D));
        ASSERT_TRUE(ResizeImage(ours.D, c.W, c.H, c.Filter));
        // The comparison indexes their bytes by our dimensions without checking their length, so
        // the sizes must be asserted first.
        ASSERT_EQ(theirs.size(), static_cast<size_t>(ours.D.Size));
        EXPECT_LE(MaxInteriorDifference(ours.D, theirs.data(), 3, c.Margin), 2)
            << c.Pillow << ", " << c.W << "x" << c.H;
    }
}

TEST(StretchRect, StretchesIntoPartOfTheDestinationOnly) {
    TImage src(2, 2, ifGray8);
    const uint8_t pixels[] = {10, 20, 30, 40};
    std::memcpy(src.D.Bits, pixels, 4);
    TImage dst(6, 6, ifGray8);
    std::memset(dst.D.Bits, 7, 36);
    // The destination rectangle starts at column 1, row 2 and is 4 x 4, reaching the bottom border
    // but not the right one. The value 7 fills the rest and shows any write outside it.
    ASSERT_TRUE(StretchRect(src.D, 0, 0, 2, 2, dst.D, 1, 2, 4, 4, rfNearest));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 2 && y < 6;
            // Each source pixel covers a 2 x 2 square of the rectangle. At x = 3, y = 4 the index
            // is (4 - 2) / 2 * 2 + (3 - 1) / 2 = 3, so 40 is expected.
            const uint8_t expected = inside ? pixels[(y - 2) / 2 * 2 + (x - 1) / 2] : 7;
            EXPECT_EQ(dst.D.Bits[y * 6 + x], expected) << x << "," << y;
        }
    // Another format is converted first; a stretch within one image reads the picture as it was.
    TImage wide(2, 2, ifGray16);
    // Shrinking 2 x 2 to one pixel averages 10, 20, 30 and 40 to 25, and a gray byte becomes
    // 16-bit by a factor of 256.
    ASSERT_TRUE(StretchRect(src.D, 0, 0, 2, 2, wide.D, 0, 0, 1, 1, rfBilinear));
    EXPECT_EQ(PixelAt<uint16_t>(wide.D, 0), 25 * 256);
    // Source and destination overlap in columns 0 and 1. Writing in place from left to right would
    // replace the 100 in column 1 before it was read and give four zeros.
    TImage self(4, 1, ifGray8);
    const uint8_t row[] = {0, 100, 200, 250};
    std::memcpy(self.D.Bits, row, 4);
    ASSERT_TRUE(StretchRect(self.D, 0, 0, 2, 1, self.D, 0, 0, 4, 1, rfNearest));
    EXPECT_EQ(std::vector<uint8_t>(self.D.Bits, self.D.Bits + 4), (std::vector<uint8_t>{0, 0, 100, 100}));
}

TEST(ResizeImage, IndexedImagesKeepTheirPaletteAndUseNearest) {
    TImage image(2, 1, ifIndex8);
    image.D.Bits[0] = 3;
    image.D.Bits[1] = 9;
    image.D.Palette[3] = {1, 2, 3, 255};
    // The pointer is kept as well as the entry, since the resize must hand over the same palette
    // block, not a new one with equal contents.
    const PPalette32 palette = image.D.Palette;
    ASSERT_TRUE(ResizeImage(image.D, 4, 2, rfBicubic));
    EXPECT_EQ(image.D.Palette, palette);
    EXPECT_EQ(image.D.Palette[3], (TColor32Rec{1, 2, 3, 255}));
    // The values are palette indices: blending 3 and 9 would give an index such as 6, whose colour
    // has nothing to do with either. Hence nearest is used although bicubic was asked for.
    EXPECT_EQ(std::vector<uint8_t>(image.D.Bits, image.D.Bits + 8),
              (std::vector<uint8_t>{3, 3, 9, 9, 3, 3, 9, 9}));
}
