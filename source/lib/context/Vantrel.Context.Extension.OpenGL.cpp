/*
 * Fills the extension list and renderer name from the capabilities of the current OpenGL context,
 * and puts a factory for this class into the slot that TExtensions::Create calls.
 */
#include "lib/context/Vantrel.Context.Extension.OpenGL.h"

#include "lib/context/Vantrel.Context.Types.h"
#include "lib/context/Vantrel.Context.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>

namespace Vantrel {

void TOpenGLExtensions::FillExtensions() {
    TVantrelContext::RequireContext("TOpenGLExtensions.FillExtensions");
    // The context read its strings once when it was first made current.
    const auto& capabilities = Platform::Gl::CurrentState().Capabilities();
    // With an error flagged no names are added and FRenderer stays as it was, which is empty in a
    // new instance.
    if (HasErrors()) {
        SortExtensions();
        return;
    }
    AddExtensionNames(capabilities.ExtensionsText);
    SortExtensions();
    FRenderer = Platform::UpperCase(capabilities.Renderer);
}

void InitializeContextExtensionOpenGL() {
    TExtensions::PlatformClass.Install(
        []() -> std::unique_ptr<TExtensions> { return std::make_unique<TOpenGLExtensions>(); });
}

void FinalizeContextExtensionOpenGL() {
    TExtensions::PlatformClass.Restore();
}

} // namespace Vantrel
