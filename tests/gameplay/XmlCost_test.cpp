// What loading costs, counted rather than timed: the arena's memory, the text bytes copied into
// it and the table entries gone over one at a time, for texts whose shape once made one of them
// grow with the square of the text. Each shape is loaded at two sizes, N and 4N; the counts may
// grow four times (and a little), not sixteen.
#include "XmlTestSupport.h"
#include "lib/gameplay/Vantrel.Xml.FastParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <vector>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::DumpXml;

namespace {

// A handler that makes no node sends a load the general parser's way.
void UseGeneralParser(TKw_XmlDocument& ADoc) {
    ADoc.setOnCreateNode([](TKw_XmlDocument*, TKw_StreamReader*, TKw_XmlNode*, const std::string&,
                            const std::string&, TKw_XmlNodeKind, TKw_XmlNode*&) {});
}

struct TCost {
    size_t Held;
    uint64_t Copied;
    uint64_t Visited;
};

// Loads the text (the general parser's way when AGeneral), checks the loaded tree, then frees it;
// the counts of the load and of the freeing.
TCost Load(const std::string& AText, bool AGeneral,
           const std::function<void(const TKw_XmlElement&)>& ACheck) {
    const uint64_t visited = XmlEntriesVisited();
    TCost cost{};
    {
        TKw_XmlDocument doc;
        if (AGeneral)
            UseGeneralParser(doc);
        doc.loadFromString(AText);
        const auto* root = doc.root() ? doc.root()->asElement() : nullptr;
        EXPECT_NE(root, nullptr);
        const auto* r = root ? root->find("r") : nullptr;
        EXPECT_NE(r, nullptr);
        if (r)
            ACheck(*r);
        cost.Held = doc.arena()->heldBytes();
        cost.Copied = doc.arena()->copiedBytes();
    }
    cost.Visited = XmlEntriesVisited() - visited;
    return cost;
}

struct TShape {
    const char* Name;
    // The text at size N.
    std::function<std::string(int)> Text;
    std::function<void(const TKw_XmlElement&, int)> Check;
};

std::string Repeat(const std::string& AText, int ACount) {
    std::string out;
    out.reserve(AText.size() * static_cast<size_t>(ACount));
    for (int i = 0; i < ACount; ++i)
        out += AText;
    return out;
}

} // namespace

TEST(XmlCost, CostlyShapesLoadInLinearTimeAndMemory) {
    const TShape shapes[] = {
        // Text between child elements: every piece joined to the text so far, in the arena.
        {"mixed content", [](int N) { return "<?xml?><r>" + Repeat("x<b/>", N) + "</r>"; },
         [](const TKw_XmlElement& R, int N) {
             EXPECT_EQ(R.getRawValue(), std::string(static_cast<size_t>(N), 'x'));
             ASSERT_NE(R.nodes(), nullptr);
             EXPECT_EQ(R.nodes()->Count(), N);
         }},
        // A name given again: the table scanned for the replaced node's place, then again to take
        // it out.
        {"repeated attribute",
         [](int N) {
             std::string text = "<?xml?><r";
             for (int i = 0; i < N; ++i)
                 text += " a" + std::to_string(i) + "='v'";
             for (int i = 0; i < 2 * N; ++i)
                 text += " a0='" + std::to_string(i) + "'";
             return text + "/>";
         },
         [](const TKw_XmlElement& R, int N) {
             ASSERT_NE(R.attributes(), nullptr);
             EXPECT_EQ(R.attributes()->Count(), N);
             EXPECT_EQ(R.attributes()->Span()[0], R.findAttribute("a0"));
             EXPECT_EQ(R.getAttributeRaw("a0"), std::to_string(2 * N - 1));
             EXPECT_EQ(R.getAttributeRaw("a" + std::to_string(N - 1)), "v");
         }},
        // Every prefix declared twice: the namespace table took the first declaration out, which
        // moves and re-keys all the entries after it.
        {"repeated namespace",
         [](int N) {
             std::string text = "<?xml?><r";
             for (const char* uri : {"u", "w"})
                 for (int i = 0; i < N; ++i)
                     text += " xmlns:p" + std::to_string(i) + "='" + uri + "'";
             return text + "><p0:c/></r>";
         },
         [](const TKw_XmlElement& R, int N) {
             ASSERT_NE(R.namespaces(), nullptr);
             EXPECT_EQ(R.namespaces()->Count(), N);
             EXPECT_EQ(R.attributes()->Count(), N);
             for (const int i : {0, N / 2, N - 1}) {
                 const std::string prefix = "p" + std::to_string(i);
                 ASSERT_NE(R.getNamespace(prefix), nullptr);
                 EXPECT_EQ(R.getNamespace(prefix)->getRawValue(), "w");
                 EXPECT_EQ(R.findAttribute("xmlns:" + prefix), R.getNamespace(prefix));
             }
         }},
    };
    constexpr int N = 1500;
    for (const TShape& shape : shapes)
        for (const bool general : {false, true}) {
            SCOPED_TRACE(std::string(shape.Name) + (general ? ", general parser" : ", fast parser"));
            const std::string small = shape.Text(N);
            const std::string large = shape.Text(4 * N);
            const TCost one = Load(small, general, [&](const TKw_XmlElement& R) { shape.Check(R, N); });
            const TCost four = Load(large, general, [&](const TKw_XmlElement& R) { shape.Check(R, 4 * N); });
            // Each byte of text is copied into the arena about once: never more than the text has.
            EXPECT_LE(one.Copied, small.size());
            EXPECT_LE(four.Copied, large.size());
            EXPECT_LE(four.Held, 5 * one.Held);
            EXPECT_LE(four.Copied, 5 * one.Copied);
            // A few scans of small tables are allowed; none that grows with the text.
            EXPECT_LE(four.Visited, 5 * one.Visited + 64);
            EXPECT_LE(one.Visited, small.size());
        }
}

TEST(XmlCost, TextPiecesJoinAsTheyAlwaysHave) {
    // Pieces are trimmed one by one and joined without separator, references decoded first;
    // CDATA and comments are nodes of their own between the pieces.
    const std::pair<const char*, const char*> cases[] = {
        {"<?xml?><a> x <b/>\ty\r\n<c>in</c>z </a>", "1:xml open (0:a 'xyz' (0:b, 0:c 'in'))"},
        {"<?xml?><a>&lt;<b/> &amp; <b/>&#65;</a>", "1:xml open (0:a '<&A' (0:b, 0:b))"},
        {"<?xml?><a>p<![CDATA[ d ]]>q<!--c-->r</a>", "1:xml open (0:a 'pqr' (4:CDATA ' d ', 5:COMMENT 'c'))"},
        {"<?xml?><a>1<b>2<c>3</c>4<c/>5</b>6<b>7</b>8</a>",
         "1:xml open (0:a '168' (0:b '245' (0:c '3', 0:c), 0:b '7'))"},
        {"<?xml?> top <a/> level ", "1:xml 'toplevel' open (0:a)"},
        {"<?xml?><a>x<b/>   <b/>y</a>", "1:xml open (0:a 'xy' (0:b, 0:b))"},
    };
    for (const auto& [text, tree] : cases)
        for (const bool general : {false, true}) {
            TKw_XmlDocument doc;
            if (general)
                UseGeneralParser(doc);
            doc.loadFromString(text);
            EXPECT_EQ(DumpXml(doc.root()), tree) << text << (general ? " (general)" : " (fast)");
        }

    // A node a handler makes may come with a text: the content's text follows it.
    TKw_XmlDocument doc;
    doc.setOnCreateNode([](TKw_XmlDocument* ADoc, TKw_StreamReader*, TKw_XmlNode* ACurrent,
                           const std::string&, const std::string& AName, TKw_XmlNodeKind,
                           TKw_XmlNode*& ANode) {
        if (AName == "a") {
            ANode = Create<TKw_XmlElement>(ADoc, ACurrent, "", "a");
            ANode->setRawValue("given ");
        }
    });
    doc.loadFromString("<?xml?><a>x<b/>y</a>");
    EXPECT_EQ(DumpXml(doc.root()), "1:xml open (0:a 'given xy' (0:b))");

    // Parsing into a node from a reader appends to its text, and a failure keeps what was read.
    TKw_XmlDocument partial;
    TKw_XmlElement* into = Create<TKw_XmlElement>(&partial, nullptr, "", "into");
    partial.setRoot(into);
    into->setRawValue("a");
    const std::string content = "b<c/>c</d>";
    TBytesStream stream(std::vector<uint8_t>(content.begin(), content.end()));
    TKw_StreamReader reader(&stream);
    EXPECT_THROW(partial.parse(reader, into), EKw_XmlParseError);
    EXPECT_EQ(into->getRawValue(), "abc");
}

TEST(XmlCost, TakingNodesOutKeepsTheKeyIndexInStep) {
    TKw_XmlDocument doc;
    TKw_XmlElement* r = Create<TKw_XmlElement>(&doc, nullptr, "", "r");
    doc.setRoot(r);
    constexpr int Count = 40;
    std::vector<TKw_XmlAttribute*> nodes;
    for (int i = 0; i < Count; ++i) {
        r->setAttributeRaw("a" + std::to_string(i), std::to_string(i));
        nodes.push_back(r->findAttribute("a" + std::to_string(i)));
    }
    // Out of the middle: the nodes after it move down a place and are still found under their
    // keys, and a name given again replaces its node where that node now stands.
    r->removeAttribute(nodes[10]);
    Free(nodes[10]);
    nodes.erase(nodes.begin() + 10);
    auto* again = Create<TKw_XmlAttribute>(&doc, r, "", "a30");
    nodes[29] = again;
    const std::span<TKw_XmlAttribute* const> held = r->attributes()->Span();
    EXPECT_EQ(std::vector<TKw_XmlAttribute*>(held.begin(), held.end()), nodes);
    for (const TKw_XmlAttribute* node : nodes)
        EXPECT_EQ(r->findAttribute(node->tableKey()), node);
    EXPECT_EQ(r->findAttribute("a10"), nullptr);
    // A node the table does not hold is not taken out, and the table stays as it was.
    TObjectPtr<TKw_XmlAttribute> stranger(Create<TKw_XmlAttribute>(&doc, nullptr, "", "a5"));
    r->removeAttribute(stranger.get());
    EXPECT_EQ(r->attributes()->Count(), Count - 1);
    EXPECT_EQ(r->findAttribute("a5"), nodes[5]);

    // Clearing many declarations takes them out of the attribute table in one pass.
    const auto declare = [&](int ADeclarations) {
        TKw_XmlElement* e = Create<TKw_XmlElement>(&doc, r, "", "e");
        e->setAttributeRaw("kept", "1");
        for (int i = 0; i < ADeclarations; ++i)
            Create<TKw_XmlNamespace>(&doc, e, "", "p" + std::to_string(i));
        const uint64_t before = XmlEntriesVisited();
        e->clearNamespaces();
        EXPECT_EQ(e->attributes()->Count(), 1);
        EXPECT_EQ(e->getAttributeRaw("kept"), "1");
        return XmlEntriesVisited() - before;
    };
    const uint64_t one = declare(1000);
    EXPECT_LE(declare(4000), 5 * one + 64);
}
