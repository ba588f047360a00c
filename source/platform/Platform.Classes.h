// Containers and streams: the insertion-ordered dictionary, the string list, and the byte
// streams (memory, bytes, file) that loaders and writers work on. The object model: the root
// class and class registry, persistent objects, components with ownership and free
// notifications, collections, comparable event delegates, owning and thread-safe lists.
#pragma once

#include "platform/Platform.Rtti.h"
#include "platform/Platform.SysUtils.h"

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

// ---------------------------------------------------------------------------------------
// Dictionary

enum TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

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
    using TNotify = std::function<void(const K& AKey, V& AValue, TCollectionNotification AAction)>;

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
        if (FIndex.count(AKey) != 0)
            throw EDuplicateKey("Duplicate key in dictionary");
        Append(std::move(AKey), std::move(AValue));
    }

    void AddOrSetValue(K AKey, V AValue) {
        const auto found = FIndex.find(AKey);
        if (found == FIndex.end()) {
            Append(std::move(AKey), std::move(AValue));
            return;
        }
        // The old value leaves before the handler runs, and the new one is found again after it:
        // a handler may change the dictionary, which moves the stored pairs.
        V old = std::exchange(FItems[found->second].second, std::move(AValue));
        Notify(AKey, old, cnRemoved);
        if (V* current = Find(AKey))
            Notify(AKey, *current, cnAdded);
    }

    bool ContainsKey(const K& AKey) const { return FIndex.count(AKey) != 0; }

    bool TryGetValue(const K& AKey, V& AValue) const {
        const auto found = FIndex.find(AKey);
        if (found == FIndex.end())
            return false;
        AValue = FItems[found->second].second;
        return true;
    }

    // A pointer to the stored value, or nullptr.
    V* Find(const K& AKey) {
        const auto found = FIndex.find(AKey);
        return found == FIndex.end() ? nullptr : &FItems[found->second].second;
    }
    const V* Find(const K& AKey) const {
        const auto found = FIndex.find(AKey);
        return found == FIndex.end() ? nullptr : &FItems[found->second].second;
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
        const auto found = FIndex.find(AKey);
        if (found == FIndex.end())
            return;
        TPair pair = Erase(found->second);
        Notify(pair.first, pair.second, cnRemoved);
    }

    // Removes the pair and hands it to the caller (notified as extracted).
    TPair ExtractPair(const K& AKey) {
        const auto found = FIndex.find(AKey);
        if (found == FIndex.end())
            throw EKeyNotFound("Key not found in dictionary");
        TPair pair = Erase(found->second);
        Notify(pair.first, pair.second, cnExtracted);
        return pair;
    }

    void Clear() {
        std::vector<TPair> items = std::move(FItems);
        FItems.clear();
        FIndex.clear();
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
    void Append(K&& AKey, V&& AValue) {
        FItems.emplace_back(std::move(AKey), std::move(AValue));
        try {
            FIndex.emplace(FItems.back().first, FItems.size() - 1);
        } catch (...) {
            FItems.pop_back();
            throw;
        }
        Notify(FItems.back().first, FItems.back().second, cnAdded);
    }

    TPair Erase(size_t AIndex) {
        TPair pair = std::move(FItems[AIndex]);
        FIndex.erase(pair.first);
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex));
        for (size_t i = AIndex; i < FItems.size(); ++i)
            FIndex[FItems[i].first] = i;
        return pair;
    }

    void Notify(const K& AKey, V& AValue, TCollectionNotification AAction) {
        if (OnValueNotify)
            OnValueNotify(AKey, AValue, AAction);
    }

    std::vector<TPair> FItems;
    std::unordered_map<K, size_t, THash, TEqual> FIndex;
};

// A dictionary that owns its values: a removed or replaced value is destroyed.
template <class K, class V, class THash = std::hash<K>, class TEqual = std::equal_to<K>>
using TObjectDictionary = TDictionary<K, std::unique_ptr<V>, THash, TEqual>;

// ---------------------------------------------------------------------------------------
// Streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Read and Write move as far as they can and return the count;
// ReadBuffer and WriteBuffer move all or raise.
class TStream {
public:
    virtual ~TStream() = default;

    virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
    virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
    // The new position. A position before the start raises EStreamError; past the end is allowed
    // (a later write fills the gap with zeros).
    virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;

    int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t APosition) { Seek(APosition, TSeekOrigin::soBeginning); }
    virtual int64_t GetSize();
    // Grows (zero-filled) or truncates; the position is kept unless it lies past the new end.
    // A size that cannot be held raises EStreamError.
    virtual void SetSize(int64_t ASize);

    // Raise EReadError/EWriteError when fewer than ACount bytes move.
    void ReadBuffer(void* ABuffer, int64_t ACount);
    void WriteBuffer(const void* ABuffer, int64_t ACount);

    // Copies ACount bytes from ASource's position; ACount 0 copies the whole of ASource from its
    // start. Raises EReadError when ASource holds fewer bytes. Returns the count copied.
    int64_t CopyFrom(TStream& ASource, int64_t ACount = 0);

    // Fixed-size values in the machine's byte order.
    template <class T> T ReadData() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        ReadBuffer(&value, sizeof(T));
        return value;
    }
    template <class T> void WriteData(const T& AValue) {
        static_assert(std::is_trivially_copyable_v<T>);
        WriteBuffer(&AValue, sizeof(T));
    }

    // The bytes from the position to the end.
    std::vector<uint8_t> ReadToEnd();
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t ASize) override;

    // The stream's bytes (Size of them); valid until the next write or resize.
    uint8_t* Memory() { return FData.data(); }
    const uint8_t* Memory() const { return FData.data(); }
    void Clear();

    // Replaces the content with the whole of AStream (from its start) or of the file; the
    // position goes to 0.
    void LoadFromStream(TStream& AStream);
    void LoadFromFile(const std::string& AFileName);
    // Writes the whole content (whatever the position). SaveToFile replaces the file only once
    // the new content is complete.
    void SaveToStream(TStream& AStream) const;
    void SaveToFile(const std::string& AFileName) const;

protected:
    void Reserve(uint64_t ACapacity, int64_t ANeeded);

    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// A memory stream made on a byte array; Bytes() gives the content back.
class TBytesStream : public TMemoryStream {
public:
    TBytesStream() = default;
    explicit TBytesStream(std::vector<uint8_t> ABytes) { FData = std::move(ABytes); }

    const std::vector<uint8_t>& Bytes() const { return FData; }
};

// File open modes. Sharing flags are accepted and ignored: POSIX has no sharing modes.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmExclusive = 0x0004, // with fmCreate: fail when the file exists
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A stream on a file. fmCreate creates or truncates the file (read and write), fmCreate |
// fmExclusive creates a new file only (never following a link at the name); otherwise the
// file must exist and is opened read-only, write-only or read-write. A failure raises
// EFCreateError or EFOpenError naming the path and the system's reason.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& AFileName, uint16_t AMode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override;
    void SetSize(int64_t ASize) override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// ---------------------------------------------------------------------------------------
// String list

enum TDuplicates { dupIgnore, dupAccept, dupError };

// A list of strings. Text joins the lines with LineBreak (CR LF) and ends the last line with one
// as well; setting Text splits at CR LF, LF or CR. A sorted list keeps its order on Add and
// finds with a binary search; comparisons ignore ASCII case unless CaseSensitive is set.
class TStringList {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    // Raise EListError for an index out of range.
    const std::string& operator[](int AIndex) const;
    const std::string& Get(int AIndex) const { return (*this)[AIndex]; }
    void Put(int AIndex, std::string AValue);

    // The index of the added string (its sorted place in a sorted list; the existing one's index
    // when a duplicate is ignored). dupError raises EListError.
    int Add(std::string AValue);
    void AddStrings(const TStringList& AStrings);
    void Insert(int AIndex, std::string AValue);
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }
    void Assign(const TStringList& ASource);
    // The first index of the string, or -1.
    int IndexOf(std::string_view AValue) const;
    // Sorted lists: true and the index when found, else false and the insertion index.
    bool Find(std::string_view AValue, int& AIndex) const;
    void Sort();

    bool Sorted() const { return FSorted; }
    void SetSorted(bool AValue);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool AValue);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }

    std::string LineBreak = "\r\n";
    char Delimiter = ',';
    char QuoteChar = '"';

    std::string Text() const;
    void SetText(std::string_view AText);
    // The strings joined by Delimiter; a string holding the delimiter, the quote character, a
    // blank or a line break is quoted (quotes doubled inside).
    std::string DelimitedText() const;
    // Splits at Delimiter only; quoted pieces may hold delimiters. Pieces are not trimmed.
    void SetDelimitedText(std::string_view AText);
    std::string CommaText() const;
    void SetCommaText(std::string_view AText);

    // UTF-8 without byte-order mark; loading detects a byte-order mark. SaveToFile replaces the
    // file only once the new content is complete.
    void SaveToStream(TStream& AStream) const;
    void LoadFromStream(TStream& AStream);
    void SaveToFile(const std::string& AFileName) const;
    void LoadFromFile(const std::string& AFileName);

    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }

private:
    int Compare(std::string_view A, std::string_view B) const;
    void CheckIndex(int AIndex, bool AAllowEnd) const;

    std::vector<std::string> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = dupIgnore;
};

// ---------------------------------------------------------------------------------------
// Object model: root class, class registry, persistent objects, components, collections,
// event delegates, owning and thread-safe lists

class TObject;
class TPersistent;
class TComponent;
class TCollection;
class TCollectionItem;
class TFiler;
class TReader;

PLATFORM_DECLARE_EXCEPTION(EComponentError, Exception);
PLATFORM_DECLARE_EXCEPTION(EFilerError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EClassNotFound, EFilerError);

// Declares the class's run-time description; put it first in the class body. The matching
// PLATFORM_IMPLEMENT_CLASS goes into the unit's .cpp.
#define PLATFORM_CLASS(AClass, AParent)                                                                      \
public:                                                                                                      \
    using inherited = AParent;                                                                               \
    static const ::Platform::TClassInfo* StaticClass();                                                      \
    const ::Platform::TClassInfo* ClassType() const override {                                               \
        return StaticClass();                                                                                \
    }                                                                                                        \
                                                                                                             \
private:

// Defines StaticClass; the block that follows fills the tables through `c`, a TClassBuilder:
//   PLATFORM_IMPLEMENT_CLASS(TVantrelMesh, "Vantrel.Scene.Mesh") {
//       c.Property("Width", &TVantrelMesh::GetWidth, &TVantrelMesh::SetWidth, 1.0f);
//   }
#define PLATFORM_IMPLEMENT_CLASS(AClass, AUnitName)                                                          \
    static void PlatformDescribe_##AClass(::Platform::TClassBuilder<AClass>& c);                             \
    const ::Platform::TClassInfo* AClass::StaticClass() {                                                    \
        static const ::Platform::TClassInfo info =                                                           \
            ::Platform::TClassBuilder<AClass>::Build(#AClass, AUnitName, &PlatformDescribe_##AClass);        \
        return &info;                                                                                        \
    }                                                                                                        \
    static void PlatformDescribe_##AClass([[maybe_unused]] ::Platform::TClassBuilder<AClass>& c)

// The root of every class with a run-time description. Constructors only set up members; work
// that needs the whole object (virtual calls) goes to AfterConstruction, which Create runs.
class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    static const TClassInfo* StaticClass();
    virtual const TClassInfo* ClassType() const { return StaticClass(); }
    const std::string& ClassName() const { return ClassType()->Name; }
    std::string QualifiedClassName() const { return ClassType()->QualifiedClassName(); }
    bool InheritsFrom(const TClassInfo* AClass) const { return ClassType()->InheritsFrom(AClass); }
    template <class T> bool InheritsFrom() const { return InheritsFrom(T::StaticClass()); }
    // Exactly this class, not a descendant.
    bool ClassIs(const TClassInfo* AClass) const { return ClassType() == AClass; }
    size_t InstanceSize() const { return ClassType()->InstanceSize; }

    // Runs once the object is whole (from Create), before anyone else sees it.
    virtual void AfterConstruction() {}
    // Runs while the object is still whole, before the destructors (from Free).
    virtual void BeforeDestruction() {}
    virtual std::string ToString() const { return ClassName(); }
};

// Two-phase creation: the constructor, then AfterConstruction. An exception from either frees
// what was made and propagates.
template <class T, class... TArgs> T* Create(TArgs&&... AArgs) {
    T* instance = new T(std::forward<TArgs>(AArgs)...);
    try {
        instance->AfterConstruction();
    } catch (...) {
        delete instance;
        throw;
    }
    return instance;
}

// BeforeDestruction, then delete. Null is fine.
void Free(TObject* AObject);

struct TFreeObject {
    void operator()(TObject* AObject) const { Free(AObject); }
};
// Sole ownership of an object without an owner component.
template <class T> using TObjectPtr = std::unique_ptr<T, TFreeObject>;
template <class T, class... TArgs> TObjectPtr<T> CreateOwned(TArgs&&... AArgs) {
    return TObjectPtr<T>(Create<T>(std::forward<TArgs>(AArgs)...));
}

// Class registry: classes that forms and stored data name. Registering again is a no-op;
// another class under a registered name raises EFilerError.
void RegisterClass(const TClassInfo* AClass);
void RegisterClasses(std::initializer_list<const TClassInfo*> AClasses);
// Registration of the visual tree's classes: one registry serves both here, so this is RegisterClasses.
inline void RegisterFmxClasses(std::initializer_list<const TClassInfo*> AClasses) {
    RegisterClasses(AClasses);
}
void UnRegisterClass(const TClassInfo* AClass);
// By plain name ("TVantrelAudioAsset") or unit-qualified name ("Vantrel.AssetsManager.TVantrelAudioAsset"),
// ignoring ASCII case. GetClass returns null when unknown; FindClass raises EClassNotFound.
const TClassInfo* GetClass(std::string_view AName);
const TClassInfo* FindClass(std::string_view AName);
// A new instance of the class through Create: components with AOwner as owner, collection items
// in AOwner as their collection, other classes through their default constructor. Raises
// EAbstractError for a class that cannot be made this way.
TObject* CreateInstance(const TClassInfo* AClass, TObject* AOwner = nullptr);

// Sets a published property by name (inherited ones included). Returns false, changing nothing,
// when the class has no such property; conversion and setter errors propagate.
bool SetPropertyValue(TObject* AInstance, std::string_view AName, const TValue& AValue);
// Resolves a dotted path through object-valued properties ("Position.Point"): the last property
// and, in AHolder, the object that has it. Null when a step is missing or an object is nil.
const TPropertyInfo* FindPropertyPath(TObject* AInstance, std::string_view APath, TObject*& AHolder);
// Calls a method of the class's allow-list. Raises ENotSupportedException for any other name.
TValue InvokeMethod(TObject* AInstance, std::string_view AName, const std::vector<TValue>& AArgs);

class TPersistent : public TObject {
    PLATFORM_CLASS(TPersistent, TObject)
public:
    // Copies ASource into this object. The default asks the source (AssignTo); a source neither
    // side knows raises EConvertError "Cannot assign a <source class> to a <class>".
    virtual void Assign(const TPersistent* ASource);
    virtual TPersistent* GetOwner() const { return nullptr; }
    virtual std::string GetNamePath() const { return ClassName(); }
    // Adds properties that form files store beside the published ones.
    virtual void DefineProperties(TFiler* AFiler);

protected:
    virtual void AssignTo(TPersistent* ADest) const;
    [[noreturn]] void AssignError(const TPersistent* ASource) const;
};

enum TComponentStateItem {
    csLoading,
    csReading,
    csWriting,
    csDestroying,
    csDesigning,
    csAncestor,
    csUpdating,
    csFixups,
    csFreeNotification,
    csInline,
    csDesignInstance
};
using TComponentState = TSet<TComponentStateItem>;

enum TComponentStyleItem { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
using TComponentStyle = TSet<TComponentStyleItem>;

enum TOperation { opInsert, opRemove };

// A component: owned components are freed with their owner; non-owning references are raw
// pointers that their holder clears in Notification(AComponent, opRemove), which reaches the
// owner's components and every component that asked through FreeNotification.
class TComponent : public TPersistent {
    PLATFORM_CLASS(TComponent, TPersistent)
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    void AfterConstruction() override;
    // Marks the tree as destroying, tells the free-notified components and leaves the owner (whose
    // components hear of it) while the object is still whole. Owned components go in the destructor.
    void BeforeDestruction() override;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // Raises EListError for an index out of range.
    TComponent* Components(int AIndex) const;
    int ComponentIndex() const;
    void SetComponentIndex(int AIndex);
    // An owned component by name (ignoring ASCII case), or null.
    TComponent* FindComponent(std::string_view AName) const;
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    void DestroyComponents();
    void Destroying();

    const std::string& Name() const { return FName; }
    // Raises EComponentError for a name that is not an identifier or that another component of
    // the same owner already has.
    virtual void SetName(const std::string& ANewName);

    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t AValue) { FTag = AValue; }
    TObject* TagObject() const { return FTagObject; }
    void SetTagObject(TObject* AValue) { FTagObject = AValue; }

    TComponentState ComponentState() const { return FComponentState; }
    TComponentStyle ComponentStyle() const { return FComponentStyle; }
    void SetDesigning(bool AValue, bool ASetChildren = true);
    // A sub-component belongs to a property of its owner and is written inside it, not as a child.
    void SetSubComponent(bool AValue);
    bool Stored() const { return FStored; }
    void SetStored(bool AValue) { FStored = AValue; }

    // Asks to be told (Notification with opRemove) when AComponent goes away; the link is mutual.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    TPersistent* GetOwner() const override { return FOwner; }
    std::string GetNamePath() const override { return FName; }

    // What a form file stores under this component as "Children". The default, for the root,
    // is the owned components that are stored, are not sub-components and have no parent.
    virtual void GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot);
    virtual bool HasParent() const { return false; }
    virtual TComponent* GetParentComponent() const { return nullptr; }
    // Called by form reading with the component whose "Children" held this one.
    virtual void SetParentComponent(TComponent* AParent);

protected:
    virtual void Notification(TComponent* AComponent, TOperation AOperation);
    // After form reading, once every reference is fixed up.
    virtual void Loaded();
    virtual void ValidateRename(TComponent* AComponent, const std::string& ACurName,
                                const std::string& ANewName);
    // Renames without validation.
    void ChangeName(const std::string& ANewName) { FName = ANewName; }

private:
    friend class TReader;
    friend class TWriter;
    void Insert(TComponent* AComponent);
    void Remove(TComponent* AComponent);
    void NotifyFreeNotifies();
    void SetState(TComponentStateItem AItem, bool AValue);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    std::string FName;
    intptr_t FTag = 0;
    TObject* FTagObject = nullptr;
    TComponentState FComponentState;
    TComponentStyle FComponentStyle{csInheritable};
    bool FStored = true;
    bool FGlobal = false;
    friend void RegisterGlobalComponent(TComponent*);
    friend void UnregisterGlobalComponent(TComponent*);
};

bool IsValidIdent(std::string_view AName);

// Global components (forms, data modules) are found by name from anywhere.
void RegisterGlobalComponent(TComponent* AComponent);
void UnregisterGlobalComponent(TComponent* AComponent);
TComponent* FindGlobalComponent(std::string_view AName);

// A program may take over the question whether a name is still free for a new global
// component (a form designer knows names the running program does not). None is installed by
// default; when one is, it alone decides. Install it at start-up: readers are not synchronised.
using TIsUniqueGlobalComponentNameProc = std::function<bool(const std::string& AName)>;
void SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalComponentNameProc AProc);
const TIsUniqueGlobalComponentNameProc& IsUniqueGlobalComponentNameProc();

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
    std::function<void(TCollectionItem* AItem)> OnUpdate;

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

// An event handler bound to an object and a member function (or to a plain callable). Two
// handlers are equal when bound to the same object and the same member function, so a holder
// can tell whether a handler is still its own.
namespace Detail {
inline uintptr_t NextEventSerial() {
    static std::atomic<uintptr_t> serial{0};
    return ++serial;
}
} // namespace Detail

template <class TSignature> class TEvent;

template <class R, class... TArgs> class TEvent<R(TArgs...)> {
public:
    TEvent() = default;
    TEvent(std::nullptr_t) {}

    template <class C, class M>
    requires std::is_member_function_pointer_v<M> TEvent(C* AObject, M AMethod)
        : FCall([AObject, AMethod](TArgs... AArgs) -> R {
              return (AObject->*AMethod)(std::forward<TArgs>(AArgs)...);
          }) {
        static_assert(sizeof(M) <= sizeof(FCode));
        if constexpr (std::is_polymorphic_v<C>)
            FData = dynamic_cast<const void*>(AObject);
        else
            FData = AObject;
        std::memcpy(FCode, &AMethod, sizeof(M));
        FCodeSize = sizeof(M);
    }

    // A handler that is not a method: equal only to its own copies.
    template <class F>
    requires std::is_invocable_r_v<R, F&, TArgs...> &&
        (!std::is_same_v<std::decay_t<F>, TEvent>)TEvent(F AFunction)
        : FCall(std::move(AFunction)) {
        const uintptr_t id = Detail::NextEventSerial();
        std::memcpy(FCode, &id, sizeof id);
        FCodeSize = sizeof id;
    }

    explicit operator bool() const { return static_cast<bool>(FCall); }
    R operator()(TArgs... AArgs) const { return FCall(std::forward<TArgs>(AArgs)...); }
    const void* Data() const { return FData; }

    friend bool operator==(const TEvent& A, const TEvent& B) {
        return A.FData == B.FData && A.FCodeSize == B.FCodeSize &&
               std::memcmp(A.FCode, B.FCode, A.FCodeSize) == 0;
    }

private:
    std::function<R(TArgs...)> FCall;
    const void* FData = nullptr;
    unsigned char FCode[2 * sizeof(void*)] = {};
    size_t FCodeSize = 0;
};

using TNotifyEvent = TEvent<void(TObject*)>;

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

    std::function<void(T* AItem, TCollectionNotification AAction)> OnNotify;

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
            throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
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
            throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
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

// Fills a class's tables; used inside PLATFORM_IMPLEMENT_CLASS.
template <class T> class TClassBuilder {
public:
    static TClassInfo Build(const char* AName, const char* AUnitName, void (*ADescribe)(TClassBuilder&)) {
        TClassBuilder builder;
        TClassInfo& info = builder.FInfo;
        info.Name = AName;
        info.UnitName = AUnitName;
        info.Parent = T::inherited::StaticClass();
        info.InstanceSize = sizeof(T);
        if constexpr (!std::is_abstract_v<T>) {
            if constexpr (std::is_constructible_v<T, TComponent*>)
                info.FCreateWithOwner = [](TObject* AOwner) -> TObject* {
                    return Create<T>(dynamic_cast<TComponent*>(AOwner));
                };
            else if constexpr (std::is_constructible_v<T, TCollection*>)
                info.FCreateWithOwner = [](TObject* AOwner) -> TObject* {
                    return Create<T>(dynamic_cast<TCollection*>(AOwner));
                };
            if constexpr (std::is_default_constructible_v<T>)
                info.FCreateDefault = []() -> TObject* { return Create<T>(); };
        }
        ADescribe(builder);
        return std::move(builder.FInfo);
    }

    // Adjusts the property just declared.
    class TPropertyRef {
    public:
        // Not written when false.
        TPropertyRef& Stored(bool AValue) {
            Info().FStored = [AValue](const TObject*) { return AValue; };
            return *this;
        }
        // Written only when the predicate (a const member function) says so.
        TPropertyRef& Stored(bool (T::*APredicate)() const) {
            Info().FStored = [APredicate](const TObject* AInstance) {
                return (static_cast<const T*>(AInstance)->*APredicate)();
            };
            return *this;
        }

    private:
        friend class TClassBuilder;
        TPropertyRef(TClassInfo& AInfo, size_t AIndex) : FInfo(AInfo), FIndex(AIndex) {}
        TPropertyInfo& Info() { return FInfo.FProperties[FIndex]; }
        TClassInfo& FInfo;
        size_t FIndex;
    };

    // A published property read through AGetter (a const member function or a field) and written
    // through ASetter (a member function taking the value, a field, or nullptr for read-only).
    // Without a default, numbers of floating type and strings count their zero value as default;
    // other types are always written.
    template <class G, class S> TPropertyRef Property(const char* AName, G AGetter, S ASetter) {
        using V = ValueOf<G>;
        if constexpr (std::is_floating_point_v<V> || std::is_same_v<V, std::string>)
            return AddProperty<V>(AName, AGetter, ASetter, V{}, true);
        else if constexpr (std::is_pointer_v<V>)
            return AddProperty<V>(AName, AGetter, ASetter, nullptr, true);
        else
            return AddProperty<V>(AName, AGetter, ASetter, V{}, false);
    }
    template <class G, class S, class D>
    TPropertyRef Property(const char* AName, G AGetter, S ASetter, const D& ADefault) {
        using V = ValueOf<G>;
        return AddProperty<V>(AName, AGetter, ASetter, V(ADefault), true);
    }

    // A method that scripted events may call by name (the allow-list).
    template <class R, class... TArgs> void Method(const char* AName, R (T::*AMethod)(TArgs...)) {
        TMethodInfo m;
        m.Name = AName;
        m.ParamCount = sizeof...(TArgs);
        m.Invoke = [AMethod, name = std::string(AName)](TObject* AInstance,
                                                        const std::vector<TValue>& AArgs) {
            if (AArgs.size() != sizeof...(TArgs))
                throw EArgumentException("Method " + name + " takes " + std::to_string(sizeof...(TArgs)) +
                                         " arguments, not " + std::to_string(AArgs.size()));
            return InvokeWith<R, TArgs...>(static_cast<T*>(AInstance), AMethod, AArgs,
                                           std::index_sequence_for<TArgs...>{});
        };
        FInfo.FMethods.push_back(std::move(m));
    }

private:
    template <class R, class... TArgs, size_t... I>
    static TValue InvokeWith(T* AInstance, R (T::*AMethod)(TArgs...), const std::vector<TValue>& AArgs,
                             std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            (AInstance->*AMethod)(FromValue<std::remove_cvref_t<TArgs>>(AArgs[I])...);
            return TValue();
        } else {
            return ToValue<std::remove_cvref_t<R>>(
                (AInstance->*AMethod)(FromValue<std::remove_cvref_t<TArgs>>(AArgs[I])...));
        }
    }

    template <class G> using ValueOf = std::remove_cvref_t<std::invoke_result_t<G, const T*>>;

    template <class V> static TPropertyKind KindOf() {
        if constexpr (std::is_same_v<V, bool>)
            return TPropertyKind::Boolean;
        else if constexpr (std::is_enum_v<V>)
            return TPropertyKind::Enumeration;
        else if constexpr (std::is_integral_v<V>)
            return sizeof(V) > 4 ? TPropertyKind::Int64 : TPropertyKind::Integer;
        else if constexpr (std::is_floating_point_v<V>)
            return TPropertyKind::Float;
        else if constexpr (std::is_same_v<V, std::string>)
            return TPropertyKind::String;
        else if constexpr (std::is_pointer_v<V>)
            return TPropertyKind::Object;
        else
            return TPropertyKind::Record;
    }

    template <class V> static std::string TypeNameOf() {
        if constexpr (std::is_same_v<V, bool>)
            return "Boolean";
        else if constexpr (std::is_same_v<V, float>)
            return "Single";
        else if constexpr (std::is_same_v<V, double>)
            return "Double";
        else if constexpr (std::is_integral_v<V>)
            return sizeof(V) > 4 ? "Int64" : "Integer";
        else if constexpr (std::is_same_v<V, std::string>)
            return "string";
        else if constexpr (std::is_pointer_v<V>)
            return {}; // PropertyClass() names it; asking now could recurse into this class's own table
        else
            return TTypeName<V>::Get();
    }

    template <class V, class G, class S>
    TPropertyRef AddProperty(const char* AName, G AGetter, S ASetter, V ADefault, bool AHasDefault) {
        TPropertyInfo p;
        p.Name = AName;
        p.Kind = KindOf<V>();
        p.FValueType = typeid(V);
        std::function<V(const TObject*)> get = [AGetter](const TObject* AInstance) -> V {
            return std::invoke(AGetter, static_cast<const T*>(AInstance));
        };
        std::function<void(TObject*, const V&)> set;
        if constexpr (!std::is_null_pointer_v<S>) {
            set = [ASetter](TObject* AInstance, const V& AValue) {
                if constexpr (std::is_member_object_pointer_v<S>)
                    std::invoke(ASetter, static_cast<T*>(AInstance)) = AValue;
                else
                    std::invoke(ASetter, static_cast<T*>(AInstance), AValue);
            };
        }
        p.ReadOnly = !set;
        if (AHasDefault)
            p.FIsDefault = [get, ADefault](const TObject* AInstance) { return get(AInstance) == ADefault; };
        if constexpr (std::is_pointer_v<V>) {
            using U = std::remove_pointer_t<V>;
            static_assert(std::is_base_of_v<TObject, U>, "object properties hold TObject descendants");
            p.TypeName = TypeNameOf<V>();
            p.FPropertyClass = &U::StaticClass;
            p.FGetObject = [get](const TObject* AInstance) -> TObject* { return get(AInstance); };
            if (set)
                p.FSetObject = [set, name = p.Name](TObject* AInstance, TObject* AValue) {
                    U* typed = dynamic_cast<U*>(AValue);
                    if (AValue && !typed)
                        throw EPropertyError("Invalid property value: a " + AValue->ClassName() +
                                             " cannot be assigned to " + name);
                    set(AInstance, typed);
                };
        } else {
            p.TypeName = TypeNameOf<V>();
            if constexpr (JsonStreamable<V>) {
                p.FWriteJson = [get](const TObject* AInstance) {
                    return TJsonCodec<V>::Write(get(AInstance));
                };
                if (set)
                    p.FReadJson = [set](TObject* AInstance, const TJSONValue& AJson) {
                        set(AInstance, TJsonCodec<V>::Read(AJson));
                    };
            }
        }
        p.FGetValue = [get](const TObject* AInstance) { return ToValue<V>(get(AInstance)); };
        if constexpr (!std::is_pointer_v<V>)
            if (set)
                p.FSetValue = [set](TObject* AInstance, const TValue& AValue) {
                    set(AInstance, FromValue<V>(AValue));
                };
        p.FTypedGetter = std::make_shared<std::function<V(const TObject*)>>(get);
        if (set)
            p.FTypedSetter = std::make_shared<std::function<void(TObject*, const V&)>>(set);
        FInfo.FProperties.push_back(std::move(p));
        return TPropertyRef(FInfo, FInfo.FProperties.size() - 1);
    }

    TClassInfo FInfo;
};

} // namespace Platform
