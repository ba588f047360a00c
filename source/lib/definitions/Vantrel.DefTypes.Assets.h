// What model definitions ask of the asset packages that hold them. A definition keeps its package,
// its model asset and its texture assets as plain objects and reaches them only through these
// interfaces, which the asset package classes implement; the texture assets a definition makes
// itself come from the factory the assets unit installs at start-up.
#pragma once

#include "lib/context/Vantrel.Context.Slot.h"
#include "lib/definitions/Vantrel.DefTypes.Utils.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Json.h"
#include "platform/runtime/Platform.Guid.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel {

class TModelDef;

// A picture of a model: named after its file, decoded on request and kept.
class IVantrelTextureAsset {
public:
    virtual ~IVantrelTextureAsset() = default;

    // The name part of the imported file (or the whole name when imported strictly), and where
    // the file was imported from.
    virtual const std::string& GetFilename() const = 0;
    virtual const std::string& GetOriginalFilename() const = 0;
    // Decoded and kept at import.
    virtual bool GetCached() const = 0;
    // Belongs to no package: the model definition that registered it frees it.
    virtual bool GetIsStandalone() const = 0;
    virtual void SetIsStandalone(bool AValue) = 0;
    // The flips applied to the kept picture so far.
    virtual TTextureFlippings GetFlipState() const = 0;
    virtual void SetFlipState(TTextureFlippings AValue) = 0;

    // The picture, decoded on first request and kept; null when none is found.
    virtual std::shared_ptr<Platform::TBitmap> GetBitmap() = 0;
    // Keeps ABitmap as the picture without reading a file; the asset becomes cached and standalone.
    virtual void ImportFromCachedBitmap(const std::string& AFilename,
                                        std::shared_ptr<Platform::TBitmap> ABitmap) = 0;
    // AFlags: the asset kinds' import flags (0: none).
    virtual void ImportFromFile(const std::string& AFilename, uint32_t AFlags) = 0;
    // AStream may be null: the picture is then found by the name when first requested.
    virtual void ImportFromStream(const std::string& AFilename, Platform::TStream* AStream,
                                  uint32_t AFlags) = 0;
    // The descriptor a model file stores for the texture ("Type", "Id", "Filename", ...).
    virtual std::unique_ptr<Platform::TJSONObject> ToJSON() const = 0;
    virtual void FromJSON(const Platform::TJSONObject& AValue) = 0;
    // A new standalone asset with this one's id and names and, when one is kept, its picture, for a
    // definition that outlives the package.
    virtual Platform::TObject* NewStandaloneTwin() const = 0;
};

// The asset that carries a model definition in its package.
class IVantrelModelAsset {
public:
    virtual ~IVantrelModelAsset() = default;
    virtual std::shared_ptr<TModelDef> GetModel() const = 0;
    virtual void SetModel(std::shared_ptr<TModelDef> AValue) = 0;
};

// The package a model definition was read from.
class IVantrelAssetsPackage {
public:
    virtual ~IVantrelAssetsPackage() = default;
    virtual bool HasArchive() const = 0;
    // Reloads the package from its stored file, when it has one.
    virtual void Refresh() = 0;
    // The model asset of that file among the package's assets; null when there is none.
    virtual Platform::TObject* FindModelAsset(const std::string& AFilename, bool AStrictFilename) const = 0;
    // The texture asset AId among the textures of AOwner (a model asset) or, without owner, of the
    // package; null when there is none.
    virtual Platform::TObject* FindTextureAsset(Platform::TObject* AOwner,
                                                const Platform::TGUID& AId) const = 0;
    // A new empty texture asset AId in that texture group; null when there is no such group.
    virtual Platform::TObject* AddTextureAsset(Platform::TObject* AOwner, const Platform::TGUID& AId) = 0;
};

// The object as each interface, or null.
IVantrelTextureAsset* AsTextureAsset(Platform::TObject* AObject);
const IVantrelTextureAsset* AsTextureAsset(const Platform::TObject* AObject);
IVantrelModelAsset* AsModelAsset(Platform::TObject* AObject);
IVantrelAssetsPackage* AsAssetsPackage(Platform::TObject* AObject);

// Makes a new standalone texture asset. The assets unit installs its maker at start-up; before
// that the slot raises EAbstractError.
using TNewTextureAsset = Platform::TObject* (*)();
extern TBackEndSlot<TNewTextureAsset> TextureAssetFactory;
// A new texture asset from the installed factory; the caller owns it.
Platform::TObject* NewTextureAsset();

} // namespace Vantrel
