// The format loaders' tool for turning indexed corners (one index per attribute list, as model
// files store them) into the single-index vertex and triangle lists of a mesh definition: attribute
// lists ("sources"), vertices built from source indices, de-duplication of equal vertices, triangles
// and polygon fans in either winding, and the map from source positions to the vertices made from
// them. TVantrelLoader::LoadDefFromData moves the finished lists into a mesh definition.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.Types3D.h"

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace Vantrel {

inline constexpr int VERTEX_TEXTURE_SETS = 32;
inline constexpr int VERTEX_COLOR_SETS = 4;

struct TVertexIDTextures {
    // 0 .. 32; a count outside that range is read as the nearest bound.
    int8_t Count = 0;
    // Entry k indexes texture set k.
    std::array<int32_t, VERTEX_TEXTURE_SETS> Indices{};
};

struct TVertexIDColors {
    // 0 .. 4; a count outside that range is read as the nearest bound.
    int8_t Count = 0;
    std::array<int32_t, VERTEX_COLOR_SETS> Indices{};
};

// One corner as a model file names it: an index into each attribute list; negative is "none".
struct TVertexID {
    int32_t Position = -1;
    int32_t Normal = -1;
    TVertexIDTextures Textures;
    int32_t Binormal = -1;
    int32_t Tangent = -1;
    TVertexIDColors Colors;
    int32_t SmoothGroup = 0;

    int TextureCount() const;
    int ColorCount() const;
    // A shift-XOR hash over the text "position;normal;binormal;tangent;smooth group;" followed by
    // each texture index and each colour index with its ";". Keys of the cache's vertex map.
    uint64_t GetHash() const;
};

using TTriangleIndex = TTriangleIndices;

enum class TVertexOrder : uint8_t { CW = 0, CCW = 1 };

class TVertexCache : public Platform::TObject {
    PLATFORM_CLASS(TVertexCache, Platform::TObject)
public:
    TVertexCache();
    ~TVertexCache() override;

    bool GetDestroyed() const { return FDestroyed; }
    // Whether LoadDefFromData hands copies of the lists to the mesh; the result is the same.
    bool GetUseBuffersAsArray() const { return FUseBuffersAsArray; }
    void SetUseBuffersAsArray(bool AValue) { FUseBuffersAsArray = AValue; }

    const std::vector<Platform::TPoint3D>& GetPositionSource() const { return FPositionSource; }
    const std::vector<Platform::TPoint3D>& GetNormalSource() const { return FNormalSource; }
    const std::vector<Platform::TPoint3D>& GetBinormalSource() const { return FBiNormalSource; }
    const std::vector<Platform::TPoint3D>& GetTangentSource() const { return FTangentSource; }
    // Set indices are 0 .. 31 (texture) and 0 .. 3 (colour); others raise
    // EArgumentOutOfRangeException here and in every add and set below.
    const std::vector<Platform::TPointF>& GetTextureSource(int AIndex) const;
    const std::vector<Platform::TAlphaColorF>& GetColorSource(int AIndex) const;
    // The set, or null for an index outside the sets.
    const std::vector<Platform::TPointF>* GetTextureSourceArray(int AIndex) const;
    const std::vector<Platform::TAlphaColorF>* GetColorSourceArray(int AIndex) const;
    const TVertexIndexMap& GetIndexMap() const { return FIndexMap; }
    std::unordered_map<uint64_t, uint32_t>& GetVertexMap() { return FVertexMap; }
    std::vector<TVertexData>& GetVertices() { return FVertices; }
    std::vector<TTriangleIndex>& GetIndices() { return FIndices; }

    // Each add returns the new entry's index. The array forms read the first three values (x, y,
    // z; four for colours: r, g, b, a) and raise ERangeError for a shorter array.
    int AddPositionSource(const Platform::TPoint3D& ASource);
    int AddPositionSource(std::span<const float> ASource);
    int AddNormalSource(const Platform::TPoint3D& ASource);
    int AddNormalSource(std::span<const float> ASource);
    int AddBinormalSource(const Platform::TPoint3D& ASource);
    int AddBinormalSource(std::span<const float> ASource);
    int AddTangentSource(const Platform::TPoint3D& ASource);
    int AddTangentSource(std::span<const float> ASource);
    // Appends each vector's x, y, z; the index of the last one, or -1 for none.
    int AddTangentSource(std::span<const Platform::TVector3D> ASource);
    // With AConvertToUV the stored point is (u, 1 - v).
    int AddTextureSource(int AIndex, const Platform::TPointF& ASource, bool AConvertToUV);
    int AddTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV);
    int AddColorSource(int AIndex, const Platform::TAlphaColorF& ASource);
    int AddColorSource(int AIndex, std::span<const float> ASource);

    // Each set replaces the list by one point per whole triple of values.
    void SetPositionSource(std::span<const float> ASource);
    void SetNormalSource(std::span<const float> ASource);
    // Each normal transformed as a direction (no translation) and normalised.
    void SetNormalSource(std::span<const float> ASource, const Platform::TMatrix3D& ATransform);
    void SetBiNormalSource(std::span<const float> ASource);
    void SetTangentSource(std::span<const float> ASource);
    // One point per whole AStride values (at least 2, else EArgumentOutOfRangeException): the
    // stride's first two values, the second as 1 - v with AConvertToUV.
    void SetTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV, int AStride);
    // One colour per whole group of four values.
    void SetColorSource(int AIndex, std::span<const float> ASource);

    // The vertex the corner names. A position index outside the positions raises Exception
    // "invalid index for vertex position coordinate: %d < %d"; missing normals, tangents and
    // texture coordinates set the flags that ask for them to be computed.
    TVertexData GetVertex(const TVertexID& AVertex) const;
    // One triangle (corners 1, 2, 0 for CW; 0, 2, 1 for CCW) into the lists, each corner's vertex
    // de-duplicated against AVertices and recorded under its position in the index map. Returns
    // AIndexOffset + 3.
    uint32_t AddTriangle(uint32_t AIndexOffset, const std::array<TVertexID, 3>& ATriangle,
                         std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                         TVertexOrder AVertexOrder);
    // A fan around corner 0; AIndexOffset + 3 per triangle added (none for fewer than 3 corners).
    uint32_t AddPolygon(uint32_t AIndexOffset, std::span<const TVertexID> APolygon,
                        std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                        TVertexOrder AVertexOrder);

    // Every source, the maps, the vertices and the triangles.
    virtual void ClearAll();
    // The index map, the vertex map and the hash map. De-duplication holds for one vertex list
    // between two clears.
    virtual void ClearMaps();
    // The maps, the vertices and the triangles; the sources stay for the next mesh.
    virtual void ClearVirtualData();

    // Hooks for format loaders, called by LoadDefFromData. The base versions do nothing, make no
    // material and answer the mesh's own material reference (null for a null mesh or material).
    virtual void DoOnCreateSubMesh(TMeshDef* AParent, TMeshDef* ASubMesh);
    virtual TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh);
    virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial);

private:
    uint32_t AddVertex(TVertexData&& AVertex, std::vector<TVertexData>& AVertices);
    void AddCorners(const TVertexID& A, const TVertexID& B, const TVertexID& C,
                    std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices);
    std::vector<Platform::TPointF>& TextureSet(int AIndex);
    std::vector<Platform::TAlphaColorF>& ColorSet(int AIndex);

    bool FDestroyed = false;
    std::vector<Platform::TPoint3D> FPositionSource;
    std::vector<Platform::TPoint3D> FNormalSource;
    std::vector<Platform::TPoint3D> FBiNormalSource;
    std::vector<Platform::TPoint3D> FTangentSource;
    std::array<std::vector<Platform::TPointF>, VERTEX_TEXTURE_SETS> FTextureSource;
    std::array<std::vector<Platform::TAlphaColorF>, VERTEX_COLOR_SETS> FColorSource;
    TVertexIndexMap FIndexMap;
    std::unordered_map<uint64_t, uint32_t> FVertexMap;
    // The indices of the vertices of one hash, the first kept inline: most hashes have one vertex,
    // which then costs no list of its own.
    struct TSameHash {
        int32_t First = -1;
        std::vector<int32_t> More;
    };
    // Vertex hash to the indices of the vertices with that hash.
    std::unordered_map<uint64_t, TSameHash> FVertexHashes;
    std::vector<TVertexData> FVertices;
    std::vector<TTriangleIndex> FIndices;
    bool FUseBuffersAsArray = false;
};

} // namespace Vantrel
