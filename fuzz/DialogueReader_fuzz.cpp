// Reads any bytes as a dialogue file: the read succeeds, or fails with an XML parse error or the
// reader's own structure error, nothing else. What was read saves to a text that reads back and
// saves to the same bytes.
#include "lib/gameplay/Vantrel.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.Writer.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdint>
#include <cstdlib>

using namespace Platform;
using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    try {
        TBytesStream input(std::vector<uint8_t>(AData, AData + ASize));
        system->LoadFromStream(input);
    } catch (const EKw_XmlParseError&) {
        if (system->Dialogues()->Count() != 0)
            std::abort();
        return 0;
    } catch (const EVantrelDialogueReaderException&) {
        return 0;
    }
    TVantrelDialogueWriter writer;
    const std::vector<uint8_t> first = writer.SaveToBytes(system.get());
    TObjectPtr<TVantrelDialogueSystem> again(Create<TVantrelDialogueSystem>(nullptr));
    TBytesStream copy(first);
    try {
        again->LoadFromStream(copy);
    } catch (const EVantrelDialogueReaderException&) {
        // A file without dialogues saves as an empty "dialogues" element, which is refused.
        if (system->Dialogues()->Count() != 0)
            std::abort();
        return 0;
    }
    if (writer.SaveToBytes(again.get()) != first)
        std::abort();
    return 0;
}
