// Files made by other tools (see tests/data/gameplay/make-fixtures.sh) and XML files of system
// packages, read by the engine and compared with what python's DOM reads from them.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::RunCommand;

namespace {

const std::string DataDir = std::string(VANTREL_TEST_DATA_DIR) + "/gameplay/";

std::string Python() {
    return FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Binary mode keeps line ends and byte values as stored. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadText(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The engine's tree in the form of dump.py.
void Dump(const TKw_XmlElement* AElement, int ADepth, std::string& AOut) {
    // Attributes are copied out and sorted because the element keeps them in the order they were
    // added, while the dump has to compare equal whatever that order was.
    std::vector<std::pair<std::string, std::string>> attributes;
    if (AElement->attributes())
        for (const auto& [key, attribute] : *AElement->attributes())
            attributes.emplace_back(key, attribute->getRawValue());
    std::sort(attributes.begin(), attributes.end());
    // CDATA sections are child nodes, not part of the element's raw value, so their trimmed texts
    // are joined here and get a field of their own.
    std::string cdata;
    if (AElement->nodes())
        for (const TKw_XmlElement* child : *AElement->nodes())
            if (child->kind() == kwData)
                cdata += Trim(child->getRawValue());
    // Each element gives one line: an element b with x=1 and text t at depth 1 gives two spaces,
    // then b x=1 |t||. A change of this form has to be made in dump.py too.
    AOut += std::string(static_cast<size_t>(2 * ADepth), ' ') + AElement->getQualifiedName();
    for (const auto& [key, value] : attributes)
        AOut += " " + key + "=" + value;
    AOut += " |" + std::string(AElement->getRawValue()) + "|" + cdata + "|\n";
    if (AElement->nodes())
        for (const TKw_XmlElement* child : *AElement->nodes())
            if (child->kind() == kwDefault)
                Dump(child, ADepth + 1, AOut);
}

// The root is the XML declaration, so the dump starts at the first ordinary element below it and
// passes over doc-types and comments. A document without a root, or with nothing below it, gives a
// fixed text instead.
std::string DumpDocument(const TKw_XmlDocument& ADoc) {
    const auto* root = dynamic_cast<const TKw_XmlElement*>(ADoc.root());
    if (!root || !root->nodes())
        return "(no element)";
    std::string out;
    for (const TKw_XmlElement* child : *root->nodes())
        if (child->kind() == kwDefault) {
            Dump(child, 0, out);
            break;
        }
    return out;
}

} // namespace

TEST(XmlFixtures, EncodingsAndFormsReadAsPythonReadsThem) {
    const std::string expected = ReadText(DataDir + "utf8.expected");
    // An unreadable file would come back empty, so stop before comparing with it.
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"utf8.xml", "utf8-bom.xml", "utf16le.xml", "utf16be.xml"}) {
        // One document per file, since a document that already holds a tree refuses another load.
        TKw_XmlDocument doc;
        doc.loadFromFile(DataDir + name);
        EXPECT_EQ(DumpDocument(doc), expected) << name;
    }
    TKw_XmlDocument refs;
    refs.loadFromFile(DataDir + "refs.xml");
    EXPECT_EQ(DumpDocument(refs), ReadText(DataDir + "refs.expected"));
}

TEST(XmlFixtures, DocTypeAndCommentsArePartOfTheTree) {
    TKw_XmlDocument doc;
    doc.loadFromFile(DataDir + "utf8.xml");
    const auto* root = static_cast<const TKw_XmlElement*>(doc.root());
    EXPECT_EQ(root->kind(), kwDocument);
    ASSERT_GE(root->nodes()->Count(), 2);
    EXPECT_EQ(root->nodes()->Items(0)->kind(), kwDocType);
    // The raw value is all that stands between the keyword and the closing bracket, with the
    // leading blank and the line break kept.
    EXPECT_EQ(root->nodes()->Items(0)->getRawValue(), " gameplay\n  SYSTEM 'gameplay.dtd'");
    const TKw_XmlElement* gameplay = root->find("gameplay");
    EXPECT_EQ(gameplay->nodes()->Items(0)->kind(), kwComment);
    EXPECT_EQ(gameplay->nodes()->Items(0)->getRawValue(), " items of the first level ");
    // A tree holding a doc-type cannot be saved.
    EXPECT_THROW(doc.saveToString(), EKw_XmlStoringError);
}

TEST(XmlFixtures, OtherProcessingInstructionsAreRefused) {
    TKw_XmlDocument doc;
    try {
        doc.loadFromFile(DataDir + "pi.xml");
        FAIL();
    } catch (const EKw_XmlParseError& e) {
        EXPECT_EQ(std::string(e.what()), "xml header expected [\"" + DataDir + "pi.xml\" at 27]");
    }
    // What was read before the refusal must not stay behind as a partial tree.
    EXPECT_EQ(doc.root(), nullptr);
}

TEST(XmlFixtures, SystemFilesLoadOrFailCleanly) {
    std::string output;
    const bool python = RunCommand(Python() + " -c 'import xml.dom.minidom' 2>&1", output) == 0;
    int seen = 0;
    for (const char* path : {"/etc/fonts/fonts.conf", "/usr/share/gdb/syscalls/amd64-linux.xml",
                             "/usr/share/gdb/syscalls/i386-linux.xml",
                             "/usr/share/xml/iso-codes/iso_3166-1.xml", "/usr/share/dbus-1/session.conf"}) {
        if (!FileExists(path))
            continue;
        ++seen;
        TKw_XmlDocument doc;
        try {
            doc.loadFromFile(path);
        } catch (const EKw_XmlParseError& e) {
            // A refusal is an accepted outcome for these files as long as it leaves no root.
            EXPECT_EQ(doc.root(), nullptr) << path << ": " << e.what();
            continue;
        }
        // Without Python the load itself is still tried. A file that has no XML declaration loads
        // without a root and leaves nothing to compare.
        if (!python || !doc.root())
            continue;
        ASSERT_EQ(RunCommand(Python() + " " + DataDir + "dump.py " + path, output), 0) << path;
        EXPECT_EQ(DumpDocument(doc), output) << path;
    }
    if (seen == 0)
        GTEST_SKIP() << "none of the system XML files is installed";
}
