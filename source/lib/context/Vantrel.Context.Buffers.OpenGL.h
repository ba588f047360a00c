// The OpenGL frame buffers, buffer objects and texture map, and the GL values of the buffer
// enumerations. The unit's start-up points the class slots of Vantrel.Context.Buffers at these
// classes; its shut-down points them back.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/context/Vantrel.Context.Buffers.h"

namespace Vantrel {

// GL values; 0 for anything outside the enumerations.
std::uint32_t BufferUsageToValue(TBufferUsage AValue);
std::uint32_t BufferBindingTargetToValue(TBufferBindingTarget AValue);
std::uint32_t BufferAccessModeToValue(TBufferAccessMode AValue);

class TOpenGLFBOTextureMap final : public TFBOTextureMap {
public:
    using TFBOTextureMap::RemoveTexture;
    // A colour target's texture is detached from the bound frame buffer; depth and stencil are
    // only forgotten.
    void RemoveTexture(TRenderTarget ATarget) override;
};

class TOpenGLFrameBufferObject final : public TFrameBufferObject {
public:
    using TFrameBufferObject::TFrameBufferObject;
    // Its own render buffers and its name go; the attached textures stay.
    ~TOpenGLFrameBufferObject() override;

    bool Check() override;
    void DoCreateBuffer() override;
    void DoDestroyBuffer() override;
    void Reset() override;
    void CheckMaxAttachments(TRenderTarget ATarget) override;
    void AttachTexture(Platform::TContext3D* AContext, Platform::TTexture* ATexture,
                       TRenderTarget ATarget) override;
    void DetachTexture(Platform::TTexture* ATexture) override;
    void CreateRenderBuffer(int AWidth, int AHeight) override;
    void DestroyRenderBuffer() override;
    void CreateDepthBuffer(int AWidth, int AHeight) override;
    void DestroyDepthBuffer() override;
    void AttachDepthBuffer(std::uint32_t ABufId, const Platform::TPoint& ASize) override;
    // With an engine context the frame buffer goes on the context's stack; with any other (or
    // none) the binding found is put back by Unbind.
    void Bind(Platform::TContext3D* AContext) override;
    // An engine context's stack pops and the frame buffer then on top is bound; an empty stack is
    // logged and leaves frame buffer 0 bound.
    void Unbind(Platform::TContext3D* AContext) override;
    void Resize(int AWidth, int AHeight) override;
    void Prepare(TRenderTargets ATargets, TRenderTargets AMuted = {}) override;
    bool DrawFirstColorOnly() override;
    void DrawPreparedTargets() override;
    using TFrameBufferObject::Clear;
    void Clear(TRenderTargets ATargets, const Platform::TAlphaColorF& AColor, float ADepth,
               std::uint32_t AStencil, bool AForceDraw) override;

private:
    // Binds for an operation and unbinds when it ends, also by an exception.
    struct TBound;
    std::vector<std::uint32_t> FOuterBindings;
    // The draw buffers the last Prepare set.
    std::vector<std::uint32_t> FDrawBuffers;
};

class TOpenGLBufferObject final : public TBufferObject {
public:
    // Makes the buffer's name.
    TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget);
    // Its data is invalidated and its name deleted.
    ~TOpenGLBufferObject() override;

    std::int64_t Bind() override;
    void Unbind() override;
    // The buffer must be bound: anything else raises rather than fill whatever GL has bound.
    void Push(const void* AData, std::int64_t ASize) override;
    // Raises when not bound or when the range is not inside the data.
    void PushRange(std::int64_t AOffset, const void* AData, std::int64_t ASize) override;
    void* SynchronizedMap(TBufferAccessMode AMode) override;
    void SynchronizedUnmap() override;
    // Size 0 and unlinked; a bound buffer's data is also set to zeros.
    void Clear() override;
    void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck = true) override;
    void LinkWithShaderProgram(TShaderProgram* AProgram, const std::string& ABlockName, const void* AData,
                               std::int64_t ASize, bool AErrorCheck = true) override;
    void Unlink() override;

private:
    // The program and binding point the block was last bound to.
    std::uint32_t FBlockProgram = 0;
    std::uint32_t FBlockBindingPoint = 0;
};

void InitializeContextBuffersOpenGL();
void FinalizeContextBuffersOpenGL();

} // namespace Vantrel
