// Puts the process's format settings back as they were when the guard was made, for tests that
// change them.
#pragma once

#include "platform/runtime/Platform.SysUtils.h"

namespace VantrelTest {

class TFormatSettingsGuard {
public:
    TFormatSettingsGuard() : FSaved(Platform::FormatSettings()) {}
    ~TFormatSettingsGuard() { Platform::FormatSettings() = FSaved; }
    TFormatSettingsGuard(const TFormatSettingsGuard&) = delete;
    TFormatSettingsGuard& operator=(const TFormatSettingsGuard&) = delete;

private:
    Platform::TFormatSettings FSaved;
};

} // namespace VantrelTest
