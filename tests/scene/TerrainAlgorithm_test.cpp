// Height-map generators against an independent reference (tests/data/terrain/make-generators.py):
// the same scripted random draws must give the same grid bits and picture bytes.
#include "lib/scene/Vantrel.Terrain.Algorithm.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Json.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.RandomSource.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace Platform;
using namespace Vantrel;

// Compares height-map generators with stored reference data and with a few properties worked out
// by hand. For each reference case Configured builds the generator named in the JSON,
// TScriptedRandom replaces the random source while GetHeightMap runs, and then both the float grid
// from Data() and the returned picture are checked. The remaining tests cover starting values,
// size limits, seeds below one and a grid that was never generated. GetHeightMap has to run before
// Data() is read, because it is the call that fills the grid.
const std::string DataDir = std::string(VANTREL_TEST_DATA_DIR) + "/terrain/";

// The reference's source: x := x * 1664525 + 1013904223, each step handing out x.
class TScriptedRandom {
public:
    // SetRandomSource hands back the source it replaces, which is kept for the destructor. The
    // lambda carries its own state and steps before returning, so the seed itself is never handed
    // out: seed 5 first gives 5 * 1664525 + 1013904223 = 1022226848. Unsigned arithmetic wraps at
    // 2^32, as the sequence requires.
    explicit TScriptedRandom(uint32_t ASeed) {
        FPrevious = SetRandomSource([x = ASeed]() mutable { return x = x * 1664525u + 1013904223u; });
    }
    // Puts the earlier source back at the end of the scope, also when an exception or a fatal
    // assertion leaves it early.
    ~TScriptedRandom() { SetRandomSource(std::move(FPrevious)); }

private:
    TRandomSource FPrevious;
};

// The caller owns the parsed tree and must keep it for as long as it uses arrays or objects taken
// from it.
std::unique_ptr<TJSONValue> LoadReference() {
    const std::vector<uint8_t> bytes = ReadFileBytes(DataDir + "generators.json");
    return TJSONValue::Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The name has to exist in the object, since the value found is dereferenced straight away.
int IntOf(const TJSONObject& AObject, const char* AName) {
    return AObject.GetValue<TJSONNumber>(AName)->AsInt();
}
// JSON delivers a double; it is narrowed here to the float the generators are given.
float FloatOf(const TJSONObject& AObject, const char* AName) {
    return static_cast<float>(AObject.GetValue<TJSONNumber>(AName)->AsDouble());
}
bool BoolOf(const TJSONObject& AObject, const char* AName) {
    return AObject.GetValue<TJSONBool>(AName)->AsBoolean();
}

// Sets what the Perlin and Brownian generators have in common through their shared base class:
// whether diamond-square is added, by which factor and with which seed.
void SetOverlay(TDiamondSquareBasedTerrain& AGenerator, const TJSONObject& AParams) {
    AGenerator.SetDiamondSquareEnabled(BoolOf(AParams, "DiamondSquareEnabled"));
    AGenerator.SetDiamondSquareFactor(FloatOf(AParams, "DiamondSquareFactor"));
    AGenerator.SetMSeed(IntOf(AParams, "MSeed"));
}

// Builds the generator as its concrete class, because the setters differ, and then moves it into a
// pointer to the common base. An unknown kind leaves the result null, which the calling test
// reports as a failure.
std::unique_ptr<TRandomTerrainAlgorithm> Configured(const std::string& AKind, const TJSONObject& AParams) {
    std::unique_ptr<TRandomTerrainAlgorithm> result;
    if (AKind == "DiamondSquare") {
        auto generator = std::make_unique<TDiamondSquareTerrain>();
        generator->SetMSeed(IntOf(AParams, "MSeed"));
        result = std::move(generator);
    } else if (AKind == "Plateau") {
        auto generator = std::make_unique<TPlateauTerrain>();
        generator->SetMSeed(IntOf(AParams, "MSeed"));
        generator->SetPlateaus(IntOf(AParams, "Plateaus"));
        generator->SetMinSize(IntOf(AParams, "MinSize"));
        generator->SetMaxSize(IntOf(AParams, "MaxSize"));
        generator->SetMinHeight(FloatOf(AParams, "MinHeight"));
        generator->SetMaxHeight(FloatOf(AParams, "MaxHeight"));
        generator->SetInverted(BoolOf(AParams, "Inverted"));
        result = std::move(generator);
    } else if (AKind == "Hill") {
        auto generator = std::make_unique<THillRandomTerrain>();
        generator->SetHills(IntOf(AParams, "Hills"));
        generator->SetMinRadius(IntOf(AParams, "MinRadius"));
        generator->SetMaxRadius(IntOf(AParams, "MaxRadius"));
        result = std::move(generator);
    } else if (AKind == "PerlinNoise") {
        auto generator = std::make_unique<TPerlinNoiseTerrain>();
        SetOverlay(*generator, AParams);
        generator->SetIntensity(FloatOf(AParams, "Intensity"));
        // Any name other than Linear or Cosine selects Cubic.
        const std::string interpolation = AParams.GetValue("Interpolation")->Value();
        generator->SetInterpolation(interpolation == "Linear"   ? TPerlinNoiseInterpolation::Linear
                                    : interpolation == "Cosine" ? TPerlinNoiseInterpolation::Cosine
                                                                : TPerlinNoiseInterpolation::Cubic);
        result = std::move(generator);
    } else if (AKind == "Brownian") {
        auto generator = std::make_unique<TBrownianTerrain>();
        SetOverlay(*generator, AParams);
        generator->SetParticles(IntOf(AParams, "Particles"));
        generator->SetMinHeight(FloatOf(AParams, "MinHeight"));
        generator->SetMaxHeight(FloatOf(AParams, "MaxHeight"));
        result = std::move(generator);
    }
    // Size is common to all kinds and so is set once here, unless no kind matched.
    if (result)
        result->SetSize(IntOf(AParams, "Size"));
    return result;
}

TEST(TerrainGenerators, MatchTheReferenceBitForBit) {
    const auto reference = LoadReference();
    const auto* cases = static_cast<TJSONObject*>(reference.get())->GetValue<TJSONArray>("Cases");
    ASSERT_TRUE(cases);
    // Guards against a reference file with few or no cases, with which the loop would pass without
    // checking much.
    ASSERT_GT(cases->Count(), 10);
    for (const auto& item : *cases) {
        const auto& expected = static_cast<const TJSONObject&>(*item);
        const std::string name = expected.GetValue("Name")->Value();
        SCOPED_TRACE(name);
        auto generator = Configured(expected.GetValue("Generator")->Value(),
                                    *expected.GetValue<TJSONObject>("Parameters"));
        ASSERT_TRUE(generator);
        std::unique_ptr<TBitmap> picture;
        {
            // The scripted source is started anew from the case's own seed and lives only for this
            // block, so no case depends on the draws of the one before.
            TScriptedRandom random(static_cast<uint32_t>(IntOf(expected, "Seed")));
            picture = generator->GetHeightMap();
        }
        const int width = IntOf(expected, "Width"), height = IntOf(expected, "Height");
        // The grid is a reference into the generator, which therefore has to outlive the
        // comparisons below.
        const TTerrainGrid& grid = generator->Data();
        ASSERT_EQ(static_cast<int>(grid.size()), width);
        const auto* bits = expected.GetValue<TJSONArray>("Bits");
        const auto* grey = expected.GetValue<TJSONArray>("Grey");
        int mismatches = 0;
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(static_cast<int>(grid[x].size()), height);
            for (int y = 0; y < height; ++y) {
                // Bits runs column by column and Grey further down runs row by row. In a 5 x 5
                // grid, cell (1, 2) is entry 1 * 5 + 2 = 7 in Bits but 2 * 5 + 1 = 11 in Grey. The
                // patterns are read as 64-bit integers because one with the top bit set does not
                // fit a signed 32-bit int.
                const auto want =
                    static_cast<uint32_t>(static_cast<TJSONNumber*>(bits->Items(x * height + y))->AsInt64());
                // Bit patterns are compared, so even 0.0 against -0.0 counts. The counter rises
                // only on a mismatch, and just the first three are printed, to keep a wholly
                // different grid from flooding the log.
                if (std::bit_cast<uint32_t>(grid[x][y]) != want && ++mismatches <= 3)
                    ADD_FAILURE() << "cell (" << x << ", " << y << ") is " << grid[x][y] << ", the reference "
                                  << std::bit_cast<float>(want);
            }
        }
        EXPECT_EQ(mismatches, 0);
        ASSERT_EQ(picture->Width(), width);
        ASSERT_EQ(picture->Height(), height);
        TBitmapData data;
        ASSERT_TRUE(picture->Map(TMapAccess::Read, data));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The grey value is repeated in red, green and blue under full alpha; 0x80, for
                // example, must appear as 0xFF808080.
                const uint32_t g =
                    static_cast<uint32_t>(static_cast<TJSONNumber*>(grey->Items(y * width + x))->AsInt());
                ASSERT_EQ(data.GetPixel(x, y), 0xFF000000u | g << 16 | g << 8 | g)
                    << "pixel " << x << ", " << y;
            }
        picture->Unmap(data);
    }
}

// The structure the reference shares with the engine, stated once by hand so that a common
// mistake in both would still show.
TEST(TerrainGenerators, HandChecksOnTheReferenceCases) {
    // Limits the scripted source to the generation itself. The generator comes in by reference, so
    // its grid can be read after the call.
    auto generate = [](auto& AGenerator, uint32_t ASeed) {
        TScriptedRandom random(ASeed);
        return AGenerator.GetHeightMap();
    };
    {
        // N = 1: the four corners keep 1000 before normalising, so they leave 0..1 and wrap.
        TDiamondSquareTerrain ds;
        ds.SetSize(1);
        auto picture = generate(ds, 11);
        const TTerrainGrid& d = ds.Data();
        // Size 1 gives a grid of 2^1 + 1 = 3 points a side. The midpoints of opposite edges must
        // be equal, because the algorithm wraps around the borders.
        EXPECT_EQ(d[2][1], d[0][1]);
        EXPECT_EQ(d[1][2], d[1][0]);
        EXPECT_GT(d[0][0], 1.0f);
        // Of the points that are not corners only three are independent, the centre and one from
        // each pair of edges. Normalising has to put the lowest of them at exactly 0 and the
        // highest at exactly 1.
        const float values[] = {d[1][1], d[0][1], d[1][0]};
        EXPECT_EQ(*std::min_element(std::begin(values), std::end(values)), 0.0f);
        EXPECT_EQ(*std::max_element(std::begin(values), std::end(values)), 1.0f);
    }
    {
        TPlateauTerrain plateaus;
        plateaus.SetSize(4);
        plateaus.SetMinSize(3);
        plateaus.SetMaxSize(9);
        plateaus.SetMinHeight(0.6f);
        plateaus.SetPlateaus(5);
        plateaus.SetInverted(true);
        generate(plateaus, 22);
        int zeros = 0;
        for (const auto& column : plateaus.Data())
            for (float v : column) {
                EXPECT_GE(v, 0.0f);
                // The comparison adds 1 for each cell that is exactly 0, and at least one such
                // cell is expected in the inverted terrain.
                zeros += v == 0.0f;
            }
        EXPECT_GT(zeros, 0);
    }
    {
        THillRandomTerrain hills;
        hills.SetSize(3);
        hills.SetHills(40);
        hills.SetMinRadius(6);
        hills.SetMaxRadius(8);
        generate(hills, 31);
        for (const auto& column : hills.Data())
            for (float v : column)
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
        // Compared without tolerance: this cell must reach the very top of the range checked
        // above.
        EXPECT_EQ(hills.Data()[4][4], 1.0f);
    }
}

// A seed of 0 or less leaves no randomness, and no NaN in the grid, for both diamond-square kinds.
TEST(TerrainGenerators, ASeedBelowOneGivesAFiniteGrid) {
    // 0 is the first seed below one, and -7 stands for the negative ones.
    for (int seed : {0, -7}) {
        TScriptedRandom random(5);
        TDiamondSquareTerrain ds;
        ds.SetSize(3);
        ds.SetMSeed(seed);
        ds.GetHeightMap();
        // Diamond-square is switched on in a new Perlin generator, so setting the seed is enough
        // to reach that part.
        TPerlinNoiseTerrain overlay;
        overlay.SetSize(3);
        overlay.SetMSeed(seed);
        overlay.GetHeightMap();
        for (const TTerrainGrid* grid : {&ds.Data(), &overlay.Data()})
            for (const auto& column : *grid)
                for (float v : column)
                    ASSERT_TRUE(std::isfinite(v)) << "seed " << seed;
    }
}

TEST(TerrainGenerators, MandelbrotIsTheWholeReferencePicture) {
    TMandelbrotTerrain mandelbrot;
    auto picture = mandelbrot.GetHeightMap();
    TBitmap reference;
    reference.LoadFromFile(DataDir + "mandelbrot.png");
    // Both sizes are fixed before the bytes are compared, because memcmp takes its length from the
    // generated picture alone.
    ASSERT_EQ(picture->Width(), 512);
    ASSERT_EQ(picture->Height(), 512);
    ASSERT_EQ(reference.Width(), 512);
    ASSERT_EQ(reference.Height(), 512);
    // The two cells named here fix the mapping from grid to plane. One cell is 4 / 512 = 0.0078125
    // wide on both axes, so x = 320 gives -2.5 + 2.5 = 0 and y = 256 gives -2 + 2 = 0.
    EXPECT_EQ(mandelbrot.Data()[320][256], 0.0f) << "c = 0 lies in the set";
    EXPECT_EQ(mandelbrot.Data()[0][0], 1.0f) << "c = -2.5 - 2i escapes";
    EXPECT_EQ(0, std::memcmp(picture->Bits().data(), reference.Bits().data(), picture->Bits().size()));
}

TEST(TerrainGenerators, NoiseAtLatticePoints) {
    const auto reference = LoadReference();
    const auto* samples = static_cast<TJSONObject*>(reference.get())->GetValue<TJSONArray>("Noise");
    ASSERT_TRUE(samples && samples->Count() > 0);
    for (const auto& item : *samples) {
        const auto& sample = static_cast<const TJSONObject&>(*item);
        const double x = IntOf(sample, "X"), y = IntOf(sample, "Y");
        // The expected double is stored as a hexadecimal string of its 64 bits. A JSON number read
        // as a double could not hold every such integer, since exact integers end at 2^53.
        const uint64_t want = std::stoull(sample.GetValue("Bits")->Value(), nullptr, 16);
        EXPECT_EQ(std::bit_cast<uint64_t>(TPerlinNoiseTerrain::Noise(x, y)), want) << x << ", " << y;
    }
}

// The values differ between the generators, for example size 9 against 6 and factor 1.0 against
// 0.75, so each class is checked separately. The floats can be compared exactly because the
// literals have the same type.
TEST(TerrainGenerators, ConstructorValues) {
    THillRandomTerrain hills;
    EXPECT_EQ(hills.Size(), 9);
    EXPECT_EQ(hills.Hills(), 20);
    EXPECT_EQ(hills.MinRadius(), 10);
    EXPECT_EQ(hills.MaxRadius(), 100);
    TPlateauTerrain plateaus;
    EXPECT_EQ(plateaus.Size(), 9);
    EXPECT_EQ(plateaus.MSeed(), 1000);
    EXPECT_EQ(plateaus.GridWidth(), 512);
    EXPECT_EQ(plateaus.Plateaus(), 3);
    EXPECT_EQ(plateaus.MinSize(), 50);
    EXPECT_EQ(plateaus.MaxSize(), 250);
    EXPECT_EQ(plateaus.MinHeight(), 0.25f);
    EXPECT_EQ(plateaus.MaxHeight(), 1.0f);
    EXPECT_FALSE(plateaus.Inverted());
    TPerlinNoiseTerrain perlin;
    EXPECT_EQ(perlin.Size(), 6);
    EXPECT_EQ(perlin.MSeed(), 1000);
    EXPECT_EQ(perlin.DiamondSquareFactor(), 0.75f);
    // The seed test above relies on this being on by default.
    EXPECT_TRUE(perlin.DiamondSquareEnabled());
    EXPECT_EQ(perlin.Intensity(), 0.25f);
    EXPECT_EQ(perlin.Interpolation(), TPerlinNoiseInterpolation::Cosine);
    TBrownianTerrain brownian;
    EXPECT_EQ(brownian.Size(), 9);
    EXPECT_EQ(brownian.Particles(), 3000);
    EXPECT_EQ(brownian.MinHeight(), 0.01f);
    EXPECT_EQ(brownian.MaxHeight(), 0.05f);
    EXPECT_EQ(brownian.DiamondSquareFactor(), 1.0f);
}

TEST(TerrainGenerators, SizeOutsideOneToTwelveIsRefused) {
    // 0 and 13 lie directly outside the limits, while -1 and 31 would break the size calculation
    // itself: 2^31 no longer fits a signed 32-bit int.
    for (int size : {0, -1, 13, 31}) {
        SCOPED_TRACE(size);
        THillRandomTerrain hills;
        // Setting the size is outside the expected throw: any value is accepted here, and the
        // range is checked only when the height map is requested.
        hills.SetSize(size);
        EXPECT_THROW(hills.GetHeightMap(), EArgumentOutOfRangeException);
        TDiamondSquareTerrain ds;
        ds.SetSize(size);
        EXPECT_THROW(ds.GetHeightMap(), EArgumentOutOfRangeException);
        TPerlinNoiseTerrain perlin;
        perlin.SetSize(size);
        EXPECT_THROW(perlin.GetHeightMap(), EArgumentOutOfRangeException);
        TBrownianTerrain brownian;
        brownian.SetSize(size);
        EXPECT_THROW(brownian.GetHeightMap(), EArgumentOutOfRangeException);
    }
    // The plateau generator is tested by hand to compare the whole message, including the refused
    // size. An exception of another type is not caught and fails the test.
    try {
        TPlateauTerrain plateaus;
        plateaus.SetSize(40);
        plateaus.GetHeightMap();
        FAIL();
    } catch (const EArgumentOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "terrain size 40 is out of range: the grid exponent must lie in 1..12");
    }
}

TEST(TerrainGenerators, AGridNeverGeneratedGivesAnEmptyPicture) {
    // The base class is used directly, and nothing has filled its grid. The call must still return
    // a picture object, because the result is dereferenced at once.
    TDiamondSquareBasedTerrain bare;
    EXPECT_TRUE(bare.GetHeightMap()->IsEmpty());
}

} // namespace
