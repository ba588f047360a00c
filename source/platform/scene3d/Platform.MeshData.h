// CPU mesh data: an interleaved vertex buffer, an index buffer and the mesh that owns both.
//
// Vertex memory layout: per vertex, the attributes present in the format in this order and size:
// Vertex 12, Normal 12, Color0..Color3 4 each (32-bit ARGB), TexCoord0..TexCoord3 8 each,
// BiNormal 12, Tangent 12, ColorF0..ColorF3 16 each. Index memory: 2 or 4 bytes per index,
// little-endian. Loaders, the GPU upload and the mesh reduction read these bytes directly, so the
// layout is part of the contract.
#pragma once

#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Platform {

enum class TVertexFormat : uint8_t {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent
};
constexpr int VertexFormatCount = 16;

// A set of vertex attributes.
using TVertexFormats = TSet<TVertexFormat>;

// One attribute of the interleaved layout and its byte offset inside a vertex.
struct TVertexElement {
    TVertexFormat Format;
    uint32_t Offset;
};
using TVertexDeclaration = std::vector<TVertexElement>;

// Byte size of one attribute.
uint32_t VertexFormatSize(TVertexFormat AFormat);

// Aligned to a cache line, so that the fields a draw reads (the first 40 bytes) are one line.
class alignas(64) TVertexBuffer {
public:
    explicit TVertexBuffer(TVertexFormats AFormat, int ALength = 0);
    TVertexBuffer(const TVertexBuffer&) = default;
    TVertexBuffer& operator=(const TVertexBuffer&) = default;

    TVertexFormats Format() const { return FFormat; }
    // Attributes in layout order with their offsets.
    const TVertexDeclaration& GetVertexDeclarations() const { return FDeclaration; }
    uint32_t VertexSize() const { return FVertexSize; }
    int Length() const { return FLength; }
    // Resizes, keeping the vertices that fit; new vertices are zero.
    void SetLength(int ALength);
    uint8_t* Buffer() { return FData.data(); }
    const uint8_t* Buffer() const { return FData.data(); }
    // Byte size of the vertex memory.
    size_t Size() const { return FData.size(); }
    // Copies format and content of another buffer.
    void Assign(const TVertexBuffer& ASource);

    // Byte offset of an attribute inside a vertex, or -1 when the format lacks it.
    int AttributeOffset(TVertexFormat AFormat) const { return FOffsets[size_t(AFormat)]; }

    // Typed per-vertex access. An index outside 0..Length-1 raises EArgumentOutOfRangeException;
    // reading an attribute the format lacks gives zero, writing one does nothing.
    TPoint3D GetVertex(int AIndex) const;
    void SetVertex(int AIndex, const TPoint3D& AValue);
    TPoint3D GetNormal(int AIndex) const;
    void SetNormal(int AIndex, const TPoint3D& AValue);
    TPoint3D GetBiNormal(int AIndex) const;
    void SetBiNormal(int AIndex, const TPoint3D& AValue);
    TPoint3D GetTangent(int AIndex) const;
    void SetTangent(int AIndex, const TPoint3D& AValue);
    // ASet 0..3.
    TPointF GetTexCoord(int ASet, int AIndex) const;
    void SetTexCoord(int ASet, int AIndex, const TPointF& AValue);
    // The byte colour of set ASet; kept in the float slot of the same number when the format has
    // only that one.
    TAlphaColor GetColor(int ASet, int AIndex) const;
    void SetColor(int ASet, int AIndex, TAlphaColor AValue);
    TAlphaColorF GetColorF(int ASet, int AIndex) const;
    void SetColorF(int ASet, int AIndex, const TAlphaColorF& AValue);

private:
    uint8_t* Slot(int AIndex, TVertexFormat AFormat);
    const uint8_t* Slot(int AIndex, TVertexFormat AFormat) const;
    TPoint3D GetPoint(int AIndex, TVertexFormat AFormat) const;
    void SetPoint(int AIndex, TVertexFormat AFormat, const TPoint3D& AValue);

    // A draw reads the declaration and the vertex size: both on the buffer's first cache line.
    TVertexFormats FFormat;
    TVertexDeclaration FDeclaration;
    uint32_t FVertexSize = 0;
    int FLength = 0;
    int FOffsets[VertexFormatCount];
    std::vector<uint8_t> FData;
};

enum class TIndexFormat : uint8_t { UInt16 = 0, UInt32 = 1 };

class TIndexBuffer {
public:
    explicit TIndexBuffer(int ALength = 0, TIndexFormat AFormat = TIndexFormat::UInt16);
    TIndexBuffer(const TIndexBuffer&) = default;
    TIndexBuffer& operator=(const TIndexBuffer&) = default;

    TIndexFormat Format() const { return FFormat; }
    uint32_t IndexSize() const { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }
    int Length() const { return FLength; }
    // Resizes, keeping the indices that fit; new indices are zero.
    void SetLength(int ALength);
    // Writable index memory. Taking it forgets the cached largest index, so write through the
    // pointer before the buffer is next drawn or asked for MaxIndex, not after.
    uint8_t* Buffer() {
        FMaxIndexKnown = false;
        return FData.data();
    }
    const uint8_t* Buffer() const { return FData.data(); }
    size_t Size() const { return FData.size(); }
    void Assign(const TIndexBuffer& ASource);

    // An index outside 0..Length-1 raises EArgumentOutOfRangeException, and so does a value above
    // 65535 written into a 16-bit buffer (it would be silently cut).
    uint32_t GetIndex(int AIndex) const;
    void SetIndex(int AIndex, uint32_t AValue);
    uint32_t operator[](int AIndex) const { return GetIndex(AIndex); }

    // The largest index held (0 when empty). Worked out on the first ask after a change and kept,
    // so a draw checks its indices against the vertex count without walking them.
    uint32_t MaxIndex() const;

private:
    TIndexFormat FFormat;
    int FLength = 0;
    std::vector<uint8_t> FData;
    mutable uint32_t FMaxIndex = 0;
    mutable bool FMaxIndexKnown = false;
};

// The largest of AIndexCount indices of AIndexSize bytes (2 or 4; 0 for any other size).
uint32_t MaxIndexOf(const void* AIndices, int AIndexSize, int AIndexCount);

class TContext3D;
class TMaterial;

enum class TPrimitivesKind : uint8_t { Points, Lines, Triangles };

// Counts the changes, anywhere, to what the boxes of mesh controls are made of (mesh data and
// mesh definitions that give a box): a viewport that keeps its controls' boxes between frames works
// them out again when the count moved.
class TMeshBoxSources {
public:
    static std::uint64_t Value() noexcept { return FValue.load(std::memory_order_relaxed); }
    static void Changed() noexcept { FValue.fetch_add(1, std::memory_order_relaxed); }

private:
    static inline std::atomic<std::uint64_t> FValue{0};
};

enum class TCalculateSmoothNormalsMethod : uint8_t { Default, Fastest, Slowest };

// How a mesh control maps its data into its own size: unscaled by the size (Resize), scaled by
// it (Original), fitted uniformly (Fit) or stretched per axis (Stretch).
enum class TMeshWrapMode : uint8_t { Original = 0, Fit = 1, Stretch = 2, Resize = 3 };

// A mesh: vertices, triangle-list indices, the primitive kind and a cached bounding box.
// Triangles whose indices do not name a vertex are skipped by every operation here.
class TMeshData {
public:
    explicit TMeshData(TVertexFormats AFormat = {TVertexFormat::Vertex, TVertexFormat::Normal,
                                                 TVertexFormat::TexCoord0},
                       TIndexFormat AIndexFormat = TIndexFormat::UInt32);

    TMeshData(const TMeshData&) = delete;
    TMeshData& operator=(const TMeshData&) = delete;
    TMeshData(TMeshData&&) = default;
    TMeshData& operator=(TMeshData&&) = default;

    TVertexBuffer& VertexBuffer() { return *FVertexBuffer; }
    const TVertexBuffer& VertexBuffer() const { return *FVertexBuffer; }
    TIndexBuffer& IndexBuffer() { return *FIndexBuffer; }
    const TIndexBuffer& IndexBuffer() const { return *FIndexBuffer; }
    // Replaces the vertex buffer (the only way to change the vertex format); null gives an empty
    // buffer of the current format.
    void ReplaceVertexBuffer(std::unique_ptr<TVertexBuffer> ABuffer);
    void ReplaceIndexBuffer(std::unique_ptr<TIndexBuffer> ABuffer);
    // From now on this mesh uses AOwner's vertex buffer object itself, as a sub-mesh that draws its
    // parent's vertices with indices of its own does: changes through either mesh are seen by both,
    // and the buffer lives as long as one of them holds it. ReplaceVertexBuffer ends the sharing.
    void ShareVertexBuffer(const TMeshData& AOwner);
    bool SharesVertexBuffer(const TMeshData& AOther) const { return FVertexBuffer == AOther.FVertexBuffer; }

    TPrimitivesKind PrimitiveType = TPrimitivesKind::Triangles;

    // Box around all vertex positions (all zero without vertices), computed when first asked
    // after BoundingBoxNeedsUpdate.
    TBoundingBox GetBoundingBox();
    void BoundingBoxNeedsUpdate() {
        FBoundingBoxValid = false;
        TMeshBoxSources::Changed();
    }

    // Copies buffers, primitive kind and box of another mesh.
    void Assign(const TMeshData& ASource);
    void Clear();

    // Each triangle's normal (C - A) x (B - A) written into its three vertices (a vertex shared by
    // triangles keeps the last one). This is the engine's winding: a terrain grid's normals point
    // up (-Y), a closed mesh's outwards.
    void CalcFaceNormals(bool ANormalize = true);
    // Area-weighted average of the face normals around each vertex: Fastest joins vertices by
    // index, Default and Slowest also join distinct vertices whose positions lie within AWeldEpsilon
    // of the first such vertex.
    void CalcSmoothNormals(TCalculateSmoothNormalsMethod AMethod = TCalculateSmoothNormalsMethod::Default,
                           float AWeldEpsilon = 0.001f);
    // Tangents and binormals from TexCoord0 in the engine's frame (tangent = normalized u direction
    // x normalized normal, binormal = tangent x normal); needs Normal, Tangent and BiNormal in the
    // format.
    void CalcTangentBinormals();

    // Draws the buffers as PrimitiveType through AContext with AMaterial (may be null) at AOpacity.
    // A mesh whose indices name a missing vertex is not drawn: the draw would read past the
    // vertex memory.
    void Render(TContext3D* AContext, TMaterial* AMaterial, float AOpacity) const;

    // Nearest hit of the ray with any triangle (both faces), in the mesh's space.
    bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const;

    // Number of whole triangles whose three indices name existing vertices.
    int ValidTriangleCount() const;

private:
    std::shared_ptr<TVertexBuffer> FVertexBuffer;
    std::unique_ptr<TIndexBuffer> FIndexBuffer;
    TBoundingBox FBoundingBox{};
    bool FBoundingBoxValid = false;
};

} // namespace Platform
