// Small helpers of the mesh definition and model document tests.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace MeshDefHelpers {

using namespace Platform;
using namespace Vantrel;

inline const TVertexFormats FULL_FORMAT{TVertexFormat::Vertex, TVertexFormat::Normal,
                                        TVertexFormat::TexCoord0, TVertexFormat::BiNormal,
                                        TVertexFormat::Tangent};

inline std::unique_ptr<TJSONObject> ParseObject(const std::string& AText) {
    auto value = TJSONValue::Parse(AText);
    auto* object = dynamic_cast<TJSONObject*>(value.get());
    EXPECT_NE(object, nullptr) << AText.substr(0, 200);
    value.release();
    return std::unique_ptr<TJSONObject>(object);
}

inline void ExpectPoint(const TPoint3D& AActual, const TPoint3D& AExpected, float ATolerance = 1e-5f) {
    EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
    EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
    EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

// The mesh's buffers become the positions (and texture coordinates when given) and the indices
// as they are, 32-bit.
inline void Fill(TMeshDef& AMesh, const std::vector<TPoint3D>& APositions,
                 const std::vector<uint32_t>& AIndices, const std::vector<TPointF>& ATexCoords = {},
                 TVertexFormats AFormat = FULL_FORMAT) {
    TVertexBuffer vertices(AFormat, static_cast<int>(APositions.size()));
    for (size_t i = 0; i < APositions.size(); ++i) {
        vertices.SetVertex(int(i), APositions[i]);
        if (i < ATexCoords.size())
            vertices.SetTexCoord(0, int(i), ATexCoords[i]);
    }
    AMesh.SetVertexFormat(AFormat);
    AMesh.SetVertices(&vertices);
    TIndexBuffer indices(static_cast<int>(AIndices.size()), TIndexFormat::UInt32);
    for (size_t i = 0; i < AIndices.size(); ++i)
        indices.SetIndex(int(i), AIndices[i]);
    AMesh.SetIndices(&indices);
    AMesh.BoundingBoxChanged();
}

} // namespace MeshDefHelpers
