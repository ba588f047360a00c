// The text source of the XML parser: a reader over a byte stream that decodes it chunk by chunk
// into one growing UTF-16 text and keeps all of it, so the parser can address characters by
// position, step back and forward, and read blocks from anywhere it has been.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.TextReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

class TKw_StreamReader : public Platform::TTextReader {
public:
    static constexpr int32_t DefaultBufferSize = 4096;
    static constexpr int32_t MinBufferSize = 128;

    // UTF-8 unless a byte-order mark says otherwise, 4096-byte chunks. A null stream or encoding
    // raises EArgumentNilException naming it.
    explicit TKw_StreamReader(Platform::TStream* AStream);
    TKw_StreamReader(Platform::TStream* AStream, bool ADetectBOM);
    // A chunk size below 128 bytes is raised to 128. Without ADetectBOM the encoding's own
    // preamble is still skipped when the data starts with it.
    TKw_StreamReader(Platform::TStream* AStream, const Platform::TEncoding* AEncoding, bool ADetectBOM,
                     int32_t ABufferSize = DefaultBufferSize);
    // Opens the file for reading; the reader owns that stream.
    explicit TKw_StreamReader(const std::string& AFileName);
    TKw_StreamReader(const std::string& AFileName, bool ADetectBOM);
    TKw_StreamReader(const std::string& AFileName, const Platform::TEncoding* AEncoding, bool ADetectBOM,
                     int32_t ABufferSize = DefaultBufferSize);
    ~TKw_StreamReader() override;

    // Frees the stream when owned and drops the kept text.
    void Close() override;
    // The character after the one at the position (position + 1), decoding first when needed;
    // EndOfText for a stream without data; ERangeError past the end of the text.
    char16_t Peek() override;
    // The character at the position, decoding a chunk first when the position has reached the
    // decoded end; EndOfText past the end. The position advances either way, except for a stream
    // that held no data at all.
    char16_t Read() override;
    int Read(std::u16string& ABuffer, int AIndex, int ACount) override;
    int ReadBlock(std::u16string& ABuffer, int AIndex, int ACount) override;
    int ReadBlock(std::u16string& ABuffer, int ACount) { return ReadBlock(ABuffer, 0, ACount); }
    std::u16string ReadLine() override;
    std::u16string ReadToEnd() override;
    // Nothing to do: the kept text is already addressable from its start.
    void Rewind() override {}

    // The character at the position without decoding or moving; EndOfText past the decoded end.
    char16_t Current() const;
    // Position at or past the end of the decoded text.
    bool eod() const { return FInternalIndex >= static_cast<int64_t>(FBufferedData.size()); }
    // Moves back; a position below 0 raises "invalid internal index revert".
    void revert(int64_t ACount = 1);
    // Moves ahead, then decodes one more chunk when the position has reached the decoded end.
    void forward(int64_t ACount = 1);
    void DiscardBufferedData();
    void OwnStream() { FOwnsStream = true; }

    int64_t getPosition() const { return FInternalIndex; }
    void setPosition(int64_t APosition) { FInternalIndex = APosition; }
    Platform::TStream* BaseStream() const { return FStream; }
    const Platform::TEncoding* CurrentEncoding() const { return FEncoding; }
    // True only for an exhausted stream that gave no text at all.
    bool EndOfStream() const { return FNoDataInStream && FBufferedData.empty(); }
    bool GetEndOfStream() const { return EndOfStream(); }
    // The text decoded so far.
    const std::u16string& DecodedText() const { return FBufferedData; }

private:
    // Decodes chunks until at least one character was added or the stream is exhausted.
    bool DecodeChunk();
    // Decodes until ACount characters lie at or after the position, or the stream is exhausted.
    void EnsureAvailable(int64_t ACount);
    int64_t Available() const { return static_cast<int64_t>(FBufferedData.size()) - FInternalIndex; }

    int64_t FInternalIndex = 0;
    std::u16string FBufferedData;
    int32_t FBufferSize = DefaultBufferSize;
    bool FDetectBOM = true;
    const Platform::TEncoding* FEncoding = nullptr;
    bool FNoDataInStream = false;
    bool FOwnsStream = false;
    bool FSkipPreamble = false;
    Platform::TStream* FStream = nullptr;
    // The bytes of a character cut by the end of the last chunk, decoded with the next one.
    std::vector<uint8_t> FPendingBytes;
};

} // namespace Vantrel
