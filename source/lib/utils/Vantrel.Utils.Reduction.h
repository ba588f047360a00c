// Mesh decimation: vertex unification, index clean-ups and quadric simplification in one chain.
#pragma once

#include "platform/scene3d/Platform.MeshData.h"

namespace Vantrel {

class TVantrelReduction final {
public:
    TVantrelReduction() = delete;

    // Reduces AMesh in place to about round(triangles * ARatio) triangles, after merging vertices
    // closer than ATolerance and dropping degenerate triangles. Raises Platform::Exception
    // "failed to decimate mesh: ..." on failure.
    static void DecimateMesh(Platform::TMeshData& AMesh, float ARatio, float AAggressiveness,
                             float ATolerance);

    // Drops triangles with two equal indices, unless none or all are; returns how many went.
    static int RemoveDegenerateTriangles(Platform::TIndexBuffer& AIndices);

    // Drops triangles made of the same three indices as an earlier one (any rotation or winding);
    // returns how many went.
    static int RemoveReplicatedTriangles(Platform::TIndexBuffer& AIndices);
};

} // namespace Vantrel
