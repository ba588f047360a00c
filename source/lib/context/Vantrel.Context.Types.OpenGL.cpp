/*
 * Maps blend enumeration values to GL constants by array index and collects the pending GL errors.
 * The frame variants ask FrameErrorChecks() first and touch GL only when it is on.
 */
#include "lib/context/Vantrel.Context.Types.OpenGL.h"

#include "platform/gl/Platform.Gl.h"

#include <epoxy/gl.h>

#include <iterator>

namespace Vantrel {

namespace {

constexpr int MAX_ERROR_READS = 16;

// The enumeration value is the index, so the order here must follow TBlendEquationFunc.
constexpr std::uint32_t EQUATIONS[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                       GL_MAX};

constexpr std::uint32_t FACTORS[] = {GL_ZERO,
                                     GL_ONE,
                                     GL_SRC_COLOR,
                                     GL_ONE_MINUS_SRC_COLOR,
                                     GL_SRC_ALPHA,
                                     GL_ONE_MINUS_SRC_ALPHA,
                                     GL_DST_ALPHA,
                                     GL_ONE_MINUS_DST_ALPHA,
                                     GL_DST_COLOR,
                                     GL_ONE_MINUS_DST_COLOR,
                                     GL_SRC_ALPHA_SATURATE};

} // namespace

std::uint32_t OpenGL_GetErrorFlags() {
    return Platform::Gl::DrainErrors(MAX_ERROR_READS);
}

bool OpenGL_HasErrors() {
    // The codes read here are cleared and discarded, so a caller that needs them calls
    // OpenGL_GetErrorFlags() instead.
    return OpenGL_GetErrorFlags() != 0;
}

std::uint32_t OpenGL_FrameErrorFlags() {
    return FrameErrorChecks() ? OpenGL_GetErrorFlags() : 0;
}

bool OpenGL_FrameHasErrors() {
    return OpenGL_FrameErrorFlags() != 0;
}

std::uint32_t TBlendEquationFuncHelper::ToValue(TBlendEquationFunc AValue) {
    // With five entries, index 4 gives GL_MAX, and 5 or more falls back instead of reading past
    // the array.
    return AValue < std::size(EQUATIONS) ? EQUATIONS[AValue] : GL_FUNC_ADD;
}

std::uint32_t TBlendFactorHelper::ToValue(TBlendFactor AValue) {
    return AValue < std::size(FACTORS) ? FACTORS[AValue] : GL_ONE;
}

} // namespace Vantrel
