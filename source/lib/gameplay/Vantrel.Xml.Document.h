// The XML document of the gameplay file formats: owns the tree, turns stored texts into typed
// values, parses XML text into nodes and saves a tree as XML text.
#pragma once

#include "lib/gameplay/Vantrel.Xml.Node.h"
#include "lib/gameplay/Vantrel.Xml.Parser.h"
#include "lib/gameplay/Vantrel.Xml.Writer.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Rtti.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

class TKw_XmlDocument;

// A parse failure. Its text is the message followed by ` ["<file name>" at <position>]`, the
// position being the reader's (in UTF-16 code units; 0 without a reader).
class EKw_XmlParseError : public Platform::Exception {
public:
    struct TAt {
        int64_t Position;
    };
    EKw_XmlParseError(const TKw_XmlDocument* ADocument, TAt APosition, std::string_view AMessage);
    EKw_XmlParseError(const TKw_XmlDocument* ADocument, const TKw_StreamReader* AReader,
                      std::string_view AMessage);
    EKw_XmlParseError(const TKw_XmlDocument* ADocument, const TKw_StreamReader* AReader,
                      std::string_view AFormat, std::initializer_list<Platform::TFormatArg> AArgs);
};

// A save failure; same text, position 0.
class EKw_XmlStoringError : public Platform::Exception {
public:
    EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter* AWriter,
                        std::string_view AMessage);
    EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter* AWriter,
                        std::string_view AFormat, std::initializer_list<Platform::TFormatArg> AArgs);
};

// Called before the parser makes a node. A handler that stores a node in pNode replaces the
// parser's own creation; the parser still reads that node's attributes and content. An element's
// text is stored once its content has been read, so pCurrent does not show the text read so far
// of the content the node is in.
using TKw_OnCreateNode = Platform::TEvent<void(
    TKw_XmlDocument* pSender, TKw_StreamReader* pStream, TKw_XmlNode* pCurrent, const std::string& pNamespace,
    const std::string& pName, TKw_XmlNodeKind pKind, TKw_XmlNode*& pNode)>;

class TKw_XmlDocument : public Platform::TPersistent {
    PLATFORM_CLASS(TKw_XmlDocument, Platform::TPersistent)
public:
    // Elements nested deeper than this are a parse error rather than a risk to the stack.
    static constexpr int MaxDepth = 512;

    // The class the parser makes every element-like node of.
    static TKw_XmlElementClass DocumentElementClass;

    TKw_XmlDocument();
    // Frees the tree.
    ~TKw_XmlDocument() override;

    TKw_XmlElementClass element_class() const { return DocumentElementClass; }
    void setElementClass(TKw_XmlElementClass AClass) { DocumentElementClass = AClass; }
    int32_t token_buffer_size() const { return fTokenBufferSize; }
    void setTokenBufferSize(int32_t ASize) { fTokenBufferSize = ASize > 0 ? ASize : 1; }
    int32_t node_count() const { return fNodeCount; }
    const std::string& filename() const { return fFilename; }
    void setFilename(std::string AFileName) { fFilename = std::move(AFileName); }
    TKw_XmlNode* root() const { return fRoot; }
    // The document takes the node; a different former root is freed.
    void setRoot(TKw_XmlNode* ARoot);
    const Platform::TFormatSettings& format() const { return fFormat; }
    void setFormat(const Platform::TFormatSettings& AFormat) { fFormat = AFormat; }
    const TKw_OnCreateNode& onCreateNode() const { return fOnCreateNode; }
    void setOnCreateNode(TKw_OnCreateNode AHandler) { fOnCreateNode = std::move(AHandler); }

    // The typed value of a stored text: empty text the empty value; a text starting with a sign,
    // a point or a digit a float when it holds "." and parses, else a 32-bit integer when it
    // parses; a text starting with T/t/F/f a Boolean when it parses; anything else the text.
    Platform::TValue StringToValue(std::string_view AText) const { return StringToValue(AText, fFormat); }
    static Platform::TValue StringToValue(std::string_view AText, const Platform::TFormatSettings& AFormat);

    // Loading parses once: a document that already has a root fails with "xml header already
    // exist". The encoding comes from a byte-order mark (UTF-8 without one).
    virtual void loadFromStream(Platform::TStream& AStream);
    virtual void loadFromString(std::string_view AText);
    virtual void loadFromBytes(const std::vector<uint8_t>& ABytes);
    void loadFromBytes(const uint8_t* AData, size_t ASize);
    virtual void loadFromFile(const std::string& AFileName);

    // Nothing is written (and the stream is untouched) without a stream or a root. The text is
    // UTF-8, or in the single-byte encoding the root declaration names (ISO-8859-1, US-ASCII,
    // windows-1252; saveToString then gives those bytes, as loadFromString reads them): a
    // character it cannot hold is a character reference in text and attribute values and an
    // EKw_XmlStoringError anywhere else.
    virtual void saveToStream(Platform::TStream* AStream, bool ABeautify = true);
    virtual std::string saveToString(bool ABeautify = true);
    virtual std::vector<uint8_t> saveToBytes(bool ABeautify = true);
    // Replaces the file only once the whole text is built and written; a failing save leaves
    // the former file as it was.
    virtual void saveToFile(const std::string& AFileName, bool ABeautify = true);

    // Parses the reader's text from its position as the content of ACurrent (nil: the top
    // level); see the .cpp for the grammar. The reader's position ends where parsing stopped.
    bool parse(TKw_StreamReader& AReader, TKw_XmlNode* ACurrent);

    // The memory of the nodes loading made (null before the first load).
    TKw_XmlArena* arena() const { return fArena.get(); }

private:
    friend class TKw_XmlTextParser;
    friend class TKw_XmlFastParser;
    // Parses a whole text: bytes with an optional byte-order mark, else in the encoding the
    // declaration names (UTF-8 by default).
    void loadText(const uint8_t* AData, size_t ASize);

    int32_t fTokenBufferSize = 16;
    Platform::TFormatSettings fFormat;
    std::string fFilename;
    int32_t fNodeCount = 0;
    TKw_XmlNode* fRoot = nullptr;
    TKw_OnCreateNode fOnCreateNode;
    // The memory of the nodes loading made and of their texts; released after the tree.
    std::unique_ptr<TKw_XmlArena> fArena;
};

// The element's text typed by its document's rule (en-US without a document), with an integer
// too large for 32 bits kept as a 64-bit one: the typed value of a stored parameter.
Platform::TValue ElementTextToValue(const TKw_XmlElement* AElement);

// A point as the dialogue and skill files keep it in an attribute: "x;y" in en-US numbers. A text
// of another shape reads as (0, 0); a number that does not read, as 0.
std::string PointAttributeText(const Platform::TPointF& APoint);
Platform::TPointF PointFromAttributeText(const std::string& AText);

} // namespace Vantrel
