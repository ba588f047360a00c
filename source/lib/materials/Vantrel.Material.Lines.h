// Lines and solid helpers of one colour (camera gizmos, shown joints) in the engine context's
// shader conventions: uniforms named with a leading "_", the matrix passed as four rows. The
// colour's alpha is scaled by the context's current opacity.
#pragma once

#include "platform/Platform.Context3D.h"

namespace Vantrel {

class TVantrelLineMaterial final : public Platform::TCustomMaterial {
public:
    explicit TVantrelLineMaterial(Platform::TAlphaColor AColor = 0xFFFFFFFF) : Color(AColor) {}

    Platform::TAlphaColor Color;

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;
};

} // namespace Vantrel
