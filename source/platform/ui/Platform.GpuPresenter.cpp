/*
 * Keeps the GPU pictures of a window in paint order and composes them with the CPU-painted back
 * buffer. A paint runs BeginPaint, then PlacePicture for each picture the canvas hands over, then
 * EndPaint; Present may follow, repeatedly, without a new paint. FPlaced links the two halves:
 * painting fills it, Present draws it first to last. FBufferWhole and FBufferDirty gather what
 * changed in the buffer until a Present uploads it, and FFreeTextures passes the textures of
 * dropped pictures on to later ones.
 */
#include "platform/ui/Platform.GpuPresenter.h"

#include "platform/gl/Platform.GlState.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace Platform {

namespace {

std::atomic<std::uint64_t> GPresents{0};
std::atomic<std::uint64_t> GUploadedBytes{0};

// Rounds outwards, so a pixel the box touches even in part is inside: 10.2 to 19.5 becomes 10 to
// 20.
TRect ClampedRect(float ALeft, float ATop, float ARight, float ABottom, const TRect& ALimit) {
    return TRect::Create(std::max(ALimit.Left, static_cast<int>(std::floor(ALeft))),
                         std::max(ALimit.Top, static_cast<int>(std::floor(ATop))),
                         std::min(ALimit.Right, static_cast<int>(std::ceil(ARight))),
                         std::min(ALimit.Bottom, static_cast<int>(std::ceil(ABottom))));
}

// One textured quad: corners top-left, top-right, bottom-right, bottom-left with their texture
// coordinates.
void Quad(const TPointF (&ACorners)[4], const float (&ATexCoords)[4][2]) {
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        glTexCoord2f(ATexCoords[i][0], ATexCoords[i][1]);
        glVertex2f(ACorners[i].X, ACorners[i].Y);
    }
    glEnd();
}

void RectQuad(const TRect& ARect) {
    const TPointF corners[4] = {{float(ARect.Left), float(ARect.Top)},
                                {float(ARect.Right), float(ARect.Top)},
                                {float(ARect.Right), float(ARect.Bottom)},
                                {float(ARect.Left), float(ARect.Bottom)}};
    // Uploaded rows run top to bottom.
    static constexpr float rows[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Quad(corners, rows);
}

} // namespace

TGpuPresentStats GpuPresentStats() {
    return {GPresents.load(), GUploadedBytes.load()};
}

TGpuPresenter::~TGpuPresenter() {
    if (!Gl::wglGetCurrentContext())
        return;
    for (const TPlaced& placed : FPlaced)
        if (placed.Under)
            FFreeTextures.push_back(placed.Under);
    if (!FFreeTextures.empty())
        glDeleteTextures(static_cast<GLsizei>(FFreeTextures.size()), FFreeTextures.data());
    if (FBufferTexture)
        glDeleteTextures(1, &FBufferTexture);
    if (FSampler)
        glDeleteSamplers(1, &FSampler);
    // GL unbinds a deleted texture and may hand its number out again, so what the state cache
    // remembers of bindings no longer holds.
    Gl::CurrentState().Reset();
}

bool TGpuPresenter::Places(const TGpuPicture& APicture) const {
    return std::any_of(FPlaced.begin(), FPlaced.end(), [&](const TPlaced& APlaced) {
        // The serial tells this picture from another one created later at the same address.
        return APlaced.Picture == &APicture && APlaced.Serial == APicture.Serial();
    });
}

int TGpuPresenter::FrameClockMs() const {
    int least = 0;
    // Live comes before any use of the pointer, as a picture may have been destroyed since it was
    // placed. Clocks of 0 are passed over: 0, 40 and 16 give 16.
    for (const TPlaced& placed : FPlaced)
        if (const TGpuPicture* picture = TGpuPicture::Live(placed.Picture, placed.Serial))
            if (const int ms = picture->FrameClockMs(); ms > 0 && (least == 0 || ms < least))
                least = ms;
    return least;
}

// The texture goes to the free list instead of being deleted, so no GL context is needed here and
// PlacePicture can reuse it. Later entries move down by one, which is why callers that drop
// several go from the back.
void TGpuPresenter::Drop(std::size_t AIndex) {
    if (FPlaced[AIndex].Under)
        FFreeTextures.push_back(FPlaced[AIndex].Under);
    FPlaced.erase(FPlaced.begin() + std::ptrdiff_t(AIndex));
}

void TGpuPresenter::BeginPaint(const TRect* APart) {
    FPainting = true;
    FPartial = APart != nullptr;
    FPartFailed = false;
    if (!FPartial) {
        while (!FPlaced.empty())
            Drop(FPlaced.size() - 1);
        FBufferWhole = true;
        return;
    }
    FPart = *APart;
    // Several partial paints may come before one Present, so their parts add up here until Present
    // clears them.
    FBufferDirty = FBufferDirty.Union(FPart);
    for (TPlaced& placed : FPlaced)
        placed.Kept = false;
}

bool TGpuPresenter::EndPaint() {
    if (!std::exchange(FPainting, false) || !FPartial)
        return true;
    // A picture of the part that was not placed again is no longer painted (its control was
    // hidden or moved): its place was painted over, unless it reaches out of the part.
    for (std::size_t i = FPlaced.size(); i-- > 0;) {
        const TPlaced& placed = FPlaced[i];
        if (placed.Kept || placed.UnderRect.Intersect(FPart).IsEmpty())
            continue;
        // For a part spanning x 0 to 100 and a place of 80 to 120, the strip from 100 to 120 was
        // cleared for the picture and has not been painted over, so a whole paint is needed.
        if (!FPart.Contains(placed.UnderRect))
            FPartFailed = true;
        Drop(i);
    }
    return !FPartFailed;
}

void TGpuPresenter::Upload(unsigned& ATexture, const TBitmap& ABitmap, const TRect& ARect,
                           const TPoint* AAt) {
    if (ARect.IsEmpty() || !Gl::wglGetCurrentContext())
        return;
    auto& state = Gl::CurrentState();
    if (!ATexture)
        glGenTextures(1, &ATexture);
    state.BindTexture(0, GL_TEXTURE_2D, ATexture);
    state.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    state.PixelStore(GL_UNPACK_ALIGNMENT, 4);
    // Row length and skips let GL take the rectangle straight out of the full bitmap: for a width
    // of 800 and a corner at (10, 20) reading starts 20 * 800 + 10 = 16010 pixels in.
    state.PixelStore(GL_UNPACK_ROW_LENGTH, ABitmap.Width());
    state.PixelStore(GL_UNPACK_SKIP_ROWS, ARect.Top);
    state.PixelStore(GL_UNPACK_SKIP_PIXELS, ARect.Left);
    if (AAt) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, AAt->X, AAt->Y, ARect.Width(), ARect.Height(), GL_BGRA,
                        GL_UNSIGNED_BYTE, ABitmap.Bits().data());
    } else {
        // New storage is made each time, so a texture from the free list may have had any size
        // before.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ARect.Width(), ARect.Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     ABitmap.Bits().data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    state.PixelStore(GL_UNPACK_ROW_LENGTH, 0);
    state.PixelStore(GL_UNPACK_SKIP_ROWS, 0);
    state.PixelStore(GL_UNPACK_SKIP_PIXELS, 0);
    state.BindTexture(0, GL_TEXTURE_2D, 0);
    GUploadedBytes += std::uint64_t(ARect.Width()) * std::uint64_t(ARect.Height()) * 4u;
}

// Records where the picture stands, saves the pixels beneath it, then clears its place in the
// buffer. That order matters: after the clear there would be nothing left to save.
void TGpuPresenter::PlacePicture(TCanvas& ACanvas, TGpuPicture& APicture, const TRectF& ADst,
                                 float AOpacity) {
    TBitmap& buffer = *ACanvas.Bitmap();
    const TRect whole = TRect::Create(0, 0, buffer.Width(), buffer.Height());
    const TMatrix matrix = ACanvas.DeviceMatrix();
    TPlaced placed;
    placed.Picture = &APicture;
    placed.Serial = APicture.Serial();
    placed.Opacity = std::clamp(AOpacity, 0.0f, 1.0f);
    placed.Corners[0] = matrix.Transform({ADst.Left, ADst.Top});
    placed.Corners[1] = matrix.Transform({ADst.Right, ADst.Top});
    placed.Corners[2] = matrix.Transform({ADst.Right, ADst.Bottom});
    placed.Corners[3] = matrix.Transform({ADst.Left, ADst.Bottom});
    const TRectF clip = ACanvas.DeviceClipBounds();
    placed.Clip = ClampedRect(clip.Left, clip.Top, clip.Right, clip.Bottom, whole);
    float left = placed.Corners[0].X, right = left, top = placed.Corners[0].Y, bottom = top;
    for (const TPointF& corner : placed.Corners) {
        left = std::min(left, corner.X);
        right = std::max(right, corner.X);
        top = std::min(top, corner.Y);
        bottom = std::max(bottom, corner.Y);
    }
    // A 100 by 100 square turned 45 degrees about (100, 100) reaches from 29.29 to 170.71 and so
    // takes 29 to 171, as far as the clip allows.
    placed.UnderRect = ClampedRect(left, top, right, bottom, placed.Clip);
    placed.Kept = true;
    // A picture placed again (a view that renders on request paints itself outside the form's
    // paint) takes its earlier place over.
    const auto earlier = std::find_if(FPlaced.begin(), FPlaced.end(),
                                      [&](const TPlaced& AOther) { return AOther.Picture == &APicture; });
    if (FPainting && FPartial) {
        // The clip of a partial paint is the part's: the same place has the earlier clip within it.
        if (earlier != FPlaced.end() && earlier->Serial == placed.Serial &&
            earlier->Opacity == placed.Opacity &&
            std::equal(std::begin(placed.Corners), std::end(placed.Corners), std::begin(earlier->Corners),
                       [](const TPointF& A, const TPointF& B) { return A.X == B.X && A.Y == B.Y; }) &&
            earlier->Clip.Intersect(FPart) == placed.Clip) {
            // Only what lies under it within the part is new.
            const TRect changed = earlier->UnderRect.Intersect(FPart);
            if (!changed.IsEmpty() && earlier->Under) {
                // Upload reads the bitmap's memory, so drawing the canvas still holds back must
                // reach it first.
                ACanvas.Flush();
                const TPoint at{changed.Left - earlier->UnderRect.Left, changed.Top - earlier->UnderRect.Top};
                Upload(earlier->Under, buffer, changed, &at);
            }
            ACanvas.ClearRect(ADst, 0);
            // The earlier entry keeps its full Clip and UnderRect, since those just computed are
            // cut to the part.
            earlier->Kept = true;
            return;
        }
        // A new place is right only when the part holds all of it (so the part's clip is not
        // taken for the picture's) and it meets no other picture (whose order might change).
        const TRect box = ClampedRect(left, top, right, bottom, whole);
        // box is cut to the buffer alone; UnderRect is already cut to the part's clip and would
        // seem to fit in any case. A failure does not stop the placing, it makes EndPaint ask for
        // a whole paint.
        if (!FPart.Contains(box) || (earlier != FPlaced.end() && !FPart.Contains(earlier->UnderRect)) ||
            std::any_of(FPlaced.begin(), FPlaced.end(), [&](const TPlaced& AOther) {
                return AOther.Picture != &APicture && !AOther.UnderRect.Intersect(box).IsEmpty();
            }))
            FPartFailed = true;
    } else if (!FPainting) {
        // No part is recorded outside a paint, so the next Present uploads everything.
        FBufferWhole = true;
    }
    std::size_t at = FPlaced.size();
    if (earlier != FPlaced.end()) {
        // The index is taken before the erase, which makes the iterator invalid; inserting there
        // again keeps the drawing order of a partial paint.
        at = std::size_t(earlier - FPlaced.begin());
        placed.Under = std::exchange(earlier->Under, 0);
        FPlaced.erase(earlier);
        // Outside a partial paint the picture goes last, where the paint put it.
        if (!(FPainting && FPartial))
            at = FPlaced.size();
    }
    if (!placed.UnderRect.IsEmpty()) {
        // What the canvas holds there now is what the picture lies on (a view with a transparent
        // background shows it).
        ACanvas.Flush();
        if (!placed.Under && !FFreeTextures.empty()) {
            placed.Under = FFreeTextures.back();
            FFreeTextures.pop_back();
        }
        Upload(placed.Under, buffer, placed.UnderRect);
    } else if (placed.Under) {
        // A picture clipped away entirely still gets an entry, so Places and FrameClockMs count
        // it, but it needs no texture.
        FFreeTextures.push_back(std::exchange(placed.Under, 0));
    }
    // Colour 0 is fully transparent: Present draws the buffer last, and the picture shows through
    // this hole.
    ACanvas.ClearRect(ADst, 0);
    FPlaced.insert(FPlaced.begin() + std::ptrdiff_t(at), placed);
}

bool TGpuPresenter::Present(Gl::TWindowSurface* ASurface, const TBitmap& ABuffer, int ASwapInterval) {
    int width = 0, height = 0;
    // Leaving here keeps FBufferWhole and FBufferDirty, so the pending upload is left to the next
    // Present that gets further.
    if (ABuffer.IsEmpty() || !Gl::BeginWindowFrame(ASurface, ASwapInterval, width, height))
        return false;
    auto& state = Gl::CurrentState();
    // The engine's own bindings are put aside; afterwards it finds every value unknown.
    state.Reset();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // The texture is made again only for a buffer of another size.
    const TRect whole = TRect::Create(0, 0, ABuffer.Width(), ABuffer.Height());
    const TSize size{ABuffer.Width(), ABuffer.Height()};
    if (FBufferWhole || !FBufferTexture || FBufferTextureSize != size) {
        Upload(FBufferTexture, ABuffer, whole);
        FBufferTextureSize = size;
    } else if (const TRect dirty = FBufferDirty.Intersect(whole); !dirty.IsEmpty()) {
        const TPoint at{dirty.Left, dirty.Top};
        Upload(FBufferTexture, ABuffer, dirty, &at);
    }
    FBufferWhole = false;
    FBufferDirty = {};
    // A bound sampler object overrides a texture's own filter and wrap settings, so the pictures'
    // textures are drawn the same way whatever their owners set.
    if (!FSampler) {
        glGenSamplers(1, &FSampler);
        glSamplerParameteri(FSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(FSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(FSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(FSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    const int w = ABuffer.Width(), h = ABuffer.Height();
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Anything an earlier 3D frame left on could spoil the flat quads: culling, for one, may drop
    // them, as the downward y axis reverses their winding.
    for (GLenum cap : {GL_DEPTH_TEST, GL_CULL_FACE, GL_STENCIL_TEST, GL_ALPHA_TEST, GL_LIGHTING, GL_FOG,
                       GL_TEXTURE_1D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_COLOR_LOGIC_OP,
                       GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD, GL_SAMPLE_ALPHA_TO_COVERAGE,
                       GL_POLYGON_OFFSET_FILL, GL_POLYGON_SMOOTH, GL_SCISSOR_TEST, GL_MULTISAMPLE})
        glDisable(cap);
    for (int i = 0; i < 8; ++i)
        glDisable(GLenum(GL_CLIP_DISTANCE0 + i));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindSampler(0, FSampler);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // The buffer's top-left pixel at the window's top-left one.
    glViewport(0, height - h, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Alpha has factors of its own so that the surface stays opaque: at source alpha 0.5 over 1
    // the result is 0.5 + 1 * 0.5 = 1, where the colour factors would give 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    for (const TPlaced& placed : FPlaced) {
        TGpuPicture* picture = TGpuPicture::Live(placed.Picture, placed.Serial);
        // This is drawn even when the picture has died or has no texture, so its place shows what
        // lay under it instead of the black clear colour.
        if (placed.Under) {
            glColor4f(1, 1, 1, 1);
            glBindTexture(GL_TEXTURE_2D, placed.Under);
            RectQuad(placed.UnderRect);
        }
        int pictureWidth = 0, pictureHeight = 0;
        const unsigned texture = picture ? picture->GpuTexture(pictureWidth, pictureHeight) : 0;
        if (!texture || placed.Clip.IsEmpty())
            continue;
        glEnable(GL_SCISSOR_TEST);
        // GL counts y from the window's bottom: with a height of 600, a clip bottom of 200 gives
        // 400. The scissor is needed because the corners are not cut to the clip.
        glScissor(placed.Clip.Left, height - placed.Clip.Bottom, placed.Clip.Width(), placed.Clip.Height());
        glColor4f(1, 1, 1, placed.Opacity);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The picture's rows run bottom to top.
        static constexpr float rows[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        Quad(placed.Corners, rows);
        glDisable(GL_SCISSOR_TEST);
    }
    glColor4f(1, 1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, FBufferTexture);
    RectQuad(TRect::Create(0, 0, w, h));
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(0, 0);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
    state.Reset();
    const bool shown = Gl::EndWindowFrame(ASurface, true);
    if (shown)
        ++GPresents;
    return shown;
}

} // namespace Platform
