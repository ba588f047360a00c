// What the files of the OpenGL context share: whether a GL context is current, whether a texture
// kind has a depth, and a call's GL errors raised as the context's method error.
#pragma once

#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "lib/context/Vantrel.Context.Types.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <cstdint>
#include <string>

namespace Vantrel::GLESDetail {

inline bool GlCurrent() {
    return Platform::Gl::wglGetCurrentContext() != nullptr;
}

// A texture kind whose images have layers or slices (a depth).
inline bool IsVolume(TVantrelTextureKind AKind) {
    return AKind == TVantrelTextureKind::Texture3D || AKind == TVantrelTextureKind::ImageTexture3D ||
           AKind == TVantrelTextureKind::Array2D;
}

inline long long ErrorArg(std::uint32_t AError) {
    return static_cast<long long>(AError);
}

inline void RaiseIfErrors(TVantrelContext* AContext, const char* AMethod) {
    if (OpenGL_HasErrors())
        RaiseContextExceptionFmt(AContext, Platform::SContextMethodError, {std::string(AMethod)});
}

// The same after a call of a frame: nothing is read while the frame checks are off.
inline void RaiseIfFrameErrors(TVantrelContext* AContext, const char* AMethod) {
    if (OpenGL_FrameHasErrors())
        RaiseContextExceptionFmt(AContext, Platform::SContextMethodError, {std::string(AMethod)});
}

} // namespace Vantrel::GLESDetail
