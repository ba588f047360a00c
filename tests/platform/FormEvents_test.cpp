// Events stored in form files by the name of the root's handler, and bound by that name when read.
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

class TPanel : public TComponent {
    PLATFORM_CLASS(TPanel, TComponent)
public:
    using TComponent::TComponent;
    TNotifyEvent OnPing;
    TEvent<void(TObject*, int)> OnCount;
};

class THost : public TComponent {
    PLATFORM_CLASS(THost, TComponent)
public:
    using TComponent::TComponent;
    std::vector<std::string> Log;
    void Pinged(TObject* ASender) {
        Log.push_back(Name() + " pinged by " + static_cast<TComponent*>(ASender)->Name());
    }
    void Counted(TObject*, int ACount) { Log.push_back(Name() + " counted " + std::to_string(ACount)); }
    void Unlisted(TObject*) {}
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TPanel, "Tests.FormEvents") {}
PLATFORM_IMPLEMENT_CLASS(THost, "Tests.FormEvents") {}

namespace {

class FormEvents : public ::testing::Test {
protected:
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
        TObjectPtr<THost> host(Create<THost>(nullptr));
        host->SetName(AName);
        auto* a = Create<TPanel>(host.get());
        a->SetName("A");
        a->OnPing = TNotifyEvent(host.get(), &THost::Pinged);
        a->OnCount = TEvent<void(TObject*, int)>(host.get(), &THost::Counted);
        auto* b = Create<TPanel>(host.get());
        b->SetName("B");
        b->OnPing = TNotifyEvent(host.get(), &THost::Unlisted);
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
    EXPECT_TRUE(source->Log.empty());
    EXPECT_FALSE(b->OnPing);
    EXPECT_FALSE(b->OnCount);
    EXPECT_EQ(WriteComponentText(copy.get()), text);
}

TEST_F(FormEvents, AnUnknownOrMismatchedHandlerFailsTheRead) {
    const char* cases[] = {
        R"({"Class":"THost","Children":[{"Class":"TPanel","Name":"A","OnPing":"Missing"}]})",
        R"({"Class":"THost","Children":[{"Class":"TPanel","Name":"A","OnPing":"Counted"}]})",
        R"({"Class":"THost","Children":[{"Class":"TPanel","Name":"A","OnPing":7}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        TObjectPtr<THost> host(Create<THost>(nullptr));
        EXPECT_THROW(ReadComponentText(text, host.get()), EReadError);
        EXPECT_EQ(host->FindComponent("A"), nullptr) << "nothing of the failed read stays";
    }
    TObjectPtr<THost> host(Create<THost>(nullptr));
    ReadComponentText(R"({"Class":"THost","Children":[{"Class":"TPanel","Name":"A","OnPing":null}]})",
                      host.get());
    EXPECT_FALSE(dynamic_cast<TPanel*>(host->FindComponent("A"))->OnPing);
}
