// The watertight ray-triangle test shared by every picker: a ray seen from its own start, with
// each triangle's corners projected into the ray's cross plane and the signs of the three edge
// functions deciding whether the ray passes through.
#pragma once

#include "platform/runtime/Platform.Types3D.h"

namespace Platform {

// A ray seen from its own start: the axis it runs most along (Kz) and a shear that takes the other
// two (Kx, Ky) to a plane across it. A corner's place in that plane, and so the sign of each edge
// function, depends only on the corner and the ray, so two triangles that share an edge compute
// exactly opposite values for it: no ray slips between them.
struct TRayShear {
    TPoint3D Start;
    int Kx = 0, Ky = 1, Kz = 2;
    float Sx = 0, Sy = 0;

    static TRayShear From(const TPoint3D& AStart, const TPoint3D& ADir);
    // The corner in the ray's cross plane, relative to the start.
    void Project(const TPoint3D& AP, float& AX, float& AY) const;
    // Whether the ray passes through the triangle (from either face), decided by the signs of its
    // three edge functions in the cross plane. A ray exactly on an edge (or a corner) is decided as
    // if its start were moved by an infinitely small step along the plane's first axis, then its
    // second: of the triangles sharing that edge or corner, exactly one takes the ray (when their
    // projections do not overlap). A NaN misses.
    bool Inside(const TPoint3D& AA, const TPoint3D& AB, const TPoint3D& AC) const;
    // The sign of the edge function of (AP, AQ) at the ray, with the tie-break above: 1, -1, or 0
    // for an edge of no length in the cross plane (or a NaN).
    static int EdgeSign(float APx, float APy, float AQx, float AQy);
};

} // namespace Platform
