// Material sources for the material definitions of a model: a mesh built from a definition asks
// for the source of its material reference. A source already made from the same definition in
// the model's component tree is shared; otherwise a new source of the class the definition's kind
// asks for is made, owned by the asking control and never written to form files.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Vantrel {

class TModelDef;

class TVantrelMaterial {
public:
    TVantrelMaterial() = delete;

    // The source for AReference: nullptr without a model or reference, or when the reference
    // names a material the model does not hold. A resolved reference first looks for a shared
    // source below the owner's model root (the owner itself when it is no mesh of a model).
    static Platform::TMaterialSource* CreateMaterial(Platform::TComponent* AOwner, TModelDef* AModel,
                                                     TMaterialRefDef* AReference);
    // A new source owned by AOwner, filled from ADefinition (nullptr for none). An exception of a
    // setter, or of a texture whose picture is not loaded, propagates; the partly filled source
    // stays with its owner.
    static Platform::TMaterialSource* CreateMaterial(Platform::TComponent* AOwner, TMaterialDef* ADefinition);
    // The first source, depth first through the owned components below AComponent, that was made
    // from ADefinition; nullptr when there is none.
    static Platform::TMaterialSource* DeepSearchMaterialSource(Platform::TComponent* AComponent,
                                                               const TMaterialDef* ADefinition);

    // The shininess a definition's specular power gives: a hundred times a power below 1, the
    // power itself from 1 on, rounded up. Powers that are not numbers or lie outside 0 ... 10000
    // are brought into that range first, as files may hold anything.
    static float ShininessOf(float ASpecPow);
};

} // namespace Vantrel
