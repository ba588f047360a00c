// Merging of vertices that coincide or lie within a radius of each other.
#pragma once

#include "platform/scene3d/Platform.MeshData.h"

namespace Vantrel {

// Nothing for a negative radius; otherwise ClusterVertex, logging the vertex counts when they
// changed.
void UnifyVertices(Platform::TMeshData& AMesh, float ARadius);

// Merges vertices (more than 2 needed, radius >= 0): with radius 0 those with identical positions,
// otherwise those within ARadius of a cluster's first vertex in Z order, which then sit at the
// cluster's mean. A merged vertex keeps the attributes of its cluster's first vertex. Triangles
// are remapped; those that collapse or name no vertex are dropped.
void ClusterVertex(Platform::TMeshData& AMesh, float ARadius);

} // namespace Vantrel
