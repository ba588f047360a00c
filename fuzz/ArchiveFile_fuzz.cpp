// An archive on disk: the input is the zip file. It is opened as a package's archive reference,
// an entry is replaced through WriteEntry and another through DeleteFile and AddFromStream (the
// replacement every descriptor write does), a new one is written, and the package is saved
// through SaveToFile to a second file. The entries must hold what was written, once each, and
// the second file must hold what the first does.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "platform/runtime/Platform.Streams.h"

#include "FuzzFiles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// The entry holds ABytes and is the only one of its name, or the run is a finding.
void ExpectEntry(TVantrelArchiveReference* AArchive, const std::string& AName,
                 const std::vector<uint8_t>& ABytes) {
    const std::vector<std::string> names = AArchive->GetFileNames();
    if (std::count(names.begin(), names.end(), AName) != 1 || AArchive->ReadBytes(AName) != ABytes)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = (InitializeAssetsManager(), true);
    (void)started;
    const std::string path = FuzzFiles::WriteScratchFile("archive.zip", AData, ASize);
    const std::string copy = FuzzFiles::ScratchFolder() + "/saved.zip";
    const std::vector<uint8_t> first(AData, AData + std::min<size_t>(ASize, 40));
    const std::vector<uint8_t> second(AData + ASize - std::min<size_t>(ASize, 24), AData + ASize);
    const std::vector<uint8_t> added = {'a', 'd', 'd', 'e', 'd'};
    TObjectPtr<TVantrelAssetsManager> manager(Platform::Create<TVantrelAssetsManager>(nullptr));
    std::vector<std::string> names;
    TVantrelArchiveReference* archive = nullptr;
    TVantrelAssetsPackage* package = nullptr;
    try {
        package = manager->LoadPackageFromFile(path);
        archive = package->GetArchive();
        names = archive->GetFileNames();
    } catch (const Exception&) {
        // Not a zip, or descriptors that do not read.
        return 0;
    }
    const std::string replaced = names.empty() ? "fuzz/replaced.bin" : names.front();
    std::string readded = "fuzz/readded.bin";
    for (const std::string& name : names)
        if (name != replaced) {
            readded = name;
            break;
        }
    try {
        archive->WhileOpen([&] {
            archive->WriteEntry(replaced, first);
            archive->DeleteFile(readded);
            TBytesStream stream(second);
            archive->AddFromStream(stream, readded);
            archive->WriteEntry("fuzz/new.bin", added);
        });
    } catch (const Exception&) {
        // A damaged entry the zip cannot move.
        return 0;
    }
    // Every read below inside one open bracket: outside one, each read opens the archive and
    // parses its whole directory again, a cost of this loop that would hide the engine's own.
    archive->WhileOpen([&] {
        ExpectEntry(archive, replaced, first);
        ExpectEntry(archive, readded, second);
        ExpectEntry(archive, "fuzz/new.bin", added);
    });
    try {
        package->SaveToFile(copy);
    } catch (const Exception&) {
        return 0;
    }
    // The copy is the archive as the save left it (with the package's descriptors written).
    TVantrelArchiveReference* saved = manager->ArchiveReferences()->CreateArchiveByFilename(copy);
    archive->WhileOpen([&] {
        saved->WhileOpen([&] {
            const std::vector<std::string> kept = archive->GetFileNames();
            if (saved->GetFileNames() != kept)
                std::abort();
            for (const std::string& name : kept) {
                std::vector<uint8_t> original;
                try {
                    original = archive->ReadBytes(name);
                } catch (const Exception&) {
                    // An entry the input brought damaged and nobody rewrote: the copy may carry it
                    // as is.
                    continue;
                }
                if (saved->ReadBytes(name) != original)
                    std::abort();
            }
        });
    });
    saved->DecRef();
    return 0;
}
