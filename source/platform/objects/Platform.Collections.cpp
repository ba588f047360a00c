/*
 * Hashes names without regard to ASCII case and keeps collections and their items linked in both
 * directions. An item enters its collection from its own constructor and leaves it when destroyed
 * or moved, so the collection's list and the item's back pointer change together in InsertItem and
 * RemoveItem. Notify reports single arrivals and departures at once, while Update reports changes
 * and is held back as long as the collection's update count is above zero.
 */
#include "platform/objects/Platform.Collections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace Platform {

size_t TCaseInsensitiveHash::operator()(std::string_view AKey) const noexcept {
    // FNV-1a over the upper-cased bytes.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : AKey) {
        // Upper-casing makes "ab" and "AB" hash alike, as keys that compare equal must. The
        // unsigned cast keeps bytes above 127 from sign-extending into the high bits of the hash.
        const auto byte = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

// TCollectionItem

PLATFORM_IMPLEMENT_CLASS(TCollectionItem, "Platform.Collections") {}

TCollectionItem::TCollectionItem(TCollection* ACollection) {
    if (ACollection)
        ACollection->InsertItem(this);
}

// Still linked here only if BeforeDestruction did not run, for example when a descendant's
// constructor threw; otherwise FCollection is already null.
TCollectionItem::~TCollectionItem() {
    if (FCollection)
        FCollection->RemoveItem(this);
}

void TCollectionItem::AfterConstruction() {
    Announce();
}

void TCollectionItem::Announce() {
    if (!FCollection)
        return;
    FCollection->Notify(this, cnAdded);
    FCollection->Changed();
}

void TCollectionItem::BeforeDestruction() {
    // The collection hears of the removal while the item is still whole.
    if (TCollection* collection = FCollection) {
        collection->Notify(this, cnRemoved);
        // RemoveItem nulls FCollection, hence the local pointer for the call after it.
        collection->RemoveItem(this);
        collection->Changed();
    }
}

// Null only detaches the item. In a new collection it goes to the end and gets a new ID from that
// collection's counter.
void TCollectionItem::SetCollection(TCollection* AValue) {
    if (AValue == FCollection)
        return;
    if (TCollection* old = FCollection) {
        old->Notify(this, cnExtracted);
        old->RemoveItem(this);
        old->Changed();
    }
    if (AValue) {
        AValue->InsertItem(this);
        Announce();
    }
}

int TCollectionItem::Index() const {
    if (!FCollection)
        return -1;
    const auto& items = FCollection->FItems;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int AValue) {
    const int current = Index();
    if (current < 0 || AValue == current)
        return;
    auto& items = FCollection->FItems;
    if (AValue < 0 || AValue >= static_cast<int>(items.size()))
        RaiseListIndexError(AValue);
    // AValue is the final position, counted after the erase: moving A to 2 in A B C D gives B C D,
    // then B C A D.
    items.erase(items.begin() + current);
    items.insert(items.begin() + AValue, this);
    Changed(true);
}

std::string TCollectionItem::DisplayName() const {
    return ClassName();
}

void TCollectionItem::SetDisplayName(const std::string&) {
    Changed(false);
}

TPersistent* TCollectionItem::GetOwner() const {
    return FCollection;
}

std::string TCollectionItem::GetNamePath() const {
    if (!FCollection)
        return ClassName();
    return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

void TCollectionItem::Changed(bool AAllItems) {
    if (FCollection && FCollection->FUpdateCount == 0)
        FCollection->Update(AAllItems ? nullptr : this);
}

// TCollection

PLATFORM_IMPLEMENT_CLASS(TCollection, "Platform.Collections") {}
PLATFORM_IMPLEMENT_CLASS(TOwnedCollection, "Platform.Collections") {}

TCollection::TCollection(const TClassInfo* AItemClass) : FItemClass(AItemClass) {
    // Add relies on this check for its static_cast.
    if (!AItemClass || !AItemClass->InheritsFrom(TCollectionItem::StaticClass()))
        throw EArgumentException("A collection's item class must derive from TCollectionItem");
}

TCollection::~TCollection() {
    // Clear's own BeginUpdate and EndUpdate now go 1, 2, 1, so Update is not called during
    // destruction.
    FUpdateCount = 1;
    Clear();
}

TCollectionItem* TCollection::Add() {
    if (!FItemClass->FCreateWithOwner)
        throw EAbstractError("Cannot create an instance of " + FItemClass->Name);
    return static_cast<TCollectionItem*>(FItemClass->FCreateWithOwner(this));
}

TCollectionItem* TCollection::Insert(int AIndex) {
    if (AIndex < 0 || AIndex > Count())
        RaiseListIndexError(AIndex);
    TCollectionItem* item = Add();
    // Add has put the item at the end, so an AIndex equal to the old count leaves it there.
    item->SetIndex(AIndex);
    return item;
}

void TCollection::Delete(int AIndex) {
    Free(Items(AIndex));
}

void TCollection::Clear() {
    if (FItems.empty())
        return;
    BeginUpdate();
    // The loop ends because each freed item takes itself out of FItems; going from the back avoids
    // shifting the rest.
    while (!FItems.empty())
        Free(FItems.back());
    EndUpdate();
}

TCollectionItem* TCollection::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FItems[AIndex];
}

void TCollection::Exchange(int AIndex1, int AIndex2) {
    // Called only for their range checks, before anything is swapped.
    Items(AIndex1);
    Items(AIndex2);
    std::swap(FItems[AIndex1], FItems[AIndex2]);
    Changed();
}

TCollectionItem* TCollection::FindItemID(int AID) const {
    for (TCollectionItem* item : FItems)
        if (item->FID == AID)
            return item;
    return nullptr;
}

void TCollection::EndUpdate() {
    // Nested updates report once, at the outermost EndUpdate; a surplus call at zero is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        Changed();
}

void TCollection::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TCollection*>(ASource);
    if (!source) {
        TPersistent::Assign(ASource);
        return;
    }
    // Clearing would destroy the very items to be copied.
    if (source == this)
        return;
    BeginUpdate();
    try {
        Clear();
        for (TCollectionItem* item : source->FItems)
            Add()->Assign(item);
    } catch (...) {
        // Rebalances the count, or later changes would stay unreported. Items copied before the
        // failure remain.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TCollection::GetNamePath() const {
    const TPersistent* owner = GetOwner();
    return owner ? owner->GetNamePath() : ClassName();
}

void TCollection::Update(TCollectionItem* AItem) {
    if (OnUpdate)
        OnUpdate(AItem);
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
    if (FUpdateCount == 0)
        Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* AItem) {
    FItems.push_back(AItem);
    AItem->FCollection = this;
    // The counter is not reset by Clear: after items 0, 1 and 2 are cleared, the next one gets 3.
    AItem->FID = FNextID++;
}

// Only unlinks the item; freeing it is left to the caller.
void TCollection::RemoveItem(TCollectionItem* AItem) {
    std::erase(FItems, AItem);
    AItem->FCollection = nullptr;
}

} // namespace Platform
