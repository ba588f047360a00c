// The catalogue's entries: names, parameters and ingredient lists, items, templates, collected
// items, groups and visual items, with their XML.
#include "lib/gameplay/Vantrel.Utils.Inventory.h"

#include "lib/gameplay/Vantrel.Utils.Inventory.Xml.h"
#include "platform/objects/Platform.Streaming.h"

#include <algorithm>
#include <mutex>

using namespace Platform;

namespace Vantrel {

using namespace InventoryXml;

// TVantrelInventoryLanguageMap

void TVantrelInventoryLanguageMap::ToXml(TKw_XmlElement* AParent) {
    if (AParent)
        TVantrelLanguageMap::ToXml("", false, AParent);
}

// TVantrelInventoryParameters

void TVantrelInventoryParameters::ToXml(TKw_XmlElement* AParent) {
    if (!AParent)
        return;
    // The map's own monitor is held for the whole walk, so a thread that takes the same monitor
    // cannot add or remove a parameter while the iteration runs.
    std::scoped_lock lock(Monitor());
    for (const auto& [name, value] : *this) {
        auto* param = Create<TKw_XmlElement>(AParent->document(), AParent, "", "param");
        param->setAttributeRaw("id", name);
        param->setRawValue(value.ToString());
    }
}

// Replaces the content of the map instead of merging. Clearing comes before the null test, so
// ReadParams can pass on a missing "params" element and the item ends up with no parameters.
void TVantrelInventoryParameters::FromXml(TKw_XmlElement* ANode) {
    std::scoped_lock lock(Monitor());
    Clear();
    if (!ANode || !ANode->nodes())
        return;
    for (const TKw_XmlElement* child : *ANode->nodes()) {
        if (child->name() != "param" || !child->findAttribute("id"))
            continue;
        std::string id;
        child->getAttribute("id", id);
        TValue value = ElementTextToValue(child);
        // Add-or-set accepts a repeated id: with two "param" elements of id "size" holding 1 and
        // 2, the map ends with 2.
        AddOrSetValue(id, std::move(value));
    }
}

// TVantrelInventoryIngredient

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryIngredient, "Vantrel.Utils.Inventory") {}

void TVantrelInventoryIngredient::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewChildElement(AParent, "in");
    if (FTemplate)
        element->addAttribute("template", FTemplate->Id());
    element->addAttribute("quantity", FQuantity);
}

// Reads one entry, binding the template at once when the cache knows it already. A null node
// changes nothing, and without a cache the template stays as it was and just the quantity is read.
void TVantrelInventoryIngredient::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
    if (!ANode)
        return;
    std::string id;
    if (ReadReference(ANode, "template", id) && ACache) {
        FTemplate = ACache->FindTemplate(id);
        // An entry may name a template that comes later in the file. The cache is then given this
        // object and the id, so the entry has to stay alive until the cache has dealt with its
        // references.
        if (!FTemplate)
            ACache->AddReference(this, id);
    }
    FQuantity = ReadQuantity(ANode);
}

// TVantrelInventoryCustomIngredientList

TVantrelInventoryEntryNames TVantrelInventoryCustomIngredientList::Entries() const {
    std::scoped_lock lock(FMonitor);
    TVantrelInventoryEntryNames result;
    for (int i = 0; i < Count(); ++i) {
        const TVantrelInventoryIngredient* entry = Items(i);
        // An unbound entry reports the id it waits for, so names set before their templates exist
        // are not lost: after SetEntries with ("wood", 3) and no inventory, this returns ("wood",
        // 3) again.
        result.Entries.emplace_back(entry->Template() ? entry->Template()->Id() : entry->PendingTemplateId(),
                                    entry->Quantity());
    }
    return result;
}

// Replaces the list by ids and quantities. Entries start unbound and keep their ids; BindPending
// then looks the templates up, so ids the inventory does not know yet stay pending for a later
// call.
void TVantrelInventoryCustomIngredientList::SetEntries(const TVantrelInventoryEntryNames& AValue,
                                                       const TVantrelInventory* AInventory) {
    {
        std::scoped_lock lock(FMonitor);
        Clear();
        for (const auto& [id, quantity] : AValue.Entries) {
            auto* entry = Create<TVantrelInventoryIngredient>(nullptr, quantity);
            entry->FPendingTemplateId = id;
            Add(entry);
        }
    }
    BindPending(AInventory);
}

// Binds the entries that have an id but no template. It can be called repeatedly: bound entries
// are left as they are, and an id that is not found is kept for the next attempt. A null inventory
// makes it do nothing.
void TVantrelInventoryCustomIngredientList::BindPending(const TVantrelInventory* AInventory) {
    if (!AInventory)
        return;
    std::scoped_lock lock(FMonitor);
    for (int i = 0; i < Count(); ++i) {
        TVantrelInventoryIngredient* entry = Items(i);
        if (entry->Template() || entry->PendingTemplateId().empty())
            continue;
        if (TVantrelInventoryItemTemplate* found = AInventory->FindItemTemplate(entry->PendingTemplateId()))
            entry->SetTemplate(found);
    }
}

void TVantrelInventoryCustomIngredientList::Assign(const TVantrelInventoryCustomIngredientList* ASource) {
    std::scoped_lock lock(FMonitor);
    // Without this test, assigning a list to itself would empty it, as Clear below would hit the
    // source too. Assigning null does empty the list, because that test comes after Clear.
    if (ASource == this)
        return;
    Clear();
    if (!ASource)
        return;
    for (const TVantrelInventoryIngredient* entry : *ASource) {
        // The entry is copied but the template is shared by pointer. The pending id goes along
        // too, so a copied entry that is still unbound can be bound later by BindPending.
        auto* copy = Create<TVantrelInventoryIngredient>(entry->Template(), entry->Quantity());
        copy->FPendingTemplateId = entry->FPendingTemplateId;
        Add(copy);
    }
}

void TVantrelInventoryCustomIngredientList::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    for (TVantrelInventoryIngredient* entry : *this)
        entry->ToXml(AParent);
}

// Appends to what the list already holds and does not clear it. The manufacturer's FromXml relies
// on this when it reads a single "result" and a "results" element into the same list.
void TVantrelInventoryCustomIngredientList::FromXml(TKw_XmlElement* ANode,
                                                    TVantrelInventoryLoadingCache* ACache) {
    std::scoped_lock lock(FMonitor);
    if (!ANode || !ANode->nodes())
        return;
    for (TKw_XmlElement* child : *ANode->nodes()) {
        if (child->kind() != kwDefault)
            continue;
        // The zero is a placeholder that FromXml overwrites. The entry joins the list before it is
        // read, so it is already held there when FromXml hands its address to the cache.
        auto* entry = Create<TVantrelInventoryIngredient>(nullptr, 0);
        Add(entry);
        entry->FromXml(child, ACache);
    }
}

// Removes the entries bound to this template, duplicates included, by comparing pointers. Entries
// that are still pending hold no template, so they match a null argument and not a real one.
void TVantrelInventoryCustomIngredientList::RemoveTemplate(const TVantrelInventoryItemTemplate* ATemplate) {
    std::scoped_lock lock(FMonitor);
    // Walking down keeps the indexes still to be visited valid, because Delete shifts just the
    // later entries. For A, B, A it deletes index 2, keeps index 1, deletes index 0 and leaves B.
    for (int i = Count() - 1; i >= 0; --i)
        if (Items(i)->Template() == ATemplate)
            Delete(i);
}

TDictionary<std::string, int32_t> TVantrelInventoryCustomIngredientList::QuantitiesById() const {
    std::scoped_lock lock(FMonitor);
    TDictionary<std::string, int32_t> map;
    for (const TVantrelInventoryIngredient* entry : *this) {
        if (!entry->Template())
            continue;
        // Find returns a pointer into the map, so a repeated template adds to its sum: entries of
        // 2 and 3 for one id give 5.
        if (int32_t* sum = map.Find(entry->Template()->Id()))
            *sum += entry->Quantity();
        else
            map.Add(entry->Template()->Id(), entry->Quantity());
    }
    return map;
}

// TVantrelInventoryCustomItem

TVantrelInventoryCustomItem::TVantrelInventoryCustomItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FName(std::make_unique<TVantrelInventoryLanguageMap>()) {}

// The way from an item to its inventory leads through its collection. The result is null for an
// item outside a collection or in one of another class, and callers have to allow for that.
TVantrelInventory* TVantrelInventoryCustomItem::Inventory() const {
    const auto* collection = dynamic_cast<const TVantrelInventoryCustomCollection*>(Collection());
    return collection ? collection->GetInventory() : nullptr;
}

std::string TVantrelInventoryCustomItem::GetCurrentName() const {
    const TVantrelInventory* inventory = Inventory();
    const std::string code = inventory ? inventory->GetCurrentLanguageName() : GetLanguageName(0);
    // Find returns a pointer into the map, so the lock has to last until the text has been copied
    // into the result.
    std::scoped_lock lock(FName->Monitor());
    const std::string* text = FName->Find(code);
    // A language without a text gives an empty string, which the collectable's GetCurrentName
    // takes as the signal to ask its template.
    return text ? *text : std::string();
}

// Writes the part common to the item classes and returns the element, so that a ToXml in a derived
// class can add its own attributes and children to it. It takes no lock; the callers hold
// FMonitor.
TKw_XmlElement* TVantrelInventoryCustomItem::WriteElement(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewChildElement(AParent, GetIdentifier());
    element->addAttribute("id", FId);
    element->addAttribute("enabled", FEnabled);
    FName->ToXml(NewChildElement(element, "name"));
    return element;
}

// Counterpart of WriteElement. It dereferences ANode at once, so the FromXml methods test for null
// and take FMonitor before they call it.
void TVantrelInventoryCustomItem::ReadCommon(TKw_XmlElement* ANode) {
    FId = ANode->getAttribute("id");
    FEnabled = ReadBoolean(ANode, "enabled", false);
    // Without a "name" element the present texts are kept, unlike the parameters, which are
    // cleared when their element is missing.
    if (TKw_XmlElement* name = FindChild(ANode, "name"))
        FName->FromXml(name);
}

void TVantrelInventoryCustomItem::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    WriteElement(AParent);
}

void TVantrelInventoryCustomItem::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache*) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
}

// Last step of the chain of Assign methods: a derived class copies its own fields if the source
// has them and then calls up to here. A group assigned from a template therefore keeps its own
// limits and takes over the id, name, enabled state and data.
void TVantrelInventoryCustomItem::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TVantrelInventoryCustomItem*>(ASource);
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    std::scoped_lock lock(FMonitor);
    FId = source->FId;
    FName->Assign(source->FName.get());
    FEnabled = source->FEnabled;
    FData = source->FData;
}

void TVantrelInventoryCustomItem::DefineProperties(TFiler* AFiler) {
    TCollectionItem::DefineProperties(AFiler);
    DefineJsonMap(AFiler, "NameMap", *FName);
}

// TVantrelInventoryItem

TVantrelInventoryItem::TVantrelInventoryItem(TCollection* ACollection)
    : TVantrelInventoryCustomItem(ACollection), FParameters(std::make_unique<TVantrelInventoryParameters>()) {
}

void TVantrelInventoryItem::SetParameters(const TVantrelInventoryParameters* AValue) {
    FParameters->Assign(AValue);
}

void TVantrelInventoryItem::WriteParams(TKw_XmlElement* AElement) {
    FParameters->ToXml(NewChildElement(AElement, "params"));
}

void TVantrelInventoryItem::ReadParams(TKw_XmlElement* ANode) {
    FParameters->FromXml(FindChild(ANode, "params"));
}

void TVantrelInventoryItem::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = WriteElement(AParent);
    WriteParams(element);
}

void TVantrelInventoryItem::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache*) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
    ReadParams(ANode);
}

void TVantrelInventoryItem::Assign(const TPersistent* ASource) {
    if (const auto* source = dynamic_cast<const TVantrelInventoryItem*>(ASource))
        FParameters->Assign(source->FParameters.get());
    TVantrelInventoryCustomItem::Assign(ASource);
}

void TVantrelInventoryItem::DefineProperties(TFiler* AFiler) {
    TVantrelInventoryCustomItem::DefineProperties(AFiler);
    DefineJsonMap(AFiler, "ParameterMap", *FParameters);
}

// TVantrelInventoryItemTemplate

TVantrelInventoryItemTemplate::TVantrelInventoryItemTemplate(TCollection* ACollection)
    : TVantrelInventoryItem(ACollection), FDependency(std::make_unique<TVantrelInventoryDependencyList>()) {}

// Other items refer to this template by pointer, so the inventory is told while the object is
// still whole. It has to happen before the base class runs, as Inventory() depends on the item
// still being in its collection.
void TVantrelInventoryItemTemplate::BeforeDestruction() {
    if (TVantrelInventory* inventory = Inventory())
        inventory->ForgetTemplate(this);
    TVantrelInventoryItem::BeforeDestruction();
}

void TVantrelInventoryItemTemplate::SetDependency(const TVantrelInventoryDependencyList* AValue) {
    FDependency->Assign(AValue);
}

// Has the inventory collect this template. The result is null without an inventory or when Collect
// ends in a state other than Collected, so callers such as Produce have to test it.
TVantrelInventoryCollectable* TVantrelInventoryItemTemplate::Build() {
    std::scoped_lock lock(FMonitor);
    TVantrelInventory* inventory = Inventory();
    if (!inventory)
        return nullptr;
    TVantrelInventoryCollectState state;
    TVantrelInventoryCollectable* item = inventory->Collect(this, state);
    return state == TVantrelInventoryCollectState::Collected ? item : nullptr;
}

// Looks the id up and hands over to the overload. An unknown id or a missing inventory gives null,
// and the quantity is then not checked. Both overloads lock FMonitor, so it has to be a monitor
// that one thread can take twice.
TVantrelInventoryIngredient* TVantrelInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                          int32_t AQuantity) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventory* inventory = Inventory();
    TVantrelInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr;
    return found ? AddDependency(found, AQuantity) : nullptr;
}

TVantrelInventoryIngredient*
TVantrelInventoryItemTemplate::AddDependency(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
    // The quantity is tested before an entry exists. The manufacturer's AddEntry differs here: it
    // drops a quantity below 1 without reporting it.
    CheckQuantity(AQuantity, "AddDependency");
    std::scoped_lock lock(FMonitor);
    auto* entry = Create<TVantrelInventoryIngredient>(ATemplate, AQuantity);
    FDependency->Add(entry);
    return entry;
}

void TVantrelInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventory* inventory = Inventory();
    if (TVantrelInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr)
        RemoveDependency(found);
}

void TVantrelInventoryItemTemplate::RemoveDependency(const TVantrelInventoryItemTemplate* ATemplate) {
    std::scoped_lock lock(FMonitor);
    FDependency->RemoveTemplate(ATemplate);
}

void TVantrelInventoryItemTemplate::ClearDependencies() {
    std::scoped_lock lock(FMonitor);
    FDependency->Clear();
}

// References are written as ids and left out when null, which FromXml reads back as null. The
// dependencies get an element of their own, even when the list is empty.
void TVantrelInventoryItemTemplate::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = WriteElement(AParent);
    if (FGroup)
        element->addAttribute("group", FGroup->Id());
    element->addAttribute("max-quantity", FMaxQuantity);
    element->addAttribute("weight", FWeight);
    element->addAttribute("max-weight", FMaxWeight);
    element->addAttribute("is-pooled", FIsPooled);
    if (FUpgradeItem)
        element->addAttribute("upgrade-item", FUpgradeItem->Id());
    if (FDowngradeItem)
        element->addAttribute("downgrade-item", FDowngradeItem->Id());
    element->addAttribute("image-index", FImageIndex);
    WriteParams(element);
    FDependency->ToXml(NewChildElement(element, "dependencies"));
}

void TVantrelInventoryItemTemplate::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
    ReadParams(ANode);
    std::string id;
    // The group is looked up right away and is not handed to the cache when it is not found,
    // unlike upgrade and downgrade items. The groups therefore have to be in the inventory before
    // the templates are read.
    FGroup = nullptr;
    if (ReadReference(ANode, "group", id))
        if (TVantrelInventory* inventory = ACache ? ACache->Inventory() : Inventory())
            FGroup = FindByReference(
                id, [inventory](const std::string& AKey) { return inventory->FindGroup(AKey); });
    // The last argument applies when the attribute is missing, so an element without these
    // attributes gives image index -1, weights and maximum quantity of 0, and a pooled template.
    FImageIndex = ReadInteger(ANode, "image-index", -1);
    FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
    FIsPooled = ReadBoolean(ANode, "is-pooled", true);
    FMaxWeight = ReadFloat(ANode, "max-weight", 0);
    FWeight = ReadFloat(ANode, "weight", 0);
    if (TKw_XmlElement* dependencies = FindChild(ANode, "dependencies"))
        FDependency->FromXml(dependencies, ACache);
    // Both links are cleared before reading, so a missing attribute or a target that is not found
    // yet leaves null and not an old pointer.
    FUpgradeItem = nullptr;
    FDowngradeItem = nullptr;
    if (ReadReference(ANode, "upgrade-item", id) && ACache) {
        FUpgradeItem = ACache->FindTemplate(id);
        // The target may follow later in the file. If "sword1" names "sword2" and the latter has
        // not been read, FindTemplate gives null and the cache is handed the request. Upgrades and
        // downgrades are registered by separate calls, because the same id could be meant for
        // either link.
        if (!FUpgradeItem)
            ACache->AddUpgrade(this, id);
    }
    if (ReadReference(ANode, "downgrade-item", id) && ACache) {
        FDowngradeItem = ACache->FindTemplate(id);
        if (!FDowngradeItem)
            ACache->AddDowngrade(this, id);
    }
}

void TVantrelInventoryItemTemplate::Assign(const TPersistent* ASource) {
    if (const auto* source = dynamic_cast<const TVantrelInventoryItemTemplate*>(ASource)) {
        std::scoped_lock lock(FMonitor);
        FGroup = source->FGroup;
        FMaxQuantity = source->FMaxQuantity;
        FWeight = source->FWeight;
        FMaxWeight = source->FMaxWeight;
        FIsPooled = source->FIsPooled;
        FDependency->Assign(source->FDependency.get());
        FUpgradeItem = source->FUpgradeItem;
        FDowngradeItem = source->FDowngradeItem;
        FImageIndex = source->FImageIndex;
    }
    TVantrelInventoryItem::Assign(ASource);
}

// TVantrelInventoryCollectable

TVantrelInventoryCollectable::TVantrelInventoryCollectable(TCollection* ACollection)
    : TVantrelInventoryItem(ACollection) {}

// What counts is the target: the template has to name an upgrade item, and that item has to be
// enabled. The enabled state of this item and of its own template plays no part.
bool TVantrelInventoryCollectable::IsUpgradable() const {
    std::scoped_lock lock(FMonitor);
    return FTemplate && FTemplate->UpgradeItem() && FTemplate->UpgradeItem()->Enabled();
}

bool TVantrelInventoryCollectable::IsDowngradable() const {
    std::scoped_lock lock(FMonitor);
    return FTemplate && FTemplate->DowngradeItem() && FTemplate->DowngradeItem()->Enabled();
}

// The fallback works per language: an item with an English text alone shows the template's name
// while another language is current.
std::string TVantrelInventoryCollectable::GetCurrentName() const {
    std::string name = TVantrelInventoryItem::GetCurrentName();
    if (name.empty() && FTemplate)
        return FTemplate->GetCurrentName();
    return name;
}

void TVantrelInventoryCollectable::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = WriteElement(AParent);
    if (FTemplate)
        element->addAttribute("template", FTemplate->Id());
    element->addAttribute("quantity", FQuantity);
    element->addAttribute("weight", FWeight);
    WriteParams(element);
}

void TVantrelInventoryCollectable::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
    ReadParams(ANode);
    std::string id;
    FTemplate = nullptr;
    if (ReadReference(ANode, "template", id) && ACache) {
        FTemplate = ACache->FindTemplate(id);
        if (!FTemplate)
            ACache->AddReference(this, id);
    }
    FQuantity = ReadQuantity(ANode);
    FWeight = ReadFloat(ANode, "weight", 0);
}

// TVantrelInventoryGroup

TVantrelInventoryGroup::TVantrelInventoryGroup(TCollection* ACollection)
    : TVantrelInventoryCustomItem(ACollection) {}

void TVantrelInventoryGroup::BeforeDestruction() {
    if (TVantrelInventory* inventory = Inventory())
        inventory->ForgetGroup(this);
    TVantrelInventoryCustomItem::BeforeDestruction();
}

// Counts collected items and not their quantities: a pooled item with a quantity of 20 adds 1.
// Without an inventory the result is 0.
int TVantrelInventoryGroup::CountCollectables() const {
    std::scoped_lock lock(FMonitor);
    const TVantrelInventory* inventory = Inventory();
    if (!inventory)
        return 0;
    int count = 0;
    // ToArray gives an array to walk, so the loop does not iterate the live collection. Items
    // without a template belong to no group and are skipped.
    for (TVantrelInventoryCollectable* item : inventory->CollectedItems()->ToArray())
        if (item->Template() && item->Template()->Group() == this)
            ++count;
    return count;
}

void TVantrelInventoryGroup::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = WriteElement(AParent);
    element->addAttribute("max-quantity", FMaxQuantity);
    // Here the weight goes through a format with two decimals, so further decimals are lost in the
    // file; the template passes its max-weight on directly.
    element->addAttribute("max-weight", FormatFloat("0.00", FMaxWeight, gVantrelInventoryFormat()));
}

void TVantrelInventoryGroup::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache*) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
    FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
    FMaxWeight = ReadFloat(ANode, "max-weight", 0);
}

void TVantrelInventoryGroup::Assign(const TPersistent* ASource) {
    if (const auto* source = dynamic_cast<const TVantrelInventoryGroup*>(ASource)) {
        std::scoped_lock lock(FMonitor);
        FMaxQuantity = source->FMaxQuantity;
        FMaxWeight = source->FMaxWeight;
    }
    TVantrelInventoryCustomItem::Assign(ASource);
}

// TVantrelInventoryVisualItem

TVantrelInventoryVisualItem::TVantrelInventoryVisualItem(TCollection* ACollection)
    : TCollectionItem(ACollection) {}

void TVantrelInventoryVisualItem::SetDisplayName(const std::string& AValue) {
    FName = AValue;
    TCollectionItem::SetDisplayName(AValue);
}

std::string TVantrelInventoryVisualItem::GetResource(int AIndex) const {
    if (AIndex < 0 || AIndex >= static_cast<int>(FResources.size()))
        RaiseListIndexError(AIndex);
    return FResources[static_cast<size_t>(AIndex)];
}

void TVantrelInventoryVisualItem::SetResource(int AIndex, const std::string& AValue) {
    if (AIndex < 0 || AIndex >= static_cast<int>(FResources.size()))
        RaiseListIndexError(AIndex);
    FResources[static_cast<size_t>(AIndex)] = AValue;
}

void TVantrelInventoryVisualItem::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = NewChildElement(AParent, "view");
    element->addAttribute("id", FName);
    // VisualResourceTags runs parallel to FResources: the tag at position i names the resource at
    // i. Reordering one without the other would change what existing files mean, and a further
    // resource needs a further tag.
    for (size_t i = 0; i < FResources.size(); ++i)
        NewChildElement(element, VisualResourceTags[i])->setRawValue(FResources[i]);
}

void TVantrelInventoryVisualItem::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache*) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    FName = ANode->getAttribute("id");
    for (size_t i = 0; i < FResources.size(); ++i)
        if (const TKw_XmlElement* child = FindChild(ANode, VisualResourceTags[i]))
            FResources[i] = ElementText(child);
}

void TVantrelInventoryVisualItem::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TVantrelInventoryVisualItem*>(ASource);
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    std::scoped_lock lock(FMonitor);
    FName = source->FName;
    FResources = source->FResources;
}

// TVantrelInventoryVisualItemCollection

TVantrelInventoryVisualItemCollection::TVantrelInventoryVisualItemCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TVantrelInventoryVisualItem::StaticClass()) {}

// The cast holds because the constructor fixes the item class of the collection to
// TVantrelInventoryVisualItem.
TVantrelInventoryVisualItem* TVantrelInventoryVisualItemCollection::Items(int AIndex) const {
    return static_cast<TVantrelInventoryVisualItem*>(TCollection::Items(AIndex));
}

// A first size of {0, 0} marks a collection without sizes of its own, and the whole default table
// is then used. On a fresh collection, index 1 gives DefaultImageLODSizes[1]. Being const, this
// leaves the marker in place, whereas GetImageLODSize replaces it with the defaults.
TPoint TVantrelInventoryVisualItemCollection::ImageLODSizeOrDefault(int AIndex) const {
    if (AIndex < 0 || AIndex >= static_cast<int>(FImageLODSizes.size()))
        RaiseListIndexError(AIndex);
    const auto& sizes = FImageLODSizes[0] == TPoint{0, 0} ? DefaultImageLODSizes : FImageLODSizes;
    return sizes[static_cast<size_t>(AIndex)];
}

TPoint TVantrelInventoryVisualItemCollection::GetImageLODSize(int AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<int>(FImageLODSizes.size()))
        RaiseListIndexError(AIndex);
    if (FImageLODSizes[0] == TPoint{0, 0})
        FImageLODSizes = DefaultImageLODSizes;
    return FImageLODSizes[static_cast<size_t>(AIndex)];
}

void TVantrelInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue) {
    if (AIndex < 0 || AIndex >= static_cast<int>(FImageLODSizes.size()))
        RaiseListIndexError(AIndex);
    // The defaults are taken first: setting the second size of a fresh collection must not be
    // undone by the next read bringing back all three.
    if (FImageLODSizes[0] == TPoint{0, 0})
        FImageLODSizes = DefaultImageLODSizes;
    // The first size doubles as the marker, so storing {0, 0} at index 0 makes the collection
    // count as unset again.
    FImageLODSizes[static_cast<size_t>(AIndex)] = AValue;
}

void TVantrelInventoryVisualItemCollection::ToXml(TKw_XmlElement* AParent) {
    ItemsToXml<TVantrelInventoryVisualItem>(*this, FMonitor, AParent);
}

void TVantrelInventoryVisualItemCollection::FromXml(TKw_XmlElement* ANode,
                                                    TVantrelInventoryLoadingCache* ACache) {
    ItemsFromXml<TVantrelInventoryVisualItem>(*this, FMonitor, ANode, ACache);
}

// Class tables

// The name and parameter maps are kept in forms by "NameMap" and "ParameterMap"; the published
// maps read the same JSON text. The host's value is never stored.
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryCustomItem, "Vantrel.Utils.Inventory") {
    using I = TVantrelInventoryCustomItem;
    c.Property("Id", &I::Id, &I::SetId);
    c.Property("Enabled", &I::Enabled, &I::SetEnabled, true);
    c.Property(
         "Name", [](const I* AItem) { return JsonMapText(AItem->Name()); },
         [](I* AItem, const std::string& AValue) { SetJsonMapText(AItem->Name(), AValue); })
        .Stored(false);
    c.Property(
         "Data", [](const I* AItem) { return TVantrelFormValue{AItem->Data()}; },
         [](I* AItem, const TVantrelFormValue& AValue) { AItem->SetData(AValue.Value); })
        .Stored(false);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryItem, "Vantrel.Utils.Inventory") {
    c.Property(
         "Parameters", [](const TVantrelInventoryItem* AItem) { return JsonMapText(AItem->Parameters()); },
         [](TVantrelInventoryItem* AItem, const std::string& AValue) {
             SetJsonMapText(AItem->Parameters(), AValue);
         })
        .Stored(false);
}

// References to other items are published for the host but not written into forms: the XML file
// is where they are kept.
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryItemTemplate, "Vantrel.Utils.Inventory") {
    c.Property("Group", &TVantrelInventoryItemTemplate::Group, &TVantrelInventoryItemTemplate::SetGroup)
        .Stored(false);
    // The last argument is the default that a form leaves out. It has to agree with the initial
    // value of the field, or an omitted property would come back with a different value. The XML
    // reader has its own defaults, such as 0 for a missing "max-quantity".
    c.Property("MaxQuantity", &TVantrelInventoryItemTemplate::MaxQuantity,
               &TVantrelInventoryItemTemplate::SetMaxQuantity, 10);
    c.Property("Weight", &TVantrelInventoryItemTemplate::Weight, &TVantrelInventoryItemTemplate::SetWeight,
               0.5f);
    c.Property("MaxWeight", &TVantrelInventoryItemTemplate::MaxWeight,
               &TVantrelInventoryItemTemplate::SetMaxWeight, 5.0f);
    c.Property("IsPooled", &TVantrelInventoryItemTemplate::IsPooled,
               &TVantrelInventoryItemTemplate::SetIsPooled, true);
    c.Property("UpgradeItem", &TVantrelInventoryItemTemplate::UpgradeItem,
               &TVantrelInventoryItemTemplate::SetUpgradeItem)
        .Stored(false);
    c.Property("DowngradeItem", &TVantrelInventoryItemTemplate::DowngradeItem,
               &TVantrelInventoryItemTemplate::SetDowngradeItem)
        .Stored(false);
    c.Property("ImageIndex", &TVantrelInventoryItemTemplate::ImageIndex,
               &TVantrelInventoryItemTemplate::SetImageIndex, -1);
    // By template id; ids of templates read later are found when the inventory is loaded.
    c.Property(
        "Dependency",
        [](const TVantrelInventoryItemTemplate* AItem) { return AItem->Dependency().Entries(); },
        [](TVantrelInventoryItemTemplate* AItem, const TVantrelInventoryEntryNames& AValue) {
            AItem->Dependency().SetEntries(AValue, AItem->Inventory());
        },
        TVantrelInventoryEntryNames{});
}

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryCollectable, "Vantrel.Utils.Inventory") {
    c.Property("Template", &TVantrelInventoryCollectable::Template,
               &TVantrelInventoryCollectable::SetTemplate)
        .Stored(false);
    c.Property("Quantity", &TVantrelInventoryCollectable::Quantity,
               &TVantrelInventoryCollectable::SetQuantity, 1);
    c.Property("Weight", &TVantrelInventoryCollectable::Weight, &TVantrelInventoryCollectable::SetWeight,
               0.0f);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryGroup, "Vantrel.Utils.Inventory") {
    c.Property("MaxQuantity", &TVantrelInventoryGroup::MaxQuantity, &TVantrelInventoryGroup::SetMaxQuantity,
               0);
    c.Property("MaxWeight", &TVantrelInventoryGroup::MaxWeight, &TVantrelInventoryGroup::SetMaxWeight, 0.0f);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryVisualItem, "Vantrel.Utils.Inventory") {
    c.Property("DisplayName", &TVantrelInventoryVisualItem::DisplayName,
               &TVantrelInventoryVisualItem::SetDisplayName);
    c.Property("Index", &TVantrelInventoryVisualItem::GetIndex,
               &TVantrelInventoryVisualItem::SetIndexProperty)
        .Stored(false);
    c.Property("ImageLOD0", &TVantrelInventoryVisualItem::ImageLOD0,
               &TVantrelInventoryVisualItem::SetImageLOD0);
    c.Property("ImageLOD1", &TVantrelInventoryVisualItem::ImageLOD1,
               &TVantrelInventoryVisualItem::SetImageLOD1);
    c.Property("ImageLOD2", &TVantrelInventoryVisualItem::ImageLOD2,
               &TVantrelInventoryVisualItem::SetImageLOD2);
    c.Property("ModelFile", &TVantrelInventoryVisualItem::ModelFile,
               &TVantrelInventoryVisualItem::SetModelFile);
}

// The getters use the const ImageLODSizeOrDefault, so looking at a property does not store the
// defaults. When just ImageLOD1Size is set, SetImageLODSize fills the other two with defaults and
// a form gets the one size that differs.
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryVisualItemCollection, "Vantrel.Utils.Inventory") {
    using V = TVantrelInventoryVisualItemCollection;
    // Written only where they differ from the defaults, so that a collection without sizes of its
    // own stays a plain array of items in the file.
    c.Property(
        "ImageLOD0Size", [](const V* AList) { return TVantrelFormPoint{AList->ImageLODSizeOrDefault(0)}; },
        [](V* AList, const TVantrelFormPoint& AValue) { AList->SetImageLODSize(0, AValue.Value); },
        TVantrelFormPoint{V::DefaultImageLODSizes[0]});
    c.Property(
        "ImageLOD1Size", [](const V* AList) { return TVantrelFormPoint{AList->ImageLODSizeOrDefault(1)}; },
        [](V* AList, const TVantrelFormPoint& AValue) { AList->SetImageLODSize(1, AValue.Value); },
        TVantrelFormPoint{V::DefaultImageLODSizes[1]});
    c.Property(
        "ImageLOD2Size", [](const V* AList) { return TVantrelFormPoint{AList->ImageLODSizeOrDefault(2)}; },
        [](V* AList, const TVantrelFormPoint& AValue) { AList->SetImageLODSize(2, AValue.Value); },
        TVantrelFormPoint{V::DefaultImageLODSizes[2]});
}

} // namespace Vantrel

namespace Platform {

// Turns the entries into a JSON array in list order, repeated templates included, for example
// [{"Template":"wood","Quantity":2}].
std::unique_ptr<TJSONValue>
TJsonCodec<Vantrel::TVantrelInventoryEntryNames>::Write(const Vantrel::TVantrelInventoryEntryNames& AValue) {
    auto list = std::make_unique<TJSONArray>();
    for (const auto& [id, quantity] : AValue.Entries) {
        auto entry = std::make_unique<TJSONObject>();
        // An entry without an id leaves the member out, and Read turns the missing member back
        // into an empty id.
        if (!id.empty())
            entry->AddPair("Template", id);
        entry->AddPair("Quantity", std::make_unique<TJSONNumber>(static_cast<int64_t>(quantity)));
        list->Add(std::move(entry));
    }
    return list;
}

// Reads strictly: a wrong shape raises EPropertyError. The list is returned once the last entry
// has been read, so a bad entry does not lead to a partly filled result.
Vantrel::TVantrelInventoryEntryNames
TJsonCodec<Vantrel::TVantrelInventoryEntryNames>::Read(const TJSONValue& AJson) {
    const auto* list = dynamic_cast<const TJSONArray*>(&AJson);
    if (!list)
        throw EPropertyError("Invalid property value: expected a list of template entries");
    Vantrel::TVantrelInventoryEntryNames result;
    int index = 0;
    for (const auto& element : *list) {
        // The position in messages starts at 0, so a problem in the second element is reported as
        // "entry 1".
        const std::string at = "entry " + std::to_string(index++);
        const auto* entry = dynamic_cast<const TJSONObject*>(element.get());
        if (!entry)
            throw EPropertyError("Invalid property value: " + at + " is not an object");
        std::string id;
        int32_t quantity = 1;
        for (const auto& pair : *entry) {
            if (pair.Name() == "Template") {
                const auto* text = dynamic_cast<const TJSONString*>(pair.JsonValue());
                if (!text)
                    throw EPropertyError("Invalid property value: the template of " + at + " is not a text");
                id = text->Text();
            } else if (pair.Name() == "Quantity") {
                quantity = TJsonCodec<int32_t>::Read(*pair.JsonValue());
            } else {
                // Unknown members are refused, so a misspelt "Quantity" is reported and does not
                // quietly become 1, the value used when the member is missing.
                throw EPropertyError("Invalid property value: " + at + " has an unknown member " +
                                     pair.Name());
            }
        }
        result.Entries.emplace_back(std::move(id), quantity);
    }
    return result;
}

} // namespace Platform
