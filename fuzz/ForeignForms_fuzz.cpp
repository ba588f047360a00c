// A game's form read without the game (what the scene tool does): outside text is read into a
// given root, its root class whatever the file names and its events' handler names kept by name
// when the root does not offer them. A form that reads is written back with the same record and
// must read again, as a foreign form, to the same text and the same handler names.
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Platform;

class TFuzzPanel : public TComponent {
    PLATFORM_CLASS(TFuzzPanel, TComponent)
public:
    using TComponent::TComponent;
    int FWidth = 0;
    int Width() const { return FWidth; }
    void SetWidth(int AValue) { FWidth = AValue; }
    TNotifyEvent OnPing;
    TEvent<void(TObject*, int)> OnCount;
};

class TFuzzHost : public TComponent {
    PLATFORM_CLASS(TFuzzHost, TComponent)
public:
    using TComponent::TComponent;
    void Pinged(TObject*) {}
};

// The events and the names they keep, sorted: not in the order the file gave them (the writer
// writes a component's events in the order its class lists them), nor where they stand (a
// component without a name is named after its class in a place).
std::string Handlers(const TForeignForm& AForm) {
    std::vector<std::string> entries;
    for (const TForeignForm::TUnboundHandler& h : AForm.Handlers)
        entries.push_back(h.Event + "=" + h.Handler);
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& entry : entries)
        out += entry + ";";
    return out;
}

// The text written for the form read from AText, and its handler names; false when it does not read.
bool ReadAndWrite(std::string_view AText, std::string& AWritten, std::string& AHandlers) {
    TObjectPtr<TFuzzHost> root(Create<TFuzzHost>(nullptr));
    TForeignForm foreign;
    try {
        const std::unique_ptr<TJSONObject> json = ParseFormText(AText);
        TReader reader;
        reader.SetForeignForm(&foreign);
        reader.ReadRootComponent(*json, root.get());
    } catch (const Platform::Exception&) {
        return false;
    }
    TWriter writer;
    writer.SetForeignForm(&foreign);
    AWritten = IndentedFormText(*writer.WriteRootComponent(root.get()));
    AHandlers = Handlers(foreign);
    return true;
}

} // namespace

PLATFORM_IMPLEMENT_CLASS(TFuzzPanel, "Fuzz.ForeignForms") {
    c.Property("Width", &TFuzzPanel::Width, &TFuzzPanel::SetWidth, 0);
}
PLATFORM_IMPLEMENT_CLASS(TFuzzHost, "Fuzz.ForeignForms") {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    static const bool registered = [] {
        RegisterClasses({TFuzzPanel::StaticClass(), TFuzzHost::StaticClass()});
        RegisterFormEvent("OnPing", &TFuzzPanel::OnPing);
        RegisterFormEvent("OnCount", &TFuzzPanel::OnCount);
        RegisterFormHandler("Pinged", &TFuzzHost::Pinged);
        return true;
    }();
    (void)registered;
    std::string written, handlers;
    if (!ReadAndWrite(std::string_view(reinterpret_cast<const char*>(AData), ASize), written, handlers))
        return 0;
    std::string again, handlersAgain;
    if (!ReadAndWrite(written, again, handlersAgain) || again != written || handlersAgain != handlers)
        std::abort();
    return 0;
}
