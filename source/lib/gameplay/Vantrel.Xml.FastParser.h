// The fast way a document reads its text: one pass over UTF-8 bytes that checks the encoding as
// it scans and builds the default node classes straight in the document's arena. It covers the
// documents the engine writes and most others; whatever it does not cover exactly (namespaces,
// malformed text of any kind, invalid UTF-8, unusual spellings the general parser tolerates) it
// leaves to the general parser, which then reads the whole text and reports any error.
#pragma once

#include "lib/gameplay/Vantrel.Xml.Node.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

class TKw_XmlDocument;

// AText with the five predefined entities and numeric character references decoded, appended to
// AOut; any other "&" stays as written.
void AppendXmlTextDecoded(std::string& AOut, std::string_view AText);

// The text of the elements being read, gathered piece by piece (the pieces between child
// elements, each trimmed) so that each element's text is joined once, when its content ends:
// joining every piece to the text so far made an element with many pieces cost the square of its
// text in time and in arena memory. An element's pieces are gathered above those of its parent
// and dropped when it ends, so one buffer serves every open element.
class TKw_XmlTextPieces {
public:
    // What one element has gathered: while it is a single piece that outlives the parse (a view
    // of the text being read), that view; from the second piece on, the buffer from Base.
    struct TText {
        std::string_view First;
        size_t Base = NotGathered;
    };

    // Adds a piece; an empty one adds nothing. AStable: the piece stays valid until the element
    // ends, so a text of one piece is not copied here.
    void add(TText& AText, std::string_view APiece, bool AStable) {
        if (APiece.empty())
            return;
        if (AText.Base == NotGathered) {
            if (AText.First.empty() && AStable) {
                AText.First = APiece;
                return;
            }
            AText.Base = fBuffer.size();
            fBuffer.append(AText.First);
            AText.First = {};
        }
        fBuffer.append(APiece);
    }
    // The joined pieces (valid until the next add or end).
    std::string_view text(const TText& AText) const {
        return AText.Base == NotGathered ? AText.First : std::string_view(fBuffer).substr(AText.Base);
    }
    // Drops the element's pieces; its children's have been dropped before.
    void end(const TText& AText) {
        if (AText.Base != NotGathered)
            fBuffer.resize(AText.Base);
    }

private:
    static constexpr size_t NotGathered = static_cast<size_t>(-1);
    std::string fBuffer;
};

class TKw_XmlFastParser {
public:
    // Reads AText (UTF-8 bytes, checked here) into the document, as its general parser would
    // with no handler and the default element class. True when the tree is built; false when
    // the text needs the general parser, with the document and its arena as they were before.
    static bool Parse(TKw_XmlDocument& ADocument, std::string_view AText);

private:
    using TByte = unsigned char;

    TKw_XmlFastParser(TKw_XmlDocument& ADocument, std::string_view AText);
    bool run();
    // What follows "<" at the top level or in an element's content; false to give up.
    bool tag();
    bool closeTag();
    bool declaration();
    bool element();
    // Comment, CDATA section or doc-type after "<!".
    bool special();
    // Attributes up to the end of the tag: AOpen tells whether content follows (">") or the tag
    // closed itself ("/>"); AHeader allows the declaration's "?>".
    bool attributes(TKw_XmlElement* AElement, bool AHeader, bool& AOpen);
    bool text();

    TKw_XmlElement* newElement(TKw_XmlElement* AParent, std::string_view AQualified, uint32_t APrefixSize,
                               TKw_XmlNodeKind AKind);
    // A name of name characters at fAt, with one optional prefix, which may only be "xml" (no
    // declaration needed); false when there is none or another prefix.
    bool name(std::string_view& AQualified, uint32_t& APrefixSize);
    // The node joins the content of the element being read (the top level keeps nothing).
    void adopt(TKw_XmlElement* ANode) {
        if (fCurrent)
            fPending.push_back(ANode);
    }
    // The children read since ABase become AParent's child list, sized exactly.
    void attachChildren(TKw_XmlElement* AParent, size_t ABase);
    // Stores the element's gathered text as its value (an element the parser made has none
    // before its content) and drops the pieces.
    void storeText(TKw_XmlElement* AElement, const TKw_XmlTextPieces::TText& AText);

    TKw_XmlDocument& fDoc;
    TKw_XmlArena& fArena;
    const TByte* fAt;
    const TByte* fEnd;
    // The element whose content is read: an open element, the declaration, or null at the top
    // level (where nodes are read and dropped).
    TKw_XmlElement* fCurrent = nullptr;
    // The declaration this parse made the root.
    TKw_XmlElement* fRoot = nullptr;
    // The declaration closed itself ("/>"): nothing after it is read.
    bool fDone = false;
    struct TOpen {
        TKw_XmlElement* Element;
        size_t ChildBase;
        TKw_XmlTextPieces::TText Text;
    };
    std::vector<TOpen> fOpen;
    // The text of the open elements, and of the declaration's content.
    TKw_XmlTextPieces fPieces;
    TKw_XmlTextPieces::TText fRootText;
    // Children of the open elements (and of the declaration), each element's after its parent's.
    std::vector<TKw_XmlElement*> fPending;
    // The attributes of the tag being read.
    std::vector<TKw_XmlAttribute*> fAttributes;
    // Attribute tables large enough for a key index, made once the tree is complete.
    std::vector<TKw_XmlAttributes*> fIndexed;
    // Room for a text whose references are decoded.
    std::string fDecoded;
};

} // namespace Vantrel
