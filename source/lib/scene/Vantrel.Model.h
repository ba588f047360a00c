// The model component: the root of a live scene subtree built from a model definition (meshes,
// skeletons, cameras, lights and animations). It draws nothing itself. Models are filled from
// files and streams through the loader registry, from a definition in memory, from an asset
// package, or from the copy of the model a form keeps with it ("BinaryData", a Y3D stream, and
// "TextureCache").
//
// The definition is shared (std::shared_ptr): a package's model asset or another holder may keep
// it too, and the model only ever drops its own share, in its destructor, in Clear and for a new
// Source alike.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.LoadOptions.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "lib/scene/Vantrel.Animation.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/runtime/Platform.Streams.h"

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Vantrel {

class TAnimationDef;
class TModelDef;
class TTransformDef;
class TVantrelModel;
class TVantrelArmature;
class TVantrelAssetsManager;
class TVantrelAssetsPackage;
class TVantrelBitmapCache;

// Makes the component of a camera or light definition for a model: owned by the model, not stored,
// placed under it and loaded. The engine's cameras and lights stand in a layer above the scene,
// which installs these; without them a model builds no cameras or lights.
using TVantrelModelNodeFactory =
    std::function<Platform::TControl3D*(TVantrelModel* AModel, TTransformDef* ADef)>;

// What skinning needs of the model's current animation.
struct TVantrelSkinAnimationState {
    TAnimationDef* Def = nullptr;
    bool Running = false;
    bool UseTransform = false;
    Platform::TMatrix3D TransformMatrix = Platform::TMatrix3D::Identity;
};

class TVantrelModel : public TVantrelMesh,
                      public IVantrelModel,
                      public IVantrelMeshModel,
                      public IVantrelAnimatedModel {
    PLATFORM_CLASS(TVantrelModel, TVantrelMesh)
    // A copy holds a share of the same definition, so the definition lives while either model does.
    // The copy's constructor made its own animation manager, which the copier fills instead of
    // making a second one; the package and assets manager are taken by DoDuplicate.
    PLATFORM_FIELDS(PLATFORM_FIELD(FModelDef), PLATFORM_FIELD(FWireframe),
                    PLATFORM_REF_FIELD(FAnimationManager), PLATFORM_FIELD(FSource))
public:
    const std::type_info& MeshDrawClass() const override { return typeid(TVantrelModel); }
    // Interpolators by name; the dictionary does not own them.
    using TInterpolators = Platform::TDictionary<std::string, TPropertyKeyAnimation*>;

    // An empty model owned by AOwner (may be null): wireframe and hit test off, no definition.
    explicit TVantrelModel(Platform::TComponent* AOwner);
    ~TVantrelModel() override;
    void AfterConstruction() override;

    static TVantrelModelNodeFactory CameraFactory;
    static TVantrelModelNodeFactory LightFactory;

    // Nothing for null. Otherwise the model keeps the definition (sharing it) and builds its
    // cameras, lights, mesh hierarchy and armatures; a camera or light whose definition hangs
    // under another definition moves under the global 3D control of that definition's id. The
    // model's own transformation and geometry are not taken from the definition.
    void LoadFromDefinition(std::shared_ptr<TModelDef> ADef) override;
    void LoadFromDefinition(TCustomDef* ADef) override;
    std::shared_ptr<TModelDef> GetDef() const override { return FModelDef; }
    TModelDef* ModelDef() const { return FModelDef.get(); }

    // Drops the definition (this model's share), every mesh, armature and other object built
    // from it; the model is then as new.
    virtual void Clear();

    // Loads through the loader registry (by the file's extension) into this model, or into a new
    // model owned by AOwner.
    virtual void LoadFromFile(Platform::TObject* APackage, const std::string& AFilename,
                              TAnimationCachingFlags ACaching);
    virtual void LoadFromFile(const TVantrelLoadOptions& AOptions);
    virtual void LoadFromStream(Platform::TObject* APackage, Platform::TStream* AStream,
                                const std::string& APath, TAnimationCachingFlags ACaching);
    virtual void LoadFromStream(Platform::TStream* AStream, const TVantrelLoadOptions& AOptions);
    static TVantrelModel* LoadNewModelFromFile(Platform::TComponent* AOwner, Platform::TObject* APackage,
                                               const std::string& AFilename, TAnimationCachingFlags ACaching);
    static TVantrelModel* LoadNewModelFromFile(Platform::TComponent* AOwner,
                                               const TVantrelLoadOptions& AOptions);
    static TVantrelModel* LoadNewModelFromStream(Platform::TComponent* AOwner, Platform::TObject* APackage,
                                                 Platform::TStream* AStream, const std::string& APath,
                                                 TAnimationCachingFlags ACaching);
    static TVantrelModel* LoadNewModelFromStream(Platform::TComponent* AOwner, Platform::TStream* AStream,
                                                 const TVantrelLoadOptions& AOptions);
    static TVantrelModel* LoadNewModelFromDef(Platform::TComponent* AOwner, std::shared_ptr<TModelDef> ADef,
                                              TAnimationCachingFlags ACaching);
    static TVantrelModel* LoadNewModelFromDef(Platform::TComponent* AOwner, std::shared_ptr<TModelDef> ADef,
                                              const TVantrelLoadOptions& AOptions);

    // The model file (or the file name in the package). Setting it clears the model; a new name
    // also drops the stored copy. The stored copy, when there is one, is loaded instead of the
    // file; otherwise the file is loaded (outside form reading) behind a progress window and
    // stored. With a package name and an assets manager the model comes from the package.
    const std::string& GetSource() const { return FSource; }
    virtual void SetSource(const std::string& AValue);
    TVantrelAssetsManager* GetAssetsManager() const { return FAssetsManager; }
    virtual void SetAssetsManager(TVantrelAssetsManager* AValue);
    const std::string& GetPackageName() const { return FPackageName; }
    virtual void SetPackageName(const std::string& AValue);
    // The definition's package, else the one kept, else the assets manager's package of the name.
    virtual TVantrelAssetsPackage* GetPackage();

    // The stored copy: a Y3D stream (BSON, zipped) and the texture images.
    Platform::TBytesStream* GetBinaryData() const { return FBinaryData.get(); }
    // Replaces the stored copy by AValue's bytes and, with a Source, loads the model from it.
    virtual void SetBinaryData(Platform::TStream* AValue);
    TVantrelBitmapCache* GetTextureCache() const { return FTextureCache.get(); }
    // Stores the present definition as the model's copy.
    void UpdateBinaryData();
    virtual void DoLoadFromBinaryData();

    bool GetWireframe() const override { return FWireframe; }
    void SetWireframe(bool AValue) { FWireframe = AValue; }
    bool GetHitTest() const { return HitTest(); }
    Platform::TMaterial* GetWireframeMaterial() const override;
    Platform::TMaterialSource* WireframeMaterial() const { return FWireframeMat.get(); }
    bool GetShowNormals() const override { return ShowNormals(); }
    Platform::TAlphaColor GetNormalsColor() const override { return NormalsColor(); }
    // Read from the first armature (false / 0 without one); written to every armature.
    bool GetShowJoints() const;
    void SetShowJoints(bool AValue);
    Platform::TAlphaColor GetJointsColor() const;
    void SetJointsColor(Platform::TAlphaColor AValue);

    // The first owned armature, or null.
    TVantrelArmature* GetFirstArmature() const;
    // Moves what the segment "<AId>_Seg" owns into AObj and disposes of the segment; nothing when
    // there is no such segment.
    void ResolvingSegment(const std::string& AId, Platform::TComponent* AObj);
    // The subtree in the log: owned components with ACompHierarchy, else the platform children
    // (3D controls with their absolute matrix).
    void DebugOut(bool ACompHierarchy) const;

    // The state of the current animation that skinning reads (the manager's first animation becomes
    // current when none is); false without animation manager or animations.
    virtual bool GetCurrentSkinAnimation(TVantrelSkinAnimationState& AState) const;

    // The manager is a sub-component made with the model; it stays through Clear.
    TVantrelAnimationManager* GetAnimationManager() const override { return FAnimationManager; }
    TModelDef* GetModelDefinition() const override { return FModelDef.get(); }
    const TInterpolators* Interpolators() const { return FInterpolators.get(); }
    // Raises "interpolator %s already exists in %s" for a name that is taken.
    void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
    TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
    // The first interpolator loaded from ADef, or null.
    TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
    // The searches look among the interpolators first, then through the tree.
    Platform::TComponent* FindControlByDeepSearch(const std::string& AName) const override;
    Platform::TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) override;
    // Raises "result list not assigned" without a result; nothing for an empty name.
    void FindControlsByDeepSearch(const std::string& AName, TVantrelControlMatches* AResult) const override;

    // One animation of ADef, parented to the model and registered with the manager under the
    // definition's id, then loaded; null for null or without manager.
    TVantrelAnimation* CreateAnimationInstance(TAnimationDef* ADef);
    // Reads an animation through the loader of the model file's format into the model definition
    // and plays it here; with ACaching it is baked at once unless baked already. Raises
    // EVantrelLoaderException when the model has no definition to add it to.
    virtual TVantrelAnimation* AddAnimationFromFile(const std::string& AFilename,
                                                    TAnimationCachingFlags ACaching);
    virtual TVantrelAnimation* AddAnimationFromStream(Platform::TStream* AStream,
                                                      const std::string& AFileName,
                                                      TAnimationCachingFlags ACaching);

    // The copy takes the assets manager and package of the source; the definition is shared.
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;

    // The mesh side of the model root.
    bool HasAnimationManager() const override;
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* ADef, bool& AHasCurrent) override;

    // The frame cache's side.
    IVantrelMesh* GetRootMesh() override { return this; }
    IVantrelAnimation* GetAnimation(const TAnimationDef* ADef) override;
    std::vector<IVantrelArmature*> GetArmatures() override;

protected:
    void DefineProperties(Platform::TFiler* AFiler) override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    virtual void DoPrepare();
    virtual void CreateWireFrameMaterial();
    virtual void DestroyWireFrameMaterial();
    // Makes the manager, or empties the one there is.
    virtual void CreateAnimationManager();
    virtual void DestroyAnimationManager();
    virtual void UnsetAnimationManager() { FAnimationManager = nullptr; }
    // Makes the dictionary, or empties the one there is.
    virtual void CreateInterpolators();
    virtual void DestroyInterpolators() { FInterpolators.reset(); }

private:
    // Clears Def on the model and every engine control below it.
    void ClearDefs();
    // The texture cache filled from the definition and the definition exported as the stored copy.
    void StoreDefinition();
    void ReloadFromPackage();
    // LoadFromDefinition's steps, which it undoes when one fails.
    void BuildFromDefinition(std::shared_ptr<TModelDef> ADef);
    // The animation of a definition a loader just read, baked with ACaching unless baked already.
    TVantrelAnimation* PlayLoadedAnimation(TAnimationDef* ADef, TAnimationCachingFlags ACaching);

    std::shared_ptr<TModelDef> FModelDef;
    bool FWireframe = false;
    Platform::TObjectPtr<Platform::TMaterialSource> FWireframeMat;
    TVantrelAssetsManager* FAssetsManager = nullptr;
    TVantrelAssetsPackage* FPackage = nullptr;
    std::string FPackageName;
    std::string FSource;
    std::unique_ptr<Platform::TBytesStream> FBinaryData;
    TVantrelAnimationManager* FAnimationManager = nullptr;
    std::unique_ptr<TInterpolators> FInterpolators;
    Platform::TObjectPtr<TVantrelBitmapCache> FTextureCache;
    // While skeletons load: the segment names the tree has.
    std::unique_ptr<std::unordered_set<std::string>> FSegmentNames;
    // While animations load (the control tree does not change meanwhile): what the deep searches
    // of the tree find, by definition and by name.
    struct TTreeIndex {
        std::unordered_map<const TCustomDef*, Platform::TComponent*> ByDef;
        std::unordered_map<std::string, Platform::TComponent*> ByName;
    };
    std::unique_ptr<TTreeIndex> FTreeIndex;
    // The index of the tree below this model; null when another model stands in it (whose own
    // searches go first).
    std::unique_ptr<TTreeIndex> IndexTree();
};

// Installs the factory through which the loaders make model components (a TVantrelModel for the
// owner), and puts back the factory it replaced. Vantrel::Initialize() runs them.
void InitializeModelComponent();
void FinalizeModelComponent();

} // namespace Vantrel
