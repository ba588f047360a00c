#include "lib/scene/Vantrel.Layers.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Blinn.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/materials/Vantrel.Material.Phong.h"
#include "lib/materials/Vantrel.Material.Types.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/scene3d/Platform.Context3D.h"
#include "platform/scene3d/Platform.MeshData.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelCustomLayer3D, "Vantrel.Layers") {
    c.Property("Shading", &TVantrelCustomLayer3D::Shading, &TVantrelCustomLayer3D::SetShading);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelLayer3D, "Vantrel.Layers") {
    c.Property("TwoSide", &TControl3D::TwoSide, &TControl3D::SetTwoSide, true);
    // Always written: the layer is made transparent, so a False left out as the platform
    // layer's default would come back True.
    c.Property("Transparency", &TCustomLayer3D::Transparency, &TCustomLayer3D::SetTransparency).Stored(true);
    // A new layer has no size, so a size of 0 is left out and reads back as 0.
    c.Property("Width", &TControl3D::Width, &TControl3D::SetWidth, 0.0f);
    c.Property("Height", &TControl3D::Height, &TControl3D::SetHeight, 0.0f);
}

TVantrelCustomLayer3D::TVantrelCustomLayer3D(TComponent* AOwner) : TCustomLayer3D(AOwner) {}

void TVantrelCustomLayer3D::AfterConstruction() {
    TCustomLayer3D::AfterConstruction();
    DoCreateDefaultMaterial();
    SetTransparency(true);
    SetOpaque(false);
}

TVantrelCustomLayer3D::~TVantrelCustomLayer3D() {
    // After a plain delete the texture goes with the material source after this (an owned
    // component, freed by the base destructor).
    SetBuffer(FPrevBuffer);
}

void TVantrelCustomLayer3D::BeforeDestruction() {
    // The substrate gets its own buffer back before the texture it paints into goes with the
    // material source, freed with the owned components.
    SetBuffer(FPrevBuffer);
    TCustomLayer3D::BeforeDestruction();
    FDefMat = nullptr;
}

void TVantrelCustomLayer3D::StoreBuffer() {
    if (!FPrevBuffer)
        FPrevBuffer = Buffer();
}

void TVantrelCustomLayer3D::DoCreateDefaultMaterial() {
    StoreBuffer();
    if (FDefMat)
        return;
    TVantrelDefaultMaterialSource* source = nullptr;
    switch (FShading) {
    case lsLambert:
        source = Create<TVantrelLambertMaterialSource>(this);
        break;
    case lsPhong:
        source = Create<TVantrelPhongMaterialSource>(this);
        break;
    case lsBlinnPhong:
        source = Create<TVantrelBlinnMaterialSource>(this);
        break;
    case lsFlat:
        source = Create<TVantrelDefaultMaterialSource>(this);
        break;
    }
    source->SetStored(false);
    source->SetUseLighting(FShading != lsFlat);
    if (FShading == lsFlat) {
        // Unlit, the material multiplies the texture by the sum of its colours: only the diffuse
        // white may count, so the picture shows as painted.
        source->SetAmbient(TAlphaColors::Black);
        source->SetSpecular(TAlphaColors::Black);
        source->SetEmissive(TAlphaColors::Black);
        source->SetDiffuse(TAlphaColors::White);
    }
    source->SetUseTexturing(true);
    source->SetUseTexture0(true);
    FDefMat = source;
    // The texture takes the layer's pixel size when the layer first paints into it.
    if (TVantrelBitmapPoolEntry* entry = source->FindBitmapEntryByName("Texture0"))
        SetBuffer(entry->Bitmap());
}

void TVantrelCustomLayer3D::SetShading(TVantrelLayerShading AValue) {
    FShading = AValue;
    // The substrate gets its own buffer back before the texture it paints into goes.
    SetBuffer(FPrevBuffer);
    TVantrelDefaultMaterialSource* old = FDefMat;
    FDefMat = nullptr;
    Free(old);
    DoCreateDefaultMaterial();
}

void TVantrelCustomLayer3D::LayerResized() {
    TCustomLayer3D::LayerResized();
}

void TVantrelCustomLayer3D::Render() {
    TContext3D* context = Context();
    if (!context || !context->Valid())
        return;
    if (!Opaque()) {
        context->SetContextState(TContextState::csZTestOn);
        context->SetContextState(TContextState::csZWriteOff);
    }
    // Whatever was drawn before chose its own faces: a menu seen from behind must still show.
    context->SetContextState(TwoSide() ? TContextState::csAllFace : TContextState::csFrontFace);
    PaintBuffer();
    TBitmap* buffer = Buffer();
    if (!buffer || buffer->IsEmpty())
        return;
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 4);
    const float w = Width(), h = Height();
    const TPoint3D corners[4] = {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}};
    const TPointF uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertex(i, corners[i]);
        vertices.SetNormal(i, TPoint3D{0, 0, -1});
        vertices.SetTexCoord(0, i, uvs[i]);
    }
    TIndexBuffer indices(6, TIndexFormat::UInt16);
    const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; ++i)
        indices.SetIndex(i, order[i]);
    if (auto* engine = dynamic_cast<TVantrelContext*>(context)) {
        const TMatrix3D instance = engine->CurrentMatrix();
        engine->SetInstances(1, &instance);
    }
    context->DrawTriangles(vertices, indices, TMaterialSource::ValidMaterial(FDefMat), AbsoluteOpacity());
}

} // namespace Vantrel
