// A game's form read without the game (what the scene tool does): outside text is read into a
// given root, its root class whatever the file names and its events' handler names kept by name
// when the root does not offer them. A form that reads is written back with the same record and
// must read again, as a foreign form, to the same text and the same handler names.
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"

#include <cstdlib>
#include <string_view>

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

std::string Handlers(const TForeignForm& AForm) {
    std::string out;
    for (const TForeignForm::TUnboundHandler& h : AForm.Handlers)
        out += h.Path + "=" + h.Handler + ";";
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
