// The engine's GLSL image filters on the platform's filter framework: each kind on a small known
// picture against what the CPU works out (exact where the filter only moves pixels), the values'
// ranges, and the manager's registration.
#include "GlFixture.h"
#include "GlesContext.h"

#include "lib/context/Vantrel.Filter.Custom.h"
#include "platform/scene3d/Platform.Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace Vantrel;
using namespace Platform;

namespace {

using TPixelFunction = std::function<std::uint32_t(int, int)>;

std::unique_ptr<TBitmap> Picture(int AWidth, int AHeight, const TPixelFunction& APixel) {
    auto bitmap = std::make_unique<TBitmap>(AWidth, AHeight);
    TBitmapData data;
    EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            data.SetPixel(x, y, APixel(x, y));
    bitmap->Unmap(data);
    return bitmap;
}

// Every pixel distinct: red across, green down, blue and alpha from both.
std::uint32_t Gradient(int AX, int AY) {
    // Red depends on the column alone and green on the row alone, so a wrong pixel tells where it
    // came from. In an 8 wide picture red reaches 275 at x = 7 and wraps to 19, still unlike the
    // other columns. Alpha stays well above 0, so no pixel can pass for a clear one.
    return MakeColor(static_cast<std::uint8_t>(30 + 35 * AX), static_cast<std::uint8_t>(20 + 37 * AY),
                     static_cast<std::uint8_t>(7 * AX + 11 * AY),
                     static_cast<std::uint8_t>(255 - 5 * (AX + AY)));
}

std::uint8_t Channel(std::uint32_t AColor, int AShift) {
    return static_cast<std::uint8_t>(AColor >> AShift);
}

// Compares the output with the expectation channel by channel.
::testing::AssertionResult Matches(const TBitmap& AOutput, int AWidth, int AHeight,
                                   const TPixelFunction& AExpected, int ATolerance) {
    // The size comes first, so that the loops below read only pixels the output has.
    if (AOutput.Width() != AWidth || AOutput.Height() != AHeight)
        return ::testing::AssertionFailure() << "size " << AOutput.Width() << "x" << AOutput.Height();
    TBitmapData data;
    // Map is not const, hence the cast; the pixels are only read. Once mapped, a mismatch ends the
    // loops through result instead of returning, so Unmap is still reached.
    if (!const_cast<TBitmap&>(AOutput).Map(TMapAccess::Read, data))
        return ::testing::AssertionFailure() << "no pixels";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int y = 0; y < AHeight && result; ++y)
        for (int x = 0; x < AWidth && result; ++x) {
            const std::uint32_t actual = data.GetPixel(x, y), expected = AExpected(x, y);
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(int(Channel(actual, shift)) - int(Channel(expected, shift))) > ATolerance) {
                    result = ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << std::hex
                                                           << actual << " instead of " << expected;
                    break;
                }
        }
    const_cast<TBitmap&>(AOutput).Unmap(data);
    return result;
}

class FiltersGl : public VantrelTest::TGlesContextTest {};

TEST_F(FiltersGl, CropTakesTheRectangle) {
    auto input = Picture(6, 6, Gradient);
    auto filter = CreateOwned<TVantrelCropFilter>();
    filter->SetInput(input.get());
    // The right and bottom edges are exclusive: columns 1 to 4 and rows 2 to 4 remain, which makes
    // 4 x 3.
    filter->SetPoint("LeftTop", {1, 2});
    filter->SetPoint("RightBottom", {5, 5});
    EXPECT_TRUE(Matches(
        *filter->Output(), 4, 3, [](int x, int y) { return Gradient(x + 1, y + 2); }, 0));
    // Both 50s are cut to 6, the picture's far edge, leaving 6 - 1 = 5 columns and 6 - 2 = 4 rows.
    filter->SetPoint("RightBottom", {50, 50});
    EXPECT_TRUE(Matches(
        *filter->Output(), 5, 4, [](int x, int y) { return Gradient(x + 1, y + 2); }, 0))
        << "the rectangle stays within the picture";
}

// Where the filter takes an output pixel from: c + R(-angle) (p - c) / scale, p the pixel's centre.
std::uint32_t Affine(int AX, int AY, double ACentre, double ADegrees, double AScale) {
    const double angle = ADegrees * std::numbers::pi / 180, c = std::cos(angle), s = std::sin(angle);
    const double dx = AX + 0.5 - ACentre, dy = AY + 0.5 - ACentre;
    // At 90 degrees, centre 3 and scale 1, pixel (0, 0) has dx = dy = -2.5, so sx = 0.5 and sy =
    // 5.5, and the colour is that of input pixel (0, 5).
    const double sx = ACentre + (c * dx + s * dy) / AScale, sy = ACentre + (c * dy - s * dx) / AScale;
    // The bounds are those of a 6 x 6 picture, so the helper serves no other size.
    if (sx < 0 || sy < 0 || sx >= 6 || sy >= 6)
        return 0;
    return Gradient(static_cast<int>(std::floor(sx)), static_cast<int>(std::floor(sy)));
}

TEST_F(FiltersGl, AffineTurnsAndScalesAboutTheCentre) {
    auto input = Picture(6, 6, Gradient);
    auto filter = CreateOwned<TVantrelAffineFilter>();
    filter->SetInput(input.get());
    filter->SetPoint("Center", {3, 3});
    // With these settings each sample point falls clear of the pixel borders, for example at 1.75
    // for pixel 0 at scale 2, so rounding cannot pick a neighbour and the comparison can be exact.
    for (const auto& [degrees, scale] : {std::pair{90.0f, 1.0f}, {0.0f, 2.0f}, {180.0f, 1.0f}}) {
        SCOPED_TRACE(std::to_string(degrees) + " degrees, scale " + std::to_string(scale));
        filter->SetFloat("Rotation", degrees);
        filter->SetFloat("Scale", scale);
        EXPECT_TRUE(Matches(
            *filter->Output(), 6, 6, [&](int x, int y) { return Affine(x, y, 3, degrees, scale); }, 0));
    }
}

TEST_F(FiltersGl, PerspectiveMapsOntoTheCorners) {
    auto input = Picture(6, 6, Gradient);
    auto filter = CreateOwned<TVantrelPerspectiveFilter>();
    filter->SetInput(input.get());
    // The corners are the picture's outer edges, not pixel indices, hence 6 and not 5.
    filter->SetPoint("TopLeft", {0, 0});
    filter->SetPoint("TopRight", {6, 0});
    filter->SetPoint("BottomRight", {6, 6});
    filter->SetPoint("BottomLeft", {0, 6});
    EXPECT_TRUE(Matches(*filter->Output(), 6, 6, Gradient, 0)) << "the picture's own corners change nothing";
    // A third of the size in the top left corner: every third pixel, the rest clear.
    filter->SetPoint("TopRight", {2, 0});
    filter->SetPoint("BottomRight", {2, 2});
    filter->SetPoint("BottomLeft", {0, 2});
    // The centre of output pixel 1 is 1.5; three times that is 4.5, inside input pixel 4 = 3 * 1 +
    // 1.
    EXPECT_TRUE(Matches(
        *filter->Output(), 6, 6,
        [](int x, int y) { return x < 2 && y < 2 ? Gradient(3 * x + 1, 3 * y + 1) : 0u; }, 0));
    // A trapezoid: the top edge narrower; pixels outside it stay clear, its centre column keeps
    // the picture's centre column.
    filter->SetPoint("TopLeft", {2, 0});
    filter->SetPoint("TopRight", {4, 0});
    filter->SetPoint("BottomRight", {6, 6});
    filter->SetPoint("BottomLeft", {0, 6});
    auto output = filter->Output();
    TBitmapData data;
    ASSERT_TRUE(output->Map(TMapAccess::Read, data));
    // In row 0 the slanted left edge is at about x = 1.8, right of this pixel's centre at 0.5. In
    // row 1 the right edge is at 4.5, left of the centre of pixel 5.
    EXPECT_EQ(data.GetPixel(0, 0), 0u);
    EXPECT_EQ(data.GetPixel(5, 1), 0u);
    // Only red is compared, since it depends on the column alone and perspective shifts the rows.
    EXPECT_EQ(Channel(data.GetPixel(3, 5), 16), Channel(Gradient(3, 5), 16));
    output->Unmap(data);
}

// The separable blur as the GPU runs it: across, rounded to bytes, then down; edges clamped.
std::vector<float> BlurRows(const std::vector<float>& AIn, int AWidth, int AHeight,
                            const std::vector<float>& AKernel, bool AAcross) {
    std::vector<float> out(AIn.size());
    // The kernel holds one half of a symmetric curve: entry 0 weighs the pixel itself and entry i
    // both neighbours at distance i. It must have at least one entry.
    const int radius = static_cast<int>(AKernel.size()) - 1;
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int AOffset) {
                    // Past an edge the edge pixel counts again: at x = 0 an offset of -2 still
                    // reads column 0.
                    const int px = AAcross ? std::clamp(x + AOffset, 0, AWidth - 1) : x;
                    const int py = AAcross ? y : std::clamp(y + AOffset, 0, AHeight - 1);
                    return AIn[(std::size_t(py) * AWidth + px) * 4 + c];
                };
                double sum = AKernel[0] * at(0);
                for (int i = 1; i <= radius; ++i)
                    sum += AKernel[std::size_t(i)] * (at(i) + at(-i));
                // Goes to a separate buffer, because the pixels that follow still need the
                // unblurred neighbours.
                out[(std::size_t(y) * AWidth + x) * 4 + c] = static_cast<float>(std::round(sum));
            }
    return out;
}

std::vector<float> Channels(int AWidth, int AHeight, const TPixelFunction& APixel) {
    std::vector<float> values;
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            for (const int shift : {16, 8, 0, 24})
                values.push_back(Channel(APixel(x, y), shift));
    return values;
}

std::uint32_t Pack(const std::vector<float>& AValues, int AWidth, int AX, int AY) {
    const float* v = &AValues[(std::size_t(AY) * AWidth + AX) * 4];
    // Clamped before the cast, as converting a float outside the byte's range is undefined.
    auto byte = [](float AValue) { return static_cast<std::uint8_t>(std::clamp(AValue, 0.0f, 255.0f)); };
    return MakeColor(byte(v[0]), byte(v[1]), byte(v[2]), byte(v[3]));
}

TEST_F(FiltersGl, GaussianBlurMatchesTheSeparableKernel) {
    auto input = Picture(8, 6, Gradient);
    auto filter = CreateOwned<TVantrelGaussianBlurFilter>();
    filter->SetInput(input.get());
    filter->SetFloat("BlurAmount", 0.5f);
    // The weights come from the framework's own kernel, so the test compares the two passes, not
    // the shape of the curve.
    const std::vector<float> kernel = TGaussianBlurFilter::Kernel(0.5f);
    const std::vector<float> expected =
        BlurRows(BlurRows(Channels(8, 6, Gradient), 8, 6, kernel, true), 8, 6, kernel, false);
    EXPECT_TRUE(Matches(
        *filter->Output(), 8, 6, [&](int x, int y) { return Pack(expected, 8, x, y); }, 2));
}

// An opaque 2 x 2 square in the middle of a clear 8 x 8 picture.
std::uint32_t Square(int AX, int AY) {
    return AX >= 3 && AX <= 4 && AY >= 3 && AY <= 4 ? 0xFF2040C0u : 0u;
}

TEST_F(FiltersGl, GlowsAroundAndInsideTheShape) {
    auto input = Picture(8, 8, Square);
    const std::vector<float> kernel = TGaussianBlurFilter::Kernel(0.7f);
    // Only the blurred alpha, entry 3 of each pixel, is used below: it tells how much of the shape
    // lies around a pixel.
    const std::vector<float> coverage =
        BlurRows(BlurRows(Channels(8, 8, Square), 8, 8, kernel, true), 8, 8, kernel, false);
    const float amount = 0.8f;
    const TAlphaColorF colour = TAlphaColorF::Create(0xFFFF8000);
    auto expect = [&](bool AInner) {
        // AInner is copied because it ends with the outer call; the rest is captured by reference
        // and lives as long as the test.
        return [&, AInner](int x, int y) {
            const TAlphaColorF picture = TAlphaColorF::Create(Square(x, y));
            const float blurred = coverage[(std::size_t(y) * 8 + x) * 4 + 3] / 255.0f;
            TAlphaColorF out = picture;
            if (AInner) {
                // Strongest near the shape's edge, where the clear surroundings lower the blurred
                // alpha: 0.75 gives 0.25 * 0.8 = 0.2, a fifth of the way to the glow colour. The
                // factor picture.A keeps it off clear pixels, and alpha stays as it was.
                const float g = std::clamp((1 - blurred) * amount, 0.0f, 1.0f) * colour.A * picture.A;
                out.R = picture.R + (colour.R - picture.R) * g;
                out.G = picture.G + (colour.G - picture.G) * g;
                out.B = picture.B + (colour.B - picture.B) * g;
            } else {
                // The glow lies beneath the picture, so an opaque pixel keeps its colour. On a
                // clear pixel a blurred alpha of 0.5 gives g = 0.4, which becomes the output's
                // alpha.
                const float g = std::clamp(blurred * amount, 0.0f, 1.0f) * colour.A;
                out.A = picture.A + g * (1 - picture.A);
                auto mixed = [&](float AP, float AC) {
                    // Colours are not premultiplied, so the weighted sum is divided by the
                    // resulting alpha; where that is 0 the division is skipped.
                    return out.A > 0 ? (AP * picture.A + AC * g * (1 - picture.A)) / out.A : 0.0f;
                };
                out.R = mixed(picture.R, colour.R);
                out.G = mixed(picture.G, colour.G);
                out.B = mixed(picture.B, colour.B);
            }
            auto byte = [](float AValue) { return static_cast<std::uint8_t>(std::lround(AValue * 255)); };
            return MakeColor(byte(out.R), byte(out.G), byte(out.B), byte(out.A));
        };
    };
    for (const bool inner : {false, true}) {
        SCOPED_TRACE(inner ? "inner glow" : "glow");
        TObjectPtr<TFilter> filter;
        if (inner)
            filter = CreateOwned<TVantrelInnerGlowFilter>();
        else
            filter = CreateOwned<TVantrelGlowFilter>();
        filter->SetInput(input.get());
        filter->SetColor("Color", 0xFFFF8000);
        // The blur's width is left at the filter's default, which the 0.7 passed to Kernel above
        // has to match.
        filter->SetFloat("Amount", amount);
        auto output = filter->Output();
        EXPECT_TRUE(Matches(*output, 8, 8, expect(inner), 3));
    }
}

TEST_F(FiltersGl, ReflectionMirrorsBelowAGapAndFades) {
    auto input = Picture(4, 4, Gradient);
    auto filter = CreateOwned<TVantrelReflectionFilter>();
    filter->SetInput(input.get());
    filter->SetFloat("Length", 0.5f);
    filter->SetFloat("Opacity", 0.5f);
    filter->SetFloat("Offset", 1);
    // The height is 4 rows of picture, 1 of gap and 4 * 0.5 = 2 of reflection.
    EXPECT_TRUE(Matches(
        *filter->Output(), 4, 7,
        [](int x, int y) -> std::uint32_t {
            if (y < 4)
                return Gradient(x, y);
            if (y == 4)
                return 0;
            const int row = y - 5;
            // The first reflected row mirrors the picture's bottom row, 3, and the next one row 2.
            const std::uint32_t source = Gradient(x, 3 - row);
            // Only alpha fades. In column 0 the first row goes from 240 to 120, the second from
            // 245 to 245 * 0.5 * 0.5 = 61.25, stored as 61.
            const double alpha = Channel(source, 24) * 0.5 * (1.0 - row / 2.0);
            return (source & 0x00FFFFFFu) | (std::uint32_t(std::lround(alpha)) << 24);
        },
        1));
}

TEST_F(FiltersGl, SwipeShowsTheTargetBehindItsEdge) {
    auto input = Picture(6, 4, Gradient);
    // The input turned by half a circle, which differs from it at every pixel, so a mix-up of the
    // two cannot go unnoticed.
    auto target = Picture(6, 4, [](int x, int y) { return Gradient(5 - x, 3 - y); });
    auto filter = CreateOwned<TVantrelSwipeFilter>();
    filter->SetInput(input.get());
    filter->SetTarget(target.get());
    // Both points lie on the top edge, so the swipe runs straight from left to right.
    filter->SetPoint("CornerPoint", {0, 0});
    filter->SetPoint("DeepPoint", {6, 0});
    for (const float progress : {0.0f, 50.0f, 100.0f}) {
        SCOPED_TRACE(progress);
        filter->SetFloat("Progress", progress);
        EXPECT_TRUE(Matches(
            *filter->Output(), 6, 4,
            [&](int x, int y) {
                // At 50 the centre of column 2 lies at 0.42 and shows the target, while column 3
                // at 0.58 still shows the input. At 0 no column has turned, at 100 all have.
                return (x + 0.5) / 6 < progress / 100 ? Gradient(5 - x, 3 - y) : Gradient(x, y);
            },
            0));
    }
}

TEST_F(FiltersGl, ValuesAreNamedTypedAndHeldInRange) {
    auto filter = CreateOwned<TVantrelGaussianBlurFilter>();
    EXPECT_FLOAT_EQ(filter->GetFloat("bluramount"), 0.5f);
    // Too large a value is cut to the upper limit of 10 without an exception.
    filter->SetFloat("BlurAmount", 50);
    EXPECT_FLOAT_EQ(filter->GetFloat("BlurAmount"), 10);
    // Not a number brings back the default of 0.5; it neither keeps the previous 10 nor reaches
    // the filter.
    filter->SetFloat("BlurAmount", std::nanf(""));
    EXPECT_FLOAT_EQ(filter->GetFloat("BlurAmount"), 0.5f);
    // An unknown name throws, and so does a known one used with the wrong type.
    EXPECT_THROW(filter->SetFloat("Radius", 1), EFilterException);
    EXPECT_THROW(filter->SetColor("BlurAmount", 0), EFilterException);
    EXPECT_EQ(filter->Output()->Width(), 0) << "no input, no output";
}

TEST_F(FiltersGl, EngineFiltersReplaceTheRegisteredOnesInOrder) {
    // The factory yields null, which does no harm here because the entry is only looked up by name
    // and has to be gone after ReregisterFilters.
    TFilterManager::RegisterFilter("Old", "Other", [] { return TObjectPtr<TFilter>(); });
    ReregisterFilters();
    // Categories and names come in order of registration, not of the alphabet.
    EXPECT_EQ(TFilterManager::FilterCategories(),
              (std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}));
    EXPECT_EQ(TFilterManager::FiltersInCategory("Geometry"),
              (std::vector<std::string>{"Affine", "Perspective", "Crop"}));
    EXPECT_EQ(TFilterManager::FiltersInCategory("Style"),
              (std::vector<std::string>{"Glow", "InnerGlow", "Reflection"}));
    auto blur = TFilterManager::FilterByName("gaussianblur");
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->ClassName(), "TVantrelGaussianBlurFilter");
    EXPECT_FALSE(TFilterManager::FilterByName("Old"));
    TFilterManager::UnInitialize();
    EXPECT_TRUE(TFilterManager::Filters().empty());
    // The registry is shared by the whole process, so it is filled again for the tests that run
    // after this one.
    ReregisterFilters();
}

} // namespace
