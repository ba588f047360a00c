// Reads any bytes as an inventory file: the read succeeds or fails with one of the platform's
// exceptions (parse errors, the missing-section message, cast errors), nothing else. What was
// read saves to a text that reads again and saves to the same text.
#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Platform;
using namespace Vantrel;

namespace {

std::string Save(TVantrelInventory& AInventory) {
    TBytesStream stream;
    AInventory.SaveToStream(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    TObjectPtr<TVantrelInventory> inventory(Create<TVantrelInventory>(nullptr));
    try {
        TBytesStream input(std::vector<uint8_t>(AData, AData + ASize));
        inventory->LoadFromStream(input);
    } catch (const Exception&) {
        return 0;
    }
    const std::string first = Save(*inventory);
    TObjectPtr<TVantrelInventory> again(Create<TVantrelInventory>(nullptr));
    try {
        TBytesStream saved(std::vector<uint8_t>(first.begin(), first.end()));
        again->LoadFromStream(saved);
    } catch (const Exception&) {
        // Whatever the engine saved must read again.
        std::abort();
    }
    // Ids and numbers settle into their written form on the first save.
    if (Save(*again) != first)
        std::abort();
    return 0;
}
