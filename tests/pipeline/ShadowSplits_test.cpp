// How a directional light's map is fitted to the camera: a 2 km ground seen from a camera near its
// middle. The splits cover the view from near to far, nearer ones smaller; each lies on whole
// texels of the light's view and keeps its size while the camera moves, so that the texels stay
// put; a yard seen whole needs one split.
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace Platform;
using namespace Vantrel;

constexpr int MAP = 1024;

struct TFit {
    int Count = 0;
    std::array<TShadowSplit, VANTREL_SHADOW_SPLITS_MAX> Splits{};
};

// The sun shining down (+y is down) and along +z, 50 degrees above the horizon.
TMatrix3D SunView() {
    TLightDescription sun;
    sun.LightType = TLightType::Directional;
    const float elevation = 50.0f * std::numbers::pi_v<float> / 180.0f;
    sun.Direction = {0.3f, std::sin(elevation), std::cos(elevation)};
    sun.Position = {0, -100, -100};
    TMatrix3D view;
    EXPECT_TRUE(ComputeLightView(sun, view));
    return view;
}

TFit Fit(const TPoint3D& AEye, const TBoundingBox& AGround, int ASplits = 4) {
    const TMatrix3D camera = TMatrix3D::CreateLookAtRH(AEye, AEye + TPoint3D{0.2f, 0.25f, 1}, {0, -1, 0});
    const TMatrix3D projection =
        TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi_v<float> / 4, 4.0f / 3.0f, 1.0f, 1000.0f);
    TShadowFitSettings settings;
    settings.Splits = ASplits;
    TFit fit;
    fit.Count = FitShadowSplits(SunView(), camera, projection, AGround, settings, {MAP, MAP}, fit.Splits);
    return fit;
}

// A split's square in the light's view: its left and bottom edge and its side.
struct TSquare {
    float Left, Bottom, Side;
};
TSquare SquareOf(const TShadowSplit& ASplit) {
    const TMatrix3D& p = ASplit.Projection;
    const float side = 2.0f / p.m11;
    return {-(p.m41 + 1.0f) * side / 2.0f, -(p.m42 + 1.0f) * side / 2.0f, side};
}

const TBoundingBox KM2_GROUND{-1000, 0, -1000, 1000, 0.2f, 1000};

TEST(ShadowSplits, CoverTheViewNearToFarNearerOnesSharper) {
    const TFit fit = Fit({0, -3, 0}, KM2_GROUND);
    ASSERT_EQ(fit.Count, 4);
    float previous = 0;
    for (int i = 0; i < fit.Count; ++i) {
        const TShadowSplit& split = fit.Splits[std::size_t(i)];
        const TSquare square = SquareOf(split);
        EXPECT_GT(square.Side, previous) << "split " << i << " is larger than the one before";
        previous = square.Side;
        EXPECT_EQ(split.Tile.Width, MAP / 2);
        EXPECT_EQ(split.Tile.Height, MAP / 2);
        EXPECT_EQ(split.Tile.X, (i % 2) * MAP / 2);
        EXPECT_EQ(split.Tile.Y, (i / 2) * MAP / 2);
    }
    EXPECT_LT(SquareOf(fit.Splits[0]).Side, 60) << "the nearest split is sharp: under 12 cm a texel";
    EXPECT_GT(SquareOf(fit.Splits[3]).Side, 500) << "the farthest reaches far";
}

TEST(ShadowSplits, StayOnWholeTexelsAndKeepTheirSizeAsTheCameraMoves) {
    const TPoint3D eye{3.3f, -3, 7.1f};
    const TFit before = Fit(eye, KM2_GROUND);
    ASSERT_EQ(before.Count, 4);
    // A fifth of the nearest split's texel, then many texels, each way.
    const float texel = SquareOf(before.Splits[0]).Side / float(MAP / 2);
    for (const TPoint3D& move :
         {TPoint3D{0.2f * texel, 0, 0}, TPoint3D{0, 0, -0.2f * texel},
          TPoint3D{0.1f * texel, 0.1f * texel, 0.1f * texel}, TPoint3D{7.3f, 0, -4.1f}}) {
        SCOPED_TRACE(::testing::Message() << move.X << ", " << move.Y << ", " << move.Z);
        const TFit after = Fit(eye + move, KM2_GROUND);
        ASSERT_EQ(after.Count, before.Count);
        for (int i = 0; i < after.Count; ++i) {
            const TSquare a = SquareOf(before.Splits[std::size_t(i)]),
                          b = SquareOf(after.Splits[std::size_t(i)]);
            EXPECT_EQ(a.Side, b.Side) << "split " << i << " keeps its size";
            const float splitTexel = a.Side / float(MAP / 2);
            for (const float shift : {(b.Left - a.Left) / splitTexel, (b.Bottom - a.Bottom) / splitTexel})
                EXPECT_NEAR(shift, std::round(shift), 0.02) << "split " << i << " moves by whole texels";
        }
    }
}

// A 20-unit yard seen whole from 12 units: the first split that holds all of it is the last one
// drawn, and it has the whole map.
TEST(ShadowSplits, AYardSeenWholeNeedsFewerSplits) {
    const TBoundingBox yard{-10, 0, -10, 10, 0.2f, 10};
    const TFit fit = Fit({0, -10, -25}, yard);
    ASSERT_GE(fit.Count, 1);
    EXPECT_LT(fit.Count, 4);
    const TSquare last = SquareOf(fit.Splits[std::size_t(fit.Count - 1)]);
    EXPECT_LT(last.Side, 40) << "no larger than the yard seen from the light";
    // A parallel camera is not fitted here: the caller fits the whole box.
    TShadowFitSettings settings;
    std::array<TShadowSplit, VANTREL_SHADOW_SPLITS_MAX> splits{};
    EXPECT_EQ(FitShadowSplits(SunView(), TMatrix3D::Identity, TMatrix3D::CreateOrthoRH(10, 10, 1, 100), yard,
                              settings, {MAP, MAP}, splits),
              0);
}

} // namespace
