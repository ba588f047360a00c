/*
 * Keeps the model-wide registries of a model, finds entries by id across them, manages the texture
 * assets its materials use, and reads and writes the whole as JSON. A list is created by its first
 * entry, so a null list means nothing was ever added, and its key is then left out of the JSON.
 * Reading goes in two passes: definitions are built and queued together with their JSON objects,
 * then each queued one connects its references. A snapshot taken before the first change lets a
 * failed read be rolled back. Read order matters, because controllers look up their targets in a
 * tree that must already be there.
 */
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include "lib/definitions/Vantrel.DefTypes.Assets.h"
#include "lib/definitions/Vantrel.DefTypes.Cache.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TModelDef, "Vantrel.DefTypes") {}

namespace {

// The list takes ownership of the item and is created on the first call. No duplicate check is
// made here, so callers that may see the same object twice check first, as AddArmature does.
template <class T> void Append(std::unique_ptr<TDefList<T>>& AList, T* AItem) {
    if (!AList)
        AList = std::make_unique<TDefList<T>>();
    AList->Add(AItem);
}

// A null list counts as empty. With two entries, indices 0 and 1 give an item, while -1 and 2 give
// null.
template <class T> T* ItemAt(const std::unique_ptr<TDefList<T>>& AList, int AIndex) {
    if (!AList || AIndex < 0 || AIndex >= AList->Count())
        return nullptr;
    return (*AList)[AIndex];
}

// Linear search with an exact, case-sensitive comparison; the earliest entry wins when ids repeat.
// An empty AId matches an entry without an id, so a caller that must not have that tests for it
// first.
template <class T> T* FindById(const std::unique_ptr<TDefList<T>>& AList, std::string_view AId) {
    if (AList)
        for (T* item : *AList)
            if (item->GetId() == AId)
                return item;
    return nullptr;
}

// A null list counts 0 bytes, but an existing empty one still counts the list object itself.
template <class T> int64_t ListSize(const std::unique_ptr<TDefList<T>>& AList) {
    if (!AList)
        return 0;
    int64_t size = static_cast<int64_t>(sizeof(TDefList<T>));
    for (const T* item : *AList)
        size += item->GetSize();
    return size;
}

} // namespace

// Metadata exists from the start, while the other lists stay null until something is added.
TModelDef::TModelDef(TMeshDef* AOwner, TObject* APackage)
    : TMeshDef(AOwner), FPackage(APackage), FMetaData(std::make_unique<TModelMetaDef>()) {}

// The explicit steps fix the order: left to the language, members would go in reverse order of
// declaration, with the materials last. Materials go before the texture assets, so no texture is
// left pointing at a freed asset. The asset list holds plain pointers, so its standalone entries
// would leak without the call.
TModelDef::~TModelDef() {
    FMetaData.reset();
    FMaterials.Clear();
    ClearTextureAssets();
    FControllers.reset();
    FArmatures.reset();
    FAnimations.reset();
    FLights.reset();
    FCameras.reset();
}

// Only the owning map is tested, so an id known so far just as a sub-material is accepted; from
// then on GetMaterial returns the new material for it.
void TModelDef::AddMaterial(const std::string& AId, TMaterialDef* AMaterial) {
    TObjectPtr<TMaterialDef> material(AMaterial);
    if (FMaterials.ContainsKey(AId)) {
        // The caller keeps a material the map refuses.
        material.release();
        throw EDuplicateKey("Duplicate key in dictionary");
    }
    FMaterials.Add(AId, std::move(material));
}

// The owning map is searched first and therefore hides a sub-material with the same id.
TMaterialDef* TModelDef::GetMaterial(const std::string& AId) const {
    if (const TObjectPtr<TMaterialDef>* material = FMaterials.Find(AId))
        return material->get();
    // Find gives the address of the stored pointer, or null for a missing id, hence the second
    // dereference.
    TMaterialDef* const* sub = FSubMaterials.Find(AId);
    return sub ? *sub : nullptr;
}

// GetMaterial looks in both maps, so the Add below never meets an id that is present. A caller
// that gets false has nothing registered under its own pointer.
bool TModelDef::AddSubMaterial(const std::string& AId, TMaterialDef* AMaterial) {
    if (AId.empty() || !AMaterial || GetMaterial(AId))
        return false;
    FSubMaterials.Add(AId, AMaterial);
    return true;
}

// Searches by pointer, not by id, so the entry is found even if the material's id has changed
// since it was entered. An unknown material is ignored.
void TModelDef::RemoveSubMaterial(const TMaterialDef* AMaterial) {
    for (const auto& [id, material] : FSubMaterials)
        if (material == AMaterial) {
            // The key is copied because id refers into the entry that Remove destroys. The loop
            // must end right after, since its iterator is no longer valid.
            const std::string key = id;
            FSubMaterials.Remove(key);
            return;
        }
}

void TModelDef::AddLight(TLightDef* ALight) {
    Append(FLights, ALight);
}

void TModelDef::AddCamera(TCameraDef* ACamera) {
    Append(FCameras, ACamera);
}

TLightDef* TModelDef::GetLight(int AIndex) const {
    return ItemAt(FLights, AIndex);
}

TCameraDef* TModelDef::GetCamera(int AIndex) const {
    return ItemAt(FCameras, AIndex);
}

TLightDef* TModelDef::FindLightById(std::string_view AId) const {
    return FindById(FLights, AId);
}

TCameraDef* TModelDef::FindCameraById(std::string_view AId) const {
    return FindById(FCameras, AId);
}

// The list owns its entries, so entering an armature twice would free it twice.
void TModelDef::AddArmature(TArmatureDef* AArmature) {
    if (!FArmatures || !FArmatures->Contains(AArmature))
        Append(FArmatures, AArmature);
}

// Without the test an empty id would match the first armature that has no id.
TArmatureDef* TModelDef::FindArmatureById(std::string_view AId) const {
    return AId.empty() ? nullptr : FindById(FArmatures, AId);
}

TArmatureDef* TModelDef::GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const {
    if (!ASkeletonJoint)
        return nullptr;
    // The joint's own link is the quick way and takes precedence; the scan below serves a root
    // joint whose link is not set.
    if (TArmatureDef* armature = ASkeletonJoint->GetArmature())
        return armature;
    if (FArmatures)
        for (TArmatureDef* armature : *FArmatures)
            if (armature->GetRoot() == ASkeletonJoint)
                return armature;
    return nullptr;
}

// Controllers are numbered by position, the first getting 0. The undo of a failed read removes
// them from the end only, so the indices of those that remain stay right.
void TModelDef::AddController(TControllerDef* AController) {
    Append(FControllers, AController);
    AController->SetIndex(FControllers->Count() - 1);
}

TControllerDef* TModelDef::FindControllerById(std::string_view AName, bool AThrowException) const {
    if (FControllers)
        for (TControllerDef* controller : *FControllers) {
            const std::string& id = controller->GetId();
            // The full name is tried first, then the name without one leading "#": both "skin1"
            // and "#Skin1" find "Skin1". The empty test guards the access to AName[0].
            if (SameText(AName, id) || (!AName.empty() && AName[0] == '#' && SameText(AName.substr(1), id)))
                return controller;
        }
    if (AThrowException)
        throw Exception(Format("controller with id \"%s\" not found", {AName}));
    return nullptr;
}

// A null ATransform finds the first controller that has no target.
TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* ATransform,
                                                     bool AThrowException) const {
    if (FControllers)
        for (TControllerDef* controller : *FControllers)
            if (controller->GetTarget() == ATransform)
                return controller;
    if (!AThrowException)
        return nullptr;
    // The message must also work for a null transform, which is reported with an empty id. The
    // wording differs by whether the controller list exists.
    const std::string id = ATransform ? ATransform->GetId() : std::string();
    if (FControllers)
        throw Exception(Format("controller for mesh \"%s\" not found", {id}));
    throw Exception(Format("controller for transform \"%s\" not found", {id}));
}

void TModelDef::AddAnimation(TAnimationDef* AAnimation) {
    Append(FAnimations, AAnimation);
}

// The constructor does not list the animation, so it is added here; the list then owns it and the
// returned pointer must not be freed by the caller.
TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& AId) {
    auto* animation = new TAnimationDef(this);
    animation->SetId(AId);
    AddAnimation(animation);
    return animation;
}

TAnimationDef* TModelDef::FindAnimationById(std::string_view AId) const {
    return FindById(FAnimations, AId);
}

void TModelDef::CacheAnimations(const std::vector<TValue>& ASelected, TAnimationCachingFlags AFlags,
                                TComponent* AModel) {
    const TStopwatch watch = TStopwatch::StartNew();
    int count = 0;
    if (FAnimations) {
        // One player serves the whole run and is freed at the end of this block, before the time
        // is logged. Without an animation list none is created.
        TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(this, AFlags, AModel));
        for (TAnimationDef* animation : *FAnimations) {
            // Ids are compared exactly. Entries that are not text match nothing, so a selection
            // made up only of such entries bakes no animation, unlike an empty selection.
            const bool selected = ASelected.empty() ||
                                  std::any_of(ASelected.begin(), ASelected.end(), [&](const TValue& AItem) {
                                      return AItem.IsString() && AItem.AsString() == animation->GetId();
                                  });
            // Animations already being baked or finished are passed over and not counted, so
            // repeated calls do not bake them again.
            if (!selected || animation->GetBufferingState() != TAnimationBufferingState::None)
                continue;
            animation->Cache(caching.get());
            ++count;
        }
    }
    // Ticks become milliseconds in floating point, which keeps fractions: 5,000 ticks at
    // 10,000,000 ticks a second give 0.5 ms.
    Log::d(Format("Caching %d animations: elapsed time %n ms",
                  {count, static_cast<double>(watch.ElapsedTicks()) * 1000 / TStopwatch::Frequency},
                  FormatSettings()));
}

// Armatures are asked in list order, so a joint name used in two of them gives the joint of the
// earlier one.
TJointDef* TModelDef::FindJointById(std::string_view AName) const {
    if (FArmatures)
        for (const TArmatureDef* armature : *FArmatures)
            if (TJointDef* joint = armature->FindJointById(AName))
                return joint;
    return nullptr;
}

// Ids need not be unique across kinds; the order of the tests decides which definition is
// returned.
TCustomDef* TModelDef::FindDefById(std::string_view AId) const {
    // The lookup is const but hands out a modifiable definition, so the model has to cast away its
    // own constness.
    if (FId == AId)
        return const_cast<TModelDef*>(this);
    if (TCustomDef* def = FindChildById(AId, false))
        return def;
    if (TCustomDef* def = FindLightById(AId))
        return def;
    if (TCustomDef* def = FindCameraById(AId))
        return def;
    if (TCustomDef* def = FindAnimationById(AId))
        return def;
    // False makes a miss return null, so the search goes on to armatures and joints instead of
    // raising. This step also ignores case and a leading "#", unlike the exact comparisons for
    // lights, cameras and animations.
    if (TCustomDef* def = FindControllerById(AId, false))
        return def;
    if (TCustomDef* def = FindArmatureById(AId))
        return def;
    return FindJointById(AId);
}

// Adds the model's own node, its file name, the material map with its keys and contents, and the
// armature, controller and animation lists. Null lists add nothing.
int64_t TModelDef::GetSize() const {
    int64_t size = TMeshDef::GetSize() + GetStringSize(FFilename);
    size += static_cast<int64_t>(sizeof(FMaterials));
    for (const auto& [id, material] : FMaterials)
        size += GetStringSize(id) + material->GetSize();
    return size + ListSize(FArmatures) + ListSize(FControllers) + ListSize(FAnimations);
}

namespace {

// Brings a path to one spelling for comparison: "maps//wood.png" and "maps/wood.png" both become
// "maps\wood.png". Letter case is kept.
std::string NormalizeAssetPath(std::string_view APath) {
    std::string slashed(APath);
    for (char& ch : slashed)
        if (ch == '/')
            ch = '\\';
    std::string result;
    result.reserve(slashed.size());
    for (size_t i = 0; i < slashed.size(); ++i) {
        result += slashed[i];
        // Skips the second of two backslashes. Pairs are folded, not whole runs: four in a row
        // become two.
        if (slashed[i] == '\\' && i + 1 < slashed.size() && slashed[i + 1] == '\\')
            ++i;
    }
    return result;
}

// A registered asset: every one was checked to be a texture asset when it was registered.
IVantrelTextureAsset& Registered(TObject* AItem) {
    return *AsTextureAsset(AItem);
}

} // namespace

// When another object already matches by name, AAsset is not listed and so is not freed by
// ClearTextureAssets; it stays with its caller.
void TModelDef::RegisterTextureAsset(TObject* AAsset) {
    if (!AsTextureAsset(AAsset))
        RaiseInvalidCast();
    if (!TextureAssetExists(AAsset))
        FTextureAssets.push_back(AAsset);
}

// Names are compared as they are written, so "maps/wood.png" and "maps\wood.png" count as
// different here, while TryGetTextureAsset treats them as the same.
bool TModelDef::TextureAssetExists(const TObject* AAsset) const {
    const IVantrelTextureAsset* asset = AsTextureAsset(AAsset);
    if (!asset)
        return false;
    for (TObject* item : FTextureAssets) {
        const IVantrelTextureAsset& known = Registered(item);
        if (&known == asset || known.GetOriginalFilename() == asset->GetOriginalFilename() ||
            known.GetFilename() == asset->GetFilename())
            return true;
    }
    return false;
}

// Three full passes, from the strictest match to the loosest, so an exact object late in the list
// beats a name match early in it.
TObject* TModelDef::TryGetTextureAsset(const TObject* AAsset) const {
    const IVantrelTextureAsset* asset = AsTextureAsset(AAsset);
    if (!asset)
        return nullptr;
    for (TObject* item : FTextureAssets)
        if (item == AAsset)
            return item;
    const std::string original = NormalizeAssetPath(asset->GetOriginalFilename());
    for (TObject* item : FTextureAssets)
        if (NormalizeAssetPath(Registered(item).GetOriginalFilename()) == original)
            return item;
    // The last resort drops the folders: "maps/wood.png" matches "old\wood.png", since both end in
    // "wood.png". The first such asset in the list wins.
    const std::string bare = ExtractFileName(NormalizeAssetPath(asset->GetFilename()));
    for (TObject* item : FTextureAssets)
        if (ExtractFileName(NormalizeAssetPath(Registered(item).GetFilename())) == bare)
            return item;
    return nullptr;
}

void TModelDef::ClearTextureAssets() {
    // The list is emptied before anything is freed, so code that runs during Free and looks at the
    // model finds no pointer to a dead asset. The clear is needed because a moved-from vector has
    // no guaranteed content.
    std::vector<TObject*> assets = std::move(FTextureAssets);
    FTextureAssets.clear();
    for (TObject* item : assets)
        if (Registered(item).GetIsStandalone())
            Free(item);
}

namespace {

// Visits the textures of a material and then, recursively, those of its layers, so textures at any
// depth are reached. Null lists are skipped.
void ForEachTexture(const TMaterialDef& AMaterial, const std::function<void(TTextureDef&)>& AVisit) {
    if (const TTextureDefList* textures = AMaterial.GetTextures())
        for (int i = 0; i < textures->Count(); ++i)
            AVisit(*textures->Items(i));
    if (const TMaterialDefList* layers = AMaterial.GetMaterials())
        for (int i = 0; i < layers->Count(); ++i)
            ForEachTexture(*layers->Items(i), AVisit);
}

} // namespace

void TModelDef::ReleasePackage() {
    // Maps each asset of the package to its standalone replacement, or to null when none could be
    // made.
    std::unordered_map<TObject*, TObject*> twins;
    std::vector<TObject*> kept;
    for (TObject* item : FTextureAssets) {
        const IVantrelTextureAsset& asset = Registered(item);
        // Standalone assets do not depend on the package and stay in the list, at their old place
        // in the order.
        if (asset.GetIsStandalone()) {
            kept.push_back(item);
            continue;
        }
        TObject* twin = nullptr;
        try {
            twin = asset.NewStandaloneTwin();
            kept.push_back(twin);
        } catch (const std::exception& e) {
            // Without a texture implementation the texture simply loses its picture.
            Log::d("<WARNING> texture \"%s\" lost with its package: %s",
                   {asset.GetFilename(), std::string(e.what())});
        }
        // A failed asset is entered too, with null. Its textures then drop their pointer below
        // instead of keeping one to an asset that goes away with the package.
        twins.emplace(item, twin);
    }
    FTextureAssets = std::move(kept);
    for (const auto& [id, material] : FMaterials)
        ForEachTexture(*material, [&](TTextureDef& ATexture) {
            // Textures whose asset is not in the map, such as those with a standalone one, keep
            // what they have.
            auto found = twins.find(ATexture.GetAssetRefObj());
            if (found != twins.end())
                ATexture.SetAssetRefObjDrectly(found->second);
        });
    FAsset = nullptr;
    FPackage = nullptr;
}

void TModelDef::RequestBitmapCache(TVantrelBitmapCache* ACache) const {
    if (!ACache)
        return;
    // Old entries go first, so the cache describes this model alone.
    ACache->Clear();
    for (TObject* item : FTextureAssets) {
        IVantrelTextureAsset& asset = Registered(item);
        ACache->Add()->SetBitmapReference(asset.GetOriginalFilename(), asset.GetBitmap());
    }
}

void TModelDef::ApplyBitmapCache(TVantrelBitmapCache* ACache) {
    if (!ACache)
        return;
    for (int i = 0; i < ACache->Count(); ++i) {
        TVantrelBitmapCacheEntry* entry = ACache->Items(i);
        // Holds the new asset until it is listed, so a failing import frees it. Assets made from
        // earlier entries remain registered.
        TObjectPtr<TObject> asset(NewTextureAsset());
        AsTextureAsset(asset.get())->ImportFromCachedBitmap(entry->GetFilename(), entry->GetSharedBitmap());
        // Reached only after a successful import; the entry keeps its file name and bitmap.
        entry->SetBitmapReference(entry->GetFilename(), entry->GetSharedBitmap());
        // Appended without the matching done by RegisterTextureAsset, so the list grows by one
        // asset for every entry of the cache.
        FTextureAssets.push_back(asset.release());
    }
}

void TModelDef::CalcFaceNormals(bool APropagateFaceNormalsToVertices) {
    // The added true selects the TMeshDef overload that includes sub-meshes. The two methods below
    // work the same way.
    ForEachMeshChild(
        [&](TMeshDef& AChild) { AChild.CalcFaceNormals(APropagateFaceNormalsToVertices, true); });
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon) {
    ForEachMeshChild([&](TMeshDef& AChild) { AChild.CalcSmoothNormals(AMethod, AWeldEpsilon, true); });
}

void TModelDef::CalcTangentBinormals() {
    ForEachMeshChild([](TMeshDef& AChild) { AChild.CalcTangentBinormals(true); });
}

// The document

namespace {

// Array order is list order, so controllers read back into an empty model get the same indices. An
// existing empty list gives an empty array, not a missing key.
template <class T> std::unique_ptr<TJSONArray> ListToJSON(const TDefList<T>& AList) {
    auto array = std::make_unique<TJSONArray>();
    for (const T* item : AList)
        array->Add(item->ToJSON());
    return array;
}

// The cast gives null for an element of another kind and for a null pointer, so both raise. AKey
// serves only the message.
const TJSONObject& ElementObject(const TJSONValue* AElement, std::string_view AKey) {
    const auto* object = dynamic_cast<const TJSONObject*>(AElement);
    if (!object)
        throw EInvalidCast(Format("Invalid class typecast: an element of \"%s\" is not an object", {AKey}));
    return *object;
}

// Relies on a read only appending. If a list held 2 entries and the read added 3, the entries at
// 4, 3 and 2 are deleted and the first two stay. A list that did not exist becomes null again, so
// "never used" keeps its meaning.
template <class T> void TrimList(std::unique_ptr<TDefList<T>>& AList, bool AExisted, int ACount) {
    if (!AExisted) {
        AList.reset();
        return;
    }
    while (AList && AList->Count() > ACount)
        AList->Delete(AList->Count() - 1);
}

} // namespace

// What a document read adds to a model, taken away again when the read fails: the definitions it
// made are owned by the lists and the tree, so they are freed there.
class TModelDef::TReadUndo {
public:
    // Must run before the read changes anything. Lists need only their length, since new entries
    // go to the end, while plain values are copied. The buffers are held by shared pointer without
    // copying their contents, so the rollback depends on a read replacing a buffer and not writing
    // into the old one.
    explicit TReadUndo(TModelDef& AModel)
        : FModel(AModel), FHadChildren(AModel.FChildren != nullptr),
          FChildCount(AModel.FChildren ? AModel.FChildren->Count() : 0),
          FHadLights(AModel.FLights != nullptr), FLightCount(AModel.FLights ? AModel.FLights->Count() : 0),
          FHadCameras(AModel.FCameras != nullptr),
          FCameraCount(AModel.FCameras ? AModel.FCameras->Count() : 0),
          FHadArmatures(AModel.FArmatures != nullptr),
          FArmatureCount(AModel.FArmatures ? AModel.FArmatures->Count() : 0),
          FHadControllers(AModel.FControllers != nullptr),
          FControllerCount(AModel.FControllers ? AModel.FControllers->Count() : 0),
          FHadAnimations(AModel.FAnimations != nullptr),
          FAnimationCount(AModel.FAnimations ? AModel.FAnimations->Count() : 0), FId(AModel.FId),
          FOwnerId(AModel.FOwnerId), FFilename(AModel.FFilename), FTransform(AModel.FTransform),
          FVertexFormat(AModel.FVertexFormat), FIndexFormat(AModel.FIndexFormat),
          FFaceOrientation(AModel.FFaceOrientation), FVertexSource(AModel.FVertexSource),
          FIndexSource(AModel.FIndexSource), FVertexIndexMap(AModel.FVertexIndexMap),
          FHadMaterial(AModel.FMaterial != nullptr),
          FMaterialId(AModel.FMaterial ? AModel.FMaterial->GetId() : std::string()),
          FMaterialTarget(AModel.FMaterial ? AModel.FMaterial->GetReference() : nullptr) {
        // Materials are remembered by id, because they sit in a map and are removed by key.
        for (const auto& [id, material] : AModel.FMaterials)
            FMaterialIds.push_back(id);
    }

    // Undoes the read in dependency order: references to new materials are cut before those
    // materials are freed, controllers leave the armatures before either list is trimmed, and the
    // tree goes last because controllers target its nodes.
    void Restore() {
        FModel.FId = FId;
        FModel.FOwnerId = FOwnerId;
        FModel.FFilename = FFilename;
        FModel.FTransform = FTransform;
        FModel.FVertexFormat = FVertexFormat;
        FModel.FIndexFormat = FIndexFormat;
        FModel.FFaceOrientation = FFaceOrientation;
        FModel.FVertexSource = FVertexSource;
        FModel.FIndexSource = FIndexSource;
        FModel.FVertexIndexMap = FVertexIndexMap;
        // A box computed from partly read vertices must not outlive them.
        FModel.MarkBoundingBoxOutdated();
        // New ids are gathered first, because removing from the map inside the loop over it would
        // invalidate the iteration.
        std::vector<std::string> added;
        for (const auto& [id, material] : FModel.FMaterials)
            if (std::find(FMaterialIds.begin(), FMaterialIds.end(), id) == FMaterialIds.end())
                added.push_back(id);
        // The model's own material reference was read with the rest and may name one of them.
        if (TMaterialRefDef* reference = FModel.FMaterial.get())
            for (const std::string& id : added)
                if (reference->GetReference() == FModel.GetMaterial(id))
                    reference->SetReference(nullptr);
        // The map owns its materials, so removal also frees them.
        for (const std::string& id : added)
            FModel.FMaterials.Remove(id);
        // Controllers first: the armatures (old ones too) list the controllers the read added.
        if (FModel.FControllers && FModel.FArmatures)
            for (int i = FHadControllers ? FControllerCount : 0; i < FModel.FControllers->Count(); ++i)
                for (TArmatureDef* armature : *FModel.FArmatures)
                    armature->RemoveController(FModel.FControllers->Items(i));
        // The order follows the destructor's rule: controllers before the armatures that list
        // them.
        TrimList(FModel.FAnimations, FHadAnimations, FAnimationCount);
        TrimList(FModel.FControllers, FHadControllers, FControllerCount);
        TrimList(FModel.FArmatures, FHadArmatures, FArmatureCount);
        TrimList(FModel.FLights, FHadLights, FLightCount);
        TrimList(FModel.FCameras, FHadCameras, FCameraCount);
        // The model's own material reference: none again, or naming what it named.
        if (!FHadMaterial) {
            FModel.FMaterial.reset();
        } else if (TMaterialRefDef* reference = FModel.FMaterial.get()) {
            // Id and target are both put back, since the read may have changed either. The old
            // target is still alive, as only materials added by the read were removed.
            reference->SetId(FMaterialId);
            reference->SetReference(FMaterialTarget);
        }
        // With no child list before, the whole list goes; otherwise only the nodes appended by the
        // read are deleted, last one first.
        if (!FHadChildren)
            FModel.FChildren.reset();
        else
            while (FModel.FChildren->Count() > FChildCount)
                FModel.FChildren->Delete(FModel.FChildren->Count() - 1);
    }

private:
    TModelDef& FModel;
    std::vector<std::string> FMaterialIds;
    // Each flag tells a list that was null from one that was empty; the count beside it is 0 in
    // both cases.
    bool FHadChildren;
    int FChildCount;
    bool FHadLights;
    int FLightCount;
    bool FHadCameras;
    int FCameraCount;
    bool FHadArmatures;
    int FArmatureCount;
    bool FHadControllers;
    int FControllerCount;
    bool FHadAnimations;
    int FAnimationCount;
    std::string FId;
    std::string FOwnerId;
    std::string FFilename;
    TMatrix3D FTransform;
    TVertexFormats FVertexFormat;
    TIndexFormat FIndexFormat;
    TFaceOrientation FFaceOrientation;
    // Sharing ownership keeps the old buffers alive while the read puts others in their place.
    std::shared_ptr<TVertexBuffer> FVertexSource;
    std::shared_ptr<TIndexBuffer> FIndexSource;
    TVertexIndexMap FVertexIndexMap;
    bool FHadMaterial;
    std::string FMaterialId;
    // Not owned; it is used only within the one read that made the snapshot.
    TMaterialDef* FMaterialTarget;
};

std::unique_ptr<TJSONObject> TModelDef::ToJSON() const {
    auto json = TMeshDef::ToJSON();
    // Encoded here and decoded in FromJSON, so the two calls must change together.
    json->AddPair("Filename", URLEncode(FFilename));
    // Written even when the map is empty, unlike the optional lists below.
    auto materials = std::make_unique<TJSONArray>();
    for (const auto& [id, material] : FMaterials)
        materials->Add(material->ToJSON());
    json->AddPair("Materials", std::move(materials));
    if (FLights)
        json->AddPair("Lights", ListToJSON(*FLights));
    if (FCameras)
        json->AddPair("Cameras", ListToJSON(*FCameras));
    if (FArmatures)
        json->AddPair("Armatures", ListToJSON(*FArmatures));
    if (FControllers)
        json->AddPair("Controllers", ListToJSON(*FControllers));
    if (FAnimations)
        json->AddPair("Animations", ListToJSON(*FAnimations));
    // The key is present in every document; without metadata its value is an empty object.
    json->AddPair("MetaData", FMetaData ? FMetaData->ToJSON() : std::make_unique<TJSONObject>());
    return json;
}

void TModelDef::FromJSON(const TJSONObject& AValue) {
    // Taken ahead of the first assignment, so the catch block can return to the state before the
    // call.
    TReadUndo undo(*this);
    // Materials without an id enter no map and nothing can name them; they live until the read ends.
    std::vector<TObjectPtr<TMaterialDef>> unnamed;
    BeginLateResolve();
    try {
        FFilename = URLDecode(ReadOptionalJsonString(AValue, "Filename", {}));
        if (const TJSONArray* materials = ReadOptionalJsonArray(AValue, "Materials"))
            for (const auto& element : *materials) {
                const TJSONObject& object = ElementObject(element.get(), "Materials");
                TObjectPtr<TMaterialDef> material(new TMaterialDef(this, {}));
                material->FromJSON(this, object);
                TMaterialDef* read = material.get();
                // Finding the very same object under its id means that reading it entered it into
                // the map, which now owns it. The local pointer must let go, or the material would
                // be freed twice.
                if (GetMaterial(read->GetId()) == read)
                    material.release();
                else
                    unnamed.push_back(std::move(material));
                AddLateResolve(read, object);
            }
        // Builds the tree and the model's own mesh data. It has to come before the controllers,
        // which search the tree for their targets.
        TMeshDef::FromJSON(this, AValue);
        if (const TJSONArray* lights = ReadOptionalJsonArray(AValue, "Lights"))
            for (const auto& element : *lights) {
                const TJSONObject& object = ElementObject(element.get(), "Lights");
                // The constructor adds the light to this model's list, which owns it from then on.
                // Calling AddLight as well would list it twice. Cameras below work the same way.
                auto* light = new TLightDef(this);
                light->FromJSON(this, object);
                AddLateResolve(light, object);
            }
        if (const TJSONArray* cameras = ReadOptionalJsonArray(AValue, "Cameras"))
            for (const auto& element : *cameras) {
                const TJSONObject& object = ElementObject(element.get(), "Cameras");
                auto* camera = new TCameraDef(this);
                camera->FromJSON(this, object);
                AddLateResolve(camera, object);
            }
        ReadArmatures(AValue);
        ReadControllers(AValue);
        ReadAnimations(AValue);
        if (!FMetaData)
            FMetaData = std::make_unique<TModelMetaDef>();
        // Without the key the present metadata is kept; with it the tags are replaced.
        if (const TJSONValue* meta = AValue.GetValue("MetaData")) {
            const auto* object = dynamic_cast<const TJSONObject*>(meta);
            if (!object)
                throw EInvalidCast("Invalid class typecast: \"MetaData\" is not an object");
            FMetaData->FromJSON(this, *object);
        }
        // Runs once everything has been read, so a reference may name a definition that comes
        // later in the document. Being inside the try, a failure here is rolled back too.
        ResolveLate();
    } catch (...) {
        // The queue goes first, as it holds plain pointers to definitions that Restore is about to
        // free.
        DiscardLateResolve();
        undo.Restore();
        throw;
    }
}

void TModelDef::ReadArmatures(const TJSONObject& AValue) {
    // "Armatures", else the older name "Humanoids"; a value of another kind is passed over.
    const auto* armatures = dynamic_cast<const TJSONArray*>(AValue.GetValue("Armatures"));
    if (!armatures)
        armatures = dynamic_cast<const TJSONArray*>(AValue.GetValue("Humanoids"));
    if (!armatures)
        return;
    for (const auto& element : *armatures) {
        const TJSONObject& object = ElementObject(element.get(), "Armatures");
        // Not listed by its constructor, so the local pointer frees it when its read fails. Only a
        // fully read armature passes to the model's list.
        TObjectPtr<TArmatureDef> armature(new TArmatureDef(this));
        armature->FromJSON(this, object);
        TArmatureDef* read = armature.release();
        AddArmature(read);
        AddLateResolve(read, object);
    }
}

void TModelDef::ReadControllers(const TJSONObject& AValue) {
    const TJSONArray* controllers = ReadOptionalJsonArray(AValue, "Controllers");
    if (!controllers)
        return;
    for (const auto& element : *controllers) {
        const TJSONObject& object = ElementObject(element.get(), "Controllers");
        const std::string id = ReadOptionalJsonString(object, "Id", {});
        // "Target" is preferred and "Mesh" is the fallback when it is missing or empty.
        std::string targetId = ReadOptionalJsonString(object, "Target", {});
        if (targetId.empty())
            targetId = ReadOptionalJsonString(object, "Mesh", {});
        // A controller without a target is written with an empty "Target" string: it reads back
        // as one. Without any target key the controller is refused.
        const auto* written = object.GetValue<TJSONString>("Target");
        // An empty "Target" with no "Mesh" gives a controller without a target. Neither key
        // present raises, and an empty "Target" beside "Mesh": "Body" looks up "Body".
        const bool targetless = targetId.empty() && written && written->Text().empty();
        if (targetId.empty() && !targetless)
            throw Exception(Format("failed to load controller %s - mesh id not set", {id}));
        TTransformDef* target = targetless ? nullptr : FindChildById(targetId, false);
        if (!target && !targetless)
            throw Exception(Format("failed to load controller %s - mesh %s not found", {id, targetId}));
        TObjectPtr<TControllerDef> controller(new TControllerDef(target));
        // Listed before it reads, so that a failed read takes it out of the armatures it joined.
        AddController(controller.get());
        // The list owns the controller from here. It is released before its read, so a failure
        // leaves the freeing to the undo alone and it does not happen twice.
        TControllerDef* read = controller.release();
        read->FromJSON(this, object);
        AddLateResolve(read, object);
    }
}

void TModelDef::ReadAnimations(const TJSONObject& AValue) {
    const TJSONArray* animations = ReadOptionalJsonArray(AValue, "Animations");
    if (!animations)
        return;
    for (const auto& element : *animations) {
        const TJSONObject& object = ElementObject(element.get(), "Animations");
        // Handled like an armature: owned locally during its read, then passed to the list.
        TObjectPtr<TAnimationDef> animation(new TAnimationDef(this));
        animation->FromJSON(this, object);
        TAnimationDef* read = animation.release();
        AddAnimation(read);
        AddLateResolve(read, object);
    }
}

// Starting a pass drops whatever an earlier one had left queued.
void TModelDef::BeginLateResolve() {
    FLateResolveList = std::make_unique<TLateResolveList>();
}

// Stores the address of AValue, not a copy, so the document must stay alive and unchanged until
// the pass is over.
void TModelDef::AddLateResolve(TCustomDef* ADef, const TJSONObject& AValue) {
    if (FLateResolveList)
        FLateResolveList->emplace_back(ADef, &AValue);
}

void TModelDef::ResolveLate() {
    // The list is taken out of the model before the loop. An AddLateResolve made during the pass
    // finds no list and does nothing, so the vector cannot grow while it is walked, and the queue
    // is gone even if an entry raises.
    std::unique_ptr<TLateResolveList> list = std::move(FLateResolveList);
    if (list)
        for (const auto& [def, json] : *list)
            def->LateResolveFromJSON(this, *json);
}

} // namespace Vantrel
