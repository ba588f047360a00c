// glm serves as an independent oracle. Our matrices are row-vector (p * M) with translation in
// m41..m43; glm's are column-vector (M * p), column-major. The same transform therefore has the
// same sixteen floats in memory in both, and our A * B (A first) is glm's B * A.
#include "TestGeometry.h"

#include "platform/runtime/Platform.Types3D.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

using namespace Platform;

namespace {

using VantrelTest::ExpectMatrixNear;

constexpr float Pi = std::numbers::pi_v<float>;

// Copies the raw storage with no transpose. The copy length is sizeof(M), so this relies on
// TMatrix3D holding sixteen floats and nothing else; a larger type would write past r.
glm::mat4 ToGlm(const TMatrix3D& M) {
    glm::mat4 r;
    std::memcpy(&r[0][0], &M, sizeof(M));
    return r;
}

// Compares by storage position, not by row and column names: entry 12 is m41 here and B[3][0] in
// glm, both the X translation. ATol is absolute, so callers with large entries must widen it
// themselves.
void ExpectSameMemory(const TMatrix3D& A, const glm::mat4& B, float ATol) {
    const auto a = A.ToArray();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], (&B[0][0])[i], ATol) << "entry " << i;
}

// The seed is fixed and each test creates its own TRandom, so a test draws the same values on each
// run of a build, whichever other tests run before it.
struct TRandom {
    std::mt19937 Gen{12345};
    float Uniform(float A, float B) { return std::uniform_real_distribution<float>(A, B)(Gen); }
    // The three draws sit in a braced list, which C++ evaluates from left to right, so X, Y and Z
    // take consecutive values in that order.
    TPoint3D Point(float R) { return {Uniform(-R, R), Uniform(-R, R), Uniform(-R, R)}; }
    // Scales first, then rotates, then translates. The scale factors lie between 0.5 and 2 and
    // rotation keeps volume, so the determinant stays between 0.125 and 8 and the result can be
    // inverted.
    TMatrix3D Affine() {
        return TMatrix3D::CreateScaling({Uniform(0.5f, 2), Uniform(0.5f, 2), Uniform(0.5f, 2)}) *
               TMatrix3D::CreateRotation(Point(1), Uniform(-Pi, Pi)) *
               TMatrix3D::CreateTranslation(Point(10));
    }
    // Fills all sixteen entries independently, so the last column is not 0, 0, 0, 1 and the matrix
    // may come close to singular. A caller that wants an inverse has to check the determinant
    // first.
    TMatrix3D General() {
        std::array<float, 16> a;
        for (float& v : a)
            v = Uniform(-2, 2);
        return TMatrix3D::FromArray(a);
    }
};

} // namespace

// Without a tolerance argument the allowed difference grows with the operands but does not fall
// below a floor near zero. An explicit tolerance is taken as an absolute difference.
TEST(Types3D, SameValueDefaultToleranceIsRelativeWithFloor) {
    struct Case {
        float A, B;
        bool Same;
    };
    // At zero the floor of 1e-4 applies, inclusive and for both signs. At 1000 a difference of
    // 0.09 passes and 0.2 fails, which fits 1000 * 1e-4 = 0.1.
    const Case cases[] = {{0, 1e-4f, true},       {0, 1.0001e-4f, false}, {0, -1e-4f, true},
                          {1000, 1000.09f, true}, {1000, 1000.2f, false}, {1, 1, true}};
    for (const Case& c : cases)
        EXPECT_EQ(SameValue(c.A, c.B), c.Same) << c.A << " vs " << c.B;
    // 1.0 and 1.5 differ by exactly 0.5 in binary, so this also pins down that a difference equal
    // to the tolerance still counts as the same.
    EXPECT_TRUE(SameValue(1.0f, 1.5f, 0.5f));
    EXPECT_FALSE(SameValue(1.0f, 1.5f, 0.4f));
    // Double arguments use a much finer floor than floats: 1e-12 passes and twice that fails.
    EXPECT_TRUE(SameValue(0.0, 1e-12));
    EXPECT_FALSE(SameValue(0.0, 2e-12));
}

TEST(Types3D, PointNormalizeKeepsZeroAndVectorToPointDividesByW) {
    EXPECT_EQ(TPoint3D{}.Normalize(), TPoint3D{});
    // Tested on its own so that a division by the zero length shows up as NaN directly, whatever
    // the point comparison makes of a NaN.
    EXPECT_FALSE(std::isnan(TPoint3D{}.Normalize().X));
    EXPECT_NEAR(TPoint3D::Create(3, 4, 12).Normalize().Length(), 1.0f, 1e-6f);
    // X cross Y gives +Z, which fixes the right-handed sign: Z = 1 * 1 - 0 * 0 = 1.
    EXPECT_EQ(TPoint3D::Create(1, 0, 0).CrossProduct({0, 1, 0}), TPoint3D::Create(0, 0, 1));

    struct Case {
        TVector3D V;
        TPoint3D P;
    };
    // A W whose magnitude is at most 1e-4 counts as zero, and X, Y, Z are then returned undivided.
    // Otherwise the sign of W carries through: 2, 4, 6 over -0.5 gives -4, -8, -12.
    const Case cases[] = {{{2, 4, 6, 2}, {1, 2, 3}},
                          {{2, 4, 6, 1e-4f}, {2, 4, 6}},
                          {{2, 4, 6, -1e-4f}, {2, 4, 6}},
                          {{2, 4, 6, 0}, {2, 4, 6}},
                          {{2, 4, 6, -0.5f}, {-4, -8, -12}}};
    for (const Case& c : cases)
        EXPECT_EQ(c.V.ToPoint3D(), c.P) << c.V.W;
}

TEST(Types3D, ProductAndInverseAgreeWithGlm) {
    TRandom rnd;
    for (int i = 0; i < 50; ++i) {
        const TMatrix3D a = rnd.General(), b = rnd.General();
        ExpectSameMemory(a * b, ToGlm(b) * ToGlm(a), 1e-5f);
        // A transpose does not change a determinant, so the two conventions must agree here
        // without any reordering.
        EXPECT_NEAR(a.Determinant(), glm::determinant(ToGlm(a)), 1e-3f);
        // Rounding errors in an inverse grow as the determinant nears zero, so nearly singular
        // draws are left out of the inverse comparison.
        if (std::fabs(a.Determinant()) > 1e-2f) {
            const glm::mat4 gi = glm::inverse(ToGlm(a));
            // The tolerance follows the first entry of glm's inverse once that exceeds 1; an entry
            // of 50 allows an error of 0.05.
            const float scale = std::max(1.0f, std::fabs((&gi[0][0])[0]));
            ExpectSameMemory(a.Inverse(), gi, 1e-3f * scale);
        }
    }
}

TEST(Types3D, TransformsAreRowVectorWithTranslationLast) {
    // The left factor applies first: 1 * 2 + 1 = 3, 1 * 3 + 2 = 5, 1 * 4 + 3 = 7. Swapping the
    // factors would translate first and give 4 for X.
    const TMatrix3D m = TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateTranslation({1, 2, 3});
    EXPECT_EQ(TPoint3D::Create(1, 1, 1) * m, TPoint3D::Create(3, 5, 7));
    EXPECT_EQ(m.m41, 1.0f);
    EXPECT_EQ(m.m43, 3.0f);
    // With W = 0 the vector is a direction, so the translation row is multiplied by zero and only
    // the scale shows.
    const TVector3D v = TVector3D::Create(1, 1, 1, 0) * m;
    EXPECT_EQ(v, TVector3D::Create(2, 3, 4, 0));
    // Sends the same memory through glm's column-vector product, so the convention is confirmed
    // without using our own operators.
    const glm::vec4 g = ToGlm(m) * glm::vec4(1, 1, 1, 1);
    EXPECT_EQ(TPoint3D::Create(g.x, g.y, g.z), TPoint3D::Create(3, 5, 7));
}

TEST(Types3D, SingularInverseIsIdentity) {
    // A zero scale on Y makes the determinant 0. Inverse then answers with the identity instead of
    // dividing by zero, so a caller cannot tell this case from a true identity by the result
    // alone.
    EXPECT_EQ(TMatrix3D::CreateScaling({1, 0, 1}).Inverse(), TMatrix3D::Identity);
    EXPECT_EQ(TMatrix3D{}.Inverse(), TMatrix3D::Identity);
    // Just above the threshold: still inverted.
    const TMatrix3D small = TMatrix3D::CreateScaling({0.01f, 0.01f, 0.01f});
    // The determinant is 0.01 cubed, 1e-6, and 1 / 0.01 = 100. Raising the singularity threshold
    // above 1e-6 would turn this into the identity and fail here.
    EXPECT_NEAR(small.Inverse().m11, 100.0f, 1e-3f);
    TRandom rnd;
    for (int i = 0; i < 20; ++i) {
        const TMatrix3D a = rnd.Affine();
        // The identity fallback cannot hide in this check: if Inverse gave up, the product would
        // be a itself rather than the identity.
        ExpectMatrixNear(a * a.Inverse(), TMatrix3D::Identity, 1e-5f);
    }
}

TEST(Types3D, RotationsTurnCounterClockwiseAboutTheirAxis) {
    const float a = Pi / 2;
    // A quarter turn follows the cycle Y to Z, Z to X, X to Y for the three axes. The cosine of
    // the float Pi / 2 is not quite zero, so these lines need the tolerance built into point
    // equality.
    EXPECT_EQ(TPoint3D::Create(0, 1, 0) * TMatrix3D::CreateRotationX(a), TPoint3D::Create(0, 0, 1));
    EXPECT_EQ(TPoint3D::Create(0, 0, 1) * TMatrix3D::CreateRotationY(a), TPoint3D::Create(1, 0, 0));
    EXPECT_EQ(TPoint3D::Create(1, 0, 0) * TMatrix3D::CreateRotationZ(a), TPoint3D::Create(0, 1, 0));
    // The axes here have lengths 2 and 3, so CreateRotation must normalize them; otherwise the
    // matrix would also scale.
    ExpectMatrixNear(TMatrix3D::CreateRotation({2, 0, 0}, 0.7f), TMatrix3D::CreateRotationX(0.7f), 1e-6f);
    ExpectMatrixNear(TMatrix3D::CreateRotation({0, 3, 0}, 0.7f), TMatrix3D::CreateRotationY(0.7f), 1e-6f);
    ExpectMatrixNear(TMatrix3D::CreateRotation({0, 0, 1}, 0.7f), TMatrix3D::CreateRotationZ(0.7f), 1e-6f);
    // A zero axis has no direction to normalize, and the result is no rotation, whatever the
    // angle.
    EXPECT_EQ(TMatrix3D::CreateRotation({0, 0, 0}, 1.0f), TMatrix3D::Identity);
    TRandom rnd;
    for (int i = 0; i < 20; ++i) {
        const TPoint3D axis = rnd.Point(1);
        const float angle = rnd.Uniform(-Pi, Pi);
        // The random axes are not of unit length. glm::rotate normalizes its axis as well, so both
        // sides can take it as drawn.
        ExpectSameMemory(TMatrix3D::CreateRotation(axis, angle),
                         glm::rotate(glm::mat4(1), angle, glm::vec3(axis.X, axis.Y, axis.Z)), 1e-5f);
    }
}

TEST(Types3D, YawPitchRollFollowsItsFormula) {
    // For 30 degrees m12 is -0.5 and m21 is +0.5, the opposite signs of CreateRotationZ, so a
    // positive yaw turns clockwise about Z.
    const TMatrix3D yaw = TMatrix3D::CreateRotationYawPitchRoll(Pi / 6, 0, 0);
    EXPECT_NEAR(yaw.m11, 0.8660254f, 1e-6f);
    EXPECT_NEAR(yaw.m12, -0.5f, 1e-6f);
    EXPECT_NEAR(yaw.m21, 0.5f, 1e-6f);
    EXPECT_NEAR(yaw.m22, 0.8660254f, 1e-6f);
    EXPECT_EQ(yaw.m33, 1.0f);
    // Pitch and roll alone match the axis rotations about X and Y.
    ExpectMatrixNear(TMatrix3D::CreateRotationYawPitchRoll(0, 0.4f, 0), TMatrix3D::CreateRotationX(0.4f),
                     1e-6f);
    ExpectMatrixNear(TMatrix3D::CreateRotationYawPitchRoll(0, 0, 0.4f), TMatrix3D::CreateRotationY(0.4f),
                     1e-6f);
    // Combined: roll, then pitch, then the (negated) yaw, in row-vector order.
    const TMatrix3D m = TMatrix3D::CreateRotationYawPitchRoll(0.3f, 0.5f, 0.7f);
    // The yaw enters as -0.3 because of that reversed sense. With three different non-zero angles,
    // a changed order or sign in any factor would show.
    ExpectMatrixNear(m,
                     TMatrix3D::CreateRotationY(0.7f) * TMatrix3D::CreateRotationX(0.5f) *
                         TMatrix3D::CreateRotationZ(-0.3f),
                     1e-6f);
}

TEST(Types3D, ViewAndProjectionMatchGlmRightHanded) {
    // Up points along negative Y and is not parallel to the view direction (-2.5, 5, -7); a
    // parallel one would leave the camera's sideways axis undefined.
    const TPoint3D eye{3, -4, 5}, target{0.5f, 1, -2}, up{0, -1, 0};
    const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, target, up);
    ExpectSameMemory(view, glm::lookAtRH(glm::vec3(3, -4, 5), glm::vec3(0.5f, 1, -2), glm::vec3(0, -1, 0)),
                     1e-5f);
    // EyePosition has to undo the view's rotation, because the translation row holds the eye in
    // rotated camera axes and not in world coordinates.
    EXPECT_EQ(view.EyePosition(), eye);
    // The direction is passed unnormalized, about 8.96 long, and must still give the same view as
    // the target does.
    EXPECT_EQ(TMatrix3D::CreateLookAtDirRH(eye, target - eye, up), view);
    // The camera looks along negative Z, so the target lands on that axis at its distance:
    // sqrt(6.25 + 25 + 49) is about 8.96, hence Z is about -8.96.
    EXPECT_EQ(target * view, TPoint3D::Create(0, 0, -(target - eye).Length()));

    // Depth runs from 0 at the near plane to 1 at the far plane. With m33 = m43 = -1.001, z = -1
    // gives 1.001 - 1.001 = 0, and z = -1000 gives 1000 over w = 1000, which is 1.
    const TMatrix3D proj = TMatrix3D::CreatePerspectiveFovRH(Pi / 4, 1.5f, 1, 1000);
    ExpectSameMemory(proj, glm::perspectiveRH_ZO(Pi / 4, 1.5f, 1.0f, 1000.0f), 1e-6f);
    EXPECT_FLOAT_EQ(proj.m33, 1000.0f / (1.0f - 1000.0f));
    // The general numerator is near * far. It equals the one of m33 only because near is 1 here.
    EXPECT_FLOAT_EQ(proj.m43, 1000.0f / (1.0f - 1000.0f));
    ExpectSameMemory(TMatrix3D::CreateOrthoOffCenterRH(-2, 6, -1, 3, 0.1f, 1000),
                     glm::orthoRH_ZO(-2.0f, 6.0f, -1.0f, 3.0f, 0.1f, 1000.0f), 1e-6f);
    // Width 8 and height 4 are centred on the axis, giving -4 to 4 and -2 to 2.
    ExpectSameMemory(TMatrix3D::CreateOrthoRH(8, 4, 0.1f, 1000),
                     glm::orthoRH_ZO(-4.0f, 4.0f, -2.0f, 2.0f, 0.1f, 1000.0f), 1e-6f);
}

// Our quaternion of a matrix uses the same formulas as glm's quat_cast read on our memory, so
// with the row-vector reading ours is glm's conjugate: M(q) here == glm::mat4_cast(conjugate(q)).
TEST(Types3D, QuaternionMatrixConversionsRoundTripAndMatchGlm) {
    TRandom rnd;
    for (int i = 0; i < 50; ++i) {
        const TPoint3D axis = rnd.Point(1);
        const float angle = rnd.Uniform(-Pi, Pi);
        const TQuaternion3D q = TQuaternion3D::Create(axis, angle);
        ExpectMatrixNear(q.ToMatrix3D(), TMatrix3D::CreateRotation(axis, angle), 1e-5f);

        const glm::quat g(q.RealPart, q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z);
        ExpectSameMemory(q.ToMatrix3D(), glm::mat4_cast(glm::conjugate(g)), 1e-5f);
        ExpectSameMemory(q.ToMatrix3D(), glm::rotate(glm::mat4(1), angle, glm::vec3(axis.X, axis.Y, axis.Z)),
                         1e-5f);

        const TQuaternion3D back = TQuaternion3D::Create(q.ToMatrix3D());
        // q and -q describe the same rotation, so the way back through the matrix may return
        // either. A negative four-component dot product shows the opposite one, and its sign is
        // flipped before comparing.
        const float sign =
            back.RealPart * q.RealPart + back.ImagPart.DotProduct(q.ImagPart) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.ImagPart.X * sign, q.ImagPart.X, 1e-5f);
        EXPECT_NEAR(back.ImagPart.Y * sign, q.ImagPart.Y, 1e-5f);
        EXPECT_NEAR(back.ImagPart.Z * sign, q.ImagPart.Z, 1e-5f);
        EXPECT_NEAR(back.RealPart * sign, q.RealPart, 1e-5f);

        const TQuaternion3D p = TQuaternion3D::Create(rnd.Point(1), rnd.Uniform(-Pi, Pi));
        // The quaternion product applies its left factor first, as the matrix product does, so the
        // two can be exchanged without reordering.
        ExpectMatrixNear((q * p).ToMatrix3D(), q.ToMatrix3D() * p.ToMatrix3D(), 1e-5f);
    }
    // Each branch of the conversion from a matrix (trace, then the largest diagonal entry).
    const TQuaternion3D diagX = TQuaternion3D::Create(TMatrix3D::CreateScaling({1, -1, -1}));
    // The diagonal 1, -1, -1 is a half turn about X: the real part is 0 and the trace is negative,
    // so the answer has to come from the largest diagonal entry.
    EXPECT_EQ(diagX, TQuaternion3D::Create(1, 0, 0, 0));
    const TQuaternion3D diagY = TQuaternion3D::Create(TMatrix3D::CreateScaling({-1, 1, -1}));
    EXPECT_EQ(diagY, TQuaternion3D::Create(0, 1, 0, 0));
    const TQuaternion3D diagZ = TQuaternion3D::Create(TMatrix3D::CreateScaling({-1, -1, 1}));
    EXPECT_EQ(diagZ, TQuaternion3D::Create(0, 0, 1, 0));
    EXPECT_EQ(TQuaternion3D::Create(TMatrix3D::Identity), TQuaternion3D::Identity);
    // A quaternion of zero length has no direction to keep; both Normalize and ToMatrix3D settle
    // on the identity instead of dividing by zero.
    EXPECT_EQ(TQuaternion3D::Create(0, 0, 0, 0).Normalize(), TQuaternion3D::Identity);
    EXPECT_EQ(TQuaternion3D::Create(0, 0, 0, 0).ToMatrix3D(), TMatrix3D::Identity);
    // A quaternion that is not of unit length still converts to a pure rotation.
    const TQuaternion3D q = TQuaternion3D::Create({0, 1, 0}, 0.8f);
    // Doubling all four parts keeps the rotation but makes the squared length 4. Without
    // compensation for length, the matrix would be distorted.
    const TQuaternion3D twice{q.ImagPart * 2, q.RealPart * 2};
    ExpectMatrixNear(twice.ToMatrix3D(), q.ToMatrix3D(), 1e-6f);
}

TEST(Types3D, BoundingBoxOperations) {
    // Takes the minimum and maximum of each coordinate separately, so a corner need not be one of
    // the points: X runs over 1, -3, 0 and gives -3 to 1.
    const TBoundingBox box = TBoundingBox::Create({TPoint3D{1, 5, -2}, {-3, 2, 4}, {0, 7, 1}});
    EXPECT_EQ(box, TBoundingBox::Create({-3, 2, -2}, {1, 7, 4}));
    EXPECT_EQ(box.GetSize(), TPoint3D::Create(4, 5, 6));
    EXPECT_EQ(box.CenterPoint(), TPoint3D::Create(-1, 4.5f, 1));
    // No points give the default box, not one with inverted or infinite corners.
    EXPECT_EQ(TBoundingBox::Create(std::span<const TPoint3D>{}), TBoundingBox{});

    // The values go in as the low corner, then the high corner, so each pair here is swapped and
    // Normalize has to exchange all three.
    const TBoundingBox inverted{1, 7, 4, -3, 2, -2};
    EXPECT_EQ(inverted.Normalize(), box);
    EXPECT_EQ(box.Union(TBoundingBox::Create({5, 0, 0}, {6, 1, 1})),
              TBoundingBox::Create({-3, 0, -2}, {6, 7, 4}));

    struct TOverlap {
        const char* Name;
        TBoundingBox Other, Expected;
    };
    // Each axis takes the larger low side and the smaller high side, for example Y from max(2, 0)
    // = 2 to min(7, 5) = 5. A shared face gives a box of zero width at its real place, while a gap
    // on one axis gives the default box.
    const TOverlap overlaps[] = {
        {"partly inside", TBoundingBox::Create({0, 0, 0}, {5, 5, 5}),
         TBoundingBox::Create({0, 2, 0}, {1, 5, 4})},
        {"inverted other", {5, 5, 5, 0, 0, 0}, TBoundingBox::Create({0, 2, 0}, {1, 5, 4})},
        {"enclosing", TBoundingBox::Create({-9, -9, -9}, {9, 9, 9}), box},
        {"touching a face", TBoundingBox::Create({1, 0, 0}, {3, 3, 3}),
         TBoundingBox::Create({1, 2, 0}, {1, 3, 3})},
        {"apart along z only", TBoundingBox::Create({-3, 2, 5}, {1, 7, 6}), TBoundingBox{}},
    };
    for (const TOverlap& c : overlaps) {
        EXPECT_EQ(box.Intersect(c.Other), c.Expected) << c.Name;
        // Swapping also puts the inverted box on the receiving side, so Intersect must normalize
        // both operands and not just its argument.
        EXPECT_EQ(c.Other.Intersect(box), c.Expected) << c.Name << ", swapped";
    }

    EXPECT_TRUE(TBoundingBox{}.IsEmpty());
    // Here no side is longer than the tolerance, so the box counts as empty. The next case has one
    // zero side and two of length 2 and does not.
    EXPECT_TRUE(TBoundingBox::Create({1, 1, 1}, {1.00005f, 1, 1.00005f}).IsEmpty(1e-4f));
    EXPECT_FALSE(TBoundingBox::Create({0, 0, 0}, {2, 0, 2}).IsEmpty(1e-4f)) << "a flat box has extent";
    // Negative extents count as empty, although Normalize would make a box with volume from the
    // same corners.
    EXPECT_TRUE(inverted.IsEmpty());

    // Containment includes the faces; Offset moves both corners.
    EXPECT_TRUE(box.Contains({-3, 7, 4}));
    EXPECT_TRUE(box.Contains({0, 3, 0}));
    EXPECT_FALSE(box.Contains({1.001f, 3, 0}));
    EXPECT_EQ(box.Offset({1, -2, 3}), TBoundingBox::Create({-2, 0, 1}, {2, 5, 7}));

    float ratio = 0;
    const TBoundingBox design = TBoundingBox::Create({-1, -1, -1}, {1, 1, 1});
    // The sizes 8, 2, 4 against 2, 2, 2 give ratios 4, 1, 2. The largest divides all axes, leaving
    // 2, 0.5, 1 centred on the design box, so proportions are kept.
    const TBoundingBox fitted = TBoundingBox::Create({10, 10, 10}, {18, 12, 14}).FitInto(design, ratio);
    EXPECT_FLOAT_EQ(ratio, 4.0f);
    EXPECT_EQ(fitted, TBoundingBox::Create({-1, -0.25f, -0.5f}, {1, 0.25f, 0.5f}));
    // A point box has no size to divide by and yields ratio 1. The variable still holds 4 from the
    // call before, so this also shows that it is written.
    TBoundingBox::Create({2, 2, 2}, {2, 2, 2}).FitInto(design, ratio);
    EXPECT_EQ(ratio, 1.0f);
}

TEST(Types3D, RectanglesAreHalfOpen) {
    // This overload takes a corner and a size, the one below takes four edges: 1 + 4 = 5 and 2 + 3
    // = 5.
    const TRectF r = TRectF::Create(TPointF{1, 2}, 4, 3);
    EXPECT_EQ(r, TRectF::Create(1, 2, 5, 5));
    EXPECT_EQ(r.CenterPoint(), (TPointF{3, 3.5f}));
    // The left and top edges belong to the rectangle, the right and bottom ones do not, so two
    // rectangles that share an edge never both contain a point on it.
    EXPECT_TRUE(r.Contains({1, 2}));
    EXPECT_FALSE(r.Contains({5, 3}));
    EXPECT_FALSE(r.Contains({3, 5}));
    EXPECT_FALSE(r.IsEmpty());
    EXPECT_TRUE(TRectF::Create(1, 2, 1, 5).IsEmpty());
    // A right edge left of the left edge is empty too, not treated as a rectangle to be
    // normalized.
    EXPECT_TRUE(TRectF::Create(3, 2, 1, 5).IsEmpty());
}

TEST(Types3D, ColourConversions) {
    // The integer packs alpha in the top byte, then red, green and blue, while the float version
    // takes alpha last.
    EXPECT_EQ(TAlphaColorF::Create(0xFF336699u),
              TAlphaColorF::Create(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1));
    for (uint32_t v = 0; v < 256; ++v) {
        // The four channels follow different formulas, so swapped channels would show as well as a
        // byte that does not survive the trip through float.
        const TAlphaColor c = MakeColor(uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), uint8_t(v ^ 0x5A));
        EXPECT_EQ(TAlphaColorF::Create(c).ToAlphaColor(), c);
    }
    struct Case {
        float Value;
        uint32_t Byte;
    };
    // 2.5 / 255 and 3.5 / 255 sit on halves: to even.
    const Case cases[] = {{2.5f / 255, 2}, {3.5f / 255, 4}, {1.1f, 24}, {NAN, 0}, {-1.0f / 255, 255}};
    // Values are scaled by 255, rounded and cut to the low byte, not clamped: 1.1 gives 280.5,
    // rounds to 280 and leaves 280 - 256 = 24, and -1 / 255 becomes 255. Alpha is 0, so the shift
    // by 16 leaves the red byte alone.
    for (const Case& c : cases)
        EXPECT_EQ(TAlphaColorF::Create(c.Value, 0, 0, 0).ToAlphaColor() >> 16, c.Byte) << c.Value;
    EXPECT_EQ(TAlphaColorF::Create(TAlphaColors::Red), TAlphaColorF::Create(1, 0, 0, 1));
    // Equality is within 1.5259e-5 per channel: tighter than the points' 1e-4.
    EXPECT_EQ(TAlphaColorF::Create(0.5f, 0, 0, 1), TAlphaColorF::Create(0.5f + 1.5e-5f, 0, 0, 1 - 1.5e-5f));
    // A difference of 5e-5 would pass the points' tolerance, so this fails if colours ever share
    // that comparison.
    EXPECT_NE(TAlphaColorF::Create(0.5f, 0, 0, 1), TAlphaColorF::Create(0.5f + 5e-5f, 0, 0, 1));
    EXPECT_NE(TAlphaColorF::Create(0.5f, 0, 0, 1), TAlphaColorF::Create(0.5f, 0, 0, 1 - 5e-5f));
}
