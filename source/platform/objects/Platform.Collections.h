// Containers: the insertion-ordered dictionary, collections of persistent items, and owning
// and thread-safe object lists.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform {

// The ordinals are those handlers and stored event logs compare against.
enum TCollectionNotification { cnAdded = 1, cnExtracted = 3, cnRemoved = 5 };

// ASCII case-insensitive hashing and equality for dictionaries keyed by names.
struct TCaseInsensitiveHash {
    size_t operator()(std::string_view AKey) const noexcept;
};
struct TCaseInsensitiveEqual {
    bool operator()(std::string_view A, std::string_view B) const noexcept { return SameText(A, B); }
};

// A dictionary that enumerates its pairs in the order they were added: written files come out
// the same on every run and "the first match" is well defined. Replacing a value keeps the
// pair's place; removing a pair keeps the order of the others. Lookups are hashed.
template <class K, class V, class THash = std::hash<K>, class TEqual = std::equal_to<K>> class TDictionary {
public:
    using TPair = std::pair<K, V>;
    using TNotify = TEvent<void(const K& AKey, V& AValue, TCollectionNotification AAction)>;

    TDictionary() = default;
    TDictionary(const TDictionary&) = default;
    TDictionary(TDictionary&&) = default;
    TDictionary& operator=(const TDictionary&) = default;
    TDictionary& operator=(TDictionary&&) = default;
    ~TDictionary() { Clear(); }

    // Called when a value enters or leaves the dictionary (also when Clear or the destructor
    // removes it, and for the old value that AddOrSetValue replaces).
    TNotify OnValueNotify;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    // Raises EDuplicateKey when the key is present.
    void Add(K AKey, V AValue) {
        if (IndexOf(AKey) != NotFound)
            throw EDuplicateKey("Duplicate key in dictionary");
        Append(std::move(AKey), std::move(AValue));
    }

    void AddOrSetValue(K AKey, V AValue) {
        const size_t found = IndexOf(AKey);
        if (found == NotFound) {
            Append(std::move(AKey), std::move(AValue));
            return;
        }
        // The old value leaves before the handler runs, and the new one is found again after it:
        // a handler may change the dictionary, which moves the stored pairs.
        V old = std::exchange(FItems[found].second, std::move(AValue));
        Notify(AKey, old, cnRemoved);
        if (V* current = Find(AKey))
            Notify(AKey, *current, cnAdded);
    }

    bool ContainsKey(const K& AKey) const { return IndexOf(AKey) != NotFound; }

    bool TryGetValue(const K& AKey, V& AValue) const {
        const size_t found = IndexOf(AKey);
        if (found == NotFound)
            return false;
        AValue = FItems[found].second;
        return true;
    }

    // A pointer to the stored value, or nullptr.
    V* Find(const K& AKey) {
        const size_t found = IndexOf(AKey);
        return found == NotFound ? nullptr : &FItems[found].second;
    }
    const V* Find(const K& AKey) const {
        const size_t found = IndexOf(AKey);
        return found == NotFound ? nullptr : &FItems[found].second;
    }

    // Raises EKeyNotFound when the key is missing.
    V& operator[](const K& AKey) {
        if (V* value = Find(AKey))
            return *value;
        throw EKeyNotFound("Key not found in dictionary");
    }
    const V& operator[](const K& AKey) const {
        if (const V* value = Find(AKey))
            return *value;
        throw EKeyNotFound("Key not found in dictionary");
    }

    // Removes the pair (the value is notified as removed and destroyed); nothing when missing.
    void Remove(const K& AKey) {
        const size_t found = IndexOf(AKey);
        if (found == NotFound)
            return;
        TPair pair = Erase(found);
        Notify(pair.first, pair.second, cnRemoved);
    }

    // Removes the pair and hands it to the caller (notified as extracted).
    TPair ExtractPair(const K& AKey) {
        const size_t found = IndexOf(AKey);
        if (found == NotFound)
            throw EKeyNotFound("Key not found in dictionary");
        TPair pair = Erase(found);
        Notify(pair.first, pair.second, cnExtracted);
        return pair;
    }

    void Clear() {
        std::vector<TPair> items = std::move(FItems);
        FItems.clear();
        FIndex.clear();
        FIndexed = false;
        for (TPair& pair : items)
            Notify(pair.first, pair.second, cnRemoved);
    }

    std::vector<K> Keys() const {
        std::vector<K> keys;
        keys.reserve(FItems.size());
        for (const TPair& pair : FItems)
            keys.push_back(pair.first);
        return keys;
    }

    // Pairs in insertion order. Keys must not be changed through these.
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }
    const TPair& At(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }

private:
    static constexpr size_t NotFound = static_cast<size_t>(-1);
    // Up to this many pairs a key is looked up by comparing it with each; the hash index is
    // built when the dictionary grows past it (most dictionaries stay small).
    static constexpr size_t LinearLimit = 8;

    size_t IndexOf(const K& AKey) const {
        if (!FIndexed) {
            for (size_t i = 0; i < FItems.size(); ++i)
                if (TEqual()(FItems[i].first, AKey))
                    return i;
            return NotFound;
        }
        const auto found = FIndex.find(AKey);
        return found == FIndex.end() ? NotFound : found->second;
    }

    void Append(K&& AKey, V&& AValue) {
        FItems.emplace_back(std::move(AKey), std::move(AValue));
        try {
            if (FIndexed) {
                FIndex.emplace(FItems.back().first, FItems.size() - 1);
            } else if (FItems.size() > LinearLimit) {
                for (size_t i = 0; i < FItems.size(); ++i)
                    FIndex.emplace(FItems[i].first, i);
                FIndexed = true;
            }
        } catch (...) {
            FIndex.clear();
            FIndexed = false;
            FItems.pop_back();
            throw;
        }
        Notify(FItems.back().first, FItems.back().second, cnAdded);
    }

    TPair Erase(size_t AIndex) {
        TPair pair = std::move(FItems[AIndex]);
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex));
        if (FIndexed) {
            FIndex.erase(pair.first);
            for (size_t i = AIndex; i < FItems.size(); ++i)
                FIndex[FItems[i].first] = i;
        }
        return pair;
    }

    void Notify(const K& AKey, V& AValue, TCollectionNotification AAction) {
        if (OnValueNotify)
            OnValueNotify(AKey, AValue, AAction);
    }

    std::vector<TPair> FItems;
    std::unordered_map<K, size_t, THash, TEqual> FIndex;
    bool FIndexed = false;
};

// A dictionary that owns its values: a removed or replaced value is destroyed.
template <class K, class V, class THash = std::hash<K>, class TEqual = std::equal_to<K>>
using TObjectDictionary = TDictionary<K, std::unique_ptr<V>, THash, TEqual>;

// An item of a collection. Destroying an item takes it out of its collection.
class TCollectionItem : public TPersistent {
    PLATFORM_CLASS(TCollectionItem, TPersistent)
public:
    explicit TCollectionItem(TCollection* ACollection);
    ~TCollectionItem() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    TCollection* Collection() const { return FCollection; }
    void SetCollection(TCollection* AValue);
    // From the collection's counter: 0, 1, 2 ... in order of creation, never reused.
    int ID() const { return FID; }
    int Index() const;
    // Moves the item to AValue (EListError when out of range).
    virtual void SetIndex(int AValue);
    // The class name unless set.
    virtual std::string DisplayName() const;
    virtual void SetDisplayName(const std::string& AValue);
    TPersistent* GetOwner() const override;
    std::string GetNamePath() const override;

protected:
    void Changed(bool AAllItems);

private:
    friend class TCollection;
    void Announce();
    TCollection* FCollection = nullptr;
    int FID = 0;
};

class TCollection : public TPersistent {
    PLATFORM_CLASS(TCollection, TPersistent)
public:
    // AItemClass makes the items (TCollectionItem or a descendant constructible from TCollection*).
    explicit TCollection(const TClassInfo* AItemClass);
    ~TCollection() override;

    const TClassInfo* ItemClass() const { return FItemClass; }
    TCollectionItem* Add();
    template <class T> T* Add() { return static_cast<T*>(Add()); }
    TCollectionItem* Insert(int AIndex);
    void Delete(int AIndex);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError for an index out of range.
    TCollectionItem* Items(int AIndex) const;
    void Exchange(int AIndex1, int AIndex2);
    TCollectionItem* FindItemID(int AID) const;
    int NextID() const { return FNextID; }

    virtual void BeginUpdate() { ++FUpdateCount; }
    virtual void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // From another collection: clear, then add one item per source item and Assign it.
    void Assign(const TPersistent* ASource) override;
    std::string GetNamePath() const override;

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    // Tells the owner of a plain collection about changes (the default Update calls it).
    TEvent<void(TCollectionItem* AItem)> OnUpdate;

protected:
    // An item changed (null: the whole collection, including additions and removals). Not called
    // inside BeginUpdate/EndUpdate; EndUpdate reports once.
    virtual void Update(TCollectionItem* AItem);
    virtual void Notify(TCollectionItem* AItem, TCollectionNotification AAction);
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* AItem);
    void RemoveItem(TCollectionItem* AItem);

    const TClassInfo* FItemClass;
    std::vector<TCollectionItem*> FItems;
    int FNextID = 0;
    int FUpdateCount = 0;
};

class TOwnedCollection : public TCollection {
    PLATFORM_CLASS(TOwnedCollection, TCollection)
public:
    TOwnedCollection(TPersistent* AOwner, const TClassInfo* AItemClass)
        : TCollection(AItemClass), FOwner(AOwner) {}
    TPersistent* GetOwner() const override { return FOwner; }

private:
    TPersistent* FOwner;
};

namespace Detail {
template <class T> void Dispose(T* AItem) {
    if constexpr (std::is_base_of_v<TObject, T>)
        Free(AItem);
    else
        delete AItem;
}
} // namespace Detail

// A list of objects that, when it owns them, frees what it removes. OnNotify sees each item while
// it is still alive.
template <class T> class TObjectList {
public:
    explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
    ~TObjectList() { Clear(); }
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    TEvent<void(T* AItem, TCollectionNotification AAction)> OnNotify;

    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }
    int Count() const { return static_cast<int>(FItems.size()); }
    T* operator[](int AIndex) const { return FItems[CheckIndex(AIndex)]; }
    T* Items(int AIndex) const { return (*this)[AIndex]; }
    int IndexOf(const T* AItem) const {
        const auto found = std::find(FItems.begin(), FItems.end(), AItem);
        return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
    }
    bool Contains(const T* AItem) const { return IndexOf(AItem) >= 0; }

    int Add(T* AItem) {
        FItems.push_back(AItem);
        Notify(AItem, cnAdded);
        return Count() - 1;
    }
    void Insert(int AIndex, T* AItem) {
        if (AIndex < 0 || AIndex > Count())
            RaiseListIndexError(AIndex);
        FItems.insert(FItems.begin() + AIndex, AItem);
        Notify(AItem, cnAdded);
    }
    void Delete(int AIndex) {
        T* item = FItems[CheckIndex(AIndex)];
        FItems.erase(FItems.begin() + AIndex);
        Removed(item);
    }
    // The index the item had, or -1.
    int Remove(T* AItem) {
        const int index = IndexOf(AItem);
        if (index >= 0)
            Delete(index);
        return index;
    }
    // Takes the item out without freeing it.
    T* Extract(T* AItem) {
        const int index = IndexOf(AItem);
        if (index < 0)
            return nullptr;
        FItems.erase(FItems.begin() + index);
        Notify(AItem, cnExtracted);
        return AItem;
    }
    void Clear() {
        while (!FItems.empty()) {
            T* item = FItems.back();
            FItems.pop_back();
            Removed(item);
        }
    }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    size_t CheckIndex(int AIndex) const {
        if (AIndex < 0 || AIndex >= Count())
            RaiseListIndexError(AIndex);
        return static_cast<size_t>(AIndex);
    }
    void Notify(T* AItem, TCollectionNotification AAction) {
        if (OnNotify)
            OnNotify(AItem, AAction);
    }
    void Removed(T* AItem) {
        Notify(AItem, cnRemoved);
        if (FOwnsObjects)
            Detail::Dispose(AItem);
    }

    std::vector<T*> FItems;
    bool FOwnsObjects;
};

// A list guarded by its own recursive lock. LockList gives the list while holding the lock.
template <class T> class TThreadList {
public:
    explicit TThreadList(bool AOwnsObjects = false) : FList(AOwnsObjects) {}

    class TLocked {
    public:
        TObjectList<T>* operator->() const { return FList; }
        TObjectList<T>& operator*() const { return *FList; }

    private:
        friend class TThreadList;
        TLocked(std::recursive_mutex& AMutex, TObjectList<T>& AList) : FLock(AMutex), FList(&AList) {}
        std::unique_lock<std::recursive_mutex> FLock;
        TObjectList<T>* FList;
    };

    TLocked LockList() { return TLocked(FMutex, FList); }
    void Add(T* AItem) { LockList()->Add(AItem); }
    void Remove(T* AItem) { LockList()->Remove(AItem); }
    void Clear() { LockList()->Clear(); }
    int Count() { return LockList()->Count(); }

private:
    std::recursive_mutex FMutex;
    TObjectList<T> FList;
};

} // namespace Platform
