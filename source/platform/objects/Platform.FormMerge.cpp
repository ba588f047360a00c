#include "platform/objects/Platform.FormMerge.h"

#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Platform {

namespace {

using TMergeSide = const TJSONValue*;

bool SameValue(TMergeSide A, TMergeSide B) {
    if (!A || !B)
        return A == B;
    return A == B || A->ToJSON() == B->ToJSON();
}

// A value as a conflict's line shows it.
std::string ShownInConflict(TMergeSide AValue) {
    if (!AValue)
        return "left out";
    std::string text = AValue->ToJSON();
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

const std::string* ComponentNameOf(TMergeSide AComponent) {
    const auto* object = dynamic_cast<const TJSONObject*>(AComponent);
    const auto* name = object ? object->GetValue<TJSONString>("Name") : nullptr;
    return name && !name->Text().empty() ? &name->Text() : nullptr;
}

// What a component is called in a conflict's line: its name, else its class.
std::string ComponentCalled(TMergeSide AComponent) {
    if (const std::string* name = ComponentNameOf(AComponent))
        return *name;
    const auto* object = dynamic_cast<const TJSONObject*>(AComponent);
    const auto* cls = object ? object->GetValue<TJSONString>("Class") : nullptr;
    return cls ? cls->Text() : std::string("a component");
}

std::string LowerName(std::string AText) {
    for (char& c : AText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

struct TMergeEntry {
    std::string Key;
    TMergeSide Value;
};
using TMergeEntries = std::vector<TMergeEntry>;

// A key met again in one list (JSON allows a member twice) gets a key of its own.
void AddMergeEntry(TMergeEntries& AList, std::unordered_map<std::string, int>& ASeen, std::string AKey,
                   TMergeSide AValue) {
    const int n = ASeen[AKey]++;
    if (n > 0)
        AKey += "\x01" + std::to_string(n);
    AList.push_back({std::move(AKey), AValue});
}

TMergeEntries MergeMembersOf(const TJSONObject* AObject) {
    TMergeEntries list;
    std::unordered_map<std::string, int> seen;
    if (AObject)
        for (const auto& pair : *AObject)
            AddMergeEntry(list, seen, pair.Name(), pair.JsonValue());
    return list;
}

// The key a component is matched by where it is not its own name (one renamed on a side).
using TMergeKeys = std::unordered_map<const TJSONValue*, std::string>;

// Children by name; one without a name by its class and its place among those of that class.
TMergeEntries MergeChildrenOf(const TJSONArray* AArray, const TMergeKeys& AKeys) {
    TMergeEntries list;
    std::unordered_map<std::string, int> seen;
    if (!AArray)
        return list;
    for (const auto& item : *AArray) {
        if (const auto key = AKeys.find(item.get()); key != AKeys.end())
            AddMergeEntry(list, seen, "N" + key->second, item.get());
        else if (const std::string* name = ComponentNameOf(item.get()))
            AddMergeEntry(list, seen, "N" + *name, item.get());
        else
            AddMergeEntry(list, seen, "U" + ComponentCalled(item.get()), item.get());
    }
    return list;
}

struct TMergeSlot;

// A value of the merged form: taken whole from one side, or a component or "Children" merged
// member by member.
struct TMergedValue {
    std::unique_ptr<TJSONValue> Plain;
    bool IsArray = false;
    std::vector<TMergeSlot> Slots;
};

struct TMergeSlot {
    // The member's name in an object.
    std::string Name;
    TMergedValue Value;
    bool Conflict = false;
    // The sides' values (null: left out), kept for every slot: a conflict shows them, and a name
    // met twice turns the slot into one.
    TMergeSide Ours = nullptr;
    TMergeSide Theirs = nullptr;
    std::string Label;
};

TMergeSlot TakenWhole(std::string AName, TMergeSide AValue) {
    TMergeSlot slot;
    slot.Name = std::move(AName);
    slot.Value.Plain = AValue->Clone();
    return slot;
}

TMergeSlot ConflictSlot(std::string AName, std::string ALabel) {
    TMergeSlot slot;
    slot.Name = std::move(AName);
    slot.Conflict = true;
    slot.Label = std::move(ALabel);
    return slot;
}

using TMergeDecided = std::unordered_map<std::string, TMergeSlot>;

// Whether ASide holds the keys it shares with ABase in another order.
bool ReorderedFromBase(const TMergeEntries& ABase, const TMergeEntries& ASide) {
    std::unordered_set<std::string> inBase, inSide;
    for (const TMergeEntry& e : ABase)
        inBase.insert(e.Key);
    for (const TMergeEntry& e : ASide)
        inSide.insert(e.Key);
    auto b = ABase.begin();
    for (const TMergeEntry& e : ASide) {
        if (!inBase.contains(e.Key))
            continue;
        while (b != ABase.end() && !inSide.contains(b->Key))
            ++b;
        if (b == ABase.end() || b->Key != e.Key)
            return true;
        ++b;
    }
    return false;
}

// The decided slots in the merged order (see the header).
std::vector<TMergeSlot> MergedOrder(const TMergeEntries& ABase, const TMergeEntries& AOurs,
                                    const TMergeEntries& ATheirs, TMergeDecided& ADecided, bool AByName) {
    const bool theirsLead = !ReorderedFromBase(ABase, AOurs) && ReorderedFromBase(ABase, ATheirs);
    const TMergeEntries& lead = theirsLead ? ATheirs : AOurs;
    const TMergeEntries& other = theirsLead ? AOurs : ATheirs;
    std::unordered_set<std::string> inBase, inOther;
    for (const TMergeEntry& e : ABase)
        inBase.insert(e.Key);
    for (const TMergeEntry& e : other)
        inOther.insert(e.Key);
    std::list<std::string> order;
    std::unordered_map<std::string, std::list<std::string>::iterator> at;
    for (const TMergeEntry& e : lead)
        if (ADecided.contains(e.Key) && !at.contains(e.Key))
            at.emplace(e.Key, order.insert(order.end(), e.Key));
    std::optional<std::list<std::string>::iterator> anchor;
    for (const TMergeEntry& e : other) {
        if (const auto placed = at.find(e.Key); placed != at.end()) {
            anchor = placed->second;
            continue;
        }
        if (!ADecided.contains(e.Key))
            continue;
        auto it = anchor ? std::next(*anchor) : order.begin();
        // Past what only the leading side added here (components: those whose names come first).
        while (it != order.end() && !inBase.contains(*it) && !inOther.contains(*it) &&
               (!AByName || *it < e.Key))
            ++it;
        anchor = at.emplace(e.Key, order.insert(it, e.Key)).first->second;
    }
    std::vector<TMergeSlot> slots;
    for (const std::string& key : order)
        slots.push_back(std::move(ADecided.at(key)));
    return slots;
}

class TFormMerger {
public:
    explicit TFormMerger(const TMergeKeys& AKeys) : FKeys(AKeys) {}

    TMergedValue Component(const TJSONObject* ABase, const TJSONObject* AOurs, const TJSONObject* ATheirs) {
        const std::string called = ComponentCalled(AOurs ? AOurs : ATheirs);
        const TMergeEntries base = MergeMembersOf(ABase), ours = MergeMembersOf(AOurs),
                            theirs = MergeMembersOf(ATheirs);
        TMergeDecided decided;
        Decide(
            base, ours, theirs,
            [&](const std::string& AKey, TMergeSide B, TMergeSide O, TMergeSide T) {
                return Member(AKey, B, O, T, called);
            },
            decided);
        TMergedValue merged;
        merged.Slots = MergedOrder(base, ours, theirs, decided, false);
        // "Class" and "Name" first, "Children" last, as the writer has them.
        const auto rank = [](const TMergeSlot& ASlot) {
            return ASlot.Name == "Class" ? 0 : ASlot.Name == "Name" ? 1 : ASlot.Name == "Children" ? 3 : 2;
        };
        std::stable_sort(merged.Slots.begin(), merged.Slots.end(),
                         [&](const TMergeSlot& A, const TMergeSlot& B) { return rank(A) < rank(B); });
        return merged;
    }

private:
    template <class F>
    static void Decide(const TMergeEntries& ABase, const TMergeEntries& AOurs, const TMergeEntries& ATheirs,
                       F ADecide, TMergeDecided& AOut) {
        std::unordered_map<std::string, TMergeSide> base, ours, theirs;
        for (const TMergeEntry& e : ABase)
            base.emplace(e.Key, e.Value);
        for (const TMergeEntry& e : AOurs)
            ours.emplace(e.Key, e.Value);
        for (const TMergeEntry& e : ATheirs)
            theirs.emplace(e.Key, e.Value);
        const auto find = [](const auto& AMap, const std::string& AKey) -> TMergeSide {
            const auto it = AMap.find(AKey);
            return it == AMap.end() ? nullptr : it->second;
        };
        for (const TMergeEntries* list : {&AOurs, &ATheirs})
            for (const TMergeEntry& e : *list) {
                if (AOut.contains(e.Key))
                    continue;
                const TMergeSide b = find(base, e.Key), o = find(ours, e.Key), t = find(theirs, e.Key);
                if (std::optional<TMergeSlot> slot = ADecide(e.Key, b, o, t)) {
                    slot->Ours = o;
                    slot->Theirs = t;
                    AOut.emplace(e.Key, std::move(*slot));
                }
            }
    }

    // A member of the component ACalled: merged whole, but for its "Children".
    std::optional<TMergeSlot> Member(const std::string& AKey, TMergeSide B, TMergeSide O, TMergeSide T,
                                     const std::string& ACalled) {
        const std::string name = AKey.substr(0, AKey.find('\x01'));
        if (SameValue(O, T))
            return O ? std::optional<TMergeSlot>(TakenWhole(name, O)) : std::nullopt;
        if (SameValue(O, B))
            return T ? std::optional<TMergeSlot>(TakenWhole(name, T)) : std::nullopt;
        if (SameValue(T, B))
            return O ? std::optional<TMergeSlot>(TakenWhole(name, O)) : std::nullopt;
        const auto* o = dynamic_cast<const TJSONArray*>(O);
        const auto* t = dynamic_cast<const TJSONArray*>(T);
        if (AKey == "Children" && o && t && (!B || dynamic_cast<const TJSONArray*>(B))) {
            TMergeSlot slot;
            slot.Name = name;
            slot.Value = Children(static_cast<const TJSONArray*>(B), o, t, ACalled);
            return slot;
        }
        return ConflictSlot(name, ACalled + "." + name + ": changed on both sides (ours " +
                                      ShownInConflict(O) + ", theirs " + ShownInConflict(T) + ")");
    }

    TMergedValue Children(const TJSONArray* ABase, const TJSONArray* AOurs, const TJSONArray* ATheirs,
                          const std::string& AParent) {
        const TMergeEntries base = MergeChildrenOf(ABase, FKeys), ours = MergeChildrenOf(AOurs, FKeys),
                            theirs = MergeChildrenOf(ATheirs, FKeys);
        TMergeDecided decided;
        Decide(
            base, ours, theirs,
            [&](const std::string&, TMergeSide B, TMergeSide O, TMergeSide T) {
                return Child(B, O, T, AParent);
            },
            decided);
        TMergedValue merged;
        merged.IsArray = true;
        merged.Slots = MergedOrder(base, ours, theirs, decided, true);
        return merged;
    }

    std::optional<TMergeSlot> Child(TMergeSide B, TMergeSide O, TMergeSide T, const std::string& AParent) {
        if (SameValue(O, T))
            return O ? std::optional<TMergeSlot>(TakenWhole({}, O)) : std::nullopt;
        if (SameValue(O, B))
            return T ? std::optional<TMergeSlot>(TakenWhole({}, T)) : std::nullopt;
        if (SameValue(T, B))
            return O ? std::optional<TMergeSlot>(TakenWhole({}, O)) : std::nullopt;
        const std::string place = ComponentCalled(O ? O : T) + " in " + AParent;
        if (!O || !T)
            return ConflictSlot({}, place + (O ? ": changed on ours, removed on theirs"
                                               : ": removed on ours, changed on theirs"));
        if (!B)
            return ConflictSlot({}, place + ": added on both sides, with different contents");
        const auto* b = dynamic_cast<const TJSONObject*>(B);
        const auto* o = dynamic_cast<const TJSONObject*>(O);
        const auto* t = dynamic_cast<const TJSONObject*>(T);
        if (!b || !o || !t)
            return ConflictSlot({}, place + ": changed on both sides");
        TMergeSlot slot;
        slot.Value = Component(b, o, t);
        return slot;
    }

    const TMergeKeys& FKeys;
};

// A name the merged form holds twice turns one of the two into a conflict: names are unique in a
// form. The one the base had where it stands is kept; of two new ones, the first.
class TMergedNameCheck {
public:
    void Run(const TJSONObject& ABase, TMergedValue& ARoot) {
        NoteBase(ABase, ComponentCalled(&ABase));
        Walk(ARoot, CalledOfMerged(ARoot).value_or("the form"));
        std::unordered_map<std::string, int> count;
        for (const TOccurrence& o : FFound)
            ++count[o.Name];
        std::unordered_map<std::string, const TOccurrence*> kept;
        for (const TOccurrence& o : FFound)
            if (count[o.Name] > 1 && FBase.contains(o.Name + '\x01' + LowerName(o.Parent)) &&
                !kept.contains(o.Name))
                kept.emplace(o.Name, &o);
        for (const TOccurrence& o : FFound)
            if (count[o.Name] > 1 && !kept.contains(o.Name))
                kept.emplace(o.Name, &o);
        for (const TOccurrence& o : FFound) {
            if (count[o.Name] < 2 || kept.at(o.Name) == &o || o.Slot->Conflict)
                continue;
            o.Slot->Conflict = true;
            o.Slot->Label = o.ShownInConflict + " in " + o.Parent + ": a second component named " +
                            o.ShownInConflict + " (the other stands in " + kept.at(o.Name)->Parent + ")";
        }
    }

private:
    struct TOccurrence {
        std::string Name;            // lower case
        std::string ShownInConflict; // as written
        std::string Parent;
        TMergeSlot* Slot; // the slot that turns into a conflict
    };

    static std::optional<std::string> CalledOfMerged(const TMergedValue& AComponent) {
        for (const TMergeSlot& slot : AComponent.Slots)
            if (slot.Name == "Name" && !slot.Conflict && slot.Value.Plain &&
                slot.Value.Plain->Kind() == TJSONKind::String && !slot.Value.Plain->Value().empty())
                return slot.Value.Plain->Value();
        return std::nullopt;
    }

    void NoteBase(const TJSONValue& AComponent, const std::string& ACalled) {
        const auto* object = dynamic_cast<const TJSONObject*>(&AComponent);
        const auto* children = object ? object->GetValue<TJSONArray>("Children") : nullptr;
        if (!children)
            return;
        for (const auto& child : *children)
            if (ComponentNameOf(child.get())) {
                FBase.insert(LowerName(*ComponentNameOf(child.get())) + '\x01' + LowerName(ACalled));
                NoteBase(*child, *ComponentNameOf(child.get()));
            }
    }

    void Walk(TMergedValue& AComponent, const std::string& ACalled) {
        for (TMergeSlot& member : AComponent.Slots) {
            if (member.Name != "Children" || member.Conflict)
                continue;
            if (member.Value.Plain) {
                WalkPlain(*member.Value.Plain, ACalled, &member);
                continue;
            }
            for (TMergeSlot& child : member.Value.Slots) {
                if (child.Conflict)
                    continue;
                if (child.Value.Plain) {
                    WalkPlainChild(*child.Value.Plain, ACalled, &child);
                    continue;
                }
                const std::optional<std::string> called = CalledOfMerged(child.Value);
                if (called)
                    Note(*called, ACalled, &child);
                Walk(child.Value, called.value_or(ACalled));
            }
        }
    }

    // A "Children" array taken whole.
    void WalkPlain(const TJSONValue& AChildren, const std::string& AParent, TMergeSlot* ASlot) {
        if (const auto* list = dynamic_cast<const TJSONArray*>(&AChildren))
            for (const auto& item : *list)
                WalkPlainChild(*item, AParent, ASlot);
    }

    void WalkPlainChild(const TJSONValue& AChild, const std::string& AParent, TMergeSlot* ASlot) {
        const std::string* name = ComponentNameOf(&AChild);
        if (name)
            Note(*name, AParent, ASlot);
        if (const auto* object = dynamic_cast<const TJSONObject*>(&AChild))
            if (const TJSONValue* children = object->GetValue("Children"))
                WalkPlain(*children, name ? *name : AParent, ASlot);
    }

    void Note(const std::string& AName, const std::string& AParent, TMergeSlot* ASlot) {
        FFound.push_back({LowerName(AName), AName, AParent, ASlot});
    }

    std::unordered_set<std::string> FBase; // "name\x01parent" of the base's components, lower case
    std::vector<TOccurrence> FFound;
};

std::unique_ptr<TJSONValue> MergedToJson(const TMergedValue& AMerged) {
    if (AMerged.Plain)
        return AMerged.Plain->Clone();
    if (AMerged.IsArray) {
        auto array = std::make_unique<TJSONArray>();
        for (const TMergeSlot& slot : AMerged.Slots)
            array->Add(MergedToJson(slot.Value));
        return array;
    }
    auto object = std::make_unique<TJSONObject>();
    for (const TMergeSlot& slot : AMerged.Slots)
        object->AddPair(slot.Name, MergedToJson(slot.Value));
    return object;
}

// The merged form with each conflict resolved to one side.
std::unique_ptr<TJSONValue> MergedSideToJson(const TMergedValue& AMerged, bool AOurs) {
    if (AMerged.Plain)
        return AMerged.Plain->Clone();
    std::unique_ptr<TJSONValue> out;
    if (AMerged.IsArray)
        out = std::make_unique<TJSONArray>();
    else
        out = std::make_unique<TJSONObject>();
    for (const TMergeSlot& slot : AMerged.Slots) {
        std::unique_ptr<TJSONValue> value;
        if (!slot.Conflict)
            value = MergedSideToJson(slot.Value, AOurs);
        else if (const TMergeSide side = AOurs ? slot.Ours : slot.Theirs)
            value = side->Clone();
        if (!value)
            continue;
        if (AMerged.IsArray)
            static_cast<TJSONArray&>(*out).Add(std::move(value));
        else
            static_cast<TJSONObject&>(*out).AddPair(slot.Name, std::move(value));
    }
    return out;
}

void CollectMergeConflicts(const TMergedValue& AMerged, std::vector<std::string>& AOut) {
    for (const TMergeSlot& slot : AMerged.Slots)
        if (slot.Conflict)
            AOut.push_back(slot.Label);
        else
            CollectMergeConflicts(slot.Value, AOut);
}

std::string MergeIndent(int ALevel) {
    return std::string(static_cast<std::size_t>(ALevel), ' ');
}

void AppendMergedValue(const TMergedValue& AMerged, int ALevel, std::string& AOut);

// One member or item of a container ALevel deep: its indent, its name, its value.
std::string MergeEntryText(const std::string& AName, bool AInObject, int ALevel, const TJSONValue* APlain,
                           const TMergedValue* AMerged) {
    std::string text = MergeIndent(ALevel);
    if (AInObject) {
        JSONEscapeString(AName, text);
        text += ": ";
    }
    if (APlain)
        AppendIndented(*APlain, ALevel, text);
    else
        AppendMergedValue(*AMerged, ALevel, text);
    return text;
}

// The layout of IndentedFormText, with each run of conflicts between marker lines.
void AppendMergedValue(const TMergedValue& AMerged, int ALevel, std::string& AOut) {
    if (AMerged.Plain) {
        AppendIndented(*AMerged.Plain, ALevel, AOut);
        return;
    }
    const bool inObject = !AMerged.IsArray;
    AOut += inObject ? '{' : '[';
    const std::vector<TMergeSlot>& slots = AMerged.Slots;
    // The line a conflict at the end shares with what stands before it (with a comma on a side that
    // keeps something after it).
    std::string shared;
    for (std::size_t i = 0; i < slots.size();) {
        std::size_t end = i + 1;
        if (slots[i].Conflict)
            while (end < slots.size() && slots[end].Conflict)
                ++end;
        const bool last = end == slots.size();
        if (!slots[i].Conflict) {
            const std::string text =
                MergeEntryText(slots[i].Name, inObject, ALevel + 1, nullptr, &slots[i].Value);
            if (!last && slots[end].Conflict && [&] {
                    std::size_t after = end;
                    while (after < slots.size() && slots[after].Conflict)
                        ++after;
                    return after == slots.size();
                }()) {
                const std::size_t cut = text.rfind('\n');
                if (cut != std::string::npos)
                    AOut += "\n" + text.substr(0, cut);
                shared = cut == std::string::npos ? text : text.substr(cut + 1);
            } else {
                AOut += "\n" + text + (last ? "" : ",");
            }
            i = end;
            continue;
        }
        std::string label;
        for (std::size_t k = i; k < end; ++k)
            label += (label.empty() ? "" : "; ") + slots[k].Label;
        const auto side = [&](bool AOurs) {
            std::vector<std::string> entries;
            for (std::size_t k = i; k < end; ++k)
                if (const TMergeSide value = AOurs ? slots[k].Ours : slots[k].Theirs)
                    entries.push_back(MergeEntryText(slots[k].Name, inObject, ALevel + 1, value, nullptr));
            std::string lines;
            if (last && !shared.empty())
                lines += shared + (entries.empty() ? "" : ",") + "\n";
            for (std::size_t k = 0; k < entries.size(); ++k)
                lines += entries[k] + (!last || k + 1 < entries.size() ? "," : "") + "\n";
            return lines;
        };
        AOut += "\n<<<<<<< ours: " + label + "\n" + side(true) + "=======\n" + side(false) +
                ">>>>>>> theirs: " + label;
        i = end;
    }
    if (!slots.empty())
        AOut += "\n" + MergeIndent(ALevel);
    AOut += inObject ? '}' : ']';
}

// Renames and moves: a component one side renamed or moved to another parent, which the other
// side left where the base has it, is renamed or moved on the base and the other side as well
// before the merge, so that what each side changed meets in one place.
class TFollowRenames {
public:
    // The trees are changed in place.
    TFollowRenames(TJSONObject& ABase, TJSONObject& AOurs, TJSONObject& ATheirs)
        : FBase(ABase), FOurs(AOurs), FTheirs(ATheirs) {}

    void Run() {
        const std::vector<TChange> ours = Changes(FBase, FOurs, FOursNames),
                                   theirs = Changes(FBase, FTheirs, FTheirsNames);
        Apply(ours, theirs, FOurs, FTheirs, FOursNames);
        Apply(theirs, ours, FTheirs, FOurs, FTheirsNames);
    }

private:
    struct TPlace {
        TJSONObject* Node = nullptr;
        TJSONObject* Parent = nullptr; // null for the root
    };
    using TIndex = std::unordered_map<std::string, TPlace>; // by lower-case name
    using TNames = std::unordered_map<std::string, std::string>;

    // A component From of the base that a side holds as To under the parent Parent (names in
    // lower case; an empty parent is the root).
    struct TChange {
        std::string From, To, Parent;
    };

    static void IndexOf(TJSONObject& AParent, bool AIsRoot, TIndex& AOut) {
        auto* children = AParent.GetValue<TJSONArray>("Children");
        if (!children)
            return;
        for (int i = 0; i < children->Count(); ++i) {
            auto* child = dynamic_cast<TJSONObject*>(children->Items(i));
            const std::string* name = ComponentNameOf(child);
            if (!name)
                continue;
            AOut.emplace(LowerName(*name), TPlace{child, AIsRoot ? nullptr : &AParent});
            IndexOf(*child, false, AOut);
        }
    }
    static TIndex Index(TJSONObject& ARoot) {
        TIndex index;
        IndexOf(ARoot, true, index);
        return index;
    }
    static std::string ParentKey(const TPlace& APlace) {
        const std::string* name = APlace.Parent ? ComponentNameOf(APlace.Parent) : nullptr;
        return name ? LowerName(*name) : std::string();
    }
    static std::string ClassOf(const TJSONObject* ANode) {
        const auto* cls = ANode->GetValue<TJSONString>("Class");
        return cls ? cls->Text() : std::string();
    }

    // How much of two components' content is the same, 0 to 1: their members but the class and
    // the name, each child counted by its name. Two without either are alike.
    static double Likeness(const TJSONObject& A, const TJSONObject& B) {
        const auto counted = [](const std::string& AName) {
            return AName != "Class" && AName != "Name" && AName != "Children";
        };
        std::unordered_map<std::string, std::pair<const TJSONValue*, const TJSONValue*>> members;
        for (const auto& pair : A)
            if (counted(pair.Name()))
                members[pair.Name()].first = pair.JsonValue();
        for (const auto& pair : B)
            if (counted(pair.Name()))
                members[pair.Name()].second = pair.JsonValue();
        std::size_t same = 0;
        for (const auto& [name, values] : members)
            same += SameValue(values.first, values.second) ? 1 : 0;
        const auto childNames = [](const TJSONObject& AObject) {
            std::unordered_set<std::string> names;
            if (const auto* list = AObject.GetValue<TJSONArray>("Children"))
                for (const auto& child : *list)
                    if (const std::string* name = ComponentNameOf(child.get()))
                        names.insert(LowerName(*name));
            return names;
        };
        const std::unordered_set<std::string> childrenA = childNames(A), childrenB = childNames(B);
        std::size_t all = members.size() + childrenA.size();
        for (const std::string& name : childrenB)
            all += childrenA.contains(name) ? 0 : 1;
        for (const std::string& name : childrenA)
            same += childrenB.contains(name) ? 1 : 0;
        return all == 0 ? 1.0 : double(same) / double(all);
    }

    // What ASide renamed or moved, against the base.
    // ABaseNames: the base's name of each component ASide renamed, by its new name (lower case).
    static std::vector<TChange> Changes(TJSONObject& ABase, TJSONObject& ASide, TNames& ABaseNames) {
        const TIndex base = Index(ABase), side = Index(ASide);
        std::vector<TChange> changes;
        std::vector<std::pair<std::string, const TPlace*>> gone, added;
        for (const auto& [name, place] : base)
            if (!side.contains(name))
                gone.emplace_back(name, &place);
        for (const auto& [name, place] : side)
            if (!base.contains(name))
                added.emplace_back(name, &place);
        // The same order on every run (the indexes are hashed).
        std::sort(gone.begin(), gone.end());
        std::sort(added.begin(), added.end());
        // Each removed component takes the added one of its class most like it, when that is at
        // least half the same (something besides the class is, when there is anything else) and
        // no other removed one is as like it.
        constexpr double CLikeEnough = 0.5;
        std::unordered_map<std::string, std::pair<double, std::string>>
            best;                                            // added name -> (likeness, gone name)
        std::unordered_map<std::string, std::string> chosen; // gone -> added
        for (const auto& [goneName, gonePlace] : gone) {
            double top = 0;
            std::string pick;
            bool tie = false;
            for (const auto& [addedName, addedPlace] : added) {
                if (ClassOf(addedPlace->Node) != ClassOf(gonePlace->Node))
                    continue;
                const double like = Likeness(*gonePlace->Node, *addedPlace->Node);
                if (like > top) {
                    top = like;
                    pick = addedName;
                    tie = false;
                } else if (like == top) {
                    tie = true;
                }
            }
            if (pick.empty() || tie || top < CLikeEnough)
                continue;
            auto& claim = best[pick];
            if (claim.second.empty() || top > claim.first) {
                if (!claim.second.empty())
                    chosen.erase(claim.second);
                claim = {top, goneName};
                chosen[goneName] = pick;
            } else if (top == claim.first) {
                chosen.erase(claim.second); // two as like it: neither
            }
        }
        for (const auto& [goneName, addedName] : chosen)
            ABaseNames[addedName] = goneName;
        // A parent is the base's by its base name: a child of a renamed component has not moved.
        const auto parentOf = [&](const TPlace& APlace) {
            const std::string key = ParentKey(APlace);
            const auto renamed = ABaseNames.find(key);
            return renamed == ABaseNames.end() ? key : renamed->second;
        };
        for (const auto& [goneName, addedName] : chosen)
            changes.push_back({goneName, addedName, parentOf(side.at(addedName))});
        for (const auto& [name, place] : base)
            if (const auto there = side.find(name); there != side.end() &&
                                                    ClassOf(there->second.Node) == ClassOf(place.Node) &&
                                                    parentOf(there->second) != ParentKey(place))
                changes.push_back({name, name, parentOf(there->second)});
        std::sort(changes.begin(), changes.end(),
                  [](const TChange& A, const TChange& B) { return A.From < B.From; });
        return changes;
    }

    // Makes ASide's changes on the base and on AOther, where AOther holds the component as the
    // base does: a move moves it there too, a rename gives it the new name as its key (its "Name"
    // stays, so the merge of that member takes the rename). A rename both sides made, to one
    // place, matches the three; their names then merge as any member does.
    void Apply(const std::vector<TChange>& AChanges, const std::vector<TChange>& AOtherChanges,
               TJSONObject& ASide, TJSONObject& AOther, const TNames& ABaseNames) {
        for (const TChange& change : AChanges) {
            if (FDone.contains(change.From))
                continue;
            const TIndex base = Index(FBase), side = Index(ASide), other = Index(AOther);
            const auto inBase = base.find(change.From);
            const TJSONObject* sideNode = side.at(change.To).Node;
            const std::string key = *ComponentNameOf(sideNode);
            const auto both = std::find_if(AOtherChanges.begin(), AOtherChanges.end(),
                                           [&](const TChange& C) { return C.From == change.From; });
            TJSONObject* otherNode = nullptr;
            if (both != AOtherChanges.end()) {
                if (both->Parent != change.Parent)
                    continue;
                otherNode = other.at(both->To).Node;
            } else {
                const auto inOther = other.find(change.From);
                if (inOther == other.end() || ParentKey(inOther->second) != ParentKey(inBase->second) ||
                    ClassOf(inOther->second.Node) != ClassOf(inBase->second.Node))
                    continue;
                // A name the other side gave a component of its own stays that one's.
                if (change.To != change.From && other.contains(change.To))
                    continue;
                otherNode = inOther->second.Node;
            }
            FDone.insert(change.From);
            FKeys[inBase->second.Node] = key;
            FKeys[otherNode] = key;
            if (ParentKey(inBase->second) != change.Parent)
                Move(FBase, inBase->second, *sideNode, ASide, ABaseNames);
            if (const auto at = Index(AOther).at(LowerName(*ComponentNameOf(otherNode)));
                ParentKey(at) != change.Parent)
                Move(AOther, at, *sideNode, ASide, ABaseNames);
        }
    }

    // Moves the component at AFrom in ATree under the parent ASide holds it under (ASideNode is
    // it in ASide); parents ATree lacks are made as ASide has them, without their other children.
    static void Move(TJSONObject& ATree, const TPlace& AFrom, const TJSONObject& ASideNode,
                     const TJSONObject& ASide, const TNames& ABaseNames) {
        std::unique_ptr<TJSONValue> node = TakeChild(AFrom.Parent ? *AFrom.Parent : ATree, AFrom.Node);
        // The chain of parents ASide has it under, up to the nearest that ATree holds.
        std::vector<const TJSONObject*> chain;
        TJSONObject* anchor = &ATree;
        for (const TJSONObject* up = SideParentOf(ASide, &ASideNode); up && up != &ASide;
             up = SideParentOf(ASide, up)) {
            const std::string* name = ComponentNameOf(up);
            const TIndex current = Index(ATree);
            auto at = current.end();
            if (name) {
                const auto renamed = ABaseNames.find(LowerName(*name));
                at = current.find(renamed == ABaseNames.end() ? LowerName(*name) : renamed->second);
                if (at == current.end())
                    at = current.find(LowerName(*name));
            }
            if (at != current.end()) {
                anchor = at->second.Node;
                break;
            }
            chain.push_back(up);
        }
        // What stands between: copies of ASide's parents without their other children.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto copy = std::make_unique<TJSONObject>();
            for (const auto& pair : **it)
                if (pair.Name() != "Children")
                    copy->AddPair(pair.Name(), pair.JsonValue()->Clone());
            copy->AddPair("Children", std::make_unique<TJSONArray>());
            anchor = static_cast<TJSONObject*>(Insert(*anchor, std::move(copy), **it, ASide));
        }
        Insert(*anchor, std::move(node), ASideNode, ASide);
    }

    static std::unique_ptr<TJSONValue> TakeChild(TJSONObject& AParent, const TJSONObject* AChild) {
        auto* children = AParent.GetValue<TJSONArray>("Children");
        for (int i = 0; children && i < children->Count(); ++i)
            if (children->Items(i) == AChild)
                return children->Remove(i);
        return nullptr;
    }

    // The parent ANode stands under in ASide, searched from ASide's root.
    static const TJSONObject* SideParentOf(const TJSONObject& ARoot, const TJSONObject* ANode) {
        if (const auto* children = ARoot.GetValue<TJSONArray>("Children"))
            for (const auto& child : *children) {
                if (child.get() == ANode)
                    return &ARoot;
                if (const auto* object = dynamic_cast<const TJSONObject*>(child.get()))
                    if (const TJSONObject* found = SideParentOf(*object, ANode))
                        return found;
            }
        return nullptr;
    }

    // Puts AChild into AParent's children after the nearest of the siblings before it in ASide
    // that AParent holds (first, when none); returns it where it now stands.
    static TJSONValue* Insert(TJSONObject& AParent, std::unique_ptr<TJSONValue> AChild,
                              const TJSONObject& ASideNode, const TJSONObject& ASide) {
        auto* children = AParent.GetValue<TJSONArray>("Children");
        if (!children) {
            AParent.AddPair("Children", std::make_unique<TJSONArray>());
            children = AParent.GetValue<TJSONArray>("Children");
        }
        std::unordered_set<std::string> held;
        for (const auto& child : *children)
            if (const std::string* name = ComponentNameOf(child.get()))
                held.insert(LowerName(*name));
        int at = 0;
        if (const TJSONObject* sideParent = SideParentOf(ASide, &ASideNode)) {
            std::string before;
            for (const auto& sibling : *sideParent->GetValue<TJSONArray>("Children")) {
                if (sibling.get() == &ASideNode)
                    break;
                if (const std::string* name = ComponentNameOf(sibling.get());
                    name && held.contains(LowerName(*name)))
                    before = LowerName(*name);
            }
            for (int i = 0; !before.empty() && i < children->Count(); ++i)
                if (const std::string* name = ComponentNameOf(children->Items(i));
                    name && LowerName(*name) == before)
                    at = i + 1;
        }
        std::vector<std::unique_ptr<TJSONValue>> after;
        while (children->Count() > at)
            after.push_back(children->Remove(at));
        TJSONValue* placed = children->Add(std::move(AChild));
        for (auto& item : after)
            children->Add(std::move(item));
        return placed;
    }

    TJSONObject& FBase;
    TJSONObject& FOurs;
    TJSONObject& FTheirs;
    std::unordered_set<std::string> FDone;
    TNames FOursNames, FTheirsNames;

public:
    // The key a component is matched by where it is not its own name: the new name of one that
    // was renamed.
    TMergeKeys FKeys;
};

std::unique_ptr<TJSONObject> FormTextOrEmpty(std::string_view AText) {
    if (std::all_of(AText.begin(), AText.end(),
                    [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        return std::make_unique<TJSONObject>();
    return ParseFormText(AText);
}

} // namespace

TFormMergeResult MergeFormTexts(std::string_view ABase, std::string_view AOurs, std::string_view ATheirs) {
    const std::unique_ptr<TJSONObject> base = FormTextOrEmpty(ABase);
    const std::unique_ptr<TJSONObject> ours = ParseFormText(AOurs);
    const std::unique_ptr<TJSONObject> theirs = ParseFormText(ATheirs);
    TFollowRenames renames(*base, *ours, *theirs);
    renames.Run();
    TFormMerger merger(renames.FKeys);
    TMergedValue merged = merger.Component(base.get(), ours.get(), theirs.get());
    TMergedNameCheck().Run(*base, merged);
    TFormMergeResult result;
    CollectMergeConflicts(merged, result.Conflicts);
    if (result.Conflicts.empty()) {
        result.Text = IndentedFormText(*MergedToJson(merged));
    } else {
        AppendMergedValue(merged, 0, result.Text);
        result.Text += '\n';
        result.OursKept = IndentedFormText(*MergedSideToJson(merged, true));
        result.TheirsKept = IndentedFormText(*MergedSideToJson(merged, false));
    }
    return result;
}

int ConflictMarkerLine(std::string_view AText) {
    int line = 1;
    for (std::size_t at = 0; at < AText.size(); ++line) {
        const std::size_t end = std::min(AText.find('\n', at), AText.size());
        std::string_view text = AText.substr(at, end - at);
        if (text.ends_with('\r'))
            text.remove_suffix(1);
        if (text.starts_with("<<<<<<< ") || text == "<<<<<<<" || text == "=======" ||
            text.starts_with(">>>>>>> ") || text == ">>>>>>>")
            return line;
        at = end + 1;
    }
    return 0;
}

} // namespace Platform
