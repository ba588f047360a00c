// Picture decoding for bitmaps: PNG, JPEG, GIF, BMP and TIFF, recognised from the bytes. Pictures
// come from users' files and packages, so every decoder treats its input as hostile: the declared
// size is checked against the bitmap's pixel budget, and against what the data present could make
// at the format's best rate, before anything is decoded; the libraries' own working memory is
// bounded, and a picture whose data ends early is an error rather than a picture with rows made up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/io/Platform.Graphics.h"

namespace Platform {

// Bytes of a BGRA bitmap of that size. Raises EBitmapError for a negative size or one beyond the
// budget; 0 x N is an empty bitmap, not an error.
std::size_t BitmapByteSize(int AWidth, int AHeight);

enum class TPictureKind : std::uint8_t { Unknown, Png, Jpeg, Gif, Bmp, Tiff };

// The kind the leading bytes announce; Unknown when none matches.
TPictureKind DetectPictureKind(const void* AData, std::size_t ASize);

// Pixels as 32-bit BGRA, rows top to bottom, not premultiplied.
struct TDecodedPicture {
    int Width = 0;
    int Height = 0;
    TPixelBytes Pixels;
};

// Decodes the first image of a picture. A picture that is damaged, truncated, empty, larger than
// the budget or of an unknown kind raises EBitmapCodecError "cannot decode picture from
// <ASourceName>: <reason>". The pixels are decoded into ARecycled's memory when it holds exactly
// the picture's bytes (a caller that decodes pictures of one size again and again), else into new
// memory; either way nothing is cleared before the decoder writes it. AMaxBytes (at most
// MaxBitmapBytes) is this picture's budget: a picture beyond it is refused before it is decoded.
TDecodedPicture DecodePicture(const void* AData, std::size_t ASize, const std::string& ASourceName,
                              TPixelBytes ARecycled = {}, std::size_t AMaxBytes = MaxBitmapBytes);

} // namespace Platform
