/*
 * Supplies the platform class implementations for the controller component and the render-pass
 * classes derived from it; the base alone lists a property, Enabled.
 */
#include "lib/context/Vantrel.Context.Controllers.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelController, "Vantrel.Controllers") {
    // Both accessors are virtual, so a call through these pointers reaches a derived class's
    // override. The final true matches FEnabled's initial value; change the two together.
    c.Property("Enabled", &TVantrelController::GetEnabled, &TVantrelController::SetEnabled, true);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassController, "Vantrel.Controllers") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassCustomDepth, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassSMStoreDepth, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassVSMStoreDepth, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassVSMBlur, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassReflection, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassRefraction, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassEnvironment, "Vantrel.RenderPasses") {}

} // namespace Vantrel
