// Events stored in form files by the name of the root's handler, and bound by that name when read.
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

// The component that carries the events. The two have different signatures, so a handler that fits
// one cannot be bound to the other.
class TPanel : public TComponent {
    PLATFORM_CLASS(TPanel, TComponent)
public:
    using TComponent::TComponent;
    TNotifyEvent OnPing;
    TEvent<void(TObject*, int)> OnCount;
};

// The root whose methods serve as handlers. Each log entry starts with the host's own name, read
// at the time of the call.
class THost : public TComponent {
    PLATFORM_CLASS(THost, TComponent)
public:
    using TComponent::TComponent;
    std::vector<std::string> Log;
    // The cast is unchecked, so the sender must be a TComponent; the tests pass the panel itself.
    void Pinged(TObject* ASender) {
        Log.push_back(Name() + " pinged by " + static_cast<TComponent*>(ASender)->Name());
    }
    void Counted(TObject*, int ACount) { Log.push_back(Name() + " counted " + std::to_string(ACount)); }
    // Has the same signature as Pinged but is never registered, so an event bound to it has no
    // name that could be stored.
    void Unlisted(TObject*) {}
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TPanel, "Tests.FormEvents") {}
PLATFORM_IMPLEMENT_CLASS(THost, "Tests.FormEvents") {}

namespace {

class FormEvents : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The reader needs the classes to create a
    // panel from its "Class" text, and events and handlers are matched by the names given here, so
    // these must equal the ones in the form texts below.
    static void SetUpTestSuite() {
        RegisterClasses({TPanel::StaticClass(), THost::StaticClass()});
        RegisterFormEvent("OnPing", &TPanel::OnPing);
        RegisterFormEvent("OnCount", &TPanel::OnCount);
        RegisterFormHandler("Pinged", &THost::Pinged);
        RegisterFormHandler("Counted", &THost::Counted);
    }

    // A host named AName with panels "A" (both events on the host's handlers) and "B" (an event
    // bound to a method no handler lists, one bound to a lambda).
    static TObjectPtr<THost> MakeHost(const std::string& AName) {
        // The caller holds the host through the returned pointer; the panels are created with the
        // host as their owner, so plain pointers to them are enough here.
        TObjectPtr<THost> host(Create<THost>(nullptr));
        host->SetName(AName);
        auto* a = Create<TPanel>(host.get());
        a->SetName("A");
        a->OnPing = TNotifyEvent(host.get(), &THost::Pinged);
        a->OnCount = TEvent<void(TObject*, int)>(host.get(), &THost::Counted);
        auto* b = Create<TPanel>(host.get());
        b->SetName("B");
        b->OnPing = TNotifyEvent(host.get(), &THost::Unlisted);
        // A lambda is no method of the root, so there is no handler name to write for it.
        b->OnCount = [](TObject*, int) {};
        return host;
    }
};

} // namespace

TEST_F(FormEvents, HandlersAreStoredByNameAndBoundToTheRootThatReadsThem) {
    TObjectPtr<THost> source = MakeHost("Source");
    const std::string text = WriteComponentText(source.get());
    EXPECT_NE(text.find(R"("OnPing":"Pinged")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("OnCount":"Counted")"), std::string::npos) << text;
    EXPECT_EQ(text.find("Unlisted"), std::string::npos) << "only the root's listed handlers are stored";

    // Starts without a name and takes "Source" from the text, which is why its log below speaks of
    // "Source".
    TObjectPtr<THost> copy(Create<THost>(nullptr));
    ReadComponentText(text, copy.get());
    auto* a = dynamic_cast<TPanel*>(copy->FindComponent("A"));
    auto* b = dynamic_cast<TPanel*>(copy->FindComponent("B"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(a->OnPing);
    a->OnPing(a);
    a->OnCount(a, 3);
    EXPECT_EQ(copy->Log, (std::vector<std::string>{"Source pinged by A", "Source counted 3"}))
        << "bound to the reading root (which took the stored name)";
    // Both hosts are called "Source" by now, so the names in the log cannot tell them apart; the
    // empty log of the first one shows that the calls went to the copy.
    EXPECT_TRUE(source->Log.empty());
    // The text holds nothing for these two events, and reading it leaves them unbound without an
    // error.
    EXPECT_FALSE(b->OnPing);
    EXPECT_FALSE(b->OnCount);
    // Writing the copy gives the same text: B's events are unbound now and were unnameable before,
    // and both cases are left out.
    EXPECT_EQ(WriteComponentText(copy.get()), text);
}

TEST_F(FormEvents, AnUnknownOrMismatchedHandlerFailsTheRead) {
    // In turn: a name nobody registered, a registered handler whose extra int does not fit OnPing,
    // and a number where a name belongs.
    const char* cases[] = {
        R"({"Class":"THost","Children":[{"Class":"TPanel","Name":"A","OnPing":"Missing"}]})",
        R"({"Class":"THost","Children":[{"Class":"TPanel","Name":"A","OnPing":"Counted"}]})",
        R"({"Class":"THost","Children":[{"Class":"TPanel","Name":"A","OnPing":7}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // A fresh host for each text, so that a panel left by one failed read could not be taken
        // for the result of the next.
        TObjectPtr<THost> host(Create<THost>(nullptr));
        EXPECT_THROW(ReadComponentText(text, host.get()), EReadError);
        EXPECT_EQ(host->FindComponent("A"), nullptr) << "nothing of the failed read stays";
    }
    TObjectPtr<THost> host(Create<THost>(nullptr));
    // Null, unlike the number 7 above, is a valid value and means an unbound event.
    ReadComponentText(R"({"Class":"THost","Children":[{"Class":"TPanel","Name":"A","OnPing":null}]})",
                      host.get());
    EXPECT_FALSE(dynamic_cast<TPanel*>(host->FindComponent("A"))->OnPing);
}

// A game's form read without the game (the scene tool): the file's root class stands in for the
// root read into, handlers the root does not offer are kept by name and the events left unbound,
// and a writer given the same record writes the file back as it was.
TEST_F(FormEvents, AForeignFormKeepsItsRootClassAndUnknownHandlersByName) {
    // Written compactly and in the writer's own member order, because the text written back is
    // compared with it character for character. TGameHost, GameCounted and GamePinged are not
    // registered by this suite.
    const std::string text = R"({"Class":"TGameHost","Name":"Game","Children":[)"
                             R"({"Class":"TPanel","Name":"A","OnPing":"Pinged","OnCount":"GameCounted"},)"
                             R"({"Class":"TPanel","Name":"B","OnPing":"GamePinged"}]})";
    TObjectPtr<THost> host(Create<THost>(nullptr));
    TForeignForm foreign;
    TReader reader;
    reader.SetForeignForm(&foreign);
    reader.ReadRootComponent(*ParseFormText(text), host.get());
    EXPECT_EQ(foreign.RootClass, "TGameHost");
    // Two entries, in the order of reading: A's OnPing names "Pinged", which THost offers, so it
    // is bound and not recorded. The path, component name and event, tells where each kept name
    // belongs.
    ASSERT_EQ(foreign.Handlers.size(), 2u);
    EXPECT_EQ(foreign.Handlers[0].Handler, "GameCounted");
    EXPECT_EQ(foreign.Handlers[0].Event, "OnCount");
    EXPECT_EQ(foreign.Handlers[0].Path, "A.OnCount");
    EXPECT_EQ(foreign.Handlers[1].Path, "B.OnPing");
    auto* a = dynamic_cast<TPanel*>(host->FindComponent("A"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->OnPing) << "a handler the root offers is bound";
    EXPECT_FALSE(a->OnCount);

    TWriter writer;
    writer.SetForeignForm(&foreign);
    // The host is really a THost with two unbound events; the class name and both handler names in
    // this text can come only from the record.
    EXPECT_EQ(writer.WriteRootComponent(host.get())->ToJSON(), text);
    // Without the record the writer writes the tree as it is.
    EXPECT_EQ(WriteComponentText(host.get()).find("TGameHost"), std::string::npos);
    EXPECT_EQ(WriteComponentText(host.get()).find("GameCounted"), std::string::npos);

    // Without a record the same file fails, on its class first.
    TObjectPtr<THost> plain(Create<THost>(nullptr));
    EXPECT_THROW(ReadComponentText(text, plain.get()), EReadError);
}

TEST(HandlerNames, AListIsReadAsAPersonWritesIt) {
    EXPECT_EQ(ParseHandlerNames("FormKeyDown,Timer1Timer"),
              (std::vector<std::string>{"FormKeyDown", "Timer1Timer"}));
    // Commas, spaces, tabs and line ends all separate names, in any mixture. The second "_a" is
    // dropped and the first keeps its place, while "a" counts as a different name.
    EXPECT_EQ(ParseHandlerNames(" _a , b2\r\n\tc,,a\n_a "), (std::vector<std::string>{"_a", "b2", "c", "a"}));
    EXPECT_TRUE(ParseHandlerNames("").empty());
    EXPECT_TRUE(ParseHandlerNames(" ,\n").empty());
    struct TCase {
        const char* Text;
        const char* Message;
    };
    // The position is where the bad name starts, not its bad character: two spaces put "1Timer" at
    // column 3, and "ok " puts the next name at column 4. Each unprintable or non-ASCII byte is
    // shown as one question mark, so a two-byte letter gives two.
    const TCase faults[] = {
        {"Form-KeyDown", "\"Form-KeyDown\" at line 1, column 1 is not a handler name"},
        {"a,\n  1Timer", "\"1Timer\" at line 2, column 3 is not a handler name"},
        {"ok Fo\x01o", "\"Fo?o\" at line 1, column 4 is not a handler name"},
        {"\xC3\xA9t\xC3\xA9", "\"??t??\" at line 1, column 1 is not a handler name"},
    };
    for (const TCase& fault : faults) {
        // Stays empty if nothing is thrown, so a bad name that gets accepted fails the comparison
        // too.
        std::string message;
        try {
            ParseHandlerNames(fault.Text);
        } catch (const EConvertError& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, fault.Message) << fault.Text;
    }
    // The name has 101 characters; the message quotes the first 40, the x and 39 dashes, followed
    // by three dots.
    const std::string longName = "x" + std::string(100, '-');
    try {
        ParseHandlerNames(longName);
        // Without this line an accepted name would pass unnoticed, since the only check sits in
        // the catch block.
        ADD_FAILURE() << "a long bad name was taken";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(),
                  "\"" + longName.substr(0, 40) + "...\" at line 1, column 1 is not a handler name");
    }
}
