// Mesh nodes of the definition tree: the mesh data (vertex and index buffers with their formats, the
// map from source vertices to buffer vertices, face orientation, material reference, cached
// bounding box), the loader's vertex record and the GPU buffer set of a static mesh.
#pragma once

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/definitions/Vantrel.DefTypes.MeshGeometry.h"
#include "lib/definitions/Vantrel.DefTypes.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace Vantrel {

enum class TFaceOrientation : uint8_t { FrontFace = 0, BackFace = 1, TwoFace = 2 };

enum class TVertexDataFlag : uint8_t { CalcNormals = 0, CalcTangents = 1, CalcTexCoords = 2 };
using TVertexDataFlags = Platform::TSet<TVertexDataFlag>;

// One vertex as the format loaders produce it.
struct TVertexData {
    Platform::TPoint3D Position{};
    Platform::TPoint3D Normal{};
    Platform::TPoint3D Binormal{};
    Platform::TPoint3D Tangent{};
    std::vector<Platform::TPointF> TexCoords;
    std::vector<Platform::TAlphaColorF> Colors;
    int32_t SmoothGroup = 0;
    TVertexDataFlags Flags;

    static TVertexData Create() { return {}; }
    // "Position", "Normal", "Binormal", "Tangent", "TexCoords" and "Colors" (when not empty),
    // "SmoothGroup"; the flags are not written.
    std::unique_ptr<Platform::TJSONObject> ToJSON() const;
    // The four points and "SmoothGroup" must be present; the flags are left as they are.
    void FromJSON(const Platform::TJSONObject& AValue);
    // CRC-32 (zlib's, from 0) over a 104-byte image: the four points, the first two texture
    // coordinate sets, the first two colours, the smoothing group and the flags, zero-padded.
    uint32_t GetHash() const;
    // Points within 1e-4, texture coordinates and colours set by set, smoothing group and flags.
    bool Equals(const TVertexData& AOther) const;
};

// For a vertex index of the source file, the buffer vertices made from it.
class TVertexIndexMap : public Platform::TDictionary<uint32_t, std::vector<uint32_t>> {
public:
    // Appends ACurrent to AOriginal's list unless it holds it already.
    void AddIndex(uint32_t AOriginal, uint32_t ACurrent);
    // This map becomes a copy of AMap (empty for null).
    void Assign(const TVertexIndexMap* AMap);
};

// One triangle's three vertex indices.
using TTriangleIndices = std::array<uint32_t, 3>;

class TCustomMeshDef : public TTransformDef {
    PLATFORM_CLASS(TCustomMeshDef, TTransformDef)
public:
    explicit TCustomMeshDef(TCustomDef* AOwner);
    // Unlinks, drops GPU work still queued for this definition; a buffer set freed away from the
    // main thread is handed to the main thread to free.
    ~TCustomMeshDef() override;

    Platform::TVertexFormats GetVertexFormat() const { return FVertexFormat; }
    void SetVertexFormat(Platform::TVertexFormats AValue) { FVertexFormat = AValue; }
    Platform::TIndexFormat GetIndexFormat() const { return FIndexFormat; }
    void SetIndexFormat(Platform::TIndexFormat AValue) { FIndexFormat = AValue; }
    TFaceOrientation GetFaceOrientation() const { return FFaceOrientation; }
    void SetFaceOrientation(TFaceOrientation AValue) { FFaceOrientation = AValue; }
    bool GetIsStatic() const { return FIsStatic; }
    bool GetBuffersLinked() const { return FBuffersLinked; }
    TMeshBufferObject* GetBufferObject() const { return FBufferObject.get(); }
    // The GPU set shared: baked animation frames draw from it and keep it alive.
    const std::shared_ptr<TMeshBufferObject>& GetSharedBufferObject() const { return FBufferObject; }
    virtual Platform::TVertexBuffer* GetVertexSource() const { return FVertexSource.get(); }
    virtual Platform::TIndexBuffer* GetIndexSource() const { return FIndexSource.get(); }
    const TVertexIndexMap& GetVertexIndexMap() const { return FVertexIndexMap; }
    // Starts bringing in the first lines of the buffer set and of this definition's own vertex and
    // index buffers, which a draw from the set reads; changes nothing.
    void PrefetchDrawBuffers() const noexcept {
        for (const void* object :
             {static_cast<const void*>(FBufferObject.get()), static_cast<const void*>(FVertexSource.get()),
              static_cast<const void*>(FIndexSource.get())})
            if (object)
                __builtin_prefetch(object);
    }
    // Then the elements of this definition's vertex layout, which the draw's vertex array is
    // looked up by.
    void PrefetchVertexLayout() const noexcept {
        if (FVertexSource && !FVertexSource->GetVertexDeclarations().empty())
            __builtin_prefetch(FVertexSource->GetVertexDeclarations().data());
    }
    TMaterialRefDef* GetMaterial() const { return FMaterial.get(); }
    const std::vector<Platform::TPoint3D>& GetFaceNormals() const { return FFaceNormals; }

    // Takes ownership of the reference (null drops it).
    virtual void SetMaterial(TMaterialRefDef* AValue);
    // Points the reference (made when missing) at AMaterial; nothing for null.
    virtual void SetMaterialReference(TMaterialDef* AMaterial);

    // A new empty buffer of AFormat, which becomes the vertex (index) format.
    void CreateVertexSource(Platform::TVertexFormats AFormat);
    void CreateIndexSource(Platform::TIndexFormat AFormat);
    // A copy of the buffer, or an empty one of the current format for null; the format is kept.
    virtual void SetVertices(const Platform::TVertexBuffer* AValue);
    virtual void SetIndices(const Platform::TIndexBuffer* AValue);

    // Position, normal, binormal, tangent, a texture coordinate set per set of AValue and a float
    // colour per colour (four of each at most).
    void SetVertexFormatByVertexData(const TVertexData* AValue);
    // Replaces the vertices by AVertices[AIndex .. AIndex + ACount - 1] in the format of element 0;
    // an empty array leaves no buffer.
    virtual void AddVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount);
    // Appends those vertices to the buffer (made when missing), keeping its format.
    virtual void AppendVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount);
    // Replaces the indices by the ACount triangles (flat indices) from AIndex, each minus AOffset.
    virtual void AddIndices(std::span<const TTriangleIndices> ATriangles, int AIndex, int ACount,
                            uint32_t AOffset);
    virtual void AddIndices(std::span<const uint32_t> AIndices, int AIndex, int ACount, uint32_t AOffset);
    // The same, appended after the indices there are.
    virtual void AppendIndices(std::span<const TTriangleIndices> ATriangles, int AIndex, int ACount,
                               uint32_t AOffset);
    virtual void AppendIndices(std::span<const uint32_t> AIndices, int AIndex, int ACount, uint32_t AOffset);
    virtual std::vector<Platform::TPoint3D> GetVertexPositions() const;

    // The own map becomes AMap with every index shifted by AOffset; AMap is left as it is.
    virtual void AddVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset);
    // Adds AMap's entries, shifted, to the own map (EDuplicateKey for a key that is there).
    virtual void AppendVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset);

    // The node's own matrix first, then AMatrix; the vertices stay.
    virtual void ApplyTransformation(const Platform::TMatrix3D& AMatrix);
    virtual void BoundingBoxChanged();
    // The box around the vertex positions, each transformed by the node's matrix (so in its owner's
    // frame); kept until BoundingBoxChanged.
    virtual Platform::TBoundingBox GetBoundingBox();
    // The box around the vertex positions as they are (in the node's own frame, where a mesh
    // control draws them under its own matrix); kept with GetBoundingBox's.
    Platform::TBoundingBox GetVertexBoundingBox();
    // The box is worked out again when next asked, and so are the boxes of the definitions linked
    // to the same buffers (LinkMeshBuffer: they draw the same vertices); the mesh controls that
    // keep boxes made from them hear of it (Platform::TMeshBoxSources).
    void MarkBoundingBoxOutdated() {
        FBoundingBoxUpdateNeeded = true;
        Platform::TMeshBoxSources::Changed();
        if (FLinkSource || !FLinked.empty())
            MarkLinkedBoxesOutdated();
    }

    // A static mesh draws from a GPU buffer set made from its buffers. The set is made, refilled and
    // freed on the main thread: at once there, else queued under this definition.
    virtual void SetIsStatic(bool AValue);
    // Frees the set and, for a static mesh with data, makes a new one of the same kind.
    void UpdateMeshBuffer();
    // Pushes the buffers into the existing set again; queued when ASync, else at once on the main
    // thread.
    void RefreshMeshBuffer(bool ASync);
    // Draws from another mesh's GPU data: a set of its own shares ABufferObject's GPU buffers, and
    // the vertex and index buffers are shared with their owner (so whichever mesh goes first, the
    // other keeps them). The mesh becomes static. Must run on the main thread, like every change
    // of a set that the renderer may be drawing. When a mesh definition made ABufferObject, the
    // linked mesh follows it: whenever that mesh's set is made again or takes buffers of its own
    // (an update, a refresh of shared geometry), the linked mesh shares the new ones.
    void LinkMeshBuffer(const TMeshBufferObject& ABufferObject,
                        std::shared_ptr<Platform::TVertexBuffer> AVertices,
                        std::shared_ptr<Platform::TIndexBuffer> AIndices);
    // The same with another mesh's set and buffers; raises when it has no set yet.
    void LinkMeshBuffer(const TCustomMeshDef& ASource);
    // Forgets the shared set and buffers; nothing when not linked.
    void UnlinkMeshBuffer();
    const std::shared_ptr<Platform::TVertexBuffer>& GetSharedVertexSource() const { return FVertexSource; }
    const std::shared_ptr<Platform::TIndexBuffer>& GetSharedIndexSource() const { return FIndexSource; }

    int64_t GetSize() const override;
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // Counts are checked against the data before anything is allocated and every index against the
    // vertex count and index format; a bad value raises EReadError naming the key, and the mesh
    // keeps its buffers.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

protected:
    Platform::TVertexFormats FVertexFormat;
    Platform::TIndexFormat FIndexFormat = Platform::TIndexFormat::UInt32;
    TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
    bool FIsStatic = false;
    bool FBuffersLinked = false;
    // A mesh definition's (TMeshDef's) switch, kept here beside the flags a draw reads with it.
    bool FRenderByVertexGroups = false;
    std::shared_ptr<TMeshBufferObject> FBufferObject;
    bool FBoundingBoxUpdateNeeded = false;
    Platform::TBoundingBox FBoundingBox{};
    // Shared with the meshes linked to this one. Beside the set and the box: a draw reads them all.
    std::shared_ptr<Platform::TVertexBuffer> FVertexSource;
    std::shared_ptr<Platform::TIndexBuffer> FIndexSource;
    std::vector<Platform::TPoint3D> FFaceNormals;
    TVertexIndexMap FVertexIndexMap;
    Platform::TObjectPtr<TMaterialRefDef> FMaterial;
    // The definition this one is linked to (LinkMeshBuffer), and those linked to this one.
    TCustomMeshDef* FLinkSource = nullptr;
    std::vector<TCustomMeshDef*> FLinked;
    // GetVertexBoundingBox's, worked out with FBoundingBox (away from what a draw reads).
    Platform::TBoundingBox FVertexBoundingBox{};

private:
    // Works out both boxes when they are outdated.
    void UpdateBoundingBoxes();
    // Every definition of this one's link group: its source's source and so on, and every one
    // linked to those.
    void MarkLinkedBoxesOutdated();
    // FBufferObject becomes ASet (the old one released); the linked meshes follow.
    void ReplaceBufferSet(std::unique_ptr<TMeshBufferObject> ASet);
    // Shares ASource's current set and buffers (a linked mesh following its source).
    void FollowLinkSource(const TCustomMeshDef& ASource);
    void WriteVertexData(const TVertexData& AVertex, int AVertexIndex);
    void PutIndices(std::span<const uint32_t> AValues, bool AAppend, uint32_t AOffset);
    bool HasBufferData() const;
    // Runs AProc at once on the main thread, else queues it under this definition.
    void OnMainThread(std::function<void()> AProc);
    TVantrelPrimitivesKind KeptKind() const;
    void PostCreateBufferSet(TVantrelPrimitivesKind AKind);
    // The set every definition with this one's geometry (small enough to share) draws from, made
    // on the first request; nullptr for geometry too large to share. Main thread.
    std::shared_ptr<TMeshBufferObject> SharedBufferSet(TVantrelPrimitivesKind AKind) const;
    void PushBuffers(TMeshBufferObject& ASet) const;
    // Frees the set where GL may be called: here on the main thread, else on it later.
    void ReleaseBufferSet();
};

// Axis swaps ApplyToMeshDef applies to the copied positions, in this order.
enum class TCopyVertexOption : uint8_t { ExchangeYZ = 0, ExchangeYX = 1, ExchangeXZ = 2 };
using TCopyVertexOptions = Platform::TSet<TCopyVertexOption>;

// A mesh node that may own sub-meshes. Operations that recurse visit the direct children that are
// mesh definitions (vertex groups included) and pass over the other nodes.
class TMeshDef : public TCustomMeshDef {
    PLATFORM_CLASS(TMeshDef, TCustomMeshDef)
public:
    explicit TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) { FBoundingBoxUpdateNeeded = true; }
    ~TMeshDef() override;

    const TTransformDefList* GetMeshes() const { return GetChildren(); }
    TBVHGeometry* GetBVH() const { return FBVH.get(); }
    bool GetRenderByVertexGroups() const { return FRenderByVertexGroups; }
    void SetRenderByVertexGroups(bool AValue) { FRenderByVertexGroups = AValue; }
    // Whether a direct child is a vertex group.
    bool ContainsVertexGroups() const;

    // AddChild, then RenderByVertexGroups follows whether a direct child is a vertex group.
    int AddMesh(TMeshDef* AMesh) override;
    virtual void RemoveMesh(TMeshDef* AMesh);
    // This node, then every mesh below it.
    void SetIsStatic(bool AValue) override;
    // A node of the subtree by id (FindChildById); a node found that is no mesh gives null, or with
    // AThrowException an Exception saying so.
    virtual TMeshDef* FindMeshById(std::string_view AName, bool AThrowException) const;
    // This node's box joined with the combined boxes of its mesh children; an empty box so far is
    // replaced rather than joined.
    virtual Platform::TBoundingBox GetCombinedBoundingBox();

    // Fills a scene mesh's data with this node's buffers, face normals when its first normal is
    // zero, then tangents and binormals.
    virtual void ApplyToMeshData(Platform::TMeshData* AData);
    virtual void ApplyFromMeshData(const Platform::TMeshData& AData);
    // Copies the buffers into ADef, swapping position axes as asked; this node is left as it is.
    virtual void ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions);
    // Transform x ATransform (a null Transform counts as the identity). With AModifyVertices the
    // subtree's own vertices are baked with it (points with translation, normals, tangents and
    // binormals without it and normalised) and every Transform of the subtree becomes the identity;
    // otherwise only this node's Transform changes.
    virtual void ApplyTransformationMatrixToVertices(const Platform::TMatrix3D& ATransform,
                                                     bool AModifyVertices);
    // Bakes the translation that centres the combined box on the origin into the subtree.
    virtual void MoveVerticesToPivot();

    // Spherical texture coordinates (TexCoord0) seen from the box centre, for vertices AStartIdx ..
    // AStopIdx (clamped to the buffer).
    virtual void CalcTextureCoordinates();
    virtual void CalcTextureCoordinates(int AStartIdx, int AStopIdx);
    virtual void CalcTextureCoordinates(Platform::TVertexBuffer* AVertexBuffer,
                                        const Platform::TBoundingBox& ABoundingBox, int AStartIdx,
                                        int AStopIdx);
    // One normal per triangle, (B - A) x (B - C) normalised; with APropagateFaceNormalsToVertices
    // also written into the triangle's vertices (the last triangle wins a shared vertex).
    virtual void CalcFaceNormals(bool APropagateFaceNormalsToVertices, bool ASubMeshes);
    virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon,
                                   bool ASubMeshes);
    // Needs Normal, Tangent and BiNormal in the format; does nothing otherwise.
    virtual void CalcTangentBinormals(bool ASubMeshes);
    virtual void CalcTangentBinormals(Platform::TMeshData* AData);
    // normalize((B - A) x (C - A)).
    static Platform::TPoint3D GetNormalVectorFromPoints(const Platform::TPoint3D& A,
                                                        const Platform::TPoint3D& B,
                                                        const Platform::TPoint3D& C);

    // Fan triangulation from point 0; every triangle gets three new vertices. Empty texture
    // coordinates are generated from the box cached before the call, empty normals per triangle.
    virtual void AddPolygon(const std::vector<Platform::TPointF>& APoly);
    virtual void AddPolygon(const std::vector<Platform::TPoint3D>& APoly);
    virtual void AddPolygon(const std::vector<Platform::TPointF>& APoly,
                            const std::vector<Platform::TPointF>& ATexCoords,
                            const std::vector<Platform::TPoint3D>& ANormals);
    virtual void AddPolygon(const std::vector<Platform::TPoint3D>& APoly,
                            const std::vector<Platform::TPointF>& ATexCoords,
                            const std::vector<Platform::TPoint3D>& ANormals);

    // The triangle hierarchy for ray casts: built from the buffers as they are then (the mesh
    // children get theirs too), rebuilt by UpdateBVH, dropped by ReleaseBVH.
    virtual void AcquireBVH();
    virtual void UpdateBVH();
    virtual void ReleaseBVH();
    // The nearest front-facing hit of a world-space ray; ATransform maps this mesh's space to the
    // world. AIntersection and ANormal come back in world space, (0, 0, 0) when nothing is hit.
    virtual bool RayCastIntersect(const Platform::TPoint3D& ARayPos, const Platform::TPoint3D& ARayDir,
                                  const Platform::TMatrix3D& ATransform, Platform::TPoint3D& AIntersection,
                                  Platform::TPoint3D& ANormal);

    // Its own estimate plus, when the node has children, the child list and each direct child.
    int64_t GetSize() const override;
    // After the node's own keys, the legacy "Meshes" array: read like "Children", appended after them.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

protected:
    template <class F> void ForEachMeshChild(F AProc) const {
        if (const TTransformDefList* children = GetChildren())
            for (int i = 0; i < children->Count(); ++i)
                if (auto* mesh = dynamic_cast<TMeshDef*>((*children)[i]))
                    AProc(*mesh);
    }

    std::unique_ptr<TBVHGeometry> FBVH;

private:
    void CalcSmoothNormalsOfThis(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon);
};

// A sub-mesh with indices of its own over its owner's vertices.
class TVertexGroupDef : public TMeshDef {
    PLATFORM_CLASS(TVertexGroupDef, TMeshDef)
public:
    // An empty index buffer in the owner's index format (32-bit without a mesh owner).
    explicit TVertexGroupDef(TCustomDef* AOwner);

    // The owner's vertices; EInvalidCast when the owner is no mesh definition.
    Platform::TVertexBuffer* GetVertexSource() const override;
    // Gives AData a copy of the group's indices and leaves its vertices.
    void ApplyToMeshData(Platform::TMeshData* AData) override;
    // The mesh keys (which skip indices: a group has no vertices of its own), then the group's own
    // "IndexFormat", "IndexCount" and "Indices". The indices are checked against the owner's
    // vertices once the whole document is read.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;
    bool LateResolveFromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;
};

} // namespace Vantrel
