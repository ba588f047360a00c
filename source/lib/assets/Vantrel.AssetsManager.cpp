#include "lib/assets/Vantrel.AssetsManager.h"

#include "lib/assets/Vantrel.GZip.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/Platform.Files.h"
#include "platform/Platform.Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Vantrel {

using namespace Platform;

namespace {

// Stream copies go in pieces of this size.
constexpr int64_t CopyChunkSize = 1 << 20;

// Copies ACount bytes from AFrom's position into ATo in pieces.
void CopyInPieces(TStream& AFrom, TStream& ATo, int64_t ACount) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(ACount, 1, CopyChunkSize)));
    while (ACount > 0) {
        int64_t piece = std::min<int64_t>(ACount, static_cast<int64_t>(buffer.size()));
        AFrom.ReadBuffer(buffer.data(), piece);
        ATo.WriteBuffer(buffer.data(), piece);
        ACount -= piece;
    }
}

// Replaces AFileName with the whole of AFrom, so that the target is never seen half written: the
// bytes go to a new file in the target's folder, which is flushed and renamed over the target.
void SaveStreamAtomically(TStream& AFrom, const std::string& AFileName) {
    std::string temporary = AFileName + ".XXXXXX";
    int handle = mkstemp(temporary.data());
    if (handle < 0)
        throw EFCreateError(
            Format("Cannot create file \"%s\". %s", {AFileName, std::string(std::strerror(errno))}));
    try {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(handle, 0666 & ~mask);
        AFrom.SetPosition(0);
        std::vector<uint8_t> buffer(CopyChunkSize);
        for (;;) {
            int64_t got = AFrom.Read(buffer.data(), CopyChunkSize);
            if (got <= 0)
                break;
            for (int64_t done = 0; done < got;) {
                ssize_t wrote = ::write(handle, buffer.data() + done, static_cast<size_t>(got - done));
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    throw EWriteError(Format("Cannot write file \"%s\". %s",
                                             {AFileName, std::string(std::strerror(errno))}));
                done += wrote;
            }
        }
        if (::fsync(handle) != 0 || ::close(handle) != 0) {
            handle = -1;
            throw EWriteError(
                Format("Cannot write file \"%s\". %s", {AFileName, std::string(std::strerror(errno))}));
        }
        handle = -1;
        if (std::rename(temporary.c_str(), AFileName.c_str()) != 0)
            throw EFCreateError(
                Format("Cannot create file \"%s\". %s", {AFileName, std::string(std::strerror(errno))}));
    } catch (...) {
        if (handle >= 0)
            ::close(handle);
        ::unlink(temporary.c_str());
        throw;
    }
}

// True when both names lead to one file (an alias, a link, a relative and an absolute path).
bool SameFile(const std::string& A, const std::string& B) {
    if (A == B)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(A, B, error) && !error;
}

} // namespace

TVantrelArchiveReference::TVantrelArchiveReference(TVantrelAssetsManager* AManager, std::string AId)
    : FManager(AManager), FId(std::move(AId)) {}

TVantrelArchiveReference::~TVantrelArchiveReference() {
    // The kinds close their own part first; what is left is the zip object.
    std::scoped_lock lock(FLock);
    if (FArchive) {
        try {
            FArchive->Close();
        } catch (...) {
        }
        FArchive.reset();
    }
}

void TVantrelArchiveReference::IncRef() {
    ++FRefCount;
}

void TVantrelArchiveReference::DecRef() {
    if (--FRefCount <= 0 && FManager != nullptr && FManager->ArchiveReferences() != nullptr)
        FManager->ArchiveReferences()->CloseArchive(FId);
}

bool TVantrelArchiveReference::GetIsOpened() {
    std::scoped_lock lock(FLock);
    return FArchive && FArchive->Mode() != TZipMode::zmClosed;
}

void TVantrelArchiveReference::Open() {
    ++FOpenCount;
}

void TVantrelArchiveReference::OpenZipOn(TStream& AStream) {
    if (!FArchive)
        FArchive = std::make_unique<TZipFile>();
    FArchive->Open(&AStream, TZipMode::zmReadWrite);
}

void TVantrelArchiveReference::CloseZip() {
    std::scoped_lock lock(FLock);
    std::unique_ptr<TZipFile> archive = std::move(FArchive);
    --FOpenCount;
    if (archive)
        archive->Close();
}

void TVantrelArchiveReference::Close() {
    CloseZip();
}

void TVantrelArchiveReference::CloseArchive() {
    std::scoped_lock lock(FLock);
    if (FArchive)
        FArchive->Close();
    --FOpenCount;
}

template <class F> void TVantrelArchiveReference::WithArchive(F&& AWork) {
    std::scoped_lock lock(FLock);
    try {
        Open();
        AWork(*FArchive);
    } catch (...) {
        try {
            Close();
        } catch (...) {
        }
        throw;
    }
    Close();
}

std::vector<std::string> TVantrelArchiveReference::GetFileNames() {
    std::vector<std::string> names;
    WithArchive([&](TZipFile& AZip) { names = AZip.FileNames(); });
    return names;
}

bool TVantrelArchiveReference::FileExists(const std::string& AName) {
    bool found = false;
    WithArchive([&](TZipFile& AZip) { found = AZip.IndexOf(AName) >= 0; });
    return found;
}

void TVantrelArchiveReference::AddFromStream(TStream& AStream, const std::string& AName) {
    WithArchive([&](TZipFile& AZip) { AZip.Add(AStream, AName, zcDeflate); });
}

void TVantrelArchiveReference::ReadToStream(const std::string& AName, TStream* AStream, TZipHeader& AHeader) {
    if (AStream == nullptr)
        return;
    WithArchive([&](TZipFile& AZip) {
        AHeader = TZipHeader();
        // The zip writes the entry into the stream in pieces of at most 1 MiB.
        AZip.Read(AName, *AStream, AHeader);
        AStream->SetPosition(0);
    });
}

void TVantrelArchiveReference::DeleteFile(const std::string& AName) {
    WithArchive([&](TZipFile& AZip) { TZipFileHelper::Delete(AZip, AName); });
}

// The package's groups write their descriptors through the package archive layout, which comes
// with the asset kinds; until then a package's archive is saved as it stands.
void TVantrelArchiveReference::SaveToFile(TVantrelAssetsPackage*, const std::string&) {}

void TVantrelArchiveReference::SaveToStream(TVantrelAssetsPackage*, TStream&) {}

TVantrelFileArchiveReference::~TVantrelFileArchiveReference() {
    std::scoped_lock lock(FLock);
    try {
        CloseZip();
    } catch (...) {
    }
    FStream.reset();
}

void TVantrelFileArchiveReference::OpenFileStream() {
    if (!FStream)
        FStream = std::make_unique<TFileStream>(
            Id(), Platform::FileExists(Id()) ? fmOpenReadWrite | fmShareDenyNone : fmCreate);
}

void TVantrelFileArchiveReference::Open() {
    TVantrelArchiveReference::Open();
    std::scoped_lock lock(FLock);
    if (GetIsOpened())
        return;
    OpenFileStream();
    OpenZipOn(*FStream);
}

void TVantrelFileArchiveReference::Close() {
    std::scoped_lock lock(FLock);
    try {
        TVantrelArchiveReference::Close();
    } catch (...) {
        FStream.reset();
        throw;
    }
    FStream.reset();
}

void TVantrelFileArchiveReference::SaveToFile(TVantrelAssetsPackage* APackage, const std::string& AFileName) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::SaveToFile(APackage, AFileName);
    if (SameFile(AFileName, Id()))
        return;
    TFileStream archive(Id(), Platform::FileExists(Id()) ? fmOpenRead : fmCreate);
    SaveStreamAtomically(archive, AFileName);
}

void TVantrelFileArchiveReference::SaveToStream(TVantrelAssetsPackage* APackage, TStream& AStream) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::SaveToStream(APackage, AStream);
    TFileStream archive(Id(), Platform::FileExists(Id()) ? fmOpenRead : fmCreate);
    CopyInPieces(archive, AStream, archive.GetSize());
}

TVantrelInMemoryArchiveReference::~TVantrelInMemoryArchiveReference() {
    std::unique_ptr<TMemoryStream> stream;
    {
        std::scoped_lock lock(FLock);
        try {
            CloseZip();
        } catch (...) {
        }
        stream = std::move(FStream);
    }
}

void TVantrelInMemoryArchiveReference::Open() {
    TVantrelArchiveReference::Open();
    std::scoped_lock lock(FLock);
    if (GetIsOpened())
        return;
    if (!FStream)
        FStream = std::make_unique<TMemoryStream>();
    OpenZipOn(*FStream);
}

void TVantrelInMemoryArchiveReference::Close() {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::Close();
    if (FStream)
        FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::ApplyStream(TStream* AStream) {
    if (AStream == nullptr)
        return;
    std::scoped_lock lock(FLock);
    if (!FStream)
        FStream = std::make_unique<TMemoryStream>();
    FStream->SetPosition(0);
    // What the stream holds from its position on; a source not at its start is not over-read.
    const int64_t count = std::max<int64_t>(AStream->GetSize() - AStream->GetPosition(), 0);
    FStream->SetSize(0);
    CopyInPieces(*AStream, *FStream, count);
    FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::SaveToFile(TVantrelAssetsPackage* APackage,
                                                  const std::string& AFileName) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::SaveToFile(APackage, AFileName);
    if (!FStream)
        return;
    try {
        SaveStreamAtomically(*FStream, AFileName);
    } catch (...) {
        FStream->SetPosition(0);
        throw;
    }
    FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::SaveToStream(TVantrelAssetsPackage* APackage, TStream& AStream) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::SaveToStream(APackage, AStream);
    if (!FStream)
        return;
    FStream->SetPosition(0);
    try {
        CopyInPieces(*FStream, AStream, FStream->GetSize());
    } catch (...) {
        FStream->SetPosition(0);
        throw;
    }
    FStream->SetPosition(0);
}

TVantrelArchiveReferences::TVantrelArchiveReferences(TVantrelAssetsManager* AManager) : FManager(AManager) {
    FItems.OnValueNotify = [](const std::string&, TVantrelArchiveReference*& AValue,
                              TCollectionNotification AAction) {
        if (AAction == cnRemoved)
            delete AValue;
    };
}

TVantrelArchiveReferences::~TVantrelArchiveReferences() {
    ClearArchives();
}

int TVantrelArchiveReferences::Count() {
    std::scoped_lock lock(FLock);
    return FItems.Count();
}

bool TVantrelArchiveReferences::ArchiveExists(const std::string& AId) {
    std::scoped_lock lock(FLock);
    return FItems.ContainsKey(AId);
}

TVantrelArchiveReference* TVantrelArchiveReferences::GetArchive(const std::string& AId) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference** found = FItems.Find(AId);
    return found ? *found : nullptr;
}

template <class T, class F>
TVantrelArchiveReference* TVantrelArchiveReferences::Share(const std::string& AId, F&& AFill) {
    std::scoped_lock lock(FLock);
    if (TVantrelArchiveReference** found = FItems.Find(AId)) {
        (*found)->IncRef();
        return *found;
    }
    auto reference = std::make_unique<T>(FManager, AId);
    AFill(*reference);
    TVantrelArchiveReference* result = reference.release();
    FItems.Add(AId, result);
    result->IncRef();
    return result;
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveByFilename(const std::string& AFileName) {
    return Share<TVantrelFileArchiveReference>(AFileName, [](TVantrelFileArchiveReference&) {});
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveByStream(const std::string& AId,
                                                                           TStream* AStream) {
    return Share<TVantrelInMemoryArchiveReference>(
        AId, [&](TVantrelInMemoryArchiveReference& AReference) { AReference.ApplyStream(AStream); });
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveInMemory(const std::string& AId) {
    return Share<TVantrelInMemoryArchiveReference>(AId, [](TVantrelInMemoryArchiveReference&) {});
}

void TVantrelArchiveReferences::CloseArchive(const std::string& AId) {
    std::scoped_lock lock(FLock);
    FItems.Remove(AId);
}

void TVantrelArchiveReferences::ClearArchives() {
    std::scoped_lock lock(FLock);
    FItems.Clear();
}

size_t TGUIDHash::operator()(const TGUID& AGuid) const noexcept {
    uint64_t words[2];
    static_assert(sizeof(words) == sizeof(TGUID));
    std::memcpy(words, &AGuid, sizeof(words));
    return std::hash<uint64_t>()(words[0] * 0x9E3779B97F4A7C15ull ^ words[1]);
}

// Asset classes

namespace {

const TVantrelAssetsGroupInfo GGroupTable[VANTREL_ASSETS_GROUP_COUNT] = {
    {"MODEL", "MODELS"},   {"TEXTURE", "TEXTURES"},   {"AUDIO", "AUDIO"},         {"VIDEO", "VIDEO"},
    {"MISC", "MISC"},      {"DIALOGUE", "DIALOGUES"}, {"INVENTORY", "INVENTORY"}, {"SCRIPT", "SCRIPTS"},
    {"PREFAB", "PREFABS"}, {"SKILLS", "SKILLS"}};

struct TAssetClassTable {
    std::mutex Lock;
    std::vector<TVantrelAssetClass> Classes;
};

TAssetClassTable& AssetClassTable() {
    static TAssetClassTable table;
    return table;
}

[[noreturn]] void RaiseAbstractAssetClass(const char* AOperation) {
    throw EAbstractError(Format("%s: abstract asset class", {std::string(AOperation)}));
}

// Packages and groups reach their own owners through the collections they sit in.
TVantrelAssetsManager* ManagerOfCollection(TCollection* ACollection) {
    auto* packages = dynamic_cast<TVantrelAssetsPackageCollection*>(ACollection);
    return packages ? packages->GetManager() : nullptr;
}

} // namespace

const std::string& TVantrelAssetClassInfo::ClassName() const {
    return FInfo->Name;
}

std::string TVantrelAssetClassInfo::QualifiedClassName() const {
    return FInfo->QualifiedClassName();
}

bool TVantrelAssetClassInfo::InheritsFrom(const TVantrelAssetClassInfo* AClass) const {
    return AClass != nullptr && FInfo->InheritsFrom(AClass->FInfo);
}

bool TVantrelAssetClassInfo::IsExtensionSupported(const std::string& AExtension) const {
    const auto& extensions = GetSupportedExtensions();
    return std::find(extensions.begin(), extensions.end(), AExtension) != extensions.end();
}

void RegisterAssetClass(TVantrelAssetClass AClass) {
    RegisterClass(AClass->ClassInfo());
    auto& table = AssetClassTable();
    std::scoped_lock lock(table.Lock);
    if (std::find(table.Classes.begin(), table.Classes.end(), AClass) == table.Classes.end())
        table.Classes.push_back(AClass);
}

void UnRegisterAssetClass(TVantrelAssetClass AClass) {
    {
        auto& table = AssetClassTable();
        std::scoped_lock lock(table.Lock);
        std::erase(table.Classes, AClass);
    }
    UnRegisterClass(AClass->ClassInfo());
}

TVantrelAssetClass FindAssetClass(const TClassInfo* AInfo) {
    auto& table = AssetClassTable();
    std::scoped_lock lock(table.Lock);
    for (TVantrelAssetClass assetClass : table.Classes)
        if (assetClass->ClassInfo() == AInfo)
            return assetClass;
    return nullptr;
}

TVantrelAssetClass VANTREL_ASSETCLASS_MAP(int32_t AGroupId) {
    static const TVantrelAssetClass map[VANTREL_ASSETS_GROUP_COUNT] = {
        AssetClassOf<TVantrelModelAsset>(),     AssetClassOf<TVantrelTextureAsset>(),
        AssetClassOf<TVantrelAudioAsset>(),     AssetClassOf<TVantrelVideoAsset>(),
        AssetClassOf<TVantrelMiscAsset>(),      AssetClassOf<TVantrelDialogueAsset>(),
        AssetClassOf<TVantrelInventoryAsset>(), AssetClassOf<TVantrelScriptAsset>(),
        AssetClassOf<TVantrelPrefabAsset>(),    AssetClassOf<TVantrelSkillsAsset>()};
    return AGroupId >= 0 && AGroupId < VANTREL_ASSETS_GROUP_COUNT ? map[AGroupId] : nullptr;
}

const TVantrelAssetsGroupInfo& GroupTableEntry(int32_t AGroupId) {
    if (AGroupId < 0 || AGroupId >= VANTREL_ASSETS_GROUP_COUNT)
        RaiseListIndexError(AGroupId);
    return GGroupTable[AGroupId];
}

namespace {

// The manager and the asset classes are known to form files and descriptors from start-up to exit.
struct TAssetClassRegistration {
    static std::vector<TVantrelAssetClass> Classes() {
        return {AssetClassOf<TVantrelAsset>(),          AssetClassOf<TVantrelTextureAsset>(),
                AssetClassOf<TVantrelModelAsset>(),     AssetClassOf<TVantrelStreamAsset>(),
                AssetClassOf<TVantrelAudioAsset>(),     AssetClassOf<TVantrelVideoAsset>(),
                AssetClassOf<TVantrelMiscAsset>(),      AssetClassOf<TVantrelDialogueAsset>(),
                AssetClassOf<TVantrelInventoryAsset>(), AssetClassOf<TVantrelScriptAsset>(),
                AssetClassOf<TVantrelPrefabAsset>(),    AssetClassOf<TVantrelSkillsAsset>()};
    }
    TAssetClassRegistration() {
        RegisterClass(TVantrelAssetsManager::StaticClass());
        for (TVantrelAssetClass assetClass : Classes())
            RegisterAssetClass(assetClass);
    }
    ~TAssetClassRegistration() {
        auto classes = Classes();
        for (auto it = classes.rbegin(); it != classes.rend(); ++it)
            UnRegisterAssetClass(*it);
        UnRegisterClass(TVantrelAssetsManager::StaticClass());
    }
} GAssetClassRegistration;

} // namespace

// Manager

PLATFORM_IMPLEMENT_CLASS(TVantrelAssetsManager, "Vantrel.AssetsManager") {
    c.Property("LOD", &TVantrelAssetsManager::GetLOD, &TVantrelAssetsManager::SetLOD);
    c.Property("Packages", &TVantrelAssetsManager::GetPackages, &TVantrelAssetsManager::SetPackages);
}

TVantrelAssetsManager::TVantrelAssetsManager(TComponent* AOwner)
    : TComponent(AOwner), FArchiveReferences(std::make_unique<TVantrelArchiveReferences>(this)),
      FPackages(CreateOwned<TVantrelAssetsPackageCollection>(this)) {}

TVantrelAssetsManager::~TVantrelAssetsManager() {
    // Each package gives back its archive reference while the table still exists.
    if (FPackages)
        FPackages->Clear();
    FPackages.reset();
    FArchiveReferences.reset();
}

void TVantrelAssetsManager::Refresh() {
    if (!FPackages)
        return;
    for (int i = 0; i < FPackages->Count(); ++i)
        FPackages->Items(i)->Refresh();
}

int64_t TVantrelAssetsManager::GetSize() {
    if (!FPackages)
        return 0;
    int64_t size = static_cast<int64_t>(InstanceSize() + FPackages->InstanceSize());
    for (int i = 0; i < FPackages->Count(); ++i)
        size += FPackages->Items(i)->GetSize();
    return size;
}

TVantrelAssetsPackage* TVantrelAssetsManager::AddEmptyPackage(const std::string& ADescription) {
    if (!FPackages)
        return nullptr;
    auto* package = static_cast<TVantrelAssetsPackage*>(FPackages->Add());
    package->SetDisplayName(ADescription);
    package->Initialize();
    return package;
}

int TVantrelAssetsManager::GetPackageIndex(const TGUID& AId) {
    for (int i = 0; FPackages && i < FPackages->Count(); ++i)
        if (FPackages->Items(i)->GetGUID() == AId)
            return i;
    return -1;
}

int TVantrelAssetsManager::GetPackageIndex(const std::string& ADescription) {
    for (int i = 0; FPackages && i < FPackages->Count(); ++i)
        if (FPackages->Items(i)->DisplayName() == ADescription)
            return i;
    return -1;
}

TVantrelAssetsPackage* TVantrelAssetsManager::GetPackage(const TGUID& AId) {
    const int index = GetPackageIndex(AId);
    return index < 0 ? nullptr : FPackages->Items(index);
}

TVantrelAssetsPackage* TVantrelAssetsManager::GetPackage(const std::string& ADescription) {
    const int index = GetPackageIndex(ADescription);
    return index < 0 ? nullptr : FPackages->Items(index);
}

void TVantrelAssetsManager::RemovePackage(const TGUID& AId) {
    Free(GetPackage(AId));
}

void TVantrelAssetsManager::RemovePackage(const std::string& ADescription) {
    Free(GetPackage(ADescription));
}

TVantrelAssetsPackage* TVantrelAssetsManager::LoadPackageFromFile(const std::string& AFilename) {
    TVantrelAssetsPackage* package = AddEmptyPackage(ExtractFileName(AFilename));
    if (package)
        package->LoadFromFile(AFilename);
    return package;
}

void TVantrelAssetsManager::ClearPackages() {
    if (FPackages)
        FPackages->Clear();
}

void TVantrelAssetsManager::SetPackages(TVantrelAssetsPackageCollection* AValue) {
    FPackages->Assign(AValue);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelAssetsPackageCollection, "Vantrel.AssetsManager") {}

TVantrelAssetsPackageCollection::TVantrelAssetsPackageCollection(TVantrelAssetsManager* AManager)
    : TOwnedCollection(AManager, TVantrelAssetsPackage::StaticClass()) {}

TVantrelAssetsManager* TVantrelAssetsPackageCollection::GetManager() const {
    return dynamic_cast<TVantrelAssetsManager*>(GetOwner());
}

TVantrelAssetsPackage* TVantrelAssetsPackageCollection::Items(int AIndex) const {
    return static_cast<TVantrelAssetsPackage*>(TOwnedCollection::Items(AIndex));
}

// Package

PLATFORM_IMPLEMENT_CLASS(TVantrelAssetsPackage, "Vantrel.AssetsManager") {
    c.Property("DisplayName", &TVantrelAssetsPackage::DisplayName, &TVantrelAssetsPackage::SetDisplayName);
    c.Property("Groups", &TVantrelAssetsPackage::GetGroups, &TVantrelAssetsPackage::SetGroups);
    c.Property("Filename", &TVantrelAssetsPackage::GetFilename, &TVantrelAssetsPackage::SetFilename);
}

TVantrelAssetsPackage::TVantrelAssetsPackage(TCollection* ACollection) : TCollectionItem(ACollection) {}

TVantrelAssetsPackage::~TVantrelAssetsPackage() {
    Close();
    FGroups.reset();
}

void TVantrelAssetsPackage::AfterConstruction() {
    TCollectionItem::AfterConstruction();
    Initialize();
}

void TVantrelAssetsPackage::DoModify(bool AAfter, TVantrelPackageEvent AEvent, TObject* AItem) {
    const TOnPackageEvent& handler = AAfter ? OnModifyAfter : OnModifyBefore;
    if (handler)
        handler(this, AEvent, AItem);
}

void TVantrelAssetsPackage::Initialize() {
    DoModify(false, TVantrelPackageEvent::PackageInitialize, this);
    if (!FGroups) {
        FGUID = TGUID::NewGuid();
        FGroups = CreateOwned<TVantrelAssetsGroupCollection>(this);
    }
    for (int32_t id = 0; id < VANTREL_ASSETS_GROUP_COUNT; ++id)
        AddGroup(VANTREL_ASSETCLASS_MAP(id));
    DoModify(true, TVantrelPackageEvent::PackageInitialize, this);
}

void TVantrelAssetsPackage::Close() {
    if (TVantrelArchiveReference* archive = std::exchange(FArchive, nullptr))
        archive->DecRef();
}

void TVantrelAssetsPackage::Clear(bool ADeleteInArchive) {
    DoModify(false, TVantrelPackageEvent::PackageClear, this);
    if (ADeleteInArchive && FArchive)
        for (const std::string& name : FArchive->GetFileNames())
            FArchive->DeleteFile(name);
    if (FGroups)
        FGroups->Clear();
    DoModify(true, TVantrelPackageEvent::PackageClear, this);
}

void TVantrelAssetsPackage::Delete() {
    Clear(true);
}

void TVantrelAssetsPackage::Assign(const TPersistent* ASource) {
    DoModify(false, TVantrelPackageEvent::PackageAssign, const_cast<TPersistent*>(ASource));
    const auto* source = dynamic_cast<const TVantrelAssetsPackage*>(ASource);
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    FGUID = source->FGUID;
    FDescr = source->FDescr;
    if (!FGroups)
        FGroups = CreateOwned<TVantrelAssetsGroupCollection>(this);
    FGroups->Assign(source->FGroups.get());
    DoModify(true, TVantrelPackageEvent::PackageAssign, const_cast<TPersistent*>(ASource));
}

void TVantrelAssetsPackage::SetDisplayName(const std::string& AValue) {
    DoModify(false, TVantrelPackageEvent::PackageName, this);
    FDescr = AValue;
    DoModify(true, TVantrelPackageEvent::PackageName, this);
}

TVantrelAssetsManager* TVantrelAssetsPackage::GetManager() const {
    return ManagerOfCollection(Collection());
}

void TVantrelAssetsPackage::SetGroups(TVantrelAssetsGroupCollection* AValue) {
    DoModify(false, TVantrelPackageEvent::GroupAssign, FGroups.get());
    if (!FGroups)
        Initialize();
    FGroups->Assign(AValue);
    DoModify(true, TVantrelPackageEvent::GroupAssign, FGroups.get());
}

namespace {

// Whether a new file can be made in AFolder: a file of a unique name is created there and removed,
// so a stray file of any name never makes a writable folder look read-only.
bool IsDirectoryWriteable(const std::string& AFolder) {
    std::string probe = IncludeTrailingPathDelimiter(AFolder) + ".vantrel-probe-XXXXXX";
    const int handle = mkstemp(probe.data());
    if (handle < 0)
        return false;
    ::unlink(probe.c_str());
    ::close(handle);
    return true;
}

} // namespace

void TVantrelAssetsPackage::SetFilename(const std::string& AValue) {
    FFilename = AValue;
    if (AValue.empty())
        return;
    const std::string path = ReplacePathVariables(AValue);
    // A bare file name lives in the current folder.
    std::string folder = ExtractFilePath(path);
    if (folder.empty())
        folder = IncludeTrailingPathDelimiter(".");
    if (!IsDirectoryWriteable(folder)) {
        FFilename.clear();
        throw Exception("Failed to read/write package - missing write-access in folder: " + folder);
    }
    if (GetManager() != nullptr && (Platform::FileExists(path) || DirectoryExists(folder)))
        LoadFromFile(path);
}

std::string TVantrelAssetsPackage::ReplacePathVariables(const std::string& AFilename) {
    std::string result = AFilename;
    size_t position = 0;
    while (position < result.size()) {
        if (result[position] != '{') {
            ++position;
            continue;
        }
        const size_t close = result.find('}', position);
        const std::string token =
            result.substr(position, close == std::string::npos ? std::string::npos : close - position + 1);
        const std::string value = GetPathVariable(token);
        // Every occurrence of the token, then on after the one met here.
        std::string replaced;
        size_t from = 0;
        for (size_t at = result.find(token); at != std::string::npos; at = result.find(token, from)) {
            replaced.append(result, from, at - from).append(value);
            from = at + token.size();
        }
        replaced.append(result, from, std::string::npos);
        result = std::move(replaced);
        position += value.size();
    }
    return NormalizePath(result);
}

std::string TVantrelAssetsPackage::GetPathVariable(const std::string& AToken) {
    const std::string token = UpperCase(AToken);
    if (token == "{HOME}")
        return IncludeTrailingPathDelimiter(TPath::GetHomePath());
    if (token == "{ASSETS}")
        return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(TPath::GetHomePath()) + "assets");
    if (token == "{DOCS}")
        return IncludeTrailingPathDelimiter(TPath::GetDocumentsPath());
    if (token == "{LIB}")
        return IncludeTrailingPathDelimiter(TPath::GetLibraryPath());
    if (token == "{PUBLIC}")
        return IncludeTrailingPathDelimiter(TPath::GetPublicPath());
    if (token == "{DOWNLOADS}")
        return IncludeTrailingPathDelimiter(TPath::GetDownloadsPath());
    if (token == "{SHARED_DOCS}")
        return IncludeTrailingPathDelimiter(TPath::GetSharedDocumentsPath());
    if (token == "{SHARED_DOWNLOADS}")
        return IncludeTrailingPathDelimiter(TPath::GetSharedDownloadsPath());
    return token;
}

std::string TVantrelAssetsPackage::NormalizePath(const std::string& AFilename) {
    return ToNativePath(AFilename);
}

TVantrelArchiveReference* TVantrelAssetsPackage::GetArchive() {
    if (FArchive)
        return FArchive;
    TVantrelAssetsManager* manager = GetManager();
    if (!manager)
        throw Exception("missing assets manager reference in package");
    TVantrelArchiveReferences* references = manager->ArchiveReferences();
    if (!references)
        throw Exception("missing archive references in assets manager");
    // The file the package was loaded from: path variables stand for folders, never for
    // themselves.
    FArchive = FFilename.empty() ? references->CreateArchiveInMemory(FDescr)
                                 : references->CreateArchiveByFilename(ReplacePathVariables(FFilename));
    return FArchive;
}

TVantrelAssetsGroup* TVantrelAssetsPackage::AddGroup(TVantrelAssetClass AClass) {
    DoModify(false, TVantrelPackageEvent::GroupAdd, nullptr);
    if (!FGroups)
        return nullptr;
    const std::string name = AClass->GetGroupDescr();
    if (TVantrelAssetsGroup* existing = GetGroup(name))
        return existing;
    auto* group = static_cast<TVantrelAssetsGroup*>(FGroups->Add());
    group->Initialize(AClass);
    group->SetDisplayName(name);
    DoModify(true, TVantrelPackageEvent::GroupAdd, group);
    return group;
}

void TVantrelAssetsPackage::RemoveGroup(int32_t AIndex) {
    DoModify(false, TVantrelPackageEvent::GroupRemove, nullptr);
    Free(GetGroup(AIndex));
    DoModify(true, TVantrelPackageEvent::GroupRemove, nullptr);
}

void TVantrelAssetsPackage::RemoveGroup(const std::string& AName) {
    DoModify(false, TVantrelPackageEvent::GroupRemove, nullptr);
    Free(GetGroup(AName));
    DoModify(true, TVantrelPackageEvent::GroupRemove, nullptr);
}

void TVantrelAssetsPackage::ClearGroup(int32_t AIndex, bool ADeleteInArchive) {
    if (TVantrelAssetsGroup* group = GetGroup(AIndex))
        group->Clear(ADeleteInArchive);
}

TVantrelAssetsGroup* TVantrelAssetsPackage::GetGroup(int32_t AIndex) const {
    if (!FGroups || AIndex < 0 || AIndex >= FGroups->Count())
        return nullptr;
    TVantrelAssetsGroup* group = FGroups->Items(AIndex);
    if (AIndex < VANTREL_ASSETS_GROUP_COUNT) {
        const TVantrelAssetsGroupInfo& entry = GroupTableEntry(AIndex);
        const std::string& name = group->DisplayName();
        if (name != entry.Name && name != entry.OlderName) {
            Platform::Log::d("invalid group id <> name correlation found for \"%s\"", {entry.Name});
            group = GetGroup(std::string(entry.Name));
            if (!group)
                group = GetGroup(std::string(entry.OlderName));
        }
    }
    return group;
}

TVantrelAssetsGroup* TVantrelAssetsPackage::GetGroup(const std::string& AName) const {
    return FGroups ? FGroups->FindByName(AName) : nullptr;
}

int TVantrelAssetsPackage::GetGroupIndex(const std::string& AName) const {
    return FGroups ? FGroups->IndexOfName(AName) : -1;
}

int TVantrelAssetsPackage::GetGroupIndex(const TVantrelAssetsGroup* AGroup) const {
    return FGroups ? FGroups->IndexOf(AGroup) : -1;
}

namespace {

// The first group of the collection whose class takes the extension.
TVantrelAssetsGroup* GroupByExtension(const TVantrelAssetsGroupCollection* AGroups,
                                      const std::string& AExtension) {
    const std::string extension = LowerCase(AExtension);
    for (int i = 0; AGroups && i < AGroups->Count(); ++i) {
        TVantrelAssetsGroup* group = AGroups->Items(i);
        if (group->GetAssetClass()->IsExtensionSupported(extension))
            return group;
    }
    return nullptr;
}

[[noreturn]] void RaiseInvalidGroupName(int32_t AIndex, const std::string& AName) {
    throw EVantrelAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AIndex, AName}));
}

} // namespace

TVantrelAssetsGroup* TVantrelAssetsPackage::GetGroupByExtension(const std::string& AExtension) const {
    return GroupByExtension(FGroups.get(), AExtension);
}

int64_t TVantrelAssetsPackage::GetSize() const {
    auto size = static_cast<int64_t>(InstanceSize());
    if (FGroups) {
        size += static_cast<int64_t>(FGroups->InstanceSize());
        for (int i = 0; i < FGroups->Count(); ++i)
            size += FGroups->Items(i)->GetSize();
    }
    return size;
}

// The groups and assets are rebuilt from their descriptors by the archive layout's walk; until
// that exists, reading the directory is what a load makes of the archive, so a damaged one fails.
void TVantrelAssetsPackage::LoadAllAssetsFromArchive() {
    GetArchive()->GetFileNames();
}

void TVantrelAssetsPackage::LoadArchive(
    const std::function<TVantrelArchiveReference*(TVantrelArchiveReferences&)>& ATake, const char* AWhence) {
    TVantrelAssetsManager* manager = GetManager();
    if (!manager)
        throw Exception(std::string("missing assets manager reference in package on loading from ") +
                        AWhence);
    if (!manager->ArchiveReferences())
        throw Exception(std::string("missing archive references in assets manager on loading from ") +
                        AWhence);
    FArchive = ATake(*manager->ArchiveReferences());
    LoadAllAssetsFromArchive();
    Initialize();
}

void TVantrelAssetsPackage::LoadFromFile(const std::string& AFilename) {
    DoModify(false, TVantrelPackageEvent::PackageLoad, this);
    Close();
    Clear(false);
    // A stored name with path variables that leads to this file stays as written.
    if (ReplacePathVariables(FFilename) != AFilename)
        FFilename = AFilename;
    LoadArchive(
        [&](TVantrelArchiveReferences& AReferences) {
            return AReferences.CreateArchiveByFilename(AFilename);
        },
        "file");
    DoModify(true, TVantrelPackageEvent::PackageLoad, this);
}

void TVantrelAssetsPackage::LoadFromStream(TStream* AStream) {
    DoModify(false, TVantrelPackageEvent::PackageLoad, this);
    Close();
    Clear(false);
    LoadArchive(
        [&](TVantrelArchiveReferences& AReferences) {
            return AReferences.CreateArchiveByStream(FDescr, AStream);
        },
        "stream");
    DoModify(true, TVantrelPackageEvent::PackageLoad, this);
}

void TVantrelAssetsPackage::SaveToFile(const std::string& AFilename, bool) {
    if (FArchive)
        FArchive->SaveToFile(this, AFilename);
}

void TVantrelAssetsPackage::SaveToStream(TStream& AStream) {
    if (FArchive)
        FArchive->SaveToStream(this, AStream);
}

TVantrelAsset* TVantrelAssetsPackage::FindAsset(const std::string& AFilename, bool AStrictFilename) const {
    TVantrelAssetsGroup* group = GetGroupByExtension(ExtractFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

bool TVantrelAssetsPackage::AssetExists(const std::string& AFilename) const {
    return FindAsset(AFilename, false) != nullptr;
}

void TVantrelAssetsPackage::Refresh() {
    if (!FFilename.empty())
        SetFilename(std::string(FFilename));
}

TVantrelAsset* TVantrelAssetsPackage::AddAssetFromFile(const std::string& AFilename) {
    if (!FGroups)
        return nullptr;
    const std::string extension = LowerCase(ExtractFileExt(AFilename));
    TVantrelAssetsGroup* group = GetGroupByExtension(extension);
    if (!group) {
        TVantrelAssetClass assetClass = TVantrelAsset::GetSupportedAssetClass(extension);
        if (!assetClass)
            throw EVantrelAssetsException(Format(
                "no valid asset group for this media type found: %s [\"%s\"]", {AFilename, extension}));
        group = AddGroup(assetClass);
    }
    return group->GetAssetFromFile(AFilename, false);
}

TVantrelAsset* TVantrelAssetsPackage::GetAssetFromId(int32_t AGroupIndex, const TGUID& AId) const {
    TVantrelAssetsGroup* group = GetGroup(AGroupIndex);
    if (!group)
        RaiseInvalidGroupName(AGroupIndex, GUIDToString(AId));
    return group->GetAssetFromId(AId);
}

TVantrelAsset* TVantrelAssetsPackage::GetOwnerAssetFromId(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                                          const TGUID& AId) const {
    if (!AOwner)
        return GetAssetFromId(AGroupIndex, AId);
    TVantrelAssetsGroup* group = AOwner->GetSubGroup(AGroupIndex);
    if (!group)
        RaiseInvalidGroupName(AGroupIndex, GUIDToString(AId));
    return group->GetAssetFromId(AId);
}

TVantrelAsset* TVantrelAssetsPackage::GetAssetFromFile(int32_t AGroupIndex, const std::string& AFilename) {
    TVantrelAssetsGroup* group = GetGroup(AGroupIndex);
    if (!group)
        RaiseInvalidGroupName(AGroupIndex, AFilename);
    if (AGroupIndex < VANTREL_ASSETS_GROUP_COUNT) {
        const TVantrelAssetsGroupInfo& entry = GroupTableEntry(AGroupIndex);
        if (group->DisplayName() != entry.Name && group->DisplayName() != entry.OlderName) {
            Platform::Log::d("invalid group-name correlation detected due to deprecated package - trying to "
                             "find group \"%s\"",
                             {entry.Name});
            TVantrelAsset* asset = GetAssetFromFile(std::string(entry.Name), AFilename);
            return asset ? asset : GetAssetFromFile(std::string(entry.OlderName), AFilename);
        }
    }
    return group->GetAssetFromFile(AFilename, false);
}

TVantrelAsset* TVantrelAssetsPackage::GetAssetFromFile(const std::string& AGroupName,
                                                       const std::string& AFilename) {
    TVantrelAssetsGroup* group = GetGroup(AGroupName);
    return group ? group->GetAssetFromFile(AFilename, false) : nullptr;
}

TVantrelAsset* TVantrelAssetsPackage::GetOwnerAssetFromFile(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                                            const std::string& AFilename) {
    if (!AOwner)
        return GetAssetFromFile(AGroupIndex, AFilename);
    TVantrelAssetsGroup* group = AOwner->GetSubGroup(AGroupIndex);
    if (!group)
        RaiseInvalidGroupName(AGroupIndex, AFilename);
    return group->GetAssetFromFile(AFilename, false);
}

TVantrelAsset* TVantrelAssetsPackage::GetAssetFromStream(int32_t AGroupIndex, const std::string& AFilename,
                                                         TStream* AStream) {
    TVantrelAssetsGroup* group = GetGroup(AGroupIndex);
    if (!group)
        RaiseInvalidGroupName(AGroupIndex, AFilename);
    return group->GetAssetFromStream(AFilename, AStream, false);
}

TVantrelAsset* TVantrelAssetsPackage::GetOwnerAssetFromStream(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                                              const std::string& AFilename,
                                                              TStream* AStream) {
    if (!AOwner)
        return GetAssetFromStream(AGroupIndex, AFilename, AStream);
    TVantrelAssetsGroup* group = AOwner->GetSubGroup(AGroupIndex);
    if (!group)
        RaiseInvalidGroupName(AGroupIndex, AFilename);
    return group->GetAssetFromStream(AFilename, AStream, false);
}

std::string TVantrelAssetsPackage::Log() const {
    std::string text = Format("%s (%s)", {FDescr, FFilename}) + "\r\n";
    for (int i = 0; FGroups && i < FGroups->Count(); ++i)
        text += FGroups->Items(i)->Log("    ");
    return text;
}

// Groups

PLATFORM_IMPLEMENT_CLASS(TVantrelAssetsGroupCollection, "Vantrel.AssetsManager") {}

TVantrelAssetsGroupCollection::TVantrelAssetsGroupCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TVantrelAssetsGroup::StaticClass()) {}

TVantrelAssetsGroup* TVantrelAssetsGroupCollection::Items(int AIndex) const {
    return static_cast<TVantrelAssetsGroup*>(TOwnedCollection::Items(AIndex));
}

int TVantrelAssetsGroupCollection::IndexOfName(const std::string& AName) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->DisplayName() == AName)
            return i;
    return -1;
}

int TVantrelAssetsGroupCollection::IndexOf(const TVantrelAssetsGroup* AGroup) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i) == AGroup)
            return i;
    return -1;
}

TVantrelAssetsGroup* TVantrelAssetsGroupCollection::FindByName(const std::string& AName) const {
    const int index = IndexOfName(AName);
    return index < 0 ? nullptr : Items(index);
}

TVantrelAssetsPackage* TVantrelAssetsGroupCollection::GetPackage() const {
    TPersistent* owner = GetOwner();
    if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(owner))
        return package;
    if (auto* asset = dynamic_cast<TVantrelAsset*>(owner)) {
        if (!asset->GetGroup())
            throw Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
        return asset->GetGroup()->GetPackage();
    }
    if (!owner)
        throw Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
    throw Exception(Format("Unexpected group collection owner. Only package or asset allowed, but %s found",
                           {owner->ClassName()}));
}

PLATFORM_IMPLEMENT_CLASS(TVantrelAssetsGroup, "Vantrel.AssetsManager") {
    c.Property("DisplayName", &TVantrelAssetsGroup::DisplayName, &TVantrelAssetsGroup::SetDisplayName);
    c.Property("AssetClassName", &TVantrelAssetsGroup::GetAssetClassName,
               &TVantrelAssetsGroup::SetAssetClassName);
}

TVantrelAssetsGroup::TVantrelAssetsGroup(TCollection* ACollection) : TCollectionItem(ACollection) {
    CreateAssets();
}

TVantrelAssetsGroup::TVantrelAssetsGroup(TCollection* ACollection, TVantrelAssetClass AClass)
    : TVantrelAssetsGroup(ACollection) {
    Initialize(AClass);
}

// The assets go while the group still stands in its collection, so that the package hears of it.
void TVantrelAssetsGroup::BeforeDestruction() {
    if (FindPackage())
        Clear(false);
    TCollectionItem::BeforeDestruction();
}

TVantrelAssetsGroup::~TVantrelAssetsGroup() {
    // A group outside any package has nobody to tell; its assets still go.
    FSilent = true;
    if (FAssets)
        FAssets->Clear();
    FAssets.reset();
}

void TVantrelAssetsGroup::CreateAssets() {
    FAssets = std::make_unique<TAssets>();
    FAssets->OnValueNotify = [this](const TGUID& AKey, TVantrelAsset*& AAsset,
                                    TCollectionNotification AAction) {
        DoOnAssetsValueNotify(AKey, AAsset, AAction);
    };
}

void TVantrelAssetsGroup::Initialize(TVantrelAssetClass AClass) {
    FAssetClass = AClass;
    if (!FAssets)
        CreateAssets();
}

TVantrelAssetsPackage* TVantrelAssetsGroup::GetPackage() const {
    auto* groups = dynamic_cast<TVantrelAssetsGroupCollection*>(Collection());
    if (!groups)
        throw Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
    return groups->GetPackage();
}

TVantrelAssetsPackage* TVantrelAssetsGroup::FindPackage() const noexcept {
    try {
        return GetPackage();
    } catch (...) {
        return nullptr;
    }
}

int TVantrelAssetsGroup::GetGroupIndex() const {
    TVantrelAssetsPackage* package = FindPackage();
    return package ? package->GetGroupIndex(FDescr) : -1;
}

void TVantrelAssetsGroup::Modify(bool AAfter, TVantrelPackageEvent AEvent, TObject* AItem) const {
    if (!FSilent)
        GetPackage()->DoModify(AAfter, AEvent, AItem);
}

TVantrelAssetClass TVantrelAssetsGroup::GetAssetClass() const {
    if (FAssetClass)
        return FAssetClass;
    const int index = GetGroupIndex();
    if (index >= 0 && index < VANTREL_ASSETS_GROUP_COUNT)
        return FAssetClass = VANTREL_ASSETCLASS_MAP(index);
    return AssetClassOf<TVantrelAsset>();
}

std::string TVantrelAssetsGroup::GetAssetClassName() const {
    return GetAssetClass()->ClassName();
}

void TVantrelAssetsGroup::SetAssetClassName(const std::string& AValue) {
    const TClassInfo* info = GetClass(AValue);
    if (!info) {
        FAssetClass = AssetClassOf<TVantrelAsset>();
        return;
    }
    if (TVantrelAssetClass assetClass = FindAssetClass(info))
        FAssetClass = assetClass;
}

void TVantrelAssetsGroup::DoOnAssetsValueNotify(const TGUID&, TVantrelAsset*& AAsset,
                                                TCollectionNotification AAction) {
    if (AAction != cnRemoved)
        return;
    TObjectPtr<TVantrelAsset> asset(std::exchange(AAsset, nullptr));
    Modify(false, TVantrelPackageEvent::AssetRemove, asset.get());
    asset.reset();
    Modify(true, TVantrelPackageEvent::AssetRemove, nullptr);
}

std::string TVantrelAssetsGroup::GetArchivePath() const {
    return FOwnerAsset ? FOwnerAsset->GetArchivePath() + "/" + FDescr : FDescr;
}

int64_t TVantrelAssetsGroup::GetSize() const {
    auto size = static_cast<int64_t>(InstanceSize());
    if (FAssets) {
        size += static_cast<int64_t>(FAssets->InstanceSize());
        for (const auto& [id, asset] : *FAssets)
            size += static_cast<int64_t>(sizeof(TGUID)) + asset->GetSize();
    }
    return size;
}

TVantrelAsset* TVantrelAssetsGroup::GetAssetFromId(const TGUID& AId) const {
    if (!FAssets)
        return nullptr;
    TVantrelAsset* const* found = FAssets->Find(AId);
    return found ? *found : nullptr;
}

TVantrelAsset* TVantrelAssetsGroup::FindAssetByFilename(const std::string& AFilename,
                                                        bool AStrictFilename) const {
    if (!FAssets)
        return nullptr;
    const std::string key = AStrictFilename ? AFilename : ExtractFileName(AFilename);
    for (const auto& [id, asset] : *FAssets)
        if (asset->GetFilename() == key)
            return asset;
    return nullptr;
}

TVantrelAsset* TVantrelAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrictFilename) {
    if (TVantrelAsset* found = FindAssetByFilename(AFilename, AStrictFilename))
        return found;
    if (!FAssetClass)
        return nullptr;
    Modify(false, TVantrelPackageEvent::AssetAdd, nullptr);
    TVantrelAsset* asset = FAssetClass->ImportFromFile(
        this, AFilename, AStrictFilename ? ImportFlag(TAssetImportFlag::StrictFileName) : 0);
    Modify(true, TVantrelPackageEvent::AssetAdd, asset);
    return asset;
}

TVantrelAsset* TVantrelAssetsGroup::GetAssetFromStream(const std::string& AFilename, TStream* AStream,
                                                       bool AStrictFilename) {
    if (TVantrelAsset* found = FindAssetByFilename(AFilename, AStrictFilename))
        return found;
    if (!FAssetClass)
        return nullptr;
    Modify(false, TVantrelPackageEvent::AssetAdd, nullptr);
    TObjectPtr<TVantrelAsset> asset(FAssetClass->NewInstance(this));
    TVantrelAssetImportFlags flags = AStrictFilename ? ImportFlag(TAssetImportFlag::StrictFileName) : 0;
    if (FAssetClass->InheritsFrom(AssetClassOf<TVantrelTextureAsset>()))
        flags |= ImportFlag(TAssetImportFlag::Cached);
    asset->ImportFromStream(AFilename, AStream, flags);
    TVantrelAsset* added = AddNewAsset(asset.release());
    Modify(true, TVantrelPackageEvent::AssetAdd, added);
    return added;
}

TVantrelAsset* TVantrelAssetsGroup::AddNewAsset(TVantrelAsset* AAsset) {
    TObjectPtr<TVantrelAsset> asset(AAsset);
    FAssets->Add(asset->GetId(), asset.get());
    return asset.release();
}

bool TVantrelAssetsGroup::AddAsset(TVantrelAsset* AAsset) {
    if (!AAsset)
        return false;
    if (!FAssetClass || !AAsset->ClassIs(FAssetClass->ClassInfo()))
        throw EVantrelAssetsException(
            Format("failed to add existing asset - invalid group class %s <> %s",
                   {FAssetClass ? FAssetClass->QualifiedClassName() : std::string("nil"),
                    AAsset->QualifiedClassName()}));
    if (FAssets->ContainsKey(AAsset->GetId())) {
        Platform::Log::d(
            "asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by "
            "another asset (maybe a texture autoloaded by a model)",
            {AAsset->GetFilename(), FDescr});
        return false;
    }
    Modify(false, TVantrelPackageEvent::AssetAdd, AAsset);
    FAssets->Add(AAsset->GetId(), AAsset);
    Modify(true, TVantrelPackageEvent::AssetAdd, AAsset);
    return true;
}

TVantrelAsset* TVantrelAssetsGroup::AddEmptyAsset(const std::string& AFilename, bool AStrictFilename) {
    if (!FAssetClass)
        return nullptr;
    Modify(false, TVantrelPackageEvent::AssetAdd, nullptr);
    TObjectPtr<TVantrelAsset> asset(FAssetClass->NewInstance(this));
    asset->SetFilename(AStrictFilename ? AFilename : ExtractFileName(AFilename));
    TVantrelAsset* added = AddNewAsset(asset.release());
    Modify(true, TVantrelPackageEvent::AssetAdd, added);
    return added;
}

TVantrelAsset* TVantrelAssetsGroup::AddEmptyAsset(const TGUID& AId) {
    if (!FAssetClass)
        return nullptr;
    Modify(false, TVantrelPackageEvent::AssetAdd, nullptr);
    TObjectPtr<TVantrelAsset> asset(FAssetClass->NewInstance(this));
    asset->SetId(AId);
    TVantrelAsset* added = AddNewAsset(asset.release());
    Modify(true, TVantrelPackageEvent::AssetAdd, added);
    return added;
}

void TVantrelAssetsGroup::ClearAssets() {
    if (!FAssets)
        return;
    Modify(false, TVantrelPackageEvent::AssetClear, FAssets.get());
    FAssets->Clear();
    Modify(true, TVantrelPackageEvent::AssetClear, FAssets.get());
}

void TVantrelAssetsGroup::Clear(bool ADeleteInArchive) {
    Modify(false, TVantrelPackageEvent::GroupClear, this);
    if (ADeleteInArchive && FAssets) {
        TVantrelAssetsPackage* package = GetPackage();
        if (package->HasArchive()) {
            TVantrelArchiveReference* archive = package->GetArchive();
            for (const auto& [id, asset] : *FAssets) {
                TVantrelAssetsGroupCollection* subGroups = asset->GetSubGroups();
                for (int i = 0; subGroups && i < subGroups->Count(); ++i)
                    subGroups->Items(i)->Clear(true);
                if (subGroups)
                    subGroups->Clear();
                const std::string path = asset->GetArchivePath();
                archive->DeleteFile(path + "/asset.json");
                archive->DeleteFile(path + "/" + ExtractFileName(asset->GetFilename()));
            }
            archive->DeleteFile(GetArchivePath() + "/group.json");
        }
    }
    ClearAssets();
    Modify(true, TVantrelPackageEvent::GroupClear, this);
}

void TVantrelAssetsGroup::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TVantrelAssetsGroup*>(ASource);
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    Modify(false, TVantrelPackageEvent::GroupAssign, this);
    FDescr = source->FDescr;
    FOwnerAsset = source->FOwnerAsset;
    FAssetClass = source->FAssetClass;
    ClearAssets();
    Modify(true, TVantrelPackageEvent::GroupAssign, this);
}

std::string TVantrelAssetsGroup::Log(const std::string& AIndent) const {
    std::string text = Format("%s%s (%s)", {AIndent, FDescr, GetAssetClassName()}) + "\r\n";
    if (FAssets)
        for (const auto& [id, asset] : *FAssets)
            text += asset->Log(AIndent + AIndent);
    return text;
}

PLATFORM_IMPLEMENT_CLASS(TVantrelAssetDictionary, "Vantrel.AssetsManager") {}

// Assets

PLATFORM_IMPLEMENT_CLASS(TVantrelAsset, "Vantrel.AssetsManager") {}

TVantrelAsset::TVantrelAsset(TVantrelAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(CreateOwned<TVantrelAssetsGroupCollection>(this)), FId(TGUID::NewGuid()) {}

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
    static const std::vector<std::string> none;
    return none;
}

TVantrelAssetClass TVantrelAsset::GetSupportedAssetClass(const std::string& AExtension) {
    for (int32_t id = 0; id < VANTREL_ASSETS_GROUP_COUNT; ++id)
        if (VANTREL_ASSETCLASS_MAP(id)->IsExtensionSupported(AExtension))
            return VANTREL_ASSETCLASS_MAP(id);
    return nullptr;
}

TVantrelAsset* TVantrelAsset::ClassImportFromFile(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                                  const std::string& AFilename,
                                                  TVantrelAssetImportFlags AFlags) {
    // Importing only reads the file, so read-only files and media import too.
    TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
    return AClass->ImportFromStream(AGroup, AFilename, &stream, AFlags);
}

TVantrelAsset* TVantrelAsset::ClassImportFromStream(TVantrelAssetClass, TVantrelAssetsGroup*,
                                                    const std::string&, TStream*, TVantrelAssetImportFlags) {
    RaiseAbstractAssetClass("ImportFromStream");
}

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

int64_t TVantrelAsset::GetSize() const {
    return static_cast<int64_t>(InstanceSize() + 2 * FFilename.size());
}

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

std::string TVantrelAsset::Log(const std::string& AIndent) const {
    std::string text = Format("%s%s (%s)", {AIndent, FFilename, FExtension}) + "\r\n";
    for (int i = 0; FSubGroups && i < FSubGroups->Count(); ++i)
        text += FSubGroups->Items(i)->Log(AIndent + AIndent);
    return text;
}

// Textures

PLATFORM_IMPLEMENT_CLASS(TVantrelTextureAsset, "Vantrel.AssetsManager") {}

const std::vector<std::string>& TVantrelTextureAsset::ClassSupportedExtensions() {
    static const std::vector<std::string> extensions{".bmp", ".jpg", ".jpeg", ".dds", ".gif",
                                                     ".png", ".tif", ".tiff", ".tga"};
    return extensions;
}

TVantrelAsset* TVantrelTextureAsset::ClassImportFromFile(TVantrelAssetClass AClass,
                                                         TVantrelAssetsGroup* AGroup,
                                                         const std::string& AFilename,
                                                         TVantrelAssetImportFlags AFlags) {
    return AClass->ImportFromStream(AGroup, AFilename, nullptr, AFlags);
}

TVantrelAsset* TVantrelTextureAsset::ClassImportFromStream(TVantrelAssetClass AClass,
                                                           TVantrelAssetsGroup* AGroup,
                                                           const std::string& AFilename, TStream* AStream,
                                                           TVantrelAssetImportFlags AFlags) {
    if (!AGroup)
        return nullptr;
    TObjectPtr<TVantrelAsset> asset(AClass->NewInstance(AGroup));
    asset->ImportFromStream(AFilename, AStream, AFlags);
    AGroup->Assets()->Add(asset->GetId(), asset.get());
    return asset.release();
}

namespace {

std::mutex GFactoryLock;
TVantrelTextureAsset::TFactory GFactory;

} // namespace

TVantrelTextureAsset* TVantrelTextureAsset::Create(TVantrelAssetsGroup* AGroup) {
    TFactory factory;
    {
        std::scoped_lock lock(GFactoryLock);
        factory = GFactory;
    }
    if (!factory)
        throw EVantrelAssetsException(
            "AssetsManager.TextureAsset - no texture asset implementation installed");
    return factory(AGroup);
}

TVantrelTextureAsset::TFactory TVantrelTextureAsset::SetFactory(TFactory AFactory) {
    std::scoped_lock lock(GFactoryLock);
    return std::exchange(GFactory, std::move(AFactory));
}

std::shared_ptr<TBitmap> TVantrelTextureAsset::GetBitmap() {
    return FBitmap;
}

void TVantrelTextureAsset::ImportFromCachedBitmap(const std::string& AFilename,
                                                  std::shared_ptr<TBitmap> ABitmap) {
    if (AFilename.empty())
        throw EVantrelAssetsException("AssetsManager.TextureAsset - filename empty");
    SetOriginalFilename(AFilename);
    SetFilename(ExtractFileName(AFilename));
    SetExtension(ExtractFileExt(AFilename));
    SetCached(true);
    SetIsStandalone(true);
    SetKeptBitmap(std::move(ABitmap));
}

// Models

PLATFORM_IMPLEMENT_CLASS(TVantrelModelAsset, "Vantrel.AssetsManager") {}

const std::vector<std::string>& TVantrelModelAsset::ClassSupportedExtensions() {
    static const std::vector<std::string> extensions{".obj",     ".y3d",  ".dae", ".stl",  ".x3d",
                                                     ".x3dvz",   ".x3dz", ".fbx", ".gltf", ".glb",
                                                     ".babylon", ".ply",  ".skp"};
    return extensions;
}

void TVantrelModelAsset::AfterConstruction() {
    TVantrelAsset::AfterConstruction();
    for (int32_t id = 0; id < VANTREL_ASSETS_GROUP_COUNT; ++id)
        AddSubGroup(VANTREL_ASSETCLASS_MAP(id));
}

TVantrelModelAsset::~TVantrelModelAsset() {
    SetModel(nullptr);
}

void TVantrelModelAsset::SetModel(std::shared_ptr<TModelDef> AValue) {
    if (AValue == FModel)
        return;
    std::shared_ptr<TModelDef> previous = std::exchange(FModel, std::move(AValue));
    // A definition still used elsewhere must not keep pointing into this asset and its package.
    // The sub-assets are still whole here (the base class frees them later).
    if (previous && previous.use_count() > 1 && previous->GetAsset() == this)
        previous->ReleasePackage();
}

// Stream kinds

PLATFORM_IMPLEMENT_CLASS(TVantrelStreamAsset, "Vantrel.AssetsManager") {}

TVantrelStreamAsset::TVantrelStreamAsset(TVantrelAssetsGroup* AGroup)
    : TVantrelAsset(AGroup), FStream(std::make_unique<TMemoryStream>()) {}

TVantrelStreamAsset::~TVantrelStreamAsset() = default;

TVantrelAsset* TVantrelStreamAsset::ClassImportFromStream(TVantrelAssetClass AClass,
                                                          TVantrelAssetsGroup* AGroup,
                                                          const std::string& AFilename, TStream* AStream,
                                                          TVantrelAssetImportFlags AFlags) {
    if (!AGroup || !AStream)
        return nullptr;
    TObjectPtr<TVantrelAsset> asset(AClass->NewInstance(AGroup));
    asset->ImportFromStream(AFilename, AStream, AFlags);
    AGroup->Assets()->Add(asset->GetId(), asset.get());
    return asset.release();
}

void TVantrelStreamAsset::ImportFromStream(const std::string& AFilename, TStream* AStream,
                                           TVantrelAssetImportFlags) {
    if (AFilename.empty())
        throw EVantrelAssetsException("AssetsManager.AudioAsset - filename empty");
    SetFilename(ExtractFileName(AFilename));
    std::string extension = ExtractFileExt(AFilename);
    if (extension.size() < 2 || extension[0] != '.')
        throw EVantrelAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
    extension = LowerCase(extension);
    SetExtension(extension);
    TVantrelAssetClass assetClass = FindAssetClass(ClassType());
    if (!assetClass || !assetClass->IsExtensionSupported(extension))
        throw EVantrelAssetsException(
            Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", {extension}));
    if (!AStream)
        return;
    // The bytes from the source's position to its end: a source not at its start is not over-read,
    // and a second import leaves nothing of the first behind.
    FStream->SetSize(0);
    CopyInPieces(*AStream, *FStream, std::max<int64_t>(AStream->GetSize() - AStream->GetPosition(), 0));
    FStream->SetPosition(0);
    SetCached(true);
}

int64_t TVantrelStreamAsset::GetSize() const {
    return TVantrelAsset::GetSize() + FStream->GetSize();
}

#define VANTREL_IMPLEMENT_STREAM_KIND(AClass, ...)                                                           \
    PLATFORM_IMPLEMENT_CLASS(AClass, "Vantrel.AssetsManager") {}                                             \
    const std::vector<std::string>& AClass::ClassSupportedExtensions() {                                     \
        static const std::vector<std::string> extensions{__VA_ARGS__};                                       \
        return extensions;                                                                                   \
    }

VANTREL_IMPLEMENT_STREAM_KIND(TVantrelAudioAsset, ".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it",
                              ".m3u", ".midi", ".mod", ".mp2", ".mp3", ".ogg", ".pls", ".s3m", ".vag", ".wav",
                              ".wax", ".wma", ".xm", ".xma")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelVideoAsset, ".mp4", ".mpg", ".mpeg")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelMiscAsset, ".txt", ".json", ".xml", ".pdf")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelDialogueAsset, ".dlg", ".dia")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelInventoryAsset, ".iff")
// Script sources of the engine are Lua files.
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelScriptAsset, ".lua")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelPrefabAsset, ".prefab", ".prefabz")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelSkillsAsset, ".ssf")

#undef VANTREL_IMPLEMENT_STREAM_KIND

} // namespace Vantrel
