// The OpenGL side of the context's value types: error flags and blend values.
#pragma once

#include <cstdint>

#include "lib/context/Vantrel.Context.Types.h"

namespace Vantrel {

// glGetError until it answers 0, at most 16 times; the OR of every code read. This reads and
// clears the flags, so more than 16 pending errors leave the rest for the next call.
std::uint32_t OpenGL_GetErrorFlags();
bool OpenGL_HasErrors();
// The same after the calls of a frame: 0 without reading when FrameErrorChecks() is off.
std::uint32_t OpenGL_FrameErrorFlags();
bool OpenGL_FrameHasErrors();

struct TBlendEquationFuncHelper {
    // GL_FUNC_ADD for values outside the enumeration.
    static std::uint32_t ToValue(TBlendEquationFunc AValue);
};

struct TBlendFactorHelper {
    // GL_ONE for values outside the enumeration.
    static std::uint32_t ToValue(TBlendFactor AValue);
};

} // namespace Vantrel
