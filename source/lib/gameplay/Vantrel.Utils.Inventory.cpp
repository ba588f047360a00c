#include "lib/gameplay/Vantrel.Utils.Inventory.h"

#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <mutex>

using namespace Platform;

namespace Vantrel {

namespace {

TKw_XmlElement* NewElement(TKw_XmlElement* AParent, const std::string& AName) {
    return Create<TKw_XmlElement>(AParent->document(), AParent, "", AName);
}

int32_t ReadInteger(const TKw_XmlElement* ANode, const std::string& AName, int32_t ADefault) {
    int32_t value = ADefault;
    if (ANode->findAttribute(AName))
        ANode->getAttribute(AName, value);
    return value;
}

// A quantity read from a file: a negative one cannot be held and fails the read.
int32_t ReadQuantity(const TKw_XmlElement* ANode) {
    const int32_t value = ReadInteger(ANode, "quantity", 1);
    if (value < 0)
        throw EReadError("negative quantity " + std::to_string(value) + " in element \"" + ANode->name() +
                         "\"");
    return value;
}

// Quantities given to the operations are counts of items; a negative one is the caller's fault.
void CheckQuantity(int32_t AQuantity, const char* AOperation) {
    if (AQuantity < 0)
        throw EArgumentOutOfRangeException(std::string(AOperation) + ": negative quantity " +
                                           std::to_string(AQuantity));
}

float ReadFloat(const TKw_XmlElement* ANode, const std::string& AName, float ADefault) {
    float value = ADefault;
    if (ANode->findAttribute(AName))
        ANode->getAttribute(AName, value);
    return value;
}

bool ReadBoolean(const TKw_XmlElement* ANode, const std::string& AName, bool ADefault) {
    bool value = ADefault;
    if (ANode->findAttribute(AName))
        ANode->getAttribute(AName, value);
    return value;
}

// Reference attributes are read as written: an id such as 42 or true, which the typed form
// would refuse, must still name its template.
bool ReadReference(const TKw_XmlElement* ANode, const std::string& AName, std::string& AId) {
    if (!ANode->findAttribute(AName))
        return false;
    AId = ANode->getAttributeRaw(AName);
    return true;
}

// The first element child of that name, or null.
TKw_XmlElement* FindChild(const TKw_XmlElement* ANode, std::string_view AName) {
    return ANode ? ANode->find(AName) : nullptr;
}

// The raw text of the element (its own value, else its first text-bearing child's).
std::string ElementText(const TKw_XmlElement* ANode) {
    if (!ANode->getRawValue().empty() || !ANode->nodes())
        return ANode->getRawValue();
    for (const TKw_XmlElement* child : *ANode->nodes())
        if (child->kind() == kwData)
            return child->getRawValue();
    return ANode->getRawValue();
}

std::string EntriesText(const TVantrelInventoryCustomIngredientList& AList) {
    std::string text;
    for (const TVantrelInventoryIngredient* entry : AList) {
        if (!text.empty())
            text += " + ";
        text += entry->Template() ? entry->Template()->Id() : std::string(VANTREL_INVENTORY_UNKNOWN_TEMPLATE);
        text += "(" + std::to_string(entry->Quantity()) + ")";
    }
    return text;
}

// Ids are read in their typed text form (007 becomes 7) while references are read as written, so
// a reference that names nothing as written is tried in that text form too.
template <class TLookup> auto FindByReference(const std::string& AId, TLookup ALookup) {
    if (auto* found = ALookup(AId))
        return found;
    const TValue typed = TKw_XmlDocument::StringToValue(AId, gVantrelInventoryFormat());
    const std::string text = typed.IsEmpty() ? std::string() : typed.ToString();
    return text != AId ? ALookup(text) : nullptr;
}

constexpr std::array<const char*, 4> VisualResourceTags = {"image_lod_0", "image_lod_1", "image_lod_2",
                                                           "model_file"};

} // namespace

const TFormatSettings& gVantrelInventoryFormat() {
    static const TFormatSettings format = TFormatSettings::Create("en-US");
    return format;
}

// TVantrelInventoryLanguageMap

void TVantrelInventoryLanguageMap::ToXml(TKw_XmlElement* AParent) {
    if (AParent)
        TVantrelLanguageMap::ToXml("", false, AParent);
}

// TVantrelInventoryParameters

void TVantrelInventoryParameters::ToXml(TKw_XmlElement* AParent) {
    if (!AParent)
        return;
    std::scoped_lock lock(Monitor());
    for (const auto& [name, value] : *this) {
        auto* param = Create<TKw_XmlElement>(AParent->document(), AParent, "", "param");
        param->setAttributeRaw("id", name);
        param->setRawValue(value.ToString());
    }
}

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
        AddOrSetValue(id, std::move(value));
    }
}

// TVantrelInventoryIngredient

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryIngredient, "Vantrel.Utils.Inventory") {}

void TVantrelInventoryIngredient::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, "in");
    if (FTemplate)
        element->addAttribute("template", FTemplate->Id());
    element->addAttribute("quantity", FQuantity);
}

void TVantrelInventoryIngredient::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
    if (!ANode)
        return;
    std::string id;
    if (ReadReference(ANode, "template", id) && ACache) {
        FTemplate = ACache->FindTemplate(id);
        if (!FTemplate)
            ACache->AddReference(this, id);
    }
    FQuantity = ReadQuantity(ANode);
}

// TVantrelInventoryCustomIngredientList

void TVantrelInventoryCustomIngredientList::Assign(const TVantrelInventoryCustomIngredientList* ASource) {
    std::scoped_lock lock(FMonitor);
    if (ASource == this)
        return;
    Clear();
    if (!ASource)
        return;
    for (const TVantrelInventoryIngredient* entry : *ASource)
        Add(Create<TVantrelInventoryIngredient>(entry->Template(), entry->Quantity()));
}

void TVantrelInventoryCustomIngredientList::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    for (TVantrelInventoryIngredient* entry : *this)
        entry->ToXml(AParent);
}

void TVantrelInventoryCustomIngredientList::FromXml(TKw_XmlElement* ANode,
                                                    TVantrelInventoryLoadingCache* ACache) {
    std::scoped_lock lock(FMonitor);
    if (!ANode || !ANode->nodes())
        return;
    for (TKw_XmlElement* child : *ANode->nodes()) {
        if (child->kind() != kwDefault)
            continue;
        auto* entry = Create<TVantrelInventoryIngredient>(nullptr, 0);
        Add(entry);
        entry->FromXml(child, ACache);
    }
}

void TVantrelInventoryCustomIngredientList::RemoveTemplate(const TVantrelInventoryItemTemplate* ATemplate) {
    std::scoped_lock lock(FMonitor);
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

TVantrelInventory* TVantrelInventoryCustomItem::Inventory() const {
    const auto* collection = dynamic_cast<const TVantrelInventoryCustomCollection*>(Collection());
    return collection ? collection->GetInventory() : nullptr;
}

std::string TVantrelInventoryCustomItem::GetCurrentName() const {
    const TVantrelInventory* inventory = Inventory();
    const std::string code = inventory ? inventory->GetCurrentLanguageName() : GetLanguageName(0);
    std::scoped_lock lock(FName->Monitor());
    const std::string* text = FName->Find(code);
    return text ? *text : std::string();
}

TKw_XmlElement* TVantrelInventoryCustomItem::WriteElement(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, GetIdentifier());
    element->addAttribute("id", FId);
    element->addAttribute("enabled", FEnabled);
    return element;
}

void TVantrelInventoryCustomItem::ReadCommon(TKw_XmlElement* ANode) {
    FId = ANode->getAttribute("id");
    FEnabled = ReadBoolean(ANode, "enabled", false);
    if (TKw_XmlElement* name = FindChild(ANode, "name"))
        FName->FromXml(name);
}

void TVantrelInventoryCustomItem::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = WriteElement(AParent);
    FName->ToXml(NewElement(element, "name"));
}

void TVantrelInventoryCustomItem::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache*) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
}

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
    DefineJsonMap(
        AFiler, "NameMap", [this] { return FName->ToJSON()->ToJSON(); },
        [this](const TJSONValue* AJson) { FName->FromJSON(AJson); });
}

// TVantrelInventoryItem

TVantrelInventoryItem::TVantrelInventoryItem(TCollection* ACollection)
    : TVantrelInventoryCustomItem(ACollection), FParameters(std::make_unique<TVantrelInventoryParameters>()) {
}

void TVantrelInventoryItem::SetParameters(const TVantrelInventoryParameters* AValue) {
    FParameters->Assign(AValue);
}

void TVantrelInventoryItem::WriteParams(TKw_XmlElement* AElement) {
    FParameters->ToXml(NewElement(AElement, "params"));
}

void TVantrelInventoryItem::ReadParams(TKw_XmlElement* ANode) {
    FParameters->FromXml(FindChild(ANode, "params"));
}

void TVantrelInventoryItem::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = WriteElement(AParent);
    FName->ToXml(NewElement(element, "name"));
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
    DefineJsonMap(
        AFiler, "ParameterMap", [this] { return FParameters->ToJSON()->ToJSON(); },
        [this](const TJSONValue* AJson) { FParameters->FromJSON(AJson); });
}

// TVantrelInventoryItemTemplate

TVantrelInventoryItemTemplate::TVantrelInventoryItemTemplate(TCollection* ACollection)
    : TVantrelInventoryItem(ACollection), FDependency(std::make_unique<TVantrelInventoryDependencyList>()) {}

void TVantrelInventoryItemTemplate::BeforeDestruction() {
    if (TVantrelInventory* inventory = Inventory())
        inventory->ForgetTemplate(this);
    TVantrelInventoryItem::BeforeDestruction();
}

void TVantrelInventoryItemTemplate::SetDependency(const TVantrelInventoryDependencyList* AValue) {
    FDependency->Assign(AValue);
}

TVantrelInventoryCollectable* TVantrelInventoryItemTemplate::Build() {
    std::scoped_lock lock(FMonitor);
    TVantrelInventory* inventory = Inventory();
    if (!inventory)
        return nullptr;
    TVantrelInventoryCollectState state;
    TVantrelInventoryCollectable* item = inventory->Collect(this, state);
    return state == TVantrelInventoryCollectState::Collected ? item : nullptr;
}

TVantrelInventoryIngredient* TVantrelInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                          int32_t AQuantity) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventory* inventory = Inventory();
    TVantrelInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr;
    return found ? AddDependency(found, AQuantity) : nullptr;
}

TVantrelInventoryIngredient*
TVantrelInventoryItemTemplate::AddDependency(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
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
    FName->ToXml(NewElement(element, "name"));
    WriteParams(element);
    FDependency->ToXml(NewElement(element, "dependencies"));
}

void TVantrelInventoryItemTemplate::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
    ReadParams(ANode);
    std::string id;
    FGroup = nullptr;
    if (ReadReference(ANode, "group", id))
        if (TVantrelInventory* inventory = ACache ? ACache->Inventory() : Inventory())
            FGroup = FindByReference(
                id, [inventory](const std::string& AKey) { return inventory->FindGroup(AKey); });
    FImageIndex = ReadInteger(ANode, "image-index", -1);
    FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
    FIsPooled = ReadBoolean(ANode, "is-pooled", true);
    FMaxWeight = ReadFloat(ANode, "max-weight", 0);
    FWeight = ReadFloat(ANode, "weight", 0);
    if (TKw_XmlElement* dependencies = FindChild(ANode, "dependencies"))
        FDependency->FromXml(dependencies, ACache);
    FUpgradeItem = nullptr;
    FDowngradeItem = nullptr;
    if (ReadReference(ANode, "upgrade-item", id) && ACache) {
        FUpgradeItem = ACache->FindTemplate(id);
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

bool TVantrelInventoryCollectable::IsUpgradable() const {
    std::scoped_lock lock(FMonitor);
    return FTemplate && FTemplate->UpgradeItem() && FTemplate->UpgradeItem()->Enabled();
}

bool TVantrelInventoryCollectable::IsDowngradable() const {
    std::scoped_lock lock(FMonitor);
    return FTemplate && FTemplate->DowngradeItem() && FTemplate->DowngradeItem()->Enabled();
}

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
    FName->ToXml(NewElement(element, "name"));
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

int TVantrelInventoryGroup::CountCollectables() const {
    std::scoped_lock lock(FMonitor);
    const TVantrelInventory* inventory = Inventory();
    if (!inventory)
        return 0;
    int count = 0;
    for (TVantrelInventoryCollectable* item : inventory->CollectedItems()->ToArray())
        if (item->Template() && item->Template()->Group() == this)
            ++count;
    return count;
}

void TVantrelInventoryGroup::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = WriteElement(AParent);
    element->addAttribute("max-quantity", FMaxQuantity);
    element->addAttribute("max-weight", FormatFloat("0.00", FMaxWeight, gVantrelInventoryFormat()));
    FName->ToXml(NewElement(element, "name"));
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

// TVantrelInventoryManufacturingProcess

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryManufacturingProcess, "Vantrel.Utils.Inventory") {}

TVantrelInventoryManufacturingProcess::TVantrelInventoryManufacturingProcess(
    TVantrelInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer), FKind(AKind) {
    FCollectables = CreateOwned<TVantrelInventoryCollectablesCollection>(
        nullptr, AManufacturer ? AManufacturer->Inventory() : nullptr);
}

TVantrelInventoryManufacturingProcess::~TVantrelInventoryManufacturingProcess() {
    Abort(false);
    FCollectables.reset();
}

int32_t TVantrelInventoryManufacturingProcess::Progress() const {
    std::scoped_lock lock(FMonitor);
    if (FManufacturingProgress <= 0 || !FManufacturer)
        return 0;
    return FManufacturer->TimeNeeded() - FManufacturingProgress;
}

void TVantrelInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType) {
    if (FManufacturer && FManufacturer->OnNotify)
        FManufacturer->OnNotify(FManufacturer, this, AType);
}

void TVantrelInventoryManufacturingProcess::ReleaseTimer() {
    if (!FManufacturingTimer)
        return;
    FManufacturingTimer->SetOnTimer(nullptr);
    FManufacturingTimer->SetEnabled(false);
    FManufacturingTimer.reset();
}

void TVantrelInventoryManufacturingProcess::Pause() {
    std::scoped_lock lock(FMonitor);
    if (FManufacturingTimer)
        FManufacturingTimer->SetEnabled(!FManufacturingTimer->Enabled());
    Notify(mntPaused);
}

void TVantrelInventoryManufacturingProcess::Abort(bool ADestroyOnFinish) {
    {
        std::scoped_lock lock(FMonitor);
        ReleaseTimer();
        FManufacturingProgress = 0;
        Notify(mntAborted);
    }
    if (ADestroyOnFinish && FManufacturer)
        FManufacturer->RemoveProcess(this);
}

void TVantrelInventoryManufacturingProcess::Complete() {
    std::scoped_lock lock(FMonitor);
    ReleaseTimer();
    FManufacturingProgress = 0;
    const TVantrelInventoryCollectableArray produced =
        FManufacturer ? FManufacturer->Produce() : TVantrelInventoryCollectableArray();
    Notify(mntCompleted);
    if (FManufacturer && FManufacturer->OnProduced)
        for (TVantrelInventoryCollectable* item : produced)
            FManufacturer->OnProduced(FManufacturer, this, item);
}

void TVantrelInventoryManufacturingProcess::Start(const TVantrelInventoryCollectableArray& AItemList) {
    std::scoped_lock lock(FMonitor);
    if (!FManufacturer)
        return;
    if (FManufacturer->TimeNeeded() <= 0) {
        MoveItemsToLocalList(AItemList);
        Complete();
        return;
    }
    if (FManufacturingTimer && FManufacturingTimer->Enabled())
        return;
    FManufacturingProgress = FManufacturer->TimeNeeded();
    if (!FManufacturingTimer) {
        FManufacturingTimer = CreateOwned<TTimer>(nullptr);
        FManufacturingTimer->SetEnabled(false);
        FManufacturingTimer->SetInterval(TickInterval);
        FManufacturingTimer->SetOnTimer(
            TNotifyEvent(this, &TVantrelInventoryManufacturingProcess::DoOnTimer));
    }
    MoveItemsToLocalList(AItemList);
    FManufacturingTimer->SetEnabled(true);
    Notify(mntStarted);
}

void TVantrelInventoryManufacturingProcess::MoveItemsToLocalList(
    const TVantrelInventoryCollectableArray& AItemList) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventory* inventory = FManufacturer->Inventory();
    const auto needed = FManufacturer->GetIngredientsInfoMap();
    for (TVantrelInventoryCollectable* item : AItemList) {
        if (!item || !item->Template())
            continue;
        int32_t* count = needed->Find(item->Template()->Id());
        if (!count || *count <= 0)
            continue;
        bool moves = true;
        if (item->Template()->IsPooled()) {
            if (*count < item->Quantity()) {
                item->SetQuantity(item->Quantity() - *count);
                *count = 0;
                moves = false;
                if (inventory)
                    inventory->NotifyItem(item, cnExtracted);
            } else {
                *count -= item->Quantity();
            }
        } else {
            *count -= 1;
        }
        if (moves) {
            if (inventory)
                inventory->NotifyItem(item, cnRemoved);
            item->SetCollection(FCollectables.get());
        }
    }
}

void TVantrelInventoryManufacturingProcess::DoOnTimer(TObject*) {
    bool remove = false;
    {
        std::scoped_lock lock(FMonitor);
        if (FIsInTimer)
            return;
        FIsInTimer = true;
        if (FManufacturingProgress > 0) {
            Notify(mntProcessing);
        } else {
            Complete();
            remove = true;
        }
        FManufacturingProgress -= static_cast<int32_t>(TickInterval);
        FIsInTimer = false;
    }
    if (remove && FManufacturer)
        FManufacturer->RemoveProcess(this);
}

// TVantrelInventoryManufacturer

TVantrelInventoryManufacturer::TVantrelInventoryManufacturer(TCollection* ACollection)
    : TVantrelInventoryCustomItem(ACollection),
      FIngredients(std::make_unique<TVantrelInventoryIngredientList>()),
      FDependency(std::make_unique<TVantrelInventoryDependencyList>()),
      FResultItems(std::make_unique<TVantrelInventoryResultItemList>()) {}

TVantrelInventoryManufacturer::~TVantrelInventoryManufacturer() {
    ClearProcesses();
}

void TVantrelInventoryManufacturer::ClearProcesses() {
    std::scoped_lock lock(FMonitor);
    FProcesses.Clear();
}

void TVantrelInventoryManufacturer::SetIngredients(const TVantrelInventoryIngredientList* AValue) {
    FIngredients->Assign(AValue);
}

void TVantrelInventoryManufacturer::SetDependency(const TVantrelInventoryDependencyList* AValue) {
    FDependency->Assign(AValue);
}

void TVantrelInventoryManufacturer::SetResultItems(const TVantrelInventoryResultItemList* AValue) {
    FResultItems->Assign(AValue);
}

void TVantrelInventoryManufacturer::RemoveProcess(TVantrelInventoryManufacturingProcess* AProcess) {
    std::scoped_lock lock(FMonitor);
    FProcesses.Remove(AProcess);
}

bool TVantrelInventoryManufacturer::CheckDependency() const {
    std::scoped_lock lock(FMonitor);
    const TVantrelInventory* inventory = Inventory();
    for (const TVantrelInventoryIngredient* entry : *FDependency) {
        if (!entry->Template())
            continue;
        int32_t held = 0;
        if (inventory)
            for (const TVantrelInventoryCollectable* item : inventory->FindCollectedItems(entry->Template()))
                held += item->Quantity();
        if (held < entry->Quantity())
            return false;
    }
    return true;
}

std::unique_ptr<TDictionary<std::string, int32_t>>
TVantrelInventoryManufacturer::GetIngredientsInfoMap() const {
    return std::make_unique<TDictionary<std::string, int32_t>>(FIngredients->QuantitiesById());
}

std::unique_ptr<TDictionary<std::string, int32_t>> TVantrelInventoryManufacturer::GetCollectablesInfoMap(
    const TVantrelInventoryCollectableArray& AItemList) const {
    auto map = std::make_unique<TDictionary<std::string, int32_t>>();
    for (const TVantrelInventoryCollectable* item : AItemList) {
        if (!item || !item->Template())
            continue;
        if (int32_t* sum = map->Find(item->Template()->Id()))
            *sum += item->Quantity();
        else
            map->Add(item->Template()->Id(), item->Quantity());
    }
    return map;
}

bool TVantrelInventoryManufacturer::Verify(const TVantrelInventoryCollectableArray& AItemList) const {
    if (!CheckDependency())
        return false;
    std::scoped_lock lock(FMonitor);
    const auto needed = GetIngredientsInfoMap();
    if (needed->IsEmpty())
        return false;
    const auto offered = GetCollectablesInfoMap(AItemList);
    if (offered->IsEmpty())
        return false;
    for (const auto& [id, quantity] : *needed) {
        const int32_t* have = offered->Find(id);
        if (!have || *have < quantity)
            return false;
    }
    return true;
}

TVantrelInventoryItemTemplate* TVantrelInventoryManufacturer::TemplateById(const std::string& AId) const {
    const TVantrelInventory* inventory = Inventory();
    return inventory ? inventory->FindItemTemplate(AId) : nullptr;
}

void TVantrelInventoryManufacturer::AddEntry(TVantrelInventoryCustomIngredientList& AList,
                                             TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
    std::scoped_lock lock(FMonitor);
    if (ATemplate && AQuantity > 0)
        AList.Add(Create<TVantrelInventoryIngredient>(ATemplate, AQuantity));
}

void TVantrelInventoryManufacturer::RemoveEntries(TVantrelInventoryCustomIngredientList& AList,
                                                  const TVantrelInventoryItemTemplate* ATemplate) {
    std::scoped_lock lock(FMonitor);
    if (ATemplate)
        AList.RemoveTemplate(ATemplate);
}

void TVantrelInventoryManufacturer::AddIngredient(const std::string& ATemplateId, int32_t AQuantity) {
    AddIngredient(TemplateById(ATemplateId), AQuantity);
}

void TVantrelInventoryManufacturer::AddIngredient(TVantrelInventoryItemTemplate* ATemplate,
                                                  int32_t AQuantity) {
    AddEntry(*FIngredients, ATemplate, AQuantity);
}

void TVantrelInventoryManufacturer::AddDependency(const std::string& ATemplateId, int32_t AQuantity) {
    AddDependency(TemplateById(ATemplateId), AQuantity);
}

void TVantrelInventoryManufacturer::AddDependency(TVantrelInventoryItemTemplate* ATemplate,
                                                  int32_t AQuantity) {
    AddEntry(*FDependency, ATemplate, AQuantity);
}

void TVantrelInventoryManufacturer::AddResultItem(const std::string& ATemplateId, int32_t AQuantity) {
    AddResultItem(TemplateById(ATemplateId), AQuantity);
}

void TVantrelInventoryManufacturer::AddResultItem(TVantrelInventoryItemTemplate* ATemplate,
                                                  int32_t AQuantity) {
    AddEntry(*FResultItems, ATemplate, AQuantity);
}

void TVantrelInventoryManufacturer::RemoveIngredient(const std::string& ATemplateId) {
    RemoveEntries(*FIngredients, TemplateById(ATemplateId));
}

void TVantrelInventoryManufacturer::RemoveIngredient(const TVantrelInventoryItemTemplate* ATemplate) {
    RemoveEntries(*FIngredients, ATemplate);
}

void TVantrelInventoryManufacturer::RemoveDependency(const std::string& ATemplateId) {
    RemoveEntries(*FDependency, TemplateById(ATemplateId));
}

void TVantrelInventoryManufacturer::RemoveDependency(const TVantrelInventoryItemTemplate* ATemplate) {
    RemoveEntries(*FDependency, ATemplate);
}

void TVantrelInventoryManufacturer::RemoveResultItem(const std::string& ATemplateId) {
    RemoveEntries(*FResultItems, TemplateById(ATemplateId));
}

void TVantrelInventoryManufacturer::RemoveResultItem(const TVantrelInventoryItemTemplate* ATemplate) {
    RemoveEntries(*FResultItems, ATemplate);
}

void TVantrelInventoryManufacturer::ClearIngredients() {
    std::scoped_lock lock(FMonitor);
    FIngredients->Clear();
}

void TVantrelInventoryManufacturer::ClearDependencies() {
    std::scoped_lock lock(FMonitor);
    FDependency->Clear();
}

void TVantrelInventoryManufacturer::ClearResultItems() {
    std::scoped_lock lock(FMonitor);
    FResultItems->Clear();
}

void TVantrelInventoryManufacturer::RemoveTemplate(const TVantrelInventoryItemTemplate* ATemplate) {
    std::scoped_lock lock(FMonitor);
    FIngredients->RemoveTemplate(ATemplate);
    FResultItems->RemoveTemplate(ATemplate);
    FDependency->RemoveTemplate(ATemplate);
}

TVantrelInventoryCollectableArray TVantrelInventoryManufacturer::Produce() {
    std::scoped_lock lock(FMonitor);
    TVantrelInventoryCollectableArray produced;
    // Building may collect into a pooled item and call back into handlers: walk a copy.
    std::vector<std::pair<TVantrelInventoryItemTemplate*, int32_t>> entries;
    for (const TVantrelInventoryIngredient* entry : *FResultItems)
        if (entry->Template())
            entries.emplace_back(entry->Template(), entry->Quantity());
    for (const auto& [result, quantity] : entries) {
        TVantrelInventoryCollectable* item = result->Build();
        if (!item)
            continue;
        if (quantity > 1)
            item->SetQuantity(item->Quantity() + quantity - 1);
        produced.push_back(item);
    }
    return produced;
}

TVantrelInventoryManufacturingProcess*
TVantrelInventoryManufacturer::Start(const TVantrelInventoryCollectableArray& AItemList) {
    std::scoped_lock lock(FMonitor);
    auto* process = Create<TVantrelInventoryManufacturingProcess>(this, FKind);
    FProcesses.Add(process);
    if (TVantrelInventory* inventory = Inventory(); inventory && inventory->OnAddManufacturing)
        inventory->OnAddManufacturing(inventory, process);
    process->Start(AItemList);
    return process;
}

std::string TVantrelInventoryManufacturer::GetDescriptionString() const {
    std::scoped_lock lock(FMonitor);
    return FId + ": " + EntriesText(*FIngredients) + " => (" + EntriesText(*FResultItems) + ")";
}

void TVantrelInventoryManufacturer::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlElement* element = WriteElement(AParent);
    element->addAttribute("time-needed", FTimeNeeded);
    FName->ToXml(NewElement(element, "name"));
    FResultItems->ToXml(NewElement(element, "results"));
    FDependency->ToXml(NewElement(element, "dependencies"));
    FIngredients->ToXml(NewElement(element, "ingredients"));
}

void TVantrelInventoryManufacturer::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
    FTimeNeeded = ReadInteger(ANode, "time-needed", 3000);
    // Older files carry a single "result" with one entry.
    if (TKw_XmlElement* single = FindChild(FindChild(ANode, "result"), "in")) {
        auto* entry = Create<TVantrelInventoryIngredient>(nullptr, 1);
        FResultItems->Add(entry);
        entry->FromXml(single, ACache);
    }
    if (TKw_XmlElement* results = FindChild(ANode, "results"))
        FResultItems->FromXml(results, ACache);
    if (TKw_XmlElement* dependencies = FindChild(ANode, "dependencies"))
        FDependency->FromXml(dependencies, ACache);
    if (TKw_XmlElement* ingredients = FindChild(ANode, "ingredients"))
        FIngredients->FromXml(ingredients, ACache);
}

void TVantrelInventoryManufacturer::Assign(const TPersistent* ASource) {
    if (const auto* source = dynamic_cast<const TVantrelInventoryManufacturer*>(ASource)) {
        std::scoped_lock lock(FMonitor);
        FIngredients->Assign(source->FIngredients.get());
        FDependency->Assign(source->FDependency.get());
        FResultItems->Assign(source->FResultItems.get());
        FKind = source->FKind;
        FTimeNeeded = source->FTimeNeeded;
        OnNotify = source->OnNotify;
        OnProduced = source->OnProduced;
        ClearProcesses();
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
    TKw_XmlElement* element = NewElement(AParent, "view");
    element->addAttribute("id", FName);
    for (size_t i = 0; i < FResources.size(); ++i)
        NewElement(element, VisualResourceTags[i])->setRawValue(FResources[i]);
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

TVantrelInventoryVisualItem* TVantrelInventoryVisualItemCollection::Items(int AIndex) const {
    return static_cast<TVantrelInventoryVisualItem*>(TCollection::Items(AIndex));
}

TPoint TVantrelInventoryVisualItemCollection::GetImageLODSize(int AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<int>(FImageLODSizes.size()))
        RaiseListIndexError(AIndex);
    if (FImageLODSizes[0] == TPoint{0, 0})
        FImageLODSizes = {TPoint{24, 24}, TPoint{64, 64}, TPoint{128, 128}};
    return FImageLODSizes[static_cast<size_t>(AIndex)];
}

void TVantrelInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue) {
    if (AIndex < 0 || AIndex >= static_cast<int>(FImageLODSizes.size()))
        RaiseListIndexError(AIndex);
    FImageLODSizes[static_cast<size_t>(AIndex)] = AValue;
}

void TVantrelInventoryVisualItemCollection::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    for (int i = 0; i < Count(); ++i)
        Items(i)->ToXml(AParent);
}

void TVantrelInventoryVisualItemCollection::FromXml(TKw_XmlElement* ANode,
                                                    TVantrelInventoryLoadingCache* ACache) {
    std::scoped_lock lock(FMonitor);
    Clear();
    if (!ANode || !ANode->nodes())
        return;
    for (TKw_XmlElement* child : *ANode->nodes())
        if (child->kind() == kwDefault)
            Add()->FromXml(child, ACache);
}

// Collections

TVantrelInventory* TVantrelInventoryCustomCollection::GetInventory() const {
    return dynamic_cast<TVantrelInventory*>(GetOwner());
}

void TVantrelInventoryCustomCollection::ToXml(TKw_XmlElement* AParent) {
    std::scoped_lock lock(FMonitor);
    for (int i = 0; i < Count(); ++i)
        Custom(i)->ToXml(AParent);
}

void TVantrelInventoryCustomCollection::FromXml(TKw_XmlElement* ANode,
                                                TVantrelInventoryLoadingCache* ACache) {
    std::scoped_lock lock(FMonitor);
    Clear();
    if (!ANode || !ANode->nodes())
        return;
    for (TKw_XmlElement* child : *ANode->nodes())
        if (child->kind() == kwDefault)
            static_cast<TVantrelInventoryCustomItem*>(Add())->FromXml(child, ACache);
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

TVantrelInventory* TVantrelInventoryCollectablesCollection::GetInventory() const {
    return FInventory ? FInventory : TVantrelInventoryCollectablesBase::GetInventory();
}

TVantrelInventoryCollectableArray TVantrelInventoryCollectablesCollection::ToArray() const {
    return FindAll([](const TVantrelInventoryCollectable*) { return true; });
}

// TVantrelInventoryLoadingCache

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryLoadingCache, "Vantrel.Utils.Inventory") {}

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
    return FindByReference(AId, [this](const std::string& AKey) {
        TVantrelInventoryItemTemplate* const* found = FIndex.Find(AKey);
        return found ? *found : nullptr;
    });
}

void TVantrelInventoryLoadingCache::AddReference(TObject* AObject, const std::string& AId) {
    std::scoped_lock lock(FMonitor);
    FReferences.AddOrSetValue(AObject, AId);
}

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

void TVantrelInventoryLoadingCache::Resolve() {
    std::scoped_lock lock(FMonitor);
    for (const auto& [object, id] : FReferences) {
        TVantrelInventoryItemTemplate* found = FindTemplate(id);
        if (!found)
            continue;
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
    FItemTemplates = CreateOwned<TVantrelInventoryItemCollection>(this);
    FGroups = CreateOwned<TVantrelInventoryGroupCollection>(this);
    FManufacturers = CreateOwned<TVantrelInventoryManufacturerCollection>(this);
    FCollectedItems = CreateOwned<TVantrelInventoryCollectablesCollection>(this);
    FDroppedItems = CreateOwned<TVantrelInventoryCollectablesCollection>(this);
    FVisualItems = CreateOwned<TVantrelInventoryVisualItemCollection>(this);
}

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

void TVantrelInventory::RemoveItemTemplate(const std::string& ATemplateId) {
    std::scoped_lock lock(FMonitor);
    RemoveItemTemplate(FindItemTemplate(ATemplateId));
}

void TVantrelInventory::RemoveItemTemplate(TVantrelInventoryItemTemplate* ATemplate) {
    if (!ATemplate)
        return;
    std::scoped_lock lock(FMonitor);
    DropCollectedItem(ATemplate, true);
    ForgetTemplate(ATemplate);
    FItemTemplates->Detach(ATemplate);
}

void TVantrelInventory::ForgetTemplate(const TVantrelInventoryItemTemplate* ATemplate) {
    std::scoped_lock lock(FMonitor);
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

int32_t TVantrelInventory::HeldQuantity(const TVantrelInventoryItemTemplate* ATemplate) const {
    int32_t held = 0;
    for (TCollectionItem* item : *FCollectedItems)
        if (auto* found = static_cast<TVantrelInventoryCollectable*>(item); found->Template() == ATemplate)
            held += found->Quantity();
    return held;
}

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

TVantrelInventory* TVantrelInventory::Clone() const {
    TBytesStream stream;
    const_cast<TVantrelInventory*>(this)->SaveToStream(stream);
    auto* copy = Create<TVantrelInventory>(Owner());
    try {
        stream.SetPosition(0);
        copy->LoadFromStream(stream);
    } catch (...) {
        Free(copy);
        throw;
    }
    return copy;
}

void TVantrelInventory::SaveToStream(TStream& AStream) {
    std::scoped_lock lock(FMonitor);
    TKw_XmlDocument document;
    document.setFormat(gVantrelInventoryFormat());
    auto* declaration = Create<TKw_XmlElement>(&document, nullptr, "", "xml");
    declaration->setKind(kwDocument);
    document.setRoot(declaration);
    declaration->addAttribute("version", std::string("1.0"));
    declaration->addAttribute("encoding", std::string("UTF-8"));
    TKw_XmlElement* inventory = NewElement(declaration, "inventory");
    inventory->addAttribute("path", FFileName.empty() ? std::string() : ExtractFilePath(FFileName));
    FVisualItems->ToXml(NewElement(inventory, "visual_items"));
    FGroups->ToXml(NewElement(inventory, "groups"));
    FItemTemplates->ToXml(NewElement(inventory, "templates"));
    FManufacturers->ToXml(NewElement(inventory, "manufacturers"));
    FCollectedItems->ToXml(NewElement(inventory, "items"));
    document.saveToStream(&AStream, true);
}

void TVantrelInventory::SaveToFile(const std::string& AFilename) {
    TBytesStream stream;
    SaveToStream(stream);
    WriteFileAtomically(AFilename, stream.Bytes().data(), stream.Bytes().size());
}

void TVantrelInventory::LoadFromFile(const std::string& AFilename) {
    TFileStream stream(AFilename, fmOpenRead | fmShareDenyWrite);
    std::scoped_lock lock(FMonitor);
    FFileName = AFilename;
    LoadFromStream(stream);
}

void TVantrelInventory::LoadFromStream(TStream& AStream) {
    Clear();
    std::scoped_lock lock(FMonitor);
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
    if (ATemplate->Group() && ATemplate->Group()->MaxQuantity() != 0)
        limit = std::min(ATemplate->Group()->MaxQuantity(), ATemplate->MaxQuantity());
    int32_t held = 0;
    if (ATemplate->IsPooled()) {
        if (const TVantrelInventoryCollectable* first = FindFirstCollectedItem(ATemplate))
            held = first->Quantity();
    } else {
        held = HeldQuantity(ATemplate);
    }
    if (limit > 0 && static_cast<int64_t>(held) + ACount > limit)
        return QuantityExceeded;
    for (const TVantrelInventoryIngredient* entry : ATemplate->Dependency())
        if (entry->Template() && HeldQuantity(entry->Template()) < entry->Quantity())
            return Missing;
    return Allowed;
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(const std::string& ATemplateId) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventoryCollectState state;
    return Collect(FindItemTemplate(ATemplateId), 1, state);
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(TVantrelInventoryItemTemplate* ATemplate,
                                                         TVantrelInventoryCollectState& AState) {
    return Collect(ATemplate, 1, AState);
}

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
    if (item) {
        item->SetQuantity(item->Quantity() + ACount);
    } else {
        item = FCollectedItems->Add();
        item->SetTemplate(ATemplate);
        item->SetId(ATemplate->Id());
        item->SetQuantity(ACount);
        item->SetWeight(ATemplate->Weight());
        NotifyItem(item, cnAdded);
    }
    AState = Collected;
    return item;
}

void TVantrelInventory::NotifyItem(TVantrelInventoryCollectable* AItem, TCollectionNotification AAction) {
    if (OnItemNotify)
        OnItemNotify(this, AItem, AAction);
}

void TVantrelInventory::DropCollectedItem(TVantrelInventoryCollectable* AItem, int32_t ACount) {
    if (ACount != -1)
        CheckQuantity(ACount, "DropCollectedItem");
    std::scoped_lock lock(FMonitor);
    if (!AItem || AItem->Collection() != FCollectedItems.get())
        return;
    const bool pooled = AItem->Template() && AItem->Template()->IsPooled();
    if (pooled && ACount != -1) {
        AItem->SetQuantity(AItem->Quantity() - ACount);
        if (AItem->Quantity() > 0) {
            NotifyItem(AItem, cnExtracted);
            return;
        }
    }
    NotifyItem(AItem, cnRemoved);
    AItem->SetCollection(FDroppedItems.get());
}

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

TVantrelInventoryManufacturer*
TVantrelInventory::GetSuitableManufacturer(const TVantrelInventoryCollectableArray& AItemList) const {
    std::scoped_lock lock(FMonitor);
    for (int i = 0; i < FManufacturers->Count(); ++i)
        if (TVantrelInventoryManufacturer* man = FManufacturers->Items(i);
            man->Enabled() && man->Verify(AItemList))
            return man;
    return nullptr;
}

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

TVantrelInventoryManufacturingProcess* TVantrelInventory::StartConversion(TVantrelInventoryCollectable* AItem,
                                                                          bool AUpgrade) {
    std::scoped_lock lock(FMonitor);
    TVantrelInventoryItemTemplate* from = AItem->Template();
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
        TImageListSource* source = list->AddSource(item->DisplayName(), size.X, size.Y);
        TBitmap* bitmap = source->AddBitmap();
        bitmap->SetSize(std::max(size.X, 0), std::max(size.Y, 0));
        LoadPicture(AIndex, i, item, bitmap, size);
        list->AddDestination().push_back({item->DisplayName(), TRect::Create(0, 0, size.X, size.Y)});
    }
    FImageListsModified[level] = false;
    return list;
}

void TVantrelInventory::LoadPicture(int AIndex, int AItemIndex, TVantrelInventoryVisualItem* AItem,
                                    TBitmap* ABitmap, const TPoint& ASize) {
    std::string file = AItem->GetResource(AIndex);
    if (OnLoadResource) {
        OnLoadResource(this, AIndex, file, AItem, ABitmap);
        return;
    }
    const auto load = [&](const std::string& AFile) {
        ABitmap->LoadFromFile(AFile);
        if (ASize.X > 0 && ASize.Y > 0)
            ABitmap->Resize(ASize.X, ASize.Y);
    };
    if (!file.empty() && FileExists(file)) {
        load(file);
        return;
    }
    if (!FFileName.empty()) {
        file = IncludeTrailingPathDelimiter(ExtractFilePath(FFileName)) + file;
        if (FileExists(file)) {
            load(file);
            return;
        }
    }
    Log::d(Format("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {AIndex, AItemIndex, file}));
}

// Class tables

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryCustomItem, "Vantrel.Utils.Inventory") {
    c.Property("Id", &TVantrelInventoryCustomItem::Id, &TVantrelInventoryCustomItem::SetId);
    c.Property("Enabled", &TVantrelInventoryCustomItem::Enabled, &TVantrelInventoryCustomItem::SetEnabled,
               true);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryItem, "Vantrel.Utils.Inventory") {}

// References to other items are published for the host but not written into forms: the XML file
// is where they are kept.
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryItemTemplate, "Vantrel.Utils.Inventory") {
    c.Property("Group", &TVantrelInventoryItemTemplate::Group, &TVantrelInventoryItemTemplate::SetGroup)
        .Stored(false);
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

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryManufacturer, "Vantrel.Utils.Inventory") {
    c.Property("Kind", &TVantrelInventoryManufacturer::Kind, &TVantrelInventoryManufacturer::SetKind,
               TManufacturingProcessKind::NewItem);
    c.Property("TimeNeeded", &TVantrelInventoryManufacturer::TimeNeeded,
               &TVantrelInventoryManufacturer::SetTimeNeeded, 3000);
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

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryVisualItemCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryCustomCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryItemCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryGroupCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryManufacturerCollection, "Vantrel.Utils.Inventory") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryCollectablesCollection, "Vantrel.Utils.Inventory") {}

PLATFORM_IMPLEMENT_CLASS(TVantrelInventory, "Vantrel.Utils.Inventory") {
    c.Property("ItemTemplates", &TVantrelInventory::ItemTemplates, nullptr);
    c.Property("Groups", &TVantrelInventory::Groups, nullptr);
    c.Property("Manufacturers", &TVantrelInventory::Manufacturers, nullptr);
    c.Property("CollectedItems", &TVantrelInventory::CollectedItems, nullptr);
    c.Property("VisualItems", &TVantrelInventory::VisualItems, nullptr);
    c.Property("Language", &TVantrelInventory::Language, &TVantrelInventory::SetLanguage, 0);
}

} // namespace Vantrel
