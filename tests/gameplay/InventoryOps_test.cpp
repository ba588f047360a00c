/*
 * Checks the working side of an inventory: collecting and dropping items, limits and dependencies,
 * and manufacturers that use up ingredients to make results. The fixture's event handlers write
 * one line each into a shared trace, and the tests compare that trace, so both the events and
 * their order are fixed. TakeTrace empties it, which splits a test into steps that are checked
 * separately. A second fixture adds a clock moved by hand, so that timed processes can be ticked,
 * paused, aborted and freed without waiting.
 */
#include "InventoryTestSupport.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

using TState = TVantrelInventoryCollectState;

std::string ActionText(TCollectionNotification AAction) {
    switch (AAction) {
    case cnAdded:
        return "added";
    case cnExtracted:
        return "extracted";
    case cnRemoved:
        return "removed";
    }
    // Reached only by a value outside the three cases, and there so that an unexpected action
    // appears in the trace.
    return "?";
}

// The enum value is used directly as the index, so the names must stand in the order of the enum,
// and a new value needs a name here as well.
std::string TypeText(TManufacturingNotificationType AType) {
    static const char* const names[] = {"started", "paused", "aborted", "completed", "processing"};
    return names[AType];
}

// An inventory whose events write one line each into a trace.
class InventoryOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FInventory.reset(Create<TVantrelInventory>(nullptr));
        FInventory->OnItemNotify = [this](TVantrelInventory*, TVantrelInventoryCollectable* AItem,
                                          TCollectionNotification AAction) {
            // Records the quantity at the moment of the event, which may differ from the final
            // one: a pile that receives two planks is reported as added with 1.
            FTrace.push_back(AItem->Id() + " " + ActionText(AAction) + " " +
                             std::to_string(AItem->Quantity()));
        };
        FInventory->OnAddManufacturing = [this](TVantrelInventory*,
                                                TVantrelInventoryManufacturingProcess* AProcess) {
            FTrace.push_back("process for " + AProcess->Manufacturer()->Id());
        };
    }

    // A maximum of 0 means no limit. Settings not given here keep the defaults of AddItemTemplate,
    // so the template starts enabled.
    TVantrelInventoryItemTemplate* Template(const std::string& AId, int32_t AMax, bool APooled) {
        TVantrelInventoryItemTemplate* item = FInventory->AddItemTemplate(AId);
        item->SetMaxQuantity(AMax);
        item->SetIsPooled(APooled);
        return item;
    }

    // Collects and expects success. ASSERT cannot be used in a function that returns a value, so
    // after a failure the test goes on with whatever Collect returned.
    TVantrelInventoryCollectable* Hold(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
        TState state;
        TVantrelInventoryCollectable* item = FInventory->Collect(ATemplate, AQuantity, state);
        EXPECT_EQ(state, TState::Collected) << ATemplate->Id();
        return item;
    }

    // Only events after this call reach the trace, so it has to come before the process is
    // started.
    void Watch(TVantrelInventoryManufacturer* AManufacturer) {
        AManufacturer->OnNotify = [this](TVantrelInventoryManufacturer*,
                                         TVantrelInventoryManufacturingProcess* AProcess,
                                         TManufacturingNotificationType AType) {
            FTrace.push_back(TypeText(AType) + " " + std::to_string(AProcess->Progress()));
        };
        AManufacturer->OnProduced = [this](TVantrelInventoryManufacturer*,
                                           TVantrelInventoryManufacturingProcess*,
                                           TVantrelInventoryCollectable* AItem) {
            FTrace.push_back("produced " + AItem->Id() + " " + std::to_string(AItem->Quantity()));
        };
    }

    // Hands over the lines gathered so far and leaves the trace empty for the next step.
    std::vector<std::string> TakeTrace() { return std::exchange(FTrace, {}); }

    // The handlers write into the trace until the inventory is gone.
    std::vector<std::string> FTrace;
    TObjectPtr<TVantrelInventory> FInventory;
};

TEST_F(InventoryOpsTest, IsCollectableFollowsLimitsGroupsAndDependencies) {
    TVantrelInventoryGroup* small = FInventory->AddGroup("small");
    small->SetMaxQuantity(5);
    TVantrelInventoryGroup* closed = FInventory->AddGroup("closed");
    closed->SetEnabled(false);
    TVantrelInventoryItemTemplate* coin = Template("coin", 10, true);
    TVantrelInventoryItemTemplate* free = Template("free", 0, true);
    free->SetGroup(small);
    TVantrelInventoryItemTemplate* ten = Template("ten", 10, true);
    ten->SetGroup(small);
    TVantrelInventoryItemTemplate* arrow = Template("arrow", 3, false);
    TVantrelInventoryItemTemplate* locked = Template("locked", 10, true);
    locked->SetGroup(closed);
    TVantrelInventoryItemTemplate* off = Template("off", 10, true);
    off->SetEnabled(false);
    TVantrelInventoryItemTemplate* bow = Template("bow", 10, true);
    bow->AddDependency(arrow, 2);
    // Nine of ten coins and one of three arrows: the table below sits right at these limits, with
    // one count that still fits and one that is too many.
    Hold(coin, 9);
    Hold(arrow, 1);

    const struct {
        const char* Id;
        int32_t Count;
        TState Expected;
    } cases[] = {
        {"coin", 1, TState::Allowed},          // 9 + 1 reaches the limit
        {"coin", 2, TState::QuantityExceeded}, // one more than the limit
        {"free", 1000, TState::Allowed},       // 0 is no limit, also in a limited group
        {"ten", 5, TState::Allowed},           // the group's smaller limit
        {"ten", 6, TState::QuantityExceeded},
        {"arrow", 2, TState::Allowed}, // not pooled: every item's quantity counts
        {"arrow", 3, TState::QuantityExceeded},
        {"bow", 1, TState::Missing}, // needs two arrows, holds one
        {"locked", 1, TState::Disabled},
        {"off", 1, TState::Disabled},
        {"unknown", 1, TState::NotFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FInventory->IsCollectable(c.Id, c.Count), c.Expected) << c.Id << " x" << c.Count;
    // The second arrow is a separate item because arrows are not pooled; the dependency adds up
    // both and reaches the 2 that the bow needs.
    Hold(arrow, 1);
    EXPECT_EQ(FInventory->IsCollectable("bow", 1), TState::Allowed);
    // The cast selects the overload that takes a template; a null template is reported as not
    // found and does not crash.
    EXPECT_EQ(FInventory->IsCollectable(static_cast<TVantrelInventoryItemTemplate*>(nullptr), 1),
              TState::NotFound);
}

TEST_F(InventoryOpsTest, CollectAndDropReportEachChange) {
    TVantrelInventoryItemTemplate* gold = Template("gold", 10, true);
    TVantrelInventoryItemTemplate* sword = Template("sword", 10, false);
    TVantrelInventoryCollectable* pile = FInventory->Collect("gold");
    // Gold is pooled, so collecting more returns the same item with a higher quantity.
    EXPECT_EQ(FInventory->Collect("gold"), pile);
    EXPECT_EQ(pile->Quantity(), 2);
    TState state;
    FInventory->Collect(gold, 3, state);
    // The pile holds 1 + 1 + 3 = 5, and 5 + 6 = 11 is over the limit of 10. Nothing is taken in
    // part: the result is null and the reason is in state.
    EXPECT_EQ(FInventory->Collect(gold, 6, state), nullptr);
    EXPECT_EQ(state, TState::QuantityExceeded);
    TVantrelInventoryCollectable* first = FInventory->Collect(sword, state);
    TVantrelInventoryCollectable* second = FInventory->Collect(sword, state);
    EXPECT_NE(first, second);
    TVantrelInventoryCollectable* built = sword->Build();
    // Building from a template places the item in the inventory, at index 3 after the gold and the
    // two swords.
    EXPECT_EQ(built, FInventory->CollectedItems()->Items(3));
    EXPECT_EQ(first->Weight(), 0.5f);
    // Gold appears once although it was collected three times, since adding to an existing pile
    // raises no event.
    EXPECT_EQ(TakeTrace(),
              (std::vector<std::string>{"gold added 1", "sword added 1", "sword added 1", "sword added 1"}));

    FInventory->DropCollectedItem(pile, 3); // 5 - 3
    FInventory->DropCollectedItem(pile, 5); // none left: the item goes
    EXPECT_EQ(FInventory->FindFirstCollectedItem(gold), nullptr);
    FInventory->DropCollectedItem(pile, 1);  // no longer held: nothing
    FInventory->DropCollectedItem(first, 1); // not pooled: the whole item goes
    // With false only one of the two swords still held is dropped, which leaves the count of 1
    // below.
    FInventory->DropCollectedItem("sword", false);
    EXPECT_EQ(FInventory->CollectedItems()->Count(), 1);
    FInventory->DropCollectedItem(sword, true);
    FInventory->DropCollectedItem("unknown", true);
    // The quantity is reduced before the event is sent: 5 - 3 gives 2, then 2 - 5 gives -3. A
    // handler must not take the number reported with a removal for the amount that was dropped.
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"gold extracted 2", "gold removed -3", "sword removed 1",
                                                     "sword removed 1", "sword removed 1"}));
    EXPECT_EQ(FInventory->CollectedItems()->Count(), 0);
    // A dropped item is the caller's to free or to keep.
    Free(first);
    TVantrelInventoryCollectable* again = FInventory->Collect("gold");
    // -1 stands for the whole item. Nothing is subtracted, so the event reports the full quantity
    // of 1.
    FInventory->DropCollectedItem(again, -1);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"gold added 1", "gold removed 1"}));
}

TEST_F(InventoryOpsTest, NegativeQuantitiesAreRefusedAndChangeNothing) {
    TVantrelInventoryItemTemplate* gold = Template("gold", 20, true);
    TVantrelInventoryItemTemplate* bow = Template("bow", 10, true);
    TVantrelInventoryCollectable* pile = Hold(gold, 10);
    TakeTrace();
    TState state = TState::Allowed;
    // Both overloads are tried, by template and by id, as either can be the entry point for a
    // caller.
    EXPECT_THROW(FInventory->IsCollectable(gold, -5), EArgumentOutOfRangeException);
    EXPECT_THROW(FInventory->IsCollectable("gold", -5), EArgumentOutOfRangeException);
    EXPECT_THROW(FInventory->Collect(gold, -5, state), EArgumentOutOfRangeException);
    EXPECT_THROW(FInventory->DropCollectedItem(pile, -5), EArgumentOutOfRangeException);
    EXPECT_THROW(bow->AddDependency(gold, -1), EArgumentOutOfRangeException);
    // The checks come before the first change: quantity, item count, dependencies and trace are
    // all as they were.
    EXPECT_EQ(pile->Quantity(), 10);
    EXPECT_EQ(FInventory->CollectedItems()->Count(), 1);
    EXPECT_EQ(bow->Dependency().Count(), 0);
    EXPECT_TRUE(TakeTrace().empty());
    // -1 still drops the whole item.
    FInventory->DropCollectedItem(pile, -1);
    EXPECT_EQ(FInventory->CollectedItems()->Count(), 0);
}

TEST_F(InventoryOpsTest, VerifyAndConsumption) {
    TVantrelInventoryItemTemplate* wood = Template("wood", 0, true);
    TVantrelInventoryItemTemplate* twig = Template("twig", 0, false);
    TVantrelInventoryItemTemplate* fire = Template("fire", 0, true);
    TVantrelInventoryItemTemplate* saw = Template("saw", 0, true);
    TVantrelInventoryManufacturer* empty = FInventory->AddManufacturer("empty");
    empty->AddResultItem(fire, 1);
    TVantrelInventoryManufacturer* camp = FInventory->AddManufacturer("camp");
    // With no time needed, the process completes within the call that starts it, so this test
    // needs no clock.
    camp->SetTimeNeeded(0);
    camp->AddIngredient("wood", 2);
    camp->AddIngredient(twig, 2);
    camp->AddResultItem("fire", 1);
    TVantrelInventoryCollectable* logs = Hold(wood, 5);
    TVantrelInventoryCollectable* t1 = Hold(twig, 1);
    TVantrelInventoryCollectable* t2 = Hold(twig, 1);
    TVantrelInventoryCollectable* t3 = Hold(twig, 1);
    TakeTrace();

    // The offer may hold more than is needed and in any order, but each ingredient must reach its
    // quantity: one twig of two is too few. A manufacturer without ingredients is refused whatever
    // is offered.
    const struct {
        const char* Name;
        TVantrelInventoryManufacturer* Manufacturer;
        TVantrelInventoryCollectableArray Offered;
        bool Expected;
    } cases[] = {
        {"no ingredients", empty, {logs}, false},
        {"nothing offered", camp, {}, false},
        {"too few twigs", camp, {logs, t1}, false},
        {"enough of both, plus more", camp, {t1, logs, t2, t3}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Manufacturer->Verify(c.Offered), c.Expected) << c.Name;
    camp->AddDependency(saw, 1);
    // The saw is a dependency, not an ingredient: it has to be held in the inventory, but it is
    // neither offered nor used up. The same offer is accepted once a saw is held.
    EXPECT_FALSE(camp->Verify({logs, t1, t2}));
    EXPECT_EQ(FInventory->GetSuitableManufacturers({logs, t1, t2}), nullptr);
    Hold(saw, 1);
    EXPECT_EQ(FInventory->GetSuitableManufacturer({logs, t1, t2}), camp);
    TakeTrace();

    // Two of five pooled logs are taken (the item stays), two whole twig items go; the third
    // twig and the saw (a dependency) stay.
    Watch(camp);
    TVantrelInventoryManufacturingProcess* process = FInventory->Manufacture({logs, t1, t2, t3});
    ASSERT_NE(process, nullptr);
    // The order is fixed: the process is announced, the ingredients leave, the result is added,
    // and only then are completion and product reported. A handler for completion can therefore
    // rely on finding the fire in the inventory. Of the five logs, 5 - 2 = 3 remain.
    EXPECT_EQ(TakeTrace(),
              (std::vector<std::string>{"process for camp", "wood extracted 3", "twig removed 1",
                                        "twig removed 1", "fire added 1", "completed 0", "produced fire 1"}));
    EXPECT_EQ(logs->Quantity(), 3);
    EXPECT_EQ(process->Collectables()->Count(), 2);
    EXPECT_EQ(FInventory->FindCollectedItems(twig), TVantrelInventoryCollectableArray{t3});
    EXPECT_EQ(camp->ProcessCount(), 1); // completed at once: stays until removed
    camp->RemoveProcess(process);
    // Removing a process reports aborted even when it had already completed, so that event alone
    // does not mean that the work was lost.
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"aborted 0"}));
    // A disabled manufacturer is never suitable, but runs unverified.
    camp->SetEnabled(false);
    EXPECT_EQ(FInventory->Manufacture(camp, {logs, t3}), nullptr);
    // The unverified call skips the checks for enabling and for ingredients, as logs alone are
    // enough here. An empty offer is still refused.
    EXPECT_NE(FInventory->DoManufactureUnverified(camp, {logs}), nullptr);
    EXPECT_EQ(FInventory->DoManufactureUnverified(camp, {}), nullptr);
}

TEST_F(InventoryOpsTest, DescriptionsAndUnresolvedTemplates) {
    TVantrelInventoryItemTemplate* wood = Template("wood", 0, true);
    TVantrelInventoryItemTemplate* nail = Template("nail", 0, false);
    TVantrelInventoryManufacturer* plank = FInventory->AddManufacturer("plank");
    plank->AddIngredient(wood, 2);
    plank->AddIngredient(nail, 4);
    plank->AddIngredient(nail, 0);    // refused: no quantity
    plank->AddResultItem("plank", 1); // refused: no such template
    EXPECT_EQ(plank->GetDescriptionString(), "plank: wood(2) + nail(4) => ()");
    plank->AddResultItem(FInventory->AddItemTemplate("plank"), 1);
    // A description lists the ingredients joined by plus signs, then the results in brackets; each
    // quantity follows its template's id.
    EXPECT_EQ(plank->GetDescriptionString(), "plank: wood(2) + nail(4) => (plank(1))");

    // Entries and items whose template was never found (as a file can leave them) are passed
    // over and described with a placeholder.
    VantrelTest::LoadInventoryText(
        *FInventory,
        "<?xml version=\"1.0\"?><inventory><templates><template id=\"wood\" enabled=\"True\"/>"
        "<template id=\"gem\" enabled=\"True\" upgrade-item=\"gone\"/></templates>"
        "<manufacturers><manufacturer id=\"m\" enabled=\"True\" time-needed=\"0\"><ingredients>"
        "<in template=\"gone\"/><in template=\"wood\"/></ingredients><results><in template=\"x\"/>"
        "<in template=\"wood\"/></results><dependencies><in/></dependencies></manufacturer>"
        "</manufacturers><items><collectable id=\"ghost\" template=\"gone\" quantity=\"3\"/>"
        "<collectable id=\"w\" template=\"wood\"/></items></inventory>");
    // Looked up anew, since loading clears the former content and the pointers taken above are no
    // longer valid.
    TVantrelInventoryManufacturer* m = FInventory->FindManufacturer("m");
    EXPECT_EQ(m->GetDescriptionString(), "m: ?(1) + wood(1) => (?(1) + wood(1))");
    TVantrelInventoryCollectable* ghost = FInventory->FindFirstCollectedItem("ghost");
    TVantrelInventoryCollectable* w = FInventory->FindFirstCollectedItem("w");
    EXPECT_FALSE(ghost->IsUpgradable());
    EXPECT_FALSE(ghost->IsDowngradable());
    EXPECT_EQ(FInventory->Upgrade(ghost), nullptr);
    EXPECT_EQ(ghost->GetCurrentName(), "");
    // The dependency names no template at all and is passed over, so it does not block the
    // manufacturer.
    EXPECT_TRUE(m->CheckDependency());
    EXPECT_TRUE(m->Verify({ghost, w}));
    // Only wood is counted; the ghost has no template under which it could be entered.
    EXPECT_EQ(m->GetCollectablesInfoMap({ghost, w})->Count(), 1);
    TakeTrace();
    Watch(m);
    ASSERT_NE(FInventory->Manufacture({ghost, w}), nullptr);
    // An item that is used up entirely leaves with its quantity unchanged, so w reports 1 and not
    // 0. The result without a template yields nothing, and the one wood is the whole product.
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"process for m", "w removed 1", "wood added 1",
                                                     "completed 0", "produced wood 1"}));
    // The ghost was part of the offer but matched no ingredient, so it still belongs to the
    // inventory.
    EXPECT_EQ(ghost->Collection(), FInventory->CollectedItems());
    FInventory->DropCollectedItem(ghost, 1); // no template: the whole item goes
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"ghost removed 3"}));
    // The upgrade item of gem was not found on loading; that does not stop gem itself from being
    // collected.
    EXPECT_EQ(FInventory->IsCollectable("gem", 1), TState::Allowed);
    EXPECT_EQ(FInventory->FindGroup("none"), nullptr);
}

// Timed processes on the hand-stepped clock: the timers tick every 100 ms.
class InventoryProcessTest : public InventoryOpsTest {
protected:
    void SetUp() override {
        // Comes first because it creates the inventory and the trace handlers used by the lines
        // below.
        InventoryOpsTest::SetUp();
        FWood = Template("wood", 0, true);
        FPlank = Template("plank", 0, true);
        FMill = FInventory->AddManufacturer("mill");
        // 250 is deliberately not a multiple of the 100 ms tick, so the tests can see how the end
        // is rounded.
        FMill->SetTimeNeeded(250);
        FMill->AddIngredient(FWood, 1);
        FMill->AddResultItem(FPlank, 2);
        Watch(FMill);
        FLogs = Hold(FWood, 10);
        // Drops the line for the ten logs, so each test starts with an empty trace.
        TakeTrace();
    }
    // Processes end while the hand-stepped clock is still in place.
    void TearDown() override { FInventory.reset(); }

    // As a member of the derived class the clock is destroyed before the inventory in the base
    // class, which is why TearDown empties the inventory first.
    VantrelTest::TManualClock FClock;
    // These four point to objects of the inventory and are not freed here; they are invalid once
    // it has been reset.
    TVantrelInventoryItemTemplate* FWood = nullptr;
    TVantrelInventoryItemTemplate* FPlank = nullptr;
    TVantrelInventoryManufacturer* FMill = nullptr;
    TVantrelInventoryCollectable* FLogs = nullptr;
};

TEST_F(InventoryProcessTest, TimedProcessTicksThreeTimesAndCompletesAtTheFourth) {
    TVantrelInventoryManufacturingProcess* process = FInventory->Manufacture({FLogs});
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"process for mill", "wood extracted 9", "started 0"}));
    FClock.RunTimers(99);
    EXPECT_TRUE(TakeTrace().empty());
    FClock.RunTimers(1);
    FClock.RunTimers(100);
    // Each tick reports the progress first and then adds 100: the first reports 0, the second 100,
    // and after the second it stands at 200.
    EXPECT_EQ(process->Progress(), 200);
    FClock.RunTimers(100);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"processing 0", "processing 100", "processing 200"}));
    EXPECT_EQ(FMill->ProcessCount(), 1);
    // The third tick left 300, which is past 250, but the end is noticed on the next tick. The
    // process therefore takes 400 ms, not 250.
    FClock.RunTimers(100);
    // Completion produces two planks in one pooled item; the process is gone afterwards.
    EXPECT_EQ(TakeTrace(),
              (std::vector<std::string>{"plank added 1", "completed 0", "produced plank 2", "aborted 0"}));
    EXPECT_EQ(FMill->ProcessCount(), 0);
    EXPECT_EQ(FInventory->FindFirstCollectedItem(FPlank)->Quantity(), 2);
    // The timer has gone with the process; further time brings no event.
    FClock.RunTimers(500);
    EXPECT_TRUE(TakeTrace().empty());
}

TEST_F(InventoryProcessTest, PauseResumeAndAbort) {
    TVantrelInventoryManufacturingProcess* process = FInventory->Manufacture({FLogs});
    FClock.RunTimers(100);
    // Pause works as a switch: the first call stops the process and the second lets it run on.
    // Both report "paused 100", so a handler cannot tell them apart by the event. The 1000 ms
    // between them add no progress, and the next tick reports 100.
    process->Pause();
    FClock.RunTimers(1000);
    process->Pause();
    FClock.RunTimers(100);
    EXPECT_EQ(TakeTrace(),
              (std::vector<std::string>{"process for mill", "wood extracted 9", "started 0", "processing 0",
                                        "paused 100", "paused 100", "processing 100"}));
    // Starting a running process again changes nothing.
    process->Start({FLogs});
    EXPECT_TRUE(TakeTrace().empty());

    // With false the process loses its timer and its progress but stays in the manufacturer's
    // list.
    process->Abort(false);
    FClock.RunTimers(1000);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"aborted 0"}));
    EXPECT_EQ(process->Timer(), nullptr);
    EXPECT_EQ(FMill->ProcessCount(), 1);
    process->Pause(); // no timer: reported all the same
    process->Abort(true);
    // Abort with true reports twice, once for the abort and once for the removal from the list.
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"paused 0", "aborted 0", "aborted 0"}));
    EXPECT_EQ(FMill->ProcessCount(), 0);
    EXPECT_EQ(FLogs->Quantity(), 9); // consumed items are not given back
}

TEST_F(InventoryProcessTest, UpgradesReuseTheirManufacturer) {
    TVantrelInventoryItemTemplate* beam = Template("beam", 0, true);
    TVantrelInventoryItemTemplate* sliver = Template("sliver", 0, true);
    FPlank->SetUpgradeItem(beam);
    FPlank->SetDowngradeItem(sliver);
    sliver->SetEnabled(false);
    TVantrelInventoryCollectable* planks = Hold(FPlank, 3);
    TakeTrace();
    // The sliver is disabled, so the downgrade is refused before a manufacturer for it is created.
    EXPECT_EQ(FInventory->Downgrade(planks), nullptr);
    EXPECT_EQ(FInventory->FindManufacturer("plank-Downgrade"), nullptr);
    EXPECT_EQ(FInventory->Upgrade(nullptr), nullptr);

    // An upgrade runs as an ordinary process. Its manufacturer is created on first use, with the
    // template's id and "-Upgrade" as its id, and turns one plank into one beam.
    TVantrelInventoryManufacturingProcess* first = FInventory->Upgrade(planks);
    ASSERT_NE(first, nullptr);
    TVantrelInventoryManufacturer* upgrader = FInventory->FindManufacturer("plank-Upgrade");
    ASSERT_NE(upgrader, nullptr);
    EXPECT_EQ(first->Kind(), TManufacturingProcessKind::Upgrading);
    EXPECT_EQ(upgrader->TimeNeeded(), 3000);
    EXPECT_EQ(upgrader->GetDescriptionString(), "plank-Upgrade: plank(1) => (beam(1))");
    EXPECT_EQ(planks->Quantity(), 2);
    TVantrelInventoryManufacturingProcess* second = FInventory->Upgrade(planks);
    // The mill and the one upgrader: the second upgrade found the existing manufacturer by its id
    // and added a process to it.
    EXPECT_EQ(FInventory->Manufacturers()->Count(), 2);
    EXPECT_EQ(upgrader->ProcessCount(), 2);
    EXPECT_NE(first, second);
    // Thirty ticks bring the progress to 3000, and the end is noticed on the tick after that, at
    // 3100 ms.
    FClock.RunTimers(3100);
    EXPECT_EQ(FInventory->FindFirstCollectedItem(beam)->Quantity(), 2);
    EXPECT_EQ(upgrader->ProcessCount(), 0);
    // The created manufacturer is saved with the others and so will be in the inventory after
    // loading.
    EXPECT_NE(VantrelTest::SaveInventoryText(*FInventory).find("<manufacturer id=\"plank-Upgrade\""),
              std::string::npos);
}

TEST_F(InventoryProcessTest, FreeingTheInventoryWhileProcessesRun) {
    FInventory->Manufacture({FLogs});
    FInventory->Manufacture({FLogs});
    // The third process completes at once but stays in the list, so the inventory is freed with
    // two running processes and one finished.
    FMill->SetTimeNeeded(0);
    FInventory->Manufacture({FLogs});
    FClock.RunTimers(100);
    TakeTrace();
    FInventory.reset();
    // Both running processes and the completed one report their end; their timers are gone.
    EXPECT_EQ(FTrace, (std::vector<std::string>{"aborted 0", "aborted 0", "aborted 0"}));
    // -1 means that no timer is waiting. Letting the clock run on afterwards would call any timer
    // that still pointed to a freed process.
    EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1);
    FClock.RunTimers(500);
}

} // namespace
