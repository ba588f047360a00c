/*
 * Checks the dialogue objects in memory: lookup, character links, copying, playback state,
 * parameters and the form text. Most tests start from the sample system that the fixture builds
 * anew, so they can change or free its objects without affecting one another. Several of them
 * follow links between objects, which must lead to the right system after a copy and must be
 * dropped when their target is freed. Whole systems are compared through DumpSystem.
 */
#include "DialogueTestSupport.h"

#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <cfloat>

#include <regex>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::BuildSampleSystem;
using VantrelTest::DumpSystem;

namespace {

// GoogleTest creates a new fixture object for each test, so FSystem lives for one test and is
// freed with it. Greeting() searches by ident on every call, so it returns the first match even
// after a test has added a second "greeting".
struct DialogueModelTest : ::testing::Test {
    TObjectPtr<TVantrelDialogueSystem> FSystem{Create<TVantrelDialogueSystem>(nullptr)};
    void SetUp() override { BuildSampleSystem(*FSystem); }
    TVantrelDialogue* Greeting() const { return FSystem->FindDialogue("greeting"); }
};

TEST(DialogueTypes, TextsBothWays) {
    EXPECT_EQ(DialogueItemKindToString(TVantrelDialogueItemKind::Reference), "reference");
    // 9 and 77 lie outside the named values; the conversion falls back to a default text and does
    // not fail.
    EXPECT_EQ(DialogueItemKindToString(static_cast<TVantrelDialogueItemKind>(9)), "none");
    EXPECT_EQ(DialogueEventKindToString(TVantrelDialogueEventKind::ObjProperty), "property");
    EXPECT_EQ(DialogueEventKindToString(static_cast<TVantrelDialogueEventKind>(77)), "misc");
    EXPECT_EQ(DialogueEventTriggerToString(TVantrelDialogueEventTrigger::OnTimeout), "onTimeout");
    // Texts are matched without regard to case. An empty or unknown text gives None, Misc or
    // Undefined, depending on the type asked for.
    EXPECT_EQ(StringToDialogueItemKind("QUESTION"), TVantrelDialogueItemKind::Question);
    EXPECT_EQ(StringToDialogueItemKind(""), TVantrelDialogueItemKind::None);
    EXPECT_EQ(StringToDialogueEventKind("Redirect"), TVantrelDialogueEventKind::Redirect);
    EXPECT_EQ(StringToDialogueEventKind("sound"), TVantrelDialogueEventKind::Misc);
    EXPECT_EQ(StringToDialogueEventTrigger("onbegin"), TVantrelDialogueEventTrigger::OnBegin);
    EXPECT_EQ(StringToDialogueEventTrigger("onEnd"), TVantrelDialogueEventTrigger::OnEnd);
    EXPECT_EQ(StringToDialogueEventTrigger("later"), TVantrelDialogueEventTrigger::Undefined);
}

TEST_F(DialogueModelTest, NewObjectsGetRandomIdentifiersOfTheirClass) {
    TVantrelDialogue* dialogue = FSystem->Dialogues()->Add();
    // The ident is the class name, an underscore and a number of one to four digits. Just the form
    // is tested, because random numbers may repeat.
    const std::regex form("TVantrelDialogueItem_([0-9]{1,4})");
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(std::regex_match(dialogue->Items()->Add()->Ident(), form));
    EXPECT_TRUE(std::regex_match(dialogue->Ident(), std::regex("TVantrelDialogue_[0-9]{1,4}")));
    TObjectPtr<TVantrelDialogueSystem> fresh(Create<TVantrelDialogueSystem>(nullptr));
    EXPECT_TRUE(std::regex_match(fresh->Id(), std::regex("TVantrelDialogueSystem_[0-9]{1,4}")));
}

TEST_F(DialogueModelTest, FindItemSearchesTheWholeTreeAndFindItemIndexOnlyChildren) {
    TVantrelDialogue* dialogue = Greeting();
    TVantrelDialogueItem* back = dialogue->FindItem("back"); // hello > ask > yes > back
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDialogue(), dialogue);
    // GetParent gives the item directly above, while GetDialogue climbs through all the levels to
    // the top.
    EXPECT_EQ(back->GetParent(), dialogue->FindItem("yes"));
    EXPECT_EQ(dialogue->FindItem("missing"), nullptr);
    EXPECT_EQ(dialogue->FindItemIndex("hello"), 0);
    // "ask" lies one level below "hello", so the dialogue does not find it among its own children
    // and answers -1. Asked of "hello", the same search gives 0.
    EXPECT_EQ(dialogue->FindItemIndex("ask"), -1);
    EXPECT_EQ(dialogue->FindItem("hello")->FindItemIndex("ask"), 0);
    EXPECT_EQ(dialogue->FindItem("ask")->GetAvailableItems().size(), 1u); // "no" is disabled
    EXPECT_EQ(back->DialogueSystem(), FSystem.get());
    EXPECT_EQ(dialogue->FindItem("hello")->FindEventById("light")->DialogueItem(),
              dialogue->FindItem("hello"));
}

TEST_F(DialogueModelTest, CharactersResolveByIdThenByNameAndNameTheItem) {
    TVantrelDialogue* dialogue = Greeting();
    EXPECT_EQ(dialogue->FindCharacterById("keeper")->Name(), "Innkeeper");
    EXPECT_EQ(dialogue->FindCharacterByName("Traveller")->Ident(), "guest");
    // "guest" is an id. The search by name does not fall back to ids.
    EXPECT_EQ(dialogue->FindCharacterByName("guest"), nullptr);

    TVantrelDialogueItem* hello = dialogue->FindItem("hello");
    TVantrelDialogueItem* ask = dialogue->FindItem("ask");
    EXPECT_EQ(hello->GetCharacterRef(), dialogue->FindCharacterById("keeper"));
    EXPECT_EQ(ask->GetCharacterRef(), dialogue->FindCharacterById("guest")); // named by its name
    // An item without a name of its own shows its character's name. "yes" has its own, and "back"
    // ends up with the class name.
    EXPECT_EQ(ask->DisplayName(), "Traveller");
    EXPECT_EQ(dialogue->FindItem("yes")->DisplayName(), "Yes, a \"room\" <now> & then");
    EXPECT_EQ(dialogue->FindItem("back")->DisplayName(), "TVantrelDialogueItem");

    // Setting the reference also rewrites the text that names the character, and it stores the id
    // "keeper", not the name "Innkeeper". A null reference empties that text.
    ask->SetCharacterRef(dialogue->FindCharacterById("keeper"));
    EXPECT_EQ(ask->GetCharacter(), "keeper");
    ask->SetCharacterRef(nullptr);
    EXPECT_EQ(ask->GetCharacter(), "");
    EXPECT_EQ(ask->GetCharacterRef(), nullptr);
}

TEST_F(DialogueModelTest, ACharacterThatDiesIsForgottenByEveryItem) {
    TVantrelDialogue* dialogue = Greeting();
    TVantrelDialogueItem* ask = dialogue->FindItem("ask");
    // Resolving the character first matters: it makes sure the item holds a link that can go stale
    // when the character is freed.
    ASSERT_NE(ask->GetCharacterRef(), nullptr);
    Free(dialogue->FindCharacterById("guest"));
    // The cached pointer is read directly, so no new lookup can hide a stale one. The text naming
    // the character is emptied as well, while "hello", which names another character, keeps its
    // own.
    EXPECT_EQ(ask->CachedCharacterRef(), nullptr);
    EXPECT_EQ(ask->GetCharacter(), "");
    EXPECT_EQ(dialogue->FindItem("hello")->GetCharacter(), "keeper");
}

TEST_F(DialogueModelTest, CloneAndAssignCopyEverything) {
    // Cloned without an owner, the copy belongs to the pointer alone and shares no dialogue with
    // FSystem.
    TObjectPtr<TVantrelDialogueSystem> copy(FSystem->Clone(nullptr));
    EXPECT_EQ(DumpSystem(*copy), DumpSystem(*FSystem));
    EXPECT_NE(copy->FindDialogue("greeting"), Greeting());
    // The copy's items name characters of the copy.
    EXPECT_EQ(copy->FindDialogue("greeting")->FindItem("ask")->GetCharacterRef(),
              copy->FindDialogue("greeting")->FindCharacterById("guest"));

    TObjectPtr<TVantrelDialogueSystem> assigned(Create<TVantrelDialogueSystem>(nullptr));
    assigned->Assign(FSystem.get());
    EXPECT_EQ(DumpSystem(*assigned), DumpSystem(*FSystem));
    // Assigning appends: a second time gives two copies of every dialogue.
    assigned->Assign(FSystem.get());
    EXPECT_EQ(assigned->Dialogues()->Count(), 4);

    // Cloning into the system's own collection keeps the ident, so two dialogues there are now
    // called "greeting".
    TVantrelDialogue* dialogue = Greeting()->Clone(FSystem->Dialogues());
    EXPECT_EQ(dialogue->Ident(), "greeting");
    EXPECT_EQ(dialogue->CurrentItem(), nullptr);
    EXPECT_FALSE(dialogue->Started());
}

TEST_F(DialogueModelTest, ObjectsGoOnlyIntoCollectionsOfTheirKind) {
    // The first two cases put an object into a collection of the wrong class. The last two ask a
    // collection without an owner for its dialogue and its system, which it can find only by going
    // up through owners.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { Create<TVantrelDialogueItem>(FSystem->Dialogues()); },
         "invalid collection type - TVantrelDialogueCustomCollection expected, but "
         "TVantrelDialogueCollection found"},
        {[&] {
             TOwnedCollection plain(nullptr, TVantrelDialogue::StaticClass());
             plain.Add();
         },
         "invalid collection type - TVantrelDialogueSystemCollection expected, but TOwnedCollection found"},
        {[&] {
             TVantrelDialogueItemCollection stray(nullptr);
             stray.GetDialogue();
         },
         "invalid owner of TVantrelDialogueItem - GetDialogue() failed"},
        {[&] {
             TVantrelDialogueItemCollection stray(nullptr);
             stray.GetDialogueSystem();
         },
         "invalid owner of TVantrelDialogueItem - GetDialogueSystem() failed"},
    };
    for (const auto& [action, message] : cases) {
        try {
            action();
            ADD_FAILURE() << "no error for: " << message;
        } catch (const Exception& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    // The refused item must not stay behind in the collection it was created for, so the sample
    // still has its two dialogues.
    EXPECT_EQ(FSystem->Dialogues()->Count(), 2);
}

TEST(DialoguePosition, FormTextBothWays) {
    struct TCase {
        const char* Text;
        float X, Y;
    };
    // X is read and stored before Y. "(1.5,abc)" therefore changes X and leaves Y at 7, while
    // "(abc,3)" stops at X and leaves both, although 3 is a number. The XML form differs: there
    // "abc;2" still sets Y.
    const TCase cases[] = {
        {"(1.5,-2)", 1.5f, -2},      {"(1.5,abc)", 1.5f, 7}, {"(abc,3)", 9, 7}, {"", 9, 7},
        {"(0.25,1E3)", 0.25f, 1000},
    };
    for (const TCase& c : cases) {
        // 9 and 7 mark a coordinate that was not written.
        TPointF position{9, 7};
        DialoguePositionFromText(c.Text, position);
        EXPECT_FLOAT_EQ(position.X, c.X) << c.Text;
        EXPECT_FLOAT_EQ(position.Y, c.Y) << c.Text;
    }
    // A coordinate a Single cannot hold would not write back.
    for (const char* text : {"(1e39,0)", "(0,-3.4028236e38)", "(INF,0)", "(0,NAN)"}) {
        TPointF position{9, 7};
        EXPECT_THROW(DialoguePositionFromText(text, position), EConvertError) << text;
    }
    TPointF largest;
    // 3.4028235e38 rounds to the largest Single and is accepted. 3.4028236e38, refused above, is
    // already past the point where rounding would lead back to it.
    DialoguePositionFromText("(3.4028235e38,0)", largest);
    EXPECT_EQ(largest.X, FLT_MAX);
    EXPECT_EQ(DialoguePositionToText({1.5f, -2}), "(1.5,-2)");
    // 0.1 has no exact Single value. The text shows the stored value to 15 significant digits, not
    // the shorter 0.1.
    EXPECT_EQ(DialoguePositionToText({0.1f, 0}), "(0.100000001490116,0)");
}

TEST_F(DialogueModelTest, FormFileRoundTripKeepsEveryObject) {
    Greeting()->AddParameter("mood", TValue(std::string("calm")));
    const std::string text = WriteComponentText(FSystem.get());
    // Looks for the property names in the text itself, because the round trip below would also
    // pass if writing and reading agreed on different names.
    EXPECT_NE(text.find("\"Position\""), std::string::npos);
    EXPECT_NE(text.find("\"TextMap\""), std::string::npos);
    EXPECT_NE(text.find("\"DataMap\""), std::string::npos);
    EXPECT_NE(text.find("\"ParameterMap\""), std::string::npos);
    TObjectPtr<TVantrelDialogueSystem> read(Create<TVantrelDialogueSystem>(nullptr));
    ReadComponentText(text, read.get());
    EXPECT_EQ(DumpSystem(*read), DumpSystem(*FSystem));
}

TEST_F(DialogueModelTest, DestroyedItemsLeaveNoReferenceInTheirDialogue) {
    TVantrelDialogue* dialogue = Greeting();
    // The order counts: the dialogue is started, then an item, and Pause then puts that item on
    // the paused list. The dialogue now refers to "hello" in two places, and freeing the item must
    // clear both.
    dialogue->Start();
    dialogue->StartItem(dialogue->FindItem("hello"));
    ASSERT_EQ(dialogue->CurrentItem(), dialogue->FindItem("hello"));
    dialogue->Pause();
    ASSERT_EQ(dialogue->PausedItems().size(), 1u);
    Free(dialogue->FindItem("hello"));
    EXPECT_EQ(dialogue->CurrentItem(), nullptr);
    EXPECT_TRUE(dialogue->PausedItems().empty());
    dialogue->Pause(); // resumes with nothing held
    dialogue->Stop();
    EXPECT_FALSE(dialogue->Started());
}

TEST_F(DialogueModelTest, ParametersVariablesAndClearing) {
    TVantrelDialogueItem* ask = Greeting()->FindItem("ask");
    ask->AddParameter("urgent", TValue(false));
    // A stored false is a value of its own and differs from the empty value that a missing
    // parameter gives.
    EXPECT_EQ(ask->GetParameter("urgent"), TValue(false));
    ask->RemoveParameter("urgent");
    EXPECT_TRUE(ask->GetParameter("urgent").IsEmpty());

    // The test owns the lamp. The system just refers to it under a name, and removing the variable
    // leaves the component alive.
    TObjectPtr<TComponent> lamp(Create<TComponent>(nullptr));
    FSystem->AddVariable("lamp", lamp.get());
    EXPECT_EQ(FSystem->GetVariable("lamp"), lamp.get());
    FSystem->RemoveVariable("lamp");
    EXPECT_EQ(FSystem->GetVariable("lamp"), nullptr);
    // Added again so that ClearAll has a variable to remove.
    FSystem->AddVariable("lamp", lamp.get());
    FSystem->ClearAll();
    // ClearAll empties the id too and does not draw a new random one.
    EXPECT_EQ(FSystem->Id(), "");
    EXPECT_EQ(FSystem->Dialogues()->Count(), 0);
    EXPECT_EQ(FSystem->Variables().Count(), 0);
}

} // namespace
