/*
 * Gives assets their base behaviour: importing, a JSON descriptor, a place in an archive and
 * sub-groups that hold further assets. Saving writes the asset's descriptor and then passes down
 * through its sub-groups. Loading goes the other way: it reads a descriptor, makes an object of
 * the class named there, hands it to the group, and recurses over the archive's entry names to
 * find sub-assets. Importing from a stream, the group id and the group description raise here, so
 * a concrete class has to supply them. Sub-group look-ups answer null when nothing matches, which
 * the methods built on them rely on.
 */
#include "lib/assets/Vantrel.AssetsManager.h"

#include "lib/assets/Vantrel.AssetsManager.Descriptors.h"
#include "lib/definitions/Vantrel.Utils.Dialogs.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace Vantrel {

using namespace Platform;

namespace {

// Being noreturn, this lets the value-returning methods below end in the call without a return
// statement.
[[noreturn]] void RaiseAbstractAssetClass(const char* AOperation) {
    throw EAbstractError(Format("%s: abstract asset class", {std::string(AOperation)}));
}

} // namespace

// Assets live in their group's dictionary, which no form stores; the sub-groups are published for
// the property tables' readers.
PLATFORM_IMPLEMENT_CLASS(TVantrelAsset, "Vantrel.AssetsManager") {
    c.Property("SubGroups", &TVantrelAsset::GetSubGroups, nullptr);
}

// The fresh id identifies a newly made asset; FromJSON overwrites it with the stored one when the
// asset comes from an archive.
TVantrelAsset::TVantrelAsset(TVantrelAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(CreateOwned<TVantrelAssetsGroupCollection>(this)), FId(TGUID::NewGuid()) {}

// Frees the sub-groups while the asset's other members still exist, instead of leaving it to the
// order of member destruction.
TVantrelAsset::~TVantrelAsset() {
    FSubGroups.reset();
}

int32_t TVantrelAsset::ClassGroupId() {
    RaiseAbstractAssetClass("GetGroupId");
}

std::string TVantrelAsset::ClassGroupDescr() {
    RaiseAbstractAssetClass("GetGroupDescr");
}

// An abstract class lists no extension, so a group of it takes no file.
const std::vector<std::string>& TVantrelAsset::ClassSupportedExtensions() {
    // Static, because the caller receives a reference that must outlive this call.
    static const std::vector<std::string> none;
    return none;
}

// The lowest group id whose class takes the extension wins, and ids without a class are skipped.
// The extension is passed on as given, so callers with mixed case lower it first, as
// AddSubAssetFromFile does.
TVantrelAssetClass TVantrelAsset::GetSupportedAssetClass(const std::string& AExtension) {
    for (int32_t id = 0; id < VANTREL_ASSETS_GROUP_COUNT; ++id)
        if (TVantrelAssetClass assetClass = VANTREL_ASSETCLASS_MAP(id);
            assetClass && assetClass->IsExtensionSupported(AExtension))
            return assetClass;
    return nullptr;
}

TVantrelAsset* TVantrelAsset::ClassImportFromFile(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                                  const std::string& AFilename,
                                                  TVantrelAssetImportFlags AFlags) {
    // Importing only reads the file, so read-only files and media import too.
    TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
    // The stream is a local that closes on return, so an importer must read what it needs during
    // the call and not keep the pointer.
    return AClass->ImportFromStream(AGroup, AFilename, &stream, AFlags);
}

TVantrelAsset* TVantrelAsset::ClassImportFromStream(TVantrelAssetClass, TVantrelAssetsGroup*,
                                                    const std::string&, TStream*, TVantrelAssetImportFlags) {
    RaiseAbstractAssetClass("ImportFromStream");
}

// Reads into this existing asset, where ClassImportFromFile has the class produce one for a group.
void TVantrelAsset::ImportFromFile(const std::string& AFilename, TVantrelAssetImportFlags AFlags) {
    TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
    ImportFromStream(AFilename, &stream, AFlags);
}

void TVantrelAsset::ImportFromStream(const std::string&, TStream*, TVantrelAssetImportFlags) {
    RaiseAbstractAssetClass("ImportFromStream");
}

std::string TVantrelAsset::GetArchivePath() const {
    return (FGroup ? FGroup->GetArchivePath() : std::string()) + "/" + GUIDToString(FId);
}

// Counts two bytes for each byte of the file name on top of the object itself: a 10-byte name adds
// 20. Sub-groups are not included.
int64_t TVantrelAsset::GetSize() const {
    return static_cast<int64_t>(InstanceSize() + 2 * FFilename.size());
}

// Drops the directories of the original file name, so "textures/wood.png" is stored as "wood.png"
// directly below the asset's path.
std::string TVantrelAsset::GetPayloadPath(const std::string& AAssetPath) const {
    return AAssetPath + "/" + ExtractFileName(FFilename);
}

TVantrelAssetsPackage* TVantrelAsset::FindPackage() const {
    return FGroup ? FGroup->FindPackage() : nullptr;
}

std::unique_ptr<TJSONObject> TVantrelAsset::ToJSON() const {
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Type", QualifiedClassName());
    json->AddPair("Id", GUIDToString(FId));
    json->AddPair("Version", DescriptorVersion);
    json->AddPair("Filename", URLEncode(FFilename));
    json->AddPair("Extension", FExtension);
    return json;
}

// The id is required, since the asset is filed and found by it. A missing file name or extension
// leaves the field as it was. "Type" is not read here because the loader has already used it to
// choose the class.
void TVantrelAsset::FromJSON(const TJSONObject& AValue) {
    const TJSONValue* id = AValue.GetValue("Id");
    if (!id)
        throw Exception("failed to load asset - id not set");
    FId = StringToGUID(id->Value());
    if (AValue.GetValue("Filename"))
        FFilename = URLDecode(StringPair(AValue, "Filename"));
    if (AValue.GetValue("Extension"))
        FExtension = StringPair(AValue, "Extension");
}

// The group check recurses: saving the group comes back here for this asset. It ends only because
// the group's descriptor is in the archive by then, so a group must write its descriptor before
// its assets. The outer call then writes the same entry again, which WriteEntry leaves in place
// when the bytes are equal.
void TVantrelAsset::SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) {
    if (!AArchive)
        return;
    // A group saved for the first time saves its assets, this one among them.
    if (FGroup && !AArchive->FileExists(TVantrelAssetsGroup::GetArchiveFilePath(AGroupPath)))
        FGroup->SaveToArchive(AArchive);
    const std::string path = AGroupPath + "/" + GUIDToString(FId);
    const std::string entry = GetArchiveFilePath(path);
    auto json = ToJSON();
    json->AddPair("path", entry);
    AArchive->WriteEntry(entry, DescriptorBytes(*json));
    for (int i = 0; FSubGroups && i < FSubGroups->Count(); ++i)
        FSubGroups->Items(i)->SaveToArchive(AArchive);
}

// The base has nothing beyond its descriptor; a class with a payload overrides this, and the
// static loader calls it once the asset is in its group.
void TVantrelAsset::LoadFromArchive(TVantrelArchiveReference*, const std::string&) {}

TVantrelAsset* TVantrelAsset::LoadFromArchive(TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup,
                                              const std::string& AAssetPath) {
    if (!AArchive || !AGroup)
        return nullptr;
    // The entry names are fetched once here and handed down the whole recursion, so deeper levels
    // do not list the archive again.
    return LoadFromArchive(AArchive, AGroup, AAssetPath, AArchive->GetFileNames());
}

TVantrelAsset* TVantrelAsset::LoadFromArchive(TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup,
                                              const std::string& AAssetPath,
                                              const std::vector<std::string>& ANames) {
    if (!AArchive || !AGroup)
        return nullptr;
    const TDescribed described = ReadDescribed(*AArchive, GetArchiveFilePath(AAssetPath), "Type");
    if (!described.Json)
        return nullptr;
    // Owned here until the group accepts it, so a failure in FromJSON frees it. FromJSON comes
    // before AddAsset so that the group sees the stored id and not the constructor's fresh one.
    TObjectPtr<TVantrelAsset> made(described.Class->NewInstance(AGroup));
    made->FromJSON(*described.Json);
    TVantrelAsset* asset = nullptr;
    if (AGroup->AddAsset(made.get())) {
        asset = made.release();
        // A model read from its payload hands itself to the asset, which must not write back into
        // the archive being read.
        ++asset->FReadingFromArchive;
        // The count is lowered on both ways out, or the asset would still look as if it were being
        // read. After a failure the asset stays in the group while the error goes to the caller.
        try {
            asset->LoadFromArchive(AArchive, AAssetPath);
        } catch (...) {
            --asset->FReadingFromArchive;
            throw;
        }
        --asset->FReadingFromArchive;
    } else {
        // The group refused the new object, so the asset it already holds under that id is used
        // and gets the sub-assets; the new one is freed on return.
        asset = AGroup->GetAssetFromId(made->GetId());
    }
    if (!asset)
        return nullptr;

    // Sub-assets: descriptors exactly two levels below, "<asset path>/<sub-group>/<id>/asset.json";
    // deeper ones are reached by the sub-assets' own walk.
    const size_t depth = SplitArchivePath(AAssetPath).size();
    // Each level is one call deeper: an archive nesting without end must not exhaust the stack.
    if (depth >= 2 * MaxAssetNesting) {
        Platform::Log::d("sub-assets of \"%s\" are nested too deep and are not read", {AAssetPath});
        return asset;
    }
    const std::string prefix = AAssetPath + "/";
    for (const std::string& name : ANames) {
        // The prefix ends in a slash, so "g/a" does not match entries of "g/a1". Names without a
        // dot cannot be descriptors and are dropped before the costlier split.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.find('.') == std::string::npos)
            continue;
        const std::vector<std::string> elements = SplitArchivePath(name);
        // For the asset path "g/a" the depth is 2, so "g/a/s/b/asset.json" fits with 5 elements:
        // element 2, "s", names the sub-group, and the first 4 joined give the sub-asset's path
        // "g/a/s/b".
        if (elements.size() != depth + 3 || elements.back() != "asset.json")
            continue;
        TVantrelAssetsGroup* subGroup = asset->GetSubGroup(elements[depth]);
        if (!subGroup && asset->GetSubGroups())
            subGroup = TVantrelAssetsGroup::LoadFromArchive(asset->GetSubGroups(), AArchive,
                                                            AAssetPath + "/" + elements[depth]);
        // The result is ignored on purpose of the walk: a sub-asset whose descriptor yields
        // nothing is skipped and its siblings still load, whereas an exception ends the whole
        // load.
        if (subGroup)
            LoadFromArchive(AArchive, subGroup, JoinElements(elements, elements.size() - 1), ANames);
    }
    return asset;
}

void TVantrelAsset::UpdateInArchive() {
    if (!FGroup)
        return;
    TVantrelAssetsPackage* package = FGroup->GetPackage();
    if (TVantrelArchiveReference* archive = package->GetArchive())
        archive->WhileOpen([&] { SaveToArchive(archive, FGroup->GetArchivePath()); });
}

// Asking twice is harmless: a sub-group already carrying the class's description as its name is
// returned instead of a second one.
TVantrelAssetsGroup* TVantrelAsset::AddSubGroup(TVantrelAssetClass AClass) {
    if (!FSubGroups)
        return nullptr;
    const std::string name = AClass->GetGroupDescr();
    if (TVantrelAssetsGroup* existing = GetSubGroup(name))
        return existing;
    auto* group = static_cast<TVantrelAssetsGroup*>(FSubGroups->Add());
    group->SetOwnerAsset(this);
    group->Initialize(AClass);
    group->SetDisplayName(name);
    return group;
}

void TVantrelAsset::RemoveSubGroup(int32_t AIndex) {
    Free(GetSubGroup(AIndex));
}

void TVantrelAsset::RemoveSubGroup(const std::string& AName) {
    Free(GetSubGroup(AName));
}

// Empties the sub-group but keeps it in place, unlike RemoveSubGroup, which frees the group and
// leaves pointers to it dangling.
void TVantrelAsset::ClearSubGroup(int32_t AIndex) {
    if (TVantrelAssetsGroup* group = GetSubGroup(AIndex))
        group->Clear(false);
}

TVantrelAssetsGroup* TVantrelAsset::GetSubGroup(int32_t AIndex) const {
    if (!FSubGroups || AIndex < 0 || AIndex >= FSubGroups->Count())
        return nullptr;
    return FSubGroups->Items(AIndex);
}

TVantrelAssetsGroup* TVantrelAsset::GetSubGroup(const std::string& AName) const {
    return FSubGroups ? FSubGroups->FindByName(AName) : nullptr;
}

int TVantrelAsset::GetSubGroupIndex(const std::string& AName) const {
    return FSubGroups ? FSubGroups->IndexOfName(AName) : -1;
}

int TVantrelAsset::GetSubGroupIndex(const TVantrelAssetsGroup* AGroup) const {
    return FSubGroups ? FSubGroups->IndexOf(AGroup) : -1;
}

TVantrelAssetsGroup* TVantrelAsset::GetSubGroupByExtension(const std::string& AExtension) const {
    return GroupByExtension(FSubGroups.get(), AExtension);
}

TVantrelAsset* TVantrelAsset::FindSubAsset(const std::string& AFilename, bool AStrictFilename) const {
    TVantrelAssetsGroup* group = GetSubGroupByExtension(ExtractFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

bool TVantrelAsset::SubAssetExists(const std::string& AFilename, bool AStrictFilename) const {
    return FindSubAsset(AFilename, AStrictFilename) != nullptr;
}

// Prefers a sub-group that already takes the extension and creates one only when some asset class
// supports it; otherwise it raises before anything is added.
TVantrelAsset* TVantrelAsset::AddSubAssetFromFile(const std::string& AFilename) {
    const std::string extension = LowerCase(ExtractFileExt(AFilename));
    TVantrelAssetsGroup* group = GetSubGroupByExtension(extension);
    if (!group) {
        TVantrelAssetClass assetClass = GetSupportedAssetClass(extension);
        if (!assetClass)
            throw EVantrelAssetsException(Format(
                "no valid asset subgroup for this media type found: %s [\"%s\"]", {AFilename, extension}));
        group = AddSubGroup(assetClass);
    }
    return group->GetAssetFromFile(AFilename, false);
}

// AName serves just the error message; callers pass the file name or id they were looking for.
TVantrelAssetsGroup* TVantrelAsset::RequireSubGroup(int32_t AIndex, const std::string& AName) const {
    TVantrelAssetsGroup* group = GetSubGroup(AIndex);
    if (!group)
        RaiseInvalidGroupName(AIndex, AName);
    return group;
}

TVantrelAsset* TVantrelAsset::GetSubAssetFromId(int32_t AIndex, const TGUID& AId) const {
    return RequireSubGroup(AIndex, GUIDToString(AId))->GetAssetFromId(AId);
}

TVantrelAsset* TVantrelAsset::GetSubAssetFromFile(int32_t AIndex, const std::string& AFilename) {
    return RequireSubGroup(AIndex, AFilename)->GetAssetFromFile(AFilename, false);
}

TVantrelAsset* TVantrelAsset::GetSubAssetFromStream(int32_t AIndex, const std::string& AFilename,
                                                    TStream* AStream) {
    return RequireSubGroup(AIndex, AFilename)->GetAssetFromStream(AFilename, AStream, false);
}

// The indent doubles on the way down: two spaces here become four for the sub-groups, while an
// empty indent stays empty.
std::string TVantrelAsset::Log(const std::string& AIndent) const {
    std::string text = Format("%s%s (%s)", {AIndent, FFilename, FExtension}) + "\r\n";
    for (int i = 0; FSubGroups && i < FSubGroups->Count(); ++i)
        text += FSubGroups->Items(i)->Log(AIndent + AIndent);
    return text;
}

} // namespace Vantrel
