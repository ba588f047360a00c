/*
 * Keeps a tree of skills that can be saved as XML, published to forms and levelled up over time.
 * The system owns groups, a group owns skills, and a skill is itself a group, so skills nest to
 * any depth; the entities reach their system through a shared link that is emptied when the system
 * dies. StartLevelingUp puts a timed process into the thread's locked list, the thread finds the
 * elapsed ones, and the main thread applies them. Processes refer to skills by raw pointer in
 * memory and by GUID in XML, so dying skills must be removed from the list and groups must be
 * loaded before processes.
 */
#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"

#include "lib/gameplay/Vantrel.Utils.Parameters.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

using namespace Platform;

namespace Vantrel {

namespace {

// The attribute's typed value; false when absent.
bool TypedAttribute(const TKw_XmlElement* ANode, const char* AName, TValue& AValue) {
    return ANode->getAttribute(AName, AValue);
}

// Values beyond the single range would be written as INF, which no reader takes back.
float FiniteSingle(double AValue) {
    // For example, exp(100) is about 2.7e43 and is cut to the largest single, about 3.4e38; an
    // infinite result is cut the same way.
    constexpr double limit = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(AValue, -limit, limit));
}

// A stored float for a single field; raises EConvertError for one the field cannot hold. One that
// rounds to the largest single reads as it, so the text written for that value reads back.
float CheckedSingle(const TValue& AValue) {
    const double value = AValue.AsDouble();
    float single = 0;
    if (!std::isfinite(value) || !TryDoubleToSingle(value, single))
        throw EConvertError("'" + AValue.ToString() + "' is not a valid single value");
    return single;
}

void AddValueElement(TKw_XmlElement* AParent, const std::string& AName, const TValue& AValue) {
    NewChildElement(AParent, AName)->setValue(AValue);
}

} // namespace

const TFormatSettings& gVantrelSkillSystemFormat() {
    static const TFormatSettings format = TFormatSettings::Create("en-US");
    return format;
}

// TVantrelCustomSkillEntity

TVantrelCustomSkillEntity::TVantrelCustomSkillEntity(TCollection* ACollection)
    : TCollectionItem(ACollection), FGUID(TGUID::NewGuid()), FName(std::make_unique<TVantrelLanguageMap>()) {
    // The link is taken from the collection at construction. Without a collection, or in one of
    // another class, it stays null and the entity works without a system.
    if (const auto* collection = dynamic_cast<const TVantrelCustomSkillCollection*>(ACollection))
        FLink = collection->GetLink();
}

TVantrelCustomSkillEntity::~TVantrelCustomSkillEntity() = default;

// Goes through the shared link instead of a direct pointer, so an entity that outlives its system
// gets null here rather than a dangling address.
TVantrelSkillSystem* TVantrelCustomSkillEntity::GetSkillSystem() const {
    return FLink ? FLink->System : nullptr;
}

// The name is the text for the system's current language, so it changes when the language does.
// Without a system, language 0 is used.
std::string TVantrelCustomSkillEntity::GetName() const {
    const TVantrelSkillSystem* system = GetSkillSystem();
    return GetNames(system ? system->GetCurrentLanguageId() : GetLanguageName(0));
}

void TVantrelCustomSkillEntity::SetName(const std::string& AValue) {
    const TVantrelSkillSystem* system = GetSkillSystem();
    SetNames(system ? system->GetCurrentLanguageId() : GetLanguageName(0), AValue);
}

// A missing translation gives an empty text; there is no fallback to another language.
std::string TVantrelCustomSkillEntity::GetNames(const std::string& ACode) const {
    const std::string* text = FName->Find(ACode);
    return text ? *text : std::string();
}

// Setting an empty text removes the entry, which GetNames reports as empty just the same, so the
// map holds no blank names from here.
void TVantrelCustomSkillEntity::SetNames(const std::string& ACode, const std::string& AValue) {
    if (AValue.empty())
        FName->Remove(ACode);
    else
        FName->AddOrSetValue(ACode, AValue);
}

std::string TVantrelCustomSkillEntity::DisplayName() const {
    std::string name = GetName();
    return name.empty() ? TCollectionItem::DisplayName() : name;
}

// Ignores the value, because the displayed name comes from the names map. The "id" that FromXml
// passes in therefore changes nothing.
void TVantrelCustomSkillEntity::SetDisplayName(const std::string&) {}

// Attributes that are absent leave the current values alone. Child elements go one by one to
// DoOnFromXmlProperty, which groups and skills extend with their own tags.
void TVantrelCustomSkillEntity::FromXml(TKw_XmlElement* ANode) {
    TValue value;
    if (ANode->findAttribute("guid"))
        FGUID = StringToGUID(ANode->getAttribute("guid"));
    if (ANode->findAttribute("id"))
        SetDisplayName(ANode->getAttribute("id"));
    if (TypedAttribute(ANode, "enabled", value))
        FEnabled = value.AsBoolean();
    if (TypedAttribute(ANode, "icon", value))
        FIcon = value.AsInteger();
    if (ANode->findAttribute("position"))
        FPosition = PointFromAttributeText(ANode->getAttribute("position"));
    if (ANode->nodes())
        for (TKw_XmlElement* child : *ANode->nodes())
            DoOnFromXmlProperty(child);
}

void TVantrelCustomSkillEntity::DoOnFromXmlProperty(TKw_XmlElement* AChild) {
    if (AChild->name() == "name")
        FName->FromXml(AChild);
}

TKw_XmlElement* TVantrelCustomSkillEntity::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewChildElement(AParent, GetIdentifier());
    // The GUID is what saved processes use to find their skills again, so it must go out with the
    // entity.
    element->addAttribute("guid", FGUID.ToString());
    element->addAttribute("id", DisplayName());
    element->addAttribute("enabled", BoolToStr(FEnabled));
    element->addAttribute("icon", IntToStr(FIcon));
    element->addAttribute("position", PointAttributeText(FPosition));
    FName->ToXml("name", true, element);
    return element;
}

// The GUID is copied too, so source and copy share one identity and a search by GUID returns
// whichever comes first in the tree. The link is not copied: the target stays with its own system.
void TVantrelCustomSkillEntity::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TVantrelCustomSkillEntity*>(ASource);
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    FGUID = source->FGUID;
    FEnabled = source->FEnabled;
    FName->Assign(source->FName.get());
    FIcon = source->FIcon;
    FPosition = source->FPosition;
}

// TVantrelSkillGroup

TVantrelSkillGroup::TVantrelSkillGroup(TCollection* ACollection) : TVantrelCustomSkillEntity(ACollection) {
    FSkills = CreateOwned<TVantrelSkillCollection>(this);
    // A placeholder with a number from 0 to 9999, stored under the current language; two groups
    // may draw the same one.
    SetName("Group-" + std::to_string(Random(10000)));
}

TVantrelSkillGroup::~TVantrelSkillGroup() {
    // The skills go while this object is still a group, so they can still reach the tree.
    FSkills->Clear();
}

// Copies the contents into the group's own collection; AValue stays with its owner.
void TVantrelSkillGroup::SetSkills(const TVantrelSkillCollection* AValue) {
    FSkills->Assign(AValue);
}

// The cast holds because the collection is created with TVantrelSkill as its item class.
TVantrelSkill* TVantrelSkillGroup::AddSkill() {
    return static_cast<TVantrelSkill*>(FSkills->Add());
}

// Looks at the group's direct skills only and returns the first match. The comparison uses the
// displayed name, so the result depends on the current language.
TVantrelSkill* TVantrelSkillGroup::FindSkillByName(const std::string& ASkillName) const {
    for (int i = 0; i < FSkills->Count(); ++i)
        if (FSkills->Items(i)->DisplayName() == ASkillName)
            return FSkills->Items(i);
    return nullptr;
}

TVantrelSkill* TVantrelSkillGroup::FindSkillByGUID(const TGUID& AGUID) const {
    for (int i = 0; i < FSkills->Count(); ++i)
        if (FSkills->Items(i)->GUID() == AGUID)
            return FSkills->Items(i);
    return nullptr;
}

// Searches depth first: each skill is tested, then everything below it, before the next sibling.
// Null means the GUID occurs nowhere under this group.
TVantrelSkill* TVantrelSkillGroup::FindSkillInTree(const TGUID& AGUID) const {
    for (int i = 0; i < FSkills->Count(); ++i) {
        TVantrelSkill* skill = FSkills->Items(i);
        if (skill->GUID() == AGUID)
            return skill;
        if (TVantrelSkill* found = skill->FindSkillInTree(AGUID))
            return found;
    }
    return nullptr;
}

// Adds to a map that is passed in, so a caller can gather several groups into one. Nested skills
// are not visited, and of two activated skills with the same displayed name the later one replaces
// the earlier.
void TVantrelSkillGroup::GetActivatedSkills(std::unique_ptr<TActivatedSkills>& AMap) const {
    if (!AMap)
        AMap = std::make_unique<TActivatedSkills>();
    for (int i = 0; i < FSkills->Count(); ++i)
        if (TVantrelSkill* skill = FSkills->Items(i); skill->Activated())
            AMap->AddOrSetValue(skill->DisplayName(), skill);
}

TKw_XmlElement* TVantrelSkillGroup::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = TVantrelCustomSkillEntity::ToXml(AParent);
    FSkills->ToXml("skills", element);
    return element;
}

void TVantrelSkillGroup::DoOnFromXmlProperty(TKw_XmlElement* AChild) {
    TVantrelCustomSkillEntity::DoOnFromXmlProperty(AChild);
    if (AChild->name() == "skills")
        FSkills->FromXml(AChild);
}

// A source that is no group still passes on its common fields; the skills are then left as they
// are.
void TVantrelSkillGroup::Assign(const TPersistent* ASource) {
    TVantrelCustomSkillEntity::Assign(ASource);
    if (const auto* source = dynamic_cast<const TVantrelSkillGroup*>(ASource))
        FSkills->Assign(source->FSkills.get());
}

// TVantrelSkill

TVantrelSkill::TVantrelSkill(TCollection* ACollection) : TVantrelSkillGroup(ACollection) {
    // The group constructor has already stored a "Group-" name; clearing removes it before the
    // skill gets its own.
    FName->Clear();
    SetName("Skill-" + std::to_string(Random(10000)));
}

// Processes hold raw pointers to their skills, so this skill has to leave the list before its
// memory goes. Once the system has dropped its thread there is no list left to tidy.
void TVantrelSkill::BeforeDestruction() {
    if (TVantrelSkillSystem* system = GetSkillSystem())
        if (TVantrelSkillProcessThread* leveling = system->Leveling())
            leveling->ForgetSkill(this);
    TVantrelSkillGroup::BeforeDestruction();
}

// Null when the skill is in no collection or in one that is not a skill collection.
TVantrelSkillGroup* TVantrelSkill::GetSkillGroup() const {
    const auto* skills = dynamic_cast<const TVantrelSkillCollection*>(Collection());
    return skills ? skills->GetGroup() : nullptr;
}

// A maximum of 0 means there is no level to reach first, so switching is allowed at once. With a
// maximum of 3, level 2 is refused and level 3 allowed; a negative maximum never allows it. The
// destination must exist and be enabled.
bool TVantrelSkill::IsSkillSwitchingAllowed(const TVantrelSkill* ADest) const {
    return (FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel)) && ADest && ADest->Enabled();
}

bool TVantrelSkill::DoLevelUp(int32_t ALevel, float AValue, TVantrelSkill* ADest) {
    // Value and level are stored before the test, because the test has to see the new level:
    // reaching 3 of 3 switches in this same call. A false result means only that no switch took
    // place; the level-up itself has been stored.
    FValue = AValue;
    FLevel = ALevel;
    if (!IsSkillSwitchingAllowed(ADest))
        return false;
    FActivated = false;
    ADest->SetActivated(true);
    return true;
}

bool TVantrelSkill::DoLevelUp(const TVantrelSkillProcess* AProcess) {
    return DoLevelUp(AProcess->ToLevel(), AProcess->NewValue(), AProcess->Destination());
}

float TVantrelSkill::DoInterpolateValue(int32_t ALevel, float ACurrentValue, float AFactor) const {
    // Level 2 with factor 1.5 gives x = 3: linear turns a value of 10 into 13, logarithmic gives
    // about 1.58, exponential about 20.1 and exponential minus one about 19.1. At level 0, x is 0
    // and linear leaves the value unchanged.
    const double x = double(ALevel) * double(AFactor);
    switch (FInterpolation) {
    case TVantrelSkillLevelInterpolation::LogarithmicInterpolation:
        // The logarithm has no finite value at 0 and none below it, so the current value is kept
        // there, as on the first step from level 0.
        return x > 0 ? FiniteSingle(std::log2(x)) : ACurrentValue;
    case TVantrelSkillLevelInterpolation::ExponentialInterpolation:
        return FiniteSingle(std::exp(x));
    case TVantrelSkillLevelInterpolation::ExponentialMinus1Interpolation:
        return FiniteSingle(std::expm1(x));
    default:
        return FiniteSingle(double(ACurrentValue) + x);
    }
}

TVantrelSkillProcess* TVantrelSkill::StartLevelingUp() {
    // The first direct sub-skill is the default successor; a skill without sub-skills levels up
    // with no destination.
    return StartLevelingUp(FSkills->Count() > 0 ? FSkills->Items(0) : nullptr);
}

TVantrelSkillProcess* TVantrelSkill::StartLevelingUp(TVantrelSkill* ADest) {
    // The skill has already met its limit, so activation moves to the destination at once, with
    // level and value unchanged. The null result here means that no waiting is needed, not that
    // the call failed.
    if (IsSkillSwitchingAllowed(ADest)) {
        DoLevelUp(FLevel, FValue, ADest);
        return nullptr;
    }
    TVantrelSkillSystem* system = GetSkillSystem();
    // The process aims at FLevel + 1, which would overflow at the largest integer.
    if (!system || !system->Leveling() || FLevel == std::numeric_limits<int32_t>::max())
        return nullptr;
    // The new value is worked out from the present level and kept in the process, so changing the
    // value or factor while it runs does not alter the outcome.
    const float newValue = DoInterpolateValue(FLevel, FValue, FFactor);
    auto* process = Create<TVantrelSkillProcess>(this, ADest, FLevelingTime, FLevel + 1, newValue);
    // The list takes the process over and drops it once the level-up is applied, so callers must
    // not hold the returned pointer beyond that.
    system->Leveling()->AddProcess(process);
    return process;
}

TKw_XmlElement* TVantrelSkill::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = TVantrelSkillGroup::ToXml(AParent);
    AddValueElement(element, "activated", TValue(FActivated));
    AddValueElement(element, "value", TValue(double(FValue)));
    AddValueElement(element, "factor", TValue(double(FFactor)));
    const auto names = EnumNames<TVantrelSkillLevelInterpolation>();
    // An out-of-range value such as -1 becomes a very large number as size_t, so the single
    // comparison below catches it.
    const auto ordinal = static_cast<size_t>(FInterpolation);
    // A value outside the enumeration levels linearly, and is written as what it does.
    AddValueElement(element, "interpolation",
                    TValue(std::string(ordinal < names.size() ? names[ordinal] : names[0])));
    AddValueElement(element, "level", TValue(FLevel));
    AddValueElement(element, "max-level", TValue(FMaxLevel));
    AddValueElement(element, "leveling-time", TValue(FLevelingTime));
    NewChildElement(element, "data")->setRawValue(FData.ToString());
    return element;
}

void TVantrelSkill::DoOnFromXmlProperty(TKw_XmlElement* AChild) {
    // Tags are matched here without regard to case. Unmatched elements go on to the group with
    // their original spelling, where "skills" and "name" must match exactly.
    const std::string name = LowerCase(AChild->name());
    if (name == "activated")
        FActivated = AChild->getValue().AsBoolean();
    else if (name == "value")
        FValue = CheckedSingle(AChild->getValue());
    else if (name == "factor")
        FFactor = CheckedSingle(AChild->getValue());
    else if (name == "interpolation") {
        const std::string text = AChild->getValue().AsString();
        const auto names = EnumNames<TVantrelSkillLevelInterpolation>();
        const auto found = std::find(names.begin(), names.end(), text);
        // An unknown name is stored as -1, outside the enumeration, which DoInterpolateValue
        // handles in its default branch as linear.
        FInterpolation = static_cast<TVantrelSkillLevelInterpolation>(
            found == names.end() ? -1 : static_cast<int32_t>(found - names.begin()));
    } else if (name == "level")
        FLevel = AChild->getValue().AsInteger();
    else if (name == "max-level")
        FMaxLevel = AChild->getValue().AsInteger();
    else if (name == "leveling-time")
        FLevelingTime = AChild->getValue().AsInteger();
    else if (name == "data")
        FData = AChild->getValue();
    else
        TVantrelSkillGroup::DoOnFromXmlProperty(AChild);
}

void TVantrelSkill::Assign(const TPersistent* ASource) {
    TVantrelSkillGroup::Assign(ASource);
    // The source may be a plain group; its names and sub-skills have been copied by then, and the
    // levelling fields keep their values.
    const auto* source = dynamic_cast<const TVantrelSkill*>(ASource);
    if (!source)
        return;
    FActivated = source->FActivated;
    FValue = source->FValue;
    FFactor = source->FFactor;
    FInterpolation = source->FInterpolation;
    FLevel = source->FLevel;
    FMaxLevel = source->FMaxLevel;
    FLevelingTime = source->FLevelingTime;
    FData = source->FData;
}

// Collections

void TVantrelCustomSkillCollection::FromXml(TKw_XmlElement* ANode) {
    // Items are added to those already present. Every child element becomes an item whatever its
    // tag.
    if (!ANode->nodes())
        return;
    for (TKw_XmlElement* child : *ANode->nodes())
        static_cast<TVantrelCustomSkillEntity*>(Add())->FromXml(child);
}

TKw_XmlElement* TVantrelCustomSkillCollection::ToXml(const std::string& ATagName, TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewChildElement(AParent, ATagName);
    // Items is qualified because the derived collections have their own Items with a narrower
    // result type.
    for (int i = 0; i < Count(); ++i)
        static_cast<TVantrelCustomSkillEntity*>(TCollection::Items(i))->ToXml(element);
    return element;
}

TVantrelSkillGroupCollection::TVantrelSkillGroupCollection(TVantrelSkillSystem* AOwner)
    : TVantrelCustomSkillCollection(AOwner, TVantrelSkillGroup::StaticClass()) {}

TVantrelSkillGroup* TVantrelSkillGroupCollection::Items(int AIndex) const {
    return static_cast<TVantrelSkillGroup*>(TCollection::Items(AIndex));
}

TVantrelSkillSystem* TVantrelSkillGroupCollection::GetSkillSystem() const {
    return dynamic_cast<TVantrelSkillSystem*>(GetOwner());
}

// Entities fetch their link here while being constructed. A collection of skills gets it from its
// group, so the same link passes down through every nesting level.
TVantrelSkillSystemLinkRef TVantrelSkillGroupCollection::GetLink() const {
    const TVantrelSkillSystem* system = GetSkillSystem();
    return system ? system->Link() : nullptr;
}

TVantrelSkillCollection::TVantrelSkillCollection(TVantrelSkillGroup* AOwner)
    : TVantrelCustomSkillCollection(AOwner, TVantrelSkill::StaticClass()) {}

TVantrelSkill* TVantrelSkillCollection::Items(int AIndex) const {
    return static_cast<TVantrelSkill*>(TCollection::Items(AIndex));
}

TVantrelSkillGroup* TVantrelSkillCollection::GetGroup() const {
    return dynamic_cast<TVantrelSkillGroup*>(GetOwner());
}

TVantrelSkillSystem* TVantrelSkillCollection::GetSkillSystem() const {
    const TVantrelSkillGroup* group = GetGroup();
    return group ? group->GetSkillSystem() : nullptr;
}

TVantrelSkillSystemLinkRef TVantrelSkillCollection::GetLink() const {
    const TVantrelSkillGroup* group = GetGroup();
    return group ? group->Link() : nullptr;
}

// TVantrelSkillProcess

TVantrelSkillProcess::TVantrelSkillProcess(TVantrelSkill* ASkill, TVantrelSkill* ADestination,
                                           int32_t ATotalTime, int32_t AToLevel, float ANewValue)
    : FSkill(ASkill), FDestination(ADestination), FToLevel(AToLevel), FNewValue(ANewValue),
      FTotalTime(ATotalTime) {}

// Start, elapsed and total times all use the unit that this division yields, so they can be
// compared directly.
int64_t TVantrelSkillProcess::Now() {
    return TTimerService::GetTicks() / 10'000;
}

int64_t TVantrelSkillProcess::Elapsed() const {
    return IsStarted() ? Now() - FStartTime : 0;
}

// A process not yet started never counts as elapsed. A total time of 0 or less elapses as soon as
// it has started.
bool TVantrelSkillProcess::IsElapsed() const {
    return IsStarted() && Now() - FStartTime >= FTotalTime;
}

void TVantrelSkillProcess::Start() {
    // Zero marks a process that has not started, so a clock reading of 0 is raised to 1. Further
    // calls keep the first start time.
    if (FStartTime == 0)
        FStartTime = std::max<int64_t>(Now(), 1);
}

// Both GUIDs are looked up in the tree, so the groups must have been read by now. A missing "dest"
// is allowed, but one that matches no skill raises.
void TVantrelSkillProcess::FromXml(TVantrelSkillSystem* ASkillSystem, TKw_XmlElement* ANode) {
    // A process must name a skill of the tree: without one there is nothing to level up.
    FSkill = ANode->findAttribute("skill")
                 ? ASkillSystem->FindSkillInTree(StringToGUID(ANode->getAttribute("skill")))
                 : nullptr;
    if (!FSkill)
        throw Exception("failed to load leveling process - skill not found");
    if (ANode->findAttribute("dest")) {
        FDestination = ASkillSystem->FindSkillInTree(StringToGUID(ANode->getAttribute("dest")));
        if (!FDestination)
            throw Exception("failed to load leveling process - destination not found");
    }
    TValue value;
    if (TypedAttribute(ANode, "to-level", value))
        FToLevel = value.AsInteger();
    if (TypedAttribute(ANode, "new-value", value))
        FNewValue = CheckedSingle(value);
    if (TypedAttribute(ANode, "total-time", value))
        FTotalTime = value.AsInteger();
    if (TypedAttribute(ANode, "progress", value)) {
        // Moves the start back by the time already spent: at 50000 with a progress of 400 the
        // start becomes 49600, and only the remainder is left to wait. If the clock is not beyond
        // the progress, the process counts as not started and begins afresh.
        const int64_t start = Now() - value.AsInteger();
        FStartTime = start > 0 ? start : 0;
    }
}

TKw_XmlElement* TVantrelSkillProcess::ToXml(TKw_XmlElement* AParent) const {
    TKw_XmlElement* element = NewChildElement(AParent, "process");
    // Needs a skill: FromXml refuses a process without one, and ForgetSkill deletes the entries of
    // a dying skill.
    element->addAttribute("skill", FSkill->GUID().ToString());
    if (FDestination)
        element->addAttribute("dest", FDestination->GUID().ToString());
    element->addAttribute("to-level", IntToStr(FToLevel));
    element->setAttributeRaw("new-value", FloatToStr(FNewValue, element->document()->format()));
    element->addAttribute("total-time", IntToStr(FTotalTime));
    // The elapsed time in its 32-bit form; a process not yet started has none.
    const int64_t progress = std::min<int64_t>(Elapsed(), std::numeric_limits<int32_t>::max());
    element->addAttribute("progress", IntToStr(progress));
    return element;
}

// TVantrelSkillProcessThread

TVantrelSkillProcessThread::TVantrelSkillProcessThread(bool ASuspended) : TThread(ASuspended) {}

// The order matters: the flag is set, the pause is cut short so that Execute sees it, and the list
// is cleared only after the thread has ended. A thread that never started has nothing to wait for.
TVantrelSkillProcessThread::~TVantrelSkillProcessThread() {
    Terminate();
    WakeUp();
    if (Started())
        WaitFor();
    FProcesses.Clear();
}

void TVantrelSkillProcessThread::AddProcess(TVantrelSkillProcess* AProcess) {
    auto list = FProcesses.LockList();
    // The number is drawn under the list lock, so no two processes get the same one. It identifies
    // a process even after its memory has been freed and reused.
    AProcess->FSerial = FNextSerial++;
    list->Add(AProcess);
}

void TVantrelSkillProcessThread::ClearProcesses() {
    FProcesses.Clear();
}

// Processes that level the skill up are deleted; those that only lead to it continue and finish
// without switching.
void TVantrelSkillProcessThread::ForgetSkill(TVantrelSkill* ASkill) {
    auto list = FProcesses.LockList();
    // Runs backwards because a deletion shifts the later entries down.
    for (int i = list->Count() - 1; i >= 0; --i) {
        TVantrelSkillProcess* process = list->Items(i);
        if (process->FSkill == ASkill)
            list->Delete(i);
        else if (process->FDestination == ASkill)
            process->FDestination = nullptr;
    }
}

// Asks the thread to stop before destruction begins; the destructor does the waiting.
void TVantrelSkillProcessThread::BeforeDestruction() {
    Terminate();
    WakeUp();
    TThread::BeforeDestruction();
}

void TVantrelSkillProcessThread::WakeUp() {
    // The lock prevents a lost signal: Pause tests the flag and goes to sleep under the same lock,
    // so a notification cannot fall between the two. Callers set the flag first.
    std::scoped_lock lock(FPauseLock);
    FPauseSignal.notify_all();
}

void TVantrelSkillProcessThread::Pause() {
    std::unique_lock lock(FPauseLock);
    // Ends early only on termination; a wake-up without it goes back to sleep for the rest of the
    // interval.
    FPauseSignal.wait_for(lock, std::chrono::milliseconds(FPollInterval.load()),
                          [this] { return Terminated(); });
}

// Each pass starts new processes and collects elapsed ones, so a process is started in one pass
// and found elapsed in a later one. Completion can be noticed up to about one poll interval late.
void TVantrelSkillProcessThread::Execute() {
    while (!Terminated()) {
        // Serials are kept rather than pointers, because a process may be deleted once the lock is
        // released.
        std::vector<uint64_t> elapsed;
        {
            // The inner block releases the lock before Synchronize. ApplyElapsed takes the same
            // lock on the main thread, so holding it while waiting would block both threads.
            auto list = FProcesses.LockList();
            for (TVantrelSkillProcess* process : *list) {
                if (!process->IsStarted())
                    process->Start();
                else if (process->IsElapsed())
                    elapsed.push_back(process->FSerial);
            }
        }
        // The lock is free while the main thread applies the level-ups, so the main thread may
        // add, clear or save processes meanwhile.
        if (!elapsed.empty() && !Terminated()) {
            try {
                // Synchronize returns only after the call has run, so passing the local vector by
                // reference is sound.
                Synchronize([this, &elapsed] { ApplyElapsed(elapsed); });
            } catch (const std::exception& error) {
                // A failure is logged and the loop goes on. The process that raised, and those
                // after it, are still in the list and are tried again on the next pass.
                Log::d(std::string("skill leveling failed - ") + error.what());
            }
        }
        Pause();
    }
}

void TVantrelSkillProcessThread::ApplyElapsed(const std::vector<uint64_t>& ASerials) {
    auto list = FProcesses.LockList();
    for (uint64_t serial : ASerials) {
        // A process cleared, or whose skill died, since the pass found it is gone from the list.
        const auto found =
            std::find_if(list->begin(), list->end(), [serial](const TVantrelSkillProcess* AProcess) {
                return AProcess->FSerial == serial;
            });
        if (found == list->end())
            continue;
        TVantrelSkillProcess* process = *found;
        // The process is removed after the level-up because DoLevelUp reads the target level,
        // value and destination from it.
        process->FSkill->DoLevelUp(process);
        list->Remove(process);
    }
}

// TVantrelSkillSystem

TVantrelSkillSystem::TVantrelSkillSystem(TComponent* AOwner)
    : TComponent(AOwner), FLink(std::make_shared<TVantrelSkillSystemLink>()) {
    // The link is filled before the groups exist, so whatever is added to them can reach the
    // system from its first moment.
    FLink->System = this;
    FGroups = CreateOwned<TVantrelSkillGroupCollection>(this);
}

void TVantrelSkillSystem::AfterConstruction() {
    TComponent::AfterConstruction();
    // The first number no other component of the owner has: the same on every run, so a save
    // of a form that leaves the name out writes the same name each time.
    for (int number = 1;; ++number) {
        const std::string name = "SkillSystem_" + std::to_string(number);
        // With "SkillSystem_1" taken, the next free name is "SkillSystem_2"; without an owner
        // nothing can clash and the first name is used.
        if (!Owner() || !Owner()->FindComponent(name)) {
            SetName(name);
            break;
        }
    }
    // The thread is created last and not suspended, so it finds the system fully constructed.
    FLeveling = CreateOwned<TVantrelSkillProcessThread>(false);
}

// The thread goes first, so that no level-up can be applied while the component is being taken
// apart.
void TVantrelSkillSystem::BeforeDestruction() {
    FLeveling.reset();
    TComponent::BeforeDestruction();
}

TVantrelSkillSystem::~TVantrelSkillSystem() {
    // Has no effect when BeforeDestruction has already dropped the thread. The link is then
    // emptied before the groups are cleared, so dying skills find no system and do not reach into
    // a half-destroyed one.
    FLeveling.reset();
    FLink->System = nullptr;
    FGroups->Clear();
}

void TVantrelSkillSystem::SetGroups(const TVantrelSkillGroupCollection* AValue) {
    FGroups->Assign(AValue);
}

std::string TVantrelSkillSystem::GetCurrentLanguageId() const {
    return GetLanguageName(FLanguage);
}

TVantrelSkillGroup* TVantrelSkillSystem::AddGroup() {
    return static_cast<TVantrelSkillGroup*>(FGroups->Add());
}

// Only a group of this system is detached; null or a group of another collection is ignored.
void TVantrelSkillSystem::RemoveGroup(TVantrelSkillGroup* AGroup) {
    if (AGroup && AGroup->Collection() == FGroups.get())
        AGroup->SetCollection(nullptr);
}

// Covers the direct skills of each group; FindSkillInTree also finds nested ones.
TVantrelSkill* TVantrelSkillSystem::FindSkillByGUID(const TGUID& AGUID) const {
    for (int i = 0; i < FGroups->Count(); ++i)
        if (TVantrelSkill* skill = FGroups->Items(i)->FindSkillByGUID(AGUID))
            return skill;
    return nullptr;
}

TVantrelSkill* TVantrelSkillSystem::FindSkillInTree(const TGUID& AGUID) const {
    for (int i = 0; i < FGroups->Count(); ++i)
        if (TVantrelSkill* skill = FGroups->Items(i)->FindSkillInTree(AGUID))
            return skill;
    return nullptr;
}

void TVantrelSkillSystem::SaveToStream(TStream& AStream) {
    TKw_XmlDocument document;
    // The XML declaration is itself the root node and carries "skillsystem" as its child, which is
    // why LoadFromStream searches the root's children.
    auto* root = Create<TKw_XmlElement>(&document, nullptr, "", "xml");
    root->setKind(kwDocument);
    document.setRoot(root);
    root->addAttribute("version", std::string("1.0"));
    root->addAttribute("encoding", std::string("UTF-8"));
    root->addAttribute("standalone", std::string("yes"));
    TKw_XmlElement* system = NewChildElement(root, "skillsystem");
    system->addAttribute("id", Name());
    system->addAttribute("position", PointAttributeText(FPosition));
    AddValueElement(system, "language", TValue(FLanguage));
    // Groups are written before processes because loading follows the document's order and
    // processes need their skills to exist.
    FGroups->ToXml("groups", system);
    TKw_XmlElement* processes = NewChildElement(system, "processes");
    if (FLeveling) {
        // The lock is held while the processes are written, so none can be added or removed
        // halfway through the list.
        auto list = FLeveling->Processes().LockList();
        for (const TVantrelSkillProcess* process : *list)
            process->ToXml(processes);
    }
    document.saveToStream(&AStream, true);
}

void TVantrelSkillSystem::SaveToFile(const std::string& AFileName) {
    // The document is built in memory first, so an error while building it leaves an existing file
    // untouched.
    TBytesStream stream;
    SaveToStream(stream);
    WriteFileAtomically(AFileName, stream.Bytes().data(), stream.Bytes().size());
}

// Nothing is rolled back: an exception partway leaves what has been read so far in place.
void TVantrelSkillSystem::LoadFromStream(TStream& AStream) {
    TKw_XmlDocument document;
    document.loadFromStream(AStream);
    TKw_XmlElement* node = nullptr;
    if (auto* root = dynamic_cast<TKw_XmlElement*>(document.root()); root && root->nodes())
        for (TKw_XmlElement* child : *root->nodes())
            if (child->name() == "skillsystem") {
                node = child;
                break;
            }
    if (!node)
        throw Exception("root node \"skillsystem\" not found!");
    // The name is replaced by the saved one before any other part is read.
    SetName(node->getAttribute("id"));
    if (node->findAttribute("position"))
        FPosition = PointFromAttributeText(node->getAttribute("position"));
    if (!node->nodes() || node->nodes()->Count() == 0)
        throw Exception("skill groups not found!");
    // Children are handled in document order, so "processes" ahead of "groups" would find only
    // skills that were in the system before the load.
    for (TKw_XmlElement* child : *node->nodes()) {
        if (child->name() == "language")
            FLanguage = child->getValue().AsInteger();
        else if (child->name() == "groups")
            FGroups->FromXml(child);
        else if (child->name() == "processes")
            ReadProcesses(child);
    }
}

void TVantrelSkillSystem::ReadProcesses(TKw_XmlElement* ANode) {
    if (!ANode->nodes())
        return;
    for (TKw_XmlElement* child : *ANode->nodes()) {
        if (child->name() != "process")
            continue;
        // The smart pointer frees the process if FromXml raises. Ownership passes to the list only
        // at release, and without a thread the process is read, checked and dropped.
        TObjectPtr<TVantrelSkillProcess> process(Create<TVantrelSkillProcess>(nullptr, nullptr, 0, 0, 0.0f));
        process->FromXml(this, child);
        if (FLeveling)
            FLeveling->AddProcess(process.release());
    }
}

void TVantrelSkillSystem::LoadFromFile(const std::string& AFileName) {
    // A missing file is not an error; the system keeps its present state.
    if (!FileExists(AFileName))
        return;
    // Other readers are admitted while the file is open, writers are not.
    TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

// Class tables

PLATFORM_IMPLEMENT_CLASS(TVantrelCustomSkillEntity, "Vantrel.Utils.SkillSystem") {
    c.Property("Enabled", &TVantrelCustomSkillEntity::Enabled, &TVantrelCustomSkillEntity::SetEnabled, true);
    c.Property("Icon", &TVantrelCustomSkillEntity::Icon, &TVantrelCustomSkillEntity::SetIcon, -1);
    // "(x,y)" in the en-US general form, as the dialogue items keep theirs.
    c.Property(
        "Position",
        [](const TVantrelCustomSkillEntity* AItem) { return TVantrelFormPointF{AItem->Position()}; },
        [](TVantrelCustomSkillEntity* AItem, const TVantrelFormPointF& AValue) {
            AItem->SetPosition(AValue.Value);
        },
        TVantrelFormPointF{});
}

PLATFORM_IMPLEMENT_CLASS(TVantrelSkillGroup, "Vantrel.Utils.SkillSystem") {
    // There is no setter; the collection is filled in place through the getter.
    c.Property("Skills", &TVantrelSkillGroup::Skills, nullptr);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelSkill, "Vantrel.Utils.SkillSystem") {
    // The last argument is the default that forms leave out, so it has to equal the value a new
    // skill starts with. Otherwise a skill saved at the default would load with a different value.
    c.Property("Activated", &TVantrelSkill::Activated, &TVantrelSkill::SetActivated, false);
    c.Property("Value", &TVantrelSkill::Value, &TVantrelSkill::SetValue, 1.0f);
    c.Property("Factor", &TVantrelSkill::Factor, &TVantrelSkill::SetFactor, 1.0f);
    c.Property("Interpolation", &TVantrelSkill::Interpolation, &TVantrelSkill::SetInterpolation,
               TVantrelSkillLevelInterpolation::LinearInterpolation);
    c.Property("Level", &TVantrelSkill::Level, &TVantrelSkill::SetLevel, 0);
    c.Property("MaxLevel", &TVantrelSkill::MaxLevel, &TVantrelSkill::SetMaxLevel, 0);
    c.Property("LevelingTime", &TVantrelSkill::LevelingTime, &TVantrelSkill::SetLevelingTime, 1000);
    // The parameter maps' JSON form of the value; an empty value is not written.
    c.Property(
        "Data", [](const TVantrelSkill* ASkill) { return TVantrelFormValue{ASkill->Data()}; },
        [](TVantrelSkill* ASkill, const TVantrelFormValue& AValue) { ASkill->SetData(AValue.Value); },
        TVantrelFormValue{});
}

PLATFORM_IMPLEMENT_CLASS(TVantrelCustomSkillCollection, "Vantrel.Utils.SkillSystem") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSkillGroupCollection, "Vantrel.Utils.SkillSystem") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSkillCollection, "Vantrel.Utils.SkillSystem") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSkillProcess, "Vantrel.Utils.SkillSystem") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSkillProcessThread, "Vantrel.Utils.SkillSystem") {}

PLATFORM_IMPLEMENT_CLASS(TVantrelSkillSystem, "Vantrel.Utils.SkillSystem") {
    c.Property("Language", &TVantrelSkillSystem::Language, &TVantrelSkillSystem::SetLanguage);
    c.Property("Groups", &TVantrelSkillSystem::Groups, nullptr);
}

} // namespace Vantrel
