/*
 * Helpers for the JSON descriptors that assets keep in an archive, plus small look-ups on groups,
 * JSON pairs and paths. Reading runs from entry to bytes to JSON object to asset class, and a
 * descriptor that fails on the way comes back as null for the caller to test.
 */
#include "lib/assets/Vantrel.AssetsManager.Descriptors.h"

#include "lib/assets/Vantrel.AssetsManager.h"

namespace Vantrel {

using namespace Platform;

std::vector<uint8_t> DescriptorBytes(const TJSONObject& AValue) {
    const std::string text = AValue.ToJSON();
    return {text.begin(), text.end()};
}

// Existence is checked first because ReadBytes raises for a missing entry.
std::unique_ptr<TJSONObject> ReadDescriptor(TVantrelArchiveReference& AArchive, const std::string& AEntry) {
    if (!AArchive.FileExists(AEntry))
        return nullptr;
    const std::vector<uint8_t> bytes = AArchive.ReadBytes(AEntry);
    std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!value || value->Kind() != TJSONKind::Object)
        return nullptr;
    // The kind check above makes this cast valid; release hands the value over so it has one
    // owner.
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

// Gives both JSON and class or neither, so callers need to test just Json before using Class.
TDescribed ReadDescribed(TVantrelArchiveReference& AArchive, const std::string& AEntry,
                         std::string_view AKey) {
    TDescribed described;
    described.Json = ReadDescriptor(AArchive, AEntry);
    if (described.Json)
        described.Class = FindAssetClass(StringPair(*described.Json, AKey));
    if (!described.Class)
        described.Json.reset();
    return described;
}

// The first matching group in collection order wins; a null collection gives null.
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

std::string StringPair(const TJSONObject& AValue, std::string_view AName) {
    const auto* text = AValue.GetValue<TJSONString>(AName);
    return text ? text->Text() : std::string();
}

// A count beyond the end is cut to the list's size: "a", "b", "c" with 2 gives "a/b".
std::string JoinElements(const std::vector<std::string>& AElements, size_t ACount) {
    std::string path;
    for (size_t i = 0; i < ACount && i < AElements.size(); ++i) {
        if (i > 0)
            path += '/';
        path += AElements[i];
    }
    return path;
}

} // namespace Vantrel
