// Random texts built from the pieces of the grammar (well formed or not, with multi-byte
// characters, invalid bytes, NULs and stray entities) and the answer the parser gave for each
// when it still read through a UTF-16 copy of the whole text: the tree, or the error message
// with its position. The parser reads UTF-8 in place now; every answer must stay the same.
//
// The answers file was written by running this test with VANTREL_RECORD_XML_ANSWERS set to its
// path, on the parser as it was before it read UTF-8 in place.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::DumpXml;

namespace {

const std::string AnswersFile = std::string(VANTREL_TEST_DATA_DIR) + "/gameplay/xml-answers.txt";

// A small fixed generator, so the texts are the same on every library.
struct TRandom {
    uint64_t State;
    uint32_t Next(uint32_t ABound) {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(State >> 33) % ABound;
    }
};

std::string MakeText(TRandom& ARandom) {
    static const char* const pieces[] = {
        "<?xml?>",
        "<?xml version=\"1.0\"?>",
        "<?xml-stylesheet href='s'?>",
        "<a",
        "<b",
        "<p:a",
        "<p:b",
        "</a>",
        "</b>",
        "</p:a>",
        ">",
        "/>",
        " ",
        "\t",
        "\r\n",
        " x='1'",
        " y=\"&lt;2&gt;\"",
        " xmlns:p=\"u\"",
        " p:z='3'",
        " q",
        "=",
        "'",
        "\"",
        "<!--",
        "-->",
        " c ",
        "<![CDATA[",
        "]]>",
        "<!DOCTYPE html>",
        "<!doctype",
        "text",
        " t e x t ",
        "&amp;",
        "&#65;",
        "&#x1F600;",
        "&bogus;",
        "&",
        ";",
        "&#xD800;",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBF",
        "\xFF",
        "\xC3",
        "\xED\xA0\x80",
        "?>",
        "<?",
        "<!",
        "<!x",
        "<![",
        "/",
        "?",
        ":",
        "<\xF0\x9F\x98\x80",
        "<a \xF0\x9F\x98\x80",
        "<a b=\xF0\x9F\x98\x80",
        "<a b='\xF0\x9F\x98\x80'/>",
    };
    constexpr uint32_t count = sizeof pieces / sizeof pieces[0];
    std::string text;
    // Most texts start with a declaration and an element, so the parser gets past its start.
    if (ARandom.Next(4) != 0)
        text = "<?xml?><a>";
    const uint32_t length = 1 + ARandom.Next(24);
    for (uint32_t i = 0; i < length; ++i) {
        if (ARandom.Next(40) == 0)
            text += '\0';
        else
            text += pieces[ARandom.Next(count)];
    }
    if (ARandom.Next(2) != 0)
        text += "</a>";
    return text;
}

// A mostly well-formed element tree: names of 1 to 20 characters, attributes, namespace
// declarations, texts with entities and multi-byte characters, comments and CDATA.
void MakeElement(TRandom& ARandom, int ADepth, std::string& AText) {
    static const char* const names[] = {"a", "item", "p:x", "n_1.2-3", "averyveryverylongname", "q:r"};
    static const char* const values[] = {"1",           "",    "x&amp;y", "\xC3\xA9\xF0\x9F\x98\x80",
                                         "&#x42;&#66;", "a b", "&nope;&", "12.5",
                                         "\xEF\xBF\xBF"};
    static const char* const texts[] = {"t",      " spaced out ", "&lt;x&gt;", "\xE2\x82\xAC 5",
                                        "\r\n\t", "a&b",          "&#0;",      "\xF0\x9F\x98\x80"};
    const std::string name = names[ARandom.Next(6)];
    AText += "<" + name;
    if (name[1] == ':')
        AText += " xmlns:" + name.substr(0, 1) + "='urn:" + std::to_string(ADepth) + "'";
    for (uint32_t i = ARandom.Next(4); i > 0; --i) {
        const char* quote = ARandom.Next(2) ? "'" : "\"";
        // Drawn one by one in the order the recorded answers drew them: operands of one
        // expression are evaluated in an order each compiler chooses.
        const char* value = values[ARandom.Next(9)];
        const char* space = ARandom.Next(2) ? " " : "\n ";
        AText += std::string(space) + "k" + std::to_string(i) + "=" + quote + value + quote;
    }
    if (ADepth > 3 || ARandom.Next(4) == 0) {
        AText += ARandom.Next(2) ? "/>" : " />";
        return;
    }
    AText += ">";
    for (uint32_t i = ARandom.Next(5); i > 0; --i) {
        switch (ARandom.Next(5)) {
        case 0:
            AText += texts[ARandom.Next(8)];
            break;
        case 1:
            AText += "<!--" + std::string(texts[ARandom.Next(8)]) + "-->";
            break;
        case 2:
            AText += "<![CDATA[" + std::string(texts[ARandom.Next(8)]) + "]]>";
            break;
        default:
            MakeElement(ARandom, ADepth + 1, AText);
        }
    }
    AText += "</" + name + ">";
}

std::string MakeDocument(TRandom& ARandom) {
    std::string text = ARandom.Next(3) ? "<?xml version=\"1.0\" encoding='UTF-8'?>\r\n" : "<?xml?>";
    MakeElement(ARandom, 0, text);
    // Sometimes one byte goes missing or one piece of another text comes in.
    const uint32_t damage = ARandom.Next(3);
    if (damage == 1 && text.size() > 8)
        text.erase(8 + ARandom.Next(static_cast<uint32_t>(text.size() - 8)), 1);
    else if (damage == 2) {
        TRandom other{ARandom.State};
        const std::string other_text = MakeText(other);
        const std::string piece = other_text.substr(other_text.size() / 2, 6);
        text.insert(ARandom.Next(static_cast<uint32_t>(text.size())), piece);
    }
    return text;
}

std::string ParsedTreeOrError(const std::string& AText) {
    TKw_XmlDocument doc;
    doc.setFilename("r.xml");
    try {
        doc.loadFromString(AText);
    } catch (const EKw_XmlParseError& e) {
        return std::string("error: ") + e.what();
    }
    return DumpXml(doc.root()) + " #" + std::to_string(doc.node_count());
}

// One answer per line; line ends and NULs inside answers are escaped.
std::string Escape(const std::string& AText) {
    std::string out;
    for (char c : AText) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\0')
            out += "\\0";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

constexpr int CaseCount = 4000;

} // namespace

TEST(XmlAnswers, RandomTextsKeepTheirTreesAndErrors) {
    TRandom random{20261214};
    std::vector<std::string> answers;
    std::vector<bool> compared;
    for (int i = 0; i < CaseCount; ++i) {
        const std::string text = i % 2 ? MakeText(random) : MakeDocument(random);
        answers.push_back(Escape(ParsedTreeOrError(text)));
        // A damaged declaration that now names another encoding than UTF-8 is refused for that
        // (the recorded answers predate reading the declared encoding).
        const std::string declaration = "<?xml version=\"1.0\" encoding='UTF-8'?>";
        compared.push_back(text.compare(0, declaration.size(), declaration) == 0 ||
                           text.substr(0, 64).find("encoding") == std::string::npos);
    }

    if (const char* record = std::getenv("VANTREL_RECORD_XML_ANSWERS")) {
        std::ofstream out(record, std::ios::binary);
        for (const std::string& answer : answers)
            out << answer << '\n';
        return;
    }
    std::ifstream in(AnswersFile, std::ios::binary);
    ASSERT_TRUE(in) << AnswersFile;
    std::string line;
    int index = 0;
    while (std::getline(in, line) && index < CaseCount) {
        if (compared[static_cast<size_t>(index)]) {
            EXPECT_EQ(answers[static_cast<size_t>(index)], line) << "case " << index;
        }
        ++index;
    }
    EXPECT_EQ(index, CaseCount);
}
