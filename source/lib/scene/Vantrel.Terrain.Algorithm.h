// Random height-map generators. Each fills a square grid of single-precision heights, mostly in
// 0..1, and hands it out as a new grey bitmap (the terrain copies it into its height map). The
// grid is Data()[x][y], x the picture column, y the row. Every draw goes through the process-wide
// Random/RandomRange in a fixed order, so a scripted random source replays a generation exactly;
// steps worked in double are stored as single where the grid keeps them (the build does not fuse
// multiply-adds, so the results are the same bits on every machine).
//
// The generators that size their grid from Size build 2^Size + 1 cells a side and refuse a Size
// outside 1..12 (beyond that the grid would not fit in memory).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {
class TBitmap;
}

namespace Vantrel {

enum class TRandomTerrainAlgorithmType : uint8_t {
    Hill = 0,
    DiamondSquare = 1,
    Mandelbrot = 2,
    PerlinNoise = 3,
    Plateau = 4,
    Brownian = 5
};

enum class TPerlinNoiseInterpolation : uint8_t { Linear = 0, Cosine = 1, Cubic = 2 };

using TTerrainGrid = std::vector<std::vector<float>>;

class TRandomTerrainAlgorithm {
public:
    static constexpr int MinSize = 1;
    static constexpr int MaxSize = 12;

    TRandomTerrainAlgorithm() = default;
    virtual ~TRandomTerrainAlgorithm() = default;

    // A new bitmap of the grid's size (the caller owns it): pixel (x, y) is the grey of
    // Data()[x][y], each channel round(v * 255) to nearest even, kept to its low 8 bits, alpha
    // 255. A generator without a grid gives an empty bitmap.
    virtual std::unique_ptr<Platform::TBitmap> GetHeightMap();

    int Size() const { return FSize; }
    void SetSize(int AValue) { FSize = AValue; }
    int GridWidth() const { return FWidth; }
    int GridHeight() const { return FHeight; }
    const TTerrainGrid& Data() const { return FData; }

protected:
    // Raises EArgumentOutOfRangeException for an exponent outside MinSize..MaxSize; else the
    // side 2^AN + 1.
    static int SideOf(int AN);
    // The grid becomes AWidth x AHeight zeros.
    void ResetGrid(int AWidth, int AHeight);

    int FSize = 0;
    int FWidth = 0;
    int FHeight = 0;
    TTerrainGrid FData;
};

// Paraboloid hills of random centre, radius and height, summed and held to 0..1.
class THillRandomTerrain : public TRandomTerrainAlgorithm {
public:
    THillRandomTerrain();
    std::unique_ptr<Platform::TBitmap> GetHeightMap() override;
    void Generate(int AN);

    int Hills() const { return FHills; }
    void SetHills(int AValue) { FHills = AValue; }
    int MinRadius() const { return FMinRadius; }
    void SetMinRadius(int AValue) { FMinRadius = AValue; }
    int MaxRadius() const { return FMaxRadius; }
    void SetMaxRadius(int AValue) { FMaxRadius = AValue; }

private:
    int FHills = 20;
    int FMinRadius = 10;
    int FMaxRadius = 100;
};

// Diamond-square midpoint displacement from four corners seeded with 1000, normalised to 0..1
// by the extremes of the computed cells.
class TDiamondSquareTerrain : public TRandomTerrainAlgorithm {
public:
    TDiamondSquareTerrain();
    std::unique_ptr<Platform::TBitmap> GetHeightMap() override;
    virtual void Generate(int AN);

    int MSeed() const { return FMSeed; }
    void SetMSeed(int AValue) { FMSeed = AValue; }

protected:
    int FMSeed = 1000;
};

// Diamond-square ground with flat discs raised onto it (or, inverted, cut into it).
class TPlateauTerrain : public TDiamondSquareTerrain {
public:
    TPlateauTerrain();
    void Generate(int AN) override;

    int Plateaus() const { return FPlateaus; }
    void SetPlateaus(int AValue) { FPlateaus = AValue; }
    int MinSize() const { return FMinSize; }
    void SetMinSize(int AValue) { FMinSize = AValue; }
    int MaxSize() const { return FMaxSize; }
    void SetMaxSize(int AValue) { FMaxSize = AValue; }
    float MinHeight() const { return FMinHeight; }
    void SetMinHeight(float AValue) { FMinHeight = AValue; }
    float MaxHeight() const { return FMaxHeight; }
    void SetMaxHeight(float AValue) { FMaxHeight = AValue; }
    bool Inverted() const { return FInverted; }
    void SetInverted(bool AValue) { FInverted = AValue; }

private:
    void FillDisc(int ACenterX, int ACenterY, int ARadius, float AValue);
    void FillRun(int AFromX, int AToX, int AY, float AValue);

    int FPlateaus = 3;
    int FMinSize = 50;
    int FMaxSize = 250;
    float FMinHeight = 0.25f;
    float FMaxHeight = 1.0f;
    bool FInverted = false;
};

// The Mandelbrot set on a fixed 512 x 512 grid: black inside, white outside.
class TMandelbrotTerrain : public TRandomTerrainAlgorithm {
public:
    static constexpr int GridSide = 512;
    static constexpr int MaxIterations = 200;

    std::unique_ptr<Platform::TBitmap> GetHeightMap() override;
    void Generate();
};

// A generator that finishes with a diamond-square grid of its own added on top.
class TDiamondSquareBasedTerrain : public TRandomTerrainAlgorithm {
public:
    int MSeed() const { return FMSeed; }
    void SetMSeed(int AValue) { FMSeed = AValue; }
    float DiamondSquareFactor() const { return FDiamondSquareFactor; }
    void SetDiamondSquareFactor(float AValue) { FDiamondSquareFactor = AValue; }
    bool DiamondSquareEnabled() const { return FDiamondSquareEnabled; }
    void SetDiamondSquareEnabled(bool AValue) { FDiamondSquareEnabled = AValue; }

    // Adds a normalised diamond-square grid of 2^AN + 1 cells times the factor to every cell,
    // holding the sum at or below 1; nothing when disabled or the factor is 0.
    void GenerateDiamondSquare(int AN);

protected:
    int FMSeed = 1000;
    float FDiamondSquareFactor = 1.0f;
    bool FDiamondSquareEnabled = true;
};

// Two octaves of value noise sampled at whole coordinates (stored transposed), then the overlay.
class TPerlinNoiseTerrain : public TDiamondSquareBasedTerrain {
public:
    TPerlinNoiseTerrain();
    std::unique_ptr<Platform::TBitmap> GetHeightMap() override;
    void Generate(int AN);

    float Intensity() const { return FIntensity; }
    void SetIntensity(float AValue) { FIntensity = AValue; }
    TPerlinNoiseInterpolation Interpolation() const { return FInterpolation; }
    void SetInterpolation(TPerlinNoiseInterpolation AValue) { FInterpolation = AValue; }

    // The value-noise hash of a lattice point, in -1..1.
    static double Noise(double AX, double AY);
    static double SmoothedNoise(double AX, double AY);
    double InterpolatedNoise(double AX, double AY) const;
    // Draws one random amplitude per octave.
    double PerlinNoise2D(double AX, double AY) const;

private:
    float FIntensity = 0.25f;
    TPerlinNoiseInterpolation FInterpolation = TPerlinNoiseInterpolation::Cosine;
};

// Random deposits scattered by walking particles, then the overlay.
class TBrownianTerrain : public TDiamondSquareBasedTerrain {
public:
    // A walk that has not ended after this many steps is dropped: on a grid without an empty
    // cell it could never end.
    static constexpr int MaxWalkSteps = 10000;

    TBrownianTerrain();
    std::unique_ptr<Platform::TBitmap> GetHeightMap() override;
    virtual void Generate(int AN);

    int Particles() const { return FParticles; }
    void SetParticles(int AValue) { FParticles = AValue; }
    float MinHeight() const { return FMinHeight; }
    void SetMinHeight(float AValue) { FMinHeight = AValue; }
    float MaxHeight() const { return FMaxHeight; }
    void SetMaxHeight(float AValue) { FMaxHeight = AValue; }

private:
    float Deposit() const;

    int FParticles = 3000;
    float FMinHeight = 0.01f;
    float FMaxHeight = 0.05f;
};

// A generator of that kind with its defaults.
std::unique_ptr<TRandomTerrainAlgorithm> CreateRandomTerrainAlgorithm(TRandomTerrainAlgorithmType AType);

} // namespace Vantrel
