// Reads any bytes as a skill-system file: the read succeeds or fails with one of the platform's
// exceptions (parse errors, the reader's messages, conversion and cast errors), nothing else.
// What was read saves to a text that reads again.
#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdint>
#include <cstdlib>

using namespace Platform;
using namespace Vantrel;

namespace {

TVantrelSkillSystem& System() {
    // One component for every input: its leveling thread is made once.
    static TVantrelSkillSystem* system = [] {
        auto* made = Create<TVantrelSkillSystem>(nullptr);
        made->Leveling()->SetPollInterval(3600000);
        return made;
    }();
    return *system;
}

void Reset(TVantrelSkillSystem& ASystem) {
    ASystem.Leveling()->ClearProcesses();
    ASystem.Groups()->Clear();
    ASystem.SetName("");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    TVantrelSkillSystem& system = System();
    Reset(system);
    try {
        TBytesStream input(std::vector<uint8_t>(AData, AData + ASize));
        system.LoadFromStream(input);
    } catch (const Exception&) {
        Reset(system);
        return 0;
    }
    TBytesStream saved;
    system.SaveToStream(saved);
    Reset(system);
    saved.SetPosition(0);
    try {
        system.LoadFromStream(saved);
    } catch (const Exception&) {
        // Whatever the engine saved must read again.
        std::abort();
    }
    Reset(system);
    return 0;
}
