#include "lib/definitions/Vantrel.DefTypes.MeshGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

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

uint64_t Mix(uint64_t AValue) {
    AValue ^= AValue >> 33;
    AValue *= 0xFF51AFD7ED558CCDull;
    AValue ^= AValue >> 33;
    AValue *= 0xC4CEB9FE1A85EC53ull;
    return AValue ^ (AValue >> 33);
}

// Keys to numbers by open addressing with linear probing, sized once for the keys to come, so a
// lookup touches one or two slots of one array rather than a chain of nodes.
template <class TKey, class THash> class TFlatIndex {
public:
    explicit TFlatIndex(size_t AExpected) {
        size_t capacity = 16;
        while (capacity < 2 * AExpected)
            capacity *= 2;
        FKeys.resize(capacity);
        FValues.assign(capacity, -1);
        FMask = capacity - 1;
    }

    // The number of AKey, which gets ANew when it is new; and whether it was.
    std::pair<int32_t, bool> FindOrAdd(const TKey& AKey, int32_t ANew) {
        for (size_t i = THash{}(AKey)&FMask;; i = (i + 1) & FMask) {
            if (FValues[i] < 0) {
                FKeys[i] = AKey;
                FValues[i] = ANew;
                return {ANew, true};
            }
            if (FKeys[i] == AKey)
                return {FValues[i], false};
        }
    }

    // The number of AKey, or -1.
    int32_t Find(const TKey& AKey) const {
        for (size_t i = THash{}(AKey)&FMask;; i = (i + 1) & FMask) {
            if (FValues[i] < 0)
                return -1;
            if (FKeys[i] == AKey)
                return FValues[i];
        }
    }

private:
    std::vector<TKey> FKeys;
    std::vector<int32_t> FValues;
    size_t FMask = 0;
};

using TCell = std::array<int64_t, 3>;

struct TCellHash {
    size_t operator()(const TCell& A) const {
        return size_t(Mix(uint64_t(A[0]) ^ Mix(uint64_t(A[1]) ^ Mix(uint64_t(A[2])))));
    }
};

bool Finite(const TPoint3D& P) {
    return std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z);
}

// The corners (flat index positions) of every vertex, in index order: vertex v's are
// Corners[Start[v] .. Start[v + 1]). Triangles naming a missing vertex have none.
struct TCornerLists {
    std::vector<uint32_t> Start;
    std::vector<uint32_t> Corners;

    explicit TCornerLists(const TMeshTriangles& AMesh) : Start(AMesh.Positions.size() + 1, 0) {
        for (int k = 0; k < AMesh.TriangleCount(); ++k)
            if (AMesh.Valid(k))
                for (int j = 0; j < 3; ++j)
                    ++Start[AMesh.Indices[3 * size_t(k) + j] + 1];
        for (size_t v = 1; v < Start.size(); ++v)
            Start[v] += Start[v - 1];
        Corners.resize(Start.back());
        std::vector<uint32_t> fill(Start.begin(), Start.end() - 1);
        for (int k = 0; k < AMesh.TriangleCount(); ++k)
            if (AMesh.Valid(k))
                for (uint32_t j = 0; j < 3; ++j)
                    Corners[fill[AMesh.Indices[3 * size_t(k) + j]]++] = 3 * uint32_t(k) + j;
    }
    bool Used(size_t AVertex) const { return Start[AVertex + 1] > Start[AVertex]; }
};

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

    const TCornerLists corners(mesh);

    // Cells four times the distance (never so narrow that a cell number overflows): a vertex within
    // the distance of another lies in a cell the box of half-width `reach` around the other touches,
    // and that box touches one or two cells per axis. The reach is a little wider than the distance,
    // so rounding cannot lose a neighbour. Positions that are not finite are at no finite distance
    // from anything and stay out of the grid.
    float largest = 0;
    for (const TPoint3D& p : mesh.Positions)
        if (Finite(p))
            largest = std::max({largest, std::fabs(p.X), std::fabs(p.Y), std::fabs(p.Z)});
    const double reach = double(AWeldEpsilon) * 1.001;
    double cell = std::max(4 * reach, double(largest) / double(int64_t(1) << 40));
    if (!(cell > 0))
        cell = 1;
    const auto cellOf = [cell](const TPoint3D& P) {
        return TCell{int64_t(std::floor(P.X / cell)), int64_t(std::floor(P.Y / cell)),
                     int64_t(std::floor(P.Z / cell))};
    };
    // The cells that hold vertices with corners, each with its vertices in index order.
    TFlatIndex<TCell, TCellHash> cells(vertexCount);
    std::vector<int32_t> cellOfVertex(vertexCount, -1);
    std::vector<uint32_t> cellStart(1, 0);
    for (size_t v = 0; v < vertexCount; ++v)
        if (Finite(mesh.Positions[v]) && corners.Used(v)) {
            const auto [number, added] =
                cells.FindOrAdd(cellOf(mesh.Positions[v]), int32_t(cellStart.size() - 1));
            if (added)
                cellStart.push_back(0);
            cellOfVertex[v] = number;
            ++cellStart[size_t(number) + 1];
        }
    for (size_t c = 1; c < cellStart.size(); ++c)
        cellStart[c] += cellStart[c - 1];
    std::vector<uint32_t> cellVertices(cellStart.back());
    {
        std::vector<uint32_t> fill(cellStart.begin(), cellStart.end() - 1);
        for (size_t v = 0; v < vertexCount; ++v)
            if (cellOfVertex[v] >= 0)
                cellVertices[fill[size_t(cellOfVertex[v])]++] = uint32_t(v);
    }

    std::vector<uint32_t> matched;
    for (size_t v = 0; v < vertexCount; ++v) {
        const TPoint3D& p = mesh.Positions[v];
        if (!Finite(p))
            continue;
        matched.clear();
        const TCell low = cellOf(p - TPoint3D{float(reach), float(reach), float(reach)});
        const TCell high = cellOf(p + TPoint3D{float(reach), float(reach), float(reach)});
        for (int64_t x = low[0]; x <= high[0]; ++x)
            for (int64_t y = low[1]; y <= high[1]; ++y)
                for (int64_t z = low[2]; z <= high[2]; ++z) {
                    const int32_t number = cells.Find({x, y, z});
                    if (number < 0)
                        continue;
                    for (uint32_t i = cellStart[size_t(number)]; i < cellStart[size_t(number) + 1]; ++i) {
                        const uint32_t u = cellVertices[i];
                        if (mesh.Positions[u].Distance(p) <= AWeldEpsilon)
                            matched.insert(matched.end(), corners.Corners.begin() + corners.Start[u],
                                           corners.Corners.begin() + corners.Start[u + 1]);
                    }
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

} // namespace

void CalcSmoothNormalsByDirection(TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                                  std::span<const TPoint3D> AFaceNormals, float AWeldEpsilon) {
    const TMeshTriangles mesh(AVertices, AIndices);
    const float factor = AWeldEpsilon > 0 ? static_cast<float>(1.0 / double(AWeldEpsilon)) : 10000.0f;
    // A key names one vertex, so the groups are gathered vertex by vertex from its corners in index
    // order: each group sums its faces in that order, and the groups join the vertex's normal in
    // the order they were first met, as one pass over all triangles would have them.
    std::vector<std::array<int32_t, 3>> keys(size_t(mesh.TriangleCount()));
    for (int k = 0; k < mesh.TriangleCount(); ++k) {
        const TPoint3D n = FaceNormal(AFaceNormals, k);
        keys[size_t(k)] = {ScaledRounded(n.X * factor), ScaledRounded(n.Y * factor),
                           ScaledRounded(n.Z * factor)};
    }
    const TCornerLists corners(mesh);
    std::vector<TPoint3D> sums(mesh.Positions.size());
    std::vector<std::pair<TMeshDefVertexSmoothNormalInfo, TPoint3D>> groups;
    for (size_t v = 0; v < mesh.Positions.size(); ++v) {
        groups.clear();
        for (uint32_t i = corners.Start[v]; i < corners.Start[v + 1]; ++i) {
            const int k = int(corners.Corners[i] / 3);
            const std::array<int32_t, 3>& scaled = keys[size_t(k)];
            const TMeshDefVertexSmoothNormalInfo key{int32_t(v), scaled[0], scaled[1], scaled[2]};
            const auto found = std::find_if(groups.begin(), groups.end(),
                                            [&](const auto& AGroup) { return AGroup.first == key; });
            if (found == groups.end())
                groups.emplace_back(key, FaceNormal(AFaceNormals, k));
            else
                found->second += FaceNormal(AFaceNormals, k);
        }
        for (const auto& [key, sum] : groups)
            sums[v] += sum.Normalize();
    }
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
    // The tangent follows +u (dP/du) in the surface's plane, the binormal +v: n x t, turned when
    // the texture is mirrored.
    for (size_t a = 0; a < count; ++a) {
        const TPoint3D n = AVertices.GetNormal(int(a)).Normalize();
        const TPoint3D tangent = (tan1[a] - n * n.DotProduct(tan1[a])).Normalize();
        const float w = n.CrossProduct(tangent).DotProduct(tan2[a]) < 0 ? -1.0f : 1.0f;
        AVertices.SetTangent(int(a), tangent);
        AVertices.SetBiNormal(int(a), n.CrossProduct(tangent) * w);
    }
}

} // namespace Vantrel
