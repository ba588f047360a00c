// Manufacturers and their running processes.
#include "lib/gameplay/Vantrel.Utils.Inventory.h"

#include "lib/gameplay/Vantrel.Utils.Inventory.Xml.h"
#include "platform/objects/Platform.FormEvents.h"

#include <algorithm>
#include <mutex>

using namespace Platform;

namespace Vantrel {

using namespace InventoryXml;

// TVantrelInventoryManufacturingProcess

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryManufacturingProcess, "Vantrel.Utils.Inventory") {}

TVantrelInventoryManufacturingProcess::TVantrelInventoryManufacturingProcess(
    TVantrelInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer), FKind(AKind) {
    // The process has a collection of its own for the ingredients it takes over. They leave the
    // inventory's list this way and go when the process goes. A process without a manufacturer
    // gets a collection without an inventory.
    FCollectables = CreateOwned<TVantrelInventoryCollectablesCollection>(
        nullptr, AManufacturer ? AManufacturer->Inventory() : nullptr);
}

// Abort gets false because the object is already being destroyed and must not ask the manufacturer
// to remove it again. The manufacturer has to be alive here, since Abort notifies its handler.
TVantrelInventoryManufacturingProcess::~TVantrelInventoryManufacturingProcess() {
    Abort(false);
    FCollectables.reset();
}

// FManufacturingProgress counts down the time left, so the time passed is the difference: with
// 3000 needed and 2000 left the result is 1000. It is 0 before the start and after the end.
int32_t TVantrelInventoryManufacturingProcess::Progress() const {
    std::scoped_lock lock(FMonitor);
    if (FManufacturingProgress <= 0 || !FManufacturer)
        return 0;
    return FManufacturer->TimeNeeded() - FManufacturingProgress;
}

// The callers hold FMonitor, so the handler runs under the lock. It must not destroy the process,
// because the callers still have to release that lock afterwards.
void TVantrelInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType) {
    if (FManufacturer && FManufacturer->OnNotify)
        FManufacturer->OnNotify(FManufacturer, this, AType);
}

// The handler is taken off and the timer stopped before it is destroyed, so no further tick
// reaches the process. Calling it again does nothing, which happens when Complete is followed by
// the Abort of the destructor.
void TVantrelInventoryManufacturingProcess::ReleaseTimer() {
    if (!FManufacturingTimer)
        return;
    FManufacturingTimer->SetOnTimer(nullptr);
    FManufacturingTimer->SetEnabled(false);
    FManufacturingTimer.reset();
}

// Works as a toggle: the first call stops the timer, the next one lets it go on. The time left is
// not touched, so the process resumes where it stood.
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
    // RemoveProcess may destroy this object together with FMonitor, so the block above releases
    // the lock first and nothing of the object is used afterwards.
    if (ADestroyOnFinish && FManufacturer)
        FManufacturer->RemoveProcess(this);
}

// Completion runs in a fixed order: the timer goes first, then the results are produced, then the
// handler hears mntCompleted, and after that OnProduced is called for the items one by one. A
// result that could not be built is not among them.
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
    // Without a production time no timer is needed and the process completes within this call.
    // mntStarted is not sent, and the process is not taken off the manufacturer's list here, so
    // the manufacturer's Start can still return it.
    if (FManufacturer->TimeNeeded() <= 0) {
        MoveItemsToLocalList(AItemList);
        Complete();
        return;
    }
    // A running process ignores a second start, items included. A paused one has a disabled timer
    // and gets past this test, so it begins again with the full time.
    if (FManufacturingTimer && FManufacturingTimer->Enabled())
        return;
    FManufacturingProgress = FManufacturer->TimeNeeded();
    if (!FManufacturingTimer) {
        FManufacturingTimer = CreateOwned<TTimer>(nullptr);
        // The timer stays off until the ingredients have been moved, so the first tick finds the
        // process set up.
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
        // A pooled item is a stack. If 5 are needed, a stack of 3 moves whole and leaves 2 to
        // find; a following stack of 10 is then cut to 8 and stays where it is. A stack that fits
        // exactly moves whole.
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
            // The inventory is told before the move, while the item is still in its old
            // collection. SetCollection then transfers it to the process.
            if (inventory)
                inventory->NotifyItem(item, cnRemoved);
            item->SetCollection(FCollectables.get());
        }
    }
}

// One tick of the countdown. If TickInterval were 1000 and 3000 were needed, the first ticks would
// find 3000, 2000 and 1000 and report mntProcessing; the fourth would find 0 and complete.
void TVantrelInventoryManufacturingProcess::DoOnTimer(TObject*) {
    bool remove = false;
    {
        std::scoped_lock lock(FMonitor);
        // The lock does not stop the same thread from entering twice, so this flag keeps out a
        // tick that arrives while a handler of the previous one is still running.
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
    // Removal waits until the lock is released, because it may destroy this object.
    if (remove && FManufacturer)
        FManufacturer->RemoveProcess(this);
}

// TVantrelInventoryManufacturer

TVantrelInventoryManufacturer::TVantrelInventoryManufacturer(TCollection* ACollection)
    : TVantrelInventoryCustomItem(ACollection),
      FIngredients(std::make_unique<TVantrelInventoryIngredientList>()),
      FDependency(std::make_unique<TVantrelInventoryDependencyList>()),
      FResultItems(std::make_unique<TVantrelInventoryResultItemList>()) {}

// The processes use the manufacturer's OnNotify while they are destroyed, so they have to go
// before the members of the manufacturer do.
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

// Dependencies have to be held but are not used up. An entry without a template sets no condition,
// and an empty list gives true.
bool TVantrelInventoryManufacturer::CheckDependency() const {
    std::scoped_lock lock(FMonitor);
    const TVantrelInventory* inventory = Inventory();
    for (const TVantrelInventoryIngredient* entry : *FDependency) {
        if (!entry->Template())
            continue;
        // The need can be met by several items: 3 are covered by collected items of 1 and 2.
        // Without an inventory nothing is held, so a positive need fails.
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

// Tells whether the offered items cover the recipe while the dependencies are held. Surplus and
// foreign items do not matter, and a recipe without bound ingredients is refused. Start does not
// repeat this test.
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
    // With 2 wood and 1 iron needed, an offer of 5 wood fails, as iron has no entry in the map.
    for (const auto& [id, quantity] : *needed) {
        const int32_t* have = offered->Find(id);
        if (!have || *have < quantity)
            return false;
    }
    return true;
}

// Null for an unknown id is passed on to AddEntry or RemoveEntries, which ignore it, so the
// methods taking an id do nothing then.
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
    // RemoveTemplate would match unbound entries with null, so null is kept out here.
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

// Entries hold the template by pointer, so a template that goes away has to be taken out of the
// three lists.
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
        // Build already accounts for one piece, so one less is added: an item that stands at 8
        // after Build and a result quantity of 3 gives 10.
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
    // The process is in the list and announced to the inventory's handler before it starts, so
    // that handler sees it before its first notification. With no time needed it has already
    // completed when it is returned; otherwise the pointer holds until the process is removed.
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
    FResultItems->ToXml(NewChildElement(element, "results"));
    FDependency->ToXml(NewChildElement(element, "dependencies"));
    FIngredients->ToXml(NewChildElement(element, "ingredients"));
}

void TVantrelInventoryManufacturer::FromXml(TKw_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
    if (!ANode)
        return;
    std::scoped_lock lock(FMonitor);
    ReadCommon(ANode);
    // The published TimeNeeded has the same default of 3000; the two have to agree, so that a form
    // and a file that leave the time out mean the same.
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
        // Processes belong to the recipe that was just replaced, so they are dropped, and those of
        // the source are not copied. What they report while being destroyed goes to the OnNotify
        // copied above.
        ClearProcesses();
    }
    TVantrelInventoryCustomItem::Assign(ASource);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelInventoryManufacturer, "Vantrel.Utils.Inventory") {
    c.Property("Kind", &TVantrelInventoryManufacturer::Kind, &TVantrelInventoryManufacturer::SetKind,
               TManufacturingProcessKind::NewItem);
    c.Property("TimeNeeded", &TVantrelInventoryManufacturer::TimeNeeded,
               &TVantrelInventoryManufacturer::SetTimeNeeded, 3000);
    // By template id; ids of templates the form names after the manufacturer are found when the
    // inventory is loaded.
    using M = TVantrelInventoryManufacturer;
    c.Property(
        "Ingredients", [](const M* AItem) { return AItem->Ingredients().Entries(); },
        [](M* AItem, const TVantrelInventoryEntryNames& AValue) {
            AItem->Ingredients().SetEntries(AValue, AItem->Inventory());
        },
        TVantrelInventoryEntryNames{});
    c.Property(
        "Dependency", [](const M* AItem) { return AItem->Dependency().Entries(); },
        [](M* AItem, const TVantrelInventoryEntryNames& AValue) {
            AItem->Dependency().SetEntries(AValue, AItem->Inventory());
        },
        TVantrelInventoryEntryNames{});
    c.Property(
        "ResultItems", [](const M* AItem) { return AItem->ResultItems().Entries(); },
        [](M* AItem, const TVantrelInventoryEntryNames& AValue) {
            AItem->ResultItems().SetEntries(AValue, AItem->Inventory());
        },
        TVantrelInventoryEntryNames{});
}

namespace {

// Events of a collection item: the form reader binds them by the item's class as it does a
// component's.
const bool GManufacturerFormEvents = [] {
    // Runs while the constant is initialised, without a call from elsewhere. The lambda returns a
    // value just so that the constant has something to hold.
    RegisterFormEvent("OnNotify", &TVantrelInventoryManufacturer::OnNotify);
    RegisterFormEvent("OnProduced", &TVantrelInventoryManufacturer::OnProduced);
    return true;
}();

} // namespace

} // namespace Vantrel
