// The engine's diagnostic log: one line per call, written to stderr. Tests install a
// capture sink to read the lines back.
#pragma once

#include "platform/runtime/Platform.SysUtils.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

class Log {
public:
    using TSink = std::function<void(std::string_view ALine)>;

    // Writes one line (a trailing line break is added when missing).
    static void d(std::string_view ALine);
    // Writes Format(AFormat, AArgs) as one line.
    static void d(std::string_view AFormat, std::initializer_list<TFormatArg> AArgs) {
        d(Format(AFormat, AArgs));
    }

    // A line for whoever asked for details (a driver's extension list, start-up steps): a sink
    // gets it like any other; stderr only while Verbose is on, which VANTREL_VERBOSE (anything
    // but empty or "0") switches on when the process starts.
    static void v(std::string_view ALine);
    static bool Verbose();
    static void SetVerbose(bool AValue);

    // Replaces the sink; an empty sink restores stderr. Returns the previous sink.
    static TSink SetSink(TSink ASink);
    // Asked by a sink while it takes a line: true when the line came through v (a detail), false
    // when through d, so that a sink can keep what the program says apart from what it details.
    static bool SinkLineIsDetail();
};

// Captures every log line for the lifetime of the object (tests).
class TLogCapture {
public:
    TLogCapture();
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    std::vector<std::string> Lines() const;
    bool Contains(std::string_view AText) const;

private:
    Log::TSink FPrevious;
    struct TState;
    TState* FState;
};

} // namespace Platform
