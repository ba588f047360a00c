// Small helpers of the mesh definition and model document tests.
#pragma once

#include "TestGeometry.h"
#include "TestText.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace MeshDefHelpers {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::ParseObject;

inline const TVertexFormats FULL_FORMAT{TVertexFormat::Vertex, TVertexFormat::Normal,
                                        TVertexFormat::TexCoord0, TVertexFormat::BiNormal,
                                        TVertexFormat::Tangent};

using VantrelTest::ExpectPointNear;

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

// A stand-alone mesh definition that counts how many of its kind were freed.
class TCountedMeshDef : public TMeshDef {
public:
    using TMeshDef::TMeshDef;
    ~TCountedMeshDef() override { ++Freed; }
    static inline int Freed = 0;
};

// Stands in for the GL buffer objects: records what is pushed and on which thread buffers go.
class TRecordingBufferObject : public TBufferObject {
public:
    static inline std::vector<std::vector<uint8_t>> Pushed;
    static inline int Live = 0;
    static inline bool FreedOnMainThread = true;

    TRecordingBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget)
        : TBufferObject(AUsage, ATarget) {
        EXPECT_TRUE(TThread::IsMainThread());
        ++Live;
    }
    ~TRecordingBufferObject() override {
        --Live;
        FreedOnMainThread = FreedOnMainThread && TThread::IsMainThread();
    }
    int64_t Bind() override { return FSize; }
    void Unbind() override {}
    void Push(const void* AData, int64_t ASize) override {
        EXPECT_TRUE(TThread::IsMainThread());
        FSize = ASize;
        const auto* bytes = static_cast<const uint8_t*>(AData);
        Pushed.emplace_back(bytes, bytes + ASize);
    }
    static TBufferObject* Make(TBufferUsage AUsage, TBufferBindingTarget ATarget) {
        return new TRecordingBufferObject(AUsage, ATarget);
    }
};

// Puts the recording buffer objects in the GL back end's place for the guard's lifetime.
class TRecordingGpu {
public:
    TRecordingGpu() : FPrevious(TBufferObject::BufferObjectClass.Get()) {
        TBufferObject::BufferObjectClass = &TRecordingBufferObject::Make;
    }
    ~TRecordingGpu() { TBufferObject::BufferObjectClass = FPrevious; }
    TRecordingGpu(const TRecordingGpu&) = delete;
    TRecordingGpu& operator=(const TRecordingGpu&) = delete;

private:
    TBufferObject::TClass FPrevious;
};

} // namespace MeshDefHelpers
