// What one model load carries: the file to read, the package and asset it belongs to, the import
// switches format loaders honour and the texture-size limits texture assets apply while the load
// runs.
#pragma once

#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform {
class TObject;
class TStream;
} // namespace Platform

namespace Vantrel {

class TVantrelBitmapCache;

// Animation-baking flags applied after a load.
enum class TAnimationCachingFlag : uint8_t { AllAttributes = 0, Compressed = 1, VertexPosition = 2 };
using TAnimationCachingFlags = Platform::TSet<TAnimationCachingFlag>;

enum class TVantrelFileOpenFormat : uint8_t { fofLocal = 0, fofDownload = 1 };

struct TVantrelFileInfo {
    std::string PathOrUID;
    // True: a package search compares the whole path with an asset's file name; false: the bare name.
    bool StrictFilename = false;
    // Explicit extension with its dot; empty: taken from PathOrUID.
    std::string Ext;
    TVantrelFileOpenFormat OpenFormat = TVantrelFileOpenFormat::fofLocal;
    // Carried for format loaders that fetch their data themselves.
    std::string URL;
    std::string Username;
    std::string Password;
    std::string ClientId;
    std::string ClientSecret;
};

// A named stream for format loaders; not owned.
struct TVantrelLoadStorage {
    std::string Name;
    Platform::TStream* Stream = nullptr;
};

using TVantrelLoadingStatus = std::function<void(Platform::TObject* ALoader)>;

struct TVantrelLoadOptions {
    TVantrelFileInfo FileInfo;
    // The asset package and model asset (IVantrelAssetsPackage, IVantrelModelAsset); not owned.
    Platform::TObject* Package = nullptr;
    Platform::TObject* Asset = nullptr;
    bool ImportLights = true;
    bool ImportCameras = true;
    bool ImportAnimations = true;
    std::vector<std::string> AdditionalAnimations;
    TAnimationCachingFlags Caching;
    TVantrelLoadingStatus OnStatus;
    std::string ExtractDirectory;
    TVantrelBitmapCache* BitmapCache = nullptr; // not owned
    // Largest texture in pixels; 0 on an axis leaves that axis unlimited.
    Platform::TPoint TextureLimits;
    std::vector<TVantrelLoadStorage> Storage;

    static TVantrelLoadOptions Create(const std::string& APathOrUID, Platform::TObject* APackage,
                                      Platform::TObject* AAsset);
    static TVantrelLoadOptions Create(const std::string& APathOrUID, const std::string& AExt,
                                      Platform::TObject* APackage, Platform::TObject* AAsset);
    static TVantrelLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                      Platform::TObject* APackage, Platform::TObject* AAsset);
    static TVantrelLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                      TVantrelLoadingStatus AOnStatus, Platform::TObject* APackage,
                                      Platform::TObject* AAsset);

    // Ext when set, else the extension of PathOrUID's file name (dot included); no case change.
    std::string GetExtension() const;
    // -1 when the file does not exist; else its index in AdditionalAnimations.
    int AddAnimation(const std::string& AFilename);
    // -1 for a null stream; else the entry's index.
    int AddStorage(const std::string& AName, Platform::TStream* AStream);
    // The first entry named exactly AName, or null.
    Platform::TStream* GetStorage(const std::string& AName) const;
};

} // namespace Vantrel
