/*
 * Turns stream bytes into UTF-16 text on demand. The reading methods call EnsureAvailable, which
 * repeats DecodeChunk until enough text lies ahead, and then they index FBufferedData at
 * FInternalIndex. Reading removes nothing from the front of the text, so positions stay valid
 * until Close or DiscardBufferedData clears it. The position itself is not kept inside the text,
 * because setPosition and forward accept values beyond it, so each reader has to deal with an
 * index that is out of range.
 */
#include "lib/gameplay/Vantrel.Xml.Parser.h"

#include <algorithm>

using namespace Platform;

namespace Vantrel {

TKw_StreamReader::TKw_StreamReader(TStream* AStream) : TKw_StreamReader(AStream, &TEncoding::UTF8(), true) {}

TKw_StreamReader::TKw_StreamReader(TStream* AStream, bool ADetectBOM)
    : TKw_StreamReader(AStream, &TEncoding::UTF8(), ADetectBOM) {}

TKw_StreamReader::TKw_StreamReader(TStream* AStream, const TEncoding* AEncoding, bool ADetectBOM,
                                   int32_t ABufferSize) {
    if (!AStream)
        throw EArgumentNilException("Argument \"Stream\" must not be nil");
    if (!AEncoding)
        throw EArgumentNilException("Argument \"Encoding\" must not be nil");
    FStream = AStream;
    FEncoding = AEncoding;
    FDetectBOM = ADetectBOM;
    // Exactly one of the two flags starts out set: either the encoding is detected from the data,
    // or the given encoding's own preamble is skipped.
    FSkipPreamble = !ADetectBOM;
    FBufferSize = std::max(ABufferSize, MinBufferSize);
}

TKw_StreamReader::TKw_StreamReader(const std::string& AFileName)
    : TKw_StreamReader(AFileName, &TEncoding::UTF8(), true) {}

TKw_StreamReader::TKw_StreamReader(const std::string& AFileName, bool ADetectBOM)
    : TKw_StreamReader(AFileName, &TEncoding::UTF8(), ADetectBOM) {}

TKw_StreamReader::TKw_StreamReader(const std::string& AFileName, const TEncoding* AEncoding, bool ADetectBOM,
                                   int32_t ABufferSize) {
    // Checked before the file is opened, so a null encoding throws while there is no stream to
    // free.
    if (!AEncoding)
        throw EArgumentNilException("Argument \"Encoding\" must not be nil");
    FStream = new TFileStream(AFileName, fmOpenRead | fmShareDenyWrite);
    FOwnsStream = true;
    FEncoding = AEncoding;
    FDetectBOM = ADetectBOM;
    FSkipPreamble = !ADetectBOM;
    FBufferSize = std::max(ABufferSize, MinBufferSize);
}

TKw_StreamReader::~TKw_StreamReader() {
    Close();
}

// May be called again, as the destructor does: the stream pointer is null by then and deleting
// null does nothing. The position is kept, but with no text and no stream left Read gives
// EndOfText.
void TKw_StreamReader::Close() {
    if (FOwnsStream)
        delete FStream;
    FStream = nullptr;
    FOwnsStream = false;
    FBufferedData.clear();
    FBufferedData.shrink_to_fit();
    FPendingBytes.clear();
}

bool TKw_StreamReader::DecodeChunk() {
    // The whole text is kept: room for all of it at once (a byte never gives more than one code
    // unit) spares the copies of a text that doubles its way up.
    if (FBufferedData.empty() && FStream && !FNoDataInStream) {
        const int64_t remaining = FStream->GetSize() - FStream->GetPosition();
        if (remaining > 0 && remaining < (int64_t(1) << 31))
            FBufferedData.reserve(static_cast<size_t>(remaining));
    }
    while (FStream && !FNoDataInStream) {
        std::vector<uint8_t> data = std::move(FPendingBytes);
        FPendingBytes.clear();
        const size_t carried = data.size();
        data.resize(carried + static_cast<size_t>(FBufferSize));
        const int64_t got = FStream->Read(data.data() + carried, FBufferSize);
        // A short read counts as the end of the data, so the stream must fill each request for as
        // long as it has bytes left.
        if (got < FBufferSize)
            FNoDataInStream = true;
        data.resize(carried + static_cast<size_t>(std::max<int64_t>(got, 0)));

        size_t start = 0;
        // Runs for the first chunk alone. Both flags are then cleared, and DiscardBufferedData
        // does not set them again, so the encoding found here stays in use.
        if (FDetectBOM) {
            FEncoding = &TEncoding::Detect(data.data(), data.size(), start, TEncoding::UTF8());
            FDetectBOM = false;
        } else if (FSkipPreamble) {
            const std::vector<uint8_t> preamble = FEncoding->GetPreamble();
            if (!preamble.empty() && data.size() >= preamble.size() &&
                std::equal(preamble.begin(), preamble.end(), data.begin()))
                start = preamble.size();
            FSkipPreamble = false;
        }

        // A character cut by the chunk's end waits for the rest of its bytes; at the end of the
        // stream whatever is left is decoded (a truncated character becomes U+FFFD).
        size_t complete = data.size();
        if (!FNoDataInStream)
            complete = start + FEncoding->CompleteLength(data.data() + start, data.size() - start);
        FPendingBytes.assign(data.begin() + static_cast<std::ptrdiff_t>(complete), data.end());

        const size_t before = FBufferedData.size();
        if (complete > start)
            FBufferedData += FEncoding->GetChars(data.data() + start, complete - start);
        // A chunk may hold nothing but a byte-order mark or part of a character. The loop then
        // reads on, because false would tell the callers that the text has ended.
        if (FBufferedData.size() > before)
            return true;
    }
    return false;
}

void TKw_StreamReader::EnsureAvailable(int64_t ACount) {
    while (Available() < ACount && DecodeChunk()) {
    }
}

char16_t TKw_StreamReader::Read() {
    EnsureAvailable(1);
    if (FBufferedData.empty())
        return EndOfText;
    // Past the end of a text that is not empty the index still moves on, so a caller that reads
    // the end and then calls revert is back where it was.
    const char16_t result = Current();
    ++FInternalIndex;
    return result;
}

char16_t TKw_StreamReader::Current() const {
    if (FInternalIndex < 0 || FInternalIndex >= static_cast<int64_t>(FBufferedData.size()))
        return EndOfText;
    return FBufferedData[static_cast<size_t>(FInternalIndex)];
}

char16_t TKw_StreamReader::Peek() {
    // Two characters are asked for because the one wanted lies at position + 1; with only one
    // available that index would be just past the decoded text.
    EnsureAvailable(2);
    if (FBufferedData.empty())
        return EndOfText;
    const int64_t next = FInternalIndex + 1;
    if (next < 0 || next >= static_cast<int64_t>(FBufferedData.size()))
        throw ERangeError("Peek past the end of the text");
    return FBufferedData[static_cast<size_t>(next)];
}

int TKw_StreamReader::Read(std::u16string& ABuffer, int AIndex, int ACount) {
    if (AIndex < 0 || ACount < 0 ||
        static_cast<size_t>(AIndex) + static_cast<size_t>(ACount) > ABuffer.size())
        throw EArgumentOutOfRangeException("The buffer cannot take that many characters at that index");
    if (FInternalIndex < 0)
        return 0;
    EnsureAvailable(ACount);
    // Available is negative when the position lies past the decoded end; the clamp turns that into
    // a count of 0.
    const int count = static_cast<int>(std::clamp<int64_t>(Available(), 0, ACount));
    std::copy_n(FBufferedData.begin() + static_cast<std::ptrdiff_t>(FInternalIndex), count,
                ABuffer.begin() + AIndex);
    FInternalIndex += count;
    return count;
}

int TKw_StreamReader::ReadBlock(std::u16string& ABuffer, int AIndex, int ACount) {
    // Negative arguments skip the resize and reach Read, which raises the range error.
    if (AIndex >= 0 && ACount >= 0 &&
        ABuffer.size() < static_cast<size_t>(AIndex) + static_cast<size_t>(ACount))
        ABuffer.resize(static_cast<size_t>(AIndex) + static_cast<size_t>(ACount));
    return Read(ABuffer, AIndex, ACount);
}

// Ends a line at LF, CR or CR LF and leaves the break out of the result. An empty result means
// either an empty line or the end of the text.
std::u16string TKw_StreamReader::ReadLine() {
    std::u16string line;
    if (FInternalIndex < 0)
        return line;
    for (;;) {
        EnsureAvailable(1);
        if (Available() <= 0)
            return line;
        const char16_t c = FBufferedData[static_cast<size_t>(FInternalIndex)];
        ++FInternalIndex;
        if (c == u'\n')
            return line;
        if (c == u'\r') {
            // The LF of a pair may lie in the next chunk. Without this decoding it would come back
            // as an extra empty line.
            EnsureAvailable(1);
            if (Current() == u'\n')
                ++FInternalIndex;
            return line;
        }
        line += c;
    }
}

std::u16string TKw_StreamReader::ReadToEnd() {
    while (DecodeChunk()) {
    }
    std::u16string rest;
    if (FInternalIndex >= 0 && FInternalIndex < static_cast<int64_t>(FBufferedData.size()))
        rest = FBufferedData.substr(static_cast<size_t>(FInternalIndex));
    // A position already past the end stays where it is instead of being pulled back.
    FInternalIndex = std::max<int64_t>(FInternalIndex, static_cast<int64_t>(FBufferedData.size()));
    return rest;
}

void TKw_StreamReader::revert(int64_t ACount) {
    if (FInternalIndex - ACount < 0)
        throw Exception("invalid internal index revert");
    FInternalIndex -= ACount;
}

void TKw_StreamReader::forward(int64_t ACount) {
    FInternalIndex += ACount;
    // Only one chunk is decoded, so after a long jump the position may still lie past the text;
    // the next read decodes the rest.
    if (FInternalIndex >= static_cast<int64_t>(FBufferedData.size()))
        DecodeChunk();
}

// Leaves the stream's own position alone: decoding goes on from wherever the stream stands, and
// that place becomes position 0.
void TKw_StreamReader::DiscardBufferedData() {
    FInternalIndex = 0;
    FBufferedData.clear();
    FPendingBytes.clear();
    FNoDataInStream = false;
}

} // namespace Vantrel
