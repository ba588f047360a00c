/*
 * Turns a Y3D stream into a model definition: it takes the fixed-size header, gathers the body,
 * inflates it when the Zipped option is set, parses it as JSON or BSON and lets the definition
 * fill itself from that document. When the options name a package, a model already held by the
 * matching asset is returned without reading the stream, and a newly read model is stored in its
 * asset after loading. The component path adds optional baking on top of the base loader. One
 * loader object serves the registry between InitializeY3DLoader and FinalizeY3DLoader.
 */
#include "lib/y3d/Vantrel.Y3D.Loader.h"

#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "lib/y3d/Vantrel.Y3D.Types.h"
#include "platform/objects/Platform.Bson.h"
#include "platform/objects/Platform.Json.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Streams.h"

#include <zlib.h>

#include <limits>
#include <memory>
#include <vector>

namespace Vantrel {

using namespace Platform;

std::atomic<int32_t> TVantrelLoaderY3D::MESH_COUNTER{0};
// 2^31 bytes, or 2 GiB, until changed. The value is loaded once for each compressed body, so a
// change does not affect an inflation already running.
std::atomic<uint64_t> TVantrelLoaderY3D::MaxInflatedSize{uint64_t(1) << 31};

namespace {

// Owns the registered loader; a non-null pointer also marks start-up as done.
std::unique_ptr<TVantrelLoaderY3D> GLoader;

// Appends reads of up to 64 KiB until one returns nothing, so a stream that hands out short pieces
// is still read whole.
std::vector<uint8_t> ReadRest(TStream& AStream) {
    std::vector<uint8_t> bytes;
    // Sized once where the stream tells its size (one that cannot seek does not); a stream that
    // ends earlier or goes on is read as it is.
    int64_t left = 0;
    try {
        left = AStream.GetSize() - AStream.GetPosition();
    } catch (const Exception&) {
        left = 0;
    }
    // A reported size of 4 GiB or more is not reserved up front; the vector then grows with the
    // bytes that really arrive.
    if (left > 0 && left < (int64_t(1) << 32))
        bytes.reserve(size_t(left));
    uint8_t chunk[65536];
    for (;;) {
        const int64_t read = AStream.Read(chunk, sizeof chunk);
        if (read <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    return bytes;
}

// Inflates a zlib or gzip stream up to its end, never past the cap.
std::vector<uint8_t> Inflate(const uint8_t* AData, size_t ASize, uint64_t ACap) {
    z_stream z{};
    // 15 is zlib's largest window size; adding 32 makes it recognise a zlib or a gzip header by
    // itself.
    if (inflateInit2(&z, 32 + 15) != Z_OK)
        throw EReadError("failed to start zlib decompression");
    std::vector<uint8_t> out;
    if (ASize > std::numeric_limits<uInt>::max())
        throw EReadError("Y3D body too large to inflate");
    z.next_in = const_cast<Bytef*>(AData);
    z.avail_in = static_cast<uInt>(ASize);
    uint8_t chunk[65536];
    int rc = Z_OK;
    try {
        // Each round yields at most one 64 KiB chunk. Z_STREAM_END is the one normal way out, so
        // bytes after the end of the compressed stream are ignored.
        while (rc != Z_STREAM_END) {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            rc = inflate(&z, Z_NO_FLUSH);
            // zlib could make no progress although a fresh output chunk was at hand, so the input
            // ran out before the stream's end.
            if (rc == Z_BUF_ERROR)
                throw EReadError("damaged Y3D body: compressed data cut short");
            if (rc != Z_OK && rc != Z_STREAM_END)
                throw EReadError(std::string("damaged Y3D body: ") + (z.msg ? z.msg : "zlib error"));
            const size_t produced = sizeof chunk - z.avail_out;
            // Tested before the append, so the output never grows past ACap; a body of exactly
            // ACap bytes passes.
            if (out.size() + produced > ACap)
                throw EReadError("Y3D body inflates past " + std::to_string(ACap) + " bytes");
            out.insert(out.end(), chunk, chunk + produced);
            if (rc == Z_OK && produced == 0 && z.avail_in == 0)
                throw EReadError("damaged Y3D body: compressed data cut short");
        }
    } catch (...) {
        // z_stream has no destructor, so its inner state has to be released on the failure path as
        // well.
        inflateEnd(&z);
        throw;
    }
    inflateEnd(&z);
    return out;
}

} // namespace

std::shared_ptr<TModelDef> TVantrelLoaderY3D::LoadModelDefFromStream(TStream* AStream,
                                                                     const TVantrelLoadOptions& AOptions) {
    TVantrelAssetsPackage* package = nullptr;
    TVantrelModelAsset* asset = nullptr;
    if (AOptions.Package) {
        package = dynamic_cast<TVantrelAssetsPackage*>(AOptions.Package);
        if (!package)
            RaiseInvalidCast();
        // The asset named in the options comes first; without a usable one, group 0 is searched by
        // path. A found asset of another kind is an error, whereas an option of another kind
        // merely leads to the search.
        asset = dynamic_cast<TVantrelModelAsset*>(AOptions.Asset);
        if (!asset) {
            TVantrelAssetsGroup* group = package->GetGroup(0);
            TVantrelAsset* found = group ? group->FindAssetByFilename(AOptions.FileInfo.PathOrUID,
                                                                      AOptions.FileInfo.StrictFilename)
                                         : nullptr;
            if (found) {
                asset = dynamic_cast<TVantrelModelAsset*>(found);
                if (!asset)
                    RaiseInvalidCast();
            }
        }
        if (asset)
            if (std::shared_ptr<TModelDef> held = asset->GetModel())
                return held;
    }

    if (!AStream)
        throw EReadError("no Y3D stream to read");
    uint8_t raw[TVantrelY3DHeader::Size];
    if (AStream->Read(raw, sizeof raw) != static_cast<int64_t>(sizeof raw))
        throw EReadError("Y3D header incomplete: a file holds at least 32 bytes");
    const TVantrelY3DHeader header = TVantrelY3DHeader::FromBytes(raw);

    // The body's bytes: those of a memory stream where they stand, else read here; then inflated
    // when zipped. The large number arrays of the document stay views of them until the model is
    // read.
    std::vector<uint8_t> body;
    const uint8_t* bodyData = nullptr;
    size_t bodySize = 0;
    if (auto* memory = dynamic_cast<TMemoryStream*>(AStream)) {
        const int64_t at = memory->GetPosition();
        const int64_t size = memory->GetSize();
        // At or past the end, the pointer stays null and the size 0, and the parsing below deals
        // with the empty body.
        if (at < size) {
            bodyData = memory->Memory() + at;
            bodySize = size_t(size - at);
        }
        // Leaves the stream at its end, just as ReadRest leaves the other kinds.
        memory->Seek(0, TSeekOrigin::soEnd);
    } else {
        body = ReadRest(*AStream);
        bodyData = body.data();
        bodySize = body.size();
    }
    if (header.Has(TVantrelY3DOption::Zipped)) {
        // bodyData may point into body itself, so the output goes to a separate vector and
        // replaces body only when inflation is finished.
        std::vector<uint8_t> inflated = Inflate(bodyData, bodySize, MaxInflatedSize.load());
        body = std::move(inflated);
        bodyData = body.data();
        bodySize = body.size();
    }

    // Declared after body and therefore destroyed before it, so views into body do not outlive its
    // bytes.
    std::unique_ptr<TJSONObject> document;
    switch (header.Format) {
    case TVantrelY3DFormat::JSONFormat: {
        auto value = TJSONValue::ParseJSONValueWithViews(
            std::string_view(reinterpret_cast<const char*>(bodyData), bodySize));
        if (!value)
            throw Exception("failed to read json data");
        // A JSON array or plain value parses well but is no document; this check is what makes the
        // static_cast below valid.
        if (value->Kind() != TJSONKind::Object)
            RaiseInvalidCast();
        document.reset(static_cast<TJSONObject*>(value.release()));
        break;
    }
    case TVantrelY3DFormat::BSONFormat:
        if (bodySize == 0)
            throw Exception("failed to read bson data");
        document = ReadBsonDocument(bodyData, bodySize, true);
        break;
    default:
        throw Exception("invalid Y3D format set");
    }

    auto def = std::make_unique<TModelDef>(nullptr, package);
    def->ApplyBitmapCache(AOptions.BitmapCache);
    // The empty asset is added only now, after the header and body have parsed, so a file rejected
    // earlier leaves no new asset in the package.
    if (package && !asset)
        if (TVantrelAssetsGroup* group = package->GetGroup(0))
            asset = dynamic_cast<TVantrelModelAsset*>(
                group->AddEmptyAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
    def->SetAsset(asset);
    def->SetFilename(AOptions.FileInfo.PathOrUID);
    // The first read after start-up gets "Y3DModel1"; the atomic increment gives parallel reads
    // different numbers.
    def->SetId("Y3DModel" + std::to_string(++MESH_COUNTER));
    // Texture files are found beside the file that was read, not beside wherever the model was
    // saved from: the path read from replaces the stored one.
    if (!AOptions.FileInfo.PathOrUID.empty()) {
        document->RemovePair("Filename");
        document->AddPair("Filename", URLEncode(AOptions.FileInfo.PathOrUID));
    }
    def->FromJSON(*document);
    std::shared_ptr<TModelDef> shared(std::move(def));
    if (package) {
        shared->SetPackage(package);
        // Reached only when FromJSON has succeeded, so a failed read does not hand the asset a
        // half-filled model.
        if (asset)
            asset->SetModel(shared);
    }
    return shared;
}

IVantrelModel* TVantrelLoaderY3D::LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                                      const TVantrelLoadOptions& AOptions) {
    IVantrelModel* model = TVantrelLoader::LoadModelFromStream(AOwner, AStream, AOptions);
    const std::shared_ptr<TModelDef> def = model ? model->GetDef() : nullptr;
    if (!def || AOptions.Caching.Empty())
        return model;
    const TAnimationDef* current = def->GetCurrentAnimation();
    // A definition that came from an asset may have been baked for an earlier component; baking
    // starts only from the None state.
    if (!current || current->GetBufferingState() != TAnimationBufferingState::None)
        return model;
    try {
        def->CacheAnimations({}, AOptions.Caching, dynamic_cast<TComponent*>(model));
    } catch (...) {
        // The caller gets no component, so none is left behind with its owner either.
        if (auto* object = dynamic_cast<TObject*>(model))
            Free(object);
        else
            delete model;
        throw;
    }
    return model;
}

void InitializeY3DLoader() {
    // A repeated call keeps the present loader and does not restart the id count.
    if (GLoader)
        return;
    // Ids count from 1 again in every start-up, as they do in a fresh process.
    TVantrelLoaderY3D::MESH_COUNTER = 0;
    GLoader = std::make_unique<TVantrelLoaderY3D>();
    TVantrelLoader::Register(".y3d", GLoader.get());
}

void FinalizeY3DLoader() {
    if (!GLoader)
        return;
    // The registry was given a bare pointer, so the entry has to go before reset destroys the
    // loader.
    TVantrelLoader::Unregister(".y3d");
    GLoader.reset();
}

} // namespace Vantrel
