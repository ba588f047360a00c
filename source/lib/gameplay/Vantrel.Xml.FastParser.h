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
    };
    std::vector<TOpen> fOpen;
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
