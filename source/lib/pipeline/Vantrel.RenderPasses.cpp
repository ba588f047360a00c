#include "lib/pipeline/Vantrel.RenderPasses.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassCustomDepth, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassSMStoreDepth, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassVSMStoreDepth, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassVSMBlur, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassReflection, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassRefraction, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassEnvironment, "Vantrel.RenderPasses") {}

} // namespace Vantrel
