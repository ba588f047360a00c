// Text codecs at the edges: the URL codec of stored file names, UTF-8 and UTF-16 conversion,
// and TEncoding with byte-order-mark detection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// URL codec of stored file names: A-Z, a-z, 0-9 and ! $ ' ( ) * - . @ _ stay; a blank becomes
// "+"; every other byte of the UTF-8 text becomes "%XX" (upper case). Decoding also reads
// "%%" as "%"; a "%" without two hexadecimal digits raises EConvertError; decoded bytes that
// are not UTF-8 become U+FFFD.
std::string URLEncode(std::string_view AText);
std::string URLDecode(std::string_view AText);

// Text encodings. Text is UTF-8 in std::string everywhere; these convert at the edges.
// Decoding never fails: an invalid or truncated sequence becomes U+FFFD, so a damaged file
// still reads and nothing after the damage is lost.

// Decodes the character at AIndex and moves AIndex past it. An invalid or truncated sequence
// gives U+FFFD and moves past its longest valid beginning (at least one byte).
char32_t Utf8NextChar(std::string_view AText, size_t& AIndex);
std::u16string Utf8ToUtf16(std::string_view AText);
std::string Utf16ToUtf8(std::u16string_view AText);
// AText with every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view AText);

class TEncoding {
public:
    enum class TKind { UTF8, UTF16LE, UTF16BE, ASCII };

    static const TEncoding& UTF8();
    static const TEncoding& Unicode(); // UTF-16 little endian
    static const TEncoding& BigEndianUnicode();
    // 7-bit: every character above U+007F is written and read as "?". No preamble.
    static const TEncoding& ASCII();

    // The encoding named by a byte-order mark at the start of the data (UTF-8 EF BB BF,
    // UTF-16 LE FF FE, UTF-16 BE FE FF) and the mark's length; ADefault and 0 without a mark.
    static const TEncoding& Detect(const uint8_t* AData, size_t ASize, size_t& APreambleLength,
                                   const TEncoding& ADefault = UTF8());

    TKind Kind() const { return FKind; }
    const char* Name() const;
    std::vector<uint8_t> GetPreamble() const;
    int MaxBytesPerChar() const { return 4; }

    // Bytes (without a preamble) to text.
    std::string GetString(const uint8_t* AData, size_t ASize) const;
    std::string GetString(const std::vector<uint8_t>& ABytes) const {
        return GetString(ABytes.data(), ABytes.size());
    }
    std::u16string GetChars(const uint8_t* AData, size_t ASize) const;
    // Text to bytes (without a preamble).
    std::vector<uint8_t> GetBytes(std::string_view AText) const;
    std::vector<uint8_t> GetBytes(std::u16string_view AText) const;
    // The length of the longest prefix of the data that does not end inside a character, so a
    // reader that decodes chunk by chunk can carry the rest over to the next chunk.
    size_t CompleteLength(const uint8_t* AData, size_t ASize) const;

private:
    explicit TEncoding(TKind AKind) : FKind(AKind) {}
    TKind FKind;
};

// Bytes to UTF-8 text, the encoding taken from a byte-order mark (UTF-8 without one).
std::string DecodeText(const uint8_t* AData, size_t ASize);
inline std::string DecodeText(const std::vector<uint8_t>& ABytes) {
    return DecodeText(ABytes.data(), ABytes.size());
}

} // namespace Platform
