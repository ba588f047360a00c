/*
 * Implements materials and their textures, the JSON form of both, and a cache that finds bitmaps
 * by file name. A material holds lists of textures, shaders and, when layered, sub-materials, each
 * created on first use. Reading goes from the material down to each texture, which then takes its
 * asset from the model's package or, without a package, builds a standalone one. Texture names
 * pass through ResolveTextureFilename before a file is looked for, which keeps them below the
 * model's folder. The asset's bitmap is shared, so its flip state is kept with the asset and not
 * with the texture definition.
 */
#include "lib/definitions/Vantrel.DefTypes.Material.h"

#include "lib/definitions/Vantrel.DefTypes.Assets.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <cctype>
#include <vector>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TShaderDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TMaterialRefDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TMaterialDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TTextureDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelBitmapCacheEntry, "Vantrel.DefTypes") {
    // The name is a plain property, while the picture is streamed as binary data by
    // DefineProperties.
    c.Property("Filename", &TVantrelBitmapCacheEntry::GetFilename, &TVantrelBitmapCacheEntry::SetFilename);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelBitmapCache, "Vantrel.DefTypes") {}

namespace {

const TJSONArray* ArrayOf(const TJSONObject& AJson, std::string_view AKey) {
    // A null result makes the callers skip the list, so such a key may be left out of the JSON.
    return AJson.GetValue<TJSONArray>(AKey);
}

const TJSONObject& ObjectElement(const TJSONValue* AElement) {
    const auto* object = dynamic_cast<const TJSONObject*>(AElement);
    // A null element or one of another kind, such as a number inside "Textures", ends the read
    // with an error instead of being skipped.
    if (!object)
        RaiseInvalidCast();
    return *object;
}

template <class TEnum>
TEnum ReadEnum(const TJSONObject& AJson, std::string_view AKey, int32_t AMax, const char* AWhat) {
    // A missing key counts as 0, the enumerator with that value. AMax is inclusive, so callers
    // pass the last enumerator, and one added after it is rejected until the call is changed too.
    const int32_t value = TCustomDef::ReadOptionalJsonInteger(AJson, AKey, 0);
    if (value < 0 || value > AMax)
        throw EReadError(Format("invalid %s %d in \"%s\"", {AWhat, value, AKey}));
    return static_cast<TEnum>(value);
}

void AddColor(TJSONObject& AJson, const char* AKey, const TAlphaColorF& AValue) {
    AJson.AddPair(AKey, ColorFToString(AValue, true));
}

template <class T> void AddListSize(int64_t& ASize, const std::unique_ptr<TObjectList<T>>& AList) {
    // A list that was never created adds nothing; an existing but empty one still adds the size of
    // the list object.
    if (!AList)
        return;
    ASize += static_cast<int64_t>(sizeof(TObjectList<T>));
    for (const T* item : *AList)
        ASize += item->GetSize();
}

} // namespace

// TMaterialRefDef

std::unique_ptr<TJSONObject> TMaterialRefDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    if (FReference)
        json->AddPair("Reference", FReference->GetId());
    return json;
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    // The lookup uses this definition's own id, so the id must have been read before. A reference
    // already set is kept, and without a model there is nothing to search.
    if (!FReference && AModel)
        FReference = AModel->FindMaterialById(FId);
    return TCustomDef::LateResolveFromJSON(AModel, AValue);
}

// TMaterialDef

TMaterialDef::TMaterialDef(TModelDef* AModel, std::string AId) : FModel(AModel) {
    FId = std::move(AId);
    // An empty id keeps the material out of the model's list. FromJSON enters it later, once the
    // id is read, and ReadMaterial relies on this for sub-materials.
    if (FModel && !FId.empty())
        FModel->AddMaterial(FId, this);
}

TMaterialDef::~TMaterialDef() {
    // The flag is set only when the model accepted this object as a sub-material. Removing it here
    // keeps the model from finding a material that is gone.
    if (FFoundAsSubMaterial && FModel)
        FModel->RemoveSubMaterial(this);
}

TTextureDef* TMaterialDef::AddTexture(TTextureDef* ATexDef) {
    // Created on demand, so a null list means no texture was ever added, and ToJSON then leaves
    // the key out.
    if (!FTextures)
        FTextures = std::make_unique<TTextureDefList>();
    FTextures->Add(ATexDef);
    return ATexDef;
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner) {
    return AddTexture(new TTextureDef(this, AChannel, AAsset, AIsAssetOwner));
}

TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const {
    if (FTextures)
        for (TTextureDef* texture : *FTextures)
            if (texture->GetChannel() == AChannel)
                return texture;
    return nullptr;
}

void TMaterialDef::AddLayeredMaterial(TMaterialDef* AMaterial) {
    // The kind must be set before the first sub-material is added. ReadMaterial keeps this order
    // by reading "Kind" ahead of "Materials".
    if (FKind != mkLayered)
        throw Exception(
            "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first "
            "to \"TMaterialDefKind.Layered\"");
    if (!FMaterials)
        FMaterials = std::make_unique<TMaterialDefList>();
    FMaterials->Add(AMaterial);
}

void TMaterialDef::ClearLayeredMaterials() {
    // Drops the list itself, so GetSize and ToJSON no longer see one. The kind stays layered, and
    // the next AddLayeredMaterial makes a new list.
    FMaterials.reset();
}

int64_t TMaterialDef::GetSize() const {
    int64_t size = TCustomDef::GetSize();
    AddListSize(size, FTextures);
    AddListSize(size, FShaders);
    AddListSize(size, FMaterials);
    return size;
}

std::unique_ptr<TJSONObject> TMaterialDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    // The key is present either way, with a JSON null standing for no model.
    if (FModel)
        json->AddPair("Model", FModel->GetId());
    else
        json->AddPair("Model", std::make_unique<TJSONNull>());
    json->AddPair("Kind", static_cast<int>(FKind));
    // Written for custom materials only; ReadMaterial has the same condition, and the two must
    // stay in step.
    if (FKind == mkCustom) {
        json->AddPair("ShadingModel", static_cast<int>(FShadingModel));
        json->AddPair("UseTexturing", FUseTexturing);
        json->AddPair("UseTexture0", FUseTexture0);
        json->AddPair("UseLighting", FUseLighting);
        json->AddPair("UseVertexColor", FUseVertexColor);
        json->AddPair("UseSpecular", FUseSpecular);
    }
    json->AddPair("UseOpacity", FUseOpacity);
    json->AddPair("Opacity", static_cast<double>(FOpacity));
    json->AddPair("DoubleSided", FDoubleSided);
    AddColor(*json, "Diffuse", FDiffuse);
    AddColor(*json, "Ambient", FAmbient);
    AddColor(*json, "Emissive", FEmissive);
    AddColor(*json, "Specular", FSpecular);
    json->AddPair("SpecPow", static_cast<double>(FSpecPow));
    AddColor(*json, "ReflectionColor", FReflectionColor);
    json->AddPair("ReflectionPower", static_cast<double>(FReflectionPower));
    json->AddPair("UseReflection", FUseReflection);
    AddColor(*json, "RefractionColor", FRefractionColor);
    json->AddPair("RefractionPower", static_cast<double>(FRefractionPower));
    json->AddPair("UseRefraction", FUseRefraction);
    json->AddPair("Metallic", static_cast<double>(FMetallic));
    json->AddPair("Roughness", static_cast<double>(FRoughness));
    json->AddPair("AO", static_cast<double>(FAO));
    json->AddPair("UseClipping", FUseClipping);
    AddColor(*json, "Clipping", FClipping);
    json->AddPair("UseAlphaCutoff", FUseAlphaCutoff);
    json->AddPair("AlphaCutoff", static_cast<double>(FAlphaCutoff));
    if (FTextures) {
        auto array = std::make_unique<TJSONArray>();
        for (const TTextureDef* texture : *FTextures)
            array->Add(texture->ToJSON());
        json->AddPair("Textures", std::move(array));
    }
    if (FShaders) {
        auto array = std::make_unique<TJSONArray>();
        for (const TShaderDef* shader : *FShaders)
            array->Add(shader->ToJSON());
        json->AddPair("Shaders", std::move(array));
    }
    if (FMaterials) {
        auto array = std::make_unique<TJSONArray>();
        for (const TMaterialDef* material : *FMaterials)
            array->Add(material->ToJSON());
        json->AddPair("Materials", std::move(array));
    }
    return json;
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    ReadMaterial(AModel, AValue);
    // Entered last, so a read that fails leaves the material with its caller alone.
    if (FModel && !FId.empty() && FModel->GetMaterial(FId) != this)
        FModel->AddMaterial(FId, this);
}

// Fills the fields without entering this material in the model's main list. That step is left to
// FromJSON, so sub-materials can be read by the same code and stay out of that list.
void TMaterialDef::ReadMaterial(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    // Read first, because the custom block below and the check in AddLayeredMaterial both depend
    // on it.
    FKind = ReadEnum<TMaterialDefKind>(AValue, "Kind", mkPBR, "material kind");
    if (FKind == mkCustom) {
        FShadingModel = ReadEnum<TVantrelShadingModel>(AValue, "ShadingModel", smPBR, "shading model");
        FUseTexturing = ReadOptionalJsonBoolean(AValue, "UseTexturing", false);
        FUseTexture0 = ReadOptionalJsonBoolean(AValue, "UseTexture0", false);
        FUseLighting = ReadOptionalJsonBoolean(AValue, "UseLighting", false);
        FUseVertexColor = ReadOptionalJsonBoolean(AValue, "UseVertexColor", false);
        FUseSpecular = ReadOptionalJsonBoolean(AValue, "UseSpecular", false);
    }
    // Two rules apply to missing keys from here on: the switches and the opacity go back to fixed
    // defaults, while the colours and most numbers keep the value they had.
    FUseOpacity = ReadOptionalJsonBoolean(AValue, "UseOpacity", false);
    FOpacity = ReadOptionalJsonSingle(AValue, "Opacity", 1.0f);
    FDoubleSided = ReadOptionalJsonBoolean(AValue, "DoubleSided", false);
    FDiffuse = ReadOptionalJsonColorF(AValue, "Diffuse", FDiffuse);
    FAmbient = ReadOptionalJsonColorF(AValue, "Ambient", FAmbient);
    FEmissive = ReadOptionalJsonColorF(AValue, "Emissive", FEmissive);
    FSpecular = ReadOptionalJsonColorF(AValue, "Specular", FSpecular);
    FSpecPow = ReadOptionalJsonSingle(AValue, "SpecPow", FSpecPow);
    FReflectionColor = ReadOptionalJsonColorF(AValue, "ReflectionColor", FReflectionColor);
    FReflectionPower = ReadOptionalJsonSingle(AValue, "ReflectionPower", FReflectionPower);
    FUseReflection = ReadOptionalJsonBoolean(AValue, "UseReflection", false);
    FRefractionColor = ReadOptionalJsonColorF(AValue, "RefractionColor", FRefractionColor);
    FRefractionPower = ReadOptionalJsonSingle(AValue, "RefractionPower", FRefractionPower);
    FUseRefraction = ReadOptionalJsonBoolean(AValue, "UseRefraction", false);
    FMetallic = ReadOptionalJsonSingle(AValue, "Metallic", FMetallic);
    FRoughness = ReadOptionalJsonSingle(AValue, "Roughness", FRoughness);
    FAO = ReadOptionalJsonSingle(AValue, "AO", FAO);
    FClipping = ReadOptionalJsonColorF(AValue, "Clipping", FClipping);
    // Must come after the clipping colour, whose alpha supplies the default: without
    // "UseClipping", an alpha of 0.5 turns clipping on and an alpha of 0 leaves it off.
    FUseClipping = ReadOptionalJsonBoolean(AValue, "UseClipping", FClipping.A > 0.0f);
    FAlphaCutoff = ReadOptionalJsonSingle(AValue, "AlphaCutoff", 0.0f);
    FUseAlphaCutoff = ReadOptionalJsonBoolean(AValue, "UseAlphaCutoff", false);

    if (const TJSONArray* textures = ArrayOf(AValue, "Textures"))
        for (const auto& element : *textures) {
            // The pointer holds the texture until it has been read completely, so an exception in
            // FromJSON does not leak it. The Diffuse channel is a placeholder that FromJSON
            // overwrites.
            TObjectPtr<TTextureDef> texture(new TTextureDef(this, TColorChannelDef::Diffuse, nullptr, false));
            texture->FromJSON(AModel, ObjectElement(element.get()));
            AddTexture(texture.release());
        }
    if (const TJSONArray* shaders = ArrayOf(AValue, "Shaders"))
        for (const auto& element : *shaders) {
            TObjectPtr<TShaderDef> shader(new TShaderDef());
            shader->FromJSON(AModel, ObjectElement(element.get()));
            if (!FShaders)
                FShaders = std::make_unique<TShaderDefList>();
            FShaders->Add(shader.release());
        }
    // A sub-material belongs to its layered material alone, whatever its id; the model only
    // finds it by that id, so that a mesh can name it.
    if (const TJSONArray* materials = ArrayOf(AValue, "Materials"))
        for (const auto& element : *materials) {
            // The model is passed on so that nested textures can reach its package and folder,
            // while the empty id stops the constructor from entering the material in the main
            // list.
            TObjectPtr<TMaterialDef> material(new TMaterialDef(FModel, std::string()));
            material->ReadMaterial(AModel, ObjectElement(element.get()));
            // Throws when this material is not layered. The pointer is released only afterwards,
            // so the sub-material is still freed in that case.
            AddLayeredMaterial(material.get());
            TMaterialDef* sub = material.release();
            if (FModel)
                sub->FFoundAsSubMaterial = FModel->AddSubMaterial(sub->GetId(), sub);
        }
}

// TTextureDef

TTextureDef::TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TObject* AAsset,
                         bool AIsAssetOwner)
    : FMaterial(AMaterial), FChannel(AChannel), FIsAssetOwner(AIsAssetOwner) {
    // Relies on the material and the owner flag being set already, as SetAssetRefObj reads both.
    SetAssetRefObj(AAsset);
}

TTextureDef::~TTextureDef() {
    // True only for a standalone asset read without a model; in other cases the asset is left
    // alone.
    if (FFreesAsset)
        Free(FAssetRef);
    FAssetRef = nullptr;
}

void TTextureDef::SetAssetRefObj(TObject* AValue) {
    // Stored before the early return, so a texture without a model still keeps its reference, only
    // unregistered.
    FAssetRef = AValue;
    TModelDef* model = FMaterial ? FMaterial->GetModel() : nullptr;
    if (!AValue || !model)
        return;
    // An owned asset is marked as standalone before the model gets to see it.
    // GetAssetBitmapInstance later uses this mark to decide whether to hand out a copy.
    if (FIsAssetOwner)
        if (auto* asset = AsTextureAsset(AValue))
            asset->SetIsStandalone(true);
    model->RegisterTextureAsset(AValue);
}

TObject* TTextureDef::TryGetAssetsRef(TObject* AValue) const {
    TModelDef* model = FMaterial ? FMaterial->GetModel() : nullptr;
    return model ? model->TryGetTextureAsset(AValue) : nullptr;
}

TObject* TTextureDef::GetAssetsPackage() const {
    // A missing material is an error, but a material without a model is not: that simply means
    // there is no package.
    if (!FMaterial)
        throw Exception("failed to get package - material of TTextureDef not assigned");
    TModelDef* model = FMaterial->GetModel();
    return model ? model->GetPackage() : nullptr;
}

std::shared_ptr<TBitmap> TTextureDef::GetAssetBitmapInstance(bool ADoClone) {
    if (!FAssetRef)
        return nullptr;
    IVantrelTextureAsset* asset = AsTextureAsset(FAssetRef);
    if (!asset)
        RaiseInvalidCast();
    std::shared_ptr<TBitmap> bitmap = asset->GetBitmap();
    // An empty bitmap counts as not loaded, so callers get either a null for no asset or a bitmap
    // with content.
    if (!bitmap || bitmap->IsEmpty())
        throw Exception(
            "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
    // A copy is handed out on request, or when the asset is both cached and standalone. It leaves
    // before the flips below, so FFlipping is not applied to it and the asset's state stays as it
    // is.
    if (ADoClone || (asset->GetCached() && asset->GetIsStandalone())) {
        auto clone = std::make_shared<TBitmap>();
        clone->Assign(bitmap.get());
        return clone;
    }
    // The shared bitmap is flipped in place, and only where wish and state differ. If Vertical is
    // wanted and nothing is applied, it is flipped once and recorded, and a second call does
    // nothing. A definition that wants no flip then turns it back, which everyone holding this
    // bitmap will see.
    TTextureFlippings applied = asset->GetFlipState();
    const bool wantVertical = FFlipping.Contains(TTextureFlipping::Vertical);
    if (wantVertical != applied.Contains(TTextureFlipping::Vertical)) {
        bitmap->FlipVertical();
        if (wantVertical)
            applied.Include(TTextureFlipping::Vertical);
        else
            applied.Exclude(TTextureFlipping::Vertical);
    }
    const bool wantHorizontal = FFlipping.Contains(TTextureFlipping::Horizontal);
    if (wantHorizontal != applied.Contains(TTextureFlipping::Horizontal)) {
        bitmap->FlipHorizontal();
        if (wantHorizontal)
            applied.Include(TTextureFlipping::Horizontal);
        else
            applied.Exclude(TTextureFlipping::Horizontal);
    }
    // Without this the next call would flip the same pixels again and undo the result.
    asset->SetFlipState(applied);
    return bitmap;
}

std::unique_ptr<TJSONObject> TTextureDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("Channel", static_cast<int>(FChannel));
    json->AddPair("Flipping", TextureFlippingsToString(FFlipping));
    json->AddPair("WrapS", TextureWrappingToString(GetWrapS()));
    json->AddPair("WrapT", TextureWrappingToString(GetWrapT()));
    // A reference that is no texture asset is written as null, just like a missing one.
    if (const IVantrelTextureAsset* asset = AsTextureAsset(FAssetRef))
        json->AddPair("Asset", asset->ToJSON());
    else
        json->AddPair("Asset", std::make_unique<TJSONNull>());
    return json;
}

void TTextureDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    // HeightMap is the highest channel accepted; a missing key gives the channel numbered 0.
    FChannel = ReadEnum<TColorChannelDef>(
        AValue, "Channel", static_cast<int32_t>(TColorChannelDef::HeightMap), "texture channel");
    const std::string flipping = ReadOptionalJsonValue(AValue, "Flipping", {});
    // A missing or empty text clears the flips, unlike the wrap modes below, which keep their
    // present value.
    FFlipping = flipping.empty() ? TTextureFlippings() : StringToTextureFlippings(flipping);
    if (const std::string wrap = ReadOptionalJsonValue(AValue, "WrapS", {}); !wrap.empty())
        SetWrapS(StringToTextureWrapping(wrap));
    if (const std::string wrap = ReadOptionalJsonValue(AValue, "WrapT", {}); !wrap.empty())
        SetWrapT(StringToTextureWrapping(wrap));
    // Done last, after the channel, flips and wrap modes are in place. Without an asset object the
    // reference is left as it was.
    if (const auto* asset = AValue.GetValue<TJSONObject>("Asset"))
        ReadAsset(*asset);
}

void TTextureDef::ReadAsset(const TJSONObject& AAsset) {
    if (!JsonPropertyAvailable(AAsset, "Type"))
        throw Exception("failed to load asset - type not set");
    const std::string type = ReadOptionalJsonValue(AAsset, "Type", {});
    // Both the qualified and the short class name are accepted; anything else ends the load with
    // an error.
    if (type != "Vantrel.AssetsManager.TVantrelTextureAsset" && type != "TVantrelTextureAsset")
        throw Exception(Format("TextureDef contains a not compatible asset: %s", {type}));
    const TGUID id = ReadOptionalJsonGUID(AAsset, "Id", TGUID::Empty());

    TModelDef* model = FMaterial ? FMaterial->GetModel() : nullptr;
    // Texture files are looked for only in the folder of the model's own file.
    const std::string folder = model ? ExtractFilePath(model->GetFilename()) : std::string();
    // GetAssetsPackage throws if this texture has no material, so a standalone asset is reached
    // only with a material present.
    IVantrelAssetsPackage* package = AsAssetsPackage(GetAssetsPackage());
    if (!package) {
        ReadStandaloneAsset(AAsset, folder);
        return;
    }
    TObject* owner = model->GetAsset();
    // An asset already in the package under this owner and id is shared as it is: its JSON is not
    // read again and no file is imported.
    if (TObject* found = package->FindTextureAsset(owner, id)) {
        SetAssetRefObj(found);
        return;
    }
    TObject* added = package->AddTextureAsset(owner, id);
    IVantrelTextureAsset* asset = AsTextureAsset(added);
    if (!asset)
        throw Exception("failed to load asset - package has no texture group");
    // The reference is set before the asset's own data is read, and the file comes last because
    // its name is part of that data.
    SetAssetRefObj(added);
    asset->FromJSON(AAsset);
    ReadPackageAsset(*asset, folder);
}

void TTextureDef::ReadPackageAsset(IVantrelTextureAsset& AAsset, const std::string& AFolder) {
    const std::string& name = AAsset.GetFilename();
    std::string path = ResolveTextureFilename(AFolder, name);
    // An empty path means the name was refused. The asset stays referenced but nothing is
    // imported, and the load goes on.
    if (path.empty()) {
        Log::d("<WARNING> texture \"%s\" lies outside the model's folder and is ignored", {name});
        return;
    }
    // Second try with the bare name: for the folder "models" and "maps/wood.png",
    // "models/maps/wood.png" is tried first and then "models/wood.png".
    if (!FileExists(path))
        path = ResolveTextureFilename(AFolder, ExtractFileName(name));
    if (FileExists(path))
        AAsset.ImportFromFile(path, 0);
    else
        AAsset.ImportFromStream(path, nullptr, 0);
}

void TTextureDef::ReadStandaloneAsset(const TJSONObject& AAsset, const std::string& AFolder) {
    TObjectPtr<TObject> asset(NewTextureAsset());
    IVantrelTextureAsset* own = AsTextureAsset(asset.get());
    own->FromJSON(AAsset);
    // The new asset is needed only for the comparison here. If the model already knows a matching
    // one, that one is used and the new one is freed on return.
    if (TObject* known = TryGetAssetsRef(asset.get())) {
        SetAssetRefObjDrectly(known);
        return;
    }
    // Copied, so the name no longer depends on the asset during the steps that follow.
    const std::string name = own->GetFilename();
    // Must precede SetAssetRefObj, which marks the asset as standalone only when this flag is set.
    FIsAssetOwner = true;
    // Matches the condition under which SetAssetRefObj registers the asset with the model.
    const bool registered = FMaterial && FMaterial->GetModel();
    SetAssetRefObj(asset.release());
    // Without a model nobody else frees the asset this definition brought.
    FFreesAsset = !registered;
    const std::string path = ResolveTextureFilename(AFolder, name);
    if (path.empty()) {
        Log::d("<WARNING> texture \"%s\" lies outside the model's folder and is ignored", {name});
        return;
    }
    own->ImportFromStream(path, nullptr, 0);
}

// Joins a texture name to the folder by working on the text alone, without asking the file system.
// An empty result means refused. For the folder "models", "tex\..\maps/./a.png" becomes
// "maps/a.png" below it, while "tex/../../a.png" climbs above the folder and is refused.
std::string ResolveTextureFilename(const std::string& AFolder, const std::string& AName) {
    std::string name = AName;
    // Backslashes are unified first, so the checks below need to know one separator only.
    for (char& ch : name)
        if (ch == '\\')
            ch = '/';
    // Refuses empty names, rooted ones such as "/a.png" or "//host/a.png", and those with a drive
    // letter, including "C:a.png" with no slash.
    if (name.empty() || name[0] == '/' ||
        (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':'))
        return {};
    std::vector<std::string_view> parts;
    // The parts are views into the local name, which must therefore stay unchanged until the
    // result is built.
    std::string_view rest(name);
    while (!rest.empty()) {
        const size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        // The last part has no slash after it; emptying the rest then ends the loop.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Nothing is left to step back from, so the name would leave the folder. The test is
            // made at each step, which refuses "../models/a.png" too, although it leads back
            // inside.
            if (parts.empty())
                return {};
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Names such as "." or "tex/.." lead to the folder itself and not to a file.
    if (parts.empty())
        return {};
    // With no folder the result stays relative, with no separator in front.
    std::string result = AFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(AFolder);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += '/';
        result += parts[i];
    }
    return result;
}

// TVantrelBitmapCacheEntry

TVantrelBitmapCacheEntry::TVantrelBitmapCacheEntry(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(std::make_shared<TBitmap>()) {}

void TVantrelBitmapCacheEntry::SetBitmap(TBitmap* AValue) {
    // An entry that only refers to a bitmap ignores this call; assigning would overwrite the
    // pixels of a bitmap that others share.
    if (!FIsOnlyRef)
        FBitmap->Assign(AValue);
}

void TVantrelBitmapCacheEntry::SetBitmapReference(const std::string& AFilename,
                                                  std::shared_ptr<TBitmap> AReference) {
    // Nothing in the code here clears this flag again, so after this call SetBitmap has no effect
    // on the entry.
    FIsOnlyRef = true;
    FBitmap = std::move(AReference);
    FFilename = AFilename;
}

void TVantrelBitmapCacheEntry::DefineProperties(TFiler* AFiler) {
    TCollectionItem::DefineProperties(AFiler);
    AFiler->DefineBinaryProperty(
        "Bitmap",
        [this, AFiler](TStream& AStream) {
            // Decoded into a temporary and passed through SetBitmap, so streamed data cannot
            // overwrite a referenced bitmap either.
            TBitmap decoded;
            LoadFormPicture(decoded, AStream, AFiler);
            SetBitmap(&decoded);
        },
        [this](TStream& AStream) { FBitmap->SaveToStream(AStream, ".png"); }, FBitmap && !FBitmap->IsEmpty());
}

void TVantrelBitmapCacheEntry::AssignTo(TPersistent* ADest) const {
    if (auto* entry = dynamic_cast<TVantrelBitmapCacheEntry*>(ADest)) {
        // Goes through SetBitmap, so a destination that only refers to a bitmap keeps its own.
        entry->SetBitmap(FBitmap.get());
        return;
    }
    TCollectionItem::AssignTo(ADest);
}

// TVantrelBitmapCache

TVantrelBitmapCacheEntry* TVantrelBitmapCache::FindBitmap(const std::string& AFilename) const {
    // An exact match anywhere in the cache beats a match by bare name, which is why there are two
    // passes over the entries.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->GetFilename() == AFilename)
            return Items(i);
    const std::string bare = ExtractFileName(AFilename);
    // Folders are ignored now: "maps/wood.png" finds an entry stored as "old/wood.png". If several
    // entries share the bare name, the first one is returned.
    for (int i = 0; i < Count(); ++i)
        if (ExtractFileName(Items(i)->GetFilename()) == bare)
            return Items(i);
    return nullptr;
}

} // namespace Vantrel
