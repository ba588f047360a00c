// The component side of the viewport's controllers, as far as the context and the materials see
// it: a controller is a component with an enabled flag, a render-pass controller also answers the
// context's and the materials' questions about its pass. The viewport's own controllers derive
// from these classes; the pass classes below are what the materials tell passes apart by.
#pragma once

#include "lib/context/Vantrel.Context.Rendering.h"
#include "platform/Platform.Classes.h"

namespace Vantrel {

class TVantrelController : public Platform::TComponent, public IVantrelController {
    PLATFORM_CLASS(TVantrelController, Platform::TComponent)
public:
    explicit TVantrelController(Platform::TComponent* AOwner) : TComponent(AOwner) {}

    // Read and write the flag; nothing else happens.
    bool GetEnabled() const override { return FEnabled; }
    void SetEnabled(bool AValue) override { FEnabled = AValue; }

private:
    bool FEnabled = true;
};

// Material sources keep these under named inputs and read the pass's output texture and texture
// matrix on every draw.
class TVantrelRenderPassController : public TVantrelController, public IVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassController, TVantrelController)
public:
    explicit TVantrelRenderPassController(Platform::TComponent* AOwner) : TVantrelController(AOwner) {}

    bool GetEnabled() const override { return TVantrelController::GetEnabled(); }
    void SetEnabled(bool AValue) override { TVantrelController::SetEnabled(AValue); }
};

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
