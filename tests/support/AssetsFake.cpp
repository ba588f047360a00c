/*
 * Stands in for the asset package classes with objects held in memory, and records texture imports
 * for tests to check. A package holds a fixed row of groups, a group owns the texture assets added
 * to it, and lookups walk its list in the order of adding. TFakeAssetsScope swaps the
 * texture-asset factory, so that textures made through it are fakes too. The import record and the
 * live count are shared by the whole process; a new scope clears the record and leaves the count
 * alone.
 */
#include "AssetsFake.h"

#include "platform/runtime/Platform.Files.h"

namespace VantrelTest {

using namespace Platform;
using namespace Vantrel;

PLATFORM_IMPLEMENT_CLASS(TFakeTextureAsset, "Tests.AssetsFake") {}
PLATFORM_IMPLEMENT_CLASS(TFakeAssetsGroup, "Tests.AssetsFake") {}
PLATFORM_IMPLEMENT_CLASS(TFakeAssetsPackage, "Tests.AssetsFake") {}

namespace {
// Fakes constructed minus fakes destroyed, so comparing it before and after a step shows whether
// the step leaked one.
int GLiveCount = 0;
}

TFakeTextureAsset::TFakeTextureAsset(TVantrelAssetsGroup* AGroup) : TVantrelTextureAsset(AGroup) {
    ++GLiveCount;
}

TFakeTextureAsset::~TFakeTextureAsset() {
    --GLiveCount;
}

std::vector<TFakeImport>& TFakeTextureAsset::Imports() {
    static std::vector<TFakeImport> imports;
    return imports;
}

int TFakeTextureAsset::LiveCount() {
    return GLiveCount;
}

void TFakeTextureAsset::ImportFromFile(const std::string& AFilename, TVantrelAssetImportFlags) {
    // Recorded before the file is looked at, so a missing file or a failing load still leaves its
    // entry. The kept picture changes only after the load has succeeded.
    Imports().push_back({"File", AFilename});
    if (FileExists(AFilename)) {
        auto bitmap = std::make_shared<TBitmap>();
        bitmap->LoadFromFile(AFilename);
        SetKeptBitmap(std::move(bitmap));
    }
}

void TFakeTextureAsset::ImportFromStream(const std::string& AFilename, TStream*, TVantrelAssetImportFlags) {
    Imports().push_back({"Stream", AFilename});
}

std::unique_ptr<TJSONObject> TFakeTextureAsset::ToJSON() const {
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Type", "Vantrel.AssetsManager.TVantrelTextureAsset");
    json->AddPair("Id", GUIDToString(GetId()));
    json->AddPair("Filename", GetFilename());
    json->AddPair("OriginalFilename", GetOriginalFilename());
    return json;
}

void TFakeTextureAsset::FromJSON(const TJSONObject& AValue) {
    // A pair that is not found leaves the asset's current value as it is.
    if (const auto* id = AValue.GetValue<TJSONString>("Id"))
        SetId(StringToGUID(id->Text()));
    if (const auto* name = AValue.GetValue<TJSONString>("Filename"))
        SetFilename(name->Text());
    if (const auto* name = AValue.GetValue<TJSONString>("OriginalFilename"))
        SetOriginalFilename(name->Text());
}

TVantrelAsset* TFakeAssetsGroup::FindAssetByFilename(const std::string& AFilename,
                                                     bool AStrictFilename) const {
    // Only the asked name loses its folder: a loose search for "art/wood.png" compares "wood.png"
    // with the stored names as they stand. Of two equal names, the one added first is found.
    const std::string name = AStrictFilename ? AFilename : ExtractFileName(AFilename);
    for (const auto& asset : FAssets)
        if (asset->GetFilename() == name)
            return asset.get();
    return nullptr;
}

TVantrelAsset* TFakeAssetsGroup::AddEmptyAsset(const std::string& AFilename, bool AStrictFilename) {
    TObjectPtr<TVantrelAsset> asset(new TFakeTextureAsset(this));
    asset->SetFilename(AStrictFilename ? AFilename : ExtractFileName(AFilename));
    // The group owns the asset and the caller gets a borrowed pointer. It stays good while the
    // list grows, since only the owning pointers move. A name already in the list is not refused.
    FAssets.push_back(std::move(asset));
    return FAssets.back().get();
}

TVantrelAsset* TFakeAssetsGroup::AddEmptyAsset(const TGUID& AId) {
    TObjectPtr<TVantrelAsset> asset(new TFakeTextureAsset(this));
    asset->SetId(AId);
    FAssets.push_back(std::move(asset));
    return FAssets.back().get();
}

TVantrelAsset* TFakeAssetsGroup::FindById(const TGUID& AId) const {
    for (const auto& asset : FAssets)
        if (asset->GetId() == AId)
            return asset.get();
    return nullptr;
}

TFakeAssetsPackage::TFakeAssetsPackage() {
    for (int i = 0; i < 10; ++i)
        FGroups.emplace_back(new TFakeAssetsGroup());
}

TFakeAssetsPackage::~TFakeAssetsPackage() = default;

TVantrelAssetsGroup* TFakeAssetsPackage::GetGroup(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FGroups.size()))
        return nullptr;
    return FGroups[AIndex].get();
}

TVantrelAsset* TFakeAssetsPackage::FindAsset(const std::string& AFilename, bool AStrictFilename) const {
    return Textures()->FindAssetByFilename(AFilename, AStrictFilename);
}

TVantrelAsset* TFakeAssetsPackage::GetOwnerAssetFromId(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                                       const TGUID& AId) const {
    // With an owner, a sub group that is not a fake one is an error; without an owner, an unknown
    // index just finds nothing. A fake texture has no sub groups, so passing one as the owner ends
    // in the exception.
    if (AOwner) {
        auto* group = dynamic_cast<TFakeAssetsGroup*>(AOwner->GetSubGroup(AGroupIndex));
        if (!group)
            throw EVantrelAssetsException(
                Format("invalid group name \"%d\" for asset \"%s\"", {AGroupIndex, AOwner->GetFilename()}));
        return group->FindById(AId);
    }
    const auto* group = dynamic_cast<TFakeAssetsGroup*>(GetGroup(AGroupIndex));
    return group ? group->FindById(AId) : nullptr;
}

TFakeAssetsScope::TFakeAssetsScope()
    : FPrevious(TVantrelTextureAsset::SetFactory([](TVantrelAssetsGroup* AGroup) -> TVantrelTextureAsset* {
          return new TFakeTextureAsset(AGroup);
      })) {
    TFakeTextureAsset::Imports().clear();
    InitializeAssetsManager();
}

TFakeAssetsScope::~TFakeAssetsScope() {
    // The previous factory goes back after the manager has stopped, so it is the last thing
    // written to the slot.
    FinalizeAssetsManager();
    TVantrelTextureAsset::SetFactory(std::move(FPrevious));
}

} // namespace VantrelTest
