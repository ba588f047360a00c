#include "lib/definitions/Vantrel.DefTypes.MeshGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

namespace Vantrel {

using namespace Platform;

TMeshTriangles::TMeshTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices) {
    Positions.resize(size_t(AVertices.Length()));
    for (int i = 0; i < AVertices.Length(); ++i)
        Positions[size_t(i)] = AVertices.GetVertex(i);
    Indices.resize(size_t(AIndices.Length() / 3 * 3));
    for (size_t i = 0; i < Indices.size(); ++i)
        Indices[i] = AIndices.GetIndex(static_cast<int>(i));
}

void CalcSphericalTexCoords(TVertexBuffer& AVertices, const TBoundingBox& ABox, int AStartIdx, int AStopIdx) {
    const int start = std::max(AStartIdx, 0);
    const int stop = std::min(AStopIdx, AVertices.Length() - 1);
    const TPoint3D centre = ABox.CenterPoint();
    // A normalised component can round to just above 1, where asin has no value.
    const auto angle = [](float AComponent) {
        const double clamped = std::clamp(static_cast<double>(AComponent), -1.0, 1.0);
        return static_cast<float>(std::asin(clamped) / std::numbers::pi + 0.5);
    };
    for (int i = start; i <= stop; ++i) {
        const TPoint3D d = (AVertices.GetVertex(i) - centre).Normalize();
        AVertices.SetTexCoord(0, i, {angle(d.X), angle(d.Y)});
    }
}

std::vector<TPoint3D> CalcFaceNormals(TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                                      bool APropagate) {
    const TMeshTriangles mesh(AVertices, AIndices);
    std::vector<TPoint3D> normals(size_t(mesh.TriangleCount()));
    for (int k = 0; k < mesh.TriangleCount(); ++k) {
        if (!mesh.Valid(k))
            continue;
        const uint32_t* t = &mesh.Indices[3 * size_t(k)];
        const TPoint3D& p0 = mesh.Positions[t[0]];
        const TPoint3D& p1 = mesh.Positions[t[1]];
        const TPoint3D& p2 = mesh.Positions[t[2]];
        const TPoint3D n = (p1 - p0).CrossProduct(p1 - p2).Normalize();
        normals[size_t(k)] = n;
        if (APropagate) {
            AVertices.SetNormal(int(t[0]), n);
            AVertices.SetNormal(int(t[2]), n);
            AVertices.SetNormal(int(t[1]), n);
        }
    }
    return normals;
}

namespace {

// The face normal of triangle k, zero when the caller's list is shorter than the index buffer.
TPoint3D FaceNormal(std::span<const TPoint3D> AFaceNormals, int AK) {
    return size_t(AK) < AFaceNormals.size() ? AFaceNormals[size_t(AK)] : TPoint3D{};
}

void NormalizeAll(TVertexBuffer& AVertices, const std::vector<TPoint3D>& ASums) {
    for (int i = 0; i < AVertices.Length(); ++i)
        AVertices.SetNormal(i, ASums[size_t(i)].Normalize());
}

using TCell = std::array<int64_t, 3>;

struct TCellHash {
    size_t operator()(const TCell& A) const {
        return size_t(uint64_t(A[0]) * 73856093u ^ uint64_t(A[1]) * 19349663u ^ uint64_t(A[2]) * 83492791u);
    }
};

bool Finite(const TPoint3D& P) {
    return std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z);
}

} // namespace

void CalcSmoothNormalsWelded(TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                             std::span<const TPoint3D> AFaceNormals, float AWeldEpsilon) {
    const TMeshTriangles mesh(AVertices, AIndices);
    const size_t vertexCount = mesh.Positions.size();
    std::vector<TPoint3D> sums(vertexCount);
    // A negative or NaN distance matches no corner, the vertex's own included.
    if (!(AWeldEpsilon >= 0)) {
        NormalizeAll(AVertices, sums);
        return;
    }

    // The corners of every vertex, in index order.
    std::vector<uint32_t> cornerStart(vertexCount + 1, 0);
    for (int k = 0; k < mesh.TriangleCount(); ++k)
        if (mesh.Valid(k))
            for (int j = 0; j < 3; ++j)
                ++cornerStart[mesh.Indices[3 * size_t(k) + j] + 1];
    for (size_t v = 0; v < vertexCount; ++v)
        cornerStart[v + 1] += cornerStart[v];
    std::vector<uint32_t> corners(cornerStart[vertexCount]);
    {
        std::vector<uint32_t> fill(cornerStart.begin(), cornerStart.end() - 1);
        for (int k = 0; k < mesh.TriangleCount(); ++k)
            if (mesh.Valid(k))
                for (uint32_t j = 0; j < 3; ++j)
                    corners[fill[mesh.Indices[3 * size_t(k) + j]]++] = 3 * uint32_t(k) + j;
    }

    // Cells a little wider than the distance, so every vertex within it lies in one of the 27 cells
    // around, whatever the rounding; never so narrow that a cell number overflows. Positions that are
    // not finite are at no finite distance from anything and stay out of the grid.
    float largest = 0;
    for (const TPoint3D& p : mesh.Positions)
        if (Finite(p))
            largest = std::max({largest, std::fabs(p.X), std::fabs(p.Y), std::fabs(p.Z)});
    double cell = std::max(double(AWeldEpsilon) * 1.001, double(largest) / double(int64_t(1) << 40));
    if (!(cell > 0))
        cell = 1;
    const auto cellOf = [cell](const TPoint3D& P) {
        return TCell{int64_t(std::floor(P.X / cell)), int64_t(std::floor(P.Y / cell)),
                     int64_t(std::floor(P.Z / cell))};
    };
    std::unordered_map<TCell, std::vector<uint32_t>, TCellHash> grid;
    grid.reserve(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
        if (Finite(mesh.Positions[v]) && cornerStart[v + 1] > cornerStart[v])
            grid[cellOf(mesh.Positions[v])].push_back(uint32_t(v));

    std::vector<uint32_t> matched;
    for (size_t v = 0; v < vertexCount; ++v) {
        const TPoint3D& p = mesh.Positions[v];
        if (!Finite(p))
            continue;
        matched.clear();
        const TCell home = cellOf(p);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const auto found = grid.find({home[0] + dx, home[1] + dy, home[2] + dz});
                    if (found == grid.end())
                        continue;
                    for (uint32_t u : found->second)
                        if (mesh.Positions[u].Distance(p) <= AWeldEpsilon)
                            matched.insert(matched.end(), corners.begin() + cornerStart[u],
                                           corners.begin() + cornerStart[u + 1]);
                }
        std::sort(matched.begin(), matched.end());
        TPoint3D sum{};
        for (uint32_t corner : matched)
            sum += FaceNormal(AFaceNormals, int(corner / 3));
        sums[v] = sum;
    }
    NormalizeAll(AVertices, sums);
}

void CalcSmoothNormalsByIndex(TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                              std::span<const TPoint3D> AFaceNormals) {
    const TMeshTriangles mesh(AVertices, AIndices);
    std::vector<TPoint3D> sums(mesh.Positions.size());
    for (int k = 0; k < mesh.TriangleCount(); ++k)
        if (mesh.Valid(k))
            for (int j = 0; j < 3; ++j)
                sums[mesh.Indices[3 * size_t(k) + j]] += FaceNormal(AFaceNormals, k);
    NormalizeAll(AVertices, sums);
}

namespace {

int32_t ScaledRounded(float AValue) {
    const double rounded = std::nearbyint(static_cast<double>(AValue));
    if (std::isnan(rounded))
        return 0;
    return static_cast<int32_t>(std::clamp(rounded, double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}

struct TSmoothNormalInfoHash {
    size_t operator()(const TMeshDefVertexSmoothNormalInfo& A) const {
        return size_t(uint64_t(uint32_t(A.VertexId)) * 0x9E3779B97F4A7C15ull ^
                      uint64_t(uint32_t(A.ScaledRoundedX)) * 73856093u ^
                      uint64_t(uint32_t(A.ScaledRoundedY)) * 19349663u ^
                      uint64_t(uint32_t(A.ScaledRoundedZ)) * 83492791u);
    }
};

} // namespace

void CalcSmoothNormalsByDirection(TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                                  std::span<const TPoint3D> AFaceNormals, float AWeldEpsilon) {
    const TMeshTriangles mesh(AVertices, AIndices);
    const float factor = AWeldEpsilon > 0 ? static_cast<float>(1.0 / double(AWeldEpsilon)) : 10000.0f;
    // The groups in the order they were met, so the sums come out the same on every run.
    std::unordered_map<TMeshDefVertexSmoothNormalInfo, size_t, TSmoothNormalInfoHash> index;
    std::vector<std::pair<uint32_t, TPoint3D>> groups;
    for (int k = 0; k < mesh.TriangleCount(); ++k) {
        if (!mesh.Valid(k))
            continue;
        const TPoint3D n = FaceNormal(AFaceNormals, k);
        const int32_t sx = ScaledRounded(n.X * factor);
        const int32_t sy = ScaledRounded(n.Y * factor);
        const int32_t sz = ScaledRounded(n.Z * factor);
        for (int j = 0; j < 3; ++j) {
            const uint32_t vertex = mesh.Indices[3 * size_t(k) + j];
            const auto [at, added] = index.try_emplace({int32_t(vertex), sx, sy, sz}, groups.size());
            if (added)
                groups.emplace_back(vertex, n);
            else
                groups[at->second].second += n;
        }
    }
    std::vector<TPoint3D> sums(mesh.Positions.size());
    for (const auto& [vertex, sum] : groups)
        sums[vertex] += sum.Normalize();
    NormalizeAll(AVertices, sums);
}

void CalcTangentBinormals(TVertexBuffer& AVertices, const TIndexBuffer& AIndices) {
    const TVertexFormats format = AVertices.Format();
    if (!format.Contains(TVertexFormat::Normal) || !format.Contains(TVertexFormat::Tangent) ||
        !format.Contains(TVertexFormat::BiNormal))
        return;
    const TMeshTriangles mesh(AVertices, AIndices);
    const size_t count = mesh.Positions.size();
    std::vector<TPointF> uv(count);
    for (size_t i = 0; i < count; ++i)
        uv[i] = AVertices.GetTexCoord(0, int(i));
    std::vector<TPoint3D> tan1(count), tan2(count);
    for (int k = 0; k < mesh.TriangleCount(); ++k) {
        if (!mesh.Valid(k))
            continue;
        const uint32_t* t = &mesh.Indices[3 * size_t(k)];
        const TPoint3D& p1 = mesh.Positions[t[0]];
        const TPoint3D& p2 = mesh.Positions[t[1]];
        const TPoint3D& p3 = mesh.Positions[t[2]];
        const TPointF& w1 = uv[t[0]];
        const TPointF& w2 = uv[t[1]];
        const TPointF& w3 = uv[t[2]];
        const float x1 = p2.X - p1.X, x2 = p3.X - p1.X;
        const float y1 = p2.Y - p1.Y, y2 = p3.Y - p1.Y;
        const float z1 = p2.Z - p1.Z, z2 = p3.Z - p1.Z;
        const float s1 = w2.X - w1.X, s2 = w3.X - w1.X;
        const float t1 = w2.Y - w1.Y, t2 = w3.Y - w1.Y;
        const float d = s1 * t2 - s2 * t1;
        const float r = d != 0 ? 1.0f / d : 0.0f;
        const TPoint3D sdir{(t2 * x1 - t1 * x2) * r, (t2 * y1 - t1 * y2) * r, (t2 * z1 - t1 * z2) * r};
        const TPoint3D tdir{(s1 * x2 - s2 * x1) * r, (s1 * y2 - s2 * y1) * r, (s1 * z2 - s2 * z1) * r};
        for (int j = 0; j < 3; ++j) {
            tan1[t[j]] += sdir;
            tan2[t[j]] += tdir;
        }
    }
    for (size_t a = 0; a < count; ++a) {
        const TPoint3D normal = AVertices.GetNormal(int(a));
        const TPoint3D n = normal.Normalize();
        const TPoint3D tangent = tan1[a].Normalize().CrossProduct(n);
        const float w = n.CrossProduct(tangent).DotProduct(tan2[a]) < 0 ? -1.0f : 1.0f;
        const TPoint3D stored = tangent / w;
        AVertices.SetTangent(int(a), stored);
        AVertices.SetBiNormal(int(a), stored.CrossProduct(normal));
    }
}

} // namespace Vantrel
