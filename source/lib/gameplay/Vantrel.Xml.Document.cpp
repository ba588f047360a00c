#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "lib/gameplay/Vantrel.Xml.FastParser.h"
#include "platform/runtime/Platform.Files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

using namespace Platform;

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TKw_XmlDocument, "Vantrel.Xml.Document") {}

namespace {

constexpr uint32_t EndOfText = TKw_StreamReader::EndOfText;

bool IsBlank(uint32_t AChar) {
    return AChar == 8 || AChar == 9 || AChar == 10 || AChar == 13 || AChar == 32;
}

// The name characters: ASCII letters, digits, "_", "-" and ".".
constexpr std::array<bool, 256> NameChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    return table;
}();

bool IsNameChar(uint32_t AChar) {
    return AChar < 256 && NameChars[AChar];
}

std::string Suffix(const TKw_XmlDocument* ADocument, int64_t APosition) {
    return " [\"" + (ADocument ? ADocument->filename() : std::string()) + "\" at " +
           std::to_string(APosition) + "]";
}

void AppendCodePoint(std::string& AOut, uint32_t ACode) {
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

bool IsXmlChar(uint32_t ACode) {
    return ACode == 0x9 || ACode == 0xA || ACode == 0xD || (ACode >= 0x20 && ACode <= 0xD7FF) ||
           (ACode >= 0xE000 && ACode <= 0xFFFD) || (ACode >= 0x10000 && ACode <= 0x10FFFF);
}

// The character a reference "&...;" (without its "&" and ";") stands for; false for an unknown
// entity or a number that is no XML character.
bool DecodeReference(std::string_view AName, std::string& AOut) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, character] : entities)
        if (AName == name) {
            AOut += character;
            return true;
        }
    if (AName.size() < 2 || AName[0] != '#')
        return false;
    const bool hex = AName[1] == 'x';
    const std::string_view digits = AName.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8)
        return false;
    uint32_t code = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (!IsXmlChar(code))
        return false;
    AppendCodePoint(AOut, code);
    return true;
}

// A reference is at most 12 characters from its "&" to its ";", so the search for the ";"
// stops there and a text full of "&" is read in linear time.
constexpr size_t MaxReferenceLength = 12;

} // namespace

void AppendXmlTextDecoded(std::string& AOut, std::string_view AText) {
    size_t amp = AText.find('&');
    AOut.append(AText.substr(0, amp));
    while (amp != std::string_view::npos) {
        const std::string_view window = AText.substr(amp + 1, MaxReferenceLength);
        const size_t semicolon = window.find(';');
        size_t next = amp + 1;
        if (semicolon != std::string_view::npos && DecodeReference(window.substr(0, semicolon), AOut))
            next = amp + 2 + semicolon;
        else
            AOut += '&';
        amp = AText.find('&', next);
        AOut.append(AText.substr(next, amp == std::string_view::npos ? std::string_view::npos : amp - next));
    }
}

namespace {

// Whether the bytes are well-formed UTF-8 (eight ASCII bytes at a time where they are).
bool IsValidUtf8(std::string_view AText) {
    const size_t size = AText.size();
    size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, AText.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(AText[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t start = i;
        if (Utf8NextChar(AText, i) == 0xFFFD && AText.substr(start, i - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

// Single-byte text to UTF-8; a byte the encoding does not define becomes U+FFFD.
std::string DecodeSingleByte(const uint8_t* AData, size_t ASize, TKw_SingleByteEncoding AEncoding) {
    std::string text;
    text.reserve(ASize + ASize / 8);
    for (size_t i = 0; i < ASize; ++i)
        AppendCodePoint(text, SingleByteToChar(AEncoding, AData[i]));
    return text;
}

// The value of the encoding pseudo-attribute of a declaration at the start of the bytes
// (blanks may come first); empty without a declaration or without that attribute.
std::string DeclaredEncoding(const uint8_t* AData, size_t ASize) {
    const std::string_view text(reinterpret_cast<const char*>(AData), std::min<size_t>(ASize, 1024));
    size_t i = 0;
    while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i])))
        ++i;
    if (text.compare(i, 5, "<?xml") != 0 || i + 5 >= text.size() ||
        !IsBlank(static_cast<unsigned char>(text[i + 5])))
        return {};
    const size_t end = text.find('>', i);
    const std::string_view declaration =
        text.substr(i + 5, end == std::string_view::npos ? end : end - i - 5);
    for (size_t at = declaration.find("encoding"); at != std::string_view::npos;
         at = declaration.find("encoding", at + 1)) {
        if (at == 0 || !IsBlank(static_cast<unsigned char>(declaration[at - 1])))
            continue;
        size_t k = at + 8;
        while (k < declaration.size() && IsBlank(static_cast<unsigned char>(declaration[k])))
            ++k;
        if (k >= declaration.size() || declaration[k] != '=')
            continue;
        ++k;
        while (k < declaration.size() && IsBlank(static_cast<unsigned char>(declaration[k])))
            ++k;
        if (k >= declaration.size() || (declaration[k] != '"' && declaration[k] != '\''))
            return {};
        const size_t close = declaration.find(declaration[k], k + 1);
        if (close == std::string_view::npos)
            return {};
        return std::string(declaration.substr(k + 1, close - k - 1));
    }
    return {};
}

TKw_XmlElement* CreateElement(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                              std::string_view AName) {
    return Create<TKw_XmlElement>(ADocument, AParent, ANamespace, AName);
}

// Takes a node the parser gave up on out of its parent element and frees it.
void Discard(TKw_XmlNode* ANode) {
    if (auto* parent = ANode->parent() ? ANode->parent()->asElement() : nullptr) {
        if (auto* attribute = dynamic_cast<TKw_XmlAttribute*>(ANode)) {
            parent->removeAttribute(attribute);
            if (auto* declaration = dynamic_cast<TKw_XmlNamespace*>(ANode))
                parent->removeNamespace(declaration);
        } else if (auto* element = ANode->asElement(); element && parent->nodes()) {
            parent->nodes()->Extract(element);
        }
    }
    Free(ANode);
}

} // namespace

TKw_XmlElementClass TKw_XmlDocument::DocumentElementClass = &CreateElement;

EKw_XmlParseError::EKw_XmlParseError(const TKw_XmlDocument* ADocument, const TKw_StreamReader* AReader,
                                     std::string_view AMessage)
    : Exception(std::string(AMessage) + Suffix(ADocument, AReader ? AReader->getPosition() : 0)) {}

EKw_XmlParseError::EKw_XmlParseError(const TKw_XmlDocument* ADocument, const TKw_StreamReader* AReader,
                                     std::string_view AFormat, std::initializer_list<TFormatArg> AArgs)
    : EKw_XmlParseError(ADocument, AReader, Format(AFormat, AArgs)) {}

EKw_XmlParseError::EKw_XmlParseError(const TKw_XmlDocument* ADocument, TAt APosition,
                                     std::string_view AMessage)
    : Exception(std::string(AMessage) + Suffix(ADocument, APosition.Position)) {}

EKw_XmlStoringError::EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter*,
                                         std::string_view AMessage)
    : Exception(std::string(AMessage) + Suffix(ADocument, 0)) {}

EKw_XmlStoringError::EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter* AWriter,
                                         std::string_view AFormat, std::initializer_list<TFormatArg> AArgs)
    : EKw_XmlStoringError(ADocument, AWriter, Format(AFormat, AArgs)) {}

TKw_XmlDocument::TKw_XmlDocument() : fFormat(TFormatSettings::Create("en-US")) {}

TKw_XmlDocument::~TKw_XmlDocument() {
    // A loaded tree of the document's own node classes lies wholly in the arena: releasing the
    // arena releases it, without visiting a node.
    if (fRoot && fRoot->plain() && fRoot->document() == this && !fArena->needsDestructors())
        return;
    Free(fRoot);
}

void TKw_XmlDocument::setRoot(TKw_XmlNode* ARoot) {
    if (fRoot != ARoot)
        Free(fRoot);
    fRoot = ARoot;
}

TValue TKw_XmlDocument::StringToValue(std::string_view AText, const TFormatSettings& AFormat) {
    if (AText.empty())
        return {};
    const char first = AText.front();
    if (first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')) {
        if (AText.find('.') != std::string_view::npos) {
            double value;
            if (TryStrToFloat(AText, value, AFormat))
                return TValue(value);
        } else {
            int32_t value;
            if (TryStrToInt(AText, value))
                return TValue(value);
        }
    } else if (first == 'T' || first == 't' || first == 'F' || first == 'f') {
        bool value;
        if (TryStrToBool(AText, value))
            return TValue(value);
    }
    return TValue(std::string(AText));
}

// Loading

void TKw_XmlDocument::loadFromStream(TStream& AStream) {
    AStream.SetPosition(0);
    std::vector<uint8_t> bytes;
    const int64_t size = AStream.GetSize();
    if (size > 0 && size < (int64_t(1) << 40))
        bytes.reserve(static_cast<size_t>(size));
    for (;;) {
        const size_t held = bytes.size();
        bytes.resize(held + 65536);
        const int64_t got = AStream.Read(bytes.data() + held, 65536);
        bytes.resize(held + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got <= 0)
            break;
    }
    loadText(bytes.data(), bytes.size());
}

void TKw_XmlDocument::loadFromString(std::string_view AText) {
    loadText(reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
}

void TKw_XmlDocument::loadFromBytes(const std::vector<uint8_t>& ABytes) {
    loadText(ABytes.data(), ABytes.size());
}

void TKw_XmlDocument::loadFromBytes(const uint8_t* AData, size_t ASize) {
    loadText(AData, ASize);
}

void TKw_XmlDocument::loadFromFile(const std::string& AFileName) {
    TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
    fFilename = AFileName;
    loadFromStream(stream);
}

// Saving

void TKw_XmlDocument::saveToStream(TStream* AStream, bool ABeautify) {
    if (!AStream || !fRoot)
        return;
    TKw_StreamWriter writer(AStream, ABeautify);
    fRoot->toStream(writer);
    // A text that would not read back as it is (an encoding the reader refuses, a character the
    // encoding cannot hold where no reference may stand) is not written.
    if (const std::string fault = writer.fault(); !fault.empty())
        throw EKw_XmlStoringError(this, &writer, fault);
    writer.flush();
}

std::string TKw_XmlDocument::saveToString(bool ABeautify) {
    const std::vector<uint8_t> bytes = saveToBytes(ABeautify);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> TKw_XmlDocument::saveToBytes(bool ABeautify) {
    TBytesStream stream;
    saveToStream(&stream, ABeautify);
    return stream.Bytes();
}

void TKw_XmlDocument::saveToFile(const std::string& AFileName, bool ABeautify) {
    fFilename = AFileName;
    const std::vector<uint8_t> bytes = saveToBytes(ABeautify);
    WriteFileAtomically(AFileName, bytes.data(), bytes.size());
}

// Parsing

// The recursive-descent parser over the document's text, held as UTF-8 and read in place.
// Positions in error messages count UTF-16 code units of the text, as a reader that decodes the
// text to UTF-16 counts them: a character above U+FFFF is two units, and after reading only its
// first unit the position lies between the two.
class TKw_XmlTextParser {
public:
    TKw_XmlTextParser(TKw_XmlDocument& ADocument, std::string_view AText, TKw_StreamReader* AReader)
        : fDoc(ADocument), fText(AText.data()), fSize(AText.size()), fReader(AReader) {}

    // The content loop of one node; always false.
    bool parse(TKw_XmlNode* ACurrent);

    size_t bytePosition() const { return fPos; }
    void setBytePosition(size_t APosition) { fPos = APosition; }
    int64_t position();

private:
    static constexpr size_t NoSplit = static_cast<size_t>(-1);

    // One character: ASCII and BMP characters as themselves (U+FFFF reads like the end of the
    // text, as in a UTF-16 reader), a character above U+FFFF as its first code unit. Past the
    // end: EndOfText, and the position still advances (unless the text is empty).
    uint32_t read() {
        if (fPos >= fSize) {
            if (fSize != 0)
                ++fPos;
            return EndOfText;
        }
        const auto byte = static_cast<unsigned char>(fText[fPos]);
        if (byte < 0x80) {
            ++fPos;
            return byte;
        }
        return readMultiByte(byte);
    }
    uint32_t readMultiByte(unsigned char ALead);
    uint32_t current() const { return fPos < fSize ? static_cast<unsigned char>(fText[fPos]) : EndOfText; }
    void expect(uint32_t AChar, const char* AMessage) {
        if (read() != AChar)
            fail(AMessage);
    }
    [[noreturn]] void fail(std::string_view AMessage) {
        throw EKw_XmlParseError(&fDoc, EKw_XmlParseError::TAt{position()}, AMessage);
    }
    [[noreturn]] void fail(std::string_view AFormat, std::initializer_list<TFormatArg> AArgs) {
        fail(Format(AFormat, AArgs));
    }

    bool parseTag(TKw_XmlNode* ACurrent);
    bool parseAttributes(TKw_XmlNode* ANode);
    void parseValue(TKw_XmlAttribute* AAttribute, bool ANamespace);
    std::string_view parseToken();
    void parseName(std::string_view& APrefix, std::string_view& AName);
    // The text up to the pattern (left on its first character); empty, with the position at a
    // NUL or the end, when a NUL comes first or the pattern does not occur.
    std::string_view parseUntilReservedString(std::string_view APattern);
    // Element text: up to a NUL, "<", ">", U+FFFF or the end.
    std::string_view parseUntilReservedText();
    // Up to the character (or a NUL, or the end).
    std::string_view parseUntilReservedChar(char AChar);
    std::string_view parseDelimitedString();
    TKw_XmlNode* createNode(TKw_XmlNode* ACurrent, std::string_view APrefix, std::string_view AName,
                            TKw_XmlNodeKind AKind, bool& AMadeByParser);
    // The content loop of parse; the text pieces it meets are gathered in AText.
    void parseContent(TKw_XmlNode* ACurrent, TKw_XmlTextPieces::TText& AText);
    void appendText(TKw_XmlTextPieces::TText& AText, std::string_view APiece, bool AReplacementFirst);

    // A prefix must be declared on the node or an ancestor, except "xml", which is bound by
    // definition (xml:lang, xml:space).
    static bool needsDeclaration(std::string_view APrefix) { return !APrefix.empty() && APrefix != "xml"; }

    TKw_XmlDocument& fDoc;
    const char* fText;
    size_t fSize;
    size_t fPos = 0;
    // The byte position right after a character above U+FFFF read by read(): the UTF-16
    // position there is one unit less (only the first unit was read).
    size_t fSplitAt = NoSplit;
    // "<!" followed by a character above U+FFFF consumed only its first unit; its second one
    // starts the text that follows (and decodes as U+FFFD on its own).
    bool fSecondUnitPending = false;
    // Code units of the bytes before fCountedBytes.
    size_t fCountedBytes = 0;
    int64_t fCountedUnits = 0;
    TKw_StreamReader* fReader;
    int fDepth = 0;
    // Room for a text whose references are decoded, before the node takes its copy.
    std::string fDecoded;
    // The text of the elements whose content is being read.
    TKw_XmlTextPieces fPieces;
};

uint32_t TKw_XmlTextParser::readMultiByte(unsigned char ALead) {
    // The text is well-formed UTF-8 (checked or repaired before parsing).
    if (ALead < 0xE0) {
        const uint32_t code = (ALead & 0x1Fu) << 6 | (static_cast<unsigned char>(fText[fPos + 1]) & 0x3Fu);
        fPos += 2;
        return code;
    }
    if (ALead < 0xF0) {
        const uint32_t code = (ALead & 0x0Fu) << 12 |
                              (static_cast<unsigned char>(fText[fPos + 1]) & 0x3Fu) << 6 |
                              (static_cast<unsigned char>(fText[fPos + 2]) & 0x3Fu);
        fPos += 3;
        return code;
    }
    fPos += 4;
    fSplitAt = fPos;
    return 0xD800; // a high surrogate: no character the grammar looks for
}

int64_t TKw_XmlTextParser::position() {
    const size_t bytes = std::min(fPos, fSize);
    if (bytes < fCountedBytes) {
        fCountedBytes = 0;
        fCountedUnits = 0;
    }
    int64_t units = fCountedUnits;
    for (size_t i = fCountedBytes; i < bytes; ++i) {
        const auto byte = static_cast<unsigned char>(fText[i]);
        units += (byte & 0xC0) != 0x80;
        units += byte >= 0xF0;
    }
    fCountedBytes = bytes;
    fCountedUnits = units;
    units += static_cast<int64_t>(fPos - bytes);
    if (fPos == fSplitAt)
        --units;
    return units;
}

std::string_view TKw_XmlTextParser::parseToken() {
    uint32_t c;
    do
        c = read();
    while (IsBlank(c));
    if (c == 0)
        return {};
    if (!IsNameChar(c))
        fail("invalid character for token");
    const size_t start = --fPos;
    while (fPos < fSize && NameChars[static_cast<unsigned char>(fText[fPos])])
        ++fPos;
    return {fText + start, fPos - start};
}

void TKw_XmlTextParser::parseName(std::string_view& APrefix, std::string_view& AName) {
    APrefix = {};
    AName = parseToken();
    if (current() == ':') {
        APrefix = AName;
        ++fPos;
        AName = parseToken();
    }
}

std::string_view TKw_XmlTextParser::parseUntilReservedString(std::string_view APattern) {
    if (fPos >= fSize)
        return {};
    const std::string_view rest(fText + fPos, fSize - fPos);
    const size_t found = rest.find(APattern);
    // A NUL ends the data here as everywhere else in the parser: nothing behind it belongs to
    // the section, and the caller fails on it.
    const size_t limit = found == std::string_view::npos ? rest.size() : found;
    if (const void* nul = std::memchr(rest.data(), 0, limit)) {
        fPos += static_cast<size_t>(static_cast<const char*>(nul) - rest.data());
        return {};
    }
    if (found == std::string_view::npos) {
        fPos = fSize;
        return {};
    }
    fPos += found;
    return rest.substr(0, found);
}

std::string_view TKw_XmlTextParser::parseUntilReservedText() {
    static constexpr std::array<bool, 256> stops = [] {
        std::array<bool, 256> table{};
        table[0] = table['<'] = table['>'] = table[0xEF] = true;
        return table;
    }();
    const size_t start = fPos;
    size_t i = fPos;
    while (i < fSize) {
        const auto byte = static_cast<unsigned char>(fText[i]);
        if (stops[byte]) {
            if (byte != 0xEF)
                break;
            if (i + 2 < fSize && static_cast<unsigned char>(fText[i + 1]) == 0xBF &&
                static_cast<unsigned char>(fText[i + 2]) == 0xBF)
                break; // U+FFFF, which a UTF-16 reader cannot tell from its end marker
        }
        ++i;
    }
    fPos = i;
    return {fText + start, i - start};
}

std::string_view TKw_XmlTextParser::parseUntilReservedChar(char AChar) {
    const size_t start = std::min(fPos, fSize);
    size_t i = start;
    while (i < fSize && fText[i] != AChar && fText[i] != 0)
        ++i;
    fPos = i;
    return {fText + start, i - start};
}

std::string_view TKw_XmlTextParser::parseDelimitedString() {
    uint32_t c;
    do
        c = read();
    while (IsBlank(c));
    if (c == 0)
        return {};
    if (c != '"' && c != '\'')
        fail("invalid character");
    const char delimiter = static_cast<char>(c);
    const std::string_view text = parseUntilReservedString(std::string_view(&delimiter, 1));
    if (fPos < fSize && fText[fPos] == delimiter) {
        ++fPos;
        return text;
    }
    return {};
}

TKw_XmlNode* TKw_XmlTextParser::createNode(TKw_XmlNode* ACurrent, std::string_view APrefix,
                                           std::string_view AName, TKw_XmlNodeKind AKind,
                                           bool& AMadeByParser) {
    TKw_XmlNode* node = nullptr;
    if (fDoc.fOnCreateNode) {
        if (fReader)
            fReader->setPosition(position());
        fDoc.fOnCreateNode(&fDoc, fReader, ACurrent, std::string(APrefix), std::string(AName), AKind, node);
    }
    AMadeByParser = node == nullptr;
    if (node) {
        // The handler's node may be of any class and from anywhere: the tree is freed node by node.
        if (TKw_XmlArena* arena = fDoc.arena())
            arena->setNeedsDestructors();
        return node;
    }
    if (AKind == kwAttribute)
        return Create<TKw_XmlAttribute>(&fDoc, ACurrent, APrefix, AName);
    TKw_XmlNode* parent = AKind == kwDocument || AKind == kwStylesheet ? nullptr : ACurrent;
    node = TKw_XmlDocument::DocumentElementClass(&fDoc, parent, APrefix, AName);
    node->setKind(AKind);
    return node;
}

void TKw_XmlTextParser::appendText(TKw_XmlTextPieces::TText& AText, std::string_view APiece,
                                   bool AReplacementFirst) {
    // Decoded before trimming, so a text the writer saves reads back as the same text.
    if (!AReplacementFirst && APiece.find('&') == std::string_view::npos) {
        fPieces.add(AText, TrimView(APiece), true);
        return;
    }
    fDecoded.clear();
    if (AReplacementFirst)
        fDecoded = "\xEF\xBF\xBD";
    AppendXmlTextDecoded(fDecoded, APiece);
    fPieces.add(AText, TrimView(fDecoded), false);
}

bool TKw_XmlTextParser::parse(TKw_XmlNode* ACurrent) {
    // The text is stored once the content ends, appended to what the node held before it (a
    // handler's node may come with a text). On a failure the node keeps what was read so far.
    TKw_XmlTextPieces::TText text;
    const auto store = [&] {
        const std::string_view joined = fPieces.text(text);
        if (!joined.empty())
            ACurrent->appendRawValue(joined);
        fPieces.end(text);
    };
    try {
        parseContent(ACurrent, text);
    } catch (...) {
        store();
        throw;
    }
    store();
    return false;
}

void TKw_XmlTextParser::parseContent(TKw_XmlNode* ACurrent, TKw_XmlTextPieces::TText& AText) {
    for (;;) {
        const size_t start = fPos;
        const bool secondUnit = std::exchange(fSecondUnitPending, false);
        if (secondUnit)
            fSplitAt = NoSplit;
        const uint32_t c = secondUnit ? 0xDC00 : read();
        if (IsBlank(c))
            continue;
        if (c == 0 || c == EndOfText)
            return;
        if (c == '<') {
            if (parseTag(ACurrent))
                return;
            continue;
        }
        if (c == '>')
            fail("invalid character \">\" found");
        if (ACurrent && ACurrent->closed())
            fail("invalid character found");
        if (!ACurrent || !ACurrent->asElement())
            fail("node values only allowed for element nodes");
        fPos = start;
        fSplitAt = NoSplit;
        appendText(AText, parseUntilReservedText(), secondUnit);
    }
}

bool TKw_XmlTextParser::parseTag(TKw_XmlNode* ACurrent) {
    ++fDoc.fNodeCount;
    const size_t start = fPos;
    const uint32_t c = read();
    std::string_view prefix;
    std::string_view name;
    bool madeByParser = false;

    // Nodes outside any element (before the declaration, or in a text without one) are read and
    // checked, then freed: nothing would own them.
    struct TTopLevelGuard {
        TKw_XmlNode* Node = nullptr;
        ~TTopLevelGuard() {
            if (Node)
                Discard(Node);
        }
    } topLevel;
    const auto keep = [&](TKw_XmlNode* ANode) {
        if (!ACurrent && madeByParser)
            topLevel.Node = ANode;
        return ANode;
    };

    switch (c) {
    case '/': {
        if (!ACurrent || !ACurrent->asElement())
            fail("parent node is not a xml element");
        parseName(prefix, name);
        if (!ACurrent->equals(prefix, name))
            fail("failed to close tag \"%s\" - closing tag \"%s\" found instead", {ACurrent->name(), name});
        if (read() != '>')
            fail("invalid character in closing tag %s", {name});
        ACurrent->setClosed(true);
        return true;
    }
    case '!': {
        const uint32_t kind = read();
        // A comment or CDATA section: its body runs to the end pattern, which must follow.
        const auto section = [&](std::string_view AName, TKw_XmlNodeKind AKind, std::string_view AEnd,
                                 const char* AMessage) {
            TKw_XmlNode* node = keep(createNode(ACurrent, "", AName, AKind, madeByParser));
            node->setRawValue(parseUntilReservedString(AEnd));
            expect(static_cast<unsigned char>(AEnd[0]), AMessage);
            expect(static_cast<unsigned char>(AEnd[1]), AMessage);
            expect('>', "invalid character found - \">\" expected");
            node->setClosed(true);
        };
        if (kind == '-') {
            expect('-', "\"<!--\" expected for valid comment, but \"<!-\" found");
            section("COMMENT", kwComment, "-->", "invalid character found - \"-\" expected");
        } else if (kind == '[') {
            if (parseToken() != "CDATA")
                fail("invalid character - \"CDATA[\" expected behind \"<![\"");
            expect('[', "invalid character - \"[\" expected behind \"<![CDATA\"");
            section("CDATA", kwData, "]]>", "invalid character found - \"]\" expected");
        } else if (kind == 'D' || kind == 'd') {
            if (UpperCase("D" + std::string(parseToken())) != "DOCTYPE")
                fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
            TKw_XmlNode* node = keep(createNode(ACurrent, "", "DOCTYPE", kwDocType, madeByParser));
            node->setRawValue(parseUntilReservedChar('>'));
            expect('>', "invalid character found - \">\" expected");
            node->setClosed(true);
        } else if (fPos == fSplitAt) {
            fSecondUnitPending = true;
        }
        return false;
    }
    case '?': {
        name = parseToken();
        if (current() == ':')
            fail("namespace declaration not allowed for xml core node");
        if (name != "xml" && name != "xml-stylesheet")
            fail("xml header expected");
        if (fDoc.fRoot)
            fail("xml header already exist");
        fDoc.fRoot = createNode(ACurrent, "", name, name == "xml-stylesheet" ? kwStylesheet : kwDocument,
                                madeByParser);
        try {
            if (parseAttributes(fDoc.fRoot))
                parse(fDoc.fRoot);
        } catch (...) {
            Free(std::exchange(fDoc.fRoot, nullptr));
            throw;
        }
        return true;
    }
    case 0:
    case EndOfText:
        return false;
    default:
        break;
    }

    fPos = start;
    fSplitAt = NoSplit;
    parseName(prefix, name);
    if (name.empty()) {
        if (prefix.empty())
            fail("invalid char in tag name");
        fail("incomplete namespace declaration \"%s\" for tag name", {prefix});
    }
    if (fDepth >= TKw_XmlDocument::MaxDepth)
        fail("tags nested deeper than %d levels", {TKw_XmlDocument::MaxDepth});
    TKw_XmlNode* node = createNode(ACurrent, prefix, name, kwDefault, madeByParser);
    bool result = false;
    ++fDepth;
    try {
        if (parseAttributes(node))
            result = parse(node);
        if (needsDeclaration(prefix) && !node->defined(std::string(prefix)))
            fail("namespace \"%s\" not defined for tag \"%s\"", {prefix, name});
        if (!node->closed())
            fail("tag \"%s\" not closed", {node->getQualifiedName()});
    } catch (...) {
        --fDepth;
        Discard(node);
        throw;
    }
    --fDepth;
    keep(node);
    return result;
}

bool TKw_XmlTextParser::parseAttributes(TKw_XmlNode* ANode) {
    for (;;) {
        const size_t start = fPos;
        const uint32_t c = read();
        if (c == 0)
            fail("unexpected end of data (#0)");
        if (c == EndOfText)
            fail("unexpected end of data (#$FFFF)");
        if (IsBlank(c))
            continue;
        if (c == '/') {
            ANode->setClosed(true);
            expect('>', "\">\" expected behind \"/\"");
            return false;
        }
        if (c == '>')
            return true;
        if (c == '?') {
            if (ANode->kind() != kwDocument && ANode->kind() != kwStylesheet)
                fail("invalid charater \"?\" - only allowed for xml header tag");
            expect('>', "invalid charater - \">\" expected behind \"?\"");
            return true;
        }

        fPos = start;
        fSplitAt = NoSplit;
        std::string_view prefix;
        std::string_view name;
        parseName(prefix, name);
        if (name.empty()) {
            if (prefix.empty())
                fail("missing attribute name - invalid character found");
            fail("incomplete namespace declaration \"%s\" for attribute name", {prefix});
        }

        if (prefix == "xmlns") {
            if (!ANode->asElement())
                fail("failed to define namespace in none element node \"" + ANode->getQualifiedName() + "\"");
            auto* declaration = Create<TKw_XmlNamespace>(&fDoc, ANode, "", name);
            try {
                parseValue(declaration, true);
            } catch (...) {
                Discard(declaration);
                throw;
            }
            continue;
        }

        bool madeByParser = false;
        TKw_XmlNode* node = createNode(ANode, prefix, name, kwAttribute, madeByParser);
        try {
            if (madeByParser)
                parseValue(static_cast<TKw_XmlAttribute*>(node), false);
            if (needsDeclaration(prefix) && !node->defined(std::string(prefix)))
                fail("namespace \"%s\" not defined for attribute \"%s\"", {prefix, name});
        } catch (...) {
            Discard(node);
            throw;
        }
    }
}

void TKw_XmlTextParser::parseValue(TKw_XmlAttribute* AAttribute, bool ANamespace) {
    for (;;) {
        const size_t start = fPos;
        const uint32_t c = read();
        if (IsBlank(c))
            continue;
        if (c == 0)
            fail("unexpected end of data (#0)");
        if (c == EndOfText)
            fail("unexpected end of data (#$FFFF)");
        if (c == '/' || c == '>') {
            fPos = start;
            return;
        }
        if (c != '=')
            fail(ANamespace ? "invalid character while parsing namespace \"%s\""
                            : "invalid character while parsing attribute \"%s\"",
                 {AAttribute->getQualifiedName()});
        const bool expected = ANamespace ? dynamic_cast<TKw_XmlNamespace*>(AAttribute) != nullptr
                                         : AAttribute->kind() != kwNamespace;
        if (!expected)
            fail(ANamespace ? "invalid character for assigning value to namespace \"%s\""
                            : "invalid character for assigning value to attribute \"%s\"",
                 {AAttribute->getQualifiedName()});
        const std::string_view text = parseDelimitedString();
        if (text.find('&') == std::string_view::npos) {
            AAttribute->setRawValue(text);
        } else {
            fDecoded.clear();
            AppendXmlTextDecoded(fDecoded, text);
            AAttribute->setRawValue(fDecoded);
        }
        return;
    }
}

namespace {

// The text to parse as UTF-8: the bytes themselves (AChecked false: not yet known to be
// well-formed), else decoded once into AStorage. A byte-order mark decides the encoding; without
// one the declaration's encoding does (UTF-8 when it names none).
std::string_view TextForParsing(const TKw_XmlDocument& ADocument, const uint8_t* AData, size_t ASize,
                                std::string& AStorage, bool& AChecked) {
    AChecked = true;
    size_t mark = 0;
    const TEncoding& encoding = TEncoding::Detect(AData, ASize, mark, TEncoding::UTF8());
    AData += mark;
    ASize -= mark;
    if (encoding.Kind() == TEncoding::TKind::UTF16LE || encoding.Kind() == TEncoding::TKind::UTF16BE) {
        AStorage = encoding.GetString(AData, ASize);
        return AStorage;
    }
    if (mark == 0) {
        const std::string declared = UpperCase(DeclaredEncoding(AData, ASize));
        const std::optional<TKw_SingleByteEncoding> single = SingleByteEncodingNamed(declared);
        if (!single && !declared.empty() && !IsUnicodeEncodingName(declared))
            throw EKw_XmlParseError(&ADocument, EKw_XmlParseError::TAt{0},
                                    Format("unsupported encoding \"%s\"", {DeclaredEncoding(AData, ASize)}));
        if (single) {
            AStorage = DecodeSingleByte(AData, ASize, *single);
            return AStorage;
        }
    }
    AChecked = false;
    return {reinterpret_cast<const char*>(AData), ASize};
}

} // namespace

void TKw_XmlDocument::loadText(const uint8_t* AData, size_t ASize) {
    std::string storage;
    bool checked = false;
    std::string_view text = TextForParsing(*this, AData, ASize, storage, checked);
    if (!fArena)
        fArena = std::make_unique<TKw_XmlArena>();
    // Documents that make their own nodes go the general way; the fast one checks the encoding
    // as it reads, and gives up on anything the general parser must judge.
    if (!fOnCreateNode && DocumentElementClass == &CreateElement && TKw_XmlFastParser::Parse(*this, text))
        return;
    // Malformed UTF-8 reads as U+FFFD.
    if (!checked && !IsValidUtf8(text)) {
        storage = SanitizeUtf8(text);
        text = storage;
    }
    // A node handler is given a reader over the same text.
    std::optional<TBytesStream> stream;
    std::optional<TKw_StreamReader> reader;
    if (fOnCreateNode) {
        stream.emplace(std::vector<uint8_t>(text.begin(), text.end()));
        reader.emplace(&*stream, &TEncoding::UTF8(), false);
    }
    TKw_XmlTextParser parser(*this, text, reader ? &*reader : nullptr);
    const TKw_XmlArena::TScope arenaScope(fArena.get());
    const bool hadRoot = fRoot != nullptr;
    try {
        parser.parse(nullptr);
    } catch (...) {
        // A declaration met inside a top-level element becomes the root before that element
        // fails; a failed load leaves no tree behind.
        if (!hadRoot)
            Free(std::exchange(fRoot, nullptr));
        throw;
    }
}

bool TKw_XmlDocument::parse(TKw_StreamReader& AReader, TKw_XmlNode* ACurrent) {
    const int64_t start = AReader.getPosition();
    AReader.ReadToEnd();
    const std::u16string& decoded = AReader.DecodedText();
    const std::string text = Utf16ToUtf8(decoded);
    TKw_XmlTextParser parser(*this, text, &AReader);
    const size_t units =
        static_cast<size_t>(std::clamp<int64_t>(start, 0, static_cast<int64_t>(decoded.size())));
    parser.setBytePosition(Utf16ToUtf8(std::u16string_view(decoded).substr(0, units)).size());
    const bool result = parser.parse(ACurrent);
    AReader.setPosition(parser.position());
    return result;
}

TValue ElementTextToValue(const TKw_XmlElement* AElement) {
    const std::string_view text = AElement->getRawValue();
    TValue value = AElement->document() ? AElement->document()->StringToValue(text)
                                        : TKw_XmlDocument::StringToValue(text, EnUsFormatSettings());
    int64_t wide;
    if (value.IsString() && !text.empty() &&
        (text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9')) &&
        text.find('.') == std::string_view::npos && TryStrToInt64(text, wide))
        value = TValue(wide);
    return value;
}

std::string PointAttributeText(const TPointF& APoint) {
    return FloatToStr(APoint.X, EnUsFormatSettings()) + ";" + FloatToStr(APoint.Y, EnUsFormatSettings());
}

TPointF PointFromAttributeText(const std::string& AText) {
    const std::vector<std::string> parts = SplitString(AText, ";");
    if (parts.size() != 2)
        return {};
    // A coordinate that is not a number is 0; one a Single cannot hold could not be written back.
    const auto coordinate = [&](const std::string& APart) {
        const double value = StrToFloatDef(APart, 0, EnUsFormatSettings());
        float single = 0;
        if (!std::isfinite(value) || !TryDoubleToSingle(value, single))
            throw EConvertError("Invalid point " + AText + ": expected a number in the Single range");
        return single;
    };
    return {coordinate(parts[0]), coordinate(parts[1])};
}

} // namespace Vantrel
