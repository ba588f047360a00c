#include "lib/rendering/Vantrel.Viewport.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelViewport, "Vantrel.Viewport") {}

TVantrelViewport::TVantrelViewport(Platform::TComponent* AOwner) : TControl(AOwner) {}

} // namespace Vantrel
