#include "Vantrel.Utils.Reduction.Unify.h"

#include "Platform.Log.h"
#include "Platform.SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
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
        for (int i = 0; i < n; ++i) {
            if (slot[size_t(i)] != i)
                continue;
            const TPoint3D p = pos(i);
            double sx = p.X, sy = p.Y, sz = p.Z;
            int count = 1;
            for (int j = i + 1; j < n; ++j) {
                const TPoint3D q = pos(j);
                const double dx = double(q.X) - p.X, dy = double(q.Y) - p.Y, dz = double(q.Z) - p.Z;
                if (dx * dx + dy * dy + dz * dz <= r2) {
                    sx += q.X;
                    sy += q.Y;
                    sz += q.Z;
                    ++count;
                    slot[size_t(j)] = m;
                    remap[size_t(sorted[size_t(j)].Index)] = m;
                }
                if (std::fabs(dz) > ARadius)
                    break;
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
