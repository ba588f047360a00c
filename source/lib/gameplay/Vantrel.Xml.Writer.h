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
    // store the text in it; any other name keeps UTF-8.
    void setEncoding(std::string_view AName);
    // The first character written where no reference may stand (a name, comment, processing
    // instruction or CDATA section) that the encoding cannot hold; none while every one fits.
    // Such a text would read back as other characters, so it is never flushed.
    std::optional<char32_t> unwritable() const { return fUnwritable; }
    // "the character U+00E9 of a name, comment, processing instruction or CDATA section has no
    // byte in the encoding "US-ASCII"": what unwritable() found, for the save's error.
    std::string unwritableMessage() const;

    // Replaces the stream's content with the text: written from position 0, the stream then cut
    // to that length, so nothing of an older, longer content remains. A text with an unwritable
    // character raises Platform::Exception and leaves the stream untouched.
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
    std::optional<char32_t> fUnwritable;
};

} // namespace Vantrel
