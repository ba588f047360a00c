// A package read from an in-memory zip built from the input, then every entry looked up by its
// archive path. The input is a list of entries: one byte of name length, the name, two bytes of
// content length (little-endian), the content; a cut record ends the list. Descriptors, sub-groups
// and model payloads all come from the input; pictures are decoded from the archive only.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

struct TEntry {
    std::string Name;
    std::vector<uint8_t> Content;
};

std::vector<TEntry> ReadEntries(const uint8_t* AData, size_t ASize) {
    std::vector<TEntry> entries;
    size_t at = 0;
    while (at < ASize) {
        const size_t nameSize = AData[at++];
        if (ASize - at < nameSize + 2)
            break;
        TEntry entry;
        entry.Name.assign(reinterpret_cast<const char*>(AData + at), nameSize);
        at += nameSize;
        const size_t contentSize = AData[at] | (size_t(AData[at + 1]) << 8);
        at += 2;
        if (ASize - at < contentSize)
            break;
        entry.Content.assign(AData + at, AData + at + contentSize);
        at += contentSize;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = [] {
        InitializeAssetsManager();
        InitializeY3DLoader();
        // Model bodies stay small, so a short input cannot ask for gigabytes.
        TVantrelLoaderY3D::MaxInflatedSize = 16u << 20;
        return true;
    }();
    (void)started;

    const std::vector<TEntry> entries = ReadEntries(AData, ASize);
    TBytesStream archive;
    {
        TZipFile zip;
        zip.Open(&archive, TZipMode::zmWrite);
        for (const TEntry& entry : entries) {
            if (entry.Name.empty())
                continue;
            zip.Add(entry.Content, entry.Name);
        }
        zip.Close();
    }
    archive.SetPosition(0);

    TObjectPtr<TVantrelAssetsManager> manager(Platform::Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("fuzz");
    try {
        package->LoadFromStream(&archive);
    } catch (const Exception&) {
        return 0;
    }
    for (const TEntry& entry : entries) {
        try {
            TVantrelAsset* asset = package->FindAssetByArchivePath(entry.Name);
            if (auto* texture = dynamic_cast<TVantrelTextureAsset*>(asset))
                texture->GetBitmapFromArchive(package->GetArchive());
        } catch (const Exception&) {
            // A GUID element that is no GUID text, a picture that does not decode.
        }
    }
    return 0;
}
