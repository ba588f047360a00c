// Terrain rebuilds at 128², 256² and 512² (smoothing 0 and 20, with and without decimation) beside
// a plain loop building the same vertex and index arrays from the same picture; rays per second
// on 128², 256² and 512² terrains through the terrain's ray cast (a walk over the grid cells under
// the ray), the picking octree called directly and a scan of every triangle (the floor: the cast
// must be at least 20 times faster, and its cost per ray grow no faster than the cells a ray
// crosses); and the time of one default picture from each generator.
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// A 512 x 512 picture of smooth hills in its red bytes.
const TBitmap& Picture() {
    static const std::unique_ptr<TBitmap> picture = [] {
        auto bitmap = std::make_unique<TBitmap>(512, 512);
        TBitmapData data;
        bitmap->Map(TMapAccess::Write, data);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                const double v =
                    0.5 + 0.25 * std::sin(x * 0.031) * std::cos(y * 0.027) + 0.2 * std::sin(x * y * 1e-4);
                const auto red = static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255);
                data.SetPixel(x, y, MakeColor(red, red, red));
            }
        bitmap->Unmap(data);
        return bitmap;
    }();
    return *picture;
}

TObjectPtr<TVantrelTerrain> MakeTerrain(int AResolution, int ASmoothing) {
    TObjectPtr<TVantrelTerrain> terrain(Create<TVantrelTerrain>(nullptr));
    terrain->BeginUpdate();
    terrain->SetResolution({AResolution, AResolution});
    terrain->SetSmoothing(ASmoothing);
    terrain->SetStaticBuffering(false);
    terrain->SetHeightMap(&Picture());
    terrain->EndUpdate();
    while (CheckSynchronize()) {
    }
    return terrain;
}

void BM_RebuildTerrain(benchmark::State& state) {
    const int resolution = int(state.range(0)), smoothing = int(state.range(1));
    const bool decimate = state.range(2) != 0;
    auto terrain = MakeTerrain(resolution, smoothing);
    // Decimation logs its counts on every rebuild.
    const Log::TSink previous = Log::SetSink([](std::string_view) {});
    for (auto _ : state) {
        terrain->RebuildTerrain(false, decimate);
        while (CheckSynchronize()) {
        }
    }
    Log::SetSink(previous);
    state.counters["vertices"] = double(terrain->MeshData()->VertexBuffer().Length());
}

// The same grid as plain arrays: position, normal, float colour, texture coordinates, binormal
// and tangent per vertex (the terrain's layout), six indices a cell, heights from the red bytes.
void BM_PlainGridLoop(benchmark::State& state) {
    const int w = int(state.range(0)), h = w;
    const TBitmap& picture = Picture();
    const uint8_t* bits = picture.Bits().data();
    const int pw = picture.Width(), ph = picture.Height();
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (auto _ : state) {
        vertices.assign(size_t(w + 1) * (h + 1) * 18, 0.0f);
        indices.resize(size_t(w) * h * 6);
        for (int j = 0; j <= h; ++j)
            for (int i = 0; i <= w; ++i) {
                float* v = &vertices[size_t(i + j * (w + 1)) * 18];
                v[0] = float(i) / float(w) - 0.5f;
                v[2] = float(j) / float(h) - 0.5f;
                const int x = std::clamp(int(std::nearbyint(double(pw) * (v[0] + 0.5))), 0, pw - 1);
                const int z = std::clamp(int(std::nearbyint(double(ph) * (v[2] + 0.5))), 0, ph - 1);
                v[1] = -float(bits[(z * pw + x) * 4 + 2]) / 255.0f;
                v[4] = -1;
                v[10] = float(i) / float(w);
                v[11] = float(j) / float(h);
            }
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                uint32_t* c = &indices[size_t(j * w + i) * 6];
                const uint32_t a = uint32_t(i + j * (w + 1)), b = a + 1, d = a + uint32_t(w + 1), e = d + 1;
                c[0] = e, c[1] = b, c[2] = d, c[3] = d, c[4] = b, c[5] = a;
            }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
    }
}

// Rays from above (the Y axis points down) towards random points of the terrain, slightly tilted.
struct TRayCase {
    TObjectPtr<TVantrelTerrain> Terrain;
    std::unique_ptr<TBVHGeometry> Octree;
    std::vector<TRaycastData> Rays;
};

TRayCase& Rays(int AResolution) {
    static std::map<int, TRayCase> cases;
    if (auto found = cases.find(AResolution); found != cases.end())
        return found->second;
    TRayCase& c = cases[AResolution];
    c = [&] {
        TRayCase result;
        result.Terrain = MakeTerrain(AResolution, 0);
        auto* def = static_cast<TMeshDef*>(result.Terrain->Def());
        result.Octree = std::make_unique<TBVHGeometry>(def->GetVertexSource(), def->GetIndexSource(),
                                                       TMatrix3D::Identity);
        AccelerateMeshGeometry(result.Octree.get());
        std::mt19937 rng(39);
        std::uniform_real_distribution<float> u(-0.45f, 0.45f), tilt(-0.05f, 0.05f);
        for (int i = 0; i < 4096; ++i) {
            TRaycastData ray;
            ray.Set(TPoint3D{u(rng), -3.0f, u(rng)}, TPoint3D{tilt(rng), 1.0f, tilt(rng)}.Normalize(), 0);
            result.Rays.push_back(ray);
        }
        return result;
    }();
    return c;
}

// The scan casts only the first ARays rays (it is slow); the others every ray.
template <class F> void CastRays(benchmark::State& state, F ACast, size_t ARays = 4096) {
    TRayCase& c = Rays(int(state.range(0)));
    const size_t rays = std::min(ARays, c.Rays.size());
    int64_t hits = 0;
    for (auto _ : state)
        for (size_t i = 0; i < rays; ++i)
            hits += ACast(c, c.Rays[i]);
    state.SetItemsProcessed(state.iterations() * int64_t(rays));
    state.counters["hit_ratio"] = double(hits) / double(state.iterations() * int64_t(rays));
}

void BM_RaysTerrain(benchmark::State& state) {
    CastRays(state, [](TRayCase& c, const TRaycastData& ray) {
        TVector3D point, normal;
        return c.Terrain->RayCastIntersect(TVector3D::Create(ray.Start.X, ray.Start.Y, ray.Start.Z, 1),
                                           TVector3D::Create(ray.Dir.X, ray.Dir.Y, ray.Dir.Z, 0), point,
                                           normal);
    });
}

void BM_RaysOctree(benchmark::State& state) {
    CastRays(state, [](TRayCase& c, const TRaycastData& ray) {
        TRaycastResult r;
        return c.Octree->Raycast(ray, r);
    });
}

void BM_RaysScan(benchmark::State& state) {
    CastRays(
        state,
        [](TRayCase& c, const TRaycastData& ray) {
            float best = std::numeric_limits<float>::infinity();
            bool any = false;
            for (const auto& t : c.Octree->Triangles) {
                TRaycastResult r;
                if (t.Raycast(ray, &r, best)) {
                    best = std::min(best, ray.Start.Distance(r.Point));
                    any = true;
                }
            }
            return any;
        },
        64);
}

void BM_Generator(benchmark::State& state) {
    const auto type = static_cast<TRandomTerrainAlgorithmType>(state.range(0));
    RandSeed(39);
    for (auto _ : state) {
        auto generator = CreateRandomTerrainAlgorithm(type);
        benchmark::DoNotOptimize(generator->GetHeightMap());
    }
    state.SetLabel(type == TRandomTerrainAlgorithmType::Hill            ? "hills"
                   : type == TRandomTerrainAlgorithmType::DiamondSquare ? "diamond-square"
                   : type == TRandomTerrainAlgorithmType::Mandelbrot    ? "mandelbrot"
                   : type == TRandomTerrainAlgorithmType::PerlinNoise   ? "value noise"
                   : type == TRandomTerrainAlgorithmType::Plateau       ? "plateaus"
                                                                        : "brownian");
}

} // namespace

BENCHMARK(BM_RebuildTerrain)
    ->ArgsProduct({{128, 256, 512}, {0, 20}, {0, 1}})
    ->ArgNames({"cells", "smoothing", "decimate"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGridLoop)->Arg(128)->Arg(256)->Arg(512)->ArgName("cells")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RaysTerrain)->Arg(128)->Arg(256)->Arg(512)->ArgName("cells");
BENCHMARK(BM_RaysOctree)->Arg(128)->Arg(256)->Arg(512)->ArgName("cells");
BENCHMARK(BM_RaysScan)->Arg(128)->Arg(256)->Arg(512)->ArgName("cells")->Iterations(2);
BENCHMARK(BM_Generator)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
