#include "lib/utils/Vantrel.Utils.Quaternions.h"

#include <cmath>
#include <numbers>
#include <random>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

using namespace Vantrel;

namespace {

void ExpectQuat(const TQuaternion& Q, float X, float Y, float Z, float W, float ATol = 1e-6f) {
    EXPECT_NEAR(Q.Data.Vector.X, X, ATol);
    EXPECT_NEAR(Q.Data.Vector.Y, Y, ATol);
    EXPECT_NEAR(Q.Data.Vector.Z, Z, ATol);
    EXPECT_NEAR(Q.Data.Real, W, ATol);
}

float Dot(const TQuaternion& A, const TQuaternion& B) {
    return A.Data.Vector.DotProduct(B.Data.Vector) + A.Data.Real * B.Data.Real;
}

TQuaternion Random(std::mt19937& AGen) {
    std::uniform_real_distribution<float> u(-1, 1);
    return TQuaternion(u(AGen), u(AGen), u(AGen), u(AGen)).NormalizeTo();
}

} // namespace

TEST(Quaternions, FromMatrixBranches) {
    ExpectQuat(TQuaternion(TMatrix3D::Identity), 0, 0, 0, 1);
    ExpectQuat(TQuaternion(TMatrix3D::CreateScaling({1, -1, -1})), 1, 0, 0, 0);
    ExpectQuat(TQuaternion(TMatrix3D::CreateScaling({-1, 1, -1})), 0, 1, 0, 0);
    ExpectQuat(TQuaternion(TMatrix3D::CreateScaling({-1, -1, 1})), 0, 0, 1, 0);
    // A rotation by 180 degrees about (1, 1, 0) / sqrt 2: trace -1, m11 = m22 ties to the later branch.
    const TQuaternion q(TMatrix3D::CreateRotation({1, 1, 0}, std::numbers::pi_v<float>));
    EXPECT_NEAR(std::fabs(q.Data.Vector.X), std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(std::fabs(q.Data.Vector.Y), std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.Length(), 1.0f, 1e-6f);
    // Scale does not survive the normalisation.
    const TQuaternion scaled(TMatrix3D::CreateScaling({3, 3, 3}));
    ExpectQuat(scaled, 0, 0, 0, 1);
}

TEST(Quaternions, RecordConversionsAndNormalisation) {
    const TQuaternion q(TVector3D{1, 2, 3, 4});
    EXPECT_EQ(q.ToVector3D(), (TVector3D{1, 2, 3, 4}));
    EXPECT_EQ(q.ToQuaternion3D(), TQuaternion3D::Create(1, 2, 3, 4));
    EXPECT_EQ(q.Data.Vector4(), (TVector3D{1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(q.Length(), std::sqrt(30.0f));
    ExpectQuat(q.NormalizeTo(), 1 / std::sqrt(30.0f), 2 / std::sqrt(30.0f), 3 / std::sqrt(30.0f),
               4 / std::sqrt(30.0f));
    ExpectQuat(TQuaternion(0, 0, 0, 0).NormalizeTo(), 0, 0, 0, 1);
    ExpectQuat(TQuaternion(1e-31f, 0, 0, 0).NormalizeTo(), 0, 0, 0, 1);
    ExpectQuat(TQuaternion(NAN, 0, 0, 1).NormalizeTo(), 0, 0, 0, 1);
    ExpectQuat(TQuaternion(1e-29f, 0, 0, 0).NormalizeTo(), 1, 0, 0, 0);
}

TEST(Quaternions, SLerpEndpointsMidpointAndUnitLength) {
    std::mt19937 gen(21);
    for (int i = 0; i < 100; ++i) {
        const TQuaternion a = Random(gen), b = Random(gen);
        const float sign = Dot(a, b) < 0 ? -1.0f : 1.0f;
        const TQuaternion s0 = SLerp(0, a, b), s1 = SLerp(1, a, b);
        EXPECT_NEAR(Dot(s0, a), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot(s1, b) * sign, 1.0f, 1e-5f);
        for (float t : {0.1f, 0.5f, 0.77f}) {
            const TQuaternion s = SLerp(t, a, b);
            EXPECT_NEAR(s.Length(), 1.0f, 1e-5f);
            // Constant speed: the angle to a grows linearly with t.
            const float whole = std::acos(std::min(1.0f, std::fabs(Dot(a, b))));
            const float part = std::acos(std::min(1.0f, std::fabs(Dot(a, s))));
            EXPECT_NEAR(part, t * whole, 2e-3f);
            // Oracle: glm's slerp (also the shorter arc).
            const glm::quat g =
                glm::slerp(glm::quat(a.Data.Real, a.Data.Vector.X, a.Data.Vector.Y, a.Data.Vector.Z),
                           glm::quat(b.Data.Real, b.Data.Vector.X, b.Data.Vector.Y, b.Data.Vector.Z), t);
            EXPECT_NEAR(std::fabs(Dot(s, TQuaternion(g.x, g.y, g.z, g.w))), 1.0f, 1e-5f);
        }
    }
}

TEST(Quaternions, SLerpMatchesTheTwoSineFormulaInDouble) {
    // The textbook weights sin((1 - t)a) / sin a and sin(ta) / sin a, in double, on inputs that are
    // not of unit length: the results agree to the float's last bits.
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-2, 2), ut(0, 1);
    for (int i = 0; i < 2000; ++i) {
        const TQuaternion a(u(gen), u(gen), u(gen), u(gen)), b(u(gen), u(gen), u(gen), u(gen));
        const float t = ut(gen);
        double p[4] = {a.Data.Vector.X, a.Data.Vector.Y, a.Data.Vector.Z, a.Data.Real};
        double q[4] = {b.Data.Vector.X, b.Data.Vector.Y, b.Data.Vector.Z, b.Data.Real};
        const double lp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3]);
        const double lq = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        double d = 0;
        for (int k = 0; k < 4; ++k)
            d += (p[k] /= lp) * (q[k] /= lq);
        const double sign = d < 0 ? -1.0 : 1.0;
        d = std::fabs(d);
        if (d > 0.9995)
            continue;
        const double angle = std::acos(d), s = std::sin(angle);
        const double w1 = std::sin((1 - t) * angle) / s, w2 = sign * std::sin(t * angle) / s;
        const TQuaternion r = SLerp(t, a, b);
        ExpectQuat(r, float(w1 * p[0] + w2 * q[0]), float(w1 * p[1] + w2 * q[1]),
                   float(w1 * p[2] + w2 * q[2]), float(w1 * p[3] + w2 * q[3]), 1.2e-7f);
    }
}

TEST(Quaternions, SLerpShortestPathAndDegenerateInputs) {
    const TQuaternion id = TQuaternion::Identity();
    ExpectQuat(SLerp(0.5f, id, id), 0, 0, 0, 1);
    // -q is the same rotation: the blend stays at it instead of passing through the opposite.
    ExpectQuat(SLerp(0.5f, id, TQuaternion(0, 0, 0, -1)), 0, 0, 0, 1);
    // 90 degrees about X against -(that): the midpoint is 45 degrees, not 135.
    const float h = std::sqrt(0.5f);
    const TQuaternion x90(h, 0, 0, h), negX90(-h, 0, 0, -h);
    const TQuaternion mid = SLerp(0.5f, id, negX90);
    ExpectQuat(mid, std::sin(std::numbers::pi_v<float> / 8), 0, 0, std::cos(std::numbers::pi_v<float> / 8),
               1e-6f);
    ExpectQuat(SLerp(0.5f, id, x90), mid.Data.Vector.X, 0, 0, mid.Data.Real, 1e-6f);
    // Inputs that are not of unit length are normalised first.
    ExpectQuat(SLerp(0.5f, TQuaternion(0, 0, 0, 2), TQuaternion(3, 0, 0, 3)), mid.Data.Vector.X, 0, 0,
               mid.Data.Real, 1e-6f);
    // Nearly equal rotations take the linear path without dividing by a vanishing sine.
    const TQuaternion close = TQuaternion(1e-4f, 0, 0, 1).NormalizeTo();
    const TQuaternion s = SLerp(0.5f, id, close);
    EXPECT_FALSE(std::isnan(s.Data.Real));
    EXPECT_NEAR(s.Data.Vector.X, 0.5e-4f, 1e-7f);
    // Zero inputs count as the identity.
    ExpectQuat(SLerp(0.3f, TQuaternion(0, 0, 0, 0), id), 0, 0, 0, 1);
}
