/*
 * Keeps a tree of assets in memory and in archives: a manager owns packages, a package owns
 * groups, and a group owns a dictionary of assets keyed by GUID, where an asset can own sub-groups
 * in turn. Loading takes an archive reference from the manager's table, walks the entry names to
 * rebuild groups and assets, then adds the standard groups that the archive lacked. Changes are
 * reported through the package's DoModify, with one event before and one after the change. The
 * class rows must be filled before the first package is made, because its standard groups take
 * their classes from them. Groups are matched by name, since their position can differ from the
 * table id.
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

// The GUID is copied into two words because reading it through a uint64_t pointer would break the
// aliasing rules. The multiplication makes the order of the halves count: words 1 and 0 mix to the
// constant, words 0 and 1 mix to 1, where a plain XOR would give 1 for both.
size_t TGUIDHash::operator()(const TGUID& AGuid) const noexcept {
    uint64_t words[2];
    static_assert(sizeof(words) == sizeof(TGUID));
    std::memcpy(words, &AGuid, sizeof(words));
    return std::hash<uint64_t>()(words[0] * 0x9E3779B97F4A7C15ull ^ words[1]);
}

// Asset classes

namespace {

// A row's position is the group id, and GetGroup compares the group at an index with the names in
// that row. Reordering rows therefore changes which group an id leads to, and leaving one out
// compiles but puts an empty row at the end.
const TVantrelAssetsGroupInfo GGroupTable[VANTREL_ASSETS_GROUP_COUNT] = {
    {"MODEL", "MODELS"},   {"TEXTURE", "TEXTURES"},   {"AUDIO", "AUDIO"},         {"VIDEO", "VIDEO"},
    {"MISC", "MISC"},      {"DIALOGUE", "DIALOGUES"}, {"INVENTORY", "INVENTORY"}, {"SCRIPT", "SCRIPTS"},
    {"PREFAB", "PREFABS"}, {"SKILLS", "SKILLS"}};

// Lock guards both the list and the rows; the functions below take it for each access.
struct TAssetClassTable {
    std::mutex Lock;
    std::vector<TVantrelAssetClass> Classes;
    // The class of each group table id, filled when the kinds register.
    TVantrelAssetClass Rows[VANTREL_ASSETS_GROUP_COUNT] = {};
};

// A function-local static is built on first use, so static initialisers in other units can
// register classes whatever order the units start in.
TAssetClassTable& AssetClassTable() {
    static TAssetClassTable table;
    return table;
}

// The class of a group table row; a package made before the assets' start-up step finds the row
// empty and is refused.
TVantrelAssetClass RequireGroupRowClass(int32_t AGroupId) {
    // The lookup locks and unlocks on its own, so no lock is held when the exception below is
    // thrown.
    if (TVantrelAssetClass assetClass = VANTREL_ASSETCLASS_MAP(AGroupId))
        return assetClass;
    throw EInvalidOperation(
        Format("asset group %d has no class: the assets unit is not started", {AGroupId}));
}

// Packages and groups reach their own owners through the collections they sit in.
TVantrelAssetsManager* ManagerOfCollection(TCollection* ACollection) {
    // The cast also yields null for a null collection, so a package that sits in no collection
    // simply has no manager.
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

// A null class is an ancestor of nothing, so callers may pass the result of a failed lookup.
bool TVantrelAssetClassInfo::InheritsFrom(const TVantrelAssetClassInfo* AClass) const {
    return AClass != nullptr && FInfo->InheritsFrom(AClass->FInfo);
}

bool TVantrelAssetClassInfo::IsExtensionSupported(const std::string& AExtension) const {
    const auto& extensions = GetSupportedExtensions();
    // The comparison is exact, including case. AddAssetFromFile lower-cases the extension before
    // it looks for a class.
    return std::find(extensions.begin(), extensions.end(), AExtension) != extensions.end();
}

// A class has to be known in two places: SetAssetClassName first resolves the name through the
// platform registry, then looks for the class information in this list. Registering twice leaves
// one entry in the list.
void RegisterAssetClass(TVantrelAssetClass AClass) {
    RegisterClass(AClass->ClassInfo());
    auto& table = AssetClassTable();
    std::scoped_lock lock(table.Lock);
    if (std::find(table.Classes.begin(), table.Classes.end(), AClass) == table.Classes.end())
        table.Classes.push_back(AClass);
}

void UnRegisterAssetClass(TVantrelAssetClass AClass) {
    {
        // The inner block releases the lock before the platform registry is called, so the two are
        // not held together.
        auto& table = AssetClassTable();
        std::scoped_lock lock(table.Lock);
        std::erase(table.Classes, AClass);
    }
    UnRegisterClass(AClass->ClassInfo());
}

// Compares the addresses of the class information. Null means the class was not registered as an
// asset class, even if the platform registry knows it.
TVantrelAssetClass FindAssetClass(const TClassInfo* AInfo) {
    auto& table = AssetClassTable();
    std::scoped_lock lock(table.Lock);
    for (TVantrelAssetClass assetClass : table.Classes)
        if (assetClass->ClassInfo() == AInfo)
            return assetClass;
    return nullptr;
}

TVantrelAssetClass FindAssetClass(const std::string& AQualifiedName) {
    auto& table = AssetClassTable();
    std::scoped_lock lock(table.Lock);
    for (TVantrelAssetClass assetClass : table.Classes)
        if (assetClass->QualifiedClassName() == AQualifiedName)
            return assetClass;
    return nullptr;
}

// Splits at both kinds of slash and keeps empty elements: "a/b/c" gives three, "a//b" gives "a",
// "" and "b", and "a/" ends with an empty one. The list starts with one element, so even an empty
// path has an elements[0], which the callers read without a test.
std::vector<std::string> SplitArchivePath(const std::string& APath) {
    std::vector<std::string> elements(1);
    for (char ch : APath) {
        if (ch == '/' || ch == '\\')
            elements.emplace_back();
        else
            elements.back() += ch;
    }
    return elements;
}

// An id outside the table gives null here, while SetGroupRowClass and GroupTableEntry raise an
// index error for it. A row that is not filled yet also gives null, so a caller cannot tell the
// two apart.
TVantrelAssetClass VANTREL_ASSETCLASS_MAP(int32_t AGroupId) {
    if (AGroupId < 0 || AGroupId >= VANTREL_ASSETS_GROUP_COUNT)
        return nullptr;
    auto& table = AssetClassTable();
    std::scoped_lock lock(table.Lock);
    return table.Rows[AGroupId];
}

void SetGroupRowClass(int32_t AGroupId, TVantrelAssetClass AClass) {
    if (AGroupId < 0 || AGroupId >= VANTREL_ASSETS_GROUP_COUNT)
        RaiseListIndexError(AGroupId);
    auto& table = AssetClassTable();
    std::scoped_lock lock(table.Lock);
    table.Rows[AGroupId] = AClass;
}

const TVantrelAssetsGroupInfo& GroupTableEntry(int32_t AGroupId) {
    if (AGroupId < 0 || AGroupId >= VANTREL_ASSETS_GROUP_COUNT)
        RaiseListIndexError(AGroupId);
    return GGroupTable[AGroupId];
}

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

// Each package with a stored file name goes through SetFilename again, which loads the file anew.
// An exception from one package ends the walk, and those after it keep their old content.
void TVantrelAssetsManager::Refresh() {
    if (!FPackages)
        return;
    for (int i = 0; i < FPackages->Count(); ++i)
        FPackages->Items(i)->Refresh();
}

// An estimate made of instance sizes added up down the tree. It does not count what the objects
// hold elsewhere, such as the text of their strings.
int64_t TVantrelAssetsManager::GetSize() {
    if (!FPackages)
        return 0;
    int64_t size = static_cast<int64_t>(InstanceSize() + FPackages->InstanceSize());
    for (int i = 0; i < FPackages->Count(); ++i)
        size += FPackages->Items(i)->GetSize();
    return size;
}

// Running Initialize on a package that already has its groups changes none of them: AddGroup
// returns the group that carries the name, and the GUID is made only together with the group
// collection.
TVantrelAssetsPackage* TVantrelAssetsManager::AddEmptyPackage(const std::string& ADescription) {
    if (!FPackages)
        return nullptr;
    auto* package = static_cast<TVantrelAssetsPackage*>(FPackages->Add());
    package->SetDisplayName(ADescription);
    package->Initialize();
    return package;
}

// The null test stands in the loop condition, so a manager without a package collection falls
// through to -1.
int TVantrelAssetsManager::GetPackageIndex(const TGUID& AId) {
    for (int i = 0; FPackages && i < FPackages->Count(); ++i)
        if (FPackages->Items(i)->GetGUID() == AId)
            return i;
    return -1;
}

// Display names need not be unique; the first package with the name is the one found, and so also
// the one that RemovePackage takes away.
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

// The package joins the manager before it loads, because LoadArchive reaches the archive table
// through the collection the package sits in. Its display name is the bare file name, "city.pak"
// for "/data/city.pak".
TVantrelAssetsPackage* TVantrelAssetsManager::LoadPackageFromFile(const std::string& AFilename) {
    TVantrelAssetsPackage* package = AddEmptyPackage(ExtractFileName(AFilename));
    if (!package)
        return nullptr;
    // A package that fails to load does not stay behind in the manager.
    try {
        package->LoadFromFile(AFilename);
    } catch (...) {
        // Frees the package before the exception goes on, so the caller sees the manager without
        // it.
        Free(package);
        throw;
    }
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
    // Gives null when the collection has no owner or one of another kind; the package methods that
    // need a manager test for that.
    return dynamic_cast<TVantrelAssetsManager*>(GetOwner());
}

TVantrelAssetsPackage* TVantrelAssetsPackageCollection::Items(int AIndex) const {
    // The static cast holds because the constructor names TVantrelAssetsPackage as the item class
    // of the collection.
    return static_cast<TVantrelAssetsPackage*>(TOwnedCollection::Items(AIndex));
}

// Package

PLATFORM_IMPLEMENT_CLASS(TVantrelAssetsPackage, "Vantrel.AssetsManager") {
    c.Property("DisplayName", &TVantrelAssetsPackage::DisplayName, &TVantrelAssetsPackage::SetDisplayName);
    c.Property("Groups", &TVantrelAssetsPackage::GetGroups, &TVantrelAssetsPackage::SetGroups);
    // Assigning this property is more than a store: SetFilename may load the file, and loading
    // replaces whatever groups the package has by then.
    c.Property("Filename", &TVantrelAssetsPackage::GetFilename, &TVantrelAssetsPackage::SetFilename);
}

namespace {

// The modify events are stored by the name of the form's handler. "OnModify" is another name of
// OnModifyAfter: a form may set it, and the writer leaves it out (OnModifyAfter holds it).
const bool GPackageFormEvents = [] {
    RegisterFormEvent("OnModifyBefore", &TVantrelAssetsPackage::OnModifyBefore);
    RegisterFormEvent("OnModifyAfter", &TVantrelAssetsPackage::OnModifyAfter);
    TEventInfo modify;
    modify.Name = "OnModify";
    // Holds and Assign below cast an untyped event pointer to TOnPackageEvent, so this type id has
    // to name that same type. Changing one without the others would make the casts read a wrong
    // object.
    modify.Signature = typeid(TOnPackageEvent);
    modify.IsAssigned = [](const TObject*) { return false; };
    modify.Holds = [](const TObject* AInstance, const void* AEvent) {
        return static_cast<const TVantrelAssetsPackage*>(AInstance)->OnModifyAfter ==
               *static_cast<const TOnPackageEvent*>(AEvent);
    };
    // A null event clears the handler by storing an empty one.
    modify.Assign = [](TObject* AInstance, const void* AEvent) {
        static_cast<TVantrelAssetsPackage*>(AInstance)->OnModifyAfter =
            AEvent ? *static_cast<const TOnPackageEvent*>(AEvent) : TOnPackageEvent();
    };
    AddFormEvent(TVantrelAssetsPackage::StaticClass(), std::move(modify));
    // The value has no use of its own; the constant exists so that its initialiser runs the
    // registrations at program start.
    return true;
}();

} // namespace

TVantrelAssetsPackage::TVantrelAssetsPackage(TCollection* ACollection) : TCollectionItem(ACollection) {}

// The groups go in the destructor body, while the object is still a whole package. A group that is
// being destroyed looks up its package and reports the removal of its assets through the package's
// handlers, which must still exist then.
TVantrelAssetsPackage::~TVantrelAssetsPackage() {
    Close();
    FGroups.reset();
}

void TVantrelAssetsPackage::AfterConstruction() {
    TCollectionItem::AfterConstruction();
    Initialize();
}

// AItem can be null, for example before a group is added or after one is removed, so handlers have
// to test it.
void TVantrelAssetsPackage::DoModify(bool AAfter, TVantrelPackageEvent AEvent, TObject* AItem) {
    const TOnPackageEvent& handler = AAfter ? OnModifyAfter : OnModifyBefore;
    if (handler)
        handler(this, AEvent, AItem);
}

// Can run repeatedly. The first run makes the GUID and the collection; later runs keep both and
// add only the groups whose names are absent. After a load this appends the standard groups behind
// those read from the archive, which is why a group's position may differ from its table id.
void TVantrelAssetsPackage::Initialize() {
    DoModify(false, TVantrelPackageEvent::PackageInitialize, this);
    if (!FGroups) {
        FGUID = TGUID::NewGuid();
        FGroups = CreateOwned<TVantrelAssetsGroupCollection>(this);
    }
    for (int32_t id = 0; id < VANTREL_ASSETS_GROUP_COUNT; ++id)
        AddGroup(RequireGroupRowClass(id));
    DoModify(true, TVantrelPackageEvent::PackageInitialize, this);
}

// The member is nulled before the reference is given back, so a second call does nothing. That
// happens in practice: a failed load closes the package, and its destructor closes it again.
void TVantrelAssetsPackage::Close() {
    if (TVantrelArchiveReference* archive = std::exchange(FArchive, nullptr))
        archive->DecRef();
}

// With ADeleteInArchive every entry the archive lists is deleted, not just those the groups know
// of. Without an archive the flag has no effect and only the memory is cleared. The standard
// groups go too and come back with the next Initialize.
void TVantrelAssetsPackage::Clear(bool ADeleteInArchive) {
    DoModify(false, TVantrelPackageEvent::PackageClear, this);
    if (ADeleteInArchive && FArchive)
        FArchive->WhileOpen([this] { FArchive->DeleteFiles(FArchive->GetFileNames()); });
    if (FGroups)
        FGroups->Clear();
    DoModify(true, TVantrelPackageEvent::PackageClear, this);
}

void TVantrelAssetsPackage::Delete() {
    Clear(true);
}

// Takes over the GUID, the display name and the groups, so source and copy then answer to the same
// id. The file name, the archive reference and the user load options are not copied. A source that
// is no package is left to the base class.
void TVantrelAssetsPackage::Assign(const TPersistent* ASource) {
    // The events take a non-const object while the source is const, hence the cast.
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

// Initialize comes before the assignment when there is no collection yet, so that the package also
// gets its GUID. The first event then carries a null item.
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
    // mkstemp writes the unique name over the six X characters, so the string must be modifiable,
    // and the removal below then uses the name that was really created.
    std::string probe = IncludeTrailingPathDelimiter(AFolder) + ".vantrel-probe-XXXXXX";
    const int handle = mkstemp(probe.data());
    // A negative handle means no file was made, so there is nothing to remove or close.
    if (handle < 0)
        return false;
    ::unlink(probe.c_str());
    ::close(handle);
    return true;
}

} // namespace

// Stores the name as given, with its path variables, and works with the resolved path from there
// on. An empty name only forgets the old one: the groups and the archive stay. If the folder
// refuses a new file, the stored name is cleared before the exception, so a later Refresh does not
// try it again.
void TVantrelAssetsPackage::SetFilename(const std::string& AValue) {
    FFilename = AValue;
    if (AValue.empty())
        return;
    const std::string path = ReplacePathVariables(AValue);
    // A bare file name lives in the current folder.
    std::string folder = ExtractFilePath(path);
    // Without this a name such as "city.pak" would leave an empty folder, and the probe file would
    // be tried in the root folder or nowhere sensible.
    if (folder.empty())
        folder = IncludeTrailingPathDelimiter(".");
    if (!IsDirectoryWriteable(folder)) {
        FFilename.clear();
        throw Exception("Failed to read/write package - missing write-access in folder: " + folder);
    }
    TVantrelAssetsManager* manager = GetManager();
    // Without a manager only the name is kept, as there is no archive table to load through. An
    // existing folder is enough to go on, so the name of a file that is not there yet is passed to
    // LoadFromFile as well.
    if (!manager || !(Platform::FileExists(path) || DirectoryExists(folder)))
        return;
    // In the designer the package loads inside the progress window, as a model does there.
    if (manager->ComponentState().Contains(csDesigning))
        TProgressForm::Open("Please wait, loading package ...",
                            [this, path](TProgressForm*) { LoadFromFile(path); });
    else
        LoadFromFile(path);
}

// Scans for tokens in braces and replaces each by its value. With a home folder of "/h",
// "{HOME}city.pak" becomes "/h/city.pak", the delimiter coming from the value. The search is
// case-sensitive, so "{home}" and "{HOME}" in one name are two tokens, each replaced when the scan
// reaches it.
std::string TVantrelAssetsPackage::ReplacePathVariables(const std::string& AFilename) {
    std::string result = AFilename;
    size_t position = 0;
    while (position < result.size()) {
        if (result[position] != '{') {
            ++position;
            continue;
        }
        const size_t close = result.find('}', position);
        // Without a closing brace the token is the whole rest of the string.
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
        // Goes on behind the inserted value, so a brace inside that value is not expanded again.
        // This also lets the scan end on an unknown token, which GetPathVariable hands back with
        // its braces.
        position += value.size();
    }
    return NormalizePath(result);
}

// The comparison ignores case. Known tokens give a folder with a trailing delimiter, so a file
// name can follow the closing brace directly; an unknown token comes back in upper case.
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

// The reference is taken at the first call and kept until Close. A package without a file name
// gets an archive in memory. Since the call itself creates an archive, code that only wants to act
// on an existing one asks HasArchive first, as the group's Clear does.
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

// Groups are unique by name within the package. The name comes from the class, and a second call
// for the same class returns the group already there, which is what lets Initialize run again.
// AClass must not be null.
TVantrelAssetsGroup* TVantrelAssetsPackage::AddGroup(TVantrelAssetClass AClass) {
    DoModify(false, TVantrelPackageEvent::GroupAdd, nullptr);
    if (!FGroups)
        return nullptr;
    const std::string name = AClass->GetGroupDescr();
    if (TVantrelAssetsGroup* existing = GetGroup(name))
        return existing;
    auto* group = static_cast<TVantrelAssetsGroup*>(FGroups->Add());
    // The collection creates the item without a class, so the class is set here, ahead of the name
    // and the after event.
    group->Initialize(AClass);
    group->SetDisplayName(name);
    DoModify(true, TVantrelPackageEvent::GroupAdd, group);
    return group;
}

void TVantrelAssetsPackage::RemoveGroup(int32_t AIndex) {
    DoModify(false, TVantrelPackageEvent::GroupRemove, nullptr);
    TVantrelAssetsGroup* group = GetGroup(AIndex);
    // A table id whose group is gone names no group by its name; the group standing at the
    // index goes then, so removing index 0 until the package is empty ends.
    if (!group && FGroups && AIndex >= 0 && AIndex < FGroups->Count())
        group = FGroups->Items(AIndex);
    Free(group);
    // The group is gone by now, so the event carries no item.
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

// The index is first taken as a position and, within the table's range, checked against the names
// of that row. If a loaded package has "AUDIO" at position 1, where the table has TEXTURE and
// TEXTURES, the group is looked up by those two names instead, so the result may stand at another
// position or be null. Positions beyond the table are returned unchecked.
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

// Rebuilds the groups and their direct assets from the entry names. For "MODELS/id/asset.json" the
// first element leads to the group and the three elements mark an asset. A sub-group's asset, as
// in "MODELS/id/TEXTURES/id2/asset.json", has five elements and is not loaded by this walk; the
// asset loader is given the full list of names instead.
void TVantrelAssetsPackage::LoadAllAssetsFromArchive() {
    TVantrelArchiveReference* archive = FArchive;
    if (!archive)
        return;
    if (!FGroups)
        FGroups = CreateOwned<TVantrelAssetsGroupCollection>(this);
    // One opening for the whole walk: every descriptor and payload read shares it.
    archive->WhileOpen([&] {
        const std::vector<std::string> names = archive->GetFileNames();
        for (const std::string& name : names) {
            const std::vector<std::string> elements = SplitArchivePath(name);
            TVantrelAssetsGroup* group = GetGroup(elements[0]);
            // The group is loaded by its path as soon as one of its entries turns up, so its
            // descriptor may stand behind its assets in the listing.
            if (!group)
                group = TVantrelAssetsGroup::LoadFromArchive(FGroups.get(), archive, elements[0]);
            // A top folder without a readable group descriptor is no group, and its entries are
            // passed over.
            if (!group)
                continue;
            if (elements.size() == 3 && name.find('.') != std::string::npos && elements[2] == "asset.json")
                TVantrelAsset::LoadFromArchive(archive, group, elements[0] + "/" + elements[1], names);
        }
    });
}

// Reads the path in pairs of group name and asset id. For "MODELS/id1/TEXTURES/id2/asset.json" the
// first round finds id1 with five elements left and makes it the owner; the second starts at
// element 2, finds id2 in the sub-group and returns it, as three are left. A path too short to
// hold a group, an id and a file name gives null.
TVantrelAsset* TVantrelAssetsPackage::FindAssetByArchivePath(const std::string& APath) const {
    const std::vector<std::string> elements = SplitArchivePath(APath);
    TVantrelAsset* owner = nullptr;
    // Groups go by name at every level: a package's groups stand in the order its archive listed
    // them, and an asset's sub-groups in their own order, so a position means nothing elsewhere.
    for (size_t at = 0;; at += 2) {
        const std::string& name = elements[at];
        TVantrelAssetsGroup* group = owner ? owner->GetSubGroup(name) : GetGroup(name);
        if (!group || elements.size() - at < 3)
            return nullptr;
        // Three or more elements remain here, so the id at the next position exists. The step by
        // two below happens only when more than three are left, which keeps the next name within
        // the list.
        TVantrelAsset* asset = group->GetAssetFromId(StringToGUID(elements[at + 1]));
        if (!asset || elements.size() - at <= 3)
            return asset;
        owner = asset;
    }
}

// The flag tells whether options were set, so options equal to the defaults still count as set.
void TVantrelAssetsPackage::SetUserLoadOptions(const TVantrelLoadOptions& AOptions) {
    FUserOptions = AOptions;
    FUserOptionsSet = true;
}

void TVantrelAssetsPackage::UnsetUserLoadOptions() {
    FUserOptionsSet = false;
    FUserOptions = TVantrelLoadOptions();
}

// Shared part of loading; ATake decides how the reference is obtained. The caller must have closed
// the old archive, because FArchive is overwritten here and a reference still held would never be
// given back. If ATake throws, FArchive stays null.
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
    // A failed read leaves no half of the archive's assets behind, nor a hold on the archive.
    try {
        // Reads from FArchive, so the reference has to be stored before this step.
        LoadAllAssetsFromArchive();
    } catch (...) {
        if (FGroups)
            FGroups->Clear();
        Close();
        throw;
    }
    // Comes after the read, so that groups from the archive take their names first and only the
    // absent ones are added.
    Initialize();
}

// AFilename goes to the archive table as it is, so path variables must already be resolved, as
// SetFilename does. The old content is dropped before the new file is opened: a failed load leaves
// the package empty, not as it was.
void TVantrelAssetsPackage::LoadFromFile(const std::string& AFilename) {
    DoModify(false, TVantrelPackageEvent::PackageLoad, this);
    Close();
    // False keeps the deletion to memory; the entries in the file just closed stay untouched.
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

// Same order as loading from a file, but the archive is taken under the display name and the
// stored file name is left as it was.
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

// Builds the callback that writes the groups into an archive. It holds this and fetches the groups
// when it runs, so the package must outlive it. Without groups the writer is empty.
TArchiveContentWriter TVantrelAssetsPackage::GroupsWriter() {
    if (!GetGroups())
        return {};
    return [this](TVantrelArchiveReference& AArchive) {
        TVantrelAssetsGroupCollection* groups = GetGroups();
        for (int i = 0; i < groups->Count(); ++i)
            groups->Items(i)->SaveToArchive(&AArchive);
    };
}

// Writes nothing while the package holds no archive; GetArchive takes one. The second parameter is
// unnamed and has no effect.
void TVantrelAssetsPackage::SaveToFile(const std::string& AFilename, bool) {
    if (FArchive)
        FArchive->SaveToFile(GroupsWriter(), AFilename);
}

void TVantrelAssetsPackage::SaveToStream(TStream& AStream) {
    if (FArchive)
        FArchive->SaveToStream(GroupsWriter(), AStream);
}

// Looks only in the group found for the file's extension. Unless AStrictFilename is set, the
// folder part of AFilename is ignored.
TVantrelAsset* TVantrelAssetsPackage::FindAsset(const std::string& AFilename, bool AStrictFilename) const {
    TVantrelAssetsGroup* group = GetGroupByExtension(ExtractFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

bool TVantrelAssetsPackage::AssetExists(const std::string& AFilename) const {
    return FindAsset(AFilename, false) != nullptr;
}

void TVantrelAssetsPackage::Refresh() {
    // Passes a copy, because SetFilename and the load behind it write to FFilename while they
    // still use their argument.
    if (!FFilename.empty())
        SetFilename(std::string(FFilename));
}

// Finds the group by extension and, when no group takes it, asks for a class that does and adds a
// group for that class. An extension nobody supports raises; a package without a group collection
// returns null.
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

// A missing group is an error here, while an id unknown to the group just gives null.
TVantrelAsset* TVantrelAssetsPackage::GetAssetFromId(int32_t AGroupIndex, const TGUID& AId) const {
    TVantrelAssetsGroup* group = GetGroup(AGroupIndex);
    if (!group)
        RaiseInvalidGroupName(AGroupIndex, GUIDToString(AId));
    return group->GetAssetFromId(AId);
}

// With an owner the index refers to the owner's sub-groups; a null owner means the package's own
// groups.
TVantrelAsset* TVantrelAssetsPackage::GetOwnerAssetFromId(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                                          const TGUID& AId) const {
    if (!AOwner)
        return GetAssetFromId(AGroupIndex, AId);
    TVantrelAssetsGroup* group = AOwner->GetSubGroup(AGroupIndex);
    if (!group)
        RaiseInvalidGroupName(AGroupIndex, GUIDToString(AId));
    return group->GetAssetFromId(AId);
}

// The asset is returned only if it really is a model; one of another kind found under the same
// file name counts as not found.
TObject* TVantrelAssetsPackage::FindModelAsset(const std::string& AFilename, bool AStrictFilename) const {
    TVantrelAsset* asset = FindAsset(AFilename, AStrictFilename);
    return AsModelAsset(asset) ? asset : nullptr;
}

// An owner that is null or no asset turns into null in the cast, and the search then runs in the
// package's own textures. A missing texture group raises, while AddTextureAsset returns null for
// it.
TObject* TVantrelAssetsPackage::FindTextureAsset(TObject* AOwner, const TGUID& AId) const {
    TVantrelAsset* asset =
        GetOwnerAssetFromId(dynamic_cast<TVantrelAsset*>(AOwner), VANTREL_ASSETS_GROUP_TEXTURES, AId);
    return AsTextureAsset(asset) ? asset : nullptr;
}

TObject* TVantrelAssetsPackage::AddTextureAsset(TObject* AOwner, const TGUID& AId) {
    auto* owner = dynamic_cast<TVantrelAsset*>(AOwner);
    TVantrelAssetsGroup* group =
        owner ? owner->GetSubGroup(VANTREL_ASSETS_GROUP_TEXTURES) : GetGroup(VANTREL_ASSETS_GROUP_TEXTURES);
    TVantrelAsset* asset = group ? group->AddEmptyAsset(AId) : nullptr;
    return AsTextureAsset(asset) ? asset : nullptr;
}

// Raises when the group is missing, while the overload that takes a group name returns null.
// Either way the group first looks for an asset of that file name and imports only when there is
// none.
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

// AFilename serves as the asset's name and for the search for an existing one. If the group
// already has an asset of that name, the stream is not read.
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

// The item class given to the constructor is what makes the cast in here hold.
TVantrelAssetsGroup* TVantrelAssetsGroupCollection::Items(int AIndex) const {
    return static_cast<TVantrelAssetsGroup*>(TOwnedCollection::Items(AIndex));
}

// The match is exact, and the first group with the name wins.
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

// Climbs to the package at the top. For an asset's sub-groups it goes from the asset to the group
// that holds it and on to that group's collection, one round per level, until a package owns the
// collection. It throws instead of returning null; FindPackage is the form for callers that can do
// without a package.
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
    // Clear reports events through GetPackage, which throws for a group outside a package; such a
    // group leaves its assets to the destructor.
    if (FindPackage())
        Clear(false);
    TCollectionItem::BeforeDestruction();
}

// Removing assets sends events through GetPackage, whose exception would end the program if it
// left a destructor. FSilent turns the events off, and the remaining assets are still deleted by
// the removal notice. The dictionary is emptied while its callback can still use this group.
TVantrelAssetsGroup::~TVantrelAssetsGroup() {
    // A group outside any package has nobody to tell; its assets still go.
    FSilent = true;
    if (FAssets)
        FAssets->Clear();
    FAssets.reset();
}

// The dictionary only holds pointers; the callback is what deletes an asset once it is removed.
// The lambda captures this, so the dictionary must not outlive the group, which owns it.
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

// Searches the package by this group's name. For a sub-group of an asset the result is therefore
// the place of the package's group of the same name, or -1, and not its place in the asset.
int TVantrelAssetsGroup::GetGroupIndex() const {
    TVantrelAssetsPackage* package = FindPackage();
    return package ? package->GetGroupIndex(FDescr) : -1;
}

// Changing a group that belongs to no package raises here, unless FSilent is set.
void TVantrelAssetsGroup::Modify(bool AAfter, TVantrelPackageEvent AEvent, TObject* AItem) const {
    if (!FSilent)
        GetPackage()->DoModify(AAfter, AEvent, AItem);
}

// A class found through the table row is kept in FAssetClass, although the method is const. The
// general asset class at the end is not kept, so a group that joins a package later can still get
// its own class.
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

// A name unknown to the platform falls back to the general asset class. A known class that is not
// registered as an asset class leaves the current one in place.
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
    // The asset is taken out of the dictionary's slot first, so no pointer to a deleted object
    // stays there. The first event sees it still alive, the second gets null, and if a handler
    // throws in between, the smart pointer still deletes it.
    TObjectPtr<TVantrelAsset> asset(std::exchange(AAsset, nullptr));
    Modify(false, TVantrelPackageEvent::AssetRemove, asset.get());
    asset.reset();
    Modify(true, TVantrelPackageEvent::AssetRemove, nullptr);
}

// A package's group is named by its description alone; a sub-group puts the path of its owner
// asset in front, so a wrong FOwnerAsset would send entries to another folder.
std::string TVantrelAssetsGroup::GetArchivePath() const {
    return FOwnerAsset ? FOwnerAsset->GetArchivePath() + "/" + FDescr : FDescr;
}

std::unique_ptr<TJSONObject> TVantrelAssetsGroup::ToJSON() const {
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Id", static_cast<int64_t>(ID()));
    json->AddPair("Descr", FDescr);
    json->AddPair("Version", DescriptorVersion);
    // Works on a local copy and, unlike GetAssetClass, neither stores the class found nor falls
    // back to the general one. With no class known the pair is left out of the descriptor.
    TVantrelAssetClass assetClass = FAssetClass;
    if (!assetClass) {
        const int index = GetGroupIndex();
        if (index >= 0 && index < VANTREL_ASSETS_GROUP_COUNT)
            assetClass = VANTREL_ASSETCLASS_MAP(index);
    }
    if (assetClass)
        json->AddPair("AssetClass", assetClass->QualifiedClassName());
    return json;
}

// Only the presence of "Id" is required; its value is not used. The class is not read here either,
// as LoadFromArchive has already passed it to Initialize.
void TVantrelAssetsGroup::FromJSON(const TJSONObject& AValue) {
    if (!AValue.GetValue("Id"))
        throw EVantrelAssetsException("failed to read group from json - missing \"Id\" field");
    FDescr = StringPair(AValue, "Descr");
}

// Writes the group's own descriptor, then lets each asset write itself below the group's path. The
// "path" pair is added here, so ToJSON alone does not contain it.
void TVantrelAssetsGroup::SaveToArchive(TVantrelArchiveReference* AArchive) {
    if (!AArchive)
        return;
    const std::string path = GetArchivePath();
    const std::string entry = GetArchiveFilePath(path);
    auto json = ToJSON();
    json->AddPair("path", entry);
    AArchive->WriteEntry(entry, DescriptorBytes(*json));
    if (FAssets)
        for (const auto& [id, asset] : *FAssets)
            asset->SaveToArchive(AArchive, path);
}

TVantrelAssetsGroup* TVantrelAssetsGroup::LoadFromArchive(TVantrelAssetsGroupCollection* ACollection,
                                                          TVantrelArchiveReference* AArchive,
                                                          const std::string& APath) {
    if (!ACollection || !AArchive)
        return nullptr;
    // The descriptor is read before the group is added, so a folder without one leaves the
    // collection as it was.
    const TDescribed described = ReadDescribed(*AArchive, GetArchiveFilePath(APath), "AssetClass");
    if (!described.Json)
        return nullptr;
    auto* group = static_cast<TVantrelAssetsGroup*>(ACollection->Add());
    // For a package's own collection the cast gives null, which marks the group as top level for
    // GetArchivePath.
    group->SetOwnerAsset(dynamic_cast<TVantrelAsset*>(ACollection->GetOwner()));
    group->Initialize(described.Class);
    // Without "Id" the group stays in the collection, nameless.
    group->FromJSON(*described.Json);
    return group;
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
    // Find gives the address of the stored pointer, or null when the id is absent, hence the
    // second dereference.
    TVantrelAsset* const* found = FAssets->Find(AId);
    return found ? *found : nullptr;
}

// Goes through the assets one by one, as the dictionary is keyed by id. Without strict mode an
// asset stored as "x.png" answers for both "a/x.png" and "b/x.png"; with it the full text must
// match.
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

// Returns an asset of that name if there is one, without reading the file again. Otherwise the
// class imports it; the import is given the group itself, and nothing is added to the dictionary
// here, in contrast to GetAssetFromStream. A group without a class cannot import and gives null.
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
    // The smart pointer owns the asset during the import, so a failing import deletes it, and the
    // dictionary receives only an asset that was read completely.
    TObjectPtr<TVantrelAsset> asset(FAssetClass->NewInstance(this));
    TVantrelAssetImportFlags flags = AStrictFilename ? ImportFlag(TAssetImportFlag::StrictFileName) : 0;
    if (AsTextureAsset(asset.get()))
        flags |= ImportFlag(TAssetImportFlag::Cached);
    asset->ImportFromStream(AFilename, AStream, flags);
    TVantrelAsset* added = AddNewAsset(asset.release());
    Modify(true, TVantrelPackageEvent::AssetAdd, added);
    return added;
}

// Takes over the asset. Ownership passes to the dictionary only after Add has succeeded; if Add
// throws, the asset is deleted here. The id is the key, so it must be final before the call.
TVantrelAsset* TVantrelAssetsGroup::AddNewAsset(TVantrelAsset* AAsset) {
    TObjectPtr<TVantrelAsset> asset(AAsset);
    FAssets->Add(asset->GetId(), asset.get());
    return asset.release();
}

// On true the group owns the asset and will delete it on removal. On false, for null or an id
// already present, and when the class does not fit and it raises, the asset still belongs to the
// caller.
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

// Does not look for an asset of the same name first, unlike the import methods. Without strict
// mode only the bare file name is stored, which is the form FindAssetByFilename searches for.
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
    // Has to come before AddNewAsset, which files the asset under the id it has at that moment.
    asset->SetId(AId);
    TVantrelAsset* added = AddNewAsset(asset.release());
    Modify(true, TVantrelPackageEvent::AssetAdd, added);
    return added;
}

void TVantrelAssetsGroup::ClearAssets() {
    if (!FAssets)
        return;
    Modify(false, TVantrelPackageEvent::AssetClear, FAssets.get());
    // The removal notices arrive during this call, so handlers see the AssetRemove events between
    // the two AssetClear events.
    FAssets->Clear();
    Modify(true, TVantrelPackageEvent::AssetClear, FAssets.get());
}

void TVantrelAssetsGroup::Clear(bool ADeleteInArchive) {
    Modify(false, TVantrelPackageEvent::GroupClear, this);
    // The archive part precedes ClearAssets because the entry names are built from the assets,
    // which are gone afterwards. HasArchive is asked first, since GetArchive would create an
    // archive just to delete from it.
    if (ADeleteInArchive && FAssets) {
        TVantrelAssetsPackage* package = GetPackage();
        if (package->HasArchive()) {
            // The entries of the whole group go in one pass: one opening, one directory write.
            TVantrelArchiveReference* archive = package->GetArchive();
            archive->WhileOpen([&] {
                std::vector<std::string> names;
                ListArchiveEntries(names);
                archive->DeleteFiles(names);
            });
        }
    }
    ClearAssets();
    Modify(true, TVantrelPackageEvent::GroupClear, this);
}

// Clears a sub-group like Clear, but hands its entry names to the caller instead of deleting them,
// so that the outermost group deletes all levels in one pass. It and ListArchiveEntries call each
// other, one level deeper each time.
void TVantrelAssetsGroup::ClearListing(std::vector<std::string>& ANames) {
    Modify(false, TVantrelPackageEvent::GroupClear, this);
    if (FAssets && GetPackage()->HasArchive())
        ListArchiveEntries(ANames);
    ClearAssets();
    Modify(true, TVantrelPackageEvent::GroupClear, this);
}

// Collects names and also empties the sub-groups on the way. For an asset at path P stored as
// "a/x.png" it lists the sub-groups' entries, then "P/asset.json" and "P/x.png"; the group's own
// descriptor comes last. FAssets must not be null, which both callers check.
void TVantrelAssetsGroup::ListArchiveEntries(std::vector<std::string>& ANames) {
    for (const auto& [id, asset] : *FAssets) {
        TVantrelAssetsGroupCollection* subGroups = asset->GetSubGroups();
        for (int i = 0; subGroups && i < subGroups->Count(); ++i)
            subGroups->Items(i)->ClearListing(ANames);
        // The sub-groups are removed only after their names are listed, and before the owner asset
        // goes, as their paths are built from it.
        if (subGroups)
            subGroups->Clear();
        const std::string path = asset->GetArchivePath();
        ANames.push_back(path + "/asset.json");
        ANames.push_back(path + "/" + ExtractFileName(asset->GetFilename()));
    }
    ANames.push_back(GetArchivePath() + "/group.json");
}

// Copies the description, the owner and the class but no assets: the group ends up empty, and the
// assets it had are deleted.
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

// The indent doubles at each level: the package passes four spaces for its groups, and their
// assets get eight.
std::string TVantrelAssetsGroup::Log(const std::string& AIndent) const {
    std::string text = Format("%s%s (%s)", {AIndent, FDescr, GetAssetClassName()}) + "\r\n";
    if (FAssets)
        for (const auto& [id, asset] : *FAssets)
            text += asset->Log(AIndent + AIndent);
    return text;
}

PLATFORM_IMPLEMENT_CLASS(TVantrelAssetDictionary, "Vantrel.AssetsManager") {}

} // namespace Vantrel
