// Pictures in memory: the bitmap with its CPU pixels (32-bit BGRA, premultiplication left to the
// caller), its codecs (read: PNG, JPEG, GIF, BMP and TIFF, recognised from the bytes, see
// Platform.Pictures; write: PNG, BMP, JPEG, TGA chosen by extension), and the process-wide canvas
// lock every scene-rendering bracket holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.Classes.h"
#include "platform/Platform.Streams.h"
#include "platform/Platform.SysUtils.h"

namespace Platform {

// The pixel formats bitmaps and textures know, in this order.
enum class TPixelFormat : std::uint8_t {
    None,
    RGB,
    RGBA,
    BGR,
    BGRA,
    RGBA16,
    BGR_565,
    BGRA4,
    BGR4,
    BGR5_A1,
    BGR5,
    BGR10_A2,
    RGB10_A2,
    L,
    LA,
    LA4,
    L16,
    A,
    R16F,
    RG16F,
    RGBA16F,
    R32F,
    RG32F,
    RGBA32F
};

// An integer rectangle: Left and Top inside, Right and Bottom just outside.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    static TRect Create(int ALeft, int ATop, int ARight, int ABottom) {
        return {ALeft, ATop, ARight, ABottom};
    }
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRect&) const = default;
};

// Bytes of one pixel of each format.
int PixelFormatBytes(TPixelFormat AFormat);

PLATFORM_DECLARE_EXCEPTION(EBitmapError, Exception);
// A picture that cannot be decoded or encoded: its message names the source and the reason.
PLATFORM_DECLARE_EXCEPTION(EBitmapCodecError, EBitmapError);

enum class TMapAccess : std::uint8_t { Read, Write, ReadWrite };

// A mapped view of a bitmap's pixels: rows top to bottom, Pitch bytes apart.
struct TBitmapData {
    int Width = 0;
    int Height = 0;
    int Pitch = 0;
    TPixelFormat PixelFormat = TPixelFormat::None;
    std::uint8_t* Data = nullptr;
    TMapAccess Access = TMapAccess::Read;

    std::uint8_t* GetScanline(int ARow) const { return Data + static_cast<std::ptrdiff_t>(ARow) * Pitch; }
    // 0xAARRGGBB of a BGRA pixel.
    std::uint32_t GetPixel(int AX, int AY) const;
    void SetPixel(int AX, int AY, std::uint32_t AColor);
};

class TBitmap : public TPersistent {
    PLATFORM_CLASS(TBitmap, TPersistent)
public:
    using TChangeEvent = TEvent<void(TBitmap* ASender)>;

    TBitmap() = default;
    TBitmap(int AWidth, int AHeight);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
    TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
    int BytesPerPixel() const { return 4; }
    int Pitch() const { return FWidth * 4; }
    float BitmapScale() const { return FBitmapScale; }
    void SetBitmapScale(float AScale) { FBitmapScale = AScale; }

    // Resizes; the pixels become transparent black. Negative sizes are refused; a size whose
    // pixels would not fit in memory raises EBitmapError.
    virtual void SetSize(int AWidth, int AHeight);
    // Resamples the picture to the new size (both sides at least 1); an empty bitmap just takes
    // the size.
    void Resize(int AWidth, int AHeight);
    // Fills every pixel with a 0xAARRGGBB colour.
    void Clear(std::uint32_t AColor);

    // Maps the pixels (false for an empty bitmap). Writing maps signal a change on Unmap.
    bool Map(TMapAccess AAccess, TBitmapData& AData);
    void Unmap(TBitmapData& AData);

    // Copies size, scale and pixels of another bitmap; nullptr empties this one; other sources
    // raise as for any persistent.
    void Assign(const TPersistent* ASource) override;

    void FlipVertical();
    void FlipHorizontal();

    // Decodes a picture; the format is recognised from the bytes, not from a name. A picture that
    // cannot be decoded (damaged, truncated, empty, beyond the pixel budget) raises
    // EBitmapCodecError and leaves the bitmap as it was.
    void LoadFromFile(const std::string& AFileName);
    void LoadFromMemory(const void* AData, std::size_t ASize, const std::string& ASourceName = "memory");
    // Reads the stream from its position to its end.
    void LoadFromStream(TStream& AStream);

    // Encodes by the file's extension (.png, .bmp, .jpg/.jpeg, .tga). The file is replaced only
    // when the new content is complete.
    void SaveToFile(const std::string& AFileName) const;
    // Encodes into bytes; AExtension as for SaveToFile (".png", "png", ...).
    std::vector<std::uint8_t> SaveToBytes(const std::string& AExtension) const;
    // Writes the encoded picture at the stream's position.
    void SaveToStream(TStream& AStream, const std::string& AExtension = ".png") const;

    const std::vector<std::uint8_t>& Bits() const { return FPixels; }

    TChangeEvent OnChange;

protected:
    virtual void DoChange();

private:
    int FWidth = 0;
    int FHeight = 0;
    float FBitmapScale = 1.0f;
    std::vector<std::uint8_t> FPixels;
    int FMapCount = 0;
};

// One named picture of an image list: bitmaps of one size (the first one is what the list
// draws from).
class TImageListSource {
public:
    TImageListSource(std::string AName, int AWidth, int AHeight)
        : FName(std::move(AName)), FWidth(AWidth), FHeight(AHeight) {}

    const std::string& Name() const { return FName; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int BitmapCount() const { return static_cast<int>(FBitmaps.size()); }
    // Raises EListError for an index out of range.
    TBitmap* Bitmaps(int AIndex) const;
    // A new empty bitmap owned by the source; its filler gives it pixels.
    TBitmap* AddBitmap();

private:
    std::string FName;
    int FWidth;
    int FHeight;
    std::vector<std::unique_ptr<TBitmap>> FBitmaps;
};

// A layer of a destination: the rectangle cut from the source of that name.
struct TImageListLayer {
    std::string Name;
    TRect SourceRect;
};

// An image list: named source pictures and the destinations drawn from them (one picture per
// destination, made from its first layer). Drawn pictures are cached until ClearCache.
class TImageList : public TPersistent {
    PLATFORM_CLASS(TImageList, TPersistent)
public:
    TImageList() = default;

    TImageListSource* AddSource(const std::string& AName, int AWidth, int AHeight);
    // The first source of that name (exact), or null.
    TImageListSource* FindSource(const std::string& AName) const;
    int SourceCount() const { return static_cast<int>(FSources.size()); }
    TImageListSource* Sources(int AIndex) const;

    // Appends a destination; its layers are filled by the caller.
    std::vector<TImageListLayer>& AddDestination();
    int Count() const { return static_cast<int>(FDestinations.size()); }
    const std::vector<TImageListLayer>& Destinations(int AIndex) const;

    // The picture of destination AIndex: its first layer's rectangle (clipped to the source)
    // cut from the first bitmap of the source it names. Null when there is no such
    // destination, layer, source or bitmap, or the cut is empty.
    const TBitmap* Bitmap(int AIndex);
    void ClearCache() { FCache.clear(); }
    int CachedCount() const { return static_cast<int>(FCache.size()); }

private:
    std::vector<std::unique_ptr<TImageListSource>> FSources;
    std::vector<std::vector<TImageListLayer>> FDestinations;
    std::vector<std::pair<int, std::unique_ptr<TBitmap>>> FCache;
};

// The canvas lock: one process-wide re-entrant lock that rendering brackets hold from their
// begin to their end, so 2D painting and 3D rendering never interleave.
class TCanvas {
public:
    static void Lock();
    static void Unlock();
    static std::recursive_mutex& LockObject();
};

} // namespace Platform
