/*
 * Holds bitmaps as one tightly packed BGRA buffer, converts them to and from picture files, and
 * cuts image-list pictures out of larger ones. Loading funnels into LoadFromMemory and saving into
 * SaveToBytes, so files and streams share one decoding and one encoding path. Changes to the
 * pixels end in DoChange, after size and buffer agree again, so an OnChange handler sees a
 * consistent bitmap. An image list resolves a destination through its first layer to a named
 * source and keeps the cut picture in a cache. The canvas lock is separate: no bitmap or list
 * method here takes it.
 */
#include "platform/Platform.Graphics.h"

#include "platform/Platform.Files.h"
#include "platform/Platform.Pictures.h"
#include "platform/Platform.Streams.h"

#include <stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace Platform {

namespace {

constexpr int BGRA_BYTES = 4;

// RGBA <-> BGRA: the same swap both ways.
void SwapRedBlue(std::uint8_t* APixels, std::size_t ACount) {
    for (std::size_t i = 0; i < ACount; ++i)
        std::swap(APixels[i * 4], APixels[i * 4 + 2]);
}

std::string LowerExtension(const std::string& AName) {
    std::string ext = AName;
    // The folder is cut off first so that a dot in its name is not taken for the extension. A name
    // without a dot comes back whole, in lower case.
    const auto slash = ext.find_last_of("/\\");
    if (slash != std::string::npos)
        ext.erase(0, slash + 1);
    const auto dot = ext.find_last_of('.');
    ext = dot == std::string::npos ? ext : ext.substr(dot + 1);
    return LowerCase(ext);
}

// Callback for the stb writers, which may deliver one picture in many pieces; AContext is the
// output vector given to them.
void AppendBytes(void* AContext, void* AData, int ASize) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(AContext);
    const auto* bytes = static_cast<const std::uint8_t*>(AData);
    out->insert(out->end(), bytes, bytes + ASize);
}

} // namespace

int PixelFormatBytes(TPixelFormat AFormat) {
    // Indexed by TPixelFormat's value, so the table must keep the enumeration's order: RGBA16F has
    // value 20 and finds 8. A value past the end gives 0.
    static constexpr int bytes[] = {0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4, 4, 1, 2, 1, 2, 1, 2, 4, 8, 4, 8, 16};
    const auto index = static_cast<std::size_t>(AFormat);
    return index < std::size(bytes) ? bytes[index] : 0;
}

std::uint32_t TBitmapData::GetPixel(int AX, int AY) const {
    std::uint32_t value;
    // Copying the bytes avoids any alignment demand on the row pointer. The coordinates are not
    // checked, so they must lie inside the mapped bitmap.
    std::memcpy(&value, GetScanline(AY) + AX * BGRA_BYTES, sizeof value);
    return value;
}

void TBitmapData::SetPixel(int AX, int AY, std::uint32_t AColor) {
    std::memcpy(GetScanline(AY) + AX * BGRA_BYTES, &AColor, sizeof AColor);
}

PLATFORM_IMPLEMENT_CLASS(TBitmap, "Platform.Graphics") {}

TBitmap::TBitmap(int AWidth, int AHeight) {
    // During construction TBitmap's own SetSize runs, even when a derived class overrides it.
    SetSize(AWidth, AHeight);
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    // Computed before any member changes, so an exception here leaves the bitmap as it was.
    const std::size_t bytes = BitmapByteSize(AWidth, AHeight);
    // An unchanged size keeps the pixels and signals no change; use Clear to blank the picture.
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    FPixels.assign(bytes, 0);
    FWidth = AWidth;
    FHeight = AHeight;
    DoChange();
}

void TBitmap::Resize(int AWidth, int AHeight) {
    if (AWidth < 1 || AHeight < 1)
        throw EBitmapError("bitmap size must be at least 1 x 1");
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    if (IsEmpty()) {
        SetSize(AWidth, AHeight);
        return;
    }
    // Resampling goes into a second buffer, so the old picture survives a failure.
    std::vector<std::uint8_t> pixels(BitmapByteSize(AWidth, AHeight));
    // Alpha channel 3 of BGRA: colours are weighted by coverage so transparent texels do not bleed.
    if (!stbir_resize_uint8_srgb(FPixels.data(), FWidth, FHeight, 0, pixels.data(), AWidth, AHeight, 0, 4, 3,
                                 0))
        throw EBitmapError("bitmap resampling failed");
    FPixels = std::move(pixels);
    FWidth = AWidth;
    FHeight = AHeight;
    DoChange();
}

void TBitmap::Clear(std::uint32_t AColor) {
    for (std::size_t i = 0; i < FPixels.size(); i += BGRA_BYTES)
        std::memcpy(FPixels.data() + i, &AColor, sizeof AColor);
    DoChange();
}

// The view points straight into FPixels. Anything that replaces that buffer, such as SetSize,
// Resize, Assign or a load, leaves the view dangling, so unmap first.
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
    // Unmap resets the view, so a second call with the same one stops here and neither lowers the
    // count nor signals again.
    if (!AData.Data)
        return;
    // Read before the reset below, which would turn the access back to Read.
    const bool wrote = AData.Access != TMapAccess::Read;
    AData = TBitmapData{};
    if (FMapCount > 0)
        --FMapCount;
    if (wrote)
        DoChange();
}

void TBitmap::Assign(const TPersistent* ASource) {
    if (ASource == this)
        return;
    // Emptying drops size and pixels but keeps the bitmap scale.
    if (!ASource) {
        FPixels.clear();
        FWidth = FHeight = 0;
        DoChange();
        return;
    }
    const auto* source = dynamic_cast<const TBitmap*>(ASource);
    // For a source that is not a bitmap the base class decides what happens.
    if (!source) {
        TPersistent::Assign(ASource);
        return;
    }
    FPixels = source->FPixels;
    FWidth = source->FWidth;
    FHeight = source->FHeight;
    FBitmapScale = source->FBitmapScale;
    DoChange();
}

void TBitmap::FlipVertical() {
    const std::size_t pitch = static_cast<std::size_t>(Pitch());
    // Rows are swapped in pairs from the outside in: with 5 rows, 0 with 4 and 1 with 3, while row
    // 2 stays. In an empty bitmap bottom starts at -1 and the loop does not run.
    for (int top = 0, bottom = FHeight - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(FPixels.begin() + static_cast<std::ptrdiff_t>(top * pitch),
                         FPixels.begin() + static_cast<std::ptrdiff_t>((top + 1) * pitch),
                         FPixels.begin() + static_cast<std::ptrdiff_t>(bottom * pitch));
    DoChange();
}

void TBitmap::FlipHorizontal() {
    auto* pixels = reinterpret_cast<std::uint8_t*>(FPixels.data());
    for (int y = 0; y < FHeight; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(Pitch());
        // Whole four-byte pixels are swapped, so the channel order inside each one is kept.
        for (int left = 0, right = FWidth - 1; left < right; ++left, --right)
            std::swap_ranges(row + left * BGRA_BYTES, row + (left + 1) * BGRA_BYTES,
                             row + right * BGRA_BYTES);
    }
    DoChange();
}

void TBitmap::LoadFromFile(const std::string& AFileName) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(AFileName);
    LoadFromMemory(bytes.data(), bytes.size(), AFileName);
}

void TBitmap::LoadFromMemory(const void* AData, std::size_t ASize, const std::string& ASourceName) {
    // Decoding finishes before any member is touched, so an exception leaves the old picture in
    // place. The bitmap scale is not changed by a load.
    TDecodedPicture picture = DecodePicture(AData, ASize, ASourceName);
    FPixels = std::move(picture.Pixels);
    FWidth = picture.Width;
    FHeight = picture.Height;
    DoChange();
}

void TBitmap::LoadFromStream(TStream& AStream) {
    const std::vector<std::uint8_t> bytes = AStream.ReadToEnd();
    LoadFromMemory(bytes.data(), bytes.size(), "stream");
}

void TBitmap::SaveToStream(TStream& AStream, const std::string& AExtension) const {
    const std::vector<std::uint8_t> bytes = SaveToBytes(AExtension);
    AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::vector<std::uint8_t> TBitmap::SaveToBytes(const std::string& AExtension) const {
    if (IsEmpty())
        throw EBitmapCodecError("cannot encode an empty bitmap");
    // The encoders expect RGBA, so the swap is done on a copy and the bitmap stays untouched.
    std::vector<std::uint8_t> rgba = FPixels;
    SwapRedBlue(rgba.data(), rgba.size() / BGRA_BYTES);
    std::vector<std::uint8_t> out;
    // A bare "png" gets a dot in front, and a full name such as "photo.v2.PNG" also ends up as
    // "png".
    const std::string ext =
        LowerExtension(AExtension.find('.') == std::string::npos ? "." + AExtension : AExtension);
    // The stb writers return 0 on failure, so starting at 0 means failure until one of them
    // succeeds. JPEG stores no alpha; its last argument, 90, is the quality.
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

void TBitmap::SaveToFile(const std::string& AFileName) const {
    // Encoding comes first, so an unsupported extension or an empty bitmap raises before the file
    // is touched.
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

TBitmap* TImageListSource::AddBitmap() {
    // Each bitmap is allocated on its own, so the returned pointer stays valid when the vector
    // grows.
    FBitmaps.push_back(std::make_unique<TBitmap>());
    return FBitmaps.back().get();
}

PLATFORM_IMPLEMENT_CLASS(TImageList, "Platform.Graphics") {}

// Names are not checked for duplicates; a second source with the same name is reachable by index,
// while FindSource returns the first.
TImageListSource* TImageList::AddSource(const std::string& AName, int AWidth, int AHeight) {
    FSources.push_back(std::make_unique<TImageListSource>(AName, AWidth, AHeight));
    return FSources.back().get();
}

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
    // The reference points into FDestinations and may dangle after the next AddDestination, so
    // fill the layers before adding another.
    return FDestinations.emplace_back();
}

const std::vector<TImageListLayer>& TImageList::Destinations(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FDestinations[static_cast<std::size_t>(AIndex)];
}

// The cache is searched before anything else, so a picture already drawn stays the same after its
// source or layer changes, until ClearCache. Null results are not stored and are worked out again
// at each call. The cache owns the returned picture, so ClearCache invalidates the pointer.
const TBitmap* TImageList::Bitmap(int AIndex) {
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
    // Clips the layer to the bitmap: (-4, 0, 20, 16) on a 16 x 16 bitmap becomes (0, 0, 16, 16). A
    // rectangle wholly outside turns empty, and the test below stops it before its negative width
    // could become a size.
    const TRect cut = TRect::Create(std::max(layer.SourceRect.Left, 0), std::max(layer.SourceRect.Top, 0),
                                    std::min(layer.SourceRect.Right, from->Width()),
                                    std::min(layer.SourceRect.Bottom, from->Height()));
    if (cut.IsEmpty())
        return nullptr;
    auto picture = std::make_unique<TBitmap>(cut.Width(), cut.Height());
    const std::vector<std::uint8_t>& pixels = from->Bits();
    TBitmapData data;
    // Cannot fail here, because the cut is not empty.
    picture->Map(TMapAccess::Write, data);
    // Source rows are found by byte offset: for a cut at Left 3, Top 2 in a bitmap 16 wide, the
    // pitch is 64 and the first row starts at 2 * 64 + 3 * 4 = 140.
    for (int row = 0; row < cut.Height(); ++row)
        std::memcpy(data.GetScanline(row),
                    pixels.data() + static_cast<std::size_t>(cut.Top + row) * from->Pitch() +
                        static_cast<std::size_t>(cut.Left) * BGRA_BYTES,
                    static_cast<std::size_t>(cut.Width()) * BGRA_BYTES);
    picture->Unmap(data);
    FCache.emplace_back(AIndex, std::move(picture));
    return FCache.back().second.get();
}

std::recursive_mutex& TCanvas::LockObject() {
    // Created at the first call, which C++ makes thread-safe, so it is ready even for code that
    // runs during static initialisation.
    static std::recursive_mutex lock;
    return lock;
}

// The same thread may lock again while holding the lock, but needs one Unlock for each Lock, made
// on that thread, before others can enter.
void TCanvas::Lock() {
    LockObject().lock();
}

void TCanvas::Unlock() {
    LockObject().unlock();
}

} // namespace Platform
