#include "lib/utils/Vantrel.Utils.Dialogs.h"

#include "platform/Platform.Log.h"

#include <utility>

namespace Vantrel {

namespace {

TLoggingForm::THook& OpenHook() {
    static TLoggingForm::THook hook;
    return hook;
}

} // namespace

void TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse) {
    if (const auto& hook = OpenHook()) {
        hook(ATitle, AMessage, AReuse);
        return;
    }
    Platform::Log::d(ATitle + ": " + AMessage);
}

TLoggingForm::THook TLoggingForm::SetOpenHook(THook AHook) {
    return std::exchange(OpenHook(), std::move(AHook));
}

} // namespace Vantrel
