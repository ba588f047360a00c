/*
 * Sets up the default material for parallax occlusion mapping and publishes it through a source
 * with one more bitmap, the parallax map. Whether edges are discarded is not kept in a field: the
 * POM_DISCARD define in the builders is the state, which the setter adds or removes and the getter
 * looks up. The source's accessors for it forward to the material.
 */
#include "lib/materials/Vantrel.Material.POM.h"

#include "lib/context/Vantrel.Context.Startup.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelPOMMaterial, "Vantrel.Material.POM") {}

namespace {

// POM and POM_DISCARD start out in both builders, so a new material has parallax and edge discard
// on, matching the true published for ParallaxDiscardEdges.
void AddParallaxDefines(TVantrelGLSLNodeBuilder& ABuilder) {
    for (const std::string* name : {&D::LIGHTING, &D::USE_TEXTURE, &D::USE_TEXTURE0, &D::DISPLACEMENT,
                                    &D::NORMALMAP, &D::BUMP, &D::POM, &D::POM_DISCARD})
        ABuilder.AddDefine(*name);
}

} // namespace

void TVantrelPOMMaterial::AfterConstruction() {
    // The base comes first so that these presets win. They repeat the values published by the
    // source (intensity 0.1, four switches on), and the two places must stay in step.
    inherited::AfterConstruction();
    SetNormalIntensity(0.1f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TVantrelPOMMaterial::DoCreateVertexShader() {
    inherited::DoCreateVertexShader();
    AddParallaxDefines(*FVSNode);
}

void TVantrelPOMMaterial::DoCreateFragmentShader() {
    inherited::DoCreateFragmentShader();
    AddParallaxDefines(*FFSNode);
}

// Only the fragment builder is asked, since the setter keeps both alike; before that builder
// exists the answer is false.
bool TVantrelPOMMaterial::GetParallaxDiscardEdges() const {
    return FFSNode && FFSNode->Defined(D::POM_DISCARD);
}

// Needs both builders. DoChange() follows the loop, so it runs once and finds the define in both
// stages or in neither.
void TVantrelPOMMaterial::SetParallaxDiscardEdges(bool AValue) {
    for (TVantrelGLSLNodeBuilder* builder : {static_cast<TVantrelGLSLNodeBuilder*>(FVSNode.get()),
                                             static_cast<TVantrelGLSLNodeBuilder*>(FFSNode.get())})
        if (AValue)
            builder->AddDefine(D::POM_DISCARD);
        else
            builder->RemoveDefine(D::POM_DISCARD);
    DoChange();
}

PLATFORM_IMPLEMENT_CLASS(TVantrelPOMMaterialSource, "Vantrel.Material.POM") {
    using S = TVantrelPOMMaterialSource;
    c.Property("NormalIntensity", &S::GetNormalIntensity, &S::SetNormalIntensity, 0.1f);
    PublishSwitches(c, {{"UseLighting", &S::GetUseLighting, &S::SetUseLighting, true},
                        {"UseSpecular", &S::GetUseSpecular, &S::SetUseSpecular, true},
                        {"UseTexturing", &S::GetUseTexturing, &S::SetUseTexturing, true},
                        {"UseTexture0", &S::GetUseTexture0, &S::SetUseTexture0, true}});
    c.Property("Texture", &S::GetTexture0, &S::SetTexture0).Stored(false);
    c.Property("NormalMap", &S::GetNormalMap, &S::SetNormalMap).Stored(false);
    c.Property("ParallaxOcclusionMap", &S::GetParallaxOcclusionMap, &S::SetParallaxOcclusionMap)
        .Stored(false);
    c.Property("ParallaxDiscardEdges", &S::GetParallaxDiscardEdges, &S::SetParallaxDiscardEdges, true);
    c.Property("DisplacementMap", &S::GetDisplacementMap, &S::SetDisplacementMap).Stored(false);
    PublishDisplacementParts(c, Platform::TVector3D::Create(0.1f, 0.1f, 0.1f, 1.0f));
}

Platform::TObjectPtr<Platform::TMaterial> TVantrelPOMMaterialSource::CreateMaterial() {
    return Platform::CreateOwned<TVantrelPOMMaterial>(this);
}

// Yields nullptr for a material of another type. The discard accessors use the result directly, so
// an override of CreateMaterial() must return this type or a derived one.
TVantrelPOMMaterial* TVantrelPOMMaterialSource::POMMaterial() const {
    return dynamic_cast<TVantrelPOMMaterial*>(Material());
}

void TVantrelPOMMaterialSource::DoCreateDefaultBitmaps() {
    if (!DefaultMaterial())
        return;
    InPoolUpdate([this] {
        // The inherited bitmaps are added first, which fixes POMTexture's place after them; both
        // steps share one pool update.
        inherited::DoCreateDefaultBitmaps();
        AddExtraBitmapToPool("POMTexture", TPixelFormatEx::RGBA, true);
    });
}

TVantrelTextureBitmap* TVantrelPOMMaterialSource::GetParallaxOcclusionMap() const {
    return PoolBitmap("POMTexture", "TVantrelPOMMaterialSource.ParallaxOcclusionMap");
}

void TVantrelPOMMaterialSource::SetParallaxOcclusionMap(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("POMTexture", "TVantrelPOMMaterialSource.ParallaxOcclusionMap", AValue);
}

bool TVantrelPOMMaterialSource::GetParallaxDiscardEdges() const {
    return POMMaterial()->GetParallaxDiscardEdges();
}

void TVantrelPOMMaterialSource::SetParallaxDiscardEdges(bool AValue) {
    POMMaterial()->SetParallaxDiscardEdges(AValue);
}

namespace {
int GPOMMaterialUsers = 0;
}

void InitializePOMMaterial() {
    StartUnitClasses(GPOMMaterialUsers, {TVantrelPOMMaterialSource::StaticClass()});
}

void FinalizePOMMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GPOMMaterialUsers, {});
}

} // namespace Vantrel
