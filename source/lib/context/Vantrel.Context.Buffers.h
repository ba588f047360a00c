// Frame buffers and GPU buffer objects as the context sees them. The context keeps a default, a
// multisampled and a translucent frame buffer and a stack of the ones bound on it; the frame
// buffers themselves (attachments, render buffers, completeness) and the buffer objects are the
// back end's, which derives its classes from these.
#pragma once

#include <cstdint>

#include "platform/Platform.Context3D.h"
#include "platform/Platform.Types3D.h"

namespace Vantrel {

// Attachment points. The order is not GL's: the colour target with number n is Color_n.
enum class TRenderTarget : std::uint8_t {
    Color_0,
    Depth,
    Stencil,
    Color_1,
    Color_2,
    Color_3,
    Color_4,
    Color_5,
    Color_6,
    Color_7,
    Color_8,
    Color_9,
    Color_10,
    Color_11,
    Color_12,
    Color_13,
    Color_14,
    Color_15
};
using TRenderTargets = Platform::TSet<TRenderTarget>;

class TFrameBufferObject {
public:
    TFrameBufferObject() = default;
    virtual ~TFrameBufferObject();
    TFrameBufferObject(const TFrameBufferObject&) = delete;
    TFrameBufferObject& operator=(const TFrameBufferObject&) = delete;

    virtual bool IsValid() const = 0;
    // Binding an engine context's frame buffer pushes it on that context's frame-buffer stack;
    // unbinding pops it and binds the one then on top.
    virtual void Bind(Platform::TContext3D* AContext) = 0;
    virtual void Unbind(Platform::TContext3D* AContext) = 0;
    // Attaches level 0 of the texture at the target, initialising the texture first when needed.
    virtual void AttachTexture(Platform::TContext3D* AContext, Platform::TTexture* ATexture,
                               TRenderTarget ATarget) = 0;
    virtual Platform::TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const = 0;
    // Uses another frame buffer's depth-stencil render buffer (not owned).
    virtual void AttachDepthBuffer(std::uint32_t ABufId, const Platform::TPoint& ASize) = 0;
    virtual std::uint32_t DepthBuf() const = 0;
    virtual void Resize(int AWidth, int AHeight) = 0;
};

class TBufferObject {
public:
    TBufferObject() = default;
    virtual ~TBufferObject();
    TBufferObject(const TBufferObject&) = delete;
    TBufferObject& operator=(const TBufferObject&) = delete;
};

} // namespace Vantrel
