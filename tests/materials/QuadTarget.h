// A square engine-context target for material pixel tests: the camera at EYE looks down -z
// and the projection keeps x and y, so a quad at z = 0 fills the target and each pixel centre has
// a known world position.
#pragma once

#include "GlFixture.h"
#include "GlesContext.h"

#include "lib/context/Vantrel.Context.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

namespace VantrelTest {

using namespace ::Platform;
using namespace ::Vantrel;

using TColor = std::array<double, 4>;

struct TVec {
    double X, Y, Z;
    TVec operator-(const TVec& B) const { return {X - B.X, Y - B.Y, Z - B.Z}; }
    TVec operator+(const TVec& B) const { return {X + B.X, Y + B.Y, Z + B.Z}; }
    TVec operator*(double S) const { return {X * S, Y * S, Z * S}; }
    double Dot(const TVec& B) const { return X * B.X + Y * B.Y + Z * B.Z; }
    double Length() const { return std::sqrt(Dot(*this)); }
    TVec Normalized() const { return *this * (1.0 / Length()); }
};

// How far a pixel of the 8-bit target may be from its reference: one draw's rounding, and the
// rounding of several contributions summed or blended into one pixel.
constexpr double BYTE_TOLERANCE = 1.5 / 255;
constexpr double BLENDED_TOLERANCE = 2.5 / 255;

// The eye of every draw: the camera looks down -z from here.
constexpr TVec EYE{0, 0, 1};

// A white directional light of intensity 1 shining along ADirection.
inline TVantrelShaderLight WhiteDirectionalLight(const TVec& ADirection) {
    const TVec d = ADirection.Normalized();
    TVantrelShaderLight light{};
    light.LightType = 0;
    light.Direction = {float(d.X), float(d.Y), float(d.Z), 0};
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Intensity = 1;
    light.Enabled = 1;
    return light;
}

class TQuadTarget {
public:
    explicit TQuadTarget(int ASize, bool AFloat = false)
        : FTarget(ASize, ASize, false, AFloat ? FloatTarget : std::function<void(TVantrelTexture&)>()),
          FSize(ASize) {
        TTestContext* context = Context();
        context->BindDefaultBuffer();
        context->SetContextSize(0, 0, ASize, ASize);
        context->SetContextState(TContextState::csZTestOff);
        context->Clear({TClearTarget::Color}, 0x00000000, 1, 0);
        context->SetCameraMatrix(TMatrix3D::CreateTranslation({-float(EYE.X), -float(EYE.Y), -float(EYE.Z)}));
        TMatrix3D projection = TMatrix3D::Identity;
        projection.m33 = 0.5f; // depth -1 in view space lands inside the clip volume
        context->SetProjectionMatrix(projection);
    }
    ~TQuadTarget() { Context()->UnbindDefaultBuffer(); }
    TQuadTarget(const TQuadTarget&) = delete;
    TQuadTarget& operator=(const TQuadTarget&) = delete;

    using TTestContext = TTestGlesContext;
    TTestContext* Context() const { return FTarget.Context.get(); }
    int Size() const { return FSize; }

    // The quad [-1, 1] x [-1, 1] at z = 0, facing +z, moved by AModel.
    void Draw(TMaterial* AMaterial, const TMatrix3D& AModel = TMatrix3D::Identity, float AOpacity = 1) {
        DrawRect(AMaterial, -1, 1, AModel, AOpacity);
    }

    // The rectangle x in [-1, 1], y in [ABottom, ATop] at z = 0, facing +z, moved by AModel.
    void DrawRect(TMaterial* AMaterial, float ABottom, float ATop,
                  const TMatrix3D& AModel = TMatrix3D::Identity, float AOpacity = 1) {
        TVertexBuffer vertices(
            {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0, TVertexFormat::Tangent},
            4);
        const TPoint3D corners[] = {{-1, ABottom, 0}, {1, ABottom, 0}, {1, ATop, 0}, {-1, ATop, 0}};
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertex(i, corners[i]);
            vertices.SetNormal(i, {0, 0, 1});
            vertices.SetTangent(i, {1, 0, 0});
            vertices.SetTexCoord(0, i, {(corners[i].X + 1) / 2, i < 2 ? 0.0f : 1.0f});
        }
        TIndexBuffer indices(6, TIndexFormat::UInt16);
        const std::uint32_t order[] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            indices.SetIndex(i, order[i]);
        Context()->SetMatrix(AModel);
        Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, AMaterial, AOpacity);
    }

    // GL's rows, bottom to top.
    TColor Pixel(int AX, int AY) const {
        std::array<float, 4> pixel{};
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
        return {pixel[0], pixel[1], pixel[2], pixel[3]};
    }
    // The world position of a pixel centre on the unmoved quad.
    TVec World(int AX, int AY) const { return {-1 + (2.0 * AX + 1) / FSize, -1 + (2.0 * AY + 1) / FSize, 0}; }

    // Every pixel against the expected colour of its world position; reports the first misses.
    ::testing::AssertionResult Matches(const std::function<TColor(const TVec&)>& AExpected,
                                       double ATolerance) const {
        int misses = 0;
        std::string report;
        for (int y = 0; y < FSize; ++y)
            for (int x = 0; x < FSize; ++x) {
                const TColor actual = Pixel(x, y);
                const TColor expected = AExpected(World(x, y));
                bool near = true;
                for (int c = 0; c < 4; ++c)
                    near = near && std::abs(actual[c] - expected[c]) <= ATolerance;
                if (near)
                    continue;
                if (++misses <= 3)
                    report += " (" + std::to_string(x) + ", " + std::to_string(y) + "): " + Text(actual) +
                              " expected " + Text(expected) + ";";
            }
        if (misses == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << misses << " pixels differ:" << report;
    }

private:
    static void FloatTarget(TVantrelTexture& ATexture) {
        ATexture.SetComponents(TPixelFormatEx::RGBA32F);
        ATexture.SetFormat(TPixelFormatEx::RGBA);
        ATexture.SetDataType(dtFloat);
    }
    static std::string Text(const TColor& AColor) {
        std::string result;
        for (double c : AColor)
            result += (result.empty() ? "" : " ") + std::to_string(c);
        return result;
    }

    TTestGlesTarget FTarget;
    int FSize;
};

} // namespace VantrelTest
