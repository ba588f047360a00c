// The root of a model definition: the top mesh node of its tree, and the owner of the model-wide
// lists (materials, lights, cameras, armatures, skin controllers, animations, metadata) with the
// lookups across all of them.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Lights.h"
#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.Meta.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Rtti.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel {

template <class T> using TDefList = Platform::TObjectList<T>;
using TMaterialDefMap = Platform::TDictionary<std::string, Platform::TObjectPtr<TMaterialDef>>;

class TModelDef : public TMeshDef {
    PLATFORM_CLASS(TModelDef, TMeshDef)
public:
    // APackage is the asset package that holds the model, or null; it is not owned.
    TModelDef(TMeshDef* AOwner, Platform::TObject* APackage);
    // Frees, in this order: metadata, materials, controllers, armatures, animations, lights,
    // cameras, then the tree. Controllers go before the armatures that list them, and both before
    // the meshes they target.
    ~TModelDef() override;

    Platform::TObject* GetPackage() const { return FPackage; }
    void SetPackage(Platform::TObject* AValue) { FPackage = AValue; }
    Platform::TObject* GetAsset() const { return FAsset; }
    void SetAsset(Platform::TObject* AValue) { FAsset = AValue; }
    bool GetIsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
    const std::string& GetFilename() const { return FFilename; }
    void SetFilename(std::string AValue) { FFilename = std::move(AValue); }
    TAnimationDef* GetCurrentAnimation() const { return FCurrentAnimation; }
    void SetCurrentAnimation(TAnimationDef* AValue) { FCurrentAnimation = AValue; }

    const TMaterialDefMap& GetMaterials() const { return FMaterials; }
    // The lists are null until their first entry.
    const TDefList<TLightDef>* GetLights() const { return FLights.get(); }
    const TDefList<TCameraDef>* GetCameras() const { return FCameras.get(); }
    const TDefList<TArmatureDef>* GetArmatures() const { return FArmatures.get(); }
    const TDefList<TArmatureDef>* GetHumanoids() const { return FArmatures.get(); }
    const TDefList<TArmatureDef>* GetArmatureDefList() const { return FArmatures.get(); }
    const TDefList<TControllerDef>* GetControllers() const { return FControllers.get(); }
    const TDefList<TAnimationDef>* GetAnimations() const { return FAnimations.get(); }
    TModelMetaDef* GetMetaData() const { return FMetaData.get(); }

    // Takes ownership; raises EDuplicateKey for an id that is present.
    void AddMaterial(const std::string& AId, TMaterialDef* AMaterial);
    // A material of the map, else a sub-material of a layered material entered by its id.
    TMaterialDef* GetMaterial(const std::string& AId) const;
    TMaterialDef* FindMaterialById(const std::string& AId) const { return GetMaterial(AId); }
    // Sub-materials stay owned by their layered material; the model only finds them by id. An id
    // that is already known keeps its first material (false).
    bool AddSubMaterial(const std::string& AId, TMaterialDef* AMaterial);
    void RemoveSubMaterial(const TMaterialDef* AMaterial);

    // Take ownership. Lights and cameras made with an owner inside this model add themselves.
    void AddLight(TLightDef* ALight);
    void AddCamera(TCameraDef* ACamera);
    // Null for an index outside the list.
    TLightDef* GetLight(int AIndex) const;
    TCameraDef* GetCamera(int AIndex) const;
    TLightDef* FindLightById(std::string_view AId) const;
    TCameraDef* FindCameraById(std::string_view AId) const;

    // Takes ownership unless the armature is in the list already.
    void AddArmature(TArmatureDef* AArmature);
    // Null for an empty id.
    TArmatureDef* FindArmatureById(std::string_view AId) const;
    // The joint's own armature, else the first armature whose root it is.
    TArmatureDef* GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const;
    void AddHumanoid(TArmatureDef* AArmature) { AddArmature(AArmature); }
    TArmatureDef* FindHumanoidById(std::string_view AId) const { return FindArmatureById(AId); }
    TArmatureDef* GetHumanoidBySkeleton(const TJointDef* ASkeletonJoint) const {
        return GetArmatureBySkeleton(ASkeletonJoint);
    }

    // Takes ownership and gives the controller its index in the list.
    void AddController(TControllerDef* AController);
    // "#id" or "id", ignoring ASCII case.
    virtual TControllerDef* FindControllerById(std::string_view AName, bool AThrowException) const;
    virtual TControllerDef* FindControllerByTransform(const TTransformDef* ATransform,
                                                      bool AThrowException) const;

    // Takes ownership.
    void AddAnimation(TAnimationDef* AAnimation);
    // A new animation of this model with the id, appended.
    TAnimationDef* AddEmptyAnimation(const std::string& AId);
    virtual TAnimationDef* FindAnimationById(std::string_view AId) const;
    // Bakes, in list order, every selected animation whose baking has not started, with one
    // player for AFlags and the model component AModel (a temporary one when null); an empty
    // selection selects all, otherwise its text entries name the ids. Logs the count and the time.
    void CacheAnimations(const std::vector<Platform::TValue>& ASelected, TAnimationCachingFlags AFlags,
                         Platform::TComponent* AModel);

    virtual TJointDef* FindJointById(std::string_view AName) const;
    // The first of: the model itself, a tree node (FindChildById), a light, a camera, an
    // animation, a controller, an armature, a joint.
    virtual TCustomDef* FindDefById(std::string_view AId) const;

    // The operations of the same name on each direct mesh child with its sub-meshes; the model's own
    // mesh data is left as it is.
    using TMeshDef::CalcFaceNormals;
    using TMeshDef::CalcSmoothNormals;
    using TMeshDef::CalcTangentBinormals;
    virtual void CalcFaceNormals(bool APropagateFaceNormalsToVertices);
    virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon);
    virtual void CalcTangentBinormals();

    int64_t GetSize() const override;

    // The whole document: the model's node (tree and mesh keys), then "Filename" (URL-encoded),
    // "Materials", "Lights", "Cameras", "Armatures" and "Controllers" when the lists exist, and
    // "MetaData".
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    using TMeshDef::FromJSON;
    // Reads a whole document into this model: "Filename", "Materials", the model's own node, "Lights",
    // "Cameras", "Armatures" (else "Humanoids"), "Controllers" (Exception "failed to load
    // controller %s - mesh id not set" / "- mesh %s not found" for a target missing or not in the
    // tree), "Animations", "MetaData", then the late pass that connects references by id (armatures find
    // their controllers). A read that fails frees every definition it made and leaves the lists and the tree
    // as they were.
    virtual void FromJSON(const Platform::TJSONObject& AValue);

    // Texture assets used by the model's materials. Two assets match when they are the same object,
    // or have the same original file name, or the same file name; TryGetTextureAsset compares paths
    // with "/" and "\\" taken as "\" and file names by their bare name.
    const std::vector<Platform::TObject*>& GetTextureAssets() const { return FTextureAssets; }
    // Appends a texture asset unless a matching one is registered (EInvalidCast for another kind).
    void RegisterTextureAsset(Platform::TObject* AAsset);
    bool TextureAssetExists(const Platform::TObject* AAsset) const;
    // The registered asset matching AAsset, or null.
    Platform::TObject* TryGetTextureAsset(const Platform::TObject* AAsset) const;
    // Frees the standalone assets (the others belong to their package) and empties the list.
    void ClearTextureAssets();
    // The package's model asset is going while this definition lives on with its other holders:
    // every texture that uses one of the package's assets gets a standalone asset of its own (with
    // the picture when one is decoded, else with the names to decode it from), and the definition
    // forgets its asset and package.
    void ReleasePackage();
    // Fills ACache with one reference per registered asset's bitmap, under its original file name.
    void RequestBitmapCache(TVantrelBitmapCache* ACache) const;
    // Makes one standalone texture asset per cache entry from the entry's bitmap; the entries become
    // references, so a model loaded again reuses pictures decoded before.
    void ApplyBitmapCache(TVantrelBitmapCache* ACache);

    // The late pass of a document read: definitions read from it are listed with the object each
    // came from, and once the whole document is read each is asked to resolve its references.
    void BeginLateResolve();
    // Nothing when no read is under way.
    void AddLateResolve(TCustomDef* ADef, const Platform::TJSONObject& AValue);
    // Runs the pass once for every entry and ends the read's list.
    void ResolveLate();
    void DiscardLateResolve() { FLateResolveList.reset(); }

private:
    class TReadUndo;
    void ReadArmatures(const Platform::TJSONObject& AValue);
    void ReadControllers(const Platform::TJSONObject& AValue);
    void ReadAnimations(const Platform::TJSONObject& AValue);
    using TLateResolveList = std::vector<std::pair<TCustomDef*, const Platform::TJSONObject*>>;

    std::unique_ptr<TLateResolveList> FLateResolveList;
    Platform::TObject* FPackage = nullptr;
    Platform::TObject* FAsset = nullptr;
    bool FIsStandalone = false;
    std::string FFilename;
    std::vector<Platform::TObject*> FTextureAssets;
    // Not owned; declared before the owning map so it outlives the sub-materials' removal.
    Platform::TDictionary<std::string, TMaterialDef*> FSubMaterials;
    TMaterialDefMap FMaterials;
    std::unique_ptr<TDefList<TLightDef>> FLights;
    std::unique_ptr<TDefList<TCameraDef>> FCameras;
    std::unique_ptr<TDefList<TArmatureDef>> FArmatures;
    std::unique_ptr<TDefList<TControllerDef>> FControllers;
    std::unique_ptr<TDefList<TAnimationDef>> FAnimations;
    TAnimationDef* FCurrentAnimation = nullptr;
    std::unique_ptr<TModelMetaDef> FMetaData;
};

} // namespace Vantrel
