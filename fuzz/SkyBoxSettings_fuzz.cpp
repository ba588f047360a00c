// Sky-box settings JSON from outside bytes: what reads writes back, and the written text reads
// to the same settings.
#include "lib/scene/Vantrel.SkyBox.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// Bit for bit, except that a zero may come back with the other sign: JSON text keeps no sign on
// a zero, and every setting treats the two alike.
bool SameSettings(const TSkyBoxShaderData& A, const TSkyBoxShaderData& B) {
    std::uint32_t a[sizeof A / 4], b[sizeof B / 4];
    std::memcpy(a, &A, sizeof a);
    std::memcpy(b, &B, sizeof b);
    for (std::size_t i = 0; i < std::size(a); ++i)
        if (a[i] != b[i] && ((a[i] | b[i]) != 0x80000000u || (a[i] & b[i]) != 0))
            return false;
    return true;
}

} // namespace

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
    if (!SameSettings(again, settings))
        std::abort();
    return 0;
}
