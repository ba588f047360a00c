/*
 * Answers ray, overlap and closest-point queries between boxes, oriented boxes, lines, planes and
 * triangles, and builds an octree that speeds up such queries on a mesh. Triangle overlap tests
 * project both shapes on candidate axes through GetInterval and stop at the first gap; ray casts
 * that return a float give -1 for a miss. A TBVHGeometry first gathers triangles from its buffers,
 * then AccelerateMeshGeometry builds the node tree and the picking data, which the geometry's
 * Raycast needs. Nodes point back at their geometry, so moving one re-aims its tree.
 * FreeMeshGeometry drops the tree but keeps the triangles.
 */
#include "lib/utils/Vantrel.Utils.Geometry.h"

#include "lib/utils/Vantrel.Utils.Geometry.Picking.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "lib/utils/Vantrel.Utils.Vectors.h"

#include <cmath>
#include <deque>
#include <limits>

namespace Vantrel {

using Platform::TIndexBuffer;
using Platform::TMeshData;
using Platform::TVertexBuffer;

namespace {

// The largest finite float. Boxes that grow point by point start with Min at +MaxSingle and Max at
// -MaxSingle, so the first point replaces both.
constexpr float MaxSingle = 3.4028235e38f;

// Min and Max that return the second operand when the comparison fails, so a NaN in the first
// operand is dropped.
float FMin(float A, float B) {
    // A NaN in the second operand does come through, so the order of the arguments matters at each
    // call: the value that may be NaN goes first and the fallback second.
    return A < B ? A : B;
}
float FMax(float A, float B) {
    return A > B ? A : B;
}

float Axis(const TPoint3D& P, int AIndex) {
    return AIndex == 0 ? P.X : AIndex == 1 ? P.Y : P.Z;
}

// Intervals that merely touch count as overlapping. A NaN bound makes a comparison fail, so it
// reads as a gap.
bool Overlap(const TInterval& P, const TInterval& Q) {
    return P.Max >= Q.Min && Q.Max >= P.Min;
}

template <size_t N> TInterval IntervalOf(const std::array<TPoint3D, N>& APoints, const TPoint3D& AAxis) {
    TInterval r;
    r.Min = r.Max = Vectors::Dot(AAxis, APoints[0]);
    for (size_t i = 1; i < N; ++i) {
        const float p = Vectors::Dot(AAxis, APoints[i]);
        // A NaN projection of a later point is dropped here, but a NaN from the first point stays
        // in r to the end and makes Overlap report a gap.
        r.Min = FMin(p, r.Min);
        r.Max = FMax(p, r.Max);
    }
    return r;
}

// The parameters where a ray enters and leaves one slab [ALo, AHi] along one axis. A ray
// parallel to the slab is inside it everywhere or nowhere; deciding that up front avoids the
// 0 / 0 that a start exactly on the slab's face would give.
bool Slab(float AStart, float ADir, float ALo, float AHi, float& ANear, float& AFar) {
    if (std::isnan(AStart) || std::isnan(ADir))
        return false;
    if (ADir == 0.0f) {
        if (AStart < ALo || AStart > AHi)
            return false;
        ANear = -std::numeric_limits<float>::infinity();
        AFar = std::numeric_limits<float>::infinity();
        return true;
    }
    // With start -5, direction 1 and slab [-1, 1] this gives 4 and 6. A negative direction swaps
    // the two, which is why near and far are sorted out below.
    const float t1 = (ALo - AStart) / ADir, t2 = (AHi - AStart) / ADir;
    ANear = FMin(t1, t2);
    AFar = FMax(t1, t2);
    return true;
}

// Slab cast of an axis-aligned box; AFace receives the axis (0..2) and sign of the crossed face.
float BoxCast(const TAABB& ABox, const TRaycastData& ARay, int& AFaceAxis, float& AFaceSign) {
    // The ray is inside the box where it is inside all three slabs at once, so tmin keeps the
    // latest entry and tmax the earliest exit. For the box -1..1 and a ray from (-5, 0, 0) along
    // +X, only the X slab limits the range, to 4..6, and the result is 4 on axis 0 with sign -1.
    float tmin = -std::numeric_limits<float>::infinity(), tmax = std::numeric_limits<float>::infinity();
    int minAxis = 0, maxAxis = 0;
    for (int k = 0; k < 3; ++k) {
        float lo, hi;
        if (!Slab(Axis(ARay.Start, k), Axis(ARay.Dir, k), Axis(ABox.Min, k), Axis(ABox.Max, k), lo, hi))
            return -1;
        // The strict comparison keeps the lower axis on a tie, so a ray that enters exactly
        // through an edge reports X before Y before Z.
        if (lo > tmin) {
            tmin = lo;
            minAxis = k;
        }
        if (hi < tmax) {
            tmax = hi;
            maxAxis = k;
        }
    }
    if (tmax < 0 || tmax < tmin)
        return -1;
    // The start is already inside, so the hit is the exit face and the sign points outward along
    // the ray. A start exactly on the entry face has tmin 0 and still counts as an entry.
    if (tmin < 0) {
        AFaceAxis = maxAxis;
        AFaceSign = Axis(ARay.Dir, maxAxis) > 0 ? 1.0f : -1.0f;
        return tmax;
    }
    AFaceAxis = minAxis;
    AFaceSign = Axis(ARay.Dir, minAxis) > 0 ? -1.0f : 1.0f;
    return tmin;
}

// Appends the hit of a ray from AStart along ADir when ACounts accepts it.
template <typename TCast, typename TCounts>
bool CastEdge(const TLine& AEdge, TCast&& ACast, TCounts&& ACounts, std::vector<TRaycastResult>& AResults) {
    const float length = AEdge.Length();
    // The second pass runs from Stop to Start and matters for targets that accept a ray from one
    // side only, such as TPlane::Raycast. An edge adds at most one result, and a hit found in the
    // second pass has its T measured from Stop.
    for (bool inverse : {false, true}) {
        TRaycastData ray;
        ray.Set(inverse ? AEdge.Stop : AEdge.Start, AEdge.GetDirection(inverse), length);
        TRaycastResult r;
        const float t = ACast(ray, r);
        if (ACounts(t, r, length)) {
            AResults.push_back(r);
            return true;
        }
    }
    return false;
}

} // namespace

// ---- free functions

float ClampVLH(float AValue, float ALow, float AHigh) {
    // A NaN fails both comparisons and is returned unchanged.
    if (ALow > AValue)
        return ALow;
    if (AValue > AHigh)
        return AHigh;
    return AValue;
}

bool CMP(float AX, float AY) {
    // The tolerance is 1e-8 up to magnitude 1 and grows with the values beyond that. Neighbouring
    // floats near 1000 are about 6e-5 apart while the tolerance there is 1e-5, so only identical
    // values match; the slack has its effect close to zero. Two equal infinities compare as
    // different, because their difference is NaN.
    const double x = AX, y = AY;
    return std::fabs(x - y) <= std::max(1.0, std::max(std::fabs(x), std::fabs(y))) * 1e-8;
}

bool AABBToAABB(const TAABB& A, const TAABB& B) {
    // One axis with a gap is enough to separate the boxes. Boxes that share only a face, edge or
    // corner still overlap, which the octree relies on for triangles lying on the border between
    // two octants.
    if (B.Min.X > A.Max.X || A.Min.X > B.Max.X)
        return false;
    if (B.Min.Y > A.Max.Y || A.Min.Y > B.Max.Y)
        return false;
    if (B.Min.Z > A.Max.Z || A.Min.Z > B.Max.Z)
        return false;
    return true;
}

TAABB Combine(const TAABB& A, const TAABB& B) {
    return {Vectors::Min(A.Min, B.Min), Vectors::Max(A.Max, B.Max)};
}

TPoint3D Project(const TPoint3D& AV, const TPoint3D& AOnto) {
    // Dividing by the squared length lets AOnto have any length except zero: (3, 4, 0) onto (2, 0,
    // 0) is 6 / 4 = 1.5 times AOnto, or (3, 0, 0).
    return AOnto * (Vectors::Dot(AV, AOnto) / Vectors::LengthSq(AOnto));
}

TPoint3D TransformNormal(const TPoint3D& ANormal, const TMatrix3D& AInverse) {
    // Points are row vectors, so this multiplies by the transpose of the inverse, which keeps a
    // normal perpendicular to its surface under uneven scaling. For a scale of 2 along X, m11 of
    // the inverse is 0.5 and the normal (1, 1, 0) becomes (0.5, 1, 0) before normalizing; the
    // surface direction (1, -1, 0) becomes (2, -1, 0), and their dot product is still 0.
    // Translation plays no part.
    const TMatrix3D& m = AInverse;
    return TPoint3D{ANormal.X * m.m11 + ANormal.Y * m.m12 + ANormal.Z * m.m13,
                    ANormal.X * m.m21 + ANormal.Y * m.m22 + ANormal.Z * m.m23,
                    ANormal.X * m.m31 + ANormal.Y * m.m32 + ANormal.Z * m.m33}
        .Normalize();
}

TInterval GetInterval(const TTriangle& ATriangle, const TPoint3D& AAxis) {
    return IntervalOf(std::array<TPoint3D, 3>{ATriangle.A, ATriangle.B, ATriangle.C}, AAxis);
}

TInterval GetInterval(const TAABB& ABox, const TPoint3D& AAxis) {
    // The corner with the smallest (largest) projection takes, on each axis, the bound whose
    // product with the axis is smaller (larger). Rounded sums grow with their terms, so summing
    // those products in the dot product's order gives bit for bit the minimum (maximum) over the
    // eight corners, without forming them. The octree build runs this for every triangle against
    // every octant on thirteen axes.
    const float x0 = AAxis.X * ABox.Min.X, x1 = AAxis.X * ABox.Max.X;
    const float y0 = AAxis.Y * ABox.Min.Y, y1 = AAxis.Y * ABox.Max.Y;
    const float z0 = AAxis.Z * ABox.Min.Z, z1 = AAxis.Z * ABox.Max.Z;
    // The sum is NaN as soon as one product is, for example 0 times an infinite bound, or when
    // infinities of opposite sign meet. Such boxes go through the corners, because std::min and
    // std::max would treat a NaN differently from IntervalOf.
    if (std::isnan(x0 + x1 + y0 + y1 + z0 + z1))
        return IntervalOf(ABox.GetCorners(), AAxis);
    return {std::min(x0, x1) + std::min(y0, y1) + std::min(z0, z1),
            std::max(x0, x1) + std::max(y0, y1) + std::max(z0, z1)};
}

TInterval GetInterval(const TOBB& ABox, const TPoint3D& AAxis) {
    return IntervalOf(ABox.GetCorners(), AAxis);
}

bool OverlapOnAxis(const TAABB& ABox, const TTriangle& ATriangle, const TPoint3D& AAxis) {
    return Overlap(GetInterval(ABox, AAxis), GetInterval(ATriangle, AAxis));
}

bool OverlapOnAxis(const TOBB& ABox, const TTriangle& ATriangle, const TPoint3D& AAxis) {
    return Overlap(GetInterval(ABox, AAxis), GetInterval(ATriangle, AAxis));
}

bool OverlapOnAxis(const TTriangle& A, const TTriangle& B, const TPoint3D& AAxis) {
    return Overlap(GetInterval(A, AAxis), GetInterval(B, AAxis));
}

// ---- TAABB

TAABB TAABB::Create(float AX, float AY, float AZ) {
    // The arguments are full sizes around the origin: 2, 4, 6 gives the box from (-1, -2, -3) to
    // (1, 2, 3).
    const TPoint3D half = TPoint3D{AX, AY, AZ} / 2.0f;
    return {-half, half};
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset) {
    // AOrigin is the Min corner, not the centre, and AOffset moves both corners alike.
    return {AOrigin + AOffset, AOrigin + ASize + AOffset};
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox) {
    // Top goes to Min.Y and Bottom to Max.Y, since in a TBoundingBox Y grows downwards.
    return {{ABox.Left, ABox.Top, ABox.Near}, {ABox.Right, ABox.Bottom, ABox.Far}};
}

TPoint3D TAABB::GetSize() const {
    return Vectors::Abs(Max - Min);
}

std::array<TPoint3D, 8> TAABB::GetCorners() const {
    // The index works as three bits: bit 0 picks Max.X, bit 1 Max.Y and bit 2 Max.Z, so corner 5
    // is (Max.X, Min.Y, Max.Z). GetPlanes addresses the corners by these numbers, so the order
    // must not change.
    return {{{Min.X, Min.Y, Min.Z},
             {Max.X, Min.Y, Min.Z},
             {Min.X, Max.Y, Min.Z},
             {Max.X, Max.Y, Min.Z},
             {Min.X, Min.Y, Max.Z},
             {Max.X, Min.Y, Max.Z},
             {Min.X, Max.Y, Max.Z},
             {Max.X, Max.Y, Max.Z}}};
}

std::vector<TVector3D> TAABB::GetPlanes() const {
    // Each row names three corners of one face. The planes come out in the order Min.Z, Max.Z,
    // Min.Y, Max.Y, Max.X, Min.X.
    static constexpr int Triples[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
    const auto c = GetCorners();
    std::vector<TVector3D> planes;
    planes.reserve(6);
    for (const auto& t : Triples)
        planes.push_back(TPlane(c[size_t(t[0])], c[size_t(t[1])], c[size_t(t[2])]).ToVector3D());
    return planes;
}

void TAABB::Transform(const TPoint3D& APosition, const TMat3&) {
    Min += APosition;
    Max += APosition;
}

TAABB TAABB::Inflate(float AF) const {
    const TPoint3D f{AF, AF, AF};
    return {Min - f, Max + f};
}

void TAABB::GetClosestPointAndDistance(const TPoint3D& AP, TPoint3D& APoint, float& ADistance) const {
    // The candidates are the centre and the eight corners, not the whole surface. For the box
    // -1..1 and the point (5, 0, 0) the centre is 5 away and the corner (1, -1, -1) about 4.24, so
    // that corner is returned; the other three corners on that face are equally far but come
    // later.
    APoint = GetPosition();
    ADistance = APoint.Distance(AP);
    for (const auto& c : GetCorners()) {
        const float d = c.Distance(AP);
        if (d < ADistance) {
            APoint = c;
            ADistance = d;
        }
    }
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& AP, TPoint3D& APoint, float& ADistance) const {
    APoint = GetPosition();
    ADistance = APoint.Distance(AP);
    for (const auto& c : GetCorners()) {
        const float d = c.Distance(AP);
        if (d > ADistance) {
            APoint = c;
            ADistance = d;
        }
    }
}

bool TAABB::Contains(const TPoint3D& AP) const {
    return Min.X <= AP.X && AP.X <= Max.X && Min.Y <= AP.Y && AP.Y <= Max.Y && Min.Z <= AP.Z && AP.Z <= Max.Z;
}

bool TAABB::Contains(const TAABB& ABox) const {
    // Two corners are enough because all the others mix their coordinates. The bounds are
    // inclusive, so a box contains itself.
    return Contains(ABox.Min) && Contains(ABox.Max);
}

float TAABB::SurfaceArea() const {
    const TPoint3D d = Max - Min;
    return 2.0f * (d.X * d.Y + d.X * d.Z + d.Y * d.Z);
}

float TAABB::Raycast(const TRaycastData& ARay) const {
    int axis;
    float sign;
    return BoxCast(*this, ARay, axis, sign);
}

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const {
    int axis = 0;
    float sign = 0;
    const float t = BoxCast(*this, ARay, axis, sign);
    // On a miss T holds the -1 of BoxCast while the other fields are cleared. On a hit T counts in
    // lengths of ARay.Dir, so it is a distance only when Dir has unit length.
    AResult.T = t;
    if (t < 0) {
        AResult.Normal = {};
        AResult.Hit = false;
        AResult.Point = {};
        return false;
    }
    AResult.Hit = true;
    AResult.Point = ARay.Start + ARay.Dir * t;
    AResult.Normal = {axis == 0 ? sign : 0.0f, axis == 1 ? sign : 0.0f, axis == 2 ? sign : 0.0f};
    return true;
}

TPoint3D TAABB::GetVertexP(const TPoint3D& ANormal) const {
    // The corner furthest along ANormal; GetVertexN gives the opposite one. If this corner lies
    // behind a plane with that normal, so does the whole box. For a zero component either bound
    // would be equally far.
    return {ANormal.X >= 0 ? Max.X : Min.X, ANormal.Y >= 0 ? Max.Y : Min.Y, ANormal.Z >= 0 ? Max.Z : Min.Z};
}

TPoint3D TAABB::GetVertexN(const TPoint3D& ANormal) const {
    return {ANormal.X >= 0 ? Min.X : Max.X, ANormal.Y >= 0 ? Min.Y : Max.Y, ANormal.Z >= 0 ? Min.Z : Max.Z};
}

// ---- TOBB

bool TOBB::Contains(const TPoint3D& AP) const {
    // Size holds half extents, so a Size.X of 2 spans 4 units along the first axis. The offset
    // from the centre is measured along each box axis, which takes axes of unit length; the faces
    // count as inside.
    const TPoint3D d = AP - Position;
    for (int i = 0; i < 3; ++i) {
        const float distance = Vectors::Dot(d, GetAxis(i));
        if (distance > Axis(Size, i) || distance < -Axis(Size, i))
            return false;
    }
    return true;
}

std::array<TPoint3D, 8> TOBB::GetCorners() const {
    // This order differs from TAABB::GetCorners: 0 is plus on all three axes, 4 is minus on all
    // three, 1 to 3 have one minus and 5 to 7 one plus. The pairs in GetEdges depend on it.
    const TPoint3D u0 = GetAxis(0) * Size.X, u1 = GetAxis(1) * Size.Y, u2 = GetAxis(2) * Size.Z;
    const TPoint3D& c = Position;
    return {{c + u0 + u1 + u2, c - u0 + u1 + u2, c + u0 - u1 + u2, c + u0 + u1 - u2, c - u0 - u1 - u2,
             c + u0 - u1 - u2, c - u0 + u1 - u2, c - u0 - u1 + u2}};
}

std::array<TEdge, 12> TOBB::GetEdges() const {
    // Corners 4, 5, 3, 6 form the ring on the minus side of the third axis and 7, 2, 0, 1 the ring
    // on the plus side. The last four pairs join the rings, as 0 (+ + +) to 3 (+ + -).
    static constexpr int Pairs[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                         {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
    const auto c = GetCorners();
    std::array<TEdge, 12> edges;
    for (size_t i = 0; i < 12; ++i)
        edges[i] = {c[size_t(Pairs[i][0])], c[size_t(Pairs[i][1])]};
    return edges;
}

TAABB TOBB::GetAABB() const {
    TAABB r{{MaxSingle, MaxSingle, MaxSingle}, {-MaxSingle, -MaxSingle, -MaxSingle}};
    for (const auto& p : GetCorners()) {
        r.Min = Vectors::Min(p, r.Min);
        r.Max = Vectors::Max(p, r.Max);
    }
    return r;
}

std::unique_ptr<TMeshData> TOBB::ToMeshData() const {
    auto mesh = std::make_unique<TMeshData>(Platform::TVertexFormats{Platform::TVertexFormat::Vertex},
                                            Platform::TIndexFormat::UInt32);
    const auto corners = GetCorners();
    mesh->VertexBuffer().SetLength(8);
    mesh->IndexBuffer().SetLength(8);
    for (int i = 0; i < 8; ++i) {
        mesh->VertexBuffer().SetVertex(i, corners[size_t(i)]);
        mesh->IndexBuffer().SetIndex(i, uint32_t(i));
    }
    return mesh;
}

TPoint3D TOBB::ClosestPoint(const TPoint3D& AP) const {
    // Walks from the centre along each axis by the clamped share of the offset. A point inside the
    // box has nothing clamped and comes back as itself, up to rounding.
    TPoint3D result = Position;
    const TPoint3D d = AP - Position;
    for (int i = 0; i < 3; ++i) {
        const float s = Axis(Size, i);
        result += GetAxis(i) * ClampVLH(Vectors::Dot(d, GetAxis(i)), -s, s);
    }
    return result;
}

float TOBB::Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const {
    if (AResult)
        *AResult = {};
    // The slab method in the box's own axes: e is the distance from the ray's start to the centre
    // along an axis, f the ray's speed along it. With e = 5, half size 1 and f = 1 the slab is
    // crossed at 6 and 4.
    const TPoint3D p = Position - ARay.Start;
    float f[3], e[3], t[6];
    for (int i = 0; i < 3; ++i) {
        f[i] = Vectors::Dot(GetAxis(i), ARay.Dir);
        e[i] = Vectors::Dot(GetAxis(i), p);
    }
    for (int i = 0; i < 3; ++i) {
        const float s = Axis(Size, i);
        if (CMP(f[i], 0)) {
            // The ray runs parallel to this pair of faces, so a start outside them can never get
            // between them.
            if (-e[i] - s > 0 || -e[i] + s < 0)
                return -1;
            // Stands in for a zero divisor. With e = 0.5 and a half size of 1 the slab then spans
            // about -50000 to 150000, wide enough to leave the limits to the other axes.
            f[i] = 0.00001f;
        }
        t[i * 2] = (e[i] + s) / f[i];
        t[i * 2 + 1] = (e[i] - s) / f[i];
    }
    const float tmin = FMax(FMax(FMin(t[0], t[1]), FMin(t[2], t[3])), FMin(t[4], t[5]));
    const float tmax = FMin(FMin(FMax(t[0], t[1]), FMax(t[2], t[3])), FMax(t[4], t[5]));
    if (tmax < 0 || tmax < tmin)
        return -1;
    // A negative entry means the start is inside the box, so the exit is reported instead.
    const float hit = tmin < 0 ? tmax : tmin;
    if (AResult) {
        AResult->T = hit;
        AResult->Hit = true;
        AResult->Point = ARay.Start + ARay.Dir * hit;
        AResult->Normal = Vectors::Direction(AResult->Point, Position);
    }
    return hit;
}

// ---- TLine

TPoint3D TLine::ClosestPoint(const TPoint3D& AP) const {
    const TPoint3D d = Stop - Start;
    // The order of the operands handles a line of zero length: 0 / 0 is NaN, FMax drops it in
    // favour of 0, and the result is Start. Otherwise t is the position along the line, held
    // between 0 at Start and 1 at Stop.
    const float t = FMin(FMax(Vectors::Dot(AP - Start, d) / Vectors::Dot(d, d), 0.0f), 1.0f);
    return Start + d * t;
}

bool TLine::SphereLinetest(const TPoint3D& ACentre, float ARadius) const {
    return ARadius * ARadius >= Vectors::LengthSq(ACentre - ClosestPoint(ACentre));
}

bool TLine::AABBLinetest(const TAABB& ABox) const {
    TRaycastData ray;
    ray.Set(Start, Vectors::Normalize(Stop - Start), 0);
    const float t = ABox.Raycast(ray);
    // The direction is normalized, so t is a distance and can be compared squared, without a root.
    // The sign has to be tested first: the miss value -1 squares to 1 and would pass for a line of
    // length 1 or more. From a start inside the box, t is the distance to the exit face.
    return t >= 0 && LengthSq() >= t * t;
}

bool TLine::OBBLinetest(const TOBB& ABox) const {
    TRaycastData ray;
    ray.Set(Start, Vectors::Normalize(Stop - Start), 0);
    const float t = ABox.Raycast(ray);
    return t >= 0 && LengthSq() >= t * t;
}

bool TLine::OBBLinetest(const TOBB& ABox, TRaycastResult& AResult) const {
    TRaycastData ray;
    ray.Set(Start, Vectors::Normalize(Stop - Start), 0);
    const float t = ABox.Raycast(ray, &AResult);
    return t >= 0 && LengthSq() >= t * t;
}

bool TLine::TriangleLinetest(const TTriangle& ATriangle) const {
    TRaycastData ray;
    ray.Set(Start, Vectors::Normalize(Stop - Start), 0);
    const float t = ATriangle.Raycast(ray);
    return t >= 0 && LengthSq() >= t * t;
}

bool TLine::Contains(const TPoint3D& AP) const {
    // The limit applies to the squared distance, so points within 0.0001 of the line count as on
    // it.
    return Vectors::LengthSq(ClosestPoint(AP) - AP) < 1e-8f;
}

float TLine::Length() const {
    return (Start - Stop).Length();
}

float TLine::LengthSq() const {
    return Vectors::LengthSq(Start - Stop);
}

TPoint3D TLine::GetDirection(bool AInverse) const {
    return AInverse ? Vectors::Normalize(Start - Stop) : Vectors::Normalize(Stop - Start);
}

// ---- TPlane

TPlane::TPlane(const TPoint3D& ANormal, const TPoint3D& APoint)
    : Normal(Vectors::Normalize(ANormal)), Distance(-Vectors::Dot(APoint, Normal)) {}

// The corners' winding sets the normal's side: (0, 0, 0), (1, 0, 0), (0, 1, 0) gives +Z. Distance
// reads Normal, and members are initialised in declaration order, so Normal must stay declared
// ahead of Distance.
TPlane::TPlane(const TPoint3D& AP1, const TPoint3D& AP2, const TPoint3D& AP3)
    : Normal(Vectors::Normalize(Vectors::Cross(AP2 - AP1, AP3 - AP1))), Distance(-Vectors::Dot(AP1, Normal)) {
}

TPlane::TPlane(const TVector3D& AVector) : Normal(AVector.ToPoint3D()), Distance(AVector.W) {}

float TPlane::SignedDistance(const TPoint3D& AP) const {
    return Vectors::Dot(Normal, AP) + Distance;
}

bool TPlane::Contains(const TPoint3D& AP) const {
    return Vectors::Dot(AP, Normal) - Distance < 1e-8f;
}

TPoint3D TPlane::ClosestPoint(const TPoint3D& AP) const {
    return AP - Normal * (Vectors::Dot(Normal, AP) - Distance);
}

bool TPlane::IntersectsWith(const TOBB& ABox) const {
    // r is how far the box reaches from its centre along the normal. Half sizes of 1 on the world
    // axes and the normal (0.6, 0.8, 0) give r = 1.4. The absolute values pick the corner that
    // reaches furthest.
    const float r = ABox.Size.X * std::fabs(Vectors::Dot(Normal, ABox.GetAxis(0))) +
                    ABox.Size.Y * std::fabs(Vectors::Dot(Normal, ABox.GetAxis(1))) +
                    ABox.Size.Z * std::fabs(Vectors::Dot(Normal, ABox.GetAxis(2)));
    return std::fabs(Vectors::Dot(Normal, ABox.Position) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TAABB& ABox) const {
    // The reach of a box towards the plane is its half extent, not its full size.
    const TPoint3D e = ABox.GetExtent();
    const float r = e.X * std::fabs(Normal.X) + e.Y * std::fabs(Normal.Y) + e.Z * std::fabs(Normal.Z);
    return std::fabs(Vectors::Dot(Normal, ABox.GetPosition()) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TPlane& AOther) const {
    // For unit normals the cross product's length is the sine of the angle between the planes, so
    // planes tilted by more than about 0.0001 radians count as crossing.
    if (Vectors::LengthSq(Vectors::Cross(Normal, AOther.Normal)) >= 1e-8f)
        return true;
    // Parallel: they meet only when a point of one lies on the other.
    const float n2 = Vectors::LengthSq(Normal);
    if (!(n2 > 0))
        return false;
    // The point of this plane nearest the origin, tested against the other plane. Opposite normals
    // work too: (0, 0, 1) with Distance 2 and (0, 0, -1) with Distance -2 give the point (0, 0,
    // 2), whose product with the second normal is -2, so the gap is 0.
    const TPoint3D onThis = Normal * (Distance / n2);
    const double gap = double(Vectors::Dot(AOther.Normal, onThis)) - AOther.Distance;
    return std::fabs(gap) <= 1e-6 * std::max(1.0, std::fabs(double(AOther.Distance)));
}

float TPlane::Raycast(const TRaycastData& ARay) const {
    TRaycastResult r;
    return Raycast(ARay, &r) ? r.T : -1.0f;
}

bool TPlane::Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const {
    if (AResult)
        *AResult = {};
    const float nd = Vectors::Dot(ARay.Dir, Normal);
    const float pn = Vectors::Dot(ARay.Start, Normal);
    // Only a ray that runs against the normal can hit; parallel rays and rays from behind are
    // refused. The negated comparison also refuses a NaN, as does the one on t below.
    if (!(nd < 0))
        return false;
    // For the normal (0, 0, 1), Distance 2 and a ray from (0, 0, 5) along -Z this is (2 - 5) / -1
    // = 3.
    const float t = (Distance - pn) / nd;
    if (!(t >= 0))
        return false;
    if (AResult) {
        AResult->T = t;
        AResult->Hit = true;
        AResult->Point = ARay.Start + ARay.Dir * t;
        AResult->Normal = Vectors::Normalize(Normal);
    }
    return true;
}

// ---- TTriangle

float TTriangle::Values(int AIndex) const {
    // Reads the triangle as nine floats, three per corner: index 5 is Z of Points(1). The valid
    // range is 0 to 8.
    return Axis(Points(AIndex / 3), AIndex % 3);
}

bool TTriangle::Contains(const TPoint3D& AP) const {
    // AP and each pair of corners span a small triangle, and AP is inside when the three cross
    // products do not oppose each other. Points on an edge or corner give zero products and count
    // as inside. AP is taken to lie in the triangle's plane already, as ClosestPoint ensures by
    // projecting first.
    const TPoint3D a = A - AP, b = B - AP, c = C - AP;
    const TPoint3D u = Vectors::Cross(b, c), v = Vectors::Cross(c, a), w = Vectors::Cross(a, b);
    // The third pair matters when AP lies on the line through two corners: u is then zero and the
    // first two products say nothing.
    return !(Vectors::Dot(u, v) < 0 || Vectors::Dot(u, w) < 0 || Vectors::Dot(v, w) < 0);
}

TPlane TTriangle::ToPlane() const {
    TPlane p;
    p.Normal = Vectors::Normalize(Vectors::Cross(B - A, C - A));
    // Distance is the normal's product with a point of the plane, the form that TPlane's Raycast
    // and ClosestPoint expect when they subtract it.
    p.Distance = Vectors::Dot(p.Normal, A);
    return p;
}

TAABB TTriangle::ToAABB() const {
    return {Vectors::Min(Vectors::Min(A, B), C), Vectors::Max(Vectors::Max(A, B), C)};
}

TLine TTriangle::GetLine(int AIndex, bool AInverse) const {
    TLine l;
    // The edges run head to tail, A to B, B to C, C to A. An index outside 0..2 gives a default
    // line, before AInverse is looked at.
    switch (AIndex) {
    case 0:
        l = {A, B};
        break;
    case 1:
        l = {B, C};
        break;
    case 2:
        l = {C, A};
        break;
    default:
        return {};
    }
    if (AInverse)
        std::swap(l.Start, l.Stop);
    return l;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& AP) const {
    // When the projection onto the plane falls outside the triangle, the nearest point must lie on
    // an edge, so the three edges are compared by squared distance.
    const TPoint3D q = ToPlane().ClosestPoint(AP);
    if (Contains(q))
        return q;
    TPoint3D best = GetLine(0).ClosestPoint(AP);
    float bestDistance = Vectors::LengthSq(AP - best);
    for (int i = 1; i < 3; ++i) {
        const TPoint3D c = GetLine(i).ClosestPoint(AP);
        const float d = Vectors::LengthSq(AP - c);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D& AP) const {
    // Writes a point of the triangle as A + s * e0 + t * e1 with s, t >= 0 and s + t <= 1, and
    // minimises its squared distance to AP. Up to the division by det, s and t are the free
    // minimum multiplied by det, so their signs and sum tell which edge or corner region AP is in.
    const TPoint3D e0 = B - A, e1 = C - A, h = A - AP;
    const float a = Vectors::Dot(e0, e0), b = Vectors::Dot(e0, e1), c = Vectors::Dot(e1, e1),
                d = Vectors::Dot(e0, h), e = Vectors::Dot(e1, h);
    const float det = a * c - b * b;
    float s = b * e - c * d, t = b * d - a * e;
    auto clamp = [](float x) { return ClampVLH(x, 0, 1); };
    if (s + t < det) {
        if (s < 0 && t < 0) {
            // AP lies beyond corner A. A negative d means that moving along e0 brings the point
            // closer, so edge AB is searched; otherwise it is edge AC, where the clamp may end at
            // A itself.
            if (d < 0) {
                s = clamp(-d / a);
                t = 0;
            } else {
                s = 0;
                t = clamp(-e / c);
            }
        } else if (s < 0) {
            s = 0;
            t = clamp(-e / c);
        } else if (t < 0) {
            s = clamp(-d / a);
            t = 0;
        } else {
            // Here s and t are not negative and their sum is below det, so det is above zero and
            // the division is defined.
            const float inv = 1 / det;
            s *= inv;
            t *= inv;
        }
    } else {
        const float denom = a - 2 * b + c;
        if (s < 0) {
            // AP lies beyond corner C. The comparison asks whether moving from C towards B gets
            // closer; if so the answer is on edge BC, else on AC.
            if (c + e > b + d) {
                s = clamp((c + e - b - d) / denom);
                t = 1 - s;
            } else {
                s = 0;
                t = clamp(-e / c);
            }
        } else if (t < 0) {
            // The same choice at corner B, between edge BC and edge AB.
            if (a + d > b + e) {
                s = clamp((c + e - b - d) / denom);
                t = 1 - s;
            } else {
                s = clamp(-d / a);
                t = 0;
            }
        } else {
            // The nearest point is on edge BC. With A = (0, 0, 0), B = (1, 0, 0), C = (0, 1, 0)
            // and AP = (2, 2, 0), a = c = 1, b = 0 and d = e = -2, so s = (1 - 2 - 0 + 2) / 2 =
            // 0.5 and the point is (0.5, 0.5, 0).
            s = clamp((c + e - b - d) / denom);
            t = 1 - s;
        }
    }
    return A + e0 * s + e1 * t;
}

void TTriangle::Transform(const TPoint3D& APosition, const TMat3& ARotation) {
    // Points multiply from the left, so the rotation acts first and the translation after it.
    // Swapping the factors would rotate the offset as well.
    Transform(ARotation.ToMatrix3D() * TMatrix3D::CreateTranslation(APosition));
}

void TTriangle::Transform(const TMatrix3D& AMatrix) {
    A = A * AMatrix;
    B = B * AMatrix;
    C = C * AMatrix;
}

namespace {

// Separating axes of a triangle against a box with the axes U: the box's three axes, the
// triangle's normal, then each box axis crossed with each edge.
template <typename TBox>
bool TriangleBoxOverlap(const TTriangle& T, const TBox& ABox, const TPoint3D (&U)[3]) {
    // Thirteen axes in all, and the first one with a gap proves the shapes apart. An edge parallel
    // to a box axis gives a zero cross product; everything then projects to 0 and overlaps, so
    // that axis cannot cause a false miss.
    const TPoint3D f[3] = {T.B - T.A, T.C - T.B, T.A - T.C};
    if (!OverlapOnAxis(ABox, T, U[0]) || !OverlapOnAxis(ABox, T, U[1]) || !OverlapOnAxis(ABox, T, U[2]) ||
        !OverlapOnAxis(ABox, T, Vectors::Cross(f[0], f[1])))
        return false;
    for (const TPoint3D& u : U)
        for (const TPoint3D& e : f)
            if (!OverlapOnAxis(ABox, T, Vectors::Cross(u, e)))
                return false;
    return true;
}

} // namespace

bool TTriangle::IntersectsWith(const TAABB& ABox) const {
    static constexpr TPoint3D Axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return TriangleBoxOverlap(*this, ABox, Axes);
}

bool TTriangle::IntersectsWith(const TOBB& ABox) const {
    const TPoint3D axes[3] = {ABox.GetAxis(0), ABox.GetAxis(1), ABox.GetAxis(2)};
    return TriangleBoxOverlap(*this, ABox, axes);
}

bool TTriangle::IntersectsWith(const TTriangle& AOther) const {
    const TPoint3D e1[3] = {B - A, C - B, A - C};
    const TPoint3D e2[3] = {AOther.B - AOther.A, AOther.C - AOther.B, AOther.A - AOther.C};
    if (!OverlapOnAxis(*this, AOther, Vectors::Cross(e1[0], e1[1])) ||
        !OverlapOnAxis(*this, AOther, Vectors::Cross(e2[0], e2[1])))
        return false;
    for (const auto& a : e2)
        for (const auto& b : e1)
            if (!OverlapOnAxis(*this, AOther, Vectors::Cross(a, b)))
                return false;
    return true;
}

bool TTriangle::IntersectsWithRobust(const TTriangle& AOther) const {
    const TTriangle& t1 = *this;
    const TTriangle& t2 = AOther;
    // Room for two normals plus three times three edge pairs; n ends at exactly 11.
    std::array<TPoint3D, 11> axes;
    size_t n = 0;
    axes[n++] = SatCrossEdge(t1.A, t1.B, t1.B, t1.C);
    axes[n++] = SatCrossEdge(t2.A, t2.B, t2.B, t2.C);
    const TPoint3D s1[3][2] = {{t1.A, t1.B}, {t1.B, t1.C}, {t1.C, t1.A}};
    const TPoint3D s2[3][2] = {{t2.A, t2.B}, {t2.B, t2.C}, {t2.C, t2.A}};
    for (const auto& e2 : s2)
        for (const auto& e1 : s1)
            axes[n++] = SatCrossEdge(e2[0], e2[1], e1[0], e1[1]);
    for (const auto& axis : axes) {
        // SatCrossEdge returns zero when it finds no usable axis. Such an axis says nothing about
        // a gap, so it is passed over.
        if (CMP(Vectors::LengthSq(axis), 0))
            continue;
        if (!OverlapOnAxis(t1, t2, axis))
            return false;
    }
    return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D) {
    // The parameters A, B and C hide the triangle's corners of the same names; they are the ends
    // of two edges, AB and CD.
    const TPoint3D ab = A - B;
    TPoint3D n = Vectors::Cross(ab, C - D);
    if (!CMP(Vectors::LengthSq(n), 0))
        return n;
    // Parallel edges have no cross product, so this builds the axis that lies in their common
    // plane and is perpendicular to both. For the edge (0, 0, 0)-(1, 0, 0) and the edge (0, 1,
    // 0)-(1, 1, 0) it is (0, -1, 0), straight across the gap. Only edges on one common line still
    // give zero.
    n = Vectors::Cross(ab, Vectors::Cross(ab, C - A));
    if (!CMP(Vectors::LengthSq(n), 0))
        return n;
    return {};
}

TPoint3D TTriangle::Barycentric(const TPoint3D& AP) const {
    const TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
    const TPoint3D ap = AP - A, bp = AP - B, cp = AP - C;
    // v is the part of ab perpendicular to edge BC. Measured along it, A is at 0 and all of BC at
    // 1, so u is 1 at A and fades to 0 on BC. The other two weights repeat this for B and C; the
    // middle of AB gives (0.5, 0.5, 0). A triangle without area makes the divisors zero.
    TPoint3D v = ab - Project(ab, cb);
    const float u = 1 - Vectors::Dot(v, ap) / Vectors::Dot(v, ab);
    v = bc - Project(bc, ac);
    const float vv = 1 - Vectors::Dot(v, bp) / Vectors::Dot(v, bc);
    v = ca - Project(ca, ab);
    const float w = 1 - Vectors::Dot(v, cp) / Vectors::Dot(v, ca);
    return {u, vv, w};
}

float TTriangle::Raycast(const TRaycastData& ARay) const {
    TRaycastResult r;
    return Raycast(ARay, &r) ? r.T : -1.0f;
}

bool TTriangle::Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const {
    return Raycast(ARay, AResult, std::numeric_limits<float>::infinity());
}

bool TTriangle::Raycast(const TRaycastData& ARay, TRaycastResult* AResult, float ANearerThan) const {
    if (AResult)
        *AResult = {};
    const TPlane plane = ToPlane();
    float t;
    TPoint3D q;
    if (!TTriangleRayTest::PlaneHit(plane.Normal, plane.Distance, ARay, t, q))
        return false;
    // ANearerThan is compared with the distance from the start to the hit point, not with t, and
    // an equal distance is refused. Infinity switches the check off and saves the root. It comes
    // before the inside test so that a plane hit too far away ends the work early.
    if (ANearerThan != std::numeric_limits<float>::infinity() && !(ARay.Start.Distance(q) < ANearerThan))
        return false;
    if (!TRayShear::From(ARay.Start, ARay.Dir).Inside(A, B, C))
        return false;
    if (AResult)
        *AResult = {t, plane.Normal, true, q};
    return true;
}

bool TTriangle::Raycast(const TOBB& ABox, std::vector<TRaycastResult>& AResults) const {
    AResults.clear();
    // Three triangle edges and twelve box edges, each adding at most one hit.
    AResults.reserve(15);
    for (int i = 0; i < 3; ++i)
        CastEdge(
            GetLine(i, false),
            [&](const TRaycastData& ray, TRaycastResult& r) { return ABox.Raycast(ray, &r); },
            [](float t, const TRaycastResult& r, float length) { return t > 0 && r.Hit && length >= t; },
            AResults);
    const TPlane plane = ToPlane();
    for (const auto& edge : ABox.GetEdges())
        CastEdge(
            TLine(edge),
            [&](const TRaycastData& ray, TRaycastResult& r) { return plane.Raycast(ray, &r) ? r.T : -1.0f; },
            [](float, const TRaycastResult& r, float length) { return r.Hit && length > r.T; }, AResults);
    return !AResults.empty();
}

bool TTriangle::Raycast(const TTriangle& AOther, std::vector<TRaycastResult>& AResults) const {
    AResults.clear();
    AResults.reserve(15);
    // The edges of AOther are cast at this triangle, not the other way round. A hit exactly at the
    // edge's far end still counts.
    for (int i = 0; i < 3; ++i)
        CastEdge(
            AOther.GetLine(i, false),
            [&](const TRaycastData& ray, TRaycastResult& r) { return Raycast(ray, &r) ? r.T : -1.0f; },
            [](float, const TRaycastResult& r, float length) { return r.Hit && length >= r.T; }, AResults);
    return !AResults.empty();
}

// ---- Triangle octree

bool TBVHNode::IntersectsWith(const TAABB& ABox) const {
    return AABBToAABB(Bounds, ABox);
}

bool TBVHNode::IntersectsWith(const TAABB& ABox, const TBVHNode*& ANode) const {
    ANode = nullptr;
    if (!AABBToAABB(Bounds, ABox))
        return false;
    // Goes down into the first child, in stored order, whose bounds overlap the box, so ANode ends
    // at the deepest node on that path. Only bounds are compared here, not triangles.
    ANode = this;
    for (const auto& child : Children) {
        const TBVHNode* found = nullptr;
        if (child.IntersectsWith(ABox, found)) {
            ANode = found;
            break;
        }
    }
    return true;
}

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const {
    // The picking data covers the whole tree, so it can answer only for the root; a ray cast on an
    // inner node walks that node's own subtree. The check reads Geometry, which AdoptTree keeps
    // current after a move.
    if (Geometry && Geometry->FPicking && Geometry->FPicking->Root() == this)
        return Geometry->FPicking->Raycast(ARay, AResult);
    return RaycastSubtree(*this, ARay, AResult);
}

TBVHGeometry::TBVHGeometry() = default;
TBVHGeometry::~TBVHGeometry() = default;

TBVHGeometry::TBVHGeometry(const TVertexBuffer* AVertices, const TIndexBuffer* AIndices,
                           const TMatrix3D& AMatrix) {
    if (!AVertices || !AIndices || AIndices->Length() < 3)
        return;
    // Integer division leaves out an incomplete last triangle: 10 indices give 3 triangles.
    const int count = AIndices->Length() / 3;
    const uint32_t vertexCount = uint32_t(AVertices->Length());
    Triangles.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const uint32_t i0 = AIndices->GetIndex(3 * i), i1 = AIndices->GetIndex(3 * i + 1),
                       i2 = AIndices->GetIndex(3 * i + 2);
        // A model file may name vertices that do not exist; such a triangle is left out.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        // The corners are stored in reverse order, which flips the normal that ToPlane derives.
        // Corners (0, 0, 0), (1, 0, 0), (0, 1, 0) would face +Z as given and face -Z as stored.
        Triangles.emplace_back(AVertices->GetVertex(int(i2)) * AMatrix,
                               AVertices->GetVertex(int(i1)) * AMatrix,
                               AVertices->GetVertex(int(i0)) * AMatrix);
    }
    // Counts the triangles that were kept, which can be fewer than count. Loops index Triangles by
    // this number, so the two must agree.
    NumTriangles = int32_t(Triangles.size());
}

TBVHGeometry::TBVHGeometry(TBVHGeometry&& AOther) noexcept
    : Accelerator(std::move(AOther.Accelerator)), NumTriangles(AOther.NumTriangles),
      Triangles(std::move(AOther.Triangles)), FPicking(std::move(AOther.FPicking)) {
    // The triangle list has moved away, so the count left behind must drop to zero with it.
    AOther.NumTriangles = 0;
    AdoptTree();
}

TBVHGeometry& TBVHGeometry::operator=(TBVHGeometry&& AOther) noexcept {
    if (this != &AOther) {
        Accelerator = std::move(AOther.Accelerator);
        NumTriangles = AOther.NumTriangles;
        Triangles = std::move(AOther.Triangles);
        FPicking = std::move(AOther.FPicking);
        AOther.NumTriangles = 0;
        AdoptTree();
    }
    return *this;
}

void TBVHGeometry::AdoptTree() {
    if (!Accelerator)
        return;
    // The nodes stay at their addresses when the owning pointer moves, but each still names the
    // old geometry. An explicit stack visits the tree; the pointers on it stay valid because no
    // Children list changes size here.
    std::vector<TBVHNode*> stack{Accelerator.get()};
    while (!stack.empty()) {
        TBVHNode* node = stack.back();
        stack.pop_back();
        node->Geometry = this;
        for (auto& child : node->Children)
            stack.push_back(&child);
    }
}

std::unique_ptr<TMeshData> TBVHGeometry::ToMeshData() const {
    auto mesh = std::make_unique<TMeshData>(Platform::TVertexFormats{Platform::TVertexFormat::Vertex},
                                            Platform::TIndexFormat::UInt32);
    // Corners are not shared between triangles: vertex i belongs to triangle i / 3, corner i % 3,
    // so vertex 7 is corner 1 of triangle 2.
    const int n = 3 * NumTriangles;
    mesh->VertexBuffer().SetLength(n);
    mesh->IndexBuffer().SetLength(n);
    for (int i = 0; i < n; ++i) {
        mesh->VertexBuffer().SetVertex(i, Triangles[size_t(i / 3)].Points(i % 3));
        mesh->IndexBuffer().SetIndex(i, uint32_t(i));
    }
    return mesh;
}

bool TBVHGeometry::Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const {
    // Without a tree there is no hit, even if triangles are loaded, so AccelerateMeshGeometry must
    // run first. MeshToAABB differs: it then tests the triangles one by one.
    if (!Accelerator) {
        AResult = {};
        return false;
    }
    return Accelerator->Raycast(ARay, AResult);
}

bool TBVHGeometry::IntersectsWith(const TAABB& ABox) const {
    return MeshToAABB(*this, ABox);
}

bool TBVHGeometry::IntersectsWith(const TAABB& ABox, const TBVHNode*& ANode) const {
    return MeshToAABB(*this, ABox, ANode);
}

bool MeshToAABB(const TBVHGeometry& AGeometry, const TAABB& ABox) {
    const TBVHNode* node;
    return MeshToAABB(AGeometry, ABox, node);
}

bool MeshToAABB(const TBVHGeometry& AGeometry, const TAABB& ABox, const TBVHNode*& ANode) {
    // ANode stays null when nothing overlaps, and also for a hit found without a tree, so the
    // return value is what tells the two apart.
    ANode = nullptr;
    if (!AGeometry.Accelerator) {
        for (int32_t i = 0; i < AGeometry.NumTriangles; ++i)
            if (AGeometry.Triangles[size_t(i)].IntersectsWith(ABox))
                return true;
        return false;
    }
    // Breadth first through the nodes whose bounds overlap the box. Split nodes have handed their
    // triangles down and hold none, so the triangle tests happen in the leaves, and the first
    // overlapping triangle ends the search.
    std::deque<const TBVHNode*> queue{AGeometry.Accelerator.get()};
    while (!queue.empty()) {
        const TBVHNode* node = queue.front();
        queue.pop_front();
        for (int32_t i = 0; i < node->NumTriangles; ++i) {
            if (AGeometry.Triangles[size_t(node->Triangles[size_t(i)])].IntersectsWith(ABox)) {
                ANode = node;
                return true;
            }
        }
        for (size_t k = node->Children.size(); k-- > 0;)
            if (AABBToAABB(node->Children[k].Bounds, ABox))
                queue.push_back(&node->Children[k]);
    }
    return false;
}

void SplitBVHNode(TBVHNode& ANode, TBVHGeometry& AGeometry, int ADepth) {
    // 1. The depth counts down; at 0 the node stays a leaf.
    if (--ADepth <= 0)
        return;
    // 2. Eight octants, in this sign order.
    static constexpr int Signs[8][3] = {{-1, 1, -1},  {1, 1, -1},  {-1, 1, 1},  {1, 1, 1},
                                        {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};
    if (ANode.Children.empty() && ANode.NumTriangles > 0) {
        // The corner c + s * e of each octant is the parent's own Min or Max on each axis. Taking
        // those values instead of computing c +- e keeps the eight boxes tiling the parent
        // exactly: the rounded sum can stop an ulp short of Max (or overshoot Min), and a triangle
        // lying in the parent's face would then overlap no child and vanish from the tree.
        const TAABB& b = ANode.Bounds;
        const TPoint3D c = b.GetPosition();
        // All eight children are created before any of them is split, so references to them stay
        // valid during the recursion.
        ANode.Children.resize(8);
        for (size_t k = 0; k < 8; ++k) {
            const TPoint3D corner{Signs[k][0] < 0 ? b.Min.X : b.Max.X, Signs[k][1] < 0 ? b.Min.Y : b.Max.Y,
                                  Signs[k][2] < 0 ? b.Min.Z : b.Max.Z};
            // For a parent from 0 to 8 on each axis, c is (4, 4, 4). The first octant has signs
            // (-1, 1, -1), its corner is (0, 8, 0), and its box runs from (0, 4, 0) to (4, 8, 4).
            ANode.Children[k].Bounds = {Vectors::Min(c, corner), Vectors::Max(c, corner)};
        }
    }
    // 3.
    if (ANode.Children.empty() || ANode.NumTriangles == 0)
        return;
    // 4. Every triangle goes into each child whose box it overlaps.
    for (auto& child : ANode.Children) {
        child.Geometry = ANode.Geometry;
        child.Triangles.clear();
        for (int32_t i = 0; i < ANode.NumTriangles; ++i) {
            // The lists hold indices into the geometry's Triangles. One that crosses a border
            // appears in several children, so the children's counts can add up to more than the
            // parent's.
            const int32_t t = ANode.Triangles[size_t(i)];
            if (AGeometry.Triangles[size_t(t)].IntersectsWith(child.Bounds))
                child.Triangles.push_back(t);
        }
        child.Triangles.shrink_to_fit();
        child.NumTriangles = int32_t(child.Triangles.size());
    }
    // 5.
    ANode.NumTriangles = 0;
    ANode.Triangles.clear();
    ANode.Triangles.shrink_to_fit();
    // 6.
    for (auto& child : ANode.Children)
        SplitBVHNode(child, AGeometry, ADepth);
}

void FreeBVHNode(TBVHNode& ANode) {
    for (auto& child : ANode.Children)
        FreeBVHNode(child);
    ANode.Children.clear();
    if (ANode.NumTriangles > 0 || !ANode.Triangles.empty()) {
        ANode.Triangles.clear();
        ANode.NumTriangles = 0;
    }
}

void AccelerateMeshGeometry(TBVHGeometry* AGeometry) {
    // An existing tree is left as it is, so after a change to Triangles FreeMeshGeometry has to
    // come first for a rebuild to happen.
    if (!AGeometry || AGeometry->Accelerator || AGeometry->Triangles.empty())
        return;
    // Corners that are not finite (a NaN or an infinity from a broken file or matrix) stay out of
    // the root box: a NaN would replace the bounds gathered so far and an infinity would leave no
    // finite centre to split at. Their triangles cannot be hit anyway.
    TAABB box{{MaxSingle, MaxSingle, MaxSingle}, {-MaxSingle, -MaxSingle, -MaxSingle}};
    for (const auto& t : AGeometry->Triangles)
        for (int j = 0; j < 3; ++j) {
            const TPoint3D& p = t.Points(j);
            if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z))
                continue;
            box.Min = Vectors::Min(p, box.Min);
            box.Max = Vectors::Max(p, box.Max);
        }
    auto root = std::make_unique<TBVHNode>(AGeometry);
    root->Bounds = box;
    // The root starts with every triangle, including those with corners left out of the box; the
    // split then sorts them into the octants.
    root->NumTriangles = AGeometry->NumTriangles;
    root->Triangles.resize(size_t(AGeometry->NumTriangles));
    for (int32_t i = 0; i < AGeometry->NumTriangles; ++i)
        root->Triangles[size_t(i)] = i;
    AGeometry->Accelerator = std::move(root);
    // Each call takes one off before it splits, so 4 gives three levels below the root, at most 8
    // * 8 * 8 = 512 leaves.
    SplitBVHNode(*AGeometry->Accelerator, *AGeometry, 4);
    // Built last, because it is handed the geometry with its finished tree.
    AGeometry->FPicking = std::make_unique<TBVHPicking>(*AGeometry);
}

void FreeMeshGeometry(TBVHGeometry* AGeometry) {
    if (!AGeometry || !AGeometry->Accelerator)
        return;
    // The picking data goes before the tree it was built on. Triangles and their count stay, so
    // the geometry can be accelerated again.
    AGeometry->FPicking.reset();
    FreeBVHNode(*AGeometry->Accelerator);
    AGeometry->Accelerator.reset();
}

// ---- TBoundingBoxHelper

std::array<TPoint3D, 8> TBoundingBoxHelper::GetCorners(const TBoundingBox& ABox) {
    // The near face comes first, then the far face, each as bottom left, bottom right, top right,
    // top left. This is not the bit order of TAABB::GetCorners.
    return {{{ABox.Left, ABox.Bottom, ABox.Near},
             {ABox.Right, ABox.Bottom, ABox.Near},
             {ABox.Right, ABox.Top, ABox.Near},
             {ABox.Left, ABox.Top, ABox.Near},
             {ABox.Left, ABox.Bottom, ABox.Far},
             {ABox.Right, ABox.Bottom, ABox.Far},
             {ABox.Right, ABox.Top, ABox.Far},
             {ABox.Left, ABox.Top, ABox.Far}}};
}

namespace {

// The eight corners through the matrix as a point times a matrix computes them, folded into the
// box as they come (the same order as a box made from the list of corners).
TBoundingBox TransformCorners(const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
    const TMatrix3D& m = AMatrix;
    const auto moved = [&m](float x, float y, float z) {
        return TPoint3D{x * m.m11 + y * m.m21 + z * m.m31 + m.m41, x * m.m12 + y * m.m22 + z * m.m32 + m.m42,
                        x * m.m13 + y * m.m23 + z * m.m33 + m.m43};
    };
    const TPoint3D first = moved(ABox.Left, ABox.Bottom, ABox.Near);
    TBoundingBox r = TBoundingBox::Create(first, first);
    const auto widen = [&r](const TPoint3D& p) {
        // std::min and std::max keep the first operand when the comparison fails, so a NaN in a
        // later corner is ignored while one in the first corner stays. This is why the order of
        // the corners matters.
        r.Left = std::min(r.Left, p.X);
        r.Top = std::min(r.Top, p.Y);
        r.Near = std::min(r.Near, p.Z);
        r.Right = std::max(r.Right, p.X);
        r.Bottom = std::max(r.Bottom, p.Y);
        r.Far = std::max(r.Far, p.Z);
    };
    widen(moved(ABox.Right, ABox.Bottom, ABox.Near));
    widen(moved(ABox.Right, ABox.Top, ABox.Near));
    widen(moved(ABox.Left, ABox.Top, ABox.Near));
    widen(moved(ABox.Left, ABox.Bottom, ABox.Far));
    widen(moved(ABox.Right, ABox.Bottom, ABox.Far));
    widen(moved(ABox.Right, ABox.Top, ABox.Far));
    widen(moved(ABox.Left, ABox.Top, ABox.Far));
    return r.Normalize();
}

} // namespace

TBoundingBox TBoundingBoxHelper::Transform(const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
    // Culling asks this of every control in every frame. Each coordinate of a moved corner is
    // ((x * a + y * b) + z * c) + d: its least and greatest over the eight corners are
    // LinearSpanOverBox's, to the last bit. Values that are not numbers (or infinities that
    // cancel) take the corners' own path, whose answer then depends on their order.
    const TMatrix3D& m = AMatrix;
    // Collects the values returned by the three spans. A NaN survives every addition, so a single
    // check at the end covers all three axes.
    float probe = 0;
    const auto span = [&](float a, float b, float c, float d, float& ALeast, float& AGreatest) {
        probe += LinearSpanOverBox(a, b, c, d, ABox.Left, ABox.Right, ABox.Bottom, ABox.Top, ABox.Near,
                                   ABox.Far, ALeast, AGreatest);
    };
    TBoundingBox r;
    // Each result axis uses one column of the matrix plus its translation. A plain shift by 5
    // along X has m11 = 1 and m41 = 5, so Left 0 and Right 2 become 5 and 7. The least value goes
    // to Left, Top and Near, so the box comes out ordered even under a mirroring matrix.
    span(m.m11, m.m21, m.m31, m.m41, r.Left, r.Right);
    span(m.m12, m.m22, m.m32, m.m42, r.Top, r.Bottom);
    span(m.m13, m.m23, m.m33, m.m43, r.Near, r.Far);
    // Only a NaN differs from itself. A build with floating-point options that assume there are no
    // NaNs may remove this test and with it the fallback.
    if (probe != probe)
        return TransformCorners(ABox, AMatrix);
    return r;
}

} // namespace Vantrel
