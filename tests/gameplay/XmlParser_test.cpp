/*
 * Feeds texts and files to documents and checks the dumped tree when a text is accepted, or the
 * exact message and position when it is refused. The helpers make a fresh document for each text,
 * because a document that holds a tree takes no second load. Other tests look at the document
 * itself: its tag count, its node handler and what a failed load leaves behind. The last test
 * wants the same outcome from the general parser and the fast path, so a change to one must be
 * matched in the other or the text left to the general one.
 */
#include "XmlTestSupport.h"
#include "lib/gameplay/Vantrel.Xml.FastParser.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::DumpXml;

namespace {

// The file name is set only so that it appears in the messages. A text that is accepted by mistake
// returns a fixed string, which then fails the comparison and shows itself. On the way each
// refusal is also checked to leave no root.
std::string ParseError(std::string_view AText) {
    TKw_XmlDocument doc;
    doc.setFilename("t.xml");
    try {
        doc.loadFromString(AText);
    } catch (const EKw_XmlParseError& e) {
        EXPECT_EQ(doc.root(), nullptr) << AText;
        return e.what();
    }
    return "(no error)";
}

// Errors are not caught here, so a text that is refused fails the calling test through the
// exception.
std::string Parse(std::string_view AText) {
    TKw_XmlDocument doc;
    doc.loadFromString(AText);
    return DumpXml(doc.root());
}

} // namespace

// The position counts characters from 1 and includes the one that caused the error: in the first
// row the percent sign is the third. When the text simply ends, the position is one past its
// length, so 10 characters give 11. A NUL and the real end are told apart as #0 and #$FFFF.
TEST(XmlParser, EveryErrorNamesItsMessageAndPosition) {
    const std::string deep = [] {
        std::string text = "<?xml?>";
        // More tags than the limit of 512 allows. The error comes at 1545: 7 characters of
        // declaration, 512 tags of 3 characters, and the second character of the tag after them.
        for (int i = 0; i < 600; ++i)
            text += "<a>";
        return text;
    }();
    struct TCase {
        // A std::string, not a plain pointer, because some rows contain a NUL and are built with
        // an explicit length; as a plain C string they would end at the NUL.
        std::string Text;
        std::string Error;
    } cases[] = {
        {"<?%", "invalid character for token [\"t.xml\" at 3]"},
        {"<?xml version=1?>", "invalid character [\"t.xml\" at 15]"},
        {"<?xml?>>", "invalid character \">\" found [\"t.xml\" at 8]"},
        {"text", "node values only allowed for element nodes [\"t.xml\" at 1]"},
        {"</a>", "parent node is not a xml element [\"t.xml\" at 2]"},
        {"<?xml?><a></b>", "failed to close tag \"a\" - closing tag \"b\" found instead [\"t.xml\" at 13]"},
        {"<?xml?><a></a >", "invalid character in closing tag a [\"t.xml\" at 14]"},
        {"<!-x", "\"<!--\" expected for valid comment, but \"<!-\" found [\"t.xml\" at 4]"},
        {"<!--abc", "invalid character found - \"-\" expected [\"t.xml\" at 8]"},
        {"<!DOCTYPE x", "invalid character found - \">\" expected [\"t.xml\" at 12]"},
        {"<![CDATX[", "invalid character - \"CDATA[\" expected behind \"<![\" [\"t.xml\" at 8]"},
        {"<![CDATA x", "invalid character - \"[\" expected behind \"<![CDATA\" [\"t.xml\" at 9]"},
        {"<?xml?><a><![CDATA[x", "invalid character found - \"]\" expected [\"t.xml\" at 21]"},
        // A NUL ends the data inside sections too, so nothing read keeps one.
        {std::string("<?xml?><a><![CDATA[x\0y]]></a>", 29),
         "invalid character found - \"]\" expected [\"t.xml\" at 21]"},
        {std::string("<?xml?><!--x\0y-->", 17), "invalid character found - \"-\" expected [\"t.xml\" at 13]"},
        {"<!DOCTYPO x>",
         "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found [\"t.xml\" at 9]"},
        {"<?a:xml?>", "namespace declaration not allowed for xml core node [\"t.xml\" at 3]"},
        {"<?php ?>", "xml header expected [\"t.xml\" at 5]"},
        {"<?xml?><?xml?>", "xml header already exist [\"t.xml\" at 12]"},
        {std::string("< \0", 3), "invalid char in tag name [\"t.xml\" at 3]"},
        {std::string("<p:\0", 4), "incomplete namespace declaration \"p\" for tag name [\"t.xml\" at 4]"},
        {"<p:a/>", "namespace \"p\" not defined for tag \"a\" [\"t.xml\" at 6]"},
        {"<?xml?><a>", "tag \"a\" not closed [\"t.xml\" at 11]"},
        {std::string("<a \0", 4), "unexpected end of data (#0) [\"t.xml\" at 4]"},
        {"<a ", "unexpected end of data (#$FFFF) [\"t.xml\" at 4]"},
        {"<a b", "unexpected end of data (#$FFFF) [\"t.xml\" at 5]"},
        {"<a /x", "\">\" expected behind \"/\" [\"t.xml\" at 5]"},
        {"<a ?>", "invalid charater \"?\" - only allowed for xml header tag [\"t.xml\" at 4]"},
        {"<?xml ?x", "invalid charater - \">\" expected behind \"?\" [\"t.xml\" at 8]"},
        {std::string("<a p:\0", 6),
         "incomplete namespace declaration \"p\" for attribute name [\"t.xml\" at 6]"},
        {"<a p:b='1'/>", "namespace \"p\" not defined for attribute \"b\" [\"t.xml\" at 10]"},
        {"<a b c='1'/>", "invalid character while parsing attribute \"b\" [\"t.xml\" at 6]"},
        {"<a xmlns:p x/>", "invalid character while parsing namespace \"p\" [\"t.xml\" at 12]"},
        {deep, "tags nested deeper than 512 levels [\"t.xml\" at 1545]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseError(c.Text), c.Error) << c.Text;
}

// In the dumps the number before a name is the node's kind, attributes follow with an @ sign, text
// stands in single quotes and children stand in round brackets.
TEST(XmlParser, TreesOfAcceptedTexts) {
    // Several rows fix rules that are easy to break. Text is trimmed piece by piece and joined, so
    // hi and there around an element become hithere. Unknown entity names and references to
    // invalid characters, such as number 0, stay as written. A declaration closed with a slash
    // ends the reading, so the unclosed tag after it is no error. Without a declaration there is
    // no root, and nodes that come before it are dropped.
    struct TCase {
        const char* Text;
        const char* Tree;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding='UTF-8'?>\r\n<a>x<b/>y</a>",
         "1:xml @version=1.0 @encoding=UTF-8 open (0:a 'xy' (0:b))"},
        {"<?xml?>< a ></a>", "1:xml open (0:a)"},
        {"<?xml?> hi <a/> there ", "1:xml 'hithere' open (0:a)"},
        {"<?xml?><!-- c --><![CDATA[<x>]]><!doctype html>",
         "1:xml open (5:COMMENT ' c ', 4:CDATA '<x>', 2:DOCTYPE ' html')"},
        {"<?xml?><a t=\"&lt;&amp;&#65;&#x42;&unknown;&#0;&#xD800;&\">&quot;x&apos;&#x1F600;</a>",
         "1:xml open (0:a @t=<&AB&unknown;&#0;&#xD800;& '\"x'\xF0\x9F\x98\x80')"},
        {"<?xml?><p:a xmlns:p=\"u\" p:b=\"1\" a=\"2\" xmlns:a='w' a:c=''/>",
         "1:xml open (0:p:a @xmlns:p=u @p:b=1 @a=2 @xmlns:a=w @a:c=)"},
        {"<?xml-stylesheet href=\"s.css\"?><a b='x\"y'/>", "3:xml-stylesheet @href=s.css open (0:a @b=x\"y)"},
        {"<?xml/><a>", "1:xml"},
        {"<?xml?><a b/>", "1:xml open (0:a @b=)"},
        {"<?xml?><a>\t <b>  in  </b>\r\n</a>", "1:xml open (0:a (0:b 'in'))"},
        {"<!-- before --><?xml?><a/>", "1:xml open (0:a)"},
        {"<?xml?><a/><a/>", "1:xml open (0:a, 0:a)"},
        {"", "(null)"},
        {"<a><b/></a>", "(null)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.Text), c.Tree) << c.Text;
}

TEST(XmlParser, NamesAndDelimitersAcrossTokenBlocks) {
    // Names of 15 to 17 characters, and comment and CDATA ends that straddle the 16-character
    // blocks at every offset.
    for (int length : {1, 15, 16, 17, 33}) {
        // The same name serves as tag, attribute and closing tag, so each of the three places is
        // read at each length.
        const std::string name(static_cast<size_t>(length), 'n');
        EXPECT_EQ(Parse("<?xml?><" + name + " " + name + "='v'></" + name + ">"),
                  "1:xml open (0:" + name + " @" + name + "=v)");
    }
    // Twenty steps move the end marks through more than one whole block of 16, so each offset
    // within a block occurs.
    for (int pad = 0; pad < 20; ++pad) {
        const std::string body(static_cast<size_t>(pad), '-' == 0 ? 'x' : 'y');
        // The section ends only at the last two square brackets before the closing one, so the two
        // in front belong to its data. With no padding the comment is empty and the dump shows no
        // quotes for it.
        EXPECT_EQ(Parse("<?xml?><!--" + body + "--><![CDATA[" + body + "]]]]>"),
                  "1:xml open (5:COMMENT" + (pad ? " '" + body + "'" : std::string()) + ", 4:CDATA '" + body +
                      "]]')")
            << pad;
    }
}

TEST(XmlParser, CountsTags) {
    TKw_XmlDocument doc;
    doc.loadFromString("<?xml?><a><b/><!--c--></a>");
    // The closing tag counts as one of its own, while the self-closing b counts once.
    EXPECT_EQ(doc.node_count(), 5); // declaration, a, b, comment, </a>
}

TEST(XmlParser, FailedLoadsLeaveNoTreeAndLoadsOnceOnly) {
    TKw_XmlDocument doc;
    // At the point of failure b is already complete and d is still open; both have to go.
    EXPECT_THROW(doc.loadFromString("<?xml?><a><b x='1'><c/></b><d y='2'>"), EKw_XmlParseError);
    EXPECT_EQ(doc.root(), nullptr);
    // A declaration inside an element that then fails leaves no root either.
    EXPECT_THROW(doc.loadFromString("<a><?xml?><b/>"), EKw_XmlParseError);
    EXPECT_EQ(doc.root(), nullptr);
    // The failed loads left no root, so the same document can still be used for a good one.
    doc.loadFromString("<?xml?><a/>");
    EXPECT_NE(doc.root(), nullptr);
    // The text itself is fine. It is refused because the document already has a tree, and that
    // tree must survive the refusal.
    EXPECT_THROW(doc.loadFromString("<?xml?><a/>"), EKw_XmlParseError);
    EXPECT_NE(doc.root(), nullptr);
}

TEST(XmlParser, CreateNodeHandlerSuppliesNodes) {
    // The handler makes the "special" element itself; the parser still fills in its attributes
    // and content.
    struct TCall {
        std::string Parent, Prefix, Name;
        TKw_XmlNodeKind Kind;
    };
    std::vector<TCall> calls;
    TKw_XmlDocument doc;
    // The handler is asked before a node is made, for attributes as well as elements. If it leaves
    // ANode null, the parser makes the node itself.
    doc.setOnCreateNode([&](TKw_XmlDocument* ADoc, TKw_StreamReader* AReader, TKw_XmlNode* ACurrent,
                            const std::string& APrefix, const std::string& AName, TKw_XmlNodeKind AKind,
                            TKw_XmlNode*& ANode) {
        EXPECT_EQ(ADoc, &doc);
        EXPECT_NE(AReader, nullptr);
        // The current node may be null, as for a node that has no parent, and is then recorded as
        // a dash.
        calls.push_back({ACurrent ? std::string(ACurrent->name()) : "-", APrefix, AName, AKind});
        if (AName == "special") {
            // Create already hooks the node in below ACurrent; the handler must not add it again.
            auto* node = Create<TKw_XmlElement>(ADoc, ACurrent, APrefix, AName);
            // Set before the parser reads the tag's own attributes, so made stands before x in the
            // dump.
            node->setAttributeRaw("made", "here");
            ANode = node;
        }
    });
    doc.loadFromString("<?xml v='1'?><a><special x='1'>t</special><!--c--></a>");
    EXPECT_EQ(DumpXml(doc.root()), "1:xml @v=1 open (0:a (0:special @made=here @x=1 't', 5:COMMENT 'c'))");
    // The calls are xml, v, a, special, x and COMMENT. Text and closing tags cause none. Stop on
    // another count, since the lines below use fixed indexes.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].Name, "xml");
    EXPECT_EQ(calls[0].Kind, kwDocument);
    EXPECT_EQ(calls[1].Name, "v");
    EXPECT_EQ(calls[1].Kind, kwAttribute);
    EXPECT_EQ(calls[3].Parent, "a");
    // For an attribute the current node is the element that carries it, here the one the handler
    // has just supplied.
    EXPECT_EQ(calls[4].Parent, "special");
    EXPECT_EQ(calls[5].Name, "COMMENT");

    // A node handed in closed takes no text.
    TKw_XmlDocument closed;
    closed.setOnCreateNode([](TKw_XmlDocument* ADoc, TKw_StreamReader*, TKw_XmlNode* ACurrent,
                              const std::string&, const std::string& AName, TKw_XmlNodeKind,
                              TKw_XmlNode*& ANode) {
        if (AName == "a") {
            ANode = Create<TKw_XmlElement>(ADoc, ACurrent, "", "a");
            // The parser goes on with this node as if it had made it, so the closed state set here
            // decides whether the text that follows is accepted.
            ANode->setClosed(true);
        }
    });
    // The inner block compares the message and throws the error again, so that the outer check
    // still sees its type.
    EXPECT_THROW(
        {
            try {
                closed.loadFromString("<?xml?><a>t</a>");
            } catch (const EKw_XmlParseError& e) {
                // The declaration and the opening tag take 10 characters, so the refused t is at
                // 11. The file name is empty because none was set.
                EXPECT_STREQ(e.what(), "invalid character found [\"\" at 11]");
                throw;
            }
        },
        EKw_XmlParseError);
}

TEST(XmlParser, TopLevelNodesWithoutDeclarationAreFreed) {
    // Read and checked, then dropped: the sanitizer build shows that nothing leaks.
    TKw_XmlDocument doc;
    doc.loadFromString("<!-- c --><a x='1'><b/></a><![CDATA[d]]>");
    EXPECT_EQ(doc.root(), nullptr);
    // Dropped nodes are counted all the same: the comment, a, b, the closing tag of a, and the
    // CDATA section.
    EXPECT_EQ(doc.node_count(), 5);
}

TEST(XmlParser, NamespaceAndAttributeOfTheSameNameLiveApart) {
    TKw_XmlDocument doc;
    doc.loadFromString("<?xml?><x xmlns:a=\"u\" a=\"v\" xmlns:a=\"w\"/>");
    // The root is the declaration, so the element has to be looked up below it.
    auto* x = static_cast<TKw_XmlElement*>(static_cast<TKw_XmlElement*>(doc.root())->find("x"));
    ASSERT_NE(x, nullptr);
    // The second declaration of the prefix wins, and the attribute of the same name between the
    // two is untouched.
    EXPECT_EQ(x->getNamespace("a")->getRawValue(), "w");
    EXPECT_EQ(x->getAttributeRaw("a"), "v");
    // Saving writes a full declaration although the source had a bare one. The replaced namespace
    // keeps the place of the first, ahead of the attribute.
    EXPECT_EQ(doc.saveToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><x xmlns:a=\"w\" a=\"v\" />");
}

TEST(XmlParser, LoadsFromFilesAndNamesThemInErrors) {
    // The random part keeps test runs that share the temporary directory from writing to the same
    // file.
    const std::string path = TPath::GetTempPath() + "/vantrel-xml-" + TPath::GetRandomFileName() + ".xml";
    const std::string text = "<?xml?><a>";
    WriteFileAtomically(path, text.data(), text.size());
    TKw_XmlDocument doc;
    try {
        doc.loadFromFile(path);
        FAIL();
    } catch (const EKw_XmlParseError& e) {
        // loadFromFile puts the path into the message by itself, with no call of setFilename.
        EXPECT_EQ(std::string(e.what()), "tag \"a\" not closed [\"" + path + "\" at 11]");
    }
    // Deleted on purpose before the second load: a file that cannot be opened reports an error of
    // another class than a text that cannot be parsed.
    DeleteFile(path);
    EXPECT_THROW(doc.loadFromFile(path), EFOpenError);
}

// The rows show the decoding in the UTF-8 that the tree holds. Byte 80 is U+0080 in ISO-8859-1 but
// the euro sign in windows-1252. Bytes that an encoding does not define, such as E9 in US-ASCII,
// become U+FFFD, which is EF BF BD.
TEST(XmlParser, DeclaredEncodingsDecodeTheTextUnlessAByteOrderMarkSaysOtherwise) {
    const auto declared = [](const char* AEncoding, const std::string& ABody) {
        return std::string("<?xml version='1.0' encoding='") + AEncoding + "'?>" + ABody;
    };
    // Puts the byte-order mark first and then each unit with its low byte ahead, so U+00E9 becomes
    // E9 00.
    const auto Utf16Le = [](std::u16string_view AText) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : AText) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    };
    struct TCase {
        std::string Text;
        const char* Tree;
    } cases[] = {
        {declared("ISO-8859-1", "<a b='\xE9'>\xFC\x80</a>"),
         "1:xml @version=1.0 @encoding=ISO-8859-1 open (0:a @b=\xC3\xA9 '\xC3\xBC\xC2\x80')"},
        {declared("latin1", "<a>\xFF</a>"), "1:xml @version=1.0 @encoding=latin1 open (0:a '\xC3\xBF')"},
        // 0x81 is not defined in windows-1252.
        {declared("windows-1252", "<a>\x80\x93\x81</a>"),
         "1:xml @version=1.0 @encoding=windows-1252 open (0:a '\xE2\x82\xAC\xE2\x80\x9C\xEF\xBF\xBD')"},
        {declared("US-ASCII", "<a>x\xE9</a>"),
         "1:xml @version=1.0 @encoding=US-ASCII open (0:a 'x\xEF\xBF\xBD')"},
        {declared("utf-8", "<a>\xC3\xA9</a>"), "1:xml @version=1.0 @encoding=utf-8 open (0:a '\xC3\xA9')"},
        // The byte-order mark wins over the declaration.
        {"\xEF\xBB\xBF" + declared("ISO-8859-1", "<a>\xC3\xA9</a>"),
         "1:xml @version=1.0 @encoding=ISO-8859-1 open (0:a '\xC3\xA9')"},
        {Utf16Le(u"<?xml encoding='latin1'?><a>\u00E9</a>"), "1:xml @encoding=latin1 open (0:a '\xC3\xA9')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.Text), c.Tree) << c.Text;

    // An encoding that is not supported is an error, never a silent reading as UTF-8. The position
    // is 0, not the place where the name stands.
    EXPECT_EQ(ParseError(declared("KOI8-R", "<a/>")), "unsupported encoding \"KOI8-R\" [\"t.xml\" at 0]");
    EXPECT_EQ(ParseError(declared("Shift_JIS", "<a/>")),
              "unsupported encoding \"Shift_JIS\" [\"t.xml\" at 0]");
}

// In the second text the error is at 35, the closing quote of the last attribute: the prefix is
// looked up once the value has been read, not when the name is.
TEST(XmlParser, TheXmlPrefixNeedsNoDeclaration) {
    EXPECT_EQ(Parse("<?xml?><a xml:lang=\"de\" xml:space='preserve'><xml:b/></a>"),
              "1:xml open (0:a @xml:lang=de @xml:space=preserve (0:xml:b))");
    // Any other prefix still has to be declared.
    EXPECT_EQ(ParseError("<?xml?><a xml:lang='de' x:lang='de'/>"),
              "namespace \"x\" not defined for attribute \"lang\" [\"t.xml\" at 35]");
}

namespace {

// The tree and tag count of a load, or its error.
std::string Outcome(std::string_view AText, bool AGeneral) {
    TKw_XmlDocument doc;
    doc.setFilename("t.xml");
    // A handler that makes no node leaves every node to the parser, but sends the load the
    // general way.
    if (AGeneral)
        doc.setOnCreateNode([](TKw_XmlDocument*, TKw_StreamReader*, TKw_XmlNode*, const std::string&,
                               const std::string&, TKw_XmlNodeKind, TKw_XmlNode*&) {});
    try {
        doc.loadFromString(AText);
    } catch (const EKw_XmlParseError& e) {
        return e.what();
    }
    // The tag count goes into the result so that the two parsers have to agree on it as well as on
    // the tree.
    return DumpXml(doc.root()) + " #" + std::to_string(doc.node_count());
}

} // namespace

TEST(XmlParser, TheFastPathBuildsWhatTheGeneralParserBuildsOrLeavesTheTextToIt) {
    // Ten attributes, a to j, followed by a second c. The repeated name then meets a longer
    // attribute table than in the short row with b, and both parsers have to treat it alike.
    const std::string nine = [] {
        std::string tag = "<?xml?><a";
        for (char c = 'a'; c <= 'j'; ++c)
            tag += std::string(" ") + c + "='" + c + "'";
        return tag + " c='again'/>";
    }();
    struct TCase {
        // A std::string again, for the rows that contain a NUL.
        std::string Text;
        // Whether the fast path takes the text.
        bool Fast;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<inv v=\"1\">\r\n\t<t id=\"t1\" w='2.5'>\r\n"
         "\t\t<n><![CDATA[Schwert \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80]]></n>\r\n\t\t<p id=\"d\">5</p>"
         "<!-- \xC3\xA9 - -- -->\r\n\t</t>\r\n</inv>\r\n",
         true},
        {"<?xml?><!DOCTYPE x [ y ]><a>x<b/>y &amp; <c/>z\b</a>", true},
        {"<?xml?><a t='&lt;&#65;&#x1F600;&#0;&#x110000;&#xD800;&amp&#0000000065;&&amp;;'>&#32;x&#9;</a>",
         true},
        {"<?xml?><a b='1' b=\"2\" c='\xE2\x82\xAC' d/>", true},
        {nine, true},
        {"<a x='1'><b/></a><!--c--><?xml-stylesheet href='s'?><a xml:lang='de'><xml:b/></a> tail", true},
        {"<?xml a='1'/><a>ignored \xFF", true},
        {"", true},
        // Malformed UTF-8 reads as U+FFFD, in names, text, values and sections, at any place.
        {"<?xml?><a>x\xFFy</a>", false},
        {"<?xml?><a>\x80</a>", false},
        {"<?xml?><a b='\xC0\xAF'/>", false},
        {"<?xml?><a\xC3\xA9/>", false},
        {"<?xml?><a b\xE9='1'/>", false},
        {"<?xml?><!--\xED\xA0\x80--><a/>", false},
        {"<?xml?><![CDATA[\xF4\x90\x80\x80]]>", false},
        {"<?xml?><!DOCTYPE \xF8><a/>", false},
        {"<?xml?><a>\xE2\x82", false},
        {"<?xml?><a>\xE2\x82</b>", false},
        {"\xC3<?xml?><a/>", false},
        // U+FFFF ends the text for the general parser.
        {"<?xml?><a>x\xEF\xBF\xBFy</a>", false},
        {"<?xml?>\xEF\xBF\xBF<a>", false},
        // Truncated and malformed texts.
        {"<?xml?><a b='1", false},
        {"<?xml?><a", false},
        {"<?xml?><a>x</a", false},
        {"<?xml?><a>x<", false},
        {"<?xml?><!--x-", false},
        {"<?xml?><a>x</a ><b>", false},
        {"<?xml?><a></b>", false},
        {"<?xml?><a>></a>", false},
        {std::string("<?xml?><a>x\0</a>", 16), false},
        {std::string("<?xml?><a b='\0'/>", 17), false},
        {"<?xml?></xml>after", false},
        {"<?xml?>< a></a>", false},
        {"<?xml?><a b = '1'></ a>", false},
        {"<?xml?><p:a xmlns:p='u'/>", false},
        {"<?xml?><?xml?>", false},
        {"<!x><?xml?>", false},
    };
    for (const auto& c : cases) {
        // The general parser sets the standard here; the expected results are not written out. The
        // line after it loads the same text without a handler, whichever parser ends up reading
        // it.
        const std::string general = Outcome(c.Text, true);
        EXPECT_EQ(Outcome(c.Text, false), general) << c.Text;
        TKw_XmlDocument doc;
        // A direct call shows who took the text, which an equal outcome cannot. False does not
        // mean that the text is wrong: a blank before a tag name or a declared prefix is fine for
        // the general parser and merely left to it.
        EXPECT_EQ(TKw_XmlFastParser::Parse(doc, c.Text), c.Fast) << c.Text;
        // A text that the fast path takes must already be complete in this document. One that it
        // leaves must have set no root, since the general parser would otherwise find a tree in
        // place.
        if (c.Fast)
            EXPECT_EQ(DumpXml(doc.root()) + " #" + std::to_string(doc.node_count()), general) << c.Text;
        else
            EXPECT_EQ(doc.root(), nullptr) << c.Text;
    }
}
