// The engine's drawable mesh node. It owns platform mesh data in the engine's vertex format
// (position, normal, float colour, texture coordinates, binormal, tangent), is usually built
// from a mesh definition, and draws with its material source through the engine's context: from
// its own data, from the definition's GPU buffer set when the definition is static, or from the
// frame a playing baked animation substitutes. Sub-meshes are the meshes built from the
// definition's children; vertex groups draw the parent's vertices with indices of their own.
// All instances of a mesh (TVantrelMeshInstances) go to the GPU in one instanced draw.
#pragma once

#include "lib/definitions/Vantrel.ModelComponent.h"
#include "lib/scene/Vantrel.MeshInstances.h"
#include "lib/scene/Vantrel.Transform.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

namespace Platform {
class TMaterialSource;
PLATFORM_ENUM_NAMES(TMeshWrapMode, "Original", "Fit", "Stretch", "Resize")
} // namespace Platform

namespace Vantrel {

class TControllerDef;
class TVantrelController;
class TMaterialRefDef;
class TMeshBufferObject;
class TMeshDef;
class TModelDef;
class TVantrelMesh;
struct TVertexData;
class TVertexJointsList;

// What a mesh asks of the model it belongs to (the model root implements it): the baked frame
// of the playing animation, and the model's overlay settings.
class IVantrelMeshModel {
public:
    virtual ~IVantrelMeshModel() = default;
    virtual bool HasAnimationManager() const = 0;
    // The current animation's baked frame for ADef (null when it has none); AHasCurrent tells
    // whether an animation is current at all.
    virtual TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* ADef, bool& AHasCurrent) = 0;
    virtual bool GetWireframe() const = 0;
    virtual bool GetShowNormals() const = 0;
    virtual Platform::TAlphaColor GetNormalsColor() const = 0;
    virtual Platform::TMaterial* GetWireframeMaterial() const = 0;
};

// Makes the material source of a definition's material reference for AOwner (null when it
// cannot). Runs on the main thread.
using TVantrelMeshMaterialFactory = std::function<Platform::TMaterialSource*(
    TVantrelMesh* AOwner, TModelDef* AModel, TMaterialRefDef* AMaterial)>;

class TVantrelMesh : public TVantrelTransform, public IVantrelMesh, public IVantrelInstancesOwner {
    PLATFORM_CLASS(TVantrelMesh, TVantrelTransform)
    PLATFORM_HEARS_LINKS_ONLY(TVantrelMesh)
    // The mesh data and the vertex joints are taken over by DoDuplicate; the sub-mesh list is
    // refilled as the copied sub-meshes join the copy.
    PLATFORM_FIELDS(PLATFORM_REF_FIELD(FModel), PLATFORM_FIELD(FInstances), PLATFORM_FIELD(FWrapMode),
                    PLATFORM_FIELD(FShowNormals), PLATFORM_FIELD(FNormalsColor),
                    PLATFORM_REF_FIELD(FMaterialSource), PLATFORM_FIELD(FReferencedName),
                    PLATFORM_FIELD(FMeshes), PLATFORM_FIELD(FFlatShading), PLATFORM_FIELD(FWasStatic),
                    PLATFORM_FIELD(FStaticBoundingBox))
public:
    explicit TVantrelMesh(Platform::TComponent* AOwner);
    // Frees the definition when it is a stand-alone mesh definition (no model above it), after
    // clearing it on this mesh and every engine control below.
    ~TVantrelMesh() override;
    void AfterConstruction() override;

    // The material factory the loads use: TVantrelMaterial::CreateMaterial unless replaced. When
    // none is installed (or it makes none), a definition that references a material gets the
    // engine's default material.
    static TVantrelMeshMaterialFactory MaterialFactory;

    Platform::TMeshData* MeshData() const { return FData.get(); }
    TVantrelMeshInstances* Instances() const { return FInstances.get(); }
    void SetInstances(TVantrelMeshInstances* AValue);
    const std::vector<TVantrelMesh*>& Meshes() const { return FMeshes; }
    TVertexJointsList* VertexJoints() const { return FVertexJoints.get(); }
    const std::string& GetReferencedName() const { return FReferencedName; }
    void SetReferencedName(const std::string& AValue) { FReferencedName = AValue; }
    Platform::TMeshWrapMode WrapMode() const { return FWrapMode; }
    bool ShowNormals() const { return FShowNormals; }
    void SetShowNormals(bool AValue) { FShowNormals = AValue; }
    Platform::TAlphaColor NormalsColor() const { return FNormalsColor; }
    void SetNormalsColor(Platform::TAlphaColor AValue) { FNormalsColor = AValue; }
    bool FlatShading() const { return FFlatShading; }
    bool IsStatic() const { return GetIsStatic(); }
    Platform::TMaterialSource* MaterialSource() const { return GetMaterialSource(); }
    // The material of a plain draw: one that writes depth, with a material that does not depend on
    // what was drawn before, the mesh's own after-draw handler only, outside design mode (where
    // a box is drawn too), of a class that draws through the mesh's own Render (MeshDrawClass).
    const void* DrawStateKey() const override;
    // The class whose objects draw through the mesh's own Render and nothing of their own: an
    // engine class says so; a subclass of it (a game's own, which may draw as it likes) does not
    // unless it says so too, and its draws keep their place.
    virtual const std::type_info& MeshDrawClass() const { return typeid(TVantrelMesh); }

    virtual void SetWrapMode(Platform::TMeshWrapMode AValue);
    virtual bool GetIsStatic() const;
    virtual void SetIsStatic(bool AValue);
    virtual std::vector<Platform::TPoint3D> GetCoordinates() const;
    virtual void SetCoordinates(const std::vector<Platform::TPoint3D>& AValue);
    virtual Platform::TDictionary<int, TVertexData>* GetVertices() const { return nullptr; }
    // Raises "failed to set vertices in mesh - invalid index" for an index outside the vertices.
    virtual void SetVertices(const Platform::TDictionary<int, TVertexData>& AValue);
    virtual TVantrelControl* GetModel();
    Platform::TMeshData* GetMeshData() override { return FData.get(); }
    // The frame cache's view: the definition, and the sub-meshes in their order.
    TMeshDef* GetMeshDef() const override;
    int GetMeshCount() const override { return static_cast<int>(FMeshes.size()); }
    IVantrelMesh* GetMesh(int AIndex) const override;
    virtual Platform::TMaterialSource* GetMaterialSource() const { return FMaterialSource; }
    virtual void SetMaterialSource(Platform::TMaterialSource* AValue);
    // Each sub-mesh (and theirs) draws with AInstances times ABaseTransform.
    void UpdateInstancesFromCollection(const Platform::TMatrix3D& ABaseTransform,
                                       const std::vector<Platform::TMatrix3D>& AInstances) override;
    // The absolute box holds the instances: the viewport takes it again.
    void InstancesMoved() override { ReportBoxChange(); }
    // The overlay after the draw: wireframe and normals.
    virtual void DoOnRenderControls(Platform::TObject* ASender, Platform::TContext3D* AContext);
    virtual void AddToParentMesh();
    virtual void RemoveFromParentMesh();
    virtual void DoApplyToMeshData(TMeshDef* ADef, Platform::TMeshData* AData);
    virtual void GenerateVertexJoints(TControllerDef* AController,
                                      const Platform::TMatrix3D& ABindShapeMatrix);
    virtual bool VertexJointsExist() const { return FVertexJoints != nullptr; }
    virtual void ClearVertexJoints();
    // Maps the mesh data into the control's size as WrapMode says; the identity whenever the
    // boxes give no finite mapping.
    virtual Platform::TMatrix3D GetMeshMatrix();
    virtual Platform::TBoundingBox GetUnwrappedBoundingBox();
    // The mesh matrix and the boxes are kept until something they depend on changes: the size,
    // the wrap mode, the definition, the data, the static switch or the sub-meshes. Changes made
    // through the mesh clear them; whoever writes into MeshData() or the definition directly
    // calls this afterwards (it also marks the data's own box and the definition's outdated, and
    // so the boxes of the definitions linked to the same buffers). A mesh notices a change of its
    // own data or definition box when next asked, but its parents only hear through this. A
    // subclass whose GetMeshMatrix gives a matrix of its own calls ReportBoxChange when it
    // changes: the box made with such a matrix is not kept.
    void BoundingBoxChanged();
    // The nearest hit among the sub-meshes and the mesh's own geometry.
    virtual bool RayCastIntersect(const Platform::TVector3D& ARayPos, const Platform::TVector3D& ARayDir,
                                  Platform::TVector3D& AIntersection, Platform::TVector3D& ANormal);
    virtual void SetTwoSideValue(bool AValue);
    // Above 1: opaque with opacity 1; otherwise translucent.
    virtual void SetOpacityValue(float AValue);
    virtual void SetVisibility(bool AValue);
    virtual void SetHitTestValue(bool AValue);

    void SetFrustumCullingCheck(bool AValue) override;
    // The control's copy of Controls; the copy joins its parent's (or owner's) sub-meshes and
    // takes the source's mesh data. A stand-alone definition is cloned for the copy, so each mesh
    // frees its own.
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void LoadFromDefinition(TCustomDef* ADef) override;
    void DoLoadHierarchyFromDef(TTransformDef* ADef) override;
    // The box of what the mesh draws, in its own coordinates: its definition's when that is static
    // (the mesh draws the definition's buffers), else its data's, through the mesh matrix, joined
    // with the sub-meshes' boxes.
    Platform::TBoundingBox GetBoundingBox() override;
    // GetBoundingBox through the absolute matrix, joined with the box of every instance (each draws
    // the mesh's geometry through its own matrix).
    Platform::TBoundingBox GetAbsoluteBoundingBox() override;
    void SetWidth(float AValue) override;
    void SetHeight(float AValue) override;
    void SetDepth(float AValue) override;
    void Render() override;
    // Step 0: the mesh's own draw fields; step 1: the definition's first lines and the instances
    // object; step 2: the definition's buffer set, vertex and index buffers and the instances'
    // cache; step 3: the vertex layout.
    void PrefetchReferencesForDraw(int AStep) const noexcept override;
    void RenderChildren() override {}

    int AddInstance(const Platform::TMatrix3D& ATransform);
    int AddInstanceItem(const std::string& AName, const Platform::TMatrix3D& ATransform);
    TVantrelMeshInstance* AddInstanceItem(const std::string& AName);
    bool DeleteInstance(int AIndex);
    Platform::TMatrix3D GetInstance(int AIndex) const;
    void SetInstance(int AIndex, const Platform::TMatrix3D& AMatrix);
    void ClearInstances();

    void SetFlatShading(bool AValue);
    void ComputeTangentsAndBinormals();
    void ComputeAllNormalsAndTangents();
    // Tangents and binormals of the mesh data from its first texture coordinates.
    void SolveTangents();
    void ApplyMaterialSource(Platform::TMaterialSource* ASource);
    void ApplyMaterialToAll(Platform::TMaterialSource* ASource) { ApplyMaterialSource(ASource); }
    // Environment mapping from ARenderPass (a render-pass controller; anything else changes
    // nothing) with the given reflection and refraction powers, on this mesh's default material
    // source and on every sub-mesh's.
    void SetEnvironmentMapping(TVantrelController* ARenderPass, float AReflections, float ARefractions);
    // The physically based values of the default material source here and in every sub-mesh.
    void SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                          float AMetalness);

protected:
    // The overlay handler the mesh sets itself (DoOnRenderControls) draws through the engine.
    bool OwnRenderHandler() const override {
        return OnRender.IsBoundTo(this, &TVantrelMesh::DoOnRenderControls);
    }
    void Loaded() override;
    void ParentChanged() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    // A mesh joining lists itself among this mesh's sub-meshes; one leaving (or going) is taken
    // off that list.
    void DoInsertObject(int AIndex, Platform::TFmxObject* AObject) override;
    void DoRemoveObject(Platform::TFmxObject* AObject) override;
    bool DoRayCastIntersect(const Platform::TVector3D& ARayPos, const Platform::TVector3D& ARayDir,
                            Platform::TVector3D& AIntersection) override;
    // The static definition's bounding box, kept while its vertices live only on the GPU.
    Platform::TBoundingBox FStaticBoundingBox;

private:
    // What the kept boxes and mesh matrix were worked out from, besides what clears them
    // explicitly (size, wrap mode, sub-meshes).
    struct TBoxSources {
        TCustomDef* Def = nullptr;
        Platform::TBoundingBox DefBox{};
        Platform::TBoundingBox DataBox{};
        bool Static = false;
        bool operator==(const TBoxSources&) const = default;
    };
    TBoxSources CurrentBoxSources();
    // Forgets what was kept when the data or definition changed since it was worked out.
    void CheckBoxSources();
    // Forgets the mesh matrix here and the boxes here and above. AGeometry: the data or the
    // sub-meshes changed, so the unwrapped boxes above and the mesh matrices fitted into them go
    // too.
    void InvalidateBoxes(bool AGeometry);
    Platform::TMatrix3D ComputeMeshMatrix();
    // The definition's box (its node matrix applied), or the data's: what fitting works from.
    Platform::TBoundingBox OwnBox();
    // The box of the vertices the draw takes, in their own frame.
    Platform::TBoundingBox DrawnGeometryBox();
    void DrawGeometry(class TVantrelContext* AContext, TMeshDef* ADef, bool AStaticSet);
    // The draw's model matrix into the context, with its normal matrix.
    // Returns the draw's model matrix.
    Platform::TMatrix3D SetDrawMatrices(class TVantrelContext* AContext);
    // After a draw: the normal matrix the context worked out for the draw's model matrix, kept
    // while that matrix stands.
    void KeepWorkedOutNormalMatrix(class TVantrelContext* AContext, const Platform::TMatrix3D& AModel);
    // The source's material, or a plain white one of the mesh's own without a source.
    Platform::TMaterial* DrawMaterial();
    void MakeMaterial(TMeshDef* ADef);
    template <class F> void ForEachSubMesh(F AProc) const {
        for (TVantrelMesh* mesh : std::vector<TVantrelMesh*>(FMeshes))
            AProc(mesh);
    }

    // What a draw reads comes first, on as few cache lines as it fits.
    TVantrelControl* FModel = nullptr;
    // The count of mesh moves at which this mesh last looked for its model (FModel, or none); until
    // a mesh moves, the answer stands without walking up.
    std::uint64_t FModelAtMoves = ~std::uint64_t(0);
    std::unique_ptr<Platform::TMeshData> FData;
    Platform::TObjectPtr<TVantrelMeshInstances> FInstances;
    Platform::TMaterialSource* FMaterialSource = nullptr;
    Platform::TMeshWrapMode FWrapMode = Platform::TMeshWrapMode::Original;
    bool FShowNormals = false;
    bool FFlatShading = false;
    // A model root (a mesh that is the model), known once the object is made: it draws nothing of
    // its own.
    bool FModelRoot = false;
    bool FMeshMatrixValid = false;
    bool FBoxValid = false;
    bool FAbsoluteBoxValid = false;
    bool FUnwrappedBoxValid = false;
    bool FDrawNormalMatrixValid = false;
    // The last draw's model matrix was made of the kept mesh matrix (not a subclass's own).
    bool FDrawNormalMatrixKeepable = false;
    TBoxSources FBoxSources;
    Platform::TMatrix3D FMeshMatrix = Platform::TMatrix3D::Identity;
    // The normal matrix of the draw's model matrix (FMeshMatrix times the absolute matrix), kept
    // while neither changes: a mesh that stands still works out no inverse per draw.
    Platform::TMatrix3D FDrawNormalMatrix = Platform::TMatrix3D::Identity;

    bool FWasStatic = false;
    Platform::TAlphaColor FNormalsColor = 0xFFFF0000;
    Platform::TObjectPtr<Platform::TMaterial> FPlainMaterial;
    std::string FReferencedName;
    std::unique_ptr<TVertexJointsList> FVertexJoints;
    std::vector<TVantrelMesh*> FMeshes;
    Platform::TBoundingBox FBox{};
    Platform::TBoundingBox FUnwrappedBox{};
    Platform::TBoundingBox FAbsoluteBox{};
    Platform::TBoundingBox FAbsoluteBoxSource{};
    Platform::TMatrix3D FAbsoluteBoxMatrix = Platform::TMatrix3D::Identity;
};

// A sub-mesh drawing its parent mesh's vertices with indices of its own.
class TVantrelVertexGroup : public TVantrelMesh {
    PLATFORM_CLASS(TVantrelVertexGroup, TVantrelMesh)
public:
    explicit TVantrelVertexGroup(Platform::TComponent* AOwner) : TVantrelMesh(AOwner) {}
    const std::type_info& MeshDrawClass() const override { return typeid(TVantrelVertexGroup); }

    // The definition's indices, over the parent mesh's vertex buffer (shared, so it lives while
    // either mesh uses it).
    void DoApplyToMeshData(TMeshDef* ADef, Platform::TMeshData* AData) override;
};

} // namespace Vantrel
