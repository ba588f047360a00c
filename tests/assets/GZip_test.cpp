/*
 * Checks deletion of entries from a zip archive by doing the same job twice, once with
 * TZipFileHelper::Delete and once with the command line zip, and comparing the results. The
 * fixture writes five files and has the tool pack them; a test copies that archive, deletes from
 * both copies, and reads both back through TZipFile. Because unzip and zipinfo also read our
 * result, a mistake that TZipFile would make the same way in writing and reading still shows.
 * Later tests cover cases with a known answer, such as the last entry, a missing name and an
 * emptied archive.
 */
#include "lib/assets/Vantrel.GZip.h"
#include "platform/runtime/Platform.Files.h"

#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::ReadBinaryFile;
using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;
using VantrelTest::WriteBinaryFile;

namespace {

using TEntries = std::map<std::string, std::vector<uint8_t>>;

// The same size and seed give the same bytes on each run, so a failure can be repeated. Values
// stay within 0 to 6.
std::vector<uint8_t> RandomBytes(size_t ASize, unsigned ASeed) {
    std::mt19937 random(ASeed);
    std::vector<uint8_t> data(ASize);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random() % 7); // compressible, but not to nothing
    return data;
}

// The map sorts by name and would merge two entries of one name, so it can't show the archive's
// order. ANames and AOffsets, when given, receive one element per directory record in directory
// order, and are appended to, not cleared.
TEntries ReadAll(const std::string& AArchive, std::vector<std::string>* ANames = nullptr,
                 std::vector<uint32_t>* AOffsets = nullptr) {
    TZipFile zip;
    zip.Open(AArchive, TZipMode::zmRead);
    TEntries entries;
    for (int i = 0; i < zip.FileCount(); ++i) {
        const TZipHeader& h = zip.FileInfo(i);
        entries[h.FileName] = zip.Read(h.FileName);
        if (ANames)
            ANames->push_back(h.FileName);
        if (AOffsets)
            AOffsets->push_back(h.LocalHeaderOffset);
    }
    return entries;
}

// Scrapes the offsets from the verbose listing, in the order it prints them. The exit code isn't
// looked at: if zipinfo fails, the list comes back empty and the caller's comparison with a filled
// archive fails.
std::vector<uint32_t> ZipinfoOffsets(const std::string& AArchive) {
    auto info = RunTool("zipinfo -v " + ShellQuote(AArchive));
    std::vector<uint32_t> offsets;
    std::regex line("offset of local header from start of archive: *([0-9]+)");
    for (auto it = std::sregex_iterator(info.Output.begin(), info.Output.end(), line);
         it != std::sregex_iterator(); ++it)
        offsets.push_back(static_cast<uint32_t>(std::stoul((*it)[1])));
    return offsets;
}

// Close comes before the return because the callers reopen the archive by its path straight away.
void DeleteEntry(const std::string& AArchive, const std::string& AName) {
    TZipFile zip;
    zip.Open(AArchive, TZipMode::zmReadWrite);
    TZipFileHelper::Delete(zip, AName);
    zip.Close();
}

// Our archive after deleting AVictims is valid, its directory offsets are those zipinfo reads, and
// it holds the entries of the tool's result in the same order: those of ABefore less the victims.
void ExpectSameAsZips(const std::string& AOurs, const std::string& ATheirs, const TEntries& ABefore,
                      const std::vector<std::string>& AVictims) {
    auto tested = RunTool("unzip -tq " + ShellQuote(AOurs));
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
    std::vector<std::string> names, theirNames;
    std::vector<uint32_t> offsets;
    const TEntries after = ReadAll(AOurs, &names, &offsets);
    EXPECT_EQ(ZipinfoOffsets(AOurs), offsets);
    EXPECT_EQ(after, ReadAll(ATheirs, &theirNames));
    EXPECT_EQ(names, theirNames);
    TEntries expected = ABefore;
    // Erasing a name the map lacks does nothing, so AVictims may include names that were never in
    // the archive.
    for (const std::string& victim : AVictims)
        expected.erase(victim);
    EXPECT_EQ(after, expected);
}

class GZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sizes that make the moved data span several of the deletion's 1 MiB pieces.
        const size_t sizes[] = {300000, 700, 2200000, 40, 200000};
        // The index is also the seed, so the files differ in content as well as size, and data
        // moved to the wrong entry can't pass for the right one.
        for (size_t i = 0; i < std::size(sizes); ++i) {
            std::string name = "e" + std::to_string(i) + ".bin";
            FNames.push_back(name);
            WriteBinaryFile(FFolder / name, RandomBytes(sizes[i], static_cast<unsigned>(i)));
        }
    }

    // Builds the same archive with a given tool command ("%s" is the list of files).
    std::string Make(const std::string& ACommand) {
        std::string files;
        for (const std::string& n : FNames)
            files += " " + n;
        // zip updates an archive that already exists, so the one left by the previous round has to
        // go first.
        DeleteFile(FFolder / "a.zip");
        auto made = RunTool("cd " + ShellQuote(FFolder.Path()) + " && " +
                            std::regex_replace(ACommand, std::regex("%s"), files));
        // An ASSERT can't be used here, since it returns without a value and this method returns a
        // string.
        EXPECT_EQ(made.ExitCode, 0) << made.Output;
        return FFolder / "a.zip";
    }

    TTempFolder FFolder;
    std::vector<std::string> FNames;
};

TEST_F(GZipTest, DeletesLikeZipDoes) {
    // Three layouts: deflated, stored, and written to a pipe. In the last zip can't seek back to
    // fill in the local header, so sizes and checksum follow the data in a descriptor, which must
    // be deleted along with it.
    const char* archives[] = {"zip -q a.zip %s", "zip -q -0 a.zip %s", "zip -q - %s | cat > a.zip"};
    const char* victims[] = {"e0.bin", "e2.bin", "e4.bin"};
    for (const char* command : archives) {
        for (const char* victim : victims) {
            SCOPED_TRACE(std::string(command) + " deleting " + victim);
            const std::string ours = Make(command);
            const TEntries before = ReadAll(ours);
            const size_t sizeBefore = ReadBinaryFile(ours).size();
            size_t removed;
            {
                TZipFile zip;
                zip.Open(ours, TZipMode::zmRead);
                const TZipHeader& h = zip.FileInfo(zip.IndexOf(victim));
                // The entry's bytes run up to the nearest local header after it, or to the end of
                // the file data if it is last. Taking the minimum avoids relying on directory
                // order. The directory record adds 46 fixed bytes plus name, extra field and
                // comment, so e0.bin costs 52 bytes there before its extra field and comment.
                uint32_t next = zip.EndFileData();
                for (int i = 0; i < zip.FileCount(); ++i)
                    if (zip.FileInfo(i).LocalHeaderOffset > h.LocalHeaderOffset)
                        next = std::min(next, zip.FileInfo(i).LocalHeaderOffset);
                removed = next - h.LocalHeaderOffset + 46 + h.FileName.size() + h.ExtraField.size() +
                          h.FileComment.size();
            }
            const std::string theirs = FFolder / "theirs.zip";
            ASSERT_EQ(RunTool("cp " + ShellQuote(ours) + " " + ShellQuote(theirs) + " && zip -q -d " +
                              ShellQuote(theirs) + " " + victim)
                          .ExitCode,
                      0);

            DeleteEntry(ours, victim);

            ExpectSameAsZips(ours, theirs, before, {victim});
            // Nothing but the entry (header, data, descriptor) and its directory record went.
            EXPECT_EQ(ReadBinaryFile(ours).size(), sizeBefore - removed);
        }
    }
}

TEST_F(GZipTest, DeletesSeveralAtOnceLikeZipDoes) {
    const char* archives[] = {"zip -q a.zip %s", "zip -q -0 a.zip %s", "zip -q - %s | cat > a.zip"};
    // First, middle and last together; two separate entries plus a name the archive lacks; and two
    // neighbours given in reverse order, so the result can't depend on the order of the names.
    const std::vector<std::vector<std::string>> victimSets = {
        {"e0.bin", "e2.bin", "e4.bin"}, {"e1.bin", "e3.bin", "absent.bin"}, {"e4.bin", "e3.bin"}};
    for (const char* command : archives)
        for (const auto& victims : victimSets) {
            SCOPED_TRACE(std::string(command) + " without " + victims[0] + ", " + victims[1]);
            const std::string ours = Make(command);
            const TEntries before = ReadAll(ours);
            const std::string theirs = FFolder / "theirs.zip";
            std::string listed;
            // The tool gets just the names that exist, while our Delete below gets the whole list.
            // For the second set that is e1.bin and e3.bin against a list that also has
            // absent.bin.
            for (const std::string& v : victims)
                if (before.contains(v))
                    listed += " " + v;
            ASSERT_EQ(RunTool("cp " + ShellQuote(ours) + " " + ShellQuote(theirs) + " && zip -q -d " +
                              ShellQuote(theirs) + listed)
                          .ExitCode,
                      0);
            {
                TZipFile zip;
                zip.Open(ours, TZipMode::zmReadWrite);
                TZipFileHelper::Delete(zip, victims);
                zip.Close();
            }
            ExpectSameAsZips(ours, theirs, before, victims);
        }
}

TEST_F(GZipTest, LastEntryIsCutAtItsHeader) {
    const std::string archive = Make("zip -q a.zip %s");
    uint32_t lastOffset;
    {
        TZipFile zip;
        zip.Open(archive, TZipMode::zmRead);
        lastOffset = zip.FileInfo(zip.IndexOf("e4.bin")).LocalHeaderOffset;
    }
    DeleteEntry(archive, "e4.bin");
    TZipFile zip;
    zip.Open(archive, TZipMode::zmRead);
    // With nothing behind e4.bin to move up, the file data now ends where its local header began.
    EXPECT_EQ(zip.EndFileData(), lastOffset);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"e0.bin", "e1.bin", "e2.bin", "e3.bin"}));
}

TEST_F(GZipTest, DeleteAndAddLeavesOneEntryLast) {
    const std::string archive = Make("zip -q a.zip %s");
    {
        TZipFile zip;
        zip.Open(archive, TZipMode::zmReadWrite);
        TZipFileHelper::Delete(zip, "e1.bin");
        // The deletion and the addition share one open archive, so Add has to work from the
        // directory as Delete left it. The new entry goes behind e4.bin, not back into second
        // place.
        zip.Add(std::vector<uint8_t>{'n', 'e', 'w'}, "e1.bin");
        zip.Close();
    }
    auto tested = RunTool("unzip -tq " + ShellQuote(archive));
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
    std::vector<std::string> names;
    TEntries entries = ReadAll(archive, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"e0.bin", "e2.bin", "e3.bin", "e4.bin", "e1.bin"}));
    EXPECT_EQ(entries["e1.bin"], (std::vector<uint8_t>{'n', 'e', 'w'}));
}

TEST_F(GZipTest, MissingNameChangesNothing) {
    const std::string archive = Make("zip -q a.zip %s");
    const auto before = ReadBinaryFile(archive);
    // The name differs from e0.bin in case alone, so this also shows that names are matched by
    // case. Opening for writing and closing must then leave the file byte for byte as it was.
    DeleteEntry(archive, "E0.bin");
    EXPECT_EQ(ReadBinaryFile(archive), before);
}

TEST_F(GZipTest, EmptiedArchiveStaysAnArchive) {
    TBytesStream stream;
    TZipFile zip;
    zip.Open(&stream, TZipMode::zmReadWrite);
    zip.Add(std::vector<uint8_t>(100, 1), "a");
    zip.Add(std::vector<uint8_t>(100, 2), "b");
    TZipFileHelper::Delete(zip, "a");
    TZipFileHelper::Delete(zip, "b");
    zip.Close();
    // An end of central directory record without a comment is 22 bytes, so no entry data or
    // directory record is left. Reopening the same TZipFile then shows that this still reads as an
    // archive.
    EXPECT_EQ(stream.Bytes().size(), 22u);
    zip.Open(&stream, TZipMode::zmRead);
    EXPECT_EQ(zip.FileCount(), 0);
}

} // namespace
