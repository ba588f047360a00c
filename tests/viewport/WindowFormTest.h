// The loop of the in-process window tests: an application for each test, forms read from their
// text and shown, and the loop turned until something holds or some frames were presented.
#pragma once

#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.GpuPresenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace VantrelTest {

class TWindowFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        FApp = Platform::CreateOwned<Platform::TApplication>();
        FApp->Initialize();
    }
    void TearDown() override {
        FApp.reset();
        while (!Platform::TForm::Forms().empty())
            Platform::Free(Platform::TForm::Forms().back());
    }

    // A form read from AText and shown.
    Platform::TForm* ShowForm(const char* AText) {
        Platform::TForm* form = nullptr;
        FApp->CreateForm(form);
        Platform::ReadComponentText(AText, form);
        form->Show();
        return form;
    }

    // Turns the loop until AUntil holds (false after ten seconds).
    bool Run(const std::function<bool()>& AUntil) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!AUntil()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            FApp->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Turns the loop until AFrames more frames were presented through the GPU.
    bool RunFrames(std::uint64_t AFrames) {
        const std::uint64_t until = Platform::GpuPresentStats().Presents + AFrames;
        return Run([&] { return Platform::GpuPresentStats().Presents >= until; });
    }

    Platform::TObjectPtr<Platform::TApplication> FApp;
};

} // namespace VantrelTest
