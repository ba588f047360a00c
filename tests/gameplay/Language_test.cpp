/*
 * Checks how a language map looks up codes, reads XML and JSON, and writes both. Maps are compared
 * as flat strings, so the order of entries counts as well as their text. The round trips pass
 * through real text: a map is written, the text is parsed again and a second map is filled from
 * it. Each test builds its own maps and documents, so none depends on another.
 */
#include "lib/gameplay/Vantrel.Utils.Language.h"

#include "XmlTestSupport.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::DumpXml;

namespace {

std::string Entries(const TVantrelLanguageMap& AMap) {
    std::string out;
    for (const auto& [code, text] : AMap)
        out += code + "=" + text + ";";
    return out;
}

// Parses AText and reads the element under the declaration into AMap.
void ReadXml(TVantrelLanguageMap& AMap, const std::string& AText) {
    // The document ends with this function, so the map must hold copies of the texts. AText needs
    // at least one element, since the first node is taken unchecked.
    TKw_XmlDocument doc;
    doc.loadFromString("<?xml?>" + AText);
    AMap.FromXml(static_cast<TKw_XmlElement*>(doc.root())->nodes()->Items(0));
}

} // namespace

TEST(Language, CodesAndIds) {
    EXPECT_EQ(GetLanguageId("en-us"), 0);
    EXPECT_EQ(GetLanguageId("de-ch"), 4);
    EXPECT_EQ(GetLanguageId("EN-US"), 0);
    // An unknown code gives 0, the id of en-us, so a result of 0 alone does not prove that the
    // code is known.
    EXPECT_EQ(GetLanguageId("fr-fr"), 0);
    EXPECT_EQ(GetLanguageName(3), "de-at");
    EXPECT_EQ(GetLanguageName(7), "en-us");
    EXPECT_EQ(GetLanguageName(-1), "en-us");
}

TEST(Language, ReadsLeavesAndLangLists) {
    TVantrelLanguageMap map;
    map.AddOrSetValue("en-us", "Hello");
    // A leaf adds to the map and leaves the entries already there; without id or lang it changes
    // nothing.
    ReadXml(map, "<text id=\"de-de\">Hallo</text>");
    EXPECT_EQ(Entries(map), "en-us=Hello;de-de=Hallo;");
    ReadXml(map, "<text lang=\"*\">Any</text>");
    ReadXml(map, "<text>ignored</text>");
    EXPECT_EQ(Entries(map), "en-us=Hello;de-de=Hallo;*=Any;");

    // With child elements the map is replaced, even if no child is usable.
    ReadXml(map, "<text><other/><lang>no id</lang></text>");
    EXPECT_EQ(Entries(map), "");

    ReadXml(map, "<text type=\"multilingual\">"
                 "<lang id=\"en-us\">plain</lang>"
                 "<lang id=\"de-de\">x<![CDATA[y]]></lang>"
                 "<lang id=\"de-at\"><b/></lang>"
                 "<lang id=\"007\"><![CDATA[a]]]]><![CDATA[>b]]></lang>"
                 "<lang id=\"en-us\">again</lang>"
                 "</text>");
    // CDATA wins over plain text beside it, adjoining sections are joined, and de-at has no text
    // and drops out. The repeated en-us replaces the text but keeps its first place.
    EXPECT_EQ(Entries(map), "en-us=again;de-de=y;007=a]]>b;");
}

TEST(Language, WritesCDataAndReadsItBack) {
    TVantrelLanguageMap map;
    map.AddOrSetValue("en-us", "Hello <world> & \"friends\"");
    // The literal is split because the hex escape would otherwise take in the following "e". A
    // CDATA section cannot contain "]]>", so the writer has to divide this text.
    map.AddOrSetValue("de-de", "Gr\xC3\xBC\xC3\x9F"
                               "e ]]> x");

    TKw_XmlDocument doc;
    auto* root = Create<TKw_XmlElement>(&doc, nullptr, "", "xml");
    root->setKind(kwDocument);
    doc.setRoot(root);
    auto* holder = map.ToXml("text", true, root);
    EXPECT_EQ(holder->getAttributeRaw("type"), "multilingual");
    EXPECT_EQ(holder->nodes()->Count(), 2);
    EXPECT_EQ(map.ToXml("unused", false, holder), holder);
    // With false the entries go straight into the given element, so the two codes now stand there
    // twice. Reading still gives two entries, as repeats overwrite.
    EXPECT_EQ(holder->nodes()->Count(), 4);

    TKw_XmlDocument again;
    again.loadFromString(doc.saveToString());
    TVantrelLanguageMap copy;
    copy.FromXml(static_cast<TKw_XmlElement*>(again.root())->find("text"));
    EXPECT_EQ(Entries(copy), Entries(map));

    TVantrelLanguageMap empty;
    auto* bare = empty.ToXml("text", true, root);
    EXPECT_EQ(DumpXml(bare), "0:text @type=multilingual open");
    EXPECT_EQ(empty.ToXml("text", false, bare), bare);
    // An empty map creates no child list, so nodes() is null and not an empty list.
    EXPECT_EQ(bare->nodes(), nullptr);
}

TEST(Language, JsonRoundTripAndAssign) {
    TVantrelLanguageMap map;
    map.AddOrSetValue("en-us", "quote \" backslash \\ slash / line\r\nbreak \xE2\x98\x83");
    map.AddOrSetValue("*", "");
    const std::string json = map.ToJSON()->ToJSON();
    TVantrelLanguageMap copy;
    copy.AddOrSetValue("old", "gone");
    copy.FromJSON(TJSONValue::Parse(json).get());
    EXPECT_EQ(Entries(copy), Entries(map));

    copy.FromJSON(TJSONValue::Parse(R"({"Values":[1,{"Key":"a"},{"Key":"b","Value":2},{"Key":3,"Value":"c"},)"
                                    R"({"Key":"d","Value":"D"},{"Key":"d","Value":"E"}]})")
                      .get());
    // Entries need a string key and a string value; the others are skipped, and the later "d"
    // wins.
    EXPECT_EQ(Entries(copy), "d=E;");
    copy.FromJSON(nullptr);
    EXPECT_TRUE(copy.IsEmpty());

    copy.Assign(&map);
    EXPECT_EQ(Entries(copy), Entries(map));
    // Assigning a map to itself must not clear it before copying.
    copy.Assign(&copy);
    EXPECT_EQ(Entries(copy), Entries(map));
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.IsEmpty());
}
