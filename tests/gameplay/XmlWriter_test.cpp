/*
 * Builds node trees in code or loads them from bytes, saves them through TKw_XmlDocument and
 * compares the result byte for byte. The tree hangs below a declaration node, which has to be
 * handed to setRoot before there is anything to save, and whose encoding attribute decides the
 * bytes written. Saves go to strings, byte vectors, streams and files; those that must fail are
 * aimed at a target with known content, which has to be unchanged afterwards. Further tests load
 * the output again, with the document class itself and with xmllint and Python.
 */
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::DumpXml;
using VantrelTest::RunCommand;

namespace {

// A null AParent gives a node attached to nothing, so callers that pass it hand the node to
// setRoot themselves. The prefix is left empty; a prefixed node has to be made with Create
// directly.
TKw_XmlElement* Element(TKw_XmlDocument& ADoc, TKw_XmlNode* AParent, const char* AName,
                        TKw_XmlNodeKind AKind = kwDefault) {
    auto* element = Create<TKw_XmlElement>(&ADoc, AParent, "", AName);
    element->setKind(AKind);
    return element;
}

// The shape the engine's own formats write: a declaration holding the format's element.
TKw_XmlElement* BuildInventory(TKw_XmlDocument& ADoc) {
    auto* root = Element(ADoc, nullptr, "xml", kwDocument);
    ADoc.setRoot(root);
    auto* inventory = Element(ADoc, root, "inventory");
    inventory->setAttribute("version", "1");
    Element(ADoc, inventory, "item")->setRawValue("Sword");
    Element(ADoc, inventory, "empty")->setAttribute("a", "1");
    auto* group = Element(ADoc, inventory, "group");
    // Adding a child and removing it again leaves "group" without children, yet it is written with
    // a start and an end tag. The element "empty", which was never given a child, is written as
    // one self-closing tag.
    group->remove(Element(ADoc, group, "gone"));
    Element(ADoc, inventory, "", kwData)->setRawValue("x");
    Element(ADoc, inventory, "", kwComment)->setRawValue("note");
    return inventory;
}

// Builds a name and creates no file. The random part keeps calls apart, and the test that writes
// the file also deletes it.
std::string TempPath(const char* AExtension) {
    return TPath::GetTempPath() + "/vantrel-xml-" + TPath::GetRandomFileName() + AExtension;
}

// The length comes from the stream, so line ends and zero bytes reach the comparison as they are
// in the file.
std::string ReadFile(const std::string& APath) {
    TMemoryStream stream;
    stream.LoadFromFile(APath);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
}

} // namespace

TEST(XmlWriter, BeautifiedAndCompactTexts) {
    TKw_XmlDocument doc;
    BuildInventory(doc);
    // Nodes below the declaration end in CR LF and are indented by one tab per level, counted from
    // "inventory" at none. An element holding just text stays on one line, since a break inside it
    // would become part of its value. The root was given no attributes, so the three in the
    // declaration are defaults.
    EXPECT_EQ(doc.saveToString(true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                      "<inventory version=\"1\">\r\n"
                                      "\t<item>Sword</item>\r\n"
                                      "\t<empty a=\"1\" />\r\n"
                                      "\t<group>\r\n"
                                      "\t</group>\r\n"
                                      "\t<![CDATA[x]]>\r\n"
                                      "\t<!--note-->\r\n"
                                      "</inventory>\r\n");
    EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                       "<inventory version=\"1\"><item>Sword</item><empty a=\"1\" />"
                                       "<group></group><![CDATA[x]]><!--note--></inventory>");
}

TEST(XmlWriter, DeclarationAlwaysWritesItsThreeAttributesInOrder) {
    TKw_XmlDocument doc;
    auto* root = Element(doc, nullptr, "xml", kwDocument);
    doc.setRoot(root);
    // Set in the wrong order on purpose: version still comes out first, "other" is left out, and
    // standalone, which is not set, is written as "yes".
    root->setAttributeRaw("encoding", "ISO-8859-1");
    root->setAttributeRaw("other", "dropped");
    root->setAttributeRaw("version", "1.1");
    EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.1\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>");
}

// A document read in a single-byte encoding is saved in it, under its own declaration: each
// character the encoding holds as its byte, every other one in text and attribute values as a
// character reference, so the text reads back the same. UTF-8 is written as it is.
TEST(XmlWriter, SingleByteDocumentsAreSavedInTheirEncoding) {
    const auto declared = [](const std::string& AEncoding, const std::string& ABody) {
        return "<?xml version=\"1.0\" encoding=\"" + AEncoding + "\" standalone=\"yes\"?>" + ABody;
    };
    // e-acute, euro sign, snowman, "<".
    const std::string added = "\xC3\xA9 \xE2\x82\xAC \xE2\x98\x83 <";
    struct TCase {
        std::string Encoding;
        std::string Body;  // the file's bytes after the declaration
        std::string Saved; // the compact save after the declaration
    };
    // The euro sign tells the encodings apart: windows-1252 holds it as byte 80, while ISO-8859-1
    // and US-ASCII need &#8364;, which is U+20AC in decimal. The snowman, U+2603, fits none of
    // these three and becomes &#9731;. "<" is escaped in all four cases because it is markup,
    // whatever the encoding.
    const TCase cases[] = {
        {"ISO-8859-1", "<a b=\"\xFC\">caf\xE9</a>",
         "<a b=\"\xFC\">caf\xE9<c v=\"\xE9 &#8364; &#9731; &lt;\">\xE9 &#8364; &#9731; &lt;</c></a>"},
        {"windows-1252", "<a b=\"\xFC\x80\">caf\xE9\x93</a>",
         "<a b=\"\xFC\x80\">caf\xE9\x93<c v=\"\xE9 \x80 &#9731; &lt;\">\xE9 \x80 &#9731; &lt;</c></a>"},
        {"US-ASCII", "<a b=\"u\">cafe</a>",
         "<a b=\"u\">cafe<c v=\"&#233; &#8364; &#9731; &lt;\">&#233; &#8364; &#9731; &lt;</c></a>"},
        {"UTF-8", "<a b=\"\xC3\xBC\">caf\xC3\xA9</a>",
         "<a b=\"\xC3\xBC\">caf\xC3\xA9<c v=\"\xC3\xA9 \xE2\x82\xAC \xE2\x98\x83 &lt;\">"
         "\xC3\xA9 \xE2\x82\xAC \xE2\x98\x83 &lt;</c></a>"},
    };
    for (const TCase& c : cases) {
        TKw_XmlDocument doc;
        doc.loadFromString(declared(c.Encoding, c.Body));
        // The root is the declaration node, so the document's top element is looked up as its
        // child.
        auto* a = static_cast<TKw_XmlElement*>(doc.root())->find("a");
        ASSERT_NE(a, nullptr) << c.Encoding;
        auto* child = Element(doc, a, "c");
        // Node values are UTF-8 in memory whatever the document declares, so the same string
        // serves all cases and is converted on saving.
        child->setAttributeRaw("v", added);
        child->setRawValue(added);
        const std::vector<uint8_t> saved = doc.saveToBytes(false);
        EXPECT_EQ(std::string(saved.begin(), saved.end()), declared(c.Encoding, c.Saved)) << c.Encoding;

        // Loading the saved bytes must turn both forms, single bytes and references, back into the
        // same UTF-8 values.
        TKw_XmlDocument again;
        again.loadFromBytes(saved);
        auto* readA = static_cast<TKw_XmlElement*>(again.root())->find("a");
        ASSERT_NE(readA, nullptr) << c.Encoding;
        auto* readC = readA->find("c");
        ASSERT_NE(readC, nullptr) << c.Encoding;
        EXPECT_EQ(readA->getAttributeRaw("b"), a->getAttributeRaw("b")) << c.Encoding;
        EXPECT_EQ(readA->getRawValue(), a->getRawValue()) << c.Encoding;
        EXPECT_EQ(readC->getAttributeRaw("v"), added) << c.Encoding;
        EXPECT_EQ(readC->getRawValue(), added) << c.Encoding;
    }
}

// Names, comments, processing instructions and CDATA sections take no references: a character
// the declared encoding cannot hold there is refused, and nothing is written; so is an encoding
// the reader would refuse.
TEST(XmlWriter, ACharacterTheEncodingCannotHoldOutsideTextIsRefused) {
    struct TCase {
        const char* Encoding;
        const char* Name;
        TKw_XmlNodeKind Kind;
        const char* Value;
        const char* Character;
    };
    // One case each for an element name, a comment, a CDATA section and a processing instruction.
    // U+00E9 is paired with US-ASCII because ISO-8859-1 and windows-1252 both have a byte for it.
    const TCase cases[] = {
        {"ISO-8859-1", "\xE2\x98\x83", kwDefault, "", "U+2603"},
        {"US-ASCII", "", kwComment, "caf\xC3\xA9", "U+00E9"},
        {"windows-1252", "", kwData, "\xE2\x98\x83", "U+2603"},
        {"US-ASCII", "caf\xC3\xA9", kwStylesheet, "", "U+00E9"},
    };
    for (const TCase& c : cases) {
        TKw_XmlDocument doc;
        // The name is wanted for the error text; nothing is saved under it here.
        doc.setFilename("f.xml");
        auto* root = Element(doc, nullptr, "xml", kwDocument);
        doc.setRoot(root);
        root->setAttributeRaw("encoding", c.Encoding);
        auto* top = Element(doc, root, "top");
        Element(doc, top, c.Name, c.Kind)->setRawValue(c.Value);
        // With three known bytes in the stream, a save that cleared or overwrote it before finding
        // the bad character would show.
        TBytesStream stream(std::vector<uint8_t>{1, 2, 3});
        try {
            doc.saveToStream(&stream, false);
            // Unlike FAIL, ADD_FAILURE does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.Encoding << " " << c.Character;
        } catch (const EKw_XmlStoringError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("the character ") + c.Character +
                                                 " of a name, comment, processing instruction or CDATA "
                                                 "section has no byte in the encoding \"" +
                                                 c.Encoding + "\" [\"f.xml\" at 0]");
        }
        EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3})) << c.Encoding;
    }

    // A UTF-16 file read by its byte-order mark may declare an encoding the reader refuses: saved
    // without the mark under that declaration, it would not load again.
    std::string utf16 = "\xFF\xFE";
    // A zero byte after each ASCII character makes UTF-16 with the low byte first, matching the
    // mark FF FE. The mark outranks the declared KOI8-R, so loading succeeds and the refusal comes
    // at the save.
    for (char c : std::string("<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a>x</a>"))
        utf16 += {c, '\0'};
    TKw_XmlDocument doc;
    doc.loadFromString(utf16);
    doc.setFilename("f.xml");
    TBytesStream stream(std::vector<uint8_t>{1, 2, 3});
    try {
        doc.saveToStream(&stream, false);
        ADD_FAILURE() << "KOI8-R";
    } catch (const EKw_XmlStoringError& e) {
        EXPECT_EQ(std::string(e.what()), "unsupported encoding \"KOI8-R\" [\"f.xml\" at 0]");
    }
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(XmlWriter, EscapesTextsAndSplitsCDataTerminators) {
    TKw_XmlDocument doc;
    auto* root = Element(doc, nullptr, "xml", kwDocument);
    doc.setRoot(root);
    auto* a = Element(doc, root, "a");
    // The apostrophe stays as it is because attribute values are written between double quotes;
    // the other four characters are escaped.
    a->setAttributeRaw("v", "q\"<&>'");
    a->setRawValue("1 < 2 & \"3\"");
    // A section cannot contain its own terminator, so it is closed between "]]" and ">" and a new
    // one opened. The text becomes three sections holding "x]]", ">y]]" and ">", which join to the
    // same value.
    Element(doc, a, "", kwData)->setRawValue("x]]>y]]>");
    EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                       "<a v=\"q&quot;&lt;&amp;&gt;'\">1 &lt; 2 &amp; &quot;3&quot;"
                                       "<![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>]]></a>");
}

TEST(XmlWriter, InvalidKindsFailAndLeaveTheTargetAlone) {
    TKw_XmlDocument doc;
    doc.setFilename("f.xml");
    BuildInventory(doc);
    auto* root = static_cast<TKw_XmlElement*>(doc.root());
    // The refused node comes last, after a whole valid inventory, so the failure is met when there
    // is already text to write.
    Element(doc, root, "DOCTYPE", kwDocType);

    const std::string path = TempPath(".xml");
    const std::string before = "<old/>";
    WriteFileAtomically(path, before.data(), before.size());
    try {
        doc.saveToFile(path);
        FAIL();
    } catch (const EKw_XmlStoringError& e) {
        // The message names the path being saved to, not the "f.xml" set earlier.
        EXPECT_EQ(std::string(e.what()), "invalid node kind [\"" + path + "\" at 0]");
    }
    EXPECT_EQ(ReadFile(path), before);

    TBytesStream stream(std::vector<uint8_t>{1, 2, 3});
    EXPECT_THROW(doc.saveToStream(&stream), EKw_XmlStoringError);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3}));

    TKw_XmlDocument empty;
    // A document without a root is no error: the save does nothing and does not even empty the
    // stream.
    empty.saveToStream(&stream);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3}));
    DeleteFile(path);
}

TEST(XmlWriter, SavingReplacesALongerFormerContentWhole) {
    TKw_XmlDocument doc;
    BuildInventory(doc);
    const std::string expected = doc.saveToString(false);

    // The stream starts 100 bytes longer than the new text, so a save that did not cut it to
    // length would leave a tail of "z".
    TBytesStream stream(std::vector<uint8_t>(expected.size() + 100, 'z'));
    doc.saveToStream(&stream, false);
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), expected);

    const std::string path = TempPath(".xml");
    const std::string longer(5000, 'z');
    WriteFileAtomically(path, longer.data(), longer.size());
    doc.saveToFile(path, false);
    EXPECT_EQ(ReadFile(path), expected);
    // A successful save to a file also makes its path the document's filename.
    EXPECT_EQ(doc.filename(), path);
    DeleteFile(path);
}

TEST(XmlWriter, WriteLoadWriteIsByteIdentical) {
    TKw_XmlDocument doc;
    auto* root = Element(doc, nullptr, "xml", kwDocument);
    doc.setRoot(root);
    auto* top = Element(doc, root, "top");
    Element(doc, top, "empty");
    Element(doc, top, "", kwComment)->setRawValue(" note ");
    auto* item = Element(doc, top, "item");
    // The literal is cut after \x9F because a hex escape takes in all hex digits that follow, and
    // the next letter, "e", is one.
    item->setAttributeRaw("name", "Gr\xC3\xBC\xC3\x9F"
                                  "e \"&<>\"");
    item->setRawValue("text & more");
    // Declares the prefix p on "item", which puts the child p:child and its attribute p:id below
    // in scope.
    Create<TKw_XmlNamespace>(&doc, item, "", "p")->setRawValue("urn:p");
    Create<TKw_XmlElement>(&doc, item, "p", "child")->setAttributeRaw("p:id", "x");
    // The terminator lies across the border of the two sections: "a]]" and ">b" join to "a]]>b",
    // but neither contains it alone, so neither needs splitting.
    Element(doc, item, "", kwData)->setRawValue("a]]");
    Element(doc, item, "", kwData)->setRawValue(">b");
    for (bool beautify : {true, false}) {
        const std::string first = doc.saveToString(beautify);
        TKw_XmlDocument again;
        again.loadFromString(first);
        // In the beautified round the line breaks and tabs of the first text must not come back as
        // content, or the second text would differ.
        EXPECT_EQ(again.saveToString(beautify), first) << beautify;
    }
}

TEST(XmlWriter, OtherReadersReadWhatItWrites) {
    std::string output;
    const std::string python = FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Both tools have to start, or the test is skipped; a pipe that cannot be opened gives -1 and
    // skips it too. Error output is joined in so that the skip message shows the reason.
    if (RunCommand("xmllint --version 2>&1 && " + python + " -c 'import xml.etree.ElementTree' 2>&1",
                   output) != 0)
        GTEST_SKIP() << "xmllint or python3 missing: " << output;

    // Covers UTF-8 sequences of two, three and four bytes beside the markup characters. It has no
    // white space at either end, so the strip() calls in the script take nothing from it.
    const std::string odd = "q\"<&>' Gr\xC3\xBC\xC3\x9F"
                            "e \xE2\x98\x83 \xF0\x9F\x98\x80";
    TKw_XmlDocument doc;
    auto* root = Element(doc, nullptr, "xml", kwDocument);
    doc.setRoot(root);
    auto* top = Element(doc, root, "top");
    auto* a = Element(doc, top, "a");
    a->setAttributeRaw("v", odd);
    a->setRawValue(odd);
    auto* c = Element(doc, top, "c");
    Element(doc, c, "", kwData)->setRawValue("x]]>y " + odd);
    Element(doc, top, "", kwComment)->setRawValue(" a comment ");

    // Prints the root's tag, the attribute and the two texts, one per line. strip() removes the
    // indentation that beautifying puts around the CDATA section, and writing encoded bytes to the
    // buffer keeps the result independent of the locale.
    const char* script = "import sys, xml.etree.ElementTree as E\n"
                         "r = E.parse(sys.argv[1]).getroot()\n"
                         "a = r.find('a'); c = r.find('c')\n"
                         "sys.stdout.buffer.write('\\n'.join([r.tag, a.get('v'), a.text.strip(), "
                         "c.text.strip()]).encode('utf-8'))\n";
    const std::string scriptPath = TempPath(".py");
    WriteFileAtomically(scriptPath, script, std::strlen(script));
    for (bool beautify : {true, false}) {
        const std::string path = TempPath(".xml");
        doc.saveToFile(path, beautify);
        EXPECT_EQ(RunCommand("xmllint --noout " + path + " 2>&1", output), 0) << output;
        // Error output is not joined in here, because the captured text is compared whole. ASSERT
        // ends the test on failure, as there would be no output worth comparing.
        ASSERT_EQ(RunCommand(python + " " + scriptPath + " " + path, output), 0) << output;
        EXPECT_EQ(output, "top\n" + odd + "\n" + odd + "\nx]]>y " + odd);
        DeleteFile(path);
    }
    DeleteFile(scriptPath);
}
