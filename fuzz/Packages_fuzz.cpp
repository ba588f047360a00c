// A package loaded from arbitrary bytes: the load reads the archive, the groups clear their
// entries, the package deletes every entry, and what is left is saved and loaded again.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Platform;
using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = (InitializeAssetsManager(), true);
    (void)started;
    TObjectPtr<TVantrelAssetsManager> manager(Platform::Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("fuzz");
    TBytesStream input(std::vector<uint8_t>(AData, AData + ASize));
    try {
        package->LoadFromStream(&input);
        const auto index = static_cast<int32_t>(ASize % 11); // 10 is no group
        if (TVantrelAssetsGroup* group = package->GetGroup(index))
            group->AddEmptyAsset("a.bin", false);
        package->ClearGroup(index, true);
        if (ASize % 2 == 0)
            package->Clear(true);
        TBytesStream saved;
        package->SaveToStream(saved);
        saved.SetPosition(0);
        TVantrelAssetsPackage* again = manager->AddEmptyPackage("again");
        again->LoadFromStream(&saved);
        again->GetArchive()->GetFileNames();
    } catch (const Exception&) {
    }
    return 0;
}
