/*
 * Checks image creation, cloning, conversion, resizing, rectangle copies and the helper functions
 * against exact bytes, sizes and messages, worked out by hand or by a slower reference loop. A
 * test typically fills an image record, passes it to the operation and reads the result back as
 * raw memory or single pixels; block-compressed results are decoded from a clone first, so the
 * encoded image stays available for the next step. Invalid image records must give False, while
 * broken arguments must raise, and separate tests hold the two apart. The tests share the
 * library's start-up and otherwise build their own images.
 */
#include "ImagingHelpers.h"

#include "lib/formats/Vantrel.Imaging.Utility.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using namespace ImagingTest;

namespace {

// The library is started once for the whole test program, as the engine's start-up does.
class TImagingEnvironment : public ::testing::Environment {
public:
    // googletest calls this before the first test and TearDown after the last. The registration
    // below runs during static initialisation, ahead of the test run, and hands ownership to
    // googletest, so the pointer must not be deleted here.
    void SetUp() override { InitializeImaging(); }
    void TearDown() override { FinalizeImaging(); }
};
::testing::Environment* const ImagingEnvironment =
    ::testing::AddGlobalTestEnvironment(new TImagingEnvironment);

// Block formats round the sides up to multiples of four before the byte count is taken: 2x2 in
// ifDXT1 is stored as 4x4, one block of 8 bytes, and 6x6 in ifDXT5 as 8x8, four blocks of 16.
// Other formats keep their sides, so 7x3 at 16 bytes a pixel gives 336. ifDefault is stored as
// ifA8R8G8B8.
TEST(NewImage, SizesFormatsAndBlockRounding) {
    struct TCase {
        int32_t W, H;
        TImageFormat Format;
        int32_t Width, Height;
        TImageFormat Stored;
        int32_t Size;
    } cases[] = {
        {2, 2, ifDXT1, 4, 4, ifDXT1, 8},     {3, 5, ifDefault, 3, 5, ifA8R8G8B8, 60},
        {5, 3, ifBTC, 8, 4, ifBTC, 8},       {6, 6, ifDXT5, 8, 8, ifDXT5, 64},
        {1, 1, ifIndex8, 1, 1, ifIndex8, 1}, {7, 3, ifA32B32G32R32F, 7, 3, ifA32B32G32R32F, 336},
        {3, 1, ifR8G8B8, 3, 1, ifR8G8B8, 9}, {2, 3, ifATI1N, 4, 4, ifATI1N, 8},
    };
    // Besides the sizes, a new image must have zeroed pixels, and a palette exactly when its
    // format is ifIndex8. Other tests lean on the zeroing when they expect untouched pixels to be
    // 0.
    for (const TCase& c : cases) {
        SCOPED_TRACE(GetFormatName(c.Format));
        TImage image;
        ASSERT_TRUE(NewImage(c.W, c.H, c.Format, image.D));
        EXPECT_EQ(image.D.Width, c.Width);
        EXPECT_EQ(image.D.Height, c.Height);
        EXPECT_EQ(image.D.Format, c.Stored);
        EXPECT_EQ(image.D.Size, c.Size);
        EXPECT_EQ(image.D.Palette != nullptr, c.Format == ifIndex8);
        EXPECT_TRUE(std::all_of(image.D.Bits, image.D.Bits + image.D.Size, [](uint8_t b) { return b == 0; }));
    }
}

// The byte count has to fit a signed 32-bit size. 65536 x 65536 x 4 is 2 to the power 34, far
// beyond it, and in the ifDXT5 case rounding the width up to a multiple of four already gives
// 2147483648, one more than the type holds.
TEST(NewImage, RefusesByteCountsBeyondSizeAndKeepsTheOldImage) {
    TImage image(2, 2, ifA8R8G8B8);
    // Copies the record with its pointers, not the pixels. The comparison after the failed call
    // therefore shows that the old buffer was neither replaced nor its description altered.
    const TImageData before = image.D;
    for (auto [w, h, f] :
         {std::tuple{65536, 65536, ifA8R8G8B8}, std::tuple{2147483647, 2147483647, ifA32R32G32B32F},
          std::tuple{2147483647, 8, ifDXT5}}) {
        try {
            NewImage(w, h, f, image.D);
            FAIL() << "refused size accepted";
        } catch (const EImagingError& e) {
            const std::string prefix =
                "Error while creating image data with params: Width=" + std::to_string(w) +
                " Height=" + std::to_string(h) + " Format=" + GetFormatName(f) + ". Exception Message: ";
            // The text after the prefix comes from the underlying error, so just the part built
            // from the arguments is compared.
            EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
        }
        EXPECT_EQ(std::memcmp(&before, &image.D, sizeof before), 0);
    }
}

// Arguments that no caller may pass raise an assertion failure instead of returning False: sides
// below 1, unlisted formats, channel numbers outside 0 to 3, null palettes. The image itself is
// valid throughout, so it cannot be the cause.
TEST(Preconditions, RaiseAssertionFailures) {
    TImage image(2, 2, ifA8R8G8B8);
    TColor32Rec entry;
    const std::vector<std::function<void()>> broken = {
        [&] { NewImage(0, 1, ifA8R8G8B8, image.D); },
        [&] { NewImage(1, -1, ifA8R8G8B8, image.D); },
        [&] { NewImage(1, 1, ifUnknown, image.D); },
        [&] { NewImage(1, 1, static_cast<TImageFormat>(2), image.D); },
        [&] { ConvertImage(image.D, static_cast<TImageFormat>(226)); },
        [&] { ResizeImage(image.D, 0, 4, rfNearest); },
        [&] { SwapChannels(image.D, 0, 4); },
        [&] { SwapChannels(image.D, -1, 2); },
        [&] { FindColor(nullptr, 1, 0); },
        [&] { FillGrayscalePalette(nullptr, 1); },
        [&] { SwapChannelsOfPalette(&entry, 1, 0, 5); },
    };
    // The closures run here, one at a time, so a failure names the index of the broken call in the
    // list.
    for (size_t i = 0; i < broken.size(); ++i)
        EXPECT_THROW(broken[i](), Platform::EAssertionFailed) << "case " << i;
}

// Every Boolean operation given an invalid image returns False and touches nothing.
TEST(InvalidImages, OperationsReturnFalseAndLeaveArgumentsAlone) {
    // The bad records point at static memory that the library did not allocate. An operation that
    // tried to release a bad record's pixels or palette would be freeing memory it does not own.
    static uint8_t bytes[64];
    static TColor32Rec palette[256];
    // Each record has its own defect. A size of 15 misses 2 x 2 x 4 = 16 by one byte; sides of -2
    // multiply to the right size and must still be refused; the ifIndex8 record lacks only its
    // palette; the last has zero sides.
    const TImageData invalid[] = {
        {},
        {2, 2, ifA8R8G8B8, 15, bytes, nullptr},
        {2, 2, static_cast<TImageFormat>(2), 16, bytes, nullptr},
        {2, 2, static_cast<TImageFormat>(300), 16, bytes, nullptr},
        {2, 2, ifA8R8G8B8, 16, nullptr, nullptr},
        {-2, -2, ifA8R8G8B8, 16, bytes, nullptr},
        {2, 2, ifIndex8, 4, bytes, nullptr},
        {0, 0, ifA8R8G8B8, 0, bytes, palette},
    };
    using TOp = std::function<bool(TImageData&, TImageData&)>;
    // CopyRect and StretchRect appear twice, with the bad image as source and then as destination,
    // because both ends need the check before anything is written.
    const std::vector<TOp> ops = {
        [](TImageData& bad, TImageData& good) { return CloneImage(bad, good); },
        [](TImageData& bad, TImageData&) { return ConvertImage(bad, ifR8G8B8); },
        [](TImageData& bad, TImageData&) { return FlipImage(bad); },
        [](TImageData& bad, TImageData&) { return ResizeImage(bad, 3, 3, rfBilinear); },
        [](TImageData& bad, TImageData&) { return SwapChannels(bad, 0, 2); },
        [](TImageData& bad, TImageData& good) { return CopyRect(bad, 0, 0, 2, 2, good, 0, 0); },
        [](TImageData& bad, TImageData& good) { return CopyRect(good, 0, 0, 2, 2, bad, 0, 0); },
        [](TImageData& bad, TImageData& good) {
            // The target is 3x3 against a 2x2 source, so this is a real stretch rather than the
            // equal-size case that acts as a plain copy.
            return StretchRect(bad, 0, 0, 2, 2, good, 0, 0, 3, 3, rfNearest);
        },
        [](TImageData& bad, TImageData& good) {
            return StretchRect(good, 0, 0, 2, 2, bad, 0, 0, 3, 3, rfNearest);
        },
    };
    TImage good(3, 3, ifA8R8G8B8);
    FillRandom(good.D, 7);
    const std::vector<uint8_t> goodBits(good.D.Bits, good.D.Bits + good.D.Size);
    for (size_t i = 0; i < std::size(invalid); ++i) {
        for (size_t k = 0; k < ops.size(); ++k) {
            SCOPED_TRACE("invalid image " + std::to_string(i) + ", operation " + std::to_string(k));
            // Works on a copy, which leaves invalid[i] as the reference for spotting a changed
            // field.
            TImageData bad = invalid[i];
            const TImageData goodBefore = good.D;
            std::array<uint8_t, sizeof bytes> bytesBefore;
            std::memcpy(bytesBefore.data(), bytes, sizeof bytes);
            EXPECT_FALSE(ops[k](bad, good.D));
            EXPECT_EQ(std::memcmp(&bad, &invalid[i], sizeof bad), 0);
            EXPECT_EQ(std::memcmp(&good.D, &goodBefore, sizeof goodBefore), 0);
            EXPECT_EQ(std::memcmp(bytes, bytesBefore.data(), sizeof bytes), 0);
            // Comparing the records proves only that the pointers stayed; the good image's pixels
            // need this separate comparison with the bytes saved before the loop.
            EXPECT_TRUE(std::equal(goodBits.begin(), goodBits.end(), good.D.Bits));
        }
        EXPECT_FALSE(TestImage(invalid[i]));
        // Describing a bad image must return text rather than raise, so that it can be used while
        // reporting an error.
        EXPECT_NE(
            ImageToStr(invalid[i]).find("Access violation encountered when getting info on image at address"),
            std::string::npos);
    }
    // An empty array does not count as valid, and one bad image is enough to fail an array that
    // also holds good ones.
    EXPECT_FALSE(TestImagesInArray({}));
    EXPECT_FALSE(TestImagesInArray({good.D, invalid[1]}));
    EXPECT_TRUE(TestImagesInArray({good.D, good.D}));
}

// The target starts with a different size and format, so the clone has to replace the whole
// record. Comparing the pointers as well as the bytes proves the copy is deep; with shared buffers
// both destructors would free the same memory.
TEST(CloneImage, CopiesPixelsAndPaletteIntoFreshMemory) {
    TImage source(3, 2, ifIndex8);
    FillRandom(source.D, 1);
    FillGrayscalePalette(source.D.Palette, 256);
    TImage clone(5, 5, ifR16G16B16); // freed by the clone
    ASSERT_TRUE(CloneImage(source.D, clone.D));
    EXPECT_EQ(clone.D.Format, ifIndex8);
    EXPECT_EQ(clone.D.Size, 6);
    EXPECT_NE(clone.D.Bits, source.D.Bits);
    EXPECT_NE(clone.D.Palette, source.D.Palette);
    EXPECT_EQ(std::memcmp(clone.D.Bits, source.D.Bits, 6), 0);
    EXPECT_EQ(std::memcmp(clone.D.Palette, source.D.Palette, 256 * 4), 0);

    // A record that shares the source's pixels is overwritten, not released (the source keeps them).
    TImage sharing;
    // Both records now own the same pixel buffer on paper. The palette is cleared so that the
    // pixels alone are shared, and the format becomes ifGray8 because ifIndex8 without a palette
    // is invalid. After the clone each record has its own buffer and can be released separately.
    sharing.D = source.D;
    sharing.D.Palette = nullptr;
    sharing.D.Format = ifGray8;
    ASSERT_TRUE(CloneImage(source.D, sharing.D));
    EXPECT_NE(sharing.D.Bits, source.D.Bits);
    EXPECT_TRUE(TestImage(source.D));

    // Cloning an image onto itself succeeds and leaves the record as it was; releasing the target
    // first would destroy the source.
    const TImageData before = source.D;
    EXPECT_TRUE(CloneImage(source.D, source.D));
    EXPECT_EQ(std::memcmp(&before, &source.D, sizeof before), 0);
}

// Formats that differ just in the order of red and blue have equal sizes, so the conversion
// exchanges two channels and keeps the buffer. The pixel 1, 2, 3, 4 becomes 3, 2, 1, 4, with green
// and alpha in place.
TEST(ConvertImage, TwinFormatsSwapRedAndBlueInPlace) {
    TImage image(2, 1, ifA16R16G16B16);
    const uint16_t words[] = {1, 2, 3, 4, 5, 6, 7, 8}; // B, G, R, A per pixel
    std::memcpy(image.D.Bits, words, sizeof words);
    uint8_t* const bits = image.D.Bits;
    ASSERT_TRUE(ConvertImage(image.D, ifA16B16G16R16));
    EXPECT_EQ(image.D.Bits, bits);
    EXPECT_EQ(image.D.Format, ifA16B16G16R16);
    const uint16_t expected[] = {3, 2, 1, 4, 7, 6, 5, 8};
    EXPECT_EQ(std::memcmp(image.D.Bits, expected, sizeof expected), 0);

    TImage floats(1, 1, ifA32R32G32B32F);
    const float f[] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::memcpy(floats.D.Bits, f, sizeof f);
    ASSERT_TRUE(ConvertImage(floats.D, ifA32B32G32R32F));
    EXPECT_EQ(PixelAt<float>(floats.D, 0), 0.75f);
    EXPECT_EQ(PixelAt<float>(floats.D, 2), 0.25f);

    // Converting to the format the image already has returns True without touching the record.
    const TImageData before = image.D;
    EXPECT_TRUE(ConvertImage(image.D, ifA16B16G16R16));
    EXPECT_EQ(std::memcmp(&before, &image.D, sizeof before), 0);
}

// The Into forms give the in-place operations' bytes and keep the target's memory from one call to
// the next while the target's format and size stay.
TEST(ConvertImageInto, SameBytesAsConvertImageIntoKeptMemory) {
    // The list mixes float, packed, gray and block targets with the source's own format. The 13x7
    // source is deliberately not a multiple of four, so ifDXT1 also has to grow it to 16x8.
    const TImageFormat targets[] = {ifA32B32G32R32F, ifR8G8B8, ifR5G6B5, ifGray8, ifA8R8G8B8, ifDXT1};
    TImage source(13, 7, ifA8R8G8B8);
    FillRandom(source.D, 5);
    for (const TImageFormat format : targets) {
        SCOPED_TRACE(GetFormatName(format));
        TImage expected;
        ASSERT_TRUE(CloneImage(source.D, expected.D));
        ASSERT_TRUE(ConvertImage(expected.D, format));
        TImage into;
        ASSERT_TRUE(ConvertImageInto(source.D, format, into.D));
        ASSERT_EQ(into.D.Size, expected.D.Size);
        EXPECT_EQ(std::memcmp(into.D.Bits, expected.D.Bits, size_t(expected.D.Size)), 0);
        // Remembers the buffer from the first call; a second call with the same format and size
        // should write into it again.
        const uint8_t* kept = into.D.Bits;
        ASSERT_TRUE(ConvertImageInto(source.D, format, into.D));
        TImageFormatInfo info;
        ASSERT_TRUE(GetImageFormatInfo(format, info));
        // Reuse of the buffer is not required for block formats or for the source's own format, so
        // the pointer check leaves them out. The bytes are compared in either case.
        if (!info.IsSpecial && format != ifA8R8G8B8) {
            EXPECT_EQ(into.D.Bits, kept);
        }
        EXPECT_EQ(std::memcmp(into.D.Bits, expected.D.Bits, size_t(expected.D.Size)), 0);
    }
    TImage into;
    // When the source grows from 13x7 to 20x9, the kept target no longer fits and must be
    // replaced. At 16 bytes a pixel the new size is 2880.
    ASSERT_TRUE(ConvertImageInto(source.D, ifA32B32G32R32F, into.D));
    TImage larger(20, 9, ifA8R8G8B8);
    FillRandom(larger.D, 6);
    ASSERT_TRUE(ConvertImageInto(larger.D, ifA32B32G32R32F, into.D));
    EXPECT_EQ(into.D.Width, 20);
    EXPECT_EQ(into.D.Size, 20 * 9 * 16);
}

// Going from 16x12 to 7x21 shrinks one side and enlarges the other, so a single call takes each
// filter through both directions.
TEST(ResizeImageInto, SameBytesAsResizeImageIntoKeptMemory) {
    TImage source(16, 12, ifA8R8G8B8);
    FillRandom(source.D, 9);
    for (const TResizeFilter filter : {rfNearest, rfBilinear, rfBicubic}) {
        TImage expected;
        ASSERT_TRUE(CloneImage(source.D, expected.D));
        ASSERT_TRUE(ResizeImage(expected.D, 7, 21, filter));
        TImage into;
        ASSERT_TRUE(ResizeImageInto(source.D, 7, 21, filter, into.D));
        const uint8_t* kept = into.D.Bits;
        ASSERT_TRUE(ResizeImageInto(source.D, 7, 21, filter, into.D));
        EXPECT_EQ(into.D.Bits, kept);
        ASSERT_EQ(into.D.Size, expected.D.Size);
        EXPECT_EQ(std::memcmp(into.D.Bits, expected.D.Bits, size_t(expected.D.Size)), 0) << int(filter);
    }
}

// A row is 2 pixels of 3 bytes, so the rows hold bytes 0 to 5, 6 to 11 and 12 to 17. The outer two
// change places and the middle one, having no partner, stays.
TEST(FlipImage, ExchangesRowsAroundTheMiddle) {
    TImage image(2, 3, ifR8G8B8);
    for (int i = 0; i < image.D.Size; ++i)
        image.D.Bits[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(FlipImage(image.D));
    const uint8_t expected[] = {12, 13, 14, 15, 16, 17, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(image.D.Bits, expected, sizeof expected), 0);
}

// CopyRect against a per-pixel reference: a destination pixel takes the source pixel at the same
// offset inside the rectangle when that lies in the source; nothing else changes.
TEST(CopyRect, MatchesPerPixelReferenceOverAGridOfRectangles) {
    // Pixel i holds i + 1, so a copied value tells which source pixel it came from and cannot be
    // mistaken for the background.
    TImage src(4, 3, ifA8R8G8B8);
    for (int i = 0; i < 12; ++i) {
        const uint32_t value = static_cast<uint32_t>(i + 1);
        std::memcpy(src.D.Bits + 4 * i, &value, 4);
    }
    TImage dst(5, 4, ifA8R8G8B8);
    const std::vector<uint32_t> blank(20, 0xEEEEEEEE);
    // The positions reach past both edges of both images, and size 0 is included. Seven positions
    // on four axes with four widths and heights give 38416 cases.
    const int positions[] = {-6, -2, -1, 0, 1, 3, 6};
    const int sizes[] = {0, 1, 3, 6};
    for (int sx : positions)
        for (int sy : positions)
            for (int w : sizes)
                for (int h : sizes)
                    for (int dx : positions)
                        for (int dy : positions) {
                            std::memcpy(dst.D.Bits, blank.data(), 80);
                            std::vector<uint32_t> expected = blank;
                            bool copied = false;
                            for (int y = 0; y < 4; ++y)
                                for (int x = 0; x < 5; ++x) {
                                    // u and v are offsets inside the rectangle, px and py the
                                    // source pixel they select. With sx = -1, w = 3 and dx = 1,
                                    // destination column 1 maps to source column -1 and is
                                    // skipped, while columns 2 and 3 take source columns 0 and 1.
                                    const int u = x - dx, v = y - dy;
                                    const int px = sx + u, py = sy + v;
                                    if (u >= 0 && u < w && v >= 0 && v < h && px >= 0 && px < 4 && py >= 0 &&
                                        py < 3) {
                                        expected[static_cast<size_t>(y * 5 + x)] =
                                            static_cast<uint32_t>(py * 4 + px + 1);
                                        copied = true;
                                    }
                                }
                            // CopyRect answers True exactly when at least one pixel landed, so a
                            // rectangle clipped to nothing, or of zero size, gives False.
                            ASSERT_EQ(CopyRect(src.D, sx, sy, w, h, dst.D, dx, dy), copied)
                                << sx << "," << sy << " " << w << "x" << h << " to " << dx << "," << dy;
                            ASSERT_EQ(std::memcmp(dst.D.Bits, expected.data(), 80), 0)
                                << sx << "," << sy << " " << w << "x" << h << " to " << dx << "," << dy;
                        }
}

TEST(CopyRect, ConvertsTheSourceAndCopiesWithinOneImage) {
    TImage src(2, 2, ifR8G8B8);
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::memcpy(src.D.Bits, rgb, sizeof rgb);
    TImage dst(3, 1, ifA8R8G8B8);
    ASSERT_TRUE(CopyRect(src.D, 1, 1, 1, 1, dst.D, 2, 0));
    // The source pixel at 1,1 has the bytes 10, 11, 12 as blue, green, red. It arrives as
    // 0xFF0C0B0A, with alpha filled in as 255, and the source stays in its own format.
    EXPECT_EQ(PixelAt<uint32_t>(dst.D, 2), 0xFF0C0B0Au);
    EXPECT_EQ(std::memcmp(src.D.Bits, rgb, sizeof rgb), 0);

    // Rows 0..2 moved one row down inside the same image.
    TImage image(1, 4, ifGray8);
    const uint8_t column[] = {1, 2, 3, 4};
    std::memcpy(image.D.Bits, column, 4);
    ASSERT_TRUE(CopyRect(image.D, 0, 0, 1, 3, image.D, 0, 1));
    // Copying the rows from the top down would overwrite row 1 before it was read and end in 1, 1,
    // 1, 1, so overlapping rows need the order that reads them first.
    const uint8_t moved[] = {1, 1, 2, 3};
    EXPECT_EQ(std::memcmp(image.D.Bits, moved, 4), 0);
}

TEST(StretchRect, EqualSizesCopyLikeCopyRect) {
    TImage src(4, 4, ifA8R8G8B8);
    FillRandom(src.D, 3);
    TImage a(4, 4, ifA8R8G8B8), b(4, 4, ifA8R8G8B8);
    ASSERT_TRUE(CopyRect(src.D, 0, 0, 4, 4, a.D, -2, -2));
    // A filter is named, but equal source and destination sizes must give the exact pixels without
    // any filtering.
    ASSERT_TRUE(StretchRect(src.D, 0, 0, 4, 4, b.D, -2, -2, 4, 4, rfBicubic));
    EXPECT_EQ(std::memcmp(a.D.Bits, b.D.Bits, 64), 0);
    // Only the source's lower-right 2x2 part lands, in the destination's corner.
    EXPECT_EQ(PixelAt<uint32_t>(a.D, 0), PixelAt<uint32_t>(src.D, 10));
    // The destination starts at -2,-2, so its pixel 1,1 takes source pixel 3,3, which is index 15.
    // Pixel 2,0 would need source column 4, which does not exist, so it keeps the zero of a new
    // image.
    EXPECT_EQ(PixelAt<uint32_t>(a.D, 5), PixelAt<uint32_t>(src.D, 15));
    EXPECT_EQ(PixelAt<uint32_t>(a.D, 2), 0u);
}

// Channels are numbered 0 blue, 1 green, 2 red and 3 alpha in whatever way a format stores them.
// The bytes 10, 20, 30, 40 become 30, 20, 10, 40 after the first swap and 30, 40, 10, 20 after the
// second.
TEST(SwapChannels, EveryFormatFamily) {
    TImage argb(1, 1, ifA8R8G8B8);
    argb.D.Bits[0] = 10, argb.D.Bits[1] = 20, argb.D.Bits[2] = 30, argb.D.Bits[3] = 40;
    ASSERT_TRUE(SwapChannels(argb.D, 0, 2));
    ASSERT_TRUE(SwapChannels(argb.D, 3, 1));
    EXPECT_EQ(PixelAt<uint32_t>(argb.D, 0), 0x140A281Eu); // A 20, R 10, G 40, B 30

    // An indexed image holds its colours in the palette, so the swap has to happen there and not
    // in the pixel indexes.
    TImage indexed(2, 1, ifIndex8);
    indexed.D.Palette[0] = {1, 2, 3, 4};
    ASSERT_TRUE(SwapChannels(indexed.D, 0, 3));
    EXPECT_EQ(indexed.D.Palette[0], (TColor32Rec{4, 2, 3, 1}));

    // Gray with alpha has two stored channels; here channel 0 stands for the gray and channel 3
    // for the alpha.
    TImage grayAlpha(1, 1, ifA8Gray8);
    grayAlpha.D.Bits[0] = 200, grayAlpha.D.Bits[1] = 17;
    ASSERT_TRUE(SwapChannels(grayAlpha.D, 3, 0));
    EXPECT_EQ(grayAlpha.D.Bits[0], 17);
    EXPECT_EQ(grayAlpha.D.Bits[1], 200);

    // The four 4-bit fields of 0x1234 are alpha 1, red 2, green 3, blue 4. Exchanging blue and
    // alpha gives 0x4231.
    TImage packed(1, 1, ifA4R4G4B4);
    const uint16_t p = 0x1234;
    std::memcpy(packed.D.Bits, &p, 2);
    ASSERT_TRUE(SwapChannels(packed.D, 0, 3));
    EXPECT_EQ(PixelAt<uint16_t>(packed.D, 0), 0x4231);

    // These values are exact in half precision, so plain equality holds after the round trip.
    TImage half(1, 1, ifA16R16G16B16F);
    const uint16_t h[] = {FloatToHalf(0.5f), FloatToHalf(0.25f), FloatToHalf(2.0f), FloatToHalf(1.0f)};
    std::memcpy(half.D.Bits, h, sizeof h);
    ASSERT_TRUE(SwapChannels(half.D, 1, 2));
    EXPECT_EQ(HalfToFloat(PixelAt<uint16_t>(half.D, 1)), 2.0f);
    EXPECT_EQ(HalfToFloat(PixelAt<uint16_t>(half.D, 2)), 0.25f);

    // Swapping a channel with itself is answered with False, unlike a channel number out of range,
    // which raises.
    EXPECT_FALSE(SwapChannels(argb.D, 2, 2));
}

// Operations on block images decode, work on the pixels and encode again.
TEST(BlockImages, FlipCopyAndSwapReEncode) {
    // Two-colour blocks of 5:6:5-exact colours survive encoding exactly.
    const TColor32Rec top{0, 0, 255, 255}, bottom{255, 0, 0, 255};
    // The colour changes after row 3, on a block border, so each 4x4 block is one solid colour and
    // no block mixes the two.
    TImage plain(8, 8, ifA8R8G8B8);
    for (int32_t i = 0; i < 64; ++i)
        reinterpret_cast<TColor32Rec*>(plain.D.Bits)[i] = i < 32 ? top : bottom;
    TImage dxt;
    ASSERT_TRUE(CloneImage(plain.D, dxt.D));
    ASSERT_TRUE(ConvertImage(dxt.D, ifDXT5));
    ASSERT_EQ(dxt.D.Size, 64);

    ASSERT_TRUE(FlipImage(dxt.D));
    EXPECT_EQ(dxt.D.Format, ifDXT5);
    TImage check;
    ASSERT_TRUE(CloneImage(dxt.D, check.D));
    ASSERT_TRUE(ConvertImage(check.D, ifA8R8G8B8));
    EXPECT_EQ(PixelAt<TColor32Rec>(check.D, 0), bottom);
    EXPECT_EQ(PixelAt<TColor32Rec>(check.D, 63), top);

    // The flip left blue at the top, so exchanging blue and red must turn pixel 0 into the red
    // named top.
    ASSERT_TRUE(SwapChannels(dxt.D, 0, 2));
    ASSERT_TRUE(CloneImage(dxt.D, check.D));
    ASSERT_TRUE(ConvertImage(check.D, ifA8R8G8B8));
    EXPECT_EQ(PixelAt<TColor32Rec>(check.D, 0), top);

    TImage green(4, 4, ifA8R8G8B8);
    for (int32_t i = 0; i < 16; ++i)
        reinterpret_cast<TColor32Rec*>(green.D.Bits)[i] = {0, 255, 0, 255};
    // Writes the lower right block. Pixel 63 must turn green while pixel 0, in another block,
    // survives the second encoding unchanged.
    ASSERT_TRUE(CopyRect(green.D, 0, 0, 4, 4, dxt.D, 4, 4));
    EXPECT_EQ(dxt.D.Format, ifDXT5);
    ASSERT_TRUE(CloneImage(dxt.D, check.D));
    ASSERT_TRUE(ConvertImage(check.D, ifA8R8G8B8));
    EXPECT_EQ(PixelAt<TColor32Rec>(check.D, 63), (TColor32Rec{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt<TColor32Rec>(check.D, 0), top);

    // Block to block goes through the pixels too; ATI1N keeps gray.
    ASSERT_TRUE(ConvertImage(dxt.D, ifATI1N));
    // Four blocks of 8 bytes. Pure green at the customary weight of 0.587 is 149.7, which rounds
    // to the 150 expected below.
    EXPECT_EQ(dxt.D.Size, 32);
    ASSERT_TRUE(ConvertImage(dxt.D, ifGray8));
    EXPECT_EQ(dxt.D.Bits[63], 150); // the gray of pure green
}

TEST(BlockImages, SidesGrowToMultiplesOfFourByStretching) {
    TImage image(6, 6, ifA8R8G8B8);
    for (int32_t i = 0; i < 36; ++i)
        reinterpret_cast<TColor32Rec*>(image.D.Bits)[i] =
            i % 6 < 3 ? TColor32Rec{0, 0, 255, 255} : TColor32Rec{255, 0, 0, 255};
    // Three red and three blue columns stretch to four and four, which puts the colour change on a
    // block border and keeps the colours exact. Padding on the right would have left it after
    // column 2.
    ASSERT_TRUE(ConvertImage(image.D, ifDXT5));
    EXPECT_EQ(image.D.Width, 8);
    EXPECT_EQ(image.D.Height, 8);
    ASSERT_TRUE(ConvertImage(image.D, ifA8R8G8B8));
    // The left half stays red, the right half blue: stretched, not bordered.
    EXPECT_EQ(PixelAt<TColor32Rec>(image.D, 3), (TColor32Rec{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt<TColor32Rec>(image.D, 4), (TColor32Rec{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt<TColor32Rec>(image.D, 63), (TColor32Rec{255, 0, 0, 255}));
}

// An exact match is looked for first, then the smallest distance, and of equally near entries the
// lower index wins. Blue 9 lies 1 away from both entry 0 and entry 2 and yields 0.
TEST(FindColor, ExactFirstThenNearest) {
    TColor32Rec transparentBlack[1] = {{0, 0, 0, 0}};
    // White is as far from transparent black as a colour can be and yields -1, so callers must
    // expect -1 even from a palette that is not empty. Opaque black differs in alpha alone and
    // does find the entry.
    EXPECT_EQ(FindColor(transparentBlack, 1, 0xFFFFFFFF), -1);
    EXPECT_EQ(FindColor(transparentBlack, 1, 0xFF000000), 0);
    TColor32Rec palette[] = {{10, 10, 10, 255}, {12, 10, 10, 255}, {8, 10, 10, 255}, {11, 10, 10, 255}};
    EXPECT_EQ(FindColor(palette, 4, palette[3].Color()), 3);
    EXPECT_EQ(FindColor(palette, 4, TColor32Rec{9, 10, 10, 255}.Color()), 0); // 0 and 2 equally near
    EXPECT_EQ(FindColor(palette, 4, TColor32Rec{13, 10, 10, 255}.Color()), 1);
    // A count of zero gives -1 when the pointer is valid; a null palette raises instead.
    EXPECT_EQ(FindColor(palette, 0, 0), -1);
}

// 2048 pixels of 4 bytes are exactly 8192 bytes, the last size printed in bytes. One byte more is
// printed as 8 KiB, with the fraction dropped.
TEST(ImageToStr, SizeInBytesUpTo8192ThenKiB) {
    TImage small(2048, 1, ifA8R8G8B8), large(8193, 1, ifGray8);
    const std::string a = ImageToStr(small.D), b = ImageToStr(large.D);
    EXPECT_EQ(a, Platform::Format(
                     "Image @%p info: Width = 2048px, Height = 1px, Format = A8R8G8B8, Size = 8,192 B, "
                     "Bits @%p, Palette @%p.",
                     {static_cast<const void*>(&small.D), static_cast<const void*>(small.D.Bits), nullptr}));
    EXPECT_NE(b.find("Width = 8193px, Height = 1px, Format = Gray8, Size = 8 KiB, Bits @"),
              std::string::npos);
}

TEST(RaiseImaging, AppendsTheCaughtMessageVerbatim) {
    try {
        try {
            throw Platform::EOSError("cannot open \"100%s %d %n done.dds\"");
        } catch (...) {
            // Raised inside a handler, the message gains the text of the exception being handled.
            // That text contains format marks of its own, so it has to be appended after
            // formatting and not run through it.
            RaiseImaging("Error while loading %s at %d.", {"a.dds", 3});
        }
    } catch (const EImagingError& e) {
        EXPECT_STREQ(
            e.what(),
            "Error while loading a.dds at 3. Exception Message: cannot open \"100%s %d %n done.dds\"");
    }
    try {
        // No exception is being handled here, so no suffix is added, and the doubled percent sign
        // prints as one.
        RaiseImaging("No handler: %d%%", {50});
    } catch (const EImagingError& e) {
        EXPECT_STREQ(e.what(), "No handler: 50%");
    }
}

TEST(Palettes, GrayscaleAndNames) {
    TColor32Rec palette[256];
    FillGrayscalePalette(palette, 256);
    EXPECT_EQ(palette[0], (TColor32Rec{0, 0, 0, 255}));
    EXPECT_EQ(palette[200], (TColor32Rec{200, 200, 200, 255}));
    EXPECT_EQ(GetFormatName(ifA32B32G32R32F), "A32B32G32R32F");
    EXPECT_EQ(GetFormatName(ifDefault), "A8R8G8B8");
    EXPECT_EQ(GetFormatName(static_cast<TImageFormat>(11)), "Unknown and unsupported format");
    TImageFormatInfo info;
    // Starts from a nonzero value to show that a failed lookup clears the record rather than
    // leaving old data in it.
    info.BytesPerPixel = 99;
    EXPECT_FALSE(GetImageFormatInfo(static_cast<TImageFormat>(500), info));
    EXPECT_EQ(info.BytesPerPixel, 0);
    ASSERT_TRUE(GetImageFormatInfo(ifR5G6B5, info));
    EXPECT_EQ(info.BytesPerPixel, 2);
    EXPECT_EQ(IffFormat(true, ifGray8, ifGray16), ifGray8);
    EXPECT_EQ(IffFormat(false, ifGray8, ifGray16), ifGray16);
}

// An empty mask matches any name, and question marks left over at the end of a mask may match
// nothing: "a?" accepts "a", but "a?x" does not. Ignoring case also has to work for letters
// outside ASCII.
TEST(Utility, FileMasksAndExtensions) {
    struct TCase {
        const char* Name;
        const char* Mask;
        bool CaseSensitive, Match;
    } cases[] = {
        {"photo.DDS", "*.dds", false, true},
        {"photo.DDS", "*.dds", true, false},
        {"a", "a?", true, true},
        {"a", "a?x", true, false},
        {"abc", "", true, true},
        {"abc", "a**c", true, true},
        {"abc", "*", true, true},
        {"", "*?", true, true},
        {"ab", "?", true, false},
        {"x.tga.bak", "*.tga", true, false},
        {"aXbXc", "*X*c", true, true},
        {"äB.dds", "Äb.*", false, true},
        {"abc", "a*b", true, false},
        {"texture", "t?x*e", true, true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MatchFileNameMask(c.Name, c.Mask, c.CaseSensitive), c.Match) << c.Name << " " << c.Mask;
    // Many stars stay fast.
    EXPECT_FALSE(MatchFileNameMask(std::string(3000, 'a'), std::string(40, '*') + "b", true));

    EXPECT_EQ(GetFileExt("dir/x.dds"), "dds");
    // A name ending in a dot yields the dot itself, which tells it apart from a name without an
    // extension. Dots in folder names do not count.
    EXPECT_EQ(GetFileExt("x."), ".");
    EXPECT_EQ(GetFileExt("dir.d/x"), "");
}

// The larger side sets the number of levels, halving with the fraction dropped: 5, 2, 1 makes
// three. A side of 0 gives none. A volume adds up its depth at each level, never below 1, so depth
// 4 over three levels is 4 + 2 + 1, and a sum too large for 32 bits stops at 2147483647.
TEST(Utility, LevelCounts) {
    EXPECT_EQ(GetNumMipMapLevels(256, 64), 9);
    EXPECT_EQ(GetNumMipMapLevels(1, 1), 1);
    EXPECT_EQ(GetNumMipMapLevels(0, 8), 0);
    EXPECT_EQ(GetNumMipMapLevels(5, 1), 3);
    EXPECT_EQ(GetVolumeLevelCount(4, 3), 7);
    EXPECT_EQ(GetVolumeLevelCount(4, 1), 4);
    EXPECT_EQ(GetVolumeLevelCount(8, 6), 8 + 4 + 2 + 1 + 1 + 1);
    EXPECT_EQ(GetVolumeLevelCount(2147483647, 2147483647), 2147483647);
}

// The source here is 10x10 and the destination area 20x10. A cut on one side is carried to the
// other by the ratio of their sizes, so the stretch stays nearly the same; the untouched vertical
// values must come back as given.
TEST(Utility, ClipStretchBoundsScalesEachCut) {
    struct TCase {
        std::array<int32_t, 8> In, Out; // sx, sy, sw, sh, dx, dy, dw, dh
    } cases[] = {
        // Cut 5 destination pixels at scale 2: the source loses Round(2.5) = 2 (halves to even).
        {{0, 0, 10, 10, -5, 0, 20, 10}, {2, 0, 8, 10, 0, 0, 15, 10}},
        // A source starting at -3 at scale 2 moves the destination by 6.
        {{-3, 0, 10, 10, 0, 0, 20, 10}, {0, 0, 7, 10, 6, 0, 14, 10}},
        // Past the destination's right edge: the source follows proportionally.
        {{0, 0, 10, 10, 15, 0, 10, 10}, {0, 0, 5, 10, 15, 0, 5, 10}},
        // A zero-sized source is left for the caller to refuse.
        {{0, 0, 0, 10, -5, 0, 20, 10}, {0, 0, 0, 10, -5, 0, 20, 10}},
    };
    for (const TCase& c : cases) {
        // ClipStretchBounds changes its first eight arguments in place, so it works on a copy and
        // the table stays intact.
        auto v = c.In;
        ClipStretchBounds(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], 10, 10,
                          TRect::Create(0, 0, 20, 10));
        EXPECT_EQ(v, c.Out);
    }
}

} // namespace
