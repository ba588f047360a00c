/*
 * Exercises the asset classes, packages, groups and archive references together, from the class
 * look-up to the entries of zip files on disk. Most tests start with a fresh manager, make
 * packages in it with or without a file, and compare the groups, assets, archive entries and
 * recorded events that result. An asset kind made for the tests is registered while the package
 * suite runs, so that groups outside the built-in table can be tried. The class registry and its
 * start count belong to the whole process, so a test that empties them has to start them again
 * before it ends. Error texts are compared word for word, and some tests also tell a plain
 * exception from the asset one.
 */
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include "AssetsStartup.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TTempFolder;
using VantrelTest::WriteBinaryFile;

namespace {

// A kind of its own for the tests: ".tst" files, kept as their first bytes.
class TTestAsset : public TVantrelAsset {
    PLATFORM_CLASS(TTestAsset, TVantrelAsset)
public:
    using TVantrelAsset::TVantrelAsset;
    // The table groups use the ids 0 to 9, so 10 is the first id outside the table.
    static int32_t ClassGroupId() { return 10; }
    static std::string ClassGroupDescr() { return "TEST"; }
    // The list is returned by reference, so it is a function-local static that lives on after the
    // call.
    static const std::vector<std::string>& ClassSupportedExtensions() {
        static const std::vector<std::string> extensions{".tst"};
        return extensions;
    }
    static TVantrelAsset* ClassImportFromStream(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                                const std::string& AFilename, TStream* AStream,
                                                TVantrelAssetImportFlags AFlags) {
        // The smart pointer owns the asset until the group's dictionary has taken it. If the
        // import or the Add throws, for example on a duplicate GUID, the asset is freed; release
        // comes last for that reason. The instance is made from AClass, so a derived class would
        // give its own kind.
        TObjectPtr<TVantrelAsset> asset(AClass->NewInstance(AGroup));
        asset->ImportFromStream(AFilename, AStream, AFlags);
        AGroup->Assets()->Add(asset->GetId(), asset.get());
        return asset.release();
    }
    void ImportFromStream(const std::string& AFilename, TStream* AStream,
                          TVantrelAssetImportFlags AFlags) override {
        // With the strict flag "dir/a.tst" stays whole, otherwise "a.tst" is stored.
        SetFilename(HasImportFlag(AFlags, TAssetImportFlag::StrictFileName) ? AFilename
                                                                            : ExtractFileName(AFilename));
        SetExtension(ExtractFileExt(AFilename));
        Flags = AFlags;
        // Makes room for four bytes first, then cuts Head to the number really read: a two-byte
        // stream leaves two bytes, a null stream none.
        Head.resize(4);
        Head.resize(AStream ? static_cast<size_t>(AStream->Read(Head.data(), 4)) : 0);
    }
    std::vector<uint8_t> Head;
    // Kept so that a test can see which flags the group handed to the import.
    TVantrelAssetImportFlags Flags = 0;
};

// Same group, another class: groups take only their exact class.
class TDerivedTestAsset : public TTestAsset {
    PLATFORM_CLASS(TDerivedTestAsset, TTestAsset)
public:
    using TTestAsset::TTestAsset;
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TTestAsset, "Tests.Packages") {}
PLATFORM_IMPLEMENT_CLASS(TDerivedTestAsset, "Tests.Packages") {}

namespace {

TVantrelAssetClass TestClass() {
    return AssetClassOf<TTestAsset>();
}

// One event as a handler saw it. The item is stored as its class name and not as a pointer,
// because a removed asset or group may be gone when the records are compared.
struct TEventRecord {
    bool After;
    TVantrelPackageEvent Event;
    std::string Item; // class name of the item, "nil" for none
    bool operator==(const TEventRecord&) const = default;
};

// Lets a failed comparison print readable records such as "before 3 TVantrelAssetsPackage". The
// test library finds the operator through the namespace of TEventRecord, so the two have to stay
// together.
std::ostream& operator<<(std::ostream& AOut, const TEventRecord& ARecord) {
    return AOut << (ARecord.After ? "after " : "before ") << static_cast<int>(ARecord.Event) << " "
                << ARecord.Item;
}

// Restores an environment variable on destruction.
class TEnvironment {
public:
    void Set(const char* AName, const std::string& AValue) {
        // The first Set of a name saves the old value. Later ones must not, or the destructor
        // would put back a value the test itself had set.
        if (!FSaved.count(AName)) {
            const char* old = std::getenv(AName);
            // The text is copied at once, since the pointer from getenv may become invalid with
            // the next setenv. An empty optional means the variable was not set, which differs
            // from set but empty.
            FSaved[AName] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(AName, AValue.c_str(), 1);
    }
    // Variables that did not exist before are removed again rather than left behind as empty ones.
    ~TEnvironment() {
        for (const auto& [name, value] : FSaved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> FSaved;
};

// Reads the names from the file on disk with a zip reader of its own, so a test sees what was
// written and not what the archive reference remembers. The names come in archive order, and the
// tests compare that order too.
std::vector<std::string> ZipEntries(const std::string& APath) {
    TZipFile zip;
    zip.Open(APath, TZipMode::zmRead);
    return zip.FileNames();
}

// The tests that use it care about entry names, so the payload is the single byte 'x'.
void AddEntry(TVantrelArchiveReference& AArchive, const std::string& AName) {
    TBytesStream data(std::vector<uint8_t>{'x'});
    AArchive.AddFromStream(data, AName);
}

// The test kind is registered once for the suite, while the manager and the folder are new for
// each test. Packages belong to the manager; the helpers hand out plain pointers that hold until
// the package is removed or the manager goes.
class PackagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterAssetClass(TestClass()); }
    // The registry is shared by the whole program, so the kind is taken out again for the suites
    // that follow.
    static void TearDownTestSuite() { UnRegisterAssetClass(TestClass()); }

    void SetUp() override { FManager.reset(Platform::Create<TVantrelAssetsManager>(nullptr)); }

    TVantrelAssetsPackage* NewPackage(const std::string& ADescription = "pkg") {
        return FManager->AddEmptyPackage(ADescription);
    }
    // A package on a new file in the test folder.
    TVantrelAssetsPackage* FilePackage(const std::string& AName = "pkg.zip") {
        // The one name serves as display name and as file name. Setting the file name also creates
        // the archive, since the file does not exist yet.
        TVantrelAssetsPackage* package = NewPackage(AName);
        package->SetFilename(FFolder / AName);
        return package;
    }
    // Starts a new recording: both handlers are set and earlier records dropped, so events from
    // the preparation do not count. It may be called repeatedly on one package.
    void Record(TVantrelAssetsPackage* APackage) {
        auto record = [this](bool AAfter) {
            // AAfter is captured by copy, because the parameter of the outer lambda is gone by the
            // time the handler runs.
            return [this, AAfter](TObject*, TVantrelPackageEvent AEvent, TObject* AItem) {
                FEvents.push_back({AAfter, AEvent, AItem ? AItem->ClassName() : "nil"});
            };
        };
        APackage->OnModifyBefore = record(false);
        APackage->OnModifyAfter = record(true);
        FEvents.clear();
    }
    // Returns the whole path, so that a call can stand where a file name is needed. AName may
    // contain a subfolder, which has to exist.
    std::string WriteFile(const std::string& AName, const std::string& AText) {
        WriteBinaryFile(FFolder / AName, {AText.begin(), AText.end()});
        return FFolder / AName;
    }

    // Declared before the manager and therefore destroyed after it, so the folder is still there
    // while the manager lets go of its archives.
    TTempFolder FFolder;
    TObjectPtr<TVantrelAssetsManager> FManager;
    std::vector<TEventRecord> FEvents;
};

// Keeps the order of the collection, so comparing the result checks the positions as well as the
// names.
std::vector<std::string> GroupNames(const TVantrelAssetsPackage& APackage) {
    std::vector<std::string> names;
    for (int i = 0; i < APackage.GetGroups()->Count(); ++i)
        names.push_back(APackage.GetGroups()->Items(i)->DisplayName());
    return names;
}

// The position in this list is the group id: entry 2 is "AUDIO", entry 4 is "MISC".
const std::vector<std::string> TableNames{"MODEL",    "TEXTURE",   "AUDIO",  "VIDEO",  "MISC",
                                          "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};

TEST(AssetClassesTest, TheTwelveClassesAnswerTheGroupTable) {
    struct TCase {
        const char* Name;
        int32_t Id;
        const char* Descr;
        const char* Extension;
    };
    const TCase cases[] = {
        {"TVantrelModelAsset", 0, "MODEL", ".fbx"},         {"TVantrelTextureAsset", 1, "TEXTURE", ".png"},
        {"TVantrelAudioAsset", 2, "AUDIO", ".wav"},         {"TVantrelVideoAsset", 3, "VIDEO", ".mp4"},
        {"TVantrelMiscAsset", 4, "MISC", ".json"},          {"TVantrelDialogueAsset", 5, "DIALOGUE", ".dlg"},
        {"TVantrelInventoryAsset", 6, "INVENTORY", ".iff"}, {"TVantrelScriptAsset", 7, "SCRIPT", ".lua"},
        {"TVantrelPrefabAsset", 8, "PREFAB", ".prefabz"},   {"TVantrelSkillsAsset", 9, "SKILLS", ".ssf"},
    };
    // Each row is followed in several directions: name to class, id to class, class back to id and
    // description, and extension to class. For row 1, ".png" and id 1 must both end at
    // TVantrelTextureAsset.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Found by plain and by unit-qualified name, as groups and descriptors name them.
        const TClassInfo* info = GetClass(c.Name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(GetClass(std::string("Vantrel.AssetsManager.") + c.Name), info);
        TVantrelAssetClass assetClass = FindAssetClass(info);
        ASSERT_NE(assetClass, nullptr);
        EXPECT_EQ(VANTREL_ASSETCLASS_MAP(c.Id), assetClass);
        EXPECT_EQ(assetClass->GetGroupId(), c.Id);
        EXPECT_EQ(assetClass->GetGroupDescr(), c.Descr);
        EXPECT_TRUE(assetClass->IsExtensionSupported(c.Extension));
        EXPECT_FALSE(assetClass->IsExtensionSupported(UpperCase(c.Extension))); // callers lower-case first
        EXPECT_EQ(TVantrelAsset::GetSupportedAssetClass(c.Extension), assetClass);
    }
    // The two base classes are registered as well but stand for no group, so asking for the id
    // throws and the list of extensions is empty.
    for (const char* name : {"TVantrelAsset", "TVantrelStreamAsset"}) {
        TVantrelAssetClass assetClass = FindAssetClass(GetClass(name));
        ASSERT_NE(assetClass, nullptr) << name;
        EXPECT_THROW(assetClass->GetGroupId(), EAbstractError);
        EXPECT_TRUE(assetClass->GetSupportedExtensions().empty());
    }
    EXPECT_EQ(TVantrelAsset::GetSupportedAssetClass(".abc"), nullptr);
    EXPECT_EQ(VANTREL_ASSETCLASS_MAP(10), nullptr);
}

// The kinds register from the start-up step, counted: a nested shut-down keeps them, the last one
// empties the rows and the registry, and a package is then refused rather than made without groups.
TEST(AssetClassesTest, TheStartUpStepFillsTheRowsAndTheLastShutDownEmptiesThem) {
    // Remembered so that the later checks can show the very same class in its row, after the
    // nested shut-down and after the restart.
    const TVantrelAssetClass model = VANTREL_ASSETCLASS_MAP(VANTREL_ASSETS_GROUP_MODELS);
    ASSERT_NE(model, nullptr); // the test program's own start
    // The count goes from 1 to 2 and back to 1, so nothing may be emptied yet.
    InitializeAssetsManager();
    FinalizeAssetsManager();
    EXPECT_EQ(VANTREL_ASSETCLASS_MAP(VANTREL_ASSETS_GROUP_MODELS), model);
    EXPECT_EQ(FindAssetClass("Vantrel.AssetsManager.TVantrelModelAsset"), model);

    // Takes back the program's own start: the count reaches 0 and the rows are cleared.
    FinalizeAssetsManager();
    for (int32_t id = 0; id < VANTREL_ASSETS_GROUP_COUNT; ++id)
        EXPECT_EQ(VANTREL_ASSETCLASS_MAP(id), nullptr) << id;
    EXPECT_EQ(FindAssetClass("Vantrel.AssetsManager.TVantrelModelAsset"), nullptr);
    EXPECT_EQ(TVantrelAsset::GetSupportedAssetClass(".png"), nullptr);
    {
        // A manager can still be created in this state; it is the package that needs the kinds,
        // and it fails at its first group, id 0. The block frees the manager before the kinds are
        // started again.
        TObjectPtr<TVantrelAssetsManager> manager(Platform::Create<TVantrelAssetsManager>(nullptr));
        try {
            manager->AddEmptyPackage("early");
            // Records the failure and goes on. FAIL would return here and skip the restart below,
            // leaving the tests that follow without asset kinds.
            ADD_FAILURE() << "a package was made without the asset kinds";
        } catch (const EInvalidOperation& e) {
            EXPECT_EQ(std::string(e.what()), "asset group 0 has no class: the assets unit is not started");
        }
    }
    // Balances the extra shut-down above, so that the rest of the program finds the count at 1
    // again.
    InitializeAssetsManager();
    EXPECT_EQ(VANTREL_ASSETCLASS_MAP(VANTREL_ASSETS_GROUP_MODELS), model);
    EXPECT_EQ(TVantrelAsset::GetSupportedAssetClass(".png"),
              VANTREL_ASSETCLASS_MAP(VANTREL_ASSETS_GROUP_TEXTURES));
}

TEST_F(PackagesTest, PathVariablesTakeTheUsersFolders) {
    TEnvironment environment;
    // This folder is never created: the replacement works on text and does not need the path to
    // exist.
    const std::string home = FFolder / "home";
    std::filesystem::create_directories(FFolder / "config");
    environment.Set("HOME", home);
    environment.Set("XDG_CONFIG_HOME", FFolder / "config");
    environment.Set("XDG_DATA_HOME", FFolder / "data");
    // The documents, download and public folders come from this file, with $HOME in it expanded to
    // the value set above.
    WriteFile("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/"
                                       "Down\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Pub\"\n");
    // Tokens match in either case, and each occurrence is replaced. The folder put in ends with a
    // slash, so "{ASSETS}scene.zip" needs none of its own. An unknown token stays but is written
    // in upper case, an unclosed one is left as it is, and backslashes turn into slashes. Both
    // shared tokens lead to the public folder.
    const std::pair<std::string, std::string> cases[] = {
        {"{ASSETS}scene.zip", home + "/assets/scene.zip"},
        {"{assets}scene.zip", home + "/assets/scene.zip"},
        {"{HOME}", home + "/"},
        {"{HOME}a/{HOME}b", home + "/a/" + home + "/b"},
        {"{DOCS}d.zip", home + "/Docs/d.zip"},
        {"{DOWNLOADS}d.zip", home + "/Down/d.zip"},
        {"{PUBLIC}p.zip", home + "/Pub/p.zip"},
        {"{SHARED_DOCS}p.zip", home + "/Pub/p.zip"},
        {"{SHARED_DOWNLOADS}p.zip", home + "/Pub/p.zip"},
        {"{LIB}l.zip", (FFolder / "data") + "/l.zip"},
        {"{foo}/a.zip", "{FOO}/a.zip"},
        {"{foo}{HOME}x", "{FOO}" + home + "/x"},
        {"a/{HOME", "a/{HOME"},
        {"C:\\dir\\{x}\\a.zip", "C:/dir/{X}/a.zip"},
        {"plain.zip", "plain.zip"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(TVantrelAssetsPackage::ReplacePathVariables(given), expected) << given;
}

TEST_F(PackagesTest, AFileNameWithVariablesLoadsTheFileAndKeepsTheTokenForm) {
    TEnvironment environment;
    // Set before the file name is given, because the token is resolved at that moment. {ASSETS}
    // now means the assets folder inside the test folder.
    environment.Set("HOME", FFolder.Path());
    std::filesystem::create_directories(FFolder / "assets");
    TVantrelAssetsPackage* package = NewPackage("scene");
    package->SetFilename("{ASSETS}scene.zip");
    // The package returns the name as it was given, while the archive is identified by the
    // resolved path. Both have to hold after a reload as well.
    EXPECT_EQ(package->GetFilename(), "{ASSETS}scene.zip");
    ASSERT_TRUE(package->HasArchive());
    EXPECT_EQ(package->GetArchive()->Id(), FFolder / "assets/scene.zip");
    EXPECT_TRUE(Platform::FileExists(FFolder / "assets/scene.zip")); // the missing archive was made
    EXPECT_EQ(GroupNames(*package), TableNames);

    // A reload rebuilds the groups from the archive: assets not in it are gone.
    package->GetGroup(4)->AddEmptyAsset("notes.txt", false);
    FManager->Refresh();
    // The empty asset was never written to the archive, so reading the groups again leaves MISC
    // empty.
    EXPECT_EQ(package->GetGroup(4)->Assets()->Count(), 0);
    EXPECT_EQ(package->GetFilename(), "{ASSETS}scene.zip");

    // A reference given back is taken again for the file, not for the token form.
    package->Close();
    // GetArchive takes a new reference after the Close.
    EXPECT_EQ(package->GetArchive()->Id(), FFolder / "assets/scene.zip");
    // A second reference would show that the token form had been used as a key beside the real
    // path.
    EXPECT_EQ(FManager->ArchiveReferences()->Count(), 1);
}

TEST_F(PackagesTest, TheWriteProbeRefusesFoldersThatCannotTakeFiles) {
    // Gives the package a working archive first, so the checks at the end can tell what the failed
    // change leaves in place.
    TVantrelAssetsPackage* package = FilePackage("kept.zip");
    TVantrelArchiveReference* archive = package->GetArchive();
    // Root may write anywhere, but nothing can be made below a regular file.
    const std::string file = WriteFile("plain", "x");
    try {
        package->SetFilename(file + "/sub/pkg.zip");
        FAIL() << "expected the write-access error";
    } catch (const EVantrelAssetsException&) {
        // The asset exception is caught ahead of the general one, so that the test can reject it:
        // this error has to be a plain Exception.
        FAIL() << "expected a plain exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Failed to read/write package - missing write-access in folder: " + file + "/sub/");
    }
    // After the refusal the file name is empty, yet the package still holds its former archive and
    // its groups.
    EXPECT_EQ(package->GetFilename(), "");
    EXPECT_EQ(package->GetArchive(), archive);
    EXPECT_EQ(GroupNames(*package), TableNames);
}

TEST_F(PackagesTest, TheWriteProbeIgnoresStrayFilesAndTakesBareNamesInTheCurrentFolder) {
    // Lies in the folder before any package is made, and has to be there still in the listing at
    // the end.
    WriteFile("chk.tmp", "left over");
    FilePackage("a.zip");
    EXPECT_TRUE(Platform::FileExists(FFolder / "a.zip"));

    char previous[PATH_MAX];
    // Stops the test here if the current folder is unknown, since there would be no way back after
    // the chdir.
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(FFolder.Path().c_str()), 0);
    TVantrelAssetsPackage* bare = NewPackage("bare");
    // Catches an exception on the spot, so that the following line still returns to the old
    // folder. The current folder belongs to the whole process, and later tests would otherwise run
    // in the wrong one.
    EXPECT_NO_THROW(bare->SetFilename("bare.zip"));
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_TRUE(Platform::FileExists(FFolder / "bare.zip"));
    // Nothing but the archives is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.zip", "bare.zip", "chk.tmp"}));
}

TEST_F(PackagesTest, ADamagedArchiveFailsTheLoad) {
    // The text has 55 characters, more than the 22 bytes of the smallest zip file, so its content
    // and not its length makes it invalid.
    const std::string path = WriteFile("bad.zip", "this is not a zip archive at all, and it is long enough");
    TVantrelAssetsPackage* package = NewPackage("bad");
    EXPECT_THROW(package->SetFilename(path), EZipException);
    EXPECT_EQ(package->GetGroups()->Count(), 0); // the groups went before the archive was read
}

TEST_F(PackagesTest, GroupIdsFindTheirTableGroupWhereverItStands) {
    TVantrelAssetsPackage* package = NewPackage();
    TVantrelAssetsGroup* textures = package->GetGroup("TEXTURE");
    {
        // Each block has its own capture, so a message from one look-up cannot satisfy or spoil
        // the checks of another.
        TLogCapture log;
        EXPECT_EQ(package->GetGroup(1), textures);
        EXPECT_TRUE(log.Lines().empty());
    }
    // Now the position no longer equals the id: id 1 meets MODEL and id 0 meets TEXTURE. The
    // look-up must go by the table name instead, and it logs the mismatch with the name it was
    // looking for.
    textures->SetIndex(0); // TEXTURE, MODEL, AUDIO, ...
    {
        TLogCapture log;
        EXPECT_EQ(package->GetGroup(1), textures);
        EXPECT_EQ(package->GetGroup(0), package->GetGroup("MODEL"));
        EXPECT_TRUE(log.Contains("invalid group id <> name correlation found for \"TEXTURE\""));
        EXPECT_TRUE(log.Contains("invalid group id <> name correlation found for \"MODEL\""));
    }
    textures->SetIndex(1);
    // No group is called "TEXTURE" any more. The group at position 1 is then accepted under its
    // other name, and nothing is logged.
    textures->SetDisplayName("TEXTURES"); // an older package
    {
        TLogCapture log;
        EXPECT_EQ(package->GetGroup(1), textures);
        EXPECT_TRUE(log.Lines().empty());
    }
    // Out of range: nil, and the look-ups by id name the id and the GUID.
    EXPECT_EQ(package->GetGroup(-1), nullptr);
    // Ids start at 0, so the count itself is the first one past the end.
    EXPECT_EQ(package->GetGroup(package->GetGroups()->Count()), nullptr);
    // A fixed GUID makes the expected error text predictable.
    const TGUID id = TGUID::Create("{00000000-0000-0000-0000-00000000000A}");
    try {
        package->GetAssetFromId(-1, id);
        FAIL();
    } catch (const EVantrelAssetsException& e) {
        EXPECT_EQ(e.Message(),
                  "invalid group name \"-1\" for asset \"{00000000-0000-0000-0000-00000000000A}\"");
    }
    // With a valid group, an unknown GUID is an ordinary miss and gives nullptr; the exception is
    // for a group that cannot be found.
    EXPECT_EQ(package->GetAssetFromId(1, id), nullptr);
    // A table group the package lost entirely.
    package->RemoveGroup("AUDIO");
    TLogCapture log;
    // After the removal VIDEO has moved up to position 2. It must not be handed out as AUDIO, so
    // the look-up gives nullptr, and the look-up by file below throws.
    EXPECT_EQ(package->GetGroup(2), nullptr);
    EXPECT_THROW(package->GetAssetFromFile(2, "a.wav"), EVantrelAssetsException);
}

TEST_F(PackagesTest, AFileNameOfAMissingFileMakesAnEmptyArchiveOtherToolsRead) {
    const std::string path = FFolder / "fresh.zip";
    TVantrelAssetsPackage* package = NewPackage("fresh");
    package->SetFilename(path);
    ASSERT_TRUE(Platform::FileExists(path));
    // The script returns the number of entries as its exit code, so 0 means that Python could read
    // the archive and found it empty. A file it cannot read ends in an error and a code other than
    // 0.
    const auto listed = VantrelTest::RunTool(
        "python3 -c 'import sys, zipfile; sys.exit(len(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
        VantrelTest::ShellQuote(path));
    EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    EXPECT_EQ(package->GetGroups()->Count(), VANTREL_ASSETS_GROUP_COUNT);
}

TEST_F(PackagesTest, RemovingTheFirstGroupUntilNoneIsLeftEnds) {
    TVantrelAssetsPackage* package = NewPackage();
    const int count = package->GetGroups()->Count();
    ASSERT_GT(count, 1);
    // The number of rounds is limited by the first count. If a removal had no effect, the test
    // would end with a failed check instead of running for ever.
    for (int i = 0; i < count && package->GetGroups()->Count() > 0; ++i)
        package->RemoveGroup(0);
    EXPECT_EQ(package->GetGroups()->Count(), 0);
}

TEST_F(PackagesTest, AddAssetFromFileRoutesByExtension) {
    TVantrelAssetsPackage* package = NewPackage();
    // The group takes its display name from the description of its class.
    TVantrelAssetsGroup* tests = package->AddGroup(TestClass());
    ASSERT_EQ(tests->DisplayName(), "TEST");
    // The extension is in upper case on purpose: the look-up has to lower it before it can match
    // ".tst".
    const std::string data = WriteFile("Data.TST", "head and more");

    auto* asset = dynamic_cast<TTestAsset*>(package->AddAssetFromFile(data));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->GetGroup(), tests);
    // The folder is dropped, but the case of the name is kept.
    EXPECT_EQ(asset->GetFilename(), "Data.TST");
    EXPECT_EQ(asset->Head, (std::vector<uint8_t>{'h', 'e', 'a', 'd'}));
    // Recording begins after the first import, so an empty list proves that the second call
    // changed nothing.
    Record(package);
    EXPECT_EQ(package->AddAssetFromFile(data), asset); // found, not imported again
    EXPECT_TRUE(FEvents.empty());
    // A loose search compares the name part alone, so another folder does not matter. The strict
    // one compares the whole name, and "elsewhere/Data.TST" is not what was stored.
    EXPECT_EQ(package->FindAsset("elsewhere/Data.TST", false), asset);
    EXPECT_EQ(package->FindAsset("elsewhere/Data.TST", true), nullptr);
    EXPECT_TRUE(package->AssetExists("Data.TST"));

    // There is no notes.abc on disk. The error is about the extension, so the kind has to be
    // settled before the file is opened.
    try {
        package->AddAssetFromFile("notes.abc");
        FAIL();
    } catch (const EVantrelAssetsException& e) {
        EXPECT_EQ(e.Message(), "no valid asset group for this media type found: notes.abc [\".abc\"]");
    }

    // A table kind whose group is gone gets its group back.
    package->RemoveGroup("AUDIO");
    const std::string song = WriteFile("song.WAV", "RIFF....WAVE");
    auto* audio = dynamic_cast<TVantrelAudioAsset*>(package->AddAssetFromFile(song));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->GetGroup(), package->GetGroup("AUDIO"));
    // The group that comes back is appended at the end, not put at its old position 2; it is found
    // by name.
    EXPECT_EQ(package->GetGroupIndex(audio->GetGroup()), package->GetGroups()->Count() - 1);
    EXPECT_EQ(audio->GetExtension(), ".wav");
    // The stream holds the file as it is, all 12 bytes of "RIFF....WAVE"; the import does not
    // require a complete sound file.
    EXPECT_EQ(audio->GetStream()->GetSize(), 12);
}

TEST_F(PackagesTest, ImportsReadTheFileOnly) {
    // The running test program cannot be opened for writing, by anyone.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    TVantrelAssetsPackage* package = NewPackage();
    TVantrelAssetsGroup* tests = package->AddGroup(TestClass());
    auto* asset = dynamic_cast<TTestAsset*>(tests->GetAssetFromFile(self, true));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->GetFilename(), self);
    // Compares the complete set of flags: the strict argument must arrive at the import, and
    // nothing besides it.
    EXPECT_EQ(asset->Flags, ImportFlag(TAssetImportFlag::StrictFileName));
    // These are the four bytes an ELF program starts with, proof that the content was read.
    EXPECT_EQ(asset->Head, (std::vector<uint8_t>{0x7F, 'E', 'L', 'F'}));
}

TEST_F(PackagesTest, StreamKindsCopyFromTheStreamsPosition) {
    TVantrelAssetsPackage* package = NewPackage();
    TBytesStream source(std::vector<uint8_t>{'s', 'k', 'i', 'p', 'd', 'a', 't', 'a'});
    // The four bytes of "skip" lie before the position, so four of the eight remain for the
    // import.
    source.SetPosition(4);
    auto* misc = dynamic_cast<TVantrelMiscAsset*>(package->GetAssetFromStream(4, "dir/notes.TXT", &source));
    ASSERT_NE(misc, nullptr);
    EXPECT_EQ(misc->GetStream()->GetSize(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(misc->GetStream()->Memory()), 4), "data");
    // The upper-case extension is accepted, and the stored name keeps its case while losing the
    // folder.
    EXPECT_EQ(misc->GetFilename(), "notes.TXT");
    EXPECT_TRUE(misc->GetCached());

    struct TCase {
        const char* Name;
        const char* Message;
    };
    // The three names fail in different ways: no name at all, a name without an extension, and an
    // extension the audio kind does not support.
    const TCase failures[] = {
        {"", "AssetsManager.AudioAsset - filename empty"},
        {"noextension", "AssetsManager.AudioAsset exception - invalid file extension"},
        {"song.abc", "AssetsManager.AudioAsset - unsupported file format \".abc\""},
    };
    TVantrelAssetsGroup* audio = package->GetGroup(2);
    for (const TCase& c : failures) {
        TBytesStream bytes(std::vector<uint8_t>{1, 2});
        try {
            audio->GetAssetFromStream(c.Name, &bytes, false);
            // Goes on with the next name after a failure, so one run reports on all three.
            ADD_FAILURE() << c.Name;
        } catch (const EVantrelAssetsException& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // A refused import must not leave a half-made asset in the group.
    EXPECT_EQ(audio->Assets()->Count(), 0);
    // A null stream is no error: the result is nullptr, and nothing is added.
    EXPECT_EQ(AssetClassOf<TVantrelAudioAsset>()->ImportFromStream(audio, "a.wav", nullptr, 0), nullptr);
    EXPECT_EQ(audio->Assets()->Count(), 0);
}

TEST_F(PackagesTest, AddAssetTakesOnlyItsExactClassAndNewGuids) {
    TVantrelAssetsPackage* package = NewPackage();
    TVantrelAssetsGroup* misc = package->GetGroup(4);
    TVantrelAssetsGroup* tests = package->AddGroup(TestClass());
    // The owner is the MISC group, but the class is the audio one; the class decides. AddAsset
    // refuses it, so the smart pointer remains the owner and frees it.
    TObjectPtr<TVantrelAsset> audio(Platform::Create<TVantrelAudioAsset>(misc));
    try {
        misc->AddAsset(audio.get());
        FAIL();
    } catch (const EVantrelAssetsException& e) {
        EXPECT_EQ(e.Message(),
                  "failed to add existing asset - invalid group class "
                  "Vantrel.AssetsManager.TVantrelMiscAsset <> Vantrel.AssetsManager.TVantrelAudioAsset");
    }
    // Even a class derived from the group's own class is refused.
    TObjectPtr<TVantrelAsset> derived(Platform::Create<TDerivedTestAsset>(tests));
    EXPECT_THROW(tests->AddAsset(derived.get()), EVantrelAssetsException);
    EXPECT_FALSE(tests->AddAsset(nullptr));

    TVantrelAsset* first = tests->AddEmptyAsset("dir/one.tst", false);
    // Same class, same GUID, different file name: the GUID alone makes it a duplicate.
    TObjectPtr<TVantrelAsset> twin(Platform::Create<TTestAsset>(tests));
    twin->SetId(first->GetId());
    twin->SetFilename("twin.tst");
    Record(package);
    {
        TLogCapture log;
        // A known GUID gives false and a log line here, not an exception, and no event is sent.
        // AddEmptyAsset below treats the same situation as an error and throws.
        EXPECT_FALSE(tests->AddAsset(twin.get()));
        EXPECT_TRUE(
            log.Contains("asset \"twin.tst\" already exists in group \"TEST\" - could be an asset loaded "
                         "implicitly by another asset (maybe a texture autoloaded by a model)"));
    }
    EXPECT_TRUE(FEvents.empty());
    EXPECT_EQ(tests->GetAssetFromId(first->GetId()), first); // the caller still owns the twin
    EXPECT_THROW(tests->AddEmptyAsset(first->GetId()), EDuplicateKey);
    EXPECT_EQ(tests->Assets()->Count(), 1);

    // A plain pointer, because a successful AddAsset hands the asset over to the group, which
    // frees it.
    TVantrelAsset* mine = Platform::Create<TTestAsset>(tests);
    EXPECT_TRUE(tests->AddAsset(mine));
    EXPECT_EQ(tests->GetAssetFromId(mine->GetId()), mine);
    EXPECT_EQ(FEvents.back(), (TEventRecord{true, TVantrelPackageEvent::AssetAdd, "TTestAsset"}));
}

TEST_F(PackagesTest, GroupsFindAssetsByNameOrWholePath) {
    TVantrelAssetsPackage* package = NewPackage();
    TVantrelAssetsGroup* tests = package->AddGroup(TestClass());
    TVantrelAsset* bare = tests->AddEmptyAsset("C:\\Tex\\brick.tst", false);
    // Both assets come from the same path but have GUIDs of their own, so the group takes both.
    // The first stores "brick.tst", the second the whole path.
    TVantrelAsset* whole = tests->AddEmptyAsset("C:\\Tex\\brick.tst", true);
    EXPECT_EQ(bare->GetFilename(), "brick.tst");
    EXPECT_EQ(tests->FindAssetByFilename("C:\\Tex\\brick.tst", false), bare);
    EXPECT_EQ(tests->FindAssetByFilename("C:\\Tex\\brick.tst", true), whole);
    // File names are compared with regard to case.
    EXPECT_EQ(tests->FindAssetByFilename("Brick.tst", false), nullptr);
    const TGUID id = TGUID::NewGuid();
    EXPECT_EQ(tests->AddEmptyAsset(id)->GetId(), id);
    // With no owner asset the search runs in the package's own groups, so the index is that of a
    // package group.
    EXPECT_EQ(package->GetOwnerAssetFromId(nullptr, package->GetGroupIndex("TEST"), id),
              tests->GetAssetFromId(id));
}

TEST_F(PackagesTest, GroupClassesComeFromTheTableOrTheRegistry) {
    TVantrelAssetsPackage* package = NewPackage();
    // Adding through the collection gives a group without an asset class. It then reports the name
    // of the base class and cannot create assets.
    auto* loose = static_cast<TVantrelAssetsGroup*>(package->GetGroups()->Add());
    loose->SetDisplayName("OTHER");
    EXPECT_EQ(loose->GetAssetClassName(), "TVantrelAsset");
    EXPECT_EQ(loose->AddEmptyAsset("a.tst", false), nullptr); // no class: creates nothing

    // Named and placed as the AUDIO group, it takes that group's class.
    package->RemoveGroup("AUDIO");
    loose->SetDisplayName("AUDIO");
    // The name alone is not the whole condition tested here: the group also moves to 2, the table
    // position of AUDIO.
    loose->SetIndex(2);
    EXPECT_EQ(loose->GetAssetClassName(), "TVantrelAudioAsset");
    loose->SetDisplayName("RENAMED");
    // Once found, the class no longer depends on the name.
    EXPECT_EQ(loose->GetAssetClassName(), "TVantrelAudioAsset"); // kept

    loose->SetAssetClassName("TTestAsset");
    EXPECT_EQ(loose->GetAssetClass(), TestClass());
    // A registered class, but no asset class (the engine's start-up leaves the manager to programs).
    RegisterClass(TVantrelAssetsManager::StaticClass());
    loose->SetAssetClassName("TVantrelAssetsManager");
    UnRegisterClass(TVantrelAssetsManager::StaticClass());
    // A registered class of the wrong kind leaves the former class in place, whereas the unknown
    // name below resets the group to the base class.
    EXPECT_EQ(loose->GetAssetClass(), TestClass());
    loose->SetAssetClassName("TNoSuchClass");
    EXPECT_EQ(loose->GetAssetClassName(), "TVantrelAsset");
}

TEST_F(PackagesTest, GroupCollectionsFindTheirPackageThroughOwnerAssets) {
    TVantrelAssetsPackage* package = NewPackage();
    TVantrelAssetsGroup* models = package->GetGroup(0);
    TVantrelAsset* model = models->AddEmptyAsset("house.fbx", false);
    ASSERT_EQ(model->GetSubGroups()->Count(), 10); // a model carries the table groups
    TVantrelAssetsGroup* audio = model->GetSubGroup(2);
    // A sub-group has no direct link to the package. It is found by going from the collection to
    // the owning asset, from there to that asset's group, and on to the package.
    EXPECT_EQ(audio->GetPackage(), package);
    EXPECT_EQ(audio->GetOwnerAsset(), model);
    EXPECT_EQ(audio->GetGroupIndex(), 2);
    // The path nests in the same way: group name, GUID of the asset, name of the sub-group. A
    // clip's entries below it therefore start with "MODEL/<guid>/AUDIO/".
    EXPECT_EQ(audio->GetArchivePath(), "MODEL/" + GUIDToString(model->GetId()) + "/AUDIO");
    // The model has the ten table groups as sub-groups, ids 0 to 9, so 10 is the first invalid
    // one.
    EXPECT_EQ(model->GetSubGroup(10), nullptr);
    try {
        model->GetSubAssetFromId(10, model->GetId());
        FAIL();
    } catch (const EVantrelAssetsException& e) {
        EXPECT_EQ(e.Message(),
                  "invalid group name \"10\" for asset \"" + GUIDToString(model->GetId()) + "\"");
    }
    EXPECT_THROW(package->GetOwnerAssetFromId(model, 10, model->GetId()), EVantrelAssetsException);

    // An asset without a group: the way up to the package breaks off at this point.
    TObjectPtr<TVantrelModelAsset> loose(Platform::Create<TVantrelModelAsset>(nullptr));
    // The three owners a collection cannot work with, each with its own message: an asset without
    // a group, no owner, and an object that is neither package nor asset.
    const std::pair<TPersistent*, std::string> owners[] = {
        {loose.get(), "Unexpected group collection owner. Asset owner set, but group not assigned"},
        {nullptr, "Unexpected group collection owner. Only package or asset allowed, but not assigned"},
        {FManager.get(),
         "Unexpected group collection owner. Only package or asset allowed, but TVantrelAssetsManager found"},
    };
    for (const auto& [owner, message] : owners) {
        TObjectPtr<TVantrelAssetsGroupCollection> groups(
            Platform::Create<TVantrelAssetsGroupCollection>(owner));
        try {
            groups->GetPackage();
            ADD_FAILURE() << message;
        } catch (const EVantrelAssetsException&) {
            ADD_FAILURE() << "expected a plain exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST_F(PackagesTest, GroupsOutsideAPackageStillFreeTheirAssets) {
    TObjectPtr<TVantrelAssetsGroup> group(Platform::Create<TVantrelAssetsGroup>(nullptr, TestClass()));
    TVantrelAsset* asset = Platform::Create<TTestAsset>(group.get());
    // Entered straight into the dictionary and not through AddAsset, as this group has no package.
    group->Assets()->Add(asset->GetId(), asset);
    EXPECT_THROW(group->Clear(false), Exception); // nobody to tell
    // Clear has to fail before it removes anything, so the asset is still there.
    EXPECT_EQ(group->Assets()->Count(), 1);
    // Destroying the group, unlike clearing it, must work without a package to inform and still
    // free the asset.
    EXPECT_NO_THROW(group.reset()); // the sanitizer build sees the asset freed
}

TEST_F(PackagesTest, ClearingDeletesTheEntriesOfTheGroupsAssets) {
    TVantrelAssetsPackage* package = FilePackage();
    const std::string path = FFolder / "pkg.zip";
    TVantrelAssetsGroup* tests = package->AddGroup(TestClass());
    const std::string one = GUIDToString(tests->AddEmptyAsset("one.tst", false)->GetId());
    // A whole file name stored: the payload entry is its name part.
    const std::string two = GUIDToString(tests->AddEmptyAsset("dir/two.tst", true)->GetId());
    TVantrelArchiveReference& archive = *package->GetArchive();
    // Shows the layout of an archive: a group.json for each group, and below the group a folder
    // for each asset, named by its GUID, with asset.json and the payload file.
    const std::vector<std::string> entries{"TEST/group.json", "TEST/" + one + "/asset.json",
                                           "TEST/" + one + "/one.tst", "TEST/" + two + "/asset.json",
                                           "TEST/" + two + "/two.tst"};
    for (const std::string& name : entries)
        AddEntry(archive, name);
    // "TESTS" begins with "TEST", so a deletion that compared the bare group name as a prefix
    // would take this entry too.
    AddEntry(archive, "TESTS/kept.txt");
    AddEntry(archive, "TEST/" + one + "/other.bin"); // named by no asset

    tests->Clear(true);
    EXPECT_EQ(tests->Assets()->Count(), 0);
    // The second entry lies in the folder of a removed asset but stays, because clearing a group
    // deletes the entries its assets account for and not whole folders.
    EXPECT_EQ(ZipEntries(path), (std::vector<std::string>{"TESTS/kept.txt", "TEST/" + one + "/other.bin"}));

    package->Clear(true);
    // Clearing the package goes further than clearing a group: the two entries that belonged to no
    // asset are gone as well.
    EXPECT_TRUE(ZipEntries(path).empty());
    EXPECT_EQ(package->GetGroups()->Count(), 0);
    package->Initialize();
    EXPECT_EQ(GroupNames(*package), TableNames);
}

TEST_F(PackagesTest, ClearingThousandsOfEntriesLeavesAValidArchive) {
    TVantrelAssetsPackage* package = FilePackage();
    const std::string path = FFolder / "pkg.zip";
    TVantrelAssetsGroup* tests = package->AddGroup(TestClass());
    TVantrelArchiveReference& archive = *package->GetArchive();
    // Adds 4002 entries inside one WhileOpen call: the group descriptor, two for each of 2000
    // assets, and one to be kept.
    archive.WhileOpen([&] {
        AddEntry(archive, "TEST/group.json");
        for (int i = 0; i < 2000; ++i) {
            // All the assets share one file name; their GUIDs keep the entries apart.
            const std::string id = GUIDToString(tests->AddEmptyAsset("a.tst", false)->GetId());
            AddEntry(archive, "TEST/" + id + "/asset.json");
            AddEntry(archive, "TEST/" + id + "/a.tst");
        }
        AddEntry(archive, "KEPT/k.txt");
    });
    const std::string quotedPath = VantrelTest::ShellQuote(path);

    tests->Clear(true);
    EXPECT_EQ(ZipEntries(path), std::vector<std::string>{"KEPT/k.txt"});
    // An independent tool checks the file entry by entry, since a list of names alone would not
    // reveal damaged data or offsets.
    auto tested = VantrelTest::RunTool("unzip -tq " + quotedPath);
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;

    archive.WhileOpen([&] {
        // These entries belong to no group or asset, so clearing the groups alone would leave them
        // behind.
        for (int i = 0; i < 4000; ++i)
            AddEntry(archive, "MORE/" + std::to_string(i));
    });
    package->Clear(true);
    EXPECT_TRUE(ZipEntries(path).empty());
    // Nothing but the end record is left, and the tool reads it as an empty archive.
    EXPECT_EQ(std::filesystem::file_size(path), 22u);
    tested = VantrelTest::RunTool("unzip -tq " + quotedPath);
    // The message is checked and not the exit code, because unzip answers an empty archive with a
    // warning and a code other than 0.
    EXPECT_NE(tested.Output.find("zipfile is empty"), std::string::npos) << tested.Output;
}

TEST_F(PackagesTest, ClearingSubGroupsDeletesTheirEntries) {
    TVantrelAssetsPackage* package = FilePackage();
    const std::string path = FFolder / "pkg.zip";
    TVantrelAsset* model = package->GetGroup(0)->AddEmptyAsset("house.fbx", false);
    TBytesStream sound(std::vector<uint8_t>{1, 2, 3});
    // Unlike AddEmptyAsset, which is followed by adding the model's entries by hand below, this
    // import writes its entries itself.
    TVantrelAsset* clip = model->GetSubAssetFromStream(2, "clip.wav", &sound);
    const std::string modelPath = "MODEL/" + GUIDToString(model->GetId());
    const std::string clipPath = modelPath + "/AUDIO/" + GUIDToString(clip->GetId());
    TVantrelArchiveReference& archive = *package->GetArchive();
    // The import stored the clip below the model.
    for (const std::string& name : std::vector<std::string>{modelPath + "/AUDIO/group.json",
                                                            clipPath + "/asset.json", clipPath + "/clip.wav"})
        EXPECT_TRUE(archive.FileExists(name)) << name;
    for (const std::string& name :
         std::vector<std::string>{"MODEL/group.json", modelPath + "/asset.json", modelPath + "/house.fbx"})
        AddEntry(archive, name);
    // Belongs to another group and must outlive the clearing of the models.
    AddEntry(archive, "MISC/group.json");

    package->GetGroup(0)->Clear(true);
    // The sub-group's descriptor and the clip's entries have gone along with the model's, although
    // they lie one level deeper.
    EXPECT_EQ(ZipEntries(path), (std::vector<std::string>{"MISC/group.json"}));
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 0);

    // Clearing the package without deleting leaves the archive whole and the package empty.
    package->Clear(false);
    EXPECT_EQ(ZipEntries(path), (std::vector<std::string>{"MISC/group.json"}));
    EXPECT_EQ(package->GetGroups()->Count(), 0);
}

TEST_F(PackagesTest, ChangesAreAnnouncedBeforeAndAfter) {
    using E = TVantrelPackageEvent;
    TVantrelAssetsPackage* package = NewPackage();
    TVantrelAssetsGroup* tests = package->AddGroup(TestClass());
    TVantrelAsset* model = package->GetGroup(0)->AddEmptyAsset("m.fbx", false);
    struct TCase {
        const char* Name;
        std::function<void()> Action;
        std::vector<TEventRecord> Expected;
    };
    // The cases share one package and depend on their order. The first adds the asset that the
    // second finds and that the group Clear later removes, and Assign then meets an empty group.
    // RemoveGroup takes the last group, which is the one tests points to, so no case after it may
    // use that pointer.
    const std::vector<TCase> cases = {
        {"AddEmptyAsset",
         [&] { tests->AddEmptyAsset("a.tst", false); },
         {{false, E::AssetAdd, "nil"}, {true, E::AssetAdd, "TTestAsset"}}},
        {"GetAssetFromFile of a known file", [&] { tests->GetAssetFromFile("dir/a.tst", false); }, {}},
        {"SetDisplayName",
         [&] { package->SetDisplayName("renamed"); },
         {{false, E::PackageName, "TVantrelAssetsPackage"}, {true, E::PackageName, "TVantrelAssetsPackage"}}},
        {"Initialize of a whole package",
         [&] { package->Initialize(); },
         {{false, E::PackageInitialize, "TVantrelAssetsPackage"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {false, E::GroupAdd, "nil"},
          {true, E::PackageInitialize, "TVantrelAssetsPackage"}}},
        {"a sub-group's asset reports to the package",
         [&] {
             // The asset goes into a sub-group of the model, yet the handlers of the package have
             // to hear about it.
             TBytesStream bytes(std::vector<uint8_t>{1});
             model->GetSubAssetFromStream(4, "n.txt", &bytes);
         },
         {{false, E::AssetAdd, "nil"}, {true, E::AssetAdd, "TVantrelMiscAsset"}}},
        {"group Clear",
         [&] { tests->Clear(false); },
         {{false, E::GroupClear, "TVantrelAssetsGroup"},
          {false, E::AssetClear, "TVantrelAssetDictionary"},
          {false, E::AssetRemove, "TTestAsset"},
          {true, E::AssetRemove, "nil"},
          {true, E::AssetClear, "TVantrelAssetDictionary"},
          {true, E::GroupClear, "TVantrelAssetsGroup"}}},
        {"group Assign",
         [&] { tests->Assign(package->GetGroup(4)); },
         {{false, E::GroupAssign, "TVantrelAssetsGroup"},
          {false, E::AssetClear, "TVantrelAssetDictionary"},
          {true, E::AssetClear, "TVantrelAssetDictionary"},
          {true, E::GroupAssign, "TVantrelAssetsGroup"}}},
        {"RemoveGroup of an empty group",
         [&] { package->RemoveGroup(package->GetGroups()->Count() - 1); },
         {{false, E::GroupRemove, "nil"},
          {false, E::GroupClear, "TVantrelAssetsGroup"},
          {false, E::AssetClear, "TVantrelAssetDictionary"},
          {true, E::AssetClear, "TVantrelAssetDictionary"},
          {true, E::GroupClear, "TVantrelAssetsGroup"},
          {true, E::GroupRemove, "nil"}}},
        {"AddGroup of a new group",
         [&] { package->AddGroup(TestClass()); },
         {{false, E::GroupAdd, "nil"}, {true, E::GroupAdd, "TVantrelAssetsGroup"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Called again for each case, which empties the list, so each expectation covers one
        // action.
        Record(package);
        c.Action();
        // Compares the complete list, so the nesting counts too: a group Clear encloses the
        // clearing of the dictionary, which encloses the removal of the asset. For Initialize
        // there are ten GroupAdd announcements without a matching end, since the ten groups
        // already exist.
        EXPECT_EQ(FEvents, c.Expected);
    }
}

TEST_F(PackagesTest, AssignCopiesGroupsWithoutAssets) {
    TVantrelAssetsPackage* source = NewPackage("source");
    source->AddGroup(TestClass())->AddEmptyAsset("a.tst", false);
    TVantrelAssetsPackage* target = NewPackage("target");
    Record(target);
    target->Assign(source);
    // The GUID is copied too, so both packages carry the same one afterwards.
    EXPECT_EQ(target->GetGUID(), source->GetGUID());
    EXPECT_EQ(target->DisplayName(), "source");
    EXPECT_EQ(GroupNames(*target), GroupNames(*source));
    TVantrelAssetsGroup* copied = target->GetGroup("TEST");
    EXPECT_EQ(copied->GetAssetClass(), TestClass());
    // The group arrives with its class but without the asset the source holds.
    EXPECT_EQ(copied->Assets()->Count(), 0);
    // The assignment encloses the events of the groups it changes, so it has to be both the first
    // and the last record.
    EXPECT_EQ(FEvents.front(),
              (TEventRecord{false, TVantrelPackageEvent::PackageAssign, "TVantrelAssetsPackage"}));
    EXPECT_EQ(FEvents.back(),
              (TEventRecord{true, TVantrelPackageEvent::PackageAssign, "TVantrelAssetsPackage"}));
    // A manager is no package, so there is nothing to convert from.
    EXPECT_THROW(target->Assign(FManager.get()), EConvertError);
}

TEST_F(PackagesTest, ManagerFindsSharesAndRemovesPackages) {
    TVantrelAssetsPackage* first = FilePackage("shared.zip");
    TVantrelAssetsPackage* second = NewPackage("second");
    second->SetFilename(FFolder / "shared.zip");
    // Two packages on one file share a single archive reference, and the count tells how many hold
    // it.
    EXPECT_EQ(first->GetArchive(), second->GetArchive());
    EXPECT_EQ(first->GetArchive()->RefCount(), 2);

    TVantrelAssetsPackage* memoryA = NewPackage("memory");
    TVantrelAssetsPackage* memoryB = NewPackage("memory");
    // Packages without a file share their archive by display name, so these two also have one in
    // common.
    EXPECT_EQ(memoryA->GetArchive(), memoryB->GetArchive());
    // One reference for shared.zip and one for "memory", although there are four packages.
    EXPECT_EQ(FManager->ArchiveReferences()->Count(), 2);

    EXPECT_EQ(FManager->GetPackageIndex("second"), 1);
    // Names are compared with regard to case; -1 means not found.
    EXPECT_EQ(FManager->GetPackageIndex("Second"), -1);
    EXPECT_EQ(FManager->GetPackage(second->GetGUID()), second);
    // With two packages of the same name the first one is found. RemovePackage takes one at a time
    // as well, hence the two calls.
    EXPECT_EQ(FManager->GetPackage("memory"), memoryA);
    FManager->RemovePackage("memory");
    FManager->RemovePackage("memory");
    EXPECT_EQ(FManager->ArchiveReferences()->Count(), 1); // the last holder gave it back
    FManager->RemovePackage(second->GetGUID());
    EXPECT_EQ(first->GetArchive()->RefCount(), 1);
    // Removing an unknown name does nothing and raises no error.
    FManager->RemovePackage("nothing");
    EXPECT_EQ(FManager->GetPackages()->Count(), 1);

    TVantrelAssetsPackage* level = FManager->LoadPackageFromFile(FFolder / "level1.zip");
    // The package is named after the file, without its folder.
    EXPECT_EQ(level->DisplayName(), "level1.zip");
    EXPECT_EQ(level->GetArchive()->Id(), FFolder / "level1.zip");

    const int64_t before = FManager->GetSize();
    level->AddGroup(TestClass())->AddEmptyAsset("some-long-name.tst", false);
    // Both the new group and the asset with its 18-character name have to count towards the size.
    EXPECT_GT(FManager->GetSize(), before + 16);
}

TEST_F(PackagesTest, LoadingFromAStreamKeepsACopyInMemory) {
    TVantrelAssetsPackage* source = FilePackage("source.zip");
    AddEntry(*source->GetArchive(), "MISC/a.txt");
    // Takes the file's bytes into memory, so that the package is loaded from a stream and not from
    // the path.
    TBytesStream bytes(ReadFileBytes(FFolder / "source.zip"));
    TVantrelAssetsPackage* package = NewPackage("copy");
    package->LoadFromStream(&bytes);
    // The identity is the display name and not a path, as for other packages without a file.
    EXPECT_EQ(package->GetArchive()->Id(), "copy");
    EXPECT_EQ(package->GetArchive()->GetFileNames(), (std::vector<std::string>{"MISC/a.txt"}));
    EXPECT_EQ(GroupNames(*package), TableNames);
    // A save adds the groups' descriptors and keeps what was there.
    TBytesStream saved;
    package->SaveToStream(saved);
    TZipFile copy;
    // Reading starts at the beginning, whatever position the save left the stream at.
    saved.SetPosition(0);
    copy.Open(&saved, TZipMode::zmRead);
    // One entry that was there before and one descriptor for each of the ten table groups, 11 in
    // all.
    EXPECT_EQ(copy.FileCount(), 1 + VANTREL_ASSETS_GROUP_COUNT);
    EXPECT_EQ(copy.Read("MISC/a.txt"), (std::vector<uint8_t>{'x'}));
    EXPECT_GE(copy.IndexOf("MISC/group.json"), 0);
    copy.Close();

    // A package without a manager can build its groups, but it has no place to get an archive
    // from, so whatever needs one must throw.
    TVantrelAssetsPackage orphan;
    orphan.Initialize();
    EXPECT_THROW(orphan.GetArchive(), Exception);
    try {
        orphan.LoadFromStream(&bytes);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "missing assets manager reference in package on loading from stream");
    }
}

TEST_F(PackagesTest, LogListsPackageGroupsAndAssets) {
    TVantrelAssetsPackage* package = NewPackage("pkg");
    package->GetGroups()->Clear();
    TVantrelAssetsGroup* tests = package->AddGroup(TestClass());
    TVantrelAsset* asset = tests->AddEmptyAsset("a.tst", false);
    asset->SetExtension(".tst");
    // The brackets behind the package name are empty because it has no file. Each level is
    // indented by four spaces, and lines end with a carriage return and a line feed.
    EXPECT_EQ(package->Log(), "pkg ()\r\n    TEST (TTestAsset)\r\n        a.tst (.tst)\r\n");
}

TEST_F(PackagesTest, FormFilesKeepPackagesAndGroups) {
    FManager->SetName("Assets");
    FManager->SetLOD(TVantrelLevelOfDetail::HighQuality);
    TVantrelAssetsPackage* package = NewPackage("streamed");
    package->AddGroup(TestClass());
    const std::string text = WriteComponentText(FManager.get());

    TObjectPtr<TVantrelAssetsManager> loaded(Platform::Create<TVantrelAssetsManager>(nullptr));
    // Reads into a manager that exists already; its packages and groups are built from the text.
    ReadComponentText(text, loaded.get());
    EXPECT_EQ(loaded->GetLOD(), TVantrelLevelOfDetail::HighQuality);
    ASSERT_EQ(loaded->GetPackages()->Count(), 1);
    TVantrelAssetsPackage* copy = loaded->GetPackages()->Items(0);
    EXPECT_EQ(copy->DisplayName(), "streamed");
    EXPECT_EQ(GroupNames(*copy), GroupNames(*package));
    EXPECT_EQ(copy->GetGroup("TEST")->GetAssetClass(), TestClass());
    EXPECT_NE(text.find("\"LOD\""), std::string::npos);

    // A file name in the form loads the archive and rebuilds the groups from it.
    TVantrelAssetsPackage* filed = FilePackage("filed.zip");
    // This group exists in the package and in the form, but is never written to the archive.
    filed->AddGroup(TestClass());
    TObjectPtr<TVantrelAssetsManager> again(Platform::Create<TVantrelAssetsManager>(nullptr));
    ReadComponentText(WriteComponentText(FManager.get()), again.get());
    // The manager holds "streamed" at 0 and the package with the file at 1.
    TVantrelAssetsPackage* reloaded = again->GetPackages()->Items(1);
    EXPECT_EQ(reloaded->GetFilename(), FFolder / "filed.zip");
    EXPECT_TRUE(reloaded->HasArchive());
    // The archive wins over the form: TEST was listed in the text, but rebuilding from the empty
    // archive leaves the table groups.
    EXPECT_EQ(GroupNames(*reloaded), TableNames);
}

} // namespace
