#include "lib/definitions/Vantrel.DefTypes.Material.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TMaterialDef, "Vantrel.DefTypes") {}

} // namespace Vantrel
