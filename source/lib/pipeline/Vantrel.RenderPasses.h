// The pass classes the materials tell passes apart by: the depth, shadow-map and variance passes
// and the variance shadow map's blur (each in its own unit, included here), reflection, refraction
// and environment (each pass unit derives its pass from the class here).
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.h"

namespace Vantrel {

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

// What a planar mirror shows: the view from the eye reflected in the mirror plane towards the point
// the eye looks at on it, and the angle of view a mirror of the given size fills from there.
struct TMirrorView {
    Platform::TMatrix3D View;
    Platform::TPoint3D ReflectedEye;
    Platform::TPoint3D Hit;
    float AngleOfView = 0; // degrees
};

// The mirror view for an eye at AEye looking along ADirection at the mirror through AMirrorPoint
// with normal AMirrorNormal (its front faces -AMirrorNormal). The eye's ray meets the plane at the
// hit point, or the mirror point when it runs parallel to the plane or away from it. False when the
// eye sees the mirror's back or lies in its plane; the caller then keeps a flipped camera view. A
// view looking along the world's up axis (straight down onto a level mirror) takes another up axis.
bool ComputeMirrorView(const Platform::TPoint3D& AEye, const Platform::TPoint3D& ADirection,
                       const Platform::TPoint3D& AMirrorPoint, const Platform::TPoint3D& AMirrorNormal,
                       float AMirrorSize, TMirrorView& AView);

// The edge of an environment cube map for a wanted size: the power of two at or above it (0 and
// below give 0).
int EnvironmentMapSize(int AWidth, int AHeight);

} // namespace Vantrel
