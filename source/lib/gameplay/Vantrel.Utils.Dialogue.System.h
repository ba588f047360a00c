// The dialogue system: a component holding dialogues; each dialogue holds characters and a tree
// of items (questions, answers, flow lines, references) whose events fire when an item begins,
// ends or times out. The objects, their look-ups, copying and form properties, and how a
// dialogue runs on the main thread.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Dialogue.Types.h"
#include "lib/gameplay/Vantrel.Utils.Language.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.Types3D.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelDialogueSystem;
class TVantrelDialogue;
class TVantrelDialogueItem;
class TVantrelDialogueItemEvent;
class TVantrelDialogueCharacter;
class TVantrelDialogueItemCollection;
class TVantrelDialogueCharacterCollection;
class TVantrelDialogueItemEventCollection;

using TVantrelDialogueItemArray = std::vector<TVantrelDialogueItem*>;

using TOnBeginDialogueItemEvent =
    Platform::TEvent<void(TVantrelDialogueItemEvent* AEvent, Platform::TObject* AScope, bool& AHandled)>;
using TOnEndDialogueItemEvent =
    Platform::TEvent<void(TVantrelDialogueItemEvent* AEvent, Platform::TObject* AScope)>;
using TOnBeginDialogueItem =
    Platform::TEvent<void(TVantrelDialogueItem* AItem, const TVantrelDialogueItemArray& AItems)>;
using TOnEndDialogueItem = Platform::TEvent<void(TVantrelDialogueItem* AItem)>;
using TOnStartDialogue =
    Platform::TEvent<void(TVantrelDialogue* ADialogue, const TVantrelDialogueItemArray& AItems)>;
using TOnStopDialogue = Platform::TEvent<void(TVantrelDialogue* ADialogue)>;
using TOnPauseDialogue = Platform::TEvent<void(TVantrelDialogue* ADialogue)>;
using TOnSkippedDialogue = Platform::TEvent<void(
    TVantrelDialogue* ADialogue, TVantrelDialogueItem* ABeginItem, TVantrelDialogueItem* AEndItem)>;
using TOnSkipAvailability =
    Platform::TEvent<void(TVantrelDialogue* ADialogue, TVantrelDialogueItem* AItem, bool AIsAvailable)>;
using TOnBeginItemTimeout = Platform::TEvent<void(TVantrelDialogueItem* AItem, int32_t ATime)>;
using TOnEndItemTimeout = Platform::TEvent<void(TVantrelDialogueItem* AItem)>;

// The number format of every number the dialogue units write or read as text: en-US.
const Platform::TFormatSettings& gVantrelDialogueFormat();

// The form-file text of an editor position, "(x,y)", and its reading: the parts after "(" are
// x and y; a part that does not parse leaves the coordinate (and the ones after it) as it was.
std::string DialoguePositionToText(const Platform::TPointF& APosition);
void DialoguePositionFromText(const std::string& AText, Platform::TPointF& APosition);

// What every dialogue object has: an identifier, an enabled flag, a host element and an editor
// position.
class TVantrelDialogueCustomItem : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelDialogueCustomItem, Platform::TCollectionItem)
public:
    explicit TVantrelDialogueCustomItem(Platform::TCollection* ACollection);

    const std::string& Ident() const { return FIdent; }
    void SetIdent(const std::string& AValue) { FIdent = AValue; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    const Platform::TPointF& Position() const { return FPosition; }
    void SetPosition(const Platform::TPointF& AValue) { FPosition = AValue; }
    // The host's user-interface element (not owned); the event scope "ui" names it.
    Platform::TObject* UIElement() const { return FUIElement; }
    void SetUIElement(Platform::TObject* AValue) { FUIElement = AValue; }
    // The component the object belongs to through its collections; null without one.
    TVantrelDialogueSystem* DialogueSystem() const;

    // A new object of this class in ACollection, with this one assigned to it.
    virtual TVantrelDialogueCustomItem* Clone(Platform::TCollection* ACollection) const;
    void Assign(const Platform::TPersistent* ASource) override;
    void DefineProperties(Platform::TFiler* AFiler) override;

protected:
    std::string FIdent;
    bool FEnabled = true;
    Platform::TObject* FUIElement = nullptr;
    Platform::TPointF FPosition;
};

class TVantrelDialogueParameterizedItem : public TVantrelDialogueCustomItem {
    PLATFORM_CLASS(TVantrelDialogueParameterizedItem, TVantrelDialogueCustomItem)
public:
    explicit TVantrelDialogueParameterizedItem(Platform::TCollection* ACollection);

    TVantrelDialogueParameters& Parameters() const { return *FParameters; }
    void SetParameters(const TVantrelDialogueParameters& AValue) { FParameters->Assign(&AValue); }
    // The parameters' JSON text (what "ParameterMap" holds in a form); setting it replaces them.
    std::string ParametersText() const { return JsonMapText(*FParameters); }
    void SetParametersText(const std::string& AValue) { SetJsonMapText(*FParameters, AValue); }
    // Sets or replaces.
    void AddParameter(const std::string& AName, const Platform::TValue& AValue);
    // The value, or the empty value.
    Platform::TValue GetParameter(const std::string& AName) const;
    void RemoveParameter(const std::string& AName);

    void Assign(const Platform::TPersistent* ASource) override;
    void DefineProperties(Platform::TFiler* AFiler) override;

protected:
    std::unique_ptr<TVantrelDialogueParameters> FParameters;
};

// A dialogue or an item: something that holds items.
class TVantrelDialogueParentItem : public TVantrelDialogueParameterizedItem {
    PLATFORM_CLASS(TVantrelDialogueParentItem, TVantrelDialogueParameterizedItem)
public:
    // Raises "invalid collection type - TVantrelDialogueSystemCollection expected, but %s found"
    // for a collection of another class.
    explicit TVantrelDialogueParentItem(Platform::TCollection* ACollection);
    ~TVantrelDialogueParentItem() override;

    TVantrelDialogueItemCollection* Items() const { return FItems.get(); }
    void SetItems(const TVantrelDialogueItemCollection* AValue);
    // The enabled direct children, in order.
    TVantrelDialogueItemArray GetAvailableItems() const;
    void ClearItems();
    // Depth first: this object when it is an item with that identifier, else each child's
    // FindItem in turn.
    virtual TVantrelDialogueItem* FindItem(const std::string& AId) const;
    // The index of the direct child with that identifier, or -1.
    int FindItemIndex(const std::string& AId) const;
    // Clears every reference to ACharacter in the item tree.
    virtual void UnrefCharacter(TVantrelDialogueCharacter* ACharacter);

    void Assign(const Platform::TPersistent* ASource) override;

protected:
    Platform::TObjectPtr<TVantrelDialogueItemCollection> FItems;
};

class TVantrelDialogue : public TVantrelDialogueParentItem {
    PLATFORM_CLASS(TVantrelDialogue, TVantrelDialogueParentItem)
public:
    explicit TVantrelDialogue(Platform::TCollection* ACollection);
    ~TVantrelDialogue() override;

    TVantrelDialogueItem* CurrentItem() const { return FCurrentItem; }
    bool Started() const { return FStarted; }
    bool Paused() const { return FPaused; }
    const TVantrelDialogueItemArray& PausedItems() const { return FPausedItems; }
    TVantrelDialogueCharacterCollection* Characters() const { return FCharacters.get(); }
    void SetCharacters(const TVantrelDialogueCharacterCollection* AValue);

    TVantrelDialogue* Clone(Platform::TCollection* ACollection) const override;
    void Assign(const Platform::TPersistent* ASource) override;

    // Running (main thread).
    virtual void Start();
    virtual void Stop();
    // A toggle: pauses a started dialogue, or resumes a paused one.
    virtual void Pause();
    virtual void Skip(bool ASingle);
    // Raises "invalid dialogue item - empty", "... - not belonging to this dialogue" or
    // "... - reference not found"; the state is then unchanged.
    virtual void StartItem(TVantrelDialogueItem* AItem);
    virtual void SelectItem(TVantrelDialogueItem* AItem);

    virtual TVantrelDialogueCharacter* FindCharacterById(const std::string& AId) const;
    virtual TVantrelDialogueCharacter* FindCharacterByName(const std::string& AName) const;

    // Redirect events that start each other stop after this many in a row.
    static constexpr int MaxRedirectDepth = 32;

private:
    friend class TVantrelDialogueItem;
    friend class TVantrelDialogueItemEvent;
    friend class TVantrelDialogueCharacter;
    // An item of this dialogue is going away: no reference to it may stay.
    void ForgetItem(TVantrelDialogueItem* AItem);
    void StartRedirect(TVantrelDialogueItem* ATarget, const TVantrelDialogueItemEvent* AEvent);

    TVantrelDialogueItem* FCurrentItem = nullptr;
    bool FStarted = false;
    bool FPaused = false;
    TVantrelDialogueItemArray FPausedItems;
    Platform::TObjectPtr<TVantrelDialogueCharacterCollection> FCharacters;
    int FRedirectDepth = 0;
    bool FDestroying = false;
};

class TVantrelDialogueItem : public TVantrelDialogueParentItem {
    PLATFORM_CLASS(TVantrelDialogueItem, TVantrelDialogueParentItem)
public:
    // Raises "invalid collection type - TVantrelDialogueCustomCollection expected, but %s found"
    // for a collection of another class.
    explicit TVantrelDialogueItem(Platform::TCollection* ACollection);
    ~TVantrelDialogueItem() override;
    void BeforeDestruction() override;

    TVantrelDialogueItemKind Kind() const { return FKind; }
    void SetKind(TVantrelDialogueItemKind AValue) { FKind = AValue; }
    // Its own display name, else its character's name, else the class name.
    std::string DisplayName() const override;
    void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
    // The display name as set (possibly empty).
    const std::string& OwnDisplayName() const { return FDisplayName; }
    const std::string& Reference() const { return FReference; }
    void SetReference(const std::string& AValue) { FReference = AValue; }
    int32_t DisplayTime() const { return FDisplayTime; }
    void SetDisplayTime(int32_t AValue) { FDisplayTime = AValue; }
    TVantrelLanguageMap& Text() const { return *FText; }
    // The texts' JSON form (what "TextMap" holds in a form); setting it replaces them.
    std::string TextJson() const { return JsonMapText(*FText); }
    void SetTextJson(const std::string& AValue) { SetJsonMapText(*FText, AValue); }
    TVantrelDialogueItemEventCollection* Events() const { return FEvents.get(); }
    void SetEvents(const TVantrelDialogueItemEventCollection* AValue);
    bool Started() const { return FStarted; }

    // The item or dialogue that holds this item.
    TVantrelDialogueParentItem* GetParent() const;
    TVantrelDialogue* GetDialogue() const;
    // The character by the Character text (identifier first, then name), cached.
    TVantrelDialogueCharacter* GetCharacterRef();
    void SetCharacterRef(TVantrelDialogueCharacter* ACharacter);
    const std::string& GetCharacter() const { return FCharacter; }
    void SetCharacter(const std::string& AValue);
    // The cached reference without resolving.
    TVantrelDialogueCharacter* CachedCharacterRef() const { return FCharacterRef; }

    TVantrelDialogueItem* Clone(Platform::TCollection* ACollection) const override;
    void Assign(const Platform::TPersistent* ASource) override;
    void DefineProperties(Platform::TFiler* AFiler) override;
    TVantrelDialogueItem* FindItem(const std::string& AId) const override;
    void UnrefCharacter(TVantrelDialogueCharacter* ACharacter) override;

    // Running (main thread).
    TVantrelDialogueItemEvent* FindEventById(const std::string& AId) const;
    std::vector<TVantrelDialogueItemEvent*> GetAvailableEvents(TVantrelDialogueEventTrigger ATrigger) const;
    void ExecuteEvents(TVantrelDialogueEventTrigger ATrigger);
    // The text in the component's language, else under "*", else "en-us", else empty.
    std::string GetCurrentText() const;
    virtual void Start();
    virtual void Stop(bool ADeep);
    virtual void StopItems(TVantrelDialogueItemKind AKind);
    virtual void StopEvents();
    // The display time ran out.
    virtual void DoOnExecTimerEvent(Platform::TObject* ASender);
    // The display timer, made when first needed (null before).
    Platform::TTimer* ExecTimer() const { return FExecTimer.get(); }

private:
    friend class TVantrelDialogue;
    Platform::TTimer* Timer();
    bool TimerRunning() const { return FExecTimer && FExecTimer->Enabled(); }
    void DisableTimer();

    TVantrelDialogueItemKind FKind = TVantrelDialogueItemKind::Flow;
    std::string FDisplayName;
    std::string FReference;
    int32_t FDisplayTime = 0;
    std::unique_ptr<TVantrelLanguageMap> FText;
    Platform::TObjectPtr<TVantrelDialogueItemEventCollection> FEvents;
    std::string FCharacter;
    TVantrelDialogueCharacter* FCharacterRef = nullptr;
    bool FStarted = false;
    Platform::TObjectPtr<Platform::TTimer> FExecTimer;
};

class TVantrelDialogueItemEvent : public TVantrelDialogueParameterizedItem {
    PLATFORM_CLASS(TVantrelDialogueItemEvent, TVantrelDialogueParameterizedItem)
public:
    explicit TVantrelDialogueItemEvent(Platform::TCollection* ACollection);

    const std::string& OwnerEvent() const { return FOwnerEvent; }
    void SetOwnerEvent(const std::string& AValue) { FOwnerEvent = AValue; }
    TVantrelDialogueEventKind Kind() const { return FKind; }
    void SetKind(TVantrelDialogueEventKind AValue) { FKind = AValue; }
    TVantrelDialogueEventTrigger Trigger() const { return FTrigger; }
    void SetTrigger(TVantrelDialogueEventTrigger AValue) { FTrigger = AValue; }
    const std::string& Scope() const { return FScope; }
    void SetScope(const std::string& AValue) { FScope = AValue; }
    TVantrelLanguageMap& Data() const { return *FData; }
    // The data's JSON form (what "DataMap" holds in a form); setting it replaces them.
    std::string DataJson() const { return JsonMapText(*FData); }
    void SetDataJson(const std::string& AValue) { SetJsonMapText(*FData, AValue); }
    int32_t Iterations() const { return FIterations; }
    void SetIterations(int32_t AValue) { FIterations = AValue; }
    int32_t IterationCount() const { return FIterationCount; }
    TVantrelDialogueItem* DialogueItem() const;

    TVantrelDialogueItemEvent* Clone(Platform::TCollection* ACollection) const override;
    void Assign(const Platform::TPersistent* ASource) override;
    void DefineProperties(Platform::TFiler* AFiler) override;

    // "" and "self": the event; "ui": its item's UI element; else the dialogue's item with that
    // identifier, else the component's variable of that name, else null.
    Platform::TObject* GetScopeObject() const;
    std::string GetCurrentData() const;
    virtual void Execute();

private:
    void SetPropertyOnScope(Platform::TObject* AScope);
    void CallMethodOnScope(Platform::TObject* AScope);

    std::string FOwnerEvent;
    TVantrelDialogueEventKind FKind = TVantrelDialogueEventKind::Misc;
    TVantrelDialogueEventTrigger FTrigger = TVantrelDialogueEventTrigger::OnBegin;
    std::string FScope;
    std::unique_ptr<TVantrelLanguageMap> FData;
    int32_t FIterations = 0;
    int32_t FIterationCount = 0;
};

class TVantrelDialogueCharacter : public TVantrelDialogueParameterizedItem {
    PLATFORM_CLASS(TVantrelDialogueCharacter, TVantrelDialogueParameterizedItem)
public:
    explicit TVantrelDialogueCharacter(Platform::TCollection* ACollection);
    // A character of a component first has every item that names it let go of it.
    void BeforeDestruction() override;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue) { FName = AValue; }

    TVantrelDialogueCharacter* Clone(Platform::TCollection* ACollection) const override;
    void Assign(const Platform::TPersistent* ASource) override;

private:
    std::string FName;
};

class TVantrelDialogueSystemCollection : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelDialogueSystemCollection, Platform::TOwnedCollection)
public:
    TVantrelDialogueSystemCollection(Platform::TPersistent* AOwner, const Platform::TClassInfo* AItemClass)
        : TOwnedCollection(AOwner, AItemClass) {}
    virtual TVantrelDialogueSystem* GetDialogueSystem() const;
};

// The typed accessors of a collection of TItem, on the collection class TBase.
template <class TItem, class TBase> class TVantrelDialogueTypedCollection : public TBase {
public:
    using TBase::TBase;
    TItem* Items(int AIndex) const { return static_cast<TItem*>(Platform::TCollection::Items(AIndex)); }
    TItem* Add() { return static_cast<TItem*>(Platform::TCollection::Add()); }
};

using TVantrelDialogueCollectionBase =
    TVantrelDialogueTypedCollection<TVantrelDialogue, TVantrelDialogueSystemCollection>;

class TVantrelDialogueCollection : public TVantrelDialogueCollectionBase {
    PLATFORM_CLASS(TVantrelDialogueCollection, TVantrelDialogueCollectionBase)
public:
    explicit TVantrelDialogueCollection(Platform::TPersistent* AOwner);
};

class TVantrelDialogueCustomCollection : public TVantrelDialogueSystemCollection {
    PLATFORM_CLASS(TVantrelDialogueCustomCollection, TVantrelDialogueSystemCollection)
public:
    using TVantrelDialogueSystemCollection::TVantrelDialogueSystemCollection;
    TVantrelDialogueSystem* GetDialogueSystem() const override;
    virtual TVantrelDialogue* GetDialogue() const;
};

using TVantrelDialogueCharacterCollectionBase =
    TVantrelDialogueTypedCollection<TVantrelDialogueCharacter, TVantrelDialogueCustomCollection>;
using TVantrelDialogueItemCollectionBase =
    TVantrelDialogueTypedCollection<TVantrelDialogueItem, TVantrelDialogueCustomCollection>;
using TVantrelDialogueItemEventCollectionBase =
    TVantrelDialogueTypedCollection<TVantrelDialogueItemEvent, TVantrelDialogueCustomCollection>;

class TVantrelDialogueCharacterCollection : public TVantrelDialogueCharacterCollectionBase {
    PLATFORM_CLASS(TVantrelDialogueCharacterCollection, TVantrelDialogueCharacterCollectionBase)
public:
    explicit TVantrelDialogueCharacterCollection(Platform::TPersistent* AOwner);
};

class TVantrelDialogueItemCollection : public TVantrelDialogueItemCollectionBase {
    PLATFORM_CLASS(TVantrelDialogueItemCollection, TVantrelDialogueItemCollectionBase)
public:
    explicit TVantrelDialogueItemCollection(Platform::TPersistent* AOwner);
    // Through the owning dialogue or item; any other owner raises "invalid owner of
    // TVantrelDialogueItem - GetDialogueSystem() failed" / "... - GetDialogue() failed".
    TVantrelDialogueSystem* GetDialogueSystem() const override;
    TVantrelDialogue* GetDialogue() const override;
    TVantrelDialogueParentItem* GetParent() const;
};

class TVantrelDialogueItemEventCollection : public TVantrelDialogueItemEventCollectionBase {
    PLATFORM_CLASS(TVantrelDialogueItemEventCollection, TVantrelDialogueItemEventCollectionBase)
public:
    explicit TVantrelDialogueItemEventCollection(Platform::TPersistent* AOwner);
    TVantrelDialogueSystem* GetDialogueSystem() const override;
    TVantrelDialogue* GetDialogue() const override;
    TVantrelDialogueItem* GetDialogueItem() const;
};

// The variables a form file binds: variable name and the name of a component of the form, in
// the order of the names. Written as {"lamp": "Lamp1"}.
struct TVantrelDialogueVariableNames {
    std::vector<std::pair<std::string, std::string>> Entries;
    friend bool operator==(const TVantrelDialogueVariableNames&,
                           const TVantrelDialogueVariableNames&) = default;
};
PLATFORM_TYPE_NAME(TVantrelDialogueVariableNames)

class TVantrelDialogueSystem : public Platform::TComponent {
    PLATFORM_CLASS(TVantrelDialogueSystem, Platform::TComponent)
public:
    explicit TVantrelDialogueSystem(Platform::TComponent* AOwner);
    ~TVantrelDialogueSystem() override;
    void BeforeDestruction() override;

    const std::string& Id() const { return FId; }
    void SetId(const std::string& AValue) { FId = AValue; }
    int32_t Language() const { return FLanguage; }
    void SetLanguage(int32_t AValue) { FLanguage = AValue; }
    std::string LanguageName() const;
    TVantrelDialogueCollection* Dialogues() const { return FDialogues.get(); }
    void SetDialogues(const TVantrelDialogueCollection* AValue);
    TVantrelDialogueVariables& Variables() const { return *FVariables; }
    void SetVariables(const TVantrelDialogueVariables& AValue);
    // The variables bound to named components, as a form stores them (host objects that are not
    // named components are not part of it), and the binding of such names: a name the owner
    // (the form) does not hold yet is kept and bound once the form is loaded; one still unknown
    // then stays kept, and is written back, until a later binding finds it.
    TVantrelDialogueVariableNames VariableNames() const;
    void SetVariableNames(const TVantrelDialogueVariableNames& AValue);
    bool Destroying() const { return FDestroying; }

    virtual void AddVariable(const std::string& AName, Platform::TObject* AObject);
    virtual void RemoveVariable(const std::string& AName);
    virtual Platform::TObject* GetVariable(const std::string& AName) const;
    // Adds the dialogues of the stream (nothing is cleared).
    virtual void LoadFromStream(Platform::TStream& AStream);
    virtual void LoadFromFile(const std::string& AFileName);
    virtual void SaveToStream(Platform::TStream& AStream);
    // Replaces the file only once the whole text is written.
    virtual void SaveToFile(const std::string& AFileName);
    virtual void ClearVariables();
    virtual void ClearDialogues();
    // Empties the id, the dialogues and the variables.
    virtual void ClearAll();
    virtual void UnrefCharacter(TVantrelDialogueCharacter* ACharacter);

    TVantrelDialogue* FindDialogue(const std::string& AId) const;
    TVantrelDialogueSystem* Clone(Platform::TComponent* AOwner) const;
    void Assign(const Platform::TPersistent* ASource) override;
    void Loaded() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

    TOnBeginDialogueItemEvent OnBeginDialogueItemEvent;
    TOnEndDialogueItemEvent OnEndDialogueItemEvent;
    TOnBeginDialogueItem OnBeginDialogueItem;
    TOnEndDialogueItem OnEndDialogueItem;
    TOnStartDialogue OnStartDialogue;
    TOnStopDialogue OnStopDialogue;
    TOnPauseDialogue OnPauseDialogue;
    TOnSkippedDialogue OnSkippedDialogue;
    TOnSkipAvailability OnSkipAvailability;
    TOnBeginItemTimeout OnBeginItemTimeout;
    TOnEndItemTimeout OnEndItemTimeout;

private:
    std::string FId;
    int32_t FLanguage = 0;
    Platform::TObjectPtr<TVantrelDialogueCollection> FDialogues;
    std::unique_ptr<TVantrelDialogueVariables> FVariables;
    // Variable names bound to component names not found yet.
    std::vector<std::pair<std::string, std::string>> FPendingVariables;
    bool FDestroying = false;

    void BindPendingVariables();
};

} // namespace Vantrel

namespace Platform {
template <> struct TJsonCodec<Vantrel::TVantrelDialogueVariableNames> {
    static std::unique_ptr<TJSONValue> Write(const Vantrel::TVantrelDialogueVariableNames& AValue);
    static Vantrel::TVantrelDialogueVariableNames Read(const TJSONValue& AJson);
};
} // namespace Platform
