/*
 * Open and SetOpenHook share one stored hook; a message goes to it, or to the log while it is
 * empty.
 */
#include "lib/utils/Vantrel.Utils.Dialogs.h"

#include "platform/Platform.Log.h"

#include <utility>

namespace Vantrel {

namespace {

// Built on first use, so a hook set during another file's static initialisation is kept.
TLogWindow::THook& OpenHook() {
    static TLogWindow::THook hook;
    return hook;
}

} // namespace

void TLogWindow::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse) {
    if (const auto& hook = OpenHook()) {
        hook(ATitle, AMessage, AReuse);
        return;
    }
    Platform::Log::d(ATitle + ": " + AMessage);
}

TLogWindow::THook TLogWindow::SetOpenHook(THook AHook) {
    return std::exchange(OpenHook(), std::move(AHook));
}

} // namespace Vantrel
