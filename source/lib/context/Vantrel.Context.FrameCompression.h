// The stream codec of baked animation frames and mesh buffer sets: one vertex attribute packed
// tightly out of an interleaved vertex buffer, and zlib streams (RFC 1950, highest level) of such
// data. It lives with the context, whose mesh buffer sets pack attributes with it; the animation
// frame cache of the definitions uses the same class.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.MeshData.h"

namespace Vantrel {

// A frame stream that cannot be inflated: corrupt, cut short, or longer than it may be.
class EFrameCompressionError : public Platform::Exception {
public:
    using Exception::Exception;
};

class TAnimationFrameCompression {
public:
    // Data goes to and from zlib in steps of this many bytes.
    static constexpr std::int64_t CHUNK_SIZE = 1048576;

    // Bytes one vertex's AFormat element takes packed: 12 (position, normal, binormal, tangent),
    // 4 (a colour as 32-bit ARGB), 8 (a texture coordinate); 0 for anything else.
    static int ElementSize(Platform::TVertexFormat AFormat);

    // Writes the AFormat element of every vertex at AStream's position (the whole block when the
    // vertex size already is the element's size), then rewinds AStream. Nothing for no buffer.
    static void SetSourceStream(Platform::TVertexFormat AFormat, const Platform::TVertexBuffer* ABuffer,
                                Platform::TStream& AStream);
    static void SetSourceStream(const void* AData, std::int64_t ASize, Platform::TStream& AStream);
    static std::unique_ptr<Platform::TMemoryStream> GetSourceStream(Platform::TVertexFormat AFormat,
                                                                    const Platform::TVertexBuffer* ABuffer);
    static std::unique_ptr<Platform::TMemoryStream> GetSourceStream(const void* AData, std::int64_t ASize);

    // A zlib stream of the packed element, or of the raw bytes, positioned at 0.
    static std::unique_ptr<Platform::TMemoryStream> Compress(Platform::TVertexFormat AFormat,
                                                             const Platform::TVertexBuffer* ABuffer);
    static std::unique_ptr<Platform::TMemoryStream> Compress(const void* AData, std::int64_t ASize);

    // The inflated content of AStream from its start, positioned at 0. With AExpectedSize of 0 or
    // more exactly that many bytes must come out; otherwise the output is bounded by the most
    // deflate can expand its input (1032 to 1). A corrupt stream, one that ends early or one that
    // would inflate past its bound raises EFrameCompressionError; nothing is written past the
    // bound.
    static std::unique_ptr<Platform::TMemoryStream> Decompress(Platform::TStream& AStream,
                                                               std::int64_t AExpectedSize = -1);
};

} // namespace Vantrel
