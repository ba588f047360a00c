#include "lib/scene/Vantrel.Mesh.h"

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.MeshGeometry.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "lib/scene/Vantrel.Material.h"
#include "lib/scene/Vantrel.RenderingList.h"
#include "lib/scene/Vantrel.Segment.h"
#include "lib/utils/Vantrel.Utils.Cast.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace Vantrel {

using namespace Platform;

namespace {

// Only the engine's viewport keeps the flat list a mesh's move has to reach; a plain 3D root
// (a test scene, a layer's own tree) draws its children itself.
bool InEngineViewport(const TControl3D* AControl) {
    IViewport3D* viewport = AControl->Viewport();
    return viewport && dynamic_cast<IVantrelRenderingList*>(viewport->GetObject());
}

// What a mesh draws with when its definition names a material and no factory made a source for
// it: the engine's default material.
class TVantrelMeshDefaultMaterialSource : public TMaterialSource {
    PLATFORM_CLASS(TVantrelMeshDefaultMaterialSource, TMaterialSource)
public:
    explicit TVantrelMeshDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

protected:
    TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<TVantrelDefaultMaterial>(this); }
};

template <class F> auto Wrapped(const char* AOperation, F AProc) {
    try {
        return AProc();
    } catch (const std::exception& e) {
        throw Exception(std::string("TVantrelMesh.") + AOperation + "(): " + e.what());
    }
}

// Counts the moves of meshes between parents, anywhere. A mesh's model is found by walking up
// through meshes, so the answer "none" holds until some mesh moves.
std::atomic<std::uint64_t> MeshMoves{0};

bool IsFinite(const TMatrix3D& AMatrix) {
    const float* values = &AMatrix.m11;
    return std::all_of(values, values + 16, [](float AValue) { return std::isfinite(AValue); });
}

// A mesh definition that no model and no owner node holds: the mesh built from it frees it.
bool IsStandalone(const TMeshDef* ADef) {
    return ADef && !dynamic_cast<const TModelDef*>(ADef) && !ADef->GetModel() && !ADef->GetOwner();
}

// A new definition tree with the content of ASource's (through its file form, which every node
// class reads back), its material references pointing where the original's do. The pairs
// (original node, cloned node) go to AMap.
TObjectPtr<TMeshDef> CloneMeshDef(const TMeshDef& ASource,
                                  std::unordered_map<const TCustomDef*, TCustomDef*>& AMap) {
    TTransformDef* made = nullptr;
    for (const TTransformClassEntry& entry : VANTREL_TRANSFORM_CLASSES)
        if (entry.ClassType() == ASource.ClassType()) {
            made = entry.Create(nullptr);
            break;
        }
    TObjectPtr<TMeshDef> clone(dynamic_cast<TMeshDef*>(made));
    if (!clone) {
        Free(made);
        clone.reset(Create<TMeshDef>(nullptr));
    }
    clone->FromJSON(nullptr, *ASource.ToJSON());
    std::vector<std::pair<const TTransformDef*, TTransformDef*>> pending{{&ASource, clone.get()}};
    while (!pending.empty()) {
        const auto [original, copy] = pending.back();
        pending.pop_back();
        AMap[original] = copy;
        const auto* originalMesh = dynamic_cast<const TCustomMeshDef*>(original);
        auto* copyMesh = dynamic_cast<TCustomMeshDef*>(copy);
        if (originalMesh && copyMesh && originalMesh->GetMaterial() && copyMesh->GetMaterial())
            copyMesh->GetMaterial()->SetReference(originalMesh->GetMaterial()->GetReference());
        const TTransformDefList* originals = original->GetChildren();
        const TTransformDefList* copies = copy->GetChildren();
        if (originals && copies)
            for (int i = 0; i < std::min(originals->Count(), copies->Count()); ++i)
                pending.emplace_back((*originals)[i], (*copies)[i]);
    }
    return clone;
}

bool IsInverted(const TBoundingBox& ABox) {
    return ABox.Left > ABox.Right || ABox.Top > ABox.Bottom || ABox.Near > ABox.Far;
}

} // namespace

PLATFORM_IMPLEMENT_CLASS(TVantrelMeshDefaultMaterialSource, "Vantrel.Mesh") {}

PLATFORM_IMPLEMENT_CLASS(TVantrelMesh, "Vantrel.Mesh") {
    c.Property("FrustumCullingCheck", &TVantrelControl::FrustumCullingCheck,
               &TVantrelMesh::SetFrustumCullingCheck);
    c.Property("Instances", &TVantrelMesh::Instances, &TVantrelMesh::SetInstances);
    c.Property("WrapMode", &TVantrelMesh::WrapMode, &TVantrelMesh::SetWrapMode);
    c.Property("MaterialSource", &TVantrelMesh::GetMaterialSource, &TVantrelMesh::SetMaterialSource);
    // The positions are stored as an array of points (none without mesh data); the vertex
    // dictionary only writes positions and reads as empty, so it is never stored.
    c.Property("Coordinates", &TVantrelMesh::GetCoordinates, &TVantrelMesh::SetCoordinates,
               std::vector<TPoint3D>{});
    c.Property(
         "Vertices", [](const TVantrelMesh*) { return TDictionary<int, TVertexData>(); },
         &TVantrelMesh::SetVertices)
        .Stored(false);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelVertexGroup, "Vantrel.Mesh") {}

// Meshes of a model get the sources made from, or shared by, its material definitions.
TVantrelMeshMaterialFactory TVantrelMesh::MaterialFactory = [](TVantrelMesh* AOwner, TModelDef* AModel,
                                                               TMaterialRefDef* AMaterial) {
    return TVantrelMaterial::CreateMaterial(AOwner, AModel, AMaterial);
};

TVantrelMesh::TVantrelMesh(TComponent* AOwner) try
    : TVantrelTransform(AOwner),
      FData(std::make_unique<TMeshData>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal,
                                                       TVertexFormat::ColorF0, TVertexFormat::TexCoord0,
                                                       TVertexFormat::BiNormal, TVertexFormat::Tangent})) {
} catch (const std::exception& e) {
    throw Exception(std::string("TVantrelMesh.Create(): ") + e.what());
}

void TVantrelMesh::AfterConstruction() {
    TVantrelTransform::AfterConstruction();
    FModelRoot = dynamic_cast<IVantrelMeshModel*>(this) != nullptr;
    Wrapped("Create", [this] {
        FInstances = CreateOwned<TVantrelMeshInstances>(this);
        OnRender = TRenderEvent(this, &TVantrelMesh::DoOnRenderControls);
    });
}

TVantrelMesh::~TVantrelMesh() {
    FData.reset();
    FInstances.reset();
    ClearVertexJoints();
    FMeshes.clear();
    auto* def = dynamic_cast<TMeshDef*>(Def());
    if (IsStandalone(def)) {
        // The definitions below belong to this one and go with it.
        std::vector<TComponent*> pending{this};
        while (!pending.empty()) {
            TComponent* component = pending.back();
            pending.pop_back();
            if (auto* control = dynamic_cast<TVantrelControl*>(component))
                control->SetDef(nullptr);
            if (auto* object = dynamic_cast<TFmxObject*>(component))
                for (int i = 0; i < object->ChildrenCount(); ++i)
                    pending.push_back(object->Children(i));
        }
        Free(def);
    }
}

void TVantrelMesh::SetInstances(TVantrelMeshInstances* AValue) {
    FInstances->Assign(AValue);
}

void TVantrelMesh::Loaded() {
    TVantrelTransform::Loaded();
    AddToParentMesh();
    FInstances->Changed();
    InvalidateBoxes(true);
}

void TVantrelMesh::ParentChanged() {
    TVantrelTransform::ParentChanged();
    MeshMoves.fetch_add(1, std::memory_order_relaxed);
    // A fitted mesh is placed by its parent's box.
    FMeshMatrixValid = false;
    FBoxValid = false;
}

void TVantrelMesh::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelTransform::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    if (AComponent == FModel)
        FModel = nullptr;
    if (AComponent == FMaterialSource)
        FMaterialSource = nullptr;
}

void TVantrelMesh::DoInsertObject(int AIndex, TFmxObject* AObject) {
    Wrapped("DoInsertObject", [&] {
        TVantrelTransform::DoInsertObject(AIndex, AObject);
        if (InEngineViewport(this)) {
            RecalcAbsolute();
            Repaint();
        }
        if (auto* mesh = dynamic_cast<TVantrelMesh*>(AObject))
            mesh->AddToParentMesh();
        InvalidateBoxes(true);
    });
}

void TVantrelMesh::DoRemoveObject(TFmxObject* AObject) {
    Wrapped("DoRemoveObject", [&] {
        TVantrelTransform::DoRemoveObject(AObject);
        if (InEngineViewport(this)) {
            RecalcAbsolute();
            Repaint();
        }
        std::erase(FMeshes, static_cast<TVantrelMesh*>(dynamic_cast<TVantrelMesh*>(AObject)));
        InvalidateBoxes(true);
    });
}

void TVantrelMesh::AddToParentMesh() {
    if (auto* parent = dynamic_cast<TVantrelMesh*>(Parent()))
        if (std::find(parent->FMeshes.begin(), parent->FMeshes.end(), this) == parent->FMeshes.end()) {
            parent->FMeshes.push_back(this);
            parent->InvalidateBoxes(true);
        }
}

void TVantrelMesh::RemoveFromParentMesh() {
    if (auto* parent = dynamic_cast<TVantrelMesh*>(Parent()))
        if (std::erase(parent->FMeshes, this) > 0)
            parent->InvalidateBoxes(true);
}

void TVantrelMesh::SetWidth(float AValue) {
    TVantrelTransform::SetWidth(AValue);
    InvalidateBoxes(false);
    DoUpdateParentRenderList(Parent());
}

void TVantrelMesh::SetHeight(float AValue) {
    TVantrelTransform::SetHeight(AValue);
    InvalidateBoxes(false);
    DoUpdateParentRenderList(Parent());
}

void TVantrelMesh::SetDepth(float AValue) {
    TVantrelTransform::SetDepth(AValue);
    InvalidateBoxes(false);
    DoUpdateParentRenderList(Parent());
}

// Definitions

void TVantrelMesh::LoadFromDefinition(TCustomDef* ADef) {
    if (!ADef)
        return;
    Wrapped("LoadFromDefinition", [&] {
        auto* def = dynamic_cast<TMeshDef*>(ADef);
        if (!def)
            RaiseInvalidCast();
        SetDef(def);
        if (GetQualifiedName().empty())
            SetQualifiedName(def->GetId());
        SetName(def->GetQualifiedComponentName());
        def->IncCopyCount();
        if (!def->GetIsStatic())
            DoApplyToMeshData(def, FData.get());
        TControl3DHelper::SetAbsoluteTransformation(this, def->GetTransform(), true, true, true, false);
        DoLoadHierarchyFromDef(def);
        InvalidateBoxes(true);
        MakeMaterial(def);
    });
}

void TVantrelMesh::MakeMaterial(TMeshDef* ADef) {
    TMaterialRefDef* material = ADef->GetMaterial();
    if (!material)
        return;
    TThread::Synchronize(nullptr, [&] {
        TMaterialSource* source =
            MaterialFactory ? MaterialFactory(this, ADef->GetModel(), material) : nullptr;
        if (!source)
            source = Create<TVantrelMeshDefaultMaterialSource>(this);
        SetMaterialSource(source);
    });
    if (TMaterialDef* reference = material->GetReference()) {
        if (reference->GetUseOpacity()) {
            SetOpaque(false);
            SetOpacity(reference->GetOpacity());
        } else if (!Opaque()) {
            SetOpaque(true);
        }
        if (reference->GetDoubleSided()) {
            ADef->SetFaceOrientation(TFaceOrientation::TwoFace);
            SetTwoSideValue(true);
        }
    }
}

void TVantrelMesh::DoLoadHierarchyFromDef(TTransformDef* ADef) {
    LoadHierarchyChildren(this, ADef, [this](TVantrelControl* AControl) {
        if (auto* mesh = dynamic_cast<TVantrelMesh*>(AControl))
            if (std::find(FMeshes.begin(), FMeshes.end(), mesh) == FMeshes.end())
                FMeshes.push_back(mesh);
    });
}

void TVantrelMesh::DoApplyToMeshData(TMeshDef* ADef, TMeshData* AData) {
    if (ADef && AData)
        ADef->ApplyToMeshData(AData);
}

void TVantrelVertexGroup::DoApplyToMeshData(TMeshDef* ADef, TMeshData* AData) {
    TVantrelMesh::DoApplyToMeshData(ADef, AData);
    if (auto* parent = dynamic_cast<TVantrelMesh*>(Parent()); parent && AData && parent->MeshData())
        AData->ShareVertexBuffer(*parent->MeshData());
}

TVantrelControl* TVantrelMesh::GetModel() {
    // Asked twice for every draw: the answer of the last walk holds until a mesh moves (this one,
    // or one above it leaving or joining a model).
    const std::uint64_t moves = MeshMoves.load(std::memory_order_relaxed);
    if (FModelAtMoves == moves)
        return FModel;
    TVantrelControl* model = nullptr;
    if (auto* parent = dynamic_cast<TVantrelControl*>(Parent())) {
        if (dynamic_cast<IVantrelMeshModel*>(parent))
            model = parent;
        else if (auto* mesh = dynamic_cast<TVantrelMesh*>(parent))
            model = mesh->GetModel();
    }
    // A model left behind keeps its link (it may hold one of its own): its going only clears
    // FModel while it is the model.
    if (model && model != FModel)
        model->FreeNotification(this);
    FModel = model;
    FModelAtMoves = moves;
    return FModel;
}

TMeshDef* TVantrelMesh::GetMeshDef() const {
    return dynamic_cast<TMeshDef*>(Def());
}

IVantrelMesh* TVantrelMesh::GetMesh(int AIndex) const {
    if (AIndex < 0 || AIndex >= GetMeshCount())
        RaiseListIndexError(AIndex);
    return FMeshes[static_cast<size_t>(AIndex)];
}

bool TVantrelMesh::GetIsStatic() const {
    auto* def = dynamic_cast<TCustomMeshDef*>(Def());
    return def && def->GetIsStatic();
}

void TVantrelMesh::SetIsStatic(bool AValue) {
    auto* def = dynamic_cast<TMeshDef*>(Def());
    if (!def)
        return;
    def->SetIsStatic(AValue);
    if (AValue) {
        FData->BoundingBoxNeedsUpdate();
        FStaticBoundingBox = FData->GetBoundingBox();
        DoUpdateParentRenderList(Parent());
        FData->VertexBuffer().SetLength(0);
        FData->IndexBuffer().SetLength(0);
        FWasStatic = true;
    } else if (FWasStatic) {
        DoApplyToMeshData(def, FData.get());
        FWasStatic = false;
    }
    InvalidateBoxes(true);
    ForEachSubMesh([AValue](TVantrelMesh* AMesh) { AMesh->SetIsStatic(AValue); });
}

// Instances

int TVantrelMesh::AddInstance(const TMatrix3D& ATransform) {
    return FInstances->AddInstance(ATransform, false);
}

int TVantrelMesh::AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform) {
    return FInstances->AddInstance(ATransform, true, AName);
}

TVantrelMeshInstance* TVantrelMesh::AddInstanceItem(const std::string& AName) {
    const int index = FInstances->AddInstance(TMatrix3D::Identity, true, AName);
    return static_cast<TVantrelMeshInstance*>(FInstances->Items(index));
}

bool TVantrelMesh::DeleteInstance(int AIndex) {
    if (AIndex < 0 || AIndex >= FInstances->Count())
        return false;
    return FInstances->DeleteInstance(AIndex);
}

TMatrix3D TVantrelMesh::GetInstance(int AIndex) const {
    return FInstances->GetInstance(AIndex);
}

void TVantrelMesh::SetInstance(int AIndex, const TMatrix3D& AMatrix) {
    FInstances->SetInstance(AIndex, AMatrix);
}

void TVantrelMesh::ClearInstances() {
    FInstances->ClearInstances();
}

void TVantrelMesh::UpdateInstancesFromCollection(const TMatrix3D& ABaseTransform,
                                                 const std::vector<TMatrix3D>& AInstances) {
    ForEachSubMesh([&](TVantrelMesh* AMesh) {
        AMesh->FInstances->UpdateInstanceCache(ABaseTransform, AInstances);
        AMesh->UpdateInstancesFromCollection(ABaseTransform, AInstances);
    });
}

// Mesh data editing and shading

std::vector<TPoint3D> TVantrelMesh::GetCoordinates() const {
    std::vector<TPoint3D> result;
    if (!FData)
        return result;
    const TVertexBuffer& vertices = FData->VertexBuffer();
    result.reserve(static_cast<size_t>(vertices.Length()));
    for (int i = 0; i < vertices.Length(); ++i)
        result.push_back(vertices.GetVertex(i));
    return result;
}

void TVantrelMesh::SetCoordinates(const std::vector<TPoint3D>& AValue) {
    auto* def = dynamic_cast<TMeshDef*>(Def());
    if (AValue.empty() || !def)
        return;
    TVertexBuffer& vertices = FData->VertexBuffer();
    const TVertexIndexMap& map = def->GetVertexIndexMap();
    const int count = vertices.Length();
    for (size_t i = 0; i < AValue.size() && static_cast<int>(i) < count; ++i) {
        if (const std::vector<uint32_t>* targets = map.Find(static_cast<uint32_t>(i))) {
            for (const uint32_t target : *targets)
                if (target < static_cast<uint32_t>(count))
                    vertices.SetVertex(static_cast<int>(target), AValue[i]);
        } else {
            vertices.SetVertex(static_cast<int>(i), AValue[i]);
        }
    }
    BoundingBoxChanged();
    Repaint();
}

void TVantrelMesh::SetVertices(const TDictionary<int, TVertexData>& AValue) {
    if (AValue.IsEmpty())
        return;
    TVertexBuffer& vertices = FData->VertexBuffer();
    for (const auto& [index, vertex] : AValue) {
        if (index < 0 || index >= vertices.Length())
            throw Exception("failed to set vertices in mesh - invalid index");
        vertices.SetVertex(index, vertex.Position);
    }
    BoundingBoxChanged();
    Repaint();
}

void TVantrelMesh::SetFlatShading(bool AValue) {
    FFlatShading = AValue;
    if (auto* def = dynamic_cast<TMeshDef*>(Def())) {
        if (AValue)
            def->CalcFaceNormals(true, true);
        else
            def->CalcSmoothNormals(cnmSlowest, 0.001f, true);
    }
    if (AValue)
        FData->CalcFaceNormals(true);
    else
        FData->CalcSmoothNormals(TCalculateSmoothNormalsMethod::Slowest, 0.001f);
    ComputeTangentsAndBinormals();
    ForEachSubMesh([AValue](TVantrelMesh* AMesh) { AMesh->SetFlatShading(AValue); });
}

void TVantrelMesh::ComputeTangentsAndBinormals() {
    if (auto* def = dynamic_cast<TMeshDef*>(Def()))
        def->CalcTangentBinormals(false);
    SolveTangents();
    ForEachSubMesh([](TVantrelMesh* AMesh) { AMesh->ComputeTangentsAndBinormals(); });
}

void TVantrelMesh::ComputeAllNormalsAndTangents() {
    if (auto* def = dynamic_cast<TMeshDef*>(Def())) {
        def->CalcFaceNormals(true, true);
        def->CalcTangentBinormals(false);
    }
    FData->CalcFaceNormals(true);
    ComputeTangentsAndBinormals();
    ForEachSubMesh([](TVantrelMesh* AMesh) { AMesh->ComputeAllNormalsAndTangents(); });
}

void TVantrelMesh::SolveTangents() {
    TVertexBuffer& vertices = FData->VertexBuffer();
    const TIndexBuffer& indices = FData->IndexBuffer();
    if (vertices.Length() == 0 || indices.Length() == 0 ||
        !vertices.Format().Contains(TVertexFormat::TexCoord0))
        return;
    // The frame definitions work out: the tangent along +u, the binormal along +v.
    CalcTangentBinormals(vertices, indices);
}

void TVantrelMesh::SetWrapMode(TMeshWrapMode AValue) {
    FWrapMode = AValue;
    InvalidateBoxes(false);
    ForEachSubMesh([AValue](TVantrelMesh* AMesh) { AMesh->SetWrapMode(AValue); });
    Repaint();
}

void TVantrelMesh::SetTwoSideValue(bool AValue) {
    SetTwoSide(AValue);
    ForEachSubMesh([AValue](TVantrelMesh* AMesh) { AMesh->SetTwoSideValue(AValue); });
}

void TVantrelMesh::SetVisibility(bool AValue) {
    SetVisible(AValue);
    ForEachSubMesh([AValue](TVantrelMesh* AMesh) { AMesh->SetVisibility(AValue); });
}

void TVantrelMesh::SetHitTestValue(bool AValue) {
    SetHitTest(AValue);
    ForEachSubMesh([AValue](TVantrelMesh* AMesh) { AMesh->SetHitTestValue(AValue); });
}

void TVantrelMesh::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    TVantrelTransform::DoDuplicate(ASource, ADuplicator);
    if (dynamic_cast<TVantrelMesh*>(Parent()))
        AddToParentMesh();
    else if (auto* owner = dynamic_cast<TVantrelMesh*>(Owner()); owner && !Parent())
        if (std::find(owner->FMeshes.begin(), owner->FMeshes.end(), this) == owner->FMeshes.end())
            owner->FMeshes.push_back(this);
    auto* source = dynamic_cast<TVantrelMesh*>(ASource);
    if (!source)
        return;
    if (source->FData && FData)
        FData->Assign(*source->FData);
    // The skin bindings belong to the mesh, so the copy skins on its own.
    if (source->FVertexJoints && !FVertexJoints) {
        const TVertexJointsList& bindings = *source->FVertexJoints;
        FVertexJoints = std::make_unique<TVertexJointsList>(bindings.GetController(), bindings.Count());
        for (int i = 0; i < bindings.Count(); ++i)
            FVertexJoints->SetItem(i, bindings.GetItem(i));
    }
    // The overlay handler came over bound to the source: the copy draws its own overlay.
    if (OnRender == TRenderEvent(source, &TVantrelMesh::DoOnRenderControls))
        OnRender = TRenderEvent(this, &TVantrelMesh::DoOnRenderControls);
    // Vertex groups draw this mesh's vertices: their copies share the copied buffer, not the one
    // this mesh held before the data came over.
    for (TVantrelMesh* mesh : FMeshes)
        if (dynamic_cast<TVantrelVertexGroup*>(mesh) && mesh->FData && FData)
            mesh->FData->ShareVertexBuffer(*FData);
    // Both meshes would free a stand-alone definition: the copy gets its own, and its sub-meshes
    // the nodes of it that stand where their sources' nodes stand.
    auto* def = dynamic_cast<TMeshDef*>(Def());
    if (!IsStandalone(def) || def != source->Def())
        return;
    std::unordered_map<const TCustomDef*, TCustomDef*> clones;
    TObjectPtr<TMeshDef> clone = CloneMeshDef(*def, clones);
    std::vector<TFmxObject*> pending{this};
    while (!pending.empty()) {
        TFmxObject* object = pending.back();
        pending.pop_back();
        if (auto* control = dynamic_cast<TVantrelControl*>(object))
            if (const auto found = clones.find(control->Def()); found != clones.end())
                control->SetDef(found->second);
        for (int i = 0; i < object->ChildrenCount(); ++i)
            pending.push_back(object->Children(i));
    }
    // The file form carries no GPU copy: a static source's copy (a cube's, a terrain's), which has
    // no CPU geometry of its own to draw, gets the clone's set made.
    TMeshDef* made = clone.release();
    if (def->GetIsStatic())
        made->SetIsStatic(true);
}

void TVantrelMesh::SetFrustumCullingCheck(bool AValue) {
    TVantrelTransform::SetFrustumCullingCheck(AValue);
    ForEachSubMesh([AValue](TVantrelMesh* AMesh) { AMesh->SetFrustumCullingCheck(AValue); });
}

void TVantrelMesh::SetOpacityValue(float AValue) {
    if (AValue > 1.0f) {
        SetOpaque(true);
        SetOpacity(1.0f);
    } else {
        SetOpaque(false);
        SetOpacity(AValue);
    }
    ForEachSubMesh([AValue](TVantrelMesh* AMesh) { AMesh->SetOpacityValue(AValue); });
}

void TVantrelMesh::SetMaterialSource(TMaterialSource* AValue) {
    ReplaceLinkedComponent(FMaterialSource, AValue);
}

void TVantrelMesh::ApplyMaterialSource(TMaterialSource* ASource) {
    SetMaterialSource(ASource);
    ForEachSubMesh([ASource](TVantrelMesh* AMesh) { AMesh->ApplyMaterialSource(ASource); });
}

void TVantrelMesh::SetEnvironmentMapping(TVantrelController* ARenderPass, float AReflections,
                                         float ARefractions) {
    auto* pass = dynamic_cast<TVantrelRenderPassController*>(ARenderPass);
    if (!pass)
        return;
    if (auto* source = dynamic_cast<TVantrelDefaultMaterialSource*>(FMaterialSource)) {
        source->SetEnvironmentPass(pass);
        source->SetEnvironment(true);
        source->SetReflectionPower(AReflections);
        source->SetReflections(false);
        source->SetRefractionPower(ARefractions);
        source->SetRefractions(false);
    }
    ForEachSubMesh(
        [&](TVantrelMesh* AMesh) { AMesh->SetEnvironmentMapping(pass, AReflections, ARefractions); });
}

void TVantrelMesh::SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                                    float AMetalness) {
    if (auto* source = dynamic_cast<TVantrelDefaultMaterialSource*>(FMaterialSource)) {
        source->SetReflectionPower(AReflections);
        source->SetReflections(false);
        source->SetRefractionPower(ARefractions);
        source->SetRefractions(false);
        source->SetAOBias(AAOBias);
        source->SetRoughnessBias(ARoughness);
        source->SetMetallicBias(AMetalness);
    }
    ForEachSubMesh([&](TVantrelMesh* AMesh) {
        AMesh->SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness);
    });
}

// Skin bindings

void TVantrelMesh::GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix) {
    if (FVertexJoints || !AController || !AController->GetSkin())
        return;
    FVertexJoints =
        AController->GetSkin()->GenerateVertexJoints(ABindShapeMatrix, dynamic_cast<TMeshDef*>(Def()));
}

void TVantrelMesh::ClearVertexJoints() {
    FVertexJoints.reset();
}

// Geometry

TVantrelMesh::TBoxSources TVantrelMesh::CurrentBoxSources() {
    TBoxSources sources;
    sources.Def = Def();
    if (auto* def = KnownTypeCast<TCustomMeshDef>(sources.Def)) {
        sources.DefBox = def->GetBoundingBox();
        sources.Static = def->GetIsStatic();
        // A static mesh definition gives the boxes and the mesh matrix: the data's box counts
        // for neither (and the draw need not read the data at all).
        if (sources.Static && KnownTypeCast<TMeshDef>(def))
            return sources;
    }
    sources.DataBox = FData->GetBoundingBox();
    return sources;
}

void TVantrelMesh::CheckBoxSources() {
    TBoxSources sources = CurrentBoxSources();
    if (sources == FBoxSources)
        return;
    FBoxSources = sources;
    InvalidateBoxes(true);
}

void TVantrelMesh::InvalidateBoxes(bool AGeometry) {
    FMeshMatrixValid = false;
    for (TVantrelMesh* mesh = this; mesh; mesh = dynamic_cast<TVantrelMesh*>(mesh->Parent())) {
        mesh->FBoxValid = false;
        mesh->ReportBoxChange();
        if (!AGeometry)
            continue;
        mesh->FUnwrappedBoxValid = false;
        // A fitted sub-mesh is placed by the unwrapped box of the mesh above it.
        for (TVantrelMesh* sub : mesh->FMeshes)
            if (sub->FWrapMode == TMeshWrapMode::Fit) {
                sub->FMeshMatrixValid = false;
                sub->FBoxValid = false;
                sub->ReportBoxChange();
            }
    }
}

void TVantrelMesh::BoundingBoxChanged() {
    FData->BoundingBoxNeedsUpdate();
    if (auto* def = KnownTypeCast<TCustomMeshDef>(Def()))
        def->MarkBoundingBoxOutdated();
    InvalidateBoxes(true);
}

TMatrix3D TVantrelMesh::GetMeshMatrix() {
    // Drawn unwrapped, whatever the data.
    if (FWrapMode == TMeshWrapMode::Resize)
        return TMatrix3D::Identity;
    CheckBoxSources();
    if (!FMeshMatrixValid) {
        FMeshMatrix = ComputeMeshMatrix();
        FMeshMatrixValid = true;
        FDrawNormalMatrixValid = false;
    }
    return FMeshMatrix;
}

TMatrix3D TVantrelMesh::ComputeMeshMatrix() {
    if (FWrapMode == TMeshWrapMode::Resize)
        return TMatrix3D::Identity;
    TBoundingBox data;
    auto* def = dynamic_cast<TCustomMeshDef*>(Def());
    if (def && def->GetIsStatic()) {
        const TBoundingBox box = def->GetBoundingBox();
        data = box.Offset(TPoint3D{0, box.Height() / 2, 0});
    } else {
        data = FData->GetBoundingBox();
    }
    if (IsInverted(data))
        return TMatrix3D::Identity;
    TMatrix3D result = TMatrix3D::Identity;
    const float w = Width(), h = Height(), d = Depth();
    switch (FWrapMode) {
    case TMeshWrapMode::Original:
        result = TMatrix3D::CreateScaling(TPoint3D{w, h, d});
        break;
    case TMeshWrapMode::Fit: {
        if (auto* parent = dynamic_cast<TVantrelMesh*>(Parent()))
            data = parent->GetUnwrappedBoundingBox();
        const TBoundingBox control =
            TBoundingBox::Create(TPoint3D{-w / 2, -h / 2, -d / 2}, TPoint3D{w / 2, h / 2, d / 2});
        float ratio = 0;
        const TBoundingBox fitted = data.FitInto(control, ratio);
        // A zero or non-finite ratio has no mapping.
        if (ratio == 0.0f || !std::isfinite(ratio))
            return TMatrix3D::Identity;
        const float s = 1.0f / ratio;
        result = TMatrix3D::CreateTranslation(-data.TopLeftNear()) *
                 TMatrix3D::CreateScaling(TPoint3D{s, s, s}) *
                 TMatrix3D::CreateTranslation(fitted.TopLeftNear());
        break;
    }
    case TMeshWrapMode::Stretch: {
        const auto scale = [](float AControl, float AExtent) {
            return AExtent > 1e-4f ? AControl / AExtent : 1.0f;
        };
        result = TMatrix3D::CreateTranslation(-data.TopLeftNear()) *
                 TMatrix3D::CreateScaling(
                     TPoint3D{scale(w, data.Width()), scale(h, data.Height()), scale(d, data.Depth())}) *
                 TMatrix3D::CreateTranslation(TPoint3D{-w / 2, -h / 2, -d / 2});
        break;
    }
    case TMeshWrapMode::Resize:
        break;
    }
    return IsFinite(result) ? result : TMatrix3D::Identity;
}

TBoundingBox TVantrelMesh::OwnBox() {
    if (auto* def = dynamic_cast<TMeshDef*>(Def()))
        return def->GetBoundingBox();
    return FData->GetBoundingBox().Normalize();
}

TBoundingBox TVantrelMesh::DrawnGeometryBox() {
    // A static definition's buffers, else the mesh's own data (which a definition that is not
    // static was copied into, and which may have changed since). Either is drawn under the mesh's
    // matrices, the definition's own node matrix left out: the control's matrix holds it.
    if (auto* def = KnownTypeCast<TMeshDef>(Def()); def && def->GetIsStatic())
        return def->GetVertexBoundingBox();
    return FData->GetBoundingBox().Normalize();
}

TBoundingBox TVantrelMesh::GetBoundingBox() {
    CheckBoxSources();
    const TMatrix3D meshMatrix = GetMeshMatrix();
    // A subclass's own mesh matrix is not the kept one: a box made with it is not kept either,
    // since nothing tells the mesh when it changes.
    const TMatrix3D& kept = FWrapMode == TMeshWrapMode::Resize ? TMatrix3D::Identity : FMeshMatrix;
    const bool keptMatrix = std::memcmp(&meshMatrix, &kept, sizeof meshMatrix) == 0;
    if (FBoxValid && keptMatrix)
        return FBox;
    TBoundingBox box = TBoundingBoxHelper::Transform(DrawnGeometryBox(), meshMatrix);
    for (TVantrelMesh* mesh : FMeshes) {
        const TBoundingBox sub = mesh->GetBoundingBox();
        box = box.IsEmpty(1e-4f) ? sub : box.Union(sub);
    }
    FBox = box;
    FBoxValid = keptMatrix;
    return box;
}

TBoundingBox TVantrelMesh::GetAbsoluteBoundingBox() {
    const TBoundingBox box = GetBoundingBox();
    const TMatrix3D& absolute = AbsoluteMatrix();
    // The kept box holds while neither the box nor the absolute matrix moved (compared bit for
    // bit: any change at all is a change).
    if (!FAbsoluteBoxValid || std::memcmp(&box, &FAbsoluteBoxSource, sizeof(TBoundingBox)) != 0 ||
        std::memcmp(&absolute, &FAbsoluteBoxMatrix, sizeof(TMatrix3D)) != 0) {
        FAbsoluteBox = TBoundingBoxHelper::Transform(box, absolute);
        FAbsoluteBoxSource = box;
        FAbsoluteBoxMatrix = absolute;
        FAbsoluteBoxValid = true;
    }
    if (!FInstances || !FInstances->HasInstances())
        return FAbsoluteBox;
    // Every instance but the placeholder (the mesh's own matrix) draws the mesh's geometry
    // through its own matrix, the mesh matrix and the absolute matrix left out.
    TBoundingBox result = FAbsoluteBox;
    const TBoundingBox own = DrawnGeometryBox();
    const std::vector<TMatrix3D>& instances = FInstances->CachedInstances();
    for (std::size_t i = 1; i < instances.size(); ++i) {
        const TBoundingBox instance = TBoundingBoxHelper::Transform(own, instances[i]);
        result = result.IsEmpty(1e-4f) ? instance : result.Union(instance);
    }
    return result;
}

TBoundingBox TVantrelMesh::GetUnwrappedBoundingBox() {
    CheckBoxSources();
    if (FUnwrappedBoxValid)
        return FUnwrappedBox;
    TBoundingBox box = OwnBox();
    for (TVantrelMesh* mesh : FMeshes)
        box = box.Union(mesh->GetUnwrappedBoundingBox());
    FUnwrappedBox = box;
    FUnwrappedBoxValid = true;
    return box;
}

bool TVantrelMesh::RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                    TVector3D& AIntersection, TVector3D& ANormal) {
    AIntersection = TVector3D::Create(0, 0, 0, 1);
    ANormal = TVector3D::Create(0, -1, 0, 0);
    float best = 1000000.0f;
    bool result = false;
    const TPoint3D origin{ARayPos.X, ARayPos.Y, ARayPos.Z};
    ForEachSubMesh([&](TVantrelMesh* AMesh) {
        if (!AMesh->HitTest())
            return;
        TVector3D point, normal;
        if (!AMesh->RayCastIntersect(ARayPos, ARayDir, point, normal))
            return;
        const float distance = TPoint3D{point.X, point.Y, point.Z}.Distance(origin);
        if (distance < best) {
            best = distance;
            AIntersection = point;
            ANormal = normal;
            result = true;
        }
    });
    if (auto* def = dynamic_cast<TMeshDef*>(Def())) {
        // The ray and the hit stay in this control's own coordinates: only the mesh matrix lies
        // between them and the definition's vertices.
        TPoint3D point, normal;
        if (def->RayCastIntersect(origin, TPoint3D{ARayDir.X, ARayDir.Y, ARayDir.Z}, GetMeshMatrix(), point,
                                  normal)) {
            const float distance = point.Distance(origin);
            if (distance < best) {
                AIntersection = TVector3D::Create(point.X, point.Y, point.Z, 1);
                ANormal = TVector3D::Create(normal.X, normal.Y, normal.Z, 0);
                result = true;
            }
        }
    } else {
        TPoint3D point;
        if (FData->RayCastIntersect(origin, TPoint3D{ARayDir.X, ARayDir.Y, ARayDir.Z}, point)) {
            AIntersection = TVector3D::Create(point.X, point.Y, point.Z, 1);
            const TPoint3D normal = (origin - point).Normalize();
            ANormal = TVector3D::Create(normal.X, normal.Y, normal.Z, 0);
            result = true;
        }
    }
    return result;
}

bool TVantrelMesh::DoRayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                      TVector3D& AIntersection) {
    TVector3D normal;
    return RayCastIntersect(ARayPos, ARayDir, AIntersection, normal);
}

// Drawing

void TVantrelMesh::Render() {
    TContext3D* platformContext = Context();
    if (!platformContext || !platformContext->Valid())
        return;
    if (ComponentState().Contains(csDesigning)) {
        const TBoundingBox box = GetBoundingBox();
        platformContext->DrawCube(box.CenterPoint(), box.GetSize(), 1.0f, 0xFF6495ED);
    }
    auto* context = KnownTypeCast<TVantrelContext>(platformContext);
    if (!context || !context->ShaderLights())
        return;
    auto* def = KnownTypeCast<TMeshDef>(Def());
    if (!def || def->GetRenderByVertexGroups())
        return;
    Wrapped("Render", [&] {
        try {
            auto* model = dynamic_cast<IVantrelMeshModel*>(GetModel());
            bool hasCurrent = false;
            TMeshBufferObject* frame = nullptr;
            if (model && def->GetModel() && model->HasAnimationManager())
                frame = model->GetCurrentCachedFrame(def, hasCurrent);
            bool staticSet = false;
            // A current animation that is not playing, or has no baked frame for this mesh, gives
            // no frame: a static mesh then draws its own set, the only copy of its geometry.
            if (hasCurrent && frame) {
                context->SetCurrentCache(frame);
            } else if (def->GetIsStatic()) {
                context->SetCurrentCache(def->GetBufferObject());
                staticSet = true;
            }
            TVantrelTransform::Render();
            if (FModelRoot) {
                // The model root draws nothing of its own: what it chose is not for the next draw.
                context->SetCurrentCache(nullptr);
                return;
            }
            DrawGeometry(context, def, staticSet);
        } catch (...) {
            context->SetCurrentCache(nullptr);
            throw;
        }
    });
}

void TVantrelMesh::PrefetchReferencesForDraw(int AStep) const noexcept {
    switch (AStep) {
    case 0: {
        // The definition link, then the fields the draw reads, which end with its normal matrix.
        const char* end = reinterpret_cast<const char*>(&FDrawNormalMatrix + 1);
        for (const char* line = static_cast<const char*>(DefLink()); line < end; line += 64)
            __builtin_prefetch(line);
        __builtin_prefetch(end - 1);
        break;
    }
    case 1:
        // A draw reads the definition's type and flags, its buffers' links and its box, all in
        // its first four lines, and the instances object's cache. The loops stay on byte
        // pointers: GCC 12 dropped the same loops written on integer addresses.
        for (const void* object :
             {static_cast<const void*>(Def()), static_cast<const void*>(FInstances.get())})
            if (object)
                for (std::size_t offset = 0; offset < 256; offset += 64)
                    __builtin_prefetch(static_cast<const char*>(object) + offset);
        break;
    case 2:
        if (const TMeshDef* def = KnownTypeCast<TMeshDef>(Def()))
            def->PrefetchDrawBuffers();
        if (FInstances)
            FInstances->PrefetchCache();
        break;
    case 3:
        if (const TMeshDef* def = KnownTypeCast<TMeshDef>(Def()))
            def->PrefetchVertexLayout();
        break;
    default:
        break;
    }
}

void TVantrelMesh::DrawGeometry(TVantrelContext* AContext, TMeshDef* ADef, bool AStaticSet) {
    switch (ADef->GetFaceOrientation()) {
    case TFaceOrientation::FrontFace:
        AContext->SetContextState(TContextState::csFrontFace);
        break;
    case TFaceOrientation::BackFace:
        AContext->SetContextState(TContextState::csBackFace);
        break;
    case TFaceOrientation::TwoFace:
        AContext->SetContextState(TContextState::csAllFace);
        break;
    }
    if (FFlatShading)
        AContext->SetFlatShading();
    try {
        const TMatrix3D model = SetDrawMatrices(AContext);
        TMaterial* material = DrawMaterial();
        try {
            FInstances->SetInstance(0, AContext->CurrentMatrix());
            AContext->SetInstances(FInstances->CachedInstancesCount(), FInstances->CachedInstancesPtr());
            const TVertexBuffer* vertices = AStaticSet ? ADef->GetVertexSource() : nullptr;
            const TIndexBuffer* indices = AStaticSet ? ADef->GetIndexSource() : nullptr;
            const TMeshBufferObject* set = AStaticSet ? ADef->GetBufferObject() : nullptr;
            if (vertices && indices && set) {
                // The set holds the definition's vertices and indices, laid out as the
                // definition has them; a mesh loaded from a static definition never copied that
                // layout into its own (empty) data. What the set draws is of the set's kind (a
                // render pass asks for it), whatever kind the unused data names.
                AContext->DrawPrimitives(
                    static_cast<TPrimitivesKind>(set->Kind()), nullptr, nullptr,
                    vertices->GetVertexDeclarations(), static_cast<int>(vertices->VertexSize()), 0,
                    static_cast<int>(indices->IndexSize()), 0, material, AbsoluteOpacity());
            } else {
                FData->Render(AContext, material, AbsoluteOpacity());
            }
            KeepWorkedOutNormalMatrix(AContext, model);
        } catch (const std::exception& e) {
            throw Exception(Format("failed to render object \"%s\" : %s", {Name(), std::string(e.what())}));
        }
    } catch (...) {
        if (FFlatShading)
            AContext->SetSmoothShading();
        throw;
    }
    if (FFlatShading)
        AContext->SetSmoothShading();
}

TMatrix3D TVantrelMesh::SetDrawMatrices(TVantrelContext* AContext) {
    const TMatrix3D mesh = GetMeshMatrix();
    const TMatrix3D model = mesh * AbsoluteMatrix();
    // A subclass's mesh matrix, or the identity of a resized mesh, is not the one kept: its
    // normal matrix is worked out every time.
    const bool kept = std::memcmp(&mesh, &FMeshMatrix, sizeof mesh) == 0;
    if (TakeAbsoluteMatrixChange() || !kept)
        FDrawNormalMatrixValid = false;
    // Without a kept normal matrix the context works one out only if the draw asks for it
    // (KeepWorkedOutNormalMatrix keeps it then).
    if (FDrawNormalMatrixValid)
        AContext->SetMatrix(model, FDrawNormalMatrix);
    else
        AContext->SetMatrix(model);
    FDrawNormalMatrixKeepable = kept;
    return model;
}

void TVantrelMesh::KeepWorkedOutNormalMatrix(TVantrelContext* AContext, const TMatrix3D& AModel) {
    if (FDrawNormalMatrixValid || !FDrawNormalMatrixKeepable)
        return;
    if (const TMatrix3D* normal = AContext->WorkedOutNormalMatrix(AModel)) {
        FDrawNormalMatrix = *normal;
        FDrawNormalMatrixValid = true;
    }
}

const void* TVantrelMesh::DrawStateKey() const {
    if (MeshDrawClass() != typeid(*this))
        return nullptr;
    if (!ZWrite() || Projection() != TProjection::Camera || ComponentState().Contains(csDesigning))
        return nullptr;
    if (OnRender &&
        !(OnRender == TRenderEvent(const_cast<TVantrelMesh*>(this), &TVantrelMesh::DoOnRenderControls)))
        return nullptr;
    TMaterial* material = TMaterialSource::ValidMaterial(GetMaterialSource());
    return material && !material->DependsOnDrawOrder() ? material : nullptr;
}

TMaterial* TVantrelMesh::DrawMaterial() {
    if (TMaterial* material = TMaterialSource::ValidMaterial(FMaterialSource))
        return material;
    // A draw without a material would run with whatever program, textures and values the
    // previous draw left behind.
    if (!FPlainMaterial)
        FPlainMaterial = CreateOwned<TColorMaterial>(TAlphaColors::White);
    return FPlainMaterial.get();
}

void TVantrelMesh::DoOnRenderControls(TObject*, TContext3D* AContext) {
    if (!AContext)
        return;
    // Runs after every draw: a mesh outside a model without its normals shown has nothing to add.
    auto* model = dynamic_cast<IVantrelMeshModel*>(GetModel());
    if (!model && !FShowNormals)
        return;
    const TVertexBuffer* vertices = nullptr;
    const TIndexBuffer* indices = nullptr;
    auto* def = dynamic_cast<TCustomMeshDef*>(Def());
    if (def && def->GetIsStatic()) {
        vertices = def->GetVertexSource();
        indices = def->GetIndexSource();
    } else {
        vertices = &FData->VertexBuffer();
        indices = &FData->IndexBuffer();
    }
    if (!vertices || !indices || vertices->Length() == 0 || indices->Length() == 0)
        return;
    bool showNormals = FShowNormals;
    TAlphaColor normalsColor = FNormalsColor;
    if (model) {
        if (model->GetWireframe())
            AContext->DrawLines(*vertices, *indices, model->GetWireframeMaterial(), 1.0f);
        showNormals = model->GetShowNormals();
        normalsColor = model->GetNormalsColor();
    }
    if (!showNormals || !vertices->Format().Contains(TVertexFormat::Normal))
        return;
    TVertexBuffer lines({TVertexFormat::Vertex}, vertices->Length() * 2);
    TIndexBuffer lineIndices(vertices->Length() * 2, TIndexFormat::UInt32);
    for (int i = 0; i < vertices->Length(); ++i) {
        const TPoint3D p = vertices->GetVertex(i);
        lines.SetVertex(2 * i, p);
        lines.SetVertex(2 * i + 1, p + vertices->GetNormal(i) * 0.25f);
        lineIndices.SetIndex(2 * i, uint32_t(2 * i));
        lineIndices.SetIndex(2 * i + 1, uint32_t(2 * i + 1));
    }
    TObjectPtr<TColorMaterial> material = CreateOwned<TColorMaterial>();
    material->SetColor(normalsColor);
    AContext->DrawLines(lines, lineIndices, material.get(), 1.0f);
}

} // namespace Vantrel
