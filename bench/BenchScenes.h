#pragma once
// Pieces the GPU benchmarks build their scenes from.
#include "lib/context/Vantrel.Context.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"

#include <cstdint>

namespace VantrelBench {

// A unit cube in the meshes' vertex format: 8 corners (normals pointing out of the centre), 12
// triangles; the caller owns it.
inline Vantrel::TMeshDef* UnitCube() {
    using namespace Platform;
    auto* def = new Vantrel::TMeshDef(nullptr);
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 8);
    for (int i = 0; i < 8; ++i) {
        const TPoint3D p{float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)};
        vertices.SetVertex(i, p);
        vertices.SetNormal(i, {p.X - 0.5f, p.Y - 0.5f, p.Z - 0.5f});
    }
    const std::uint32_t faces[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                     2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    TIndexBuffer indices(36, TIndexFormat::UInt32);
    for (int i = 0; i < 36; ++i)
        indices.SetIndex(i, faces[i]);
    def->SetVertexFormat(vertices.Format());
    def->SetVertices(&vertices);
    def->SetIndices(&indices);
    return def;
}

// A white directional light shining along -z.
inline Vantrel::TVantrelShaderLight FrontLight() {
    Vantrel::TVantrelShaderLight light{};
    light.Direction = {0, 0, -1, 0};
    light.Diffuse = {1, 1, 1, 1};
    light.Intensity = 1;
    light.Enabled = 1;
    return light;
}

} // namespace VantrelBench
