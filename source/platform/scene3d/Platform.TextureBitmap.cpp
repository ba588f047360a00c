/*
 * Ties a lazily made GPU texture to a bitmap's size. Texture() makes it on first request, and
 * DestroyResources() drops it before a resize or an Assign with other dimensions reaches the base
 * class. A pixel change of the same size leaves the texture in place and only ends in
 * BitmapChanged().
 */
#include "platform/scene3d/Platform.TextureBitmap.h"

#include "platform/objects/Platform.Streaming.h"

namespace Platform {

PLATFORM_IMPLEMENT_CLASS(TTextureBitmap, "Platform.TextureBitmap") {}

TTextureBitmap::~TTextureBitmap() {
    DestroyResources();
}

TTexture* TTextureBitmap::Texture() {
    if (!FTexture)
        FTexture = CreateTexture();
    return FTexture;
}

TTexture* TTextureBitmap::CreateTexture() {
    auto* texture = Create<TTexture>();
    // Assign may throw; the texture is then freed here, FTexture stays null and the next request
    // tries again.
    try {
        texture->Assign(this);
    } catch (...) {
        Free(texture);
        throw;
    }
    return texture;
}

void TTextureBitmap::DestroyResources() {
    // The field is cleared before the free, so CurrentTexture() cannot return a texture that is
    // being freed.
    TTexture* texture = FTexture;
    FTexture = nullptr;
    if (texture && !FCanvasNeedsGPUSurface)
        Free(texture);
}

void TTextureBitmap::SetSize(int AWidth, int AHeight) {
    if (AWidth != Width() || AHeight != Height())
        DestroyResources();
    TBitmap::SetSize(AWidth, AHeight);
}

void TTextureBitmap::Assign(const TPersistent* ASource) {
    const auto* bitmap = dynamic_cast<const TBitmap*>(ASource);
    if (!ASource || (bitmap && (bitmap->Width() != Width() || bitmap->Height() != Height())))
        DestroyResources();
    TBitmap::Assign(ASource);
}

void TTextureBitmap::DefineProperties(TFiler* AFiler) {
    TBitmap::DefineProperties(AFiler);
    AFiler->DefineBinaryProperty(
        "PNG", [this, AFiler](TStream& AStream) { LoadFormPicture(*this, AStream, AFiler); },
        [this](TStream& AStream) { SaveToStream(AStream, ".png"); }, !IsEmpty());
}

void TTextureBitmap::CreateImageHandle(int APixelFormat) {
    FImagePixelFormat = APixelFormat;
    FHandleAllocated = true;
}

void TTextureBitmap::FreeImageHandle() {
    FHandleAllocated = false;
}

void TTextureBitmap::DoChange() {
    TBitmap::DoChange();
    BitmapChanged();
}

} // namespace Platform
