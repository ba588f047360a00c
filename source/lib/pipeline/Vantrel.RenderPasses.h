// The pass classes the materials tell passes apart by: the depth, shadow-map and variance passes,
// the variance shadow map's blur and the planar reflection (each in its own unit, included here),
// refraction and environment.
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Reflection.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.h"

namespace Vantrel {

// Refraction; its texture matrix is its bias matrix alone.
class TVantrelRenderPassRefraction : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassRefraction, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
};

// An environment cube map; its output texture is the cube map.
class TVantrelRenderPassEnvironment : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassEnvironment, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
};

// The edge of an environment cube map for a wanted size: the power of two at or above it (0 and
// below give 0).
int EnvironmentMapSize(int AWidth, int AHeight);

} // namespace Vantrel
