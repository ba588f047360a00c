#include "lib/gameplay/Vantrel.Xml.FastParser.h"

#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <array>
#include <cstring>
#include <memory>

namespace Vantrel {

namespace XmlFastScan {

using TByte = unsigned char;

// Byte classes. Every stop class holds NUL (which ends the data for the general parser) and the
// bytes of non-ASCII characters (checked as they are met).
enum : uint8_t {
    Blank = 1,        // what the content loop skips: 8, 9, 10, 13, 32
    NameChar = 2,     // ASCII letters, digits, "_", "-" and "."
    TextStop = 4,     // "<", ">", "&"
    ValueStop = 8,    // both quotes, "&"
    CommentStop = 16, // "-"
    DataStop = 32,    // "]"
    TypeStop = 64,    // ">"
    AnyStop = TextStop | ValueStop | CommentStop | DataStop | TypeStop,
};

constexpr std::array<uint8_t, 256> Classes = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        if (c == 8 || c == 9 || c == 10 || c == 13 || c == 32)
            bits |= Blank;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '.')
            bits |= NameChar;
        if (c == 0 || c >= 0x80)
            bits |= AnyStop;
        if (c == '<' || c == '>' || c == '&')
            bits |= TextStop;
        if (c == '"' || c == '\'' || c == '&')
            bits |= ValueStop;
        if (c == '-')
            bits |= CommentStop;
        if (c == ']')
            bits |= DataStop;
        if (c == '>')
            bits |= TypeStop;
        table[static_cast<size_t>(c)] = bits;
    }
    return table;
}();

// The first byte of the class at or after AFrom, or AEnd.
template <uint8_t AClass> const TByte* Find(const TByte* AFrom, const TByte* AEnd) {
    const TByte* p = AFrom;
    while (AEnd - p >= 4) {
        if (Classes[p[0]] & AClass)
            return p;
        if (Classes[p[1]] & AClass)
            return p + 1;
        if (Classes[p[2]] & AClass)
            return p + 2;
        if (Classes[p[3]] & AClass)
            return p + 3;
        p += 4;
    }
    while (p < AEnd && !(Classes[*p] & AClass))
        ++p;
    return p;
}

// The first byte at or after AFrom that is not of the class, or AEnd.
template <uint8_t AClass> const TByte* Skip(const TByte* AFrom, const TByte* AEnd) {
    const TByte* p = AFrom;
    while (p < AEnd && (Classes[*p] & AClass))
        ++p;
    return p;
}

// The length of the well-formed UTF-8 character that starts with the non-ASCII byte at AAt; 0
// for a malformed one, and for U+FFFF, which the general parser reads as the end of the text.
inline size_t SequenceLength(const TByte* AAt, const TByte* AEnd) {
    const unsigned lead = AAt[0];
    const size_t left = static_cast<size_t>(AEnd - AAt);
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && (AAt[1] & 0xC0) == 0x80 ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned lower = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned upper = lead == 0xED ? 0x9F : 0xBF;
        if (left < 3 || AAt[1] < lower || AAt[1] > upper || (AAt[2] & 0xC0) != 0x80)
            return 0;
        return lead == 0xEF && AAt[1] == 0xBF && AAt[2] == 0xBF ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned lower = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned upper = lead == 0xF4 ? 0x8F : 0xBF;
        if (left < 4 || AAt[1] < lower || AAt[1] > upper || (AAt[2] & 0xC0) != 0x80 ||
            (AAt[3] & 0xC0) != 0x80)
            return 0;
        return 4;
    }
    return 0;
}

// The next ASCII byte of the class at or after AFrom, the non-ASCII characters before it checked;
// AEnd when there is none, null at a malformed character.
template <uint8_t AClass> const TByte* FindChecked(const TByte* AFrom, const TByte* AEnd) {
    const TByte* p = AFrom;
    for (;;) {
        p = Find<AClass>(p, AEnd);
        if (p == AEnd || *p < 0x80)
            return p;
        const size_t length = SequenceLength(p, AEnd);
        if (length == 0)
            return nullptr;
        p += length;
    }
}

// The first place at or after AFrom where the pattern (its first character of the class) starts,
// the characters before it checked; null when a NUL, a malformed character or the end of the
// text comes first.
template <uint8_t AClass>
const TByte* FindSectionEnd(const TByte* AFrom, const TByte* AEnd, std::string_view APattern) {
    for (const TByte* at = AFrom;; ++at) {
        at = FindChecked<AClass>(at, AEnd);
        if (!at || at == AEnd || *at == 0)
            return nullptr;
        if (static_cast<size_t>(AEnd - at) >= APattern.size() &&
            std::memcmp(at + 1, APattern.data() + 1, APattern.size() - 1) == 0)
            return at;
    }
}

} // namespace XmlFastScan

using namespace XmlFastScan;

TKw_XmlFastParser::TKw_XmlFastParser(TKw_XmlDocument& ADocument, std::string_view AText)
    : fDoc(ADocument), fArena(*ADocument.fArena), fAt(reinterpret_cast<const TByte*>(AText.data())),
      fEnd(reinterpret_cast<const TByte*>(AText.data()) + AText.size()) {}

bool TKw_XmlFastParser::Parse(TKw_XmlDocument& ADocument, std::string_view AText) {
    if (!ADocument.fArena)
        ADocument.fArena = std::make_unique<TKw_XmlArena>();
    TKw_XmlFastParser parser(ADocument, AText);
    const TKw_XmlArena::TMark mark = parser.fArena.mark();
    const int32_t nodeCount = ADocument.fNodeCount;
    const auto restore = [&] {
        if (parser.fRoot)
            ADocument.fRoot = nullptr;
        ADocument.fNodeCount = nodeCount;
        // Nothing the parse made holds memory outside the arena before it succeeds.
        parser.fArena.rewind(mark);
    };
    bool built = false;
    try {
        built = parser.run();
    } catch (...) {
        restore();
        throw;
    }
    if (!built)
        restore();
    return built;
}

bool TKw_XmlFastParser::run() {
    fOpen.reserve(32);
    fPending.reserve(256);
    fAttributes.reserve(16);
    while (!fDone) {
        fAt = Skip<Blank>(fAt, fEnd);
        if (fAt == fEnd)
            break;
        if (!(*fAt == '<' ? tag() : text()))
            return false;
    }
    // An element left open is an error the general parser reports.
    if (!fOpen.empty())
        return false;
    if (fRoot) {
        attachChildren(fRoot, 0);
        storeText(fRoot, fRootText);
    }
    // The heap memory comes last: a parse that gives up has nothing to free.
    for (TKw_XmlAttributes* table : fIndexed)
        table->buildIndex();
    return true;
}

bool TKw_XmlFastParser::tag() {
    ++fDoc.fNodeCount;
    ++fAt;
    if (fAt == fEnd)
        return false;
    switch (*fAt) {
    case '/':
        return closeTag();
    case '!':
        return special();
    case '?':
        return declaration();
    default:
        return element();
    }
}

bool TKw_XmlFastParser::closeTag() {
    // Only an open element closes here; "</" at the top level or in the declaration's content is
    // the general parser's matter.
    if (fOpen.empty())
        return false;
    const TOpen open = fOpen.back();
    const std::string_view name = open.Element->fQualified;
    const TByte* at = fAt + 1;
    if (static_cast<size_t>(fEnd - at) <= name.size() || std::memcmp(at, name.data(), name.size()) != 0 ||
        at[name.size()] != '>')
        return false;
    fAt = at + name.size() + 1;
    open.Element->fClosed = true;
    attachChildren(open.Element, open.ChildBase);
    storeText(open.Element, open.Text);
    fOpen.pop_back();
    fCurrent = fOpen.empty() ? fRoot : fOpen.back().Element;
    return true;
}

bool TKw_XmlFastParser::name(std::string_view& AQualified, uint32_t& APrefixSize) {
    const TByte* start = fAt;
    const TByte* at = Skip<NameChar>(start, fEnd);
    if (at == start)
        return false;
    APrefixSize = 0;
    if (at < fEnd && *at == ':') {
        // Other prefixes must be declared: namespaces are read by the general parser.
        if (at - start != 3 || std::memcmp(start, "xml", 3) != 0)
            return false;
        APrefixSize = 3;
        const TByte* local = at + 1;
        at = Skip<NameChar>(local, fEnd);
        if (at == local)
            return false;
    }
    AQualified = {reinterpret_cast<const char*>(start), static_cast<size_t>(at - start)};
    fAt = at;
    return true;
}

TKw_XmlElement* TKw_XmlFastParser::newElement(TKw_XmlElement* AParent, std::string_view AQualified,
                                              uint32_t APrefixSize, TKw_XmlNodeKind AKind) {
    return ::new (fArena.NodeMemory(sizeof(TKw_XmlElement)))
        TKw_XmlElement(TKw_XmlNode::TParsed{}, &fDoc, AParent, AQualified, APrefixSize, AKind);
}

bool TKw_XmlFastParser::element() {
    std::string_view qualified;
    uint32_t prefixSize = 0;
    if (!name(qualified, prefixSize) || fOpen.size() >= static_cast<size_t>(TKw_XmlDocument::MaxDepth))
        return false;
    TKw_XmlElement* node = newElement(fCurrent, fArena.Copy(qualified), prefixSize, kwDefault);
    adopt(node);
    bool open = false;
    if (!attributes(node, false, open))
        return false;
    if (open) {
        fOpen.push_back({node, fPending.size(), {}});
        fCurrent = node;
    }
    return true;
}

bool TKw_XmlFastParser::declaration() {
    // A second declaration, or one inside an element, is an error; so is another instruction.
    if (fDoc.fRoot || !fOpen.empty())
        return false;
    const TByte* start = ++fAt;
    fAt = Skip<NameChar>(start, fEnd);
    const std::string_view name(reinterpret_cast<const char*>(start), static_cast<size_t>(fAt - start));
    if (fAt < fEnd && *fAt == ':')
        return false;
    TKw_XmlNodeKind kind;
    if (name == "xml")
        kind = kwDocument;
    else if (name == "xml-stylesheet")
        kind = kwStylesheet;
    else
        return false;
    fRoot = newElement(nullptr, kind == kwDocument ? "xml" : "xml-stylesheet", 0, kind);
    fDoc.fRoot = fRoot;
    bool open = false;
    if (!attributes(fRoot, true, open))
        return false;
    // Everything after the declaration is its content; after one that closed itself, nothing is
    // read.
    if (open)
        fCurrent = fRoot;
    else
        fDone = true;
    return true;
}

bool TKw_XmlFastParser::attributes(TKw_XmlElement* AElement, bool AHeader, bool& AOpen) {
    fAttributes.clear();
    for (;;) {
        fAt = Skip<Blank>(fAt, fEnd);
        if (fAt == fEnd)
            return false;
        const TByte c = *fAt;
        if (c == '>') {
            ++fAt;
            AOpen = true;
            break;
        }
        if (c == '/' || c == '?') {
            if (fEnd - fAt < 2 || fAt[1] != '>' || (c == '?' && !AHeader))
                return false;
            fAt += 2;
            AOpen = c == '?';
            AElement->fClosed = c == '/';
            break;
        }
        std::string_view qualified;
        uint32_t prefixSize = 0;
        if (!name(qualified, prefixSize))
            return false;
        fAt = Skip<Blank>(fAt, fEnd);
        if (fAt == fEnd)
            return false;
        std::string_view value;
        if (*fAt == '=') {
            fAt = Skip<Blank>(fAt + 1, fEnd);
            if (fAt == fEnd || (*fAt != '"' && *fAt != '\''))
                return false;
            const TByte quote = *fAt;
            const TByte* start = fAt + 1;
            const TByte* at = start;
            bool references = false;
            for (;;) {
                at = FindChecked<ValueStop>(at, fEnd);
                if (!at || at == fEnd || *at == 0)
                    return false;
                if (*at == quote)
                    break;
                references |= *at == '&';
                ++at;
            }
            value = {reinterpret_cast<const char*>(start), static_cast<size_t>(at - start)};
            fAt = at + 1;
            if (references) {
                fDecoded.clear();
                AppendXmlTextDecoded(fDecoded, value);
                value = fDecoded;
            }
        } else if (*fAt != '/' && *fAt != '>') {
            return false;
        }
        // A name given twice: the later value takes the earlier one's place. The node is not
        // reachable yet, so it is given the new value rather than made again.
        size_t index = 0;
        while (index < fAttributes.size() && fAttributes[index]->fQualified != qualified)
            ++index;
        if (index == fAttributes.size()) {
            // Past a few names the general parser's keyed table does better than comparing each.
            if (index >= 32)
                return false;
            fAttributes.push_back(::new (fArena.NodeMemory(sizeof(TKw_XmlAttribute))) TKw_XmlAttribute(
                TKw_XmlNode::TParsed{}, &fDoc, AElement, fArena.Copy(qualified), prefixSize));
        }
        fAttributes[index]->fValue = fArena.Copy(value);
    }
    const size_t count = fAttributes.size();
    if (count == 0)
        return true;
    void* memory = fArena.Allocate(sizeof(TKw_XmlAttributes) + count * sizeof(TKw_XmlAttribute*));
    auto* table = ::new (memory) TKw_XmlAttributes(&fArena);
    auto** items =
        reinterpret_cast<TKw_XmlAttribute**>(static_cast<char*>(memory) + sizeof(TKw_XmlAttributes));
    std::memcpy(items, fAttributes.data(), count * sizeof(TKw_XmlAttribute*));
    table->adopt(items, static_cast<int>(count));
    AElement->fAttributes.reset(table);
    // Only the tree under this parse's declaration is kept; what the top level reads is dropped.
    if (count > static_cast<size_t>(TKw_XmlAttributes::LinearLimit) && fRoot)
        fIndexed.push_back(table);
    return true;
}

bool TKw_XmlFastParser::special() {
    const TByte* at = fAt + 1;
    const size_t left = static_cast<size_t>(fEnd - at);
    const TByte* body;
    const TByte* close;
    size_t closeSize;
    TKw_XmlNodeKind kind;
    std::string_view name;
    if (left >= 2 && at[0] == '-' && at[1] == '-') {
        body = at + 2;
        kind = kwComment;
        name = "COMMENT";
        close = FindSectionEnd<CommentStop>(body, fEnd, "-->");
        closeSize = 3;
    } else if (left >= 7 && std::memcmp(at, "[CDATA[", 7) == 0) {
        body = at + 7;
        kind = kwData;
        name = "CDATA";
        close = FindSectionEnd<DataStop>(body, fEnd, "]]>");
        closeSize = 3;
    } else if (left > 7 && std::memcmp(at, "DOCTYPE", 7) == 0 && !(Classes[at[7]] & NameChar)) {
        body = at + 7;
        kind = kwDocType;
        name = "DOCTYPE";
        close = FindSectionEnd<TypeStop>(body, fEnd, ">");
        closeSize = 1;
    } else {
        return false;
    }
    if (!close)
        return false;
    TKw_XmlElement* node = newElement(fCurrent, name, 0, kind);
    node->fValue =
        fArena.Copy(std::string_view(reinterpret_cast<const char*>(body), static_cast<size_t>(close - body)));
    node->fClosed = true;
    adopt(node);
    fAt = close + closeSize;
    return true;
}

bool TKw_XmlFastParser::text() {
    // Text outside any element is an error.
    if (!fCurrent)
        return false;
    const TByte* start = fAt;
    const TByte* at = start;
    bool references = false;
    for (;;) {
        at = FindChecked<TextStop>(at, fEnd);
        if (!at)
            return false;
        if (at == fEnd || *at == '<')
            break;
        // NUL and ">" are errors.
        if (*at != '&')
            return false;
        references = true;
        ++at;
    }
    fAt = at;
    std::string_view value(reinterpret_cast<const char*>(start), static_cast<size_t>(at - start));
    // Decoded before trimming, as the general parser does.
    if (references) {
        fDecoded.clear();
        AppendXmlTextDecoded(fDecoded, value);
        value = fDecoded;
    }
    fPieces.add(fOpen.empty() ? fRootText : fOpen.back().Text, Platform::TrimView(value), !references);
    return true;
}

void TKw_XmlFastParser::storeText(TKw_XmlElement* AElement, const TKw_XmlTextPieces::TText& AText) {
    AElement->fValue = fArena.Copy(fPieces.text(AText));
    fPieces.end(AText);
}

void TKw_XmlFastParser::attachChildren(TKw_XmlElement* AParent, size_t ABase) {
    const size_t count = fPending.size() - ABase;
    if (count == 0)
        return;
    // An application's list class takes its children one by one, as an element adds them.
    if (TKw_XmlElement::nodelist_class != &TKw_XmlNodes::Make) {
        TKw_XmlNodes* list = TKw_XmlElement::nodelist_class(&fArena);
        fArena.setNeedsDestructors();
        AParent->fNodes.reset(list);
        for (size_t i = ABase; i < fPending.size(); ++i)
            list->Add(fPending[i]);
        fPending.resize(ABase);
        return;
    }
    void* memory = fArena.Allocate(sizeof(TKw_XmlNodes) + count * sizeof(TKw_XmlElement*));
    auto* list = ::new (memory) TKw_XmlNodes(&fArena);
    auto** items = reinterpret_cast<TKw_XmlElement**>(static_cast<char*>(memory) + sizeof(TKw_XmlNodes));
    std::memcpy(items, fPending.data() + ABase, count * sizeof(TKw_XmlElement*));
    list->adopt(items, static_cast<int>(count));
    AParent->fNodes.reset(list);
    fPending.resize(ABase);
}

} // namespace Vantrel
