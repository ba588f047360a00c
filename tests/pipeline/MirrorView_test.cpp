// The planar mirror's view and the environment map's edge, as plain maths.
#include <gtest/gtest.h>

#include <cmath>

#include "lib/pipeline/Vantrel.RenderPasses.h"

namespace {

using namespace Platform;
using namespace Vantrel;

// The distance between the points is compared, so the errors of all three axes together must stay
// within 1e-4.
void ExpectPoint(const TPoint3D& AActual, const TPoint3D& AExpected, const char* AName) {
    EXPECT_NEAR(AActual.Distance(AExpected), 0, 1e-4f)
        << AName << ": (" << AActual.X << ", " << AActual.Y << ", " << AActual.Z << ")";
}

TEST(MirrorView, TheEyeIsReflectedInThePlaneAndTheMirrorFillsItsAngleOfView) {
    // A level mirror through the origin whose front faces +Y (its normal is -Y).
    const TPoint3D mirror{0, 0, 0}, normal{0, -1, 0};
    struct TCase {
        const char* Name;
        TPoint3D Eye, Direction;
        bool Seen;
        TPoint3D Reflected, Hit;
        float Angle;
    };
    const float diagonal = std::sqrt(50.0f);
    // The mirror is 10 wide, so half of it over the distance from the reflected eye to the hit is
    // the tangent of half the angle: 5 / 7.071 gives about 70.5 degrees. The case past the origin
    // hits at Z = 5, sqrt(125) away, and narrows to about 48.2.
    const float angle = 2 * std::atan(10.0f / 2 / diagonal) * 180 / 3.14159265f;
    const TCase cases[] = {
        {"looking at the origin", {0, -5, -5}, {0, 5, 5}, true, {0, 5, -5}, {0, 0, 0}, angle},
        {"looking past the origin",
         {0, -5, -5},
         {0, 5, 10},
         true,
         {0, 5, -5},
         {0, 0, 5},
         2 * std::atan(5 / std::sqrt(125.0f)) * 180 / 3.14159265f},
        {"ray along the plane: the mirror point", {0, -5, -5}, {0, 0, 1}, true, {0, 5, -5}, {0, 0, 0}, angle},
        {"ray away from the plane: the mirror point", {0, -5, 0}, {0, -1, 0}, true, {0, 5, 0}, {0, 0, 0}, 90},
        {"straight down", {0, -5, 0}, {0, 1, 0}, true, {0, 5, 0}, {0, 0, 0}, 90},
        {"behind the mirror", {0, 5, -5}, {0, -5, 5}, false, {}, {}, 0},
        {"in the mirror's plane", {0, 0, 0}, {0, 1, 0}, false, {}, {}, 0},
    };
    for (const TCase& c : cases) {
        TMirrorView view;
        // Asserted, because after a wrong false the checks below would read a view that was not
        // computed.
        ASSERT_EQ(ComputeMirrorView(c.Eye, c.Direction, mirror, normal, 10, view), c.Seen) << c.Name;
        if (!c.Seen)
            continue;
        ExpectPoint(view.ReflectedEye, c.Reflected, c.Name);
        ExpectPoint(view.Hit, c.Hit, c.Name);
        EXPECT_NEAR(view.AngleOfView, c.Angle, 1e-3f) << c.Name;
        // The view puts the reflected eye at its origin and looks at the hit point down -Z.
        ExpectPoint(c.Reflected * view.View, {0, 0, 0}, c.Name);
        const TPoint3D hit = c.Hit * view.View;
        EXPECT_NEAR(hit.X, 0, 1e-4f) << c.Name;
        EXPECT_NEAR(hit.Y, 0, 1e-4f) << c.Name;
        EXPECT_LT(hit.Z, 0) << c.Name;
        // Looking straight along Y is the hard case: an up vector parallel to the view has a zero
        // cross product with it, and normalising that gives NaN.
        for (float entry : {view.View.m11, view.View.m22, view.View.m33, view.View.m41, view.View.m42})
            EXPECT_TRUE(std::isfinite(entry)) << c.Name;
    }
}

TEST(EnvironmentMap, EdgeIsThePowerOfTwoAtOrAboveTheLargerSide) {
    struct TCase {
        int Width, Height, Size;
    };
    // The larger side is rounded up and an exact power stays: 300 x 200 gives 512, 256 stays 256.
    // Zero gives 0, not 1, and a negative side loses to the other, so -4 x 3 gives 4.
    for (const TCase& c : {TCase{100, 100, 128}, TCase{256, 256, 256}, TCase{300, 200, 512}, TCase{1, 1, 1},
                           TCase{0, 0, 0}, TCase{-4, 3, 4}})
        EXPECT_EQ(EnvironmentMapSize(c.Width, c.Height), c.Size) << c.Width << " x " << c.Height;
}

} // namespace
