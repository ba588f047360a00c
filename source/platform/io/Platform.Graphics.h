// Pictures in memory: the bitmap with its CPU pixels (32-bit BGRA, straight alpha), its codecs (read:
// PNG, JPEG, GIF, BMP and TIFF, recognised from the bytes, see Platform.Pictures; write: PNG, BMP,
// JPEG, TGA chosen by extension), the 2D canvas that draws into a bitmap (cairo underneath) and the
// process-wide canvas lock every scene-rendering bracket holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"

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

// Bytes of one pixel of a bitmap (BGRA).
constexpr int BGRA_BYTES = 4;

// The largest picture a bitmap holds: 32768 pixels a side, and no more than 1 GiB of pixels.
constexpr int MaxBitmapSide = 32768;
constexpr std::size_t MaxBitmapBytes = std::size_t(1) << 30;

// An allocator whose growing leaves new elements uninitialised: pixel memory that a decoder or a
// resampler writes in full next is not cleared first. Explicit values (assign(n, 0)) still set.
template <class T> struct TUninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = TUninitialisedAllocator<U>; };
    TUninitialisedAllocator() noexcept = default;
    template <class U> TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept {}
    template <class U> void construct(U* APlace) noexcept { ::new (static_cast<void*>(APlace)) U; }
    template <class U, class... A> void construct(U* APlace, A&&... AArgs) {
        ::new (static_cast<void*>(APlace)) U(std::forward<A>(AArgs)...);
    }
};

// A bitmap's pixel bytes.
using TPixelBytes = std::vector<std::uint8_t, TUninitialisedAllocator<std::uint8_t>>;
// RGBA <-> BGRA in place over ACount pixels: the same swap both ways.
void SwapRedBlue(std::uint8_t* APixels, std::size_t ACount);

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
    // What both cover (empty when nothing).
    TRect Intersect(const TRect& B) const {
        return {std::max(Left, B.Left), std::max(Top, B.Top), std::min(Right, B.Right),
                std::min(Bottom, B.Bottom)};
    }
    // The smallest rectangle holding both; an empty one adds nothing.
    TRect Union(const TRect& B) const {
        if (B.IsEmpty())
            return *this;
        if (IsEmpty())
            return B;
        return {std::min(Left, B.Left), std::min(Top, B.Top), std::max(Right, B.Right),
                std::max(Bottom, B.Bottom)};
    }
    // B lies inside (an empty B does).
    bool Contains(const TRect& B) const {
        return B.IsEmpty() || (B.Left >= Left && B.Top >= Top && B.Right <= Right && B.Bottom <= Bottom);
    }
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

class TCanvas;
class TFiler;

class TBitmap : public TPersistent {
    PLATFORM_CLASS(TBitmap, TPersistent)
public:
    using TChangeEvent = TEvent<void(TBitmap* ASender)>;

    TBitmap();
    TBitmap(int AWidth, int AHeight);
    ~TBitmap() override;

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
    // EBitmapCodecError and leaves the bitmap as it was. The decoder writes straight into the
    // pixel memory the bitmap then holds; a bitmap reloaded with a picture of its size reuses the
    // memory of the load before last (see FSpare).
    // AMaxBytes lowers the budget for this one picture (the share a caller has left of its own).
    void LoadFromFile(const std::string& AFileName);
    void LoadFromMemory(const void* AData, std::size_t ASize, const std::string& ASourceName = "memory",
                        std::size_t AMaxBytes = MaxBitmapBytes);
    // Reads the stream from its position to its end.
    void LoadFromStream(TStream& AStream, std::size_t AMaxBytes = MaxBitmapBytes);

    // Encodes by the file's extension (.png, .bmp, .jpg/.jpeg, .tga). The file is replaced only
    // when the new content is complete.
    void SaveToFile(const std::string& AFileName) const;
    // Encodes into bytes; AExtension as for SaveToFile (".png", "png", ...).
    std::vector<std::uint8_t> SaveToBytes(const std::string& AExtension) const;
    // Writes the encoded picture at the stream's position.
    void SaveToStream(TStream& AStream, const std::string& AExtension = ".png") const;

    const TPixelBytes& Bits() const { return FPixels; }

    // The canvas that draws into this bitmap, made on first use and owned by the bitmap. What it
    // draws reaches the pixels at its EndScene.
    TCanvas* Canvas();
    bool HasCanvas() const { return FCanvas != nullptr; }
    // Changes with every change of the pixels or the size; never the same for two different
    // states of any two bitmaps of the process, so caches can key on it.
    std::uint64_t ChangeStamp() const { return FChangeStamp; }

    TChangeEvent OnChange;

protected:
    virtual void DoChange();

private:
    friend class TCanvas;
    void Changed();

    int FWidth = 0;
    int FHeight = 0;
    float FBitmapScale = 1.0f;
    TPixelBytes FPixels;
    // The memory of the pixels a load replaced when the new picture had the same size: the next
    // load of that size decodes into it, so a caller that reloads a bitmap pays for no fresh pages.
    // Anything else that changes the size or the pixels' memory drops it.
    TPixelBytes FSpare;
    int FMapCount = 0;
    std::uint64_t FChangeStamp = 0;
    std::unique_ptr<TCanvas> FCanvas;
};

// Reads a picture stored in a form into ABitmap. When AFiler is the form's reader, every picture
// that one read decodes shares one budget of MaxBitmapBytes: a form of many large pictures is
// refused at the picture that would pass it, before that one is decoded.
void LoadFormPicture(TBitmap& ABitmap, TStream& AStream, TFiler* AFiler);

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

// Colour and kind of what fills shapes and text.
enum class TBrushKind : std::uint8_t { None, Solid };
struct TBrush {
    TBrushKind Kind = TBrushKind::Solid;
    TAlphaColor Color = TAlphaColors::Black;
};

enum class TStrokeDash : std::uint8_t { Solid, Dash, Dot, DashDot };
struct TStrokeBrush {
    TBrushKind Kind = TBrushKind::Solid;
    TAlphaColor Color = TAlphaColors::Black;
    float Thickness = 1.0f;
    TStrokeDash Dash = TStrokeDash::Solid;
};

enum class TFontStyle : std::uint8_t { fsBold, fsItalic };
using TFontStyles = TSet<TFontStyle>;
struct TFont {
    std::string Family = "DejaVu Sans";
    float Size = 12.0f;
    TFontStyles Style;
    bool operator==(const TFont&) const = default;
};

enum class TTextAlign : std::uint8_t { Center, Leading, Trailing };
enum class TFillTextFlag : std::uint8_t { RightToLeft };
using TFillTextFlags = TSet<TFillTextFlag>;

enum class TCorner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };
using TCorners = TSet<TCorner>;
inline constexpr TCorners AllCorners{TCorner::TopLeft, TCorner::TopRight, TCorner::BottomLeft,
                                     TCorner::BottomRight};

PLATFORM_ENUM_NAMES(TTextAlign, "Center", "Leading", "Trailing")

// A picture that lives in a GL texture (a 3D view's finished frame). A canvas whose bitmap is
// shown through the GPU hands such pictures to its host instead of painting their pixels (see
// TCanvasGpuHost); the host draws the texture each time it shows the bitmap, so a new frame of
// the picture reaches the screen without the 2D paint and without passing through memory.
class TGpuPicture {
public:
    TGpuPicture();
    virtual ~TGpuPicture();
    TGpuPicture(const TGpuPicture&) = delete;
    TGpuPicture& operator=(const TGpuPicture&) = delete;

    // Never the same for two pictures of the process, also when one takes a freed one's address.
    std::uint64_t Serial() const { return FSerial; }
    // The GL texture that holds the picture now (0: none yet) and its size in pixels. Its rows run
    // bottom to top, as GL draws them; its pixels are straight BGRA.
    virtual unsigned GpuTexture(int& AWidth, int& AHeight) = 0;
    // APicture when it is still the picture that had ASerial; null once it is gone.
    static TGpuPicture* Live(TGpuPicture* APicture, std::uint64_t ASerial);
    // For a picture whose new frames come by a clock of its own: the clock's interval in
    // milliseconds while it runs, and 0 when its frames come only with paints. A window holds a
    // change of its other content for the picture's next frame while its clock runs, so that the
    // two are shown together.
    virtual int FrameClockMs() const { return 0; }

private:
    std::uint64_t FSerial;
};

// What a canvas that is shown through the GPU hands its GPU pictures to.
class TCanvasGpuHost {
public:
    virtual ~TCanvasGpuHost() = default;
    // APicture stands at ADst (drawing coordinates, under the canvas's current matrix and clip)
    // with AOpacity: the host remembers it and clears its place in the canvas, so that what is
    // painted after it lands above it.
    virtual void PlacePicture(TCanvas& ACanvas, TGpuPicture& APicture, const TRectF& ADst,
                              float AOpacity) = 0;
};

// The 2D canvas of a bitmap. Drawing happens between BeginScene and EndScene (brackets nest; the
// outermost EndScene hands the pixels to the bitmap). Underneath is a cairo image surface, whose
// pixels are premultiplied: they are converted from and to the bitmap's straight alpha only at
// the bracket's ends, and only when the bitmap changed meanwhile. Coordinates are pixels of the
// bitmap, transformed by the current matrix (translation and scale).
//
// The static members are the canvas lock: one process-wide re-entrant lock that rendering
// brackets hold from their begin to their end, so 2D painting and 3D rendering never interleave.
class TCanvas {
public:
    explicit TCanvas(TBitmap* ABitmap);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    static void Lock();
    static void Unlock();
    static std::recursive_mutex& LockObject();

    // The largest side a bitmap may have for drawing into (screenshots fit into it). Settable so
    // tests can reach the limit with small pictures.
    static int MaxBitmapSize();
    static void SetMaxBitmapSize(int AValue);

    TBitmap* Bitmap() const { return FBitmap; }
    int Width() const;
    int Height() const;

    // False for an empty bitmap (nothing to draw into); the bracket is then not open. An outermost
    // bracket given APart (bitmap pixels) changes only that part: every drawing is clipped to it
    // (Clear too), and only it is handed to the bitmap. A nested bracket's part is ignored.
    bool BeginScene(const TRect* APart = nullptr);
    void EndScene();
    int BeginSceneCount() const { return FBeginSceneCount; }
    // Hands what was drawn so far to the bitmap without closing the bracket.
    void Flush();

    TBrush Fill;
    TStrokeBrush Stroke;
    TFont Font;

    // Transform from drawing coordinates to bitmap pixels: translation then scale per axis.
    void SetMatrix(float AScaleX, float AScaleY, float AOffsetX, float AOffsetY);
    // Any affine transform (row vectors: drawing point * AMatrix = pixel).
    void SetMatrix(const TMatrix& AMatrix);
    // Saves matrix and clip; RestoreState puts them back. They pair like the scene bracket.
    void SaveState();
    void RestoreState();
    // Narrows drawing to ARect (in drawing coordinates) until the state is restored.
    void IntersectClipRect(const TRectF& ARect);
    // Takes ARect (drawing coordinates) out of what may be drawn until the state is restored.
    void ExcludeClipRect(const TRectF& ARect);

    // Every pixel becomes AColor (0xAARRGGBB, straight), clip and matrix ignored (but not the
    // scene's part).
    void Clear(TAlphaColor AColor);
    // Sets the pixels under ARect to AColor, without blending.
    void ClearRect(const TRectF& ARect, TAlphaColor AColor);

    void FillRect(const TRectF& ARect, float AXRadius, float AYRadius, TCorners ACorners, float AOpacity);
    void FillRect(const TRectF& ARect, float AOpacity) { FillRect(ARect, 0, 0, AllCorners, AOpacity); }
    void DrawRect(const TRectF& ARect, float AXRadius, float AYRadius, TCorners ACorners, float AOpacity);
    void DrawRect(const TRectF& ARect, float AOpacity) { DrawRect(ARect, 0, 0, AllCorners, AOpacity); }
    // A dashed outline in AColor with the stroke's thickness; the stroke itself is not changed.
    void DrawDashRect(const TRectF& ARect, float AXRadius, float AYRadius, TCorners ACorners, float AOpacity,
                      TAlphaColor AColor);
    void DrawLine(const TPointF& AFrom, const TPointF& ATo, float AOpacity);
    void FillEllipse(const TRectF& ARect, float AOpacity);
    void DrawEllipse(const TRectF& ARect, float AOpacity);

    // The host of the GPU pictures painted into this canvas (null: pictures are painted as pixels).
    TCanvasGpuHost* GpuHost() const { return FGpuHost; }
    void SetGpuHost(TCanvasGpuHost* AHost) { FGpuHost = AHost; }
    // The current transform from drawing coordinates to bitmap pixels, and the bounds of the
    // current clip in bitmap pixels.
    TMatrix DeviceMatrix() const;
    TRectF DeviceClipBounds() const;

    // The box in bitmap pixels around what the drawing calls since the last take reached, within
    // the bitmap but not narrowed by the clip: what a control's painting would change if nothing
    // clipped it. Taking it starts the next box empty; adding puts a taken box back (nested takes).
    TRect TakeDrawnBounds() { return std::exchange(FDrawn, TRect{}); }
    void AddDrawnBounds(const TRect& ABounds) { FDrawn = FDrawn.Union(ABounds); }

    // Draws the part ASrc of ABitmap (its pixels) into ADst, scaled. AHighSpeed samples the nearest
    // pixel; otherwise bilinear. A bitmap drawn into its own canvas is refused.
    void DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrc, const TRectF& ADst, float AOpacity,
                    bool AHighSpeed = false);

    // Text inside ARect with the fill colour and the font: lines break at line feeds and, with
    // AWordWrap, between words that would pass the right edge; the block is aligned horizontally
    // per line and vertically as a whole, and clipped to ARect.
    void FillText(const TRectF& ARect, const std::string& AText, bool AWordWrap, float AOpacity,
                  TFillTextFlags AFlags, TTextAlign ATextAlign, TTextAlign AVTextAlign = TTextAlign::Center);
    float TextWidth(const std::string& AText);
    float TextHeight(const std::string& AText);

private:
    struct TState;
    void RequireScene(const char* AOperation) const;
    void SyncFromBitmap();
    void SyncToBitmap();
    void ClipToPart();
    void SetSourceColor(TAlphaColor AColor, float AOpacity);
    void RectPath(const TRectF& ARect, float AXRadius, float AYRadius, TCorners ACorners);
    void ApplyStroke(const TStrokeBrush& AStroke);
    void SelectFont();
    // Adds the box (x1, y1)-(x2, y2) in drawing coordinates, and the current path's box grown by
    // AGrow on each side, to the drawn bounds.
    void NoteDrawn(double AX1, double AY1, double AX2, double AY2);
    void NotePathDrawn(double AGrow);

    TBitmap* FBitmap;
    TCanvasGpuHost* FGpuHost = nullptr;
    int FBeginSceneCount = 0;
    // What the open bracket may change (the whole bitmap when it was given no part).
    TRect FPart;
    TRect FDrawn;
    std::unique_ptr<TState> FState;
};

} // namespace Platform
