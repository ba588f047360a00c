// The inventory component: the catalogue of what can exist in a game (item templates, their
// groups, manufacturers that turn items into other items, visual descriptions with pictures per
// level of detail) and what the player holds (collected items); its XML file with the forward
// references resolved after reading; collecting and dropping under limits and dependencies;
// manufacturing over time on main-thread timers; upgrades and downgrades; image lists per level
// of detail.
//
// Locks are the objects' own monitors, always taken from the outside in: inventory, collection,
// item, list or map. They are re-entrant, so an item that looks a template up through its
// inventory while the same thread holds the inventory does not block. Events run while the
// caller's monitors are held.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Language.h"
#include "lib/gameplay/Vantrel.Utils.Parameters.h"
#include "lib/gameplay/Vantrel.Xml.Node.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.Types3D.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelInventory;
class TVantrelInventoryItemTemplate;
class TVantrelInventoryCollectable;
class TVantrelInventoryGroup;
class TVantrelInventoryManufacturer;
class TVantrelInventoryManufacturingProcess;
class TVantrelInventoryVisualItem;
class TVantrelInventoryLoadingCache;

enum class TVantrelInventoryCollectState : uint8_t {
    None = 0,
    Allowed = 1,
    Collected = 2,
    QuantityExceeded = 3,
    Disabled = 4,
    NotFound = 5,
    Missing = 6,
};

PLATFORM_ENUM_NAMES(TVantrelInventoryCollectState, "None", "Allowed", "Collected", "QuantityExceeded",
                    "Disabled", "NotFound", "Missing");
PLATFORM_TYPE_NAME(TVantrelInventoryCollectState);

enum class TManufacturingProcessKind : uint8_t { NewItem = 0, Upgrading = 1, Downgrading = 2 };
PLATFORM_ENUM_NAMES(TManufacturingProcessKind, "NewItem", "Upgrading", "Downgrading");
PLATFORM_TYPE_NAME(TManufacturingProcessKind);

enum TManufacturingNotificationType : uint8_t {
    mntStarted = 0,
    mntPaused = 1,
    mntAborted = 2,
    mntCompleted = 3,
    mntProcessing = 4,
};
PLATFORM_ENUM_NAMES(TManufacturingNotificationType, "mntStarted", "mntPaused", "mntAborted", "mntCompleted",
                    "mntProcessing");
PLATFORM_TYPE_NAME(TManufacturingNotificationType);

using TVantrelInventoryCollectableArray = std::vector<TVantrelInventoryCollectable*>;

using TOnInventoryItemNotify =
    Platform::TEvent<void(TVantrelInventory* AInventory, TVantrelInventoryCollectable* AItem,
                          Platform::TCollectionNotification AAction)>;
using TOnInventoryAddManufacturing =
    Platform::TEvent<void(TVantrelInventory* AInventory, TVantrelInventoryManufacturingProcess* AProcess)>;
using TOnInventoryLoadResource =
    Platform::TEvent<void(TVantrelInventory* AInventory, int AResIdx, const std::string& AResource,
                          TVantrelInventoryVisualItem* AItem, Platform::TBitmap* ADestBitmap)>;
using TOnManufacturingNotify = Platform::TEvent<void(TVantrelInventoryManufacturer* AManufacturer,
                                                     TVantrelInventoryManufacturingProcess* AProcess,
                                                     TManufacturingNotificationType AType)>;
using TOnManufacturingProduced = Platform::TEvent<void(TVantrelInventoryManufacturer* AManufacturer,
                                                       TVantrelInventoryManufacturingProcess* AProcess,
                                                       TVantrelInventoryCollectable* AItem)>;

// The number format of the numbers the inventory writes and reads itself: en-US.
const Platform::TFormatSettings& gVantrelInventoryFormat();

// What an item shows where its template is unknown (a reference no template of the file
// answered): descriptions print it in place of the template's id.
inline constexpr const char* VANTREL_INVENTORY_UNKNOWN_TEMPLATE = "?";

// Names of inventory items: the lang elements go straight under the item's "name" element.
class TVantrelInventoryLanguageMap : public TVantrelLanguageMap {
public:
    void FromXml(TKw_XmlElement* ANode) override { TVantrelLanguageMap::FromXml(ANode); }
    using TVantrelLanguageMap::ToXml;
    virtual void ToXml(TKw_XmlElement* AParent);
};

class TVantrelInventoryParameters : public TVantrelParametersMap {
public:
    // Appends a `<param id="name">text</param>` per entry: integers in decimal, floats in the
    // process's number format, Booleans "True"/"False", texts as they are, an empty value as
    // "(empty)", a record as "(record)".
    virtual void ToXml(TKw_XmlElement* AParent);
    // Empties the map and reads every "param" child that has an "id": its text typed by the
    // document's rule, an integer too large for 32 bits as a 64-bit one. An "id" whose text types
    // as a number or a Boolean raises EInvalidCast; the entries read before it stay.
    virtual void FromXml(TKw_XmlElement* ANode);
};

// An ingredient, dependency or result list as a form file keeps it: template id and quantity
// per entry, in list order. Written as [{"Template": "wood", "Quantity": 2}, ...]; an entry
// without a template has no "Template", and a missing "Quantity" reads as 1, as in the XML file.
struct TVantrelInventoryEntryNames {
    std::vector<std::pair<std::string, int32_t>> Entries;
    friend bool operator==(const TVantrelInventoryEntryNames&, const TVantrelInventoryEntryNames&) = default;
};
PLATFORM_TYPE_NAME(TVantrelInventoryEntryNames)

// One entry of an ingredient, dependency or result list: a template and a quantity.
class TVantrelInventoryIngredient : public Platform::TObject {
    PLATFORM_CLASS(TVantrelInventoryIngredient, Platform::TObject)
public:
    TVantrelInventoryIngredient(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity)
        : FTemplate(ATemplate), FQuantity(AQuantity) {}

    TVantrelInventoryItemTemplate* Template() const { return FTemplate; }
    void SetTemplate(TVantrelInventoryItemTemplate* AValue) {
        FTemplate = AValue;
        FPendingTemplateId.clear();
    }
    // The id of a template a form named that the inventory did not hold yet (empty otherwise).
    const std::string& PendingTemplateId() const { return FPendingTemplateId; }
    int32_t Quantity() const { return FQuantity; }
    void SetQuantity(int32_t AValue) { FQuantity = AValue; }

    virtual void ToXml(TKw_XmlElement* AParent);
    // Reads "template" (found through the cache's inventory now, or kept for the cache's
    // Resolve) and "quantity" (1 when missing).
    virtual void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache);

private:
    friend class TVantrelInventoryCustomIngredientList;
    TVantrelInventoryItemTemplate* FTemplate;
    int32_t FQuantity;
    std::string FPendingTemplateId;
};

// An owning list of ingredient entries; removing or clearing destroys the entries.
class TVantrelInventoryCustomIngredientList : public Platform::TObjectList<TVantrelInventoryIngredient> {
public:
    TVantrelInventoryCustomIngredientList() : TObjectList(true) {}
    virtual ~TVantrelInventoryCustomIngredientList() = default;

    // Empties the list and fills it with copies of ASource's entries (none when absent).
    virtual void Assign(const TVantrelInventoryCustomIngredientList* ASource);
    // An "in" element per entry under AParent.
    virtual void ToXml(TKw_XmlElement* AParent);
    // Appends an entry for every element child of ANode.
    virtual void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache);
    // Destroys every entry of the template.
    void RemoveTemplate(const TVantrelInventoryItemTemplate* ATemplate);
    // The form file's entries: a template's id, or the id still to be found.
    TVantrelInventoryEntryNames Entries() const;
    // Replaces the entries: each template is looked up in AInventory (when given); an id not
    // found there is kept on its entry until BindPending finds it, and written back meanwhile.
    void SetEntries(const TVantrelInventoryEntryNames& AValue, const TVantrelInventory* AInventory);
    void BindPending(const TVantrelInventory* AInventory);
    // Sums the quantities of the entries that have a template, by template id, in list order.
    Platform::TDictionary<std::string, int32_t> QuantitiesById() const;

    Platform::TMonitor& Monitor() const { return FMonitor; }

private:
    mutable Platform::TMonitor FMonitor;
};

class TVantrelInventoryIngredientList : public TVantrelInventoryCustomIngredientList {};
class TVantrelInventoryDependencyList : public TVantrelInventoryCustomIngredientList {};
class TVantrelInventoryResultItemList : public TVantrelInventoryCustomIngredientList {};

// What every catalogue object has: an id, a name per language, an enabled flag and a value the
// host may attach (never stored).
class TVantrelInventoryCustomItem : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelInventoryCustomItem, Platform::TCollectionItem)
public:
    explicit TVantrelInventoryCustomItem(Platform::TCollection* ACollection);

    const std::string& Id() const { return FId; }
    void SetId(const std::string& AValue) { FId = AValue; }
    TVantrelInventoryLanguageMap& Name() const { return *FName; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    const Platform::TValue& Data() const { return FData; }
    void SetData(const Platform::TValue& AValue) { FData = AValue; }
    // The inventory the item belongs to through its collection; null without one.
    TVantrelInventory* Inventory() const;

    // The element name of the class in the file.
    virtual std::string GetIdentifier() const = 0;
    // The name in the inventory's current language; empty when it has none.
    virtual std::string GetCurrentName() const;
    // Appends the item's element under AParent.
    virtual void ToXml(TKw_XmlElement* AParent);
    virtual void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache);

    void Assign(const Platform::TPersistent* ASource) override;
    void DefineProperties(Platform::TFiler* AFiler) override;

    Platform::TMonitor& Monitor() const { return FMonitor; }

protected:
    // The class's element under AParent with "id", "enabled" and the "name" child; the classes
    // add their attributes and further children to it.
    TKw_XmlElement* WriteElement(TKw_XmlElement* AParent);
    // Reads "id", "enabled" and the "name" child.
    void ReadCommon(TKw_XmlElement* ANode);

    std::string FId;
    std::unique_ptr<TVantrelInventoryLanguageMap> FName;
    bool FEnabled = true;
    Platform::TValue FData;
    mutable Platform::TMonitor FMonitor;
};

class TVantrelInventoryItem : public TVantrelInventoryCustomItem {
    PLATFORM_CLASS(TVantrelInventoryItem, TVantrelInventoryCustomItem)
public:
    explicit TVantrelInventoryItem(Platform::TCollection* ACollection);

    TVantrelInventoryParameters& Parameters() const { return *FParameters; }
    // Empties the map and copies AValue's entries (nothing more without one).
    virtual void SetParameters(const TVantrelInventoryParameters* AValue);

    std::string GetIdentifier() const override { return "item"; }
    void ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const Platform::TPersistent* ASource) override;
    void DefineProperties(Platform::TFiler* AFiler) override;

protected:
    void WriteParams(TKw_XmlElement* AElement);
    void ReadParams(TKw_XmlElement* ANode);

    std::unique_ptr<TVantrelInventoryParameters> FParameters;
};

// What an item is: its limits, weight, dependencies and upgrade path.
class TVantrelInventoryItemTemplate : public TVantrelInventoryItem {
    PLATFORM_CLASS(TVantrelInventoryItemTemplate, TVantrelInventoryItem)
public:
    explicit TVantrelInventoryItemTemplate(Platform::TCollection* ACollection);
    // A template still in an inventory is first let go of by everything there that names it.
    void BeforeDestruction() override;

    TVantrelInventoryGroup* Group() const { return FGroup; }
    void SetGroup(TVantrelInventoryGroup* AValue) { FGroup = AValue; }
    int32_t MaxQuantity() const { return FMaxQuantity; }
    void SetMaxQuantity(int32_t AValue) { FMaxQuantity = AValue; }
    float Weight() const { return FWeight; }
    void SetWeight(float AValue) { FWeight = AValue; }
    float MaxWeight() const { return FMaxWeight; }
    void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
    bool IsPooled() const { return FIsPooled; }
    void SetIsPooled(bool AValue) { FIsPooled = AValue; }
    TVantrelInventoryDependencyList& Dependency() const { return *FDependency; }
    TVantrelInventoryItemTemplate* UpgradeItem() const { return FUpgradeItem; }
    void SetUpgradeItem(TVantrelInventoryItemTemplate* AValue) { FUpgradeItem = AValue; }
    TVantrelInventoryItemTemplate* DowngradeItem() const { return FDowngradeItem; }
    void SetDowngradeItem(TVantrelInventoryItemTemplate* AValue) { FDowngradeItem = AValue; }
    int32_t ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t AValue) { FImageIndex = AValue; }

    virtual void SetDependency(const TVantrelInventoryDependencyList* AValue);
    // Collects one item of this template; the new or grown item, or null when refused.
    virtual TVantrelInventoryCollectable* Build();
    virtual TVantrelInventoryIngredient* AddDependency(const std::string& ATemplateId, int32_t AQuantity);
    virtual TVantrelInventoryIngredient* AddDependency(TVantrelInventoryItemTemplate* ATemplate,
                                                       int32_t AQuantity);
    virtual void RemoveDependency(const std::string& ATemplateId);
    virtual void RemoveDependency(const TVantrelInventoryItemTemplate* ATemplate);
    virtual void ClearDependencies();

    std::string GetIdentifier() const override { return "template"; }
    void ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const Platform::TPersistent* ASource) override;

private:
    TVantrelInventoryGroup* FGroup = nullptr;
    int32_t FMaxQuantity = 10;
    float FWeight = 0.5f;
    float FMaxWeight = 5.0f;
    bool FIsPooled = true;
    std::unique_ptr<TVantrelInventoryDependencyList> FDependency;
    TVantrelInventoryItemTemplate* FUpgradeItem = nullptr;
    TVantrelInventoryItemTemplate* FDowngradeItem = nullptr;
    int32_t FImageIndex = -1;
};

// One held item.
class TVantrelInventoryCollectable : public TVantrelInventoryItem {
    PLATFORM_CLASS(TVantrelInventoryCollectable, TVantrelInventoryItem)
public:
    explicit TVantrelInventoryCollectable(Platform::TCollection* ACollection);

    // Null for an item whose template reference was never found.
    TVantrelInventoryItemTemplate* Template() const { return FTemplate; }
    void SetTemplate(TVantrelInventoryItemTemplate* AValue) { FTemplate = AValue; }
    int32_t Quantity() const { return FQuantity; }
    void SetQuantity(int32_t AValue) { FQuantity = AValue; }
    float Weight() const { return FWeight; }
    void SetWeight(float AValue) { FWeight = AValue; }

    // True when the template has an enabled upgrade (downgrade) item; false without a template.
    virtual bool IsUpgradable() const;
    virtual bool IsDowngradable() const;

    std::string GetIdentifier() const override { return "collectable"; }
    // Its own name, else its template's.
    std::string GetCurrentName() const override;
    void ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) override;

private:
    TVantrelInventoryItemTemplate* FTemplate = nullptr;
    int32_t FQuantity = 1;
    float FWeight = 0;
};

// A category of templates with a shared limit.
class TVantrelInventoryGroup : public TVantrelInventoryCustomItem {
    PLATFORM_CLASS(TVantrelInventoryGroup, TVantrelInventoryCustomItem)
public:
    explicit TVantrelInventoryGroup(Platform::TCollection* ACollection);
    void BeforeDestruction() override;

    int32_t MaxQuantity() const { return FMaxQuantity; }
    void SetMaxQuantity(int32_t AValue) { FMaxQuantity = AValue; }
    float MaxWeight() const { return FMaxWeight; }
    void SetMaxWeight(float AValue) { FMaxWeight = AValue; }

    // The number of collected items (not quantities) whose template belongs to the group.
    virtual int CountCollectables() const;

    std::string GetIdentifier() const override { return "group"; }
    void ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const Platform::TPersistent* ASource) override;

private:
    int32_t FMaxQuantity = 0;
    float FMaxWeight = 0;
};

// A collection of the collected items, also the process's store of consumed items.
class TVantrelInventoryCollectablesCollection;

// One running job of a manufacturer: it holds the consumed items and counts down on a 100 ms
// main-thread timer.
class TVantrelInventoryManufacturingProcess : public Platform::TObject {
    PLATFORM_CLASS(TVantrelInventoryManufacturingProcess, Platform::TObject)
public:
    static constexpr uint32_t TickInterval = 100;

    TVantrelInventoryManufacturingProcess(TVantrelInventoryManufacturer* AManufacturer,
                                          TManufacturingProcessKind AKind);
    // Aborts (mntAborted, also after completion), then destroys the consumed items.
    ~TVantrelInventoryManufacturingProcess() override;

    TVantrelInventoryManufacturer* Manufacturer() const { return FManufacturer; }
    TManufacturingProcessKind Kind() const { return FKind; }
    // Milliseconds done while running; 0 before the start and after the end.
    int32_t Progress() const;
    // The consumed items.
    TVantrelInventoryCollectablesCollection* Collectables() const { return FCollectables.get(); }
    // The countdown timer; null before the first timed start and after the end.
    Platform::TTimer* Timer() const { return FManufacturingTimer.get(); }

    // Toggles the timer (pause and resume); reports mntPaused either way.
    virtual void Pause();
    virtual void Abort(bool ADestroyOnFinish);
    virtual void Complete();
    virtual void Start(const TVantrelInventoryCollectableArray& AItemList);

    Platform::TMonitor& Monitor() const { return FMonitor; }

private:
    void MoveItemsToLocalList(const TVantrelInventoryCollectableArray& AItemList);
    void ReleaseTimer();
    void DoOnTimer(Platform::TObject* ASender);
    void Notify(TManufacturingNotificationType AType);

    TVantrelInventoryManufacturer* FManufacturer;
    TManufacturingProcessKind FKind;
    bool FIsInTimer = false;
    int32_t FManufacturingProgress = 0;
    Platform::TObjectPtr<Platform::TTimer> FManufacturingTimer;
    Platform::TObjectPtr<TVantrelInventoryCollectablesCollection> FCollectables;
    mutable Platform::TMonitor FMonitor;
};

// A recipe: ingredients consumed, dependencies held, results produced after TimeNeeded ms.
class TVantrelInventoryManufacturer : public TVantrelInventoryCustomItem {
    PLATFORM_CLASS(TVantrelInventoryManufacturer, TVantrelInventoryCustomItem)
public:
    explicit TVantrelInventoryManufacturer(Platform::TCollection* ACollection);
    ~TVantrelInventoryManufacturer() override;

    TVantrelInventoryIngredientList& Ingredients() const { return *FIngredients; }
    TVantrelInventoryDependencyList& Dependency() const { return *FDependency; }
    TVantrelInventoryResultItemList& ResultItems() const { return *FResultItems; }
    TManufacturingProcessKind Kind() const { return FKind; }
    void SetKind(TManufacturingProcessKind AValue) { FKind = AValue; }
    int32_t TimeNeeded() const { return FTimeNeeded; }
    void SetTimeNeeded(int32_t AValue) { FTimeNeeded = AValue; }
    int ProcessCount() const { return FProcesses.Count(); }
    TVantrelInventoryManufacturingProcess* Processes(int AIndex) const { return FProcesses[AIndex]; }

    virtual void SetIngredients(const TVantrelInventoryIngredientList* AValue);
    virtual void SetDependency(const TVantrelInventoryDependencyList* AValue);
    virtual void SetResultItems(const TVantrelInventoryResultItemList* AValue);
    // Takes the process out of the list and destroys it.
    virtual void RemoveProcess(TVantrelInventoryManufacturingProcess* AProcess);
    // Every dependency is held in the inventory in the needed quantity.
    virtual bool CheckDependency() const;
    // The dependencies hold and the offered items cover every ingredient.
    virtual bool Verify(const TVantrelInventoryCollectableArray& AItemList) const;
    virtual void AddIngredient(const std::string& ATemplateId, int32_t AQuantity);
    virtual void AddIngredient(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity);
    virtual void AddDependency(const std::string& ATemplateId, int32_t AQuantity);
    virtual void AddDependency(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity);
    virtual void AddResultItem(const std::string& ATemplateId, int32_t AQuantity);
    virtual void AddResultItem(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity);
    virtual void RemoveIngredient(const std::string& ATemplateId);
    virtual void RemoveIngredient(const TVantrelInventoryItemTemplate* ATemplate);
    virtual void RemoveDependency(const std::string& ATemplateId);
    virtual void RemoveDependency(const TVantrelInventoryItemTemplate* ATemplate);
    virtual void RemoveResultItem(const std::string& ATemplateId);
    virtual void RemoveResultItem(const TVantrelInventoryItemTemplate* ATemplate);
    virtual void ClearIngredients();
    virtual void ClearDependencies();
    virtual void ClearResultItems();
    // Collects the result items; what the limits refuse is left out.
    virtual TVantrelInventoryCollectableArray Produce();
    // A new process in the list, reported and started.
    virtual TVantrelInventoryManufacturingProcess* Start(const TVantrelInventoryCollectableArray& AItemList);
    // "id: in(2) + in(4) => (out(1))".
    virtual std::string GetDescriptionString() const;

    // Template id to the summed quantity of the ingredient entries (entries without a template
    // are passed over).
    std::unique_ptr<Platform::TDictionary<std::string, int32_t>> GetIngredientsInfoMap() const;
    // Template id to the summed quantity of the offered items (items without a template are
    // passed over).
    std::unique_ptr<Platform::TDictionary<std::string, int32_t>>
    GetCollectablesInfoMap(const TVantrelInventoryCollectableArray& AItemList) const;

    std::string GetIdentifier() const override { return "manufacturer"; }
    void ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const Platform::TPersistent* ASource) override;

    TOnManufacturingNotify OnNotify;
    TOnManufacturingProduced OnProduced;

private:
    friend class TVantrelInventory;
    void ClearProcesses();
    void RemoveTemplate(const TVantrelInventoryItemTemplate* ATemplate);
    TVantrelInventoryItemTemplate* TemplateById(const std::string& AId) const;
    void AddEntry(TVantrelInventoryCustomIngredientList& AList, TVantrelInventoryItemTemplate* ATemplate,
                  int32_t AQuantity);
    void RemoveEntries(TVantrelInventoryCustomIngredientList& AList,
                       const TVantrelInventoryItemTemplate* ATemplate);

    std::unique_ptr<TVantrelInventoryIngredientList> FIngredients;
    std::unique_ptr<TVantrelInventoryDependencyList> FDependency;
    std::unique_ptr<TVantrelInventoryResultItemList> FResultItems;
    TManufacturingProcessKind FKind = TManufacturingProcessKind::NewItem;
    int32_t FTimeNeeded = 3000;
    Platform::TObjectList<TVantrelInventoryManufacturingProcess> FProcesses{true};
};

// Pictures and a model file for one kind of item; its display name is its key.
class TVantrelInventoryVisualItem : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelInventoryVisualItem, Platform::TCollectionItem)
public:
    explicit TVantrelInventoryVisualItem(Platform::TCollection* ACollection);

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override;
    // 0, 1, 2: the pictures per level of detail; 3: the model file. Raises EListError otherwise.
    virtual std::string GetResource(int AIndex) const;
    virtual void SetResource(int AIndex, const std::string& AValue);
    const std::string& ImageLOD0() const { return FResources[0]; }
    const std::string& ImageLOD1() const { return FResources[1]; }
    const std::string& ImageLOD2() const { return FResources[2]; }
    const std::string& ModelFile() const { return FResources[3]; }
    void SetImageLOD0(const std::string& AValue) { FResources[0] = AValue; }
    void SetImageLOD1(const std::string& AValue) { FResources[1] = AValue; }
    void SetImageLOD2(const std::string& AValue) { FResources[2] = AValue; }
    void SetModelFile(const std::string& AValue) { FResources[3] = AValue; }
    int GetIndex() const { return Index(); }
    void SetIndexProperty(int AValue) { SetIndex(AValue); }

    virtual void ToXml(TKw_XmlElement* AParent);
    virtual void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache);
    void Assign(const Platform::TPersistent* ASource) override;

    Platform::TMonitor& Monitor() const { return FMonitor; }

private:
    std::string FName;
    std::array<std::string, 4> FResources;
    mutable Platform::TMonitor FMonitor;
};

class TVantrelInventoryVisualItemCollection : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelInventoryVisualItemCollection, Platform::TOwnedCollection)
public:
    explicit TVantrelInventoryVisualItemCollection(Platform::TPersistent* AOwner);

    TVantrelInventoryVisualItem* Items(int AIndex) const;
    TVantrelInventoryVisualItem* Add() {
        return static_cast<TVantrelInventoryVisualItem*>(TCollection::Add());
    }

    // The pixel size of a level of detail (0 to 2). A first size of (0, 0) brings back the
    // defaults (24, 24), (64, 64) and (128, 128) for all three.
    virtual Platform::TPoint GetImageLODSize(int AIndex);
    // Sets one size; the other two keep what GetImageLODSize gives.
    virtual void SetImageLODSize(int AIndex, const Platform::TPoint& AValue);
    // What GetImageLODSize gives, without bringing the defaults back.
    Platform::TPoint ImageLODSizeOrDefault(int AIndex) const;
    static constexpr std::array<Platform::TPoint, 3> DefaultImageLODSizes = {
        {Platform::TPoint{24, 24}, Platform::TPoint{64, 64}, Platform::TPoint{128, 128}}};
    Platform::TPoint ImageLOD0Size() { return GetImageLODSize(0); }
    Platform::TPoint ImageLOD1Size() { return GetImageLODSize(1); }
    Platform::TPoint ImageLOD2Size() { return GetImageLODSize(2); }

    virtual void ToXml(TKw_XmlElement* AParent);
    virtual void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache);

    Platform::TMonitor& Monitor() const { return FMonitor; }

private:
    std::array<Platform::TPoint, 3> FImageLODSizes{};
    mutable Platform::TMonitor FMonitor;
};

class TVantrelInventoryCustomCollection : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelInventoryCustomCollection, Platform::TOwnedCollection)
public:
    TVantrelInventoryCustomCollection(Platform::TPersistent* AOwner, const Platform::TClassInfo* AItemClass)
        : TOwnedCollection(AOwner, AItemClass) {}

    // The inventory the collection belongs to (its owner); null for another owner.
    virtual TVantrelInventory* GetInventory() const;
    // Every item's element under AParent, in order.
    virtual void ToXml(TKw_XmlElement* AParent);
    // Empties the collection, then adds an item for every element child of ANode.
    virtual void FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache);

    TVantrelInventoryCustomItem* Custom(int AIndex) const {
        return static_cast<TVantrelInventoryCustomItem*>(TCollection::Items(AIndex));
    }

    Platform::TMonitor& Monitor() const { return FMonitor; }

private:
    mutable Platform::TMonitor FMonitor;
};

// The typed face of a collection whose items carry an id (TItem has Id and SetId): typed access,
// an item added with its id, the first item with an id, an item let go. The inventory's
// collections are all of this kind.
template <class TItem, class TBase = TVantrelInventoryCustomCollection>
class TVantrelInventoryKeyedCollection : public TBase {
public:
    using TBase::TBase;
    TItem* Items(int AIndex) const { return static_cast<TItem*>(Platform::TCollection::Items(AIndex)); }
    TItem* Add() { return static_cast<TItem*>(Platform::TCollection::Add()); }
    TItem* AddWithId(const std::string& AId) {
        TItem* item = Add();
        item->SetId(AId);
        return item;
    }
    // The first item with AId, or null.
    TItem* FindById(const std::string& AId) const {
        return FindFirst([&](const TItem* AItem) { return AItem->Id() == AId; });
    }
    // The first item APredicate holds for, or null.
    template <class P> TItem* FindFirst(P&& APredicate) const {
        for (int i = 0; i < this->Count(); ++i)
            if (APredicate(static_cast<const TItem*>(Items(i))))
                return Items(i);
        return nullptr;
    }
    // Every item APredicate holds for, in order.
    template <class P> std::vector<TItem*> FindAll(P&& APredicate) const {
        std::vector<TItem*> found;
        for (int i = 0; i < this->Count(); ++i)
            if (APredicate(static_cast<const TItem*>(Items(i))))
                found.push_back(Items(i));
        return found;
    }
    // Takes AItem out when it is one of this collection's (it is not freed); false otherwise.
    bool Detach(TItem* AItem) {
        if (!AItem || AItem->Collection() != this)
            return false;
        AItem->SetCollection(nullptr);
        return true;
    }
};

class TVantrelInventoryItemCollection
    : public TVantrelInventoryKeyedCollection<TVantrelInventoryItemTemplate> {
    PLATFORM_CLASS(TVantrelInventoryItemCollection,
                   TVantrelInventoryKeyedCollection<TVantrelInventoryItemTemplate>)
public:
    explicit TVantrelInventoryItemCollection(Platform::TPersistent* AOwner);
    TVantrelInventoryItemCollection(Platform::TPersistent* AOwner, const Platform::TClassInfo* AItemClass)
        : TVantrelInventoryKeyedCollection(AOwner, AItemClass) {}
};

class TVantrelInventoryGroupCollection : public TVantrelInventoryKeyedCollection<TVantrelInventoryGroup> {
    PLATFORM_CLASS(TVantrelInventoryGroupCollection, TVantrelInventoryKeyedCollection<TVantrelInventoryGroup>)
public:
    explicit TVantrelInventoryGroupCollection(Platform::TPersistent* AOwner);
};

class TVantrelInventoryManufacturerCollection
    : public TVantrelInventoryKeyedCollection<TVantrelInventoryManufacturer> {
    PLATFORM_CLASS(TVantrelInventoryManufacturerCollection,
                   TVantrelInventoryKeyedCollection<TVantrelInventoryManufacturer>)
public:
    explicit TVantrelInventoryManufacturerCollection(Platform::TPersistent* AOwner);
};

using TVantrelInventoryCollectablesBase =
    TVantrelInventoryKeyedCollection<TVantrelInventoryCollectable, TVantrelInventoryItemCollection>;

class TVantrelInventoryCollectablesCollection : public TVantrelInventoryCollectablesBase {
    PLATFORM_CLASS(TVantrelInventoryCollectablesCollection, TVantrelInventoryCollectablesBase)
public:
    // AInventory answers look-ups when the owner is not the inventory itself (a process).
    explicit TVantrelInventoryCollectablesCollection(Platform::TPersistent* AOwner,
                                                     TVantrelInventory* AInventory = nullptr);
    TVantrelInventory* GetInventory() const override;
    virtual TVantrelInventoryCollectableArray ToArray() const;

private:
    TVantrelInventory* FInventory;
};

// The reader's forward references: objects whose template id named a template not read yet.
class TVantrelInventoryLoadingCache : public Platform::TObject {
    PLATFORM_CLASS(TVantrelInventoryLoadingCache, Platform::TObject)
public:
    explicit TVantrelInventoryLoadingCache(TVantrelInventory* AInventory) : FInventory(AInventory) {}

    TVantrelInventory* Inventory() const { return FInventory; }
    // The template a reference names, now; null when no template answers it. While a file is
    // read, templates are only added, never renamed or removed.
    TVantrelInventoryItemTemplate* FindTemplate(const std::string& AId) const;
    void AddReference(Platform::TObject* AObject, const std::string& AId);
    void AddUpgrade(TVantrelInventoryItemTemplate* ATemplate, const std::string& AId);
    void AddDowngrade(TVantrelInventoryItemTemplate* ATemplate, const std::string& AId);
    // Sets every reference whose template now exists; the others stay empty.
    virtual void Resolve();

private:
    TVantrelInventory* FInventory;
    Platform::TDictionary<Platform::TObject*, std::string> FReferences;
    Platform::TDictionary<TVantrelInventoryItemTemplate*, std::string> FUpgrade;
    Platform::TDictionary<TVantrelInventoryItemTemplate*, std::string> FDowngrade;
    mutable Platform::TDictionary<std::string, TVantrelInventoryItemTemplate*> FIndex;
    mutable int FIndexed = 0;
    mutable Platform::TMonitor FMonitor;
};

class TVantrelInventory : public Platform::TComponent {
    PLATFORM_CLASS(TVantrelInventory, Platform::TComponent)
public:
    static constexpr int LODCount = 3;

    explicit TVantrelInventory(Platform::TComponent* AOwner);
    ~TVantrelInventory() override;

    TVantrelInventoryItemCollection* ItemTemplates() const { return FItemTemplates.get(); }
    TVantrelInventoryGroupCollection* Groups() const { return FGroups.get(); }
    TVantrelInventoryManufacturerCollection* Manufacturers() const { return FManufacturers.get(); }
    TVantrelInventoryCollectablesCollection* CollectedItems() const { return FCollectedItems.get(); }
    TVantrelInventoryVisualItemCollection* VisualItems() const { return FVisualItems.get(); }
    void SetItemTemplates(const TVantrelInventoryItemCollection* AValue);
    void SetGroups(const TVantrelInventoryGroupCollection* AValue);
    void SetManufacturers(const TVantrelInventoryManufacturerCollection* AValue);
    void SetCollectedItems(const TVantrelInventoryCollectablesCollection* AValue);
    void SetVisualItems(const TVantrelInventoryVisualItemCollection* AValue);
    const std::string& FileName() const { return FFileName; }
    int32_t Language() const { return FLanguage; }
    void SetLanguage(int32_t AValue) { FLanguage = AValue; }
    bool Destroying() const { return FDestroying; }

    // Catalogue (ids compare exactly; the first match in collection order wins).
    virtual TVantrelInventoryItemTemplate* AddItemTemplate(const std::string& ATemplateId);
    virtual TVantrelInventoryItemTemplate* FindItemTemplate(const std::string& ATemplateId) const;
    virtual void RemoveItemTemplate(const std::string& ATemplateId);
    // Drops its collected items, takes it out of every list and reference of the inventory and
    // out of the collection; the caller owns it afterwards.
    virtual void RemoveItemTemplate(TVantrelInventoryItemTemplate* ATemplate);
    virtual TVantrelInventoryGroup* AddGroup(const std::string& AGroupId);
    virtual TVantrelInventoryGroup* FindGroup(const std::string& AGroupId) const;
    virtual void RemoveGroup(const std::string& AGroupId);
    virtual void RemoveGroup(TVantrelInventoryGroup* AGroup);
    virtual TVantrelInventoryManufacturer* AddManufacturer(const std::string& AManId);
    virtual TVantrelInventoryManufacturer* FindManufacturer(const std::string& AId) const;
    virtual void RemoveManufacturer(const std::string& AManId);
    virtual void RemoveManufacturer(TVantrelInventoryManufacturer* AMan);
    virtual TVantrelInventoryVisualItem* AddVisualItem(int AIndex, const std::string& AName,
                                                       const std::string& ALOD0, const std::string& ALOD1,
                                                       const std::string& ALOD2,
                                                       const std::string& AModelFile);
    virtual void RemoveVisualItem(const std::string& AName);
    virtual void ClearVisualItems();
    virtual TVantrelInventoryVisualItem* GetVisualItemByName(const std::string& AName) const;
    virtual TVantrelInventoryCollectableArray FindCollectedItems(const std::string& AId) const;
    virtual TVantrelInventoryCollectableArray
    FindCollectedItems(const TVantrelInventoryItemTemplate* ATemplate) const;
    virtual TVantrelInventoryCollectable* FindFirstCollectedItem(const std::string& AId) const;
    virtual TVantrelInventoryCollectable*
    FindFirstCollectedItem(const TVantrelInventoryItemTemplate* ATemplate) const;
    virtual void Clear();
    std::string GetCurrentLanguageName() const;
    // A new inventory with the same owner and the same content (through the file form).
    TVantrelInventory* Clone() const;
    // A form file names templates in lists by id; those a list read before its template are
    // found now.
    void Loaded() override;

    // The XML file. Saving replaces a file only once the whole text is written; reading
    // replaces the whole content.
    virtual void SaveToFile(const std::string& AFilename);
    virtual void SaveToStream(Platform::TStream& AStream);
    virtual void LoadFromFile(const std::string& AFilename);
    virtual void LoadFromStream(Platform::TStream& AStream);

    // Collecting and dropping.
    virtual TVantrelInventoryCollectState IsCollectable(const std::string& ATemplateId, int32_t ACount) const;
    virtual TVantrelInventoryCollectState IsCollectable(const TVantrelInventoryItemTemplate* ATemplate,
                                                        int32_t ACount) const;
    virtual TVantrelInventoryCollectable* Collect(const std::string& ATemplateId);
    TVantrelInventoryCollectable* Collect(TVantrelInventoryItemTemplate* ATemplate,
                                          TVantrelInventoryCollectState& AState);
    virtual TVantrelInventoryCollectable* Collect(TVantrelInventoryItemTemplate* ATemplate, int32_t ACount,
                                                  TVantrelInventoryCollectState& AState);
    // Drops ACount of the item (-1: the whole item). An item that leaves belongs to the caller.
    virtual void DropCollectedItem(TVantrelInventoryCollectable* AItem, int32_t ACount);
    virtual void DropCollectedItem(const TVantrelInventoryItemTemplate* ATemplate, bool ADropAll);
    virtual void DropCollectedItem(const std::string& ATemplateId, bool ADropAll);

    // Manufacturing.
    virtual TVantrelInventoryManufacturer*
    GetSuitableManufacturer(const TVantrelInventoryCollectableArray& AItemList) const;
    // Null when none fits; otherwise the caller owns the list.
    virtual std::unique_ptr<std::vector<TVantrelInventoryManufacturer*>>
    GetSuitableManufacturers(const TVantrelInventoryCollectableArray& AItemList) const;
    virtual TVantrelInventoryManufacturingProcess*
    Manufacture(const TVantrelInventoryCollectableArray& AItemList);
    virtual TVantrelInventoryManufacturingProcess*
    Manufacture(TVantrelInventoryManufacturer* AManufacturer,
                const TVantrelInventoryCollectableArray& AItemList);
    virtual TVantrelInventoryManufacturingProcess*
    DoManufactureUnverified(TVantrelInventoryManufacturer* AManufacturer,
                            const TVantrelInventoryCollectableArray& AItemList);
    virtual TVantrelInventoryManufacturingProcess* Upgrade(TVantrelInventoryCollectable* AItem);
    virtual TVantrelInventoryManufacturingProcess* Downgrade(TVantrelInventoryCollectable* AItem);

    // Image lists per level of detail (0 to 2), rebuilt when marked modified. Null for another
    // index.
    virtual Platform::TImageList* GetImageList(int AIndex);
    Platform::TImageList* ImageListLOD0() { return GetImageList(0); }
    Platform::TImageList* ImageListLOD1() { return GetImageList(1); }
    Platform::TImageList* ImageListLOD2() { return GetImageList(2); }
    void SetImageListsModified();
    void UnsetImageListsModified();
    void SetImageListModified(int AIndex);
    void UnsetImageListModified(int AIndex);
    bool ImageListModified(int AIndex) const;

    // Called by the items: reports a collected item's change.
    void NotifyItem(TVantrelInventoryCollectable* AItem, Platform::TCollectionNotification AAction);
    // A template or group of this inventory is going away: nothing here may keep naming it.
    void ForgetTemplate(const TVantrelInventoryItemTemplate* ATemplate);
    void ForgetGroup(const TVantrelInventoryGroup* AGroup);

    Platform::TMonitor& Monitor() const { return FMonitor; }

    TOnInventoryItemNotify OnItemNotify;
    TOnInventoryAddManufacturing OnAddManufacturing;
    TOnInventoryLoadResource OnLoadResource;

private:
    TVantrelInventoryManufacturingProcess* StartConversion(TVantrelInventoryCollectable* AItem,
                                                           bool AUpgrade);
    void LoadPicture(int AIndex, int AItemIndex, TVantrelInventoryVisualItem* AItem,
                     Platform::TBitmap* ABitmap, const Platform::TPoint& ASize);
    // The sum of the quantities of the collected items of the template.
    int32_t HeldQuantity(const TVantrelInventoryItemTemplate* ATemplate) const;

    Platform::TObjectPtr<TVantrelInventoryItemCollection> FItemTemplates;
    Platform::TObjectPtr<TVantrelInventoryGroupCollection> FGroups;
    Platform::TObjectPtr<TVantrelInventoryManufacturerCollection> FManufacturers;
    Platform::TObjectPtr<TVantrelInventoryCollectablesCollection> FCollectedItems;
    // Dropped items that left the collected items: the caller may free them or move them into
    // another collection; what is left here goes with the inventory.
    Platform::TObjectPtr<TVantrelInventoryCollectablesCollection> FDroppedItems;
    Platform::TObjectPtr<TVantrelInventoryVisualItemCollection> FVisualItems;
    std::string FFileName;
    int32_t FLanguage = 0;
    std::array<Platform::TObjectPtr<Platform::TImageList>, LODCount> FImageLists;
    std::array<bool, LODCount> FImageListsModified{true, true, true};
    // While the whole content goes (Clear, destruction) nothing needs to be let go of one by one.
    bool FClearing = false;
    bool FDestroying = false;
    mutable Platform::TMonitor FMonitor;
};

} // namespace Vantrel

namespace Platform {
template <> struct TJsonCodec<Vantrel::TVantrelInventoryEntryNames> {
    static std::unique_ptr<TJSONValue> Write(const Vantrel::TVantrelInventoryEntryNames& AValue);
    static Vantrel::TVantrelInventoryEntryNames Read(const TJSONValue& AJson);
};
} // namespace Platform
