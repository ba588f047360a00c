#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/runtime/Platform.Files.h"

#include <algorithm>
#include <array>

using namespace Platform;

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TKw_XmlDocument, "Vantrel.Xml.Document") {}

namespace {

constexpr char16_t EndOfText = TKw_StreamReader::EndOfText;

bool IsBlank(char16_t AChar) {
    return AChar == 8 || AChar == 9 || AChar == 10 || AChar == 13 || AChar == 32;
}

bool IsNameChar(char16_t AChar) {
    return (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z') ||
           (AChar >= u'0' && AChar <= u'9') || AChar == u'_' || AChar == u'-' || AChar == u'.';
}

std::string ToUtf8(std::u16string_view AText) {
    std::string result;
    result.reserve(AText.size());
    for (char16_t c : AText) {
        if (c >= 0x80)
            return Utf16ToUtf8(AText);
        result += static_cast<char>(c);
    }
    return result;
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

// Text and attribute values with the five predefined entities and numeric character references
// decoded; any other "&" stays as written.
std::string DecodeEntities(std::string AText) {
    size_t amp = AText.find('&');
    if (amp == std::string::npos)
        return AText;
    std::string result(AText, 0, amp);
    while (amp != std::string::npos) {
        const size_t semicolon = AText.find(';', amp + 1);
        size_t next = amp + 1;
        if (semicolon != std::string::npos && semicolon - amp <= 12 &&
            DecodeReference(std::string_view(AText).substr(amp + 1, semicolon - amp - 1), result))
            next = semicolon + 1;
        else
            result += '&';
        amp = AText.find('&', next);
        result.append(AText, next, (amp == std::string::npos ? AText.size() : amp) - next);
    }
    return result;
}

// The text from the reader's position up to the first character AStop accepts, read ABlock
// characters at a time into a buffer that grows by a block; cells past the end of the text stay
// 0, so a stop set that holds 0 ends there. The reader is left on the stopping character.
template <class TStop> std::u16string ScanBlocks(TKw_StreamReader& AReader, int ABlock, TStop AStop) {
    const int64_t start = AReader.getPosition();
    std::u16string buffer;
    size_t taken = 0;
    for (;;) {
        buffer.resize(taken + static_cast<size_t>(ABlock), 0);
        AReader.Read(buffer, static_cast<int>(taken), ABlock);
        const auto stop =
            std::find_if(buffer.begin() + static_cast<std::ptrdiff_t>(taken), buffer.end(), AStop);
        if (stop != buffer.end()) {
            buffer.erase(stop, buffer.end());
            break;
        }
        taken = buffer.size();
    }
    AReader.setPosition(start + static_cast<int64_t>(buffer.size()));
    return buffer;
}

TKw_XmlElement* CreateElement(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                              std::string_view AName) {
    return Create<TKw_XmlElement>(ADocument, AParent, ANamespace, AName);
}

// Takes a node the parser gave up on out of its parent element and frees it.
void Discard(TKw_XmlNode* ANode) {
    if (auto* parent = dynamic_cast<TKw_XmlElement*>(ANode->parent())) {
        if (auto* attribute = dynamic_cast<TKw_XmlAttribute*>(ANode)) {
            parent->removeAttribute(attribute);
            if (auto* declaration = dynamic_cast<TKw_XmlNamespace*>(ANode))
                parent->removeNamespace(declaration);
        } else if (auto* element = dynamic_cast<TKw_XmlElement*>(ANode); element && parent->nodes()) {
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

EKw_XmlStoringError::EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter*,
                                         std::string_view AMessage)
    : Exception(std::string(AMessage) + Suffix(ADocument, 0)) {}

EKw_XmlStoringError::EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter* AWriter,
                                         std::string_view AFormat, std::initializer_list<TFormatArg> AArgs)
    : EKw_XmlStoringError(ADocument, AWriter, Format(AFormat, AArgs)) {}

TKw_XmlDocument::TKw_XmlDocument() : fFormat(TFormatSettings::Create("en-US")) {}

TKw_XmlDocument::~TKw_XmlDocument() {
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
    TKw_StreamReader reader(&AStream, &TEncoding::UTF8(), true, TKw_StreamReader::DefaultBufferSize);
    AStream.SetPosition(0);
    fDepth = 0;
    const bool hadRoot = fRoot != nullptr;
    try {
        parse(reader, nullptr);
    } catch (...) {
        // A declaration met inside a top-level element becomes the root before that element
        // fails; a failed load leaves no tree behind.
        if (!hadRoot)
            Free(std::exchange(fRoot, nullptr));
        throw;
    }
}

void TKw_XmlDocument::loadFromString(std::string_view AText) {
    loadFromBytes(reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
}

void TKw_XmlDocument::loadFromBytes(const std::vector<uint8_t>& ABytes) {
    loadFromBytes(ABytes.data(), ABytes.size());
}

void TKw_XmlDocument::loadFromBytes(const uint8_t* AData, size_t ASize) {
    TBytesStream stream(std::vector<uint8_t>(AData, AData + ASize));
    loadFromStream(stream);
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

void TKw_XmlDocument::fail(const TKw_StreamReader& AReader, std::string_view AMessage) const {
    throw EKw_XmlParseError(this, &AReader, AMessage);
}

void TKw_XmlDocument::expect(TKw_StreamReader& AReader, char16_t AChar, const char* AMessage) {
    if (AReader.Read() != AChar)
        fail(AReader, AMessage);
}

std::u16string TKw_XmlDocument::parseToken(TKw_StreamReader& AReader) {
    char16_t c;
    do
        c = AReader.Read();
    while (IsBlank(c));
    if (c == 0)
        return {};
    if (!IsNameChar(c))
        fail(AReader, "invalid character for token");
    AReader.revert(1);
    return ScanBlocks(AReader, fTokenBufferSize, [](char16_t ch) { return ch == 0 || !IsNameChar(ch); });
}

std::u16string TKw_XmlDocument::parseUntilReservedString(TKw_StreamReader& AReader,
                                                         std::u16string_view APattern) {
    const int64_t start = AReader.getPosition();
    const int block = fTokenBufferSize;
    std::u16string buffer;
    size_t taken = 0;
    for (;;) {
        buffer.resize(taken + static_cast<size_t>(block));
        const int got = AReader.Read(buffer, static_cast<int>(taken), block);
        buffer.resize(taken + static_cast<size_t>(got));
        // A NUL ends the data here as everywhere else in the parser: nothing behind it belongs
        // to the section, and the caller fails on it. Keeping it would give a node whose written
        // text the next read cuts short.
        const std::u16string_view text(buffer);
        const size_t nul = text.find(u'\0', taken);
        const std::u16string_view usable = text.substr(0, nul);
        // A pattern cut by the block boundary is found by starting the search just before it.
        const size_t from = taken >= APattern.size() ? taken - APattern.size() : 0;
        const size_t found = usable.find(APattern, from);
        if (found != std::u16string_view::npos) {
            AReader.setPosition(start + static_cast<int64_t>(found));
            buffer.resize(found);
            return buffer;
        }
        if (nul != std::u16string_view::npos) {
            AReader.setPosition(start + static_cast<int64_t>(nul));
            return {};
        }
        taken = buffer.size();
        if (got < block)
            return {};
    }
}

std::u16string TKw_XmlDocument::parseUntilReservedChar(TKw_StreamReader& AReader, std::u16string_view ASet) {
    static constexpr std::u16string_view defaultSet = u"<>";
    const bool standard = ASet.empty();
    const auto reserved = [&](char16_t c) {
        if (standard)
            return c == 0 || c == EndOfText || defaultSet.find(c) != std::u16string_view::npos;
        return c == 0 || (c <= 255 && ASet.find(c) != std::u16string_view::npos);
    };
    return ScanBlocks(AReader, fTokenBufferSize, reserved);
}

std::u16string TKw_XmlDocument::parseDelimitedString(TKw_StreamReader& AReader, std::u16string_view ASet) {
    char16_t c;
    do
        c = AReader.Read();
    while (IsBlank(c));
    if (c == 0)
        return {};
    if (ASet.find(c) == std::u16string_view::npos)
        fail(AReader, "invalid character");
    const char16_t delimiter[] = {c};
    const int64_t start = AReader.getPosition();
    std::u16string text = parseUntilReservedString(AReader, std::u16string_view(delimiter, 1));
    if (AReader.getPosition() == start + static_cast<int64_t>(text.size()) && AReader.Current() == c) {
        AReader.forward(1);
        return text;
    }
    return {};
}

void TKw_XmlDocument::parseName(TKw_StreamReader& AReader, std::string& APrefix, std::string& AName) {
    APrefix.clear();
    AName = ToUtf8(parseToken(AReader));
    if (AReader.Current() == u':') {
        APrefix = std::move(AName);
        AReader.forward(1);
        AName = ToUtf8(parseToken(AReader));
    }
}

TKw_XmlNode* TKw_XmlDocument::createNode(TKw_StreamReader& AReader, TKw_XmlNode* ACurrent,
                                         const std::string& APrefix, const std::string& AName,
                                         TKw_XmlNodeKind AKind, bool& AMadeByParser) {
    TKw_XmlNode* node = nullptr;
    if (fOnCreateNode)
        fOnCreateNode(this, &AReader, ACurrent, APrefix, AName, AKind, node);
    AMadeByParser = node == nullptr;
    if (node)
        return node;
    if (AKind == kwAttribute)
        return Create<TKw_XmlAttribute>(this, ACurrent, APrefix, AName);
    TKw_XmlNode* parent = AKind == kwDocument || AKind == kwStylesheet ? nullptr : ACurrent;
    node = DocumentElementClass(this, parent, APrefix, AName);
    node->setKind(AKind);
    return node;
}

bool TKw_XmlDocument::parse(TKw_StreamReader& AReader, TKw_XmlNode* ACurrent) {
    for (;;) {
        const char16_t c = AReader.Read();
        if (IsBlank(c))
            continue;
        if (c == 0 || c == EndOfText)
            return false;
        if (c == u'<') {
            if (parseTag(AReader, ACurrent))
                return false;
            continue;
        }
        if (c == u'>')
            fail(AReader, "invalid character \">\" found");
        if (ACurrent && ACurrent->closed())
            fail(AReader, "invalid character found");
        auto* element = dynamic_cast<TKw_XmlElement*>(ACurrent);
        if (!element)
            fail(AReader, "node values only allowed for element nodes");
        AReader.revert(1);
        // Decoded before trimming, so a text the writer saves reads back as the same text.
        element->appendRawValue(Trim(DecodeEntities(ToUtf8(parseUntilReservedChar(AReader, {})))));
    }
}

bool TKw_XmlDocument::parseTag(TKw_StreamReader& AReader, TKw_XmlNode* ACurrent) {
    ++fNodeCount;
    const char16_t c = AReader.Read();
    std::string prefix;
    std::string name;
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
    case u'/': {
        if (!dynamic_cast<TKw_XmlElement*>(ACurrent))
            fail(AReader, "parent node is not a xml element");
        parseName(AReader, prefix, name);
        if (!ACurrent->equals(prefix, name))
            throw EKw_XmlParseError(this, &AReader,
                                    "failed to close tag \"%s\" - closing tag \"%s\" found instead",
                                    {ACurrent->name(), name});
        if (AReader.Read() != u'>')
            throw EKw_XmlParseError(this, &AReader, "invalid character in closing tag %s", {name});
        ACurrent->setClosed(true);
        return true;
    }
    case u'!': {
        const char16_t kind = AReader.Read();
        if (kind == u'-') {
            expect(AReader, u'-', "\"<!--\" expected for valid comment, but \"<!-\" found");
            TKw_XmlNode* node = keep(createNode(AReader, ACurrent, "", "COMMENT", kwComment, madeByParser));
            node->setRawValue(ToUtf8(parseUntilReservedString(AReader, u"-->")));
            expect(AReader, u'-', "invalid character found - \"-\" expected");
            expect(AReader, u'-', "invalid character found - \"-\" expected");
            expect(AReader, u'>', "invalid character found - \">\" expected");
            node->setClosed(true);
        } else if (kind == u'[') {
            if (parseToken(AReader) != u"CDATA")
                fail(AReader, "invalid character - \"CDATA[\" expected behind \"<![\"");
            expect(AReader, u'[', "invalid character - \"[\" expected behind \"<![CDATA\"");
            TKw_XmlNode* node = keep(createNode(AReader, ACurrent, "", "CDATA", kwData, madeByParser));
            node->setRawValue(ToUtf8(parseUntilReservedString(AReader, u"]]>")));
            expect(AReader, u']', "invalid character found - \"]\" expected");
            expect(AReader, u']', "invalid character found - \"]\" expected");
            expect(AReader, u'>', "invalid character found - \">\" expected");
            node->setClosed(true);
        } else if (kind == u'D' || kind == u'd') {
            if (UpperCase("D" + ToUtf8(parseToken(AReader))) != "DOCTYPE")
                fail(AReader, "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
            TKw_XmlNode* node = keep(createNode(AReader, ACurrent, "", "DOCTYPE", kwDocType, madeByParser));
            node->setRawValue(ToUtf8(parseUntilReservedChar(AReader, u">")));
            expect(AReader, u'>', "invalid character found - \">\" expected");
            node->setClosed(true);
        }
        return false;
    }
    case u'?': {
        name = ToUtf8(parseToken(AReader));
        if (AReader.Current() == u':')
            fail(AReader, "namespace declaration not allowed for xml core node");
        if (name != "xml" && name != "xml-stylesheet")
            fail(AReader, "xml header expected");
        if (fRoot)
            fail(AReader, "xml header already exist");
        fRoot = createNode(AReader, ACurrent, "", name, name == "xml-stylesheet" ? kwStylesheet : kwDocument,
                           madeByParser);
        try {
            if (parseAttributes(AReader, fRoot))
                parse(AReader, fRoot);
        } catch (...) {
            Free(std::exchange(fRoot, nullptr));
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

    AReader.revert(1);
    parseName(AReader, prefix, name);
    if (name.empty()) {
        if (prefix.empty())
            fail(AReader, "invalid char in tag name");
        throw EKw_XmlParseError(this, &AReader, "incomplete namespace declaration \"%s\" for tag name",
                                {prefix});
    }
    if (fDepth >= MaxDepth)
        throw EKw_XmlParseError(this, &AReader, "tags nested deeper than %d levels", {MaxDepth});
    TKw_XmlNode* node = createNode(AReader, ACurrent, prefix, name, kwDefault, madeByParser);
    bool result = false;
    ++fDepth;
    try {
        if (parseAttributes(AReader, node))
            result = parse(AReader, node);
        if (!prefix.empty() && !node->defined(prefix))
            throw EKw_XmlParseError(this, &AReader, "namespace \"%s\" not defined for tag \"%s\"",
                                    {prefix, name});
        if (!node->closed())
            throw EKw_XmlParseError(this, &AReader, "tag \"%s\" not closed", {node->getQualifiedName()});
    } catch (...) {
        --fDepth;
        Discard(node);
        throw;
    }
    --fDepth;
    keep(node);
    return result;
}

bool TKw_XmlDocument::parseAttributes(TKw_StreamReader& AReader, TKw_XmlNode* ANode) {
    for (;;) {
        const char16_t c = AReader.Read();
        if (c == 0)
            fail(AReader, "unexpected end of data (#0)");
        if (c == EndOfText)
            fail(AReader, "unexpected end of data (#$FFFF)");
        if (IsBlank(c))
            continue;
        if (c == u'/') {
            ANode->setClosed(true);
            expect(AReader, u'>', "\">\" expected behind \"/\"");
            return false;
        }
        if (c == u'>')
            return true;
        if (c == u'?') {
            if (ANode->kind() != kwDocument && ANode->kind() != kwStylesheet)
                fail(AReader, "invalid charater \"?\" - only allowed for xml header tag");
            expect(AReader, u'>', "invalid charater - \">\" expected behind \"?\"");
            return true;
        }

        AReader.revert(1);
        std::string prefix;
        std::string name;
        parseName(AReader, prefix, name);
        if (name.empty()) {
            if (prefix.empty())
                fail(AReader, "missing attribute name - invalid character found");
            throw EKw_XmlParseError(this, &AReader,
                                    "incomplete namespace declaration \"%s\" for attribute name", {prefix});
        }

        if (prefix == "xmlns") {
            if (!dynamic_cast<TKw_XmlElement*>(ANode))
                fail(AReader,
                     "failed to define namespace in none element node \"" + ANode->getQualifiedName() + "\"");
            auto* declaration = Create<TKw_XmlNamespace>(this, ANode, "", name);
            try {
                parseNamespace(AReader, declaration);
            } catch (...) {
                Discard(declaration);
                throw;
            }
            continue;
        }

        bool madeByParser = false;
        TKw_XmlNode* node = createNode(AReader, ANode, prefix, name, kwAttribute, madeByParser);
        try {
            if (madeByParser)
                parseAttribute(AReader, static_cast<TKw_XmlAttribute*>(node));
            if (!prefix.empty() && !node->defined(prefix))
                throw EKw_XmlParseError(this, &AReader, "namespace \"%s\" not defined for attribute \"%s\"",
                                        {prefix, name});
        } catch (...) {
            Discard(node);
            throw;
        }
    }
}

void TKw_XmlDocument::parseAttribute(TKw_StreamReader& AReader, TKw_XmlAttribute* AAttribute) {
    parseValue(AReader, AAttribute, false);
}

void TKw_XmlDocument::parseNamespace(TKw_StreamReader& AReader, TKw_XmlNamespace* ANamespace) {
    parseValue(AReader, ANamespace, true);
}

void TKw_XmlDocument::parseValue(TKw_StreamReader& AReader, TKw_XmlAttribute* AAttribute, bool ANamespace) {
    for (;;) {
        const char16_t c = AReader.Read();
        if (IsBlank(c))
            continue;
        if (c == 0)
            fail(AReader, "unexpected end of data (#0)");
        if (c == EndOfText)
            fail(AReader, "unexpected end of data (#$FFFF)");
        if (c == u'/' || c == u'>') {
            AReader.revert(1);
            return;
        }
        if (c != u'=')
            throw EKw_XmlParseError(this, &AReader,
                                    ANamespace ? "invalid character while parsing namespace \"%s\""
                                               : "invalid character while parsing attribute \"%s\"",
                                    {AAttribute->getQualifiedName()});
        const bool expected = ANamespace ? dynamic_cast<TKw_XmlNamespace*>(AAttribute) != nullptr
                                         : AAttribute->kind() != kwNamespace;
        if (!expected)
            throw EKw_XmlParseError(this, &AReader,
                                    ANamespace ? "invalid character for assigning value to namespace \"%s\""
                                               : "invalid character for assigning value to attribute \"%s\"",
                                    {AAttribute->getQualifiedName()});
        AAttribute->setRawValue(DecodeEntities(ToUtf8(parseDelimitedString(AReader, u"\"'"))));
        return;
    }
}

TValue ElementTextToValue(const TKw_XmlElement* AElement) {
    const std::string& text = AElement->getRawValue();
    TValue value = AElement->document() ? AElement->document()->StringToValue(text)
                                        : TKw_XmlDocument::StringToValue(text, EnUsFormatSettings());
    int64_t wide;
    if (value.IsString() && !text.empty() &&
        (text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9')) &&
        text.find('.') == std::string::npos && TryStrToInt64(text, wide))
        value = TValue(wide);
    return value;
}

} // namespace Vantrel
