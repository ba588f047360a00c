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
// The first ACount elements of an archive path joined with "/".
std::string JoinElements(const std::vector<std::string>& AElements, size_t ACount);

} // namespace Vantrel
