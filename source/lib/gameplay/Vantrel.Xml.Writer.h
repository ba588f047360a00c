// Collects a document's XML text in memory, optionally beautified (one tab per level, CR LF line
// ends), and hands it to the target stream as UTF-8 without byte-order mark in one copy.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.Streams.h"

#include <string>
#include <string_view>

namespace Vantrel {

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
    // Appends AText with `& < > "` written as entity references.
    void writeEscaped(std::string_view AText);
    // Appends the body of a CDATA section: a "]]>" inside the text ends the section and opens a
    // new one, so every character survives a reader that joins the sections.
    void writeCData(std::string_view AText);
    void crlf();
    void indent();
    void outdent();
    // Replaces the stream's content with the text: written from position 0, the stream then cut
    // to that length, so nothing of an older, longer content remains.
    void flush();

private:
    std::string fText;
    bool fBeautified;
    std::string fIndent;
    Platform::TStream* fStream;
};

} // namespace Vantrel
