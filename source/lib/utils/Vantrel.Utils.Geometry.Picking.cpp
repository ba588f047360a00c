#include "lib/utils/Vantrel.Utils.Geometry.Picking.h"

#include "lib/utils/Vantrel.Utils.Vectors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace Vantrel {

namespace {

constexpr float Infinity = std::numeric_limits<float>::infinity();

bool IsFinite(const TPoint3D& P) {
    return std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z);
}

float MaxAbs(const TPoint3D& P) {
    return std::max({std::fabs(P.X), std::fabs(P.Y), std::fabs(P.Z)});
}

float Axis3(const TPoint3D& P, int K) {
    return K == 0 ? P.X : K == 1 ? P.Y : P.Z;
}

// A box a triangle's accepted hits cannot leave, or false for a triangle too thin to bound that
// way. The exact test rounds: its plane and weights drift with the ratio of the longest edge to
// the triangle's height, and the hit point carries the rounding of the coordinates' magnitude.
// Below a ratio of 1000 both stay far inside the margin given here.
bool HitBox(const TTriangle& T, TAABB& ABox) {
    if (!IsFinite(T.A) || !IsFinite(T.B) || !IsFinite(T.C))
        return false;
    const TPoint3D ab = T.B - T.A, bc = T.C - T.B, ca = T.A - T.C;
    const double longest = std::max({Vectors::LengthSq(ab), Vectors::LengthSq(bc), Vectors::LengthSq(ca)});
    const double area2 = Vectors::Cross(ab, T.C - T.A).Length();
    if (!(area2 > 0) || !(longest < 1e3 * area2) || !std::isfinite(longest))
        return false;
    ABox = T.ToAABB();
    const float pad =
        1e-3f * float(std::sqrt(longest)) + 1e-5f * std::max({MaxAbs(T.A), MaxAbs(T.B), MaxAbs(T.C)});
    ABox = ABox.Inflate(pad);
    return true;
}

// The entry and exit parameters of the ray in four boxes at once; a lane's bit is set when the
// ray meets that box at a parameter >= 0. The reciprocals are finite, so no lane computes 0 * inf.
int Cross4(const TBVHPicking::TBox4& ABox, const float (&AStart)[3], const float (&AInverse)[3],
           float (&AEntry)[4]) {
#if defined(__SSE2__)
    __m128 entry = _mm_setzero_ps(), leave = _mm_set1_ps(Infinity);
    for (int k = 0; k < 3; ++k) {
        const __m128 s = _mm_set1_ps(AStart[k]), inv = _mm_set1_ps(AInverse[k]);
        const __m128 a = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(ABox.Lo[k]), s), inv);
        const __m128 b = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(ABox.Hi[k]), s), inv);
        entry = _mm_max_ps(entry, _mm_min_ps(a, b));
        leave = _mm_min_ps(leave, _mm_max_ps(a, b));
    }
    _mm_storeu_ps(AEntry, entry);
    return _mm_movemask_ps(_mm_cmple_ps(entry, leave));
#else
    int mask = 0;
    for (int j = 0; j < 4; ++j) {
        float entry = 0, leave = Infinity;
        for (int k = 0; k < 3; ++k) {
            const float a = (ABox.Lo[k][j] - AStart[k]) * AInverse[k],
                        b = (ABox.Hi[k][j] - AStart[k]) * AInverse[k];
            entry = std::max(entry, std::min(a, b));
            leave = std::min(leave, std::max(a, b));
        }
        AEntry[j] = entry;
        mask |= entry <= leave ? 1 << j : 0;
    }
    return mask;
#endif
}

} // namespace

// ---- the exact triangle test

TTriangleRayTest TTriangleRayTest::From(const TTriangle& ATriangle) {
    TTriangleRayTest r;
    const TPlane plane = ATriangle.ToPlane();
    r.Normal = plane.Normal;
    r.Distance = plane.Distance;
    r.A = ATriangle.A;
    r.B = ATriangle.B;
    r.C = ATriangle.C;
    return r;
}

bool TTriangleRayTest::PlaneHit(const TPoint3D& ANormal, float ADistance, const TRaycastData& ARay, float& AT,
                                TPoint3D& APoint) {
    // The steps of TPlane::Raycast.
    const float nd = Vectors::Dot(ARay.Dir, ANormal);
    const float pn = Vectors::Dot(ARay.Start, ANormal);
    if (!(nd < 0))
        return false;
    const float t = (ADistance - pn) / nd;
    if (!(t >= 0))
        return false;
    AT = t;
    APoint = ARay.Start + ARay.Dir * t;
    return true;
}

namespace {

void WalkSubtree(const TBVHNode& ANode, const TRaycastData& ARay, const TRayShear& AShear,
                 TNearestHit& ABest) {
    if (ANode.Bounds.Raycast(ARay) < 0)
        return;
    if (ANode.Children.empty()) {
        const auto& triangles = ANode.Geometry->Triangles;
        for (int32_t i = 0; i < ANode.NumTriangles; ++i) {
            const int32_t t = ANode.Triangles[size_t(i)];
            ABest.Try(triangles[size_t(t)], t, ARay, AShear);
        }
        return;
    }
    for (const auto& child : ANode.Children)
        WalkSubtree(child, ARay, AShear, ABest);
}

} // namespace

void TNearestHit::Try(const TTriangle& ATriangle, int32_t AIndex, const TRaycastData& ARay,
                      const TRayShear& AShear) {
    const TPlane plane = ATriangle.ToPlane();
    float t;
    TPoint3D q;
    if (!TTriangleRayTest::PlaneHit(plane.Normal, plane.Distance, ARay, t, q))
        return;
    const float d = ARay.Start.Distance(q);
    if (!Beats(d, AIndex) || !AShear.Inside(ATriangle.A, ATriangle.B, ATriangle.C))
        return;
    Take(d, AIndex, t, plane.Normal, q);
}

void TNearestHit::Try(const TTriangleRayTest& ATest, int32_t AIndex, const TRaycastData& ARay,
                      const TRayShear& AShear) {
    float t;
    TPoint3D q;
    if (!ATest.PlaneHit(ARay, t, q))
        return;
    const float d = ARay.Start.Distance(q);
    if (!Beats(d, AIndex) || !ATest.Inside(AShear))
        return;
    Take(d, AIndex, t, ATest.Normal, q);
}

bool RaycastSubtree(const TBVHNode& ANode, const TRaycastData& ARay, TRaycastResult& AResult) {
    if (!ANode.Bounds.Raycast(ARay, AResult))
        return false;
    AResult.Hit = false;
    if (!ANode.Geometry)
        return false;
    TNearestHit best;
    WalkSubtree(ANode, ARay, TRayShear::From(ARay.Start, ARay.Dir), best);
    if (best.Any)
        AResult = best.Result;
    return best.Any;
}

// ---- the hierarchy

namespace {

// One triangle's place while the hierarchy is built: its hit box and that box's centre.
struct TBuildItem {
    TAABB Box;
    TPoint3D Centre;
    int32_t Triangle;
};

// A node of the two-way tree the build makes before folding it four-wide: inner nodes name their
// two children, leaves a range of items.
struct TBuildNode {
    TAABB Box;
    int32_t Left = -1, Right = -1;
    int32_t Begin = 0, End = 0;
    bool Leaf() const { return Left < 0; }
};

constexpr int Bins = 16;
constexpr int LeafSize = 4;
// Below this depth a split falls back to halving the items, so no tree gets deeper than 64.
constexpr int MaxSahDepth = 32;

TAABB EmptyBox() {
    return {{Infinity, Infinity, Infinity}, {-Infinity, -Infinity, -Infinity}};
}

void Grow(TAABB& ABox, const TAABB& AOther) {
    ABox.Min = Vectors::Min(ABox.Min, AOther.Min);
    ABox.Max = Vectors::Max(ABox.Max, AOther.Max);
}

float HalfArea(const TAABB& ABox) {
    const TPoint3D d = ABox.Max - ABox.Min;
    return d.X * d.Y + d.X * d.Z + d.Y * d.Z;
}

class THierarchyBuilder {
public:
    explicit THierarchyBuilder(std::vector<TBuildItem>& AItems) : FItems(AItems) {
        FNodes.reserve(2 * AItems.size() / LeafSize + 2);
        FNodes.emplace_back();
        Split(0, 0, int32_t(AItems.size()), 0);
    }
    const std::vector<TBuildNode>& Nodes() const { return FNodes; }

private:
    void Split(int32_t ANode, int32_t ABegin, int32_t AEnd, int ADepth) {
        TAABB box = EmptyBox(), centres = EmptyBox();
        for (int32_t i = ABegin; i < AEnd; ++i) {
            Grow(box, FItems[size_t(i)].Box);
            Grow(centres, {FItems[size_t(i)].Centre, FItems[size_t(i)].Centre});
        }
        FNodes[size_t(ANode)].Box = box;
        FNodes[size_t(ANode)].Begin = ABegin;
        FNodes[size_t(ANode)].End = AEnd;
        if (AEnd - ABegin <= LeafSize)
            return;
        int32_t middle = ADepth < MaxSahDepth ? SahSplit(ABegin, AEnd, centres) : -1;
        if (middle <= ABegin || middle >= AEnd) {
            // No cost split (the centres coincide, or the tree is deep): halve along the widest axis.
            middle = ABegin + (AEnd - ABegin) / 2;
            const TPoint3D extent = centres.Max - centres.Min;
            const int axis = extent.X >= extent.Y && extent.X >= extent.Z ? 0 : extent.Y >= extent.Z ? 1 : 2;
            std::nth_element(FItems.begin() + ABegin, FItems.begin() + middle, FItems.begin() + AEnd,
                             [axis](const TBuildItem& a, const TBuildItem& b) {
                                 return Axis3(a.Centre, axis) < Axis3(b.Centre, axis);
                             });
        }
        const int32_t left = int32_t(FNodes.size());
        FNodes.emplace_back();
        FNodes.emplace_back();
        FNodes[size_t(ANode)].Left = left;
        FNodes[size_t(ANode)].Right = left + 1;
        Split(left, ABegin, middle, ADepth + 1);
        Split(left + 1, middle, AEnd, ADepth + 1);
    }

    // Sorts the items into the two halves of the least cost over sixteen bins per axis; the
    // index of the first item of the right half, or -1 when no split beats keeping them together.
    int32_t SahSplit(int32_t ABegin, int32_t AEnd, const TAABB& ACentres) {
        float bestCost = Infinity;
        int bestAxis = -1, bestBin = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const float lo = Axis3(ACentres.Min, axis), hi = Axis3(ACentres.Max, axis);
            if (!(hi > lo))
                continue;
            const float scale = Bins / (hi - lo);
            TAABB boxes[Bins];
            int32_t counts[Bins] = {};
            for (auto& b : boxes)
                b = EmptyBox();
            for (int32_t i = ABegin; i < AEnd; ++i) {
                const int bin = BinOf(Axis3(FItems[size_t(i)].Centre, axis), lo, scale);
                ++counts[bin];
                Grow(boxes[bin], FItems[size_t(i)].Box);
            }
            // Sweep from the right, then from the left: the cost of each boundary.
            float rightArea[Bins];
            int32_t rightCount[Bins];
            TAABB acc = EmptyBox();
            int32_t n = 0;
            for (int b = Bins - 1; b > 0; --b) {
                Grow(acc, boxes[b]);
                n += counts[b];
                rightArea[b] = n ? HalfArea(acc) : 0.0f;
                rightCount[b] = n;
            }
            acc = EmptyBox();
            n = 0;
            for (int b = 1; b < Bins; ++b) {
                Grow(acc, boxes[b - 1]);
                n += counts[b - 1];
                if (n == 0 || rightCount[b] == 0)
                    continue;
                const float cost = HalfArea(acc) * float(n) + rightArea[b] * float(rightCount[b]);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = axis;
                    bestBin = b;
                }
            }
        }
        if (bestAxis < 0)
            return -1;
        const float lo = Axis3(ACentres.Min, bestAxis), hi = Axis3(ACentres.Max, bestAxis);
        const float scale = Bins / (hi - lo);
        const auto middle =
            std::partition(FItems.begin() + ABegin, FItems.begin() + AEnd, [&](const TBuildItem& t) {
                return BinOf(Axis3(t.Centre, bestAxis), lo, scale) < bestBin;
            });
        return int32_t(middle - FItems.begin());
    }

    static int BinOf(float AValue, float ALo, float AScale) {
        return std::clamp(int((AValue - ALo) * AScale), 0, Bins - 1);
    }

    std::vector<TBuildItem>& FItems;
    std::vector<TBuildNode> FNodes;
};

void SetLane(TBVHPicking::TTriangle4& ABlock, int ALane, const TTriangleRayTest& ATest, int32_t AIndex) {
    const TPoint3D* corners[3] = {&ATest.A, &ATest.B, &ATest.C};
    for (int k = 0; k < 3; ++k) {
        ABlock.Normal[k][ALane] = Axis3(ATest.Normal, k);
        for (int c = 0; c < 3; ++c)
            ABlock.Corner[c][k][ALane] = Axis3(*corners[c], k);
    }
    ABlock.Distance[ALane] = ATest.Distance;
    ABlock.Index[ALane] = AIndex;
}

TTriangleRayTest GetLane(const TBVHPicking::TTriangle4& ABlock, int ALane) {
    TTriangleRayTest r;
    TPoint3D* corners[3] = {&r.A, &r.B, &r.C};
    for (int c = 0; c < 3; ++c)
        *corners[c] = {ABlock.Corner[c][0][ALane], ABlock.Corner[c][1][ALane], ABlock.Corner[c][2][ALane]};
    r.Normal = {ABlock.Normal[0][ALane], ABlock.Normal[1][ALane], ABlock.Normal[2][ALane]};
    r.Distance = ABlock.Distance[ALane];
    return r;
}

// Folds the two-way tree four-wide: each node takes the children of its largest inner children
// until it has four.
class THierarchyFolder {
public:
    THierarchyFolder(const std::vector<TBuildNode>& ANodes, const std::vector<TBuildItem>& AItems,
                     const TBVHGeometry& AGeometry, std::vector<TBVHPicking::TBox4>& ABoxes,
                     std::vector<TBVHPicking::TTriangle4>& ABlocks)
        : FNodes(ANodes), FItems(AItems), FGeometry(AGeometry), FBoxes(ABoxes), FBlocks(ABlocks) {}

    int32_t Fold(int32_t ANode) {
        int32_t children[4];
        int n = 0;
        if (FNodes[size_t(ANode)].Leaf()) {
            children[n++] = ANode;
        } else {
            children[n++] = FNodes[size_t(ANode)].Left;
            children[n++] = FNodes[size_t(ANode)].Right;
            while (n < 4) {
                int widest = -1;
                float area = -1;
                for (int j = 0; j < n; ++j) {
                    const TBuildNode& c = FNodes[size_t(children[j])];
                    if (!c.Leaf() && HalfArea(c.Box) > area) {
                        area = HalfArea(c.Box);
                        widest = j;
                    }
                }
                if (widest < 0)
                    break;
                const TBuildNode& c = FNodes[size_t(children[widest])];
                children[widest] = c.Left;
                children[n++] = c.Right;
            }
        }
        const int32_t slot = int32_t(FBoxes.size());
        FBoxes.emplace_back();
        for (int j = 0; j < 4; ++j) {
            TBVHPicking::TBox4& box = FBoxes[size_t(slot)];
            const bool used = j < n;
            for (int k = 0; k < 3; ++k) {
                box.Lo[k][j] = used ? Axis3(FNodes[size_t(children[j])].Box.Min, k) : 0.0f;
                box.Hi[k][j] = used ? Axis3(FNodes[size_t(children[j])].Box.Max, k) : 0.0f;
            }
            box.Kind[j] = -1;
            box.Child[j] = 0;
            if (!used)
                continue;
            const TBuildNode& c = FNodes[size_t(children[j])];
            const int32_t child = c.Leaf() ? Leaf(c) : Fold(children[j]);
            // The fold below may have grown the array: the slot is looked up again.
            FBoxes[size_t(slot)].Kind[j] = c.Leaf() ? 1 : 0;
            FBoxes[size_t(slot)].Child[j] = child;
        }
        return slot;
    }

private:
    int32_t Leaf(const TBuildNode& ANode) {
        TBVHPicking::TTriangle4 block{};
        for (int lane = 0; lane < 4; ++lane)
            block.Index[lane] = -1;
        for (int32_t i = ANode.Begin; i < ANode.End; ++i) {
            const int32_t t = FItems[size_t(i)].Triangle;
            SetLane(block, int(i - ANode.Begin), TTriangleRayTest::From(FGeometry.Triangles[size_t(t)]), t);
        }
        FBlocks.push_back(block);
        return int32_t(FBlocks.size() - 1);
    }

    const std::vector<TBuildNode>& FNodes;
    const std::vector<TBuildItem>& FItems;
    const TBVHGeometry& FGeometry;
    std::vector<TBVHPicking::TBox4>& FBoxes;
    std::vector<TBVHPicking::TTriangle4>& FBlocks;
};

} // namespace

struct TBVHPicking::TRayFrame {
    const TRaycastData& Ray;
    TRayShear Shear;
    float Start[3];
    float Inverse[3]; // 1 / direction, kept finite
    float Length;     // |direction|: entry parameters times this are distances
};

TBVHPicking::TBVHPicking(const TBVHGeometry& AGeometry) : FRoot(AGeometry.Accelerator.get()) {
    if (!FRoot)
        return;
    std::vector<TBuildItem> items;
    items.reserve(AGeometry.Triangles.size());
    for (int32_t t = 0; t < int32_t(AGeometry.Triangles.size()); ++t) {
        const TTriangle& triangle = AGeometry.Triangles[size_t(t)];
        // A triangle without a plane normal (no area, or a NaN corner) is met by no ray.
        const TPoint3D normal = triangle.ToPlane().Normal;
        if ((normal.X == 0 && normal.Y == 0 && normal.Z == 0) || !IsFinite(normal))
            continue;
        TAABB box;
        if (HitBox(triangle, box))
            items.push_back({box, box.GetPosition(), t});
        else
            FLoose.push_back({TTriangleRayTest::From(triangle), t});
    }
    if (items.empty())
        return;
    const THierarchyBuilder tree(items);
    FBlocks.reserve(tree.Nodes().size() / 2 + 1);
    FBoxes.reserve(tree.Nodes().size() / 3 + 1);
    FBoxRoot = THierarchyFolder(tree.Nodes(), items, AGeometry, FBoxes, FBlocks).Fold(0);
}

bool TBVHPicking::Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const {
    if (!FRoot->Bounds.Raycast(ARay, AResult))
        return false;
    AResult.Hit = false;
    const float length = ARay.Dir.Length();
    if (!IsFinite(ARay.Start) || !(length > 0) || !std::isfinite(length))
        return RaycastSubtree(*FRoot, ARay, AResult);
    TRayFrame frame{
        ARay, TRayShear::From(ARay.Start, ARay.Dir), {ARay.Start.X, ARay.Start.Y, ARay.Start.Z}, {}, length};
    const float dir[3] = {ARay.Dir.X, ARay.Dir.Y, ARay.Dir.Z};
    for (int k = 0; k < 3; ++k) {
        const float inv = 1.0f / dir[k];
        frame.Inverse[k] = std::isfinite(inv) ? inv : std::copysign(1e30f, dir[k]);
    }
    TNearestHit best;
    // The distance of a point carries the rounding of the start's coordinates.
    best.Slack = 1e-5f * MaxAbs(ARay.Start);
    for (const auto& loose : FLoose)
        best.Try(loose.Test, loose.Index, ARay, frame.Shear);
    if (FBoxRoot >= 0) {
        struct TItem {
            int32_t Child;
            int32_t Kind;
            float Entry;
        };
        // Each level pushes at most three more than it takes, and no tree is deeper than 64.
        TItem stack[256];
        int top = 0;
        stack[top++] = {FBoxRoot, 0, 0.0f};
        while (top > 0) {
            const TItem item = stack[--top];
            if (item.Entry * frame.Length > best.Limit())
                continue;
            if (item.Kind > 0) {
                TestBlock(FBlocks[size_t(item.Child)], frame, best);
                continue;
            }
            const TBox4& node = FBoxes[size_t(item.Child)];
            float entry[4];
            const int mask = Cross4(node, frame.Start, frame.Inverse, entry);
            // The lanes hit, farthest pushed first so the nearest is taken next.
            TItem hit[4];
            int n = 0;
            for (int j = 0; j < 4; ++j) {
                if (!(mask & (1 << j)) || node.Kind[j] < 0)
                    continue;
                int at = n++;
                for (; at > 0 && hit[at - 1].Entry < entry[j]; --at)
                    hit[at] = hit[at - 1];
                hit[at] = {node.Child[j], node.Kind[j], entry[j]};
            }
            for (int j = 0; j < n; ++j)
                stack[top++] = hit[j];
        }
    }
    if (best.Any)
        AResult = best.Result;
    return best.Any;
}

// The plane and edge steps of the exact test for four triangles at once, in the same order on the
// same floats; a lane whose edge functions agree in sign (a zero agreeing with either) gets the
// exact test, which breaks the ties.
void TBVHPicking::TestBlock(const TTriangle4& ABlock, const TRayFrame& ARay, TNearestHit& ABest) const {
    int candidates;
#if defined(__SSE2__)
    const __m128 sx = _mm_set1_ps(ARay.Start[0]), sy = _mm_set1_ps(ARay.Start[1]),
                 sz = _mm_set1_ps(ARay.Start[2]);
    const __m128 dx = _mm_set1_ps(ARay.Ray.Dir.X), dy = _mm_set1_ps(ARay.Ray.Dir.Y),
                 dz = _mm_set1_ps(ARay.Ray.Dir.Z);
    auto dot = [](__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
    };
    const __m128 nx = _mm_load_ps(ABlock.Normal[0]), ny = _mm_load_ps(ABlock.Normal[1]),
                 nz = _mm_load_ps(ABlock.Normal[2]);
    const __m128 nd = dot(dx, dy, dz, nx, ny, nz);
    const __m128 pn = dot(sx, sy, sz, nx, ny, nz);
    const __m128 t = _mm_div_ps(_mm_sub_ps(_mm_load_ps(ABlock.Distance), pn), nd);
    __m128 pass = _mm_and_ps(_mm_cmplt_ps(nd, _mm_setzero_ps()), _mm_cmpge_ps(t, _mm_setzero_ps()));
    if (_mm_movemask_ps(pass) == 0)
        return;
    const __m128 qx = _mm_add_ps(sx, _mm_mul_ps(dx, t)), qy = _mm_add_ps(sy, _mm_mul_ps(dy, t)),
                 qz = _mm_add_ps(sz, _mm_mul_ps(dz, t));
    const __m128 ex = _mm_sub_ps(qx, sx), ey = _mm_sub_ps(qy, sy), ez = _mm_sub_ps(qz, sz);
    const __m128 d = _mm_sqrt_ps(dot(ex, ey, ez, ex, ey, ez));
    pass = _mm_and_ps(pass, _mm_cmple_ps(d, _mm_set1_ps(ABest.Limit())));
    if (_mm_movemask_ps(pass) == 0)
        return;
    // The corners in the ray's cross plane, as TRayShear::Project makes them.
    const TRayShear& shear = ARay.Shear;
    const __m128 kx = _mm_set1_ps(ARay.Start[shear.Kx]), ky = _mm_set1_ps(ARay.Start[shear.Ky]),
                 kz = _mm_set1_ps(ARay.Start[shear.Kz]);
    const __m128 shx = _mm_set1_ps(shear.Sx), shy = _mm_set1_ps(shear.Sy);
    __m128 px[3], py[3];
    for (int c = 0; c < 3; ++c) {
        const __m128 rx = _mm_sub_ps(_mm_load_ps(ABlock.Corner[c][shear.Kx]), kx),
                     ry = _mm_sub_ps(_mm_load_ps(ABlock.Corner[c][shear.Ky]), ky),
                     rz = _mm_sub_ps(_mm_load_ps(ABlock.Corner[c][shear.Kz]), kz);
        px[c] = _mm_sub_ps(rx, _mm_mul_ps(shx, rz));
        py[c] = _mm_sub_ps(ry, _mm_mul_ps(shy, rz));
    }
    const __m128 zero = _mm_setzero_ps();
    __m128 positive = pass, negative = pass;
    for (int c = 0; c < 3; ++c) {
        // The edge (B, C), (C, A), (A, B) for c = 0, 1, 2.
        const int p = (c + 1) % 3, q = (c + 2) % 3;
        const __m128 e = _mm_sub_ps(_mm_mul_ps(px[p], py[q]), _mm_mul_ps(py[p], px[q]));
        positive = _mm_and_ps(positive, _mm_cmpge_ps(e, zero));
        negative = _mm_and_ps(negative, _mm_cmple_ps(e, zero));
    }
    candidates = _mm_movemask_ps(_mm_or_ps(positive, negative));
#else
    candidates = 0xF;
#endif
    for (int lane = 0; lane < 4; ++lane)
        if (candidates & (1 << lane) && ABlock.Index[lane] >= 0)
            ABest.Try(GetLane(ABlock, lane), ABlock.Index[lane], ARay.Ray, ARay.Shear);
}

} // namespace Vantrel
