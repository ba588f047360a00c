#include "lib/context/Vantrel.Context.Extension.OpenGL.h"

#include "lib/context/Vantrel.Context.Types.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>

namespace Vantrel {

namespace {

int InitializationCount = 0;
TExtensions::TFactory SavedPlatformClass;

std::string GlString(GLenum AName) {
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text ? text : "";
}

} // namespace

void TOpenGLExtensions::FillExtensions() {
    const std::string text = GlString(GL_EXTENSIONS);
    if (HasErrors()) {
        SortExtensions();
        return;
    }
    AddExtensionNames(text);
    SortExtensions();
    FRenderer = GlString(GL_RENDERER);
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
