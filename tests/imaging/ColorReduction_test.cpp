// Median-cut colour reduction and the conversions to Index8 built on it.
#include "ImagingHelpers.h"

#include "lib/formats/Vantrel.Imaging.Resampling.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ImagingTest;

namespace {

// The result of one run: a palette slot for each pixel, and the palette at its full size, of which
// the first BoxCount() entries hold colours.
struct TReduced {
    std::vector<uint8_t> Indices;
    std::vector<TColor32Rec> Palette;
};

// Runs all stages in one call, from histogram to mapped pixels. Both vectors get their size
// beforehand because Run writes through bare pointers: one index per pixel and AMaxColors palette
// entries. The state belongs to the caller, who can inspect its boxes afterwards.
TReduced Reduce(TColorReduction& AState, const std::vector<TColor32Rec>& APixels, int32_t AMaxColors,
                uint8_t AMask) {
    TReduced r{std::vector<uint8_t>(APixels.size()),
               std::vector<TColor32Rec>(static_cast<size_t>(AMaxColors))};
    AState.Run(static_cast<int64_t>(APixels.size()), reinterpret_cast<const uint8_t*>(APixels.data()),
               r.Indices.data(), ImageFormatInfos[ifA8R8G8B8], ImageFormatInfos[ifIndex8], AMaxColors, AMask,
               r.Palette.data(), TReduceColorsActions::All());
    return r;
}

} // namespace

TEST(ReduceColorsMedianCut, OneColourGivesOneBox) {
    const TColor32Rec colour{1, 2, 3, 4};
    TColorReduction state;
    const TReduced r = Reduce(state, std::vector<TColor32Rec>(9, colour), 256, 0xFF);
    EXPECT_EQ(state.BoxCount(), 1);
    EXPECT_EQ(r.Palette[0], colour);
    // Slots without a box are filled with opaque black, so the check starts after the single used
    // one.
    for (size_t i = 1; i < r.Palette.size(); ++i)
        ASSERT_EQ(r.Palette[i].Color(), 0xFF000000u) << i;
    EXPECT_EQ(r.Indices, std::vector<uint8_t>(9, 0));
}

// Green's extent weighs 1202 against red's 612: of three colours the one apart in green is cut off.
TEST(ReduceColorsMedianCut, CutsTheHeaviestChannelFirst) {
    // The fields run blue, green, red, alpha. Both other colours lie 10 away from base, one in red
    // and one in green, so the channel weights alone decide the cut.
    const TColor32Rec base{50, 100, 100, 255}, redder{50, 100, 110, 255}, greener{50, 110, 100, 255};
    TColorReduction state;
    // Two colours allowed means a single cut, which has to leave base and redder together.
    const TReduced r = Reduce(state, {base, redder, greener, base}, 2, 0xFF);
    EXPECT_EQ(state.BoxCount(), 2);
    EXPECT_EQ(r.Indices[0], r.Indices[1]);
    EXPECT_NE(r.Indices[0], r.Indices[2]);
    // The larger box (three pixels) comes first.
    EXPECT_EQ(r.Indices[0], 0);
    // The second box holds greener alone, so its palette entry is that colour unchanged.
    EXPECT_EQ(r.Palette[1], greener);
}

TEST(ReduceColorsMedianCut, MaskGroupsLowBitsAndWidensTheBounds) {
    TColorReduction state;
    // 0x12 and 0x1F both become 0x10 under the mask 0xF0 and fall into one box. Its upper bound
    // gets the masked bits back, 0x10 | 0x0F = 0x1F, while the palette keeps the masked values,
    // alpha 0xF0 included. Total counts pixels, not distinct colours.
    const TReduced r = Reduce(state, {{0x40, 0x40, 0x12, 0xFF}, {0x40, 0x40, 0x1F, 0xFF}}, 16, 0xF0);
    ASSERT_EQ(state.BoxCount(), 1);
    EXPECT_EQ(state.BoxAt(0).RMin, 0x10);
    EXPECT_EQ(state.BoxAt(0).RMax, 0x1F);
    EXPECT_EQ(state.BoxAt(0).Total, 2);
    EXPECT_EQ(r.Palette[0], (TColor32Rec{0x40, 0x40, 0x10, 0xF0}));
    EXPECT_EQ(r.Indices, (std::vector<uint8_t>{0, 0}));
}

// The process-wide form carries its histogram from call to call: two images, one palette.
TEST(ReduceColorsMedianCut, HistogramAccumulatesOverCalls) {
    const std::vector<TColor32Rec> first{{0, 0, 255, 255}}, second{{255, 0, 0, 255}};
    const TImageFormatInfo* src = ImageFormatInfos[ifA8R8G8B8];
    const TImageFormatInfo* dst = ImageFormatInfos[ifIndex8];
    std::vector<TColor32Rec> palette(4);
    // Not a slot of the four-entry palette, so the mapping call has to overwrite it.
    uint8_t index = 9;
    auto bytes = [](const std::vector<TColor32Rec>& p) { return reinterpret_cast<const uint8_t*>(p.data()); };
    // Starts a fresh histogram and counts the red pixel. No indices or palette are produced yet,
    // hence the null pointers.
    ReduceColorsMedianCut(1, bytes(first), nullptr, src, dst, 4, 0xFF, nullptr,
                          {raCreateHistogram, raUpdateHistogram});
    // Without raCreateHistogram the blue pixel is added to the red one instead of replacing it.
    ReduceColorsMedianCut(1, bytes(second), nullptr, src, dst, 4, 0xFF, nullptr, {raUpdateHistogram});
    // Needs no pixels: the palette is made from the histogram gathered so far, and has to exist
    // before the mapping below.
    ReduceColorsMedianCut(0, nullptr, nullptr, src, dst, 4, 0xFF, palette.data(), {raMakeColorMap});
    ReduceColorsMedianCut(1, bytes(second), &index, src, dst, 4, 0xFF, nullptr, {raMapImage});
    EXPECT_EQ(palette[index], second[0]);
    // Two colours take slots 0 and 1, so 1 - index is the other one. Which comes first is left
    // open.
    EXPECT_NE(palette[1 - index], palette[index]);
    EXPECT_EQ(palette[1 - index], first[0]);
    EXPECT_EQ(palette[2].Color(), 0xFF000000u);
    // An indexed source format is refused with an assertion.
    EXPECT_THROW(ReduceColorsMedianCut(1, bytes(first), &index, ImageFormatInfos[ifIndex8], dst, 4, 0xFF,
                                       nullptr, {raMapImage}),
                 Platform::EAssertionFailed);
}

// An image of at most 256 colours survives Index8 exactly, from the channel and the float forms.
TEST(ConvertImage, ToIndex8KeepsUpTo256Colours) {
    TImage original(64, 32, ifA8R8G8B8);
    std::mt19937 rng(3);
    std::vector<uint32_t> colours(256);
    for (uint32_t& c : colours)
        c = rng();
    // The 2048 pixels draw on 256 colours, alpha included, so the image cannot exceed the palette.
    // The fixed seed repeats the same image on each run.
    for (int32_t i = 0; i < 64 * 32; ++i)
        reinterpret_cast<uint32_t*>(original.D.Bits)[i] = colours[rng() % 256];
    for (TImageFormat format : {ifA8R8G8B8, ifR8G8B8, ifA32R32G32B32F, ifA16B16G16R16}) {
        TImage image;
        ASSERT_TRUE(CloneImage(original.D, image.D));
        ASSERT_TRUE(ConvertImage(image.D, format));
        ASSERT_TRUE(ConvertImage(image.D, ifIndex8));
        ASSERT_TRUE(ConvertImage(image.D, ifA8R8G8B8));
        // R8G8B8 stores no alpha, so the top byte is left out of the comparison for that format.
        const uint32_t alphaMask = format == ifR8G8B8 ? 0x00FFFFFF : 0xFFFFFFFF;
        for (int32_t i = 0; i < 64 * 32; ++i)
            ASSERT_EQ(PixelAt<uint32_t>(image.D, i) & alphaMask, PixelAt<uint32_t>(original.D, i) & alphaMask)
                << GetFormatName(format) << ", pixel " << i;
    }
}

// Each conversion reduces on state of its own, so two threads may convert at once.
TEST(ConvertImage, ToIndex8OnTwoThreadsAtOnce) {
    TImage a(128, 128, ifA8R8G8B8), b(128, 128, ifA8R8G8B8);
    FillRandom(a.D, 1);
    FillRandom(b.D, 2);
    auto reduce = [](const TImageData& AImage, TImageData& AResult) {
        CloneImage(AImage, AResult);
        ConvertImage(AResult, ifIndex8);
    };
    TImage expectA, expectB;
    // The expected results are made one after the other, before any thread starts.
    reduce(a.D, expectA.D);
    reduce(b.D, expectB.D);
    for (int round = 0; round < 4; ++round) {
        TImage gotA, gotB;
        std::thread t1([&] { reduce(a.D, gotA.D); });
        std::thread t2([&] { reduce(b.D, gotB.D); });
        t1.join();
        t2.join();
        // Index8 takes one byte per pixel, hence 128 * 128 bytes; the palette is 256 entries of
        // four bytes.
        ASSERT_EQ(std::memcmp(gotA.D.Bits, expectA.D.Bits, 128 * 128), 0);
        ASSERT_EQ(std::memcmp(gotB.D.Palette, expectB.D.Palette, 256 * 4), 0);
    }
}

TEST(ConvertImage, ToIndex8HonoursTheChannelMask) {
    TImage image(2, 1, ifA8R8G8B8);
    reinterpret_cast<uint32_t*>(image.D.Bits)[0] = 0xFF123456;
    reinterpret_cast<uint32_t*>(image.D.Bits)[1] = 0xFF1A3C5E;
    const int32_t saved = ColorReductionMask;
    // The mask is a global that other conversions read too. It is put back before the assertion
    // below, which would leave the test on failure with the mask still changed.
    ColorReductionMask = 0xF0;
    const bool converted = ConvertImage(image.D, ifIndex8);
    ColorReductionMask = saved;
    ASSERT_TRUE(converted);
    EXPECT_EQ(image.D.Bits[0], image.D.Bits[1]);
    // Masking each byte with 0xF0 turns both 0xFF123456 and 0xFF1A3C5E into 0xF0103050, so the two
    // pixels share one slot.
    EXPECT_EQ(image.D.Palette[0].Color(), 0xF0103050u);
}
