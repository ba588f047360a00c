// Collects a document's XML text in memory, optionally beautified (one tab per level, CR LF line
// ends), and hands it to the target stream in one copy: as UTF-8 without byte-order mark, or in
// the single-byte encoding the document's declaration names.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Vantrel {

// The single-byte encodings a document may be declared in besides UTF-8 and UTF-16.
enum class TKw_SingleByteEncoding { Latin1, Ascii, Windows1252 };

// The single-byte encoding a declared name stands for, in any case ("ISO-8859-1", "latin1",
// "US-ASCII", "windows-1252"...); none for every other name.
std::optional<TKw_SingleByteEncoding> SingleByteEncodingNamed(std::string_view AName);
// The character of a byte; U+FFFD for a byte the encoding leaves undefined.
char32_t SingleByteToChar(TKw_SingleByteEncoding AEncoding, uint8_t AByte);
// The byte of a character; none when the encoding cannot hold it.
std::optional<uint8_t> CharToSingleByte(TKw_SingleByteEncoding AEncoding, char32_t AChar);
// Whether a declared name stands for UTF-8 or UTF-16 ("UTF-8", "utf8", "UTF-16"...).
bool IsUnicodeEncodingName(std::string_view AName);

class TKw_StreamWriter {
public:
    TKw_StreamWriter(Platform::TStream* AStream, bool ABeautified);
    TKw_StreamWriter(const TKw_StreamWriter&) = delete;
    TKw_StreamWriter& operator=(const TKw_StreamWriter&) = delete;

    bool beautified() const { return fBeautified; }
    // The text built so far.
    const std::string& ToString() const { return fText; }

    // Appends AText, after the current indentation when AIndent is set and the writer beautifies.
    void write(std::string_view AText, bool AIndent = false);
    // Appends AText with `& < > "` written as entity references, and in a single-byte encoding
    // every character it cannot hold as a character reference ("&#8364;").
    void writeEscaped(std::string_view AText);
    // Appends the body of a CDATA section: a "]]>" inside the text ends the section and opens a
    // new one, so every character survives a reader that joins the sections.
    void writeCData(std::string_view AText);
    void crlf();
    void indent();
    void outdent();

    // The encoding the declaration names; the first call decides. A single-byte one makes flush
    // store the text in it; UTF-8, UTF-16 and no name keep UTF-8.
    void setEncoding(std::string_view AName);
    // Why the text cannot be written as declared, empty when it can: an encoding the reader
    // refuses ("unsupported encoding "KOI8-R""), or a character the encoding cannot hold where no
    // reference may stand ("the character U+00E9 of a name, comment, processing instruction or
    // CDATA section has no byte in the encoding "US-ASCII""). Such a text would not read back as
    // it was, so it is never flushed.
    std::string fault() const;

    // Replaces the stream's content with the text: written from position 0, the stream then cut
    // to that length, so nothing of an older, longer content remains. A text with a fault raises
    // Platform::Exception and leaves the stream untouched.
    void flush();

private:
    // Notes the first character of AText the single-byte encoding cannot hold.
    void check(std::string_view AText);

    std::string fText;
    bool fBeautified;
    std::string fIndent;
    Platform::TStream* fStream;
    bool fEncodingSet = false;
    std::string fEncodingName;
    std::optional<TKw_SingleByteEncoding> fSingleByte;
    bool fUnsupportedEncoding = false;
    std::optional<char32_t> fUnwritable;
};

} // namespace Vantrel
