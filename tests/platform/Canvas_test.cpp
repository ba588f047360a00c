/*
 * Draws into small off-screen bitmaps and checks the result pixel by pixel. A test opens a scene
 * on the bitmap's canvas, draws, closes the scene and only then reads pixels, because drawing
 * reaches the bitmap when the outermost scene ends. Colours are written as 0xAARRGGBB with
 * straight alpha. Exact comparisons are kept for opaque or untouched pixels, while blended,
 * smoothed and text results get a tolerance.
 */
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"

#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace Platform;
using VantrelTest::PixelAt;

namespace {

// A shift of 24 gives alpha, 16 red, 8 green and 0 blue. The result is signed so that the ramp
// test can compare it with a starting value of -1.
int Channel(std::uint32_t AColor, int AShift) {
    return static_cast<int>((AColor >> AShift) & 0xFF);
}

// The bounding box of the pixels that differ from ABackground; empty when none does.
TRect InkBox(const TBitmap& ABitmap, std::uint32_t ABackground) {
    // Starts inside out, so the first differing pixel sets all four sides; if there is none, the
    // box stays empty.
    TRect box{ABitmap.Width(), ABitmap.Height(), 0, 0};
    for (int y = 0; y < ABitmap.Height(); ++y)
        for (int x = 0; x < ABitmap.Width(); ++x)
            if (PixelAt(ABitmap, x, y) != ABackground) {
                box.Left = std::min(box.Left, x);
                box.Top = std::min(box.Top, y);
                // Right and bottom are exclusive: a single pixel at x = 5 gives 5 to 6, a width of
                // 1.
                box.Right = std::max(box.Right, x + 1);
                box.Bottom = std::max(box.Bottom, y + 1);
            }
    return box;
}

TEST(Canvas, SceneBracketsNestAndHandThePixelsToTheBitmapAtTheOutermostEnd) {
    TBitmap bitmap(4, 4);
    TCanvas& canvas = *bitmap.Canvas();
    ASSERT_TRUE(canvas.BeginScene());
    ASSERT_TRUE(canvas.BeginScene());
    EXPECT_EQ(canvas.BeginSceneCount(), 2);
    canvas.Clear(0xFF102030);
    canvas.EndScene();
    EXPECT_EQ(PixelAt(bitmap, 0, 0), 0u) << "inner end keeps drawing on the surface";
    canvas.EndScene();
    EXPECT_EQ(canvas.BeginSceneCount(), 0);
    EXPECT_EQ(PixelAt(bitmap, 3, 3), 0xFF102030u);
    // An end without a begin throws, and so does drawing outside a scene.
    EXPECT_THROW(canvas.EndScene(), EInvalidOperation);
    EXPECT_THROW(canvas.FillRect(TRectF::Create(0, 0, 1, 1), 1), EInvalidOperation);

    TBitmap empty;
    // A bitmap without pixels refuses the scene and leaves the count at 0, so no EndScene is owed
    // after a false result.
    EXPECT_FALSE(empty.Canvas()->BeginScene());
    EXPECT_EQ(empty.Canvas()->BeginSceneCount(), 0);
}

TEST(Canvas, PixelsStayStraightAcrossTheBracketAndChangesBetweenScenesAreKept) {
    TBitmap bitmap(2, 1);
    bitmap.Clear(0x80FF0000); // half-transparent red
    TCanvas& canvas = *bitmap.Canvas();
    ASSERT_TRUE(canvas.BeginScene());
    canvas.EndScene();
    EXPECT_EQ(PixelAt(bitmap, 0, 0), 0x80FF0000u) << "a scene without drawing changes nothing";

    TBitmapData data;
    // This write comes after a first scene has been opened and closed, so a surface kept from that
    // scene would be out of date. Pixel 1 lies outside the rectangle filled below and shows
    // whether the write survived.
    ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
    data.SetPixel(1, 0, 0xFF00FF00);
    bitmap.Unmap(data);
    ASSERT_TRUE(canvas.BeginScene());
    // Half-transparent blue goes over half-transparent red. Alpha becomes 0.75, or 191; red keeps
    // 0.25 and blue 0.5 of the weight, and dividing by 0.75 gives 85 and 170.
    canvas.Fill.Color = 0x800000FF;
    canvas.FillRect(TRectF::Create(0, 0, 1, 1), 1.0f);
    canvas.EndScene();
    EXPECT_EQ(PixelAt(bitmap, 1, 0), 0xFF00FF00u) << "a write between scenes reaches the surface";
    const std::uint32_t blended = PixelAt(bitmap, 0, 0);
    EXPECT_NEAR(Channel(blended, 24), 191, 1); // 0.5 + 0.5 * 0.5
    EXPECT_NEAR(Channel(blended, 16), 85, 2);  // straight red: 0.25 / 0.75
    EXPECT_NEAR(Channel(blended, 0), 170, 2);
}

TEST(Canvas, DrawBitmapNearestIsExactAndSmoothStaysWithinItsNeighbours) {
    TBitmap source(2, 2);
    TBitmapData data;
    ASSERT_TRUE(source.Map(TMapAccess::Write, data));
    data.SetPixel(0, 0, 0xFFFF0000);
    data.SetPixel(1, 0, 0xFF00FF00);
    data.SetPixel(0, 1, 0xFF0000FF);
    data.SetPixel(1, 1, 0xFFFFFFFF);
    source.Unmap(data);

    TBitmap target(8, 8);
    TCanvas& canvas = *target.Canvas();
    ASSERT_TRUE(canvas.BeginScene());
    // The last argument selects nearest sampling when true; the ramp below passes false for smooth
    // scaling.
    canvas.DrawBitmap(source, TRectF::Create(0, 0, 2, 2), TRectF::Create(0, 0, 8, 8), 1.0f, true);
    canvas.EndScene();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            TBitmapData read;
            ASSERT_TRUE(source.Map(TMapAccess::Read, read));
            // Each source pixel fills a 4 by 4 block, so target pixel (5, 2) comes from source
            // pixel (1, 0).
            const std::uint32_t expected = read.GetPixel(x / 4, y / 4);
            // Unmapped before the assertion, which would otherwise return with the bitmap still
            // mapped.
            source.Unmap(read);
            ASSERT_EQ(PixelAt(target, x, y), expected) << x << "," << y;
        }

    // A black-to-white ramp stretched smoothly: monotonic and between the two ends.
    TBitmap ramp(2, 1);
    ASSERT_TRUE(ramp.Map(TMapAccess::Write, data));
    data.SetPixel(0, 0, 0xFF000000);
    data.SetPixel(1, 0, 0xFFFFFFFF);
    ramp.Unmap(data);
    TBitmap wide(16, 1);
    ASSERT_TRUE(wide.Canvas()->BeginScene());
    wide.Canvas()->DrawBitmap(ramp, TRectF::Create(0, 0, 2, 1), TRectF::Create(0, 0, 16, 1), 1.0f, false);
    wide.Canvas()->EndScene();
    EXPECT_EQ(PixelAt(wide, 0, 0), 0xFF000000u) << "the edge repeats, it does not fade";
    EXPECT_EQ(PixelAt(wide, 15, 0), 0xFFFFFFFFu);
    int previous = -1;
    for (int x = 0; x < 16; ++x) {
        // The ramp is grey, so one channel stands for all three.
        const int grey = Channel(PixelAt(wide, x, 0), 8);
        EXPECT_GE(grey, previous) << x;
        previous = grey;
    }
    // The centre of pixel 8 lies at 8.5 / 8 = 1.0625 in the source, 0.5625 of the way between the
    // two pixel centres, and 0.5625 * 255 is about 143.
    EXPECT_NEAR(Channel(PixelAt(wide, 8, 0), 8), 143, 20) << "half way is mid grey";

    // Half opacity over white.
    TBitmap faded(2, 2);
    faded.Clear(0xFFFFFFFF);
    ASSERT_TRUE(faded.Canvas()->BeginScene());
    faded.Canvas()->DrawBitmap(source, TRectF::Create(0, 0, 1, 1), TRectF::Create(0, 0, 2, 2), 0.5f, true);
    faded.Canvas()->EndScene();
    // Red at half opacity over white halves green to about 128 and leaves red at 255.
    EXPECT_NEAR(Channel(PixelAt(faded, 1, 1), 8), 128, 1);
    EXPECT_EQ(Channel(PixelAt(faded, 1, 1), 16), 255);

    EXPECT_TRUE(target.Canvas()->BeginScene());
    EXPECT_THROW(
        target.Canvas()->DrawBitmap(target, TRectF::Create(0, 0, 1, 1), TRectF::Create(0, 0, 1, 1), 1),
        EInvalidOperation);
    // The exception does not close the scene, so it still has to be ended here.
    target.Canvas()->EndScene();
}

TEST(Canvas, TextLandsInsideItsRectangleInItsColourAlignedAndWrapped) {
    struct TCase {
        TTextAlign HorzAlign;
        TTextAlign VertAlign;
        bool WordWrap;
    };
    const TRectF rect = TRectF::Create(20, 10, 180, 90);
    for (const TCase& c : {TCase{TTextAlign::Leading, TTextAlign::Leading, false},
                           TCase{TTextAlign::Center, TTextAlign::Center, false},
                           TCase{TTextAlign::Trailing, TTextAlign::Trailing, false},
                           TCase{TTextAlign::Leading, TTextAlign::Leading, true}}) {
        TBitmap bitmap(200, 100);
        TCanvas& canvas = *bitmap.Canvas();
        ASSERT_TRUE(canvas.BeginScene());
        // An opaque, even background is needed for InkBox to tell the text from what lies behind
        // it.
        canvas.Clear(0xFFFFFFFF);
        canvas.Font.Size = 14;
        canvas.Font.Style = {TFontStyle::fsBold};
        canvas.Fill.Color = 0xFFFF0000;
        canvas.FillText(rect, "Halvenscape menu caption", c.WordWrap, 1.0f, {}, c.HorzAlign, c.VertAlign);
        canvas.EndScene();
        const TRect ink = InkBox(bitmap, 0xFFFFFFFF);
        SCOPED_TRACE(static_cast<int>(c.HorzAlign) * 10 + c.WordWrap);
        ASSERT_FALSE(ink.IsEmpty());
        EXPECT_GE(ink.Left, 20);
        EXPECT_GE(ink.Top, 10);
        EXPECT_LE(ink.Right, 180);
        EXPECT_LE(ink.Bottom, 90);
        // Solid strokes of bold text reach the colour itself.
        bool pureRed = false;
        // Smoothed edges mix with the white, so one pixel of the exact colour is enough.
        for (int y = ink.Top; y < ink.Bottom; ++y)
            for (int x = ink.Left; x < ink.Right; ++x)
                pureRed = pureRed || PixelAt(bitmap, x, y) == 0xFFFF0000u;
        EXPECT_TRUE(pureRed);
        if (c.HorzAlign == TTextAlign::Leading) {
            // The glyphs need not touch the edge of the rectangle, so a few pixels of slack are
            // allowed: 20 to 24 here, 174 to 180 on the right.
            EXPECT_LE(ink.Left, 24);
        } else if (c.HorzAlign == TTextAlign::Trailing) {
            EXPECT_GE(ink.Right, 174);
        } else {
            // The rectangle runs from 20 to 180, so its middle is 100.
            EXPECT_NEAR((ink.Left + ink.Right) / 2.0, 100, 3);
        }
        if (c.VertAlign == TTextAlign::Trailing) {
            EXPECT_GE(ink.Bottom, 80);
        }
        if (c.WordWrap) {
            // The limit is twice the font size, 28 pixels: a single line stays below it and two
            // lines exceed it.
            EXPECT_GT(ink.Height(), 2 * 14) << "the caption breaks onto a second line";
        } else {
            EXPECT_LT(ink.Height(), 2 * 14);
        }
    }
}

TEST(Canvas, ShapesAndDashesFollowStrokeAndFill) {
    TBitmap bitmap(20, 20);
    TCanvas& canvas = *bitmap.Canvas();
    ASSERT_TRUE(canvas.BeginScene());
    canvas.Clear(0xFFFFFFFF);
    canvas.Stroke.Color = 0xFF000000;
    canvas.Stroke.Thickness = 1;
    canvas.DrawRect(TRectF::Create(2, 2, 18, 18), 1.0f);
    // Runs along the outer edge of the bitmap, clear of the solid outline, and takes its colour as
    // an argument instead of from Stroke.
    canvas.DrawDashRect(TRectF::Create(0, 0, 20, 20), 0, 0, AllCorners, 1.0f, 0xFF0000FF);
    canvas.EndScene();
    EXPECT_EQ(PixelAt(bitmap, 2, 10), 0xFF000000u) << "a one-pixel outline covers whole pixels";
    // The right side at 18 is exclusive, so the outline's last column is 17.
    EXPECT_EQ(PixelAt(bitmap, 17, 10), 0xFF000000u);
    EXPECT_EQ(PixelAt(bitmap, 3, 10), 0xFFFFFFFFu);
    int blue = 0, white = 0;
    // The conditional picks the counter to raise; a pixel that is not exactly the dash colour
    // counts as white.
    for (int x = 0; x < 20; ++x)
        (PixelAt(bitmap, x, 0) == 0xFF0000FFu ? blue : white) += 1;
    EXPECT_GT(blue, 8);
    EXPECT_GT(white, 2) << "a dashed outline has gaps";
    EXPECT_EQ(canvas.Stroke.Color, 0xFF000000u) << "the dash colour is not left behind";
}

} // namespace
