// The OpenGL back end of the extension list.
#pragma once

#include "lib/context/Vantrel.Context.Extension.h"

namespace Vantrel {

class TOpenGLExtensions : public TExtensions {
protected:
    // The current context's GL_EXTENSIONS, split at blanks and sorted, and its renderer name.
    // When reading them sets the error flags the list stays empty.
    void FillExtensions() override;
};

// Start-up and shut-down of the unit, counted: points TExtensions::PlatformClass at the OpenGL
// class and back.
void InitializeContextExtensionOpenGL();
void FinalizeContextExtensionOpenGL();

} // namespace Vantrel
