// Euler orders, rotation matrices, quaternions and matrix decomposition. glm is the oracle for
// the quaternions; our row-vector matrix of quaternion q has the memory of
// glm::mat4_cast(conjugate(q)) (see tests/platform/Types3D_test.cpp).
#include "lib/utils/Vantrel.Utils.Math.h"
#include "lib/utils/Vantrel.Utils.Quaternions.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

using namespace Vantrel;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
// The rows of the Axes table further down follow this same sequence and are picked by enum value,
// so these orders must be numbered 0 to 5 as listed.
constexpr TRotationOrder Orders[] = {EULER_XYZ, EULER_YXZ, EULER_ZXY, EULER_ZYX, EULER_YZX, EULER_XZY};
// Compared as a whole string with the caught message, so a change to its wording in the library
// fails the unsupported-order test.
constexpr const char* SUnsupported = "unknown or spheric rotation is not supported";

// The tolerance is absolute and per entry. A tolerance of 0 demands equal values, though 0 and -0
// still pass as equal; where the sign of zero matters, compare bits instead.
void ExpectNear(const TMatrix& A, const TMatrix& B, float ATol) {
    const float a[9] = {A.m11, A.m12, A.m13, A.m21, A.m22, A.m23, A.m31, A.m32, A.m33};
    const float b[9] = {B.m11, B.m12, B.m13, B.m21, B.m22, B.m23, B.m31, B.m32, B.m33};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a[i], b[i], ATol) << "entry " << i;
}

// Covers all sixteen entries, so for a transformation matrix the translation is checked along with
// the rotation block.
void ExpectNear(const TMatrix3D& A, const TMatrix3D& B, float ATol) {
    const auto a = A.ToArray(), b = B.ToArray();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], ATol) << "entry " << i;
}

// Same rotation: q or -q.
void ExpectSameRotation(const TQuaternion3D& A, const TQuaternion3D& B, float ATol) {
    // For unit quaternions this dot product is the cosine of half the angle between the two
    // rotations, and negating one of them just flips its sign. The test is looser than the
    // tolerance looks: 1e-5 admits a half angle of about 0.0045 rad, which is a rotation
    // difference of about half a degree.
    const float dot = A.ImagPart.DotProduct(B.ImagPart) + A.RealPart * B.RealPart;
    EXPECT_NEAR(std::fabs(dot), 1.0f, ATol)
        << "(" << A.ImagPart.X << ", " << A.ImagPart.Y << ", " << A.ImagPart.Z << ", " << A.RealPart
        << ") vs (" << B.ImagPart.X << ", " << B.ImagPart.Y << ", " << B.ImagPart.Z << ", " << B.RealPart
        << ")";
}

// Takes the shorter way round the circle, so the result lies between 0 and 180. For 179.9 and
// -179.9 the plain difference is 359.8, and the smaller of 359.8 and 0.2 gives 0.2.
float AngleDistance(float A, float B) {
    const float d = std::fmod(std::fabs(A - B), 360.0f);
    return std::min(d, 360.0f - d);
}

// The result is a component index for Get: 0 for X, 1 for Y, 2 for Z. EULER_YZX and EULER_XZY
// share the default branch, and an unsupported order would land there too, so pass just the values
// in Orders.
int PitchIndex(TRotationOrder AOrder) {
    // The second letter of the order drives the pitch.
    switch (AOrder) {
    case EULER_XYZ:
    case EULER_ZYX:
        return 1;
    case EULER_YXZ:
    case EULER_ZXY:
        return 0;
    default:
        return 2;
    }
}

float Get(const TPoint3D& P, int I) {
    return I == 0 ? P.X : I == 1 ? P.Y : P.Z;
}

// Turns a throw into a comparable string. A call that fails to throw yields "no exception", which
// then shows up in the failed comparison. Exceptions of other types are not caught here and pass
// through to the test framework.
std::string What(const std::function<void()>& AFn) {
    try {
        AFn();
    } catch (const Platform::Exception& e) {
        return e.Message();
    }
    return "no exception";
}

} // namespace

TEST(Rotations, AnglesToMatrixTable) {
    for (TRotationOrder o : Orders) {
        ExpectNear(TRotationMatrixUtils::EulerianAnglesToRotationMatrix({0, 0, 0}, o), TMatrix::Identity, 0);
        const TPoint3D zero = TRotationMatrixUtils::RotationMatrixToEulerianAngles(TMatrix::Identity, o);
        EXPECT_EQ(zero, TPoint3D{}) << o;
        // -90 and 270 are one full turn apart and must give the same matrix. The small tolerance
        // leaves room for rounding in the sine and cosine.
        ExpectNear(TRotationMatrixUtils::EulerianAnglesToRotationMatrix({-90, 20, -90}, o),
                   TRotationMatrixUtils::EulerianAnglesToRotationMatrix({270, 20, 270}, o), 1e-6f);
    }
    // In XYZ order the first component is the yaw, which turns within the XY plane: cos 30 =
    // 0.8660254 on the diagonal and sin 30 = 0.5 beside it, negative in the first row.
    const TMatrix yaw = TRotationMatrixUtils::EulerianAnglesToRotationMatrix({30, 0, 0}, EULER_XYZ);
    ExpectNear(yaw, {0.8660254f, -0.5f, 0, 0.5f, 0.8660254f, 0, 0, 0, 1}, 1e-6f);
    const TMatrix pitch = TRotationMatrixUtils::EulerianAnglesToRotationMatrix({0, 90, 0}, EULER_XYZ);
    ExpectNear(pitch, {1, 0, 0, 0, 0, 1, 0, -1, 0}, 1e-6f);
    // The same yaw through an order whose yaw letter is Z.
    ExpectNear(TRotationMatrixUtils::EulerianAnglesToRotationMatrix({0, 0, 30}, EULER_ZXY), yaw, 1e-6f);
}

// The matrix is the yaw-pitch-roll matrix of the angles normalised into [0, 360), bit for bit:
// the same bits as the 4 x 4 matrix's upper block, whatever shortcut the conversion takes.
TEST(Rotations, AnglesToMatrixKeepsTheYawPitchRollMatrixBits) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> degrees(-720, 720);
    // Edge values for the normalisation: signed zeros, whole turns, values a hair short of a turn,
    // and angles many turns out. The tiny negatives matter because -1e-31 + 360 rounds to exactly
    // 360 in float, the excluded end of the range.
    std::vector<float> angles = {0.0f,    -0.0f,   360.0f,  -360.0f, 359.99997f, -359.99997f, 1e-38f,
                                 -1e-38f, -1e-31f, -1e-29f, 180.0f,  -180.0f,    1e6f,        -1e6f};
    for (int i = 0; i < 3000; ++i)
        angles.push_back(degrees(random));
    // Comparing raw bits tells 0 from -0, which == on floats does not. The copy reads 36 bytes, so
    // it relies on TMatrix being nine contiguous floats.
    const auto bits = [](const TMatrix& AMatrix) {
        std::array<std::uint32_t, 9> out;
        std::memcpy(out.data(), &AMatrix, sizeof out);
        return out;
    };
    for (size_t i = 0; i < angles.size(); ++i) {
        // The list holds 14 + 3000 = 3014 angles, and neither 7 nor 13 shares a factor with 3014,
        // so each angle appears once in every component while the combinations stay mixed.
        // Changing the list's length can break that.
        const TPoint3D a{angles[i], angles[(i * 7 + 1) % angles.size()],
                         angles[(i * 13 + 2) % angles.size()]};
        for (TRotationOrder o : Orders) {
            // Pi / 180 is worked out first and then multiplied in. Regrouping this product could
            // change the last bit and fail the exact comparison below.
            const float r[3] = {NormalizeAngle(a.X, 0, c360) * (Pi / 180.0f),
                                NormalizeAngle(a.Y, 0, c360) * (Pi / 180.0f),
                                NormalizeAngle(a.Z, 0, c360) * (Pi / 180.0f)};
            // Which angle is yaw, pitch and roll of each order, as RotationMatrixToEulerianAngles reads them.
            static constexpr int Axes[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1},
                                               {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
            // Each row names the components that supply yaw, pitch and roll. For YXZ the row {1,
            // 0, 2} takes yaw from Y, pitch from X and roll from Z.
            const int* axes = Axes[static_cast<int>(o)];
            const TMatrix expected = TMatrixUtils::Matrix3DToMatrix(
                Platform::TMatrix3D::CreateRotationYawPitchRoll(r[axes[0]], r[axes[1]], r[axes[2]]));
            ASSERT_EQ(bits(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(a, o)), bits(expected))
                << a.X << " " << a.Y << " " << a.Z << " order " << o;
        }
    }
}

TEST(Rotations, UnsupportedOrdersRaise) {
    for (TRotationOrder o : {SPHERIC_XYZ, TRotationOrder(7), TRotationOrder(-1)}) {
        EXPECT_EQ(What([&] {
                      TRotationMatrixUtils::EulerianAnglesToRotationMatrix({1, 2, 3}, o);
                  }),
                  SUnsupported);
        EXPECT_EQ(What([&] { TRotationMatrixUtils::RotationMatrixToEulerianAngles(TMatrix::Identity, o); }),
                  SUnsupported);
        EXPECT_EQ(What([&] { TEulerUtils::EulerianAnglesToVector3D({1, 2, 3}, o); }), SUnsupported);
        // The vector is the identity quaternion, a valid input, so the order is what has to cause
        // the error.
        EXPECT_EQ(What([&] { TEulerUtils::Vector3DToEulerianAngles({0, 0, 0, 1}, o); }), SUnsupported);
    }
}

// Angles -> matrix -> angles gives the same matrix for every order and angle, gimbal lock
// included, and the same angles whenever the pitch is strictly inside (-90, 90).
TEST(Rotations, EulerRoundTripPerOrder) {
    // The values sit well inside the pitch range, just short of gimbal lock (89.5), on it (90) and
    // beyond it (120, 180). All triples are tried: 13 x 13 x 13 = 2197 for each order.
    const float grid[] = {-180, -135, -90, -89.5f, -45, -10, 0, 0.25f, 30, 89.5f, 90, 120, 180};
    for (TRotationOrder o : Orders)
        for (float a : grid)
            for (float b : grid)
                for (float c : grid) {
                    const TPoint3D angles{a, b, c};
                    const TMatrix m = TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, o);
                    const TPoint3D back = TRotationMatrixUtils::RotationMatrixToEulerianAngles(m, o);
                    for (float v : {back.X, back.Y, back.Z}) {
                        ASSERT_GE(v, -180.0f);
                        ASSERT_LE(v, 180.0f);
                    }
                    SCOPED_TRACE(testing::Message()
                                 << "order " << o << " angles " << a << ", " << b << ", " << c);
                    // The matrix is the check that holds everywhere. At a pitch of 90 yaw and roll
                    // turn about the same axis, so many pairs give one matrix; a pitch of 120
                    // equals a pitch of 60 with yaw and roll each shifted by 180.
                    ExpectNear(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(back, o), m, 2e-5f);
                    if (std::fabs(Get(angles, PitchIndex(o))) < 90.0f) {
                        // Compared around the circle because the grid holds both -180 and 180, and
                        // one may come back as the other.
                        EXPECT_LT(AngleDistance(back.X, a), 2e-3f);
                        EXPECT_LT(AngleDistance(back.Y, b), 2e-3f);
                        EXPECT_LT(AngleDistance(back.Z, c), 2e-3f);
                    }
                }
}

TEST(Rotations, EulerThroughQuaternionsRoundTrips) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(-179, 179), p(-89, 89);
    for (TRotationOrder o : Orders)
        for (int i = 0; i < 40; ++i) {
            TPoint3D angles{u(gen), u(gen), u(gen)};
            // The pitch component, whichever the order makes it, is drawn again from the narrower
            // range. This keeps it clear of gimbal lock, where the angles could not be recovered.
            const int pi = PitchIndex(o);
            (pi == 0 ? angles.X : pi == 1 ? angles.Y : angles.Z) = p(gen);
            const TVector3D v = TEulerUtils::EulerianAnglesToVector3D(angles, o);
            // The vector holds a quaternion with its real part in W. Length leaves W out, so W is
            // added to check for unit length.
            EXPECT_NEAR(v.Length() * v.Length() + v.W * v.W, 1.0f, 1e-5f);
            const TPoint3D back = TEulerUtils::Vector3DToEulerianAngles(v, o);
            EXPECT_LT(AngleDistance(back.X, angles.X), 5e-3f) << o;
            EXPECT_LT(AngleDistance(back.Y, angles.Y), 5e-3f) << o;
            EXPECT_LT(AngleDistance(back.Z, angles.Z), 5e-3f) << o;
            const TQuaternion3D q = TEulerUtils::EulerianAnglesToQuaternion3D(angles, o);
            // Ties the quaternion path to the direct matrix path. The round trip above would still
            // pass if both of its directions shared the same mistake.
            ExpectNear(q.ToMatrix3D(),
                       TMatrixUtils::MatrixToMatrix3D(
                           TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, o)),
                       1e-5f);
        }
}

TEST(Rotations, EngineAndPlatformQuaternionsAgree) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1, 1), a(-Pi, Pi);
    for (int i = 0; i < 200; ++i) {
        const TMatrix3D m = TMatrix3D::CreateRotation({u(gen), u(gen), u(gen)}, a(gen));
        const TQuaternion engine(m);
        const TQuaternion3D platform = TQuaternion3D::Create(m);
        ExpectSameRotation(engine.ToQuaternion3D(), platform, 1e-5f);
        ExpectNear(engine.ToQuaternion3D().ToMatrix3D(), m, 2e-5f);
        // Oracle: glm reads the same memory as the column-vector form of the same rotation, so its
        // quaternion is the conjugate of ours.
        glm::mat3 g;
        // The first index of a glm matrix is the column, so this writes our rows into glm's
        // columns.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                g[r][c] = m.Get(r, c);
        const glm::quat gq = glm::quat_cast(g);
        // Negating x, y and z undoes the conjugate; the real part comes last in Create.
        ExpectSameRotation(platform, TQuaternion3D::Create(-gq.x, -gq.y, -gq.z, gq.w), 1e-5f);
    }
}

TEST(Rotations, DecompositionRecomposesScaleRotationTranslation) {
    std::mt19937 gen(9);
    // Scale factors stay at least 0.2 away from zero, so each axis keeps a direction from which
    // the rotation can be found.
    std::uniform_real_distribution<float> u(-1, 1), a(-Pi, Pi), s(0.2f, 4);
    struct Signs {
        float X, Y, Z;
    };
    // Even numbers of negative factors are a rotation by 180 degrees and recompose exactly.
    const Signs signs[] = {{1, 1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}};
    for (const Signs& sg : signs)
        for (int i = 0; i < 30; ++i) {
            const TPoint3D scale{s(gen) * sg.X, s(gen) * sg.Y, s(gen) * sg.Z};
            const TPoint3D translation{u(gen) * 50, u(gen) * 50, u(gen) * 50};
            // With row vectors the leftmost factor acts first: scale, then rotate, then translate.
            // Translating last leaves the translation untouched in the matrix, which is why it can
            // be compared exactly below.
            const TMatrix3D m = TMatrix3D::CreateScaling(scale) *
                                TMatrix3D::CreateRotation({u(gen), u(gen), u(gen)}, a(gen)) *
                                TMatrix3D::CreateTranslation(translation);
            const TPoint3D t = TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(m);
            const TPoint3D sc = TTransformationMatrixUtils::GetScalingFromTransformationMatrix(m);
            const TQuaternion3D q = TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(m);
            EXPECT_EQ(t, translation);
            // Signs cannot be read back from the scaling, so magnitudes are expected. A pair of
            // negative factors moves into the quaternion instead: {-1, -1, 1} is a half turn about
            // Z.
            EXPECT_NEAR(sc.X, std::fabs(scale.X), 1e-5f);
            EXPECT_NEAR(sc.Y, std::fabs(scale.Y), 1e-5f);
            EXPECT_NEAR(sc.Z, std::fabs(scale.Z), 1e-5f);
            ExpectNear(TMatrix3D::CreateScaling(sc) * q.ToMatrix3D() * TMatrix3D::CreateTranslation(t), m,
                       1e-4f);
        }
}

TEST(Rotations, DecompositionWithOddNegativeOrZeroScale) {
    const TMatrix3D rotation = TMatrix3D::CreateRotation({1, 2, -1}, 0.9f);
    const TQuaternion3D expected = TQuaternion3D::Create(rotation);
    // One zero factor: the rotation is still exact.
    for (const TPoint3D& scale : {TPoint3D{0, 2, 3}, TPoint3D{2, 0, 3}, TPoint3D{2, 3, 0}}) {
        // A zero factor wipes out one axis, but the other two still fix it as their cross product.
        const TMatrix3D m =
            TMatrix3D::CreateScaling(scale) * rotation * TMatrix3D::CreateTranslation({1, 2, 3});
        ExpectSameRotation(TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(m), expected,
                           1e-5f);
        EXPECT_EQ(TTransformationMatrixUtils::GetScalingFromTransformationMatrix(m), scale);
    }
    // A mirror or more than one zero factor has no exact rotation: still a unit quaternion.
    for (const TPoint3D& scale : {TPoint3D{-1, 2, 3}, TPoint3D{0, 0, 3}, TPoint3D{0, 0, 0}}) {
        const TMatrix3D m = TMatrix3D::CreateScaling(scale) * rotation;
        const TQuaternion3D q = TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(m);
        // Unit length also rules out a zero quaternion and NaN, since a NaN fails this comparison.
        EXPECT_NEAR(q.Length(), 1.0f, 1e-5f);
    }
    // Translation does not enter the scaling.
    EXPECT_EQ(TTransformationMatrixUtils::GetScalingFromTransformationMatrix(
                  TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateTranslation({7, 8, 9})),
              (TPoint3D{2, 3, 4}));
}
