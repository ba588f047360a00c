// The skill tree: groups of skills, each skill with a value that grows by its law when it levels
// up, a level limit, and follow-up skills to which the activation passes once it is mastered. A
// level-up takes time: it waits as a process that a polling thread watches, and is applied on the
// main thread once its time has passed. The tree, with the pending processes and their elapsed
// time, is saved and read as XML.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Language.h"
#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Rtti.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Guid.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.Types3D.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelSkillSystem;
class TVantrelSkill;
class TVantrelSkillGroup;
class TVantrelSkillCollection;
class TVantrelSkillProcessThread;

// Stored as a plain integer: a file may name no enumerator, which then levels linearly.
enum class TVantrelSkillLevelInterpolation : int32_t {
    LinearInterpolation = 0,
    LogarithmicInterpolation = 1,
    ExponentialInterpolation = 2,
    ExponentialMinus1Interpolation = 3
};
PLATFORM_ENUM_NAMES(TVantrelSkillLevelInterpolation, "LinearInterpolation", "LogarithmicInterpolation",
                    "ExponentialInterpolation", "ExponentialMinus1Interpolation");
PLATFORM_TYPE_NAME(TVantrelSkillLevelInterpolation);

// The number format of positions in skill files: en-US.
const Platform::TFormatSettings& gVantrelSkillSystemFormat();

// What the objects of a tree know of their skill system. The system clears it when it goes, so
// a group taken out of the tree and freed later finds no system rather than a dead one.
struct TVantrelSkillSystemLink {
    TVantrelSkillSystem* System = nullptr;
};
using TVantrelSkillSystemLinkRef = std::shared_ptr<TVantrelSkillSystemLink>;

// What groups and skills share: a GUID, an enabled flag, a multilingual name, an icon index and
// an editor position.
class TVantrelCustomSkillEntity : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelCustomSkillEntity, Platform::TCollectionItem)
public:
    explicit TVantrelCustomSkillEntity(Platform::TCollection* ACollection);
    ~TVantrelCustomSkillEntity() override;

    const Platform::TGUID& GUID() const { return FGUID; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    int32_t Icon() const { return FIcon; }
    void SetIcon(int32_t AValue) { FIcon = AValue; }
    const Platform::TPointF& Position() const { return FPosition; }
    void SetPosition(const Platform::TPointF& AValue) { FPosition = AValue; }
    // The name in the skill system's current language (empty when it has none there).
    virtual std::string GetName() const;
    virtual void SetName(const std::string& AValue);
    // The name in a language code; writing an empty text removes it.
    virtual std::string GetNames(const std::string& ACode) const;
    virtual void SetNames(const std::string& ACode, const std::string& AValue);
    TVantrelLanguageMap& NameMap() const { return *FName; }
    virtual TVantrelSkillSystem* GetSkillSystem() const;
    const TVantrelSkillSystemLinkRef& Link() const { return FLink; }

    // The name in the current language; the class name while it has none. It is what files
    // write as "id" and what look-ups by name compare; setting it keeps nothing (the name map
    // holds the names).
    std::string DisplayName() const override;
    void SetDisplayName(const std::string& AValue) override;

    // The XML element name ("group", "skill").
    virtual std::string GetIdentifier() const = 0;
    virtual void FromXml(TKw_XmlElement* ANode);
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent);
    void Assign(const Platform::TPersistent* ASource) override;

protected:
    // One child element of the entity's element.
    virtual void DoOnFromXmlProperty(TKw_XmlElement* AChild);

    Platform::TGUID FGUID;
    bool FEnabled = true;
    std::unique_ptr<TVantrelLanguageMap> FName;
    int32_t FIcon = -1;
    Platform::TPointF FPosition;
    TVantrelSkillSystemLinkRef FLink;
};

class TVantrelSkillGroup : public TVantrelCustomSkillEntity {
    PLATFORM_CLASS(TVantrelSkillGroup, TVantrelCustomSkillEntity)
public:
    explicit TVantrelSkillGroup(Platform::TCollection* ACollection);
    ~TVantrelSkillGroup() override;

    TVantrelSkillCollection* Skills() const { return FSkills.get(); }
    void SetSkills(const TVantrelSkillCollection* AValue);
    virtual TVantrelSkill* AddSkill();
    // Among the group's own skills: the first whose display name is ASkillName.
    virtual TVantrelSkill* FindSkillByName(const std::string& ASkillName) const;
    virtual TVantrelSkill* FindSkillByGUID(const Platform::TGUID& AGUID) const;
    // The same search through the follow-up skills too, depth first.
    TVantrelSkill* FindSkillInTree(const Platform::TGUID& AGUID) const;
    // Adds or replaces an entry (display name to skill) for every activated skill of the group;
    // makes the dictionary when AMap holds none.
    using TActivatedSkills = Platform::TDictionary<std::string, TVantrelSkill*>;
    virtual void GetActivatedSkills(std::unique_ptr<TActivatedSkills>& AMap) const;

    std::string GetIdentifier() const override { return "group"; }
    TKw_XmlElement* ToXml(TKw_XmlElement* AParent) override;
    void Assign(const Platform::TPersistent* ASource) override;

protected:
    void DoOnFromXmlProperty(TKw_XmlElement* AChild) override;

    Platform::TObjectPtr<TVantrelSkillCollection> FSkills;
};

class TVantrelSkillProcess;

class TVantrelSkill : public TVantrelSkillGroup {
    PLATFORM_CLASS(TVantrelSkill, TVantrelSkillGroup)
public:
    explicit TVantrelSkill(Platform::TCollection* ACollection);
    // Pending level-ups of this skill are dropped; those that lead to it lose their destination.
    void BeforeDestruction() override;

    bool Activated() const { return FActivated; }
    void SetActivated(bool AValue) { FActivated = AValue; }
    float Value() const { return FValue; }
    void SetValue(float AValue) { FValue = AValue; }
    float Factor() const { return FFactor; }
    void SetFactor(float AValue) { FFactor = AValue; }
    TVantrelSkillLevelInterpolation Interpolation() const { return FInterpolation; }
    void SetInterpolation(TVantrelSkillLevelInterpolation AValue) { FInterpolation = AValue; }
    int32_t Level() const { return FLevel; }
    void SetLevel(int32_t AValue) { FLevel = AValue; }
    int32_t MaxLevel() const { return FMaxLevel; }
    void SetMaxLevel(int32_t AValue) { FMaxLevel = AValue; }
    int32_t LevelingTime() const { return FLevelingTime; }
    void SetLevelingTime(int32_t AValue) { FLevelingTime = AValue; }
    const Platform::TValue& Data() const { return FData; }
    void SetData(const Platform::TValue& AValue) { FData = AValue; }
    // The group or skill that holds this skill.
    virtual TVantrelSkillGroup* GetSkillGroup() const;

    // Whether the activation may pass to ADest: the level limit is 0, or reached, and ADest is
    // given and enabled.
    bool IsSkillSwitchingAllowed(const TVantrelSkill* ADest) const;
    // Sets level and value, then passes the activation when allowed; true when it passed.
    virtual bool DoLevelUp(int32_t ALevel, float AValue, TVantrelSkill* ADest);
    virtual bool DoLevelUp(const TVantrelSkillProcess* AProcess);
    // The value after a level-up: linear AValue + x, log2(x), e^x or e^x - 1 with x = level *
    // factor in double precision, rounded to single and kept within the single range. The
    // logarithm has no value for x <= 0: the value stays as it is there.
    virtual float DoInterpolateValue(int32_t ALevel, float ACurrentValue, float AFactor) const;
    // With the first follow-up skill as destination.
    virtual TVantrelSkillProcess* StartLevelingUp();
    // Passes the activation at once (null), or queues a level-up with the skill system's leveling
    // thread and returns it (the thread's list owns it). Null too outside a skill system.
    virtual TVantrelSkillProcess* StartLevelingUp(TVantrelSkill* ADest);

    std::string GetIdentifier() const override { return "skill"; }
    TKw_XmlElement* ToXml(TKw_XmlElement* AParent) override;
    void Assign(const Platform::TPersistent* ASource) override;

protected:
    void DoOnFromXmlProperty(TKw_XmlElement* AChild) override;

private:
    bool FActivated = false;
    float FValue = 1;
    float FFactor = 1;
    TVantrelSkillLevelInterpolation FInterpolation = TVantrelSkillLevelInterpolation::LinearInterpolation;
    int32_t FLevel = 0;
    int32_t FMaxLevel = 0;
    int32_t FLevelingTime = 1000;
    Platform::TValue FData;
};

class TVantrelCustomSkillCollection : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelCustomSkillCollection, Platform::TOwnedCollection)
public:
    TVantrelCustomSkillCollection(Platform::TPersistent* AOwner, const Platform::TClassInfo* AItemClass)
        : TOwnedCollection(AOwner, AItemClass) {}
    virtual TVantrelSkillSystem* GetSkillSystem() const = 0;
    // What the collection's items take as their tree's link.
    virtual TVantrelSkillSystemLinkRef GetLink() const = 0;
    // Appends one item per child of ANode, whatever its name or kind, and has it read itself.
    virtual void FromXml(TKw_XmlElement* ANode);
    virtual TKw_XmlElement* ToXml(const std::string& ATagName, TKw_XmlElement* AParent);
};

class TVantrelSkillGroupCollection : public TVantrelCustomSkillCollection {
    PLATFORM_CLASS(TVantrelSkillGroupCollection, TVantrelCustomSkillCollection)
public:
    explicit TVantrelSkillGroupCollection(TVantrelSkillSystem* AOwner);
    TVantrelSkillGroup* Items(int AIndex) const;
    TVantrelSkillSystem* GetSkillSystem() const override;
    TVantrelSkillSystemLinkRef GetLink() const override;
};

class TVantrelSkillCollection : public TVantrelCustomSkillCollection {
    PLATFORM_CLASS(TVantrelSkillCollection, TVantrelCustomSkillCollection)
public:
    explicit TVantrelSkillCollection(TVantrelSkillGroup* AOwner);
    TVantrelSkill* Items(int AIndex) const;
    TVantrelSkillGroup* GetGroup() const;
    TVantrelSkillSystem* GetSkillSystem() const override;
    TVantrelSkillSystemLinkRef GetLink() const override;
};

// One pending level-up.
class TVantrelSkillProcess : public Platform::TObject {
    PLATFORM_CLASS(TVantrelSkillProcess, Platform::TObject)
public:
    TVantrelSkillProcess(TVantrelSkill* ASkill, TVantrelSkill* ADestination, int32_t ATotalTime,
                         int32_t AToLevel, float ANewValue);

    TVantrelSkill* Skill() const { return FSkill; }
    TVantrelSkill* Destination() const { return FDestination; }
    int32_t ToLevel() const { return FToLevel; }
    float NewValue() const { return FNewValue; }
    // Milliseconds of the process clock (the timer service's) at the start; 0 while not started.
    int64_t StartTime() const { return FStartTime; }
    int32_t TotalTime() const { return FTotalTime; }
    bool IsStarted() const { return FStartTime > 0; }
    bool IsElapsed() const;
    // Milliseconds since the start (0 while not started).
    int64_t Elapsed() const;
    virtual void Start();
    // Raises "failed to load leveling process - skill not found" (also when "skill" is
    // missing) or "... - destination not found".
    virtual void FromXml(TVantrelSkillSystem* ASkillSystem, TKw_XmlElement* ANode);
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent) const;
    // The process clock in milliseconds.
    static int64_t Now();

private:
    friend class TVantrelSkillProcessThread;
    TVantrelSkill* FSkill;
    TVantrelSkill* FDestination;
    int32_t FToLevel;
    float FNewValue;
    int64_t FStartTime = 0;
    int32_t FTotalTime;
    uint64_t FSerial = 0; // names the process across the hand-over to the main thread
};

// Watches the pending level-ups: starts each at its first pass, and hands each elapsed one to
// the main thread, which applies it and drops it from the list. The list lock is never held
// while the thread waits for the main thread.
class TVantrelSkillProcessThread : public Platform::TThread {
    PLATFORM_CLASS(TVantrelSkillProcessThread, Platform::TThread)
public:
    using TProcessList = Platform::TThreadList<TVantrelSkillProcess>;

    explicit TVantrelSkillProcessThread(bool ASuspended);
    ~TVantrelSkillProcessThread() override;
    // Wakes the thread from its pause, so it stops at once.
    void BeforeDestruction() override;

    TProcessList& Processes() { return FProcesses; }
    void AddProcess(TVantrelSkillProcess* AProcess);
    void ClearProcesses();
    // Drops the processes of ASkill and clears it as destination (main thread).
    void ForgetSkill(TVantrelSkill* ASkill);
    // The pause between passes (500 ms).
    int PollInterval() const { return FPollInterval; }
    void SetPollInterval(int AMilliseconds) { FPollInterval = AMilliseconds; }

protected:
    void Execute() override;

private:
    // Main thread: applies the processes that are still listed, then drops them.
    void ApplyElapsed(const std::vector<uint64_t>& ASerials);
    void Pause();
    void WakeUp();

    TProcessList FProcesses{true};
    std::mutex FPauseLock;
    std::condition_variable FPauseSignal;
    std::atomic<int> FPollInterval{500};
    uint64_t FNextSerial = 1; // under the list lock
};

class TVantrelSkillSystem : public Platform::TComponent {
    PLATFORM_CLASS(TVantrelSkillSystem, Platform::TComponent)
public:
    explicit TVantrelSkillSystem(Platform::TComponent* AOwner);
    ~TVantrelSkillSystem() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    int32_t Language() const { return FLanguage; }
    void SetLanguage(int32_t AValue) { FLanguage = AValue; }
    TVantrelSkillGroupCollection* Groups() const { return FGroups.get(); }
    void SetGroups(const TVantrelSkillGroupCollection* AValue);
    const Platform::TPointF& Position() const { return FPosition; }
    void SetPosition(const Platform::TPointF& AValue) { FPosition = AValue; }
    // Null once the component is going.
    TVantrelSkillProcessThread* Leveling() const { return FLeveling.get(); }
    const TVantrelSkillSystemLinkRef& Link() const { return FLink; }

    virtual void SaveToStream(Platform::TStream& AStream);
    // Replaces the file only once the whole text is written.
    virtual void SaveToFile(const std::string& AFileName);
    // Adds the groups and processes of the text to what the component holds.
    virtual void LoadFromStream(Platform::TStream& AStream);
    // Nothing happens when the file does not exist.
    virtual void LoadFromFile(const std::string& AFileName);
    // The current language's code.
    virtual std::string GetCurrentLanguageId() const;
    virtual TVantrelSkillGroup* AddGroup();
    // Takes the group out without freeing it; the caller owns it then.
    virtual void RemoveGroup(TVantrelSkillGroup* AGroup);
    // Among the groups' own skills.
    virtual TVantrelSkill* FindSkillByGUID(const Platform::TGUID& AGUID) const;
    // Anywhere in the tree, follow-up skills included.
    TVantrelSkill* FindSkillInTree(const Platform::TGUID& AGUID) const;

private:
    void ReadProcesses(TKw_XmlElement* ANode);

    int32_t FLanguage = 0;
    TVantrelSkillSystemLinkRef FLink;
    Platform::TObjectPtr<TVantrelSkillGroupCollection> FGroups;
    Platform::TPointF FPosition;
    Platform::TObjectPtr<TVantrelSkillProcessThread> FLeveling;
};

} // namespace Vantrel
