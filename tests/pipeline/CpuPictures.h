// CPU references of the screen passes' shaders over small pictures: sampling as GL does with
// linear filtering and clamped edges, the FXAA filter, the three blur kernels and the tone curve.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace VantrelTest {

using TRGBAF = std::array<float, 4>;

// Channels are plain floats, so values outside 0 to 1 survive from pass to pass until Quantized is
// called.
struct TCpuPicture {
    int Width = 0, Height = 0;
    std::vector<TRGBAF> Pixels; // rows bottom to top

    TCpuPicture(int AWidth, int AHeight, TRGBAF AFill = {0, 0, 0, 0})
        : Width(AWidth), Height(AHeight), Pixels(size_t(AWidth * AHeight), AFill) {}
    // APixels must hold AWidth * AHeight entries, row after row, because the accessors compute
    // indices from Width and Height alone.
    TCpuPicture(int AWidth, int AHeight, std::vector<TRGBAF> APixels)
        : Width(AWidth), Height(AHeight), Pixels(std::move(APixels)) {}

    // There is no clamping here, so the caller keeps AX and AY inside the picture.
    TRGBAF& At(int AX, int AY) { return Pixels[size_t(AY * Width + AX)]; }
    // Sample depends on this at the borders, where it asks for column -1 or column Width. The
    // picture must have at least one pixel, since the clamp needs an upper bound of 0 or more.
    const TRGBAF& Clamped(int AX, int AY) const {
        return Pixels[size_t(std::clamp(AY, 0, Height - 1) * Width + std::clamp(AX, 0, Width - 1))];
    }
    // Linear filtering with clamped edges at texture coordinates (u, v).
    TRGBAF Sample(float AU, float AV) const {
        // Texel centres lie at half coordinates. With Width 4, u = 0.125 gives x = 0, exactly
        // texel 0, while u = 0.25 gives x = 0.5, an even mix of texels 0 and 1.
        const float x = AU * float(Width) - 0.5f, y = AV * float(Height) - 0.5f;
        // Rounding must go down, not towards zero: at u = 0, x is -0.5, so the cell starts at -1
        // with weight 0.5. A plain cast would give cell 0 and a weight of -0.5.
        const float fx = std::floor(x), fy = std::floor(y);
        const float ax = x - fx, ay = y - fy;
        const int ix = int(fx), iy = int(fy);
        TRGBAF result{};
        for (int c = 0; c < 4; ++c) {
            const float bottom = Clamped(ix, iy)[size_t(c)] * (1 - ax) + Clamped(ix + 1, iy)[size_t(c)] * ax;
            const float top =
                Clamped(ix, iy + 1)[size_t(c)] * (1 - ax) + Clamped(ix + 1, iy + 1)[size_t(c)] * ax;
            result[size_t(c)] = bottom * (1 - ay) + top * ay;
        }
        return result;
    }
    // What an RGBA8 target keeps.
    TCpuPicture Quantized() const {
        TCpuPicture result = *this;
        // Each channel moves to the nearest of 256 levels, so 0.5 becomes 128/255, about 0.502.
        for (TRGBAF& p : result.Pixels)
            for (float& c : p)
                c = std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f) / 255.0f;
        return result;
    }
    // One pass of a shader that computes each pixel from its texture coordinate.
    template <class F> TCpuPicture Map(F AShader) const {
        // Results go to a separate picture, so a shader that samples the source never reads pixels
        // this pass has already written.
        TCpuPicture result(Width, Height);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                result.At(x, y) =
                    AShader((float(x) + 0.5f) / float(Width), (float(y) + 0.5f) / float(Height));
        return result;
    }
};

// The weights need not add up to 1, which lets callers use this for running sums and for scaling.
inline TRGBAF Mix(const TRGBAF& A, float AWeight, const TRGBAF& B, float BWeight) {
    return {A[0] * AWeight + B[0] * BWeight, A[1] * AWeight + B[1] * BWeight, A[2] * AWeight + B[2] * BWeight,
            A[3] * AWeight + B[3] * BWeight};
}

inline TCpuPicture CpuFXAA(const TCpuPicture& AIn) {
    const auto luma = [](const TRGBAF& c) { return c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f; };
    const float tx = 1.0f / float(AIn.Width), ty = 1.0f / float(AIn.Height);
    return AIn.Map([&](float u, float v) {
        const TRGBAF nw = AIn.Sample(u - tx, v - ty), ne = AIn.Sample(u + tx, v - ty);
        const TRGBAF sw = AIn.Sample(u - tx, v + ty), se = AIn.Sample(u + tx, v + ty);
        const TRGBAF m = AIn.Sample(u, v);
        const float lNW = luma(nw), lNE = luma(ne), lSW = luma(sw), lSE = luma(se), lM = luma(m);
        const float lMin = std::min(lM, std::min(std::min(lNW, lNE), std::min(lSW, lSE)));
        const float lMax = std::max(lM, std::max(std::max(lNW, lNE), std::max(lSW, lSE)));
        // The direction runs along the edge, across the luma gradient. If the row at v - ty has
        // luma 1 and the row at v + ty has 0, dx is -2 and dy is 0.
        float dx = -((lNW + lNE) - (lSW + lSE));
        float dy = (lNW + lSW) - (lNE + lSE);
        // The floor of 1/128 keeps the divisor below above zero in flat areas, where dx and dy are
        // both 0.
        const float reduce = std::max((lNW + lNE + lSW + lSE) * (0.25f / 8.0f), 1.0f / 128.0f);
        const float rcp = 1.0f / (std::min(std::abs(dx), std::abs(dy)) + reduce);
        // The clamp limits the step to 8 texels before tx turns it into texture coordinates. In
        // the example above, reduce is 0.0625, so -2 * 16 = -32 is cut to -8.
        dx = std::clamp(dx * rcp, -8.0f, 8.0f) * tx;
        dy = std::clamp(dy * rcp, -8.0f, 8.0f) * ty;
        const auto at = [&](float s) { return AIn.Sample(u + dx * s, v + dy * s); };
        const TRGBAF a = Mix(at(1.0f / 3 - 0.5f), 0.5f, at(2.0f / 3 - 0.5f), 0.5f);
        const TRGBAF outer = Mix(at(-0.5f), 0.25f, at(0.5f), 0.25f);
        // Halving a and adding the outer pair gives all four taps a weight of 0.25.
        const TRGBAF b = {a[0] * 0.5f + outer[0], a[1] * 0.5f + outer[1], a[2] * 0.5f + outer[2],
                          a[3] * 0.5f + outer[3]};
        const float lB = luma(b);
        // A wide average outside the luma range of the five local samples has picked up something
        // beyond this edge, so the narrow pair is used instead.
        return (lB < lMin || lB > lMax) ? a : b;
    });
}

// The 19 taps of the fast kernel, offsets -8 .. +10.
inline constexpr std::array<float, 19> FAST_WEIGHTS = {
    0.03887254f,  0.043173481f, 0.04736194f, 0.051319249f, 0.05492492f,  0.058062654f, 0.060626529f,
    0.062526897f, 0.063695587f, 0.03887254f, 0.063695587f, 0.062526897f, 0.060626529f, 0.058062654f,
    0.05492492f,  0.051319249f, 0.04736194f, 0.043173481f, 0.03887254f};

// A separable kernel along x (AVertical false) or y; taps at texel offsets k x amount.
template <class W>
TCpuPicture Separable(const TCpuPicture& AIn, bool AVertical, float AAmount, int AFirst, int ALast, W AWeight,
                      bool AClampCoordinates) {
    // Dividing by the amount stretches the tap spacing: with 100 pixels and an amount of 2, k = 3
    // moves by 3/50 = 0.06, which is 6 texels.
    const float size = float(AVertical ? AIn.Height : AIn.Width) / AAmount;
    return AIn.Map([&](float u, float v) {
        TRGBAF sum{};
        float total = 0;
        for (int k = AFirst; k <= ALast; ++k) {
            float su = u, sv = v;
            (AVertical ? sv : su) += float(k) / size;
            // Sample already repeats the border texels, so apart from rounding this clamp leaves
            // the colours as they are. The flag's visible effect is in the return below.
            if (AClampCoordinates) {
                su = std::clamp(su, 0.0f, 1.0f);
                sv = std::clamp(sv, 0.0f, 1.0f);
            }
            const float w = AWeight(k);
            sum = Mix(sum, 1, AIn.Sample(su, sv), w);
            total += w;
        }
        // The fast weights already add up to 1 within rounding, so that sum is returned as it is.
        // Other kernels are divided by their total weight.
        return AClampCoordinates ? sum : Mix(sum, 1 / total, TRGBAF{}, 0);
    });
}

inline TCpuPicture CpuFastBlur(const TCpuPicture& AIn, bool AVertical, float AAmount) {
    // Adding 8 maps taps -8 to 10 onto indices 0 to 18, so the tap range and the table size must
    // change together.
    return Separable(
        AIn, AVertical, AAmount, -8, 10, [](int k) { return FAST_WEIGHTS[size_t(k + 8)]; }, true);
}

inline float Gauss(float AX) {
    const float sigma = 7.0f, pi = 3.14159265f;
    // The constant factor cancels in CpuGaussBlur, because Separable divides by the total weight
    // there.
    return 1.0f / (2 * pi * sigma * sigma) * std::exp(-(AX * AX) / (2 * sigma * sigma));
}

inline TCpuPicture CpuGaussBlur(const TCpuPicture& AIn, bool AVertical, float AAmount) {
    // Each weight joins two neighbouring Gauss values, so the kernel is symmetric about -0.5: taps
    // -1 and 0 weigh the same, as do -2 and 1.
    return Separable(
        AIn, AVertical, AAmount, -17, 17, [](int k) { return Gauss(float(k)) + Gauss(float(k) + 1); }, false);
}

inline float ToneMap(float AValue, float AExposure) {
    const float c = AValue * AExposure;
    const float filmic =
        std::clamp((c * (2.51f * c + 0.03f)) / (c * (2.43f * c + 0.59f) + 0.14f), 0.0f, 1.0f);
    // For large inputs the ratio approaches 2.51/2.43, above 1, hence the clamp before the gamma
    // step. An input of 0 stays 0, and c = 1 gives about 0.80, then about 0.91.
    return std::pow(filmic, 1.0f / 2.2f);
}

inline TCpuPicture CpuRadialBlur(const TCpuPicture& AIn, float ARadiusU, float ARadiusV, float AExposure) {
    return AIn.Map([&](float u, float v) {
        TRGBAF colour = AIn.Sample(u, v);
        for (int d = 0; d < 32; ++d) {
            const float angle = float(d) * (6.28318530718f / 32.0f);
            // Starting at 1 keeps the centre, already in colour, from being added again for each
            // of the 32 directions.
            for (int i = 1; i <= 8; ++i) {
                const float step = float(i) / 8.0f;
                colour = Mix(
                    colour, 1,
                    AIn.Sample(u + std::cos(angle) * ARadiusU * step, v + std::sin(angle) * ARadiusV * step),
                    1);
            }
        }
        // The divisor is 241 for 257 added samples, so a flat 0.5 leaves this step at about 0.533.
        // Alpha is scaled too, but skips the tone curve.
        for (float& c : colour)
            c /= 8.0f * 32.0f - 15.0f;
        for (int c = 0; c < 3; ++c)
            colour[size_t(c)] = ToneMap(colour[size_t(c)], AExposure);
        return colour;
    });
}

// The largest difference over the channels of all pixels at least AMargin pixels from the edge.
inline float MaxDifference(const TCpuPicture& A, const std::vector<TRGBAF>& B, int AMargin = 0,
                           int AChannels = 4) {
    // B must have the same size and row order as A. If the margin leaves no pixels, the result is
    // 0, and AChannels = 3 leaves alpha out.
    float worst = 0;
    for (int y = AMargin; y < A.Height - AMargin; ++y)
        for (int x = AMargin; x < A.Width - AMargin; ++x)
            for (int c = 0; c < AChannels; ++c)
                worst = std::max(worst, std::abs(A.Pixels[size_t(y * A.Width + x)][size_t(c)] -
                                                 B[size_t(y * A.Width + x)][size_t(c)]));
    return worst;
}

} // namespace VantrelTest
