// Recording stand-ins for the asset package classes: what the definitions import, look up and add
// is kept for the test to check, and nothing touches an archive.
#pragma once

#include "lib/assets/Vantrel.AssetsManager.Kinds.h"

#include <memory>
#include <string>
#include <vector>

namespace VantrelTest {

struct TFakeImport {
    std::string Kind; // "File" or "Stream"
    std::string Filename;
    bool operator==(const TFakeImport&) const = default;
};

class TFakeTextureAsset : public Vantrel::TVantrelTextureAsset {
    PLATFORM_CLASS(TFakeTextureAsset, Vantrel::TVantrelTextureAsset)
public:
    explicit TFakeTextureAsset(Vantrel::TVantrelAssetsGroup* AGroup);
    ~TFakeTextureAsset() override;

    // Every import of every fake texture asset since the last ResetImports.
    static std::vector<TFakeImport>& Imports();
    static int LiveCount();

    // Gives the asset a picture as if it had been decoded.
    void SetBitmap(std::shared_ptr<Platform::TBitmap> ABitmap) { SetKeptBitmap(std::move(ABitmap)); }

    // The picture given or imported, nothing decoded: the fake reads no archive.
    std::shared_ptr<Platform::TBitmap> GetBitmap() override { return KeptBitmap(); }
    Vantrel::TVantrelAssetsGroup* GetSubGroup(int32_t) const override { return nullptr; }
    // A file that exists is decoded; either way the import is recorded.
    void ImportFromFile(const std::string& AFilename, Vantrel::TVantrelAssetImportFlags AFlags) override;
    void ImportFromStream(const std::string& AFilename, Platform::TStream* AStream,
                          Vantrel::TVantrelAssetImportFlags AFlags) override;
    // "Type", "Id", "Filename", "OriginalFilename".
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    void FromJSON(const Platform::TJSONObject& AValue) override;
};

class TFakeAssetsGroup : public Vantrel::TVantrelAssetsGroup {
    PLATFORM_CLASS(TFakeAssetsGroup, Vantrel::TVantrelAssetsGroup)
public:
    Vantrel::TVantrelAsset* FindAssetByFilename(const std::string& AFilename,
                                                bool AStrictFilename) const override;
    // Texture assets.
    Vantrel::TVantrelAsset* AddEmptyAsset(const std::string& AFilename, bool AStrictFilename) override;
    Vantrel::TVantrelAsset* AddEmptyAsset(const Platform::TGUID& AId) override;
    Vantrel::TVantrelAsset* FindById(const Platform::TGUID& AId) const;
    int AddedCount() const { return static_cast<int>(FAssets.size()); }

private:
    std::vector<Platform::TObjectPtr<Vantrel::TVantrelAsset>> FAssets;
};

class TFakeAssetsPackage : public Vantrel::TVantrelAssetsPackage {
    PLATFORM_CLASS(TFakeAssetsPackage, Vantrel::TVantrelAssetsPackage)
public:
    TFakeAssetsPackage();
    ~TFakeAssetsPackage() override;

    Vantrel::TVantrelAssetsGroup* GetGroup(int32_t AIndex) const override;
    TFakeAssetsGroup* Textures() const { return FGroups[Vantrel::VANTREL_ASSETS_GROUP_TEXTURES].get(); }
    bool HasArchive() const override { return false; }
    void Refresh() override {}
    Vantrel::TVantrelAsset* FindAsset(const std::string& AFilename, bool AStrictFilename) const override;
    Vantrel::TVantrelAsset* GetOwnerAssetFromId(Vantrel::TVantrelAsset* AOwner, int32_t AGroupIndex,
                                                const Platform::TGUID& AId) const override;

private:
    std::vector<Platform::TObjectPtr<TFakeAssetsGroup>> FGroups;
};

// Starts the assets unit and installs the fake as the texture asset implementation for its
// lifetime, and clears the import record.
class TFakeAssetsScope {
public:
    TFakeAssetsScope();
    ~TFakeAssetsScope();
    TFakeAssetsScope(const TFakeAssetsScope&) = delete;
    TFakeAssetsScope& operator=(const TFakeAssetsScope&) = delete;

private:
    Vantrel::TVantrelTextureAsset::TFactory FPrevious;
};

} // namespace VantrelTest
