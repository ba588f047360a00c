/*
 * Builds small XML trees by hand and checks what their nodes promise: how attribute texts are
 * typed and normalised, how children and namespaces are found, and who frees what. Create takes
 * the document and the parent and hooks the new node into that parent, after which the tree is
 * read back by name, raw text or typed value. The last test instead loads one text through both
 * parsers and counts what enters the child lists. The number format and the child list class are
 * shared by the whole process, so the tests that change them hold a guard that restores them.
 */
#include "FormatSettingsGuard.h"

#include "XmlTestSupport.h"

#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "lib/gameplay/Vantrel.Xml.FastParser.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFormatSettingsGuard;

namespace {

// A document with a root element "r" to hang nodes on.
struct TTree {
    TKw_XmlDocument Doc;
    TKw_XmlElement* Root;
    // Doc is declared before Root, so it already exists when Create takes its address. The element
    // is made without a parent and setRoot hands it to the document; no test frees it by hand.
    TTree() : Root(Create<TKw_XmlElement>(&Doc, nullptr, "", "r")) { Doc.setRoot(Root); }
};

} // namespace

// A text that does not fit a number or a truth value completely stays a string: 12abc and tree do,
// and so does 99999999999, which is beyond 32 bits. The exponent form is read only after a decimal
// point here, so 1.5e3 is the float 1500 while 1e5 remains text.
TEST(XmlNode, StringToValueTypesTextsByTheirFirstCharacter) {
    struct TCase {
        const char* Text;
        TTypeKind Kind;
        const char* Shown; // TValue::ToString of the result
    } cases[] = {
        {"", tkUnknown, "(empty)"},
        {"12", tkInteger, "12"},
        {"-3.5", tkFloat, "-3.5"},
        {"+5", tkInteger, "5"},
        {".5", tkFloat, "0.5"},
        {"0x10", tkInteger, "16"},
        {"1.5e3", tkFloat, "1500"},
        {"1e5", tkString, "1e5"},
        {"12abc", tkString, "12abc"},
        {"0.5;1.5", tkString, "0.5;1.5"},
        {"true", tkEnumeration, "True"},
        {"FALSE", tkEnumeration, "False"},
        {"tree", tkString, "tree"},
        {"007", tkInteger, "7"},
        {"99999999999", tkString, "99999999999"},
        {"abc", tkString, "abc"},
    };
    for (const auto& c : cases) {
        // The format is passed in, so the point counts as the decimal separator whatever the
        // process has set.
        const TValue value = TKw_XmlDocument::StringToValue(c.Text, EnUsFormatSettings());
        EXPECT_EQ(value.Kind(), c.Kind) << c.Text;
        EXPECT_EQ(value.ToString(), c.Shown) << c.Text;
    }
}

TEST(XmlNode, SetAttributeNormalisesWhileTheRawFormKeepsTheText) {
    TTree t;
    // setAttribute turns the text into a typed value and stores that value's text, so 007 becomes
    // the integer 7 and 1.50 becomes 1.5. setAttributeRaw stores the characters as given.
    t.Root->setAttribute("a", "007");
    t.Root->setAttribute("b", "true");
    t.Root->setAttribute("c", "1.50");
    t.Root->setAttributeRaw("d", "007");
    t.Root->setAttribute("e", "");
    EXPECT_EQ(t.Root->getAttributeRaw("a"), "7");
    EXPECT_EQ(t.Root->getAttributeRaw("b"), "True");
    EXPECT_EQ(t.Root->getAttributeRaw("c"), "1.5");
    EXPECT_EQ(t.Root->getAttributeRaw("d"), "007");
    EXPECT_EQ(t.Root->getAttributeRaw("e"), "");
    // Reading through getAttribute normalises as well: the stored 007 comes back as 7.
    EXPECT_EQ(t.Root->getAttribute("d"), "7");
    EXPECT_EQ(t.Root->getAttribute("e"), "");
    // A missing attribute reads like an empty one. Where the difference matters, findAttribute
    // tells them apart by returning null.
    EXPECT_EQ(t.Root->getAttribute("missing"), "");

    // The name is split at the colon. Unlike the parser, this call does not ask for the prefix x
    // to be declared.
    t.Root->setAttribute("x:y", "1");
    EXPECT_EQ(t.Root->findAttribute("x:y")->namespacePrefix(), "x");
    EXPECT_EQ(t.Root->findAttribute("x:y")->name(), "y");
    // Both sides of the colon must be filled. The message carries an empty file name and position
    // 0, as no text has been loaded, and the refused name must leave no attribute behind.
    for (const char* bad : {"x:", ":y", ":"}) {
        try {
            t.Root->setAttribute(bad, "1");
            FAIL() << bad;
        } catch (const EKw_XmlParseError& e) {
            EXPECT_STREQ(e.what(), "invalid attribute name - incomplete namespace declaration [\"\" at 0]");
        }
        EXPECT_EQ(t.Root->findAttribute(bad), nullptr);
    }
}

TEST(XmlNode, AddAttributeStoresNumbersInTheDocumentsFormat) {
    // The guard has to stand before the change of the separator, so that it saves the old settings
    // and puts them back on every way out of the test.
    TFormatSettingsGuard restore;
    FormatSettings().DecimalSeparator = ',';
    TTree t;
    t.Root->addAttribute("d", 0.5);
    // The float is widened to double before it is written, so the digits show the nearest float to
    // 0.1 rather than 0.1 itself.
    t.Root->addAttribute("s", 0.1f);
    t.Root->addAttribute("b", true);
    t.Root->addAttribute("i", 42);
    // The colon is in the value here, so it must not be taken for a prefix of the name.
    t.Root->addAttribute("t", "x:y");
    EXPECT_EQ(t.Root->getAttributeRaw("d"), "0.5");
    EXPECT_EQ(t.Root->getAttributeRaw("s"), "0.100000001490116");
    EXPECT_EQ(t.Root->getAttributeRaw("b"), "True");
    EXPECT_EQ(t.Root->getAttributeRaw("i"), "42");
    EXPECT_EQ(t.Root->findAttribute("t")->name(), "t");
    // The text property speaks the process's own number format.
    EXPECT_EQ(t.Root->getAttribute("d"), "0,5");
}

TEST(XmlNode, TypedReads) {
    TTree t;
    t.Root->setAttributeRaw("int", "42");
    t.Root->setAttributeRaw("float", "1.25");
    t.Root->setAttributeRaw("bool", "false");
    t.Root->setAttributeRaw("text", "abc");
    t.Root->setAttributeRaw("comma", "2,5");
    t.Root->setAttributeRaw("empty", "");

    // The variables start with values that differ from the expected results, so a read that writes
    // nothing, or writes when it should not, shows up.
    std::string text = "x";
    int32_t integer = 9;
    bool flag = true;
    double real = 9;
    float single = 9;
    TValue value = 1;

    EXPECT_TRUE(t.Root->getAttribute("text", text));
    EXPECT_EQ(text, "abc");
    // The type follows from the text: 42 is an integer and false a truth value, and neither is
    // handed out as a string. Callers who want the characters use getAttributeRaw.
    EXPECT_THROW(t.Root->getAttribute("int", text), EInvalidCast);
    EXPECT_THROW(t.Root->getAttribute("bool", text), EInvalidCast);
    EXPECT_TRUE(t.Root->getAttribute("empty", text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(t.Root->getAttribute("missing", text));

    EXPECT_TRUE(t.Root->getAttribute("int", integer));
    EXPECT_EQ(integer, 42);
    EXPECT_THROW(t.Root->getAttribute("float", integer), EInvalidCast);
    EXPECT_FALSE(t.Root->getAttribute("missing", integer));
    // A missing attribute sets the integer to 0, so a caller's default placed there beforehand is
    // lost.
    EXPECT_EQ(integer, 0);

    EXPECT_TRUE(t.Root->getAttribute("bool", flag));
    EXPECT_FALSE(flag);
    EXPECT_THROW(t.Root->getAttribute("int", flag), EInvalidCast);

    // The double overload is the lenient one. It widens the integer 42 and also takes 2,5 with a
    // comma as 2.5.
    EXPECT_TRUE(t.Root->getAttribute("int", real));
    EXPECT_EQ(real, 42);
    EXPECT_TRUE(t.Root->getAttribute("float", real));
    EXPECT_EQ(real, 1.25);
    EXPECT_TRUE(t.Root->getAttribute("comma", real));
    EXPECT_EQ(real, 2.5);
    // Where the double overload cannot read a number it returns false and leaves the target alone,
    // so the 7 survives both calls.
    real = 7;
    EXPECT_FALSE(t.Root->getAttribute("text", real));
    EXPECT_FALSE(t.Root->getAttribute("bool", real));
    EXPECT_EQ(real, 7);

    EXPECT_TRUE(t.Root->getAttribute("int", single));
    EXPECT_EQ(single, 42.0f);
    // The float overload differs from the double one: text that is no number throws instead of
    // returning false.
    EXPECT_THROW(t.Root->getAttribute("text", single), EInvalidCast);

    EXPECT_TRUE(t.Root->getAttribute("float", value));
    EXPECT_EQ(value.Kind(), tkFloat);
    // A missing attribute empties the value that the read before had filled.
    EXPECT_FALSE(t.Root->getAttribute("missing", value));
    EXPECT_TRUE(value.IsEmpty());
}

TEST(XmlNode, ChildrenFindAndClimb) {
    TTree t;
    // Create adds the node to the given parent itself; a separate add is not needed.
    auto* a = Create<TKw_XmlElement>(&t.Doc, t.Root, "x", "item");
    auto* b = Create<TKw_XmlElement>(&t.Doc, t.Root, "", "other");
    auto* c = Create<TKw_XmlElement>(&t.Doc, b, "", "leaf");
    ASSERT_EQ(t.Root->nodes()->Count(), 2);
    EXPECT_EQ(t.Root->nodes()->Items(0), a);
    EXPECT_EQ(a->getQualifiedName(), "x:item");
    EXPECT_EQ(b->getQualifiedName(), "other");
    EXPECT_EQ(t.Root->find("item"), a);
    // The lookup goes by local name alone, so a qualified name finds nothing even though the
    // element x:item is there.
    EXPECT_EQ(t.Root->find("x:item"), nullptr);
    EXPECT_EQ(t.Root->find(TKw_XmlElement::StaticClass()), a);
    EXPECT_EQ(c->searchUpwardsForNode("r"), t.Root);
    EXPECT_EQ(c->searchUpwardsForNode("nothing"), nullptr);
    // The climb starts at the parent. The leaf is of the wanted class too, yet the answer is b,
    // the element above it.
    EXPECT_EQ(c->searchUpwardsForNode(TKw_XmlElement::StaticClass()), b);
    EXPECT_TRUE(a->equals("x", "item"));
    EXPECT_FALSE(a->equals("", "item"));

    // A node made without a parent belongs to no tree, so the pointer here has to free it.
    auto detached = TObjectPtr<TKw_XmlElement>(Create<TKw_XmlElement>(&t.Doc, nullptr, "", "alone"));
    EXPECT_EQ(detached->parent(), nullptr);
    EXPECT_EQ(t.Root->nodes()->Count(), 2);

    t.Root->remove(a);
    EXPECT_EQ(t.Root->nodes()->Count(), 1);
    t.Root->clear();
    // An emptied element has no child list at all, so code that walks children must check nodes()
    // for null first.
    EXPECT_EQ(t.Root->nodes(), nullptr);
}

TEST(XmlNode, NamespacesAreDeclaredUpwardsAndFreedOnce) {
    TTree t;
    // A declaration is entered twice: under its bare prefix in the namespace table and under
    // xmlns:a in the attribute table. Both must be kept in step, and only one of them may free the
    // node.
    auto* ns = Create<TKw_XmlNamespace>(&t.Doc, t.Root, "", "a");
    ns->setRawValue("urn:a");
    // An attribute named like the prefix keeps its own place beside the declaration.
    t.Root->setAttributeRaw("a", "v");
    auto* child = Create<TKw_XmlElement>(&t.Doc, t.Root, "a", "c");
    auto* attribute = Create<TKw_XmlAttribute>(&t.Doc, child, "", "z");

    EXPECT_EQ(t.Root->getNamespace("a"), ns);
    EXPECT_EQ(t.Root->findAttribute("xmlns:a"), ns);
    EXPECT_EQ(t.Root->getAttributeRaw("a"), "v");
    EXPECT_TRUE(child->defined("a"));
    // The attribute has no declarations of its own. The question climbs from it to the child and
    // on to the root, where the prefix is declared.
    EXPECT_TRUE(attribute->defined("a"));
    EXPECT_FALSE(attribute->defined("b"));
    EXPECT_TRUE(ns->defined("a"));

    // A second declaration of the prefix replaces the first in both tables.
    auto* again = Create<TKw_XmlNamespace>(&t.Doc, t.Root, "", "a");
    EXPECT_EQ(t.Root->getNamespace("a"), again);
    // The two entries are the new declaration under xmlns:a and the plain attribute a. A third
    // would mean that the old declaration was left in the table.
    EXPECT_EQ(t.Root->attributes()->Count(), 2);

    t.Root->removeNamespace(again);
    EXPECT_EQ(t.Root->getNamespace("a"), nullptr);
    t.Root->clearNamespaces();
    t.Root->clearAttributes();
    EXPECT_EQ(t.Root->attributes(), nullptr);
    EXPECT_EQ(t.Root->namespaces(), nullptr);
    // The sanitizer build checks that nothing was freed twice or leaked.
}

// Small tables compare keys one by one, large ones go through a hash index: both answer alike.
TEST(XmlNode, AttributeTablesOfEverySizeKeepKeysAndOrder) {
    // With the declaration and the prefixed attribute the tables reach 4, 9 and 32 entries. Even
    // the smallest has an a1, which the replacement below needs.
    for (const int plain : {2, 7, 30}) {
        SCOPED_TRACE(plain);
        TTree t;
        Create<TKw_XmlNamespace>(&t.Doc, t.Root, "", "p")->setRawValue("urn:p");
        // The declaration was created first, so its key leads the expected order.
        std::vector<std::string> keys = {"xmlns:p"};
        for (int i = 0; i < plain; ++i) {
            keys.push_back("a" + std::to_string(i));
            t.Root->setAttributeRaw(keys.back(), std::to_string(i));
        }
        auto* prefixed = Create<TKw_XmlAttribute>(&t.Doc, t.Root, "p", "a0");
        keys.push_back("p:a0");

        // A node under a taken key replaces the former one in its place.
        auto* replacement = Create<TKw_XmlAttribute>(&t.Doc, t.Root, "", "a1");
        replacement->setRawValue("new");
        // Besides listing the keys in table order, this looks each one up again, so the order and
        // the lookup are checked against each other.
        const auto listed = [&] {
            std::vector<std::string> seen;
            for (const auto& [key, attribute] : *t.Root->attributes()) {
                EXPECT_EQ(t.Root->findAttribute(key), attribute);
                seen.push_back(key);
            }
            return seen;
        };
        EXPECT_EQ(listed(), keys);
        EXPECT_EQ(t.Root->findAttribute("a1"), replacement);
        EXPECT_EQ(t.Root->findAttribute("p:a0"), prefixed);
        EXPECT_EQ(t.Root->getAttributeRaw("a0"), "0");
        // Near misses must not match: a prefix alone, a plain name behind xmlns, and the beginning
        // of a longer key.
        EXPECT_EQ(t.Root->findAttribute("p"), nullptr);
        EXPECT_EQ(t.Root->findAttribute("xmlns:a0"), nullptr);
        EXPECT_EQ(t.Root->findAttribute("a"), nullptr);

        // Removal only unhooks the attribute, which is why it is freed by hand further down. It
        // was the last key added, so dropping the last expected key matches.
        t.Root->removeAttribute(prefixed);
        keys.pop_back();
        EXPECT_EQ(t.Root->findAttribute("p:a0"), nullptr);
        EXPECT_EQ(listed(), keys);
        Free(prefixed);
        // "xmlns:p" names the declaration: setting it changes the declaration's value.
        t.Root->setAttributeRaw("xmlns:p", "urn:q");
        EXPECT_EQ(t.Root->getNamespace("p")->getRawValue(), "urn:q");
        // No entry was added for the setting above: with 7 plain attributes the table holds those
        // and the declaration, 8 in all.
        EXPECT_EQ(t.Root->attributes()->Count(), plain + 1);
    }
}

TEST(XmlNode, TheBaseNodeHasNoText) {
    TKw_XmlDocument doc;
    TObjectPtr<TKw_XmlNode> node(Create<TKw_XmlNode>(&doc, nullptr, "", "n"));
    // The writer has no stream behind it, so the call has to throw before it writes.
    TKw_StreamWriter writer(nullptr, false);
    EXPECT_THROW(node->toStream(writer), EAbstractError);
}

namespace {

// An application's child list: counts what enters it and how many lists are made and freed.
class TCountingNodes : public TKw_XmlNodes {
public:
    explicit TCountingNodes(TKw_XmlArena* AArena) : TKw_XmlNodes(AArena) { ++Made; }
    ~TCountingNodes() override { ++Freed; }
    // The base class does the actual storing; this override only counts the call on its way there.
    int Add(TKw_XmlElement* AItem) override {
        ++Adds;
        return TKw_XmlNodes::Add(AItem);
    }
    // The counters are static because the lists are made inside the library, out of the test's
    // reach. They add up over all lists until the test resets them.
    static inline int Adds = 0;
    static inline int Made = 0;
    static inline int Freed = 0;
};

// Puts the list class back however the test ends.
struct TNodeListClassGuard {
    // The class is saved when the guard is made, so the guard must exist before the test assigns
    // another one.
    TKw_XmlNodesClass Saved = TKw_XmlElement::nodelist_class;
    ~TNodeListClassGuard() { TKw_XmlElement::nodelist_class = Saved; }
};

} // namespace

// Elements make their child lists of the class the application chose, and every child enters
// through its Add, whichever parser reads the document (the fast one for a plain document, the
// general one with a node handler); the lists are freed with their document. The default is
// TKw_XmlNodes.
TEST(XmlNode, AnApplicationsChildListClassTakesEveryChildThroughBothParsers) {
    const TNodeListClassGuard guard;
    // The reference tree below is meant to come from the default class, so stop if something else
    // is set.
    ASSERT_EQ(TKw_XmlElement::nodelist_class, &TKw_XmlNodes::Make);
    const std::string text = "<?xml version=\"1.0\"?>\r\n<a><b/><c x=\"1\"><d/>text</c><!-- note --><e/></a>";
    std::string plainTree;
    {
        TKw_XmlDocument plain;
        plain.loadFromString(text);
        plainTree = VantrelTest::DumpXml(plain.root());
        // Taken by reference, typeid gives the exact class of the list, so a derived list class
        // would fail here.
        const auto& nodes = *plain.root()->asElement()->nodes();
        EXPECT_EQ(typeid(nodes), typeid(TKw_XmlNodes));
    }
    TKw_XmlElement::nodelist_class = &MakeNodeList<TCountingNodes>;
    for (const bool general : {false, true}) {
        SCOPED_TRACE(general ? "general parser" : "fast parser");
        TCountingNodes::Adds = TCountingNodes::Made = TCountingNodes::Freed = 0;
        {
            // The inner block ends the document's life before the count of freed lists is read.
            TKw_XmlDocument doc;
            if (general) {
                doc.setOnCreateNode([](TKw_XmlDocument*, TKw_StreamReader*, TKw_XmlNode*, const std::string&,
                                       const std::string&, TKw_XmlNodeKind, TKw_XmlNode*&) {});
                doc.loadFromString(text);
            } else {
                // Parse is called directly because loadFromString could hand the text to the
                // general parser without the test noticing.
                ASSERT_TRUE(TKw_XmlFastParser::Parse(doc, text)) << "the fast parser reads it";
            }
            EXPECT_EQ(VantrelTest::DumpXml(doc.root()), plainTree) << "the same tree";
            // The declaration holds a; a holds b, c, the comment and e; c holds d.
            EXPECT_EQ(TCountingNodes::Adds, 6);
            // Lists are made on demand: the declaration, a and c have one, while the childless b,
            // d and e have none.
            EXPECT_EQ(TCountingNodes::Made, 3);
            auto* a = doc.root()->asElement()->find("a");
            ASSERT_NE(a, nullptr);
            EXPECT_NE(dynamic_cast<TCountingNodes*>(a->nodes()), nullptr);
            // A child added by hand enters the same way.
            Create<TKw_XmlElement>(&doc, a, "", "f");
            EXPECT_EQ(TCountingNodes::Adds, 7);
            // These are b, c, the comment, e and the new f. The list of a is used again, so the
            // number of lists stays at 3.
            EXPECT_EQ(a->nodes()->Count(), 5);
        }
        EXPECT_EQ(TCountingNodes::Freed, 3) << "every list freed with its document";
    }
}
