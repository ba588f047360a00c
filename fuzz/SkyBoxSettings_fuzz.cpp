// Sky-box settings JSON from outside bytes: what reads writes back, and the written text reads
// to the same settings.
#include "lib/scene/Vantrel.SkyBox.h"
#include "platform/Platform.Streams.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Platform;
using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    TBytesStream input(std::vector<std::uint8_t>(AData, AData + ASize));
    TSkyBoxShaderData settings;
    try {
        settings = ReadSkyBoxSettings(input);
    } catch (const Exception&) {
        return 0;
    }
    const std::string text = settings.ToJSON()->ToJSON();
    TBytesStream written(std::vector<std::uint8_t>(text.begin(), text.end()));
    const TSkyBoxShaderData again = ReadSkyBoxSettings(written);
    if (std::memcmp(&again, &settings, sizeof settings) != 0)
        std::abort();
    return 0;
}
