/*
 * Turns the parallax material into a metallic and roughness preset and publishes it through a
 * source. Construction runs through the parallax material first and then overrides its presets;
 * the shader builders likewise take the parallax defines before the ones added here. The source
 * keeps five more bitmaps in its pool under fixed names, and its parallax switch forwards to the
 * material, where the state is the POM define itself.
 */
#include "lib/materials/Vantrel.Material.PBR.h"

#include "lib/context/Vantrel.Context.Startup.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelPBRMaterial, "Vantrel.Material.PBR") {}

namespace {

// Against the parallax list only PBR is new; the other six have already been added by the
// inherited call. POM and POM_DISCARD also come from there, so they are in force without being
// named here.
void AddPBRDefines(TVantrelGLSLNodeBuilder& ABuilder) {
    for (const std::string* name : {&D::LIGHTING, &D::USE_TEXTURE, &D::USE_TEXTURE0, &D::DISPLACEMENT,
                                    &D::NORMALMAP, &D::BUMP, &D::PBR})
        ABuilder.AddDefine(*name);
}

} // namespace

// The parallax presets come first; the shading model goes straight into the record and the
// switches after it regenerate.
void TVantrelPBRMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    SetAmbient({0.03f, 0.03f, 0.03f, 1.0f});
    // The reference writes into the record itself and halves what the base classes left there.
    // From 0.1, 0.1, 0.1, 1.0, the values the parallax source publishes, this gives 0.05, 0.05,
    // 0.05, 0.5, the values published further down; change them together.
    auto& displacement = FShaderData.Material[0].Displacement;
    displacement = Platform::TVector3D::Create(displacement.X * 0.5f, displacement.Y * 0.5f,
                                               displacement.Z * 0.5f, displacement.W * 0.5f);
    SetNormalIntensity(0.1f);
    FShaderData.ShadingModel = smPBR;
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    SetUsePBRAlbedoTexture(true);
    SetUsePBRMetallicTexture(true);
    SetUsePBRRoughnessTexture(true);
    SetUsePBRAOTexture(true);
}

void TVantrelPBRMaterial::DoCreateVertexShader() {
    inherited::DoCreateVertexShader();
    AddPBRDefines(*FVSNode);
}

void TVantrelPBRMaterial::DoCreateFragmentShader() {
    inherited::DoCreateFragmentShader();
    AddPBRDefines(*FFSNode);
    // The texture defines go to the fragment builder alone. They cover the four maps that
    // AfterConstruction() switches on; emissive and specular stay out, in line with their
    // published value of false.
    for (const std::string* name :
         {&D::PBR_TEX, &D::PBR_TEX_ALBEDO, &D::PBR_TEX_METALLIC, &D::PBR_TEX_ROUGHNESS, &D::PBR_TEX_AO})
        FFSNode->AddDefine(*name);
}

// Without a fragment builder the answer is false. The inherited DoCreateFragmentShader() adds POM,
// which is why the property is published with true.
bool TVantrelPBRMaterial::GetUseParallaxOcclusion() const {
    return FFSNode && FFSNode->Defined(D::POM);
}

// Both builders are changed before the single DoChange(), so the stages agree by the time it runs.
// Call this only once both builders have been made.
void TVantrelPBRMaterial::SetUseParallaxOcclusion(bool AValue) {
    for (TVantrelGLSLNodeBuilder* builder : {static_cast<TVantrelGLSLNodeBuilder*>(FVSNode.get()),
                                             static_cast<TVantrelGLSLNodeBuilder*>(FFSNode.get())})
        if (AValue)
            builder->AddDefine(D::POM);
        else
            builder->RemoveDefine(D::POM);
    DoChange();
}

PLATFORM_IMPLEMENT_CLASS(TVantrelPBRMaterialSource, "Vantrel.Material.PBR") {
    using S = TVantrelPBRMaterialSource;
    c.Property("ShadingModel", &S::GetShadingModel, &S::SetShadingModel, smPBR);
    c.Property("Ambient", &S::GetAmbient, &S::SetAmbient,
               Platform::TAlphaColorF{0.03f, 0.03f, 0.03f, 1}.ToAlphaColor());
    PublishDisplacementParts(c, Platform::TVector3D::Create(0.05f, 0.05f, 0.05f, 0.5f));
    c.Property("MetalnessTexture", &S::GetMetalnessTexture, &S::SetMetalnessTexture).Stored(false);
    c.Property("RoughnessTexture", &S::GetRoughnessTexture, &S::SetRoughnessTexture).Stored(false);
    c.Property("AmbientOcclusionTexture", &S::GetAmbientOcclusionTexture, &S::SetAmbientOcclusionTexture)
        .Stored(false);
    c.Property("EmissiveTexture", &S::GetEmissiveTexture, &S::SetEmissiveTexture).Stored(false);
    c.Property("SpecularMap", &S::GetSpecularMap, &S::SetSpecularMap).Stored(false);
    c.Property("UseParallaxOcclusion", &S::GetUseParallaxOcclusion, &S::SetUseParallaxOcclusion, true);
    using D = TVantrelDefaultMaterialSource;
    PublishSwitches(
        c, {{"UsePBRAlbedoTexture", &D::GetUsePBRAlbedoTexture, &D::SetUsePBRAlbedoTexture, true},
            {"UsePBRMetallicTexture", &D::GetUsePBRMetallicTexture, &D::SetUsePBRMetallicTexture, true},
            {"UsePBRRoughnessTexture", &D::GetUsePBRRoughnessTexture, &D::SetUsePBRRoughnessTexture, true},
            {"UsePBRAOTexture", &D::GetUsePBRAOTexture, &D::SetUsePBRAOTexture, true},
            {"UsePBREmissiveTexture", &D::GetUsePBREmissiveTexture, &D::SetUsePBREmissiveTexture, false},
            {"UsePBRSpecularTexture", &D::GetUsePBRSpecularTexture, &D::SetUsePBRSpecularTexture, false}});
}

Platform::TObjectPtr<Platform::TMaterial> TVantrelPBRMaterialSource::CreateMaterial() {
    return Platform::CreateOwned<TVantrelPBRMaterial>(this);
}

// Nothing is made while there is no default material. The inherited call comes first so that its
// bitmaps, POMTexture among them, precede the five added here; it enters an InPoolUpdate() of its
// own inside this one.
void TVantrelPBRMaterialSource::DoCreateDefaultBitmaps() {
    if (!DefaultMaterial())
        return;
    InPoolUpdate([this] {
        inherited::DoCreateDefaultBitmaps();
        for (const char* name : {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture",
                                 "EmissiveTexture", "SpecularMapTexture"})
            AddExtraBitmapToPool(name, TPixelFormatEx::BGRA, false);
    });
}

// The first string must match the name given in DoCreateDefaultBitmaps(), and the setter has to
// use the same one. This holds for the four other pairs below as well.
TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetMetalnessTexture() const {
    return PoolBitmap("MetalnessTexture", "TVantrelPBRMaterialSource.MetalnessTexture");
}

void TVantrelPBRMaterialSource::SetMetalnessTexture(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("MetalnessTexture", "TVantrelPBRMaterialSource.MetalnessTexture", AValue);
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetRoughnessTexture() const {
    return PoolBitmap("RoughnessTexture", "TVantrelPBRMaterialSource.RoughnessTexture");
}

void TVantrelPBRMaterialSource::SetRoughnessTexture(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("RoughnessTexture", "TVantrelPBRMaterialSource.RoughnessTexture", AValue);
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetAmbientOcclusionTexture() const {
    return PoolBitmap("AmbientOcclusionTexture", "TVantrelPBRMaterialSource.AmbientOcclusionTexture");
}

void TVantrelPBRMaterialSource::SetAmbientOcclusionTexture(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("AmbientOcclusionTexture", "TVantrelPBRMaterialSource.AmbientOcclusionTexture", AValue);
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetEmissiveTexture() const {
    return PoolBitmap("EmissiveTexture", "TVantrelPBRMaterialSource.EmissiveTexture");
}

void TVantrelPBRMaterialSource::SetEmissiveTexture(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("EmissiveTexture", "TVantrelPBRMaterialSource.EmissiveTexture", AValue);
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetSpecularMap() const {
    return PoolBitmap("SpecularMapTexture", "TVantrelPBRMaterialSource.GetSpecularMap");
}

void TVantrelPBRMaterialSource::SetSpecularMap(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("SpecularMapTexture", "TVantrelPBRMaterialSource.GetSpecularMap", AValue);
}

// The unchecked cast relies on CreateMaterial() having made a TVantrelPBRMaterial; a derived
// source that overrides it must return that type or one derived from it.
bool TVantrelPBRMaterialSource::GetUseParallaxOcclusion() const {
    return static_cast<TVantrelPBRMaterial*>(Material())->GetUseParallaxOcclusion();
}

void TVantrelPBRMaterialSource::SetUseParallaxOcclusion(bool AValue) {
    static_cast<TVantrelPBRMaterial*>(Material())->SetUseParallaxOcclusion(AValue);
}

namespace {
int GPBRMaterialUsers = 0;
}

void InitializePBRMaterial() {
    StartUnitClasses(GPBRMaterialUsers, {TVantrelPBRMaterialSource::StaticClass()});
}

void FinalizePBRMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GPBRMaterialUsers, {});
}

} // namespace Vantrel
