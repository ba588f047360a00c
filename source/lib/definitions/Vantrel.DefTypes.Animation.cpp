#include "lib/definitions/Vantrel.DefTypes.Animation.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TAnimationDef, "Vantrel.DefTypes") {}

} // namespace Vantrel
