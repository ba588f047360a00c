// One frame of a viewport on its form, drawn with the form's canvas inside a scene, as painting
// has it. The viewport class exposes its protected DoRenderProc to the test.
#pragma once

#include "platform/ui/Platform.Forms.h"

#include <gtest/gtest.h>

namespace VantrelTest {

template <class TViewport>
void DrawFormFrame(Platform::TForm& AForm, TViewport& AViewport, int AWidth, int AHeight) {
    Platform::TBitmap& buffer = AForm.BackBuffer();
    if (buffer.IsEmpty())
        buffer.SetSize(AWidth, AHeight);
    Platform::TCanvas* canvas = AForm.GetCanvas();
    ASSERT_TRUE(canvas->BeginScene());
    try {
        AViewport.DoRenderProc();
    } catch (...) {
        canvas->EndScene();
        throw;
    }
    canvas->EndScene();
}

} // namespace VantrelTest
