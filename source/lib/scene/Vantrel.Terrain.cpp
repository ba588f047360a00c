#include "lib/scene/Vantrel.Terrain.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.RenderingList.h"
#include "lib/scene/Vantrel.Terrain.Utils.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "lib/utils/Vantrel.Utils.Reduction.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelTerrain, "Vantrel.Terrain") {
    c.Property("TwoFace", &TVantrelTerrain::TwoFace, &TVantrelTerrain::SetTwoFace);
    c.Property("ResolutionX", &TVantrelTerrain::GetResolutionX, &TVantrelTerrain::SetResolutionX);
    c.Property("ResolutionY", &TVantrelTerrain::GetResolutionY, &TVantrelTerrain::SetResolutionY);
    // The constructor's value is the default, so a scale of 0 is written and read back.
    c.Property("HeightScale", &TVantrelTerrain::HeightScale, &TVantrelTerrain::SetHeightScale, 1.0f);
    c.Property("Smoothing", &TVantrelTerrain::Smoothing, &TVantrelTerrain::SetSmoothing);
    c.Property("ShowVertices", &TVantrelTerrain::ShowVertices, &TVantrelTerrain::SetShowVertices);
    c.Property("ShowGrid", &TVantrelTerrain::ShowGrid, &TVantrelTerrain::SetShowGrid);
    c.Property("VerticeColor", &TVantrelTerrain::GetVerticeColor, &TVantrelTerrain::SetVerticeColor);
    c.Property("StaticBuffering", &TVantrelTerrain::StaticBuffering, &TVantrelTerrain::SetStaticBuffering);
    c.Property("AutoDecimate", &TVantrelTerrain::AutoDecimate, &TVantrelTerrain::SetAutoDecimate);
}

TVantrelTerrain::TVantrelTerrain(TComponent* AOwner) : TVantrelMesh(AOwner) {}

void TVantrelTerrain::AfterConstruction() {
    TVantrelMesh::AfterConstruction();
    WithTerrainPrefix("TVantrelTerrain.Create(): ", [this] {
        SetDef(new TMeshDef(nullptr));
        FTwoFace = false;
        FStaticBuffering = true;
        FAutoDecimate = false;
        SetHeight(1.0f);
        SetWidth(1.0f);
        SetDepth(1.0f);
        FHeightMap = CreateOwned<TBitmap>();
        FHeightMap->OnChange = TBitmap::TChangeEvent(this, &TVantrelTerrain::DoOnHeightMapChanged);
        FHeightScale = 1.0f;
        FSmoothing = 0;
        FShowVertices = false;
        FSubdivisionsWidth = FSubdivisionsHeight = DefaultResolution;
        FDotMaterial = CreateOwned<TColorMaterial>();
        FDotMaterial->SetColor(0xFFFFFF00);
    });
}

TVantrelTerrain::~TVantrelTerrain() {
    // The queued switch names the definition, which goes now.
    TThread::RemoveQueuedEvents(this);
    if (FHeightMap)
        FHeightMap->OnChange = {};
    FHeightMap.reset();
    FDotMaterial.reset();
    TCustomDef* def = Def();
    SetDef(nullptr);
    Free(def);
}

void TVantrelTerrain::SetTwoFace(bool AValue) {
    FTwoFace = AValue;
    UpdateTerrain();
}

void TVantrelTerrain::SetResolutionX(int AValue) {
    FSubdivisionsWidth = AValue;
    UpdateTerrain();
}

void TVantrelTerrain::SetResolutionY(int AValue) {
    FSubdivisionsHeight = AValue;
    UpdateTerrain();
}

void TVantrelTerrain::SetResolution(const TPoint& AValue) {
    FSubdivisionsWidth = AValue.X;
    FSubdivisionsHeight = AValue.Y;
    UpdateTerrain();
}

void TVantrelTerrain::SetHeightMap(const TBitmap* AValue) {
    FHeightMap->Assign(AValue);
    UpdateTerrain();
}

void TVantrelTerrain::SetHeightScale(float AValue) {
    FHeightScale = AValue;
    UpdateTerrain();
}

void TVantrelTerrain::SetSmoothing(int AValue) {
    FSmoothing = Clamp(AValue, 0, MaxSmoothing);
    UpdateTerrain();
}

TAlphaColor TVantrelTerrain::GetVerticeColor() const {
    return FDotMaterial->Color();
}

void TVantrelTerrain::SetVerticeColor(TAlphaColor AValue) {
    FDotMaterial->SetColor(AValue);
}

void TVantrelTerrain::SetStaticBuffering(bool AValue) {
    FStaticBuffering = AValue;
    UpdateTerrain();
}

void TVantrelTerrain::SetAutoDecimate(bool AValue) {
    FAutoDecimate = AValue;
    UpdateTerrain();
}

void TVantrelTerrain::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    TVantrelMesh::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TVantrelTerrain*>(ASource);
    if (!source)
        return;
    if (FHeightMap && source->FHeightMap) {
        const TBitmap::TChangeEvent handler = FHeightMap->OnChange;
        FHeightMap->OnChange = {};
        FHeightMap->Assign(source->FHeightMap.get());
        FHeightMap->OnChange = handler;
    }
    if (FDotMaterial && source->FDotMaterial)
        FDotMaterial->SetColor(source->FDotMaterial->Color());
    // The source's static switch may still be queued (under the source, for its own definition):
    // the clone already holds the grid the copy's empty data lacks, so it switches now.
    auto* def = dynamic_cast<TMeshDef*>(Def());
    if (def && def != source->Def() && !def->GetIsStatic() && MeshData() &&
        MeshData()->VertexBuffer().Length() == 0)
        def->SetIsStatic(true);
}

void TVantrelTerrain::DoOnHeightMapChanged(TBitmap*) {
    UpdateTerrain();
}

void TVantrelTerrain::BeginUpdate() {
    TVantrelMesh::BeginUpdate();
}

void TVantrelTerrain::EndUpdate() {
    const bool closing = UpdateCount() == 1;
    TVantrelMesh::EndUpdate();
    if (closing)
        UpdateTerrain();
}

void TVantrelTerrain::UpdateTerrain() {
    WithTerrainPrefix("TVantrelTerrain.UpdateTerrain(): ", [this] {
        if (UpdateCount() <= 0 && !ComponentState().Contains(csLoading) &&
            !ComponentState().Contains(csDestroying))
            RebuildTerrain(FStaticBuffering, FAutoDecimate);
    });
}

void TVantrelTerrain::Loaded() {
    TVantrelMesh::Loaded();
    WithTerrainPrefix("TVantrelTerrain.Loaded(): ", [this] { RebuildTerrain(true, false); });
}

void TVantrelTerrain::RebuildTerrain(bool AStaticBuffering, bool ADecimate) {
    WithTerrainPrefix("TVantrelTerrain.RebuildTerrain(): ", [&] {
        TMeshData* data = MeshData();
        if (!data || !Def())
            return;
        auto* def = dynamic_cast<TMeshDef*>(Def());
        if (!def)
            throw EInvalidCast("Invalid class typecast");
        def->SetIsStatic(false);
        TVantrelTerrainHelper::BuildTerrainFromHeightMap(data, FSubdivisionsWidth, FSubdivisionsHeight,
                                                         FTwoFace, FHeightMap.get(), FHeightScale,
                                                         FSmoothing);
        if (ADecimate)
            TVantrelReduction::DecimateMesh(*data, 0.2f, 3.0f, 0.0001f);
        data->BoundingBoxNeedsUpdate();
        data->GetBoundingBox();
        if (auto* control = dynamic_cast<TControl3D*>(Parent()))
            TControl3DHelper::RefreshRenderingList(control);
        else if (auto* viewport = dynamic_cast<IVantrelRenderingList*>(Parent()))
            viewport->RebuildRenderingList();
        def->ApplyFromMeshData(*data);
        if (AStaticBuffering) {
            data->VertexBuffer().SetLength(0);
            data->IndexBuffer().SetLength(0);
        }
        // Always deferred, even on the main thread; tagged with the terrain, whose destructor
        // drops it together with the definition it names.
        TThread::Queue(this, [def, AStaticBuffering] { def->SetIsStatic(AStaticBuffering); });
    });
}

void TVantrelTerrain::RandomTerrain(TRandomTerrainAlgorithmType AAlgorithm, bool AStaticBuffering,
                                    bool ADecimate) {
    std::unique_ptr<TRandomTerrainAlgorithm> generator = CreateRandomTerrainAlgorithm(AAlgorithm);
    RandomTerrain(generator.get(), AStaticBuffering, ADecimate);
}

void TVantrelTerrain::RandomTerrain(TRandomTerrainAlgorithm* AAlgorithm, bool AStaticBuffering,
                                    bool ADecimate) {
    if (!AAlgorithm)
        return;
    std::unique_ptr<TBitmap> picture = AAlgorithm->GetHeightMap();
    FHeightMap->Assign(picture.get());
    picture.reset();
    RebuildTerrain(AStaticBuffering, ADecimate);
}

void TVantrelTerrain::Decimate(float ARatio, float AAgression, float ATolerance) {
    if (TMeshData* data = MeshData())
        TVantrelReduction::DecimateMesh(*data, ARatio, AAgression, ATolerance);
}

void TVantrelTerrain::DoOnRenderControls(TObject*, TContext3D* AContext) {
    TMeshData* data = MeshData();
    if (!data || !AContext || !AContext->Valid())
        return;
    // A static terrain keeps no CPU copy: nothing to show.
    if (data->VertexBuffer().Length() == 0 || data->IndexBuffer().Length() == 0)
        return;
    if (FShowVertices)
        AContext->DrawPoints(data->VertexBuffer(), data->IndexBuffer(), FDotMaterial.get(), 1.0f);
    if (FShowGrid) {
        const TMatrix3D saved = AContext->CurrentMatrix();
        AContext->SetMatrix(AbsoluteMatrix());
        try {
            AContext->DrawLines(data->VertexBuffer(), data->IndexBuffer(), FDotMaterial.get(), 1.0f);
        } catch (...) {
            AContext->SetMatrix(saved);
            throw;
        }
        AContext->SetMatrix(saved);
    }
}

void TVantrelTerrain::DefineProperties(TFiler* AFiler) {
    TVantrelMesh::DefineProperties(AFiler);
    AFiler->DefineBinaryProperty(
        "HeightMap.PNG", [this](TStream& AStream) { FHeightMap->LoadFromStream(AStream); },
        [this](TStream& AStream) { FHeightMap->SaveToStream(AStream, ".png"); }, !FHeightMap->IsEmpty());
}

} // namespace Vantrel
