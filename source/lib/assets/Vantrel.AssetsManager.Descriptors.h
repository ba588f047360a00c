#pragma once
// The descriptors of a package's archive: the small JSON object beside each group and asset that
// names its class and its files, and the limits of reading them back.
#include "lib/assets/Vantrel.AssetsManager.Archive.h"
#include "platform/objects/Platform.Json.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

class TVantrelAssetClassInfo;
class TVantrelAssetsGroup;
class TVantrelAssetsGroupCollection;

// The "Version" every descriptor is written with.
constexpr const char* DescriptorVersion = "1.3";
// Levels of sub-assets below a package group that a load reads.
constexpr size_t MaxAssetNesting = 32;

// A descriptor's text: compact JSON escaped to pure ASCII, stored byte for byte.
std::vector<uint8_t> DescriptorBytes(const Platform::TJSONObject& AValue);
// The descriptor at AEntry; null when the archive lacks it or it is no JSON object.
std::unique_ptr<Platform::TJSONObject> ReadDescriptor(TVantrelArchiveReference& AArchive,
                                                      const std::string& AEntry);
// The text of a string pair; empty when absent or not a string.
std::string StringPair(const Platform::TJSONObject& AValue, std::string_view AName);
// A descriptor with the registered asset class its AKey pair names; no descriptor when the archive
// lacks it, it is no JSON object or it names no registered class.
struct TDescribed {
    std::unique_ptr<Platform::TJSONObject> Json;
    const TVantrelAssetClassInfo* Class = nullptr;
};
TDescribed ReadDescribed(TVantrelArchiveReference& AArchive, const std::string& AEntry,
                         std::string_view AKey);
// The first group of the collection whose class takes the extension (packages and assets both
// hold group collections).
TVantrelAssetsGroup* GroupByExtension(const TVantrelAssetsGroupCollection* AGroups,
                                      const std::string& AExtension);
// A group index or name that a package or asset does not have.
[[noreturn]] void RaiseInvalidGroupName(int32_t AIndex, const std::string& AName);
// The first ACount elements of an archive path joined with "/".
std::string JoinElements(const std::vector<std::string>& AElements, size_t ACount);

} // namespace Vantrel
