// Animation definitions of a model. So far only what the model's animation list needs: the model
// and the id; stages, interpolators and baking come on top of this.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.h"

namespace Vantrel {

class TAnimationDef : public TCustomDef {
    PLATFORM_CLASS(TAnimationDef, TCustomDef)
public:
    explicit TAnimationDef(TModelDef* AModel) : FModel(AModel) {}

    TModelDef* GetModel() const { return FModel; }

private:
    TModelDef* FModel;
};

} // namespace Vantrel
