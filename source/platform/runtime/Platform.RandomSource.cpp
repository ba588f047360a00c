/*
 * Holds the process-wide source of raw random numbers behind a lock, to be swapped or drawn from.
 */
#include "platform/runtime/Platform.RandomSource.h"

#include <mutex>
#include <utility>

namespace Platform {

namespace {

struct TInstalledSource {
    std::mutex Lock;
    TRandomSource Source;
};

TInstalledSource& Installed() {
    static TInstalledSource installed;
    return installed;
}

} // namespace

TRandomSource SetRandomSource(TRandomSource ASource) {
    TInstalledSource& installed = Installed();
    std::scoped_lock guard(installed.Lock);
    // After the swap the parameter holds the earlier source, which is what the caller gets back.
    std::swap(installed.Source, ASource);
    return ASource;
}

bool DrawFromRandomSource(uint32_t& AValue) {
    TInstalledSource& installed = Installed();
    std::scoped_lock guard(installed.Lock);
    if (!installed.Source)
        return false;
    // Called with the lock held, so draws from several threads come one at a time.
    AValue = installed.Source();
    return true;
}

} // namespace Platform
