#include "lib/gameplay/Vantrel.Xml.Writer.h"

using namespace Platform;

namespace Vantrel {

TKw_StreamWriter::TKw_StreamWriter(TStream* AStream, bool ABeautified)
    : fBeautified(ABeautified), fStream(AStream) {}

void TKw_StreamWriter::write(std::string_view AText, bool AIndent) {
    if (AIndent && fBeautified)
        fText += fIndent;
    fText += AText;
}

void TKw_StreamWriter::writeEscaped(std::string_view AText) {
    size_t plain = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char* entity = nullptr;
        switch (AText[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        default:
            continue;
        }
        fText.append(AText, plain, i - plain);
        fText += entity;
        plain = i + 1;
    }
    fText.append(AText, plain);
}

void TKw_StreamWriter::writeCData(std::string_view AText) {
    static constexpr std::string_view terminator = "]]>";
    size_t start = 0;
    for (size_t found = AText.find(terminator); found != std::string_view::npos;
         found = AText.find(terminator, start)) {
        // "]]" closes this section, ">" opens the next one.
        fText.append(AText, start, found + 2 - start);
        fText += "]]><![CDATA[";
        start = found + 2;
    }
    fText.append(AText, start);
}

void TKw_StreamWriter::crlf() {
    fText += "\r\n";
}

void TKw_StreamWriter::indent() {
    if (fBeautified)
        fIndent += '\t';
}

void TKw_StreamWriter::outdent() {
    if (fBeautified && !fIndent.empty())
        fIndent.pop_back();
}

void TKw_StreamWriter::flush() {
    if (!fStream)
        return;
    fStream->SetPosition(0);
    fStream->WriteBuffer(fText.data(), static_cast<int64_t>(fText.size()));
    fStream->SetSize(static_cast<int64_t>(fText.size()));
}

} // namespace Vantrel
