/*
 * Builds a model's tree of controls from a TModelDef, whether that comes from a file, a stream, a
 * package asset or the binary copy stored with the component. Loading from files and streams goes
 * through TVantrelLoader, while BuildFromDefinition creates the nodes in a fixed order: cameras
 * and lights, hierarchy, armatures, animations, then the final parents of cameras and lights.
 * Controls point into the definition held by FModelDef, so ClearDefs has to run before that share
 * is dropped. Setting the source, package name or assets manager can clear and reload the model,
 * and Notification forgets components that are being removed.
 */
#include "lib/scene/Vantrel.Model.h"

#include "lib/assets/Vantrel.AssetsManager.h"
#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.Utils.h"
#include "lib/definitions/Vantrel.Exporter.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/definitions/Vantrel.Utils.Dialogs.h"
#include "lib/scene/Vantrel.Armature.h"
#include "lib/scene/Vantrel.Segment.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Context3D.h"
#include "platform/ui/Platform.Forms.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelModel, "Vantrel.Model") {
    c.Property("AssetsManager", &TVantrelModel::GetAssetsManager, &TVantrelModel::SetAssetsManager);
    c.Property("PackageName", &TVantrelModel::GetPackageName, &TVantrelModel::SetPackageName);
    c.Property("Source", &TVantrelModel::GetSource, &TVantrelModel::SetSource);
}

namespace {

// The factory that was installed before InitializeModelComponent, and whether ours is in place.
IVantrelModel::TFactory GPreviousFactory;
// Makes InitializeModelComponent and FinalizeModelComponent idempotent: a second install would
// otherwise save our own factory as the previous one and lose the real one.
bool GModelFactoryInstalled = false;

// The qualified names of the segments below AObject.
std::unordered_set<std::string> SegmentNames(const TFmxObject* AObject) {
    std::unordered_set<std::string> names;
    // An explicit stack replaces recursion, so a deep tree cannot exhaust the call stack. AObject
    // itself is visited too and must not be null.
    std::vector<const TFmxObject*> pending{AObject};
    while (!pending.empty()) {
        const TFmxObject* object = pending.back();
        pending.pop_back();
        if (auto* segment = dynamic_cast<const TVantrelSegment*>(object))
            names.insert(segment->GetQualifiedName());
        for (int i = 0; i < object->ChildrenCount(); ++i)
            pending.push_back(object->Children(i));
    }
    return names;
}

// Turns a pointer into an integer that the log's %d placeholder can print.
long long AddressOf(const void* AObject) {
    return static_cast<long long>(reinterpret_cast<std::intptr_t>(AObject));
}

} // namespace

// Both hooks start out empty, and BuildFromDefinition skips the cameras or lights of a definition
// while the matching hook is unset.
TVantrelModelNodeFactory TVantrelModel::CameraFactory;
TVantrelModelNodeFactory TVantrelModel::LightFactory;

TVantrelModel::TVantrelModel(TComponent* AOwner) : TVantrelMesh(AOwner) {
    SetHitTest(false);
}

void TVantrelModel::AfterConstruction() {
    TVantrelMesh::AfterConstruction();
    FWireframe = false;
    // The manager, interpolator map and wireframe material are made here rather than in the
    // constructor, so they exist only once the base class has finished its own AfterConstruction.
    DoPrepare();
    SetHitTest(false);
}

// The helpers go first and the definition last, because controls still in the tree keep raw
// pointers into it until ClearDefs has run.
TVantrelModel::~TVantrelModel() {
    FBinaryData.reset();
    FTextureCache.reset();
    DestroyAnimationManager();
    DestroyInterpolators();
    DestroyWireFrameMaterial();
    // The meshes below point into the definition: they forget it before the model lets go of
    // its share.
    ClearDefs();
    FModelDef.reset();
}

// Runs both after construction and at the end of Clear, so each step must cope with its object
// already existing: the first two empty it, the third leaves it alone.
void TVantrelModel::DoPrepare() {
    CreateInterpolators();
    CreateAnimationManager();
    CreateWireFrameMaterial();
}

void TVantrelModel::CreateInterpolators() {
    if (FInterpolators)
        FInterpolators->Clear();
    else
        FInterpolators = std::make_unique<TInterpolators>();
}

// An existing manager is emptied and kept, so pointers to it stay valid across Clear. A new one is
// owned by the model as a component.
void TVantrelModel::CreateAnimationManager() {
    if (FAnimationManager) {
        FAnimationManager->Clear();
        return;
    }
    FAnimationManager = Platform::Create<TVantrelAnimationManager>(this);
    FAnimationManager->SetSubComponent(true);
}

void TVantrelModel::DestroyAnimationManager() {
    // The field is nulled before the manager is freed, so a removal notice that arrives during
    // Free no longer matches FAnimationManager in Notification.
    if (TVantrelAnimationManager* manager = std::exchange(FAnimationManager, nullptr))
        Free(manager);
}

void TVantrelModel::CreateWireFrameMaterial() {
    if (FWireframeMat)
        return;
    // Created without an owner, which leaves the unique_ptr as the one holder and keeps the
    // material out of the component sweep in Clear.
    auto* source = Platform::Create<TColorMaterialSource>(nullptr);
    source->SetStored(false);
    source->SetColor(0xFFFFFF00);
    FWireframeMat.reset(source);
}

void TVantrelModel::DestroyWireFrameMaterial() {
    FWireframeMat.reset();
}

TMaterial* TVantrelModel::GetWireframeMaterial() const {
    return FWireframeMat ? FWireframeMat->Material() : nullptr;
}

// Walks the visual tree from the model itself downwards and makes every TVantrelControl forget its
// definition. The definition must still be alive at this point, so callers drop FModelDef only
// afterwards.
void TVantrelModel::ClearDefs() {
    std::vector<TFmxObject*> pending{this};
    while (!pending.empty()) {
        TFmxObject* object = pending.back();
        pending.pop_back();
        if (auto* control = dynamic_cast<TVantrelControl*>(object))
            control->SetDef(nullptr);
        for (int i = 0; i < object->ChildrenCount(); ++i)
            pending.push_back(object->Children(i));
    }
}

// Loading

void TVantrelModel::LoadFromDefinition(TCustomDef* ADef) {
    // A null definition is ignored, but one of another class raises an invalid cast, so a wrong
    // argument does not pass as an empty model.
    if (!ADef)
        return;
    auto* def = dynamic_cast<TModelDef*>(ADef);
    if (!def)
        RaiseInvalidCast();
    // A definition given by pointer stays its holder's: the model shares it without owning it.
    LoadFromDefinition(std::shared_ptr<TModelDef>(std::shared_ptr<TModelDef>(), def));
}

void TVantrelModel::LoadFromDefinition(std::shared_ptr<TModelDef> ADef) {
    // Tests the stored pointer, not the ownership, so the non-owning pointer made by the other
    // overload passes although its use count is 0.
    if (!ADef)
        return;
    // A definition that fails part way (an animation naming a node the tree lacks) leaves no half
    // built model behind.
    try {
        BuildFromDefinition(std::move(ADef));
    } catch (...) {
        // Clear also releases FModelDef, so after a failure ModelDef() is null and StoreDefinition
        // has nothing to write.
        Clear();
        throw;
    }
}

void TVantrelModel::BuildFromDefinition(std::shared_ptr<TModelDef> ADef) {
    // The share is taken before anything is built, since every control created below may keep a
    // raw pointer into the definition.
    FModelDef = std::move(ADef);
    TModelDef* def = FModelDef.get();
    SetDef(def);
    // Names already given to the component win; the definition only fills in the ones that are
    // empty.
    if (GetQualifiedName().empty())
        SetQualifiedName(def->GetId());
    if (Name().empty())
        SetName(def->GetQualifiedComponentName());
    def->IncCopyCount();
    // Remembers each created camera or light with its definition, because the node it belongs
    // under may not exist until the hierarchy and armatures are loaded. The parents are set at the
    // end of this method.
    std::vector<std::pair<TControl3D*, TTransformDef*>> nodes;
    // Over copies of the lists: a factory may add definitions of its own to them.
    if (CameraFactory && def->GetCameras())
        for (TCameraDef* camera :
             std::vector<TCameraDef*>(def->GetCameras()->begin(), def->GetCameras()->end()))
            nodes.emplace_back(CameraFactory(this, camera), camera);
    if (LightFactory && def->GetLights())
        for (TLightDef* light : std::vector<TLightDef*>(def->GetLights()->begin(), def->GetLights()->end()))
            nodes.emplace_back(LightFactory(this, light), light);
    // The hierarchy must come before the armatures, whose joints take over segments found in this
    // tree, and before the animations, which look up their nodes in it.
    DoLoadHierarchyFromDef(def);
    if (const TDefList<TArmatureDef>* armatures = def->GetArmatureDefList()) {
        // Every joint asks for a segment of its name, each a deep search of the whole tree; while
        // the skeletons load, only names of segments the tree has are searched for.
        FSegmentNames = std::make_unique<std::unordered_set<std::string>>(SegmentNames(this));
        // Drops the name set when the block is left, also by an exception. A set that outlived the
        // block would make ResolvingSegment skip segments added later.
        struct TForget {
            std::unique_ptr<std::unordered_set<std::string>>& Names;
            ~TForget() { Names.reset(); }
        } forget{FSegmentNames};
        for (TArmatureDef* armatureDef : *armatures) {
            // Owned by the model as well as parented to it: GetFirstArmature, GetArmatures and the
            // joint setters find armatures through the component list.
            auto* armature = Platform::Create<TVantrelArmature>(this);
            armature->SetStored(false);
            armature->SetParent(this);
            armature->LoadFromDefinition(armatureDef);
        }
    }
    if (FAnimationManager && def->GetAnimations()) {
        // Each track finds its node by a deep search of the tree: looked up in an index instead.
        FTreeIndex = IndexTree();
        // As with the segment names, the index must not outlive this block, because it holds raw
        // pointers that go stale once the tree changes.
        struct TForget {
            std::unique_ptr<TTreeIndex>& Index;
            ~TForget() { Index.reset(); }
        } forget{FTreeIndex};
        for (TAnimationDef* animation : *def->GetAnimations())
            CreateAnimationInstance(animation);
    }
    // Only now can an owner be any node of the finished tree. A camera or light whose factory
    // returned null, or whose owner is missing or not a TControl3D, is left as it is.
    for (const auto& [node, nodeDef] : nodes)
        if (TTransformDef* owner = nodeDef->GetOwner(); node && owner)
            if (auto* global = dynamic_cast<TControl3D*>(FindGlobalComponent(owner->GetId())))
                node->SetParent(global);
}

// Returns the model to its freshly prepared state. FSource, FPackageName and FBinaryData are left
// alone, which is what lets SetSource and DoLoadFromBinaryData clear first and then reload from
// them.
void TVantrelModel::Clear() {
    ClearDefs();
    FModelDef.reset();
    if (FAnimationManager)
        FAnimationManager->Clear();
    if (FInterpolators)
        FInterpolators->Clear();
    // Registered controls are taken out of the registry before DeleteChildren destroys the
    // children, so the registry is not left pointing at them.
    for (const std::string& key : Controls().Keys())
        RemoveControl(key);
    DeleteChildren();
    // The manager is spared because FAnimationManager still points to it and DoPrepare reuses it;
    // it was already emptied above.
    DestroyComponentsButIgnoreClass(
        {TVantrelAnimationManager::StaticClass(), TVantrelAnimation::StaticClass()});
    DoPrepare();
}

// Loading through the loader registry

void TVantrelModel::LoadFromFile(TObject* APackage, const std::string& AFilename,
                                 TAnimationCachingFlags ACaching) {
    TVantrelLoader::LoadUndefinedExistingModelFromFile(this, APackage, AFilename, ACaching);
}

void TVantrelModel::LoadFromFile(const TVantrelLoadOptions& AOptions) {
    TVantrelLoader::LoadUndefinedExistingModelFromFile(this, AOptions);
}

void TVantrelModel::LoadFromStream(TObject* APackage, TStream* AStream, const std::string& APath,
                                   TAnimationCachingFlags ACaching) {
    TVantrelLoader::LoadUndefinedExistingModelFromStream(this, APackage, AStream, APath, ACaching);
}

void TVantrelModel::LoadFromStream(TStream* AStream, const TVantrelLoadOptions& AOptions) {
    TVantrelLoader::LoadUndefinedExistingModelFromStream(this, AStream, AOptions);
}

TVantrelModel* TVantrelModel::LoadNewModelFromFile(TComponent* AOwner, TObject* APackage,
                                                   const std::string& AFilename,
                                                   TAnimationCachingFlags ACaching) {
    // The loader returns a more general type, so the result is null when the registered factory
    // creates a model that is not a TVantrelModel. The same holds for the other LoadNewModel
    // functions.
    return dynamic_cast<TVantrelModel*>(
        TVantrelLoader::LoadUndefinedModelFromFile(AOwner, APackage, AFilename, ACaching));
}

TVantrelModel* TVantrelModel::LoadNewModelFromFile(TComponent* AOwner, const TVantrelLoadOptions& AOptions) {
    return dynamic_cast<TVantrelModel*>(TVantrelLoader::LoadUndefinedModelFromFile(AOwner, AOptions));
}

TVantrelModel* TVantrelModel::LoadNewModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                     const std::string& APath,
                                                     TAnimationCachingFlags ACaching) {
    return dynamic_cast<TVantrelModel*>(
        TVantrelLoader::LoadUndefinedModelFromStream(AOwner, APackage, AStream, APath, ACaching));
}

TVantrelModel* TVantrelModel::LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TVantrelLoadOptions& AOptions) {
    return dynamic_cast<TVantrelModel*>(
        TVantrelLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions));
}

TVantrelModel* TVantrelModel::LoadNewModelFromDef(TComponent* AOwner, std::shared_ptr<TModelDef> ADef,
                                                  TAnimationCachingFlags ACaching) {
    return dynamic_cast<TVantrelModel*>(TVantrelLoader::LoadModelFromDef(AOwner, std::move(ADef), ACaching));
}

TVantrelModel* TVantrelModel::LoadNewModelFromDef(TComponent* AOwner, std::shared_ptr<TModelDef> ADef,
                                                  const TVantrelLoadOptions& AOptions) {
    return dynamic_cast<TVantrelModel*>(TVantrelLoader::LoadModelFromDef(AOwner, std::move(ADef), AOptions));
}

// The stored copy

void TVantrelModel::DefineProperties(TFiler* AFiler) {
    TVantrelMesh::DefineProperties(AFiler);
    // The texture cache is defined before the binary data, so when both are read back the cache is
    // filled by the time the binary data triggers its load and hands the cache to the loader.
    AFiler->DefineProperty(
        "TextureCache",
        [this](TReader& AReader) {
            // The cache may not exist yet when a stored component is read, so it is created on
            // demand. The last argument below keeps an absent cache from being written at all.
            if (!FTextureCache)
                FTextureCache = CreateOwned<TVantrelBitmapCache>(this);
            AReader.ReadCollection(FTextureCache.get());
        },
        [this](TWriter& AWriter) { AWriter.WriteCollection(FTextureCache.get()); }, FTextureCache != nullptr);
    AFiler->DefineBinaryProperty(
        "BinaryData",
        [this](TStream& AStream) {
            if (FBinaryData)
                FBinaryData->Clear();
            else
                FBinaryData = std::make_unique<TBytesStream>();
            FBinaryData->CopyFrom(AStream, 0);
            FBinaryData->SetPosition(0);
            // Loading happens while the property is read, so a stored model is rebuilt without
            // going back to its source file.
            DoLoadFromBinaryData();
        },
        [this](TStream& AStream) {
            AStream.CopyFrom(*FBinaryData, 0);
            // Copying moves the position, so it is put back to the start for the next reader.
            FBinaryData->SetPosition(0);
        },
        FBinaryData != nullptr);
}

void TVantrelModel::DoLoadFromBinaryData() {
    // The old tree goes even when there is no data, so a call with an empty buffer leaves an empty
    // model.
    Clear();
    if (!FBinaryData || FBinaryData->GetSize() == 0)
        return;
    FBinaryData->SetPosition(0);
    // The extension is passed explicitly because the data is in the format StoreDefinition writes,
    // whatever the extension of FSource. For example, a model whose source ends in .fbx is still
    // read back here as .y3d.
    TVantrelLoadOptions options = TVantrelLoadOptions::Create(FSource, ".y3d", nullptr, nullptr);
    options.BitmapCache = FTextureCache.get();
    LoadFromStream(FBinaryData.get(), options);
}

void TVantrelModel::SetBinaryData(TStream* AValue) {
    if (FBinaryData)
        FBinaryData->Clear();
    else
        FBinaryData = std::make_unique<TBytesStream>();
    // A null or empty stream leaves an empty buffer and returns without a reload, so the tree
    // already built stays in place.
    if (!AValue || AValue->GetSize() == 0)
        return;
    // The caller's stream gets its position back after the copy.
    const int64_t position = AValue->GetPosition();
    FBinaryData->CopyFrom(*AValue, 0);
    AValue->SetPosition(position);
    FBinaryData->SetPosition(0);
    // Without a source the data is only kept. A later SetSource with a new name would discard it.
    if (!FSource.empty())
        DoLoadFromBinaryData();
}

// Writes the current definition to FBinaryData as compressed binary. Without a definition it
// returns early and leaves the earlier data untouched.
void TVantrelModel::StoreDefinition() {
    TModelDef* def = FModelDef.get();
    if (!def)
        return;
    if (!FTextureCache)
        FTextureCache = CreateOwned<TVantrelBitmapCache>(this);
    // The cache is handed to the definition before the export, so its bitmaps are requested into
    // FTextureCache, which is stored as a property of its own.
    def->RequestBitmapCache(FTextureCache.get());
    if (FBinaryData)
        FBinaryData->Clear();
    else
        FBinaryData = std::make_unique<TBytesStream>();
    TVantrelExporter::RequireExporter(".y3d").SaveToStreamAs(def, *FBinaryData,
                                                             {.Binary = true, .Compressed = true});
    FBinaryData->SetPosition(0);
}

void TVantrelModel::UpdateBinaryData() {
    StoreDefinition();
}

// Source and packages

void TVantrelModel::SetSource(const std::string& AValue) {
    // Setting the same source again is not a no-op: the tree is cleared and rebuilt, and
    // ReloadFromPackage relies on this.
    Clear();
    // The stored copy belongs to the old source, so a new name drops it. With the same name it
    // survives and is used below instead of reading the file again.
    if (AValue != FSource) {
        FBinaryData.reset();
        FTextureCache.reset();
    }
    FSource = AValue;
    // Without a package name the model comes from its stored copy or from a file. With one, the
    // stored copy is not consulted and the package decides.
    if (FPackageName.empty()) {
        if (FBinaryData && FBinaryData->GetSize() > 0) {
            DoLoadFromBinaryData();
            return;
        }
        // While the component is being read from a stream only the name is recorded, since the
        // BinaryData property does its own load.
        if (ComponentState().Contains(csReading) || FSource.empty())
            return;
        TVantrelLoadOptions options =
            TVantrelLoadOptions::Create(FSource, TAnimationCachingFlags{}, nullptr, nullptr);
        options.FileInfo.StrictFilename = true;
        // At design time the user can adjust the options before the load; at run time they are
        // used as created.
        if (ComponentState().Contains(csDesigning))
            options = TLoadOptionsForm::Execute(options);
        TProgressForm::Open("Loading model ...", [this, &options](TProgressForm*) {
            // A failed load is reported and does not leave the setter. The package branch below
            // has no such handler, so there the exception reaches the caller.
            try {
                LoadFromFile(options);
            } catch (const std::exception& e) {
                ShowMessage(std::string("Failed to load model data: ") + e.what());
            }
        });
        try {
            // Runs after a failed load too. If that failure left the model without a definition,
            // StoreDefinition returns at once.
            StoreDefinition();
        } catch (const std::exception& e) {
            ShowMessage(std::string("Failed to store model data in binary storage: ") + e.what());
        }
        return;
    }
    if (!FAssetsManager || FSource.empty())
        return;
    // Clear has already released the definition, so this gives the cached package or looks
    // FPackageName up in the manager.
    TVantrelAssetsPackage* package = GetPackage();
    if (!package)
        return;
    TVantrelLoadOptions options = TVantrelLoadOptions::Create(FSource, ".y3d", package, nullptr);
    options.FileInfo.StrictFilename = true;
    options.Asset = TVantrelLoader::FindExistingAssetInPackage(options);
    // The options dialog appears only when the package has no such asset yet and the component is
    // being designed.
    if (!options.Asset && ComponentState().Contains(csDesigning))
        options = TLoadOptionsForm::Execute(options);
    LoadFromFile(options);
}

// Resolves the package in order of preference: that of the loaded definition, then the cached
// FPackage, then a lookup of FPackageName in the manager. The result is cached and may be null.
TVantrelAssetsPackage* TVantrelModel::GetPackage() {
    if (FModelDef)
        if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(FModelDef->GetPackage()))
            FPackage = package;
    if (FPackage || !FAssetsManager || FPackageName.empty())
        return FPackage;
    FPackage = FAssetsManager->GetPackage(FPackageName);
    return FPackage;
}

void TVantrelModel::ReloadFromPackage() {
    // Called for its side effect of filling FPackage, which the conditions below test.
    GetPackage();
    if (FAssetsManager && FPackage && !FSource.empty())
        SetSource(FSource);
    else if (!FPackage)
        Clear();
}

void TVantrelModel::SetAssetsManager(TVantrelAssetsManager* AValue) {
    if (!AValue) {
        if (!FAssetsManager)
            return;
        // Notification calls this method with null when the manager goes away, so this branch must
        // work during its removal and forgets the package with it, since the package came from
        // that manager.
        FAssetsManager->RemoveFreeNotification(this);
        FAssetsManager = nullptr;
        FPackageName.clear();
        FPackage = nullptr;
        Clear();
        return;
    }
    if (AValue != FAssetsManager) {
        FPackage = nullptr;
        if (FAssetsManager)
            FAssetsManager->RemoveFreeNotification(this);
    }
    FAssetsManager = AValue;
    // Asks to be told when the manager is destroyed, so that Notification can drop the pointer.
    AValue->FreeNotification(this);
    ReloadFromPackage();
}

void TVantrelModel::SetPackageName(const std::string& AValue) {
    // Going from a name to no name clears the model without a reload, even if FSource is set.
    if (AValue.empty() && !FPackageName.empty()) {
        FPackage = nullptr;
        FPackageName = AValue;
        Clear();
        return;
    }
    FPackage = nullptr;
    FPackageName = AValue;
    ReloadFromPackage();
}

void TVantrelModel::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelMesh::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    // The component is already being destroyed by someone else, so ownership is released without a
    // delete; resetting the pointer would destroy it twice.
    if (AComponent == FWireframeMat.get())
        (void)FWireframeMat.release();
    if (AComponent && AComponent == FAnimationManager)
        UnsetAnimationManager();
    // The map does not own its interpolators. AddInterpolator asked for this notice so that
    // entries can be removed before their pointers dangle, and one interpolator may sit under
    // several names.
    if (FInterpolators)
        for (const std::string& key : FInterpolators->Keys())
            if (*FInterpolators->Find(key) == AComponent)
                FInterpolators->Remove(key);
    // If the name now leads to a different package than the cached one, both are forgotten. A
    // lookup that finds nothing leaves them as they are.
    if (!FPackageName.empty() && FAssetsManager && FPackage)
        if (TVantrelAssetsPackage* named = FAssetsManager->GetPackage(FPackageName);
            named && named != FPackage) {
            FPackage = nullptr;
            FPackageName.clear();
        }
    if (AComponent && AComponent == FAssetsManager) {
        FPackage = nullptr;
        FPackageName.clear();
        SetAssetsManager(nullptr);
    }
}

// Armatures and joints

TVantrelArmature* TVantrelModel::GetFirstArmature() const {
    // Looks at directly owned components only, in component order, so the first armature is the
    // one created first from the definition unless others were inserted.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TVantrelArmature*>(Components(i)))
            return armature;
    return nullptr;
}

std::vector<IVantrelArmature*> TVantrelModel::GetArmatures() {
    std::vector<IVantrelArmature*> result;
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TVantrelArmature*>(Components(i)))
            result.push_back(armature);
    return result;
}

bool TVantrelModel::GetShowJoints() const {
    // Reads the first armature only, while the setter writes to all of them. With no armature the
    // answer is false and a value set earlier is not remembered.
    const TVantrelArmature* armature = GetFirstArmature();
    return armature && armature->GetShowJoints();
}

void TVantrelModel::SetShowJoints(bool AValue) {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TVantrelArmature*>(Components(i)))
            armature->SetShowJoints(AValue);
}

TAlphaColor TVantrelModel::GetJointsColor() const {
    const TVantrelArmature* armature = GetFirstArmature();
    // Also taken from the first armature; 0 stands for a model that has none.
    return armature ? armature->GetJointsRenderColor() : 0;
}

void TVantrelModel::SetJointsColor(TAlphaColor AValue) {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TVantrelArmature*>(Components(i)))
            armature->SetJointsRenderColor(AValue);
}

void TVantrelModel::ResolvingSegment(const std::string& AId, TComponent* AObj) {
    // Segments are named after the joint they belong to: for the id "Arm" the tree is searched for
    // "Arm_Seg".
    const std::string name = Format("%s_Seg", {AId});
    // While armatures load this set answers for the many joints without a segment and saves a deep
    // search for each. Outside that time it is null and the search always runs.
    if (FSegmentNames && !FSegmentNames->contains(name))
        return;
    auto* segment = dynamic_cast<TVantrelSegment*>(FindControlByDeepSearch(name));
    if (!segment || !AObj)
        return;
    auto* target = dynamic_cast<TVantrelControl*>(AObj);
    // Everything the segment owns passes to the joint. The loop runs backwards because each step
    // takes a component out of the list, which would make a forward loop skip the next one.
    for (int i = segment->ComponentCount() - 1; i >= 0; --i) {
        TComponent* component = segment->Components(i);
        // Controls moving to another control go through MoveControlTo. Anything else changes owner
        // by hand and, if both sides are visual objects, parent as well.
        if (auto* control = dynamic_cast<TVantrelControl*>(component); control && target) {
            segment->MoveControlTo(control, target);
            continue;
        }
        segment->RemoveComponent(component);
        AObj->InsertComponent(component);
        if (auto* object = dynamic_cast<TFmxObject*>(component))
            if (auto* parent = dynamic_cast<TFmxObject*>(AObj))
                object->SetParent(parent);
    }
    // The emptied segment is taken out of its parent's registry before it is freed, so no search
    // can return it afterwards.
    if (auto* parent = dynamic_cast<TVantrelControl*>(segment->Parent()))
        parent->RemoveControl(segment);
    Free(segment);
}

// Animations

TVantrelAnimation* TVantrelModel::CreateAnimationInstance(TAnimationDef* ADef) {
    if (!ADef || !FAnimationManager)
        return nullptr;
    // Owned by the manager but parented to the model. It is registered under the definition's id
    // before its tracks are loaded.
    auto* animation = Platform::Create<TVantrelAnimation>(FAnimationManager);
    animation->SetParent(this);
    FAnimationManager->AddAnimation(ADef->GetId(), animation);
    animation->LoadFromAnimationDef(ADef);
    return animation;
}

namespace {

void RequireDefinition(const TVantrelModel* AModel) {
    // The loaders read the animation into the model definition and pick the format by its file.
    if (!AModel->ModelDef())
        throw EVantrelLoaderException("animation not added: the model has no definition");
}

} // namespace

TVantrelAnimation* TVantrelModel::PlayLoadedAnimation(TAnimationDef* ADef, TAnimationCachingFlags ACaching) {
    // Returns null for a null definition or a model without a manager. A null definition also
    // skips the caching below, so callers can pass on a loader's result unchecked.
    TVantrelAnimation* animation = CreateAnimationInstance(ADef);
    // Frames are cached only when flags were given and the definition is not cached yet. FModelDef
    // is used without a check, as both callers go through RequireDefinition first.
    if (ADef && !ADef->GetIsCached() && !ACaching.Empty())
        FModelDef->CacheAnimations({TValue(ADef->GetId())}, ACaching, this);
    return animation;
}

TVantrelAnimation* TVantrelModel::AddAnimationFromFile(const std::string& AFilename,
                                                       TAnimationCachingFlags ACaching) {
    RequireDefinition(this);
    TAnimationDef* def = TVantrelLoader::LoadUndefinedAnimationDefFromFile(FModelDef.get(), AFilename);
    return PlayLoadedAnimation(def, ACaching);
}

TVantrelAnimation* TVantrelModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                         TAnimationCachingFlags ACaching) {
    RequireDefinition(this);
    TAnimationDef* def =
        TVantrelLoader::LoadUndefinedAnimationDefFromStream(FModelDef.get(), AStream, AFileName);
    return PlayLoadedAnimation(def, ACaching);
}

bool TVantrelModel::GetCurrentSkinAnimation(TVantrelSkinAnimationState& AState) const {
    const TVantrelAnimation* current = FAnimationManager ? FAnimationManager->GetCurrentAnimation() : nullptr;
    // With no current animation AState is left untouched, so callers must look at the result
    // before reading it.
    if (!current)
        return false;
    AState.Def = current->Def();
    AState.Running = current->IsRunning();
    AState.UseTransform = current->UseTransform();
    AState.TransformMatrix = current->TransformMatrix();
    return true;
}

bool TVantrelModel::HasAnimationManager() const {
    return FAnimationManager != nullptr;
}

TMeshBufferObject* TVantrelModel::GetCurrentCachedFrame(TMeshDef* ADef, bool& AHasCurrent) {
    TVantrelAnimation* current = FAnimationManager ? FAnimationManager->GetCurrentAnimation() : nullptr;
    // Separates the two meanings of a null result: no current animation at all, or a current one
    // that has no cached frame for this mesh.
    AHasCurrent = current != nullptr;
    return current ? current->GetCurrentCachedFrame(ADef) : nullptr;
}

IVantrelAnimation* TVantrelModel::GetAnimation(const TAnimationDef* ADef) {
    return FAnimationManager ? FAnimationManager->GetAnimation(ADef) : nullptr;
}

void TVantrelModel::AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator) {
    if (!FInterpolators)
        CreateInterpolators();
    // Names are unique within a model; a duplicate throws before the map changes, so the first
    // entry stays.
    if (FInterpolators->ContainsKey(AName))
        throw Exception(Format("interpolator %s already exists in %s", {AName, GetQualifiedName()}));
    FInterpolators->Add(AName, AInterpolator);
    if (AInterpolator)
        AInterpolator->FreeNotification(this);
}

TPropertyKeyAnimation* TVantrelModel::FindInterpolator(const std::string& AName) const {
    TPropertyKeyAnimation* const* found = FInterpolators ? FInterpolators->Find(AName) : nullptr;
    // Find gives a pointer to the stored pointer, so a missing name and a name stored with null
    // both come out as null.
    return found ? *found : nullptr;
}

TPropertyKeyAnimation* TVantrelModel::FindInterpolatorByDef(const TCustomDef* ADef) const {
    if (FInterpolators && ADef)
        for (const auto& [name, interpolator] : *FInterpolators)
            if (interpolator && interpolator->Def() == ADef)
                return interpolator;
    return nullptr;
}

TComponent* TVantrelModel::FindControlByDeepSearch(const std::string& AName) const {
    // Interpolators come first, so one of them hides a control of the same name. They are read
    // from the live map and are not part of the index.
    if (TPropertyKeyAnimation* interpolator = FindInterpolator(AName))
        return interpolator;
    if (FTreeIndex) {
        // Keeps an empty name from matching a control that is registered under an empty key.
        if (AName.empty())
            return nullptr;
        const auto found = FTreeIndex->ByName.find(AName);
        return found == FTreeIndex->ByName.end() ? nullptr : found->second;
    }
    return TVantrelMesh::FindControlByDeepSearch(AName);
}

TComponent* TVantrelModel::FindControlByDefDeepSearch(const TCustomDef* ADef) {
    if (TPropertyKeyAnimation* interpolator = FindInterpolatorByDef(ADef))
        return interpolator;
    // A null definition is not looked up in the index, which holds no entry for it, and goes to
    // the base search.
    if (FTreeIndex && ADef) {
        const auto found = FTreeIndex->ByDef.find(ADef);
        return found == FTreeIndex->ByDef.end() ? nullptr : found->second;
    }
    return TVantrelMesh::FindControlByDefDeepSearch(ADef);
}

std::unique_ptr<TVantrelModel::TTreeIndex> TVantrelModel::IndexTree() {
    // The searches' orders: by definition, a control before its registered controls, each in
    // registry order (depth first); by name, a control's registry keys before anything below
    // them, then the registered controls' subtrees in registry order. The first found wins.
    auto index = std::make_unique<TTreeIndex>();
    std::vector<TVantrelControl*> pending{this};
    while (!pending.empty()) {
        TVantrelControl* control = pending.back();
        pending.pop_back();
        // A nested model searches its own interpolators as well, which the index does not hold, so
        // the index is given up and the ordinary searches are used.
        if (control != this && dynamic_cast<TVantrelModel*>(control))
            return nullptr;
        // try_emplace keeps the first entry, which is what makes the visiting order decide between
        // duplicates.
        index->ByDef.try_emplace(control->Def(), control);
        const size_t firstChild = pending.size();
        for (const auto& [key, child] : control->Controls())
            if (child && child != control) {
                // All keys of this control are entered before any child is visited. If the root
                // registers A and B, and A has a child also called B, the root's B is found.
                index->ByName.try_emplace(key, child);
                pending.push_back(child);
            }
        // The stack hands out its last entry first, so the new children are reversed: A, B, C is
        // stored as C, B, A and visited as A, B, C.
        std::reverse(pending.begin() + std::ptrdiff_t(firstChild), pending.end());
    }
    // Controls without a definition all share the null key, so that entry means nothing.
    index->ByDef.erase(nullptr);
    return index;
}

void TVantrelModel::FindControlsByDeepSearch(const std::string& AName,
                                             TVantrelControlMatches* AResult) const {
    // An empty name returns before the result list is checked, so a missing list throws only for a
    // real search.
    if (AName.empty())
        return;
    if (!AResult)
        throw Exception("result list not assigned");
    if (TPropertyKeyAnimation* interpolator = FindInterpolator(AName))
        AResult->AddOrSetValue(interpolator, false);
    TVantrelMesh::FindControlsByDeepSearch(AName, AResult);
}

// Copies

void TVantrelModel::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    TVantrelMesh::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TVantrelModel*>(ASource);
    if (!source)
        return;
    // The fields are set directly rather than through SetAssetsManager and SetPackageName, because
    // those would clear or reload the tree that the base class has just duplicated. The free
    // notification must therefore be requested here.
    if (source->FAssetsManager && source->FAssetsManager != FAssetsManager) {
        FAssetsManager = source->FAssetsManager;
        FAssetsManager->FreeNotification(this);
    }
    FPackage = source->FPackage;
    // The name is taken from the package itself, so the two agree, and a source without a resolved
    // package gives an empty name.
    FPackageName = FPackage ? FPackage->DisplayName() : std::string();
}

// Diagnostics

void TVantrelModel::DebugOut(bool ACompHierarchy) const {
    // Logs the tree depth first with four more spaces per level, so a grandchild is indented by
    // eight. With ACompHierarchy it follows component ownership, otherwise visual children, where
    // 3D controls also show their absolute matrix.
    struct TLine {
        const TComponent* Object;
        std::string Indent;
    };
    std::vector<TLine> pending{{this, ""}};
    while (!pending.empty()) {
        const TLine line = pending.back();
        pending.pop_back();
        const TComponent* object = line.Object;
        std::vector<const TComponent*> below;
        if (ACompHierarchy) {
            Log::d("%s[%d]%s (%s)", {line.Indent, AddressOf(object), object->Name(), object->ClassName()});
            for (int i = 0; i < object->ComponentCount(); ++i)
                below.push_back(object->Components(i));
        } else {
            if (auto* control = dynamic_cast<const TControl3D*>(object))
                Log::d("%s[%d]%s (%s) [%s]",
                       {line.Indent, AddressOf(object), object->Name(), object->ClassName(),
                        Matrix3DToString(control->AbsoluteMatrix())});
            else
                Log::d("%s[%d]%s (%s)",
                       {line.Indent, AddressOf(object), object->Name(), object->ClassName()});
            if (auto* fmx = dynamic_cast<const TFmxObject*>(object))
                for (int i = 0; i < fmx->ChildrenCount(); ++i)
                    below.push_back(fmx->Children(i));
        }
        // Pushed last first, so the first child is written next.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            pending.push_back({*it, line.Indent + "    "});
    }
}

void InitializeModelComponent() {
    if (GModelFactoryInstalled)
        return;
    // The factory in place is kept so that FinalizeModelComponent can put it back.
    GPreviousFactory = IVantrelModel::SetFactory(
        [](TComponent* AOwner) -> IVantrelModel* { return Create<TVantrelModel>(AOwner); });
    GModelFactoryInstalled = true;
}

void FinalizeModelComponent() {
    if (!GModelFactoryInstalled)
        return;
    IVantrelModel::SetFactory(std::move(GPreviousFactory));
    // A moved-from function object is in an unspecified state, so it is emptied explicitly before
    // a later install reuses it.
    GPreviousFactory = nullptr;
    GModelFactoryInstalled = false;
}

} // namespace Vantrel
