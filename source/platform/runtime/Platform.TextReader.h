// The abstract text reader: characters come out as UTF-16 code units, one at a time, in blocks
// or by line. Concrete readers decide where the text comes from and how much of it they keep.
#pragma once

#include <string>

namespace Platform {

class TTextReader {
public:
    // What the character reads give past the end of the text (-1 as a 16-bit code unit).
    static constexpr char16_t EndOfText = 0xFFFF;

    TTextReader() = default;
    virtual ~TTextReader();
    TTextReader(const TTextReader&) = delete;
    TTextReader& operator=(const TTextReader&) = delete;

    virtual void Close() = 0;
    // The next character without consuming it; EndOfText when there is none.
    virtual char16_t Peek() = 0;
    // The next character; EndOfText when there is none.
    virtual char16_t Read() = 0;
    // Up to ACount characters into ABuffer from AIndex on (the buffer must hold them); the count
    // read, which is less only at the end of the text.
    virtual int Read(std::u16string& ABuffer, int AIndex, int ACount) = 0;
    // As Read, but the buffer is grown to AIndex + ACount characters first when shorter.
    virtual int ReadBlock(std::u16string& ABuffer, int AIndex, int ACount) = 0;
    // The text up to the next line end (LF, CR or CR LF), which is consumed but not returned.
    virtual std::u16string ReadLine() = 0;
    virtual std::u16string ReadToEnd() = 0;
    virtual void Rewind() = 0;
};

} // namespace Platform
