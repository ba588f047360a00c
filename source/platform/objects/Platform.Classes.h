// The object model: the root class and its run-time description, the class registry,
// persistent objects, components with ownership and free notifications, and comparable
// event delegates.
#pragma once

#include "platform/objects/Platform.Rtti.h"
#include "platform/objects/Platform.SlottedList.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Platform {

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
    using TDescribedClass = AClass;                                                                          \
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
    static_assert(::Platform::DescribesItself<AClass>, "PLATFORM_CLASS in " #AClass " names another class"); \
    static void PlatformDescribe_##AClass(::Platform::TClassBuilder<AClass>& c);                             \
    const ::Platform::TClassInfo* AClass::StaticClass() {                                                    \
        static const ::Platform::TClassInfo info =                                                           \
            ::Platform::TClassBuilder<AClass>::Build(#AClass, AUnitName, &PlatformDescribe_##AClass);        \
        return &info;                                                                                        \
    }                                                                                                        \
    static void PlatformDescribe_##AClass([[maybe_unused]] ::Platform::TClassBuilder<AClass>& c)

// Where objects (TObject and its descendants) live. One of up to ObjectLimit bytes takes a block
// of its size rounded up to 64 (so every object starts a cache line) from 2 MiB chunks the kernel
// is asked to back with large pages, handed out in the order objects are made; a freed block goes
// to a list of its size and is taken again by the next object of that size. Chunks are kept for
// the life of the process. Larger objects, and every object in a build with a sanitizer (whose
// checks need the system heap), come from the system heap.
class TObjectHeap {
public:
    static constexpr std::size_t ObjectLimit = 4096;
    static constexpr std::size_t ChunkSize = std::size_t(2) << 20;
    static constexpr std::size_t BlockAlignment = 64;
    // Whether this build takes objects from the chunks at all.
    static bool Pooled();
    // Bytes of chunks taken from the system so far, and bytes of blocks handed out now.
    static std::size_t ChunkBytes();
    static std::size_t BlockBytesInUse();
};

// The root of every class with a run-time description. Constructors only set up members; work
// that needs the whole object (virtual calls) goes to AfterConstruction, which Create runs.
class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    // Objects come from the object heap (see TObjectHeap): objects made one after another lie
    // side by side on large pages, so a walk over a scene's objects misses the address cache
    // rarely.
    static void* operator new(std::size_t ASize);
    static void* operator new(std::size_t ASize, std::align_val_t AAlignment);
    static void operator delete(void* APointer, std::size_t ASize) noexcept;
    static void operator delete(void* APointer, std::size_t ASize, std::align_val_t AAlignment) noexcept;

    using TDescribedClass = TObject;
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
// Whether T carries its own PLATFORM_CLASS. A class without one reports its parent's name, and a
// persistent one would be written to form files as its parent and read back as the parent.
template <class T> constexpr bool DescribesItself = std::is_same_v<typename T::TDescribedClass, T>;

template <class T, class... TArgs> T* Create(TArgs&&... AArgs) {
    static_assert(!std::is_base_of_v<TPersistent, T> || DescribesItself<T>,
                  "a persistent class needs its own PLATFORM_CLASS declaration");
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

template <class TSignature> class TEvent;

// Field tables. Inside the class body, after PLATFORM_CLASS:
//   PLATFORM_FIELDS(PLATFORM_FIELD(FPosition), PLATFORM_FIELD(FWidth), PLATFORM_REF_FIELD(FTarget))
// The kind follows the type: a pointer or TObjectPtr to a TObject descendant is an object field
// (a TObjectPtr owns; a plain pointer owns unless listed as a reference), a std::vector a
// dynamic array, a TEvent an event, anything else a value. Structural links (owner, parent,
// children) are made by insertion and parenting, so they are not listed.
#define PLATFORM_FIELD(AField)                                                                               \
    ::Platform::MakeClassField<TDescribedClass, &TDescribedClass::AField>(#AField, false)
#define PLATFORM_REF_FIELD(AField)                                                                           \
    ::Platform::MakeClassField<TDescribedClass, &TDescribedClass::AField>(#AField, true)
#define PLATFORM_FIELDS(...)                                                                                 \
public:                                                                                                      \
    using TFieldsClass = TDescribedClass;                                                                    \
    static std::vector<::Platform::TClassFieldInfo> PlatformFields() {                                       \
        return {__VA_ARGS__};                                                                                \
    }                                                                                                        \
                                                                                                             \
private:

namespace Detail {
template <class F> struct TClassFieldTraits {
    static constexpr TClassFieldKind Kind = TClassFieldKind::Value;
};
template <class U>
requires std::is_base_of_v<TObject, U>
struct TClassFieldTraits<U*> {
    static constexpr TClassFieldKind Kind = TClassFieldKind::Object;
    static constexpr bool Owning = false;
    using TObjectType = U;
};
template <class U> struct TClassFieldTraits<std::unique_ptr<U, TFreeObject>> {
    static constexpr TClassFieldKind Kind = TClassFieldKind::Object;
    static constexpr bool Owning = true;
    using TObjectType = U;
};
template <class E, class A> struct TClassFieldTraits<std::vector<E, A>> {
    static constexpr TClassFieldKind Kind = TClassFieldKind::DynArray;
};
template <class S> struct TClassFieldTraits<TEvent<S>> {
    static constexpr TClassFieldKind Kind = TClassFieldKind::Event;
};
} // namespace Detail

template <class T, auto AMember> TClassFieldInfo MakeClassField(const char* AName, bool AReference) {
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*AMember)>;
    using Traits = Detail::TClassFieldTraits<F>;
    const TClassFieldInfo::TAddress address = [](TObject* AInstance) -> void* {
        return &(static_cast<T*>(AInstance)->*AMember);
    };
    if constexpr (Traits::Kind == TClassFieldKind::Object) {
        using U = typename Traits::TObjectType;
        const TClassFieldInfo::TGetObject get = [](const TObject* AInstance) -> TObject* {
            if constexpr (Traits::Owning)
                return (static_cast<const T*>(AInstance)->*AMember).get();
            else
                return static_cast<const T*>(AInstance)->*AMember;
        };
        const TClassFieldInfo::TSetObject set = [](TObject* AInstance, TObject* AValue) {
            U* typed = dynamic_cast<U*>(AValue);
            if (AValue && !typed)
                throw EPropertyError("Invalid field value: a " + AValue->ClassName() + " is not a " +
                                     U::StaticClass()->Name);
            auto& field = static_cast<T*>(AInstance)->*AMember;
            if constexpr (Traits::Owning) {
                if (field.get() != typed)
                    field.reset(typed);
            } else {
                field = typed;
            }
        };
        return TClassFieldInfo(AName, TClassFieldKind::Object, AReference && !Traits::Owning, typeid(F),
                               &U::StaticClass, get, set, nullptr, address);
    } else {
        const TClassFieldInfo::TCopy copy = [](TObject* ADest, const TObject* ASource) {
            static_cast<T*>(ADest)->*AMember = static_cast<const T*>(ASource)->*AMember;
        };
        return TClassFieldInfo(AName, Traits::Kind, false, typeid(F), nullptr, nullptr, nullptr, copy,
                               address);
    }
}

// Class registry: classes that forms and stored data name. Registering again is a no-op;
// another class under a registered name raises EFilerError. Units register from their start-up
// steps, not from static objects: a static-library link may drop those, and a shut-down could
// not take them back.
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
// Every registered class, in order of registration.
std::vector<const TClassInfo*> RegisteredClasses();
// Classes a library describes but leaves to the program to register: a form reader that meets
// one unregistered adds AHowToRegister (what the program calls) to its "not found" message.
// Noting a name again replaces its text; ForgetClassLeftToProgram takes it back.
void NoteClassLeftToProgram(std::string_view AName, std::string_view AHowToRegister);
void ForgetClassLeftToProgram(std::string_view AName);
// What the program calls to register the class, empty when the class is not noted (ASCII case
// ignored).
std::string ClassLeftToProgram(std::string_view AName);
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

// Hashing and equality of component names, ignoring ASCII case, for lookups by string_view.
struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view AName) const noexcept;
};
struct TNameEqual {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const noexcept { return SameText(A, B); }
};

// The named components of one owner by name, ignoring ASCII case: open addressing with linear
// probing over a power-of-two table kept at most half full, each entry the name's hash and the
// component, whose own name is the key (so a component renamed is taken out first).
class TComponentNames {
public:
    TComponent* Find(std::string_view AName) const;
    // False, listing nothing, when a component of the same name is listed already.
    bool Add(TComponent* AComponent);
    // The component listed under AComponent's name (null: none); when that is AComponent it is
    // taken out.
    TComponent* Remove(TComponent* AComponent);
    // Frees the table for good (an owner that goes): nothing is listed or found from then on.
    void Drop();
    bool Dropped() const { return FCount == DroppedCount; }

private:
    static constexpr size_t DroppedCount = ~size_t(0);
    struct TEntry {
        size_t Hash = 0;
        TComponent* Component = nullptr; // null: the entry is free
    };
    // The entry holding AName, or the free one where it would go.
    size_t Slot(std::string_view AName, size_t AHash) const;
    void Grow();

    std::vector<TEntry> FEntries; // empty until the first name
    size_t FCount = 0;
};

// The components linked to one by free notification, in the order linked. Past a few links a
// hash table holds where each stands, so that thousands of links on one component stay cheap
// whichever goes: a link taken out then leaves a hole, closed once the holes are as many as the
// links. The last entry is never a hole. The table is open addressing with linear probing over a
// power-of-two array kept at most half full, each slot the place of a link in the list (four
// bytes a slot, no allocation per link).
class TComponentLinks {
public:
    bool empty() const { return FItems.empty(); }
    TComponent* back() const { return FItems.back(); }
    void pop_back();
    bool Contains(TComponent* AComponent) const;
    // Nothing when linked already.
    void Add(TComponent* AComponent);
    void Remove(TComponent* AComponent);

private:
    static constexpr std::uint32_t FreeSlot = ~std::uint32_t(0);
    bool Indexed() const { return FIndexed != 0; }
    size_t Home(const TComponent* AKey) const;
    // The slot holding AKey's place, or the free one where it would go.
    size_t Find(const TComponent* AKey) const;
    void IndexItem(size_t AIndex);
    void UnindexSlot(size_t ASlot);
    // Places every link again, in a table sized for them.
    void Reindex();
    void TrimHoles();
    std::vector<TComponent*> FItems;
    std::vector<std::uint32_t> FIndex; // made once FItems is long, freed when the links are gone
    size_t FIndexed = 0;
    unsigned FShift = 0;
    size_t FHoles = 0;
};

// Counts the changes that work kept across animation steps rests on but cannot afford to check
// object by object on every step: a component starting to go or leaving or entering design, a
// key collection changing or opening an update, a 3D control shown or hidden, an animation moved
// to another parent, a notify event given a handler, a planned track's target or elements
// changing. Whoever keeps such work notes the count when it checks it in full and checks
// it again only when the count has moved. The count orders nothing; it is atomic so that a
// component freed on another thread still moves it.
class TStepStateCount {
public:
    static uint64_t Value() { return FValue.load(std::memory_order_relaxed); }
    static void Changed() { FValue.fetch_add(1, std::memory_order_relaxed); }

private:
    static inline std::atomic<uint64_t> FValue{0};
};

// A component: owned components are freed with their owner; non-owning references are raw
// pointers that their holder clears in Notification(AComponent, opRemove), which reaches the
// owner's components and every component that asked through FreeNotification. A class whose
// Notification acts only on the components it asked about says so (PLATFORM_HEARS_LINKS_ONLY), and
// its objects are then told only through their links: the owner passes a removal on to those of
// its components that may act on it, so freeing one of many owned components costs what freeing
// one of few does. A class derived from such a class (a game's own) is told as before, unless it
// says so too.
class TFreeWatch;
class TComponent;

// The place of a component in its owner's list.
struct TOwnerSlot {
    std::uint32_t& operator()(const TComponent* AComponent) const;
};

// Inside a class after PLATFORM_CLASS: the class's Notification acts only on components it is
// linked to (FreeNotification, ReplaceLinkedComponent); see TComponent.
#define PLATFORM_HEARS_LINKS_ONLY(AClass)                                                                    \
protected:                                                                                                   \
    const std::type_info* HearsLinksOnly() const override {                                                  \
        return &typeid(AClass);                                                                              \
    }                                                                                                        \
                                                                                                             \
private:

class TComponent : public TPersistent {
    PLATFORM_CLASS(TComponent, TPersistent)
    PLATFORM_FIELDS(PLATFORM_FIELD(FName), PLATFORM_FIELD(FTag), PLATFORM_REF_FIELD(FTagObject),
                    PLATFORM_FIELD(FStored))
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    void AfterConstruction() override;
    // Marks the tree as destroying, frees what goes with this object (FreeDependents), tells the
    // free-notified components and leaves the owner (whose components hear of it), all while the
    // object is still whole: what the owned components send as they go (a handler of the form that
    // owns them) reaches a whole object.
    void BeforeDestruction() override;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.Count()); }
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
    // True once the destructors have begun: the derived parts may be gone, and an event bound to a
    // method of this component no longer calls it (see TEvent). Free empties the component before
    // that; a plain delete (as Create does when AfterConstruction raises) frees the owned
    // components from the base destructor, and what they send then does not reach this one.
    bool Dismantled() const { return FDismantled; }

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
    // A setter's link to another component: AField takes AValue, and this component's free
    // notification moves from the old component to the new one, so that Notification tells it
    // when the linked one goes. False, with nothing done, when AField holds AValue already.
    template <class T> bool ReplaceLinkedComponent(T*& AField, std::type_identity_t<T>* AValue) {
        if (AField == AValue)
            return false;
        if (AField)
            AField->RemoveFreeNotification(this);
        AField = AValue;
        if (AValue)
            AValue->FreeNotification(this);
        return true;
    }
    // What goes with this component, freed from BeforeDestruction while it is whole: the owned
    // components; an object tree adds its children first.
    virtual void FreeDependents();
    // Called first by a destructor that frees what an object holds (see Dismantled).
    void MarkDismantled() { FDismantled = true; }
    // After form reading, once every reference is fixed up.
    virtual void Loaded();
    // Once a form's reader has read the component's properties and children: a component that
    // will make pixel memory from what it read (a layer's buffer, made when first drawn) counts it
    // in the form's picture budget here, and raises when it is beyond what is left.
    virtual void CountFormPictures(TReader&) {}
    virtual void ValidateRename(TComponent* AComponent, const std::string& ACurName,
                                const std::string& ANewName);
    // Renames without validation.
    void ChangeName(const std::string& ANewName);
    // The class whose objects are told only through their links (PLATFORM_HEARS_LINKS_ONLY); an
    // object of another class, derived from it or not, hears what its owner passes on.
    virtual const std::type_info* HearsLinksOnly() const { return nullptr; }

private:
    friend class TReader;
    friend class TWriter;
    friend class TFreeWatch;
    friend struct TOwnerSlot;
    // Whether the owner passes removals on to AComponent, decided once the object is whole.
    void SortListener(TComponent* AComponent);
    void DropListener(TComponent* AComponent);
    void Insert(TComponent* AComponent);
    void Remove(TComponent* AComponent);
    void IndexName(TComponent* AComponent);
    void UnindexName(TComponent* AComponent);
    void NotifyFreeNotifies();
    void SetState(TComponentStateItem AItem, bool AValue);
    // Tells every watch on this component that it goes.
    void EndWatches();

    // Beside the object's type on its first cache line: every draw and every event call asks for
    // the state and the dismantled flag. The small fields fill the line's gaps, so that the object
    // is no larger than with the fields in any other order.
    TComponentState FComponentState;
    // Counts the holders of a name made twice (FNames below).
    int FNameClashes = 0;
    bool FStored = true;
    bool FGlobal = false;
    bool FDismantled = false;
    // On the owner's list of those it passes removals on to (FListeners).
    bool FListening = false;
    // Where the owner lists it (FComponents).
    std::uint32_t FOwnerSlot = 0;
    TComponent* FOwner = nullptr;
    TSlottedList<TComponent, TOwnerSlot> FComponents;
    // The owned components that hear of the removals this owner passes on, in the order owned:
    // all but those whose class hears its links only.
    std::vector<TComponent*> FListeners;
    // The named owned components by name. Names are unique among an owner's components; one made
    // twice without validation is listed for the first holder, and FNameClashes counts such
    // holders so that removing the listed one looks for the next. An owner that goes drops the
    // table as its first component leaves (its components go one by one, each would be taken
    // out); a name asked for meanwhile is looked for among those left.
    TComponentNames FNames;
    // The owned component that DestroyComponents is taking out: its removal reaches the owner
    // alone, and the others that asked (FreeNotification) through their link.
    TComponent* FRemovingInBulk = nullptr;
    TComponentLinks FFreeNotifies;
    std::string FName;
    intptr_t FTag = 0;
    TObject* FTagObject = nullptr;
    TComponentStyle FComponentStyle{csInheritable};
    TFreeWatch* FWatches = nullptr; // the watches on the stack that look at this component
    friend void RegisterGlobalComponent(TComponent*);
    friend void UnregisterGlobalComponent(TComponent*);
};

inline std::uint32_t& TOwnerSlot::operator()(const TComponent* AComponent) const {
    return const_cast<TComponent*>(AComponent)->FOwnerSlot;
}

// Whether a component went while a caller looked away: the caller sets one up before it signals an
// event whose handler may free the component (an animation's OnFinish freeing the animation or
// what it moves), and asks Freed() afterwards before it touches the component again. It costs two
// pointer writes and no allocation; watches nest.
class TFreeWatch {
public:
    explicit TFreeWatch(TComponent* AComponent) : FComponent(AComponent) {
        if (AComponent) {
            FNext = AComponent->FWatches;
            AComponent->FWatches = this;
        }
    }
    ~TFreeWatch();
    TFreeWatch(const TFreeWatch&) = delete;
    TFreeWatch& operator=(const TFreeWatch&) = delete;

    // True once the component began to go (its BeforeDestruction, or its destructor).
    bool Freed() const { return !FComponent; }

private:
    friend class TComponent;
    TComponent* FComponent;
    TFreeWatch* FNext = nullptr;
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

    // Kept in the event itself (no allocation): the object, and the member function in FCode.
    template <class C, class M>
    requires std::is_member_function_pointer_v<M> TEvent(C* AObject, M AMethod)
        : FMethodCall(&CallMethod<C, M>), FObject(const_cast<void*>(static_cast<const void*>(AObject))) {
        static_assert(sizeof(M) <= sizeof(FCode));
        static_assert(std::is_trivially_copyable_v<M>);
        if constexpr (std::is_polymorphic_v<C>)
            FData = dynamic_cast<const void*>(AObject);
        else
            FData = AObject;
        std::memcpy(FCode, &AMethod, sizeof(M));
    }

    // A handler that is not a method: equal only to its own copies, which share it. It lives on
    // the heap, so that every event (most of them empty or bound to a method) stays small.
    template <class F>
    requires std::is_invocable_r_v<R, F&, TArgs...> &&
        (!std::is_same_v<std::decay_t<F>, TEvent>)TEvent(F AFunction) {
        // An empty function or a null function pointer is no handler (a lambda always is one).
        if constexpr (std::is_pointer_v<F> || std::is_same_v<F, std::function<R(TArgs...)>>)
            if (!AFunction)
                return;
        FObject = new THeld{{1}, std::function<R(TArgs...)>(std::move(AFunction))};
        FMethodCall = &CallHeld;
        const uintptr_t id = Detail::NextEventSerial();
        std::memcpy(FCode, &id, sizeof id);
    }

    TEvent(const TEvent& AOther)
        : FMethodCall(AOther.FMethodCall), FObject(AOther.FObject), FData(AOther.FData) {
        std::memcpy(FCode, AOther.FCode, sizeof FCode);
        if (Holds())
            Held()->Users.fetch_add(1, std::memory_order_relaxed);
    }
    TEvent(TEvent&& AOther) noexcept
        : FMethodCall(AOther.FMethodCall), FObject(AOther.FObject), FData(AOther.FData) {
        std::memcpy(FCode, AOther.FCode, sizeof FCode);
        AOther.FMethodCall = nullptr;
        AOther.FObject = nullptr;
    }
    ~TEvent() { Release(); }
    // A notify event handed a handler moves TStepStateCount: animations keep steps planned while
    // they have no OnProcess or OnFinish.
    TEvent& operator=(const TEvent& AOther) {
        if (this != &AOther)
            *this = TEvent(AOther);
        return *this;
    }
    TEvent& operator=(TEvent&& AOther) noexcept {
        if (this != &AOther) {
            Release();
            FMethodCall = AOther.FMethodCall;
            FObject = AOther.FObject;
            FData = AOther.FData;
            std::memcpy(FCode, AOther.FCode, sizeof FCode);
            AOther.FMethodCall = nullptr;
            AOther.FObject = nullptr;
        }
        if constexpr (std::is_same_v<R(TArgs...), void(TObject*)>)
            TStepStateCount::Changed();
        return *this;
    }

    explicit operator bool() const { return FMethodCall != nullptr; }
    R operator()(TArgs... AArgs) const {
        if (!FMethodCall)
            throw std::bad_function_call();
        return FMethodCall(*this, std::forward<TArgs>(AArgs)...);
    }
    const void* Data() const { return FData; }
    // Bound to AMethod of AObject (as TEvent(AObject, AMethod) is), without making that event.
    template <class C, class M> bool IsBoundTo(const C* AObject, M AMethod) const {
        if (FMethodCall == &CallHeld || FObject != static_cast<const void*>(AObject))
            return false;
        unsigned char code[sizeof FCode] = {};
        std::memcpy(code, &AMethod, sizeof(M));
        return std::memcmp(FCode, code, sizeof FCode) == 0;
    }

    // Methods compare by the object and the member function; other handlers by their holder.
    friend bool operator==(const TEvent& A, const TEvent& B) {
        return A.FData == B.FData && std::memcmp(A.FCode, B.FCode, sizeof FCode) == 0;
    }

private:
    struct THeld {
        std::atomic<std::size_t> Users;
        std::function<R(TArgs...)> Call;
    };
    bool Holds() const { return FMethodCall == &CallHeld; }
    THeld* Held() const { return static_cast<THeld*>(FObject); }
    void Release() noexcept {
        if (Holds() && Held()->Users.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete Held();
    }

    template <class C, class M> static R CallMethod(const TEvent& AEvent, TArgs... AArgs) {
        C* object = static_cast<C*>(AEvent.FObject);
        // A component whose destructors have begun is no longer whole: its handlers are not called.
        if constexpr (std::is_base_of_v<TComponent, C> &&
                      (std::is_void_v<R> || std::is_default_constructible_v<R>))
            if (static_cast<const TComponent*>(object)->Dismantled()) [[unlikely]]
                return R();
        M method;
        std::memcpy(&method, AEvent.FCode, sizeof(M));
        return (object->*method)(std::forward<TArgs>(AArgs)...);
    }
    static R CallHeld(const TEvent& AEvent, TArgs... AArgs) {
        return AEvent.Held()->Call(std::forward<TArgs>(AArgs)...);
    }

    // What the test for a handler and a method handler's call read comes first: a holder that
    // asks on every step touches one cache line of the event. A method handler keeps its object in
    // FObject and the member function in FCode; another handler keeps its holder (THeld) in
    // FObject and its serial in FCode. FData is the method's most derived object (null otherwise),
    // which equality compares.
    R (*FMethodCall)(const TEvent&, TArgs...) = nullptr;
    void* FObject = nullptr;
    unsigned char FCode[2 * sizeof(void*)] = {};
    const void* FData = nullptr;
};

using TNotifyEvent = TEvent<void(TObject*)>;
// Fills a class's tables; used inside PLATFORM_IMPLEMENT_CLASS.
template <class T> class TClassBuilder {
public:
    static TClassInfo Build(const char* AName, const char* AUnitName, void (*ADescribe)(TClassBuilder&)) {
        TClassBuilder builder;
        TClassInfo& info = builder.FInfo;
        info.Name = AName;
        info.UnitName = AUnitName;
        static_assert(std::is_base_of_v<typename T::inherited, T>,
                      "PLATFORM_CLASS names a parent that is not a base");
        info.Parent = T::inherited::StaticClass();
        info.InstanceSize = sizeof(T);
        if constexpr (!std::is_abstract_v<T>) {
            if constexpr (std::is_constructible_v<T, TComponent*>)
                info.FCreateWithOwner = [](TObject* AOwner) -> TObject* {
                    return Create<T>(dynamic_cast<TComponent*>(AOwner));
                };
            else if constexpr (std::is_constructible_v<T, TCollection*>)
                info.FCreateWithOwner = [](TObject* AOwner) -> TObject* {
                    // Named through T so that the cast waits for TCollection to be complete
                    // (clang checks a non-dependent cast where the template is defined).
                    using TOwner = std::conditional_t<true, TCollection, T>;
                    return Create<T>(dynamic_cast<TOwner*>(AOwner));
                };
            if constexpr (std::is_default_constructible_v<T>)
                info.FCreateDefault = []() -> TObject* { return Create<T>(); };
        }
        if constexpr (requires { typename T::TFieldsClass; })
            if constexpr (std::is_same_v<typename T::TFieldsClass, T>)
                info.FFields = T::PlatformFields();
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
        // Another name of the property AName: never written (AName is), read from forms saved
        // with both; a form that gives both with different values is refused, the message calling
        // them the same AWhat ("colour").
        TPropertyRef& SameAs(const char* AName, const char* AWhat = "property") {
            Info().FSameAs = AName;
            Info().FSameAsWhat = AWhat;
            return Stored(false);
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
        m.FName = AName;
        m.FParamCount = sizeof...(TArgs);
        m.FInvoke = [AMethod, name = std::string(AName)](TObject* AInstance,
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

    // The bytes of a member or function pointer; false for another callable.
    template <class A> static bool AppendAccessor(std::string& AKey, const A& AAccessor) {
        if constexpr (std::is_member_pointer_v<A> || std::is_pointer_v<A>) {
            AKey.append(reinterpret_cast<const char*>(&AAccessor), sizeof(A));
            return true;
        } else {
            return std::is_null_pointer_v<A>;
        }
    }

    template <class V, class G, class S>
    TPropertyRef AddProperty(const char* AName, G AGetter, S ASetter, V ADefault, bool AHasDefault) {
        TPropertyInfo p;
        p.FName = AName;
        if (!AppendAccessor(p.FAccessorKey, AGetter) || !AppendAccessor(p.FAccessorKey, ASetter))
            p.FAccessorKey.clear();
        p.FKind = KindOf<V>();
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
        p.FReadOnly = !set;
        // A type without equality (a map published write-only) has no default to compare with.
        if constexpr (std::equality_comparable<V>)
            if (AHasDefault)
                p.FIsDefault = [get, ADefault](const TObject* AInstance) {
                    return get(AInstance) == ADefault;
                };
        if constexpr (std::is_pointer_v<V>) {
            using U = std::remove_pointer_t<V>;
            static_assert(std::is_base_of_v<TObject, U>, "object properties hold TObject descendants");
            p.FTypeName = TypeNameOf<V>();
            p.FPropertyClass = &U::StaticClass;
            p.FGetObject = [get](const TObject* AInstance) -> TObject* { return get(AInstance); };
            if (set)
                p.FSetObject = [set, name = p.FName](TObject* AInstance, TObject* AValue) {
                    U* typed = dynamic_cast<U*>(AValue);
                    if (AValue && !typed)
                        throw EPropertyError("Invalid property value: a " + AValue->ClassName() +
                                             " cannot be assigned to " + name);
                    set(AInstance, typed);
                };
        } else {
            p.FTypeName = TypeNameOf<V>();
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
