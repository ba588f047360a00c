// Where layers below the windows report to the user: texts go to a replaceable hook that by default
// writes one log line. (The log window itself, TLoggingForm, stands with the other windows in the
// definitions layer; one class name for both broke every program linking the two.)
#pragma once

#include <functional>
#include <string>

namespace Vantrel {

class TLogWindow {
public:
    using THook = std::function<void(const std::string& ATitle, const std::string& AMessage, bool AReuse)>;

    // Shows the message under the title; with AReuse the one shared window takes it.
    static void Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    // Replaces the hook; returns the one replaced. An empty hook restores the default.
    static THook SetOpenHook(THook AHook);
};

} // namespace Vantrel
