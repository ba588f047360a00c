#pragma once
// An application on the off-screen window back end for tests of forms and controls: input is
// injected as the window system would deliver it, presented frames are read back, message boxes
// are recorded.
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace VantrelTest {

class TOffscreenFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A request to end that an earlier test's run left (a frame count reached outside Run).
        Platform::TakeTerminateRequest();
        auto backEnd = std::make_unique<Platform::TOffscreenWindowBackEnd>();
        FBackEnd = backEnd.get();
        FPreviousBackEnd = Platform::SetWindowBackEnd(std::move(backEnd));
        FPreviousMessage =
            Platform::SetShowMessageProc([this](const std::string& AText) { FMessages.push_back(AText); });
        FApp = Platform::CreateOwned<Platform::TApplication>();
        FApp->Initialize();
    }
    void TearDown() override {
        FApp.reset();
        // Forms made without an owner and never closed.
        while (!Platform::TForm::Forms().empty())
            Platform::Free(Platform::TForm::Forms().back());
        Platform::SetShowMessageProc(std::move(FPreviousMessage));
        Platform::SetWindowBackEnd(std::move(FPreviousBackEnd));
    }

    // Delivers a window event to AForm's window and lets the application handle it.
    void Send(Platform::TForm& AForm, Platform::TWindowEventKind AKind, float AX = 0, float AY = 0,
              Platform::TMouseButton AButton = Platform::TMouseButton::mbLeft) {
        Platform::TWindowEvent e;
        e.Kind = AKind;
        e.Window = AForm.Handle();
        e.X = AX;
        e.Y = AY;
        e.Button = AButton;
        FBackEnd->InjectEvent(e);
        FApp->ProcessMessages();
    }
    void Click(Platform::TForm& AForm, float AX, float AY) {
        Send(AForm, Platform::TWindowEventKind::MouseMove, AX, AY);
        Send(AForm, Platform::TWindowEventKind::MouseDown, AX, AY);
        Send(AForm, Platform::TWindowEventKind::MouseUp, AX, AY);
    }
    // The last frame the window showed.
    const Platform::TBitmap& Presented(const Platform::TForm& AForm) const {
        return FBackEnd->Window(AForm.Handle())->Presented;
    }

    Platform::TOffscreenWindowBackEnd* FBackEnd = nullptr;
    Platform::TObjectPtr<Platform::TApplication> FApp;
    std::vector<std::string> FMessages;

private:
    std::unique_ptr<Platform::TWindowBackEnd> FPreviousBackEnd;
    Platform::TShowMessageProc FPreviousMessage;
};

// 0xAARRGGBB of a bitmap's pixel.
inline std::uint32_t PixelAt(const Platform::TBitmap& ABitmap, int AX, int AY) {
    const std::uint8_t* p = ABitmap.Bits().data() + (static_cast<std::size_t>(AY) * ABitmap.Width() + AX) * 4;
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

} // namespace VantrelTest
