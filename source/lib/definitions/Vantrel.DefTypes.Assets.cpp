/*
 * Reaches the asset interfaces from plain objects by run-time casts, and makes texture assets
 * through an installable factory whose result is checked.
 */
#include "lib/definitions/Vantrel.DefTypes.Assets.h"

namespace Vantrel {

using namespace Platform;

namespace {

TObject* NoTextureAssets() {
    throw EAbstractError(
        "Abstract Error: texture assets have no implementation (the assets unit is not started)");
}

} // namespace

// Constant-initialized, so no later dynamic initializer can overwrite a maker installed during
// start-up.
constinit TBackEndSlot<TNewTextureAsset> TextureAssetFactory{&NoTextureAssets};

IVantrelTextureAsset* AsTextureAsset(TObject* AObject) {
    // The interface is unrelated to TObject, so only a dynamic cast can cross over; null gives
    // null.
    return dynamic_cast<IVantrelTextureAsset*>(AObject);
}

const IVantrelTextureAsset* AsTextureAsset(const TObject* AObject) {
    return dynamic_cast<const IVantrelTextureAsset*>(AObject);
}

IVantrelModelAsset* AsModelAsset(TObject* AObject) {
    return dynamic_cast<IVantrelModelAsset*>(AObject);
}

IVantrelAssetsPackage* AsAssetsPackage(TObject* AObject) {
    return dynamic_cast<IVantrelAssetsPackage*>(AObject);
}

TObject* NewTextureAsset() {
    // Held by the owning pointer until the check passes; a null result fails it too.
    TObjectPtr<TObject> asset(TextureAssetFactory());
    if (!AsTextureAsset(asset.get()))
        RaiseInvalidCast();
    return asset.release();
}

} // namespace Vantrel
