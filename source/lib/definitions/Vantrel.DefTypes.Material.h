// Material definitions of a model. So far only what the model's material map needs: the model the
// material belongs to and its id; settings, textures and shaders come on top of this.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.h"

namespace Vantrel {

class TMaterialDef : public TCustomDef {
    PLATFORM_CLASS(TMaterialDef, TCustomDef)
public:
    TMaterialDef(TModelDef* AModel, std::string AId) : FModel(AModel) { FId = std::move(AId); }

    TModelDef* GetModel() const { return FModel; }

private:
    TModelDef* FModel;
};

} // namespace Vantrel
