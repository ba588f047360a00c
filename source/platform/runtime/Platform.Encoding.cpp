/*
 * Converts between URL-escaped text, UTF-8, UTF-16 and raw bytes, with UTF-8 in std::string as the
 * usual in-memory form. Utf8NextChar and DecodeUtf16 take one code point off the input and advance
 * the caller's index, while AppendUtf8 and AppendUtf16 write one back; the whole-string
 * conversions are loops over these. The TEncoding methods branch on FKind and pass most of the
 * work to those loops, so malformed input is mostly turned into U+FFFD in the decoders. Detect
 * must run before decoding when a byte-order mark may be present, because GetString does not skip
 * one; DecodeText shows that order.
 */
#include "platform/runtime/Platform.Encoding.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cstring>

namespace Platform {

namespace {

bool IsUrlSafe(unsigned char AChar) {
    if ((AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z') || (AChar >= '0' && AChar <= '9'))
        return true;
    // Neither '%' nor '+' is listed, so both get escaped and URLDecode can tell a literal one from
    // an escape or a blank. Bytes from 0x80 up fail both tests, so a multibyte character is
    // escaped byte by byte.
    return std::string_view("!$'()*-.@_").find(static_cast<char>(AChar)) != std::string_view::npos;
}

} // namespace

std::string URLEncode(std::string_view AText) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(AText.size());
    for (const char c : AText) {
        // Plain char may be signed; without this cast a byte such as 0xC3 could shift to a
        // negative index into hex. With it, the bytes C3 A9 become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (IsUrlSafe(byte)) {
            result.push_back(c);
        } else if (c == ' ') {
            result.push_back('+');
        } else {
            result.push_back('%');
            result.push_back(hex[byte >> 4]);
            result.push_back(hex[byte & 15]);
        }
    }
    return result;
}

std::string URLDecode(std::string_view AText) {
    std::string bytes;
    bytes.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c != '%') {
            bytes.push_back(c);
        } else if (i + 1 < AText.size() && AText[i + 1] == '%') {
            // Both percent signs are consumed here, so "%%41" decodes to "%41" and not to "%A".
            bytes.push_back('%');
            ++i;
        } else {
            // The bound covers both digits at once, and low is read only when high is valid, so a
            // cut-off escape never reads past the end. For "%4", i + 2 is 2, which is not below
            // the size 2, so high and low are -1 and the error is raised.
            const int high = i + 2 < AText.size() ? HexDigitValue(AText[i + 1]) : -1;
            const int low = high >= 0 ? HexDigitValue(AText[i + 2]) : -1;
            if (low < 0)
                throw EConvertError("Invalid URL escape at position " + std::to_string(i) + " in \"" +
                                    std::string(AText) + "\"");
            bytes.push_back(static_cast<char>(high << 4 | low));
            i += 2;
        }
    }
    // Cleaning waits until all bytes are collected, because one character may span several
    // escapes: "%C3%A9" is valid only as a pair.
    return SanitizeUtf8(bytes);
}

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

} // namespace

// AIndex must be below AText.size(), since the lead byte is read unchecked. A returned U+FFFD may
// be an error or a real U+FFFD in the text.
char32_t Utf8NextChar(std::string_view AText, size_t& AIndex) {
    const auto lead = static_cast<unsigned char>(AText[AIndex++]);
    if (lead < 0x80)
        return lead;
    int count = 0;
    char32_t code = 0;
    char32_t lower = 0x80; // bounds of the second byte (overlongs, surrogates, > U+10FFFF)
    char32_t upper = 0xBF;
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
    // them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        code = lead & 0x0F;
        if (lead == 0xE0)
            lower = 0xA0;
        // ED A0 80 would give the surrogate U+D800. The limit rejects A0 without consuming it, so
        // the three bytes come out as three U+FFFD.
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        code = lead & 0x07;
        if (lead == 0xF0)
            lower = 0x90;
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        return ReplacementChar;
    }
    for (int k = 0; k < count; ++k) {
        if (AIndex >= AText.size())
            return ReplacementChar;
        const auto next = static_cast<unsigned char>(AText[AIndex]);
        // The offending byte is left unconsumed because it may start the next character: E2 82 41
        // gives U+FFFD and then "A".
        if (next < lower || next > upper)
            return ReplacementChar;
        // Only the second byte has narrowed bounds; later ones take the full continuation range.
        lower = 0x80;
        upper = 0xBF;
        code = code << 6 | (next & 0x3F);
        ++AIndex;
    }
    return code;
}

namespace {

// Does not check ACode: surrogates and values above U+10FFFF must be kept out by the decoders that
// supply it.
void AppendUtf8(std::string& AOut, char32_t ACode) {
    if (ACode < 0x80) {
        AOut.push_back(static_cast<char>(ACode));
    } else if (ACode < 0x800) {
        AOut.push_back(static_cast<char>(0xC0 | ACode >> 6));
        AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    } else if (ACode < 0x10000) {
        AOut.push_back(static_cast<char>(0xE0 | ACode >> 12));
        AOut.push_back(static_cast<char>(0x80 | (ACode >> 6 & 0x3F)));
        AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    } else {
        AOut.push_back(static_cast<char>(0xF0 | ACode >> 18));
        AOut.push_back(static_cast<char>(0x80 | (ACode >> 12 & 0x3F)));
        AOut.push_back(static_cast<char>(0x80 | (ACode >> 6 & 0x3F)));
        AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    }
}

void AppendUtf16(std::u16string& AOut, char32_t ACode) {
    if (ACode < 0x10000) {
        AOut.push_back(static_cast<char16_t>(ACode));
    } else {
        // The 20 bits left after the subtraction are split in half. U+1F600 leaves 0xF600, which
        // gives D83D and DE00.
        ACode -= 0x10000;
        AOut.push_back(static_cast<char16_t>(0xD800 + (ACode >> 10)));
        AOut.push_back(static_cast<char16_t>(0xDC00 + (ACode & 0x3FF)));
    }
}

// Decodes one code point of UTF-16; a lone surrogate yields U+FFFD.
char32_t DecodeUtf16(std::u16string_view AText, size_t& AIndex) {
    const char16_t unit = AText[AIndex++];
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    // The index moves past the second unit only when it completes a pair, so a high surrogate
    // followed by "A" gives U+FFFD and the "A" survives.
    if (unit <= 0xDBFF && AIndex < AText.size() && AText[AIndex] >= 0xDC00 && AText[AIndex] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (AText[AIndex++] - 0xDC00);
    return ReplacementChar;
}

std::u16string BytesToUtf16(const uint8_t* AData, size_t ASize, bool ABigEndian) {
    std::u16string units;
    units.reserve(ASize / 2 + 1);
    // Written as i + 1 < ASize because ASize - 1 would wrap around for empty data.
    for (size_t i = 0; i + 1 < ASize; i += 2)
        units.push_back(
            static_cast<char16_t>(ABigEndian ? AData[i] << 8 | AData[i + 1] : AData[i + 1] << 8 | AData[i]));
    // An odd last byte is half a unit and becomes U+FFFD: little-endian 41 00 42 reads as "A" and
    // U+FFFD.
    if (ASize % 2 != 0)
        units.push_back(static_cast<char16_t>(ReplacementChar));
    return units;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view AText) {
    std::u16string result;
    // Enough for any input: one to three bytes yield at most one unit, and four bytes yield two.
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size();)
        AppendUtf16(result, Utf8NextChar(AText, i));
    return result;
}

std::string Utf16ToUtf8(std::u16string_view AText) {
    std::string result;
    // Only a starting size, as one unit can need three bytes.
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size();)
        AppendUtf8(result, DecodeUtf16(AText, i));
    return result;
}

std::string SanitizeUtf8(std::string_view AText) {
    std::string result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size();) {
        const size_t start = i;
        // The distance from start to i is what was consumed, so a broken run is replaced as a
        // whole: F0 90 80 before "A" becomes a single U+FFFD.
        const char32_t code = Utf8NextChar(AText, i);
        if (code == ReplacementChar && !(i - start == 3 && AText.substr(start, 3) == "\xEF\xBF\xBD"))
            AppendUtf8(result, ReplacementChar);
        else
            result.append(AText.substr(start, i - start));
    }
    return result;
}

// The instance is built on the first call and lives until the program exits, so callers may keep
// the reference. The same holds for the three functions below.
const TEncoding& TEncoding::UTF8() {
    static const TEncoding encoding(TKind::UTF8);
    return encoding;
}

const TEncoding& TEncoding::Unicode() {
    static const TEncoding encoding(TKind::UTF16LE);
    return encoding;
}

const TEncoding& TEncoding::BigEndianUnicode() {
    static const TEncoding encoding(TKind::UTF16BE);
    return encoding;
}

const TEncoding& TEncoding::ASCII() {
    static const TEncoding encoding(TKind::ASCII);
    return encoding;
}

const TEncoding& TEncoding::Detect(const uint8_t* AData, size_t ASize, size_t& APreambleLength,
                                   const TEncoding& ADefault) {
    // The size is tested before the bytes, so empty or very short data is never read. The three
    // marks differ in their first byte, so at most one test can match.
    if (ASize >= 3 && AData[0] == 0xEF && AData[1] == 0xBB && AData[2] == 0xBF) {
        APreambleLength = 3;
        return UTF8();
    }
    if (ASize >= 2 && AData[0] == 0xFF && AData[1] == 0xFE) {
        APreambleLength = 2;
        return Unicode();
    }
    if (ASize >= 2 && AData[0] == 0xFE && AData[1] == 0xFF) {
        APreambleLength = 2;
        return BigEndianUnicode();
    }
    APreambleLength = 0;
    // This is the caller's own reference, so ADefault must outlive the use of the result.
    return ADefault;
}

const char* TEncoding::Name() const {
    switch (FKind) {
    case TKind::UTF8:
        return "UTF-8";
    case TKind::UTF16LE:
        return "UTF-16LE";
    case TKind::UTF16BE:
        return "UTF-16BE";
    case TKind::ASCII:
        return "US-ASCII";
    }
    return "";
}

std::vector<uint8_t> TEncoding::GetPreamble() const {
    switch (FKind) {
    case TKind::UTF8:
        return {0xEF, 0xBB, 0xBF};
    case TKind::UTF16LE:
        return {0xFF, 0xFE};
    case TKind::UTF16BE:
        return {0xFE, 0xFF};
    case TKind::ASCII:
        return {};
    }
    return {};
}

std::string TEncoding::GetString(const uint8_t* AData, size_t ASize) const {
    if (FKind == TKind::ASCII) {
        std::string text(reinterpret_cast<const char*>(AData), ASize);
        std::replace_if(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }, '?');
        return text;
    }
    if (FKind == TKind::UTF8)
        return SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(AData), ASize));
    return Utf16ToUtf8(BytesToUtf16(AData, ASize, FKind == TKind::UTF16BE));
}

std::u16string TEncoding::GetChars(const uint8_t* AData, size_t ASize) const {
    if (FKind == TKind::ASCII)
        return Utf8ToUtf16(GetString(AData, ASize));
    if (FKind == TKind::UTF8)
        return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(AData), ASize));
    // Lone surrogates are replaced here as well, so both paths give the same text.
    return Utf8ToUtf16(Utf16ToUtf8(BytesToUtf16(AData, ASize, FKind == TKind::UTF16BE)));
}

std::vector<uint8_t> TEncoding::GetBytes(std::string_view AText) const {
    if (FKind == TKind::ASCII) {
        std::vector<uint8_t> bytes;
        bytes.reserve(AText.size());
        for (size_t i = 0; i < AText.size();) {
            const char32_t code = Utf8NextChar(AText, i);
            bytes.push_back(code < 0x80 ? static_cast<uint8_t>(code) : '?');
        }
        return bytes;
    }
    if (FKind == TKind::UTF8) {
        const std::string clean = SanitizeUtf8(AText);
        return std::vector<uint8_t>(clean.begin(), clean.end());
    }
    // The argument is now UTF-16, which selects the other overload. That one calls back here only
    // for ASCII, handled above, so the two cannot recurse endlessly.
    return GetBytes(Utf8ToUtf16(AText));
}

std::vector<uint8_t> TEncoding::GetBytes(std::u16string_view AText) const {
    if (FKind == TKind::ASCII)
        return GetBytes(Utf16ToUtf8(AText));
    if (FKind == TKind::UTF8) {
        const std::string text = Utf16ToUtf8(AText);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(AText.size() * 2);
    const bool bigEndian = FKind == TKind::UTF16BE;
    for (const char16_t unit : AText) {
        const auto high = static_cast<uint8_t>(unit >> 8);
        const auto low = static_cast<uint8_t>(unit & 0xFF);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

size_t TEncoding::CompleteLength(const uint8_t* AData, size_t ASize) const {
    if (FKind == TKind::ASCII)
        return ASize;
    if (FKind == TKind::UTF8) {
        // Step back over at most three continuation bytes to the lead byte of the last character.
        size_t start = ASize;
        while (start > 0 && ASize - start < 4 && (AData[start - 1] & 0xC0) == 0x80)
            --start;
        // With no lead byte in reach, waiting for more data would not help, so everything is
        // released for decoding. Empty data also ends here and gives 0.
        if (start == 0)
            return ASize;
        const uint8_t lead = AData[start - 1];
        const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // For 41 E2 82 the lead is E2 at index 1; it needs three bytes and has two, so 1 is
        // returned and E2 82 is carried over. At the end of the input the reader must still decode
        // such a remainder, or it is lost.
        return ASize - (start - 1) < needed ? start - 1 : ASize;
    }
    // Clearing the lowest bit drops an odd byte, which is half a unit.
    size_t even = ASize & ~static_cast<size_t>(1);
    if (even >= 2) {
        // Position of the last unit's high byte in either byte order. A value from D8 to DB marks
        // a high surrogate whose partner has yet to arrive, so little-endian 3D D8 gives 0.
        const size_t high = FKind == TKind::UTF16BE ? even - 2 : even - 1;
        if (AData[high] >= 0xD8 && AData[high] <= 0xDB)
            even -= 2;
    }
    return even;
}

std::string DecodeText(const uint8_t* AData, size_t ASize) {
    size_t preamble = 0;
    const TEncoding& encoding = TEncoding::Detect(AData, ASize, preamble);
    // Detect reports a mark only when the data is long enough to hold it, so the subtraction
    // cannot wrap.
    return encoding.GetString(AData + preamble, ASize - preamble);
}

} // namespace Platform
