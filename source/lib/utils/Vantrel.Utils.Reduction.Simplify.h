// Edge-collapse mesh simplification driven by quadric error metrics. Passes collapse every edge
// whose error lies under a threshold that grows with the pass number, so no priority queue is
// kept. A vertex is a fixed-size item whose first 12 bytes are its position; the other bytes of
// the item travel with it unchanged.
#pragma once

#include "platform/scene3d/Platform.MeshData.h"

#include <cstdint>

namespace Vantrel {

// Reduces AMesh towards ATarget triangles. Does nothing unless the mesh has at least 5 triangles
// and 5 vertices and 4 <= ATarget <= the triangle count. With AResize the positions are scaled
// into the unit box while collapsing (the thresholds are absolute) and scaled back afterwards.
// Triangles whose indices name no vertex are dropped.
void SimplifyMesh(Platform::TMeshData& AMesh, int32_t ATarget, double AAggressiveness, bool AResize);

// Collapses only edges of zero error, until a pass finds none.
void SimplifyMeshLossless(Platform::TMeshData& AMesh);

// Divides every position by the largest extent of their bounding box (unless that is 0 or 1) and
// returns that extent.
double NormalizeMesh(Platform::TVertexBuffer& ABuffer);

// Multiplies the position by AScale unless AScale is exactly 1.
void ScaleVertex(Platform::TPoint3D& APosition, double AScale);

} // namespace Vantrel
