/*
 * Registers the grouping node's class and adds no properties to it.
 */
#include "lib/scene/Vantrel.Group.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelGroup, "Vantrel.Group") {}

} // namespace Vantrel
