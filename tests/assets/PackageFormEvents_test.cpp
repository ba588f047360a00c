// A package's modify events in form files: stored by the name of the form's handler, bound by it
// when read, and fired around a change. "OnModify" is OnModifyAfter under another name.
#include "lib/assets/Vantrel.AssetsManager.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"

#include "AssetsStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// Serves as the form's root component. Its two handler methods turn each call into one text line
// in Log, so a test can compare both the order and the content of the calls with a plain vector.
class TPackageFormHost : public TComponent {
    PLATFORM_CLASS(TPackageFormHost, TComponent)
public:
    using TComponent::TComponent;
    std::vector<std::string> Log;
    void ModifyBefore(TObject* ASender, TVantrelPackageEvent AEvent, TObject*) {
        Note("before", ASender, AEvent);
    }
    void ModifyAfter(TObject* ASender, TVantrelPackageEvent AEvent, TObject*) {
        Note("after", ASender, AEvent);
    }

private:
    // Builds a line such as "before 3 pkg": when, event number, display name. The name is read
    // during the call, which is why a rename logs the old name before and the new one after. A
    // sender that is no package gives "?".
    void Note(const char* AWhen, TObject* ASender, TVantrelPackageEvent AEvent) {
        const auto* package = dynamic_cast<TVantrelAssetsPackage*>(ASender);
        Log.push_back(std::string(AWhen) + " " + std::to_string(int(AEvent)) + " " +
                      (package ? package->DisplayName() : std::string("?")));
    }
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TPackageFormHost, "Tests.PackageFormEvents") {}

namespace {

class PackageFormEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The form text names both classes, so they have to be known before the first read.
        RegisterClasses({TPackageFormHost::StaticClass(), TVantrelAssetsManager::StaticClass()});
        // A static initializer runs once per process, so the handlers are not registered a second
        // time when the suite is set up again, as with a repeated test run.
        static const bool handlers = [] {
            RegisterFormHandler("ModifyBefore", &TPackageFormHost::ModifyBefore);
            RegisterFormHandler("ModifyAfter", &TPackageFormHost::ModifyAfter);
            return true;
        }();
        (void)handlers;
    }

    // AMembers is pasted directly behind the DisplayName value, so it must be empty or begin with
    // a comma.
    static std::string FormWithPackage(const std::string& AMembers) {
        return R"({"Class":"TPackageFormHost","Name":"Host","Children":[{"Class":"TVantrelAssetsManager",)"
               R"("Name":"Assets","Packages":[{"DisplayName":"pkg")" +
               AMembers + "}]}]}";
    }

    // The text is read into a host made here, and the handlers named in it are bound to that host,
    // so the calls arrive in its Log. The caller owns the result.
    static TObjectPtr<TPackageFormHost> Read(const std::string& AText) {
        TObjectPtr<TPackageFormHost> host(Create<TPackageFormHost>(nullptr));
        ReadComponentText(AText, host.get());
        return host;
    }

    // Looks the manager up by the component name that FormWithPackage gives it. The result is
    // nullptr without such a manager; the manager must hold at least one package.
    static TVantrelAssetsPackage* Package(TPackageFormHost& AHost) {
        auto* manager = dynamic_cast<TVantrelAssetsManager*>(AHost.FindComponent("Assets"));
        return manager ? manager->GetPackages()->Items(0) : nullptr;
    }
};

TEST_F(PackageFormEvents, EventsAreStoredByHandlerNameAndFireAroundAChange) {
    struct TCase {
        const char* Members;
        const char* Written;
        std::vector<std::string> Fired;
    };
    const TCase cases[] = {
        {R"(,"OnModifyBefore":"ModifyBefore")", R"("OnModifyBefore":"ModifyBefore")", {"before 3 pkg"}},
        {R"(,"OnModifyAfter":"ModifyAfter")", R"("OnModifyAfter":"ModifyAfter")", {"after 3 renamed"}},
        // Another name of OnModifyAfter, written under that one.
        {R"(,"OnModify":"ModifyAfter")", R"("OnModifyAfter":"ModifyAfter")", {"after 3 renamed"}},
        {R"(,"OnModifyBefore":"ModifyBefore","OnModify":"ModifyAfter")",
         R"("OnModifyBefore":"ModifyBefore","OnModifyAfter":"ModifyAfter")",
         {"before 3 pkg", "after 3 renamed"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Members);
        TObjectPtr<TPackageFormHost> host = Read(FormWithPackage(c.Members));
        TVantrelAssetsPackage* package = Package(*host);
        ASSERT_NE(package, nullptr);
        const std::string written = WriteComponentText(host.get());
        EXPECT_NE(written.find(c.Written), std::string::npos) << written;
        // The closing quote belongs to the search text: without it, "OnModifyBefore" and
        // "OnModifyAfter" would match too.
        EXPECT_EQ(written.find("\"OnModify\""), std::string::npos) << written;

        // Drops anything logged so far, so that Fired stands for the rename alone.
        host->Log.clear();
        package->SetDisplayName("renamed");
        EXPECT_EQ(host->Log, c.Fired);

        // The written form binds the same handlers again.
        TObjectPtr<TPackageFormHost> again = Read(written);
        // Comparing the whole text shows that writing is stable: a form that was written and read
        // again is written the same way.
        EXPECT_EQ(WriteComponentText(again.get()), written);
        again->Log.clear();
        Package(*again)->SetDisplayName("renamed");
        EXPECT_EQ(again->Log, c.Fired);
    }
}

TEST_F(PackageFormEvents, AHandlerOfAnotherSignatureOrNameFailsTheRead) {
    // The first value names a handler nobody registered, the second is a number where a handler
    // name belongs.
    for (const char* members : {R"(,"OnModify":"Missing")", R"(,"OnModifyBefore":7)"}) {
        SCOPED_TRACE(members);
        TObjectPtr<TPackageFormHost> host(Create<TPackageFormHost>(nullptr));
        EXPECT_THROW(ReadComponentText(FormWithPackage(members), host.get()), EReadError);
        // The error arises inside the manager's package, yet the host must not keep a half-read
        // manager as its child.
        EXPECT_EQ(host->ComponentCount(), 0);
    }
}

} // namespace

TEST(AssetProperties, SubGroupsArePublished) {
    TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("sub");
    TVantrelAssetsGroup* group = package->GetGroup("MISC");
    TVantrelAsset* asset = group->AddEmptyAsset("notes.txt", false);
    const TPropertyInfo* property = TVantrelAsset::StaticClass()->FindProperty("SubGroups");
    ASSERT_NE(property, nullptr);
    EXPECT_TRUE(property->ReadOnly());
    // Reading through the property has to give the asset's own collection, the same object and not
    // a copy.
    EXPECT_EQ(property->GetObject(asset), asset->GetSubGroups());
}
