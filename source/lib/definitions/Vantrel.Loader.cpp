/*
 * Chooses a format loader by file extension and turns files or streams into model definitions, and
 * those into model components. The "Undefined" model methods build a TDispatch, which either finds
 * a definition an asset already holds or names the loader; the loader then runs inside a
 * TThreadLoaderScope and its definition is given to the asset. The other load methods run on the
 * chosen loader and come down to its LoadModelDefFromStream with options. The rest shrinks
 * textures and fills mesh definitions from vertex data, split into sub-meshes when the shared size
 * limit asks for it.
 */
#include "lib/definitions/Vantrel.Loader.h"

#include "lib/definitions/Vantrel.DefTypes.Assets.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace Vantrel {

using namespace Platform;

// Has an effect only while ManageLimitedMeshSize is on. A mesh that exceeds it is split, which
// needs a limit of at least 3, the corners of one triangle.
int32_t TVantrelLoader::MeshSizeLimit = 0;
bool TVantrelLoader::ManageLimitedMeshSize = false;

namespace {

// One record per thread, so loads running in parallel do not see each other's loader or options.
thread_local TVantrelLoaderThreadInfo GThreadInfo;

// The thread's record names the format loader only while its call runs; afterwards nothing of the
// load (options, strings, streams) is left behind for a later texture decode to see.
class TThreadLoaderScope {
public:
    TThreadLoaderScope(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions) {
        TVantrelLoader::SetCurrentThreadLoader(ALoader, AOptions);
    }
    // Also runs when the format loader throws, so a failed load leaves no record behind.
    ~TThreadLoaderScope() { TVantrelLoader::ClearCurrentThreadLoader(); }
    // A copy would clear the record when it is destroyed, while the original load is still
    // running.
    TThreadLoaderScope(const TThreadLoaderScope&) = delete;
    TThreadLoaderScope& operator=(const TThreadLoaderScope&) = delete;
};

// Model files are only read, so they open read-only and shared.
std::unique_ptr<TStream> OpenModelStream(const TVantrelLoadOptions& AOptions, const char* AOperation) {
    switch (AOptions.FileInfo.OpenFormat) {
    case TVantrelFileOpenFormat::fofLocal:
        return std::make_unique<TFileStream>(AOptions.FileInfo.PathOrUID, fmOpenRead | fmShareDenyNone);
    case TVantrelFileOpenFormat::fofDownload:
        // Nothing is fetched here: for a download the format loader gets an empty stream.
        return std::make_unique<TMemoryStream>();
    }
    // Reached only by a value outside the two cases above; AOperation tells which entry point was
    // called.
    throw Exception(std::string(AOperation) + " : open format not supported");
}

IVantrelModel* NewModelWith(TComponent* AOwner, const std::shared_ptr<TModelDef>& ADef) {
    IVantrelModel* model = IVantrelModel::Create(AOwner);
    try {
        model->LoadFromDefinition(ADef);
    } catch (...) {
        // A model with an owner is left for that owner to free; without one, this function holds
        // the only pointer and has to delete it before passing the error on.
        if (!AOwner)
            delete model;
        throw;
    }
    return model;
}

// Turns a failed lookup into an exception, so callers can use the result without a null test.
TVantrelLoader* LoaderFor(const std::string& AExt, const std::string& AMessage) {
    TVantrelLoader* loader = TVantrelLoader::GetLoaderByExtension(AExt);
    if (!loader)
        throw EVantrelLoaderException(AMessage);
    return loader;
}

std::string NotSupported(const TVantrelLoadOptions& AOptions) {
    return "model format not supported: " + AOptions.FileInfo.PathOrUID;
}

// Steps shared by the dispatchers: the asset to reuse or fill, and the loader with the options it
// gets (their extension set).
struct TDispatch {
    IVantrelModelAsset* Asset = nullptr;
    // Shares the definition with the asset, so it stays alive for the dispatcher even if the asset
    // lets go of it.
    std::shared_ptr<TModelDef> Held;
    TVantrelLoader* Loader = nullptr;
    TVantrelLoadOptions Options;

    // When a held definition is to be reused, the constructor returns early with Loader null and
    // Options at their defaults, so callers have to test Held before using either. No loader is
    // needed in that case, and an unknown extension raises nothing.
    TDispatch(const TVantrelLoadOptions& AOptions, bool AReuse, const std::string& ANoLoaderMessage = {}) {
        Asset = AsModelAsset(TVantrelLoader::FindExistingAssetInPackage(AOptions));
        Held = Asset ? Asset->GetModel() : nullptr;
        if (Held && AReuse)
            return;
        Options = AOptions;
        const std::string ext = AOptions.GetExtension();
        Loader = LoaderFor(ext, ANoLoaderMessage.empty() ? NotSupported(AOptions) : ANoLoaderMessage);
        // Passes on the extension the loader was chosen by, so the format loader sees the same one
        // even if the caller left it out.
        Options.FileInfo.Ext = ext;
    }
    void GiveToAsset(const std::shared_ptr<TModelDef>& ADef) const {
        // Fills only an asset that had no definition when the dispatch began; one that had its own
        // keeps it, and a null result is not stored.
        if (Asset && !Held && ADef)
            Asset->SetModel(ADef);
    }
};

// Compares the extension without regard to case, so "Wood.JPG" matches.
bool MatchesTextureMask(const std::string& AName) {
    const std::string ext = ExtractFileExt(AName);
    return SameText(ext, ".jpg") || SameText(ext, ".jpeg") || SameText(ext, ".png");
}

} // namespace

TVantrelLoader::TFileTypes& TVantrelLoader::FileTypes() {
    // Created on first use, so loaders can register during static initialisation in whatever order
    // that runs.
    static TFileTypes types;
    return types;
}

void TVantrelLoader::Register(const std::string& AExt, TVantrelLoader* ALoader) {
    // Keys are lower-cased here and in the lookups, so ".OBJ" and ".obj" are one entry. A second
    // registration raises and leaves the first loader in place. The map holds plain pointers, so a
    // loader has to live until it is unregistered.
    if (!FileTypes().emplace(LowerCase(AExt), ALoader).second)
        throw EListError("Duplicates not allowed");
}

void TVantrelLoader::Unregister(const std::string& AExt) {
    // Drops the entry without freeing the loader; an extension that is not registered is ignored.
    FileTypes().erase(LowerCase(AExt));
}

TVantrelLoader* TVantrelLoader::GetLoaderByExtension(const std::string& AExt) {
    auto found = FileTypes().find(LowerCase(AExt));
    return found == FileTypes().end() ? nullptr : found->second;
}

void TVantrelLoader::SetCurrentThreadLoader(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions) {
    GThreadInfo.Loader = ALoader;
    GThreadInfo.Options = AOptions;
}

void TVantrelLoader::UnsetCurrentThreadLoader() {
    // Only the loader is cleared; the options stay readable until ClearCurrentThreadLoader or the
    // next load replaces them.
    GThreadInfo.Loader = nullptr;
}

void TVantrelLoader::ClearCurrentThreadLoader() {
    GThreadInfo = TVantrelLoaderThreadInfo();
}

TVantrelLoaderThreadInfo TVantrelLoader::GetCurrentLoaderThreadInfo() {
    // Returns a copy, so the caller's record does not change when the load ends.
    return GThreadInfo;
}

TObject* TVantrelLoader::FindExistingAssetInPackage(const TVantrelLoadOptions& AOptions) {
    // An asset given in the options wins over a search of the package. With neither, the result is
    // null and the dispatcher loads without storing the definition in an asset.
    if (AsModelAsset(AOptions.Asset))
        return AOptions.Asset;
    IVantrelAssetsPackage* package = AsAssetsPackage(AOptions.Package);
    if (!package)
        return nullptr;
    if (!package->HasArchive())
        package->Refresh();
    return package->FindModelAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename);
}

std::shared_ptr<TModelDef> TVantrelLoader::LoadModelDefFromStream(TStream* AStream, TObject* APackage,
                                                                  const std::string& APath) {
    return LoadModelDefFromStream(AStream, TVantrelLoadOptions::Create(APath, APackage, nullptr));
}

std::shared_ptr<TModelDef> TVantrelLoader::LoadModelDefFromFile(const TVantrelLoadOptions& AOptions) {
    auto stream = OpenModelStream(AOptions, "TVantrelLoader.LoadModelDefFromFile");
    // The stream is closed when this returns, so a format loader has to read all it needs during
    // the call.
    return LoadModelDefFromStream(stream.get(), AOptions);
}

std::shared_ptr<TModelDef> TVantrelLoader::LoadModelDefFromFile(TObject* APackage,
                                                                const std::string& AFilename) {
    return LoadModelDefFromFile(TVantrelLoadOptions::Create(AFilename, APackage, nullptr));
}

IVantrelModel* TVantrelLoader::LoadModelFromFile(TComponent* AOwner, const TVantrelLoadOptions& AOptions) {
    std::unique_ptr<TStream> stream;
    // With the flag off the file is not opened here and a null stream is passed on; the format
    // loader then has to reach its data through AOptions.
    if (FLoadFromStreamAllowed)
        stream = OpenModelStream(AOptions, "TVantrelLoader.LoadModelFromFile");
    return LoadModelFromStream(AOwner, stream.get(), AOptions);
}

IVantrelModel* TVantrelLoader::LoadModelFromFile(TComponent* AOwner, TObject* APackage,
                                                 const std::string& AFilename,
                                                 TAnimationCachingFlags ACaching) {
    return LoadModelFromFile(AOwner, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadExistingModelFromFile(IVantrelModel* AModel, TObject* APackage,
                                               const std::string& AFilename,
                                               TAnimationCachingFlags ACaching) {
    LoadExistingModelFromFile(AModel, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadExistingModelFromFile(IVantrelModel* AModel, const TVantrelLoadOptions& AOptions) {
    auto stream = OpenModelStream(AOptions, "TVantrelLoader.LoadExistingModelFromFile");
    LoadExistingModelFromStream(AModel, stream.get(), AOptions);
}

IVantrelModel* TVantrelLoader::LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                                   const TVantrelLoadOptions& AOptions) {
    // The definition is read before NewModelWith is entered, so a failed read creates no
    // component.
    return NewModelWith(AOwner, LoadModelDefFromStream(AStream, AOptions));
}

IVantrelModel* TVantrelLoader::LoadModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                   const std::string& APath,
                                                   TAnimationCachingFlags ACaching) {
    return LoadModelFromStream(AOwner, AStream,
                               TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadExistingModelFromStream(IVantrelModel* AModel, TStream* AStream,
                                                 const TVantrelLoadOptions& AOptions) {
    // Reading finishes before AModel is touched, so a read that throws leaves the model as it was.
    AModel->LoadFromDefinition(LoadModelDefFromStream(AStream, AOptions));
}

void TVantrelLoader::LoadExistingModelFromStream(IVantrelModel* AModel, TObject* APackage, TStream* AStream,
                                                 const std::string& APath, TAnimationCachingFlags ACaching) {
    LoadExistingModelFromStream(AModel, AStream,
                                TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TAnimationDef* TVantrelLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
    TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
    return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

TAnimationDef* TVantrelLoader::LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string&) {
    // The answer for a format that does not override this: no animation, and no error.
    return nullptr;
}

std::shared_ptr<TModelDef>
TVantrelLoader::LoadUndefinedModelDefFromFile(const TVantrelLoadOptions& AOptions) {
    // The file is opened before any package lookup, so a missing file fails even when an asset
    // already holds the definition.
    auto stream = OpenModelStream(AOptions, "TVantrelLoader.LoadUndefinedModelDefFromFile");
    return LoadUndefinedModelDefFromStream(stream.get(), AOptions);
}

std::shared_ptr<TModelDef> TVantrelLoader::LoadUndefinedModelDefFromFile(TObject* APackage,
                                                                         const std::string& AFilename) {
    return LoadUndefinedModelDefFromFile(TVantrelLoadOptions::Create(AFilename, APackage, nullptr));
}

std::shared_ptr<TModelDef>
TVantrelLoader::LoadUndefinedModelDefFromStream(TStream* AStream, const TVantrelLoadOptions& AOptions) {
    const std::string ext = AOptions.GetExtension();
    TDispatch dispatch(AOptions, true,
                       Format("model format not supported: %s - check if unit is included \"Vantrel%s.Loader",
                              {AOptions.FileInfo.PathOrUID, ext}));
    // Returns the asset's definition without reading the stream.
    if (dispatch.Held)
        return dispatch.Held;
    std::shared_ptr<TModelDef> def;
    {
        // The inner block ends the scope as soon as the format loader returns, so the thread
        // record is already cleared when the asset receives the definition.
        TThreadLoaderScope scope(dispatch.Loader, dispatch.Options);
        def = dispatch.Loader->LoadModelDefFromStream(AStream, dispatch.Options);
    }
    dispatch.GiveToAsset(def);
    return def;
}

std::shared_ptr<TModelDef> TVantrelLoader::LoadUndefinedModelDefFromStream(TStream* AStream,
                                                                           TObject* APackage,
                                                                           const std::string& APath,
                                                                           const std::string& AExt) {
    return LoadUndefinedModelDefFromStream(AStream,
                                           TVantrelLoadOptions::Create(APath, AExt, APackage, nullptr));
}

IVantrelModel* TVantrelLoader::LoadUndefinedModelFromFile(TComponent* AOwner,
                                                          const TVantrelLoadOptions& AOptions) {
    // No file is opened before the lookup here, so an asset that holds the definition can supply a
    // model even when the file is missing.
    TDispatch dispatch(AOptions, true);
    if (dispatch.Held)
        return LoadModelFromDef(AOwner, dispatch.Held, AOptions);
    IVantrelModel* model;
    {
        TThreadLoaderScope scope(dispatch.Loader, dispatch.Options);
        model = dispatch.Loader->LoadModelFromFile(AOwner, dispatch.Options);
    }
    // Once the asset has the definition, the next load through it takes the Held path above and
    // skips the format loader.
    if (model)
        dispatch.GiveToAsset(model->GetDef());
    return model;
}

IVantrelModel* TVantrelLoader::LoadUndefinedModelFromFile(TComponent* AOwner, TObject* APackage,
                                                          const std::string& AFilename,
                                                          TAnimationCachingFlags ACaching) {
    return LoadUndefinedModelFromFile(AOwner,
                                      TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

IVantrelModel* TVantrelLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TStream* AStream,
                                                            const TVantrelLoadOptions& AOptions) {
    // When the asset already holds a definition, AStream is not read and its position does not
    // move.
    TDispatch dispatch(AOptions, true);
    if (dispatch.Held)
        return LoadModelFromDef(AOwner, dispatch.Held, AOptions);
    IVantrelModel* model;
    {
        TThreadLoaderScope scope(dispatch.Loader, dispatch.Options);
        model = dispatch.Loader->LoadModelFromStream(AOwner, AStream, dispatch.Options);
    }
    if (model)
        dispatch.GiveToAsset(model->GetDef());
    return model;
}

IVantrelModel* TVantrelLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TObject* APackage,
                                                            TStream* AStream, const std::string& APath,
                                                            TAnimationCachingFlags ACaching) {
    return LoadUndefinedModelFromStream(AOwner, AStream,
                                        TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadUndefinedExistingModelFromFile(IVantrelModel* AModel,
                                                        const TVantrelLoadOptions& AOptions) {
    // Works on a copy because the extension may be cleared below; the caller's options stay as
    // they are.
    TVantrelLoadOptions options = AOptions;
    // A stored ".y3d" names the engine's own container, not the format of the file inside it.
    if (options.FileInfo.Ext == ".y3d")
        options.FileInfo.Ext.clear();
    TDispatch dispatch(options, true);
    if (dispatch.Held) {
        LoadExistingModelFromDef(AModel, dispatch.Held, AOptions);
        return;
    }
    {
        TThreadLoaderScope scope(dispatch.Loader, dispatch.Options);
        dispatch.Loader->LoadExistingModelFromFile(AModel, dispatch.Options);
    }
    // Takes the definition back from the model, since this loader call returns nothing;
    // GiveToAsset ignores a null one.
    dispatch.GiveToAsset(AModel->GetDef());
}

void TVantrelLoader::LoadUndefinedExistingModelFromFile(IVantrelModel* AModel, TObject* APackage,
                                                        const std::string& AFilename,
                                                        TAnimationCachingFlags ACaching) {
    LoadUndefinedExistingModelFromFile(AModel,
                                       TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadUndefinedExistingModelFromStream(IVantrelModel* AModel, TStream* AStream,
                                                          const TVantrelLoadOptions& AOptions) {
    TDispatch dispatch(AOptions, true);
    // As in the file variant, a held definition goes straight to the model and the stream stays
    // unread.
    if (dispatch.Held) {
        LoadExistingModelFromDef(AModel, dispatch.Held, AOptions);
        return;
    }
    {
        TThreadLoaderScope scope(dispatch.Loader, dispatch.Options);
        dispatch.Loader->LoadExistingModelFromStream(AModel, AStream, dispatch.Options);
    }
    dispatch.GiveToAsset(AModel->GetDef());
}

void TVantrelLoader::LoadUndefinedExistingModelFromStream(IVantrelModel* AModel, TObject* APackage,
                                                          TStream* AStream, const std::string& APath,
                                                          TAnimationCachingFlags ACaching) {
    LoadUndefinedExistingModelFromStream(AModel, AStream,
                                         TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

IVantrelModel* TVantrelLoader::LoadModelFromDef(TComponent* AOwner, std::shared_ptr<TModelDef> ADef,
                                                const TVantrelLoadOptions&) {
    // Without a definition no component is created, so the caller has to expect null.
    if (!ADef)
        return nullptr;
    return NewModelWith(AOwner, ADef);
}

IVantrelModel* TVantrelLoader::LoadModelFromDef(TComponent* AOwner, std::shared_ptr<TModelDef> ADef,
                                                TAnimationCachingFlags ACaching) {
    return LoadModelFromDef(AOwner, std::move(ADef),
                            TVantrelLoadOptions::Create({}, ACaching, nullptr, nullptr));
}

void TVantrelLoader::LoadExistingModelFromDef(IVantrelModel* AModel, std::shared_ptr<TModelDef> ADef,
                                              const TVantrelLoadOptions&) {
    // A null definition leaves the model with what it had.
    if (ADef)
        AModel->LoadFromDefinition(std::move(ADef));
}

void TVantrelLoader::LoadExistingModelFromDef(IVantrelModel* AModel, std::shared_ptr<TModelDef> ADef,
                                              TAnimationCachingFlags ACaching) {
    LoadExistingModelFromDef(AModel, std::move(ADef),
                             TVantrelLoadOptions::Create({}, ACaching, nullptr, nullptr));
}

TAnimationDef* TVantrelLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel,
                                                                 const std::string& AFilename) {
    // Animations do not go through TDispatch: no asset is searched or filled, and the thread's
    // loader record is not set.
    TVantrelLoader* loader = LoaderFor(ExtractFileExt(AFilename), "model format not supported: " + AFilename);
    return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TAnimationDef* TVantrelLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                   const std::string& AFilename) {
    // The format is chosen by the model's own file name, not by AFilename, which is only passed
    // on. AModel therefore must not be null.
    const std::string& filename = AModel->GetFilename();
    TVantrelLoader* loader = LoaderFor(ExtractFileExt(filename), "model format not supported: " + filename);
    return loader->LoadAnimationDefFromStream(AModel, AStream, AFilename);
}

bool TVantrelLoader::LimitTextureSize(TBitmap* ABitmap, TPoint ALimits) {
    if (!ABitmap)
        return false;
    const int w = ABitmap->Width();
    const int h = ABitmap->Height();
    // A limit of zero or less leaves that side free. The height limit is looked at only when the
    // width is within its own.
    if (ALimits.X > 0 && w > ALimits.X) {
        const float ratio = static_cast<float>(static_cast<double>(h) / w);
        // Keeps the proportions: 4096 x 1024 with a width limit of 2048 has a ratio of 0.25 and
        // becomes 2048 x 512. The lower bound of 1 is for very flat pictures: 5000 x 2 at a limit
        // of 1000 works out at 0.4, which floor turns into 0.
        const int height = std::max(1, static_cast<int>(std::floor(ALimits.X * ratio)));
        ABitmap->Resize(ALimits.X, height);
        return true;
    }
    if (ALimits.Y > 0 && h > ALimits.Y) {
        const float ratio = static_cast<float>(static_cast<double>(w) / h);
        // The same with the sides exchanged: 512 x 4096 with a height limit of 1024 becomes 128 x
        // 1024.
        const int width = std::max(1, static_cast<int>(std::floor(ALimits.Y * ratio)));
        ABitmap->Resize(width, ALimits.Y);
        return true;
    }
    return false;
}

bool TVantrelLoader::LimitTextureSize(const std::string& AFileName, TPoint ALimits) {
    TBitmap bitmap;
    bitmap.LoadFromFile(AFileName);
    // A picture within the limits is not written back, so its file stays untouched and is not
    // encoded again.
    if (!LimitTextureSize(&bitmap, ALimits))
        return false;
    bitmap.SaveToFile(AFileName);
    return true;
}

void TVantrelLoader::LimitTextureSizes(const std::string& ADir, TPoint ALimits) {
    namespace fs = std::filesystem;
    // Directory links are not followed: a link back up the tree would never end, and one leading
    // elsewhere would rewrite pictures outside the folder.
    for (const auto& entry : fs::recursive_directory_iterator(ADir, fs::directory_options::none)) {
        // is_regular_file follows links and would accept a link to a picture, so links have to be
        // ruled out by their own test.
        if (entry.is_symlink() || !entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        if (MatchesTextureMask(entry.path().filename().string()))
            LimitTextureSize(path, ALimits);
    }
}

namespace {

// The entries of AMap whose vertices lie in ALocal (global index -> local index, -1 outside),
// renumbered; with no list the indices stay and only those below AVertexCount are kept.
TVertexIndexMap LocalIndexMap(const TVertexIndexMap& AMap, const std::vector<int32_t>* ALocal,
                              size_t AVertexCount) {
    TVertexIndexMap result;
    for (const auto& [position, vertices] : AMap)
        for (uint32_t vertex : vertices) {
            if (ALocal) {
                // The size test has to come before the table is read. If local[7] is 2, vertex 7
                // is entered as 2; a vertex marked -1 belongs to another chunk and is dropped.
                if (vertex < ALocal->size() && (*ALocal)[vertex] >= 0)
                    result.AddIndex(position, static_cast<uint32_t>((*ALocal)[vertex]));
            } else if (vertex < AVertexCount) {
                result.AddIndex(position, vertex);
            }
        }
    return result;
}

// Spreads the triangles over sub-meshes of ADef, in their given order. Each sub-mesh gets its own
// copies of the vertices it uses, so a vertex shared by triangles in two chunks appears in both,
// and its triangles are renumbered to match. ADef itself receives no vertices here, only children.
void SplitDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::span<const TVertexData> AVertices,
                      std::span<const TTriangleIndices> AIndices) {
    const int32_t limit = TVantrelLoader::MeshSizeLimit;
    // Below 3 the division that follows would give 0 triangles per chunk, and the one after it
    // would divide by zero.
    if (limit < 3)
        throw Exception(Format("mesh size limit %d holds no triangle", {limit}));
    // The limit counts corners, three to a triangle, and is rounded down: a limit of 10 gives 3
    // triangles per chunk. For 11 triangles the rounded-up division (11 + 2) / 3 gives 4 chunks,
    // holding 3, 3, 3 and 2.
    const size_t perChunk = static_cast<size_t>(limit) / 3;
    const size_t chunks = (AIndices.size() + perChunk - 1) / perChunk;
    // Created once, before the loop, so that the sub-meshes all refer to the same material.
    TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
    // Maps an index in AVertices to its index in the current chunk; -1 means the chunk does not
    // hold that vertex yet.
    std::vector<int32_t> local(AVertices.size(), -1);
    std::vector<TVertexData> vertices;
    // Remembers which entries of local were set, so only those are reset for the next chunk.
    // Clearing the whole table each time would cost chunks times vertices on a large mesh.
    std::vector<uint32_t> used;
    std::vector<TTriangleIndices> triangles;
    for (size_t chunk = 0; chunk < chunks; ++chunk) {
        auto* sub = new TMeshDef(ADef);
        // The chunk number is added to the parent's id: "Body" gives "Body_0", "Body_1" and so on.
        sub->SetId(Format("%s_%d", {ADef->GetId(), static_cast<int64_t>(chunk)}));
        // ADef owns the sub-mesh from here on, so an exception later in the loop does not leak it.
        ADef->AddMesh(sub);
        ACache->DoOnCreateSubMesh(ADef, sub);
        // Has to run before used is cleared, since that list says which entries to reset. An entry
        // left over would point into the vertices of the previous chunk.
        for (uint32_t vertex : used)
            local[vertex] = -1;
        used.clear();
        vertices.clear();
        triangles.clear();
        const size_t first = chunk * perChunk;
        // The last chunk may be shorter than the others.
        const size_t last = std::min(AIndices.size(), first + perChunk);
        for (size_t t = first; t < last; ++t) {
            TTriangleIndices triangle{};
            for (int corner = 0; corner < 3; ++corner) {
                const uint32_t vertex = AIndices[t][corner];
                // Checked before the index is used on local and AVertices, both of which have
                // exactly this many entries.
                if (vertex >= AVertices.size())
                    throw Exception(Format("triangle %d names vertex %d of %d",
                                           {static_cast<int64_t>(t), static_cast<int64_t>(vertex),
                                            static_cast<int64_t>(AVertices.size())}));
                // The first use of a vertex copies it and gives it the next number; later uses
                // take that number. Triangles (10, 11, 12) and (12, 11, 13) become (0, 1, 2) and
                // (2, 1, 3), with four vertices copied.
                if (local[vertex] < 0) {
                    local[vertex] = static_cast<int32_t>(vertices.size());
                    vertices.push_back(AVertices[vertex]);
                    used.push_back(vertex);
                }
                triangle[corner] = static_cast<uint32_t>(local[vertex]);
            }
            triangles.push_back(triangle);
        }
        sub->AddVertices(vertices, 0, static_cast<int>(vertices.size()));
        sub->AddIndices(std::span<const TTriangleIndices>(triangles), 0, static_cast<int>(triangles.size()),
                        0);
        // Needs local as this chunk left it, so it has to come before the next round resets the
        // table. The count of 0 is not used when a table is given.
        sub->AddVertexIndexMap(LocalIndexMap(ACache->GetIndexMap(), &local, 0), 0);
        ACache->DoOnCreateMaterialRef(sub, material);
    }
}

} // namespace

void TVantrelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache) {
    // Works on the cache's own lists; a null mesh or cache is skipped without an error.
    if (ADef && ACache)
        LoadDefFromData(ADef, ACache, ACache->GetVertices(), ACache->GetIndices());
}

void TVantrelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache,
                                     std::span<const TVertexData> AVertices,
                                     std::span<const TTriangleIndices> AIndices) {
    // Without vertices nothing is done at all: no default material is created and no callback
    // runs.
    if (!ADef || !ACache || AVertices.empty())
        return;
    // The lists are read in place whether or not the cache asks for copies: the result is the same.
    if (!ManageLimitedMeshSize || AIndices.size() <= static_cast<size_t>(std::max(MeshSizeLimit, 0))) {
        // The mesh goes into ADef as it is, with indices unchanged, and no sub-meshes are made.
        ADef->AddVertices(AVertices, 0, static_cast<int>(AVertices.size()));
        ADef->AddIndices(AIndices, 0, static_cast<int>(AIndices.size()), 0);
        // The null table keeps the global indices; entries that name a vertex beyond the list are
        // left out.
        ADef->AddVertexIndexMap(LocalIndexMap(ACache->GetIndexMap(), nullptr, AVertices.size()), 0);
        TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
        ACache->DoOnCreateMaterialRef(ADef, material);
        return;
    }
    try {
        SplitDefFromData(ADef, ACache, AVertices, AIndices);
    } catch (const std::exception& e) {
        // Puts the failed step in front of the original message, so the caller can tell a split
        // error from other load errors.
        throw Exception(std::string("failed to split up mesh into multiple meshes - ") + e.what());
    }
}

} // namespace Vantrel
