// Form text naming the 2D controls (layout, margins, text settings, item lists, pictures as PNG)
// is read from outside text into a form; a form that reads is written, read into a new form and
// must write the same text again.
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    RegisterControlClasses();
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    TObjectPtr<TForm> form(Create<TForm>(nullptr));
    try {
        ReadComponentText(text, form.get());
    } catch (const Exception&) {
        return 0;
    }
    const std::string written = WriteComponentText(form.get());
    TObjectPtr<TForm> copy(Create<TForm>(nullptr));
    ReadComponentText(written, copy.get());
    if (WriteComponentText(copy.get()) != written)
        std::abort();
    return 0;
}
