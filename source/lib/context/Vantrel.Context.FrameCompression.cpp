/*
 * Packs one vertex attribute, or takes raw bytes, and turns them into a zlib stream and back.
 * SetSourceStream does the packing, GetSourceStream wraps it in a new memory stream, and the
 * Compress overload for vertex buffers hands that stream's bytes to the raw one. Decompress is the
 * way back to the packed bytes; it does not put them into a vertex buffer again. The functions
 * keep no state between calls, and every zlib state they open is closed again when the loop that
 * uses it ends or throws.
 */
#include "lib/context/Vantrel.Context.FrameCompression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Vantrel {

using namespace Platform;

namespace {

// Deflate cannot expand data by more than this ratio (its longest match over the shortest code).
constexpr std::int64_t MAX_DEFLATE_RATIO = 1032;

std::string ZlibMessage(const z_stream& AStream, int ACode) {
    // zlib leaves msg null for many errors, so the bare code is the fallback.
    if (AStream.msg)
        return AStream.msg;
    return "zlib error " + std::to_string(ACode);
}

// Reads each element through the given getter, whose return type fixes the packed size, and
// collects all of them first so that the stream gets a single write.
template <class T>
void WriteElements(const TVertexBuffer& ABuffer, TStream& AStream, T (TVertexBuffer::*AGet)(int) const) {
    std::vector<std::uint8_t> packed(std::size_t(ABuffer.Length()) * sizeof(T));
    for (int i = 0; i < ABuffer.Length(); ++i) {
        const T value = (ABuffer.*AGet)(i);
        std::memcpy(packed.data() + std::size_t(i) * sizeof(T), &value, sizeof(T));
    }
    AStream.WriteBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
}

} // namespace

int TAnimationFrameCompression::ElementSize(TVertexFormat AFormat) {
    // Values past the last format are turned away before VertexFormatSize is asked about them.
    if (static_cast<int>(AFormat) >= VertexFormatCount)
        return 0;
    // A float colour goes as a 32-bit ARGB colour, as a byte colour does.
    if (AFormat >= TVertexFormat::ColorF0 && AFormat <= TVertexFormat::ColorF3)
        return 4;
    return static_cast<int>(VertexFormatSize(AFormat));
}

void TAnimationFrameCompression::SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer,
                                                 TStream& AStream) {
    if (!ABuffer)
        return;
    const int element = ElementSize(AFormat);
    // When the vertex is no larger than the element there is nothing to strip out, so the block
    // goes out as it lies in memory. A float colour fails this test unless its vertex takes 4
    // bytes, and is then converted below.
    if (element > 0 && ABuffer->VertexSize() == static_cast<std::uint32_t>(element)) {
        AStream.WriteBuffer(ABuffer->Buffer(), static_cast<std::int64_t>(ABuffer->Size()));
    } else {
        const TVertexBuffer& buffer = *ABuffer;
        switch (AFormat) {
        case TVertexFormat::Vertex:
            WriteElements(buffer, AStream, &TVertexBuffer::GetVertex);
            break;
        case TVertexFormat::Normal:
            WriteElements(buffer, AStream, &TVertexBuffer::GetNormal);
            break;
        case TVertexFormat::BiNormal:
            WriteElements(buffer, AStream, &TVertexBuffer::GetBiNormal);
            break;
        case TVertexFormat::Tangent:
            WriteElements(buffer, AStream, &TVertexBuffer::GetTangent);
            break;
        default:
            // Both colour groups end up here because ElementSize gives 4 for them. The set is the
            // distance from the first format of the group, so Color0 and ColorF0 both mean set 0.
            if (element == 4) {
                // A byte or a float colour of the same set, as a 32-bit ARGB colour.
                const int set = static_cast<int>(AFormat) - static_cast<int>(AFormat >= TVertexFormat::ColorF0
                                                                                 ? TVertexFormat::ColorF0
                                                                                 : TVertexFormat::Color0);
                std::vector<std::uint8_t> packed(std::size_t(buffer.Length()) * 4);
                for (int i = 0; i < buffer.Length(); ++i) {
                    const TAlphaColor color = buffer.GetColor(set, i);
                    std::memcpy(packed.data() + std::size_t(i) * 4, &color, 4);
                }
                AStream.WriteBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
            } else if (element == 8) {
                // Counts from TexCoord0 in the same way, so TexCoord0 itself is set 0. Each
                // coordinate takes 8 bytes, and vertex i starts at byte i * 8.
                const int set = static_cast<int>(AFormat) - static_cast<int>(TVertexFormat::TexCoord0);
                std::vector<std::uint8_t> packed(std::size_t(buffer.Length()) * 8);
                for (int i = 0; i < buffer.Length(); ++i) {
                    const TPointF point = buffer.GetTexCoord(set, i);
                    std::memcpy(packed.data() + std::size_t(i) * 8, &point, 8);
                }
                AStream.WriteBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
            }
            break;
        }
    }
    // A format without a packed form has written nothing by now, but the stream is still rewound,
    // so the caller can read from the start in either case.
    AStream.SetPosition(0);
}

void TAnimationFrameCompression::SetSourceStream(const void* AData, std::int64_t ASize, TStream& AStream) {
    if (AData && ASize > 0)
        AStream.WriteBuffer(AData, ASize);
    AStream.SetPosition(0);
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::GetSourceStream(TVertexFormat AFormat,
                                                                           const TVertexBuffer* ABuffer) {
    auto stream = std::make_unique<TMemoryStream>();
    SetSourceStream(AFormat, ABuffer, *stream);
    return stream;
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::GetSourceStream(const void* AData,
                                                                           std::int64_t ASize) {
    auto stream = std::make_unique<TMemoryStream>();
    SetSourceStream(AData, ASize, *stream);
    return stream;
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Compress(TVertexFormat AFormat,
                                                                    const TVertexBuffer* ABuffer) {
    // The packed stream has to outlive the inner call, which reads straight from its memory.
    const auto packed = GetSourceStream(AFormat, ABuffer);
    return Compress(packed->Memory(), packed->GetSize());
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Compress(const void* AData, std::int64_t ASize) {
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
        throw EFrameCompressionError("failed to compress frame stream - " + ZlibMessage(z, Z_STREAM_ERROR));
    const auto* input = static_cast<const std::uint8_t*>(AData);
    // A null pointer or a negative size counts as empty input, which still gives a complete zlib
    // stream with header and checksum.
    std::int64_t left = AData ? std::max<std::int64_t>(ASize, 0) : 0;
    // The most deflate can make of the input: the stream is written in place, never copied.
    auto result = std::make_unique<TMemoryStream>();
    // deflateBound needs the initialised state, as the bound depends on its settings. With this
    // much room the output buffer never has to grow during the loop.
    result->SetSize(static_cast<std::int64_t>(deflateBound(&z, static_cast<uLong>(left))));
    z.next_out = result->Memory();
    z.avail_out = static_cast<uInt>(result->GetSize());
    int code = Z_OK;
    try {
        // Runs at least once, so that empty input is finished too. An input of 2,500,000 bytes
        // goes in as 1,048,576, 1,048,576 and 402,848 bytes, and the last step leaves nothing over
        // and passes Z_FINISH. Setting next_in anew each round relies on deflate having taken the
        // whole previous step, which the ample output room ensures.
        do {
            const std::int64_t step = std::min(left, CHUNK_SIZE);
            z.next_in = const_cast<Bytef*>(input);
            z.avail_in = static_cast<uInt>(step);
            input += step;
            left -= step;
            code = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR with a full output buffer means no further progress is possible; without
            // the throw the loop would never end.
            if (code == Z_STREAM_ERROR || (code == Z_BUF_ERROR && z.avail_out == 0))
                throw EFrameCompressionError("failed to compress frame stream - " + ZlibMessage(z, code));
        } while (code != Z_STREAM_END);
    } catch (...) {
        // Frees zlib's internal state before the exception leaves. The message is already built,
        // so it may still use the text in z.
        deflateEnd(&z);
        throw;
    }
    // Cuts the worst-case size down to the bytes really written.
    result->SetSize(static_cast<std::int64_t>(z.total_out));
    deflateEnd(&z);
    result->SetPosition(0);
    return result;
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Decompress(TStream& AStream,
                                                                      std::int64_t AExpectedSize) {
    // A memory stream is inflated in place; any other stream is read into memory first.
    std::vector<std::uint8_t> copy;
    const std::uint8_t* next = nullptr;
    std::int64_t left = 0;
    // The whole content is taken, wherever the stream's position stands, and that position is not
    // moved.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&AStream)) {
        next = memory->Memory();
        left = memory->GetSize();
    } else {
        AStream.SetPosition(0);
        // The copy is declared outside this branch because next points into it until the loop is
        // done.
        copy = AStream.ReadToEnd();
        next = copy.data();
        left = static_cast<std::int64_t>(copy.size());
    }
    // Without an expected size, an input of 100 bytes may give at most 100 * 1032 + 64 = 103,264
    // bytes.
    const std::int64_t bound = AExpectedSize >= 0 ? AExpectedSize : left * MAX_DEFLATE_RATIO + 64;
    z_stream z{};
    // A window of 15 bits makes zlib expect its own header and accept windows up to 32 KB; raw
    // deflate data fails as corrupt.
    if (inflateInit2(&z, 15) != Z_OK)
        throw EFrameCompressionError("failed to decompress frame stream - " + ZlibMessage(z, Z_STREAM_ERROR));
    auto result = std::make_unique<TMemoryStream>();
    // With a known size the output goes straight into the result; otherwise it grows by chunks.
    if (AExpectedSize >= 0)
        result->SetSize(AExpectedSize);
    std::vector<std::uint8_t> chunk;
    std::uint8_t overrun = 0;
    std::int64_t produced = 0;
    int code = Z_OK;
    try {
        while (code != Z_STREAM_END) {
            // Takes the next step only when zlib has used up the last one, since a round may also
            // stop because its output room is full.
            if (z.avail_in == 0 && left > 0) {
                const std::int64_t step = std::min(left, CHUNK_SIZE);
                z.next_in = const_cast<Bytef*>(next);
                z.avail_in = static_cast<uInt>(step);
                next += step;
                left -= step;
            }
            std::uint8_t* out;
            std::int64_t room;
            // Reaching the bound is not yet an error: inflate may still have to read the end mark
            // and the checksum. The spare byte gives it room to do so, and a good stream ends
            // without touching it. An expected size of 0 comes here in the first round.
            if (produced >= bound) {
                // One byte more than the bound may hold shows an overrun.
                out = &overrun;
                room = 1;
            } else if (AExpectedSize >= 0) {
                out = result->Memory() + produced;
                // For 1,500,000 expected bytes the rooms are at most 1,048,576 and then 451,424,
                // so inflate cannot write past the result.
                room = std::min(CHUNK_SIZE, bound - produced);
            } else {
                chunk.resize(static_cast<std::size_t>(CHUNK_SIZE));
                out = chunk.data();
                room = std::min(CHUNK_SIZE, bound - produced);
            }
            z.next_out = out;
            z.avail_out = static_cast<uInt>(room);
            code = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR is left out on purpose: it only says that this round made no progress,
            // and whether that is final depends on the input left.
            if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_MEM_ERROR || code == Z_STREAM_ERROR)
                throw EFrameCompressionError("failed to decompress frame stream - corrupt data (" +
                                             ZlibMessage(z, code) + ")");
            // What inflate left unused of the room tells how much it wrote.
            const std::int64_t got = room - static_cast<std::int64_t>(z.avail_out);
            if (out == &overrun && got > 0)
                throw EFrameCompressionError(
                    Format("failed to decompress frame stream - it inflates past %d bytes",
                           {static_cast<long long>(bound)}));
            // With a known size the bytes already lie in the result.
            if (AExpectedSize < 0)
                result->WriteBuffer(out, got);
            produced += got;
            // No progress and no input left means that the stream was cut short. Empty input ends
            // here in its first round.
            if (code == Z_BUF_ERROR && z.avail_in == 0 && left == 0)
                throw EFrameCompressionError(
                    "failed to decompress frame stream - the stream ends before its data");
        }
    } catch (...) {
        inflateEnd(&z);
        throw;
    }
    inflateEnd(&z);
    // Too much output was caught in the loop, so this finds a stream that ends properly but too
    // early, such as 1,188 bytes where 1,200 were expected.
    if (AExpectedSize >= 0 && produced != AExpectedSize)
        throw EFrameCompressionError(
            Format("failed to decompress frame stream - %d bytes inflated, %d expected",
                   {static_cast<long long>(produced), static_cast<long long>(AExpectedSize)}));
    result->SetPosition(0);
    return result;
}

} // namespace Vantrel
