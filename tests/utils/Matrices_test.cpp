/*
 * Checks the 3x3 matrix type, whose ex, ey and ez are rows, against hand-written values and
 * against the platform's own matrices. Products and inverses run over 50 random matrices each,
 * built to be invertible and drawn from a fixed seed so that a failure repeats. Results are
 * compared entry by entry through one helper, with a tolerance chosen by each test.
 */
#include "lib/utils/Vantrel.Utils.Matrices.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace Vantrel;

namespace {

// Goes through GetRow, so the row accessor is exercised too. A tolerance of 0 demands equal
// entries.
void ExpectNear(const TMat3& A, const TMat3& B, float ATol) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(A.GetRow(i).X, B.GetRow(i).X, ATol) << "row " << i;
        EXPECT_NEAR(A.GetRow(i).Y, B.GetRow(i).Y, ATol) << "row " << i;
        EXPECT_NEAR(A.GetRow(i).Z, B.GetRow(i).Z, ATol) << "row " << i;
    }
}

TMat3 RandomWellConditioned(std::mt19937& AGen) {
    std::uniform_real_distribution<float> u(-1, 1);
    // Diagonally dominant: far from singular.
    TMat3 m(u(AGen), u(AGen), u(AGen), u(AGen), u(AGen), u(AGen), u(AGen), u(AGen), u(AGen));
    // Off-diagonal entries stay within 1, so a row's two add up to at most 2, while the diagonal
    // is at least 3 in size. The negative third entry makes the determinant negative, so inverses
    // are tried on mirroring matrices as well.
    m.ex.X += 4;
    m.ey.Y += 4;
    m.ez.Z -= 4;
    return m;
}

} // namespace

TEST(UtilsMatrices, ConstructionAndAccess) {
    const TMat3 m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m.ey, (TPoint3D{4, 5, 6}));
    EXPECT_EQ(m.M(2), (TPoint3D{7, 8, 9}));
    EXPECT_EQ(m.C(0), (TPoint3D{1, 4, 7}));
    EXPECT_EQ(m.Column2(), (TPoint3D{3, 6, 9}));
    EXPECT_THROW(m.GetRow(3), Platform::EAssertionFailed);
    EXPECT_THROW(m.GetRow(-1), Platform::EAssertionFailed);
    EXPECT_THROW(m.C(3), Platform::EAssertionFailed);

    const TMatrix plain = m;
    EXPECT_EQ(plain, (TMatrix{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const TMat3 back = plain;
    EXPECT_EQ(back.ez, m.ez);
    EXPECT_EQ(m.ToMatrix3D(), TMatrix3D::Create({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}));
    // A single number does not fill the diagonal: TMat3(1) is the zero matrix, not the identity.
    const TMat3 zero(1);
    EXPECT_EQ(zero.ex, TPoint3D{});
    EXPECT_EQ(zero.ez, TPoint3D{});

    ExpectNear(m + m, m * 2.0f, 0);
    ExpectNear(m - m, TMat3(0), 0);
}

TEST(UtilsMatrices, PointProductIsSymmetricAndProductStacksRows) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-3, 3);
    for (int i = 0; i < 50; ++i) {
        const TMat3 a = RandomWellConditioned(gen), b = RandomWellConditioned(gen);
        const TPoint3D v{u(gen), u(gen), u(gen)};
        const TPoint3D mv = a * v, vm = v * a;
        EXPECT_EQ(mv.X, vm.X);
        EXPECT_EQ(mv.Y, vm.Y);
        EXPECT_EQ(mv.Z, vm.Z);
        // The point's components weight the rows, which is a row vector times the matrix; writing
        // the point on either side gives the same result.
        EXPECT_EQ(mv, a.ex * v.X + a.ey * v.Y + a.ez * v.Z);
        const TMat3 ab = a * b;
        // Each row of b is sent through a as a point, so a * b applies b first.
        EXPECT_EQ(ab.ey, a * b.ey);
        // The same product as the platform's with B first: a point through b, then a.
        ExpectNear(TMat3(TMatrix(b) * TMatrix(a)), ab, 1e-4f);
    }
}

TEST(UtilsMatrices, InverseOfWellConditionedMatrices) {
    std::mt19937 gen(11);
    for (int i = 0; i < 50; ++i) {
        const TMat3 m = RandomWellConditioned(gen);
        ExpectNear(Inverse(m) * m, TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1), 1e-5f);
        // A true inverse gives the same product from either side, which is asked of the member
        // version here.
        ExpectNear(m.Inverse() * m, m * m.Inverse(), 1e-5f);
    }
}

TEST(UtilsMatrices, AxisAngleMatchesThePlatformRotation) {
    const TPoint3D axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, TPoint3D{1, -2, 3}.Normalize()};
    for (const TPoint3D& axis : axes)
        for (float angle : {-2.5f, -0.3f, 0.0f, 1.0f, 3.1f}) {
            TMat3 m;
            m.Set(axis, angle);
            const TMatrix3D platform = TMatrix3D::CreateRotation(axis, angle);
            // Only the rotation block is compared; the fourth row and column have no counterpart
            // in TMat3.
            const TMat3 expected(TPoint3D{platform.m11, platform.m12, platform.m13},
                                 TPoint3D{platform.m21, platform.m22, platform.m23},
                                 TPoint3D{platform.m31, platform.m32, platform.m33});
            ExpectNear(m, expected, 1e-6f);
        }
    // The axis is used as given: a longer axis scales the off-diagonal terms.
    TMat3 m;
    m.Set({0, 0, 2}, 0.5f);
    // For a unit Z axis this entry would be sin(0.5), about 0.479; the axis length 2 doubles it to
    // about 0.959.
    EXPECT_NEAR(m.ex.Y, 2 * std::sin(0.5f), 1e-6f);
}
