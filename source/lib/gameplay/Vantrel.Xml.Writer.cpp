/*
 * Builds the XML as UTF-8 in one string and converts it once, in flush. setEncoding fixes the
 * target encoding; from then on write and writeCData pass their text through check, which records
 * the first character without a byte, while writeEscaped turns such characters into references.
 * fault puts the recorded state into words, and flush asks it before touching the stream. The
 * mapping functions at the top serve both directions and share one table for windows-1252.
 */
#include "lib/gameplay/Vantrel.Xml.Writer.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <iterator>

using namespace Platform;

namespace Vantrel {

namespace {

// The characters 0x80 to 0x9F of windows-1252; 0 where the code page leaves a byte undefined.
constexpr char16_t Windows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

std::optional<TKw_SingleByteEncoding> SingleByteEncodingNamed(std::string_view AName) {
    const std::string name = UpperCase(AName);
    if (name == "ISO-8859-1" || name == "ISO8859-1" || name == "ISO_8859-1" || name == "LATIN1" ||
        name == "LATIN-1" || name == "L1")
        return TKw_SingleByteEncoding::Latin1;
    if (name == "US-ASCII" || name == "ASCII")
        return TKw_SingleByteEncoding::Ascii;
    if (name == "WINDOWS-1252" || name == "CP1252")
        return TKw_SingleByteEncoding::Windows1252;
    return std::nullopt;
}

// Latin-1 bytes equal their code points, and so do windows-1252 bytes from 0xA0 up. Only 0x80 to
// 0x9F need the table: 0x80 gives U+20AC, while 0x81 finds 0 there and gives U+FFFD.
char32_t SingleByteToChar(TKw_SingleByteEncoding AEncoding, uint8_t AByte) {
    if (AByte < 0x80 || AEncoding == TKw_SingleByteEncoding::Latin1)
        return AByte;
    if (AEncoding == TKw_SingleByteEncoding::Ascii)
        return 0xFFFD;
    if (AByte >= 0xA0)
        return AByte;
    const char16_t code = Windows1252High[AByte - 0x80];
    return code ? code : 0xFFFD;
}

bool IsUnicodeEncodingName(std::string_view AName) {
    const std::string name = UpperCase(AName);
    return name == "UTF-8" || name == "UTF8" || name == "UTF-16" || name == "UTF16";
}

std::optional<uint8_t> CharToSingleByte(TKw_SingleByteEncoding AEncoding, char32_t AChar) {
    if (AChar < 0x80)
        return static_cast<uint8_t>(AChar);
    switch (AEncoding) {
    case TKw_SingleByteEncoding::Latin1:
        if (AChar < 0x100)
            return static_cast<uint8_t>(AChar);
        break;
    case TKw_SingleByteEncoding::Ascii:
        break;
    case TKw_SingleByteEncoding::Windows1252:
        if (AChar >= 0xA0 && AChar < 0x100)
            return static_cast<uint8_t>(AChar);
        // Searches the table backwards from character to byte: U+0152 stands at index 12 and gives
        // 0x8C. The characters U+0080 to U+009F are not in it and so have no byte.
        for (size_t i = 0; i < std::size(Windows1252High); ++i)
            if (Windows1252High[i] != 0 && Windows1252High[i] == AChar)
                return static_cast<uint8_t>(0x80 + i);
        break;
    }
    return std::nullopt;
}

TKw_StreamWriter::TKw_StreamWriter(TStream* AStream, bool ABeautified)
    : fBeautified(ABeautified), fStream(AStream) {}

void TKw_StreamWriter::write(std::string_view AText, bool AIndent) {
    if (AIndent && fBeautified)
        fText += fIndent;
    check(AText);
    fText += AText;
}

// Copies unchanged runs in one piece: plain marks the start of the run not yet written. For "a<b"
// the "a" is appended at the "<", then the reference, and plain moves to 2 so that the final
// append adds "b".
void TKw_StreamWriter::writeEscaped(std::string_view AText) {
    size_t plain = 0;
    for (size_t i = 0; i < AText.size();) {
        size_t next = i + 1;
        std::string reference;
        switch (AText[i]) {
        case '&':
            reference = "&amp;";
            break;
        case '<':
            reference = "&lt;";
            break;
        case '>':
            reference = "&gt;";
            break;
        case '"':
            reference = "&quot;";
            break;
        default:
            if (fSingleByte && static_cast<unsigned char>(AText[i]) >= 0x80) {
                // Utf8NextChar moves next past the whole sequence, so a reference replaces all its
                // bytes: U+00E9 takes two bytes and becomes "&#233;" in US-ASCII.
                next = i;
                const char32_t c = Utf8NextChar(AText, next);
                if (!CharToSingleByte(*fSingleByte, c))
                    reference = "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
            }
            break;
        }
        if (!reference.empty()) {
            fText.append(AText, plain, i - plain);
            fText += reference;
            plain = next;
        }
        i = next;
    }
    fText.append(AText, plain);
}

// Writes the body alone, without the outer section marks. For "a]]>b" the first section ends after
// "a]]" and the second begins with ">b".
void TKw_StreamWriter::writeCData(std::string_view AText) {
    static constexpr std::string_view terminator = "]]>";
    check(AText);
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
    // The check for an empty indentation makes a surplus outdent harmless; pop_back on an empty
    // string is undefined.
    if (fBeautified && !fIndent.empty())
        fIndent.pop_back();
}

// An empty name also counts as the first call and settles on UTF-8. An unknown name raises nothing
// here; it is reported by fault and stops flush. Text escaped before this call got no references,
// so the check at the end may find a character in it that has no byte.
void TKw_StreamWriter::setEncoding(std::string_view AName) {
    if (fEncodingSet)
        return;
    fEncodingSet = true;
    fEncodingName = AName;
    fSingleByte = SingleByteEncodingNamed(AName);
    fUnsupportedEncoding = !fSingleByte && !AName.empty() && !IsUnicodeEncodingName(AName);
    // What came before the declaration is held to the encoding too.
    check(fText);
}

void TKw_StreamWriter::check(std::string_view AText) {
    // Before setEncoding has chosen a single-byte encoding there is nothing to test, and after the
    // first hit the answer cannot change.
    if (!fSingleByte || fUnwritable)
        return;
    for (size_t i = 0; i < AText.size();) {
        if (static_cast<unsigned char>(AText[i]) < 0x80) {
            ++i;
            continue;
        }
        const char32_t c = Utf8NextChar(AText, i);
        if (!CharToSingleByte(*fSingleByte, c)) {
            fUnwritable = c;
            return;
        }
    }
}

std::string TKw_StreamWriter::fault() const {
    if (fUnsupportedEncoding)
        return Format("unsupported encoding \"%s\"", {fEncodingName});
    if (fUnwritable)
        return Format(
            "the character U+%.4X of a name, comment, processing instruction or CDATA section has no "
            "byte in the encoding \"%s\"",
            {static_cast<long long>(*fUnwritable), fEncodingName});
    return {};
}

void TKw_StreamWriter::flush() {
    // Without a stream the text can still be taken from ToString, and no fault is raised.
    if (!fStream)
        return;
    if (const std::string problem = fault(); !problem.empty())
        throw Exception(problem);
    std::string encoded;
    if (fSingleByte) {
        // Each character becomes one byte, so the UTF-8 length is enough room.
        encoded.reserve(fText.size());
        for (size_t i = 0; i < fText.size();) {
            if (static_cast<unsigned char>(fText[i]) < 0x80) {
                encoded += fText[i++];
                continue;
            }
            // Every character was checked on its way in, or written as a reference.
            encoded +=
                static_cast<char>(CharToSingleByte(*fSingleByte, Utf8NextChar(fText, i)).value_or('?'));
        }
    }
    const std::string& bytes = fSingleByte ? encoded : fText;
    fStream->SetPosition(0);
    fStream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    fStream->SetSize(static_cast<int64_t>(bytes.size()));
}

} // namespace Vantrel
