// Texture assets decoding files: the first byte picks the file's extension (DDS and TGA go through
// the image library and into the bitmap by ConvertDataToBitmap, the other kinds through the
// platform's decoders), the rest is the file. A bitmap that comes back has a size.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "platform/io/Platform.Graphics.h"

#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Platform;
using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = (InitializeAssetsManager(), true);
    (void)started;
    if (ASize < 1)
        return 0;
    static const char* const extensions[] = {".dds", ".tga", ".DDS", ".png", ".gif", ".bmp", ".jpg", ".tif"};
    const std::string name = std::string("picture") + extensions[AData[0] % std::size(extensions)];
    const std::string path = FuzzFiles::WriteScratchFile(name, AData + 1, ASize - 1);
    TObjectPtr<TVantrelAssetsManager> manager(Platform::Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("fuzz");
    auto* texture =
        dynamic_cast<TVantrelTextureAsset*>(package->GetGroup("TEXTURE")->AddEmptyAsset(TGUID::NewGuid()));
    texture->SetFilename(name);
    texture->SetOriginalFilename(path);
    try {
        if (const std::shared_ptr<TBitmap> bitmap = texture->GetBitmap())
            if (bitmap->Width() <= 0 || bitmap->Height() <= 0)
                std::abort();
    } catch (const Exception&) {
        // A file that yields no picture.
    }
    return 0;
}
