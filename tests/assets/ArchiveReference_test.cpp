/*
 * Exercises the counted archive references that an assets manager's table hands out, for archives
 * kept in a file and archives kept in memory. Each test gets a fresh manager and temporary folder
 * from the fixture, asks the table for a reference and works on it, mostly through the small Add
 * and Read helpers. Results are checked through the reference and, for files, often on disk too,
 * by raw bytes or by running unzip. The rule behind many checks is that a file archive is open
 * only while an operation runs, so between calls its open count is zero and its stream null.
 */
#include "lib/assets/Vantrel.AssetsManager.h"
#include "platform/runtime/Platform.Files.h"

#include "AssetsStartup.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::ReadBinaryFile;
using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;
using VantrelTest::WriteBinaryFile;

namespace {

std::vector<uint8_t> Bytes(const std::string& AText) {
    return {AText.begin(), AText.end()};
}

// The stream dies with this call, so the reference must have taken the bytes before AddFromStream
// returns; later reads depend on it.
void Add(TVantrelArchiveReference& AReference, const std::string& AName, const std::string& AText) {
    TBytesStream data(Bytes(AText));
    AReference.AddFromStream(data, AName);
}

// Returns everything written to the stream, wherever its position was left, and drops the header.
// A name the archive does not hold raises EZipException through here.
std::string Read(TVantrelArchiveReference& AReference, const std::string& AName) {
    TBytesStream out;
    TZipHeader header;
    AReference.ReadToStream(AName, &out, header);
    return {out.Bytes().begin(), out.Bytes().end()};
}

class ArchiveReferenceTest : public ::testing::Test {
protected:
    void SetUp() override { FManager = Platform::Create<TVantrelAssetsManager>(nullptr); }
    // Runs before FFolder is destroyed, so the manager is gone before the folder is. Only the
    // first test releases its references by hand; the others leave them in the table.
    void TearDown() override { Platform::Free(FManager); }
    TVantrelArchiveReferences& Table() { return *FManager->ArchiveReferences(); }

    TTempFolder FFolder;
    TVantrelAssetsManager* FManager = nullptr;
};

TEST_F(ArchiveReferenceTest, FileReferencesAreSharedAndCounted) {
    const std::string path = FFolder / "a.zip";
    TVantrelArchiveReference* first = Table().CreateArchiveByFilename(path);
    TVantrelArchiveReference* second = Table().CreateArchiveByFilename(path);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->RefCount(), 2);
    // GetArchive looks up without counting: after it, two DecRef calls are still enough to empty
    // the table.
    EXPECT_EQ(Table().GetArchive(path), first);
    EXPECT_FALSE(Platform::FileExists(path)); // nothing is opened before the first operation

    // The count goes 2, 1, 0. The entry stays in the table at 1 and leaves it at 0, so neither
    // pointer may be used after the second DecRef.
    first->DecRef();
    EXPECT_TRUE(Table().ArchiveExists(path));
    second->DecRef();
    EXPECT_FALSE(Table().ArchiveExists(path));
    EXPECT_EQ(Table().Count(), 0);
}

TEST_F(ArchiveReferenceTest, InMemoryReferencesAreSharedByDescription) {
    TVantrelArchiveReference* empty = Table().CreateArchiveInMemory("Level");
    Add(*empty, "a.txt", "alpha");
    // The description alone decides: "Level" is already in the table, so this stream is not read.
    // If it were, its text would be no valid archive and "alpha" would be lost.
    TBytesStream ignored(Bytes("not an archive"));
    TVantrelArchiveReference* same = Table().CreateArchiveByStream("Level", &ignored);
    EXPECT_EQ(same, empty);
    EXPECT_EQ(same->RefCount(), 2);
    EXPECT_EQ(Read(*same, "a.txt"), "alpha");
    EXPECT_NE(Table().CreateArchiveInMemory("Other"), empty);
    EXPECT_EQ(Table().Count(), 2);
}

TEST_F(ArchiveReferenceTest, OperationsOpenAndCloseTheArchive) {
    const std::string path = FFolder / "a.zip";
    TVantrelArchiveReference& reference = *Table().CreateArchiveByFilename(path);
    EXPECT_EQ(reference.GetFileNames(), std::vector<std::string>{});
    // 22 bytes is a zip's end-of-central-directory record without a comment, which is all an empty
    // archive contains.
    EXPECT_EQ(ReadBinaryFile(path).size(), 22u); // a new file became an empty archive

    Add(reference, "a.txt", "alpha");
    // The 3,145,728 bytes lie between two small entries, so deleting b.txt later must leave the
    // entry after it readable.
    Add(reference, "b.txt", std::string(3 << 20, 'b'));
    Add(reference, "c.txt", "gamma");
    EXPECT_FALSE(reference.GetIsOpened());
    EXPECT_EQ(reference.Archive(), nullptr);
    EXPECT_EQ(reference.GetStream(), nullptr); // no file handle between operations
    EXPECT_EQ(reference.OpenCount(), 0);
    EXPECT_TRUE(reference.FileExists("b.txt"));
    // Entry names are compared with case.
    EXPECT_FALSE(reference.FileExists("B.txt"));

    TBytesStream out;
    TZipHeader header;
    // A leftover name in the header shows that ReadToStream fills it anew. The output comes back
    // rewound to its start.
    header.FileName = "stale";
    reference.ReadToStream("b.txt", &out, header);
    EXPECT_EQ(out.GetPosition(), 0);
    EXPECT_EQ(out.GetSize(), 3 << 20);
    EXPECT_EQ(header.FileName, "b.txt");
    EXPECT_EQ(header.UncompressedSize, 3u << 20);
    // A null output stream is accepted: the call has to return without raising.
    reference.ReadToStream("b.txt", nullptr, header);

    reference.DeleteFile("b.txt");
    // Deleting a name that is not there is no error, while reading one raises. Even after that
    // exception the open count must be back at zero.
    reference.DeleteFile("missing.txt");
    EXPECT_EQ(reference.GetFileNames(), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(Read(reference, "c.txt"), "gamma");
    EXPECT_THROW(Read(reference, "b.txt"), EZipException);
    EXPECT_EQ(reference.OpenCount(), 0);
    EXPECT_FALSE(reference.GetIsOpened());
    auto tested = RunTool("unzip -tq " + ShellQuote(path));
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
}

// tests/data/assets/duplicate-names.zip (make-archives.py) holds "notes.txt" twice, "first" then
// "second", with "other.txt" between them; claims-other-bytes.zip holds "claims.txt", stored as
// "wrong" under headers whose size and CRC-32 are those of "right", then "other.txt".
TEST_F(ArchiveReferenceTest, ANameHeldTwiceIsReplacedOrDeletedAsAWhole) {
    // Each case writes or deletes one name and lists the names expected afterwards, in order. A
    // written entry goes to the end: notes, other, notes becomes other, notes, with both old
    // copies gone.
    const struct {
        const char* Archive;
        const char* Name;
        const char* Written; // null: deleted
        std::vector<std::string> After;
    } cases[] = {
        {"duplicate-names.zip", "notes.txt", "new", {"other.txt", "notes.txt"}},
        // The first copy already holds the bytes: the second must go all the same.
        {"duplicate-names.zip", "notes.txt", "first", {"other.txt", "notes.txt"}},
        {"duplicate-names.zip", "notes.txt", nullptr, {"other.txt"}},
        // The headers claim the bytes, the data is others: a write that skipped it would leave an
        // entry that does not read.
        {"claims-other-bytes.zip", "claims.txt", "right", {"other.txt", "claims.txt"}},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Archive) + (c.Written ? std::string(" write ") + c.Written : " delete"));
        // Every case needs its own path, because the table shares references by path and would
        // hand a later case the reference of an earlier one. Working on a copy also leaves the
        // test data as it was.
        const std::string path = FFolder / ("case" + std::to_string(serial++) + ".zip");
        WriteBinaryFile(path, ReadBinaryFile(std::string(VANTREL_TEST_DATA_DIR) + "/assets/" + c.Archive));
        TVantrelArchiveReference& reference = *Table().CreateArchiveByFilename(path);
        if (c.Written) {
            reference.WriteEntry(c.Name, Bytes(c.Written));
            EXPECT_EQ(Read(reference, c.Name), c.Written);
        } else {
            reference.DeleteFile(c.Name);
            EXPECT_FALSE(reference.FileExists(c.Name));
        }
        EXPECT_EQ(reference.GetFileNames(), c.After);
        EXPECT_EQ(Read(reference, "other.txt"), "between");
        auto tested = RunTool("unzip -tq " + ShellQuote(path));
        EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
    }
}

TEST_F(ArchiveReferenceTest, ArchiveThatIsNotAZipRaisesAndStaysClosed) {
    const std::string path = FFolder / "text.zip";
    WriteBinaryFile(path, Bytes("plain text, not an archive"));
    TVantrelArchiveReference& reference = *Table().CreateArchiveByFilename(path);
    // Creating the reference did not open the file, so the bad content shows only at this first
    // operation. The failed open must undo itself, leaving flag, stream and count as before, and
    // must not turn the file into an empty archive.
    EXPECT_THROW(reference.FileExists("a"), EZipException);
    EXPECT_FALSE(reference.GetIsOpened());
    EXPECT_EQ(reference.GetStream(), nullptr);
    EXPECT_EQ(reference.OpenCount(), 0);
    EXPECT_EQ(ReadBinaryFile(path), Bytes("plain text, not an archive"));
}

TEST_F(ArchiveReferenceTest, StreamIsTakenFromItsPosition) {
    TVantrelArchiveReference* source = Table().CreateArchiveInMemory("source");
    Add(*source, "a.txt", "alpha");
    TBytesStream archive;
    source->SaveToStream(nullptr, archive);
    // Junk before the archive; the stream handed over stands at the archive's start.
    std::vector<uint8_t> bytes = Bytes("junk!");
    bytes.insert(bytes.end(), archive.Bytes().begin(), archive.Bytes().end());
    TBytesStream prefixed(bytes);
    // 5 is the length of "junk!", so the archive starts exactly here.
    prefixed.SetPosition(5);
    TVantrelArchiveReference& copy = *Table().CreateArchiveByStream("copy", &prefixed);
    // An in-memory reference keeps its stream between operations, unlike a file one. Taken from
    // position 0, the copy would be 5 bytes longer.
    EXPECT_EQ(copy.GetStream()->GetSize(), archive.GetSize());
    EXPECT_EQ(Read(copy, "a.txt"), "alpha");
}

TEST_F(ArchiveReferenceTest, SavingAFileReference) {
    ASSERT_EQ(::mkdir((FFolder / "sub").c_str(), 0755), 0);
    const std::string path = FFolder / "sub/a.zip";
    TVantrelArchiveReference& reference = *Table().CreateArchiveByFilename(path);
    Add(reference, "a.txt", "alpha");
    const auto bytes = ReadBinaryFile(path);

    // Its own name, and aliases of it, copy nothing: the archive is the target.
    const std::string aliases[] = {path, FFolder / "sub/../sub/./a.zip", FFolder / "link.zip"};
    // Comparing path text cannot reveal that the link is the archive itself. Without the link, the
    // third alias would just be a new file and prove nothing, hence the ASSERT.
    ASSERT_EQ(::symlink(path.c_str(), aliases[2].c_str()), 0);
    for (const std::string& alias : aliases) {
        SCOPED_TRACE(alias);
        // Were an alias taken for another file, the save would write over the archive it is
        // copying from.
        reference.SaveToFile(nullptr, alias);
        EXPECT_EQ(ReadBinaryFile(path), bytes);
        EXPECT_EQ(Read(reference, "a.txt"), "alpha");
    }

    const std::string other = FFolder / "other.zip";
    WriteBinaryFile(other, Bytes("an older, longer file that the copy replaces completely"));
    reference.SaveToFile(nullptr, other);
    EXPECT_EQ(ReadBinaryFile(other), bytes);

    TBytesStream stream(Bytes("head"));
    // Saving starts at the stream's position, here the end of "head", and keeps the bytes before
    // it.
    stream.SetPosition(4);
    reference.SaveToStream(nullptr, stream);
    std::vector<uint8_t> expected = Bytes("head");
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(stream.Bytes(), expected);
}

TEST_F(ArchiveReferenceTest, SavingAnInMemoryReference) {
    TVantrelArchiveReference& reference = *Table().CreateArchiveInMemory("Level");
    Add(reference, "a.txt", "alpha");
    Add(reference, "b/c.txt", "gamma");
    const std::string path = FFolder / "saved.zip";
    reference.SaveToFile(nullptr, path);
    // Saving must leave the reference's own stream rewound.
    EXPECT_EQ(reference.GetStream()->GetPosition(), 0);
    // The -Z1 option prints bare names, one per line, in the archive's order.
    auto listed = RunTool("unzip -Z1 " + ShellQuote(path));
    EXPECT_EQ(listed.Output, "a.txt\nb/c.txt\n");

    TVantrelArchiveReference& loaded = *Table().CreateArchiveByFilename(path);
    EXPECT_EQ(Read(loaded, "b/c.txt"), "gamma");
}

TEST_F(ArchiveReferenceTest, TwoThreadsTakeTurnsOnOneReference) {
    const std::string path = FFolder / "shared.zip";
    TVantrelArchiveReference& reference = *Table().CreateArchiveByFilename(path);
    // The test takes no lock, so the reference itself must keep whole operations apart. The
    // prefixes keep the two threads' names distinct. An exception leaving this lambda would end
    // the whole test process.
    auto work = [&](const std::string& APrefix) {
        for (int i = 0; i < 25; ++i) {
            const std::string name = APrefix + std::to_string(i);
            Add(reference, name, name + " content");
            if (Read(reference, name) != name + " content")
                ADD_FAILURE() << name;
            if (i % 5 == 4)
                reference.DeleteFile(APrefix + std::to_string(i - 1));
        }
    };
    std::thread one(work, "one/");
    std::thread two(work, "two/");
    one.join();
    two.join();
    // Each thread adds 25 entries and, at i = 4, 9, 14, 19 and 24, deletes the one before (3, 8,
    // 13, 18, 23). That leaves 20 per thread, 40 together.
    EXPECT_EQ(reference.GetFileNames().size(), 40u);
    EXPECT_EQ(reference.OpenCount(), 0);
    auto tested = RunTool("unzip -tq " + ShellQuote(path));
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
}

} // namespace
