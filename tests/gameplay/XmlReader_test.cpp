/*
 * Feeds in-memory bytes to TKw_StreamReader and checks the UTF-16 text, the positions and the
 * errors that come back. Byte-order marks and chunk boundaries are tested first, then moving about
 * in text already read. A reader keeps its position between calls, so the order of the reads
 * within a test matters: a check starts where the one before it stopped.
 */
#include "lib/gameplay/Vantrel.Xml.Parser.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Vantrel;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> AHead, std::string_view ATail = {}) {
    std::vector<uint8_t> bytes(AHead);
    bytes.insert(bytes.end(), ATail.begin(), ATail.end());
    return bytes;
}

std::u16string ReadAll(TKw_StreamReader& AReader) {
    std::u16string text;
    // The end is signalled by value, so a text holding EndOfText itself would be cut short here.
    for (char16_t c = AReader.Read(); c != TKw_StreamReader::EndOfText; c = AReader.Read())
        text += c;
    return text;
}

} // namespace

TEST(XmlReader, ByteOrderMarksChooseTheEncodingAndAreNotPartOfTheText) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
    } cases[] = {
        {"none", Bytes({}, "a\xC3\xA9")},
        {"UTF-8", Bytes({0xEF, 0xBB, 0xBF}, "a\xC3\xA9")},
        {"UTF-16 LE", Bytes({0xFF, 0xFE, 'a', 0, 0xE9, 0})},
        {"UTF-16 BE", Bytes({0xFE, 0xFF, 0, 'a', 0, 0xE9})},
    };
    // No encoding is passed, so the unmarked case also pins UTF-8 as the default: C3 A9 has to
    // come out as U+00E9.
    for (auto& c : cases) {
        TBytesStream stream(c.Data);
        TKw_StreamReader reader(&stream);
        EXPECT_EQ(ReadAll(reader), u"a\u00E9") << c.Name;
    }
}

TEST(XmlReader, WithoutDetectionTheGivenEncodingsPreambleIsStillSkipped) {
    TBytesStream stream(Bytes({0xFF, 0xFE, 'x', 0}));
    TKw_StreamReader reader(&stream, &TEncoding::Unicode(), false);
    EXPECT_EQ(ReadAll(reader), u"x");
}

TEST(XmlReader, CharactersCutByAChunkBoundaryAreDecodedWhole) {
    // Chunks of 128 bytes (a requested 50 is raised to that): the multi-byte character and the
    // surrogate pair start one byte or one code unit before the boundary.
    std::string utf8(127, 'a');
    // The 127 letters fill bytes 0 to 126, so E2 is byte 127, the last of the first chunk, and 82
    // AC open the second.
    utf8 += "\xE2\x82\xAC" + std::string(200, 'b') + "\xF0\x9F\x98\x80";
    TBytesStream utf8Stream(std::vector<uint8_t>(utf8.begin(), utf8.end()));
    TKw_StreamReader utf8Reader(&utf8Stream, &TEncoding::UTF8(), true, 50);
    EXPECT_EQ(utf8Reader.ReadToEnd(),
              std::u16string(127, u'a') + u"\u20AC" + std::u16string(200, u'b') + u"\U0001F600");

    std::u16string wide = u"\uFEFF" + std::u16string(63, u'c') + u"\U0001F600" + u"d";
    std::vector<uint8_t> bytes;
    for (char16_t c : wide) {
        // Low byte first, so U+FEFF becomes FF FE and detection has to replace the UTF-8 passed
        // below.
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    TBytesStream wideStream(bytes);
    TKw_StreamReader wideReader(&wideStream, &TEncoding::UTF8(), true, 50);
    EXPECT_EQ(wideReader.ReadToEnd(), wide.substr(1));
}

TEST(XmlReader, ReadPastTheEndGivesTheEndMarkerAndStillAdvances) {
    TBytesStream stream(Bytes({}, "ab"));
    TKw_StreamReader reader(&stream);
    EXPECT_EQ(reader.Read(), u'a');
    EXPECT_EQ(reader.Read(), u'b');
    EXPECT_TRUE(reader.eod());
    EXPECT_EQ(reader.Read(), TKw_StreamReader::EndOfText);
    // The failed read moves the position from 2 to 3, past the end, where eod() still holds but
    // EndOfStream() does not. On the empty stream below it stays at 0.
    EXPECT_EQ(reader.getPosition(), 3);
    EXPECT_TRUE(reader.eod());
    EXPECT_FALSE(reader.EndOfStream());

    TBytesStream empty;
    TKw_StreamReader none(&empty);
    EXPECT_EQ(none.Read(), TKw_StreamReader::EndOfText);
    EXPECT_EQ(none.getPosition(), 0);
    EXPECT_TRUE(none.EndOfStream());
}

TEST(XmlReader, PositionsMoveBackAndForthOverTheKeptText) {
    std::string text(300, 'x');
    text[299] = 'y';
    TBytesStream stream(std::vector<uint8_t>(text.begin(), text.end()));
    TKw_StreamReader reader(&stream, &TEncoding::UTF8(), true, 128);
    std::u16string block;
    EXPECT_EQ(reader.ReadBlock(block, 200), 200);
    reader.revert(200);
    EXPECT_EQ(reader.getPosition(), 0);
    reader.forward(299);
    EXPECT_EQ(reader.Current(), u'y');
    EXPECT_EQ(reader.ReadBlock(block, 16), 1);
    try {
        // One step more than the 300 characters read. The position must survive the refused move.
        reader.revert(301);
        FAIL() << "revert below 0 must fail";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "invalid internal index revert");
    }
    EXPECT_EQ(reader.getPosition(), 300);
}

TEST(XmlReader, LinesAndPeek) {
    TBytesStream stream(Bytes({}, "one\r\ntwo\rthree\nfour"));
    TKw_StreamReader reader(&stream);
    EXPECT_EQ(reader.ReadLine(), u"one");
    EXPECT_EQ(reader.ReadLine(), u"two");
    // Peek looks one past the current character, hence "h" and not "t", and does not move: the
    // next line is still read whole.
    EXPECT_EQ(reader.Peek(), u'h');
    EXPECT_EQ(reader.ReadLine(), u"three");
    EXPECT_EQ(reader.ReadToEnd(), u"four");
    EXPECT_THROW(reader.Peek(), ERangeError);
}

TEST(XmlReader, NullArgumentsAreRefused) {
    TBytesStream stream;
    EXPECT_THROW(TKw_StreamReader(static_cast<TStream*>(nullptr)), EArgumentNilException);
    EXPECT_THROW(TKw_StreamReader(&stream, nullptr, true), EArgumentNilException);
}
