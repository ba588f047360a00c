#include "lib/utils/Vantrel.Utils.Reduction.Simplify.h"

#include "platform/io/Platform.Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// A vertex's border flag and its run of triangle references; its quadric and its position live in
// arrays of their own, so the walks over references and borders touch twelve bytes per vertex.
struct TVertex {
    int border;
    int tstart;
    int tcount;
};

// The three corners of a triangle.
struct TCorners {
    int v[3];
};

// The errors of a triangle's three edges (edge k runs from corner k to corner k + 1).
struct TEdgeErrors {
    double e[3];
};

enum : std::uint8_t { tsDirty = 1, tsDeleted = 2 };

// The difference from one point to another as the flip check takes it (rounded to singles), and its
// squared length.
struct TDirection {
    TPoint3D U;
    double Length2;
};

// The answer of FlipsTriangle worked out from the differences, without a root or a quotient.
// Each unit direction is its difference divided by its length and rounded to singles: that moves
// d1·d2 by less than 3e-7 and, once the corners do not line up (|d1×d2| > 0.04), the second
// product by less than 1e-5, so an answer farther than Margin from either bound is the one the
// unit vectors give. Closer to a bound, or with a zero-length or non-finite difference or normal,
// the answer is Unsure and the caller works it out as stated. Kept inline: it runs for every
// triangle around every collapse tried.
[[gnu::always_inline]] inline TFlipAnswer QuickFlipTest(const TDirection& A, const TDirection& B,
                                                        const TPoint3D& ANormal) {
    constexpr double Margin = 1e-4;
    const double l = A.Length2 * B.Length2;
    if (!(A.Length2 > 0) || !(B.Length2 > 0) || !(l < HUGE_VAL))
        return TFlipAnswer::Unsure;
    const double d = vDot(A.U, B.U);
    const double d2 = d * d;
    if (d2 > (0.999 + Margin) * (0.999 + Margin) * l)
        return TFlipAnswer::Flips;
    if (!(d2 < (0.999 - Margin) * (0.999 - Margin) * l))
        return TFlipAnswer::Unsure;
    const TPoint3D& a = A.U;
    const TPoint3D& b = B.U;
    const double cx = double(a.Y) * b.Z - double(a.Z) * b.Y;
    const double cy = double(a.Z) * b.X - double(a.X) * b.Z;
    const double cz = double(a.X) * b.Y - double(a.Y) * b.X;
    const double c2 = cx * cx + cy * cy + cz * cz;
    const double s = cx * ANormal.X + cy * ANormal.Y + cz * ANormal.Z;
    if (s < 0)
        return TFlipAnswer::Flips;
    const double s2 = s * s;
    if (s2 < (0.2 - Margin) * (0.2 - Margin) * c2)
        return TFlipAnswer::Flips;
    if (s2 > (0.2 + Margin) * (0.2 + Margin) * c2)
        return TFlipAnswer::Keeps;
    return TFlipAnswer::Unsure;
}

struct TRef {
    int tid;
    int tvertex;
};

// Working arrays are sized before they are written in full: growing them leaves the new elements
// uninitialised rather than clearing memory that is overwritten next.
template <class T> using TWork = std::vector<T, Platform::TUninitialisedAllocator<T>>;

// The working arrays of a run. A thread keeps them for its next run (decimation comes in series: a
// terrain rebuilt as its settings change, the levels of a model), so a run writes into memory it
// has used before instead of faulting in fresh pages; a workspace grown past KeptBytes is freed.
struct TWorkspace {
    TWork<TVertex> Vertices;
    TWork<TSymetricMatrix> Quadrics;
    std::vector<TPoint3D> Positions;
    TWork<TCorners> Corners;
    TWork<TEdgeErrors> Errors;
    TWork<double> MinError;
    TWork<std::uint8_t> State;
    std::vector<TPoint3D> Normals;
    TWork<TRef> Refs;
    std::vector<char> Deleted0, Deleted1;
    std::vector<int> Kept;
    // The edge errors already worked out around one vertex: EdgeError[v] is the error of the edge
    // to v when EdgeStamp[v] holds the current stamp. BorderCount counts a vertex's neighbours.
    TWork<std::uint32_t> EdgeStamp;
    TWork<double> EdgeError;
    TWork<std::uint8_t> EdgeSymmetric;
    // The directions from a collapse's new position to the vertices around it, with their squared
    // lengths: Direction[v] when DirectionStamp[v] holds the current stamp.
    TWork<std::uint32_t> DirectionStamp;
    TWork<TDirection> Direction;
    std::vector<int> BorderCount;

    size_t Bytes() const {
        return Vertices.capacity() * sizeof(TVertex) + Quadrics.capacity() * sizeof(TSymetricMatrix) +
               (Positions.capacity() + Normals.capacity()) * sizeof(TPoint3D) +
               Corners.capacity() * sizeof(TCorners) + Errors.capacity() * sizeof(TEdgeErrors) +
               MinError.capacity() * sizeof(double) + State.capacity() + Refs.capacity() * sizeof(TRef) +
               Deleted0.capacity() + Deleted1.capacity() + Kept.capacity() * sizeof(int) +
               EdgeStamp.capacity() * sizeof(std::uint32_t) + EdgeError.capacity() * sizeof(double) +
               EdgeSymmetric.capacity() + BorderCount.capacity() * sizeof(int) +
               DirectionStamp.capacity() * sizeof(std::uint32_t) + Direction.capacity() * sizeof(TDirection);
    }
};

constexpr size_t KeptBytes = size_t(256) << 20;

TWorkspace& KeptWorkspace() {
    thread_local TWorkspace workspace;
    return workspace;
}

// Frees the thread's workspace when it grew past KeptBytes, also when the run is left by an
// exception.
struct TWorkspaceTrim {
    ~TWorkspaceTrim() {
        if (KeptWorkspace().Bytes() > KeptBytes)
            KeptWorkspace() = TWorkspace();
    }
};

// Loads into ATriangles the triangles of the index buffer whose three indices name existing
// vertices.
void LoadTriangles(const TMeshData& AMesh, TWork<TCorners>& ATriangles) {
    const TIndexBuffer& ib = AMesh.IndexBuffer();
    const uint32_t n = uint32_t(AMesh.VertexBuffer().Length());
    ATriangles.clear();
    ATriangles.reserve(size_t(ib.Length() / 3));
    // Read from the buffer's memory in its own width (GetIndex checks every position).
    const auto load = [&](auto AWidth) {
        using TIndex = decltype(AWidth);
        const uint8_t* data = ib.Buffer();
        for (int t = 0; t + 2 < ib.Length(); t += 3) {
            TIndex v[3];
            std::memcpy(v, data + size_t(t) * sizeof(TIndex), sizeof v);
            const uint32_t a = v[0], b = v[1], c = v[2];
            if (a < n && b < n && c < n)
                ATriangles.push_back({{int(a), int(b), int(c)}});
        }
    };
    if (ib.IndexSize() == 2)
        load(uint16_t());
    else
        load(uint32_t());
}

// One simplification run over a working copy of the mesh, in the thread's workspace. The triangles are kept
// as parallel arrays (corners, edge errors, smallest error, state flags, normal): a pass over every triangle
// reads nine bytes of each (its smallest error and its flags), not a whole record.
class TSimplifier {
public:
    // AWorkspace holds the triangles to simplify (LoadTriangles).
    TSimplifier(const TVertexBuffer& AVertices, TWorkspace& AWorkspace) : W(AWorkspace) {
        const size_t vertices = size_t(AVertices.Length());
        W.Vertices.resize(vertices);
        W.Quadrics.resize(vertices);
        const uint32_t stride = AVertices.VertexSize();
        W.Positions.clear();
        W.Positions.reserve(vertices);
        for (size_t i = 0; i < vertices; ++i) {
            float p[3];
            std::memcpy(p, AVertices.Buffer() + i * stride, sizeof p);
            W.Positions.emplace_back(p[0], p[1], p[2]);
        }
        const size_t n = W.Corners.size();
        W.Errors.resize(n);
        W.MinError.resize(n);
        W.State.assign(n, 0);
        W.Refs.clear();
        W.Kept.clear();
        W.EdgeStamp.assign(vertices, 0);
        W.EdgeError.resize(vertices);
        W.EdgeSymmetric.resize(vertices);
        W.DirectionStamp.assign(vertices, 0);
        W.Direction.resize(vertices);
        FStamp = 0;
    }

    void Simplify(int ATarget, double AAggressiveness) {
        const int triangleCount = int(W.Corners.size());
        int deletedTriangles = 0;
        for (int iteration = 0; iteration < MaxPasses; ++iteration) {
            if (triangleCount - deletedTriangles <= ATarget)
                break;
            if (iteration % 5 == 0)
                UpdateMesh(iteration);
            // Cleared once per pass, so a triangle changed by a collapse is left alone for the rest
            // of the pass and its neighbourhood does not collapse twice on stale errors.
            for (auto& s : W.State)
                s &= std::uint8_t(~tsDirty);
            const double threshold = 1e-9 * std::pow(double(iteration + 3), AAggressiveness);
            for (size_t i = 0; i < W.Corners.size(); ++i) {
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
                changed = std::any_of(W.Vertices.begin(), W.Vertices.end(),
                                      [](const TVertex& v) { return v.tcount == 0; });
            for (auto& s : W.State)
                s &= std::uint8_t(~tsDirty);
            for (size_t i = 0; i < W.Corners.size(); ++i)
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

    // Writes the surviving vertices and triangles back into the mesh, whose vertex items are the
    // ones the run started from: each kept item moves down to its new place (never past one still
    // to be read) and takes its new position.
    void WriteBack(TMeshData& AMesh, double AScale) const {
        TVertexBuffer& vb = AMesh.VertexBuffer();
        const uint32_t stride = vb.VertexSize();
        for (size_t i = 0; i < W.Kept.size(); ++i) {
            uint8_t* item = vb.Buffer() + i * stride;
            if (size_t(W.Kept[i]) != i)
                std::memcpy(item, vb.Buffer() + size_t(W.Kept[i]) * stride, stride);
            const TPoint3D& p = W.Positions[size_t(W.Kept[i])];
            const float position[3] = {p.X, p.Y, p.Z};
            std::memcpy(item, position, sizeof position);
        }
        vb.SetLength(int(W.Kept.size()));
        if (AScale != 1.0 && AScale != 0.0) {
            for (int i = 0; i < vb.Length(); ++i) {
                TPoint3D p = vb.GetVertex(i);
                ScaleVertex(p, AScale);
                vb.SetVertex(i, p);
            }
        }
        TIndexBuffer& ib = AMesh.IndexBuffer();
        ib.SetLength(int(W.Corners.size() * 3));
        int k = 0;
        for (const auto& t : W.Corners)
            for (int j = 0; j < 3; ++j)
                ib.SetIndex(k++, uint32_t(t.v[j]));
        AMesh.BoundingBoxNeedsUpdate();
    }

private:
    const TPoint3D& Position(int AVertex) const { return W.Positions[size_t(AVertex)]; }

    double CalculateError(int i1, int i2, TPoint3D& p) const {
        bool symmetric;
        return CalculateError(i1, i2, p, symmetric);
    }

    // ASymmetric says whether the error is the one CalculateError(i2, i1) gives: the sum of the
    // quadrics, the border count and the midpoint do not depend on the order, and the least of
    // three errors neither unless one of them is not a number.
    double CalculateError(int i1, int i2, TPoint3D& p, bool& ASymmetric) const {
        ASymmetric = true;
        const TSymetricMatrix q = symMatAdd(W.Quadrics[size_t(i1)], W.Quadrics[size_t(i2)]);
        const int border = W.Vertices[size_t(i1)].border + W.Vertices[size_t(i2)].border;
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
        ASymmetric = !std::isnan(e1) && !std::isnan(e2) && !std::isnan(e3);
        if (e1 == error)
            p = p1;
        if (e2 == error)
            p = p2;
        if (e3 == error)
            p = p3;
        return error;
    }

    // Starts a new set of remembered edge errors (NearError).
    void NewStamp() {
        if (++FStamp == 0) {
            std::fill(W.EdgeStamp.begin(), W.EdgeStamp.end(), 0);
            std::fill(W.DirectionStamp.begin(), W.DirectionStamp.end(), 0);
            FStamp = 1;
        }
    }

    // The error of the edge AFrom–ATo, one end of which is the vertex whose edges are being worked
    // out under the current stamp (AOther the other end): an edge two triangles share is worked out
    // once, unless its error depends on the order of its ends.
    double NearError(int AFrom, int ATo, int AOther) {
        const size_t o = size_t(AOther);
        if (AFrom != ATo && W.EdgeStamp[o] == FStamp && W.EdgeSymmetric[o])
            return W.EdgeError[o];
        TPoint3D p;
        bool symmetric;
        const double error = CalculateError(AFrom, ATo, p, symmetric);
        if (AFrom != ATo) {
            W.EdgeStamp[o] = FStamp;
            W.EdgeError[o] = error;
            W.EdgeSymmetric[o] = symmetric;
        }
        return error;
    }

    // The errors of the two edges at corner ACorner of triangle ATriangle, whose vertex moved (the
    // edge across from it keeps its error); the vertex's other edges are worked out under the
    // same stamp.
    void UpdateErrors(size_t ATriangle, int ACorner) {
        const TCorners& c = W.Corners[ATriangle];
        double* e = W.Errors[ATriangle].e;
        const int v = c.v[ACorner], next = c.v[(ACorner + 1) % 3], previous = c.v[(ACorner + 2) % 3];
        e[ACorner] = NearError(v, next, next);
        e[(ACorner + 2) % 3] = NearError(previous, v, previous);
        W.MinError[ATriangle] = std::min(e[0], std::min(e[1], e[2]));
    }

    // Every triangle's edge errors, vertex by vertex: an edge is worked out at its lower-numbered
    // end (at either when both are one vertex), once for the two triangles that share it.
    void UpdateAllErrors() {
        for (size_t a = 0; a < W.Vertices.size(); ++a) {
            const TVertex& v = W.Vertices[a];
            NewStamp();
            for (int j = 0; j < v.tcount; ++j) {
                const TRef& r = W.Refs[size_t(v.tstart + j)];
                const TCorners& c = W.Corners[size_t(r.tid)];
                double* e = W.Errors[size_t(r.tid)].e;
                const int k = r.tvertex, next = c.v[(k + 1) % 3], previous = c.v[(k + 2) % 3];
                const int self = int(a);
                if (self <= next)
                    e[k] = NearError(self, next, next);
                if (self <= previous)
                    e[(k + 2) % 3] = NearError(previous, self, previous);
            }
        }
        for (size_t i = 0; i < W.Corners.size(); ++i) {
            const double* e = W.Errors[i].e;
            W.MinError[i] = std::min(e[0], std::min(e[1], e[2]));
        }
    }

    // Drops the deleted triangles, keeping the order of the others.
    void RemoveDeleted() {
        size_t dst = 0;
        for (size_t i = 0; i < W.Corners.size(); ++i) {
            if (W.State[i] & tsDeleted)
                continue;
            if (dst != i) {
                W.Corners[dst] = W.Corners[i];
                W.Errors[dst] = W.Errors[i];
                W.MinError[dst] = W.MinError[i];
                W.State[dst] = W.State[i];
                W.Normals[dst] = W.Normals[i];
            }
            ++dst;
        }
        W.Corners.resize(dst);
        W.Errors.resize(dst);
        W.MinError.resize(dst);
        W.State.resize(dst);
        W.Normals.resize(dst);
    }

    void UpdateMesh(int AIteration) {
        if (AIteration > 0)
            RemoveDeleted();
        if (AIteration == 0) {
            for (auto& q : W.Quadrics)
                q = symMat(0.0);
            W.Normals.clear();
            W.Normals.reserve(W.Corners.size());
            for (size_t i = 0; i < W.Corners.size(); ++i) {
                const TCorners& t = W.Corners[i];
                const TPoint3D p0 = Position(t.v[0]);
                const TPoint3D n =
                    vNormalize(vCross(vSubtract(Position(t.v[1]), p0), vSubtract(Position(t.v[2]), p0)));
                W.Normals.push_back(n);
                const TSymetricMatrix plane = symMat(n.X, n.Y, n.Z, -vDot(n, p0));
                for (int j = 0; j < 3; ++j)
                    W.Quadrics[size_t(t.v[j])] = symMatAdd(W.Quadrics[size_t(t.v[j])], plane);
            }
        }
        for (auto& v : W.Vertices) {
            v.tstart = 0;
            v.tcount = 0;
        }
        for (const auto& t : W.Corners)
            for (int j = 0; j < 3; ++j)
                ++W.Vertices[size_t(t.v[j])].tcount;
        int tstart = 0;
        for (auto& v : W.Vertices) {
            v.tstart = tstart;
            tstart += v.tcount;
            v.tcount = 0;
        }
        W.Refs.reserve(W.Corners.size() * 6);
        W.Refs.resize(W.Corners.size() * 3);
        for (size_t i = 0; i < W.Corners.size(); ++i) {
            for (int j = 0; j < 3; ++j) {
                TVertex& v = W.Vertices[size_t(W.Corners[i].v[j])];
                W.Refs[size_t(v.tstart + v.tcount)] = {int(i), j};
                ++v.tcount;
            }
        }
        if (AIteration == 0) {
            DetectBorders();
            AddBorderQuadrics();
            // The edge errors once every quadric is whole.
            UpdateAllErrors();
        }
    }

    // The face planes alone let a vertex slide off the mesh's outline at no cost wherever the
    // surface at the outline is flat, so zero-error collapses would eat into the border. A plane
    // through each border edge, upright on its triangle, pins the outline: sliding along a
    // straight border stays free, moving a corner or leaving the border line costs.
    void AddBorderQuadrics() {
        for (size_t i = 0; i < W.Corners.size(); ++i) {
            const TCorners& t = W.Corners[i];
            for (int k = 0; k < 3; ++k) {
                const int a = t.v[k], b = t.v[(k + 1) % 3];
                if (!W.Vertices[size_t(a)].border || !W.Vertices[size_t(b)].border || !IsBorderEdge(a, b))
                    continue;
                const TPoint3D pa = Position(a);
                const TPoint3D m = vNormalize(vCross(vSubtract(Position(b), pa), W.Normals[i]));
                const TSymetricMatrix plane = symMat(m.X, m.Y, m.Z, -vDot(m, pa));
                W.Quadrics[size_t(a)] = symMatAdd(W.Quadrics[size_t(a)], plane);
                W.Quadrics[size_t(b)] = symMatAdd(W.Quadrics[size_t(b)], plane);
            }
        }
    }

    // Whether exactly one triangle has the edge a–b.
    bool IsBorderEdge(int a, int b) const {
        const TVertex& v = W.Vertices[size_t(a)];
        int count = 0;
        for (int j = 0; j < v.tcount; ++j) {
            const TCorners& t = W.Corners[size_t(W.Refs[size_t(v.tstart + j)].tid)];
            if (t.v[0] == b || t.v[1] == b || t.v[2] == b)
                ++count;
        }
        return count == 1;
    }

    // A vertex that appears in only one of the triangles around another lies on the border.
    void DetectBorders() {
        for (auto& v : W.Vertices)
            v.border = 0;
        std::vector<int>& count = W.BorderCount;
        count.assign(W.Vertices.size(), 0);
        std::vector<int> vids;
        for (const auto& v : W.Vertices) {
            vids.clear();
            for (int j = 0; j < v.tcount; ++j) {
                const TCorners& t = W.Corners[size_t(W.Refs[size_t(v.tstart + j)].tid)];
                for (int k = 0; k < 3; ++k) {
                    const int id = t.v[k];
                    if (count[size_t(id)]++ == 0)
                        vids.push_back(id);
                }
            }
            for (const int id : vids) {
                if (count[size_t(id)] == 1)
                    W.Vertices[size_t(id)].border = 1;
                count[size_t(id)] = 0;
            }
        }
    }

    // The direction from AP to vertex AVertex, worked out once under the current stamp (the
    // triangles around a vertex share their edges, and both ends of a collapse move to AP).
    const TDirection& DirectionTo(const TPoint3D& AP, int AVertex) {
        const size_t v = size_t(AVertex);
        if (W.DirectionStamp[v] != FStamp) {
            W.DirectionStamp[v] = FStamp;
            const TPoint3D u = vSubtract(Position(AVertex), AP);
            W.Direction[v] = {u, vDot(u, u)};
        }
        return W.Direction[v];
    }

    // Whether moving vertex AV (being collapsed towards vertex AOther) to AP would flip or
    // squash one of its remaining triangles. Marks the triangles that the collapse removes. The
    // directions are those of DirectionTo under the stamp the caller started for AP.
    bool Flipped(const TPoint3D& AP, int AOther, const TVertex& AV, std::vector<char>& ADeleted) {
        for (int k = 0; k < AV.tcount; ++k) {
            const TRef& r = W.Refs[size_t(AV.tstart + k)];
            if (W.State[size_t(r.tid)] & tsDeleted)
                continue;
            const TCorners& t = W.Corners[size_t(r.tid)];
            const int s = r.tvertex;
            const int id1 = t.v[(s + 1) % 3], id2 = t.v[(s + 2) % 3];
            if (id1 == AOther || id2 == AOther) {
                ADeleted[size_t(k)] = 1;
                continue;
            }
            const TDirection& u1 = DirectionTo(AP, id1);
            const TDirection& u2 = DirectionTo(AP, id2);
            const TPoint3D& normal = W.Normals[size_t(r.tid)];
            const TFlipAnswer answer = QuickFlipTest(u1, u2, normal);
            if (answer == TFlipAnswer::Flips)
                return true;
            if (answer == TFlipAnswer::Unsure && FlipsTriangle(u1.U, u2.U, normal))
                return true;
            ADeleted[size_t(k)] = 0;
        }
        return false;
    }

    void UpdateTriangles(int i0, const TVertex& AV, const std::vector<char>& ADeleted,
                         int& ADeletedTriangles) {
        for (int k = 0; k < AV.tcount; ++k) {
            const TRef r = W.Refs[size_t(AV.tstart + k)];
            std::uint8_t& state = W.State[size_t(r.tid)];
            if (state & tsDeleted)
                continue;
            if (ADeleted[size_t(k)]) {
                state |= tsDeleted;
                ++ADeletedTriangles;
                continue;
            }
            W.Corners[size_t(r.tid)].v[r.tvertex] = i0;
            state |= tsDirty;
            UpdateErrors(size_t(r.tid), r.tvertex);
            // Grown at least by a fixed step, and by doubling once it is large: a fixed step alone
            // copies the whole list into fresh (faulting) memory every few thousand collapses.
            if (W.Refs.size() == W.Refs.capacity())
                W.Refs.reserve(W.Refs.capacity() + std::max(RefGrowth, W.Refs.capacity()));
            W.Refs.push_back(r);
        }
    }

    template <typename TQualifies, typename TTooCostly>
    void TryCollapse(int ATriangle, int& ADeletedTriangles, TQualifies AQualifies, TTooCostly ATooCostly) {
        const size_t t = size_t(ATriangle);
        if (ATooCostly(W.MinError[t]) || W.State[t] != 0)
            return;
        for (int j = 0; j < 3; ++j) {
            if (!AQualifies(W.Errors[t].e[j]))
                continue;
            const int i0 = W.Corners[t].v[j];
            const int i1 = W.Corners[t].v[(j + 1) % 3];
            TVertex& v0 = W.Vertices[size_t(i0)];
            const TVertex& v1 = W.Vertices[size_t(i1)];
            if (v0.border != v1.border)
                continue;
            TPoint3D p;
            CalculateError(i0, i1, p);
            W.Deleted0.assign(size_t(v0.tcount), 0);
            W.Deleted1.assign(size_t(v1.tcount), 0);
            NewStamp();
            if (Flipped(p, i1, v0, W.Deleted0) || Flipped(p, i0, v1, W.Deleted1))
                continue;
            W.Positions[size_t(i0)] = p;
            W.Quadrics[size_t(i0)] = symMatAdd(W.Quadrics[size_t(i1)], W.Quadrics[size_t(i0)]);
            const size_t tstart = W.Refs.size();
            NewStamp();
            UpdateTriangles(i0, v0, W.Deleted0, ADeletedTriangles);
            UpdateTriangles(i0, v1, W.Deleted1, ADeletedTriangles);
            const size_t tcount = W.Refs.size() - tstart;
            if (tcount <= size_t(v0.tcount)) {
                if (tcount > 0)
                    std::copy(W.Refs.begin() + std::ptrdiff_t(tstart), W.Refs.end(),
                              W.Refs.begin() + std::ptrdiff_t(v0.tstart));
            } else {
                v0.tstart = int(tstart);
            }
            v0.tcount = int(tcount);
            break;
        }
    }

    void CompactMesh() {
        std::vector<int> remap(W.Vertices.size(), -1);
        size_t dst = 0;
        for (size_t i = 0; i < W.Corners.size(); ++i) {
            if (W.State[i] & tsDeleted)
                continue;
            W.Corners[dst++] = W.Corners[i];
            for (int j = 0; j < 3; ++j)
                remap[size_t(W.Corners[i].v[j])] = 0;
        }
        W.Corners.resize(dst);
        W.State.assign(dst, 0);
        W.Kept.clear();
        for (size_t i = 0; i < remap.size(); ++i) {
            if (remap[i] < 0)
                continue;
            remap[i] = int(W.Kept.size());
            W.Kept.push_back(int(i));
        }
        for (auto& t : W.Corners)
            for (int j = 0; j < 3; ++j)
                t.v[j] = remap[size_t(t.v[j])];
    }

    TWorkspace& W;
    std::uint32_t FStamp = 0;
};

bool HasPositionHead(const TVertexBuffer& AVertices) {
    return AVertices.AttributeOffset(Platform::TVertexFormat::Vertex) == 0;
}

} // namespace

TFlipAnswer QuickFlipAnswer(const TPoint3D& AU1, const TPoint3D& AU2, const TPoint3D& ANormal) {
    return QuickFlipTest({AU1, vDot(AU1, AU1)}, {AU2, vDot(AU2, AU2)}, ANormal);
}

bool FlipsTriangle(const TPoint3D& AU1, const TPoint3D& AU2, const TPoint3D& ANormal) {
    const TPoint3D d1 = vNormalize(AU1);
    const TPoint3D d2 = vNormalize(AU2);
    if (std::fabs(vDot(d1, d2)) > 0.999)
        return true;
    return vDot(vNormalize(vCross(d1, d2)), ANormal) < 0.2;
}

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
    TWorkspace& workspace = KeptWorkspace();
    const TWorkspaceTrim trim;
    LoadTriangles(AMesh, workspace.Corners);
    const int count = int(workspace.Corners.size());
    if (count < 5 || vb.Length() < 5 || ATarget < 4 || ATarget > count)
        return;
    const double scale = AResize ? NormalizeMesh(vb) : 1.0;
    TSimplifier s(vb, workspace);
    s.Simplify(ATarget, AAggressiveness);
    s.WriteBack(AMesh, scale);
}

void SimplifyMeshLossless(TMeshData& AMesh) {
    const TVertexBuffer& vb = AMesh.VertexBuffer();
    if (!HasPositionHead(vb))
        return;
    TWorkspace& workspace = KeptWorkspace();
    const TWorkspaceTrim trim;
    LoadTriangles(AMesh, workspace.Corners);
    const size_t count = workspace.Corners.size();
    if (count < 5 || vb.Length() < 5)
        return;
    TSimplifier s(vb, workspace);
    // Written back only when that changes the mesh: a collapse, a dropped vertex, or triangles
    // (or trailing indices) that name no vertex.
    if (s.SimplifyLossless(count * 3 != size_t(AMesh.IndexBuffer().Length())))
        s.WriteBack(AMesh, 1.0);
}

} // namespace Vantrel
