// Deep copies of component trees, made from the classes' field tables: every owned component gets
// a new instance of its own class, values are copied, objects its constructor made are filled by
// Assign, references into the copied tree are pointed at the copies (at once, or as soon as the
// copy exists), and parents are set once every copy exists. Definitions are shared. Then every
// copied component that offers IDuplicatable fixes what fields cannot carry (dictionary and list
// registrations), children first.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel {

class TVantrelDuplicator;

// The hook through which a copied component finishes its copy, called once per copy after its
// owned components are copied.
class IDuplicatable {
public:
    virtual ~IDuplicatable() = default;
    virtual void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) = 0;
};

enum TDuplicationFlag : uint8_t { dfAsReference = 0, dfIgnoreMaterials = 1 };
using TDuplicationFlags = Platform::TSet<TDuplicationFlag>;

// A field of Ref still to be pointed at the copy of Source.
struct TVantrelLateResolveEntry {
    Platform::TObject* Source = nullptr;
    const Platform::TClassFieldInfo* Field = nullptr;
    Platform::TObject* Ref = nullptr;
};

using TOnVantrelDuplicate = Platform::TEvent<void(Platform::TComponent* ASource, Platform::TComponent* AClone,
                                                  TVantrelDuplicator* ADuplicator)>;

class TVantrelDuplicator : public Platform::TObject {
public:
    using TObjectMap = Platform::TDictionary<Platform::TObject*, Platform::TObject*>;

    TVantrelDuplicator();

    // The copy of AObj owned by AOwner. The copy of AObj itself is left without parent when AObj's
    // parent lies outside the copied tree (the caller places it).
    Platform::TComponent* Duplicate(Platform::TComponent* AObj, Platform::TComponent* AOwner,
                                    TDuplicationFlags AFlags);

    // Classes (and their descendants) that are shared by the copy instead of copied.
    std::vector<const Platform::TClassInfo*>& IgnoreClasses() { return FIgnoreClasses; }
    bool ClassIgnored(const Platform::TClassInfo* AClass) const;
    // Source object to its copy (to itself when shared).
    const TObjectMap& ObjectMap() const { return FObjectMap; }
    // The copy of ASource, or null.
    Platform::TObject* FindCopy(const Platform::TObject* ASource) const;
    // Copy to the source parent it still has to be placed under.
    const TObjectMap& ResolveParent() const { return FResolveParent; }
    void AddResolveParent(Platform::TObject* AClone, Platform::TObject* ASourceParent);

    // Maps ASource to AClone (EDuplicateKey when ASource is mapped already) and points every field
    // waiting for ASource's copy at AClone.
    void AddObjectMap(Platform::TObject* ASource, Platform::TObject* AClone);
    void AddLateResolve(Platform::TObject* ASource, const Platform::TClassFieldInfo* AField,
                        Platform::TObject* AClone);
    // Resolves every waiting field whose source has a copy by now; the others keep waiting.
    void RunLateResolve();
    // Fields still waiting, in the order they were added.
    std::vector<TVantrelLateResolveEntry> LateResolve() const;

    TOnVantrelDuplicate OnDuplicate;
    // Lets the copy finish itself through IDuplicatable.
    void DoOnDuplicate(Platform::TComponent* ASource, Platform::TComponent* AClone,
                       TVantrelDuplicator* ADuplicator);

    // The walk itself.
    static Platform::TComponent* RawDuplicate(Platform::TComponent* ASource, Platform::TComponent* AOwner,
                                              TVantrelDuplicator* ADuplicator);
    static void DuplicateChildren(Platform::TComponent* ASource, Platform::TComponent* AOwner,
                                  TVantrelDuplicator* ADuplicator);
    // Whether AChild was made by AClone's constructor already: a field of AClone holds an object of
    // its own where the same field of ASource holds AChild. The pair is mapped then.
    static bool ObjectAlreadyDuplicated(Platform::TObject* AClone, Platform::TObject* ASource,
                                        Platform::TObject* AChild, TVantrelDuplicator* ADuplicator);
    static void HandleDuplicatedFields(Platform::TObject* AClone, Platform::TObject* ASource,
                                       TVantrelDuplicator* ADuplicator);

private:
    void Resolve(const TVantrelLateResolveEntry& AEntry, Platform::TObject* ACopy);
    void PointAt(Platform::TObject* AHolder, const Platform::TClassFieldInfo* AField,
                 Platform::TObject* AValue);

    std::vector<const Platform::TClassInfo*> FIgnoreClasses;
    TObjectMap FObjectMap;
    TObjectMap FResolveParent;
    // Waiting fields by the source object they wait for, each with its serial number, so a new copy
    // resolves only its own fields and the list keeps its order.
    std::unordered_map<Platform::TObject*, std::vector<std::pair<uint64_t, TVantrelLateResolveEntry>>>
        FLateResolve;
    uint64_t FLateSerial = 0;
    // Copies whose hook waits for the end of Duplicate, in the order they were finished.
    std::vector<std::pair<Platform::TComponent*, Platform::TComponent*>> FPendingHooks;
    int FDepth = 0;
};

} // namespace Vantrel
