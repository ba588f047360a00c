/*
 * Checks TZipFile against other zip tools in both directions: it reads archives made by the zip
 * command and python's zipfile, and has unzip and python examine the ones it writes. Archives lie
 * either in a temporary folder, where the tools can reach them, or in a TBytesStream, whose bytes
 * a test can cut or patch. An archive is closed before a tool or a second Open looks at it, since
 * Close completes the directory at its end. The tests need zip, unzip and python3 to be installed.
 */
#include "platform/io/Platform.Zip.h"
#include "platform/runtime/Platform.Files.h"

#include "TestText.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace Platform;
using VantrelTest::ReadBinaryFile;
using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;
using VantrelTest::WriteBinaryFile;

namespace {

using VantrelTest::TextBytes;

// The same size and seed give the same bytes, so tests call this again for the expected data
// instead of keeping a copy. Random bytes hardly compress, which makes them a counterpart to the
// repetitive text entries.
std::vector<uint8_t> RandomBytes(size_t ASize, unsigned ASeed) {
    std::mt19937 random(ASeed);
    std::vector<uint8_t> data(ASize);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    return data;
}

// The map drops the archive order and would merge entries of the same name, so a caller that cares
// about either has to check FileNames as well.
std::map<std::string, std::vector<uint8_t>> ReadAll(TZipFile& AZip) {
    std::map<std::string, std::vector<uint8_t>> entries;
    for (const std::string& name : AZip.FileNames())
        entries[name] = AZip.Read(name);
    return entries;
}

// Runs a python script that gets the archive path as sys.argv[1].
VantrelTest::TToolResult Python(const std::string& AScript, const std::string& AArchive) {
    return RunTool("python3 -c " + ShellQuote(AScript) + " " + ShellQuote(AArchive));
}

class ZipTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so tests can reuse names such as a.zip without
    // meeting each other's files.
    TTempFolder FFolder;
};

TEST_F(ZipTest, ReadsArchivesOfOtherTools) {
    const std::string folder = FFolder.Path();
    WriteBinaryFile(FFolder / "plain.txt", TextBytes("hello, archive\n"));
    WriteBinaryFile(FFolder / "random.bin", RandomBytes(300000, 1));
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    WriteBinaryFile(FFolder / "text.txt", TextBytes(text));
    const std::map<std::string, std::vector<uint8_t>> expected = {
        {"plain.txt", TextBytes("hello, archive\n")},
        {"random.bin", RandomBytes(300000, 1)},
        {"text.txt", TextBytes(text)}};
    // This order is also the order of the entries in the archive, which the FileNames check below
    // expects.
    const std::string files = "plain.txt random.bin text.txt";
    // Changing into the folder first makes the tools store bare names instead of paths into the
    // temporary folder.
    const std::string cd = "cd " + ShellQuote(folder) + " && ";
    // The W class in the last command offers just write and flush. zipfile then cannot seek back
    // to fill in sizes and puts them after the data, as zip does when writing to a pipe.
    struct TCase {
        const char* Name;
        std::string Command;
    } cases[] = {
        {"zip deflated", cd + "zip -q a.zip " + files},
        {"zip stored", cd + "zip -q -0 a.zip " + files},
        // Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
        {"zip data descriptors", cd + "zip -q - " + files + " | cat > a.zip"},
        {"python deflated",
         cd +
             "python3 -c 'import zipfile,sys\nwith zipfile.ZipFile(\"a.zip\",\"w\",zipfile.ZIP_DEFLATED) "
             "as z:\n  [z.write(f) for f in sys.argv[1:]]' " +
             files},
        {"python streamed",
         cd +
             "python3 -c 'import zipfile,sys\nclass W:\n  def __init__(s,f): s.f=f\n  def write(s,b): return "
             "s.f.write(b)\n  def flush(s): s.f.flush()\nwith open(\"a.zip\",\"wb\") as f, "
             "zipfile.ZipFile(W(f),\"w\","
             "zipfile.ZIP_DEFLATED) as z:\n  [z.write(n) for n in sys.argv[1:]]' " +
             files},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // zip adds to an archive that already exists, so one left by the previous case would mix
        // its entries into this one.
        DeleteFile(FFolder / "a.zip");
        auto made = RunTool(c.Command);
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        TZipFile zip;
        zip.Open(FFolder / "a.zip", TZipMode::zmRead);
        EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"plain.txt", "random.bin", "text.txt"}));
        EXPECT_EQ(ReadAll(zip), expected);
        TZipHeader local;
        TBytesStream out;
        // This form also hands back the entry's header. For streamed entries the local header in
        // the file cannot hold the sizes, yet UncompressedSize must be the full text length in
        // each case.
        zip.Read("text.txt", out, local);
        EXPECT_EQ(local.FileName, "text.txt");
        EXPECT_EQ(local.UncompressedSize, text.size());
    }
}

TEST_F(ZipTest, ReadsUtf8Names) {
    // python marks the name as UTF-8; zip on this system stores the UTF-8 bytes unmarked.
    const std::string name = "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt";
    auto made = Python("import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr('" + name +
                           "', b'utf')",
                       FFolder / "u.zip");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    TZipFile zip;
    zip.Open(FFolder / "u.zip", TZipMode::zmRead);
    ASSERT_EQ(zip.FileNames(), std::vector<std::string>{name});
    EXPECT_TRUE(zip.FileInfo(0).Flag & TZipFile::FlagUTF8);
    EXPECT_EQ(zip.Read(name), TextBytes("utf"));
}

TEST_F(ZipTest, WrittenArchivesPassOtherTools) {
    const std::string name = "caf\xC3\xA9.txt";
    // The size is odd and so no multiple of any power-of-two buffer; the last block is a short
    // one.
    const auto big = RandomBytes(3 * 1024 * 1024 + 17, 2);
    {
        TZipFile zip;
        zip.Open(FFolder / "ours.zip", TZipMode::zmWrite);
        zip.Add(TextBytes("deflated text deflated text deflated text"), "a/deflated.txt");
        zip.Add(TextBytes("stored"), "stored.txt", zcStored);
        // An entry without data still needs a valid header and directory record.
        zip.Add(std::vector<uint8_t>{}, "empty");
        zip.Add(TextBytes("name"), name);
        zip.Add(big, "big.bin");
        zip.Close();
    }
    // unzip -t unpacks each entry and compares its CRC without writing files, and signals damage
    // through its exit code.
    auto tested = RunTool("unzip -tq " + ShellQuote(FFolder / "ours.zip"));
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
    auto python = Python(
        "import zipfile,sys,hashlib\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
        "print([i.filename for i in z.infolist()])\nprint(hashlib.sha1(z.read('big.bin')).hexdigest())\n"
        "print(z.read('stored.txt'), z.getinfo('stored.txt').compress_type)",
        FFolder / "ours.zip");
    ASSERT_EQ(python.ExitCode, 0) << python.Output;
    // infolist follows the directory, so this checks that entries keep the order in which they
    // were added, and that python decodes the accented name.
    EXPECT_NE(python.Output.find("['a/deflated.txt', 'stored.txt', 'empty', '" + name + "', 'big.bin']"),
              std::string::npos)
        << python.Output;
    // The 0 is zipfile's number for stored data, so the zcStored argument really reached the
    // archive.
    EXPECT_NE(python.Output.find("b'stored' 0"), std::string::npos) << python.Output;

    TZipFile again;
    // zmReadWrite keeps what is there: entries can be read first and a new one appended in the
    // same session, and the archive must still satisfy unzip afterwards.
    again.Open(FFolder / "ours.zip", TZipMode::zmReadWrite);
    EXPECT_EQ(again.Read("big.bin"), big);
    // The writer has to set this flag itself for a name outside ASCII; without it, readers may
    // decode the bytes in another character set.
    EXPECT_TRUE(again.FileInfo(again.IndexOf(name)).Flag & TZipFile::FlagUTF8);
    again.Add(TextBytes("appended"), "later.txt");
    again.Close();
    tested = RunTool("unzip -tq " + ShellQuote(FFolder / "ours.zip"));
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
}

TEST_F(ZipTest, EmptyStreamIsAnEmptyArchive) {
    // Open is given a pointer to the stream, so the stream is declared first and is destroyed
    // after the archive that uses it.
    TBytesStream stream;
    TZipFile zip;
    zip.Open(&stream, TZipMode::zmReadWrite);
    EXPECT_EQ(zip.FileCount(), 0);
    zip.Close();
    // An archive with no entries is just the end record, 22 bytes when it has no comment. Close
    // must write it even though nothing was added.
    EXPECT_EQ(stream.Bytes().size(), 22u);
    WriteBinaryFile(FFolder / "empty.zip", stream.Bytes());
    auto python = Python("import zipfile,sys\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))",
                         FFolder / "empty.zip");
    EXPECT_EQ(python.Output, "0\n");

    // The same TZipFile and stream go through several sessions; Close has to leave both ready for
    // the next Open, in any of the modes used here.
    zip.Open(&stream, TZipMode::zmReadWrite);
    zip.Add(TextBytes("x"), "x");
    zip.Close();
    zip.Open(&stream, TZipMode::zmRead);
    EXPECT_EQ(zip.Read("x"), TextBytes("x"));
    // Reading mode refuses additions at the call itself, not later at Close.
    EXPECT_THROW(zip.Add(TextBytes("y"), "y"), EZipException);
}

TEST_F(ZipTest, ReadingAloneLeavesTheArchiveUntouched) {
    auto made = RunTool("cd " + ShellQuote(FFolder.Path()) +
                        " && echo data > f && printf 'a comment\\n' | zip -q -z a.zip f");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const auto before = ReadBinaryFile(FFolder / "a.zip");
    TZipFile zip;
    zip.Open(FFolder / "a.zip", TZipMode::zmReadWrite);
    EXPECT_EQ(zip.Read("f"), TextBytes("data\n"));
    zip.Close();
    // The comparison covers the archive comment too. Close may rewrite the directory after an
    // addition, but a session that just read must not touch a byte, even in zmReadWrite.
    EXPECT_EQ(ReadBinaryFile(FFolder / "a.zip"), before);
}

TEST_F(ZipTest, RefusesArchivesItCannotChangeSafely) {
    const std::string cd = "cd " + ShellQuote(FFolder.Path()) + " && ";
    ASSERT_EQ(RunTool(cd + "echo data > f && printf 'MZ stub bytes' > stub && zip -q plain.zip f").ExitCode,
              0);
    // Message is a fragment that the exception text must contain, so each archive is refused for
    // its own reason and not by some earlier check.
    struct TCase {
        const char* Name;
        std::string Command;
        const char* Message;
    } cases[] = {
        {"zip -fz", cd + "zip -q -fz bad.zip f", "ZIP64"},
        {"python force_zip64",
         cd + "python3 -c 'import zipfile\nwith zipfile.ZipFile(\"bad.zip\",\"w\") as z:\n with "
              "z.open(\"f\",\"w\","
              "force_zip64=True) as e: e.write(b\"data\")'",
         "ZIP64"},
        {"stub before the archive", cd + "cat stub plain.zip > bad.zip", "prefix"},
        {"stub with adjusted offsets", cd + "cat stub plain.zip > bad.zip && zip -q -A bad.zip", "prefix"},
        {"encrypted", cd + "zip -q -P secret bad.zip f", "Encrypted"},
        {"not an archive", cd + "cp stub bad.zip", "Not a zip archive"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Two of the commands let zip create bad.zip, which would otherwise update the file left
        // by the case before.
        DeleteFile(FFolder / "bad.zip");
        auto made = RunTool(c.Command);
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        const auto before = ReadBinaryFile(FFolder / "bad.zip");
        TZipFile zip;
        // A try block is used instead of EXPECT_THROW because the text of the exception is checked
        // as well. Reaching ADD_FAILURE means that Open returned normally.
        try {
            zip.Open(FFolder / "bad.zip", TZipMode::zmReadWrite);
            ADD_FAILURE() << "opened";
        } catch (const EZipException& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        // A failed Open must leave the object closed and the file as it was, although the file was
        // opened for writing.
        EXPECT_EQ(zip.Mode(), TZipMode::zmClosed);
        EXPECT_EQ(ReadBinaryFile(FFolder / "bad.zip"), before);
    }
}

TEST_F(ZipTest, TruncatedAndDamagedArchivesRaise) {
    TBytesStream stream;
    {
        TZipFile zip;
        zip.Open(&stream, TZipMode::zmWrite);
        zip.Add(RandomBytes(5000, 3), "a");
        zip.Add(TextBytes(std::string(4000, 'x')), "b");
        zip.Close();
    }
    const std::vector<uint8_t> good = stream.Bytes();
    // The cuts remove the last byte of the end record, the whole 22-byte record, half of the
    // archive, and nearly everything. In each case no complete end record is left, and Open has to
    // notice.
    for (size_t cut : {good.size() - 1, good.size() - 22, good.size() / 2, size_t{10}}) {
        SCOPED_TRACE(cut);
        TBytesStream truncated(
            std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)));
        TZipFile zip;
        EXPECT_THROW(zip.Open(&truncated, TZipMode::zmRead), EZipException);
    }

    // Directory fields patched after the fact: the second entry's record follows the first's.
    TZipFile probe;
    TBytesStream copy(good);
    probe.Open(&copy, TZipMode::zmRead);
    // EndFileData gives the offset at which the entries' data stops and the directory starts.
    const size_t directory = probe.EndFileData();
    // A directory record has 46 fixed bytes followed by its name, here the single byte of "a". An
    // extra field or a longer name for the first entry would move the second record and these
    // offsets with it.
    const size_t second = directory + 46 + 1;
    probe.Close();
    // Within a record the method is at 10, the CRC at 16, the compressed size at 20 and the
    // uncompressed size at 24. The real uncompressed size is 4000, so 100 is too small and 4001 is
    // one too many.
    struct TPatch {
        const char* Name;
        size_t Offset;
        uint32_t Value;
        const char* Message;
    } patches[] = {
        {"declared size too small", second + 24, 100, "beyond its declared size"},
        {"declared size too large", second + 24, 4001, "shorter than"},
        {"CRC", second + 16, 0x12345678, "CRC mismatch"},
        {"compressed size past the data", second + 20, 0x00FFFFFF, "out of range"},
        {"method", second + 10, 12, "compression method"},
    };
    for (const TPatch& p : patches) {
        SCOPED_TRACE(p.Name);
        std::vector<uint8_t> bytes = good;
        // The method field has two bytes and the others four, lowest byte first: 4001 is written
        // as A1 0F 00 00. Writing four bytes for the method would spill into the next field.
        for (int i = 0; i < (p.Offset == second + 10 ? 2 : 4); ++i)
            bytes[p.Offset + static_cast<size_t>(i)] = static_cast<uint8_t>(p.Value >> (8 * i));
        TBytesStream damaged(bytes);
        TZipFile zip;
        // Open accepts these archives, since the damage concerns one entry and is found when that
        // entry is read. The entry "a" must stay readable.
        zip.Open(&damaged, TZipMode::zmRead);
        EXPECT_EQ(zip.Read("a"), RandomBytes(5000, 3));
        TBytesStream out;
        TZipHeader header;
        try {
            zip.Read("b", out, header);
            ADD_FAILURE() << "read";
        } catch (const EZipException& e) {
            EXPECT_NE(std::string(e.what()).find(p.Message), std::string::npos) << e.what();
        }
        // Part of the data may already be in the stream when the error is raised, but no more than
        // the 4000 bytes the entry really has.
        EXPECT_LE(out.GetSize(), 4000);
    }
}

TEST_F(ZipTest, MissingEntryRaises) {
    TBytesStream stream;
    TZipFile zip;
    zip.Open(&stream, TZipMode::zmReadWrite);
    zip.Add(TextBytes("x"), "x");
    // Asking for the index reports a missing name with -1, while reading by that name raises, so a
    // caller that expects gaps should use IndexOf first.
    EXPECT_EQ(zip.IndexOf("y"), -1);
    EXPECT_THROW(zip.Read("y"), EZipException);
}

} // namespace
