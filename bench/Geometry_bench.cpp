// Ray picking through the geometry's hierarchy beside Embree and a scan of every triangle (same
// triangles, same rays, all three checked to agree), and terrain decimation beside
// meshoptimizer's simplifier (both welding first) at the same triangle count and at the same error.
#include "MeshFixtures.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "lib/utils/Vantrel.Utils.Reduction.Unify.h"
#include "lib/utils/Vantrel.Utils.Reduction.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace Vantrel;
using Platform::TMeshData;

namespace {

// Terrain-like grid over [0, 1]² in XZ with smooth hills; (ACells² · 2) triangles.
std::unique_ptr<TMeshData> Terrain(int ACells) {
    return MeshFixtures::Grid(ACells, [](float fx, float fz) {
        return 0.08f * std::sin(6.0f * fx) * std::cos(5.0f * fz) + 0.03f * std::sin(17.0f * fx * fz) +
               0.01f * std::sin(40.0f * fx) * std::sin(37.0f * fz);
    });
}

int CellsFor(int64_t ATriangles) {
    return int(std::lround(std::sqrt(double(ATriangles) / 2)));
}

// Rays from above the terrain (the Y axis points down) towards random points around it, tilted;
// about half of them hit its front faces, the others pass beside it.
std::vector<TRaycastData> MakeRays(int ACount) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-0.2f, 1.2f);
    std::vector<TRaycastData> rays;
    for (int i = 0; i < ACount; ++i) {
        const TPoint3D start{u(rng), -2.0f, u(rng)}, target{u(rng), 0.0f, u(rng)};
        TRaycastData ray;
        ray.Set(start, (target - start).Normalize(), 0);
        rays.push_back(ray);
    }
    return rays;
}

// The nearest hit over every triangle in index order, skipping the barycentric test of a
// triangle whose plane lies no nearer than the best so far (the octree leaves do the same).
bool Scan(const TBVHGeometry& AGeometry, const TRaycastData& ARay, TRaycastResult& AResult) {
    float best = std::numeric_limits<float>::infinity();
    bool any = false;
    for (const auto& t : AGeometry.Triangles) {
        TRaycastResult r;
        if (t.Raycast(ARay, &r, best)) {
            const float d = ARay.Start.Distance(r.Point);
            if (d < best) {
                best = d;
                AResult = r;
                any = true;
            }
        }
    }
    return any;
}

// The same triangles in an Embree scene, built for single rays on one thread.
class TEmbreeScene {
public:
    explicit TEmbreeScene(const TBVHGeometry& AGeometry) {
        FDevice = rtcNewDevice("threads=1");
        FScene = rtcNewScene(FDevice);
        RTCGeometry geometry = rtcNewGeometry(FDevice, RTC_GEOMETRY_TYPE_TRIANGLE);
        const size_t n = AGeometry.Triangles.size();
        auto* vertices = static_cast<float*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, 3 * n));
        auto* indices = static_cast<uint32_t*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, n));
        for (size_t i = 0; i < n; ++i)
            for (int j = 0; j < 3; ++j) {
                const TPoint3D& p = AGeometry.Triangles[i].Points(j);
                vertices[9 * i + 3 * size_t(j)] = p.X;
                vertices[9 * i + 3 * size_t(j) + 1] = p.Y;
                vertices[9 * i + 3 * size_t(j) + 2] = p.Z;
                indices[3 * i + size_t(j)] = uint32_t(3 * i + size_t(j));
            }
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(FScene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(FScene);
    }
    ~TEmbreeScene() {
        rtcReleaseScene(FScene);
        rtcReleaseDevice(FDevice);
    }
    TEmbreeScene(const TEmbreeScene&) = delete;
    TEmbreeScene& operator=(const TEmbreeScene&) = delete;

    // The distance to the nearest hit (either face), or a negative value.
    float Cast(const TRaycastData& ARay, uint32_t& ATriangle) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit hit{};
        hit.ray.org_x = ARay.Start.X;
        hit.ray.org_y = ARay.Start.Y;
        hit.ray.org_z = ARay.Start.Z;
        hit.ray.dir_x = ARay.Dir.X;
        hit.ray.dir_y = ARay.Dir.Y;
        hit.ray.dir_z = ARay.Dir.Z;
        hit.ray.tnear = 0;
        hit.ray.tfar = std::numeric_limits<float>::infinity();
        hit.ray.mask = ~0u;
        hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(FScene, &context, &hit);
        if (hit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return -1;
        ATriangle = hit.hit.primID;
        return hit.ray.tfar * ARay.Dir.Length();
    }

private:
    RTCDevice FDevice;
    RTCScene FScene;
};

struct TPickingCase {
    std::unique_ptr<TMeshData> Mesh;
    TBVHGeometry Geometry;
    std::vector<TRaycastData> Rays;
    std::unique_ptr<TEmbreeScene> Embree;
    int Mismatches = 0;
};

// The octree must give the scan's answers bit for bit; Embree must hit the same rays at the same
// distance (its triangle may differ only where two are met at one distance, on a shared edge).
int CountMismatches(const TPickingCase& ACase) {
    int mismatches = 0;
    for (const auto& ray : ACase.Rays) {
        TRaycastResult octree, scan;
        const bool a = ACase.Geometry.Raycast(ray, octree), b = Scan(ACase.Geometry, ray, scan);
        uint32_t triangle = 0;
        const float embree = ACase.Embree->Cast(ray, triangle);
        if (a != b || (embree >= 0) != b)
            ++mismatches;
        else if (b &&
                 (octree.T != scan.T || !(octree.Point == scan.Point) || !(octree.Normal == scan.Normal) ||
                  std::fabs(embree - ray.Start.Distance(scan.Point)) > 1e-5f))
            ++mismatches;
    }
    return mismatches;
}

TPickingCase& Picking(int64_t ATriangles) {
    static std::map<int64_t, TPickingCase> cache;
    auto it = cache.find(ATriangles);
    if (it == cache.end()) {
        TPickingCase c;
        c.Mesh = Terrain(CellsFor(ATriangles));
        c.Geometry = TBVHGeometry(&c.Mesh->VertexBuffer(), &c.Mesh->IndexBuffer(), TMatrix3D::Identity);
        AccelerateMeshGeometry(&c.Geometry);
        c.Rays = MakeRays(256);
        c.Embree = std::make_unique<TEmbreeScene>(c.Geometry);
        c.Mismatches = CountMismatches(c);
        it = cache.emplace(ATriangles, std::move(c)).first;
    }
    return it->second;
}

void BM_OctreeBuild(benchmark::State& state) {
    auto mesh = Terrain(CellsFor(state.range(0)));
    for (auto _ : state) {
        TBVHGeometry g(&mesh->VertexBuffer(), &mesh->IndexBuffer(), TMatrix3D::Identity);
        AccelerateMeshGeometry(&g);
        benchmark::DoNotOptimize(g.Accelerator.get());
    }
    state.counters["triangles"] = double(mesh->IndexBuffer().Length() / 3);
}

void BM_EmbreeBuild(benchmark::State& state) {
    auto mesh = Terrain(CellsFor(state.range(0)));
    const TBVHGeometry g(&mesh->VertexBuffer(), &mesh->IndexBuffer(), TMatrix3D::Identity);
    for (auto _ : state) {
        TEmbreeScene scene(g);
        benchmark::DoNotOptimize(&scene);
    }
    state.counters["triangles"] = double(g.NumTriangles);
}

// The three ray benchmarks cast the same rays at the same triangles and report time per ray.
template <typename F> void CastRays(benchmark::State& state, F&& ACast) {
    const TPickingCase& c = Picking(state.range(0));
    if (c.Mismatches) {
        state.SkipWithError("the octree, the scan and Embree disagree");
        return;
    }
    int64_t hits = 0;
    for (auto _ : state)
        for (const auto& ray : c.Rays)
            hits += ACast(c, ray);
    state.SetItemsProcessed(state.iterations() * int64_t(c.Rays.size()));
    state.counters["hit_ratio"] = double(hits) / double(state.iterations() * int64_t(c.Rays.size()));
}

void BM_RaysOctree(benchmark::State& state) {
    CastRays(state, [](const TPickingCase& c, const TRaycastData& ray) {
        TRaycastResult r;
        return c.Geometry.Raycast(ray, r);
    });
}

void BM_RaysEmbree(benchmark::State& state) {
    CastRays(state, [](const TPickingCase& c, const TRaycastData& ray) {
        uint32_t triangle;
        return c.Embree->Cast(ray, triangle) >= 0;
    });
}

void BM_RaysScan(benchmark::State& state) {
    CastRays(state, [](const TPickingCase& c, const TRaycastData& ray) {
        TRaycastResult r;
        return Scan(c.Geometry, ray, r);
    });
}

// ---- decimation error: symmetric Hausdorff distance by sampling, through a bucket grid in XZ

class TSurface {
public:
    TSurface(const std::vector<TPoint3D>& APositions, const std::vector<uint32_t>& AIndices) {
        for (size_t i = 0; i + 2 < AIndices.size(); i += 3)
            FTriangles.emplace_back(APositions[AIndices[i]], APositions[AIndices[i + 1]],
                                    APositions[AIndices[i + 2]]);
        FCells.resize(size_t(Res * Res));
        for (size_t t = 0; t < FTriangles.size(); ++t) {
            const TAABB b = FTriangles[t].ToAABB();
            for (int z = Cell(b.Min.Z); z <= Cell(b.Max.Z); ++z)
                for (int x = Cell(b.Min.X); x <= Cell(b.Max.X); ++x)
                    FCells[size_t(z * Res + x)].push_back(int(t));
        }
    }

    float Distance(const TPoint3D& AP) const {
        float best = std::numeric_limits<float>::infinity();
        const int cx = Cell(AP.X), cz = Cell(AP.Z);
        for (int ring = 0; ring < Res; ++ring) {
            for (int z = cz - ring; z <= cz + ring; ++z)
                for (int x = cx - ring; x <= cx + ring; ++x) {
                    if (std::max(std::abs(z - cz), std::abs(x - cx)) != ring || x < 0 || z < 0 || x >= Res ||
                        z >= Res)
                        continue;
                    for (int t : FCells[size_t(z * Res + x)])
                        best = std::min(best, AP.Distance(FTriangles[size_t(t)].ClosestPoint2(AP)));
                }
            // Everything beyond this ring lies at least ring cells away in XZ.
            if (best <= float(ring) / Res)
                break;
        }
        return best;
    }

    std::vector<TPoint3D> Samples(int APerTriangleBudget) const {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0, 1);
        std::vector<TPoint3D> s;
        const int per = std::max(1, APerTriangleBudget / int(FTriangles.size()));
        for (const auto& t : FTriangles) {
            s.push_back(t.A);
            for (int i = 0; i < per; ++i) {
                float a = u(rng), b = u(rng);
                if (a + b > 1) {
                    a = 1 - a;
                    b = 1 - b;
                }
                s.push_back(t.A + (t.B - t.A) * a + (t.C - t.A) * b);
            }
        }
        return s;
    }

private:
    static constexpr int Res = 128;
    static int Cell(float v) { return std::clamp(int(v * Res), 0, Res - 1); }
    std::vector<TTriangle> FTriangles;
    std::vector<std::vector<int>> FCells;
};

float Hausdorff(const TSurface& A, const TSurface& B, int ASamples = 400000) {
    float h = 0;
    for (const auto& p : A.Samples(ASamples))
        h = std::max(h, B.Distance(p));
    for (const auto& p : B.Samples(ASamples))
        h = std::max(h, A.Distance(p));
    return h;
}

std::vector<TPoint3D> Positions(const TMeshData& AMesh) {
    std::vector<TPoint3D> p(size_t(AMesh.VertexBuffer().Length()));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = AMesh.VertexBuffer().GetVertex(int(i));
    return p;
}

std::vector<uint32_t> Indices(const TMeshData& AMesh) {
    std::vector<uint32_t> v(size_t(AMesh.IndexBuffer().Length()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = AMesh.IndexBuffer().GetIndex(int(i));
    return v;
}

// Seconds per input triangle (shown as ns): the column that should stay flat as the mesh grows.
benchmark::Counter PerItem(int ACount) {
    return benchmark::Counter(double(ACount),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct TDecimationCase {
    std::unique_ptr<TMeshData> Source;
    std::unique_ptr<TMeshData> Ours;
    float OursError = 0; // the Hausdorff distance of the engine's result to the source
};

TDecimationCase& Decimation(int ACells) {
    static std::map<int, TDecimationCase> cache;
    auto it = cache.find(ACells);
    if (it == cache.end()) {
        TDecimationCase c;
        c.Source = Terrain(ACells);
        c.Ours = std::make_unique<TMeshData>();
        c.Ours->Assign(*c.Source);
        const auto previous = Platform::Log::SetSink([](std::string_view) {});
        TVantrelReduction::DecimateMesh(*c.Ours, 0.2f, 3.0f, 0.0001f);
        Platform::Log::SetSink(previous);
        c.OursError = Hausdorff(TSurface(Positions(*c.Source), Indices(*c.Source)),
                                TSurface(Positions(*c.Ours), Indices(*c.Ours)));
        it = cache.emplace(ACells, std::move(c)).first;
    }
    return it->second;
}

void BM_DecimateEngine(benchmark::State& state) {
    const int cells = int(state.range(0));
    TDecimationCase& c = Decimation(cells);
    const auto previous = Platform::Log::SetSink([](std::string_view) {});
    // The input is copied before each timed call into a mesh made (and freed) outside the timing.
    TMeshData mesh;
    for (auto _ : state) {
        state.PauseTiming();
        mesh.Assign(*c.Source);
        state.ResumeTiming();
        TVantrelReduction::DecimateMesh(mesh, 0.2f, 3.0f, 0.0001f);
        benchmark::DoNotOptimize(mesh.IndexBuffer().Buffer());
    }
    Platform::Log::SetSink(previous);
    state.counters["triangles_in"] = double(c.Source->IndexBuffer().Length() / 3);
    state.counters["triangles_out"] = double(c.Ours->IndexBuffer().Length() / 3);
    state.counters["hausdorff"] = c.OursError;
    state.counters["per_triangle"] = PerItem(c.Source->IndexBuffer().Length() / 3);
}

// A memory arena meshoptimizer can be given for its working arrays: the engine keeps its
// decimation arrays from run to run on a thread, and with this arena meshoptimizer too writes
// into memory it used before instead of fresh pages. Reset before each run; what does not fit
// comes from malloc and makes the arena large enough for the next run.
struct TKeptArena {
    static std::vector<unsigned char>& Block() {
        static std::vector<unsigned char> block;
        return block;
    }
    static size_t& Used() {
        static size_t used = 0;
        return used;
    }
    static size_t& Peak() {
        static size_t peak = 0;
        return peak;
    }
    static void* Allocate(size_t ASize) {
        const size_t at = (Used() + 63) & ~size_t(63);
        Used() = at + ASize;
        Peak() = std::max(Peak(), Used());
        if (Used() <= Block().size())
            return Block().data() + at;
        return std::malloc(ASize);
    }
    static void Deallocate(void* APointer) {
        auto* p = static_cast<unsigned char*>(APointer);
        if (p < Block().data() || p >= Block().data() + Block().size())
            std::free(APointer);
    }
    static void Reset() {
        if (Peak() > Block().size())
            Block().resize(Peak());
        Used() = 0;
    }
};

// meshoptimizer welds the vertices (exactly equal positions, as the engine's weld within its
// tolerance finds on this grid), then simplifies. Argument 1 picks the goal: 0 the engine's
// triangle count with no error bound; 1 no triangle count and the error bound (relative to the
// mesh's extent, as meshoptimizer takes it) under which its result lies as far from the source
// as the engine's does, found by bisection before the timing. Argument 2: 1 gives meshoptimizer
// the kept arena above, 0 leaves it its own allocation (fresh memory in every run).
void BM_DecimateMeshoptimizer(benchmark::State& state) {
    const int cells = int(state.range(0));
    const bool equalError = state.range(1) != 0;
    const bool kept = state.range(2) != 0;
    TDecimationCase& c = Decimation(cells);
    const std::vector<TPoint3D> positions = Positions(*c.Source);
    const std::vector<uint32_t> indices = Indices(*c.Source);
    const size_t target = equalError ? 0 : size_t(c.Ours->IndexBuffer().Length());
    TAABB box{positions[0], positions[0]};
    for (const TPoint3D& p : positions)
        box = box.Combine({p, p});
    const TPoint3D size = box.GetSize();
    float bound = 1.0f;
    std::vector<uint32_t> remap(positions.size()), welded(indices.size()), out(indices.size());
    std::vector<TPoint3D> unique(positions.size());
    size_t written = 0;
    auto run = [&] {
        if (kept)
            TKeptArena::Reset();
        const size_t vertices =
            meshopt_generateVertexRemap(remap.data(), indices.data(), indices.size(), positions.data(),
                                        positions.size(), sizeof(TPoint3D));
        meshopt_remapIndexBuffer(welded.data(), indices.data(), indices.size(), remap.data());
        meshopt_remapVertexBuffer(unique.data(), positions.data(), positions.size(), sizeof(TPoint3D),
                                  remap.data());
        written = meshopt_simplify(out.data(), welded.data(), welded.size(), &unique[0].X, vertices,
                                   sizeof(TPoint3D), target, bound, 0, nullptr);
    };
    if (kept)
        meshopt_setAllocator(TKeptArena::Allocate, TKeptArena::Deallocate);
    else
        meshopt_setAllocator(::operator new, ::operator delete);
    const TSurface source(positions, indices);
    if (equalError) {
        // The distance grows with the bound; halve the bound's logarithmic range six times.
        float lo = c.OursError / std::max({size.X, size.Y, size.Z}) / 64, hi = lo * 64;
        for (int step = 0; step < 6; ++step) {
            bound = std::sqrt(lo * hi);
            run();
            out.resize(written);
            const float error = Hausdorff(source, TSurface(unique, out), 100000);
            out.resize(indices.size());
            (error > c.OursError ? hi : lo) = bound;
        }
        bound = lo;
    }
    // One run before timing, as the engine's result above was made before its timing (and its
    // arrays kept); with the arena, it sizes the arena.
    run();
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(out.data());
    }
    out.resize(written);
    const TSurface theirs(unique, out);
    state.counters["triangles_in"] = double(indices.size() / 3);
    state.counters["triangles_out"] = double(written / 3);
    state.counters["per_triangle"] = PerItem(int(indices.size() / 3));
    state.counters["hausdorff"] = Hausdorff(source, theirs);
    state.counters["bound"] = bound;
}

// Vertex merging sorts by Z and compares the vertices within the radius in Z: a terrain in XZ
// compares along its rows, the same grid turned into the XY plane (one Z for all) compares every
// pair.
void BM_ClusterVertex(benchmark::State& state) {
    const int cells = int(state.range(0));
    const bool flat = state.range(1) != 0;
    auto source = Terrain(cells);
    if (flat) {
        auto& vb = source->VertexBuffer();
        for (int i = 0; i < vb.Length(); ++i) {
            const TPoint3D p = vb.GetVertex(i);
            vb.SetVertex(i, {p.X, p.Z, 0});
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        TMeshData mesh;
        mesh.Assign(*source);
        state.ResumeTiming();
        ClusterVertex(mesh, 0.0001f);
        benchmark::DoNotOptimize(mesh.VertexBuffer().Buffer());
    }
    state.counters["vertices"] = double(source->VertexBuffer().Length());
}

} // namespace

BENCHMARK(BM_OctreeBuild)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeBuild)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RaysOctree)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RaysEmbree)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RaysScan)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimateEngine)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimateMeshoptimizer)
    ->ArgNames({"cells", "equalError", "kept"})
    ->Args({128, 0, 0})
    ->Args({128, 0, 1})
    ->Args({128, 1, 0})
    ->Args({512, 0, 0})
    ->Args({512, 0, 1})
    ->Args({512, 1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterVertex)
    ->ArgNames({"cells", "oneZ"})
    ->ArgsProduct({{64, 128, 256}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
