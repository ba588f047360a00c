// The pass classes the materials tell passes apart by: depth and shadow-map passes, the variance
// shadow map's blur, reflection, refraction and environment. Each pass unit derives its pass from
// the class here.
#pragma once

#include "lib/pipeline/Vantrel.Controller.h"

namespace Vantrel {

// A pass that stores scene depth; the two shadow-map depth passes derive from it.
class TVantrelRenderPassCustomDepth : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassCustomDepth, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
};

// The depth of a standard shadow map.
class TVantrelRenderPassSMStoreDepth : public TVantrelRenderPassCustomDepth {
    PLATFORM_CLASS(TVantrelRenderPassSMStoreDepth, TVantrelRenderPassCustomDepth)
public:
    using TVantrelRenderPassCustomDepth::TVantrelRenderPassCustomDepth;
};

// The depth moments of a variance shadow map.
class TVantrelRenderPassVSMStoreDepth : public TVantrelRenderPassCustomDepth {
    PLATFORM_CLASS(TVantrelRenderPassVSMStoreDepth, TVantrelRenderPassCustomDepth)
public:
    using TVantrelRenderPassCustomDepth::TVantrelRenderPassCustomDepth;
};

// Blurs a variance shadow map; its input pass is the depth pass it blurs.
class TVantrelRenderPassVSMBlur : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassVSMBlur, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
};

// Planar reflection.
class TVantrelRenderPassReflection : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassReflection, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
};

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

} // namespace Vantrel
