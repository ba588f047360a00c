/*
 * Builds the options for one model load and answers questions about them. The longer Create
 * overloads call the shorter ones and then set their one extra field, so a new default belongs in
 * the first overload or in the struct itself. Additional animations and named streams are appended
 * to lists, and the index returned is the position in the list.
 */
#include "lib/definitions/Vantrel.DefTypes.LoadOptions.h"

#include "platform/runtime/Platform.Files.h"

namespace Vantrel {

TVantrelLoadOptions TVantrelLoadOptions::Create(const std::string& APathOrUID, Platform::TObject* APackage,
                                                Platform::TObject* AAsset) {
    TVantrelLoadOptions result;
    result.FileInfo.PathOrUID = APathOrUID;
    result.Package = APackage;
    result.Asset = AAsset;
    return result;
}

TVantrelLoadOptions TVantrelLoadOptions::Create(const std::string& APathOrUID, const std::string& AExt,
                                                Platform::TObject* APackage, Platform::TObject* AAsset) {
    // Fields without an argument keep the defaults of the struct, such as the import switches
    // being on.
    TVantrelLoadOptions result = Create(APathOrUID, APackage, AAsset);
    result.FileInfo.Ext = AExt;
    return result;
}

TVantrelLoadOptions TVantrelLoadOptions::Create(const std::string& APathOrUID,
                                                TAnimationCachingFlags ACaching, Platform::TObject* APackage,
                                                Platform::TObject* AAsset) {
    TVantrelLoadOptions result = Create(APathOrUID, APackage, AAsset);
    result.Caching = ACaching;
    return result;
}

TVantrelLoadOptions TVantrelLoadOptions::Create(const std::string& APathOrUID,
                                                TAnimationCachingFlags ACaching,
                                                TVantrelLoadingStatus AOnStatus, Platform::TObject* APackage,
                                                Platform::TObject* AAsset) {
    TVantrelLoadOptions result = Create(APathOrUID, ACaching, APackage, AAsset);
    result.OnStatus = std::move(AOnStatus);
    return result;
}

std::string TVantrelLoadOptions::GetExtension() const {
    // An explicit extension wins over the path, which helps when PathOrUID is a bare id with no
    // extension to take.
    if (!FileInfo.Ext.empty())
        return FileInfo.Ext;
    return Platform::ExtractFileExt(FileInfo.PathOrUID);
}

int TVantrelLoadOptions::AddAnimation(const std::string& AFilename) {
    if (!Platform::FileExists(AFilename))
        return -1;
    // Set only once the file is known to exist, so a failed call leaves the options unchanged. It
    // also turns animations back on if a caller had switched them off.
    ImportAnimations = true;
    AdditionalAnimations.push_back(AFilename);
    return static_cast<int>(AdditionalAnimations.size()) - 1;
}

int TVantrelLoadOptions::AddStorage(const std::string& AName, Platform::TStream* AStream) {
    if (AStream == nullptr)
        return -1;
    // Names are not checked for duplicates: a second "mesh" gets its own index, but GetStorage
    // keeps returning the first.
    Storage.push_back({AName, AStream});
    return static_cast<int>(Storage.size()) - 1;
}

Platform::TStream* TVantrelLoadOptions::GetStorage(const std::string& AName) const {
    for (const auto& entry : Storage)
        if (entry.Name == AName)
            return entry.Stream;
    return nullptr;
}

} // namespace Vantrel
