/*
 * Checks the scalar, angle, matrix, camera and vector helpers against hand-worked results. Scalar
 * rules are laid out as tables of inputs and expected outputs, looped over so that a failing row
 * prints its input, and the rows sit mostly at boundaries, where neighbouring rules give different
 * answers. Geometric helpers are checked by known vectors or by properties such as unit length and
 * perpendicularity. No test leaves state behind, so they can run in any order.
 */
#include "lib/utils/Vantrel.Utils.Math.h"
#include "lib/utils/Vantrel.Utils.Vectors.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace Vantrel;

TEST(UtilsMath, ZeroIsStrictAndExactAtEpsilonZero) {
    struct Case {
        float Value, Epsilon;
        bool Zero;
    };
    // With a positive epsilon the comparison is strict: 1e-7 against 1e-7 is not zero, but -5e-8
    // is. Epsilon 0 needs its own rule, since a strict test would reject even 0; there only an
    // exact 0 passes, and 1e-30 does not.
    const Case cases[] = {{1e-8f, 1e-7f, true},  {1e-7f, 1e-7f, false}, {-1e-7f, 1e-7f, false},
                          {-5e-8f, 1e-7f, true}, {0, 0, true},          {1e-30f, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(Zero(c.Value, c.Epsilon), c.Zero) << c.Value << " eps " << c.Epsilon;
    EXPECT_TRUE(IsZero(TPoint3D{1e-8f, -1e-8f, 0}, 1e-7f));
    // One component at the tolerance is enough to fail the whole point.
    EXPECT_FALSE(IsZero(TPoint3D{1e-8f, -1e-8f, 1e-7f}, 1e-7f));
}

TEST(UtilsMath, ClampFamiliesDifferOnlyWhenBoundsCross) {
    struct Case {
        float Value, Lower, Upper, Clamped, Clamp;
    };
    // With bounds 5..3 the order of the tests shows. Clamped checks the lower bound first and
    // stops there, so 4 gives 5, while 6 passes it and is cut to 3. Clamp lets the upper bound
    // win, so 4, 6 and 2 all give 3. With ordered bounds both agree.
    const Case cases[] = {
        {4, 5, 3, 5, 3}, {6, 5, 3, 3, 3}, {2, 5, 3, 5, 3}, // crossed bounds
        {4, 3, 5, 4, 4}, {3, 3, 5, 3, 3}, {5, 3, 5, 5, 5}, {-1, 3, 5, 3, 3}, {9, 3, 5, 5, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Clamped(c.Value, c.Lower, c.Upper), c.Clamped)
            << c.Value << " in " << c.Lower << ".." << c.Upper;
        EXPECT_EQ(Clamp(c.Value, c.Lower, c.Upper), c.Clamp)
            << c.Value << " in " << c.Lower << ".." << c.Upper;
        // The table holds whole numbers only, so the casts lose nothing and the integer overloads
        // must follow the same rules.
        EXPECT_EQ(Clamped(int32_t(c.Value), int32_t(c.Lower), int32_t(c.Upper)), int32_t(c.Clamped));
        EXPECT_EQ(Clamp(int32_t(c.Value), int32_t(c.Lower), int32_t(c.Upper)), int32_t(c.Clamp));
    }
}

TEST(UtilsMath, AngleWrapping) {
    struct Case {
        float In, Out;
    };
    // Both ends of -180..180 are kept with their sign: 540 becomes 180 and -540 becomes -180, so
    // the two are not folded into one.
    const Case deg[] = {{540, 180},  {-190, 170}, {-540, -180}, {180, 180}, {-180, -180},
                        {190, -170}, {720, 0},    {359, -1},    {0, 0},     {1080.5f, 0.5f}};
    for (const Case& c : deg)
        EXPECT_NEAR(NormalizeDegAngle(c.In), c.Out, 1e-3f) << c.In;
    EXPECT_TRUE(std::isnan(NormalizeDegAngle(NAN)));
    EXPECT_TRUE(std::isnan(NormalizeDegAngle(INFINITY)));

    // Here the upper end wraps to the lower one: 360 gives 0, and 725 - 2 * 360 gives 5.
    const Case range[] = {{-30, 330}, {360, 0}, {0, 0}, {725, 5}, {-360, 0}, {359.5f, 359.5f}};
    for (const Case& c : range)
        EXPECT_NEAR(NormalizeAngle(c.In, 0, 360), c.Out, 1e-3f) << c.In;
    EXPECT_NEAR(NormalizeAngle(190, -180, 180), -170, 1e-4f);
}

TEST(UtilsMath, AlignUpIsTheNextPowerOfTheBase) {
    struct Case {
        int32_t Value, Base, Result;
    };
    // (125, 5) and (216, 6) are exact powers that a logarithm-based computation overshoots.
    const Case cases[] = {{100, 2, 128}, {128, 2, 128}, {129, 2, 256},        {1, 2, 1},     {10, 3, 27},
                          {64, 4, 64},   {125, 5, 125}, {126, 5, 625},        {216, 6, 216}, {0, 2, 1},
                          {-5, 2, 1},    {7, 1, 7},     {1 << 30, 2, 1 << 30}};
    for (const Case& c : cases)
        EXPECT_EQ(AlignUp(c.Value, c.Base), c.Result) << c.Value << ", " << c.Base;
    // The next power of 2 would be 2^31, one more than int32_t can hold, so the call must throw
    // rather than wrap.
    EXPECT_THROW(AlignUp((1 << 30) + 1, 2), Platform::EArgumentOutOfRangeException);
}

TEST(UtilsMath, MatrixIsNullUsesInclusiveTolerance) {
    TMatrix3D m{};
    EXPECT_TRUE(MatrixIsNull(m));
    // Entries exactly at the tolerance, of either sign, still count as null; 0.00011 below is just
    // past it.
    m.m11 = 1e-4f;
    m.m44 = -1e-4f;
    m.m23 = 0.00005f;
    EXPECT_TRUE(MatrixIsNull(m));
    m.m32 = 0.00011f;
    EXPECT_FALSE(MatrixIsNull(m));
    EXPECT_FALSE(MatrixIsNull(TMatrix3D::Identity));
    EXPECT_FLOAT_EQ(Point3DSquare({1, 2, 3}), 14.0f);
}

TEST(UtilsMath, RightAndUpVectorsAndParallelFallbacks) {
    TPoint3D right, up;
    // The direction has length 2, yet both results must be unit vectors.
    GetRightAndUpVector({0, 0, -2}, REFERENCE_UP, right, up);
    EXPECT_EQ(right, (TPoint3D{-1, 0, 0}));
    EXPECT_EQ(up, (TPoint3D{0, -1, 0}));
    // Looking along the reference up: the right vector comes from REFERENCE_RIGHT.
    GetRightAndUpVector(REFERENCE_UP, REFERENCE_UP, right, up);
    // A cross product of parallel vectors is zero and can't be normalized, hence the second
    // reference vector.
    EXPECT_EQ(right, (TPoint3D{0, -1, 0}.CrossProduct(REFERENCE_RIGHT)));
    EXPECT_NEAR(right.Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(up.Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(up.DotProduct(right), 0.0f, 1e-6f);
}

TEST(UtilsMath, CameraVectorsFromLookAt) {
    const TPoint3D eye{4, -3, 10}, target{1, 0, 0};
    const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, target, REFERENCE_UP);
    TPoint3D position, direction, up, right;
    CameraVectorsFromViewMatrix(view, position, direction, up, right);
    EXPECT_EQ(position, eye);
    EXPECT_EQ(direction, (target - eye).Normalize());
    // Normalized before comparing, so the helper's result is held to a direction and not to a
    // length.
    EXPECT_EQ(GetViewDirectionFromViewMatrix(view).Normalize(), direction);
    EXPECT_NEAR(up.DotProduct(direction), 0.0f, 1e-5f);
    // Perpendicularity alone would also accept the opposite vector; the sign settles which one is
    // up.
    EXPECT_GT(up.DotProduct(REFERENCE_UP), 0.0f);
}

TEST(UtilsMath, Size3DViewsShareStorage) {
    TSize3D s(2, 3, 4);
    EXPECT_EQ(s.X(), 2);
    EXPECT_EQ(s.Data(2), 4);
    // Writes through an index or an axis accessor must land in the named fields: Data(1) is Height
    // and Z() is Depth.
    s.Data(1) = 7;
    EXPECT_EQ(s.Height, 7);
    s.Z() = 9;
    EXPECT_EQ(s.Depth, 9);
    EXPECT_EQ(TSize3D(5), TSize3D(5, 5, 5));
    EXPECT_EQ(s.ToVector3D(), (TVector3D{2, 7, 9, 0}));
    EXPECT_EQ(s.ToPoint3D(), (TPoint3D{2, 7, 9}));
    EXPECT_THROW(s.Data(3), Platform::EArgumentOutOfRangeException);
    const TMatrix3D m = TMatrixUtils::MatrixToMatrix3D({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The nine values fill the upper-left block row by row; the rest comes from the identity.
    EXPECT_EQ(m, TMatrix3D::Create({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}));
}

TEST(UtilsVectors, FreeFunctions) {
    using namespace Vantrel::Vectors;
    EXPECT_EQ(Vec3(Platform::TVector{1, 2, 3}), (TPoint3D{1, 2, 3}));
    EXPECT_FLOAT_EQ(Dot({1, 2, 3}, {4, -5, 6}), 12.0f);
    EXPECT_EQ(Cross({1, 0, 0}, {0, 1, 0}), (TPoint3D{0, 0, 1}));
    EXPECT_FLOAT_EQ(Length({3, 4, 0}), 5.0f);
    EXPECT_FLOAT_EQ(LengthSq({3, 4, 1}), 26.0f);
    // A zero vector stays zero instead of turning into NaN through a division by its length.
    EXPECT_EQ(Normalize({}), (TPoint3D{}));
    EXPECT_EQ(Direction({1, 1, 1}, {1, 1, 3}), (TPoint3D{0, 0, 1}));
    EXPECT_EQ(Abs({-1, 2, -3}), (TPoint3D{1, 2, 3}));
    // Taken per component, so the result may mix both inputs: 1 from the first, 2 from the second,
    // -2 from the first.
    EXPECT_EQ(Min({1, 5, -2}, {3, 2, -1}), (TPoint3D{1, 2, -2}));
    EXPECT_EQ(Max({1, 5, -2}, {3, 2, -1}), (TPoint3D{3, 5, -1}));
}
