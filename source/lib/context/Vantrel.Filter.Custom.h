// The engine's image filters: the platform's eight filter kinds with GLSL shaders, so the
// platform's image effects run on the engine's OpenGL context. ReregisterFilters puts them in
// place of whatever the platform's filter manager held, in the order and categories below.
#pragma once

#include <string>

#include "platform/scene3d/Platform.Filters.h"

namespace Vantrel {

#define VANTREL_GLSL_FILTER(AName, ABase)                                                                    \
    class AName : public Platform::ABase {                                                                   \
        PLATFORM_CLASS(AName, Platform::ABase)                                                               \
                                                                                                             \
    protected:                                                                                               \
        std::string PassVertexShader() const override;                                                       \
        std::string PassShader(int APass) const override;                                                    \
    }

VANTREL_GLSL_FILTER(TVantrelAffineFilter, TAffineFilter);
VANTREL_GLSL_FILTER(TVantrelPerspectiveFilter, TPerspectiveFilter);
VANTREL_GLSL_FILTER(TVantrelCropFilter, TCropFilter);
VANTREL_GLSL_FILTER(TVantrelGaussianBlurFilter, TGaussianBlurFilter);
VANTREL_GLSL_FILTER(TVantrelGlowFilter, TGlowFilter);
VANTREL_GLSL_FILTER(TVantrelInnerGlowFilter, TInnerGlowFilter);
VANTREL_GLSL_FILTER(TVantrelReflectionFilter, TReflectionFilter);
VANTREL_GLSL_FILTER(TVantrelSwipeFilter, TSwipeFilter);

#undef VANTREL_GLSL_FILTER

// Empties the platform's filter manager and registers the eight: affine, perspective and crop
// under "Geometry", Gaussian blur under "Blur", glow, inner glow and reflection under "Style",
// swipe under "Transition".
void ReregisterFilters();

// The unit's start-up (ReregisterFilters) and shut-down (the manager emptied).
void InitializeFilterCustom();
void FinalizeFilterCustom();

} // namespace Vantrel
