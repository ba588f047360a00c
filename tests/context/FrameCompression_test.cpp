// The frame stream codec: attribute packing per vertex format, zlib round trips across the
// chunk size, and damaged streams refused without writing past their bound.
#include "lib/context/Vantrel.Context.FrameCompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

using namespace Vantrel;
using namespace Platform;
using V = TVertexFormat;

namespace {

// The same setters run whatever AFormat holds, so they have to tolerate attributes the buffer
// lacks; the position-only buffer further down depends on that. Positions change with i, so a
// wrong stride or offset shows up in the packed bytes.
TVertexBuffer MakeVertices(TVertexFormats AFormat, int ACount) {
    TVertexBuffer buffer(AFormat, ACount);
    for (int i = 0; i < ACount; ++i) {
        const float f = float(i);
        buffer.SetVertex(i, {f, f + 0.5f, -f});
        buffer.SetNormal(i, {0, 1, f});
        buffer.SetTangent(i, {1, 0, f});
        buffer.SetBiNormal(i, {0, 0, -f});
        buffer.SetTexCoord(0, i, {f * 0.25f, 1 - f});
        buffer.SetTexCoord(2, i, {f, f});
        buffer.SetColor(0, i, 0xFF000000u | std::uint32_t(i));
        buffer.SetColorF(1, i, TAlphaColorF::Create(1, 0, 0, 1));
    }
    return buffer;
}

// Copies from the start of the stream's memory up to its full size, whatever its read position.
std::vector<std::uint8_t> Bytes(TMemoryStream& AStream) {
    return std::vector<std::uint8_t>(AStream.Memory(), AStream.Memory() + AStream.GetSize());
}

TEST(FrameCompression, PacksOneAttributePerVertex) {
    const TVertexBuffer buffer = MakeVertices(
        {V::Vertex, V::Normal, V::Tangent, V::BiNormal, V::TexCoord0, V::TexCoord2, V::Color0, V::ColorF1},
        5);
    struct TCase {
        V Format;
        int Size;
    };
    // Color1 and TexCoord3 are not in the buffer's format, yet a request for them must still give
    // a full-length stream: 5 vertices of 4 bytes and 5 of 8. ColorF1 is set from float components
    // but packs into 4 bytes.
    const TCase cases[] = {{V::Vertex, 12},   {V::Normal, 12},   {V::Tangent, 12}, {V::BiNormal, 12},
                           {V::TexCoord0, 8}, {V::TexCoord2, 8}, {V::Color0, 4},   {V::ColorF1, 4},
                           {V::Color1, 4},    {V::TexCoord3, 8}};
    for (const TCase& c : cases) {
        auto stream = TAnimationFrameCompression::GetSourceStream(c.Format, &buffer);
        ASSERT_EQ(stream->GetSize(), 5 * c.Size) << int(c.Format);
        EXPECT_EQ(stream->GetPosition(), 0);
    }
    auto positions = TAnimationFrameCompression::GetSourceStream(V::Vertex, &buffer);
    TPoint3D third;
    // Skips two packed positions of three floats each, landing on vertex 2, which MakeVertices put
    // at (2, 2.5, -2).
    std::memcpy(&third, positions->Memory() + 2 * 12, 12);
    EXPECT_EQ(third, (TPoint3D{2, 2.5f, -2}));
    auto colours = TAnimationFrameCompression::GetSourceStream(V::ColorF1, &buffer);
    std::uint32_t colour;
    // Offset 4 is the second vertex's colour. Opaque red packs with alpha in the top byte and red
    // in the next, hence 0xFFFF0000.
    std::memcpy(&colour, colours->Memory() + 4, 4);
    EXPECT_EQ(colour, 0xFFFF0000u);
}

TEST(FrameCompression, WholeBlockWhenTheVertexIsTheElement) {
    TVertexBuffer buffer = MakeVertices({V::Vertex}, 7);
    auto stream = TAnimationFrameCompression::GetSourceStream(V::Vertex, &buffer);
    EXPECT_EQ(Bytes(*stream), std::vector<std::uint8_t>(buffer.Buffer(), buffer.Buffer() + buffer.Size()));
}

TEST(FrameCompression, RoundTripAcrossChunks) {
    // More than two 1 MiB steps, not all alike.
    std::vector<std::uint8_t> data(2 * 1048576 + 12345);
    // The multiplication scatters the index bits and the cast keeps bits 13 to 20, so the data
    // starts 0, 187, 119 and a chunk that is lost, repeated or misplaced changes the result.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    auto packed = TAnimationFrameCompression::Compress(data.data(), std::int64_t(data.size()));
    EXPECT_EQ(packed->GetPosition(), 0);
    // A zlib stream any inflater reads.
    std::vector<std::uint8_t> check(data.size());
    // Goes in as the capacity of check and comes back as the number of bytes written.
    uLongf length = check.size();
    ASSERT_EQ(uncompress(check.data(), &length, packed->Memory(), uLong(packed->GetSize())), Z_OK);
    EXPECT_EQ(check, data);
    // Runs once with the exact size and once with -1, which means no size is known. Both passes
    // use the same packed stream without rewinding it, so Decompress must not depend on where the
    // previous pass stopped.
    for (const std::int64_t expected : {std::int64_t(data.size()), std::int64_t(-1)}) {
        auto inflated = TAnimationFrameCompression::Decompress(*packed, expected);
        EXPECT_EQ(inflated->GetPosition(), 0);
        EXPECT_EQ(Bytes(*inflated), data);
    }
    // No input still has to produce a complete zlib stream. A stream of zero bytes is a different
    // thing, and the damaged cases expect it to be refused.
    auto empty = TAnimationFrameCompression::Compress(nullptr, 0);
    EXPECT_EQ(TAnimationFrameCompression::Decompress(*empty, 0)->GetSize(), 0);
}

TEST(FrameCompression, DamagedStreamsRaise) {
    std::vector<std::uint8_t> data(100000, 7);
    for (std::size_t i = 0; i < data.size(); i += 3)
        data[i] = std::uint8_t(i);
    const auto packed = TAnimationFrameCompression::Compress(data.data(), std::int64_t(data.size()));
    const std::vector<std::uint8_t> good = Bytes(*packed);
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Stream;
        std::int64_t Expected;
        const char* Message;
    };
    std::vector<std::uint8_t> flipped = good;
    // XOR with a nonzero value is certain to change the byte, and the middle of the stream lies
    // well past the zlib header.
    flipped[good.size() / 2] ^= 0x5A;
    std::vector<std::uint8_t> header = good;
    // The low four bits of the first zlib byte name the method, and deflate is 8. Here they are 2,
    // so the stream is refused before any data is inflated.
    header[0] = 0x12;
    const TCase cases[] = {
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
         -1, "the stream ends before its data"},
        {"flipped byte", flipped, -1, "failed to decompress frame stream"},
        {"bad header", header, -1, "corrupt data"},
        {"longer than expected", good, 1000, "inflates past 1000 bytes"},
        {"shorter than expected", good, 200000, "100000 bytes inflated, 200000 expected"},
        {"empty", {}, -1, "the stream ends before its data"},
    };
    for (const TCase& c : cases) {
        TBytesStream stream(c.Stream);
        // Only the codec's own error type is caught; any other exception escapes and fails the
        // test. ADD_FAILURE does not return, so the remaining cases still run after a miss.
        try {
            TAnimationFrameCompression::Decompress(stream, c.Expected);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EFrameCompressionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
        }
    }
}

TEST(FrameCompression, BombIsStoppedAtItsBound) {
    // 64 MiB of zeros deflate to about 64 KiB; without an expected size the bound is 1032 times
    // the input, so a stream claiming far more than it could hold is refused.
    std::vector<std::uint8_t> zeros(std::size_t(64) << 20, 0);
    const auto packed = TAnimationFrameCompression::Compress(zeros.data(), std::int64_t(zeros.size()));
    EXPECT_LT(packed->GetSize(), 100000);
    EXPECT_THROW(TAnimationFrameCompression::Decompress(*packed, 1 << 20), EFrameCompressionError);
    // 67108864 / 1032 is about 65028, so the default bound lets this through only because the
    // packed stream is at least about that long.
    EXPECT_EQ(TAnimationFrameCompression::Decompress(*packed)->GetSize(), std::int64_t(zeros.size()));
}

} // namespace
