/*
 * Holds the inventory's state and the operations on it. Templates describe items, collected items
 * point to a template, and manufacturers turn collected items into others through processes.
 * Collecting asks IsCollectable first and then grows a pooled entry or adds a new one, while
 * dropping moves entries to a second collection. Loading reads the XML sections in a fixed order
 * and leaves references by id to a loading cache, which links them at the end. Most inventory
 * methods take FMonitor and call one another while holding it, so that monitor has to be
 * re-entrant.
 */
#include "lib/gameplay/Vantrel.Utils.Inventory.h"

#include "lib/gameplay/Vantrel.Utils.Inventory.Xml.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <mutex>

using namespace Platform;

namespace Vantrel {

using namespace InventoryXml;

// One fixed en-US format is used both to write and to read the XML, so a file saved under one
// regional setting reads back the same under another. The local static is built on first use, and
// the language guarantees that this happens once even when threads race for it.
const TFormatSettings& gVantrelInventoryFormat() {
    static const TFormatSettings format = TFormatSettings::Create("en-US");
    return format;
}

// Collections

TVantrelInventory* TVantrelInventoryCustomCollection::GetInventory() const {
    // Null when the owner is not an inventory, for instance when the collection belongs to some
    // other persistent object; callers have to allow for that.
    return dynamic_cast<TVantrelInventory*>(GetOwner());
}

// Every item writes its own element; the collection adds nothing but the order and its monitor,
// which is held for the whole pass.
void TVantrelInventoryCustomCollection::ToXml(TKw_XmlElement* AParent) {
    ItemsToXml<TVantrelInventoryCustomItem>(*this, FMonitor, AParent);
}

// Existing items are cleared before ANode is looked at, so a null node, as for a section absent
// from the file, leaves the collection empty rather than unchanged.
void TVantrelInventoryCustomCollection::FromXml(TKw_XmlElement* ANode,
                                                TVantrelInventoryLoadingCache* ACache) {
    ItemsFromXml<TVantrelInventoryCustomItem>(*this, FMonitor, ANode, ACache);
}

TVantrelInventoryItemCollection::TVantrelInventoryItemCollection(TPersistent* AOwner)
    : TVantrelInventoryKeyedCollection(AOwner, TVantrelInventoryItemTemplate::StaticClass()) {}

TVantrelInventoryGroupCollection::TVantrelInventoryGroupCollection(TPersistent* AOwner)
    : TVantrelInventoryKeyedCollection(AOwner, TVantrelInventoryGroup::StaticClass()) {}

TVantrelInventoryManufacturerCollection::TVantrelInventoryManufacturerCollection(TPersistent* AOwner)
    : TVantrelInventoryKeyedCollection(AOwner, TVantrelInventoryManufacturer::StaticClass()) {}

TVantrelInventoryCollectablesCollection::TVantrelInventoryCollectablesCollection(
    TPersistent* AOwner, TVantrelInventory* AInventory)
    : TVantrelInventoryCollectablesBase(AOwner, TVantrelInventoryCollectable::StaticClass()),
      FInventory(AInventory) {}

// An inventory given at construction wins over the owner. This lets a collection owned by
// something other than the inventory still find it; without one, the owner is tried as in the base
// class.
TVantrelInventory* TVantrelInventoryCollectablesCollection::GetInventory() const {
    return FInventory ? FInventory : TVantrelInventoryCollectablesBase::GetInventory();
}

// The result is a separate array of pointers, so callers can move items between collections while
// walking it. ForgetTemplate walks its collections this way.
TVantrelInventoryCollectableArray TVantrelInventoryCollectablesCollection::ToArray() const {
    return FindAll([](const TVantrelInventoryCollectable*) { return true; });
}

// TVantrelInventoryLoadingCache

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryLoadingCache, "Vantrel.Utils.Inventory") {}

// Looks up a template by id through an index that grows with the collection. If 3 templates were
// indexed on the last call and 5 exist now, FIndexed goes from 3 to 5 and only positions 3 and 4
// are visited. This holds only while templates are appended and not removed or reordered during
// the load.
TVantrelInventoryItemTemplate* TVantrelInventoryLoadingCache::FindTemplate(const std::string& AId) const {
    if (!FInventory)
        return nullptr;
    std::scoped_lock lock(FMonitor);
    // Templates get their id as they are read and keep it: each is indexed once, the first of an
    // id winning as in the inventory's own look-up, so a large file is not scanned per reference.
    TVantrelInventoryItemCollection* templates = FInventory->ItemTemplates();
    for (; FIndexed < templates->Count(); ++FIndexed) {
        TVantrelInventoryItemTemplate* item = templates->Items(FIndexed);
        if (!FIndex.ContainsKey(item->Id()))
            FIndex.Add(item->Id(), item);
    }
    // The look-up may run twice, first with the id as written and then with its typed text. Find
    // yields a pointer to the stored value, so a missing key has to be turned into a null template
    // before it is dereferenced.
    return FindByReference(AId, [this](const std::string& AKey) {
        TVantrelInventoryItemTemplate* const* found = FIndex.Find(AKey);
        return found ? *found : nullptr;
    });
}

// Remembers that AObject wants the template AId; the link is made in Resolve. One id is kept per
// object, a later call replacing the earlier one, and the object must stay alive until Resolve has
// run.
void TVantrelInventoryLoadingCache::AddReference(TObject* AObject, const std::string& AId) {
    std::scoped_lock lock(FMonitor);
    FReferences.AddOrSetValue(AObject, AId);
}

// Upgrades and downgrades have maps of their own because one template may have both, and a single
// map keyed by the object could keep only one id for it.
void TVantrelInventoryLoadingCache::AddUpgrade(TVantrelInventoryItemTemplate* ATemplate,
                                               const std::string& AId) {
    std::scoped_lock lock(FMonitor);
    FUpgrade.AddOrSetValue(ATemplate, AId);
}

void TVantrelInventoryLoadingCache::AddDowngrade(TVantrelInventoryItemTemplate* ATemplate,
                                                 const std::string& AId) {
    std::scoped_lock lock(FMonitor);
    FDowngrade.AddOrSetValue(ATemplate, AId);
}

// Links the recorded references once all templates are loaded, so an element may name a template
// that comes later in the file. An id that finds nothing is passed over without an error and its
// object stays as it was read.
void TVantrelInventoryLoadingCache::Resolve() {
    std::scoped_lock lock(FMonitor);
    for (const auto& [object, id] : FReferences) {
        TVantrelInventoryItemTemplate* found = FindTemplate(id);
        if (!found)
            continue;
        // The key is a plain object, so its actual class decides which setter is used; an object
        // of neither class is left alone.
        if (auto* item = dynamic_cast<TVantrelInventoryCollectable*>(object))
            item->SetTemplate(found);
        else if (auto* entry = dynamic_cast<TVantrelInventoryIngredient*>(object))
            entry->SetTemplate(found);
    }
    for (const auto& [item, id] : FUpgrade)
        if (TVantrelInventoryItemTemplate* found = FindTemplate(id))
            item->SetUpgradeItem(found);
    for (const auto& [item, id] : FDowngrade)
        if (TVantrelInventoryItemTemplate* found = FindTemplate(id))
            item->SetDowngradeItem(found);
}

// TVantrelInventory

TVantrelInventory::TVantrelInventory(TComponent* AOwner) : TComponent(AOwner) {
    // Every collection gets this inventory as its owner, which is how GetInventory on a collection
    // finds its way back here.
    FItemTemplates = CreateOwned<TVantrelInventoryItemCollection>(this);
    FGroups = CreateOwned<TVantrelInventoryGroupCollection>(this);
    FManufacturers = CreateOwned<TVantrelInventoryManufacturerCollection>(this);
    FCollectedItems = CreateOwned<TVantrelInventoryCollectablesCollection>(this);
    FDroppedItems = CreateOwned<TVantrelInventoryCollectablesCollection>(this);
    FVisualItems = CreateOwned<TVantrelInventoryVisualItemCollection>(this);
}

// All collections are emptied while all of them still exist, and only then released, so an item
// going away from one can still reach the others. FClearing stays set to the end, which makes
// ForgetTemplate and ForgetGroup return at once instead of walking collections that are being
// taken apart.
TVantrelInventory::~TVantrelInventory() {
    std::scoped_lock lock(FMonitor);
    FDestroying = true;
    FClearing = true;
    // Emptied before they go: a process's last notification may still look into the inventory.
    FManufacturers->Clear();
    FCollectedItems->Clear();
    FDroppedItems->Clear();
    FItemTemplates->Clear();
    FGroups->Clear();
    FVisualItems->Clear();
    FManufacturers.reset();
    FCollectedItems.reset();
    FDroppedItems.reset();
    FItemTemplates.reset();
    FGroups.reset();
    FVisualItems.reset();
    for (auto& list : FImageLists)
        list.reset();
}

// Like the setters after it, this assigns the contents into the collection the inventory already
// owns; the collection object itself is not replaced, so pointers to it stay valid.
void TVantrelInventory::SetItemTemplates(const TVantrelInventoryItemCollection* AValue) {
    FItemTemplates->Assign(AValue);
}

void TVantrelInventory::SetGroups(const TVantrelInventoryGroupCollection* AValue) {
    FGroups->Assign(AValue);
}

void TVantrelInventory::SetManufacturers(const TVantrelInventoryManufacturerCollection* AValue) {
    FManufacturers->Assign(AValue);
}

void TVantrelInventory::SetCollectedItems(const TVantrelInventoryCollectablesCollection* AValue) {
    FCollectedItems->Assign(AValue);
}

// The image lists are built from the visual items, so each level is marked for rebuilding after
// the new contents are in.
void TVantrelInventory::SetVisualItems(const TVantrelInventoryVisualItemCollection* AValue) {
    FVisualItems->Assign(AValue);
    SetImageListsModified();
}

TVantrelInventoryItemTemplate* TVantrelInventory::AddItemTemplate(const std::string& ATemplateId) {
    std::scoped_lock lock(FMonitor);
    return FItemTemplates->AddWithId(ATemplateId);
}

TVantrelInventoryItemTemplate* TVantrelInventory::FindItemTemplate(const std::string& ATemplateId) const {
    std::scoped_lock lock(FMonitor);
    return FItemTemplates->FindById(ATemplateId);
}

// An unknown id gives a null template, which the overload below ignores.
void TVantrelInventory::RemoveItemTemplate(const std::string& ATemplateId) {
    std::scoped_lock lock(FMonitor);
    RemoveItemTemplate(FindItemTemplate(ATemplateId));
}

// The order matters. Collected items are found by their template pointer, so they must be moved to
// the dropped items before ForgetTemplate sets that pointer to null; the other way round they
// would stay collected with no template. The template is detached last, when the inventory's own
// links to it are gone.
void TVantrelInventory::RemoveItemTemplate(TVantrelInventoryItemTemplate* ATemplate) {
    if (!ATemplate)
        return;
    std::scoped_lock lock(FMonitor);
    DropCollectedItem(ATemplate, true);
    ForgetTemplate(ATemplate);
    FItemTemplates->Detach(ATemplate);
}

// Removes the links to ATemplate from manufacturers, the items inside their processes, the
// dependencies and upgrade or downgrade links of other templates, and both collected and dropped
// items. A new place that stores a template pointer has to be added here, or it would keep
// pointing at a removed template.
void TVantrelInventory::ForgetTemplate(const TVantrelInventoryItemTemplate* ATemplate) {
    std::scoped_lock lock(FMonitor);
    // While everything is being cleared the holders of these links go as well, so unlinking each
    // template one by one would be wasted work.
    if (FClearing)
        return;
    for (int i = 0; i < FManufacturers->Count(); ++i) {
        TVantrelInventoryManufacturer* manufacturer = FManufacturers->Items(i);
        manufacturer->RemoveTemplate(ATemplate);
        for (int p = 0; p < manufacturer->ProcessCount(); ++p)
            for (TVantrelInventoryCollectable* item : manufacturer->Processes(p)->Collectables()->ToArray())
                if (item->Template() == ATemplate)
                    item->SetTemplate(nullptr);
    }
    for (int i = 0; i < FItemTemplates->Count(); ++i) {
        TVantrelInventoryItemTemplate* item = FItemTemplates->Items(i);
        item->RemoveDependency(ATemplate);
        if (item->UpgradeItem() == ATemplate)
            item->SetUpgradeItem(nullptr);
        if (item->DowngradeItem() == ATemplate)
            item->SetDowngradeItem(nullptr);
    }
    for (auto* collection : {FCollectedItems.get(), FDroppedItems.get()})
        for (TVantrelInventoryCollectable* item : collection->ToArray())
            if (item->Template() == ATemplate)
                item->SetTemplate(nullptr);
}

// Templates of the group stay in the inventory and merely lose their group, and with it the
// group's limit and its enabled switch in IsCollectable.
void TVantrelInventory::ForgetGroup(const TVantrelInventoryGroup* AGroup) {
    std::scoped_lock lock(FMonitor);
    if (FClearing)
        return;
    for (int i = 0; i < FItemTemplates->Count(); ++i)
        if (FItemTemplates->Items(i)->Group() == AGroup)
            FItemTemplates->Items(i)->SetGroup(nullptr);
}

TVantrelInventoryGroup* TVantrelInventory::AddGroup(const std::string& AGroupId) {
    std::scoped_lock lock(FMonitor);
    return FGroups->AddWithId(AGroupId);
}

TVantrelInventoryGroup* TVantrelInventory::FindGroup(const std::string& AGroupId) const {
    std::scoped_lock lock(FMonitor);
    return FGroups->FindById(AGroupId);
}

void TVantrelInventory::RemoveGroup(const std::string& AGroupId) {
    std::scoped_lock lock(FMonitor);
    RemoveGroup(FindGroup(AGroupId));
}

// Templates let go of the group before it is detached, so none is left pointing to it.
void TVantrelInventory::RemoveGroup(TVantrelInventoryGroup* AGroup) {
    if (!AGroup)
        return;
    std::scoped_lock lock(FMonitor);
    ForgetGroup(AGroup);
    FGroups->Detach(AGroup);
}

TVantrelInventoryManufacturer* TVantrelInventory::AddManufacturer(const std::string& AManId) {
    std::scoped_lock lock(FMonitor);
    return FManufacturers->AddWithId(AManId);
}

TVantrelInventoryManufacturer* TVantrelInventory::FindManufacturer(const std::string& AId) const {
    std::scoped_lock lock(FMonitor);
    return FManufacturers->FindById(AId);
}

void TVantrelInventory::RemoveManufacturer(const std::string& AManId) {
    std::scoped_lock lock(FMonitor);
    RemoveManufacturer(FindManufacturer(AManId));
}

void TVantrelInventory::RemoveManufacturer(TVantrelInventoryManufacturer* AMan) {
    std::scoped_lock lock(FMonitor);
    FManufacturers->Detach(AMan);
}

// Adds the item at the end and then moves it to AIndex; a negative AIndex leaves it last. The
// position matters because GetImageList creates its images in this order.
TVantrelInventoryVisualItem* TVantrelInventory::AddVisualItem(int AIndex, const std::string& AName,
                                                              const std::string& ALOD0,
                                                              const std::string& ALOD1,
                                                              const std::string& ALOD2,
                                                              const std::string& AModelFile) {
    std::scoped_lock lock(FMonitor);
    SetImageListsModified();
    TVantrelInventoryVisualItem* item = FVisualItems->Add();
    item->SetDisplayName(AName);
    item->SetImageLOD0(ALOD0);
    item->SetImageLOD1(ALOD1);
    item->SetImageLOD2(ALOD2);
    item->SetModelFile(AModelFile);
    if (AIndex >= 0)
        item->SetIndex(AIndex);
    return item;
}

// The image lists are marked as modified even when no item has that name, which costs a rebuild at
// the next request but does no other harm.
void TVantrelInventory::RemoveVisualItem(const std::string& AName) {
    std::scoped_lock lock(FMonitor);
    SetImageListsModified();
    Free(GetVisualItemByName(AName));
}

void TVantrelInventory::ClearVisualItems() {
    std::scoped_lock lock(FMonitor);
    SetImageListsModified();
    FVisualItems->Clear();
}

// Names are compared exactly, and with duplicates the first in collection order is returned,
// hiding the later ones.
TVantrelInventoryVisualItem* TVantrelInventory::GetVisualItemByName(const std::string& AName) const {
    std::scoped_lock lock(FMonitor);
    for (int i = 0; i < FVisualItems->Count(); ++i)
        if (FVisualItems->Items(i)->DisplayName() == AName)
            return FVisualItems->Items(i);
    return nullptr;
}

namespace {

// Collected items of a template (none for no template).
auto OfTemplate(const TVantrelInventoryItemTemplate* ATemplate) {
    return [ATemplate](const TVantrelInventoryCollectable* AItem) {
        return ATemplate && AItem->Template() == ATemplate;
    };
}

// The predicate keeps a reference to AId, so it must be used within the call that receives it and
// not stored. OfTemplate copies its pointer and has no such limit.
auto WithId(const std::string& AId) {
    return [&AId](const TVantrelInventoryCollectable* AItem) { return AItem->Id() == AId; };
}

} // namespace

TVantrelInventoryCollectableArray TVantrelInventory::FindCollectedItems(const std::string& AId) const {
    std::scoped_lock lock(FMonitor);
    return FCollectedItems->FindAll(WithId(AId));
}

TVantrelInventoryCollectableArray
TVantrelInventory::FindCollectedItems(const TVantrelInventoryItemTemplate* ATemplate) const {
    std::scoped_lock lock(FMonitor);
    return FCollectedItems->FindAll(OfTemplate(ATemplate));
}

TVantrelInventoryCollectable* TVantrelInventory::FindFirstCollectedItem(const std::string& AId) const {
    std::scoped_lock lock(FMonitor);
    return FCollectedItems->FindById(AId);
}

TVantrelInventoryCollectable*
TVantrelInventory::FindFirstCollectedItem(const TVantrelInventoryItemTemplate* ATemplate) const {
    std::scoped_lock lock(FMonitor);
    return FCollectedItems->FindFirst(OfTemplate(ATemplate));
}

// Adds up the quantities of all collected entries of the template, while dropped items do not
// count: entries of 2 and 3 give 5. It takes no lock, so the caller must hold FMonitor. A null
// template would match entries without one, which is why IsCollectable rules null out beforehand.
int32_t TVantrelInventory::HeldQuantity(const TVantrelInventoryItemTemplate* ATemplate) const {
    int32_t held = 0;
    for (TCollectionItem* item : *FCollectedItems)
        if (auto* found = static_cast<TVantrelInventoryCollectable*>(item); found->Template() == ATemplate)
            held += found->Quantity();
    return held;
}

// FClearing is set so that ForgetTemplate and ForgetGroup do nothing during the clearing. It has
// to be reset on an exception too, or later removals of a template or group would leave links to
// it behind.
void TVantrelInventory::Clear() {
    std::scoped_lock lock(FMonitor);
    FClearing = true;
    try {
        FManufacturers->Clear();
        FCollectedItems->Clear();
        FItemTemplates->Clear();
        FGroups->Clear();
    } catch (...) {
        FClearing = false;
        throw;
    }
    FClearing = false;
    SetImageListsModified();
    FVisualItems->Clear();
}

std::string TVantrelInventory::GetCurrentLanguageName() const {
    return GetLanguageName(FLanguage);
}

// Copies by writing the inventory to memory and loading it into a new one, so the copy has exactly
// what SaveToStream writes: dropped items, the language and event handlers are not carried over.
// The copy gets the same owner component, and it is released to the caller only after the load
// succeeded. The cast is needed because SaveToStream is not const.
TVantrelInventory* TVantrelInventory::Clone() const {
    TBytesStream stream;
    const_cast<TVantrelInventory*>(this)->SaveToStream(stream);
    auto copy = CreateOwned<TVantrelInventory>(Owner());
    stream.SetPosition(0);
    copy->LoadFromStream(stream);
    return copy.release();
}

// Builds the document in memory and writes it in one go. The root is the xml declaration and the
// inventory element is its child, which is the shape LoadFromStream looks for; the section names
// here and there must stay the same.
void TVantrelInventory::SaveToStream(TStream& AStream) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlDocument document;
    document.setFormat(gVantrelInventoryFormat());
    auto* declaration = Create<TKw_XmlElement>(&document, nullptr, "", "xml");
    declaration->setKind(kwDocument);
    document.setRoot(declaration);
    declaration->addAttribute("version", std::string("1.0"));
    declaration->addAttribute("encoding", std::string("UTF-8"));
    TKw_XmlElement* inventory = NewChildElement(declaration, "inventory");
    // Only the folder of the loaded file is written, and an empty text if there is none. On
    // loading, a non-empty value becomes FFileName, from which relative image files are found.
    inventory->addAttribute("path", FFileName.empty() ? std::string() : ExtractFilePath(FFileName));
    FVisualItems->ToXml(NewChildElement(inventory, "visual_items"));
    FGroups->ToXml(NewChildElement(inventory, "groups"));
    FItemTemplates->ToXml(NewChildElement(inventory, "templates"));
    FManufacturers->ToXml(NewChildElement(inventory, "manufacturers"));
    FCollectedItems->ToXml(NewChildElement(inventory, "items"));
    document.saveToStream(&AStream, true);
}

// The whole XML is produced in memory before the file is touched, so an exception while building
// it leaves an existing file as it was.
void TVantrelInventory::SaveToFile(const std::string& AFilename) {
    TBytesStream stream;
    SaveToStream(stream);
    WriteFileAtomically(AFilename, stream.Bytes().data(), stream.Bytes().size());
}

// The file is opened before anything changes, so a failure to open it leaves name and contents
// alone. The name is set before loading because a path attribute in the file may replace it.
void TVantrelInventory::LoadFromFile(const std::string& AFilename) {
    TFileStream stream(AFilename, fmOpenRead | fmShareDenyWrite);
    std::scoped_lock lock(FMonitor);
    FFileName = AFilename;
    LoadFromStream(stream);
}

// Replaces the contents with those of the stream, read from its start wherever it was positioned.
// The old contents are cleared before parsing, so an exception, such as for a missing inventory
// element, leaves them gone.
void TVantrelInventory::LoadFromStream(TStream& AStream) {
    Clear();
    std::scoped_lock lock(FMonitor);
    // Collects references while the sections are read. It stores ids as its own strings, so it can
    // outlive the document, which is destroyed at the end of the inner block.
    TVantrelInventoryLoadingCache cache(this);
    {
        TKw_XmlDocument document;
        document.setFormat(gVantrelInventoryFormat());
        AStream.SetPosition(0);
        document.loadFromStream(AStream);
        TKw_XmlElement* inventory = nullptr;
        if (auto* root = dynamic_cast<TKw_XmlElement*>(document.root()))
            inventory = root->find("inventory");
        if (!inventory)
            throw Exception("missing \"inventory\" tag in xml");
        if (const std::string path = inventory->getAttributeRaw("path"); !path.empty())
            FFileName = path;
        FVisualItems->FromXml(inventory->find("visual_items"), &cache);
        SetImageListsModified();
        // Groups come before templates, and templates before manufacturers and items, so each
        // section is read with the ones before it already in place. References that still cannot
        // be settled wait for Resolve.
        FGroups->FromXml(inventory->find("groups"), &cache);
        FItemTemplates->FromXml(inventory->find("templates"), &cache);
        FManufacturers->FromXml(inventory->find("manufacturers"), &cache);
        FCollectedItems->FromXml(inventory->find("items"), &cache);
    }
    cache.Resolve();
}

TVantrelInventoryCollectState TVantrelInventory::IsCollectable(const std::string& ATemplateId,
                                                               int32_t ACount) const {
    std::scoped_lock lock(FMonitor);
    return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

// Tells whether ACount more of the template may be collected, without changing anything. The
// checks run in a fixed order and the first that fails gives the result: NotFound, Disabled,
// QuantityExceeded, Missing. A negative count throws even when the template is null, since it is
// checked first.
TVantrelInventoryCollectState TVantrelInventory::IsCollectable(const TVantrelInventoryItemTemplate* ATemplate,
                                                               int32_t ACount) const {
    using enum TVantrelInventoryCollectState;
    CheckQuantity(ACount, "IsCollectable");
    std::scoped_lock lock(FMonitor);
    if (!ATemplate)
        return NotFound;
    if (!ATemplate->Enabled() || (ATemplate->Group() && !ATemplate->Group()->Enabled()))
        return Disabled;
    int32_t limit = ATemplate->MaxQuantity();
    // A group limit other than 0 can tighten the template's own: with 10 on the template and 5 on
    // the group, the limit is 5. It is compared with what is held of this template alone, not of
    // the whole group.
    if (ATemplate->Group() && ATemplate->Group()->MaxQuantity() != 0)
        limit = std::min(ATemplate->Group()->MaxQuantity(), ATemplate->MaxQuantity());
    int32_t held = 0;
    // Collect keeps adding to the first entry of a pooled template, so that entry holds the
    // quantity; other templates get an entry per collection and have to be summed.
    if (ATemplate->IsPooled()) {
        if (const TVantrelInventoryCollectable* first = FindFirstCollectedItem(ATemplate))
            held = first->Quantity();
    } else {
        held = HeldQuantity(ATemplate);
    }
    // A limit of 0 means no limit. With a limit of 10 and 8 held, 2 more make 10 and pass, while 3
    // make 11 and are refused. The sum is done in 64 bits because two large 32-bit quantities
    // could overflow and slip under the limit.
    if (limit > 0 && static_cast<int64_t>(held) + ACount > limit)
        return QuantityExceeded;
    // Dependencies must be held in full but are not used up by collecting. With 3 required and 2
    // held the result is Missing; entries whose template is null are skipped.
    for (const TVantrelInventoryIngredient* entry : ATemplate->Dependency())
        if (entry->Template() && HeldQuantity(entry->Template()) < entry->Quantity())
            return Missing;
    return Allowed;
}

// Collects one item and discards the state, so a null result does not tell why; the overloads with
// AState do.
TVantrelInventoryCollectable* TVantrelInventory::Collect(const std::string& ATemplateId) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventoryCollectState state;
    return Collect(FindItemTemplate(ATemplateId), 1, state);
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(TVantrelInventoryItemTemplate* ATemplate,
                                                         TVantrelInventoryCollectState& AState) {
    return Collect(ATemplate, 1, AState);
}

// Returns the entry that holds the items, or null with the reason in AState. Check and change
// happen under one lock, so no other thread using FMonitor can take up the remaining quantity in
// between.
TVantrelInventoryCollectable* TVantrelInventory::Collect(TVantrelInventoryItemTemplate* ATemplate,
                                                         int32_t ACount,
                                                         TVantrelInventoryCollectState& AState) {
    using enum TVantrelInventoryCollectState;
    CheckQuantity(ACount, "Collect");
    std::scoped_lock lock(FMonitor);
    AState = None;
    if (!ATemplate) {
        AState = NotFound;
        return nullptr;
    }
    AState = IsCollectable(ATemplate, ACount);
    if (AState != Allowed)
        return nullptr;
    TVantrelInventoryCollectable* item = ATemplate->IsPooled() ? FindFirstCollectedItem(ATemplate) : nullptr;
    // A pooled entry that exists already just grows and no notification is sent; only a new entry
    // reports cnAdded.
    if (item) {
        item->SetQuantity(item->Quantity() + ACount);
    } else {
        item = FCollectedItems->Add();
        item->SetTemplate(ATemplate);
        item->SetId(ATemplate->Id());
        item->SetQuantity(ACount);
        item->SetWeight(ATemplate->Weight());
        // Sent once the entry is filled in, so the handler sees its template, id, quantity and
        // weight.
        NotifyItem(item, cnAdded);
    }
    AState = Collected;
    return item;
}

void TVantrelInventory::NotifyItem(TVantrelInventoryCollectable* AItem, TCollectionNotification AAction) {
    if (OnItemNotify)
        OnItemNotify(this, AItem, AAction);
}

// Takes ACount from a pooled entry, or moves the whole entry to the dropped items when ACount is
// -1. Entries that are not pooled always move whole, whatever ACount says. An item that is null or
// not among the collected ones is ignored, so dropping the same item twice has no further effect.
void TVantrelInventory::DropCollectedItem(TVantrelInventoryCollectable* AItem, int32_t ACount) {
    if (ACount != -1)
        CheckQuantity(ACount, "DropCollectedItem");
    std::scoped_lock lock(FMonitor);
    if (!AItem || AItem->Collection() != FCollectedItems.get())
        return;
    const bool pooled = AItem->Template() && AItem->Template()->IsPooled();
    if (pooled && ACount != -1) {
        AItem->SetQuantity(AItem->Quantity() - ACount);
        // With 5 held, dropping 2 leaves 3: the entry stays collected and cnExtracted is sent.
        // Dropping all 5 leaves 0 and falls through to the removal below.
        if (AItem->Quantity() > 0) {
            NotifyItem(AItem, cnExtracted);
            return;
        }
    }
    // Sent before the move, so the handler still finds the item among the collected ones.
    NotifyItem(AItem, cnRemoved);
    AItem->SetCollection(FDroppedItems.get());
}

// Moves the first entry of the template, or all of them with ADropAll; a pooled entry goes with
// its full quantity. FindCollectedItems returns an array of its own, so moving entries out of the
// collection does not disturb the loop.
void TVantrelInventory::DropCollectedItem(const TVantrelInventoryItemTemplate* ATemplate, bool ADropAll) {
    std::scoped_lock lock(FMonitor);
    for (TVantrelInventoryCollectable* item : FindCollectedItems(ATemplate)) {
        NotifyItem(item, cnRemoved);
        item->SetCollection(FDroppedItems.get());
        if (!ADropAll)
            break;
    }
}

void TVantrelInventory::DropCollectedItem(const std::string& ATemplateId, bool ADropAll) {
    std::scoped_lock lock(FMonitor);
    if (const TVantrelInventoryItemTemplate* found = FindItemTemplate(ATemplateId))
        DropCollectedItem(found, ADropAll);
}

// The first enabled manufacturer that accepts the list wins, so the order of the collection
// decides when several would fit.
TVantrelInventoryManufacturer*
TVantrelInventory::GetSuitableManufacturer(const TVantrelInventoryCollectableArray& AItemList) const {
    std::scoped_lock lock(FMonitor);
    for (int i = 0; i < FManufacturers->Count(); ++i)
        if (TVantrelInventoryManufacturer* man = FManufacturers->Items(i);
            man->Enabled() && man->Verify(AItemList))
            return man;
    return nullptr;
}

// Returns null rather than an empty list when nothing fits, so callers must test the pointer
// before using it.
std::unique_ptr<std::vector<TVantrelInventoryManufacturer*>>
TVantrelInventory::GetSuitableManufacturers(const TVantrelInventoryCollectableArray& AItemList) const {
    std::scoped_lock lock(FMonitor);
    auto list = std::make_unique<std::vector<TVantrelInventoryManufacturer*>>();
    for (int i = 0; i < FManufacturers->Count(); ++i)
        if (TVantrelInventoryManufacturer* man = FManufacturers->Items(i);
            man->Enabled() && man->Verify(AItemList))
            list->push_back(man);
    if (list->empty())
        return nullptr;
    return list;
}

TVantrelInventoryManufacturingProcess*
TVantrelInventory::Manufacture(const TVantrelInventoryCollectableArray& AItemList) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventoryManufacturer* manufacturer = GetSuitableManufacturer(AItemList);
    return manufacturer ? DoManufactureUnverified(manufacturer, AItemList) : nullptr;
}

TVantrelInventoryManufacturingProcess*
TVantrelInventory::Manufacture(TVantrelInventoryManufacturer* AManufacturer,
                               const TVantrelInventoryCollectableArray& AItemList) {
    std::scoped_lock lock(FMonitor);
    if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItemList))
        return nullptr;
    return DoManufactureUnverified(AManufacturer, AItemList);
}

// Starts without asking Enabled or Verify, so it is meant for callers that have done so. It still
// rejects an empty list, which the overload choosing its own manufacturer relies on.
TVantrelInventoryManufacturingProcess*
TVantrelInventory::DoManufactureUnverified(TVantrelInventoryManufacturer* AManufacturer,
                                           const TVantrelInventoryCollectableArray& AItemList) {
    if (!AManufacturer || AItemList.empty())
        return nullptr;
    return AManufacturer->Start(AItemList);
}

TVantrelInventoryManufacturingProcess* TVantrelInventory::Upgrade(TVantrelInventoryCollectable* AItem) {
    if (!AItem || !AItem->IsUpgradable())
        return nullptr;
    return StartConversion(AItem, true);
}

TVantrelInventoryManufacturingProcess* TVantrelInventory::Downgrade(TVantrelInventoryCollectable* AItem) {
    if (!AItem || !AItem->IsDowngradable())
        return nullptr;
    return StartConversion(AItem, false);
}

// Runs an upgrade or downgrade as an ordinary manufacturing process with one ingredient and one
// result. The item's template is used without a test, so callers must have checked IsUpgradable or
// IsDowngradable first.
TVantrelInventoryManufacturingProcess* TVantrelInventory::StartConversion(TVantrelInventoryCollectable* AItem,
                                                                          bool AUpgrade) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventoryItemTemplate* from = AItem->Template();
    // The id ties the manufacturer to template and direction: a template "sword" gives
    // "sword-Upgrade". It is created on first use and found again later. It stays among the
    // manufacturers, so it is saved with them and GetSuitableManufacturer considers it too.
    const std::string id = from->Id() + (AUpgrade ? "-Upgrade" : "-Downgrade");
    TVantrelInventoryManufacturer* manufacturer = FindManufacturer(id);
    if (!manufacturer) {
        manufacturer = AddManufacturer(id);
        manufacturer->SetKind(AUpgrade ? TManufacturingProcessKind::Upgrading
                                       : TManufacturingProcessKind::Downgrading);
        manufacturer->AddIngredient(from, 1);
        manufacturer->AddResultItem(AUpgrade ? from->UpgradeItem() : from->DowngradeItem(), 1);
    }
    return manufacturer->Start(TVantrelInventoryCollectableArray(1, AItem));
}

void TVantrelInventory::SetImageListsModified() {
    FImageListsModified.fill(true);
}

void TVantrelInventory::UnsetImageListsModified() {
    FImageListsModified.fill(false);
}

// Levels run from 0 to LODCount - 1; an index outside is ignored here and when unsetting, and
// ImageListModified reports false for it.
void TVantrelInventory::SetImageListModified(int AIndex) {
    if (AIndex >= 0 && AIndex < LODCount)
        FImageListsModified[static_cast<size_t>(AIndex)] = true;
}

void TVantrelInventory::UnsetImageListModified(int AIndex) {
    if (AIndex >= 0 && AIndex < LODCount)
        FImageListsModified[static_cast<size_t>(AIndex)] = false;
}

bool TVantrelInventory::ImageListModified(int AIndex) const {
    return AIndex >= 0 && AIndex < LODCount && FImageListsModified[static_cast<size_t>(AIndex)];
}

// Returns the image list of one detail level, building it on first use or after a change. The
// inventory keeps ownership, and a rebuild replaces the list object, so callers should ask again
// rather than keep the pointer.
TImageList* TVantrelInventory::GetImageList(int AIndex) {
    if (AIndex < 0 || AIndex >= LODCount)
        return nullptr;
    const auto level = static_cast<size_t>(AIndex);
    if (FImageLists[level] && !FImageListsModified[level])
        return FImageLists[level].get();
    if (FImageLists[level])
        FImageLists[level]->ClearCache();
    FImageLists[level] = CreateOwned<TImageList>();
    TImageList* list = FImageLists[level].get();
    const TPoint size = FVisualItems->GetImageLODSize(AIndex);
    for (int i = 0; i < FVisualItems->Count(); ++i) {
        TVantrelInventoryVisualItem* item = FVisualItems->Items(i);
        // Each visual item gets one source and one destination, even if its picture cannot be
        // loaded, so an image's position in the list equals the item's index.
        TImageListSource* source = list->AddSource(item->DisplayName(), size.X, size.Y);
        TBitmap* bitmap = source->AddBitmap();
        bitmap->SetSize(std::max(size.X, 0), std::max(size.Y, 0));
        LoadPicture(AIndex, i, item, bitmap, size);
        list->AddDestination().push_back({item->DisplayName(), TRect::Create(0, 0, size.X, size.Y)});
    }
    // Cleared only after the loop, so if loading a picture throws, the level remains marked and
    // the next call builds it again.
    FImageListsModified[level] = false;
    return list;
}

void TVantrelInventory::LoadPicture(int AIndex, int AItemIndex, TVantrelInventoryVisualItem* AItem,
                                    TBitmap* ABitmap, const TPoint& ASize) {
    std::string file = AItem->GetResource(AIndex);
    // A handler takes over completely: no file is searched for and the bitmap is not resized
    // afterwards, so fitting it to the level's size is up to the handler.
    if (OnLoadResource) {
        OnLoadResource(this, AIndex, file, AItem, ABitmap);
        return;
    }
    // Loading may change the bitmap's size to that of the file, so it is scaled back to the
    // level's size; without a positive width and height the picture keeps its own.
    const auto load = [&](const std::string& AFile) {
        ABitmap->LoadFromFile(AFile);
        if (ASize.X > 0 && ASize.Y > 0)
            ABitmap->Resize(ASize.X, ASize.Y);
    };
    if (!file.empty() && FileExists(file)) {
        load(file);
        return;
    }
    // Second try, relative to the folder of the inventory file: with "maps/inv.xml" loaded,
    // "img/a.png" becomes "maps/img/a.png".
    if (!FFileName.empty()) {
        file = IncludeTrailingPathDelimiter(ExtractFilePath(FFileName)) + file;
        if (FileExists(file)) {
            load(file);
            return;
        }
    }
    // A missing picture is only logged; the bitmap stays as GetImageList sized it and the
    // remaining items are still processed.
    Log::d(Format("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {AIndex, AItemIndex, file}));
}

// Class tables

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryCustomCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryItemCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryGroupCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryManufacturerCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryCollectablesCollection, "Vantrel.Utils.Inventory") {}

// Called once the component has been read from its form, when all templates exist. The ingredient
// lists of templates and manufacturers then bind their pending entries against this inventory, the
// counterpart of Resolve for XML loading.
void TVantrelInventory::Loaded() {
    TComponent::Loaded();
    std::scoped_lock lock(FMonitor);
    for (int i = 0; i < FItemTemplates->Count(); ++i)
        FItemTemplates->Items(i)->Dependency().BindPending(this);
    for (int i = 0; i < FManufacturers->Count(); ++i) {
        TVantrelInventoryManufacturer* manufacturer = FManufacturers->Items(i);
        manufacturer->Ingredients().BindPending(this);
        manufacturer->Dependency().BindPending(this);
        manufacturer->ResultItems().BindPending(this);
    }
}

PLATFORM_IMPLEMENT_CLASS(TVantrelInventory, "Vantrel.Utils.Inventory") {
    // The collections are registered with a getter and no setter, so through this table they are
    // reached as the objects the inventory already owns; Language alone can be set as a value.
    c.Property("ItemTemplates", &TVantrelInventory::ItemTemplates, nullptr);
    c.Property("Groups", &TVantrelInventory::Groups, nullptr);
    c.Property("Manufacturers", &TVantrelInventory::Manufacturers, nullptr);
    c.Property("CollectedItems", &TVantrelInventory::CollectedItems, nullptr);
    c.Property("VisualItems", &TVantrelInventory::VisualItems, nullptr);
    c.Property("Language", &TVantrelInventory::Language, &TVantrelInventory::SetLanguage, 0);
}

namespace {

// Stored by the name of the form's handler; once, beside the class's table.
const bool GInventoryFormEvents = [] {
    RegisterFormEvent("OnItemNotify", &TVantrelInventory::OnItemNotify);
    RegisterFormEvent("OnAddManufacturing", &TVantrelInventory::OnAddManufacturing);
    RegisterFormEvent("OnLoadResource", &TVantrelInventory::OnLoadResource);
    return true;
}();

} // namespace

} // namespace Vantrel
