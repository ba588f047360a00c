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

    // A paint begins: of the whole back buffer (APart null), whose pictures replace the earlier
    // ones, or of a part of it (buffer pixels; the canvas is clipped to it). A partial paint keeps
    // the pictures outside the part; one whose place meets it must be placed again, at the same
    // place, or from a place inside the part to another inside it that meets no other picture.
    void BeginPaint(const TRect* APart = nullptr);
    // The paint has ended: pictures of the part that were not placed again are dropped. False when
    // the partial paint could not keep the pictures right (a picture moved across the part's edge,
    // or onto another one): the buffer must then be painted whole.
    bool EndPaint();
    void PlacePicture(TCanvas& ACanvas, TGpuPicture& APicture, const TRectF& ADst, float AOpacity) override;
    // Draws the pictures and the back buffer into the surface and swaps, after uploading the part
    // of the buffer that was painted since the last Present. The buffer's top-left pixel is the
    // window's top-left one, one to one. False when the surface cannot be drawn into.
    bool Present(Gl::TWindowSurface* ASurface, const TBitmap& ABuffer, int ASwapInterval);
    int PictureCount() const { return static_cast<int>(FPlaced.size()); }
    // Whether the last paint placed APicture.
    bool Places(const TGpuPicture& APicture) const;
    // The least FrameClockMs of the pictures the last paint placed that are still alive (0: no
    // picture's frames come by a clock).
    int FrameClockMs() const;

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
        // UnderRect holds every pixel the picture covers.
        unsigned Under = 0;
        TRect UnderRect;
        // Placed by the partial paint under way.
        bool Kept = false;
    };
    // ARect of ABitmap into ATexture, made anew at ARect's size; or, with AAt, the part ARect of
    // ABitmap into the texture made earlier, at AAt in it.
    void Upload(unsigned& ATexture, const TBitmap& ABitmap, const TRect& ARect, const TPoint* AAt = nullptr);
    void Drop(std::size_t AIndex);

    std::vector<TPlaced> FPlaced;
    // Textures for what lies under pictures, free for the next ones.
    std::vector<unsigned> FFreeTextures;
    unsigned FBufferTexture = 0;
    TSize FBufferTextureSize;
    unsigned FSampler = 0;
    // What the next Present uploads of the buffer: all of it, or the part painted since.
    bool FBufferWhole = true;
    TRect FBufferDirty;
    // The paint under way: none, whole, or of FPart; FPartFailed when it could not keep the
    // pictures right.
    bool FPainting = false;
    bool FPartial = false;
    bool FPartFailed = false;
    TRect FPart;
};

} // namespace Platform
