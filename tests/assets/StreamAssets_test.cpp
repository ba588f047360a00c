// Stream kinds: the bytes from the source's position on, in pieces; the components built from them
// once; and the bytes kept through the package's archive.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"
#include "platform/runtime/Platform.Files.h"

#include "AssetsStartup.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Vantrel;

namespace {

// Ends in a slash, because the tests append relative names such as "dialogue/sample.xml" straight
// to it.
const std::string GameplayDataDir = std::string(VANTREL_TEST_DATA_DIR) + "/gameplay/";

TEST(StreamAssets, ALargeImportTakesTheBytesFromTheStreamsPosition) {
    TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("streams");
    // 2.5 MiB after a 7-byte prefix: three pieces, the last one half.
    std::vector<uint8_t> bytes(7 + 5 * 512 * 1024);
    // The cast keeps the low byte, so i * 31 alone repeats after 256 bytes and pieces swapped or
    // doubled at a round offset would look right. The second term changes the pattern after 65536
    // bytes: index 0 gives 0, index 65536 gives 1.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 16));
    TBytesStream source(bytes);
    // An import that rewound the source would take 2621447 bytes instead of the 2621440 behind the
    // prefix.
    source.SetPosition(7);
    auto* video = dynamic_cast<TVantrelVideoAsset*>(package->GetAssetFromStream(3, "clip.mp4", &source));
    ASSERT_NE(video, nullptr);
    const std::vector<uint8_t> tail(bytes.begin() + 7, bytes.end());
    // Fatal on purpose: std::equal below reads tail.size() bytes from Memory() and would run past
    // the end of a shorter stream.
    ASSERT_EQ(video->GetStream()->GetSize(), static_cast<int64_t>(tail.size()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), video->GetStream()->Memory()));
    // The file name counts two bytes a character, so "clip.mp4" adds 16 to the instance size and
    // the payload.
    EXPECT_EQ(video->GetSize(),
              static_cast<int64_t>(video->InstanceSize() + 2 * video->GetFilename().size() + tail.size()));

    // The import put the bytes into the archive; a package read from it has them again.
    TMemoryStream saved;
    package->SaveToStream(saved);
    // Writing moved the position to the end of the saved bytes; the load has to start at the first
    // one.
    saved.SetPosition(0);
    TVantrelAssetsPackage* again = manager->AddEmptyPackage("again");
    again->LoadFromStream(&saved);
    // The path comes from the first package's asset, so the lookup also shows that archive paths
    // survive the save and load.
    auto* read = dynamic_cast<TVantrelVideoAsset*>(
        again->FindAssetByArchivePath(video->GetArchivePath() + "/clip.mp4"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetStream()->GetSize(), static_cast<int64_t>(tail.size()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), read->GetStream()->Memory()));
}

TEST(StreamAssets, ComponentsAreBuiltOnceFromTheBytes) {
    TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("components");

    // Empty bytes build nothing.
    auto* emptyDialogue =
        dynamic_cast<TVantrelDialogueAsset*>(package->GetGroup(5)->AddEmptyAsset("none.dlg", false));
    auto* emptySkills =
        dynamic_cast<TVantrelSkillsAsset*>(package->GetGroup(9)->AddEmptyAsset("none.ssf", false));
    ASSERT_NE(emptyDialogue, nullptr);
    ASSERT_NE(emptySkills, nullptr);
    EXPECT_EQ(emptyDialogue->GetDialogueSystem(), nullptr);
    EXPECT_EQ(emptySkills->GetSkillSystem(), nullptr);
    auto* emptyInventory =
        dynamic_cast<TVantrelInventoryAsset*>(package->GetGroup(6)->AddEmptyAsset("none.iff", false));
    ASSERT_NE(emptyInventory, nullptr);
    EXPECT_EQ(emptyInventory->GetInventory(), nullptr);

    TBytesStream dialogueFile(ReadFileBytes(GameplayDataDir + "dialogue/sample.xml"));
    auto* dialogue =
        dynamic_cast<TVantrelDialogueAsset*>(package->GetAssetFromStream(5, "talk.dlg", &dialogueFile));
    ASSERT_NE(dialogue, nullptr);
    TVantrelDialogueSystem* system = dialogue->GetDialogueSystem();
    ASSERT_NE(system, nullptr);
    EXPECT_GT(system->Dialogues()->Count(), 0);
    EXPECT_EQ(system->GetOwner(), nullptr);
    // Later changes of the bytes do not rebuild it.
    dialogue->GetStream()->SetSize(0);
    // A second build would now read an emptied stream and give nullptr, as it did for none.dlg, so
    // the same pointer proves that the first result was kept.
    EXPECT_EQ(dialogue->GetDialogueSystem(), system);

    TMemoryStream skillFile;
    {
        // The inner block releases the written system before the import, so the two groups counted
        // below can come only from the bytes in skillFile.
        TObjectPtr<TVantrelSkillSystem> written(Create<TVantrelSkillSystem>(nullptr));
        written->AddGroup();
        written->AddGroup();
        written->SaveToStream(skillFile);
    }
    // The import starts at the current position. Without the rewind it would find no bytes, and
    // GetSkillSystem would return nullptr as it does for none.ssf.
    skillFile.SetPosition(0);
    auto* skills = dynamic_cast<TVantrelSkillsAsset*>(package->GetAssetFromStream(9, "tree.ssf", &skillFile));
    ASSERT_NE(skills, nullptr);
    TVantrelSkillSystem* skillSystem = skills->GetSkillSystem();
    ASSERT_NE(skillSystem, nullptr);
    EXPECT_EQ(skillSystem->Groups()->Count(), 2);
    EXPECT_EQ(skills->GetSkillSystem(), skillSystem);

    TBytesStream inventoryFile(ReadFileBytes(GameplayDataDir + "inventory/sample.xml"));
    auto* inventoryAsset =
        dynamic_cast<TVantrelInventoryAsset*>(package->GetAssetFromStream(6, "bag.iff", &inventoryFile));
    ASSERT_NE(inventoryAsset, nullptr);
    TVantrelInventory* inventory = inventoryAsset->GetInventory();
    ASSERT_NE(inventory, nullptr);
    EXPECT_GT(inventory->ItemTemplates()->Count(), 0);
    EXPECT_EQ(inventory->GetOwner(), nullptr);
    inventoryAsset->GetStream()->SetSize(0);
    // The same rule as for dialogues: the first build is kept, although the bytes behind it are
    // gone.
    EXPECT_EQ(inventoryAsset->GetInventory(), inventory);
}

} // namespace
