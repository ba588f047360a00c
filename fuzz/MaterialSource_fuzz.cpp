// A default material source read from outside form text: settings, snippets, named bitmaps with
// their pixels and settings. A source that reads is written and must read back to the same text.
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "platform/Platform.Streaming.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Platform;
using Vantrel::TVantrelDefaultMaterialSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    std::string written;
    try {
        auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
        ReadComponentText(text, source.get());
        written = WriteComponentText(source.get());
    } catch (const Exception&) {
        return 0;
    }
    auto again = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    ReadComponentText(written, again.get());
    if (WriteComponentText(again.get()) != written)
        std::abort();
    return 0;
}
