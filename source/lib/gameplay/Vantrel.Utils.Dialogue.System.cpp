/*
 * Holds branching dialogues and plays them. A system component owns dialogues, a dialogue owns
 * characters and a tree of items, and an item owns child items, events and a timer; objects find
 * their way up through the owner of their collection. Play runs through the dialogue: StartItem
 * stops the current item and starts the next, SelectItem and Skip choose which one, and an item's
 * timer or a redirect event leads back to StartItem. The host follows along through the system's
 * On... handlers, which may be unset. Run state, cached characters and held timers are plain
 * pointers, so objects report their own destruction to whoever points at them.
 */
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"

#include "lib/gameplay/Vantrel.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.Writer.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Platform;

namespace Vantrel {

namespace {

// The timer a new item would get: an hour, off until the item shows.
constexpr uint32_t IdleTimerInterval = 3600000;

// Random(10000) gives 0 to 9999, so an ident looks like "TVantrelDialogue_4711". It serves until a
// load, an Assign or the host sets another.
std::string NewIdent(const std::string& AClassName) {
    return AClassName + "_" + std::to_string(Random(10000));
}

// The dialogue a collection's items belong to, without raising: its owner is the dialogue, or
// an item of it.
TVantrelDialogue* DialogueOfCollection(const TCollection* ACollection) {
    if (!ACollection)
        return nullptr;
    TPersistent* owner = ACollection->GetOwner();
    if (auto* dialogue = dynamic_cast<TVantrelDialogue*>(owner))
        return dialogue;
    // The item asks its own collection in turn, so a deeply nested item climbs one level per call
    // until a collection owned by the dialogue is reached.
    if (auto* item = dynamic_cast<TVantrelDialogueItem*>(owner))
        return item->GetDialogue();
    if (auto* event = dynamic_cast<TVantrelDialogueItemEvent*>(owner))
        return event->DialogueItem() ? event->DialogueItem()->GetDialogue() : nullptr;
    return nullptr;
}

// Items of the event's own dialogue are tried before the system's variables, so an item hides a
// variable of the same name. Null means that neither knows the identifier.
TObject* ScopeByIdentifier(const TVantrelDialogueItemEvent& AEvent, const std::string& AScope) {
    if (TVantrelDialogueItem* item = AEvent.DialogueItem())
        if (TVantrelDialogue* dialogue = item->GetDialogue())
            if (TVantrelDialogueItem* found = dialogue->FindItem(AScope))
                return found;
    if (TVantrelDialogueSystem* system = AEvent.DialogueSystem())
        return system->GetVariable(AScope);
    return nullptr;
}

} // namespace

// One fixed format for writing and reading numbers, independent of the user's locale. A locale
// with a decimal comma would clash with the comma between the two coordinates.
const TFormatSettings& gVantrelDialogueFormat() {
    static const TFormatSettings format = TFormatSettings::Create("en-US");
    return format;
}

// The point 1.5 and 2 becomes "(1.5,2)", the form that DialoguePositionFromText takes apart again.
std::string DialoguePositionToText(const TPointF& APosition) {
    return "(" + FloatToStr(APosition.X, gVantrelDialogueFormat()) + "," +
           FloatToStr(APosition.Y, gVantrelDialogueFormat()) + ")";
}

void DialoguePositionFromText(const std::string& AText, TPointF& APosition) {
    // The brackets count as separators too, so "(1.5,2)" splits into an empty part, "1.5", "2" and
    // another empty part. That is why X is read from index 1 and Y from index 2.
    const std::vector<std::string> parts = SplitString(AText, ",()");
    // A coordinate a Single cannot hold could not be written back.
    const auto read = [&](const std::string& APart, float& ATarget) {
        double value = 0;
        // Text that is no number is not an error: the coordinate keeps its value, and after a bad
        // X the Y is not read either.
        if (!TryStrToFloat(APart, value, gVantrelDialogueFormat()))
            return false;
        // A number that parses but does not fit raises instead. 1e39 is valid as a double yet
        // beyond the largest Single, about 3.4e38.
        if (!std::isfinite(value) || !TryDoubleToSingle(value, ATarget))
            throw EConvertError("Invalid position " + AText + ": expected a number in the Single range");
        return true;
    };
    if (parts.size() < 2 || !read(parts[1], APosition.X))
        return;
    if (parts.size() < 3)
        return;
    read(parts[2], APosition.Y);
}

// TVantrelDialogueCustomItem

TVantrelDialogueCustomItem::TVantrelDialogueCustomItem(TCollection* ACollection)
    : TCollectionItem(ACollection) {}

// The collection knows the way up, and each kind of collection answers in its own manner. An
// object outside such a collection has no system and gets null, which callers have to check.
TVantrelDialogueSystem* TVantrelDialogueCustomItem::DialogueSystem() const {
    const auto* collection = dynamic_cast<const TVantrelDialogueSystemCollection*>(Collection());
    return collection ? collection->GetDialogueSystem() : nullptr;
}

// Creates an object of the source's actual class inside ACollection and lets the virtual Assign
// fill it, so the Clone methods of derived classes only cast the result. If Assign raises, the
// smart pointer frees the unfinished copy.
TVantrelDialogueCustomItem* TVantrelDialogueCustomItem::Clone(TCollection* ACollection) const {
    TObjectPtr<TVantrelDialogueCustomItem> copy(
        static_cast<TVantrelDialogueCustomItem*>(CreateInstance(ClassType(), ACollection)));
    copy->Assign(this);
    return copy.release();
}

void TVantrelDialogueCustomItem::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TVantrelDialogueCustomItem*>(ASource);
    // A source of a foreign class is handed to the base class to deal with. The derived Assign
    // methods call up to here first and then test the source for their own type.
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    FIdent = source->FIdent;
    FEnabled = source->FEnabled;
    // The pointer itself is copied, so source and copy refer to the same UI element.
    FUIElement = source->FUIElement;
    FPosition = source->FPosition;
}

void TVantrelDialogueCustomItem::DefineProperties(TFiler* AFiler) {
    TCollectionItem::DefineProperties(AFiler);
    // The position is stored as a single text value, because it is kept by this defined property
    // and not listed in the class table below.
    AFiler->DefineProperty(
        "Position", [this](TReader& AReader) { DialoguePositionFromText(AReader.ReadString(), FPosition); },
        [this](TWriter& AWriter) { AWriter.WriteString(DialoguePositionToText(FPosition)); }, true);
}

// TVantrelDialogueParameterizedItem

TVantrelDialogueParameterizedItem::TVantrelDialogueParameterizedItem(TCollection* ACollection)
    : TVantrelDialogueCustomItem(ACollection), FParameters(std::make_unique<TVantrelDialogueParameters>()) {}

// A name that is already present gets the new value, so a parameter name occurs once.
void TVantrelDialogueParameterizedItem::AddParameter(const std::string& AName, const TValue& AValue) {
    FParameters->AddOrSetValue(AName, AValue);
}

// A missing name yields an empty TValue rather than an exception, so a caller cannot tell it from
// a parameter that was stored empty.
TValue TVantrelDialogueParameterizedItem::GetParameter(const std::string& AName) const {
    const TValue* value = FParameters->Find(AName);
    return value ? *value : TValue();
}

void TVantrelDialogueParameterizedItem::RemoveParameter(const std::string& AName) {
    FParameters->Remove(AName);
}

void TVantrelDialogueParameterizedItem::Assign(const TPersistent* ASource) {
    TVantrelDialogueCustomItem::Assign(ASource);
    // The source may be a custom item without parameters; then only the common fields are copied.
    if (const auto* source = dynamic_cast<const TVantrelDialogueParameterizedItem*>(ASource))
        for (const auto& [name, value] : *source->FParameters)
            FParameters->Add(name, value);
}

void TVantrelDialogueParameterizedItem::DefineProperties(TFiler* AFiler) {
    TVantrelDialogueCustomItem::DefineProperties(AFiler);
    DefineJsonMap(AFiler, "ParameterMap", *FParameters);
}

// TVantrelDialogueParentItem

TVantrelDialogueParentItem::TVantrelDialogueParentItem(TCollection* ACollection)
    : TVantrelDialogueParameterizedItem(ACollection) {
    // A null collection fails this cast as well and is reported as "nil". The check runs before
    // the child collection is built, so no object without a way up to a system comes into being.
    if (!dynamic_cast<TVantrelDialogueSystemCollection*>(ACollection))
        throw Exception(
            Format("invalid collection type - TVantrelDialogueSystemCollection expected, but %s found",
                   {ACollection ? ACollection->ClassName() : std::string("nil")}));
    FItems = CreateOwned<TVantrelDialogueItemCollection>(this);
}

TVantrelDialogueParentItem::~TVantrelDialogueParentItem() {
    // The children go while this object still has its collections: they reach their dialogue
    // through what they cached, never through this object's dying class.
    if (FItems)
        FItems->Clear();
}

// Copies the contents of AValue into the collection this object owns; the collection itself is
// never exchanged.
void TVantrelDialogueParentItem::SetItems(const TVantrelDialogueItemCollection* AValue) {
    FItems->Assign(AValue);
}

// Returns a fresh list of the enabled direct children in collection order, without their
// descendants. The first entry matters: Skip, SelectItem and a timed-out Flow item all continue
// with it. The list stays intact if handlers alter the tree, but its pointers do not keep the
// items alive.
TVantrelDialogueItemArray TVantrelDialogueParentItem::GetAvailableItems() const {
    TVantrelDialogueItemArray items;
    for (int i = 0; i < FItems->Count(); ++i)
        if (TVantrelDialogueItem* item = FItems->Items(i); item->Enabled())
            items.push_back(item);
    return items;
}

void TVantrelDialogueParentItem::ClearItems() {
    FItems->Clear();
}

// Searches depth first: the whole subtree of the first child comes before the second child.
// Disabled items are found as well, so a reference or redirect can lead to an item that normal
// play passes over.
TVantrelDialogueItem* TVantrelDialogueParentItem::FindItem(const std::string& AId) const {
    for (int i = 0; i < FItems->Count(); ++i)
        if (TVantrelDialogueItem* found = FItems->Items(i)->FindItem(AId))
            return found;
    return nullptr;
}

// Looks at the direct children only, unlike FindItem, and returns -1 when none has the ident.
int TVantrelDialogueParentItem::FindItemIndex(const std::string& AId) const {
    for (int i = 0; i < FItems->Count(); ++i)
        if (FItems->Items(i)->Ident() == AId)
            return i;
    return -1;
}

// Each child clears its own link and then calls this method for its children, so the whole tree
// below is covered.
void TVantrelDialogueParentItem::UnrefCharacter(TVantrelDialogueCharacter* ACharacter) {
    for (int i = 0; i < FItems->Count(); ++i)
        FItems->Items(i)->UnrefCharacter(ACharacter);
}

void TVantrelDialogueParentItem::Assign(const TPersistent* ASource) {
    TVantrelDialogueParameterizedItem::Assign(ASource);
    // The clones enter this object's collection as they are created and are appended to the items
    // already there. Each clone copies its own children the same way, which makes the copy a deep
    // one.
    if (const auto* source = dynamic_cast<const TVantrelDialogueParentItem*>(ASource))
        for (int i = 0; i < source->FItems->Count(); ++i)
            source->FItems->Items(i)->Clone(FItems.get());
}

// TVantrelDialogue

TVantrelDialogue::TVantrelDialogue(TCollection* ACollection) : TVantrelDialogueParentItem(ACollection) {
    FIdent = NewIdent("TVantrelDialogue");
    FCharacters = CreateOwned<TVantrelDialogueCharacterCollection>(this);
}

TVantrelDialogue::~TVantrelDialogue() {
    // Must come first. It tells the items and characters dying below not to touch the dialogue's
    // run state or walk its items to clear references.
    FDestroying = true;
    FCurrentItem = nullptr;
    FPausedItems.clear();
    // The children are cleared here and not left to the base destructor, because by then this
    // object is no longer a TVantrelDialogue and the casts that lead the children to their
    // dialogue would fail.
    FItems->Clear();
    FCharacters->Clear();
}

void TVantrelDialogue::SetCharacters(const TVantrelDialogueCharacterCollection* AValue) {
    FCharacters->Assign(AValue);
}

TVantrelDialogue* TVantrelDialogue::Clone(TCollection* ACollection) const {
    return static_cast<TVantrelDialogue*>(TVantrelDialogueParentItem::Clone(ACollection));
}

void TVantrelDialogue::Assign(const TPersistent* ASource) {
    TVantrelDialogueParentItem::Assign(ASource);
    const auto* source = dynamic_cast<const TVantrelDialogue*>(ASource);
    if (!source)
        return;
    // Run state is not copied. It would point at items of the source, so the receiving dialogue is
    // reset to one that has not been started.
    FCurrentItem = nullptr;
    FStarted = false;
    FPaused = false;
    FPausedItems.clear();
    // Characters may follow the items, because a cloned item drops its cached character and looks
    // it up by its text when first asked.
    for (int i = 0; i < source->FCharacters->Count(); ++i)
        source->FCharacters->Items(i)->Clone(FCharacters.get());
}

TVantrelDialogueCharacter* TVantrelDialogue::FindCharacterById(const std::string& AId) const {
    for (int i = 0; i < FCharacters->Count(); ++i)
        if (FCharacters->Items(i)->Ident() == AId)
            return FCharacters->Items(i);
    return nullptr;
}

// The comparison is exact, including case, and with equal names the first character in the
// collection wins.
TVantrelDialogueCharacter* TVantrelDialogue::FindCharacterByName(const std::string& AName) const {
    for (int i = 0; i < FCharacters->Count(); ++i)
        if (FCharacters->Items(i)->Name() == AName)
            return FCharacters->Items(i);
    return nullptr;
}

// Called by an item about to be destroyed, so that neither the current item nor the list of held
// timers keeps a dangling pointer. While the dialogue itself is dying both are already cleared and
// there is nothing to do.
void TVantrelDialogue::ForgetItem(TVantrelDialogueItem* AItem) {
    if (FDestroying)
        return;
    if (FCurrentItem == AItem)
        FCurrentItem = nullptr;
    std::erase(FPausedItems, AItem);
}

// Marks the dialogue as running and hands the host its enabled top-level items; it starts none of
// them, which is left to StartItem. A dialogue without items stays stopped and raises no event.
// The count includes disabled items, so the host may be given an empty list.
void TVantrelDialogue::Start() {
    FStarted = false;
    FPaused = false;
    if (FItems->Count() == 0)
        return;
    FStarted = true;
    if (TVantrelDialogueSystem* system = DialogueSystem(); system && system->OnStartDialogue)
        system->OnStartDialogue(this, GetAvailableItems());
}

// Stopping a running Flow item without children calls back into this method. The inner call then
// stops the rest, raises OnStopDialogue and clears FStarted, so the outer call finds the flag
// false and does not raise the event again.
void TVantrelDialogue::Stop() {
    for (int i = 0; i < FItems->Count(); ++i)
        FItems->Items(i)->Stop(true);
    if (FStarted)
        if (TVantrelDialogueSystem* system = DialogueSystem(); system && system->OnStopDialogue)
            system->OnStopDialogue(this);
    FStarted = false;
    FPaused = false;
    FCurrentItem = nullptr;
    // Held timers belong to the pause that this stop ended.
    FPausedItems.clear();
}

// Works as a switch: the first call holds the running timers, the next one lets them go on.
// Resuming raises no event, and a dialogue that is not started ignores the call.
void TVantrelDialogue::Pause() {
    if (!FStarted)
        return;
    if (FPaused) {
        // The held list is moved to a local first, so that changes to FPausedItems while timers
        // are switched on cannot disturb the loop. The explicit clear is there because a
        // moved-from vector has no guaranteed contents.
        TVantrelDialogueItemArray held = std::move(FPausedItems);
        FPausedItems.clear();
        for (TVantrelDialogueItem* item : held)
            item->Timer()->SetEnabled(true);
        FPaused = false;
        return;
    }
    FPaused = true;
    if (FCurrentItem) {
        // While a question is current, its answers may have timers of their own, so the enabled
        // children are held along with the question. For other kinds only the current item can be
        // waiting.
        if (FCurrentItem->Kind() == TVantrelDialogueItemKind::Question) {
            for (TVantrelDialogueItem* child : FCurrentItem->GetAvailableItems())
                if (child->TimerRunning()) {
                    // Only timers found running are recorded; resuming must not start one that was
                    // idle before the pause.
                    child->DisableTimer();
                    FPausedItems.push_back(child);
                }
        } else {
            FPausedItems.clear();
        }
        if (FCurrentItem->TimerRunning()) {
            FCurrentItem->DisableTimer();
            FPausedItems.push_back(FCurrentItem);
        }
    }
    if (TVantrelDialogueSystem* system = DialogueSystem(); system && system->OnPauseDialogue)
        system->OnPauseDialogue(this);
}

// Moves on from the current Flow item along the first enabled children. With Flow A, then Flow B,
// then Question Q, Skip(true) starts B and Skip(false) starts Q. Nothing happens when the current
// item is of another kind, since a question needs an answer and cannot be skipped.
void TVantrelDialogue::Skip(bool ASingle) {
    if (!FStarted || !FCurrentItem || FCurrentItem->Kind() != TVantrelDialogueItemKind::Flow)
        return;
    // Kept aside for the event at the end, because StartItem and Stop both change FCurrentItem.
    TVantrelDialogueItem* from = FCurrentItem;
    TVantrelDialogueItem* hand = from;
    for (;;) {
        const TVantrelDialogueItemArray children = hand->GetAvailableItems();
        // The path ends here, so skipping past it ends the dialogue. In A, then B with no
        // children, Skip(false) passes over B without starting it and stops.
        if (children.empty()) {
            Stop();
            break;
        }
        TVantrelDialogueItem* first = children.front();
        if (ASingle || first->Kind() != TVantrelDialogueItemKind::Flow) {
            StartItem(first);
            break;
        }
        hand = first;
    }
    // After a Stop the item passed as the new one is null.
    if (TVantrelDialogueSystem* system = DialogueSystem(); system && system->OnSkippedDialogue)
        system->OnSkippedDialogue(this, from, FCurrentItem);
}

// The central step of play: it ends the current item and starts AItem in its place. A null item,
// one of another dialogue or a reference without a target raises before anything has changed.
// Asking for the item that is already current does nothing.
void TVantrelDialogue::StartItem(TVantrelDialogueItem* AItem) {
    if (!AItem)
        throw Exception("invalid dialogue item - empty");
    if (AItem->GetDialogue() != this)
        throw Exception("invalid dialogue item - not belonging to this dialogue");
    // A reference stands for its target, which is looked up in the whole dialogue. One step is
    // followed: if the target is itself a reference, it is started as it is.
    if (AItem->Kind() == TVantrelDialogueItemKind::Reference) {
        AItem = FindItem(AItem->Reference());
        if (!AItem)
            throw Exception("invalid dialogue item - reference not found");
    }
    if (AItem == FCurrentItem)
        return;
    if (FStarted && FCurrentItem) {
        // The stop is shallow and leaves the children alone. Clearing the pointer afterwards means
        // nothing refers to the old item while the new one is put in place.
        FCurrentItem->Stop(false);
        FCurrentItem = nullptr;
    }
    // Set before Start, because the item's OnBegin events may redirect and call StartItem again,
    // and that inner call has to see this item as the one to stop.
    FCurrentItem = AItem;
    AItem->Start();
    // A redirect during Start may have replaced the current item or ended the dialogue, so the
    // event reports FCurrentItem as it is now and allows for null.
    if (TVantrelDialogueSystem* system = DialogueSystem(); system && system->OnSkipAvailability)
        system->OnSkipAvailability(this, FCurrentItem,
                                   FCurrentItem && FCurrentItem->Kind() == TVantrelDialogueItemKind::Flow);
}

// Follows the chosen answer to its first enabled child, or ends the dialogue when it has none. The
// answer itself is never started; other kinds of item are ignored.
void TVantrelDialogue::SelectItem(TVantrelDialogueItem* AItem) {
    if (!AItem || AItem->Kind() != TVantrelDialogueItemKind::Answer)
        return;
    // The sibling answers are stopped so that their timers cannot fire after the choice. The
    // question is still the current item at this point and is stopped by StartItem or Stop below.
    if (auto* question = dynamic_cast<TVantrelDialogueItem*>(AItem->GetParent()))
        question->StopItems(TVantrelDialogueItemKind::Answer);
    const TVantrelDialogueItemArray children = AItem->GetAvailableItems();
    if (!children.empty())
        StartItem(children.front());
    else if (TVantrelDialogue* dialogue = AItem->GetDialogue())
        dialogue->Stop();
}

void TVantrelDialogue::StartRedirect(TVantrelDialogueItem* ATarget, const TVantrelDialogueItemEvent* AEvent) {
    // Items whose events redirect to each other would start one another without end.
    if (FRedirectDepth >= MaxRedirectDepth) {
        Log::d(Format(
            "redirect of event \"%s\" to item \"%s\" not followed - more than %d redirections in a row",
            {AEvent->Ident(), ATarget->Ident(), MaxRedirectDepth}));
        return;
    }
    // Counts the redirects nested in one another on the call stack, not those of the whole
    // dialogue: once the chain has returned, the count is back where it began.
    ++FRedirectDepth;
    try {
        StartItem(ATarget);
    } catch (...) {
        // The count must go down on an exception too, otherwise each failed redirect would
        // permanently lower the depth allowed to later ones.
        --FRedirectDepth;
        throw;
    }
    --FRedirectDepth;
}

// TVantrelDialogueItem

TVantrelDialogueItem::TVantrelDialogueItem(TCollection* ACollection)
    : TVantrelDialogueParentItem(ACollection), FText(std::make_unique<TVantrelLanguageMap>()) {
    // Narrower than the base class check: an item may not sit directly in the system's collection
    // of dialogues. The base constructor has already refused null, so ClassName can be called
    // here.
    if (!dynamic_cast<TVantrelDialogueCustomCollection*>(ACollection))
        throw Exception(
            Format("invalid collection type - TVantrelDialogueCustomCollection expected, but %s found",
                   {ACollection->ClassName()}));
    FIdent = NewIdent("TVantrelDialogueItem");
    FEvents = CreateOwned<TVantrelDialogueItemEventCollection>(this);
}

TVantrelDialogueItem::~TVantrelDialogueItem() {
    // The timer goes first, so that it cannot fire into an item whose events and children are
    // already gone. The collections are then cleared while this object is still an item and the
    // children can find it as their owner.
    FExecTimer.reset();
    FEvents->Clear();
    FItems->Clear();
}

void TVantrelDialogueItem::BeforeDestruction() {
    // Has to happen before the destructor runs, while the item still has its collection and can
    // reach its dialogue.
    if (TVantrelDialogue* dialogue = GetDialogue())
        dialogue->ForgetItem(this);
    TVantrelDialogueParentItem::BeforeDestruction();
}

// Falls back from the item's own name to the name of its character and then to the default of the
// base class. The cast is needed because looking up the character may fill the cache.
std::string TVantrelDialogueItem::DisplayName() const {
    if (!FDisplayName.empty())
        return FDisplayName;
    if (TVantrelDialogueCharacter* character = const_cast<TVantrelDialogueItem*>(this)->GetCharacterRef())
        return character->Name();
    return TCollectionItem::DisplayName();
}

void TVantrelDialogueItem::SetEvents(const TVantrelDialogueItemEventCollection* AValue) {
    FEvents->Assign(AValue);
}

// The parent is the dialogue for a top-level item and another item below that; callers tell them
// apart by a cast, as SelectItem does.
TVantrelDialogueParentItem* TVantrelDialogueItem::GetParent() const {
    const auto* items = dynamic_cast<const TVantrelDialogueItemCollection*>(Collection());
    return items ? items->GetParent() : nullptr;
}

TVantrelDialogue* TVantrelDialogueItem::GetDialogue() const {
    return DialogueOfCollection(Collection());
}

// Resolves the stored text on first use and caches the result. Idents of all characters are tried
// before names, so an ident "Guard" wins over another character named "Guard". A failed lookup is
// not remembered, so a character added later is still found.
TVantrelDialogueCharacter* TVantrelDialogueItem::GetCharacterRef() {
    if (FCharacterRef || FCharacter.empty())
        return FCharacterRef;
    if (TVantrelDialogue* dialogue = GetDialogue()) {
        FCharacterRef = dialogue->FindCharacterById(FCharacter);
        if (!FCharacterRef)
            FCharacterRef = dialogue->FindCharacterByName(FCharacter);
    }
    return FCharacterRef;
}

void TVantrelDialogueItem::SetCharacterRef(TVantrelDialogueCharacter* ACharacter) {
    FCharacterRef = ACharacter;
    // The ident is stored next to the pointer because it is what gets saved and copied; the
    // pointer is valid only within this dialogue.
    FCharacter = ACharacter ? ACharacter->Ident() : std::string();
}

void TVantrelDialogueItem::SetCharacter(const std::string& AValue) {
    FCharacter = AValue;
    // The cached character belongs to the old text and must go before the new lookup, which would
    // otherwise return it straight away. If nothing matches yet, the text stays and is tried again
    // later.
    FCharacterRef = nullptr;
    if (!FCharacter.empty())
        GetCharacterRef();
}

TVantrelDialogueItem* TVantrelDialogueItem::Clone(TCollection* ACollection) const {
    return static_cast<TVantrelDialogueItem*>(TVantrelDialogueParentItem::Clone(ACollection));
}

void TVantrelDialogueItem::Assign(const TPersistent* ASource) {
    TVantrelDialogueParentItem::Assign(ASource);
    const auto* source = dynamic_cast<const TVantrelDialogueItem*>(ASource);
    if (!source)
        return;
    FKind = source->FKind;
    FDisplayName = source->FDisplayName;
    FReference = source->FReference;
    FDisplayTime = source->FDisplayTime;
    FCharacter = source->FCharacter;
    // The source's pointer leads to a character of the source's dialogue. Left null, it is
    // resolved again from the text within the dialogue the copy belongs to.
    FCharacterRef = nullptr;
    for (int i = 0; i < source->FEvents->Count(); ++i)
        source->FEvents->Items(i)->Clone(FEvents.get());
    // Texts are merged: a language found in both takes the source's text, and one found only here
    // is kept.
    for (const auto& [code, text] : *source->FText)
        FText->AddOrSetValue(code, text);
}

void TVantrelDialogueItem::DefineProperties(TFiler* AFiler) {
    TVantrelDialogueParentItem::DefineProperties(AFiler);
    DefineJsonMap(AFiler, "TextMap", *FText);
}

// Tests the item itself before its subtree, which is what lets the search in the parent class
// reach every level.
TVantrelDialogueItem* TVantrelDialogueItem::FindItem(const std::string& AId) const {
    if (FIdent == AId)
        return const_cast<TVantrelDialogueItem*>(this);
    return TVantrelDialogueParentItem::FindItem(AId);
}

void TVantrelDialogueItem::UnrefCharacter(TVantrelDialogueCharacter* ACharacter) {
    // The text is cleared with the pointer, or the next lookup would search for the removed
    // character again. An item whose character was never resolved has a null pointer here and
    // keeps its text.
    if (FCharacterRef == ACharacter) {
        FCharacterRef = nullptr;
        FCharacter.clear();
    }
    TVantrelDialogueParentItem::UnrefCharacter(ACharacter);
}

TVantrelDialogueItemEvent* TVantrelDialogueItem::FindEventById(const std::string& AId) const {
    for (int i = 0; i < FEvents->Count(); ++i)
        if (FEvents->Items(i)->Ident() == AId)
            return FEvents->Items(i);
    return nullptr;
}

// Collects the enabled events for one trigger in collection order, as a list separate from the
// collection.
std::vector<TVantrelDialogueItemEvent*>
TVantrelDialogueItem::GetAvailableEvents(TVantrelDialogueEventTrigger ATrigger) const {
    std::vector<TVantrelDialogueItemEvent*> events;
    for (int i = 0; i < FEvents->Count(); ++i)
        if (TVantrelDialogueItemEvent* event = FEvents->Items(i);
            event->Enabled() && event->Trigger() == ATrigger)
            events.push_back(event);
    return events;
}

// The list is fixed before the first event runs, so an event enabled by an earlier one has to wait
// for the next trigger. One that gets disabled meanwhile is turned away by the check in Execute.
void TVantrelDialogueItem::ExecuteEvents(TVantrelDialogueEventTrigger ATrigger) {
    for (TVantrelDialogueItemEvent* event : GetAvailableEvents(ATrigger))
        event->Execute();
}

namespace {

// Looks for the system's language, then "*", then "en-us", and takes the first entry present, even
// an empty one. With the language "de-de" and texts for "*" and "en-us", the "*" text is returned.
// An object outside a system uses the name of language 0.
std::string CurrentTextOf(const TVantrelLanguageMap& AMap, const TVantrelDialogueSystem* ASystem) {
    const std::string code = ASystem ? ASystem->LanguageName() : GetLanguageName(0);
    for (const std::string& key : {code, std::string("*"), std::string("en-us")})
        if (const std::string* text = AMap.Find(key))
            return *text;
    return {};
}

} // namespace

std::string TVantrelDialogueItem::GetCurrentText() const {
    return CurrentTextOf(*FText, DialogueSystem());
}

// Creates the timer on first use, since many items never need one. It is switched off before
// interval and handler are set, so it cannot fire half configured.
TTimer* TVantrelDialogueItem::Timer() {
    if (!FExecTimer) {
        FExecTimer = CreateOwned<TTimer>(nullptr);
        FExecTimer->SetEnabled(false);
        FExecTimer->SetInterval(IdleTimerInterval);
        FExecTimer->SetOnTimer(TNotifyEvent(this, &TVantrelDialogueItem::DoOnExecTimerEvent));
    }
    return FExecTimer.get();
}

// Does not go through Timer(), which would create a timer merely to switch it off.
void TVantrelDialogueItem::DisableTimer() {
    if (FExecTimer)
        FExecTimer->SetEnabled(false);
}

void TVantrelDialogueItem::Start() {
    if (FStarted)
        return;
    // Set before any handler runs, so a handler that starts the same item again returns at the
    // check above.
    FStarted = true;
    TVantrelDialogue* dialogue = GetDialogue();
    // Covers an item started directly rather than through StartItem, which has set the current
    // item already. A current item is never displaced from here.
    if (dialogue && !dialogue->CurrentItem())
        dialogue->FCurrentItem = this;
    TVantrelDialogueSystem* system = DialogueSystem();
    if (system && system->OnBeginDialogueItem)
        system->OnBeginDialogueItem(this, GetAvailableItems());
    DisableTimer();
    // A display time of 2500 lets the item time out after two and a half seconds; zero or less
    // means that it waits for the host.
    if (FDisplayTime > 0) {
        Timer()->SetInterval(static_cast<uint32_t>(FDisplayTime));
        Timer()->SetEnabled(true);
        if (system && system->OnBeginItemTimeout)
            system->OnBeginItemTimeout(this, FDisplayTime);
    }
    // Comes last on purpose. A redirect in these events stops this item, and that stop has to find
    // the timer already running in order to switch it off; set up afterwards, the timer would fire
    // for an item that is over.
    ExecuteEvents(TVantrelDialogueEventTrigger::OnBegin);
}

// Ends the item and, with ADeep, everything below it first. The timer is switched off even if the
// item was not started; the events and the host's handler are reserved for one that was.
void TVantrelDialogueItem::Stop(bool ADeep) {
    if (ADeep)
        for (int i = 0; i < FItems->Count(); ++i)
            FItems->Items(i)->Stop(true);
    DisableTimer();
    if (!FStarted)
        return;
    // Cleared before the events run, so that a Stop reached again through a redirect or through
    // the dialogue returns at the check above instead of repeating them.
    FStarted = false;
    ExecuteEvents(TVantrelDialogueEventTrigger::OnEnd);
    StopEvents();
    if (TVantrelDialogueSystem* system = DialogueSystem(); system && system->OnEndDialogueItem)
        system->OnEndDialogueItem(this);
    // A Flow item without any children is the end of its path, so ending it ends the dialogue.
    // Disabled children count here, so an item that has only those does not stop the dialogue.
    if (FKind == TVantrelDialogueItemKind::Flow && FItems->Count() == 0)
        if (TVantrelDialogue* dialogue = GetDialogue())
            dialogue->Stop();
}

// Reaches only enabled children of the given kind and leaves their own children running.
void TVantrelDialogueItem::StopItems(TVantrelDialogueItemKind AKind) {
    for (TVantrelDialogueItem* child : GetAvailableItems())
        if (child->Kind() == AKind)
            child->Stop(false);
}

// Tells the host that the item's enabled events are over, whatever their trigger and whether or
// not they ran. No scope is passed, hence the null.
void TVantrelDialogueItem::StopEvents() {
    TVantrelDialogueSystem* system = DialogueSystem();
    if (!system || !system->OnEndDialogueItemEvent)
        return;
    for (int i = 0; i < FEvents->Count(); ++i)
        if (TVantrelDialogueItemEvent* event = FEvents->Items(i); event->Enabled())
            system->OnEndDialogueItemEvent(event, nullptr);
}

void TVantrelDialogueItem::DoOnExecTimerEvent(TObject*) {
    // Makes the timer fire once per start; left on, it would fire again after the same interval.
    DisableTimer();
    if (TVantrelDialogueSystem* system = DialogueSystem(); system && system->OnEndItemTimeout)
        system->OnEndItemTimeout(this);
    // Runs before the default step for the kind. A redirect here has already moved the dialogue on
    // by the time the switch is reached.
    ExecuteEvents(TVantrelDialogueEventTrigger::OnTimeout);
    TVantrelDialogue* dialogue = GetDialogue();
    switch (FKind) {
    case TVantrelDialogueItemKind::Question:
        // A question that times out ends without an answer, and no following item is started from
        // here.
        Stop(false);
        break;
    case TVantrelDialogueItemKind::Flow:
        // StartItem stops this item when it is the current one, and the Stop after it then finds
        // nothing left to do. Without an enabled child, that Stop is what ends the item.
        if (const TVantrelDialogueItemArray children = GetAvailableItems(); !children.empty() && dialogue)
            dialogue->StartItem(children.front());
        Stop(false);
        break;
    // StartItem puts a reference's target in its place, so a reference runs a timer only when it
    // was started directly or was itself the target of another reference.
    case TVantrelDialogueItemKind::Reference:
        if (dialogue)
            if (TVantrelDialogueItem* target = dialogue->FindItem(FReference))
                dialogue->StartItem(target);
        break;
    default:
        break;
    }
}

// TVantrelDialogueItemEvent

TVantrelDialogueItemEvent::TVantrelDialogueItemEvent(TCollection* ACollection)
    : TVantrelDialogueParameterizedItem(ACollection), FData(std::make_unique<TVantrelLanguageMap>()) {
    FIdent = NewIdent("TVantrelDialogueItemEvent");
}

// Null when the event sits in a collection of another type, so the callers in this class check the
// result.
TVantrelDialogueItem* TVantrelDialogueItemEvent::DialogueItem() const {
    const auto* events = dynamic_cast<const TVantrelDialogueItemEventCollection*>(Collection());
    return events ? events->GetDialogueItem() : nullptr;
}

TVantrelDialogueItemEvent* TVantrelDialogueItemEvent::Clone(TCollection* ACollection) const {
    return static_cast<TVantrelDialogueItemEvent*>(TVantrelDialogueParameterizedItem::Clone(ACollection));
}

void TVantrelDialogueItemEvent::Assign(const TPersistent* ASource) {
    TVantrelDialogueParameterizedItem::Assign(ASource);
    const auto* source = dynamic_cast<const TVantrelDialogueItemEvent*>(ASource);
    if (!source)
        return;
    FOwnerEvent = source->FOwnerEvent;
    FKind = source->FKind;
    FTrigger = source->FTrigger;
    FScope = source->FScope;
    FIterations = source->FIterations;
    // The executions counted so far are copied too, so the copy carries on from the source's count
    // instead of starting at zero.
    FIterationCount = source->FIterationCount;
    for (const auto& [code, text] : *source->FData)
        FData->AddOrSetValue(code, text);
}

void TVantrelDialogueItemEvent::DefineProperties(TFiler* AFiler) {
    TVantrelDialogueParameterizedItem::DefineProperties(AFiler);
    DefineJsonMap(AFiler, "DataMap", *FData);
}

// Decides which object the event acts on. Empty or "self" is the event, "ui" is the UI element of
// its item, and other text is looked up as an item ident or variable name. The two keywords are
// matched without regard to case; null means there is nothing to act on.
TObject* TVantrelDialogueItemEvent::GetScopeObject() const {
    if (FScope.empty() || SameText(FScope, "self"))
        return const_cast<TVantrelDialogueItemEvent*>(this);
    if (SameText(FScope, "ui")) {
        TVantrelDialogueItem* item = DialogueItem();
        return item ? item->UIElement() : nullptr;
    }
    return ScopeByIdentifier(*this, FScope);
}

std::string TVantrelDialogueItemEvent::GetCurrentData() const {
    return CurrentTextOf(*FData, DialogueSystem());
}

// Runs in three steps: the host's handler may take over by setting handled, the iteration count
// may hold the event back, and what remains is carried out according to the kind. The host's
// handler is called even for executions that the count then suppresses.
void TVantrelDialogueItemEvent::Execute() {
    if (!FEnabled)
        return;
    TObject* scope = GetScopeObject();
    bool handled = false;
    if (TVantrelDialogueSystem* system = DialogueSystem(); system && system->OnBeginDialogueItemEvent)
        system->OnBeginDialogueItemEvent(this, scope, handled);
    // The event acts from the given execution onwards. With 3 iterations, calls one and two count
    // as handled, and the third and all later ones go through. Zero or less means no waiting.
    if (FIterations > 0) {
        // The count stops at the largest 32-bit value, because a signed overflow would be
        // undefined behaviour.
        if (FIterationCount < std::numeric_limits<int32_t>::max())
            ++FIterationCount;
        if (FIterationCount < FIterations)
            handled = true;
    }
    if (handled)
        return;
    TVantrelDialogueItem* item = DialogueItem();
    switch (FKind) {
    case TVantrelDialogueEventKind::ObjProperty:
        if (item && scope)
            SetPropertyOnScope(scope);
        break;
    case TVantrelDialogueEventKind::Method:
        if (item && scope)
            CallMethodOnScope(scope);
        break;
    case TVantrelDialogueEventKind::Redirect:
        // The event's text in the current language is the ident of the target item, so it may
        // differ by language. An unknown ident is passed over without an error.
        if (TVantrelDialogue* dialogue = item ? item->GetDialogue() : nullptr)
            if (TVantrelDialogueItem* target = dialogue->FindItem(GetCurrentData()))
                dialogue->StartRedirect(target, this);
        break;
    default:
        break;
    }
}

// Uses the first parameter only, its name as the property and its value as the new value; further
// ones are ignored.
void TVantrelDialogueItemEvent::SetPropertyOnScope(TObject* AScope) {
    if (FParameters->IsEmpty())
        return;
    const auto& [name, value] = FParameters->At(0);
    // A property that is missing or refuses the value is logged, and the dialogue goes on.
    try {
        TObjHelper::SetProperty(AScope, name, value);
    } catch (const std::exception& error) {
        Log::d("failure in event.execute(method) on setting property: \"" + name + "\" - " + error.what());
    }
}

// Calls the method named by the event's text in the current language. Parameters named "property"
// and "value" must both be present, otherwise nothing is called.
void TVantrelDialogueItemEvent::CallMethodOnScope(TObject* AScope) {
    const std::string method = GetCurrentData();
    if (method.empty() || !FParameters->ContainsKey("property") || !FParameters->ContainsKey("value"))
        return;
    // Only what the scope's class lists as callable can be reached from dialogue data.
    const TMethodInfo* info = AScope->ClassType()->FindMethod(method);
    if (!info)
        return;
    // The values of all parameters become the arguments, in the order of the map; their names play
    // no part in the call.
    std::vector<TValue> arguments;
    for (const auto& [name, value] : *FParameters)
        arguments.push_back(value);
    try {
        info->Invoke(AScope, arguments);
    } catch (const std::exception& error) {
        Log::d("failure in event.execute(method) on calling method: \"" + method + "\" - " + error.what());
    }
}

// TVantrelDialogueCharacter

TVantrelDialogueCharacter::TVantrelDialogueCharacter(TCollection* ACollection)
    : TVantrelDialogueParameterizedItem(ACollection) {
    FIdent = NewIdent("TVantrelDialogueCharacter");
}

// Lets the items drop their links to this character while it still exists. When the dialogue or
// the system is being destroyed the walk is left out, since it would go through objects that are
// going away themselves.
void TVantrelDialogueCharacter::BeforeDestruction() {
    TVantrelDialogue* dialogue = DialogueOfCollection(Collection());
    if (!dialogue || !dialogue->FDestroying)
        if (TVantrelDialogueSystem* system = DialogueSystem(); system && !system->Destroying())
            system->UnrefCharacter(this);
    TVantrelDialogueParameterizedItem::BeforeDestruction();
}

TVantrelDialogueCharacter* TVantrelDialogueCharacter::Clone(TCollection* ACollection) const {
    return static_cast<TVantrelDialogueCharacter*>(TVantrelDialogueParameterizedItem::Clone(ACollection));
}

void TVantrelDialogueCharacter::Assign(const TPersistent* ASource) {
    TVantrelDialogueParameterizedItem::Assign(ASource);
    if (const auto* source = dynamic_cast<const TVantrelDialogueCharacter*>(ASource))
        FName = source->FName;
}

// Collections

TVantrelDialogueSystem* TVantrelDialogueSystemCollection::GetDialogueSystem() const {
    // This is the top of the climb: the collection of dialogues is owned by the system directly.
    // The collections further down override it and go through their dialogue or item.
    return dynamic_cast<TVantrelDialogueSystem*>(GetOwner());
}

TVantrelDialogueCollection::TVantrelDialogueCollection(TPersistent* AOwner)
    : TVantrelDialogueCollectionBase(AOwner, TVantrelDialogue::StaticClass()) {}

// The collection is owned by a dialogue, which in turn asks the collection that holds it.
TVantrelDialogueSystem* TVantrelDialogueCustomCollection::GetDialogueSystem() const {
    TVantrelDialogue* dialogue = GetDialogue();
    return dialogue ? dialogue->DialogueSystem() : nullptr;
}

TVantrelDialogue* TVantrelDialogueCustomCollection::GetDialogue() const {
    return dynamic_cast<TVantrelDialogue*>(GetOwner());
}

TVantrelDialogueCharacterCollection::TVantrelDialogueCharacterCollection(TPersistent* AOwner)
    : TVantrelDialogueCharacterCollectionBase(AOwner, TVantrelDialogueCharacter::StaticClass()) {}

TVantrelDialogueItemCollection::TVantrelDialogueItemCollection(TPersistent* AOwner)
    : TVantrelDialogueItemCollectionBase(AOwner, TVantrelDialogueItem::StaticClass()) {}

// The owner is a dialogue or an item, and an item passes the question on to its own collection
// until a dialogue is reached. Another owner raises instead of giving null, as the tree would then
// be put together wrongly.
TVantrelDialogueSystem* TVantrelDialogueItemCollection::GetDialogueSystem() const {
    if (auto* dialogue = dynamic_cast<TVantrelDialogue*>(GetOwner()))
        return dialogue->DialogueSystem();
    if (auto* item = dynamic_cast<TVantrelDialogueItem*>(GetOwner()))
        return item->DialogueSystem();
    throw Exception("invalid owner of TVantrelDialogueItem - GetDialogueSystem() failed");
}

TVantrelDialogue* TVantrelDialogueItemCollection::GetDialogue() const {
    if (auto* dialogue = dynamic_cast<TVantrelDialogue*>(GetOwner()))
        return dialogue;
    if (auto* item = dynamic_cast<TVantrelDialogueItem*>(GetOwner()))
        return item->GetDialogue();
    throw Exception("invalid owner of TVantrelDialogueItem - GetDialogue() failed");
}

TVantrelDialogueParentItem* TVantrelDialogueItemCollection::GetParent() const {
    return dynamic_cast<TVantrelDialogueParentItem*>(GetOwner());
}

TVantrelDialogueItemEventCollection::TVantrelDialogueItemEventCollection(TPersistent* AOwner)
    : TVantrelDialogueItemEventCollectionBase(AOwner, TVantrelDialogueItemEvent::StaticClass()) {}

// Events have no direct link to the system and get it by way of their item.
TVantrelDialogueSystem* TVantrelDialogueItemEventCollection::GetDialogueSystem() const {
    TVantrelDialogueItem* item = GetDialogueItem();
    return item ? item->DialogueSystem() : nullptr;
}

TVantrelDialogue* TVantrelDialogueItemEventCollection::GetDialogue() const {
    TVantrelDialogueItem* item = GetDialogueItem();
    return item ? item->GetDialogue() : nullptr;
}

TVantrelDialogueItem* TVantrelDialogueItemEventCollection::GetDialogueItem() const {
    return dynamic_cast<TVantrelDialogueItem*>(GetOwner());
}

// TVantrelDialogueSystem

TVantrelDialogueSystem::TVantrelDialogueSystem(TComponent* AOwner)
    : TComponent(AOwner), FId(NewIdent("TVantrelDialogueSystem")),
      FVariables(std::make_unique<TVantrelDialogueVariables>()) {
    FDialogues = CreateOwned<TVantrelDialogueCollection>(this);
}

TVantrelDialogueSystem::~TVantrelDialogueSystem() {
    // Also set in BeforeDestruction, which runs earlier. Characters check it as they go and then
    // skip walking the dialogues to clear references.
    FDestroying = true;
    FDialogues->Clear();
}

void TVantrelDialogueSystem::BeforeDestruction() {
    FDestroying = true;
    TComponent::BeforeDestruction();
}

std::string TVantrelDialogueSystem::LanguageName() const {
    return GetLanguageName(FLanguage);
}

void TVantrelDialogueSystem::SetDialogues(const TVantrelDialogueCollection* AValue) {
    FDialogues->Assign(AValue);
}

void TVantrelDialogueSystem::AddVariable(const std::string& AName, TObject* AObject) {
    // A component the host hands over may be freed while the dialogues still name it: it is told
    // to say so, and its variables go (see Notification).
    if (auto* component = dynamic_cast<TComponent*>(AObject); component && component != this)
        component->FreeNotification(this);
    // An existing variable of that name is pointed at the new object. The objects are not owned by
    // the system, which keeps their pointers only.
    FVariables->AddOrSetValue(AName, AObject);
}

void TVantrelDialogueSystem::SetVariables(const TVantrelDialogueVariables& AValue) {
    // Assigning the system's own map would clear it before it could be copied.
    if (&AValue == FVariables.get())
        return;
    FVariables->Clear();
    // Goes through AddVariable so that each component is also registered for the notice of its
    // destruction.
    for (const auto& [name, object] : AValue)
        AddVariable(name, object);
}

void TVantrelDialogueSystem::Notification(TComponent* AComponent, TOperation AOperation) {
    TComponent::Notification(AComponent, AOperation);
    // Only a removal matters, and a notice may find the variables not there.
    if (AOperation != opRemove || !FVariables)
        return;
    // The names are collected first because removing entries during the loop would disturb the
    // iteration. One component may be stored under several names, and all of them go.
    std::vector<std::string> gone;
    for (const auto& [name, object] : *FVariables)
        if (object == AComponent)
            gone.push_back(name);
    for (const std::string& name : gone)
        FVariables->Remove(name);
}

// Gives the variables as pairs of variable name and component name, the form in which they can be
// saved. Objects that are no components, and components without a name, cannot be found again by
// name and are left out.
TVantrelDialogueVariableNames TVantrelDialogueSystem::VariableNames() const {
    TVantrelDialogueVariableNames result;
    for (const auto& [name, object] : *FVariables)
        if (const auto* component = dynamic_cast<const TComponent*>(object);
            component && !component->Name().empty())
            result.Entries.emplace_back(name, component->Name());
    // Names still waiting for their component are included, so saving a form does not lose them. A
    // variable that has been bound since takes precedence.
    for (const auto& pending : FPendingVariables)
        if (!FVariables->ContainsKey(pending.first))
            result.Entries.push_back(pending);
    // Sorted so that the same variables give the same list, whatever order the map holds them in.
    std::sort(result.Entries.begin(), result.Entries.end());
    return result;
}

void TVantrelDialogueSystem::SetVariableNames(const TVantrelDialogueVariableNames& AValue) {
    // Replaces the names still waiting from an earlier call. Variables listed in AValue are then
    // unbound so that the new component takes their place; variables not listed stay.
    FPendingVariables = AValue.Entries;
    for (const auto& entry : AValue.Entries)
        FVariables->Remove(entry.first);
    // During loading the components named here may not have been created yet, so binding is left
    // to Loaded.
    if (!ComponentState().Contains(csLoading))
        BindPendingVariables();
}

// Looks up each waiting name at the system's owner, which may itself be the component meant, and
// then among the components it holds. Without an owner nothing can be found and all names go on
// waiting.
void TVantrelDialogueSystem::BindPendingVariables() {
    std::vector<std::pair<std::string, std::string>> unbound;
    for (const auto& [name, componentName] : FPendingVariables) {
        TComponent* owner = Owner();
        TComponent* found = nullptr;
        if (owner)
            found = SameText(owner->Name(), componentName) ? owner : owner->FindComponent(componentName);
        if (found)
            AddVariable(name, found);
        else
            unbound.emplace_back(name, componentName);
    }
    for (const auto& [name, componentName] : unbound)
        Log::d("Dialogue system " + Name() + ": variable " + name + " names the component \"" +
               componentName + "\", which its form does not hold; it stays unbound");
    // Replaced only after the loop, which reads from this same list. What could not be bound is
    // kept for VariableNames and for a later attempt.
    FPendingVariables = std::move(unbound);
}

// The form is complete at this point, so components that come after the system in the stream can
// be found as well.
void TVantrelDialogueSystem::Loaded() {
    TComponent::Loaded();
    BindPendingVariables();
}

void TVantrelDialogueSystem::RemoveVariable(const std::string& AName) {
    FVariables->Remove(AName);
}

// Null stands for an unknown name; a variable that was set to null looks the same to the caller.
TObject* TVantrelDialogueSystem::GetVariable(const std::string& AName) const {
    TObject* const* object = FVariables->Find(AName);
    return object ? *object : nullptr;
}

void TVantrelDialogueSystem::LoadFromStream(TStream& AStream) {
    TVantrelDialogueReader reader;
    // Overwrites id and language but appends the dialogues, so a caller who wants to replace the
    // contents calls ClearDialogues first.
    reader.AddFromStream(AStream, this);
}

void TVantrelDialogueSystem::LoadFromFile(const std::string& AFileName) {
    TVantrelDialogueReader reader;
    reader.AddFromFile(AFileName, this);
}

void TVantrelDialogueSystem::SaveToStream(TStream& AStream) {
    TVantrelDialogueWriter writer;
    writer.SaveToStream(this, &AStream);
}

void TVantrelDialogueSystem::SaveToFile(const std::string& AFileName) {
    TVantrelDialogueWriter writer;
    writer.SaveToFile(this, AFileName);
}

void TVantrelDialogueSystem::ClearVariables() {
    FVariables->Clear();
    // The waiting names go too, otherwise VariableNames would still list variables that were just
    // cleared.
    FPendingVariables.clear();
}

void TVantrelDialogueSystem::ClearDialogues() {
    FDialogues->Clear();
}

// The id is left empty and no new one is generated. The language and the event handlers stay as
// they are.
void TVantrelDialogueSystem::ClearAll() {
    FId.clear();
    ClearDialogues();
    ClearVariables();
}

// Covers all dialogues, not just the one the character belongs to.
void TVantrelDialogueSystem::UnrefCharacter(TVantrelDialogueCharacter* ACharacter) {
    for (int i = 0; i < FDialogues->Count(); ++i)
        FDialogues->Items(i)->UnrefCharacter(ACharacter);
}

TVantrelDialogue* TVantrelDialogueSystem::FindDialogue(const std::string& AId) const {
    for (int i = 0; i < FDialogues->Count(); ++i)
        if (FDialogues->Items(i)->Ident() == AId)
            return FDialogues->Items(i);
    return nullptr;
}

// The copy gets the given owner and stays with the smart pointer until Assign is through.
TVantrelDialogueSystem* TVantrelDialogueSystem::Clone(TComponent* AOwner) const {
    auto copy = CreateOwned<TVantrelDialogueSystem>(AOwner);
    copy->Assign(this);
    return copy.release();
}

void TVantrelDialogueSystem::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TVantrelDialogueSystem*>(ASource);
    if (!source) {
        TComponent::Assign(ASource);
        return;
    }
    FId = source->FId;
    FLanguage = source->FLanguage;
    // The dialogues are deep copies appended to the ones already here, and each starts out not
    // running.
    for (int i = 0; i < source->FDialogues->Count(); ++i)
        source->FDialogues->Items(i)->Clone(FDialogues.get());
    // The copy refers to the same objects as the source, and AddVariable registers it for their
    // destruction in its own right.
    for (const auto& [name, object] : *source->FVariables)
        AddVariable(name, object);
    // Handlers are overwritten one by one, including by empty ones. A new event added to the class
    // needs a line here as well, or copies would not have its handler.
    OnBeginDialogueItemEvent = source->OnBeginDialogueItemEvent;
    OnEndDialogueItemEvent = source->OnEndDialogueItemEvent;
    OnBeginDialogueItem = source->OnBeginDialogueItem;
    OnEndDialogueItem = source->OnEndDialogueItem;
    OnStartDialogue = source->OnStartDialogue;
    OnStopDialogue = source->OnStopDialogue;
    OnPauseDialogue = source->OnPauseDialogue;
    OnSkippedDialogue = source->OnSkippedDialogue;
    OnSkipAvailability = source->OnSkipAvailability;
    OnBeginItemTimeout = source->OnBeginItemTimeout;
    OnEndItemTimeout = source->OnEndItemTimeout;
}

// Class tables

PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueCustomItem, "Vantrel.Utils.Dialogue.System") {
    c.Property("Ident", &TVantrelDialogueCustomItem::Ident, &TVantrelDialogueCustomItem::SetIdent);
    // The last argument is the property's default, here true, matching objects that are enabled
    // unless told otherwise.
    c.Property("Enabled", &TVantrelDialogueCustomItem::Enabled, &TVantrelDialogueCustomItem::SetEnabled,
               true);
}

// Parameters, texts and data are kept in forms by their defined properties ("ParameterMap",
// "TextMap", "DataMap"); the published maps read the same JSON text.
PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueParameterizedItem, "Vantrel.Utils.Dialogue.System") {
    c.Property("Parameters", &TVantrelDialogueParameterizedItem::ParametersText,
               &TVantrelDialogueParameterizedItem::SetParametersText)
        .Stored(false);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueParentItem, "Vantrel.Utils.Dialogue.System") {
    // There is no setter: the collection belongs to the object and is filled in place.
    c.Property("Items", &TVantrelDialogueParentItem::Items, nullptr);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelDialogue, "Vantrel.Utils.Dialogue.System") {
    c.Property("Characters", &TVantrelDialogue::Characters, nullptr);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueItem, "Vantrel.Utils.Dialogue.System") {
    c.Property("Kind", &TVantrelDialogueItem::Kind, &TVantrelDialogueItem::SetKind,
               TVantrelDialogueItemKind::Flow);
    // Reads the item's own name, not DisplayName(), so that a name borrowed from the character is
    // not stored as if it had been entered for the item.
    c.Property("DisplayName", &TVantrelDialogueItem::OwnDisplayName, &TVantrelDialogueItem::SetDisplayName);
    // The text form is published and not the pointer, since the character is looked up again from
    // it.
    c.Property("Character", &TVantrelDialogueItem::GetCharacter, &TVantrelDialogueItem::SetCharacter);
    c.Property("Reference", &TVantrelDialogueItem::Reference, &TVantrelDialogueItem::SetReference);
    c.Property("DisplayTime", &TVantrelDialogueItem::DisplayTime, &TVantrelDialogueItem::SetDisplayTime, 0);
    c.Property("Events", &TVantrelDialogueItem::Events, nullptr);
    c.Property("Text", &TVantrelDialogueItem::TextJson, &TVantrelDialogueItem::SetTextJson).Stored(false);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueItemEvent, "Vantrel.Utils.Dialogue.System") {
    c.Property("OwnerEvent", &TVantrelDialogueItemEvent::OwnerEvent,
               &TVantrelDialogueItemEvent::SetOwnerEvent);
    c.Property("Kind", &TVantrelDialogueItemEvent::Kind, &TVantrelDialogueItemEvent::SetKind,
               TVantrelDialogueEventKind::Misc);
    c.Property("Trigger", &TVantrelDialogueItemEvent::Trigger, &TVantrelDialogueItemEvent::SetTrigger,
               TVantrelDialogueEventTrigger::OnBegin);
    c.Property("Scope", &TVantrelDialogueItemEvent::Scope, &TVantrelDialogueItemEvent::SetScope);
    c.Property("Iterations", &TVantrelDialogueItemEvent::Iterations,
               &TVantrelDialogueItemEvent::SetIterations, 0);
    c.Property("Data", &TVantrelDialogueItemEvent::DataJson, &TVantrelDialogueItemEvent::SetDataJson)
        .Stored(false);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueCharacter, "Vantrel.Utils.Dialogue.System") {
    c.Property("Name", &TVantrelDialogueCharacter::Name, &TVantrelDialogueCharacter::SetName);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueSystemCollection, "Vantrel.Utils.Dialogue.System") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueCollection, "Vantrel.Utils.Dialogue.System") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueCustomCollection, "Vantrel.Utils.Dialogue.System") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueCharacterCollection, "Vantrel.Utils.Dialogue.System") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueItemCollection, "Vantrel.Utils.Dialogue.System") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueItemEventCollection, "Vantrel.Utils.Dialogue.System") {}

PLATFORM_IMPLEMENT_CLASS(TVantrelDialogueSystem, "Vantrel.Utils.Dialogue.System") {
    c.Property("Id", &TVantrelDialogueSystem::Id, &TVantrelDialogueSystem::SetId);
    c.Property("Language", &TVantrelDialogueSystem::Language, &TVantrelDialogueSystem::SetLanguage);
    c.Property("Dialogues", &TVantrelDialogueSystem::Dialogues, nullptr);
    // Variables are published as names of components, because the object pointers mean nothing
    // outside the running program. The default is the empty list.
    c.Property("Variables", &TVantrelDialogueSystem::VariableNames, &TVantrelDialogueSystem::SetVariableNames,
               TVantrelDialogueVariableNames{});
}

namespace {

// Stored by the name of the form's handler. Once, as the class's table is; not from the table's
// own building, which these calls would enter again.
const bool GDialogueSystemFormEvents = [] {
    using S = TVantrelDialogueSystem;
    // Ties each event's name to its member. An event added to the class needs an entry here too in
    // order to be stored with the form.
    RegisterFormEvent("OnBeginDialogueItemEvent", &S::OnBeginDialogueItemEvent);
    RegisterFormEvent("OnEndDialogueItemEvent", &S::OnEndDialogueItemEvent);
    RegisterFormEvent("OnBeginDialogueItem", &S::OnBeginDialogueItem);
    RegisterFormEvent("OnEndDialogueItem", &S::OnEndDialogueItem);
    RegisterFormEvent("OnStartDialogue", &S::OnStartDialogue);
    RegisterFormEvent("OnStopDialogue", &S::OnStopDialogue);
    RegisterFormEvent("OnPauseDialogue", &S::OnPauseDialogue);
    RegisterFormEvent("OnSkippedDialogue", &S::OnSkippedDialogue);
    RegisterFormEvent("OnSkipAvailability", &S::OnSkipAvailability);
    RegisterFormEvent("OnBeginItemTimeout", &S::OnBeginItemTimeout);
    RegisterFormEvent("OnEndItemTimeout", &S::OnEndItemTimeout);
    return true;
}();

} // namespace

} // namespace Vantrel

namespace Platform {

// Writes one JSON object with the variable names as keys, for example {"hero":"HeroPanel"} for the
// variable hero bound to a component called HeroPanel.
std::unique_ptr<TJSONValue> TJsonCodec<Vantrel::TVantrelDialogueVariableNames>::Write(
    const Vantrel::TVantrelDialogueVariableNames& AValue) {
    auto object = std::make_unique<TJSONObject>();
    for (const auto& [name, component] : AValue.Entries)
        object->AddPair(name, component);
    return object;
}

// The reverse of Write, and strict about the shape: anything but an object raises, and so does a
// value that is no string, such as a number or null. The entries keep the order of the JSON, and
// whether the components exist is not checked here but when the names are bound.
Vantrel::TVantrelDialogueVariableNames
TJsonCodec<Vantrel::TVantrelDialogueVariableNames>::Read(const TJSONValue& AJson) {
    const auto* object = dynamic_cast<const TJSONObject*>(&AJson);
    if (!object)
        throw EPropertyError("Invalid property value: expected an object of variable and component names");
    Vantrel::TVantrelDialogueVariableNames result;
    for (const auto& pair : *object) {
        const auto* component = dynamic_cast<const TJSONString*>(pair.JsonValue());
        if (!component)
            throw EPropertyError("Invalid property value for variable " + pair.Name() +
                                 ": expected the name of a component");
        result.Entries.emplace_back(pair.Name(), component->Text());
    }
    return result;
}

} // namespace Platform
