// A form freed while its gameplay components are busy: what they send as they go reaches the form
// while it is still whole (its handlers append to the form's own list), and nothing reaches it
// after it is gone.
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Utils.Inventory.h"

#include "ManualClock.h"
#include "OffscreenForms.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// The form: its handlers write into its own members; as it goes it hands what they wrote to the
// test (Sink), so a handler reached after that point writes into freed memory.
class TTeardownForm : public TForm {
    PLATFORM_CLASS(TTeardownForm, TForm)
public:
    using TForm::TForm;
    ~TTeardownForm() override {
        if (Sink)
            *Sink = Log;
    }

    void ManufacturerNotify(TVantrelInventoryManufacturer* AManufacturer,
                            TVantrelInventoryManufacturingProcess*, TManufacturingNotificationType AType) {
        Log.push_back(AManufacturer->Id() + " " + EnumNames<TManufacturingNotificationType>()[size_t(AType)]);
    }
    void StartDialogue(TVantrelDialogue* ADialogue, const TVantrelDialogueItemArray&) {
        Log.push_back("start " + ADialogue->Ident());
    }
    void StopDialogue(TVantrelDialogue* ADialogue) { Log.push_back("stop " + ADialogue->Ident()); }
    void BeginItem(TVantrelDialogueItem* AItem, const TVantrelDialogueItemArray&) {
        Log.push_back("begin " + AItem->Ident());
    }
    void EndItem(TVantrelDialogueItem* AItem) { Log.push_back("end " + AItem->Ident()); }
    void BeginItemTimeout(TVantrelDialogueItem* AItem, int32_t ATime) {
        Log.push_back("arm " + AItem->Ident() + " " + std::to_string(ATime));
    }
    void EndItemTimeout(TVantrelDialogueItem* AItem) { Log.push_back("timeout " + AItem->Ident()); }

    // Starts with an entry, so that the list's storage is on the heap from the first handler on.
    std::vector<std::string> Log{"created"};
    std::vector<std::string>* Sink = nullptr;
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TTeardownForm, "Tests.FormTeardown") {}

namespace {

class FormTeardown : public VantrelTest::TOffscreenFormsTest {
protected:
    static void SetUpTestSuite() {
        RegisterClasses({TTeardownForm::StaticClass(), TVantrelInventory::StaticClass(),
                         TVantrelDialogueSystem::StaticClass()});
        static const bool handlers = [] {
            RegisterFormHandler("ManufacturerNotify", &TTeardownForm::ManufacturerNotify);
            RegisterFormHandler("StartDialogue", &TTeardownForm::StartDialogue);
            RegisterFormHandler("StopDialogue", &TTeardownForm::StopDialogue);
            RegisterFormHandler("BeginItem", &TTeardownForm::BeginItem);
            RegisterFormHandler("EndItem", &TTeardownForm::EndItem);
            RegisterFormHandler("BeginItemTimeout", &TTeardownForm::BeginItemTimeout);
            RegisterFormHandler("EndItemTimeout", &TTeardownForm::EndItemTimeout);
            return true;
        }();
        (void)handlers;
    }

    TTeardownForm* Read(const std::string& AChildren) {
        auto* form = Create<TTeardownForm>(FApp.get());
        ReadComponentText(R"({"Class":"TTeardownForm","Name":"Host","Children":[)" + AChildren + "]}", form);
        form->Sink = &FReached;
        return form;
    }

    VantrelTest::TManualClock FClock;
    // What reached the form, as it handed it over while going.
    std::vector<std::string> FReached;
};

// The process's last notification (it is aborted as its manufacturer goes) comes from the
// inventory's teardown: the inventory goes while the form is whole, so the form hears it.
TEST_F(FormTeardown, AFormFreedWhileAProcessRunsHearsTheAbortWhileWhole) {
    TTeardownForm* form = Read(
        R"({"Class":"TVantrelInventory","Name":"Bag","ItemTemplates":[{"Id":"wood"},{"Id":"plank"}],)"
        R"("Manufacturers":[{"Id":"mill","TimeNeeded":250,"Ingredients":[{"Template":"wood","Quantity":1}],)"
        R"("ResultItems":[{"Template":"plank","Quantity":1}],"OnNotify":"ManufacturerNotify"}]})");
    auto* bag = dynamic_cast<TVantrelInventory*>(form->FindComponent("Bag"));
    ASSERT_NE(bag, nullptr);
    TVantrelInventoryCollectable* wood = bag->Collect("wood");
    ASSERT_NE(wood, nullptr);
    ASSERT_NE(bag->FindManufacturer("mill")->Start({wood}), nullptr);
    FClock.RunTimers(100);
    EXPECT_EQ(form->Log, (std::vector<std::string>{"created", "mill mntStarted", "mill mntProcessing"}));

    Free(form);
    EXPECT_EQ(FReached, (std::vector<std::string>{"created", "mill mntStarted", "mill mntProcessing",
                                                  "mill mntAborted"}));
    FClock.RunTimers(500);
    EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1) << "the process's timer went with it";
}

// What a timed process reports from its start to its end, as docs/forms.md lists it: started,
// processing on each tick while time is left, completed, and aborted as the finished process is
// destroyed right after (a destroyed process always reports mntAborted, also after mntCompleted).
TEST_F(FormTeardown, ATimedProcessReportsFromItsStartToItsDestruction) {
    TTeardownForm* form = Read(
        R"({"Class":"TVantrelInventory","Name":"Bag","ItemTemplates":[{"Id":"wood"},{"Id":"plank"}],)"
        R"("Manufacturers":[{"Id":"mill","TimeNeeded":250,"Ingredients":[{"Template":"wood","Quantity":1}],)"
        R"("ResultItems":[{"Template":"plank","Quantity":1}],"OnNotify":"ManufacturerNotify"}]})");
    auto* bag = dynamic_cast<TVantrelInventory*>(form->FindComponent("Bag"));
    ASSERT_NE(bag, nullptr);
    TVantrelInventoryManufacturer* mill = bag->FindManufacturer("mill");
    ASSERT_NE(mill->Start({bag->Collect("wood")}), nullptr);
    for (int tick = 0; tick < 6; ++tick)
        FClock.RunTimers(100);
    EXPECT_EQ(form->Log, (std::vector<std::string>{"created", "mill mntStarted", "mill mntProcessing",
                                                   "mill mntProcessing", "mill mntProcessing",
                                                   "mill mntCompleted", "mill mntAborted"}));
    EXPECT_EQ(mill->ProcessCount(), 0);
    Free(form);
}

// A running dialogue whose item shows for a while: its teardown sends nothing, and its timer goes
// with it, so nothing reaches the form afterwards.
TEST_F(FormTeardown, AFormFreedWhileADialogueRunsHearsNothingAfterwards) {
    TTeardownForm* form = Read(
        R"({"Class":"TVantrelDialogueSystem","Name":"Talk","OnStartDialogue":"StartDialogue",)"
        R"("OnStopDialogue":"StopDialogue","OnBeginDialogueItem":"BeginItem","OnEndDialogueItem":"EndItem",)"
        R"("OnBeginItemTimeout":"BeginItemTimeout","OnEndItemTimeout":"EndItemTimeout",)"
        R"("Dialogues":[{"Ident":"d1","Items":[{"Ident":"hello","Kind":"Flow","DisplayTime":1000}]}]})");
    auto* talk = dynamic_cast<TVantrelDialogueSystem*>(form->FindComponent("Talk"));
    ASSERT_NE(talk, nullptr);
    TVantrelDialogue* dialogue = talk->Dialogues()->Items(0);
    dialogue->Start();
    dialogue->StartItem(dialogue->Items()->Items(0));
    FClock.RunTimers(100);
    const std::vector<std::string> before{"created", "start d1", "begin hello", "arm hello 1000"};
    EXPECT_EQ(form->Log, before);

    Free(form);
    EXPECT_EQ(FReached, before);
    FClock.RunTimers(2000);
    EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1) << "the item's timer went with it";
}

} // namespace
