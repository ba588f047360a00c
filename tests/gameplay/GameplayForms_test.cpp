// The gameplay components in form files: every published name reads from a form, is written back
// (or, for the maps and values kept elsewhere, reaches its object), and events bind by the name of
// the form's handler and fire; forms written before these names existed keep reading.
#include "DialogueTestSupport.h"
#include "InventoryTestSupport.h"
#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// Something of the form a dialogue variable may name.
class TGameplayFormLamp : public TComponent {
    PLATFORM_CLASS(TGameplayFormLamp, TComponent)
public:
    using TComponent::TComponent;
};

// The form: its handlers log what called them.
class TGameplayFormHost : public TComponent {
    PLATFORM_CLASS(TGameplayFormHost, TComponent)
public:
    using TComponent::TComponent;
    // Entries stand in the order the calls arrive. The firing tests compare the whole list at
    // once, so an extra, lost or reordered call fails them.
    std::vector<std::string> Log;

    // The parameter list has to fit the event this is bound to. The bool reference is left as the
    // caller set it, so logging changes nothing in how the event goes on.
    void BeginItemEvent(TVantrelDialogueItemEvent* AEvent, TObject*, bool&) {
        Log.push_back("begin event " + AEvent->Ident());
    }
    void EndItemEvent(TVantrelDialogueItemEvent* AEvent, TObject*) {
        Log.push_back("end event " + AEvent->Ident());
    }
    void BeginItem(TVantrelDialogueItem* AItem, const TVantrelDialogueItemArray&) {
        Log.push_back("begin item " + AItem->Ident());
    }
    void EndItem(TVantrelDialogueItem* AItem) { Log.push_back("end item " + AItem->Ident()); }
    // Logs the number of items handed over as well as the name, so a dialogue d1 with one item
    // gives "start d1 with 1".
    void StartDialogue(TVantrelDialogue* ADialogue, const TVantrelDialogueItemArray& AItems) {
        Log.push_back("start " + ADialogue->Ident() + " with " + std::to_string(AItems.size()));
    }
    void StopDialogue(TVantrelDialogue* ADialogue) { Log.push_back("stop " + ADialogue->Ident()); }
    void PauseDialogue(TVantrelDialogue* ADialogue) { Log.push_back("pause " + ADialogue->Ident()); }
    // The arguments are unnamed and never touched, so the entry is the same whichever items the
    // skip went between.
    void SkippedDialogue(TVantrelDialogue*, TVantrelDialogueItem*, TVantrelDialogueItem*) {
        Log.push_back("skipped");
    }
    void SkipAvailability(TVantrelDialogue*, TVantrelDialogueItem*, bool) {
        Log.push_back("skip availability");
    }
    void BeginItemTimeout(TVantrelDialogueItem*, int32_t) { Log.push_back("begin timeout"); }
    void EndItemTimeout(TVantrelDialogueItem*) { Log.push_back("end timeout"); }

    // Tells just two cases apart: cnAdded gives " added", and each other action gives " changed".
    // Wood used up by a manufacturer therefore shows as "item wood changed".
    void ItemNotify(TVantrelInventory*, TVantrelInventoryCollectable* AItem,
                    TCollectionNotification AAction) {
        Log.push_back("item " + AItem->Id() + (AAction == cnAdded ? " added" : " changed"));
    }
    void AddManufacturing(TVantrelInventory*, TVantrelInventoryManufacturingProcess*) {
        Log.push_back("manufacturing");
    }
    void LoadResource(TVantrelInventory*, int, const std::string&, TVantrelInventoryVisualItem*, TBitmap*) {
        Log.push_back("resource");
    }
    // The enum value is used as an index into its list of names, so the names must stand in the
    // order of the values, counted from 0. A completed process of mill logs "mill mntCompleted".
    void ManufacturerNotify(TVantrelInventoryManufacturer* AManufacturer,
                            TVantrelInventoryManufacturingProcess*, TManufacturingNotificationType AType) {
        Log.push_back(AManufacturer->Id() + " " + EnumNames<TManufacturingNotificationType>()[size_t(AType)]);
    }
    // Takes a collectable where ManufacturerNotify takes a notification type.
    // BadValuesFailTheReadNamingThePlace relies on that difference: binding this handler to
    // OnNotify must fail.
    void Produced(TVantrelInventoryManufacturer* AManufacturer, TVantrelInventoryManufacturingProcess*,
                  TVantrelInventoryCollectable*) {
        Log.push_back(AManufacturer->Id() + " produced");
    }
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TGameplayFormLamp, "Tests.GameplayForms") {}
PLATFORM_IMPLEMENT_CLASS(TGameplayFormHost, "Tests.GameplayForms") {}

namespace {

using THost = TGameplayFormHost;

// Holds no state of its own, just the registration and static helpers. The helpers are public
// because PublishedNameCases, a free function, calls them from its checks as F::Talk, F::Bag and
// so on.
class GameplayForms : public ::testing::Test {
public:
    // googletest runs this before the first test of the suite. The forms name their classes as
    // text, so the classes must be registered before a form is read.
    static void SetUpTestSuite() {
        RegisterClasses({THost::StaticClass(), TGameplayFormLamp::StaticClass(),
                         TVantrelDialogueSystem::StaticClass(), TVantrelInventory::StaticClass(),
                         TVantrelSkillSystem::StaticClass()});
        // A static local is initialised once per process, so the handlers are registered a single
        // time even when the suite is set up again, as it is with --gtest_repeat.
        static const bool handlers = [] {
            // The text is the name a form uses for the handler. It must match the value given to
            // the event in the JSON, such as "OnBeginDialogueItemEvent":"BeginItemEvent".
            RegisterFormHandler("BeginItemEvent", &THost::BeginItemEvent);
            RegisterFormHandler("EndItemEvent", &THost::EndItemEvent);
            RegisterFormHandler("BeginItem", &THost::BeginItem);
            RegisterFormHandler("EndItem", &THost::EndItem);
            RegisterFormHandler("StartDialogue", &THost::StartDialogue);
            RegisterFormHandler("StopDialogue", &THost::StopDialogue);
            RegisterFormHandler("PauseDialogue", &THost::PauseDialogue);
            RegisterFormHandler("SkippedDialogue", &THost::SkippedDialogue);
            RegisterFormHandler("SkipAvailability", &THost::SkipAvailability);
            RegisterFormHandler("BeginItemTimeout", &THost::BeginItemTimeout);
            RegisterFormHandler("EndItemTimeout", &THost::EndItemTimeout);
            RegisterFormHandler("ItemNotify", &THost::ItemNotify);
            RegisterFormHandler("AddManufacturing", &THost::AddManufacturing);
            RegisterFormHandler("LoadResource", &THost::LoadResource);
            RegisterFormHandler("ManufacturerNotify", &THost::ManufacturerNotify);
            RegisterFormHandler("Produced", &THost::Produced);
            return true;
        }();
        (void)handlers;
    }

    // AChildren is pasted between the brackets as it stands: one or more JSON objects, separated
    // by commas that the caller writes.
    static std::string Form(const std::string& AChildren) {
        return R"({"Class":"TGameplayFormHost","Name":"Host","Children":[)" + AChildren + "]}";
    }

    // The host has no owner and is held by the returned pointer. An exception from the read passes
    // through to the caller, which then gets no host; a test that wants to look at the host after
    // a failed read must create it itself.
    static TObjectPtr<THost> Read(const std::string& AText) {
        TObjectPtr<THost> host(Create<THost>(nullptr));
        ReadComponentText(AText, host.get());
        return host;
    }

    // A missing component and one of another class both end as a null cast and give the same
    // message. It throws because googletest's ASSERT macros can't be used in a function that
    // returns a value; the exception fails the running test.
    template <class T> static T* Find(THost& AHost, const char* AName) {
        auto* found = dynamic_cast<T*>(AHost.FindComponent(AName));
        if (!found)
            throw Exception(std::string("no ") + AName + " in the form");
        return found;
    }
    // The names looked up here and in the two helpers below are the ones DialogueSystemWith,
    // InventoryWith and SkillsWith write, so they must be changed together.
    static TVantrelDialogueSystem* Talk(THost& AHost) { return Find<TVantrelDialogueSystem>(AHost, "Talk"); }
    static TVantrelInventory* Bag(THost& AHost) { return Find<TVantrelInventory>(AHost, "Bag"); }
    static TVantrelSkillSystem* Skills(THost& AHost) { return Find<TVantrelSkillSystem>(AHost, "Skills"); }
    // Takes index 0 without looking at the count, so the form must hold at least one dialogue.
    // FirstItem needs an item in that dialogue too.
    static TVantrelDialogue* FirstDialogue(THost& AHost) { return Talk(AHost)->Dialogues()->Items(0); }
    static TVantrelDialogueItem* FirstItem(THost& AHost) { return FirstDialogue(AHost)->Items()->Items(0); }
};

// One published name: the components of a form that set it, what the writer gives back for it
// (empty for the names stored only under another name), and where the value must be found.
struct TPublishedNameCase {
    const char* Name;
    std::string Children;
    // Searched for as a piece of the whole written text, so the order of keys, the spacing and the
    // escapes must be exactly those of the writer.
    std::string Written;
    // Runs twice for a case, on the form as given and on the form read back from the written text.
    // It must leave the host unchanged, since the host is written right after the first run.
    std::function<void(GameplayForms*, THost&)> Check;
};

// AMembers follows straight after the name, so it starts with a comma unless there is nothing to
// add. A call with ,"OnStopDialogue":"StopDialogue" adds that one member to the object. The two
// helpers below work the same way.
std::string DialogueSystemWith(const std::string& AMembers) {
    return R"({"Class":"TVantrelDialogueSystem","Name":"Talk")" + AMembers + "}";
}
std::string InventoryWith(const std::string& AMembers) {
    return R"({"Class":"TVantrelInventory","Name":"Bag")" + AMembers + "}";
}
std::string SkillsWith(const std::string& AMembers) {
    return R"({"Class":"TVantrelSkillSystem","Name":"Skills")" + AMembers + "}";
}

// The JSON text of a one-entry map, as the maps' defined properties hold it, written inside a
// JSON string.
std::string EscapedMap(const std::string& AKey, const std::string& AValue) {
    // The quotes carry a backslash because this text ends up inside another JSON string. AValue is
    // pasted unquoted, so numbers and booleans go in bare (40, true) while a string brings its own
    // escaped quotes, as \"calm\" does.
    return R"({\"Values\":[{\"Key\":\")" + AKey + R"(\",\"Value\":)" + AValue + "}]}";
}

std::vector<TPublishedNameCase> PublishedNameCases() {
    using F = GameplayForms;
    std::vector<TPublishedNameCase> cases;
    // The dialogue system's events, each on its own handler.
    const std::pair<const char*, const char*> dialogueEvents[] = {
        {"OnBeginDialogueItemEvent", "BeginItemEvent"}, {"OnEndDialogueItemEvent", "EndItemEvent"},
        {"OnBeginDialogueItem", "BeginItem"},           {"OnEndDialogueItem", "EndItem"},
        {"OnStartDialogue", "StartDialogue"},           {"OnStopDialogue", "StopDialogue"},
        {"OnPauseDialogue", "PauseDialogue"},           {"OnSkippedDialogue", "SkippedDialogue"},
        {"OnSkipAvailability", "SkipAvailability"},     {"OnBeginItemTimeout", "BeginItemTimeout"},
        {"OnEndItemTimeout", "EndItemTimeout"},
    };
    for (const auto& [event, handler] : dialogueEvents) {
        // The same text serves as input and as expected output, for instance
        // "OnStopDialogue":"StopDialogue". An event is thus expected back under its own name, with
        // its handler's name and no added spaces.
        const std::string pair = std::string("\"") + event + "\":\"" + handler + "\"";
        // The lambda keeps its own copy of the event pointer. The pointer leads to a string
        // literal, so it stays valid after this function and its local array are gone.
        cases.push_back({event, DialogueSystemWith("," + pair), pair, [event](F*, THost& AHost) {
                             const TEventInfo* info =
                                 FindFormEvent(TVantrelDialogueSystem::StaticClass(), event);
                             // A failed ASSERT leaves this lambda and not the test that called it.
                             // It is needed before info is used on the next line.
                             ASSERT_NE(info, nullptr);
                             // Shows that some handler is bound, not which one. That the right
                             // handler runs is shown for part of the events by the two tests that
                             // fire them.
                             EXPECT_TRUE(info->IsAssigned(F::Talk(AHost)));
                         }});
    }
    // The lamp stands before the dialogue system here, so it exists when its name is read. The
    // opposite order is tried in DialogueVariablesFollowTheFormsComponents.
    cases.push_back({"Variables",
                     R"({"Class":"TGameplayFormLamp","Name":"Lamp1"},)" +
                         DialogueSystemWith(R"(,"Variables":{"lamp":"Lamp1"})"),
                     R"("Variables":{"lamp":"Lamp1"})", [](F*, THost& AHost) {
                         EXPECT_EQ(F::Talk(AHost)->GetVariable("lamp"), AHost.FindComponent("Lamp1"));
                     }});
    // The maps are written under their defined properties; the published names read the same text.
    const std::string dialogueItems =
        R"(,"Dialogues":[{"Ident":"d1","Parameters":")" + EscapedMap("mood", R"(\"calm\")") +
        R"(","Characters":[{"Ident":"c1","Parameters":")" + EscapedMap("age", "40") +
        R"("}],"Items":[{"Ident":"i1","Text":")" + EscapedMap("en-us", R"(\"Hello\")") +
        R"(","Parameters":")" + EscapedMap("loud", "true") + R"(","Events":[{"Ident":"e1","Data":")" +
        EscapedMap("*", R"(\"wave\")") + R"(","Parameters":")" + EscapedMap("n", "2") + R"("}]}]}])";
    // Just the item's text is compared in the written form. The other maps are covered by the
    // check on the form read back, which fails if one of them was lost in writing.
    cases.push_back({"Parameters, Text and Data of dialogue objects", DialogueSystemWith(dialogueItems),
                     R"("TextMap":")" + EscapedMap("en-us", R"(\"Hello\")") + "\"", [](F*, THost& AHost) {
                         TVantrelDialogue* dialogue = F::FirstDialogue(AHost);
                         EXPECT_EQ(dialogue->GetParameter("mood"), TValue(std::string("calm")));
                         EXPECT_EQ(dialogue->Characters()->Items(0)->GetParameter("age"), TValue(40));
                         TVantrelDialogueItem* item = F::FirstItem(AHost);
                         // The form sets no language, and the en-us entry is the one found. The
                         // event's data below is stored under "*" and is found as well.
                         EXPECT_EQ(item->GetCurrentText(), "Hello");
                         EXPECT_EQ(item->GetParameter("loud"), TValue(true));
                         EXPECT_EQ(item->Events()->Items(0)->GetCurrentData(), "wave");
                         EXPECT_EQ(item->Events()->Items(0)->GetParameter("n"), TValue(2));
                     }});

    const std::pair<const char*, const char*> inventoryEvents[] = {{"OnItemNotify", "ItemNotify"},
                                                                   {"OnAddManufacturing", "AddManufacturing"},
                                                                   {"OnLoadResource", "LoadResource"}};
    for (const auto& [event, handler] : inventoryEvents) {
        const std::string pair = std::string("\"") + event + "\":\"" + handler + "\"";
        // Built like the dialogue cases above, but the event is looked up on the inventory's class
        // and tested on Bag.
        cases.push_back({event, InventoryWith("," + pair), pair, [event](F*, THost& AHost) {
                             const TEventInfo* info = FindFormEvent(TVantrelInventory::StaticClass(), event);
                             ASSERT_NE(info, nullptr);
                             EXPECT_TRUE(info->IsAssigned(F::Bag(AHost)));
                         }});
    }
    // A template named before it is read is found once the inventory is loaded.
    cases.push_back(
        {"template Dependency",
         InventoryWith(R"(,"ItemTemplates":[{"Id":"axe","Dependency":[{"Template":"wood","Quantity":2}]},)"
                       R"({"Id":"wood"}])"),
         R"("Dependency":[{"Template":"wood","Quantity":2}])", [](F*, THost& AHost) {
             TVantrelInventory* bag = F::Bag(AHost);
             // DumpEntries gives each entry as template, star, quantity and semicolon, so two
             // pieces of wood read "[wood*2;]".
             EXPECT_EQ(VantrelTest::DumpEntries(bag->FindItemTemplate("axe")->Dependency()), "[wood*2;]");
         }});
    // Two entries are left incomplete on purpose of the case: the saw has no quantity and the
    // second result has no template.
    const std::string lists =
        R"(,"ItemTemplates":[{"Id":"wood"},{"Id":"plank"},{"Id":"saw"}],)"
        R"("Manufacturers":[{"Id":"mill","Ingredients":[{"Template":"wood","Quantity":3}],)"
        R"("Dependency":[{"Template":"saw"}],"ResultItems":[{"Template":"plank","Quantity":6},)"
        R"({"Quantity":2}],"OnNotify":"ManufacturerNotify","OnProduced":"Produced"}])";
    // The expected text shows what the writer fills in. The saw comes back with "Quantity":1, the
    // result without a template stays without one, and a NameMap with no values is written
    // although the form gave none.
    cases.push_back(
        {"manufacturer lists and events", InventoryWith(lists),
         R"("Ingredients":[{"Template":"wood","Quantity":3}],"Dependency":[{"Template":"saw","Quantity":1}],)"
         R"("ResultItems":[{"Template":"plank","Quantity":6},{"Quantity":2}],"NameMap":"{\"Values\":[]}",)"
         R"("OnNotify":"ManufacturerNotify",)"
         R"("OnProduced":"Produced")",
         [](F*, THost& AHost) {
             TVantrelInventoryManufacturer* mill = F::Bag(AHost)->FindManufacturer("mill");
             EXPECT_EQ(VantrelTest::DumpEntries(mill->Ingredients()), "[wood*3;]");
             EXPECT_EQ(VantrelTest::DumpEntries(mill->Dependency()), "[saw*1;]");
             // An entry without a template is kept in its place and shown as "-", so the two
             // results read plank*6 and then -*2.
             EXPECT_EQ(VantrelTest::DumpEntries(mill->ResultItems()), "[plank*6;-*2;]");
             EXPECT_TRUE(mill->OnNotify);
             EXPECT_TRUE(mill->OnProduced);
         }});
    // The J in these raw strings is needed: a size such as "(32,40)" holds a bracket followed by a
    // quote, which would end a plain raw string early. Setting sizes also makes VisualItems an
    // object with the list under Items.
    cases.push_back(
        {"visual item sizes",
         InventoryWith(R"J(,"VisualItems":{"ImageLOD1Size":"(32,40)","ImageLOD2Size":"(256,256)",)J"
                       R"("Items":[{"DisplayName":"wood"}]})"),
         R"J("VisualItems":{"ImageLOD1Size":"(32,40)","ImageLOD2Size":"(256,256)","Items":[)J",
         [](F*, THost& AHost) {
             TVantrelInventoryVisualItemCollection* visuals = F::Bag(AHost)->VisualItems();
             // Size 0 is not in the form and stays at its default of 24 by 24, so setting the
             // other two must not disturb it.
             EXPECT_EQ(visuals->GetImageLODSize(0), (TPoint{24, 24}));
             EXPECT_EQ(visuals->GetImageLODSize(1), (TPoint{32, 40}));
             EXPECT_EQ(visuals->GetImageLODSize(2), (TPoint{256, 256}));
         }});
    // Data is set here but not looked at in the check, which also runs on the form read back: the
    // writer gives no "Data" key. NamesKeptElsewhereAreNotWrittenTwice tests its value.
    cases.push_back(
        {"item Name, Parameters and Data",
         InventoryWith(R"(,"ItemTemplates":[{"Id":"wood","Name":")" + EscapedMap("en-us", R"(\"Wood\")") +
                       R"(","Parameters":")" + EscapedMap("dry", "true") + R"(","Data":7}])"),
         R"("NameMap":")" + EscapedMap("en-us", R"(\"Wood\")") + R"(","ParameterMap":")" +
             EscapedMap("dry", "true") + "\"",
         [](F*, THost& AHost) {
             TVantrelInventoryItemTemplate* wood = F::Bag(AHost)->FindItemTemplate("wood");
             EXPECT_EQ(wood->GetCurrentName(), "Wood");
             EXPECT_EQ(wood->Parameters()["dry"], TValue(true));
         }});

    cases.push_back(
        {"skill group and skill Position, skill Data",
         SkillsWith(R"J(,"Groups":[{"Position":"(1.5,-2)","Skills":[{"Position":"(0.25,3)","Data":"sword"},)J"
                    R"({"Data":{"Class":"TPoint","FloatArrayValue":[3,-4]}}]}])"),
         R"J("Position":"(1.5,-2)")J", [](F*, THost& AHost) {
             TVantrelSkillGroup* group = F::Skills(AHost)->Groups()->Items(0);
             // 1.5, -2, 0.25 and 3 can be held exactly in a float, so comparing with EXPECT_EQ is
             // sound; a value like 0.1 would need care with its type.
             EXPECT_EQ(group->Position().X, 1.5f);
             EXPECT_EQ(group->Position().Y, -2.0f);
             // static_cast checks nothing at run time. It relies on the group's collection holding
             // TVantrelSkill objects.
             auto* sword = static_cast<TVantrelSkill*>(group->Skills()->Items(0));
             EXPECT_EQ(sword->Position().X, 0.25f);
             EXPECT_EQ(sword->Position().Y, 3.0f);
             EXPECT_EQ(sword->Data(), TValue(std::string("sword")));
             auto* point = static_cast<TVantrelSkill*>(group->Skills()->Items(1));
             // A record is given by its class name and an array of numbers, X first, so [3,-4]
             // becomes the point 3, -4.
             EXPECT_EQ(point->Data().AsRecord<TPoint>("TPoint"), (TPoint{3, -4}));
         }});
    return cases;
}

TEST_F(GameplayForms, EveryPublishedNameReadsAndWritesBack) {
    for (const TPublishedNameCase& c : PublishedNameCases()) {
        SCOPED_TRACE(c.Name);
        const std::string form = Form(c.Children);
        TObjectPtr<THost> host;
        // A form that can't be read is reported with its text and the loop goes on, so one broken
        // name doesn't hide the others. The continue is needed because host holds nothing at that
        // point.
        try {
            host = Read(form);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message() << "\n" << form;
            continue;
        }
        c.Check(this, *host);
        const std::string written = WriteComponentText(host.get());
        EXPECT_NE(written.find(c.Written), std::string::npos) << written;
        // What was written reads back to the same values and the same text.
        TObjectPtr<THost> again = Read(written);
        c.Check(this, *again);
        // Compares the whole text and not just the expected piece, so a second write must change
        // nothing anywhere. The first text may differ from the form in the case, since defaults
        // are filled in and maps move to their own keys.
        EXPECT_EQ(WriteComponentText(again.get()), written);
    }
}

TEST_F(GameplayForms, NamesKeptElsewhereAreNotWrittenTwice) {
    TObjectPtr<THost> host = Read(Form(InventoryWith(
        R"(,"ItemTemplates":[{"Id":"wood","Data":7,"Parameters":")" + EscapedMap("dry", "true") + "\"}]")));
    EXPECT_EQ(Bag(*host)->FindItemTemplate("wood")->Data(), TValue(7));
    const std::string written = WriteComponentText(host.get());
    // The closing quote keeps "Parameters" and "Data" from matching ParameterMap and DataMap. Name
    // is searched together with the opening of a map, because the plain "Name":"Bag" of a
    // component has to be there.
    for (const char* key : {"\"Data\"", "\"Parameters\"", "\"Name\":\"{", "\"Text\""})
        EXPECT_EQ(written.find(key), std::string::npos) << key << " in " << written;
    // A form holding nothing of the new names writes none of them.
    TObjectPtr<THost> plain =
        Read(Form(DialogueSystemWith("") + "," + InventoryWith(R"(,"VisualItems":[{"DisplayName":"wood"}])") +
                  "," + SkillsWith(R"(,"Groups":[{"Skills":[{}]}])")));
    const std::string text = WriteComponentText(plain.get());
    // VisualItems is barred just in its object form. The inventory does hold a visual item, but
    // with default sizes the list is written as a plain array.
    for (const char* key : {"\"Variables\"", "\"ImageLOD0Size\"", "\"Position\"", "\"Data\"",
                            "\"Dependency\"", "\"VisualItems\":{"})
        EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << text;
}

TEST_F(GameplayForms, DialogueEventsFireOnTheFormsHandlers) {
    TObjectPtr<THost> host = Read(Form(DialogueSystemWith(
        R"(,"OnStartDialogue":"StartDialogue","OnBeginDialogueItem":"BeginItem","OnEndDialogueItem":"EndItem",)"
        R"("OnPauseDialogue":"PauseDialogue","OnStopDialogue":"StopDialogue","OnBeginDialogueItemEvent":"BeginItemEvent",)"
        R"("Dialogues":[{"Ident":"d1","Items":[{"Ident":"hello","Kind":"Question","Events":[{"Ident":"wave",)"
        R"("Kind":"Misc","Trigger":"OnBegin"}]}]}])")));
    TVantrelDialogue* dialogue = FirstDialogue(*host);
    dialogue->Start();
    dialogue->StartItem(FirstItem(*host));
    dialogue->Pause();
    // The dialogue is stopped while paused and its item is still open, so the item ends first and
    // the dialogue stops after it.
    dialogue->Stop();
    // The event "wave" has the trigger OnBegin and so follows the begin of its item. No end of it
    // is logged, as this form binds no handler to OnEndDialogueItemEvent.
    EXPECT_EQ(host->Log, (std::vector<std::string>{"start d1 with 1", "begin item hello", "begin event wave",
                                                   "pause d1", "end item hello", "stop d1"}));
}

TEST_F(GameplayForms, InventoryAndManufacturerEventsFireOnTheFormsHandlers) {
    TObjectPtr<THost> host = Read(Form(InventoryWith(
        R"(,"OnItemNotify":"ItemNotify","OnAddManufacturing":"AddManufacturing",)"
        R"("ItemTemplates":[{"Id":"wood"},{"Id":"plank"}],)"
        R"("Manufacturers":[{"Id":"mill","TimeNeeded":0,"Ingredients":[{"Template":"wood","Quantity":1}],)"
        R"("ResultItems":[{"Template":"plank","Quantity":1}],"OnNotify":"ManufacturerNotify","OnProduced":"Produced"}])")));
    TVantrelInventory* bag = Bag(*host);
    TVantrelInventoryCollectable* wood = bag->Collect("wood");
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(host->Log, (std::vector<std::string>{"item wood added"}));
    // Drops the entry made by Collect, so the comparison after Start holds just what came later.
    host->Log.clear();
    TVantrelInventoryManufacturer* mill = bag->FindManufacturer("mill");
    ASSERT_TRUE(mill->Verify({wood}));
    ASSERT_NE(mill->Start({wood}), nullptr);
    // With "TimeNeeded":0 the process is through before Start returns, so no clock has to be run.
    // Wood is taken before the plank is added, completion is reported before the product, and no
    // mntStarted appears.
    EXPECT_EQ(host->Log, (std::vector<std::string>{"manufacturing", "item wood changed", "item plank added",
                                                   "mill mntCompleted", "mill produced"}));
    // The last notifications (the process aborted as its manufacturer goes) reach a whole host.
    Free(bag);
}

TEST_F(GameplayForms, DialogueVariablesFollowTheFormsComponents) {
    // Named before the component is read, and a name the form does not hold: bound once loaded,
    // the unknown one kept and written back.
    TObjectPtr<THost> host =
        Read(Form(DialogueSystemWith(R"(,"Variables":{"lamp":"Lamp1","ghost":"Ghost"})") +
                  R"(,{"Class":"TGameplayFormLamp","Name":"Lamp1"})"));
    TVantrelDialogueSystem* talk = Talk(*host);
    EXPECT_EQ(talk->GetVariable("lamp"), host->FindComponent("Lamp1"));
    EXPECT_EQ(talk->GetVariable("ghost"), nullptr);
    // The names come back sorted, ghost before lamp, although the form lists lamp first.
    EXPECT_NE(WriteComponentText(host.get()).find(R"("Variables":{"ghost":"Ghost","lamp":"Lamp1"})"),
              std::string::npos);
    // A host object that is no named component is not part of the form.
    TObjectPtr<TObject> loose(Create<TObject>());
    // The system is handed a plain pointer, and loose goes on holding the object, which is still
    // compared at the end of the test.
    talk->AddVariable("loose", loose.get());
    EXPECT_EQ(WriteComponentText(host.get()).find("loose"), std::string::npos);
    // A component freed while named loses its variable instead of leaving it dangling, also in a
    // copy of the system and in variables handed over whole.
    TObjectPtr<TVantrelDialogueSystem> copy(talk->Clone(nullptr));
    TObjectPtr<TVantrelDialogueSystem> handed(Create<TVantrelDialogueSystem>(nullptr));
    handed->SetVariables(talk->Variables());
    // Both systems must be seen to hold the lamp before it is freed. Otherwise the null found
    // afterwards would prove nothing.
    ASSERT_EQ(copy->GetVariable("lamp"), host->FindComponent("Lamp1"));
    ASSERT_EQ(handed->GetVariable("lamp"), host->FindComponent("Lamp1"));
    Free(host->FindComponent("Lamp1"));
    for (TVantrelDialogueSystem* system : {talk, copy.get(), handed.get()}) {
        EXPECT_EQ(system->GetVariable("lamp"), nullptr);
        // Freeing the lamp may take away just the lamp's own variable; the loose object is alive
        // and stays named in all three systems.
        EXPECT_EQ(system->GetVariable("loose"), loose.get());
    }
}

TEST_F(GameplayForms, BadValuesFailTheReadNamingThePlace) {
    struct TBadCase {
        std::string Children;
        // Looked for inside the message, so the place or the handler's name is fixed while the
        // wording of the reason after it stays free.
        const char* Message;
    };
    // StopDialogue and Produced are registered, yet count as not found, because their parameters
    // don't fit the event. A size takes two whole numbers, so "(1,2,3)" and "(1.5,2)" fail
    // although a skill's position may have fractions. 1e39 is beyond the largest float, about
    // 3.4e38. Indices in the places count from 0.
    const TBadCase cases[] = {
        {DialogueSystemWith(R"(,"Variables":["Lamp1"])"), "Error reading Talk.Variables: "},
        {DialogueSystemWith(R"(,"Variables":{"lamp":3})"), "Error reading Talk.Variables: "},
        {DialogueSystemWith(R"(,"OnStartDialogue":"StopDialogue")"), "Method StopDialogue not found"},
        {InventoryWith(R"(,"ItemTemplates":[{"Id":"a","Dependency":[{"Template":3}]}])"),
         "Error reading Bag.ItemTemplates[0].Dependency: "},
        {InventoryWith(R"(,"ItemTemplates":[{"Id":"a","Dependency":{"Template":"b"}}])"),
         "Error reading Bag.ItemTemplates[0].Dependency: "},
        {InventoryWith(R"(,"Manufacturers":[{"Id":"m","Ingredients":[{"Template":"b","Count":2}]}])"),
         "Error reading Bag.Manufacturers[0].Ingredients: "},
        {InventoryWith(R"(,"Manufacturers":[{"Id":"m","OnNotify":"Produced"}])"),
         "Method Produced not found"},
        {InventoryWith(R"J(,"VisualItems":{"ImageLOD1Size":"(1,2,3)"})J"),
         "Error reading Bag.VisualItems.ImageLOD1Size: "},
        {InventoryWith(R"J(,"VisualItems":{"ImageLOD1Size":"(1.5,2)"})J"),
         "Error reading Bag.VisualItems.ImageLOD1Size: "},
        {SkillsWith(R"J(,"Groups":[{"Position":"(1,abc)"}])J"), "Error reading Skills.Groups[0].Position: "},
        {SkillsWith(R"J(,"Groups":[{"Position":"(1e39,0)"}])J"), "Error reading Skills.Groups[0].Position: "},
        {SkillsWith(R"(,"Groups":[{"Skills":[{"Data":{"Class":"TPoint","FloatArrayValue":["x",1]}}]}])"),
         "Error reading Skills.Groups[0].Skills[0].Data: "},
    };
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.Children);
        // Created here and not through Read, because the host must outlive the failed read for the
        // count below.
        TObjectPtr<THost> host(Create<THost>(nullptr));
        try {
            ReadComponentText(Form(c.Children), host.get());
            ADD_FAILURE() << "read without error";
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
        }
        EXPECT_EQ(host->ComponentCount(), 0) << "nothing of the failed read stays";
    }
}

// Forms as the engine wrote them before the names above were published: the maps under their
// defined properties, the collections as plain arrays.
TEST_F(GameplayForms, FormsWrittenBeforeKeepReading) {
    // Language 2 on the dialogue system goes with the de-de text and language 0 on the inventory
    // with the en-us name, so the checks below also show that the language is read.
    const std::string earlier = Form(
        R"({"Class":"TVantrelDialogueSystem","Name":"Talk","Id":"talk","Language":2,"Dialogues":[{"Ident":"d1",)"
        R"J("Position":"(1.5,-2)","ParameterMap":")J" +
        EscapedMap("mood", R"(\"calm\")") +
        R"J(","Items":[{"Ident":"i1","Position":"(0,0)","ParameterMap":"{\"Values\":[]}",)J"
        R"("TextMap":")" +
        EscapedMap("de-de", R"(\"Hallo\")") +
        R"J(","Events":[{"Ident":"e1","Position":"(0,0)",)J"
        R"("ParameterMap":"{\"Values\":[]}","DataMap":")" +
        EscapedMap("*", R"(\"wave\")") +
        R"("}]}]}]},)"
        R"({"Class":"TVantrelInventory","Name":"Bag","ItemTemplates":[{"Id":"wood","NameMap":")" +
        EscapedMap("en-us", R"(\"Wood\")") + R"(","ParameterMap":")" + EscapedMap("dry", "true") +
        R"("}],"VisualItems":[{"DisplayName":"wood","ImageLOD0":"wood24.png"}],"Language":0})");
    TObjectPtr<THost> host = Read(earlier);
    TVantrelDialogue* dialogue = FirstDialogue(*host);
    EXPECT_EQ(dialogue->Position().X, 1.5f);
    EXPECT_EQ(dialogue->GetParameter("mood"), TValue(std::string("calm")));
    EXPECT_EQ(FirstItem(*host)->GetCurrentText(), "Hallo");
    // Data stored under "*" is found with language 2 as well, with no entry for that language.
    EXPECT_EQ(FirstItem(*host)->Events()->Items(0)->GetCurrentData(), "wave");
    TVantrelInventoryItemTemplate* wood = Bag(*host)->FindItemTemplate("wood");
    EXPECT_EQ(wood->GetCurrentName(), "Wood");
    EXPECT_EQ(wood->Parameters()["dry"], TValue(true));
    EXPECT_EQ(Bag(*host)->VisualItems()->Items(0)->ImageLOD0(), "wood24.png");
    // The earlier form has no sizes, so the default of 128 by 128 applies.
    EXPECT_EQ(Bag(*host)->VisualItems()->GetImageLODSize(2), (TPoint{128, 128}));
    // Written again, the maps stay under the same keys.
    const std::string written = WriteComponentText(host.get());
    // The bracket after VisualItems matters: with default sizes the list must stay a plain array,
    // as in the form that was read, and not turn into an object.
    for (const char* key :
         {"\"ParameterMap\"", "\"TextMap\"", "\"DataMap\"", "\"NameMap\"", "\"VisualItems\":["})
        EXPECT_NE(written.find(key), std::string::npos) << key << " in " << written;
}

} // namespace
