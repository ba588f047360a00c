// A bitmap that is drawn as a texture: it keeps its CPU pixels like any bitmap and makes its GPU
// texture on first request. The texture goes with the bitmap's resources: a change of size, a
// texture given from outside and the bitmap's end release it.
#pragma once

#include "platform/io/Platform.Graphics.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Platform {

class TTextureBitmap : public TBitmap {
    PLATFORM_CLASS(TTextureBitmap, TBitmap)
public:
    TTextureBitmap() = default;
    TTextureBitmap(int AWidth, int AHeight) : TBitmap(AWidth, AHeight) {}
    ~TTextureBitmap() override;

    // The bitmap's texture, made through CreateTexture when there is none.
    TTexture* Texture();
    // The texture when one exists; never makes one.
    TTexture* CurrentTexture() const { return FTexture; }

    // A new size releases the texture.
    void SetSize(int AWidth, int AHeight) override;
    // Copies the pixels; a new size releases the texture.
    void Assign(const TPersistent* ASource) override;
    // Form files keep the pixels of a bitmap that has any as "PNG": the picture encoded as PNG.
    // Reading decodes it; a picture that does not decode raises, leaving the pixels as they were.
    void DefineProperties(TFiler* AFiler) override;

    // Releases the texture: frees it, unless the canvas keeps its textures on the GPU surface of
    // the bitmap's image (then the image owns it and it is only forgotten).
    void DestroyResources();
    // Makes ATexture the bitmap's texture (the bitmap takes it over as one it made itself).
    void SetTexture(TTexture* ATexture) { FTexture = ATexture; }

    // The bitmap's image: the pixel format recorded for it (an engine may record ordinals
    // beyond TPixelFormat) and whether its native handle exists.
    int ImagePixelFormat() const { return FImagePixelFormat; }
    bool HandleAllocated() const { return FHandleAllocated; }

    // Whether the process's canvas keeps bitmaps on GPU surfaces. The CPU canvas of this platform
    // does not; a GPU canvas sets it.
    static bool CanvasNeedsGPUSurface() { return FCanvasNeedsGPUSurface; }
    static void SetCanvasNeedsGPUSurface(bool AValue) { FCanvasNeedsGPUSurface = AValue; }

protected:
    // A plain texture assigned from the bitmap; engines make their own.
    virtual TTexture* CreateTexture();
    // The image's native handle, made for a pixel format and freed.
    void CreateImageHandle(int APixelFormat);
    void FreeImageHandle();
    virtual void BitmapChanged() {}
    void DoChange() override;

private:
    TTexture* FTexture = nullptr;
    int FImagePixelFormat = static_cast<int>(TPixelFormat::BGRA);
    bool FHandleAllocated = false;
    static inline bool FCanvasNeedsGPUSurface = false;
};

} // namespace Platform
