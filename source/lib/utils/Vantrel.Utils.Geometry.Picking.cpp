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

// Morton code of a point in ABounds, ten bits per axis.
uint32_t MortonCode(const TPoint3D& AP, const TAABB& ABounds) {
    auto spread = [](uint32_t v) {
        v = (v | (v << 16)) & 0x030000FF;
        v = (v | (v << 8)) & 0x0300F00F;
        v = (v | (v << 4)) & 0x030C30C3;
        v = (v | (v << 2)) & 0x09249249;
        return v;
    };
    auto cell = [](float v, float lo, float hi) {
        const float f = hi > lo ? (v - lo) / (hi - lo) : 0.0f;
        return uint32_t(std::clamp(f, 0.0f, 1.0f) * 1023.0f);
    };
    return spread(cell(AP.X, ABounds.Min.X, ABounds.Max.X)) |
           (spread(cell(AP.Y, ABounds.Min.Y, ABounds.Max.Y)) << 1) |
           (spread(cell(AP.Z, ABounds.Min.Z, ABounds.Max.Z)) << 2);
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
    // The same terms, in the same order, as TTriangle::Barycentric.
    const TPoint3D ab = r.B - r.A, ac = r.C - r.A, bc = r.C - r.B, cb = r.B - r.C, ca = r.A - r.C;
    r.Axis[0] = ab - Project(ab, cb);
    r.Denominator[0] = Vectors::Dot(r.Axis[0], ab);
    r.Axis[1] = bc - Project(bc, ac);
    r.Denominator[1] = Vectors::Dot(r.Axis[1], bc);
    r.Axis[2] = ca - Project(ca, ab);
    r.Denominator[2] = Vectors::Dot(r.Axis[2], ca);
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

bool TTriangleRayTest::Inside(const TPoint3D& AP) const {
    const float u = 1 - Vectors::Dot(Axis[0], AP - A) / Denominator[0];
    const float v = 1 - Vectors::Dot(Axis[1], AP - B) / Denominator[1];
    const float w = 1 - Vectors::Dot(Axis[2], AP - C) / Denominator[2];
    auto inside = [](float x) { return x >= 0 && x <= 1; };
    return inside(u) && inside(v) && inside(w);
}

namespace {

void WalkSubtree(const TBVHNode& ANode, const TRaycastData& ARay, TNearestHit& ABest) {
    if (ANode.Bounds.Raycast(ARay) < 0)
        return;
    if (ANode.Children.empty()) {
        const auto& triangles = ANode.Geometry->Triangles;
        for (int32_t i = 0; i < ANode.NumTriangles; ++i) {
            const int32_t t = ANode.Triangles[size_t(i)];
            ABest.Try(triangles[size_t(t)], t, ARay);
        }
        return;
    }
    for (const auto& child : ANode.Children)
        WalkSubtree(child, ARay, ABest);
}

} // namespace

void TNearestHit::Try(const TTriangle& ATriangle, int32_t AIndex, const TRaycastData& ARay) {
    const TPlane plane = ATriangle.ToPlane();
    float t;
    TPoint3D q;
    if (!TTriangleRayTest::PlaneHit(plane.Normal, plane.Distance, ARay, t, q))
        return;
    const float d = ARay.Start.Distance(q);
    if (!Beats(d, AIndex) || !TTriangleRayTest::From(ATriangle).Inside(q))
        return;
    Take(d, AIndex, t, plane.Normal, q);
}

void TNearestHit::Try(const TTriangleRayTest& ATest, int32_t AIndex, const TRaycastData& ARay) {
    float t;
    TPoint3D q;
    if (!ATest.PlaneHit(ARay, t, q))
        return;
    const float d = ARay.Start.Distance(q);
    if (!Beats(d, AIndex) || !ATest.Inside(q))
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
    WalkSubtree(ANode, ARay, best);
    if (best.Any)
        AResult = best.Result;
    return best.Any;
}

// ---- the packed octree

struct TBVHPicking::TRayFrame {
    const TRaycastData& Ray;
    float Start[3];
    float Inverse[3]; // 1 / direction, kept finite
    float Length;     // |direction|: entry parameters times this are distances
};

TBVHPicking::TBVHPicking(const TBVHGeometry& AGeometry) : FRoot(AGeometry.Accelerator.get()) {
    if (!FRoot)
        return;
    // Sized up front: the entries are large, and growing would copy them over and over.
    size_t nodes = 0, entries = 0;
    std::vector<const TBVHNode*> stack{FRoot};
    while (!stack.empty()) {
        const TBVHNode* node = stack.back();
        stack.pop_back();
        ++nodes;
        entries += size_t(node->NumTriangles);
        for (const auto& child : node->Children)
            stack.push_back(&child);
    }
    FOctants.reserve(nodes);
    FTriangles.reserve(entries);
    FOctants.resize(1);
    Pack(*FRoot, AGeometry, 0);
}

void TBVHPicking::Pack(const TBVHNode& ANode, const TBVHGeometry& AGeometry, int32_t ASlot) {
    FOctants[size_t(ASlot)].Bounds = ANode.Bounds;
    if (!ANode.Children.empty()) {
        // Siblings sit next to each other, so a node keeps only the first one's index.
        const int32_t first = int32_t(FOctants.size());
        FOctants[size_t(ASlot)].FirstChild = first;
        FOctants.resize(FOctants.size() + ANode.Children.size());
        for (size_t k = 0; k < ANode.Children.size(); ++k)
            Pack(ANode.Children[k], AGeometry, first + int32_t(k));
        return;
    }
    std::vector<int32_t> boxed;
    const int32_t looseBegin = int32_t(FTriangles.size());
    for (int32_t i = 0; i < ANode.NumTriangles; ++i) {
        const int32_t t = ANode.Triangles[size_t(i)];
        TAABB box;
        if (HitBox(AGeometry.Triangles[size_t(t)], box))
            boxed.push_back(t);
        else
            FTriangles.push_back({TTriangleRayTest::From(AGeometry.Triangles[size_t(t)]), t});
    }
    const int32_t looseEnd = int32_t(FTriangles.size());
    const int32_t boxRoot = boxed.empty() ? -1 : BuildBoxes(boxed, AGeometry, ANode.Bounds);
    TOctant& leaf = FOctants[size_t(ASlot)];
    leaf.LooseBegin = looseBegin;
    leaf.LooseEnd = looseEnd;
    leaf.BoxRoot = boxRoot;
}

int32_t TBVHPicking::BuildBoxes(std::vector<int32_t>& ATriangles, const TBVHGeometry& AGeometry,
                                const TAABB& ABounds) {
    // Triangles near each other in space end up near each other in the list.
    std::vector<std::pair<uint32_t, int32_t>> order;
    order.reserve(ATriangles.size());
    for (int32_t t : ATriangles)
        order.emplace_back(MortonCode(AGeometry.Triangles[size_t(t)].Center(), ABounds), t);
    std::sort(order.begin(), order.end());

    struct TItem {
        TAABB Box;
        int32_t Child;
        int32_t Count;
    };
    std::vector<TItem> items;
    const int32_t first = int32_t(FTriangles.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const TTriangle& triangle = AGeometry.Triangles[size_t(order[i].second)];
        TAABB box;
        HitBox(triangle, box);
        FTriangles.push_back({TTriangleRayTest::From(triangle), order[i].second});
        if (i % 4 == 0)
            items.push_back({box, first + int32_t(i), 0});
        else
            items.back().Box = items.back().Box.Combine(box);
        ++items.back().Count;
    }
    // Four items under one node, level by level, until one node holds everything.
    do {
        std::vector<TItem> parents;
        for (size_t i = 0; i < items.size(); i += 4) {
            TBox4 node{};
            TAABB all = items[i].Box;
            for (size_t j = 0; j < 4; ++j) {
                const bool used = i + j < items.size();
                const TItem item = used ? items[i + j] : TItem{{}, 0, -1};
                const float lo[3] = {item.Box.Min.X, item.Box.Min.Y, item.Box.Min.Z};
                const float hi[3] = {item.Box.Max.X, item.Box.Max.Y, item.Box.Max.Z};
                for (int k = 0; k < 3; ++k) {
                    node.Lo[k][j] = used ? lo[k] : 0.0f;
                    node.Hi[k][j] = used ? hi[k] : 0.0f;
                }
                node.Child[j] = item.Child;
                node.Count[j] = item.Count;
                if (used)
                    all = all.Combine(item.Box);
            }
            parents.push_back({all, int32_t(FBoxes.size()), 0});
            FBoxes.push_back(node);
        }
        items = std::move(parents);
    } while (items.size() > 1);
    return items.front().Child;
}

bool TBVHPicking::Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const {
    if (!FRoot->Bounds.Raycast(ARay, AResult))
        return false;
    AResult.Hit = false;
    const float length = ARay.Dir.Length();
    if (!IsFinite(ARay.Start) || !(length > 0) || !std::isfinite(length))
        return RaycastSubtree(*FRoot, ARay, AResult);
    TRayFrame frame{ARay, {ARay.Start.X, ARay.Start.Y, ARay.Start.Z}, {}, length};
    const float dir[3] = {ARay.Dir.X, ARay.Dir.Y, ARay.Dir.Z};
    for (int k = 0; k < 3; ++k) {
        const float inv = 1.0f / dir[k];
        frame.Inverse[k] = std::isfinite(inv) ? inv : std::copysign(1e30f, dir[k]);
    }
    TNearestHit best;
    // The distance of a point carries the rounding of the start's coordinates.
    best.Slack = 1e-5f * MaxAbs(ARay.Start);
    Walk(0, frame, best);
    if (best.Any)
        AResult = best.Result;
    return best.Any;
}

void TBVHPicking::Walk(int32_t AOctant, const TRayFrame& ARay, TNearestHit& ABest) const {
    const TOctant& octant = FOctants[size_t(AOctant)];
    if (octant.FirstChild < 0) {
        for (int32_t i = octant.LooseBegin; i < octant.LooseEnd; ++i)
            ABest.Try(FTriangles[size_t(i)].Test, FTriangles[size_t(i)].Index, ARay.Ray);
        if (octant.BoxRoot >= 0)
            WalkBoxes(octant.BoxRoot, ARay, ABest);
        return;
    }
    // The children the ray enters (the same box cast as the tree's), nearest entry first.
    struct TVisit {
        float Entry;
        int32_t Octant;
    };
    TVisit visits[8];
    int count = 0;
    for (int32_t k = 0; k < 8; ++k) {
        const TAABB& box = FOctants[size_t(octant.FirstChild + k)].Bounds;
        const float t = box.Raycast(ARay.Ray);
        if (!(t >= 0))
            continue;
        const float entry = box.Contains(ARay.Ray.Start) ? 0.0f : t;
        int at = count++;
        for (; at > 0 && visits[at - 1].Entry > entry; --at)
            visits[at] = visits[at - 1];
        visits[at] = {entry, octant.FirstChild + k};
    }
    for (int i = 0; i < count; ++i) {
        if (visits[i].Entry * ARay.Length > ABest.Limit())
            break;
        Walk(visits[i].Octant, ARay, ABest);
    }
}

void TBVHPicking::WalkBoxes(int32_t ARoot, const TRayFrame& ARay, TNearestHit& ABest) const {
    struct TItem {
        int32_t Child;
        int32_t Count;
        float Entry;
    };
    // Each level pushes at most three siblings; 32-bit indices give at most 16 levels.
    TItem stack[64];
    int top = 0;
    stack[top++] = {ARoot, 0, 0.0f};
    while (top > 0) {
        const TItem item = stack[--top];
        if (item.Entry * ARay.Length > ABest.Limit())
            continue;
        if (item.Count > 0) {
            for (int32_t i = item.Child; i < item.Child + item.Count; ++i)
                ABest.Try(FTriangles[size_t(i)].Test, FTriangles[size_t(i)].Index, ARay.Ray);
            continue;
        }
        const TBox4& node = FBoxes[size_t(item.Child)];
        float entry[4];
        const int mask = Cross4(node, ARay.Start, ARay.Inverse, entry);
        // The lanes hit, farthest pushed first so the nearest is taken next.
        TItem hit[4];
        int n = 0;
        for (int j = 0; j < 4; ++j) {
            if (!(mask & (1 << j)) || node.Count[j] < 0)
                continue;
            int at = n++;
            for (; at > 0 && hit[at - 1].Entry < entry[j]; --at)
                hit[at] = hit[at - 1];
            hit[at] = {node.Child[j], node.Count[j], entry[j]};
        }
        for (int j = 0; j < n; ++j)
            stack[top++] = hit[j];
    }
}

} // namespace Vantrel
