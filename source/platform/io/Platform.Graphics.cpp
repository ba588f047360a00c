/*
 * Keeps pictures as straight-alpha BGRA bytes and draws on them through cairo, which works with
 * premultiplied pixels. A scene joins the two: BeginScene copies the bitmap into a cairo surface,
 * drawing calls work on that surface, and Flush or the outermost EndScene converts the scene's
 * part back and reports a change. Change stamps let a canvas tell whether its copy of a bitmap is
 * still current, so unchanged pixels are not converted again. Drawing outside a scene throws,
 * while text can be measured at any time. Image lists cut their pictures from source bitmaps on
 * demand and keep the results.
 */
#include "platform/io/Platform.Graphics.h"

#include "platform/io/Platform.Pictures.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"

#include <cairo.h>
#include <stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Platform {

// Works in place on four-byte pixels and leaves bytes 1 and 3 alone, so calling it twice restores
// the input. ACount is in pixels, not bytes.
void SwapRedBlue(std::uint8_t* APixels, std::size_t ACount) {
    for (std::size_t i = 0; i < ACount; ++i)
        std::swap(APixels[i * 4], APixels[i * 4 + 2]);
}

namespace {

// Directories are cut off first so that a dot in a folder name is not taken for the extension:
// "v1.2/Photo.PNG" becomes "Photo.PNG" and then "png". A name without a dot comes back whole, in
// lower case.
std::string LowerExtension(const std::string& AName) {
    std::string ext = AName;
    const auto slash = ext.find_last_of("/\\");
    if (slash != std::string::npos)
        ext.erase(0, slash + 1);
    const auto dot = ext.find_last_of('.');
    ext = dot == std::string::npos ? ext : ext.substr(dot + 1);
    return LowerCase(ext);
}

// Write callback for the stb encoders. They may deliver a picture in several pieces, so each call
// appends to the vector passed as AContext instead of replacing its contents.
void AppendBytes(void* AContext, void* AData, int ASize) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(AContext);
    const auto* bytes = static_cast<const std::uint8_t*>(AData);
    out->insert(out->end(), bytes, bytes + ASize);
}

} // namespace

int PixelFormatBytes(TPixelFormat AFormat) {
    // Indexed by the numeric value of the format, so the entries must stay in the order of the
    // TPixelFormat enumerators.
    static constexpr int bytes[] = {0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4, 4, 1, 2, 1, 2, 1, 2, 4, 8, 4, 8, 16};
    const auto index = static_cast<std::size_t>(AFormat);
    // A value past the end of the table gives 0. A negative one does too, because the cast to
    // size_t turns it into a huge index.
    return index < std::size(bytes) ? bytes[index] : 0;
}

// Copies the four bytes as they lie in memory, which on a little-endian machine reads BGRA as
// 0xAARRGGBB. memcpy keeps this valid for any alignment of the row. AX is not checked here, so the
// caller must keep it within the row.
std::uint32_t TBitmapData::GetPixel(int AX, int AY) const {
    std::uint32_t value;
    std::memcpy(&value, GetScanline(AY) + AX * BGRA_BYTES, sizeof value);
    return value;
}

void TBitmapData::SetPixel(int AX, int AY, std::uint32_t AColor) {
    std::memcpy(GetScanline(AY) + AX * BGRA_BYTES, &AColor, sizeof AColor);
}

PLATFORM_IMPLEMENT_CLASS(TBitmap, "Platform.Graphics") {}

namespace {
// One counter serves all bitmaps, so a stamp identifies both a bitmap and a state of its contents;
// DrawBitmap relies on this to recognise its cached source by stamp alone. The first value handed
// out is 1, which leaves 0 free to mean "nothing copied yet". The counter is atomic because
// bitmaps may be changed on several threads.
std::uint64_t NextChangeStamp() {
    static std::atomic<std::uint64_t> stamp{0};
    return ++stamp;
}
} // namespace

TBitmap::TBitmap() : FChangeStamp(NextChangeStamp()) {}

TBitmap::TBitmap(int AWidth, int AHeight) : TBitmap() {
    SetSize(AWidth, AHeight);
}

TBitmap::~TBitmap() = default;

// The canvas is made on first use and belongs to the bitmap. It holds a plain pointer back, so it
// must not be used after the bitmap is gone.
TCanvas* TBitmap::Canvas() {
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>(this);
    return FCanvas.get();
}

// Must follow every edit of the pixels or the size: without a new stamp a canvas would go on using
// its old premultiplied copy. The stamp is renewed before the event fires, so a handler that draws
// this bitmap already sees it as changed.
void TBitmap::Changed() {
    FChangeStamp = NextChangeStamp();
    DoChange();
}

// Changing the size discards the picture and leaves all bytes zero, that is, fully transparent.
// Asking for the current size does nothing: the pixels stay and no change is reported. Resize is
// the method that keeps the picture.
void TBitmap::SetSize(int AWidth, int AHeight) {
    const std::size_t bytes = BitmapByteSize(AWidth, AHeight);
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    FPixels.assign(bytes, 0);
    // The spare buffer is kept for decoding pictures of the current byte size, so it is dropped
    // when the size changes.
    FSpare = {};
    FWidth = AWidth;
    FHeight = AHeight;
    Changed();
}

// Resamples the existing picture to the new size. An empty bitmap has nothing to resample and just
// gets a zeroed buffer through SetSize.
void TBitmap::Resize(int AWidth, int AHeight) {
    if (AWidth < 1 || AHeight < 1)
        throw EBitmapError("bitmap size must be at least 1 x 1");
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    if (IsEmpty()) {
        SetSize(AWidth, AHeight);
        return;
    }
    // The result goes into a separate buffer and replaces FPixels only after resampling has
    // succeeded, so a failure leaves the old picture and size in place. The zero strides in the
    // call mean tightly packed rows.
    TPixelBytes pixels(BitmapByteSize(AWidth, AHeight));
    // Alpha channel 3 of BGRA: colours are weighted by coverage so transparent texels do not bleed.
    if (!stbir_resize_uint8_srgb(FPixels.data(), FWidth, FHeight, 0, pixels.data(), AWidth, AHeight, 0, 4, 3,
                                 0))
        throw EBitmapError("bitmap resampling failed");
    FPixels = std::move(pixels);
    FSpare = {};
    FWidth = AWidth;
    FHeight = AHeight;
    Changed();
}

// AColor is stored in memory order, as in SetPixel, with no blending. On an empty bitmap the loop
// does nothing, but the change is still reported.
void TBitmap::Clear(std::uint32_t AColor) {
    for (std::size_t i = 0; i < FPixels.size(); i += BGRA_BYTES)
        std::memcpy(FPixels.data() + i, &AColor, sizeof AColor);
    Changed();
}

// Gives direct access to the pixel buffer without copying, so AData.Data becomes invalid as soon
// as something replaces the buffer, for example SetSize or a load. When the bitmap is empty the
// result is false and AData is left untouched. Each successful call needs an Unmap, since that is
// what reports written pixels.
bool TBitmap::Map(TMapAccess AAccess, TBitmapData& AData) {
    if (IsEmpty())
        return false;
    AData.Width = FWidth;
    AData.Height = FHeight;
    AData.Pitch = Pitch();
    AData.PixelFormat = PixelFormat();
    AData.Data = FPixels.data();
    AData.Access = AAccess;
    ++FMapCount;
    return true;
}

void TBitmap::Unmap(TBitmapData& AData) {
    if (!AData.Data)
        return;
    // Read before AData is reset on the next line, which would lose the access mode. Read-only
    // access keeps the old stamp, so canvases need not convert the bitmap again.
    const bool wrote = AData.Access != TMapAccess::Read;
    // Clearing Data turns a second Unmap with the same record into a no-op, so the map count
    // cannot drop twice.
    AData = TBitmapData{};
    if (FMapCount > 0)
        --FMapCount;
    if (wrote)
        Changed();
}

// Null empties the bitmap and another bitmap is copied pixel by pixel, scale included. Any other
// class is passed on to TPersistent::Assign. OnChange is not taken over from the source; this
// bitmap's own handler is called.
void TBitmap::Assign(const TPersistent* ASource) {
    if (ASource == this)
        return;
    if (!ASource) {
        FPixels.clear();
        FSpare = {};
        FWidth = FHeight = 0;
        Changed();
        return;
    }
    const auto* source = dynamic_cast<const TBitmap*>(ASource);
    if (!source) {
        TPersistent::Assign(ASource);
        return;
    }
    FPixels = source->FPixels;
    FSpare = {};
    FWidth = source->FWidth;
    FHeight = source->FHeight;
    FBitmapScale = source->FBitmapScale;
    Changed();
}

// Swaps rows from both ends towards the middle. With five rows, 0 trades with 4 and 1 with 3,
// while row 2 stays.
void TBitmap::FlipVertical() {
    const std::size_t pitch = static_cast<std::size_t>(Pitch());
    for (int top = 0, bottom = FHeight - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(FPixels.begin() + static_cast<std::ptrdiff_t>(top * pitch),
                         FPixels.begin() + static_cast<std::ptrdiff_t>((top + 1) * pitch),
                         FPixels.begin() + static_cast<std::ptrdiff_t>(bottom * pitch));
    Changed();
}

void TBitmap::FlipHorizontal() {
    auto* pixels = reinterpret_cast<std::uint8_t*>(FPixels.data());
    for (int y = 0; y < FHeight; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(Pitch());
        // Whole pixels are swapped, not single bytes, so the channel order within each pixel is
        // kept. The middle column of an odd width stays where it is.
        for (int left = 0, right = FWidth - 1; left < right; ++left, --right)
            std::swap_ranges(row + left * BGRA_BYTES, row + (left + 1) * BGRA_BYTES,
                             row + right * BGRA_BYTES);
    }
    Changed();
}

void TBitmap::LoadFromFile(const std::string& AFileName) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(AFileName);
    LoadFromMemory(bytes.data(), bytes.size(), AFileName);
}

// Decodes first and touches the current picture afterwards, so an exception from the decoder
// leaves pixels and size as they were. The spare buffer is handed to the decoder for its output.
void TBitmap::LoadFromMemory(const void* AData, std::size_t ASize, const std::string& ASourceName,
                             std::size_t AMaxBytes) {
    TDecodedPicture picture = DecodePicture(AData, ASize, ASourceName, std::move(FSpare), AMaxBytes);
    // A moved-from buffer has no promised contents, so it is set to empty before it may be filled
    // again.
    FSpare = {};
    // When the new picture has the same byte size, the old buffer becomes the spare for the next
    // decode. Loading a run of equally sized pictures thus alternates between two buffers.
    if (picture.Pixels.size() == FPixels.size())
        FSpare = std::move(FPixels);
    FPixels = std::move(picture.Pixels);
    FWidth = picture.Width;
    FHeight = picture.Height;
    Changed();
}

void TBitmap::LoadFromStream(TStream& AStream, std::size_t AMaxBytes) {
    const std::vector<std::uint8_t> bytes = AStream.ReadToEnd();
    LoadFromMemory(bytes.data(), bytes.size(), "stream", AMaxBytes);
}

// Pictures loaded through one reader share a single budget of MaxBitmapBytes. If the budget were
// 100 and earlier pictures had used 70, this one could take 30. Any filer other than a TReader
// keeps no tally, so the stream is loaded with the default limit.
void LoadFormPicture(TBitmap& ABitmap, TStream& AStream, TFiler* AFiler) {
    auto* reader = dynamic_cast<TReader*>(AFiler);
    if (!reader)
        return ABitmap.LoadFromStream(AStream);
    // Capped so that the unsigned subtraction below cannot wrap: with 120 spent of 100, the
    // remainder is 0 and not a huge number.
    const std::size_t spent = std::min(reader->PictureBytes(), MaxBitmapBytes);
    ABitmap.LoadFromStream(AStream, MaxBitmapBytes - spent);
    // Charged with the decoded size, not the encoded size in the stream, and only once loading has
    // succeeded.
    reader->AddPictureBytes(ABitmap.Bits().size());
}

void TBitmap::SaveToStream(TStream& AStream, const std::string& AExtension) const {
    const std::vector<std::uint8_t> bytes = SaveToBytes(AExtension);
    AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Accepts a bare extension, an extension with its dot or a whole file name; SaveToFile passes the
// file name. An empty bitmap, an unknown extension or a failing encoder raises EBitmapCodecError,
// so a returned buffer is never empty.
std::vector<std::uint8_t> TBitmap::SaveToBytes(const std::string& AExtension) const {
    if (IsEmpty())
        throw EBitmapCodecError("cannot encode an empty bitmap");
    // The stb encoders expect red first, so the channels are swapped in a copy and the bitmap
    // itself stays unchanged.
    std::vector<std::uint8_t> rgba(FPixels.begin(), FPixels.end());
    SwapRedBlue(rgba.data(), rgba.size() / BGRA_BYTES);
    std::vector<std::uint8_t> out;
    // A bare "png" gets a dot in front so that LowerExtension handles both forms alike.
    const std::string ext =
        LowerExtension(AExtension.find('.') == std::string::npos ? "." + AExtension : AExtension);
    int ok = 0;
    if (ext == "png")
        ok = stbi_write_png_to_func(AppendBytes, &out, FWidth, FHeight, BGRA_BYTES, rgba.data(), Pitch());
    else if (ext == "bmp")
        ok = stbi_write_bmp_to_func(AppendBytes, &out, FWidth, FHeight, BGRA_BYTES, rgba.data());
    else if (ext == "jpg" || ext == "jpeg")
        ok = stbi_write_jpg_to_func(AppendBytes, &out, FWidth, FHeight, BGRA_BYTES, rgba.data(), 90);
    else if (ext == "tga")
        ok = stbi_write_tga_to_func(AppendBytes, &out, FWidth, FHeight, BGRA_BYTES, rgba.data());
    else
        throw EBitmapCodecError("no picture encoder for \"" + AExtension + "\"");
    if (!ok || out.empty())
        throw EBitmapCodecError("cannot encode picture as " + ext);
    return out;
}

// Encoding finishes before the file is touched, so an unsupported extension or an encoder failure
// leaves an existing file as it was.
void TBitmap::SaveToFile(const std::string& AFileName) const {
    const std::vector<std::uint8_t> bytes = SaveToBytes(AFileName);
    WriteFileAtomically(AFileName, bytes.data(), bytes.size());
}

void TBitmap::DoChange() {
    if (OnChange)
        OnChange(this);
}

TBitmap* TImageListSource::Bitmaps(int AIndex) const {
    if (AIndex < 0 || AIndex >= BitmapCount())
        RaiseListIndexError(AIndex);
    return FBitmaps[static_cast<std::size_t>(AIndex)].get();
}

// Adds an empty bitmap for the caller to size or load. The list owns it, and the returned pointer
// stays valid while the list grows because the bitmap itself is not moved.
TBitmap* TImageListSource::AddBitmap() {
    FBitmaps.push_back(std::make_unique<TBitmap>());
    return FBitmaps.back().get();
}

PLATFORM_IMPLEMENT_CLASS(TImageList, "Platform.Graphics") {}

TImageListSource* TImageList::AddSource(const std::string& AName, int AWidth, int AHeight) {
    FSources.push_back(std::make_unique<TImageListSource>(AName, AWidth, AHeight));
    return FSources.back().get();
}

// The comparison is exact, including letter case. If several sources share a name, the one added
// first is found.
TImageListSource* TImageList::FindSource(const std::string& AName) const {
    for (const auto& source : FSources)
        if (source->Name() == AName)
            return source.get();
    return nullptr;
}

TImageListSource* TImageList::Sources(int AIndex) const {
    if (AIndex < 0 || AIndex >= SourceCount())
        RaiseListIndexError(AIndex);
    return FSources[static_cast<std::size_t>(AIndex)].get();
}

std::vector<TImageListLayer>& TImageList::AddDestination() {
    return FDestinations.emplace_back();
}

const std::vector<TImageListLayer>& TImageList::Destinations(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FDestinations[static_cast<std::size_t>(AIndex)];
}

// Gives the picture for a destination, cut from the first bitmap of the source that its first
// layer names; further layers and bitmaps are not used. The list keeps ownership. Null means a bad
// index, a destination without layers, an unknown or empty source, or a cut outside the source.
// These failures are not cached, so a later call tries again.
const TBitmap* TImageList::Bitmap(int AIndex) {
    // A hit depends on the index alone. A picture already made is returned without looking at its
    // layer or source again.
    for (const auto& [index, picture] : FCache)
        if (index == AIndex)
            return picture.get();
    if (AIndex < 0 || AIndex >= Count() || FDestinations[static_cast<std::size_t>(AIndex)].empty())
        return nullptr;
    const TImageListLayer& layer = FDestinations[static_cast<std::size_t>(AIndex)].front();
    const TImageListSource* source = FindSource(layer.Name);
    if (!source || source->BitmapCount() == 0)
        return nullptr;
    const TBitmap* from = source->Bitmaps(0);
    // Limits the cut to pixels that exist, so the row copies below stay inside the source. A layer
    // asking for 0..40 of a bitmap 32 wide gets 0..32.
    const TRect cut = TRect::Create(std::max(layer.SourceRect.Left, 0), std::max(layer.SourceRect.Top, 0),
                                    std::min(layer.SourceRect.Right, from->Width()),
                                    std::min(layer.SourceRect.Bottom, from->Height()));
    if (cut.IsEmpty())
        return nullptr;
    auto picture = std::make_unique<TBitmap>(cut.Width(), cut.Height());
    const TPixelBytes& pixels = from->Bits();
    TBitmapData data;
    picture->Map(TMapAccess::Write, data);
    // Copies one row at a time because the cut is usually narrower than the source. With Top 2,
    // Left 3 and a pitch of 128 bytes, row 1 starts at byte 3 * 128 + 3 * 4 = 396.
    for (int row = 0; row < cut.Height(); ++row)
        std::memcpy(data.GetScanline(row),
                    pixels.data() + static_cast<std::size_t>(cut.Top + row) * from->Pitch() +
                        static_cast<std::size_t>(cut.Left) * BGRA_BYTES,
                    static_cast<std::size_t>(cut.Width()) * BGRA_BYTES);
    picture->Unmap(data);
    FCache.emplace_back(AIndex, std::move(picture));
    return FCache.back().second.get();
}

// One lock is shared by all canvases, not one per canvas. It is recursive, so a thread that holds
// it may lock again, with one Unlock for each Lock. The drawing methods do not take it; that is
// left to the caller.
std::recursive_mutex& TCanvas::LockObject() {
    static std::recursive_mutex lock;
    return lock;
}

void TCanvas::Lock() {
    LockObject().lock();
}

void TCanvas::Unlock() {
    LockObject().unlock();
}

namespace {

std::atomic<int> GMaxBitmapSize{8192};

struct TSurfaceDeleter {
    void operator()(cairo_surface_t* ASurface) const { cairo_surface_destroy(ASurface); }
};
struct TContextDeleter {
    void operator()(cairo_t* AContext) const { cairo_destroy(AContext); }
};
using TSurfacePtr = std::unique_ptr<cairo_surface_t, TSurfaceDeleter>;
using TCairoPtr = std::unique_ptr<cairo_t, TContextDeleter>;

// Straight BGRA rows into a premultiplied cairo surface of the same size.
void PremultiplyInto(const std::uint8_t* ASource, int AWidth, int AHeight, cairo_surface_t* ASurface) {
    // Cairo must finish pending drawing before its pixels are accessed directly, and must be told
    // through cairo_surface_mark_dirty afterwards that they have changed.
    cairo_surface_flush(ASurface);
    std::uint8_t* dest = cairo_image_surface_get_data(ASurface);
    // Cairo chooses the row length of its surface, so the destination advances by the stride while
    // the source rows are packed at four bytes per pixel.
    const int stride = cairo_image_surface_get_stride(ASurface);
    for (int y = 0; y < AHeight; ++y) {
        const std::uint8_t* src = ASource + static_cast<std::size_t>(y) * AWidth * 4;
        std::uint8_t* row = dest + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < AWidth; ++x, src += 4, row += 4) {
            const unsigned a = src[3];
            // Opaque pixels are the same in both forms, so they are copied as they are and survive
            // the round trip exactly.
            if (a == 255) {
                std::memcpy(row, src, 4);
            } else {
                // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 +
                // 127) / 255 = 100.
                row[0] = static_cast<std::uint8_t>((src[0] * a + 127) / 255);
                row[1] = static_cast<std::uint8_t>((src[1] * a + 127) / 255);
                row[2] = static_cast<std::uint8_t>((src[2] * a + 127) / 255);
                row[3] = static_cast<std::uint8_t>(a);
            }
        }
    }
    cairo_surface_mark_dirty(ASurface);
}

// The part ARect of a premultiplied cairo surface into the same part of straight BGRA rows AWidth
// pixels wide.
void UnpremultiplyInto(cairo_surface_t* ASurface, int AWidth, const TRect& ARect, std::uint8_t* ADest) {
    cairo_surface_flush(ASurface);
    const std::uint8_t* source = cairo_image_surface_get_data(ASurface);
    const int stride = cairo_image_surface_get_stride(ASurface);
    // ARect must lie within both the surface and the destination, as nothing is clamped here.
    // Pixels outside it keep their values.
    for (int y = ARect.Top; y < ARect.Bottom; ++y) {
        const std::uint8_t* src = source + static_cast<std::ptrdiff_t>(y) * stride + ARect.Left * 4;
        std::uint8_t* row = ADest + (static_cast<std::size_t>(y) * AWidth + ARect.Left) * 4;
        for (int x = ARect.Left; x < ARect.Right; ++x, src += 4, row += 4) {
            const unsigned a = src[3];
            if (a == 255) {
                std::memcpy(row, src, 4);
            } else if (a == 0) {
                // At alpha 0 the colour is lost and the division below would be by zero, so the
                // pixel becomes all zeros.
                std::memset(row, 0, 4);
            } else {
                // Divides the alpha out again, with a / 2 added for rounding. The 100 stored for
                // colour 200 at alpha 128 comes back as (25500 + 64) / 128 = 199, so translucent
                // colours can shift slightly. The minimum guards against a colour byte larger than
                // its alpha, which would exceed 255.
                for (int c = 0; c < 3; ++c)
                    row[c] = static_cast<std::uint8_t>(std::min(255u, (src[c] * 255u + a / 2) / a));
                row[3] = static_cast<std::uint8_t>(a);
            }
        }
    }
}

// Cairo reports failure through an error surface, not a null pointer, so the status has to be
// asked for. The smart pointer releases that error surface when the exception is thrown.
TSurfacePtr MakeSurface(int AWidth, int AHeight) {
    TSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, AWidth, AHeight));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw EBitmapError("cannot make a drawing surface of " + std::to_string(AWidth) + " x " +
                           std::to_string(AHeight) + " pixels");
    return surface;
}

} // namespace

struct TCanvas::TState {
    TSurfacePtr Surface;           // the bitmap's pixels, premultiplied
    std::uint64_t SyncedStamp = 0; // the bitmap's stamp the surface holds
    TCairoPtr Cairo;               // open while a scene is
    // Counts SaveState calls alone, not the saves that drawing methods make for themselves, so
    // RestoreState can refuse a call that has no partner.
    int SavedStates = 0;
    TSurfacePtr Source; // the last bitmap drawn, premultiplied
    // Stamp of the bitmap held in Source. It is enough to recognise both another bitmap and a
    // later state of the same one.
    std::uint64_t SourceStamp = 0;
    TSurfacePtr MeasureSurface; // text measuring outside a scene
    TCairoPtr Measure;
};

TCanvas::TCanvas(TBitmap* ABitmap) : FBitmap(ABitmap), FState(std::make_unique<TState>()) {}

// Defined here because destroying the state needs the complete TState, which is declared above.
TCanvas::~TCanvas() = default;

int TCanvas::MaxBitmapSize() {
    return GMaxBitmapSize.load();
}

void TCanvas::SetMaxBitmapSize(int AValue) {
    // Values below 1 are raised to 1, so the limit is always positive.
    GMaxBitmapSize = std::max(AValue, 1);
}

int TCanvas::Width() const {
    return FBitmap->Width();
}

int TCanvas::Height() const {
    return FBitmap->Height();
}

// Brings the surface up to date before a scene. A canvas whose bitmap has not changed since the
// last sync skips the conversion entirely.
void TCanvas::SyncFromBitmap() {
    const int w = FBitmap->Width(), h = FBitmap->Height();
    cairo_surface_t* current = FState->Surface.get();
    if (!current || cairo_image_surface_get_width(current) != w ||
        cairo_image_surface_get_height(current) != h) {
        FState->Surface = MakeSurface(w, h);
        // No bitmap has stamp 0, so this forces the new, blank surface to be filled below.
        FState->SyncedStamp = 0;
    }
    if (FState->SyncedStamp != FBitmap->ChangeStamp()) {
        PremultiplyInto(FBitmap->FPixels.data(), w, h, FState->Surface.get());
        FState->SyncedStamp = FBitmap->ChangeStamp();
    }
}

void TCanvas::SyncToBitmap() {
    // Only the scene's part is written back; the rest of the bitmap keeps its bytes and is spared
    // the rounding of the conversion.
    UnpremultiplyInto(FState->Surface.get(), FBitmap->Width(), FPart, FBitmap->FPixels.data());
    FBitmap->Changed();
    // Changed has just given the bitmap a new stamp. Taking it over marks the surface as current,
    // so the next scene does not convert these same pixels back.
    FState->SyncedStamp = FBitmap->ChangeStamp();
}

// Scenes nest: only the outermost call syncs, opens the cairo context and sets the part, and APart
// is ignored on inner calls. False means an empty bitmap; the count is then not raised, so
// EndScene must not be called. During a scene the surface is the working copy, and direct edits of
// the bitmap within the part are overwritten when it is written back.
bool TCanvas::BeginScene(const TRect* APart) {
    if (FBeginSceneCount == 0) {
        if (FBitmap->IsEmpty())
            return false;
        SyncFromBitmap();
        FState->Cairo.reset(cairo_create(FState->Surface.get()));
        FState->SavedStates = 0;
        FPart = TRect::Create(0, 0, FBitmap->Width(), FBitmap->Height());
        if (APart) {
            // Cut to the bitmap, because the write-back at the end uses this rectangle without
            // checking it.
            FPart = FPart.Intersect(*APart);
            ClipToPart();
        }
    }
    ++FBeginSceneCount;
    return true;
}

void TCanvas::EndScene() {
    if (FBeginSceneCount == 0)
        throw EInvalidOperation("EndScene without BeginScene");
    // Inner scenes only lower the count. The pixels reach the bitmap when the outermost scene ends
    // or Flush is called.
    if (--FBeginSceneCount > 0)
        return;
    FState->Cairo.reset();
    SyncToBitmap();
}

// Confines drawing to the part that will be copied back, since anything drawn elsewhere would
// remain in the surface and never reach the bitmap. A part covering the whole bitmap needs no
// clip.
void TCanvas::ClipToPart() {
    cairo_t* cr = FState->Cairo.get();
    if (FPart == TRect::Create(0, 0, FBitmap->Width(), FBitmap->Height()))
        return;
    // The part is in bitmap pixels, whatever the matrix is now.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, FPart.Left, FPart.Top, std::max(0, FPart.Width()), std::max(0, FPart.Height()));
    // The restore brings back the caller's matrix but not the earlier path, because cairo keeps
    // the path outside the saved state. The clip has to follow it; set before, it would be undone
    // here.
    cairo_restore(cr);
    cairo_clip(cr);
}

// Makes what has been drawn so far visible in the bitmap, and fires its change event, while the
// scene stays open with its matrix and clip.
void TCanvas::Flush() {
    RequireScene("Flush");
    SyncToBitmap();
}

void TCanvas::RequireScene(const char* AOperation) const {
    if (FBeginSceneCount == 0)
        throw EInvalidOperation(std::string("Canvas.") + AOperation + " outside BeginScene/EndScene");
}

// Replaces the current matrix instead of adding to it. A scale of 2 with an offset of 10 puts x =
// 5 at bitmap pixel 20.
void TCanvas::SetMatrix(float AScaleX, float AScaleY, float AOffsetX, float AOffsetY) {
    RequireScene("SetMatrix");
    cairo_matrix_t m;
    cairo_matrix_init(&m, AScaleX, 0, 0, AScaleY, AOffsetX, AOffsetY);
    cairo_set_matrix(FState->Cairo.get(), &m);
}

void TCanvas::SetMatrix(const TMatrix& AMatrix) {
    RequireScene("SetMatrix");
    cairo_matrix_t m;
    // Cairo takes the values column by column, which matches this order: x' = x * m11 + y * m21 +
    // m31 and y' = x * m12 + y * m22 + m32. DeviceMatrix reads them back the same way.
    cairo_matrix_init(&m, AMatrix.m11, AMatrix.m12, AMatrix.m21, AMatrix.m22, AMatrix.m31, AMatrix.m32);
    cairo_set_matrix(FState->Cairo.get(), &m);
}

void TCanvas::SaveState() {
    RequireScene("SaveState");
    cairo_save(FState->Cairo.get());
    ++FState->SavedStates;
}

// Brings back the matrix, clip and other cairo settings of the matching SaveState. Fill, Stroke
// and Font are members of the canvas and are not affected.
void TCanvas::RestoreState() {
    RequireScene("RestoreState");
    if (FState->SavedStates == 0)
        throw EInvalidOperation("Canvas.RestoreState without SaveState");
    cairo_restore(FState->Cairo.get());
    --FState->SavedStates;
}

// The rectangle is in current coordinates and can only shrink the clip; widening it again takes
// SaveState and RestoreState. A negative width or height counts as 0, which leaves nothing to draw
// on.
void TCanvas::IntersectClipRect(const TRectF& ARect) {
    RequireScene("IntersectClipRect");
    cairo_t* cr = FState->Cairo.get();
    cairo_rectangle(cr, ARect.Left, ARect.Top, std::max(0.0f, ARect.Width()), std::max(0.0f, ARect.Height()));
    cairo_clip(cr);
}

void TCanvas::ExcludeClipRect(const TRectF& ARect) {
    RequireScene("ExcludeClipRect");
    cairo_t* cr = FState->Cairo.get();
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    // What stays is the current clip's box less the rectangle: the even-odd area of both.
    const cairo_fill_rule_t rule = cairo_get_fill_rule(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x1, y1, x2 - x1, y2 - y1);
    // With a clip box of 0..100 and a rectangle of 20..50, points in the rectangle are covered
    // twice and drop out, while the rest are covered once and stay. Parts of the rectangle outside
    // the box are also covered once, but the existing clip still excludes them.
    cairo_rectangle(cr, ARect.Left, ARect.Top, std::max(0.0f, ARect.Width()), std::max(0.0f, ARect.Height()));
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, rule);
}

// AColor is laid out as 0xAARRGGBB and its alpha is multiplied by the opacity: alpha 0x80 at
// opacity 0.5 gives about 0.25. Cairo takes the colour unpremultiplied here and does the
// multiplication itself.
void TCanvas::SetSourceColor(TAlphaColor AColor, float AOpacity) {
    const double a = ((AColor >> 24) & 0xFF) / 255.0 * std::clamp(AOpacity, 0.0f, 1.0f);
    cairo_set_source_rgba(FState->Cairo.get(), ((AColor >> 16) & 0xFF) / 255.0,
                          ((AColor >> 8) & 0xFF) / 255.0, (AColor & 0xFF) / 255.0, a);
}

// Adds a box in current coordinates to FDrawn, which is in bitmap pixels. All four corners are
// transformed, since under a rotation two opposite corners would not give the bounds. The clip is
// not considered, so the noted area may be larger than what was painted.
void TCanvas::NoteDrawn(double AX1, double AY1, double AX2, double AY2) {
    cairo_t* cr = FState->Cairo.get();
    double xs[] = {AX1, AX2, AX2, AX1}, ys[] = {AY1, AY1, AY2, AY2};
    for (int i = 0; i < 4; ++i)
        cairo_user_to_device(cr, &xs[i], &ys[i]);
    // Rounded outward so that partly covered pixels count: 1.2 to 3.7 becomes 1 to 4.
    const double left = std::floor(*std::min_element(xs, xs + 4)),
                 right = std::ceil(*std::max_element(xs, xs + 4));
    const double top = std::floor(*std::min_element(ys, ys + 4)),
                 bottom = std::ceil(*std::max_element(ys, ys + 4));
    const double w = FBitmap->Width(), h = FBitmap->Height();
    // Within the bitmap (which also keeps huge or not-a-number boxes out of the conversion).
    if (!(left < w && top < h && right > 0 && bottom > 0))
        return;
    FDrawn = FDrawn.Union(
        TRect::Create(static_cast<int>(std::max(left, 0.0)), static_cast<int>(std::max(top, 0.0)),
                      static_cast<int>(std::min(right, w)), static_cast<int>(std::min(bottom, h))));
}

// Has to run before the path is filled, stroked or clipped, because those calls consume it. AGrow
// widens the box for a stroke, whose ink reaches beyond the path, and is in current coordinates
// like the path.
void TCanvas::NotePathDrawn(double AGrow) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_path_extents(FState->Cairo.get(), &x1, &y1, &x2, &y2);
    NoteDrawn(x1 - AGrow, y1 - AGrow, x2 + AGrow, y2 + AGrow);
}

// Paints the whole scene part, ignoring the caller's matrix and clip, which come back with the
// final restore.
void TCanvas::Clear(TAlphaColor AColor) {
    RequireScene("Clear");
    FDrawn = TRect::Create(0, 0, FBitmap->Width(), FBitmap->Height());
    cairo_t* cr = FState->Cairo.get();
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_reset_clip(cr);
    // Resetting the clip also removed the limit to the scene's part, so it is set again before
    // painting.
    ClipToPart();
    // Replaces the pixels instead of blending over them. With normal blending, clearing to a
    // transparent colour would change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetSourceColor(AColor, 1.0f);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Unlike Clear, this follows the current matrix and clip. It also replaces pixels, so a
// transparent colour cuts a hole in the picture.
void TCanvas::ClearRect(const TRectF& ARect, TAlphaColor AColor) {
    RequireScene("ClearRect");
    cairo_t* cr = FState->Cairo.get();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetSourceColor(AColor, 1.0f);
    cairo_rectangle(cr, ARect.Left, ARect.Top, ARect.Width(), ARect.Height());
    NotePathDrawn(0);
    cairo_fill(cr);
    cairo_restore(cr);
}

void TCanvas::RectPath(const TRectF& ARect, float AXRadius, float AYRadius, TCorners ACorners) {
    cairo_t* cr = FState->Cairo.get();
    const double w = ARect.Width(), h = ARect.Height();
    // Corners are circular, so one radius serves both axes: the smaller of the two given, and at
    // most half of each side so that opposite arcs cannot overlap. A 10 x 4 rectangle with radii
    // of 5 gets r = 2.
    const double r = std::min({static_cast<double>(AXRadius), static_cast<double>(AYRadius), w / 2, h / 2});
    if (r <= 0 || ACorners.Empty()) {
        cairo_rectangle(cr, ARect.Left, ARect.Top, w, h);
        return;
    }
    const double l = ARect.Left, t = ARect.Top, rt = ARect.Right, b = ARect.Bottom;
    constexpr double pi = 3.14159265358979323846;
    // Starts a new piece without a current point, so no line is drawn from an earlier path to the
    // first arc. The corners then run clockwise from the top right, and cairo joins each arc to
    // the previous point with a straight line.
    cairo_new_sub_path(cr);
    if (ACorners.Contains(TCorner::TopRight))
        cairo_arc(cr, rt - r, t + r, r, -pi / 2, 0);
    else
        cairo_line_to(cr, rt, t);
    if (ACorners.Contains(TCorner::BottomRight))
        cairo_arc(cr, rt - r, b - r, r, 0, pi / 2);
    else
        cairo_line_to(cr, rt, b);
    if (ACorners.Contains(TCorner::BottomLeft))
        cairo_arc(cr, l + r, b - r, r, pi / 2, pi);
    else
        cairo_line_to(cr, l, b);
    if (ACorners.Contains(TCorner::TopLeft))
        cairo_arc(cr, l + r, t + r, r, pi, 3 * pi / 2);
    else
        cairo_line_to(cr, l, t);
    cairo_close_path(cr);
}

void TCanvas::ApplyStroke(const TStrokeBrush& AStroke) {
    cairo_t* cr = FState->Cairo.get();
    const double t = std::max(AStroke.Thickness, 0.0f);
    cairo_set_line_width(cr, t);
    const double unit = std::max(t, 1.0);
    switch (AStroke.Dash) {
    case TStrokeDash::Solid:
        // Clears a pattern left by an earlier stroke, since the cairo context keeps its dash
        // setting between calls.
        cairo_set_dash(cr, nullptr, 0, 0);
        break;
    case TStrokeDash::Dash: {
        const double d[] = {3 * unit, unit};
        cairo_set_dash(cr, d, 2, 0);
        break;
    }
    case TStrokeDash::Dot: {
        const double d[] = {unit, unit};
        cairo_set_dash(cr, d, 2, 0);
        break;
    }
    case TStrokeDash::DashDot: {
        const double d[] = {3 * unit, unit, unit, unit};
        cairo_set_dash(cr, d, 4, 0);
        break;
    }
    }
}

void TCanvas::FillRect(const TRectF& ARect, float AXRadius, float AYRadius, TCorners ACorners,
                       float AOpacity) {
    RequireScene("FillRect");
    if (Fill.Kind == TBrushKind::None || ARect.IsEmpty())
        return;
    cairo_t* cr = FState->Cairo.get();
    cairo_new_path(cr);
    RectPath(ARect, AXRadius, AYRadius, ACorners);
    NotePathDrawn(0);
    SetSourceColor(Fill.Color, AOpacity);
    cairo_fill(cr);
}

// The outline lies inside the rectangle (inset by half the thickness), so a 1-pixel outline of a
// whole-pixel rectangle covers whole pixels.
void TCanvas::DrawRect(const TRectF& ARect, float AXRadius, float AYRadius, TCorners ACorners,
                       float AOpacity) {
    RequireScene("DrawRect");
    if (Stroke.Kind == TBrushKind::None || Stroke.Thickness <= 0)
        return;
    cairo_t* cr = FState->Cairo.get();
    // The radii are applied to the inset rectangle, so they describe the middle of the line, not
    // its outer edge.
    const float half = Stroke.Thickness / 2;
    cairo_new_path(cr);
    RectPath(TRectF::Create(ARect.Left + half, ARect.Top + half, ARect.Right - half, ARect.Bottom - half),
             AXRadius, AYRadius, ACorners);
    ApplyStroke(Stroke);
    // Square corners: a mitred join reaches half the thickness out on both axes.
    NotePathDrawn(half);
    SetSourceColor(Stroke.Color, AOpacity);
    cairo_stroke(cr);
}

void TCanvas::DrawDashRect(const TRectF& ARect, float AXRadius, float AYRadius, TCorners ACorners,
                           float AOpacity, TAlphaColor AColor) {
    // DrawRect reads the Stroke member, so that is changed for the one call and put back on both
    // ways out, including the exception thrown outside a scene. The thickness stays as the caller
    // set it.
    const TStrokeBrush saved = Stroke;
    Stroke.Kind = TBrushKind::Solid;
    Stroke.Color = AColor;
    Stroke.Dash = TStrokeDash::Dash;
    try {
        DrawRect(ARect, AXRadius, AYRadius, ACorners, AOpacity);
    } catch (...) {
        Stroke = saved;
        throw;
    }
    Stroke = saved;
}

// The line is centred on the two points, so half the thickness falls on each side. A thickness of
// 0 or less passes through but leaves no ink.
void TCanvas::DrawLine(const TPointF& AFrom, const TPointF& ATo, float AOpacity) {
    RequireScene("DrawLine");
    if (Stroke.Kind == TBrushKind::None)
        return;
    cairo_t* cr = FState->Cairo.get();
    cairo_new_path(cr);
    cairo_move_to(cr, AFrom.X, AFrom.Y);
    cairo_line_to(cr, ATo.X, ATo.Y);
    ApplyStroke(Stroke);
    NotePathDrawn(std::max(Stroke.Thickness, 0.0f) / 2);
    SetSourceColor(Stroke.Color, AOpacity);
    cairo_stroke(cr);
}

namespace {
// Builds a unit circle under a temporary scale: a 40 x 20 rectangle is scaled by 20 and 10 around
// its centre. ARect must not be empty, because a zero scale puts the cairo context into an error
// state; both callers check this first.
void EllipsePath(cairo_t* ACairo, const TRectF& ARect) {
    cairo_new_path(ACairo);
    cairo_save(ACairo);
    cairo_translate(ACairo, (ARect.Left + ARect.Right) / 2.0, (ARect.Top + ARect.Bottom) / 2.0);
    cairo_scale(ACairo, ARect.Width() / 2.0, ARect.Height() / 2.0);
    cairo_arc(ACairo, 0, 0, 1, 0, 2 * 3.14159265358979323846);
    // The points are already transformed, so the path keeps its shape. Undoing the scale before
    // stroking keeps the line equally thick all around.
    cairo_restore(ACairo);
}
} // namespace

void TCanvas::FillEllipse(const TRectF& ARect, float AOpacity) {
    RequireScene("FillEllipse");
    if (Fill.Kind == TBrushKind::None || ARect.IsEmpty())
        return;
    EllipsePath(FState->Cairo.get(), ARect);
    NotePathDrawn(0);
    SetSourceColor(Fill.Color, AOpacity);
    cairo_fill(FState->Cairo.get());
}

// The line is centred on the ellipse and so extends half its thickness beyond ARect, unlike
// DrawRect, which insets its outline.
void TCanvas::DrawEllipse(const TRectF& ARect, float AOpacity) {
    RequireScene("DrawEllipse");
    if (Stroke.Kind == TBrushKind::None || ARect.IsEmpty())
        return;
    EllipsePath(FState->Cairo.get(), ARect);
    ApplyStroke(Stroke);
    NotePathDrawn(std::max(Stroke.Thickness, 0.0f) / 2);
    SetSourceColor(Stroke.Color, AOpacity);
    cairo_stroke(FState->Cairo.get());
}

// Scales the ASrc part of another bitmap into ADst. The source is premultiplied once and kept, so
// drawing the same unchanged bitmap repeatedly reuses the surface; alternating between two bitmaps
// converts each time. Empty rectangles and an opacity of 0 or less draw nothing.
void TCanvas::DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrc, const TRectF& ADst, float AOpacity,
                         bool AHighSpeed) {
    RequireScene("DrawBitmap");
    if (&ABitmap == FBitmap)
        throw EInvalidOperation("a bitmap cannot be drawn into its own canvas");
    if (ABitmap.IsEmpty() || ASrc.IsEmpty() || ADst.IsEmpty() || AOpacity <= 0)
        return;
    cairo_surface_t* cached = FState->Source.get();
    if (!cached || FState->SourceStamp != ABitmap.ChangeStamp()) {
        // A surface of matching size is reused for new contents. Otherwise a new one replaces it.
        if (!cached || cairo_image_surface_get_width(cached) != ABitmap.Width() ||
            cairo_image_surface_get_height(cached) != ABitmap.Height())
            FState->Source = MakeSurface(ABitmap.Width(), ABitmap.Height());
        PremultiplyInto(ABitmap.Bits().data(), ABitmap.Width(), ABitmap.Height(), FState->Source.get());
        FState->SourceStamp = ABitmap.ChangeStamp();
    }
    cairo_t* cr = FState->Cairo.get();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, ADst.Left, ADst.Top, ADst.Width(), ADst.Height());
    NotePathDrawn(0);
    // The paint below has no shape of its own and the source is extended without limit, so this
    // clip is what confines the picture to ADst. It is set before the scale so that ADst is still
    // in the caller's coordinates.
    cairo_clip(cr);
    cairo_translate(cr, ADst.Left, ADst.Top);
    cairo_scale(cr, ADst.Width() / ASrc.Width(), ADst.Height() / ASrc.Height());
    // The negative offset brings the corner of ASrc to the corner of ADst. Drawing 16..32 into
    // 100..132 scales by 2, so source x = 16 lands on 100 and x = 24 on 116.
    cairo_set_source_surface(cr, FState->Source.get(), -ASrc.Left, -ASrc.Top);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, AHighSpeed ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    // Edge pixels repeat outward, so smooth sampling does not fade the border to transparent.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, std::min(AOpacity, 1.0f));
    cairo_restore(cr);
}

TMatrix TCanvas::DeviceMatrix() const {
    RequireScene("DeviceMatrix");
    cairo_matrix_t m;
    cairo_get_matrix(FState->Cairo.get(), &m);
    TMatrix result = TMatrix::Identity;
    result.m11 = static_cast<float>(m.xx);
    result.m12 = static_cast<float>(m.yx);
    result.m21 = static_cast<float>(m.xy);
    result.m22 = static_cast<float>(m.yy);
    result.m31 = static_cast<float>(m.x0);
    result.m32 = static_cast<float>(m.y0);
    return result;
}

TRectF TCanvas::DeviceClipBounds() const {
    RequireScene("DeviceClipBounds");
    cairo_t* cr = FState->Cairo.get();
    cairo_save(cr);
    // Cairo reports clip extents in current coordinates, so the matrix is set aside for the query
    // to obtain bitmap pixels.
    cairo_identity_matrix(cr);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_restore(cr);
    return TRectF::Create(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                          static_cast<float>(y2));
}

namespace {
// Registry of the existing GPU pictures with their serials, guarded by Lock. An address alone
// cannot identify a picture, because a new object may be placed where an old one was freed.
struct TGpuPictures {
    std::mutex Lock;
    std::uint64_t NextSerial = 1;
    std::unordered_map<const TGpuPicture*, std::uint64_t> Live;
};
TGpuPictures& GpuPictures() {
    // Never deleted, so pictures destroyed during program exit can still take the lock and remove
    // themselves.
    static TGpuPictures* const pictures = new TGpuPictures;
    return *pictures;
}
} // namespace

TGpuPicture::TGpuPicture() {
    auto& pictures = GpuPictures();
    std::scoped_lock lock(pictures.Lock);
    FSerial = pictures.NextSerial++;
    pictures.Live[this] = FSerial;
}

TGpuPicture::~TGpuPicture() {
    auto& pictures = GpuPictures();
    std::scoped_lock lock(pictures.Lock);
    pictures.Live.erase(this);
}

// Tells whether a remembered picture still exists. APicture may be dangling, as it is only
// compared and not followed. If a picture with serial 7 is freed and one with serial 8 takes its
// address, asking for 7 gives null. The lock ends on return, so the caller must ensure that the
// picture is not destroyed while it is in use.
TGpuPicture* TGpuPicture::Live(TGpuPicture* APicture, std::uint64_t ASerial) {
    auto& pictures = GpuPictures();
    std::scoped_lock lock(pictures.Lock);
    const auto it = pictures.Live.find(APicture);
    return it != pictures.Live.end() && it->second == ASerial ? APicture : nullptr;
}

// Applies Font to the context that will measure or draw. Inside a scene that is the scene's own;
// otherwise a context on a 1 x 1 surface is made once and kept for measuring. It must run before
// each measurement, since Font may have changed in between.
void TCanvas::SelectFont() {
    cairo_t* cr = FState->Cairo ? FState->Cairo.get() : nullptr;
    if (!cr) {
        if (!FState->Measure) {
            FState->MeasureSurface = MakeSurface(1, 1);
            FState->Measure.reset(cairo_create(FState->MeasureSurface.get()));
        }
        cr = FState->Measure.get();
    }
    cairo_select_font_face(
        cr, Font.Family.c_str(),
        Font.Style.Contains(TFontStyle::fsItalic) ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
        Font.Style.Contains(TFontStyle::fsBold) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, std::max(Font.Size, 0.0f));
}

namespace {
// Uses the advance, not the inked width, so spaces at the end count and widths match where the
// next text would begin.
double Advance(cairo_t* ACairo, const std::string& AText) {
    cairo_text_extents_t e;
    cairo_text_extents(ACairo, AText.c_str(), &e);
    return e.x_advance;
}

// Splits at line feeds, dropping a carriage return before them, and with wrapping also at spaces.
// Empty lines are kept, so "a\n" gives two lines. The font must already be selected in ACairo, as
// widths are measured with it.
std::vector<std::string> BreakLines(cairo_t* ACairo, const std::string& AText, bool AWordWrap,
                                    double AWidth) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = AText.find('\n', start);
        std::string paragraph =
            AText.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == '\r')
            paragraph.pop_back();
        if (!AWordWrap || Advance(ACairo, paragraph) <= AWidth) {
            lines.push_back(paragraph);
        } else {
            std::string line;
            std::size_t pos = 0;
            // Running up to and including the size lets a space at the end produce one last empty
            // word, which keeps that space on the line.
            while (pos <= paragraph.size()) {
                std::size_t space = paragraph.find(' ', pos);
                if (space == std::string::npos)
                    space = paragraph.size();
                const std::string word = paragraph.substr(pos, space - pos);
                const std::string candidate = line.empty() ? word : line + " " + word;
                // A line is broken only when it already holds something. A single word wider than
                // AWidth therefore gets its own line and sticks out instead of being split.
                if (!line.empty() && Advance(ACairo, candidate) > AWidth) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                pos = space + 1;
            }
            lines.push_back(line);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}
} // namespace

// Lays the lines out inside ARect and clips them to it, so overflowing text is cut off. Text is
// drawn with the Fill colour; Stroke plays no part.
void TCanvas::FillText(const TRectF& ARect, const std::string& AText, bool AWordWrap, float AOpacity,
                       TFillTextFlags AFlags, TTextAlign ATextAlign, TTextAlign AVTextAlign) {
    RequireScene("FillText");
    if (Fill.Kind == TBrushKind::None || AText.empty())
        return;
    cairo_t* cr = FState->Cairo.get();
    SelectFont();
    const std::vector<std::string> lines = BreakLines(cr, AText, AWordWrap, ARect.Width());
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    const double total = font.height * static_cast<double>(lines.size());
    double top = ARect.Top;
    // Two lines of height 10 in a rectangle 50 high start 15 below its top. If the text is taller
    // than the rectangle the offset is negative, and centred text is cut equally above and below.
    if (AVTextAlign == TTextAlign::Center)
        top += (ARect.Height() - total) / 2;
    else if (AVTextAlign == TTextAlign::Trailing)
        top = ARect.Bottom - total;
    // Right-to-left text swaps what leading and trailing mean.
    TTextAlign align = ATextAlign;
    if (AFlags.Contains(TFillTextFlag::RightToLeft) && align != TTextAlign::Center)
        align = align == TTextAlign::Leading ? TTextAlign::Trailing : TTextAlign::Leading;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, ARect.Left, ARect.Top, std::max(0.0f, ARect.Width()), std::max(0.0f, ARect.Height()));
    NotePathDrawn(0);
    cairo_clip(cr);
    SetSourceColor(Fill.Color, AOpacity);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double width = Advance(cr, lines[i]);
        double x = ARect.Left;
        if (align == TTextAlign::Center)
            x += (ARect.Width() - width) / 2;
        else if (align == TTextAlign::Trailing)
            x = ARect.Right - width;
        // Cairo places text by its baseline, so the ascent is added to the top of each line.
        cairo_move_to(cr, x, top + font.height * static_cast<double>(i) + font.ascent);
        cairo_show_text(cr, lines[i].c_str());
    }
    cairo_restore(cr);
}

// The text is measured as one run, without splitting at line feeds. The context is picked after
// SelectFont, which creates the measuring one if needed.
float TCanvas::TextWidth(const std::string& AText) {
    SelectFont();
    return static_cast<float>(Advance(FState->Cairo ? FState->Cairo.get() : FState->Measure.get(), AText));
}

// Counts line feeds only, so "a\nb" is two lines high and empty text is one. Lines that word
// wrapping would add are not included.
float TCanvas::TextHeight(const std::string& AText) {
    SelectFont();
    cairo_font_extents_t font;
    cairo_font_extents(FState->Cairo ? FState->Cairo.get() : FState->Measure.get(), &font);
    const auto lines = 1 + std::count(AText.begin(), AText.end(), '\n');
    return static_cast<float>(font.height * static_cast<double>(lines));
}

} // namespace Platform
