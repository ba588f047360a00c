// The ray test of one triangle with its plane worked out beforehand, and the
// hierarchy over a geometry's triangles that its ray queries walk.
//
// Every ray query answers what a scan of all triangles answers: the front-face hit nearest to the
// ray's start, and among equally near hits the one of the lowest triangle index. The test is
// watertight: a ray through an edge or corner that triangles share meets exactly one of them. The hierarchy
// only decides which triangles need the exact test; the test itself is the one TTriangle::Raycast
// runs, so the floats of an answer are the same bit for bit.
#pragma once

#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "platform/runtime/Platform.RayShear.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace Vantrel {

// The ray's cross plane and the edge-function test of one triangle, shared with the platform's
// mesh picking.
using Platform::TRayShear;

// The ray test of TTriangle::Raycast, split where a caller decides whether a plane hit can still
// matter before it pays for the edge test.
struct TTriangleRayTest {
    TPoint3D Normal; // the plane of TTriangle::ToPlane
    float Distance = 0;
    TPoint3D A, B, C;

    static TTriangleRayTest From(const TTriangle& ATriangle);
    // Where the ray meets the plane from its front side (parameter and point); false for a ray
    // along or behind the plane.
    static bool PlaneHit(const TPoint3D& ANormal, float ADistance, const TRaycastData& ARay, float& AT,
                         TPoint3D& APoint);
    bool PlaneHit(const TRaycastData& ARay, float& AT, TPoint3D& APoint) const {
        return PlaneHit(Normal, Distance, ARay, AT, APoint);
    }
    // Whether the ray passes through the triangle (TRayShear::Inside: of the triangles sharing an
    // edge or corner, exactly one takes a ray through it).
    bool Inside(const TRayShear& ARay) const { return ARay.Inside(A, B, C); }
};

// The nearest hit so far under the scan's rule: nearer wins, and as near with a lower triangle
// index (a ray through a shared edge or corner meets several triangles at one distance).
struct TNearestHit {
    float Distance = std::numeric_limits<float>::infinity();
    int32_t Index = 0;
    bool Any = false;
    TRaycastResult Result;
    // Part of the pruning margin that does not shrink with the distance (see Limit).
    float Slack = 0;

    bool Beats(float ADistance, int32_t AIndex) const {
        return ADistance < Distance || (Any && ADistance == Distance && AIndex < Index);
    }
    void Take(float ADistance, int32_t AIndex, float AT, const TPoint3D& ANormal, const TPoint3D& APoint) {
        Distance = ADistance;
        Index = AIndex;
        Any = true;
        Result = {AT, ANormal, true, APoint};
    }
    // A box whose entry lies beyond this distance holds no hit that could still win; the margin
    // covers the rounding of the entry and of the distance. A NaN never prunes.
    float Limit() const { return Distance + Distance * 1e-5f + Slack; }
    // The exact test of one triangle: the plane first, the edges only for a hit that could win.
    void Try(const TTriangle& ATriangle, int32_t AIndex, const TRaycastData& ARay, const TRayShear& AShear);
    void Try(const TTriangleRayTest& ATest, int32_t AIndex, const TRaycastData& ARay,
             const TRayShear& AShear);
};

// Ray query of a subtree without the packed form: the leaves the ray enters, every listed
// triangle tested. Fills AResult as TBVHNode::Raycast does.
bool RaycastSubtree(const TBVHNode& ANode, const TRaycastData& ARay, TRaycastResult& AResult);

// A built octree laid out for ray queries: one bounding-volume hierarchy over all triangles, split
// top down where the surface-area cost of the two halves is least (binned), then folded into
// nodes of four boxes that one ray tests together. Its leaves hold up to four triangles side by
// side; a four-wide test of their planes and edges picks the few that get the exact test.
class TBVHPicking {
public:
    // AGeometry's accelerator must be built; the packed form copies what it needs.
    explicit TBVHPicking(const TBVHGeometry& AGeometry);

    // The octree root this form was made from.
    const TBVHNode* Root() const { return FRoot; }
    bool Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const;

    // Four child boxes side by side per axis, so that one ray tests them together.
    struct alignas(16) TBox4 {
        float Lo[3][4];
        float Hi[3][4];
        int32_t Child[4]; // an inner box node, or a block of triangles
        int32_t Kind[4];  // 0: inner node; 1: block of triangles; -1: unused lane
    };
    // Up to four triangles' exact tests side by side; an unused lane has a zero normal, which no
    // ray meets from the front.
    struct alignas(16) TTriangle4 {
        float Normal[3][4];
        float Distance[4];
        float Corner[3][3][4]; // A, B, C
        int32_t Index[4];
    };
    struct TTriangleEntry {
        TTriangleRayTest Test;
        int32_t Index = 0;
    };

private:
    struct TRayFrame;
    void TestBlock(const TTriangle4& ABlock, const TRayFrame& ARay, TNearestHit& ABest) const;

    const TBVHNode* FRoot = nullptr;
    int32_t FBoxRoot = -1;
    std::vector<TBox4> FBoxes;
    std::vector<TTriangle4> FBlocks;
    // Triangles too thin for a box around them to be trusted: tested by every ray.
    std::vector<TTriangleEntry> FLoose;
};

} // namespace Vantrel
