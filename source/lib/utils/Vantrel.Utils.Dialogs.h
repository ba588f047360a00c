// The engine's dialogue windows. Until the window layer exists, the log window is a seam: its
// texts go to a replaceable hook that by default writes one log line.
#pragma once

#include <functional>
#include <string>

namespace Vantrel {

class TLoggingForm {
public:
    using THook = std::function<void(const std::string& ATitle, const std::string& AMessage, bool AReuse)>;

    // Shows the message under the title; with AReuse the one shared window takes it.
    static void Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    // Replaces the hook; returns the one replaced. An empty hook restores the default.
    static THook SetOpenHook(THook AHook);
};

} // namespace Vantrel
