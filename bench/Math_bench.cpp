// Math micro-benchmarks, each beside glm's equivalent. Inputs cycle through a table of random
// values so nothing folds into a constant. The engine's helpers are called out of line (they live
// in their own units), so glm's are called through out-of-line functions as well: both sides pay
// one call and neither is folded into the loop.
#define GLM_ENABLE_EXPERIMENTAL
#include "lib/utils/Vantrel.Utils.Math.h"
#include "lib/utils/Vantrel.Utils.Quaternions.h"

#include <array>
#include <cstring>
#include <numbers>
#include <random>

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/euler_angles.hpp>
#include <glm/gtx/matrix_decompose.hpp>

using namespace Vantrel;

namespace {

// The loops take i % N with an unsigned i. 256 divides the range of size_t, so even a wrapped
// counter would carry on at the right entry.
constexpr size_t N = 256;
constexpr float Pi = std::numbers::pi_v<float>;

// Entries with the same index in an engine array and its glm array hold the same value, so a
// benchmark and its _glm partner work on equal inputs as long as both walk the index alike.
struct TInputs {
    std::array<TMatrix3D, N> Matrices;
    std::array<glm::mat4, N> GlmMatrices;
    std::array<TPoint3D, N> Angles;
    std::array<TMatrix, N> Rotations;
    std::array<glm::mat4, N> GlmRotations;
    std::array<TQuaternion, N> Quaternions;
    std::array<glm::quat, N> GlmQuaternions;
    std::array<float, N> Fractions;

    TInputs() {
        // The seed is fixed, so repeated runs of one build time the same table.
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> u(-1, 1), s(0.5f, 2), deg(-180, 180), t(0, 1);
        for (size_t i = 0; i < N; ++i) {
            // Scale comes first and translation last, as the engine multiplies from the left.
            // Scales stay between 0.5 and 2, so the determinant lies between 0.125 and 8 and each
            // matrix can be inverted and decomposed.
            Matrices[i] = TMatrix3D::CreateScaling({s(gen), s(gen), s(gen)}) *
                          TMatrix3D::CreateRotation({u(gen), u(gen), u(gen)}, u(gen) * Pi) *
                          TMatrix3D::CreateTranslation({u(gen) * 10, u(gen) * 10, u(gen) * 10});
            // A raw copy of the sixteen floats, with no transpose. The engine's rows become glm's
            // columns, which turns a product round: A * B here is B * A in glm.
            std::memcpy(&GlmMatrices[i][0][0], &Matrices[i], sizeof(TMatrix3D));
            // The middle angle is halved to -90..90 degrees, a drawn 120 becoming 60. Within that
            // range an XYZ rotation has one set of angles, apart from the two ends.
            Angles[i] = {deg(gen), deg(gen) * 0.5f, deg(gen)};
            Rotations[i] = TRotationMatrixUtils::EulerianAnglesToRotationMatrix(Angles[i], EULER_XYZ);
            // Our angles are degrees, glm's radians: both build the same rotations.
            GlmRotations[i] = glm::eulerAngleXYZ(glm::radians(Angles[i].X), glm::radians(Angles[i].Y),
                                                 glm::radians(Angles[i].Z));
            // Slerp expects unit quaternions, so the four random parts are normalised before
            // either side sees them.
            Quaternions[i] = TQuaternion(u(gen), u(gen), u(gen), u(gen)).NormalizeTo();
            const TQuaternion& q = Quaternions[i];
            // glm's constructor takes the real part first, then x, y and z.
            GlmQuaternions[i] = glm::quat(q.Data.Real, q.Data.Vector.X, q.Data.Vector.Y, q.Data.Vector.Z);
            Fractions[i] = t(gen);
        }
    }
};

// glm's helpers behind one call each, as the engine's are.
namespace OutOfLine {

[[gnu::noinline]] glm::mat4 Product(const glm::mat4& A, const glm::mat4& B) {
    return A * B;
}
[[gnu::noinline]] glm::mat4 Inverse(const glm::mat4& A) {
    return glm::inverse(A);
}
[[gnu::noinline]] void Decompose(const glm::mat4& A, glm::vec3& AScale, glm::quat& ARotation,
                                 glm::vec3& ATranslation) {
    // glm::decompose insists on these two outputs; they are dropped, since the engine's side reads
    // only translation, scale and rotation.
    glm::vec3 skew;
    glm::vec4 perspective;
    glm::decompose(A, AScale, ARotation, ATranslation, skew, perspective);
}
[[gnu::noinline]] glm::mat4 EulerXYZ(float AX, float AY, float AZ) {
    // The conversion from degrees sits inside the timed call, because the engine's function is
    // handed degrees too.
    return glm::eulerAngleXYZ(glm::radians(AX), glm::radians(AY), glm::radians(AZ));
}
[[gnu::noinline]] void ExtractEulerXYZ(const glm::mat4& A, float& AX, float& AY, float& AZ) {
    // glm writes radians here, and they are not converted.
    glm::extractEulerAngleXYZ(A, AX, AY, AZ);
}
[[gnu::noinline]] glm::quat QuatFromMatrix(const glm::mat4& A) {
    // The matrices passed in carry scales, which quat_cast does not remove, so its result need not
    // have length one until it is normalised.
    return glm::normalize(glm::quat_cast(A));
}
[[gnu::noinline]] glm::quat Slerp(const glm::quat& A, const glm::quat& B, float AT) {
    return glm::normalize(glm::slerp(A, B, AT));
}

} // namespace OutOfLine

// The table is filled on the first call. Each benchmark calls this before its loop, so the filling
// is never timed.
const TInputs& Inputs() {
    static const TInputs inputs;
    return inputs;
}

void MatrixProduct(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        // Neighbouring entries are multiplied, and the second index wraps: at i = 255 the pair is
        // 255 and 0. DoNotOptimize keeps the unused product from being removed.
        benchmark::DoNotOptimize(in.Matrices[i % N] * in.Matrices[(i + 1) % N]);
        ++i;
    }
}
BENCHMARK(MatrixProduct);

void MatrixProduct_glm(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        // The operands are swapped against MatrixProduct because glm's copies hold the same floats
        // read as columns. Both loops therefore compute the same sixteen numbers.
        benchmark::DoNotOptimize(OutOfLine::Product(in.GlmMatrices[(i + 1) % N], in.GlmMatrices[i % N]));
        ++i;
    }
}
BENCHMARK(MatrixProduct_glm);

void MatrixInverse(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(in.Matrices[i++ % N].Inverse());
}
BENCHMARK(MatrixInverse);

void MatrixInverse_glm(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(OutOfLine::Inverse(in.GlmMatrices[i++ % N]));
}
BENCHMARK(MatrixInverse_glm);

void Decomposition(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        // One iteration makes three engine calls on the same matrix, which together give what a
        // single glm::decompose returns.
        const TMatrix3D& m = in.Matrices[i++ % N];
        benchmark::DoNotOptimize(TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(m));
        benchmark::DoNotOptimize(TTransformationMatrixUtils::GetScalingFromTransformationMatrix(m));
        benchmark::DoNotOptimize(TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(m));
    }
}
BENCHMARK(Decomposition);

void Decomposition_glm(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    // The outputs live outside the loop and are overwritten each time; passing each to
    // DoNotOptimize makes the compiler treat it as read.
    glm::vec3 scale, translation;
    glm::quat rotation;
    for (auto _ : state) {
        OutOfLine::Decompose(in.GlmMatrices[i++ % N], scale, rotation, translation);
        benchmark::DoNotOptimize(scale);
        benchmark::DoNotOptimize(rotation);
        benchmark::DoNotOptimize(translation);
    }
}
BENCHMARK(Decomposition_glm);

void EulerToMatrix(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TRotationMatrixUtils::EulerianAnglesToRotationMatrix(in.Angles[i++ % N], EULER_XYZ));
}
BENCHMARK(EulerToMatrix);

void EulerToMatrix_glm(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        const TPoint3D& a = in.Angles[i++ % N];
        benchmark::DoNotOptimize(OutOfLine::EulerXYZ(a.X, a.Y, a.Z));
    }
}
BENCHMARK(EulerToMatrix_glm);

void MatrixToEuler(benchmark::State& state) {
    // This reads Rotations, not Matrices: those are free of scale and were built with the same
    // EULER_XYZ order that is asked for here.
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TRotationMatrixUtils::RotationMatrixToEulerianAngles(in.Rotations[i++ % N], EULER_XYZ));
}
BENCHMARK(MatrixToEuler);

void MatrixToEuler_glm(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    float x, y, z;
    for (auto _ : state) {
        // GlmRotations came from glm's own eulerAngleXYZ, so the extraction meets the layout it
        // was written for.
        OutOfLine::ExtractEulerXYZ(in.GlmRotations[i++ % N], x, y, z);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(z);
    }
}
BENCHMARK(MatrixToEuler_glm);

void QuaternionFromMatrix(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TQuaternion(in.Matrices[i++ % N]));
}
BENCHMARK(QuaternionFromMatrix);

void QuaternionFromMatrix_glm(benchmark::State& state) {
    // The input is the scaled table, as in QuaternionFromMatrix, so both sides convert the same
    // matrices.
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(OutOfLine::QuatFromMatrix(in.GlmMatrices[i++ % N]));
}
BENCHMARK(QuaternionFromMatrix_glm);

void SLerpQuaternions(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        // The engine takes the fraction first and glm takes it last; the start and end quaternions
        // are in the same order on both sides.
        benchmark::DoNotOptimize(
            SLerp(in.Fractions[i % N], in.Quaternions[i % N], in.Quaternions[(i + 1) % N]));
        ++i;
    }
}
BENCHMARK(SLerpQuaternions);

void SLerpQuaternions_glm(benchmark::State& state) {
    const TInputs& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            OutOfLine::Slerp(in.GlmQuaternions[i % N], in.GlmQuaternions[(i + 1) % N], in.Fractions[i % N]));
        ++i;
    }
}
BENCHMARK(SLerpQuaternions_glm);

} // namespace
