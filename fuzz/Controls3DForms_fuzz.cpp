// Form files of 3D scenes: dummies, cameras, lights and proxies with their vector texts, read from
// outside text; a tree that reads is written and must read back to the same text.
#include "platform/objects/Platform.Streaming.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool registered = (RegisterControls3DClasses(), true);
    (void)registered;
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    std::string written;
    try {
        auto owner = CreateOwned<TComponent>(nullptr);
        TComponent* root = ReadComponentText(text, nullptr, owner.get());
        if (auto* control = dynamic_cast<TControl3D*>(root))
            (void)control->AbsoluteMatrix();
        written = WriteComponentText(root);
    } catch (const Exception&) {
        return 0;
    }
    auto owner = CreateOwned<TComponent>(nullptr);
    TComponent* back = ReadComponentText(written, nullptr, owner.get());
    if (WriteComponentText(back) != written)
        std::abort();
    return 0;
}
