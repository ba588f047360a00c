#include "lib/scene/Vantrel.Terrain.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.RenderingList.h"
#include "lib/scene/Vantrel.Terrain.Utils.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "lib/utils/Vantrel.Utils.Reduction.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <cmath>
#include <limits>

namespace Vantrel {

using namespace Platform;

namespace {

// The terrain's own picture: a form keeps its pixels as {"PNG": ...} under "HeightMap", decoded
// within the form's picture budget like every other picture a form holds.
class TTerrainHeightMapPicture : public TBitmap {
    PLATFORM_CLASS(TTerrainHeightMapPicture, TBitmap)
public:
    void DefineProperties(TFiler* AFiler) override {
        TBitmap::DefineProperties(AFiler);
        AFiler->DefineBinaryProperty(
            "PNG", [this, AFiler](TStream& AStream) { LoadFormPicture(*this, AStream, AFiler); },
            [this](TStream& AStream) { SaveToStream(AStream, ".png"); }, !IsEmpty());
    }
};

PLATFORM_IMPLEMENT_CLASS(TTerrainHeightMapPicture, "Vantrel.Terrain") {}

} // namespace

PLATFORM_IMPLEMENT_CLASS(TVantrelTerrain, "Vantrel.Terrain") {
    c.Property("TwoFace", &TVantrelTerrain::TwoFace, &TVantrelTerrain::SetTwoFace);
    c.Property("ResolutionX", &TVantrelTerrain::GetResolutionX, &TVantrelTerrain::SetResolutionX);
    c.Property("ResolutionY", &TVantrelTerrain::GetResolutionY, &TVantrelTerrain::SetResolutionY);
    // Both at once for scripts and property paths; forms hold the two numbers above.
    c.Property("Resolution", &TVantrelTerrain::GetResolution, &TVantrelTerrain::SetResolution).Stored(false);
    // The constructor's value is the default, so a scale of 0 is written and read back.
    // Written as "HeightMap": {"PNG": ...} while it has pixels; the older key "HeightMap.PNG" is
    // still read (DefineProperties).
    c.Property("HeightMap", &TVantrelTerrain::HeightMap, &TVantrelTerrain::SetHeightMap);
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
        FHeightMap = CreateOwned<TTerrainHeightMapPicture>();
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
            RaiseInvalidCast();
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

namespace {

// The grid as the terrain builds it into its definition: (W + 1) x (H + 1) vertices row by row
// from (-0.5, -0.5) to (0.5, 0.5) in X and Z, six indices (two triangles) a cell in row order,
// and with two faces the same again, reversed, after them.
struct TGridLayout {
    int W = 0;
    int H = 0;
    int Sides = 1;
    const TVertexBuffer* Vertices = nullptr;
    const TIndexBuffer* Indices = nullptr;

    uint32_t At(int AI, int AJ) const { return uint32_t(AI + AJ * (W + 1)); }

    bool CellIs(int AI, int AJ) const {
        const int b = (AJ * W + AI) * 6;
        const uint32_t front[6] = {At(AI + 1, AJ + 1), At(AI + 1, AJ), At(AI, AJ + 1),
                                   At(AI, AJ + 1),     At(AI + 1, AJ), At(AI, AJ)};
        for (int k = 0; k < 6; ++k)
            if (Indices->GetIndex(b + k) != front[k])
                return false;
        return true;
    }

    // Whether the buffers still have this layout: sizes, corners and the first and last cells.
    bool Bind(const TMeshDef& ADef, int AW, int AH, bool ATwoFace) {
        W = AW;
        H = AH;
        Sides = ATwoFace ? 2 : 1;
        Vertices = ADef.GetVertexSource();
        Indices = ADef.GetIndexSource();
        if (!Vertices || !Indices || W < 1 || H < 1)
            return false;
        if (int64_t(Vertices->Length()) != int64_t(W + 1) * (H + 1) * Sides ||
            int64_t(Indices->Length()) != int64_t(W) * H * 6 * Sides)
            return false;
        const TPoint3D first = Vertices->GetVertex(0), last = Vertices->GetVertex(int(At(W, H)));
        constexpr float e = 1e-6f;
        if (std::abs(first.X + 0.5f) > e || std::abs(first.Z + 0.5f) > e || std::abs(last.X - 0.5f) > e ||
            std::abs(last.Z - 0.5f) > e)
            return false;
        return CellIs(0, 0) && CellIs(W - 1, H - 1);
    }
};

// Narrows [ATMin, ATMax] to where AP + AD * t lies in [ALo, AHi].
bool ClipSlab(double AP, double AD, double ALo, double AHi, double& ATMin, double& ATMax) {
    if (AD == 0)
        return AP >= ALo && AP <= AHi;
    double t1 = (ALo - AP) / AD, t2 = (AHi - AP) / AD;
    if (t1 > t2)
        std::swap(t1, t2);
    ATMin = std::max(ATMin, t1);
    ATMax = std::min(ATMax, t2);
    return ATMin <= ATMax;
}

// The nearest hit of ARay (local, unit direction) on the grid's triangles under the rule of the
// definition's scan (nearer wins; as near, the lower triangle), visiting the cells the ray
// crosses in X and Z in the order it crosses them. Where the ray runs on or within a rounding of
// a grid line, the cells on both sides are tested too: the triangle test decides such a ray by a
// tie-break that may give it to the neighbour (a vertical ray on a line crosses no cell border).
bool CastOnGrid(const TGridLayout& AGrid, const TRaycastData& ARay, const TBoundingBox& ABox,
                TRaycastResult& AHit) {
    const double gx = (double(ARay.Start.X) + 0.5) * AGrid.W, gz = (double(ARay.Start.Z) + 0.5) * AGrid.H;
    const double dx = double(ARay.Dir.X) * AGrid.W, dz = double(ARay.Dir.Z) * AGrid.H;
    double tMin = 0, tMax = std::numeric_limits<double>::infinity();
    if (!ClipSlab(gx, dx, 0, AGrid.W, tMin, tMax) || !ClipSlab(gz, dz, 0, AGrid.H, tMin, tMax) ||
        !ClipSlab(ARay.Start.Y, ARay.Dir.Y, std::min(ABox.Top, ABox.Bottom), std::max(ABox.Top, ABox.Bottom),
                  tMin, tMax))
        return false;
    int i = std::clamp(int(std::floor(gx + dx * tMin)), 0, AGrid.W - 1);
    int j = std::clamp(int(std::floor(gz + dz * tMin)), 0, AGrid.H - 1);
    const int stepI = dx > 0 ? 1 : (dx < 0 ? -1 : 0), stepJ = dz > 0 ? 1 : (dz < 0 ? -1 : 0);
    constexpr double never = std::numeric_limits<double>::infinity();
    const double deltaI = stepI ? 1.0 / std::abs(dx) : never, deltaJ = stepJ ? 1.0 / std::abs(dz) : never;
    double nextI = stepI > 0 ? (i + 1 - gx) / dx : (stepI < 0 ? (i - gx) / dx : never);
    double nextJ = stepJ > 0 ? (j + 1 - gz) / dz : (stepJ < 0 ? (j - gz) / dz : never);
    const int frontTriangles = AGrid.W * AGrid.H * 2;
    const int vertexCount = AGrid.Vertices->Length();
    // How near a grid line the ray must pass for the cells beyond it to be tested: far more than
    // the rounding of the triangle test, whose corners are taken relative to the ray's start.
    const double reach =
        1e-5 * (1.0 + std::max({std::abs(double(ARay.Start.X)), std::abs(double(ARay.Start.Y)),
                                std::abs(double(ARay.Start.Z))}));
    const double reachI = reach * AGrid.W, reachJ = reach * AGrid.H;
    float best = 100000;
    int bestTriangle = -1;
    // The last cells tested, so that a neighbour is not tested again at the next step.
    int recent[16];
    int recentCount = 0;
    const auto testCell = [&](int ACellI, int ACellJ) {
        if (ACellI < 0 || ACellI >= AGrid.W || ACellJ < 0 || ACellJ >= AGrid.H)
            return;
        const int cell = ACellJ * AGrid.W + ACellI;
        for (int r = 0; r < std::min(recentCount, 16); ++r)
            if (recent[r] == cell)
                return;
        recent[recentCount++ % 16] = cell;
        for (int side = 0; side < AGrid.Sides; ++side)
            for (int half = 0; half < 2; ++half) {
                const int k = side * frontTriangles + cell * 2 + half;
                const uint32_t i0 = AGrid.Indices->GetIndex(3 * k), i1 = AGrid.Indices->GetIndex(3 * k + 1),
                               i2 = AGrid.Indices->GetIndex(3 * k + 2);
                if (i0 >= uint32_t(vertexCount) || i1 >= uint32_t(vertexCount) || i2 >= uint32_t(vertexCount))
                    continue;
                const TTriangle triangle(AGrid.Vertices->GetVertex(int(i2)),
                                         AGrid.Vertices->GetVertex(int(i1)),
                                         AGrid.Vertices->GetVertex(int(i0)));
                TRaycastResult hit;
                if (triangle.Raycast(ARay, &hit) && hit.T >= 0 &&
                    (hit.T < best || (hit.T == best && k < bestTriangle))) {
                    best = hit.T;
                    bestTriangle = k;
                    AHit = hit;
                }
            }
    };
    double enter = tMin;
    for (;;) {
        // A cell entered beyond the best hit holds none nearer (a little slack for hits on the
        // shared edges, which the rounding may put just outside their cell).
        if (bestTriangle >= 0 && enter > double(best) * (1 + 1e-5) + 1e-6)
            break;
        // Where the ray runs in this cell, in grid units.
        const double leave = std::min({nextI, nextJ, tMax});
        const double x0 = gx + dx * enter, x1 = stepI ? gx + dx * leave : gx;
        const double z0 = gz + dz * enter, z1 = stepJ ? gz + dz * leave : gz;
        const int fromI = std::min(x0, x1) - i < reachI ? i - 1 : i,
                  toI = i + 1 - std::max(x0, x1) < reachI ? i + 1 : i;
        const int fromJ = std::min(z0, z1) - j < reachJ ? j - 1 : j,
                  toJ = j + 1 - std::max(z0, z1) < reachJ ? j + 1 : j;
        testCell(i, j);
        for (int cj = fromJ; cj <= toJ; ++cj)
            for (int ci = fromI; ci <= toI; ++ci)
                testCell(ci, cj);
        const double exit = std::min(nextI, nextJ);
        if (exit > tMax)
            break;
        if (nextI < nextJ) {
            i += stepI;
            nextI += deltaI;
        } else {
            j += stepJ;
            nextJ += deltaJ;
        }
        if (i < 0 || i >= AGrid.W || j < 0 || j >= AGrid.H)
            break;
        enter = exit;
    }
    return bestTriangle >= 0;
}

} // namespace

bool TVantrelTerrain::RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                       TVector3D& AIntersection, TVector3D& ANormal) {
    auto* def = dynamic_cast<TMeshDef*>(Def());
    TGridLayout grid;
    if (!Meshes().empty() || !def || !grid.Bind(*def, FSubdivisionsWidth, FSubdivisionsHeight, FTwoFace))
        return TVantrelMesh::RayCastIntersect(ARayPos, ARayDir, AIntersection, ANormal);
    AIntersection = TVector3D::Create(0, 0, 0, 1);
    ANormal = TVector3D::Create(0, -1, 0, 0);
    // Into the definition's coordinates as the mesh's search goes, and the hit back out.
    const TMatrix3D transform = GetMeshMatrix();
    const TMatrix3D inverse = transform.Inverse();
    const TPoint3D start = TPoint3D{ARayPos.X, ARayPos.Y, ARayPos.Z} * inverse;
    const TMatrix3D inverseDirection =
        inverse * TMatrix3D::CreateTranslation(
                      -TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(inverse));
    const TPoint3D direction = (TPoint3D{ARayDir.X, ARayDir.Y, ARayDir.Z} * inverseDirection).Normalize();
    TRaycastData ray;
    ray.Set(start, direction, 1000);
    const TBoundingBox box = def->GetBoundingBox();
    if (TAABB::FromBoundingBox(box).Raycast(ray) < 0)
        return false;
    ray.T = 0;
    TRaycastResult hit;
    if (!CastOnGrid(grid, ray, box, hit))
        return false;
    const TPoint3D point = hit.Point * transform;
    const TPoint3D normal = TransformNormal(hit.Normal, inverse);
    AIntersection = TVector3D::Create(point.X, point.Y, point.Z, 1);
    ANormal = TVector3D::Create(normal.X, normal.Y, normal.Z, 0);
    return true;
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
    // Files written before the picture was published under its own name keep loading; nothing is
    // written under this key any more (the picture goes out as "HeightMap").
    AFiler->DefineBinaryProperty(
        "HeightMap.PNG", [this, AFiler](TStream& AStream) { LoadFormPicture(*FHeightMap, AStream, AFiler); },
        nullptr, false);
}

} // namespace Vantrel
