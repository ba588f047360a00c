/*
 * Drives a skill tree through its leveling laws, its rule for passing activation on, its timed
 * leveling processes, its saved form and its teardown. The fixture gives tests one group holding
 * the skill "Sword" and a disabled follow-up. How far a process has come is measured on a manual
 * clock, but the poller that watches processes is a real thread and hands each finished level-up
 * to the main thread. A test therefore starts a process, lets the poller pick it up, advances the
 * clock and then drains the main thread's queue. Saving and reading go through memory streams, so
 * the tests can search the text or alter it.
 */
#include "ManualClock.h"

#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <regex>

using namespace Platform;
using namespace Vantrel;

namespace {

using TInterp = TVantrelSkillLevelInterpolation;

// Comparing bit patterns is stricter than comparing floats: 0.0f and -0.0f are equal as floats but
// differ here.
uint32_t Bits(float AValue) {
    uint32_t bits;
    std::memcpy(&bits, &AValue, sizeof bits);
    return bits;
}

std::string SaveText(TVantrelSkillSystem& ASystem) {
    TBytesStream stream;
    ASystem.SaveToStream(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// Whatever LoadFromStream throws passes through to the caller; ReadFailures depends on that.
void LoadInto(TVantrelSkillSystem& ASystem, const std::string& AText) {
    TBytesStream stream(std::vector<uint8_t>(AText.begin(), AText.end()));
    ASystem.LoadFromStream(stream);
}

// Drains the main thread's queue until APredicate holds or five seconds pass.
bool WaitUntil(const std::function<bool()>& APredicate) {
    // The deadline is in real time, so it runs out even while FClock stands still.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!APredicate()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Level-ups run inside this call, on the main thread. A loop that merely slept would never
        // see the level change.
        CheckSynchronize(5);
    }
    return true;
}

// The object LockList() returns lives until the end of the statement, so the count is read while
// it is held.
int PendingCount(TVantrelSkillSystem& ASystem) {
    return ASystem.Leveling()->Processes().LockList()->Count();
}

// The list stays in a local so that the count and the first item are read under one hold; with two
// separate calls the process could go in between. An empty list gives false.
bool FirstProcessStarted(TVantrelSkillSystem& ASystem) {
    auto list = ASystem.Leveling()->Processes().LockList();
    return list->Count() > 0 && list->Items(0)->IsStarted();
}

// Members are destroyed in reverse order, so the system goes before the clock declared above it.
// FGroup, FSkill and FNext are plain pointers into the tree: once a test frees FGroup, FSkill must
// not be used again.
struct SkillTest : ::testing::Test {
    VantrelTest::TManualClock FClock;
    TObjectPtr<TVantrelSkillSystem> FSystem{Create<TVantrelSkillSystem>(nullptr)};
    TVantrelSkillGroup* FGroup = nullptr;
    TVantrelSkill* FSkill = nullptr;
    TVantrelSkill* FNext = nullptr;

    void SetUp() override {
        // A short pause between the poller's rounds keeps the waits in the tests short.
        FSystem->Leveling()->SetPollInterval(2);
        FGroup = FSystem->AddGroup();
        FGroup->SetName("Combat");
        FSkill = FGroup->AddSkill();
        FSkill->SetName("Sword");
        FSkill->SetMaxLevel(3);
        FNext = FSkill->AddSkill();
        FNext->SetName("Blade dance");
        // Disabled, so that reaching the limit doesn't pass the activation on until a test enables
        // it.
        FNext->SetEnabled(false);
    }
};

TEST(SkillLaws, InterpolationGivesExactSingles) {
    TObjectPtr<TVantrelSkillSystem> system(Create<TVantrelSkillSystem>(nullptr));
    TVantrelSkill* skill = system->AddGroup()->AddSkill();
    struct TCase {
        int32_t Law;
        int32_t Level;
        float Current, Factor, Expected;
    };
    // With x = level * factor, law 0 gives current + x, law 1 the base-2 logarithm of x, law 2 e^x
    // and law 3 e^x - 1. So {0, 2, 2, 0.5} is 2 + 1 = 3, {1, 8, 5, 1} is log2(8) = 3, and {2, 2,
    // 9, 0.5} is e^1, where the current 9 plays no part.
    const TCase cases[] = {
        {0, 0, 1, 1, 1},
        {0, 2, 2, 0.5f, 3},
        {0, 3, 0.1f, 0.1f, 0.4f},
        {1, 8, 5, 1, 3},
        {1, 3, 5, 0.5f, 0.5849625f},
        {2, 2, 9, 0.5f, 2.7182817f},
        {3, 2, 9, 0.5f, 1.7182819f},
        {3, 0, 9, 1, 0},
        {2, 0, 9, 1, 1},
        {-1, 2, 1, 1, 3}, // a law the file named wrongly levels linearly
        // No logarithm at x <= 0: the value stays.
        {1, 0, 5, 1, 5},
        {1, 2, 5, 0, 5},
        {1, -3, 5, 1, 5},
        // Past the single range the value stays the largest single, which a file can hold.
        {2, 100, 1, 1, std::numeric_limits<float>::max()},
        {0, 1, -3e38f, -1e38f, -std::numeric_limits<float>::max()},
    };
    for (const TCase& c : cases) {
        skill->SetInterpolation(static_cast<TInterp>(c.Law));
        const float result = skill->DoInterpolateValue(c.Level, c.Current, c.Factor);
        EXPECT_EQ(Bits(result), Bits(c.Expected))
            << "law " << c.Law << " level " << c.Level << ": " << result;
    }
}

TEST_F(SkillTest, SwitchingRule) {
    struct TCase {
        int32_t Max, Level;
        bool HasDest, DestEnabled, Allowed;
    };
    // Switching needs a destination that is enabled, a limit of zero or more and a level at or
    // past that limit. With limit 3, level 2 is refused while 3 and 4 pass; limit -1 refuses even
    // level 9.
    const TCase cases[] = {
        {0, 0, true, true, true},   {0, 5, false, true, false}, {0, 0, true, false, false},
        {3, 2, true, true, false},  {3, 3, true, true, true},   {3, 4, true, true, true},
        {-1, 9, true, true, false},
    };
    for (const TCase& c : cases) {
        FSkill->SetMaxLevel(c.Max);
        FSkill->SetLevel(c.Level);
        FNext->SetEnabled(c.DestEnabled);
        EXPECT_EQ(FSkill->IsSkillSwitchingAllowed(c.HasDest ? FNext : nullptr), c.Allowed)
            << c.Max << "/" << c.Level << "/" << c.HasDest << c.DestEnabled;
    }
}

TEST_F(SkillTest, LevelingUpWaitsForTheClockAndPassesTheActivationAtTheLimit) {
    FSkill->SetActivated(true);
    // Each value builds on the one before, with start value and factor both 1: 1 + 0 = 1, then 1 +
    // 1 = 2, then 2 + 2 = 4.
    const float values[] = {1, 2, 4}; // value + level * factor, at levels 0, 1 and 2
    for (int level = 1; level <= 3; ++level) {
        TVantrelSkillProcess* process = FSkill->StartLevelingUp();
        ASSERT_NE(process, nullptr);
        // The target level and value are fixed when the process is made; the skill itself keeps
        // its old level until the time has run out.
        EXPECT_EQ(process->ToLevel(), level);
        EXPECT_EQ(process->NewValue(), values[level - 1]);
        // A process counts its time from the moment the poller starts it, so advancing the clock
        // earlier would not count towards the level-up.
        ASSERT_TRUE(WaitUntil([&] { return FirstProcessStarted(*FSystem); }));
        // The default leveling time is 1000 ms. One short of it, the drained rounds below give the
        // poller the chance to finish too early, which must not happen.
        FClock.AdvanceMs(999);
        for (int i = 0; i < 10; ++i)
            CheckSynchronize(3);
        EXPECT_EQ(FSkill->Level(), level - 1);
        FClock.AdvanceMs(1);
        ASSERT_TRUE(WaitUntil([&] { return FSkill->Level() == level; }));
        EXPECT_EQ(PendingCount(*FSystem), 0);
    }
    // At the limit, with a disabled follow-up, leveling goes on past it.
    TVantrelSkillProcess* beyond = FSkill->StartLevelingUp();
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(beyond->ToLevel(), 4);
    // Drops the process to level 4 without carrying it out, so the level is still 3 in the checks
    // below.
    FSystem->Leveling()->ClearProcesses();
    // With the follow-up enabled the activation passes at once.
    FNext->SetEnabled(true);
    // Null means that no process was made: level 3 has reached limit 3 and the follow-up is
    // enabled, so the activation moves instead.
    EXPECT_EQ(FSkill->StartLevelingUp(), nullptr);
    EXPECT_FALSE(FSkill->Activated());
    EXPECT_TRUE(FNext->Activated());
    EXPECT_EQ(FSkill->Level(), 3);
}

// Limit 0 is already reached at level 0, so the skill hands on its activation without ever
// leveling.
TEST_F(SkillTest, WithoutLimitTheActivationPassesAtTheFirstCall) {
    FSkill->SetMaxLevel(0);
    FSkill->SetActivated(true);
    FNext->SetEnabled(true);
    EXPECT_EQ(FSkill->StartLevelingUp(), nullptr);
    EXPECT_TRUE(FNext->Activated());
    EXPECT_EQ(FSkill->Level(), 0);
    EXPECT_EQ(PendingCount(*FSystem), 0);
}

TEST_F(SkillTest, NamesLookupsAndCopies) {
    EXPECT_TRUE(std::regex_match(FSystem->Name(), std::regex("SkillSystem_[0-9]{1,4}")));
    TVantrelSkillGroup* fresh = FSystem->AddGroup();
    EXPECT_TRUE(std::regex_match(fresh->GetName(), std::regex("Group-[0-9]{1,4}")));
    EXPECT_TRUE(std::regex_match(fresh->AddSkill()->GetName(), std::regex("Skill-[0-9]{1,4}")));
    EXPECT_EQ(fresh->Icon(), -1);

    // Names are kept per language. Index 0 is en-us, under which the fixture set its names, so
    // under index 2 the skill has no name yet and DisplayName falls back to the class name.
    FSystem->SetLanguage(2);
    EXPECT_EQ(FSystem->GetCurrentLanguageId(), "de-de");
    EXPECT_EQ(FSkill->GetName(), "");
    EXPECT_EQ(FSkill->DisplayName(), "TVantrelSkill");
    FSkill->SetName("Schwert");
    EXPECT_EQ(FSkill->GetNames("en-us"), "Sword");
    // Setting an empty name takes the language's entry out of the map instead of storing an empty
    // text.
    FSkill->SetNames("en-us", "");
    EXPECT_FALSE(FSkill->NameMap().ContainsKey("en-us"));
    EXPECT_EQ(FGroup->FindSkillByName("Schwert"), FSkill);
    // The search compares names in the current language, so the German name is no longer found
    // after switching back.
    FSystem->SetLanguage(0);
    EXPECT_EQ(FGroup->FindSkillByName("Schwert"), nullptr);

    EXPECT_EQ(FSystem->FindSkillByGUID(FSkill->GUID()), FSkill);
    EXPECT_EQ(FSystem->FindSkillByGUID(FNext->GUID()), nullptr); // follow-ups: not there
    EXPECT_EQ(FSystem->FindSkillInTree(FNext->GUID()), FNext);
    // A follow-up's group is the skill it hangs under, not the group at the top of the tree.
    EXPECT_EQ(FNext->GetSkillGroup(), FSkill);
    EXPECT_EQ(FNext->GetSkillSystem(), FSystem.get());

    FSkill->SetActivated(true);
    std::unique_ptr<TVantrelSkillGroup::TActivatedSkills> active;
    FGroup->GetActivatedSkills(active);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->Count(), 1);

    TObjectPtr<TVantrelSkillSystem> copy(Create<TVantrelSkillSystem>(nullptr));
    // Copies the whole tree, follow-ups included. The copies keep their GUIDs, which is how the
    // copied follow-up is found below, but belong to the new system.
    copy->SetGroups(FSystem->Groups());
    TVantrelSkill* copied = copy->FindSkillInTree(FNext->GUID());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetNames("en-us"), "Blade dance");
    EXPECT_FALSE(copied->Enabled());
    EXPECT_EQ(copied->GetSkillSystem(), copy.get());

    // Removing a group detaches it without freeing it, so the test has to free it itself. The
    // group left is the one added above.
    FSystem->RemoveGroup(FGroup);
    EXPECT_EQ(FSystem->Groups()->Count(), 1);
    Free(FGroup);
}

TEST_F(SkillTest, FileKeepsTheTreeAndARunningProcessProgress) {
    FSkill->SetInterpolation(TInterp::ExponentialInterpolation);
    FSkill->SetFactor(0.5f);
    FSkill->SetLevel(2);
    FSkill->SetLevelingTime(10000);
    FSkill->SetData(TValue(int32_t(7)));
    FSystem->SetPosition({10.5f, 3});
    FSystem->SetLanguage(1);
    FNext->SetEnabled(true);
    // Level 2 is now below the limit, so the enabled follow-up doesn't take the activation; it is
    // recorded as the process's destination.
    FSkill->SetMaxLevel(5);
    TVantrelSkillProcess* process = FSkill->StartLevelingUp();
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return FirstProcessStarted(*FSystem); }));
    FClock.AdvanceMs(4000);
    const std::string text = SaveText(*FSystem);
    EXPECT_NE(text.find("<skillsystem id=\"" + FSystem->Name() + "\" position=\"10.5;3\">"),
              std::string::npos);
    EXPECT_NE(text.find("<language>1</language>"), std::string::npos);
    EXPECT_NE(text.find("<interpolation>ExponentialInterpolation</interpolation>"), std::string::npos);
    EXPECT_NE(text.find("<data>(empty)</data>"), std::string::npos); // the follow-up's
    // The new value is e^(2 * 0.5) as a single, written with 15 digits so that reading gives back
    // the same bits, as the last check confirms.
    EXPECT_NE(text.find("new-value=\"2.71828174591064\""), std::string::npos);
    EXPECT_NE(text.find("dest=\"" + FNext->GUID().ToString() + "\""), std::string::npos);
    EXPECT_NE(text.find("progress=\"4000\""), std::string::npos);
    // The text is already taken; from here on just the system that reads it has a process to
    // level.
    FSystem->Leveling()->ClearProcesses();

    // Time between saving and reading must not count as progress: the process resumes at 4000 ms,
    // not 5000.
    FClock.AdvanceMs(1000);
    TObjectPtr<TVantrelSkillSystem> read(Create<TVantrelSkillSystem>(nullptr));
    read->Leveling()->SetPollInterval(2);
    LoadInto(*read, text);
    EXPECT_EQ(read->Name(), FSystem->Name());
    EXPECT_EQ(read->Language(), 1);
    EXPECT_EQ(read->Position().X, 10.5f);
    TVantrelSkill* skill = read->FindSkillByGUID(FSkill->GUID());
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->GetNames("en-us"), "Sword");
    EXPECT_EQ(skill->Interpolation(), TInterp::ExponentialInterpolation);
    EXPECT_EQ(skill->Factor(), 0.5f);
    EXPECT_EQ(skill->LevelingTime(), 10000);
    EXPECT_EQ(skill->Data(), TValue(int32_t(7)));
    TVantrelSkill* next = read->FindSkillInTree(FNext->GUID());
    ASSERT_NE(next, nullptr);
    // A skill without data is saved as the text "(empty)" and comes back holding that string, not
    // an empty value.
    EXPECT_EQ(next->Data(), TValue(std::string("(empty)")));
    EXPECT_NE(SaveText(*read).find("progress=\"4000\""),
              std::string::npos); // as saved: the clock has not moved since the read
    // 6000 ms were left when it was saved.
    FClock.AdvanceMs(5990);
    // 4000 + 5990 = 9990 of 10000 ms, so these rounds must leave the level at 2; the 10 ms that
    // follow complete it.
    for (int i = 0; i < 10; ++i)
        CheckSynchronize(3);
    EXPECT_EQ(skill->Level(), 2);
    FClock.AdvanceMs(10);
    ASSERT_TRUE(WaitUntil([&] { return skill->Level() == 3; }));
    EXPECT_EQ(Bits(skill->Value()), Bits(2.7182817f));
}

// Both ends of the range must survive the trip through text. With 15 digits the largest single
// reads 3.40282346638529E38, slightly above its true value, and still has to be accepted as that
// single.
TEST_F(SkillTest, TheLargestSinglesReadBack) {
    FSkill->SetValue(std::numeric_limits<float>::max());
    FSkill->SetFactor(-std::numeric_limits<float>::max());
    TObjectPtr<TVantrelSkillSystem> read(Create<TVantrelSkillSystem>(nullptr));
    LoadInto(*read, SaveText(*FSystem));
    TVantrelSkill* skill = read->FindSkillByGUID(FSkill->GUID());
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(Bits(skill->Value()), Bits(std::numeric_limits<float>::max()));
    EXPECT_EQ(Bits(skill->Factor()), Bits(-std::numeric_limits<float>::max()));
}

TEST_F(SkillTest, AProcessNotYetStartedIsSavedWithoutProgress) {
    // The poller picks up a new process in its next round, so a pause of a minute leaves the
    // process unstarted while the text is saved.
    FSystem->Leveling()->SetPollInterval(60000);
    CheckSynchronize(20); // the poller is now in its long pause
    FSkill->StartLevelingUp();
    EXPECT_NE(SaveText(*FSystem).find("progress=\"0\""), std::string::npos);
}

TEST_F(SkillTest, ReadingAddsToWhatIsThereAndAMissingFileChangesNothing) {
    const std::string text = SaveText(*FSystem);
    // The group read has the same GUID as the one present, yet it is added beside it rather than
    // merged.
    LoadInto(*FSystem, text);
    EXPECT_EQ(FSystem->Groups()->Count(), 2);
    FSystem->LoadFromFile("/nonexistent/skills.xml");
    EXPECT_EQ(FSystem->Groups()->Count(), 2);
}

TEST_F(SkillTest, ReadFailures) {
    // Leaves the root element open; each case appends its content and closes it.
    const std::string head = "<?xml version=\"1.0\"?><skillsystem id=\"S\">";
    // One group with a skill ending in 5555 and, under it, a follow-up ending in 6666. The skill
    // GUIDs are fixed so that the cases can refer to them.
    const std::string groups =
        "<groups><group guid=\"" + FGroup->GUID().ToString() +
        "\"><skills><skill guid=\"{11111111-2222-3333-4444-555555555555}\"><skills><skill "
        "guid=\"{11111111-2222-3333-4444-666666666666}\"/></skills></skill></skills></group>"
        "</groups>";
    struct TCase {
        std::string Text;
        // An empty text means that the read must throw, with any message.
        const char* Message; // null: read succeeds
        int Groups, Processes;
    };
    // The counts show that a failed read keeps what came before the failure: with an unknown
    // destination the group stays and no process is added. Singles are judged after rounding:
    // 3.4028235e38 lies just above the largest single but rounds to it and is accepted, while
    // -3.4028236e38 rounds past the range and is refused.
    const TCase cases[] = {
        {"<?xml version=\"1.0\"?><other/>", "root node \"skillsystem\" not found!", 0, 0},
        {head + "</skillsystem>", "skill groups not found!", 0, 0},
        {head + groups + "<processes><process to-level=\"1\"/></processes></skillsystem>",
         "failed to load leveling process - skill not found", 1, 0},
        {head + groups +
             "<processes><process skill=\"{00000000-2222-3333-4444-555555555555}\"/></processes>" +
             "</skillsystem>",
         "failed to load leveling process - skill not found", 1, 0},
        {head + groups + "<processes><process skill=\"{11111111-2222-3333-4444-555555555555}\" " +
             "dest=\"{00000000-2222-3333-4444-666666666666}\"/></processes></skillsystem>",
         "failed to load leveling process - destination not found", 1, 0},
        // Follow-up skills are found as skill and as destination.
        {head + groups + "<processes><process skill=\"{11111111-2222-3333-4444-666666666666}\" " +
             "dest=\"{11111111-2222-3333-4444-555555555555}\" progress=\"5\"/></processes></skillsystem>",
         nullptr, 1, 1},
        {head + "<groups><group guid=\"nope\"/></groups></skillsystem>", "", 1, 0},
        {head + "<groups><skill/></groups><language>x</language></skillsystem>", "", 1, 0},
        {"<?xml version=\"1.0\"?><skillsystem id=\"not a name\"><language>1</language></skillsystem>", "", 0,
         0},
        {head + "<groups><group><skills><skill><value>1.5e300</value></skill></skills></group></groups></"
                "skillsystem>",
         "'1.5E300' is not a valid single value", 1, 0},
        {head + "<groups><group><skills><skill><factor>-3.4028236e38</factor></skill></skills></group>" +
             "</groups></skillsystem>",
         "'-3.4028236E38' is not a valid single value", 1, 0},
        {head + "<groups><group><skills><skill><value>3.4028235e38</value></skill></skills></group>" +
             "</groups></skillsystem>",
         nullptr, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TObjectPtr<TVantrelSkillSystem> system(Create<TVantrelSkillSystem>(nullptr));
        // Keeps the poller from finishing the process that one case reads before it is counted.
        system->Leveling()->SetPollInterval(60000);
        try {
            LoadInto(*system, c.Text);
            EXPECT_EQ(c.Message, nullptr);
        } catch (const Exception& error) {
            // Has to come before the dereference below, since a case that expects success has a
            // null message.
            ASSERT_NE(c.Message, nullptr) << error.what();
            if (*c.Message) {
                EXPECT_STREQ(error.what(), c.Message);
            }
        }
        EXPECT_EQ(system->Groups()->Count(), c.Groups);
        EXPECT_EQ(PendingCount(*system), c.Processes);
    }
}

TEST_F(SkillTest, ASkillThatDiesIsNeverLeveled) {
    // With a leveling time of 0 a process has elapsed as soon as the poller looks at it, without
    // moving the clock.
    FSkill->SetLevelingTime(0);
    FNext->SetLevelingTime(0);
    FNext->StartLevelingUp();
    FSkill->StartLevelingUp(FNext);
    // Both are still pending although their time is up, because a level-up needs the main thread
    // and nothing has drained its queue yet.
    EXPECT_EQ(PendingCount(*FSystem), 2);
    Free(FNext); // its own process goes; the other loses its destination
    EXPECT_EQ(PendingCount(*FSystem), 1);
    // Losing the destination doesn't cancel a process: the skill still gains its level.
    ASSERT_TRUE(WaitUntil([&] { return FSkill->Level() == 1; }));
    Free(FGroup);
    EXPECT_EQ(PendingCount(*FSystem), 0);
}

TEST_F(SkillTest, ASkillFreedWhileItsLevelUpIsHandedOverIsLeftAlone) {
    FSkill->SetLevelingTime(0);
    FSkill->StartLevelingUp();
    // Not draining: the poller finds the process elapsed and waits in the hand-over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Free(FGroup);
    EXPECT_EQ(PendingCount(*FSystem), 0);
    // Runs whatever the poller had queued before the group was freed; it must not touch the freed
    // skill.
    for (int i = 0; i < 10; ++i)
        CheckSynchronize(3);
}

TEST_F(SkillTest, FreeingTheSystemWhileThePollerWaitsForTheMainThreadFinishes) {
    std::atomic<bool> done{false};
    // A deadlock would block the main thread, where no assertion could end the test, so this
    // thread aborts the program after about 1000 * 10 ms. The checks from here on are EXPECT, not
    // ASSERT: an early return would destroy unjoined threads, which terminates the program.
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            std::fprintf(stderr, "skill system threads deadlocked\n");
            std::abort();
        }
    });
    // A stand-in for a viewport's frame clock: a thread that synchronizes every few milliseconds.
    std::atomic<bool> stopFrames{false};
    // Tells the main thread that the frame thread has left its loop and needs no more draining.
    std::atomic<bool> framesDone{false};
    std::atomic<int> frames{0};
    std::thread frameClock([&] {
        while (!stopFrames) {
            TThread::Synchronize(nullptr, [&] { ++frames; });
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        framesDone = true;
    });
    FSkill->SetLevelingTime(0);
    FSkill->StartLevelingUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the poller now waits in Synchronize
    // Adding a process and saving both use the process list while the poller waits for this
    // thread, so the poller must not hold the list's lock during that wait.
    auto* extra = Create<TVantrelSkillProcess>(FSkill, nullptr, 100000, 9, 9.0f);
    FSystem->Leveling()->AddProcess(extra);
    const std::string text = SaveText(*FSystem);
    EXPECT_NE(text.find("to-level=\"9\""), std::string::npos);
    // The heart of the test: the system is destroyed on the very thread its poller is waiting for,
    // while the frame thread goes on queuing calls of its own.
    FSystem.reset();
    stopFrames = true;
    // The frame thread may be waiting in its last Synchronize.
    EXPECT_TRUE(WaitUntil([&] { return framesDone.load(); }));
    // Joining before framesDone could hang, since a Synchronize in that thread returns after the
    // main thread has run its call.
    frameClock.join();
    EXPECT_GT(frames, 0);
    // Set after the frame thread is joined, so the watchdog covers that join too.
    done = true;
    watchdog.join();
}

} // namespace
