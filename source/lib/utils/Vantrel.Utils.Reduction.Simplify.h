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

// The check a collapse makes on each triangle around a moving vertex, with AU1 and AU2 the
// differences from the vertex's new position to the triangle's other two corners and ANormal the
// triangle's unit normal. FlipsTriangle states it on the unit directions d1, d2: the corners line
// up (|d1·d2| > 0.999) or the triangle turns away ((d1×d2 made unit)·n < 0.2). QuickFlipAnswer
// works it out from the differences alone, as the collapse loop does first: Flips or Keeps where
// that is FlipsTriangle's answer, Unsure where the result lies too close to a bound to tell
// without the unit directions.
enum class TFlipAnswer { Flips, Keeps, Unsure };
bool FlipsTriangle(const Platform::TPoint3D& AU1, const Platform::TPoint3D& AU2,
                   const Platform::TPoint3D& ANormal);
TFlipAnswer QuickFlipAnswer(const Platform::TPoint3D& AU1, const Platform::TPoint3D& AU2,
                            const Platform::TPoint3D& ANormal);

// Divides every position by the largest extent of their bounding box (unless that is 0 or 1) and
// returns that extent.
double NormalizeMesh(Platform::TVertexBuffer& ABuffer);

// Multiplies the position by AScale unless AScale is exactly 1.
void ScaleVertex(Platform::TPoint3D& APosition, double AScale);

} // namespace Vantrel
