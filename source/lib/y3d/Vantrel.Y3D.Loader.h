// Reads Y3D files into model definitions; registered for ".y3d".
#pragma once

#include "lib/definitions/Vantrel.Loader.h"

#include <atomic>
#include <cstdint>

namespace Vantrel {

class TVantrelLoaderY3D : public TVantrelLoader {
public:
    // A failed read frees the definition it made; an empty asset it added stays in the package.
    std::shared_ptr<TModelDef> LoadModelDefFromStream(Platform::TStream* AStream,
                                                      const TVantrelLoadOptions& AOptions) override;
    using TVantrelLoader::LoadModelDefFromStream;
    // The model component as the base makes it; then, when the options ask for baking and the
    // definition's current animation has not been baked, every animation of the definition is
    // baked for that component.
    IVantrelModel* LoadModelFromStream(Platform::TComponent* AOwner, Platform::TStream* AStream,
                                       const TVantrelLoadOptions& AOptions) override;
    using TVantrelLoader::LoadModelFromStream;

    // Models read since the unit started; each read takes the next number for its generated id.
    static std::atomic<int32_t> MESH_COUNTER;
    // The largest body a compressed file may inflate to, in bytes.
    static std::atomic<uint64_t> MaxInflatedSize;
};

// Creates the loader and registers it under ".y3d", and undoes it.
void InitializeY3DLoader();
void FinalizeY3DLoader();

} // namespace Vantrel
