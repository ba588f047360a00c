// How a form's window shows its frames through the GPU. The form's 2D content is painted on the CPU
// into its back buffer as always, but a GPU picture (a 3D view's frame) is not painted there: the
// canvas hands it to the presenter, which remembers where it stands, keeps what was under its
// place (uploaded as a texture of its own) and clears that place in the buffer, so that what the
// controls paint after it lands above it. Showing the form is then drawing, into the window's GL
// surface: for each picture in paint order what was under it and its texture, then the back
// buffer (uploaded only when the 2D content changed) over them all, and a buffer swap. A new frame
// of a picture is shown by drawing again, without painting and without copying through memory.
#pragma once

#include "platform/gl/Platform.Gl.h"
#include "platform/io/Platform.Graphics.h"

#include <cstdint>
#include <vector>

namespace Platform {

// What the presenters of the process did, for tests and benchmarks.
struct TGpuPresentStats {
    // Frames drawn into window surfaces.
    std::uint64_t Presents = 0;
    // Bytes of 2D content uploaded: back buffers, and what lay under the pictures.
    std::uint64_t UploadedBytes = 0;
};
TGpuPresentStats GpuPresentStats();

class TGpuPresenter final : public TCanvasGpuHost {
public:
    TGpuPresenter() = default;
    // Frees its textures while a GL context is current (at the process's end there may be none).
    ~TGpuPresenter() override;
    TGpuPresenter(const TGpuPresenter&) = delete;
    TGpuPresenter& operator=(const TGpuPresenter&) = delete;

    // A paint of the whole back buffer begins: the pictures it places replace the earlier ones,
    // and the buffer is uploaded at the next Present.
    void BeginPaint();
    void PlacePicture(TCanvas& ACanvas, TGpuPicture& APicture, const TRectF& ADst, float AOpacity) override;
    // Draws the pictures and the back buffer into the surface and swaps. The buffer's top-left
    // pixel is the window's top-left one, one to one. False when the surface cannot be drawn into.
    bool Present(Gl::TWindowSurface* ASurface, const TBitmap& ABuffer, int ASwapInterval);
    int PictureCount() const { return static_cast<int>(FPlaced.size()); }
    // Whether the last paint placed APicture.
    bool Places(const TGpuPicture& APicture) const;

private:
    struct TPlaced {
        TGpuPicture* Picture = nullptr;
        std::uint64_t Serial = 0;
        // The picture's corners in buffer pixels: top-left, top-right, bottom-right, bottom-left.
        TPointF Corners[4];
        // The clip it was painted under, in buffer pixels (right and bottom exclusive).
        TRect Clip;
        float Opacity = 1;
        // What lay under it (a texture of UnderRect's size), none when the rectangle is empty.
        unsigned Under = 0;
        TRect UnderRect;
    };
    void Upload(unsigned& ATexture, const TBitmap& ABitmap, const TRect& ARect);

    std::vector<TPlaced> FPlaced;
    // Textures of what lay under the pictures, reused paint after paint.
    std::vector<unsigned> FUnderTextures;
    unsigned FBufferTexture = 0;
    unsigned FSampler = 0;
    bool FBufferChanged = true;
};

} // namespace Platform
