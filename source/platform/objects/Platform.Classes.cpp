#include "platform/objects/Platform.Classes.h"

#include "platform/objects/Platform.Collections.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace Platform {

// ---------------------------------------------------------------------------------------
// The object heap

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLATFORM_OBJECT_HEAP_POOLED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PLATFORM_OBJECT_HEAP_POOLED 0
#endif
#endif
#ifndef PLATFORM_OBJECT_HEAP_POOLED
#define PLATFORM_OBJECT_HEAP_POOLED 1
#endif

namespace {

class TObjectBlocks {
public:
    static TObjectBlocks& Get() {
        // Never destroyed: objects may be freed by other static destructors.
        static TObjectBlocks* blocks = new TObjectBlocks;
        return *blocks;
    }

    void* Take(std::size_t ASize) {
        const std::size_t cls = ClassOf(ASize);
        const std::size_t size = cls * TObjectHeap::BlockAlignment;
        std::lock_guard lock(FLock);
        if (TFreeBlock* block = FFree[cls]) {
            FFree[cls] = block->Next;
            FInUse += size;
            return block;
        }
        if (std::size_t(FEnd - FNext) < size) {
            // The rest of the current chunk (less than one block of this size) goes to the
            // lists of the sizes it holds, largest first, so that nothing is lost.
            KeepRest();
            char* chunk = static_cast<char*>(
                ::operator new(TObjectHeap::ChunkSize, std::align_val_t(TObjectHeap::ChunkSize)));
            madvise(chunk, TObjectHeap::ChunkSize, MADV_HUGEPAGE);
            FNext = chunk;
            FEnd = chunk + TObjectHeap::ChunkSize;
            FChunkBytes += TObjectHeap::ChunkSize;
        }
        void* block = FNext;
        FNext += size;
        FInUse += size;
        return block;
    }

    void Give(void* ABlock, std::size_t ASize) noexcept {
        const std::size_t cls = ClassOf(ASize);
        std::lock_guard lock(FLock);
        auto* block = static_cast<TFreeBlock*>(ABlock);
        block->Next = FFree[cls];
        FFree[cls] = block;
        FInUse -= cls * TObjectHeap::BlockAlignment;
    }

    std::size_t ChunkBytes() {
        std::lock_guard lock(FLock);
        return FChunkBytes;
    }
    std::size_t InUse() {
        std::lock_guard lock(FLock);
        return FInUse;
    }

private:
    struct TFreeBlock {
        TFreeBlock* Next;
    };
    static constexpr std::size_t Classes = TObjectHeap::ObjectLimit / TObjectHeap::BlockAlignment + 1;

    static std::size_t ClassOf(std::size_t ASize) {
        return std::max<std::size_t>(1,
                                     (ASize + TObjectHeap::BlockAlignment - 1) / TObjectHeap::BlockAlignment);
    }

    void KeepRest() {
        for (std::size_t cls = Classes - 1; cls > 0; --cls) {
            const std::size_t size = cls * TObjectHeap::BlockAlignment;
            while (std::size_t(FEnd - FNext) >= size) {
                auto* block = reinterpret_cast<TFreeBlock*>(FNext);
                block->Next = FFree[cls];
                FFree[cls] = block;
                FNext += size;
            }
        }
    }

    std::mutex FLock;
    char* FNext = nullptr;
    char* FEnd = nullptr;
    TFreeBlock* FFree[Classes] = {};
    std::size_t FChunkBytes = 0;
    std::size_t FInUse = 0;
};

bool Pooled(std::size_t ASize, std::size_t AAlignment) {
    return PLATFORM_OBJECT_HEAP_POOLED && ASize <= TObjectHeap::ObjectLimit &&
           AAlignment <= TObjectHeap::BlockAlignment;
}

} // namespace

bool TObjectHeap::Pooled() {
    return PLATFORM_OBJECT_HEAP_POOLED;
}

std::size_t TObjectHeap::ChunkBytes() {
    return TObjectBlocks::Get().ChunkBytes();
}

std::size_t TObjectHeap::BlockBytesInUse() {
    return TObjectBlocks::Get().InUse();
}

void* TObject::operator new(std::size_t ASize) {
    if (Pooled(ASize, alignof(std::max_align_t)))
        return TObjectBlocks::Get().Take(ASize);
    return ::operator new(ASize);
}

void* TObject::operator new(std::size_t ASize, std::align_val_t AAlignment) {
    if (Pooled(ASize, std::size_t(AAlignment)))
        return TObjectBlocks::Get().Take(ASize);
    return ::operator new(ASize, AAlignment);
}

void TObject::operator delete(void* APointer, std::size_t ASize) noexcept {
    if (!APointer)
        return;
    if (Pooled(ASize, alignof(std::max_align_t)))
        TObjectBlocks::Get().Give(APointer, ASize);
    else
        ::operator delete(APointer);
}

void TObject::operator delete(void* APointer, std::size_t ASize, std::align_val_t AAlignment) noexcept {
    if (!APointer)
        return;
    if (Pooled(ASize, std::size_t(AAlignment)))
        TObjectBlocks::Get().Give(APointer, ASize);
    else
        ::operator delete(APointer, AAlignment);
}

namespace {

struct TClassRegistry {
    std::mutex Lock;
    std::vector<const TClassInfo*> Classes; // in order of registration
    // Classes left to the program: name and how to register it.
    std::vector<std::pair<std::string, std::string>> LeftToProgram;
    static TClassRegistry& Get() {
        static TClassRegistry registry;
        return registry;
    }
};

struct TGlobalComponents {
    std::mutex Lock;
    std::vector<TComponent*> Components;
    static TGlobalComponents& Get() {
        static TGlobalComponents globals;
        return globals;
    }
};

} // namespace

const TClassInfo* TObject::StaticClass() {
    static const TClassInfo info = [] {
        TClassInfo i;
        i.Name = "TObject";
        i.UnitName = "Platform.Classes";
        i.InstanceSize = sizeof(TObject);
        i.FCreateDefault = []() { return Create<TObject>(); };
        return i;
    }();
    return &info;
}

void Free(TObject* AObject) {
    if (!AObject)
        return;
    AObject->BeforeDestruction();
    delete AObject;
}

void RegisterClass(const TClassInfo* AClass) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    for (const TClassInfo* known : registry.Classes) {
        if (known == AClass)
            return;
        if (SameText(known->Name, AClass->Name) ||
            SameText(known->QualifiedClassName(), AClass->QualifiedClassName()))
            throw EFilerError("A class named " + AClass->Name + " already exists");
    }
    registry.Classes.push_back(AClass);
}

void RegisterClasses(std::initializer_list<const TClassInfo*> AClasses) {
    for (const TClassInfo* c : AClasses)
        RegisterClass(c);
}

void UnRegisterClass(const TClassInfo* AClass) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    std::erase(registry.Classes, AClass);
}

const TClassInfo* GetClass(std::string_view AName) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    const bool qualified = AName.find('.') != std::string_view::npos;
    for (const TClassInfo* c : registry.Classes)
        if (qualified ? SameText(c->QualifiedClassName(), AName) : SameText(c->Name, AName))
            return c;
    return nullptr;
}

std::vector<const TClassInfo*> RegisteredClasses() {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    return registry.Classes;
}

void NoteClassLeftToProgram(std::string_view AName, std::string_view AHowToRegister) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    for (auto& [name, how] : registry.LeftToProgram)
        if (SameText(name, AName)) {
            how = AHowToRegister;
            return;
        }
    registry.LeftToProgram.emplace_back(AName, AHowToRegister);
}

void ForgetClassLeftToProgram(std::string_view AName) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    std::erase_if(registry.LeftToProgram, [&](const auto& AEntry) { return SameText(AEntry.first, AName); });
}

std::string ClassLeftToProgram(std::string_view AName) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    for (const auto& [name, how] : registry.LeftToProgram)
        if (SameText(name, AName))
            return how;
    return {};
}

const TClassInfo* FindClass(std::string_view AName) {
    if (const TClassInfo* c = GetClass(AName))
        return c;
    throw EClassNotFound("Class " + std::string(AName) + " not found");
}

TObject* CreateInstance(const TClassInfo* AClass, TObject* AOwner) {
    if (!AClass)
        throw EArgumentException("CreateInstance: no class given");
    if (AClass->FCreateWithOwner)
        return AClass->FCreateWithOwner(AOwner);
    if (AClass->FCreateDefault)
        return AClass->FCreateDefault();
    throw EAbstractError("Cannot create an instance of " + AClass->Name);
}

bool SetPropertyValue(TObject* AInstance, std::string_view AName, const TValue& AValue) {
    const TPropertyInfo* property = AInstance->ClassType()->FindProperty(AName);
    if (!property)
        return false;
    property->SetValue(AInstance, AValue);
    return true;
}

const TPropertyInfo* FindPropertyPath(TObject* AInstance, std::string_view APath, TObject*& AHolder) {
    AHolder = nullptr;
    TObject* current = AInstance;
    while (current) {
        const auto dot = APath.find('.');
        const TPropertyInfo* property = current->ClassType()->FindProperty(APath.substr(0, dot));
        if (!property)
            return nullptr;
        if (dot == std::string_view::npos) {
            AHolder = current;
            return property;
        }
        if (property->Kind() != TPropertyKind::Object)
            return nullptr;
        current = property->GetObject(current);
        APath.remove_prefix(dot + 1);
    }
    return nullptr;
}

TValue InvokeMethod(TObject* AInstance, std::string_view AName, const std::vector<TValue>& AArgs) {
    const TMethodInfo* method = AInstance->ClassType()->FindMethod(AName);
    if (!method)
        throw ENotSupportedException("Method " + std::string(AName) + " cannot be invoked on " +
                                     AInstance->ClassName());
    return method->Invoke(AInstance, AArgs);
}

// TPersistent

PLATFORM_IMPLEMENT_CLASS(TPersistent, "Platform.Classes") {}

void TPersistent::Assign(const TPersistent* ASource) {
    if (ASource) {
        ASource->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* ADest) const {
    ADest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* ASource) const {
    throw EConvertError("Cannot assign a " + (ASource ? ASource->ClassName() : std::string("nil")) +
                        " to a " + ClassName());
}

void TPersistent::DefineProperties(TFiler*) {}

// TComponent

PLATFORM_IMPLEMENT_CLASS(TComponent, "Platform.Classes") {
    c.Property("Tag", &TComponent::Tag, &TComponent::SetTag, intptr_t(0));
}

bool IsValidIdent(std::string_view AName) {
    const auto alpha = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
    };
    if (AName.empty() || !alpha(AName[0]))
        return false;
    return std::all_of(AName.begin() + 1, AName.end(),
                       [&](char ch) { return alpha(ch) || (ch >= '0' && ch <= '9'); });
}

size_t TNameHash::operator()(std::string_view AName) const noexcept {
    // Eight bytes at a time, the ASCII capitals among them folded to small letters (bit 0x20 set
    // on the bytes from 'A' to 'Z' that have no high bit), then mixed.
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t factor = 0x9E3779B97F4A7C15ull;
    const auto fold = [](uint64_t AWord) {
        const uint64_t low = AWord & (0x7Full * ones);
        const uint64_t fromA = low + (0x80 - 'A') * ones;
        const uint64_t pastZ = low + (0x80 - 'Z' - 1) * ones;
        const uint64_t capitals = fromA & ~pastZ & ~AWord & (0x80 * ones);
        return AWord | (capitals >> 2);
    };
    uint64_t hash = uint64_t(AName.size()) * factor;
    const char* p = AName.data();
    size_t left = AName.size();
    for (; left >= 8; p += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        hash = (hash ^ fold(word)) * factor;
        hash ^= hash >> 29;
    }
    if (left > 0) {
        uint64_t word = 0;
        std::memcpy(&word, p, left);
        hash = (hash ^ fold(word)) * factor;
    }
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93ull;
    hash ^= hash >> 32;
    return size_t(hash);
}

size_t TComponentNames::Slot(std::string_view AName, size_t AHash) const {
    const size_t mask = FEntries.size() - 1;
    for (size_t i = AHash & mask;; i = (i + 1) & mask) {
        const TEntry& entry = FEntries[i];
        if (!entry.Component || (entry.Hash == AHash && SameText(entry.Component->Name(), AName)))
            return i;
    }
}

TComponent* TComponentNames::Find(std::string_view AName) const {
    if (FCount == 0 || Dropped())
        return nullptr;
    return FEntries[Slot(AName, TNameHash{}(AName))].Component;
}

void TComponentNames::Grow() {
    std::vector<TEntry> old(std::max<size_t>(16, FEntries.size() * 2));
    old.swap(FEntries);
    const size_t mask = FEntries.size() - 1;
    for (const TEntry& entry : old)
        if (entry.Component) {
            size_t i = entry.Hash & mask;
            while (FEntries[i].Component)
                i = (i + 1) & mask;
            FEntries[i] = entry;
        }
}

void TComponentNames::Drop() {
    std::vector<TEntry>().swap(FEntries);
    FCount = DroppedCount;
}

bool TComponentNames::Add(TComponent* AComponent) {
    if (Dropped())
        return true;
    if ((FCount + 1) * 2 > FEntries.size())
        Grow();
    const std::string_view name = AComponent->Name();
    const size_t hash = TNameHash{}(name);
    TEntry& entry = FEntries[Slot(name, hash)];
    if (entry.Component)
        return false;
    entry = {hash, AComponent};
    ++FCount;
    return true;
}

TComponent* TComponentNames::Remove(TComponent* AComponent) {
    if (FCount == 0 || Dropped())
        return nullptr;
    const std::string_view name = AComponent->Name();
    size_t i = Slot(name, TNameHash{}(name));
    TComponent* listed = FEntries[i].Component;
    if (listed != AComponent)
        return listed;
    // Backward shift: each later entry of the run that may sit in the freed one moves there, so
    // that no search stops early at a hole.
    const size_t mask = FEntries.size() - 1;
    FEntries[i] = {};
    for (size_t j = (i + 1) & mask; FEntries[j].Component; j = (j + 1) & mask) {
        const size_t home = FEntries[j].Hash & mask;
        // It stays when its home lies cyclically within (i, j].
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            FEntries[i] = FEntries[j];
            FEntries[j] = {};
            i = j;
        }
    }
    --FCount;
    return AComponent;
}

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner) {
        if (AOwner->FComponentState.Contains(csDesigning))
            FComponentState.Include(csDesigning);
        AOwner->Insert(this);
    }
}

TComponent::~TComponent() {
    EndWatches();
    // Free has done this while the object was whole; a plain delete arrives here first, with the
    // derived parts gone: the owned components still go, but what they send no longer reaches this.
    MarkDismantled();
    Destroying();
    NotifyFreeNotifies();
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
    if (FGlobal)
        UnregisterGlobalComponent(this);
}

void TComponent::AfterConstruction() {
    // The owner hears of the new component once it is whole, and knows then its class.
    if (FOwner) {
        FOwner->SortListener(this);
        FOwner->Notification(this, opInsert);
    }
}

void TComponent::BeforeDestruction() {
    // What this object holds goes first, while it is whole and still linked: the last events of
    // its parts (a process aborted as its inventory goes) often reach a handler of this form, and
    // a part linked to it (a rig's camera, its child) tells it through the link, which telling the
    // others below dissolves. Those told of the removal may look at what is going (its class, its
    // overrides): tell them now, while the derived parts still exist, not from the base destructor.
    EndWatches();
    Destroying();
    FreeDependents();
    NotifyFreeNotifies();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::EndWatches() {
    for (TFreeWatch* watch = std::exchange(FWatches, nullptr); watch;
         watch = std::exchange(watch->FNext, nullptr))
        watch->FComponent = nullptr;
}

TFreeWatch::~TFreeWatch() {
    if (!FComponent)
        return;
    // Usually the innermost watch, at the head of the list.
    for (TFreeWatch** link = &FComponent->FWatches; *link; link = &(*link)->FNext)
        if (*link == this) {
            *link = FNext;
            break;
        }
}

void TComponent::FreeDependents() {
    DestroyComponents();
}

void TComponent::NotifyFreeNotifies() {
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        other->FFreeNotifies.Remove(this);
        // Another component of the same owner that hears what the owner passes on hears of this
        // through the owner, once, unless the owner goes too (then it passes no removal on).
        if (FOwner && other->FOwner == FOwner && other->FListening &&
            !FOwner->FComponentState.Contains(csDestroying))
            continue;
        other->Notification(this, opRemove);
    }
}

size_t TComponentLinks::Home(const TComponent* AKey) const {
    // Fibonacci hashing: the product's top bits, which every bit of the address reaches.
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(AKey)) * 0x9E3779B97F4A7C15ull) >> FShift);
}

size_t TComponentLinks::Find(const TComponent* AKey) const {
    const size_t mask = FIndex.size() - 1;
    for (size_t i = Home(AKey);; i = (i + 1) & mask)
        if (FIndex[i] == FreeSlot || FItems[FIndex[i]] == AKey)
            return i;
}

void TComponentLinks::IndexItem(size_t AIndex) {
    if ((FIndexed + 1) * 2 > FIndex.size()) {
        Reindex();
        return;
    }
    FIndex[Find(FItems[AIndex])] = std::uint32_t(AIndex);
    ++FIndexed;
}

void TComponentLinks::UnindexSlot(size_t ASlot) {
    // Backward shift: each later entry of the run that may sit in the freed slot moves there, so
    // that no search stops early at a hole.
    const size_t mask = FIndex.size() - 1;
    size_t i = ASlot;
    FIndex[i] = FreeSlot;
    for (size_t j = (i + 1) & mask; FIndex[j] != FreeSlot; j = (j + 1) & mask) {
        const size_t home = Home(FItems[FIndex[j]]);
        // It stays when its home lies cyclically within (i, j].
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            FIndex[i] = FIndex[j];
            FIndex[j] = FreeSlot;
            i = j;
        }
    }
    if (--FIndexed == 0)
        std::vector<std::uint32_t>().swap(FIndex);
}

void TComponentLinks::Reindex() {
    if (FItems.size() >= FreeSlot)
        throw std::length_error("too many links on one component");
    // Room for at least twice the links, at least 64 slots.
    size_t size = 64;
    while (size < (FItems.size() - FHoles) * 2 + 2)
        size *= 2;
    FIndex.assign(size, FreeSlot);
    FShift = unsigned(64 - std::countr_zero(size));
    FIndexed = 0;
    const size_t mask = size - 1;
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]) {
            size_t at = Home(FItems[i]);
            while (FIndex[at] != FreeSlot)
                at = (at + 1) & mask;
            FIndex[at] = std::uint32_t(i);
            ++FIndexed;
        }
}

void TComponentLinks::TrimHoles() {
    while (!FItems.empty() && !FItems.back()) {
        FItems.pop_back();
        --FHoles;
    }
    if (FHoles == 0 || FHoles <= FItems.size() - FHoles)
        return;
    std::erase(FItems, nullptr);
    FHoles = 0;
    Reindex();
}

void TComponentLinks::pop_back() {
    if (Indexed())
        UnindexSlot(Find(FItems.back()));
    FItems.pop_back();
    TrimHoles();
}

bool TComponentLinks::Contains(TComponent* AComponent) const {
    if (Indexed())
        return FIndex[Find(AComponent)] != FreeSlot;
    return std::find(FItems.begin(), FItems.end(), AComponent) != FItems.end();
}

void TComponentLinks::Add(TComponent* AComponent) {
    constexpr size_t indexFrom = 16;
    if (Contains(AComponent))
        return;
    FItems.push_back(AComponent);
    if (Indexed())
        IndexItem(FItems.size() - 1);
    else if (FItems.size() > indexFrom)
        Reindex();
}

void TComponentLinks::Remove(TComponent* AComponent) {
    if (!Indexed()) {
        // Few links, mostly going last first.
        if (const auto at = std::find(FItems.rbegin(), FItems.rend(), AComponent); at != FItems.rend())
            FItems.erase(std::next(at).base());
        return;
    }
    const size_t slot = Find(AComponent);
    if (FIndex[slot] == FreeSlot)
        return;
    FItems[FIndex[slot]] = nullptr;
    ++FHoles;
    UnindexSlot(slot);
    TrimHoles();
}

TComponent* TComponent::Components(int AIndex) const {
    if (AIndex < 0 || AIndex >= ComponentCount())
        RaiseListIndexError(AIndex);
    return FComponents.At(static_cast<size_t>(AIndex));
}

int TComponent::ComponentIndex() const {
    if (!FOwner)
        return -1;
    const size_t at = FOwner->FComponents.IndexOf(this);
    return at == FOwner->FComponents.npos ? FOwner->ComponentCount() : static_cast<int>(at);
}

void TComponent::SetComponentIndex(int AIndex) {
    if (!FOwner)
        return;
    TComponent* owner = FOwner;
    AIndex = std::clamp(AIndex, 0, owner->ComponentCount() - 1);
    owner->FComponents.Move(this, static_cast<size_t>(AIndex));
    // Those told of removals are told in the order owned.
    owner->FListeners.clear();
    for (TComponent* c : owner->FComponents.Items())
        if (c->FListening)
            owner->FListeners.push_back(c);
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
    if (AName.empty())
        return nullptr;
    if (FNames.Dropped()) {
        for (TComponent* c : FComponents.Entries())
            if (c && SameText(c->FName, AName))
                return c;
        return nullptr;
    }
    return FNames.Find(AName);
}

void TComponent::IndexName(TComponent* AComponent) {
    if (AComponent->FName.empty())
        return;
    if (!FNames.Add(AComponent))
        ++FNameClashes;
}

void TComponent::UnindexName(TComponent* AComponent) {
    if (AComponent->FName.empty() || FNames.Dropped())
        return;
    if (FComponentState.Contains(csDestroying)) {
        FNames.Drop();
        FNameClashes = 0;
        return;
    }
    const TComponent* listed = FNames.Remove(AComponent);
    if (!listed)
        return;
    if (listed != AComponent) {
        --FNameClashes;
        return;
    }
    if (FNameClashes == 0)
        return;
    // Another component holds the name too: the first of them in order is found from now on.
    for (TComponent* c : FComponents.Items())
        if (c != AComponent && SameText(c->FName, AComponent->FName)) {
            FNames.Add(c);
            --FNameClashes;
            return;
        }
}

void TComponent::ChangeName(const std::string& ANewName) {
    const bool listed = FOwner != nullptr;
    if (listed)
        FOwner->UnindexName(this);
    FName = ANewName;
    if (listed)
        FOwner->IndexName(this);
}

void TComponent::SortListener(TComponent* AComponent) {
    const std::type_info* linksOnly = AComponent->HearsLinksOnly();
    if (linksOnly && *linksOnly == typeid(*AComponent))
        DropListener(AComponent);
}

void TComponent::DropListener(TComponent* AComponent) {
    if (!AComponent->FListening)
        return;
    AComponent->FListening = false;
    // Mostly the last one listed: the object just made.
    if (const auto at = std::find(FListeners.rbegin(), FListeners.rend(), AComponent);
        at != FListeners.rend())
        FListeners.erase(std::next(at).base());
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner == this)
        return;
    ValidateRename(AComponent, "", AComponent->FName);
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    Insert(AComponent);
    SortListener(AComponent);
    if (FComponentState.Contains(csDesigning))
        AComponent->SetDesigning(true);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner != this)
        return;
    Remove(AComponent);
    Notification(AComponent, opRemove);
}

void TComponent::Insert(TComponent* AComponent) {
    FComponents.Add(AComponent);
    AComponent->FOwner = this;
    IndexName(AComponent);
    // Told of removals until its class is known (SortListener).
    AComponent->FListening = true;
    FListeners.push_back(AComponent);
}

void TComponent::Remove(TComponent* AComponent) {
    UnindexName(AComponent);
    FComponents.Remove(AComponent);
    DropListener(AComponent);
    AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
    // Last first. The owner hears of each removal, and so does every component linked to the one
    // that goes (FreeNotification), once, while it is whole; the others are not told of each
    // other one by one: they all go, and that would cost the square of their number.
    while (!FComponents.Empty()) {
        TComponent* last = FComponents.Last();
        FRemovingInBulk = last;
        try {
            RemoveComponent(last);
        } catch (...) {
            FRemovingInBulk = nullptr;
            throw;
        }
        FRemovingInBulk = nullptr;
        Free(last);
    }
}

void TComponent::Destroying() {
    if (FComponentState.Contains(csDestroying))
        return;
    FComponentState.Include(csDestroying);
    TStepStateCount::Changed();
    for (TComponent* c : FComponents.Entries())
        if (c)
            c->Destroying();
}

void TComponent::SetName(const std::string& ANewName) {
    if (FName == ANewName)
        return;
    if (!ANewName.empty() && !IsValidIdent(ANewName))
        throw EComponentError("'" + ANewName + "' is not a valid component name");
    if (FOwner)
        FOwner->ValidateRename(this, FName, ANewName);
    else
        ValidateRename(nullptr, FName, ANewName);
    ChangeName(ANewName);
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& ACurName,
                                const std::string& ANewName) {
    if (!AComponent || ANewName.empty() || SameText(ACurName, ANewName))
        return;
    TComponent* existing = FindComponent(ANewName);
    if (existing && existing != AComponent)
        throw EComponentError("A component named " + ANewName + " already exists");
}

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
    SetState(csDesigning, AValue);
    if (ASetChildren)
        for (TComponent* c : FComponents.Entries())
            if (c)
                c->SetDesigning(AValue, true);
}

void TComponent::SetSubComponent(bool AValue) {
    if (AValue)
        FComponentStyle.Include(csSubComponent);
    else
        FComponentStyle.Exclude(csSubComponent);
}

void TComponent::SetState(TComponentStateItem AItem, bool AValue) {
    if (AItem == csDestroying || AItem == csDesigning)
        TStepStateCount::Changed();
    if (AValue)
        FComponentState.Include(AItem);
    else
        FComponentState.Exclude(AItem);
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this)
        return;
    // Linked also within one owner: a single removal reaches those through the owner (and the
    // link stays silent then), while the owner freeing them all tells each through its links.
    FFreeNotifies.Add(AComponent);
    AComponent->FFreeNotifies.Add(this);
    AComponent->FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent)
        return;
    FFreeNotifies.Remove(AComponent);
    AComponent->FFreeNotifies.Remove(this);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
    // Links are mutual: one that goes and is linked to none (its links are told and dissolved
    // before its owner passes its removal on) is linked to nothing here either.
    if (AOperation == opRemove && AComponent && !AComponent->FFreeNotifies.empty())
        RemoveFreeNotification(AComponent);
    // Only removals reach the owned components: none of them acts on another's arrival, and
    // passing every arrival to every owned component made filling an owner quadratic.
    if (AOperation != opRemove)
        return;
    // While the owned components go together (this owner going, or DestroyComponents) they are
    // not told of each other one by one: that would cost the square of their number. Those that
    // asked hear through their links.
    if (AComponent && (AComponent == FRemovingInBulk || FComponentState.Contains(csDestroying)))
        return;
    // Only those that may act on it: a class that hears its links only heard through them. A
    // component may free itself or others while it is notified: walk down by index and re-read
    // the list every step.
    for (size_t i = FListeners.size(); i-- > 0;) {
        if (i >= FListeners.size()) {
            i = FListeners.size();
            continue;
        }
        FListeners[i]->Notification(AComponent, AOperation);
    }
}

void TComponent::Loaded() {
    FComponentState.Exclude(csLoading);
}

void TComponent::GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot) {
    if (ARoot != this)
        return;
    const std::vector<TComponent*> owned = FComponents.Items();
    for (TComponent* c : owned)
        if (c->FStored && !c->FComponentStyle.Contains(csSubComponent) && !c->HasParent())
            AProc(c);
}

void TComponent::SetParentComponent(TComponent*) {}

void RegisterGlobalComponent(TComponent* AComponent) {
    auto& globals = TGlobalComponents::Get();
    std::scoped_lock lock(globals.Lock);
    if (!AComponent->FGlobal) {
        globals.Components.push_back(AComponent);
        AComponent->FGlobal = true;
    }
}

void UnregisterGlobalComponent(TComponent* AComponent) {
    auto& globals = TGlobalComponents::Get();
    std::scoped_lock lock(globals.Lock);
    std::erase(globals.Components, AComponent);
    AComponent->FGlobal = false;
}

TComponent* FindGlobalComponent(std::string_view AName) {
    auto& globals = TGlobalComponents::Get();
    std::scoped_lock lock(globals.Lock);
    for (TComponent* c : globals.Components)
        if (!AName.empty() && SameText(c->Name(), AName))
            return c;
    return nullptr;
}

namespace {
TIsUniqueGlobalComponentNameProc& UniqueGlobalComponentNameProc() {
    static TIsUniqueGlobalComponentNameProc proc;
    return proc;
}
} // namespace

void SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalComponentNameProc AProc) {
    UniqueGlobalComponentNameProc() = std::move(AProc);
}

const TIsUniqueGlobalComponentNameProc& IsUniqueGlobalComponentNameProc() {
    return UniqueGlobalComponentNameProc();
}

} // namespace Platform
