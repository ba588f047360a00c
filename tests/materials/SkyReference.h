// The procedural sky worked out on the CPU in double precision (sky colour from the view
// direction, without stars, clouds or the moon's surface noise), and a perspective camera whose
// pixel rays the tests know. The GL tests compare the sky material's pixels with it.
#pragma once

#include "lib/materials/Vantrel.Material.SkyBox.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace VantrelTest::Sky {

struct TD3 {
    double X = 0, Y = 0, Z = 0;
    TD3 operator+(const TD3& B) const { return {X + B.X, Y + B.Y, Z + B.Z}; }
    TD3 operator-(const TD3& B) const { return {X - B.X, Y - B.Y, Z - B.Z}; }
    TD3 operator*(const TD3& B) const { return {X * B.X, Y * B.Y, Z * B.Z}; }
    TD3 operator/(const TD3& B) const { return {X / B.X, Y / B.Y, Z / B.Z}; }
    TD3 operator*(double S) const { return {X * S, Y * S, Z * S}; }
    double Dot(const TD3& B) const { return X * B.X + Y * B.Y + Z * B.Z; }
    TD3 Cross(const TD3& B) const { return {Y * B.Z - Z * B.Y, Z * B.X - X * B.Z, X * B.Y - Y * B.X}; }
    TD3 Normalized() const { return *this * (1.0 / std::sqrt(Dot(*this))); }
    template <class F> TD3 Map(F AProc) const { return {AProc(X), AProc(Y), AProc(Z)}; }
};

inline double Smoothstep(double A, double B, double X) {
    const double t = std::clamp((X - A) / (B - A), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Where the sky's sun stands for the eye and resolution of a draw.
inline TD3 SunPosition(const Vantrel::TSkyBoxShaderData& D, const TD3& AEye, double AWidth, double AHeight) {
    const double pi = 3.141592653589793;
    const double theta = pi * (D.Inclination - AEye.Y / AHeight - 0.5);
    const double phi = 2 * pi * (D.Azimuth - AEye.X / AWidth - 0.5);
    return {400000 * std::cos(phi), -400000 * std::sin(phi) * std::sin(theta),
            -400000 * std::sin(phi) * std::cos(theta)};
}

// The tone-mapped sky colour for a view direction; D must have no stars, no clouds and no moon
// surface (those are noise the CPU cannot follow to the bit).
inline TD3 ProceduralSky(const Vantrel::TSkyBoxShaderData& D, const TD3& AViewDir, const TD3& AEye,
                         double AWidth, double AHeight) {
    const double pi = 3.141592653589793;
    const TD3 up{0, -1, 0};
    const TD3 viewDir = AViewDir.Normalized();
    const TD3 sunPosition = SunPosition(D, AEye, AWidth, AHeight);
    const double sunfade = 1 - std::clamp(1 - std::exp(sunPosition.Y / 450000), 0.0, 1.0);
    const TD3 lambda{D.Primaries.X, D.Primaries.Y, D.Primaries.Z};
    const double n = D.RefractiveIndex, delta = D.DepolarizationFactor;
    const TD3 totalRayleigh = lambda.Map([&](double L) {
        return 8 * std::pow(pi, 3) * std::pow(n * n - 1, 2) * (6 + 3 * delta) /
               (3 * double(D.NumMolecules) * std::pow(L, 4) * (6 - 7 * delta));
    });
    const TD3 betaR = totalRayleigh * (D.Rayleigh - (1 - sunfade));
    const double c = 0.2 * D.Turbidity * 10e-18;
    const TD3 k{D.MieKCoefficient.X, D.MieKCoefficient.Y, D.MieKCoefficient.Z};
    const TD3 betaM = lambda.Map([&](double L) {
        return 0.434 * c * pi * std::pow(2 * pi / L, D.MieV - 2.0);
    }) * k * D.MieCoefficient;
    const double viewAngle = std::max(0.0, up.Dot(viewDir));
    const double zenith = std::acos(viewAngle);
    const double denom = std::cos(zenith) + 0.15 * std::pow(93.885 - zenith * 180 / pi, -1.253);
    const double sR = D.RayleighZenithLength / denom, sM = D.MieZenithLength / denom;
    const TD3 fex = (betaR * sR + betaM * sM).Map([](double V) { return std::exp(-V); });
    const TD3 sunDir = sunPosition.Normalized();
    const double cosTheta = viewDir.Dot(sunDir);
    const double x = cosTheta * 0.5 + 0.5;
    const TD3 betaRTheta = betaR * (3 / (16 * pi) * (1 + x * x));
    const double g = D.MieDirectionalG;
    const TD3 betaMTheta = betaM * (1 / (4 * pi) * (1 - g * g) / std::pow(1 - 2 * g * cosTheta + g * g, 1.5));
    const double sunE =
        D.SunIntensityFactor *
        std::max(0.0,
                 1 - std::exp(-((pi / 1.95 - std::acos(sunDir.Dot(up))) / D.SunIntensityFalloffSteepness)));
    const TD3 ratio = (betaRTheta + betaMTheta) / (betaR + betaM);
    const double blend = std::clamp(std::pow(1 - up.Dot(sunDir), 5.0), 0.0, 1.0);
    TD3 lin = (ratio * sunE * (fex.Map([](double V) { return 1 - V; }))).Map([](double V) {
        return std::pow(V, 1.5);
    });
    const TD3 lit = (ratio * sunE * fex).Map([](double V) { return std::sqrt(V); });
    lin = lin * TD3{1 + (lit.X - 1) * blend, 1 + (lit.Y - 1) * blend, 1 + (lit.Z - 1) * blend};
    const double kSun = std::cos(double(D.SunAngularDiameterDegrees));
    double disk = Smoothstep(kSun, kSun + 0.00002, cosTheta);
    if (std::abs(D.CrescentMoon) > 0.0001) {
        const double k2 = std::cos(D.SunAngularDiameterDegrees * 0.98);
        const TD3 shadowDir =
            (sunPosition + TD3{40000.0 * D.CrescentOfs.X, 40000.0 * D.CrescentOfs.Y, 0}).Normalized();
        const double cos2 = viewDir.Dot(shadowDir);
        const double shadow = disk * D.CrescentMoon * 0.005;
        const double m = Smoothstep(k2, k2 + 0.00002, cos2);
        disk = D.CrescentMoon > 0 ? disk * (1 - m) + shadow : disk * m + shadow;
    }
    const TD3 l0 = fex * 0.1 + fex * (sunE * 19000 * disk);
    const TD3 color = (lin + l0) * 0.04 + TD3{0, 0.001, 0.0025} * 0.3;
    const auto tone = [](double V) {
        const double A = 0.15, B = 0.50, C = 0.10, Dd = 0.20, E = 0.02, F = 0.30;
        return (V * (A * V + C * B) + Dd * E) / (V * (A * V + B) + Dd * F) - E / F;
    };
    const double white = 1 / tone(D.TonemapWeighting);
    const double exposure = std::log2(2 / std::pow(double(D.Luminance), 4));
    return color.Map(
        [&](double V) { return std::pow(tone(exposure * V) * white, 1 / (1.2 + 1.2 * sunfade)); });
}

// Whether the direction lies close to the edge of the sun disk or of the crescent's shadow, where
// a step narrower than a float's rounding decides the colour.
inline bool NearDiskEdge(const Vantrel::TSkyBoxShaderData& D, const TD3& AViewDir, const TD3& AEye,
                         double AWidth, double AHeight) {
    const TD3 viewDir = AViewDir.Normalized();
    const TD3 sunPosition = SunPosition(D, AEye, AWidth, AHeight);
    const double margin = 2e-4;
    const double k = std::cos(double(D.SunAngularDiameterDegrees));
    if (std::abs(viewDir.Dot(sunPosition.Normalized()) - k) < margin)
        return true;
    const double k2 = std::cos(D.SunAngularDiameterDegrees * 0.98);
    const TD3 shadowDir =
        (sunPosition + TD3{40000.0 * D.CrescentOfs.X, 40000.0 * D.CrescentOfs.Y, 0}).Normalized();
    return std::abs(viewDir.Dot(shadowDir) - k2) < margin;
}

// A camera at the origin looking along AForward: the view matrix in the platform's row-vector
// form (v_view = v_world x View) and the world direction through a pixel centre of a square
// target with a 90 degree field of view.
struct TCamera {
    TD3 Right, Up, Forward;

    static TCamera Looking(const TD3& AForward) {
        TCamera camera;
        camera.Forward = AForward.Normalized();
        const TD3 hint = std::abs(camera.Forward.Y) > 0.9 ? TD3{0, 0, 1} : TD3{0, 1, 0};
        camera.Right = camera.Forward.Cross(hint).Normalized();
        camera.Up = camera.Right.Cross(camera.Forward);
        return camera;
    }
    Platform::TMatrix3D View() const {
        Platform::TMatrix3D m = Platform::TMatrix3D::Identity;
        m.m11 = float(Right.X), m.m12 = float(Up.X), m.m13 = float(-Forward.X);
        m.m21 = float(Right.Y), m.m22 = float(Up.Y), m.m23 = float(-Forward.Y);
        m.m31 = float(Right.Z), m.m32 = float(Up.Z), m.m33 = float(-Forward.Z);
        return m;
    }
    // The inverse rotation: view space back to the world.
    Platform::TMatrix3D ViewToWorld() const {
        Platform::TMatrix3D m = Platform::TMatrix3D::Identity;
        m.m11 = float(Right.X), m.m12 = float(Right.Y), m.m13 = float(Right.Z);
        m.m21 = float(Up.X), m.m22 = float(Up.Y), m.m23 = float(Up.Z);
        m.m31 = float(-Forward.X), m.m32 = float(-Forward.Y), m.m33 = float(-Forward.Z);
        return m;
    }
    // Perspective, 90 degrees, depth from 0.1 to 1000.
    static Platform::TMatrix3D Projection() {
        const float nearZ = 0.1f, farZ = 1000;
        Platform::TMatrix3D m{};
        m.m11 = 1;
        m.m22 = 1;
        m.m33 = -(farZ + nearZ) / (farZ - nearZ);
        m.m34 = -1;
        m.m43 = -2 * farZ * nearZ / (farZ - nearZ);
        return m;
    }
    TD3 Ray(int AX, int AY, int ASize) const {
        const double nx = (AX + 0.5) / ASize * 2 - 1, ny = (AY + 0.5) / ASize * 2 - 1;
        return Right * nx + Up * ny + Forward;
    }
};

} // namespace VantrelTest::Sky
