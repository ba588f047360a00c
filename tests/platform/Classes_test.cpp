/*
 * These tests pin down the behaviour of the dictionary, stream and string list classes that
 * callers rely on. Most build one object, drive it through a chain of calls and check its state
 * after each, so later expectations depend on the size, position or items left by earlier lines;
 * inserting a call in the middle shifts them. Tests that touch the disk share a fixture which
 * gives each its own temporary folder, and they read results back through a plain standard stream,
 * so the file classes are not checked by themselves.
 */
#include "TestText.h"

#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.StringList.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace Platform;

namespace {

using VantrelTest::TextBytes;

std::vector<std::string> KeysOf(const TDictionary<std::string, int>& ADictionary) {
    return ADictionary.Keys();
}

// A fresh folder per test, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X characters in place, so the folder is known only
    // after the call and FFolder is set from the changed string. If it fails, the assertion leaves
    // SetUp and the test body does not run.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-classes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    // Only joins names: a path such as "no/such/folder.bin" is returned without its folders being
    // made, which the failure tests rely on.
    std::string PathOf(const std::string& AName) const { return (FFolder / AName).string(); }

    // Binary mode keeps "\r\n" as stored. A file that cannot be opened also gives an empty string,
    // so a comparison with "" does not prove that the file exists.
    static std::string ReadFile(const std::string& APath) {
        std::ifstream in(APath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path FFolder;
};

} // namespace

TEST(Dictionary, EnumeratesInInsertionOrder) {
    TDictionary<std::string, int> map;
    // Each value is the length of its key, so "beta" maps to 4 and "mid" to 3, which the later
    // checks use.
    for (const char* key : {"zeta", "alpha", "mid", "beta"})
        map.Add(key, static_cast<int>(std::string(key).size()));
    EXPECT_EQ(KeysOf(map), (std::vector<std::string>{"zeta", "alpha", "mid", "beta"}));

    map.AddOrSetValue("alpha", 100); // a replaced value keeps its place
    map.AddOrSetValue("omega", 5);   // a new key goes last
    map.Remove("zeta");
    // Removing a key that is not there is no error and leaves the order alone.
    map.Remove("missing");
    EXPECT_EQ(KeysOf(map), (std::vector<std::string>{"alpha", "mid", "beta", "omega"}));
    EXPECT_EQ(map["alpha"], 100);
    EXPECT_EQ(map["beta"], 4); // indexes after a removal still lead to the right pair
    EXPECT_EQ(map.At(3).first, "omega");

    map.Add("zeta", 1); // re-added after removal: at the end
    std::vector<std::string> seen;
    for (const auto& [key, value] : map)
        seen.push_back(key + "=" + std::to_string(value));
    EXPECT_EQ(seen, (std::vector<std::string>{"alpha=100", "mid=3", "beta=4", "omega=5", "zeta=1"}));
}

TEST(Dictionary, LookupsAndErrors) {
    TDictionary<std::string, int> map;
    map.Add("a", 1);
    EXPECT_THROW(map.Add("a", 2), EDuplicateKey);
    // The refused Add must not have overwritten the value stored first.
    EXPECT_EQ(map["a"], 1);
    EXPECT_THROW(map["b"], EKeyNotFound);
    EXPECT_THROW(map.ExtractPair("b"), EKeyNotFound);
    int value = 0;
    EXPECT_TRUE(map.TryGetValue("a", value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(map.TryGetValue("b", value));
    EXPECT_EQ(map.Find("b"), nullptr);
    EXPECT_TRUE(map.ContainsKey("a"));
    EXPECT_EQ(map.ExtractPair("a"), (std::pair<std::string, int>("a", 1)));
    EXPECT_TRUE(map.IsEmpty());

    // Hash and equality must ignore case together: with only the equality doing so, "Joint_1" and
    // "JOINT_1" could hash apart and never be compared.
    TDictionary<std::string, int, TCaseInsensitiveHash, TCaseInsensitiveEqual> names;
    names.Add("Joint_1", 1);
    EXPECT_TRUE(names.ContainsKey("JOINT_1"));
    EXPECT_THROW(names.Add("joint_1", 2), EDuplicateKey);
}

TEST(Dictionary, NotifiesAndOwnsValues) {
    std::vector<std::string> events;
    {
        TDictionary<std::string, int> map;
        map.OnValueNotify = [&](const std::string& AKey, int& AValue, TCollectionNotification AAction) {
            // The ordinals themselves are recorded: handlers elsewhere store and compare them.
            events.push_back(std::to_string(static_cast<int>(AAction)) + " " + AKey + "=" +
                             std::to_string(AValue));
        };
        map.Add("a", 1);
        map.AddOrSetValue("a", 2);
        map.Add("b", 3);
        map.ExtractPair("b");
        map.Add("c", 4);
    }
    // Replacing a value reports the old one as removed (5) before the new one as added (1);
    // ExtractPair reports 3 instead of 5. The last two entries come from the destructor, which
    // reports the remaining pairs in insertion order, so the map has to leave its scope before
    // this check.
    EXPECT_EQ(events, (std::vector<std::string>{"1 a=1", "5 a=1", "1 a=2", "1 b=3", "3 b=3", "1 c=4", "5 a=2",
                                                "5 c=4"}));

    // A handler that adds pairs while a value is replaced (the stored pairs move).
    TDictionary<int, std::string> growing;
    growing.Add(0, "zero");
    // The handler runs in the middle of AddOrSetValue. A reference to the pair taken before the
    // call would dangle once the 64 additions move the storage, so the new value must still land
    // under key 0. The additions notify too, but the condition stops them from recursing.
    growing.OnValueNotify = [&](const int& AKey, std::string&, TCollectionNotification AAction) {
        if (AAction == cnRemoved && AKey == 0)
            for (int i = 1; i <= 64; ++i)
                growing.Add(i, std::string(32, 'x'));
    };
    growing.AddOrSetValue(0, "new");
    EXPECT_EQ(growing[0], "new");
    EXPECT_EQ(growing.Count(), 65);

    auto alive = std::make_shared<int>(0);
    TObjectDictionary<int, std::shared_ptr<int>> owning;
    owning.Add(1, std::make_unique<std::shared_ptr<int>>(alive));
    owning.Add(2, std::make_unique<std::shared_ptr<int>>(alive));
    // One count is the local pointer and two are the copies held by the dictionary. Replacing the
    // first with null frees its copy (2), and Clear frees nothing more for key 1 but the copy
    // under key 2 (1).
    EXPECT_EQ(alive.use_count(), 3);
    owning.AddOrSetValue(1, nullptr);
    EXPECT_EQ(alive.use_count(), 2);
    owning.Clear();
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(MemoryStream, ReadWriteSeekAndSize) {
    TMemoryStream stream;
    stream.WriteBuffer("hello", 5);
    EXPECT_EQ(stream.GetSize(), 5);
    EXPECT_EQ(stream.GetPosition(), 5);
    stream.SetPosition(1);
    char buffer[8] = {};
    // Five bytes with the position at 1 leave four, so asking for eight is no error; at the end
    // the result is 0.
    EXPECT_EQ(stream.Read(buffer, 8), 4); // Read moves as far as it can
    EXPECT_EQ(std::string(buffer, 4), "ello");
    EXPECT_EQ(stream.Read(buffer, 8), 0);

    EXPECT_EQ(stream.Seek(-2, TSeekOrigin::soEnd), 3);
    EXPECT_EQ(stream.Seek(1, TSeekOrigin::soCurrent), 4);
    // A refused seek must leave the position where it was, at 4.
    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
    EXPECT_EQ(stream.GetPosition(), 4);

    // Writing past the end fills the gap with zeros.
    stream.Seek(7, TSeekOrigin::soBeginning);
    // The size is 5 and the position 7, so bytes 5 and 6 become zero, '!' goes to byte 7 and the
    // size becomes 8.
    stream.WriteData<uint8_t>('!');
    // The explicit length is needed on both sides, since a string built from the literal alone
    // would stop at the first zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 8), std::string("hello\0\0!", 8));

    // The position was 8, past the new end, so shrinking pulls it back to 3.
    stream.SetSize(3);
    EXPECT_EQ(stream.GetPosition(), 3);
    // Byte 3 held an 'l' before the cut. Growing again must give a zero there, not the old
    // content.
    stream.SetSize(4);
    EXPECT_EQ(stream.Memory()[3], 0);
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadToEnd(), (std::vector<uint8_t>{'h', 'e', 'l', 0}));
    stream.Clear();
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_EQ(stream.GetPosition(), 0);

    // Sizes and positions taken from damaged files fail as stream errors.
    EXPECT_THROW(stream.SetSize(-1), EStreamError);
    // A position past the end is accepted by itself; the seek then fails because 10 plus the
    // largest int64_t overflows.
    stream.SetPosition(10);
    EXPECT_THROW(stream.Seek(std::numeric_limits<int64_t>::max(), TSeekOrigin::soCurrent), EStreamError);
    // Here the end of the write, position plus one, would overflow. The write must fail before it
    // changes the size.
    stream.SetPosition(std::numeric_limits<int64_t>::max());
    EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
    EXPECT_EQ(stream.GetSize(), 0);
}

TEST(MemoryStream, ShortReadsAndCopiesRaise) {
    TBytesStream source(TextBytes("0123456789"));
    source.SetPosition(8);
    char buffer[4];
    // Only two bytes are left from position 8. Unlike Read, ReadBuffer treats a short read as an
    // error, and a negative count as well.
    EXPECT_THROW(source.ReadBuffer(buffer, 4), EReadError);
    EXPECT_THROW(source.ReadData<uint32_t>(), EReadError);
    EXPECT_THROW(source.ReadBuffer(buffer, -1), EReadError);
    source.SetPosition(6);
    // The bytes '6' to '9' are 0x36 to 0x39 and the lowest comes first, so '9' ends up in the top
    // byte.
    EXPECT_EQ(source.ReadData<uint32_t>(), 0x39383736u);

    TMemoryStream target;
    EXPECT_EQ(target.CopyFrom(source), 10); // count 0: the whole source from its start
    // With a count given, the copy starts at the source's current position: three bytes from 2 are
    // "234", appended after the ten already copied.
    source.SetPosition(2);
    EXPECT_EQ(target.CopyFrom(source, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 13), "0123456789234");
    source.SetPosition(8);
    EXPECT_THROW(target.CopyFrom(source, 3), EReadError);

    TBytesStream bytes;
    bytes.WriteData<uint16_t>(0x4241);
    EXPECT_EQ(bytes.Bytes(), TextBytes("AB"));
}

TEST_F(TempFolder, FileStreamModes) {
    const std::string path = PathOf("data.bin");
    {
        TFileStream file(path, fmCreate);
        file.WriteBuffer("abcdef", 6);
        EXPECT_EQ(file.GetSize(), 6);
        EXPECT_EQ(file.FileName(), path);
    }
    {
        TFileStream file(path, fmOpenRead | fmShareDenyWrite);
        char buffer[6];
        file.SetPosition(2);
        file.ReadBuffer(buffer, 4);
        EXPECT_EQ(std::string(buffer, 4), "cdef");
        EXPECT_THROW(file.ReadBuffer(buffer, 1), EReadError);
        EXPECT_THROW(file.WriteBuffer("x", 1), EWriteError); // read-only
        EXPECT_THROW(file.SetSize(1), EStreamError);
    }
    {
        // The content goes from "abcdef" to "abcdefgh", then "Xbcdefgh", then is cut to "Xbcde".
        // The position stays at 1, after the X, because it is still inside the new size.
        TFileStream file(path, fmOpenReadWrite | fmShareDenyNone);
        file.Seek(0, TSeekOrigin::soEnd);
        file.WriteBuffer("gh", 2);
        file.SetPosition(0);
        file.WriteBuffer("X", 1);
        file.SetSize(5);
        EXPECT_EQ(file.GetPosition(), 1);
    }
    EXPECT_EQ(ReadFile(path), "Xbcde");
    {
        TFileStream file(path, fmCreate); // truncates
        EXPECT_EQ(file.GetSize(), 0);
    }
    EXPECT_EQ(ReadFile(path), "");
    // A new file only: an existing one is neither opened nor truncated.
    EXPECT_THROW(TFileStream(path, fmCreate | fmExclusive), EFCreateError);
    { TFileStream fresh(PathOf("fresh.bin"), fmCreate | fmExclusive); }
    EXPECT_TRUE(FileExists(PathOf("fresh.bin")));
    EXPECT_TRUE(DeleteFile(PathOf("fresh.bin")));
    EXPECT_FALSE(DeleteFile(PathOf("fresh.bin")));
    // A folder is not a file to DeleteFile, so the fixture's folder survives the call.
    EXPECT_FALSE(DeleteFile(FFolder.string()));

    TMemoryStream memory;
    memory.WriteBuffer("saved", 5);
    memory.SaveToFile(PathOf("saved.bin"));
    TMemoryStream loaded;
    loaded.LoadFromFile(PathOf("saved.bin"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.Memory()), 5), "saved");
}

TEST_F(TempFolder, SavesReplaceAFileOnlyWhenTheNewContentIsComplete) {
    namespace fs = std::filesystem;
    const std::string path = PathOf("list.txt");
    TStringList list;
    list.Add("old");
    list.SaveToFile(path);
    // Owner-only permissions differ from what a newly made file usually gets, so the later check
    // can tell whether a save kept them.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(path, PathOf("link.txt"));

    // Through a link: the file it names gets the content and keeps its permissions.
    list.Put(0, "new");
    list.SaveToFile(PathOf("link.txt"));
    // A save that simply renamed a new file over the given path would have turned the link into a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(PathOf("link.txt")));
    EXPECT_EQ(ReadFile(path), "new\r\n");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A save that fails half way (the file size limit) leaves the old file whole and no debris.
    TMemoryStream big;
    big.SetSize(4096);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. While it
    // is ignored, the write fails with an error the stream can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so it can be raised again without privileges. Both the limit
    // and the signal handler belong to the whole process and must be restored before anything else
    // writes files.
    rlimit limited = saved;
    limited.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(big.SaveToFile(path), EWriteError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(ReadFile(path), "new\r\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(FFolder))
        ++entries;
    // The two entries are list.txt and link.txt; a third would be a leftover temporary file.
    EXPECT_EQ(entries, 2);

    EXPECT_THROW(list.SaveToFile(PathOf("no/such/folder.txt")), EFCreateError);
}

TEST_F(TempFolder, FileStreamFailuresNameThePath) {
    const std::string missing = PathOf("missing.bin");
    try {
        TFileStream file(missing, fmOpenRead);
        // Reached only if the constructor did not throw; without it a missing exception would pass
        // unnoticed.
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find(missing), std::string::npos) << e.Message();
    }
    const std::string inMissingFolder = PathOf("no/such/folder.bin");
    try {
        TFileStream file(inMissingFolder, fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find(inMissingFolder), std::string::npos) << e.Message();
    }
    // POSIX systems let a directory be opened for reading, so this refusal does not follow from
    // the open call failing.
    EXPECT_THROW(TFileStream(FFolder.string(), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(FFolder.string(), fmCreate), EFCreateError);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(StringList, TextJoinsWithCrLfAndSplitsEveryLineBreak) {
    TStringList list;
    EXPECT_EQ(list.Text(), "");
    list.Add("void VertexShader(inout TLocals DATA){");
    list.Add("}");
    EXPECT_EQ(list.Text(), "void VertexShader(inout TLocals DATA){\r\n}\r\n");

    struct TCase {
        const char* Text;
        std::vector<std::string> Lines;
    };
    // A break ends a line and does not start another: "a\r\n" is one line and "\r\n" is one empty
    // line, while two breaks in a row leave an empty line between them. "\r\n" counts as a single
    // break.
    const TCase cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        list.SetText(c.Text);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.Lines) << c.Text;
    }
}

TEST(StringList, SortedFindAndErrors) {
    TStringList list;
    list.SetSorted(true);
    for (const char* name : {"GL_EXT_b", "gl_arb_a", "GL_ARB_c"})
        list.Add(name);
    // The order ignores case; by byte value the capitals would come before "gl_arb_a".
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
              (std::vector<std::string>{"gl_arb_a", "GL_ARB_c", "GL_EXT_b"}));
    EXPECT_EQ(list.IndexOf("gl_ext_B"), 2);
    EXPECT_EQ(list.IndexOf("GL_none"), -1);
    // The name matches "gl_arb_a" without regard to case, so nothing is added and the index of the
    // existing item comes back.
    EXPECT_EQ(list.Add("GL_ARB_A"), 0); // dupIgnore
    EXPECT_EQ(list.Count(), 3);
    list.SetDuplicates(dupError);
    EXPECT_THROW(list.Add("gl_ext_b"), EListError);
    // Inserting at a chosen place could break the sort order, so a sorted list refuses it whatever
    // the index.
    EXPECT_THROW(list.Insert(0, "x"), EListError);
    EXPECT_THROW(list[3], EListError);
    EXPECT_THROW(list.Delete(-1), EListError);

    TStringList plain;
    plain.Add("B");
    plain.Add("a");
    plain.Insert(2, "c");
    EXPECT_EQ(plain.IndexOf("A"), 1);
    plain.SetCaseSensitive(true);
    EXPECT_EQ(plain.IndexOf("A"), -1);
    plain.Delete(0);
    EXPECT_EQ(plain[0], "a");
}

TEST(StringList, DelimitedTextQuotesWhatNeedsIt) {
    TStringList list;
    list.SetCommaText("*.dds,*.tga");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], "*.tga");
    list.Add("with, comma");
    list.Add("say \"hi\"");
    list.Add("");
    const std::string text = list.CommaText();
    // An item with a comma is quoted, and quotes inside an item are doubled. The empty last item
    // shows only as the trailing comma, which reading back must turn into an item again.
    EXPECT_EQ(text, "*.dds,*.tga,\"with, comma\",\"say \"\"hi\"\"\",");
    TStringList back;
    back.SetCommaText(text);
    EXPECT_EQ(std::vector<std::string>(back.begin(), back.end()),
              std::vector<std::string>(list.begin(), list.end()));

    back.Delimiter = ';';
    // With ';' as the delimiter a space does not split, so "b c" stays one item although it has no
    // quotes.
    back.SetDelimitedText("a;b c");
    EXPECT_EQ(std::vector<std::string>(back.begin(), back.end()), (std::vector<std::string>{"a", "b c"}));

    // One empty item is not an empty list.
    for (const std::vector<std::string>& items :
         {std::vector<std::string>{""}, std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
        TStringList source;
        for (const std::string& item : items)
            source.Add(item);
        TStringList copy;
        // The text written for a single empty item has to differ from that of an empty list, or
        // the two could not be told apart here.
        copy.SetDelimitedText(source.DelimitedText());
        EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()), items) << source.DelimitedText();
    }
}

TEST(StringList, LoadsAnyByteOrderMark) {
    // FF FE marks UTF-16 with the low byte first, so E9 00 is U+00E9, which the list holds as the
    // UTF-8 bytes C3 A9.
    TBytesStream utf16({0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 0xE9, 0});
    TStringList list;
    list.LoadFromStream(utf16);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
              (std::vector<std::string>{"a", "\xC3\xA9"}));
    TBytesStream out;
    list.SaveToStream(out);
    // Saving writes UTF-8 without a mark, and ends the last line with a break that the input did
    // not have.
    EXPECT_EQ(out.Bytes(), TextBytes("a\r\n\xC3\xA9\r\n"));
}
