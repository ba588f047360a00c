/*
 * Drives a dialogue step by step and compares the order of the notifications it sends with
 * expected lists. The fixture's handlers turn each notification into one short line in a shared
 * trace, while a manual clock moves time forward, so time-outs happen at exact moments without
 * waiting. One large test runs a table of scenarios on a single fixture and clears the dialogue
 * between them. The smaller tests check the effects of events on a lamp object, the log lines of
 * failed actions, redirect loops, refused items, language choice and the release of timers. In the
 * tests, items are added first and the dialogue is started afterwards, because an empty dialogue
 * does not start.
 */
#include "DialogueTestSupport.h"
#include "ManualClock.h"

#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Platform;
using namespace Vantrel;

namespace {

// A host object that property and method events act on. "Grow" exists but is not registered,
// so dialogue data cannot reach it.
class TLamp : public TComponent {
    PLATFORM_CLASS(TLamp, TComponent)
public:
    using TComponent::TComponent;
    double Brightness() const { return FBrightness; }
    void SetBrightness(double AValue) {
        // FailingActionsAreLogged relies on this exception and finds its text at the end of the
        // log line. It is thrown before the assignment, so a refused value leaves the old
        // brightness in place.
        if (AValue < 0)
            throw EArgumentOutOfRangeException("brightness below zero");
        FBrightness = AValue;
    }
    // Only records the call and leaves FBrightness alone, so a test can tell a method event from a
    // property event. The arguments "Brightness" and 0.5 give "Brightness=0.5;".
    void SetBy(std::string AName, double AValue) { FCalls += AName + "=" + FloatToStr(AValue) + ";"; }
    void Grow(std::string, double) { FCalls += "grown;"; }
    // Starts at 1, a value that no event in the tests writes, so a check for 1 shows that failed
    // writes changed nothing.
    double FBrightness = 1;
    std::string FCalls;
};

} // namespace

// Dialogue data reaches the lamp by the names given here: "Brightness" is used as a parameter name
// of a property event, "SetBy" as the data of a method event.
PLATFORM_IMPLEMENT_CLASS(TLamp, "Tests.Dialogue") {
    c.Property("Brightness", &TLamp::Brightness, &TLamp::SetBrightness);
    c.Method("SetBy", &TLamp::SetBy);
}

namespace {

// Members are destroyed in reverse order of declaration, so the clock declared first exists before
// the system is created and outlives it.
struct DialogueRun : ::testing::Test {
    VantrelTest::TManualClock FClock;
    TObjectPtr<TVantrelDialogueSystem> FSystem{Create<TVantrelDialogueSystem>(nullptr)};
    // Set in SetUp to a dialogue held in FSystem's collection; the test that frees FSystem does
    // not touch it afterwards.
    TVantrelDialogue* FDialogue = nullptr;
    TObjectPtr<TLamp> FLamp{Create<TLamp>(nullptr)};
    std::vector<std::string> FTrace;

    // Joins the idents with commas, as in "target,r,lost". An empty array gives an empty string,
    // which the trace shows as "[]".
    static std::string Ids(const TVantrelDialogueItemArray& AItems) {
        std::string out;
        for (TVantrelDialogueItem* item : AItems)
            out += (out.empty() ? "" : ",") + item->Ident();
        return out;
    }
    // Turns a null item into "nil", so a skip that leads nowhere reads "skipped z>nil".
    static std::string Id(const TVantrelDialogueCustomItem* AItem) { return AItem ? AItem->Ident() : "nil"; }

    // Runs before each test on a new fixture. The handlers only append to FTrace, so the trace
    // keeps the order in which the system calls them.
    void SetUp() override {
        FDialogue = FSystem->Dialogues()->Add();
        FDialogue->SetIdent("d");
        TVantrelDialogueSystem& s = *FSystem;
        // The bool parameter is left untouched, so the event's action still runs; setting it to
        // true would suppress the action.
        s.OnBeginDialogueItemEvent = [this](TVantrelDialogueItemEvent* AEvent, TObject* AScope, bool&) {
            // Items and events are written by ident, other objects by class name. An event with
            // the scope "lamp" therefore reads "scope TLamp", and one with an empty scope names
            // itself.
            const auto* scope = dynamic_cast<const TVantrelDialogueCustomItem*>(AScope);
            FTrace.push_back("event " + AEvent->Ident() + " scope " +
                             (scope    ? scope->Ident()
                              : AScope ? AScope->ClassName()
                                       : "nil"));
        };
        s.OnEndDialogueItemEvent = [this](TVantrelDialogueItemEvent* AEvent, TObject* AScope) {
            // Adds " scoped" only for a scope that is not null. The expected traces hold plain
            // "end-event" lines, so they also check that null is passed there.
            FTrace.push_back("end-event " + AEvent->Ident() + (AScope ? " scoped" : ""));
        };
        s.OnBeginDialogueItem = [this](TVantrelDialogueItem* AItem, const TVantrelDialogueItemArray& AItems) {
            FTrace.push_back("begin " + AItem->Ident() + " [" + Ids(AItems) + "]");
        };
        s.OnEndDialogueItem = [this](TVantrelDialogueItem* AItem) {
            FTrace.push_back("end " + AItem->Ident());
        };
        s.OnStartDialogue = [this](TVantrelDialogue* ADialogue, const TVantrelDialogueItemArray& AItems) {
            FTrace.push_back("start " + ADialogue->Ident() + " [" + Ids(AItems) + "]");
        };
        s.OnStopDialogue = [this](TVantrelDialogue* ADialogue) {
            FTrace.push_back("stop " + ADialogue->Ident());
        };
        s.OnPauseDialogue = [this](TVantrelDialogue* ADialogue) {
            FTrace.push_back("pause " + ADialogue->Ident());
        };
        s.OnSkippedDialogue = [this](TVantrelDialogue*, TVantrelDialogueItem* AFrom,
                                     TVantrelDialogueItem* ATo) {
            FTrace.push_back("skipped " + Id(AFrom) + ">" + Id(ATo));
        };
        s.OnSkipAvailability = [this](TVantrelDialogue*, TVantrelDialogueItem* AItem, bool AAvailable) {
            FTrace.push_back("skip " + Id(AItem) + (AAvailable ? " yes" : " no"));
        };
        s.OnBeginItemTimeout = [this](TVantrelDialogueItem* AItem, int32_t ATime) {
            FTrace.push_back("arm " + AItem->Ident() + " " + std::to_string(ATime));
        };
        s.OnEndItemTimeout = [this](TVantrelDialogueItem* AItem) {
            FTrace.push_back("timeout " + AItem->Ident());
        };
        // Makes the lamp reachable for events whose scope is "lamp". The variable gets the raw
        // pointer, and FLamp keeps the object alive.
        FSystem->AddVariable("lamp", FLamp.get());
    }

    // Appends the new item to its parent, so the order of the calls decides which child comes
    // first. With a display time of 0 no timer is armed, and the trace then has no "arm" line.
    TVantrelDialogueItem* Add(TVantrelDialogueParentItem* AParent, const std::string& AId,
                              TVantrelDialogueItemKind AKind, int32_t ATime = 0) {
        TVantrelDialogueItem* item = AParent->Items()->Add();
        item->SetIdent(AId);
        item->SetKind(AKind);
        item->SetDisplayTime(ATime);
        return item;
    }
    // Creates an enabled event unless the caller disables it later. An empty AData adds no entry,
    // so the data map stays empty instead of holding an empty text.
    TVantrelDialogueItemEvent* AddEvent(TVantrelDialogueItem* AItem, const std::string& AId,
                                        TVantrelDialogueEventKind AKind,
                                        TVantrelDialogueEventTrigger ATrigger, const std::string& AScope = "",
                                        const std::string& AData = "") {
        TVantrelDialogueItemEvent* event = AItem->Events()->Add();
        event->SetIdent(AId);
        event->SetKind(AKind);
        event->SetTrigger(ATrigger);
        event->SetScope(AScope);
        if (!AData.empty())
            event->Data().AddOrSetValue("en-us", AData);
        return event;
    }
    // Also finds items below the top level, such as a question nested under two flow lines.
    TVantrelDialogueItem* Item(const std::string& AId) const { return FDialogue->FindItem(AId); }
    // Start alone only reports "start" and begins no item; StartItem then makes the wanted one
    // current. The dialogue needs at least one item before this call.
    void Begin(const std::string& AId) {
        FDialogue->Start();
        FDialogue->StartItem(Item(AId));
    }
    // Returns the trace and leaves it empty. Scenarios drop the result to keep the lines of their
    // setup out of the comparison.
    std::vector<std::string> Take() { return std::exchange(FTrace, {}); }
};

using TStrings = std::vector<std::string>;
constexpr auto Flow = TVantrelDialogueItemKind::Flow;
constexpr auto Question = TVantrelDialogueItemKind::Question;
constexpr auto Answer = TVantrelDialogueItemKind::Answer;
constexpr auto Reference = TVantrelDialogueItemKind::Reference;
constexpr auto OnBegin = TVantrelDialogueEventTrigger::OnBegin;
constexpr auto OnEnd = TVantrelDialogueEventTrigger::OnEnd;
constexpr auto OnTimeout = TVantrelDialogueEventTrigger::OnTimeout;

TEST_F(DialogueRun, Scenarios) {
    // Trace is what FTrace must hold after Run, including the "--" marks that Run adds itself. The
    // fixture is passed as an argument because the lambdas capture nothing.
    struct TScenario {
        const char* Name;
        std::function<void(DialogueRun&)> Run;
        TStrings Trace;
    };
    const TScenario scenarios[] = {
        {"empty dialogue does not start",
         [](DialogueRun& T) {
             // Start returns without a notification here, so the expected trace is empty.
             T.FDialogue->Start();
             EXPECT_FALSE(T.FDialogue->Started());
         },
         {}},
        {"flow times out into its first enabled child",
         [](DialogueRun& T) {
             TVantrelDialogueItem* a = T.Add(T.FDialogue, "a", Flow, 2000);
             // The disabled child comes first on purpose: it must be missing from the list in
             // "begin a [q]" and be passed over when the time-out picks the next item.
             T.Add(a, "off", Question)->SetEnabled(false);
             T.Add(a, "q", Question);
             T.Begin("a");
             // 1990 of 2000 ms have passed and nothing may fire yet. The mark "--" splits the
             // trace there, and the last 10 ms then bring the time-out.
             T.FClock.RunTimers(1990);
             T.FTrace.push_back("--");
             T.FClock.RunTimers(10);
             EXPECT_EQ(T.FDialogue->CurrentItem(), T.Item("q"));
             EXPECT_FALSE(T.Item("a")->Started());
         },
         {"start d [a]", "begin a [q]", "arm a 2000", "skip a yes", "--", "timeout a", "end a", "begin q []",
          "skip q no"}},
        {"flow without children stops the dialogue on time-out",
         [](DialogueRun& T) {
             T.Add(T.FDialogue, "a", Flow, 500);
             T.Begin("a");
             T.FClock.RunTimers(500);
             EXPECT_FALSE(T.FDialogue->Started());
             EXPECT_EQ(T.FDialogue->CurrentItem(), nullptr);
         },
         {"start d [a]", "begin a []", "arm a 500", "skip a yes", "timeout a", "end a", "stop d"}},
        {"question stops on time-out and runs its time-out events",
         [](DialogueRun& T) {
             TVantrelDialogueItem* q = T.Add(T.FDialogue, "q", Question, 300);
             T.Add(q, "yes", Answer);
             // The time-out event runs between "timeout q" and "end q". No answer is chosen, and
             // the dialogue stays started although its question has ended.
             T.AddEvent(q, "late", TVantrelDialogueEventKind::Text, OnTimeout);
             T.Begin("q");
             T.FClock.RunTimers(300);
             EXPECT_TRUE(T.FDialogue->Started());
         },
         {"start d [q]", "begin q [yes]", "arm q 300", "skip q no", "timeout q", "event late scope late",
          "end-event late", "end q"}},
        {"reference starts its target on time-out; a missing one does nothing",
         [](DialogueRun& T) {
             T.Add(T.FDialogue, "target", Question);
             TVantrelDialogueItem* r = T.Add(T.FDialogue, "r", Reference, 100);
             r->SetReference("target");
             TVantrelDialogueItem* lost = T.Add(T.FDialogue, "lost", Reference, 100);
             lost->SetReference("nowhere");
             T.FDialogue->Start();
             // Calling Start on the item itself shows the reference and arms its timer. StartItem
             // on the dialogue would go straight to the target instead.
             r->Start();
             T.FClock.RunTimers(100);
             EXPECT_EQ(T.FDialogue->CurrentItem(), T.Item("target"));
             T.FTrace.push_back("--");
             // The unknown target makes the time-out pass without effect: the trace stops at
             // "timeout lost", with no "end lost", and "target" stays current.
             lost->Start();
             T.FClock.RunTimers(100);
             EXPECT_EQ(T.FDialogue->CurrentItem(), T.Item("target"));
             // StartItem has to resolve the reference at once, so the missing target raises an
             // exception here. ADD_FAILURE is reached only if nothing was thrown.
             try {
                 T.FDialogue->StartItem(lost);
                 ADD_FAILURE();
             } catch (const Exception& error) {
                 EXPECT_STREQ(error.what(), "invalid dialogue item - reference not found");
             }
         },
         {"start d [target,r,lost]", "begin r []", "arm r 100", "timeout r", "end r", "begin target []",
          "skip target no", "--", "begin lost []", "arm lost 100", "timeout lost"}},
        {"starting a reference starts its target; the current item again does nothing",
         [](DialogueRun& T) {
             T.Add(T.FDialogue, "target", Question);
             T.Add(T.FDialogue, "r", Reference)->SetReference("target");
             // The trace has no "begin r", since the target is started in place of the reference.
             // The second StartItem adds no line because the target is already current.
             T.Begin("r");
             T.FDialogue->StartItem(T.Item("target"));
             EXPECT_EQ(T.FDialogue->CurrentItem(), T.Item("target"));
         },
         {"start d [target,r]", "begin target []", "skip target no"}},
        {"skip(false) runs over flow lines to the question",
         [](DialogueRun& T) {
             TVantrelDialogueItem* a = T.Add(T.FDialogue, "a", Flow);
             TVantrelDialogueItem* b = T.Add(a, "b", Flow);
             T.Add(b, "q", Question);
             T.Begin("a");
             T.Take();
             // From a the skip passes b without beginning it and stops at q, so the trace holds no
             // line that begins b and reports one jump, "skipped a>q".
             T.FDialogue->Skip(false);
         },
         {"end a", "begin q []", "skip q no", "skipped a>q"}},
        {"skip(true) takes one step",
         [](DialogueRun& T) {
             TVantrelDialogueItem* a = T.Add(T.FDialogue, "a", Flow);
             TVantrelDialogueItem* b = T.Add(a, "b", Flow);
             T.Add(b, "q", Question);
             T.Begin("a");
             T.Take();
             // Each call moves to the next item and begins it, so b appears this time: first a>b,
             // then b>q.
             T.FDialogue->Skip(true);
             T.FDialogue->Skip(true);
             T.FDialogue->Skip(true); // a question: nothing
         },
         {"end a", "begin b [q]", "skip b yes", "skipped a>b", "end b", "begin q []", "skip q no",
          "skipped b>q"}},
        {"skip from a flow line without children stops",
         [](DialogueRun& T) {
             T.Add(T.FDialogue, "a", Question);
             TVantrelDialogueItem* z = T.Add(T.FDialogue, "z", Flow);
             // A disabled child counts as no child, so the skip ends the dialogue. It does not
             // fall back to the question a at the top level either.
             T.Add(z, "off", Question)->SetEnabled(false);
             T.Begin("z");
             T.Take();
             T.FDialogue->Skip(false);
         },
         {"end z", "stop d", "skipped z>nil"}},
        {"pause holds the timer and resuming restarts the full time",
         [](DialogueRun& T) {
             T.Add(T.FDialogue, "a", Flow, 2000);
             T.Begin("a");
             T.Take();
             T.FClock.RunTimers(1500);
             // Pause works as a switch: the first call holds the timer after 1500 ms, the second
             // resumes. The 5000 ms between them must not count.
             T.FDialogue->Pause();
             EXPECT_TRUE(T.FDialogue->Paused());
             T.FClock.RunTimers(5000);
             T.FDialogue->Pause();
             EXPECT_FALSE(T.FDialogue->Paused());
             // If only the remaining 500 ms were left, the time-out would come within these 1990
             // ms. It comes 10 ms later, at the full 2000 ms after resuming, and so lands behind
             // the "--" mark.
             T.FClock.RunTimers(1990);
             T.FTrace.push_back("--");
             T.FClock.RunTimers(10);
         },
         {"pause d", "--", "timeout a", "end a", "stop d"}},
        {"pausing a question holds its answers' timers too",
         [](DialogueRun& T) {
             TVantrelDialogueItem* q = T.Add(T.FDialogue, "q", Question, 1000);
             T.Add(q, "yes", Answer, 400);
             T.Begin("q");
             // Beginning a question does not begin its answers, so the answer is started by hand
             // to get a running timer of its own.
             T.Item("yes")->Start();
             T.Take();
             T.FDialogue->Pause();
             // The two paused items are the question and its started answer.
             EXPECT_EQ(T.FDialogue->PausedItems().size(), 2u);
             T.FClock.RunTimers(3000);
             T.FDialogue->Pause();
             // After resuming, 400 ms are enough for the answer but not for the question's 1000
             // ms, so only "timeout yes" follows. A timed-out answer neither ends nor moves the
             // dialogue.
             T.FClock.RunTimers(400);
         },
         {"pause d", "timeout yes"}},
        {"an answer leads to its first child; one without children ends the dialogue",
         [](DialogueRun& T) {
             TVantrelDialogueItem* q = T.Add(T.FDialogue, "q", Question);
             TVantrelDialogueItem* yes = T.Add(q, "yes", Answer);
             T.Add(yes, "then", Flow);
             T.Add(q, "no", Answer);
             T.Begin("q");
             // Both answers are started so that the trace can show the clean-up: choosing one ends
             // both answers first, then the question, and only then begins the next item.
             yes->Start();
             T.Item("no")->Start();
             T.Take();
             T.FDialogue->SelectItem(q);       // not an answer: ignored
             T.FDialogue->SelectItem(nullptr); // ignored
             T.FDialogue->SelectItem(yes);
             EXPECT_EQ(T.FDialogue->CurrentItem(), T.Item("then"));
             T.FTrace.push_back("--");
             // This answer has no children, so choosing it ends the current item "then" and stops
             // the dialogue. It was already ended above and is not reported again.
             T.FDialogue->SelectItem(T.Item("no"));
         },
         {"end yes", "end no", "end q", "begin then []", "skip then yes", "--", "end then", "stop d"}},
        {"iterations: 0 acts every time, 3 from the third time on",
         [](DialogueRun& T) {
             TVantrelDialogueItem* a = T.Add(T.FDialogue, "a", Question);
             TVantrelDialogueItemEvent* every =
                 T.AddEvent(a, "every", TVantrelDialogueEventKind::ObjProperty, OnBegin, "lamp");
             every->AddParameter("Brightness", TValue(int32_t(2)));
             TVantrelDialogueItemEvent* third =
                 T.AddEvent(a, "third", TVantrelDialogueEventKind::ObjProperty, OnBegin, "lamp");
             // With 3 iterations the first two runs leave the lamp alone and the third and fourth
             // act. The begin notification is still sent on the runs that do nothing.
             third->SetIterations(3);
             third->AddParameter("Brightness", TValue(5.0));
             std::string seen;
             for (int i = 0; i < 4; ++i) {
                 // Resetting to 0 shows whether a run wrote: round one reads "0,2;" because only
                 // "every" acted, round three reads "5,2;" because both did.
                 T.FLamp->FBrightness = 0;
                 third->Execute();
                 seen += FloatToStr(T.FLamp->FBrightness) + ",";
                 every->Execute();
                 seen += FloatToStr(T.FLamp->FBrightness) + ";";
             }
             EXPECT_EQ(seen, "0,2;0,2;5,2;5,2;");
             EXPECT_EQ(third->IterationCount(), 4);
         },
         {"event third scope TLamp", "event every scope TLamp", "event third scope TLamp",
          "event every scope TLamp", "event third scope TLamp", "event every scope TLamp",
          "event third scope TLamp", "event every scope TLamp"}},
        {"scopes: empty, self, UI, item id, variable, unknown",
         [](DialogueRun& T) {
             TVantrelDialogueItem* a = T.Add(T.FDialogue, "a", Question);
             TVantrelDialogueItem* other = T.Add(T.FDialogue, "other", Question);
             a->SetUIElement(T.FLamp.get());
             // An empty scope and "SELF" both give the event itself, "UI" gives the item's UI
             // element, "other" an item by ident and "lamp" a variable. The unknown name gives
             // null.
             for (const char* scope : {"", "SELF", "UI", "other", "lamp", "nothing"})
                 T.AddEvent(a, std::string("e-") + scope, TVantrelDialogueEventKind::Misc, OnBegin, scope);
             std::vector<TObject*> scopes;
             for (int i = 0; i < a->Events()->Count(); ++i)
                 scopes.push_back(a->Events()->Items(i)->GetScopeObject());
             const std::vector<TObject*> expected = {
                 a->Events()->Items(0), a->Events()->Items(1), T.FLamp.get(), other, T.FLamp.get(), nullptr};
             EXPECT_EQ(scopes, expected);
         },
         {}},
        {"begin and end events with the end notifications",
         [](DialogueRun& T) {
             TVantrelDialogueItem* a = T.Add(T.FDialogue, "a", Question);
             T.AddEvent(a, "hello", TVantrelDialogueEventKind::Text, OnBegin);
             T.AddEvent(a, "bye", TVantrelDialogueEventKind::Text, OnEnd);
             T.AddEvent(a, "quiet", TVantrelDialogueEventKind::Text, OnEnd)->SetEnabled(false);
             // An event with an undefined trigger never runs here, yet it gets an end notification
             // with the others. The disabled event "quiet" gets neither.
             T.AddEvent(a, "never", TVantrelDialogueEventKind::Text, TVantrelDialogueEventTrigger::Undefined);
             T.Begin("a");
             T.FDialogue->Stop();
         },
         {"start d [a]", "begin a []", "event hello scope hello", "skip a no", "event bye scope bye",
          "end-event hello", "end-event bye", "end-event never", "end a", "stop d"}},
    };
    // The scenarios share one fixture, so the previous dialogue is stopped before its items are
    // removed. The trace is cleared last, because Stop may itself add lines to it.
    for (const TScenario& scenario : scenarios) {
        // Puts the scenario's name into a failure message, which otherwise would not tell which
        // table entry failed.
        SCOPED_TRACE(scenario.Name);
        FDialogue->Stop();
        FDialogue->ClearItems();
        FTrace.clear();
        scenario.Run(*this);
        EXPECT_EQ(FTrace, scenario.Trace);
    }
}

TEST_F(DialogueRun, PropertyAndMethodEventsReachOnlyRegisteredMembers) {
    TVantrelDialogueItem* a = Add(FDialogue, "a", Question);
    TVantrelDialogueItemEvent* set =
        AddEvent(a, "set", TVantrelDialogueEventKind::ObjProperty, OnBegin, "lamp");
    set->AddParameter("Brightness", TValue(0.25));
    TVantrelDialogueItemEvent* call =
        AddEvent(a, "call", TVantrelDialogueEventKind::Method, OnBegin, "lamp", "SetBy");
    call->AddParameter("property", TValue(std::string("Brightness")));
    call->AddParameter("value", TValue(0.5));
    // "Grow" exists in C++ but is not registered, so FCalls must not contain "grown;".
    TVantrelDialogueItemEvent* hidden =
        AddEvent(a, "hidden", TVantrelDialogueEventKind::Method, OnBegin, "lamp", "Grow");
    hidden->AddParameter("property", TValue(std::string("x")));
    hidden->AddParameter("value", TValue(1.0));
    TVantrelDialogueItemEvent* unknown =
        AddEvent(a, "unknown", TVantrelDialogueEventKind::ObjProperty, OnBegin, "lamp");
    unknown->AddParameter("Owner", TValue(int32_t(1)));
    // The parameter "property" is missing, so the method must not be called with a gap filled in.
    // FCalls would otherwise hold a second entry.
    TVantrelDialogueItemEvent* lacking =
        AddEvent(a, "lacking", TVantrelDialogueEventKind::Method, OnBegin, "lamp", "SetBy");
    lacking->AddParameter("value", TValue(0.5));

    TLogCapture log;
    Begin("a");
    EXPECT_EQ(FLamp->FBrightness, 0.25);
    EXPECT_EQ(FLamp->FCalls, "Brightness=0.5;");
    // Unregistered names and missing parameters are passed over silently; only actions that raise
    // an exception write to the log.
    EXPECT_TRUE(log.Lines().empty());

    // A handler that marks the event handled suppresses the action.
    FSystem->OnBeginDialogueItemEvent = [](TVantrelDialogueItemEvent*, TObject*, bool& AHandled) {
        AHandled = true;
    };
    set->AddParameter("Brightness", TValue(0.75));
    set->Execute();
    EXPECT_EQ(FLamp->FBrightness, 0.25);
}

// Three events fail in different ways: the setter throws, a text does not convert to a number, and
// a bool is given where a string is needed. Each failure gives one log line, and the events after
// it still run.
TEST_F(DialogueRun, FailingActionsAreLogged) {
    TVantrelDialogueItem* a = Add(FDialogue, "a", Question);
    AddEvent(a, "set", TVantrelDialogueEventKind::ObjProperty, OnBegin, "lamp")
        ->AddParameter("Brightness", TValue(-1.0));
    AddEvent(a, "cast", TVantrelDialogueEventKind::ObjProperty, OnBegin, "lamp")
        ->AddParameter("Brightness", TValue(std::string("bright")));
    TVantrelDialogueItemEvent* call =
        AddEvent(a, "call", TVantrelDialogueEventKind::Method, OnBegin, "lamp", "SetBy");
    call->AddParameter("property", TValue(true));
    call->AddParameter("value", TValue(0.5));
    TLogCapture log;
    Begin("a");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "failure in event.execute(method) on setting property: \"Brightness\" - brightness below zero");
    // Comparing rfind with 0 at position 0 is a test for a prefix. Only the first line is compared
    // in full, since its ending comes from TLamp.
    EXPECT_EQ(lines[1].rfind("failure in event.execute(method) on setting property: \"Brightness\" - ", 0),
              0u);
    EXPECT_EQ(lines[2].rfind("failure in event.execute(method) on calling method: \"SetBy\" - ", 0), 0u);
    EXPECT_EQ(FLamp->FBrightness, 1);
}

TEST_F(DialogueRun, RedirectsFollowTheirTargetAndLoopsStop) {
    TVantrelDialogueItem* a = Add(FDialogue, "a", Question);
    TVantrelDialogueItem* b = Add(FDialogue, "b", Question);
    TVantrelDialogueItem* c = Add(FDialogue, "c", Question);
    // For a redirect the data holds the ident of the target item. This one fires when c is left.
    AddEvent(c, "to-a", TVantrelDialogueEventKind::Redirect, OnEnd, "", "a");
    Begin("c");
    FDialogue->StartItem(b);
    // Leaving c started a; the start of b then goes on and b becomes the current item.
    EXPECT_TRUE(a->Started());
    EXPECT_EQ(FDialogue->CurrentItem(), b);
    FDialogue->Stop();

    // Now a and b send the dialogue to each other as they begin, which would go on forever without
    // a limit.
    AddEvent(a, "to-b", TVantrelDialogueEventKind::Redirect, OnBegin, "", "b");
    AddEvent(b, "to-a", TVantrelDialogueEventKind::Redirect, OnBegin, "", "a");
    TLogCapture log;
    Begin("a");
    // The loop is cut off with a single log line instead of an exception. The dialogue stays
    // started, and Stop must then end both items.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("more than 32 redirections in a row"), std::string::npos);
    EXPECT_TRUE(FDialogue->Started());
    FDialogue->Stop();
    EXPECT_FALSE(a->Started());
    EXPECT_FALSE(b->Started());
}

TEST_F(DialogueRun, StartItemRefusesForeignAndMissingItems) {
    TVantrelDialogue* other = FSystem->Dialogues()->Add();
    TVantrelDialogueItem* foreign = Add(other, "x", Question);
    Add(FDialogue, "a", Question);
    Begin("a");
    // In both cases StartItem must throw before it changes anything, so "a" is still current after
    // each attempt.
    const std::pair<TVantrelDialogueItem*, const char*> cases[] = {
        {nullptr, "invalid dialogue item - empty"},
        {foreign, "invalid dialogue item - not belonging to this dialogue"},
    };
    for (const auto& [item, message] : cases) {
        try {
            FDialogue->StartItem(item);
            ADD_FAILURE() << message;
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), message);
        }
        EXPECT_EQ(FDialogue->CurrentItem(), Item("a"));
    }
}

TEST_F(DialogueRun, TextsFollowTheComponentLanguage) {
    TVantrelDialogueItem* a = Add(FDialogue, "a", Question);
    a->Text().AddOrSetValue("en-us", "Hello");
    a->Text().AddOrSetValue("de-de", "Hallo");
    TVantrelDialogueItemEvent* event = AddEvent(a, "e", TVantrelDialogueEventKind::Text, OnBegin);
    // The entry "*" serves each language tried here, while the item's text depends on the number:
    // 2 gives the German text, 0 and 4 give the "en-us" one.
    event->Data().AddOrSetValue("*", "any");
    const std::pair<int32_t, const char*> cases[] = {{0, "Hello"}, {2, "Hallo"}, {4, "Hello"}};
    for (const auto& [language, text] : cases) {
        FSystem->SetLanguage(language);
        EXPECT_EQ(a->GetCurrentText(), text);
        EXPECT_EQ(event->GetCurrentData(), "any");
    }
    // With no entries left there is nothing to fall back on, and the text is empty.
    a->Text().Clear();
    EXPECT_EQ(a->GetCurrentText(), "");
}

TEST_F(DialogueRun, FreeingTheComponentWhileAnItemShowsDisarmsItsTimer) {
    Add(FDialogue, "a", Flow, 100);
    Begin("a");
    // The timer of 100 ms is still armed at this point. Moving the clock 200 ms on would fire it
    // into freed objects if the system did not disarm it, and -1 confirms that none is waiting.
    FSystem.reset();
    FClock.RunTimers(200);
    EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1);
}

} // namespace
