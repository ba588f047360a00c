// The model loader registry: format loaders keyed by lower-cased extension, the entry points that
// pick one by a file's extension, the per-thread record of the running load, and the texture-size
// limits.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.LoadOptions.h"
#include "lib/definitions/Vantrel.DefTypes.VertexCache.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <map>
#include <memory>
#include <span>
#include <string>

namespace Platform {
class TBitmap;
class TComponent;
class TStream;
} // namespace Platform

namespace Vantrel {

class TModelDef;
class TAnimationDef;
class IVantrelModel;
class TVantrelLoader;

class EVantrelLoaderException : public Platform::Exception {
public:
    using Platform::Exception::Exception;
};

struct TVantrelLoaderThreadInfo {
    TVantrelLoader* Loader = nullptr;
    TVantrelLoadOptions Options;
};

// Definitions are shared: the caller, the model components given one and the package's model asset
// that holds it all keep it alive.
class TVantrelLoader : public Platform::TObject {
public:
    using TFileTypes = std::map<std::string, TVantrelLoader*>;

    TVantrelLoader() = default;

    // Not owning: a format's unit adds its loader at start-up and removes it at shut-down. Keys
    // are lower case with their dot.
    static TFileTypes& FileTypes();
    // Adds under the lower-cased extension; raises for one already registered.
    static void Register(const std::string& AExt, TVantrelLoader* ALoader);
    static void Unregister(const std::string& AExt);
    static TVantrelLoader* GetLoaderByExtension(const std::string& AExt);

    static void SetCurrentThreadLoader(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions);
    static void UnsetCurrentThreadLoader();
    static void ClearCurrentThreadLoader();
    static TVantrelLoaderThreadInfo GetCurrentLoaderThreadInfo();

    // The options' asset when it is a model asset, else the package's model asset for the path;
    // null otherwise.
    static Platform::TObject* FindExistingAssetInPackage(const TVantrelLoadOptions& AOptions);

    virtual std::shared_ptr<TModelDef> LoadModelDefFromStream(Platform::TStream* AStream,
                                                              const TVantrelLoadOptions& AOptions) = 0;
    std::shared_ptr<TModelDef> LoadModelDefFromStream(Platform::TStream* AStream, Platform::TObject* APackage,
                                                      const std::string& APath);
    virtual std::shared_ptr<TModelDef> LoadModelDefFromFile(const TVantrelLoadOptions& AOptions);
    std::shared_ptr<TModelDef> LoadModelDefFromFile(Platform::TObject* APackage,
                                                    const std::string& AFilename);
    virtual IVantrelModel* LoadModelFromFile(Platform::TComponent* AOwner,
                                             const TVantrelLoadOptions& AOptions);
    IVantrelModel* LoadModelFromFile(Platform::TComponent* AOwner, Platform::TObject* APackage,
                                     const std::string& AFilename, TAnimationCachingFlags ACaching);
    virtual void LoadExistingModelFromFile(IVantrelModel* AModel, Platform::TObject* APackage,
                                           const std::string& AFilename, TAnimationCachingFlags ACaching);
    virtual void LoadExistingModelFromFile(IVantrelModel* AModel, const TVantrelLoadOptions& AOptions);
    virtual IVantrelModel* LoadModelFromStream(Platform::TComponent* AOwner, Platform::TStream* AStream,
                                               const TVantrelLoadOptions& AOptions);
    IVantrelModel* LoadModelFromStream(Platform::TComponent* AOwner, Platform::TObject* APackage,
                                       Platform::TStream* AStream, const std::string& APath,
                                       TAnimationCachingFlags ACaching);
    virtual void LoadExistingModelFromStream(IVantrelModel* AModel, Platform::TStream* AStream,
                                             const TVantrelLoadOptions& AOptions);
    void LoadExistingModelFromStream(IVantrelModel* AModel, Platform::TObject* APackage,
                                     Platform::TStream* AStream, const std::string& APath,
                                     TAnimationCachingFlags ACaching);
    virtual TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
    virtual TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, Platform::TStream* AStream,
                                                      const std::string& AFilename);

    static std::shared_ptr<TModelDef> LoadUndefinedModelDefFromFile(const TVantrelLoadOptions& AOptions);
    static std::shared_ptr<TModelDef> LoadUndefinedModelDefFromFile(Platform::TObject* APackage,
                                                                    const std::string& AFilename);
    static std::shared_ptr<TModelDef> LoadUndefinedModelDefFromStream(Platform::TStream* AStream,
                                                                      const TVantrelLoadOptions& AOptions);
    static std::shared_ptr<TModelDef> LoadUndefinedModelDefFromStream(Platform::TStream* AStream,
                                                                      Platform::TObject* APackage,
                                                                      const std::string& APath,
                                                                      const std::string& AExt);
    static IVantrelModel* LoadUndefinedModelFromFile(Platform::TComponent* AOwner,
                                                     const TVantrelLoadOptions& AOptions);
    static IVantrelModel* LoadUndefinedModelFromFile(Platform::TComponent* AOwner,
                                                     Platform::TObject* APackage,
                                                     const std::string& AFilename,
                                                     TAnimationCachingFlags ACaching);
    static IVantrelModel* LoadUndefinedModelFromStream(Platform::TComponent* AOwner,
                                                       Platform::TStream* AStream,
                                                       const TVantrelLoadOptions& AOptions);
    static IVantrelModel* LoadUndefinedModelFromStream(Platform::TComponent* AOwner,
                                                       Platform::TObject* APackage,
                                                       Platform::TStream* AStream, const std::string& APath,
                                                       TAnimationCachingFlags ACaching);
    static void LoadUndefinedExistingModelFromFile(IVantrelModel* AModel,
                                                   const TVantrelLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromFile(IVantrelModel* AModel, Platform::TObject* APackage,
                                                   const std::string& AFilename,
                                                   TAnimationCachingFlags ACaching);
    static void LoadUndefinedExistingModelFromStream(IVantrelModel* AModel, Platform::TStream* AStream,
                                                     const TVantrelLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromStream(IVantrelModel* AModel, Platform::TObject* APackage,
                                                     Platform::TStream* AStream, const std::string& APath,
                                                     TAnimationCachingFlags ACaching);
    static IVantrelModel* LoadModelFromDef(Platform::TComponent* AOwner, std::shared_ptr<TModelDef> ADef,
                                           const TVantrelLoadOptions& AOptions);
    static IVantrelModel* LoadModelFromDef(Platform::TComponent* AOwner, std::shared_ptr<TModelDef> ADef,
                                           TAnimationCachingFlags ACaching);
    static void LoadExistingModelFromDef(IVantrelModel* AModel, std::shared_ptr<TModelDef> ADef,
                                         const TVantrelLoadOptions& AOptions);
    static void LoadExistingModelFromDef(IVantrelModel* AModel, std::shared_ptr<TModelDef> ADef,
                                         TAnimationCachingFlags ACaching);
    static TAnimationDef* LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
    static TAnimationDef* LoadUndefinedAnimationDefFromStream(TModelDef* AModel, Platform::TStream* AStream,
                                                              const std::string& AFilename);

    // Scales the bitmap down to the limits, keeping its aspect: the width limit when the width
    // exceeds it, else the height limit; 0 leaves an axis unlimited and no side drops below one
    // pixel. False for a null bitmap or when nothing was done.
    static bool LimitTextureSize(Platform::TBitmap* ABitmap, Platform::TPoint ALimits);
    // Decodes the file, limits it and, when it shrank, replaces the file with the smaller picture.
    static bool LimitTextureSize(const std::string& AFileName, Platform::TPoint ALimits);
    // Every .jpg, .jpeg and .png under ADir (any case), without following directory links.
    static void LimitTextureSizes(const std::string& ADir, Platform::TPoint ALimits);

    // Moves a vertex cache's lists (or lists built through it) into ADef: nothing without a
    // definition, a cache or a vertex. With ManageLimitedMeshSize and more than MeshSizeLimit
    // triangles, the triangles are split in order over sub-meshes "<id>_<n>" of ADef, each with at
    // most MeshSizeLimit div 3 whole triangles and only the vertices they use (renumbered), so no
    // sub-mesh holds more than MeshSizeLimit vertices or indices; ADef keeps no vertices then. A
    // limit below 3 cannot hold a triangle and is refused. Each mesh also gets the cache's map from
    // source positions to its own vertices. A failure of the split raises Exception "failed to
    // split up mesh into multiple meshes - " and the cause.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::span<const TVertexData> AVertices,
                                std::span<const TTriangleIndices> AIndices);

    static int32_t MeshSizeLimit;
    static bool ManageLimitedMeshSize;

protected:
    // When false, LoadModelFromFile opens nothing and the format reads the file itself.
    bool FLoadFromStreamAllowed = true;
};

} // namespace Vantrel
