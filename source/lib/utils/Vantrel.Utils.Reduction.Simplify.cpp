#include "lib/utils/Vantrel.Utils.Reduction.Simplify.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Vantrel {

using Platform::TIndexBuffer;
using Platform::TMeshData;
using Platform::TPoint3D;
using Platform::TVertexBuffer;

namespace {

constexpr int MaxPasses = 100;
constexpr size_t RefGrowth = 64000;

struct TSymetricMatrix {
    double m[10];
    double operator[](int i) const { return m[i]; }
};

TSymetricMatrix symMat(double c) {
    TSymetricMatrix r;
    std::fill(std::begin(r.m), std::end(r.m), c);
    return r;
}

// The quadric of the plane a·x + b·y + c·z + d = 0.
TSymetricMatrix symMat(double a, double b, double c, double d) {
    return {{a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d}};
}

TSymetricMatrix symMatAdd(const TSymetricMatrix& a, const TSymetricMatrix& b) {
    TSymetricMatrix r;
    for (int i = 0; i < 10; ++i)
        r.m[i] = a.m[i] + b.m[i];
    return r;
}

double symMatDet(const TSymetricMatrix& m, int a11, int a12, int a13, int a21, int a22, int a23, int a31,
                 int a32, int a33) {
    return m[a11] * m[a22] * m[a33] + m[a13] * m[a21] * m[a32] + m[a12] * m[a23] * m[a31] -
           m[a13] * m[a22] * m[a31] - m[a11] * m[a23] * m[a32] - m[a12] * m[a21] * m[a33];
}

double vertex_error(const TSymetricMatrix& q, double x, double y, double z) {
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y +
           2 * q[5] * y * z + 2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

TPoint3D ptf(double x, double y, double z) {
    return TPoint3D(float(x), float(y), float(z));
}

TPoint3D vSubtract(const TPoint3D& a, const TPoint3D& b) {
    return ptf(double(a.X) - b.X, double(a.Y) - b.Y, double(a.Z) - b.Z);
}

TPoint3D vCross(const TPoint3D& a, const TPoint3D& b) {
    return ptf(double(a.Y) * b.Z - double(a.Z) * b.Y, double(a.Z) * b.X - double(a.X) * b.Z,
               double(a.X) * b.Y - double(a.Y) * b.X);
}

double vDot(const TPoint3D& a, const TPoint3D& b) {
    return double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
}

TPoint3D vNormalize(const TPoint3D& a) {
    double len = std::sqrt(vDot(a, a));
    if (!(len > 0))
        len = 0.001;
    return ptf(a.X / len, a.Y / len, a.Z / len);
}

// A vertex's border flag and its run of triangle references; its quadric lives in an array of its
// own, so the walks over references and borders touch twelve bytes per vertex, not ninety.
struct TVertex {
    int border;
    int tstart;
    int tcount;
};

struct TTriangle {
    int v[3];
    double err[4];
    bool dirty;
    bool deleted;
    TPoint3D n;
};

struct TRef {
    int tid;
    int tvertex;
};

// One simplification run over a working copy of the vertex items.
class TSimplifier {
public:
    TSimplifier(const TVertexBuffer& AVertices, const std::vector<int>& AIndices)
        : FStride(AVertices.VertexSize()), FItems(AVertices.Buffer(), AVertices.Buffer() + AVertices.Size()),
          FVertices(size_t(AVertices.Length())), FQuadrics(size_t(AVertices.Length())) {
        FTriangles.reserve(AIndices.size() / 3);
        for (size_t i = 0; i + 2 < AIndices.size(); i += 3) {
            TTriangle t{};
            t.v[0] = AIndices[i];
            t.v[1] = AIndices[i + 1];
            t.v[2] = AIndices[i + 2];
            FTriangles.push_back(t);
        }
    }

    void Simplify(int ATarget, double AAggressiveness) {
        const int triangleCount = int(FTriangles.size());
        int deletedTriangles = 0;
        for (int iteration = 0; iteration < MaxPasses; ++iteration) {
            if (triangleCount - deletedTriangles <= ATarget)
                break;
            if (iteration % 5 == 0)
                UpdateMesh(iteration);
            // Cleared once per pass, so a triangle changed by a collapse is left alone for the rest
            // of the pass and its neighbourhood does not collapse twice on stale errors.
            for (auto& t : FTriangles)
                t.dirty = false;
            const double threshold = 1e-9 * std::pow(double(iteration + 3), AAggressiveness);
            for (size_t i = 0; i < FTriangles.size(); ++i) {
                TryCollapse(
                    int(i), deletedTriangles, [threshold](double e) { return e < threshold; },
                    [threshold](double e) { return e > threshold; });
                if (triangleCount - deletedTriangles <= ATarget)
                    break;
            }
        }
        CompactMesh();
    }

    // Whether the result differs from the input: an edge collapsed, or a vertex no triangle uses
    // was dropped. AChanged says the input was already changed (triangles naming no vertex left
    // out), so the result is made ready for writing back either way.
    bool SimplifyLossless(bool AChanged) {
        auto isZero = [](double e) { return std::fabs(e) <= 1e-12; };
        auto notZero = [&](double e) { return !isZero(e); };
        bool changed = AChanged;
        for (int iteration = 0;; ++iteration) {
            int deletedTriangles = 0;
            UpdateMesh(iteration);
            if (iteration == 0 && !changed)
                changed = std::any_of(FVertices.begin(), FVertices.end(),
                                      [](const TVertex& v) { return v.tcount == 0; });
            for (auto& t : FTriangles)
                t.dirty = false;
            for (size_t i = 0; i < FTriangles.size(); ++i)
                TryCollapse(int(i), deletedTriangles, isZero, notZero);
            if (deletedTriangles <= 0)
                break;
            changed = true;
        }
        if (!changed)
            return false;
        UpdateMesh(1);
        CompactMesh();
        return true;
    }

    // Writes the surviving vertices and triangles back into the mesh.
    void WriteBack(TMeshData& AMesh, double AScale) const {
        TVertexBuffer& vb = AMesh.VertexBuffer();
        vb.SetLength(int(FKept.size()));
        for (size_t i = 0; i < FKept.size(); ++i)
            std::memcpy(vb.Buffer() + i * FStride, FItems.data() + size_t(FKept[i]) * FStride, FStride);
        if (AScale != 1.0 && AScale != 0.0) {
            for (int i = 0; i < vb.Length(); ++i) {
                TPoint3D p = vb.GetVertex(i);
                ScaleVertex(p, AScale);
                vb.SetVertex(i, p);
            }
        }
        TIndexBuffer& ib = AMesh.IndexBuffer();
        ib.SetLength(int(FTriangles.size() * 3));
        int k = 0;
        for (const auto& t : FTriangles)
            for (int j = 0; j < 3; ++j)
                ib.SetIndex(k++, uint32_t(t.v[j]));
        AMesh.BoundingBoxNeedsUpdate();
    }

private:
    TPoint3D Position(int AVertex) const {
        float p[3];
        std::memcpy(p, FItems.data() + size_t(AVertex) * FStride, sizeof p);
        return TPoint3D(p[0], p[1], p[2]);
    }

    void SetPosition(int AVertex, const TPoint3D& AValue) {
        const float p[3] = {AValue.X, AValue.Y, AValue.Z};
        std::memcpy(FItems.data() + size_t(AVertex) * FStride, p, sizeof p);
    }

    double CalculateError(int i1, int i2, TPoint3D& p) const {
        const TSymetricMatrix q = symMatAdd(FQuadrics[size_t(i1)], FQuadrics[size_t(i2)]);
        const int border = FVertices[size_t(i1)].border + FVertices[size_t(i2)].border;
        const double det = symMatDet(q, 0, 1, 2, 1, 4, 5, 2, 5, 7);
        if (det != 0 && border == 0) {
            const double x = -symMatDet(q, 1, 2, 3, 4, 5, 6, 5, 7, 8) / det;
            const double y = symMatDet(q, 0, 2, 3, 1, 5, 6, 2, 7, 8) / det;
            const double z = -symMatDet(q, 0, 1, 3, 1, 4, 6, 2, 5, 8) / det;
            p = ptf(x, y, z);
            return vertex_error(q, x, y, z);
        }
        const TPoint3D p1 = Position(i1), p2 = Position(i2);
        const TPoint3D p3 =
            ptf((double(p1.X) + p2.X) / 2, (double(p1.Y) + p2.Y) / 2, (double(p1.Z) + p2.Z) / 2);
        const double e1 = vertex_error(q, p1.X, p1.Y, p1.Z);
        const double e2 = vertex_error(q, p2.X, p2.Y, p2.Z);
        const double e3 = vertex_error(q, p3.X, p3.Y, p3.Z);
        const double error = std::min(e1, std::min(e2, e3));
        if (e1 == error)
            p = p1;
        if (e2 == error)
            p = p2;
        if (e3 == error)
            p = p3;
        return error;
    }

    void UpdateErrors(TTriangle& t) const {
        TPoint3D p;
        for (int k = 0; k < 3; ++k)
            t.err[k] = CalculateError(t.v[k], t.v[(k + 1) % 3], p);
        t.err[3] = std::min(t.err[0], std::min(t.err[1], t.err[2]));
    }

    // The same after corner ACorner alone moved: the edge across from it keeps its error.
    void UpdateErrorsAround(TTriangle& t, int ACorner) const {
        TPoint3D p;
        for (int k : {ACorner, (ACorner + 2) % 3})
            t.err[k] = CalculateError(t.v[k], t.v[(k + 1) % 3], p);
        t.err[3] = std::min(t.err[0], std::min(t.err[1], t.err[2]));
    }

    void UpdateMesh(int AIteration) {
        if (AIteration > 0) {
            FTriangles.erase(std::remove_if(FTriangles.begin(), FTriangles.end(),
                                            [](const TTriangle& t) { return t.deleted; }),
                             FTriangles.end());
        }
        if (AIteration == 0) {
            for (auto& q : FQuadrics)
                q = symMat(0.0);
            for (auto& t : FTriangles) {
                const TPoint3D p0 = Position(t.v[0]);
                t.n = vNormalize(vCross(vSubtract(Position(t.v[1]), p0), vSubtract(Position(t.v[2]), p0)));
                const TSymetricMatrix plane = symMat(t.n.X, t.n.Y, t.n.Z, -vDot(t.n, p0));
                for (int j = 0; j < 3; ++j)
                    FQuadrics[size_t(t.v[j])] = symMatAdd(FQuadrics[size_t(t.v[j])], plane);
            }
        }
        for (auto& v : FVertices) {
            v.tstart = 0;
            v.tcount = 0;
        }
        for (const auto& t : FTriangles)
            for (int j = 0; j < 3; ++j)
                ++FVertices[size_t(t.v[j])].tcount;
        int tstart = 0;
        for (auto& v : FVertices) {
            v.tstart = tstart;
            tstart += v.tcount;
            v.tcount = 0;
        }
        FRefs.reserve(FTriangles.size() * 6);
        FRefs.resize(FTriangles.size() * 3);
        for (size_t i = 0; i < FTriangles.size(); ++i) {
            for (int j = 0; j < 3; ++j) {
                TVertex& v = FVertices[size_t(FTriangles[i].v[j])];
                FRefs[size_t(v.tstart + v.tcount)] = {int(i), j};
                ++v.tcount;
            }
        }
        if (AIteration == 0) {
            DetectBorders();
            AddBorderQuadrics();
            // The edge errors once every quadric is whole.
            for (auto& t : FTriangles)
                UpdateErrors(t);
        }
    }

    // The face planes alone let a vertex slide off the mesh's outline at no cost wherever the
    // surface at the outline is flat, so zero-error collapses would eat into the border. A plane
    // through each border edge, upright on its triangle, pins the outline: sliding along a
    // straight border stays free, moving a corner or leaving the border line costs.
    void AddBorderQuadrics() {
        for (const auto& t : FTriangles) {
            for (int k = 0; k < 3; ++k) {
                const int a = t.v[k], b = t.v[(k + 1) % 3];
                if (!FVertices[size_t(a)].border || !FVertices[size_t(b)].border || !IsBorderEdge(a, b))
                    continue;
                const TPoint3D pa = Position(a);
                const TPoint3D m = vNormalize(vCross(vSubtract(Position(b), pa), t.n));
                const TSymetricMatrix plane = symMat(m.X, m.Y, m.Z, -vDot(m, pa));
                FQuadrics[size_t(a)] = symMatAdd(FQuadrics[size_t(a)], plane);
                FQuadrics[size_t(b)] = symMatAdd(FQuadrics[size_t(b)], plane);
            }
        }
    }

    // Whether exactly one triangle has the edge a–b.
    bool IsBorderEdge(int a, int b) const {
        const TVertex& v = FVertices[size_t(a)];
        int count = 0;
        for (int j = 0; j < v.tcount; ++j) {
            const TTriangle& t = FTriangles[size_t(FRefs[size_t(v.tstart + j)].tid)];
            if (t.v[0] == b || t.v[1] == b || t.v[2] == b)
                ++count;
        }
        return count == 1;
    }

    void DetectBorders() {
        for (auto& v : FVertices)
            v.border = 0;
        std::vector<int> vcount, vids;
        for (const auto& v : FVertices) {
            vcount.clear();
            vids.clear();
            for (int j = 0; j < v.tcount; ++j) {
                const TTriangle& t = FTriangles[size_t(FRefs[size_t(v.tstart + j)].tid)];
                for (int k = 0; k < 3; ++k) {
                    const int id = t.v[k];
                    auto it = std::find(vids.begin(), vids.end(), id);
                    if (it == vids.end()) {
                        vids.push_back(id);
                        vcount.push_back(1);
                    } else {
                        ++vcount[size_t(it - vids.begin())];
                    }
                }
            }
            for (size_t j = 0; j < vids.size(); ++j)
                if (vcount[j] == 1)
                    FVertices[size_t(vids[j])].border = 1;
        }
    }

    // Whether moving vertex AV (being collapsed towards vertex AOther) to AP would flip or
    // squash one of its remaining triangles. Marks the triangles that the collapse removes.
    bool Flipped(const TPoint3D& AP, int AOther, const TVertex& AV, std::vector<char>& ADeleted) const {
        for (int k = 0; k < AV.tcount; ++k) {
            const TRef& r = FRefs[size_t(AV.tstart + k)];
            const TTriangle& t = FTriangles[size_t(r.tid)];
            if (t.deleted)
                continue;
            const int s = r.tvertex;
            const int id1 = t.v[(s + 1) % 3], id2 = t.v[(s + 2) % 3];
            if (id1 == AOther || id2 == AOther) {
                ADeleted[size_t(k)] = 1;
                continue;
            }
            const TPoint3D d1 = vNormalize(vSubtract(Position(id1), AP));
            const TPoint3D d2 = vNormalize(vSubtract(Position(id2), AP));
            if (std::fabs(vDot(d1, d2)) > 0.999)
                return true;
            ADeleted[size_t(k)] = 0;
            if (vDot(vNormalize(vCross(d1, d2)), t.n) < 0.2)
                return true;
        }
        return false;
    }

    void UpdateTriangles(int i0, const TVertex& AV, const std::vector<char>& ADeleted,
                         int& ADeletedTriangles) {
        for (int k = 0; k < AV.tcount; ++k) {
            const TRef r = FRefs[size_t(AV.tstart + k)];
            TTriangle& t = FTriangles[size_t(r.tid)];
            if (t.deleted)
                continue;
            if (ADeleted[size_t(k)]) {
                t.deleted = true;
                ++ADeletedTriangles;
                continue;
            }
            t.v[r.tvertex] = i0;
            t.dirty = true;
            UpdateErrorsAround(t, r.tvertex);
            // Grown at least by a fixed step, and by doubling once it is large: a fixed step alone
            // copies the whole list into fresh (faulting) memory every few thousand collapses.
            if (FRefs.size() == FRefs.capacity())
                FRefs.reserve(FRefs.capacity() + std::max(RefGrowth, FRefs.capacity()));
            FRefs.push_back(r);
        }
    }

    template <typename TQualifies, typename TTooCostly>
    void TryCollapse(int ATriangle, int& ADeletedTriangles, TQualifies AQualifies, TTooCostly ATooCostly) {
        TTriangle& t = FTriangles[size_t(ATriangle)];
        if (ATooCostly(t.err[3]) || t.deleted || t.dirty)
            return;
        for (int j = 0; j < 3; ++j) {
            if (!AQualifies(FTriangles[size_t(ATriangle)].err[j]))
                continue;
            const int i0 = FTriangles[size_t(ATriangle)].v[j];
            const int i1 = FTriangles[size_t(ATriangle)].v[(j + 1) % 3];
            TVertex& v0 = FVertices[size_t(i0)];
            const TVertex& v1 = FVertices[size_t(i1)];
            if (v0.border != v1.border)
                continue;
            TPoint3D p;
            CalculateError(i0, i1, p);
            FDeleted0.assign(size_t(v0.tcount), 0);
            FDeleted1.assign(size_t(v1.tcount), 0);
            if (Flipped(p, i1, v0, FDeleted0) || Flipped(p, i0, v1, FDeleted1))
                continue;
            SetPosition(i0, p);
            FQuadrics[size_t(i0)] = symMatAdd(FQuadrics[size_t(i1)], FQuadrics[size_t(i0)]);
            const size_t tstart = FRefs.size();
            UpdateTriangles(i0, v0, FDeleted0, ADeletedTriangles);
            UpdateTriangles(i0, v1, FDeleted1, ADeletedTriangles);
            const size_t tcount = FRefs.size() - tstart;
            if (tcount <= size_t(v0.tcount)) {
                if (tcount > 0)
                    std::copy(FRefs.begin() + std::ptrdiff_t(tstart), FRefs.end(),
                              FRefs.begin() + std::ptrdiff_t(v0.tstart));
            } else {
                v0.tstart = int(tstart);
            }
            v0.tcount = int(tcount);
            break;
        }
    }

    void CompactMesh() {
        std::vector<int> remap(FVertices.size(), -1);
        size_t dst = 0;
        for (size_t i = 0; i < FTriangles.size(); ++i) {
            if (FTriangles[i].deleted)
                continue;
            FTriangles[dst++] = FTriangles[i];
            for (int j = 0; j < 3; ++j)
                remap[size_t(FTriangles[i].v[j])] = 0;
        }
        FTriangles.resize(dst);
        FKept.clear();
        for (size_t i = 0; i < remap.size(); ++i) {
            if (remap[i] < 0)
                continue;
            remap[i] = int(FKept.size());
            FKept.push_back(int(i));
        }
        for (auto& t : FTriangles)
            for (int j = 0; j < 3; ++j)
                t.v[j] = remap[size_t(t.v[j])];
    }

    uint32_t FStride;
    std::vector<uint8_t> FItems;
    std::vector<TVertex> FVertices;
    std::vector<TSymetricMatrix> FQuadrics;
    std::vector<TTriangle> FTriangles;
    std::vector<TRef> FRefs;
    std::vector<char> FDeleted0, FDeleted1;
    std::vector<int> FKept;
};

// The triangles of the index buffer whose three indices name existing vertices.
std::vector<int> ValidTriangles(const TMeshData& AMesh) {
    const TIndexBuffer& ib = AMesh.IndexBuffer();
    const uint32_t n = uint32_t(AMesh.VertexBuffer().Length());
    std::vector<int> out;
    out.reserve(size_t(ib.Length() / 3) * 3);
    for (int t = 0; t + 2 < ib.Length(); t += 3) {
        const uint32_t a = ib.GetIndex(t), b = ib.GetIndex(t + 1), c = ib.GetIndex(t + 2);
        if (a < n && b < n && c < n)
            out.insert(out.end(), {int(a), int(b), int(c)});
    }
    return out;
}

bool HasPositionHead(const TVertexBuffer& AVertices) {
    return AVertices.AttributeOffset(Platform::TVertexFormat::Vertex) == 0;
}

} // namespace

double NormalizeMesh(TVertexBuffer& ABuffer) {
    if (ABuffer.Length() == 0)
        return 0;
    TPoint3D lo = ABuffer.GetVertex(0), hi = lo;
    for (int i = 1; i < ABuffer.Length(); ++i) {
        const TPoint3D p = ABuffer.GetVertex(i);
        lo = TPoint3D(std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z));
        hi = TPoint3D(std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z));
    }
    const double extent = std::max(double(hi.X) - lo.X, std::max(double(hi.Y) - lo.Y, double(hi.Z) - lo.Z));
    if (extent != 0 && extent != 1) {
        for (int i = 0; i < ABuffer.Length(); ++i) {
            const TPoint3D p = ABuffer.GetVertex(i);
            ABuffer.SetVertex(i, ptf(p.X / extent, p.Y / extent, p.Z / extent));
        }
    }
    return extent;
}

void ScaleVertex(TPoint3D& APosition, double AScale) {
    if (AScale == 1.0)
        return;
    APosition = ptf(APosition.X * AScale, APosition.Y * AScale, APosition.Z * AScale);
}

void SimplifyMesh(TMeshData& AMesh, int32_t ATarget, double AAggressiveness, bool AResize) {
    TVertexBuffer& vb = AMesh.VertexBuffer();
    if (!HasPositionHead(vb))
        return;
    const std::vector<int> indices = ValidTriangles(AMesh);
    const int triangles = int(indices.size() / 3);
    if (triangles < 5 || vb.Length() < 5 || ATarget < 4 || ATarget > triangles)
        return;
    const double scale = AResize ? NormalizeMesh(vb) : 1.0;
    TSimplifier s(vb, indices);
    s.Simplify(ATarget, AAggressiveness);
    s.WriteBack(AMesh, scale);
}

void SimplifyMeshLossless(TMeshData& AMesh) {
    const TVertexBuffer& vb = AMesh.VertexBuffer();
    if (!HasPositionHead(vb))
        return;
    const std::vector<int> indices = ValidTriangles(AMesh);
    if (indices.size() / 3 < 5 || vb.Length() < 5)
        return;
    TSimplifier s(vb, indices);
    // Written back only when that changes the mesh: a collapse, a dropped vertex, or triangles
    // (or trailing indices) that name no vertex.
    if (s.SimplifyLossless(indices.size() != size_t(AMesh.IndexBuffer().Length())))
        s.WriteBack(AMesh, 1.0);
}

} // namespace Vantrel
