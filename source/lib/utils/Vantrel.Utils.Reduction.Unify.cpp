#include "lib/utils/Vantrel.Utils.Reduction.Unify.h"

#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel {

using Platform::TIndexBuffer;
using Platform::TMeshData;
using Platform::TPoint3D;
using Platform::TVertexBuffer;

namespace {

struct TSort {
    int32_t Index;
    float value;
};

struct TPoint3i {
    uint32_t X, Y, Z;
};

TPoint3D vectorScale(const TPoint3D& AValue, float AScale) {
    return TPoint3D(AValue.X * AScale, AValue.Y * AScale, AValue.Z * AScale);
}

// Hoare partition around the middle element. Recursing into the smaller side only keeps the
// stack shallow on sorted or constant input.
void QuickSort(std::vector<TSort>& A, int ALo, int AHi) {
    while (ALo < AHi) {
        int i = ALo, j = AHi;
        const float pivot = A[size_t((ALo + AHi) / 2)].value;
        while (i <= j) {
            while (A[size_t(i)].value < pivot)
                ++i;
            while (A[size_t(j)].value > pivot)
                --j;
            if (i <= j) {
                std::swap(A[size_t(i)], A[size_t(j)]);
                ++i;
                --j;
            }
        }
        if (j - ALo < AHi - i) {
            QuickSort(A, ALo, j);
            ALo = i;
        } else {
            QuickSort(A, i, AHi);
            AHi = j;
        }
    }
}

// Vertex indices ordered by the Z of their positions.
std::vector<TSort> SortArrayIndices(const TVertexBuffer& AVertices) {
    std::vector<TSort> keys(size_t(AVertices.Length()));
    for (int i = 0; i < AVertices.Length(); ++i)
        keys[size_t(i)] = {i, AVertices.GetVertex(i).Z};
    if (!keys.empty())
        QuickSort(keys, 0, int(keys.size()) - 1);
    return keys;
}

// The positions bucketed in cubes of the merge radius, so that those within the radius of one lie
// in the 27 cubes around its own. Not usable when a position is not finite or too far out for a
// cube number (the sort by Z is then no order either, and the caller scans as specified).
class TRadiusGrid {
public:
    void Build(const std::vector<TPoint3D>& APositions, float ARadius) {
        if (!(ARadius > 0) || !std::isfinite(ARadius))
            return;
        FCells.reserve(APositions.size());
        for (size_t k = 0; k < APositions.size(); ++k) {
            const TPoint3D& p = APositions[k];
            const double c[3] = {std::floor(p.X / double(ARadius)), std::floor(p.Y / double(ARadius)),
                                 std::floor(p.Z / double(ARadius))};
            if (!(std::fabs(c[0]) < 1e15 && std::fabs(c[1]) < 1e15 && std::fabs(c[2]) < 1e15)) {
                FCells.clear();
                return;
            }
            FCells.push_back({{int64_t(c[0]), int64_t(c[1]), int64_t(c[2])}, int(k)});
        }
        FByCell = FCells;
        std::sort(FByCell.begin(), FByCell.end(),
                  [](const TEntry& a, const TEntry& b) { return a.Cell < b.Cell; });
        FFirst.reserve(FByCell.size());
        for (size_t e = 0; e < FByCell.size(); ++e)
            FFirst.emplace(FByCell[e].Cell, e); // keeps the first entry of each cube
        FUsable = true;
    }

    bool Usable() const { return FUsable; }

    // Calls AVisit(k) for every position k in the 27 cubes around position AIndex's.
    template <typename F> void ForEachNear(int AIndex, F&& AVisit) const {
        const TCell& c = FCells[size_t(AIndex)].Cell;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const TCell key = {c[0] + dx, c[1] + dy, c[2] + dz};
                    const auto it = FFirst.find(key);
                    if (it == FFirst.end())
                        continue;
                    for (size_t e = it->second; e < FByCell.size() && FByCell[e].Cell == key; ++e)
                        AVisit(FByCell[e].Index);
                }
    }

private:
    using TCell = std::array<int64_t, 3>;
    struct TEntry {
        TCell Cell;
        int Index;
    };
    struct TCellHash {
        size_t operator()(const TCell& k) const {
            return size_t(uint64_t(k[0]) * 73856093u ^ uint64_t(k[1]) * 19349663u ^
                          uint64_t(k[2]) * 83492791u);
        }
    };
    bool FUsable = false;
    std::vector<TEntry> FCells;  // per position, in position order
    std::vector<TEntry> FByCell; // grouped by cube
    std::unordered_map<TCell, size_t, TCellHash> FFirst;
};

// The sorted positions grouped in slabs of the merge radius in Z (each slab a run of the Z
// order) and, inside a slab, ordered by X: the positions within the radius of one lie in its own
// slab or the next two, inside an X range found by binary search. Cheap where many positions share
// a Z (a terrain's rows, a mesh lying in one plane), where the plain scan walks long runs.
class TSlabIndex {
public:
    bool Build(const std::vector<TPoint3D>& APositions, float ARadius) {
        if (!(ARadius > 0) || !std::isfinite(ARadius))
            return false;
        FRadius = ARadius;
        FSlabOf.resize(APositions.size());
        for (size_t k = 0; k < APositions.size(); ++k) {
            const double c = std::floor(APositions[k].Z / double(ARadius));
            if (!(std::fabs(c) < 1e15) || !std::isfinite(APositions[k].X))
                return false;
            const int64_t slab = int64_t(c);
            if (FSlabs.empty() || FSlabs.back().Key != slab)
                FSlabs.push_back({slab, k, k});
            else if (slab < FSlabs.back().Key)
                return false; // the Z order is no order (NaN among the keys)
            FSlabs.back().End = k + 1;
            FSlabOf[k] = uint32_t(FSlabs.size() - 1);
        }
        FByX.resize(APositions.size());
        for (const auto& slab : FSlabs) {
            for (size_t k = slab.Begin; k < slab.End; ++k)
                FByX[k] = {APositions[k].X, int(k)};
            std::sort(FByX.begin() + std::ptrdiff_t(slab.Begin), FByX.begin() + std::ptrdiff_t(slab.End),
                      [](const TEntry& a, const TEntry& b) { return a.X < b.X; });
        }
        return true;
    }

    // Calls AVisit(k) for every later position k of the slabs that can hold positions within the
    // radius of position AIndex, with an X within the radius (and a little more) of its own.
    template <typename F> void ForEachNear(int AIndex, const TPoint3D& AP, F&& AVisit) const {
        const double reach = double(FRadius) * (1 + 1e-6);
        const float lo = float(double(AP.X) - reach), hi = float(double(AP.X) + reach);
        const uint32_t first = FSlabOf[size_t(AIndex)];
        for (uint32_t s = first; s < FSlabs.size() && FSlabs[s].Key - FSlabs[first].Key <= 2; ++s) {
            const auto begin = FByX.begin() + std::ptrdiff_t(FSlabs[s].Begin);
            const auto end = FByX.begin() + std::ptrdiff_t(FSlabs[s].End);
            auto it = std::lower_bound(begin, end, lo, [](const TEntry& e, float x) { return e.X < x; });
            for (; it != end && it->X <= hi; ++it)
                if (it->Index > AIndex)
                    AVisit(it->Index);
        }
    }

    // The X candidates of a sample of positions, scaled to all: what ForEachNear would visit.
    double EstimateVisits(const std::vector<TPoint3D>& APositions) const {
        const size_t n = APositions.size(), step = std::max<size_t>(1, n / 512);
        double visits = 0;
        size_t samples = 0;
        for (size_t k = 0; k < n; k += step, ++samples)
            ForEachNear(int(k), APositions[k], [&](int) { visits += 1; });
        return samples ? visits * double(n) / double(samples) : 0;
    }

private:
    struct TSlab {
        int64_t Key;
        size_t Begin, End;
    };
    struct TEntry {
        float X;
        int Index;
    };
    float FRadius = 0;
    std::vector<TSlab> FSlabs;
    std::vector<uint32_t> FSlabOf;
    std::vector<TEntry> FByX;
};

} // namespace

void ClusterVertex(TMeshData& AMesh, float ARadius) {
    TVertexBuffer& vb = AMesh.VertexBuffer();
    const int n = vb.Length();
    if (n <= 2 || !(ARadius >= 0) || vb.AttributeOffset(Platform::TVertexFormat::Vertex) != 0)
        return;

    // 1. Sort by Z so that only neighbours in Z need a distance test.
    const std::vector<TSort> sorted = SortArrayIndices(vb);
    // The positions in sorted order, read once: the scans below revisit them many times.
    std::vector<TPoint3D> sortedPositions(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        sortedPositions[size_t(k)] = vb.GetVertex(sorted[size_t(k)].Index);
    auto pos = [&](int k) -> const TPoint3D& { return sortedPositions[size_t(k)]; };

    // 2. Cluster slots per sorted position, remap per vertex; output vertex m takes the whole
    // item of its cluster's head (so normals, texture coordinates and colours belong to it).
    std::vector<int> slot(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        slot[size_t(k)] = k;
    std::vector<int> remap(static_cast<size_t>(n), -1);
    std::vector<int> head;
    std::vector<TPoint3D> position;
    int m = 0;

    if (ARadius == 0) {
        // 3. Exact duplicates.
        for (int i = 0; i < n; ++i) {
            if (slot[size_t(i)] != i)
                continue;
            const TPoint3D p = pos(i);
            for (int j = i + 1; j < n; ++j) {
                const TPoint3D q = pos(j);
                if (q.Z != p.Z)
                    break;
                if (q.X == p.X && q.Y == p.Y) {
                    slot[size_t(j)] = m;
                    remap[size_t(sorted[size_t(j)].Index)] = m;
                }
            }
            head.push_back(sorted[size_t(i)].Index);
            position.push_back(p);
            slot[size_t(i)] = m;
            remap[size_t(sorted[size_t(i)].Index)] = m;
            ++m;
        }
    } else {
        // 4. Within the radius of the cluster's first vertex; the cluster sits at the mean.
        const double r2 = double(ARadius) * ARadius;
        auto within = [&](int i, int j) {
            const TPoint3D &p = pos(i), &q = pos(j);
            const double dx = double(q.X) - p.X, dy = double(q.Y) - p.Y, dz = double(q.Z) - p.Z;
            return dx * dx + dy * dy + dz * dz <= r2;
        };
        // The work of the plain scan: the runs of positions within the radius in Z.
        size_t scanWork = 0;
        for (int i = 0, end = 0; i < n; ++i) {
            end = std::max(end, i + 1);
            while (end < n && double(pos(end).Z) - pos(i).Z <= ARadius)
                ++end;
            scanWork += size_t(end - i);
        }
        // Every way finds the same vertices; each is taken by what it costs on this mesh, in
        // units of one distance test of the scan (measured on terrains and flat meshes: a slab
        // lookup costs about 12 tests per vertex plus 4 per position it visits, the grid's 27 hash
        // lookups about 460 per vertex).
        TRadiusGrid grid;
        TSlabIndex slabs;
        bool useSlabs = false;
        const double vertices = double(n);
        if (double(scanWork) > 16 * vertices && slabs.Build(sortedPositions, ARadius)) {
            const double slabCost = 12 * vertices + 4 * slabs.EstimateVisits(sortedPositions);
            const double gridCost = 460 * vertices;
            if (gridCost < slabCost && gridCost < double(scanWork))
                grid.Build(sortedPositions, ARadius);
            else
                useSlabs = slabCost < double(scanWork);
        }
        std::vector<int> members;
        for (int i = 0; i < n; ++i) {
            if (slot[size_t(i)] != i)
                continue;
            // The later sorted positions within the radius, in order. The Z scan finds exactly
            // these (the sort puts every vertex within the radius in Z right after i); the grid
            // finds them without walking a long run of equal Z.
            members.clear();
            if (useSlabs) {
                slabs.ForEachNear(i, pos(i), [&](int j) {
                    if (within(i, j))
                        members.push_back(j);
                });
                std::sort(members.begin(), members.end());
            } else if (grid.Usable()) {
                grid.ForEachNear(i, [&](int j) {
                    if (j > i && within(i, j))
                        members.push_back(j);
                });
                std::sort(members.begin(), members.end());
            } else {
                for (int j = i + 1; j < n; ++j) {
                    if (within(i, j))
                        members.push_back(j);
                    if (std::fabs(double(pos(j).Z) - pos(i).Z) > ARadius)
                        break;
                }
            }
            const TPoint3D p = pos(i);
            double sx = p.X, sy = p.Y, sz = p.Z;
            int count = 1;
            for (int j : members) {
                const TPoint3D& q = pos(j);
                sx += q.X;
                sy += q.Y;
                sz += q.Z;
                ++count;
                slot[size_t(j)] = m;
                remap[size_t(sorted[size_t(j)].Index)] = m;
            }
            head.push_back(sorted[size_t(i)].Index);
            position.push_back(vectorScale(TPoint3D(float(sx), float(sy), float(sz)), 1.0f / float(count)));
            slot[size_t(i)] = m;
            remap[size_t(sorted[size_t(i)].Index)] = m;
            ++m;
        }
    }

    // 5. Rewrite vertices and triangles. The triangles are worked out first: a cluster number a
    // 16-bit index cannot hold leaves the whole mesh as it was rather than half rewritten.
    if (m == n)
        return;
    TIndexBuffer& ib = AMesh.IndexBuffer();
    std::vector<TPoint3i> kept;
    kept.reserve(size_t(ib.Length() / 3));
    for (int t = 0; t + 2 < ib.Length(); t += 3) {
        const uint32_t c[3] = {ib.GetIndex(t), ib.GetIndex(t + 1), ib.GetIndex(t + 2)};
        if (c[0] >= uint32_t(n) || c[1] >= uint32_t(n) || c[2] >= uint32_t(n))
            continue;
        const TPoint3i tri{uint32_t(remap[c[0]]), uint32_t(remap[c[1]]), uint32_t(remap[c[2]])};
        if (tri.X != tri.Y && tri.Y != tri.Z && tri.X != tri.Z)
            kept.push_back(tri);
    }
    if (ib.Format() == Platform::TIndexFormat::UInt16)
        for (const auto& tri : kept)
            if (std::max({tri.X, tri.Y, tri.Z}) > 0xFFFF)
                return;

    const TVertexBuffer source(vb);
    const uint32_t stride = vb.VertexSize();
    vb.SetLength(m);
    for (int k = 0; k < m; ++k) {
        std::memcpy(vb.Buffer() + size_t(k) * stride, source.Buffer() + size_t(head[size_t(k)]) * stride,
                    stride);
        vb.SetVertex(k, position[size_t(k)]);
    }
    ib.SetLength(int(kept.size() * 3));
    int k = 0;
    for (const auto& tri : kept) {
        ib.SetIndex(k++, tri.X);
        ib.SetIndex(k++, tri.Y);
        ib.SetIndex(k++, tri.Z);
    }
    AMesh.BoundingBoxNeedsUpdate();
}

void UnifyVertices(TMeshData& AMesh, float ARadius) {
    if (ARadius < 0)
        return;
    const int before = AMesh.VertexBuffer().Length();
    ClusterVertex(AMesh, ARadius);
    const int after = AMesh.VertexBuffer().Length();
    if (after == before)
        return;
    if (ARadius == 0)
        Platform::Log::d(
            Platform::Format(" removed identical vertices, reducing number from %d to %d", {before, after}));
    else
        Platform::Log::d(Platform::Format(" removed identical(ish) vertices, reducing number from %d to %d",
                                          {before, after}));
}

} // namespace Vantrel
