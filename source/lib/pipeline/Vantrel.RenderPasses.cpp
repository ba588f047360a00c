/*
 * Registers two render pass classes and rounds the larger of two sides up to a power of two: 800
 * by 600 gives 1024.
 */
#include "lib/pipeline/Vantrel.RenderPasses.h"

#include <algorithm>

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassRefraction, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassEnvironment, "Vantrel.RenderPasses") {}

int EnvironmentMapSize(int AWidth, int AHeight) {
    const int wanted = std::max(AWidth, AHeight);
    if (wanted <= 0)
        return 0;
    int size = 1;
    while (size < wanted)
        size *= 2;
    return size;
}

} // namespace Vantrel
