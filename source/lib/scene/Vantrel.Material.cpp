/*
 * Turns material definitions into material sources. The reference overload of CreateMaterial
 * resolves a definition, looks for a source already tagged with it, and otherwise hands over to
 * the definition overload, which picks one Make function by kind. Those functions set the source's
 * switches, copy colours and values, then copy pictures into bitmaps the source already holds. The
 * definition stored as TagObject is the key that DeepSearchMaterialSource compares later, so a
 * source without that tag cannot be shared.
 */
#include "lib/scene/Vantrel.Material.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/materials/Vantrel.Material.Blinn.h"
#include "lib/materials/Vantrel.Material.BumpMap.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/materials/Vantrel.Material.Layered.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/materials/Vantrel.Material.Phong.h"
#include "lib/materials/Vantrel.Material.VertexColor.h"
#include "lib/scene/Vantrel.Mesh.h"

#include <algorithm>
#include <cmath>

namespace Vantrel {

using namespace Platform;

namespace {

using TSource = TVantrelDefaultMaterialSource;
using C = TColorChannelDef;

constexpr float MAX_SHININESS_POWER = 10000;

// Shared by Colours and MakePBR, so a new clipping or cutoff value added here reaches both paths.
void ClipAndCutoff(TSource& S, const TMaterialDef& D) {
    S.SetUseColorClipping(D.GetUseClipping());
    S.SetClippingColorF(D.GetClipping());
    S.SetUseAlphaCutoff(D.GetUseAlphaCutoff());
    S.SetAlphaCutoff(D.GetAlphaCutoff());
}

void ReflectRefract(TSource& S, const TMaterialDef& D) {
    S.SetReflectionPower(D.GetReflectionPower());
    S.SetReflections(D.GetUseReflection());
    S.SetRefractionPower(D.GetRefractionPower());
    S.SetRefractions(D.GetUseRefraction());
}

// The colours and values every kind copies; the textured branch of the plain kinds and the
// normal map leave the emissive colour as the source has it.
void Colours(TSource& S, const TMaterialDef& D, bool AEmissive = true) {
    ClipAndCutoff(S, D);
    S.SetDiffuseF(D.GetDiffuse());
    S.SetAmbientF(D.GetAmbient());
    if (AEmissive)
        S.SetEmissiveF(D.GetEmissive());
    S.SetSpecularF(D.GetSpecular());
    S.SetShininess(TVantrelMaterial::ShininessOf(D.GetSpecPow()));
    ReflectRefract(S, D);
}

// The texture's picture into the pool bitmap the accessor gives (the accessor raises when its
// entry is missing). The pool bitmap keeps a copy of the pixels; the definition's wraps go to the
// pool entry holding it, which keeps them for the texture it makes.
void AssignTexture(TSource& S, TTextureDef* ATexture, TVantrelTextureBitmap* ATarget) {
    // The local shared pointer keeps the picture alive until Assign has copied it. The picture is
    // fetched before the target is tested, so a texture that fails to give one raises even when
    // there is no target.
    const std::shared_ptr<TBitmap> bitmap = ATexture->GetAssetBitmapInstance(false);
    if (!ATarget)
        return;
    ATarget->Assign(bitmap.get());
    // The entry is found by the identity of its bitmap, not by a name or index, and the search
    // ends at the first match.
    for (int i = 0; i < S.Bitmaps()->Count(); ++i)
        if (TVantrelBitmapPoolEntry* entry = S.Bitmaps()->Items(i); entry->Bitmap() == ATarget) {
            entry->SetWrapS(ATexture->GetWrapS());
            entry->SetWrapT(ATexture->GetWrapT());
            return;
        }
    // Reached only when no pool entry of this source holds the target; the bitmap then carries the
    // wraps itself.
    ATarget->SetWrapS(ATexture->GetWrapS());
    ATarget->SetWrapT(ATexture->GetWrapT());
}

// Moves both texture switches together, so a definition without a diffuse picture ends with
// texturing explicitly off whatever the source started with.
void DiffuseTexture(TSource& S, const TMaterialDef& D) {
    if (TTextureDef* diffuse = D.GetTexture(C::Diffuse)) {
        S.SetUseTexturing(true);
        S.SetUseTexture0(true);
        AssignTexture(S, diffuse, S.GetTexture0());
        // Comes after AssignTexture, when the new picture is already in its bitmap.
        S.UpdateDefaultBitmaps();
    } else {
        S.SetUseTexturing(false);
        S.SetUseTexture0(false);
    }
}

// With ATagNow false the caller must set TagObject itself, or later searches for the definition
// will miss this source.
template <class T> T* NewSource(TComponent* AOwner, TMaterialDef* ADefinition, bool ATagNow = true) {
    T* source = Create<T>(AOwner);
    if (ATagNow)
        source->SetTagObject(ADefinition);
    return source;
}

// Serves both mkColor and mkVertexColor. Textures of the definition are not looked at: texturing
// is off in either case, and only the class and the vertex colour switch differ.
TMaterialSource* MakeColor(TComponent* AOwner, TMaterialDef* ADefinition, bool AVertexColor) {
    // The two branches give unrelated pointer types as far as the conditional operator is
    // concerned; casting one to the common base lets the other convert to it.
    TSource* source =
        AVertexColor
            ? static_cast<TSource*>(NewSource<TVantrelVertexColorMaterialSource>(AOwner, ADefinition, false))
            : NewSource<TVantrelLambertMaterialSource>(AOwner, ADefinition, false);
    source->SetUseTexturing(false);
    source->SetUseTexture0(false);
    source->SetUseVertexColor(AVertexColor);
    source->SetUseLighting(true);
    Colours(*source, *ADefinition);
    // Tagged last, so a source whose filling raised is not found by a later search.
    source->SetTagObject(ADefinition);
    return source;
}

// The Lambert, Phong and Blinn kinds differ only in the class T; everything copied from the
// definition is the same.
template <class T> TMaterialSource* MakeLit(TComponent* AOwner, TMaterialDef* ADefinition) {
    T* source = NewSource<T>(AOwner, ADefinition);
    source->SetUseLighting(true);
    Colours(*source, *ADefinition);
    DiffuseTexture(*source, *ADefinition);
    return source;
}

TMaterialSource* MakeNormalMap(TComponent* AOwner, TMaterialDef* ADefinition) {
    const TMaterialDef& D = *ADefinition;
    auto* source = NewSource<TVantrelNormalMapMaterialSource>(AOwner, ADefinition);
    source->SetUseTexturing(true);
    source->SetUseLighting(true);
    Colours(*source, D, false);
    if (TTextureDef* diffuse = D.GetTexture(C::Diffuse)) {
        source->SetUseTexture0(true);
        AssignTexture(*source, diffuse, source->GetTexture0());
    } else {
        // Only texture 0 goes off here. Texturing as a whole stays on, and the normal picture
        // below is assigned with or without a diffuse one.
        source->SetUseTexture0(false);
    }
    if (TTextureDef* normal = D.GetTexture(C::Normal))
        AssignTexture(*source, normal, source->GetNormalMap());
    source->UpdateDefaultBitmaps();
    return source;
}

TMaterialSource* MakeBumpMap(TComponent* AOwner, TMaterialDef* ADefinition) {
    const TMaterialDef& D = *ADefinition;
    auto* source = NewSource<TVantrelBumpMapMaterialSource>(AOwner, ADefinition);
    source->SetUseTexturing(true);
    source->SetUseLighting(true);
    Colours(*source, D);
    if (TTextureDef* diffuse = D.GetTexture(C::Diffuse)) {
        source->SetUseTexture0(true);
        AssignTexture(*source, diffuse, source->GetTexture0());
    } else {
        source->SetUseTexturing(false);
    }
    if (TTextureDef* normal = D.GetTexture(C::Normal))
        AssignTexture(*source, normal, source->GetNormalMap());
    if (TTextureDef* specular = D.GetTexture(C::Specular))
        AssignTexture(*source, specular, source->GetSpecularMap());
    source->UpdateDefaultBitmaps();
    return source;
}

// Takes the shading model and the switches from the definition instead of fixing them by kind.
TMaterialSource* MakeCustom(TComponent* AOwner, TMaterialDef* ADefinition) {
    const TMaterialDef& D = *ADefinition;
    auto* source = NewSource<TVantrelDefaultMaterialSource>(AOwner, ADefinition);
    source->SetShadingModel(D.GetShadingModel());
    source->SetUseTexturing(D.GetUseTexturing());
    source->SetUseTexture0(D.GetUseTexture0());
    source->SetUseLighting(D.GetUseLighting());
    source->SetUseVertexColor(D.GetUseVertexColor());
    source->SetUseSpecular(D.GetUseSpecular());
    Colours(*source, D);
    if (TTextureDef* diffuse = D.GetTexture(C::Diffuse)) {
        // A diffuse picture overrides the switches copied above: a definition with UseTexturing
        // false and a diffuse texture still ends textured. Without a picture the definition's own
        // values stand.
        source->SetUseTexturing(true);
        source->SetUseTexture0(true);
        AssignTexture(*source, diffuse, source->GetTexture0());
        source->UpdateDefaultBitmaps();
    }
    return source;
}

TMaterialSource* MakePBR(TComponent* AOwner, TMaterialDef* ADefinition) {
    const TMaterialDef& D = *ADefinition;
    auto* source = NewSource<TVantrelPBRMaterialSource>(AOwner, ADefinition);
    source->SetUseTexturing(true);
    source->SetUseTexture0(true);
    source->SetUseLighting(D.GetUseLighting());
    ClipAndCutoff(*source, D);
    source->SetUseParallaxOcclusion(false);
    source->SetNormalIntensity(1.0f);
    source->SetDiffuseF(D.GetDiffuse());
    source->SetAmbientF(D.GetAmbient());
    source->SetEmissiveF(D.GetEmissive());
    source->SetSpecularF(D.GetSpecular());
    source->SetShininess(TVantrelMaterial::ShininessOf(D.GetSpecPow()));
    ReflectRefract(*source, D);
    source->SetMetallicBias(D.GetMetallic());
    source->SetRoughnessBias(D.GetRoughness());
    source->SetAOBias(D.GetAO());

    using S = TVantrelPBRMaterialSource;
    // One row per picture: Switch turns the channel on or off, Target gives the bitmap to fill. A
    // null Switch, as for Normal, means the channel has no flag to set.
    struct TChannel {
        C Channel;
        void (TSource::*Switch)(bool);
        TVantrelTextureBitmap* (S::*Target)() const;
    };
    const TChannel channels[] = {
        {C::Diffuse, &TSource::SetUsePBRAlbedoTexture, &S::GetTexture0},
        {C::Normal, nullptr, &S::GetNormalMap},
        {C::Metalness, &TSource::SetUsePBRMetallicTexture, &S::GetMetalnessTexture},
        {C::Roughness, &TSource::SetUsePBRRoughnessTexture, &S::GetRoughnessTexture},
        {C::AO, &TSource::SetUsePBRAOTexture, &S::GetAmbientOcclusionTexture},
        {C::Emissive, &TSource::SetUsePBREmissiveTexture, &S::GetEmissiveTexture},
        {C::Specular, &TSource::SetUsePBRSpecularTexture, &S::GetSpecularMap},
    };
    // The switch is set before a missing texture is skipped, so an absent channel is turned off
    // rather than left at the source's default. The loop must run after SetEmissiveF above: with
    // an emissive picture it replaces the definition's colour by white, and the other order would
    // put that colour back.
    for (const TChannel& c : channels) {
        TTextureDef* texture = D.GetTexture(c.Channel);
        if (c.Switch)
            (source->*c.Switch)(texture != nullptr);
        if (!texture)
            continue;
        AssignTexture(*source, texture, (source->*c.Target)());
        // The emissive picture carries the colour itself.
        if (c.Channel == C::Emissive)
            source->SetEmissiveF({1, 1, 1, 1});
    }
    // Kept out of the table because it is assigned without touching a switch; parallax occlusion
    // stays off as set above.
    if (TTextureDef* displacement = D.GetTexture(C::Displacement))
        AssignTexture(*source, displacement, source->GetDisplacementMap());
    source->UpdateDefaultBitmaps();
    return source;
}

// Takes the kinds that CreateMaterial's switch does not name, as a lit Lambert source without
// vertex colours.
TMaterialSource* MakeDefault(TComponent* AOwner, TMaterialDef* ADefinition) {
    const TMaterialDef& D = *ADefinition;
    auto* source = NewSource<TVantrelLambertMaterialSource>(AOwner, ADefinition);
    if (TTextureDef* diffuse = D.GetTexture(C::Diffuse)) {
        source->SetUseTexturing(true);
        source->SetUseTexture0(true);
        source->SetUseLighting(true);
        source->SetUseVertexColor(false);
        Colours(*source, D, false);
        AssignTexture(*source, diffuse, source->GetTexture0());
    } else {
        source->SetUseLighting(true);
        source->SetUseVertexColor(false);
        source->SetUseTexturing(false);
        source->SetUseTexture0(false);
        Colours(*source, D);
    }
    return source;
}

// Each layer becomes a new source through CreateMaterial, owned by AOwner and not by the layered
// source. Layers may themselves be layered, so a definition must not contain itself, directly or
// through others: the recursion has no other end.
TMaterialSource* MakeLayered(TComponent* AOwner, TMaterialDef* ADefinition) {
    auto* source = NewSource<TVantrelLayeredMaterialSource>(AOwner, ADefinition);
    if (const TMaterialDefList* layers = ADefinition->GetMaterials())
        for (TMaterialDef* layer : *layers)
            source->AddLayer("", TVantrelMaterial::CreateMaterial(AOwner, layer));
    return source;
}

} // namespace

float TVantrelMaterial::ShininessOf(float ASpecPow) {
    const float power = std::isnan(ASpecPow) ? 0.0f : std::clamp(ASpecPow, 0.0f, MAX_SHININESS_POWER);
    return power < 1.0f ? std::ceil(power * 100.0f) : std::ceil(power);
}

// AComponent itself is not tested, only what it owns; the walk follows ownership, not visual
// parents. ADefinition should not be null, since a null would match a source whose tag is null.
TMaterialSource* TVantrelMaterial::DeepSearchMaterialSource(TComponent* AComponent,
                                                            const TMaterialDef* ADefinition) {
    if (!AComponent)
        return nullptr;
    for (int i = 0; i < AComponent->ComponentCount(); ++i) {
        TComponent* component = AComponent->Components(i);
        if (auto* source = dynamic_cast<TMaterialSource*>(component);
            source && source->TagObject() == ADefinition)
            return source;
        if (TMaterialSource* found = DeepSearchMaterialSource(component, ADefinition))
            return found;
    }
    return nullptr;
}

// TVantrelMesh::MakeMaterial reaches this through its factory, inside TThread::Synchronize. A
// reference not yet resolved is looked up by id in the model and goes straight to a new source,
// without the shared search.
TMaterialSource* TVantrelMaterial::CreateMaterial(TComponent* AOwner, TModelDef* AModel,
                                                  TMaterialRefDef* AReference) {
    if (!AModel || !AReference)
        return nullptr;
    TMaterialDef* definition = AReference->GetReference();
    if (definition) {
        if (AOwner) {
            TComponent* root = AOwner;
            // Starting at the model lets sibling meshes find each other's sources. A shared source
            // still belongs to the mesh that asked first and goes with it; the other meshes clear
            // their link in Notification.
            if (auto* mesh = dynamic_cast<TVantrelMesh*>(AOwner))
                if (TVantrelControl* model = mesh->GetModel())
                    root = model;
            if (TMaterialSource* shared = DeepSearchMaterialSource(root, definition))
                return shared;
        }
    } else {
        definition = AModel->GetMaterial(AReference->GetId());
    }
    return CreateMaterial(AOwner, definition);
}

// Makes a new source on each call and does not search for a shared one; that is left to the
// reference overload.
TMaterialSource* TVantrelMaterial::CreateMaterial(TComponent* AOwner, TMaterialDef* ADefinition) {
    if (!ADefinition)
        return nullptr;
    TMaterialSource* source = nullptr;
    switch (ADefinition->GetKind()) {
    case mkColor:
        source = MakeColor(AOwner, ADefinition, false);
        break;
    case mkLambert:
        source = MakeLit<TVantrelLambertMaterialSource>(AOwner, ADefinition);
        break;
    case mkPhong:
        source = MakeLit<TVantrelPhongMaterialSource>(AOwner, ADefinition);
        break;
    case mkBlinnPhong:
        source = MakeLit<TVantrelBlinnMaterialSource>(AOwner, ADefinition);
        break;
    case mkNormalMap:
        source = MakeNormalMap(AOwner, ADefinition);
        break;
    case mkBumpMap:
        source = MakeBumpMap(AOwner, ADefinition);
        break;
    case mkLayered:
        source = MakeLayered(AOwner, ADefinition);
        break;
    case mkVertexColor:
        source = MakeColor(AOwner, ADefinition, true);
        break;
    case mkCustom:
        source = MakeCustom(AOwner, ADefinition);
        break;
    case mkPBR:
        source = MakePBR(AOwner, ADefinition);
        break;
    default:
        source = MakeDefault(AOwner, ADefinition);
        break;
    }
    // The single exit for all kinds, layers of a layered source included, since they are made by
    // this same method. No null test is needed: each Make function returns the source it created.
    source->SetStored(false);
    return source;
}

} // namespace Vantrel
