/*
 * Builds square grids of terrain heights by six methods and turns them into grey bitmaps. A
 * concrete generator's GetHeightMap first runs Generate, which replaces FData, and then calls the
 * base version, which paints whatever FData holds. Plateaus start from diamond-square ground,
 * while the noise and Brownian generators add a scaled diamond-square grid at the end, so those
 * steps share DiamondSquareGrid. Apart from the Mandelbrot set, results depend on the order of the
 * Random calls, so moving, adding or dropping a draw changes all the terrain that follows it.
 */
#include "lib/scene/Vantrel.Terrain.Algorithm.h"

#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace Vantrel {

using namespace Platform;

namespace {

// k / ASeed for a draw k in 0..ASeed - 1, worked in double and kept as single. A seed below 1
// allows one draw only, 0 (k / 0 would fill the grid with NaN).
float RandomFraction(int ASeed) {
    if (ASeed < 1)
        ASeed = 1;
    const int k = Random(ASeed);
    return static_cast<float>(double(k) / double(ASeed));
}

// The four cells' sum kept as single, then its quarter as single.
float Average(float A, float B, float C, float D) {
    const float sum = static_cast<float>(double(A) + double(B) + double(C) + double(D));
    return sum / 4.0f;
}

// A normalised diamond-square grid of 2^AN + 1 cells a side (AN already checked).
TTerrainGrid DiamondSquareGrid(int AN, int AMSeed) {
    // An exponent of 9 gives 513 cells: 512 intervals, a power of two that halves evenly down to
    // 1, plus the closing edge.
    const int s = (1 << AN) + 1;
    TTerrainGrid d(static_cast<size_t>(s), std::vector<float>(static_cast<size_t>(s), 0.0f));
    d[0][0] = d[0][s - 1] = d[s - 1][0] = d[s - 1][s - 1] = 1000.0f;
    float minimum = std::numeric_limits<float>::max();
    float maximum = std::numeric_limits<float>::min();
    float h = 500.0f;
    const int last = s - 1;
    // Shifts an average by a random amount from -h up to just below h and records the extremes
    // used for normalising. With h = 500, an average of 1000 and r = 0.25, the cell becomes 1000 +
    // 250 - 500 = 750. The corner seeds do not pass through here, so they do not count towards the
    // extremes.
    auto displaced = [&](float AAverage) {
        const float r = RandomFraction(AMSeed);
        const float value = (AAverage + r * (2.0f * h)) - h;
        maximum = std::max(maximum, value);
        minimum = std::min(minimum, value);
        return value;
    };
    // Each round halves both the square side and the displacement: for AN = 2 the sides are 4 and
    // 2, with h at 500 and 250. Large shapes are set first and finer detail gets smaller shifts.
    for (int side = last; side >= 2; side /= 2, h /= 2.0f) {
        const int half = side / 2;
        // Sets the centre of each square from its four corners. This pass has to finish first,
        // because the edge midpoints below average these centres.
        for (int x = 0; x < last; x += side)
            for (int y = 0; y < last; y += side)
                d[x + half][y + half] =
                    displaced(Average(d[x][y], d[x + side][y], d[x][y + side], d[x + side][y + side]));
        // Sets the edge midpoints, whose rows are staggered from one column to the next. With side
        // 4 and half 2, column 0 starts at y = 2 and column 2 at y = (2 + 2) % 4 = 0.
        for (int x = 0; x < last; x += half)
            for (int y = (x + half) % side; y < last; y += side) {
                // Neighbours wrap round the grid, with index 0 and index last standing for the
                // same edge. With last = 4 and half = 2, the left neighbour of column 0 is column
                // (0 - 2 + 4) % 4 = 2.
                const float value =
                    displaced(Average(d[(x - half + last) % last][y], d[(x + half) % last][y],
                                      d[x][(y + half) % last], d[x][(y - half + last) % last]));
                d[x][y] = value;
                // The loops stop short of the far edges, so these are copied from the near ones.
                // The next round reads them as square corners, and opposite edges stay equal.
                if (x == 0)
                    d[last][y] = value;
                if (y == 0)
                    d[x][last] = value;
            }
    }
    // Maps the smallest computed cell to 0 and the largest to 1: with extremes 200 and 1800, a
    // height of 1000 becomes 0.5. A corner seed lying outside the extremes ends up outside 0..1.
    const double range = double(maximum) - double(minimum);
    for (auto& column : d)
        for (float& v : column)
            v = static_cast<float>((double(v) - double(minimum)) / range);
    return d;
}

} // namespace

// Base

int TRandomTerrainAlgorithm::SideOf(int AN) {
    // Checked before the shift and before callers touch their grid, so a refused size leaves the
    // previous heights in place.
    if (AN < MinSize || AN > MaxSize)
        throw EArgumentOutOfRangeException(Format(
            "terrain size %d is out of range: the grid exponent must lie in %d..%d", {AN, MinSize, MaxSize}));
    return (1 << AN) + 1;
}

// Changes FData alone. FWidth and FHeight keep their values, so a generator that reads them has to
// set them itself.
void TRandomTerrainAlgorithm::ResetGrid(int AWidth, int AHeight) {
    FData.assign(static_cast<size_t>(AWidth), std::vector<float>(static_cast<size_t>(AHeight), 0.0f));
}

std::unique_ptr<TBitmap> TRandomTerrainAlgorithm::GetHeightMap() {
    auto bitmap = std::make_unique<TBitmap>();
    if (FData.empty() || FData[0].empty())
        return bitmap;
    // The size comes from the grid and not from FWidth and FHeight, which some generators leave
    // unset.
    const int width = static_cast<int>(FData.size());
    const int height = static_cast<int>(FData[0].size());
    bitmap->SetSize(width, height);
    TBitmapData data;
    // If the pixels cannot be mapped, the caller still gets a bitmap of the right size, but no
    // heights are written to it.
    if (!bitmap->Map(TMapAccess::Write, data))
        return bitmap;
    for (int x = 0; x < width; ++x) {
        const std::vector<float>& column = FData[static_cast<size_t>(x)];
        for (int y = 0; y < height && y < static_cast<int>(column.size()); ++y) {
            const float v = column[static_cast<size_t>(y)];
            data.SetPixel(x, y, TAlphaColorF::Create(v, v, v, 1.0f).ToAlphaColor());
        }
    }
    bitmap->Unmap(data);
    return bitmap;
}

// Hills

THillRandomTerrain::THillRandomTerrain() {
    FSize = 9;
}

// Generates afresh on each call, so two calls normally give different hills, and the grid from an
// earlier Generate is discarded.
std::unique_ptr<TBitmap> THillRandomTerrain::GetHeightMap() {
    Generate(FSize);
    return TRandomTerrainAlgorithm::GetHeightMap();
}

void THillRandomTerrain::Generate(int AN) {
    const int s = SideOf(AN);
    ResetGrid(s, s);
    for (int hill = 0; hill < FHills; ++hill) {
        // All four draws are made before the zero-radius test, so a skipped hill uses as many
        // random numbers as a drawn one.
        const int cx = Random(s);
        const int cy = Random(s);
        // FMaxRadius is the width of the draw and not the largest radius: the defaults 10 and 100
        // give 10..109. The sum is 64-bit so that large settings cannot overflow it.
        const int64_t r = int64_t(FMinRadius) + Random(FMaxRadius);
        const int k = Random(500);
        const float f = static_cast<float>(double(k) / 1000.0);
        // A radius of 0 covers no cell (and would divide by zero).
        if (r == 0)
            continue;
        const int64_t r2 = r * r;
        for (int i = 0; i < s; ++i)
            for (int j = 0; j < s; ++j) {
                const int64_t d2 = int64_t(i - cx) * (i - cx) + int64_t(j - cy) * (j - cy);
                // The height is f at the centre, falls with the squared distance to 0 at the rim
                // and is negative beyond it, where the cell is left alone. With r = 10, f = 0.4
                // and a distance of 5, it is (100 - 25) / 100 * 0.4 = 0.3.
                const float v = static_cast<float>(double(r2 - d2) / double(r2) * double(f));
                if (v >= 0.0f) {
                    float& cell = FData[static_cast<size_t>(i)][static_cast<size_t>(j)];
                    cell = std::clamp(cell + v, 0.0f, 1.0f);
                }
            }
    }
}

// Diamond-square

TDiamondSquareTerrain::TDiamondSquareTerrain() {
    // These sizes hold only until the first Generate, which replaces them with the real side, 513
    // for the default exponent.
    FWidth = 512;
    FHeight = 512;
    FSize = 9;
}

std::unique_ptr<TBitmap> TDiamondSquareTerrain::GetHeightMap() {
    // Generate is virtual, so a plateau terrain, which inherits this method, gets its discs here
    // too.
    Generate(FSize);
    return TRandomTerrainAlgorithm::GetHeightMap();
}

void TDiamondSquareTerrain::Generate(int AN) {
    // SideOf has to come first, since DiamondSquareGrid does not check the exponent itself.
    const int s = SideOf(AN);
    FWidth = FHeight = s;
    FData = DiamondSquareGrid(AN, FMSeed);
}

// Plateaus

TPlateauTerrain::TPlateauTerrain() {
    FSize = 9;
}

void TPlateauTerrain::Generate(int AN) {
    // The ground must be complete before the discs, which are compared with or subtracted from the
    // heights already there.
    TDiamondSquareTerrain::Generate(AN);
    for (int plateau = 0; plateau < FPlateaus; ++plateau) {
        const int cx = Random(FWidth);
        const int cy = Random(FHeight);
        const int radius = RandomRange(FMinSize, FMaxSize);
        // Heights are drawn as whole thousandths: the defaults 0.25 and 1.0 become 250 and 1000,
        // and a draw of 600 gives 0.6.
        const int low = static_cast<int>(Round(double(FMinHeight) * 1000.0));
        const int high = static_cast<int>(Round(double(FMaxHeight) * 1000.0));
        const float value = static_cast<float>(double(RandomRange(low, high)) / 1000.0);
        FillDisc(cx, cy, radius, value);
    }
}

// Walks one eighth of a circle with integer arithmetic, e deciding when y shrinks, and mirrors
// each step into four horizontal runs. A radius of 3 fills rows of 1, 3, 5, 7, 5, 3 and 1 cells. A
// radius of 0 or less fills nothing.
void TPlateauTerrain::FillDisc(int ACenterX, int ACenterY, int ARadius, float AValue) {
    int x = 0, y = ARadius, e = 1 - ARadius;
    while (x < y) {
        if (e < 0) {
            e += 2 * x + 3;
        } else {
            e += 2 * x - 2 * y + 5;
            --y;
        }
        FillRun(ACenterX - x, ACenterX + x, ACenterY - y, AValue);
        FillRun(ACenterX - y, ACenterX + y, ACenterY - x, AValue);
        FillRun(ACenterX - y, ACenterX + y, ACenterY + x, AValue);
        FillRun(ACenterX - x, ACenterX + x, ACenterY + y, AValue);
        ++x;
    }
}

void TPlateauTerrain::FillRun(int AFromX, int AToX, int AY, float AValue) {
    // The grid is square, so one limit serves both axes. Clipping here lets a disc centred near an
    // edge hang over it.
    const int last = static_cast<int>(FData.size()) - 1;
    if (AY < 0 || AY > last)
        return;
    for (int a = std::max(AFromX, 0); a <= std::min(AToX, last); ++a) {
        float& cell = FData[static_cast<size_t>(a)][static_cast<size_t>(AY)];
        // A raised disc never lowers ground that is already higher. An inverted one subtracts and
        // stops at 0, so 0.3 less 0.5 gives 0.
        if (!FInverted) {
            if (AValue > cell)
                cell = AValue;
        } else {
            cell = std::max(cell - AValue, 0.0f);
        }
    }
}

// Mandelbrot

std::unique_ptr<TBitmap> TMandelbrotTerrain::GetHeightMap() {
    Generate();
    return TRandomTerrainAlgorithm::GetHeightMap();
}

void TMandelbrotTerrain::Generate() {
    ResetGrid(GridSide, GridSide);
    // The step is 1/128, exact in binary, so 512 cells span 4 units: cr runs from -2.5 to
    // 1.4921875 and ci from -2 to 1.9921875.
    const float step = 0.0078125f;
    for (int px = 0; px < GridSide; ++px)
        for (int py = 0; py < GridSide; ++py) {
            const float cr = float(px) * step - 2.5f;
            float ci = float(py) * step - 2.0f;
            if (std::fabs(ci) < step / 2.0f)
                ci = 0.0f;
            float zr = 0, zi = 0, zr2 = 0, zi2 = 0;
            int iteration = 0;
            // Compares the squared distance with 4, so leaving the circle of radius 2 is detected
            // without a square root. For cr = 1 and ci = 0, z goes 1, 2 and the loop stops after
            // two rounds, giving a height of 1.
            while (iteration < MaxIterations && zr2 + zi2 < 4.0f) {
                // zi is updated before zr because it needs the previous zr, while zr uses only the
                // squares saved from the previous round.
                zi = 2.0f * zr * zi + ci;
                zr = zr2 - zi2 + cr;
                zr2 = zr * zr;
                zi2 = zi * zi;
                ++iteration;
            }
            FData[static_cast<size_t>(px)][static_cast<size_t>(py)] =
                iteration == MaxIterations ? 0.0f : 1.0f;
        }
}

// Overlay

void TDiamondSquareBasedTerrain::GenerateDiamondSquare(int AN) {
    // Returns before any draw, so switching the overlay off also changes the random numbers that
    // later generations receive.
    if (!FDiamondSquareEnabled || FDiamondSquareFactor == 0.0f)
        return;
    const int s = SideOf(AN);
    const TTerrainGrid overlay = DiamondSquareGrid(AN, FMSeed);
    // The overlay must cover the grid it is added to.
    const int width = std::min({FWidth, s, static_cast<int>(FData.size())});
    for (int x = 0; x < width; ++x) {
        std::vector<float>& column = FData[static_cast<size_t>(x)];
        const int height = std::min({FHeight, s, static_cast<int>(column.size())});
        for (int y = 0; y < height; ++y) {
            float& cell = column[static_cast<size_t>(y)];
            const float sum = static_cast<float>(
                double(cell) + double(overlay[static_cast<size_t>(x)][static_cast<size_t>(y)]) *
                                   double(FDiamondSquareFactor));
            // Only the top is held: 0.2 plus an overlay of 0.8 at factor 0.75 gives 0.8, and a sum
            // of 1.3 becomes 1. A negative factor can take cells below 0.
            cell = sum > 1.0f ? 1.0f : sum;
        }
    }
}

// Value noise

TPerlinNoiseTerrain::TPerlinNoiseTerrain() {
    FSize = 6;
    FDiamondSquareFactor = 0.75f;
}

std::unique_ptr<TBitmap> TPerlinNoiseTerrain::GetHeightMap() {
    Generate(FSize);
    return TRandomTerrainAlgorithm::GetHeightMap();
}

// Hashes the point without drawing from Random, so the same coordinates always give the same
// value. Both are folded into one integer, x + 57y, so (57, 0) and (0, 1) share a value.
double TPerlinNoiseTerrain::Noise(double AX, double AY) {
    // Two's-complement wrap-around, worked unsigned (signed overflow is undefined in C++).
    uint32_t n =
        static_cast<uint32_t>(static_cast<int32_t>(static_cast<int64_t>(std::trunc(AX + AY * 57.0))));
    n = (n << 13) ^ n;
    const uint32_t hash = (n * (n * n * 15731u + 789221u) + 1376312589u) & 0x7FFFFFFFu;
    // The mask leaves 31 bits and the divisor is 2^30, so a hash of 0 gives 1, 2^30 gives 0 and
    // the largest gives just above -1.
    return 1.0 - double(hash) / 1073741824.0;
}

// Blurs the point with its eight neighbours. The weights are 4/16 for the corners, 4/8 for the
// sides and 1/4 for the centre, which add up to 1 and keep the result within the range of Noise.
double TPerlinNoiseTerrain::SmoothedNoise(double AX, double AY) {
    const double corners =
        (Noise(AX - 1, AY - 1) + Noise(AX + 1, AY - 1) + Noise(AX - 1, AY + 1) + Noise(AX + 1, AY + 1)) /
        16.0;
    const double sides =
        (Noise(AX - 1, AY) + Noise(AX + 1, AY) + Noise(AX, AY - 1) + Noise(AX, AY + 1)) / 8.0;
    return corners + sides + Noise(AX, AY) / 4.0;
}

double TPerlinNoiseTerrain::InterpolatedNoise(double AX, double AY) const {
    // At whole coordinates, which Generate passes, both fractions are 0, and the linear and cosine
    // blends return a unchanged.
    const double ix = std::trunc(AX), fx = AX - ix;
    const double iy = std::trunc(AY), fy = AY - iy;
    const double a = SmoothedNoise(ix, iy);
    const double b = SmoothedNoise(ix + 1, iy);
    const double c = SmoothedNoise(ix, iy + 1);
    const double d = SmoothedNoise(ix + 1, iy + 1);
    auto linear = [](double A, double B, double T) { return A * (1 - T) + B * T; };
    auto cosine = [](double A, double B, double T) {
        // Eases the blend near both ends: T = 0.25 gives a weight of about 0.146 and T = 0.5 gives
        // 0.5.
        const double f = (1 - std::cos(T * std::numbers::pi)) * 0.5;
        return A * (1 - f) + B * f;
    };
    auto cubic = [](double A, double B, double C, double D, double T) {
        const double p = (D - C) - (A - B);
        const double q = (A - B) - p;
        const double r = C - A;
        return p * T * T * T + q * T * T + r * T + B;
    };
    switch (FInterpolation) {
    case TPerlinNoiseInterpolation::Linear:
        return linear(linear(a, b, fx), linear(c, d, fx), fy);
    case TPerlinNoiseInterpolation::Cosine:
        return cosine(cosine(a, b, fx), cosine(c, d, fx), fy);
    case TPerlinNoiseInterpolation::Cubic:
        return cubic(a, b, c, d, fx) + cubic(a, b, c, d, fy);
    }
    return 0.0;
}

double TPerlinNoiseTerrain::PerlinNoise2D(double AX, double AY) const {
    double total = 0.0, frequency = 1.0;
    for (int octave = 0; octave < 2; ++octave) {
        // Drawn for the first octave too, although its amplitude is fixed at 1, so each call uses
        // two random numbers. The second octave's amplitude lies in 0..0.49.
        const double r = double(Random(50)) / 100.0;
        const float amplitude = octave == 0 ? 1.0f : static_cast<float>(r);
        total += InterpolatedNoise(AX * frequency, AY * frequency) * double(amplitude);
        frequency *= 2.0;
    }
    return total;
}

void TPerlinNoiseTerrain::Generate(int AN) {
    const int s = SideOf(AN);
    FWidth = FHeight = s;
    ResetGrid(s, s);
    for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i) {
            const double n = PerlinNoise2D(i, j);
            // Moves noise from -1..1 to 0..255 and cuts off what two octaves push beyond it. With
            // n = 0 this is 127.5, which the default intensity of 0.25 stores as 0.125.
            const double c = std::clamp((n + 1.0) * 255.0 / 2.0, 0.0, 255.0);
            FData[static_cast<size_t>(j)][static_cast<size_t>(i)] =
                static_cast<float>(c / 255.0 * double(FIntensity));
        }
    GenerateDiamondSquare(AN);
}

// Brownian deposition

TBrownianTerrain::TBrownianTerrain() {
    FSize = 9;
}

std::unique_ptr<TBitmap> TBrownianTerrain::GetHeightMap() {
    Generate(FSize);
    return TRandomTerrainAlgorithm::GetHeightMap();
}

// FMaxHeight sets the width of the draw and not its top: the defaults give 10 + 0..49 thousandths,
// so heights from 0.010 to 0.059.
float TBrownianTerrain::Deposit() const {
    const int64_t low = Round(double(FMinHeight) * 1000.0);
    const int64_t span = Round(double(FMaxHeight) * 1000.0);
    const int64_t k = low + Random(static_cast<int32_t>(std::clamp<int64_t>(span, INT32_MIN, INT32_MAX)));
    return static_cast<float>(double(k) / 1000.0);
}

void TBrownianTerrain::Generate(int AN) {
    const int s = SideOf(AN);
    FWidth = FHeight = s;
    ResetGrid(s, s);
    auto cell = [this](int AX, int AY) -> float& {
        return FData[static_cast<size_t>(AX)][static_cast<size_t>(AY)];
    };
    const int seedX = Random(FWidth);
    const int seedY = Random(FHeight);
    cell(seedX, seedY) = Deposit();
    for (int particle = 0; particle < FParticles; ++particle) {
        int px = Random(FWidth), py = Random(FHeight);
        for (int step = 0; step < MaxWalkSteps; ++step) {
            // Both moves, each -1, 0 or 1, are drawn before the edge tests, so a rejected step
            // uses both draws as well.
            const int dx = px + Random(3) - 1;
            const int dy = py + Random(3) - 1;
            // A step over the side puts the particle in a random column but keeps its row. It
            // still counts towards MaxWalkSteps, as does the matching case for rows.
            if (dx < 0 || dx >= FWidth) {
                px = Random(FWidth);
                continue;
            }
            if (dy < 0 || dy >= FHeight) {
                py = Random(FHeight);
                continue;
            }
            // A height below 0.0001 counts as empty. The deposit goes into the particle's current
            // cell, replacing its height, and not into the empty cell it found; otherwise the
            // particle moves on.
            if (std::fabs(cell(dx, dy)) < 0.0001f) {
                cell(px, py) = Deposit();
                break;
            }
            px = dx;
            py = dy;
        }
    }
    GenerateDiamondSquare(FSize);
}

std::unique_ptr<TRandomTerrainAlgorithm> CreateRandomTerrainAlgorithm(TRandomTerrainAlgorithmType AType) {
    switch (AType) {
    case TRandomTerrainAlgorithmType::Hill:
        return std::make_unique<THillRandomTerrain>();
    case TRandomTerrainAlgorithmType::DiamondSquare:
        return std::make_unique<TDiamondSquareTerrain>();
    case TRandomTerrainAlgorithmType::Mandelbrot:
        return std::make_unique<TMandelbrotTerrain>();
    case TRandomTerrainAlgorithmType::PerlinNoise:
        return std::make_unique<TPerlinNoiseTerrain>();
    case TRandomTerrainAlgorithmType::Plateau:
        return std::make_unique<TPlateauTerrain>();
    case TRandomTerrainAlgorithmType::Brownian:
        return std::make_unique<TBrownianTerrain>();
    }
    // Reached only when a number outside the enumeration has been cast to the type.
    throw EArgumentOutOfRangeException("unknown terrain generator");
}

} // namespace Vantrel
