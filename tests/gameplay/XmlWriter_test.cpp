#include "XmlTestSupport.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::DumpXml;
using VantrelTest::RunCommand;

namespace {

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
    group->remove(Element(ADoc, group, "gone"));
    Element(ADoc, inventory, "", kwData)->setRawValue("x");
    Element(ADoc, inventory, "", kwComment)->setRawValue("note");
    return inventory;
}

std::string TempPath(const char* AExtension) {
    return TPath::GetTempPath() + "/vantrel-xml-" + TPath::GetRandomFileName() + AExtension;
}

std::string ReadFile(const std::string& APath) {
    TMemoryStream stream;
    stream.LoadFromFile(APath);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
}

} // namespace

TEST(XmlWriter, BeautifiedAndCompactTexts) {
    TKw_XmlDocument doc;
    BuildInventory(doc);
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
    root->setAttributeRaw("encoding", "ISO-8859-1");
    root->setAttributeRaw("other", "dropped");
    root->setAttributeRaw("version", "1.1");
    EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.1\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>");
}

TEST(XmlWriter, EscapesTextsAndSplitsCDataTerminators) {
    TKw_XmlDocument doc;
    auto* root = Element(doc, nullptr, "xml", kwDocument);
    doc.setRoot(root);
    auto* a = Element(doc, root, "a");
    a->setAttributeRaw("v", "q\"<&>'");
    a->setRawValue("1 < 2 & \"3\"");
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
    Element(doc, root, "DOCTYPE", kwDocType);

    const std::string path = TempPath(".xml");
    const std::string before = "<old/>";
    WriteFileAtomically(path, before.data(), before.size());
    try {
        doc.saveToFile(path);
        FAIL();
    } catch (const EKw_XmlStoringError& e) {
        EXPECT_EQ(std::string(e.what()), "invalid node kind [\"" + path + "\" at 0]");
    }
    EXPECT_EQ(ReadFile(path), before);

    TBytesStream stream(std::vector<uint8_t>{1, 2, 3});
    EXPECT_THROW(doc.saveToStream(&stream), EKw_XmlStoringError);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3}));

    TKw_XmlDocument empty;
    empty.saveToStream(&stream);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3}));
    DeleteFile(path);
}

TEST(XmlWriter, SavingReplacesALongerFormerContentWhole) {
    TKw_XmlDocument doc;
    BuildInventory(doc);
    const std::string expected = doc.saveToString(false);

    TBytesStream stream(std::vector<uint8_t>(expected.size() + 100, 'z'));
    doc.saveToStream(&stream, false);
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), expected);

    const std::string path = TempPath(".xml");
    const std::string longer(5000, 'z');
    WriteFileAtomically(path, longer.data(), longer.size());
    doc.saveToFile(path, false);
    EXPECT_EQ(ReadFile(path), expected);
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
    item->setAttributeRaw("name", "Gr\xC3\xBC\xC3\x9F"
                                  "e \"&<>\"");
    item->setRawValue("text & more");
    Create<TKw_XmlNamespace>(&doc, item, "", "p")->setRawValue("urn:p");
    Create<TKw_XmlElement>(&doc, item, "p", "child")->setAttributeRaw("p:id", "x");
    Element(doc, item, "", kwData)->setRawValue("a]]");
    Element(doc, item, "", kwData)->setRawValue(">b");
    for (bool beautify : {true, false}) {
        const std::string first = doc.saveToString(beautify);
        TKw_XmlDocument again;
        again.loadFromString(first);
        EXPECT_EQ(again.saveToString(beautify), first) << beautify;
    }
}

TEST(XmlWriter, OtherReadersReadWhatItWrites) {
    std::string output;
    const std::string python = FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (RunCommand("xmllint --version 2>&1 && " + python + " -c 'import xml.etree.ElementTree' 2>&1",
                   output) != 0)
        GTEST_SKIP() << "xmllint or python3 missing: " << output;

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
        ASSERT_EQ(RunCommand(python + " " + scriptPath + " " + path, output), 0) << output;
        EXPECT_EQ(output, "top\n" + odd + "\n" + odd + "\nx]]>y " + odd);
        DeleteFile(path);
    }
    DeleteFile(scriptPath);
}
