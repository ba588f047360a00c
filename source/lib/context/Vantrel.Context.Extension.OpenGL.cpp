#include "lib/context/Vantrel.Context.Extension.OpenGL.h"

#include "lib/context/Vantrel.Context.Types.h"

#include "platform/Platform.GlState.h"

#include <algorithm>
#include <cctype>

namespace Vantrel {

namespace {

int InitializationCount = 0;
TExtensions::TFactory SavedPlatformClass;

} // namespace

void TOpenGLExtensions::FillExtensions() {
    // The context read its strings once when it was first made current.
    const auto& capabilities = Platform::Gl::CurrentState().Capabilities();
    if (HasErrors()) {
        SortExtensions();
        return;
    }
    AddExtensionNames(capabilities.ExtensionsText);
    SortExtensions();
    FRenderer = capabilities.Renderer;
    std::transform(FRenderer.begin(), FRenderer.end(), FRenderer.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
}

void InitializeContextExtensionOpenGL() {
    if (InitializationCount++ > 0)
        return;
    SavedPlatformClass = TExtensions::PlatformClass;
    TExtensions::PlatformClass = [] { return std::make_unique<TOpenGLExtensions>(); };
}

void FinalizeContextExtensionOpenGL() {
    if (InitializationCount == 0 || --InitializationCount > 0)
        return;
    TExtensions::PlatformClass = SavedPlatformClass;
}

} // namespace Vantrel
