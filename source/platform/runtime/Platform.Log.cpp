/*
 * Hands each line to the installed sink or, without one, writes it to stderr. Detail lines from v
 * pass through d as well, marked by a flag of the thread that a sink can ask for. One lock covers
 * both the sink and the writing, so lines from several threads do not mix. TLogCapture installs a
 * sink for its lifetime and puts the earlier one back.
 */
#include "platform/runtime/Platform.Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace Platform {

namespace {

// Recursive, because d calls the sink with the lock held: a sink that logs or calls SetSink on the
// same thread would otherwise wait for itself.
std::recursive_mutex& SinkMutex() {
    static std::recursive_mutex m;
    return m;
}

Log::TSink& CurrentSink() {
    static Log::TSink sink;
    return sink;
}

std::atomic<bool>& VerboseFlag() {
    static std::atomic<bool> verbose = [] {
        const char* value = std::getenv("VANTREL_VERBOSE");
        return value && *value && std::string_view(value) != "0";
    }();
    return verbose;
}

// Whether the line being written on this thread came through v.
thread_local bool GDetailLine = false;

} // namespace

void Log::d(std::string_view ALine) {
    if (!ALine.empty() && ALine.back() == '\n')
        ALine.remove_suffix(1);
    std::scoped_lock lock(SinkMutex());
    if (auto& sink = CurrentSink()) {
        sink(ALine);
        return;
    }
    // The view need not end in a null character, so its length is passed along.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(ALine.size()), ALine.data());
}

void Log::v(std::string_view ALine) {
    {
        std::scoped_lock lock(SinkMutex());
        if (!CurrentSink() && !Verbose())
            return;
    }
    // The destructor puts the flag back even when a sink throws, and a nested v leaves the outer
    // line's mark in place.
    struct TDetail {
        bool Outer = std::exchange(GDetailLine, true);
        ~TDetail() { GDetailLine = Outer; }
    } detail;
    d(ALine);
}

bool Log::SinkLineIsDetail() {
    return GDetailLine;
}

bool Log::Verbose() {
    return VerboseFlag().load();
}

void Log::SetVerbose(bool AValue) {
    VerboseFlag().store(AValue);
}

Log::TSink Log::SetSink(TSink ASink) {
    std::scoped_lock lock(SinkMutex());
    return std::exchange(CurrentSink(), std::move(ASink));
}

struct TLogCapture::TState {
    mutable std::mutex Mutex;
    std::vector<std::string> Lines;
};

TLogCapture::TLogCapture() : FState(new TState) {
    FPrevious = Log::SetSink([state = FState](std::string_view ALine) {
        std::scoped_lock lock(state->Mutex);
        state->Lines.emplace_back(ALine);
    });
}

TLogCapture::~TLogCapture() {
    // The sink goes first: SetSink waits for the lock, so no other thread is still inside this
    // capture's sink when its state is deleted. Nested captures must end in reverse order, as each
    // puts back the sink it found.
    Log::SetSink(std::move(FPrevious));
    delete FState;
}

std::vector<std::string> TLogCapture::Lines() const {
    std::scoped_lock lock(FState->Mutex);
    return FState->Lines;
}

bool TLogCapture::Contains(std::string_view AText) const {
    std::scoped_lock lock(FState->Mutex);
    for (const auto& line : FState->Lines)
        if (line.find(AText) != std::string::npos)
            return true;
    return false;
}

} // namespace Platform
