/*
 * Fills the back-end slot with a base object whose queries throw, so asking too early raises an
 * error.
 */
#include "lib/context/Vantrel.Context.Memory.h"

#include "platform/runtime/Platform.SysUtils.h"

namespace Vantrel {

namespace {

const TVantrelMemoryManager BASE_MEMORY_MANAGER;

} // namespace

// Constant-initialized, so another unit's start-up code can use the slot before this unit's
// dynamic initialization.
constinit TBackEndSlot<const TVantrelMemoryManager*> TVantrelMemoryManager::PlatformClass{
    &BASE_MEMORY_MANAGER};

std::int64_t TVantrelMemoryManager::GetPlatformTotalMemory() const {
    throw Platform::EAbstractError(
        "Abstract Error: TVantrelMemoryManager.GetPlatformTotalMemory has no graphics back end");
}

std::int64_t TVantrelMemoryManager::GetPlatformCurrentMemory() const {
    throw Platform::EAbstractError(
        "Abstract Error: TVantrelMemoryManager.GetPlatformCurrentMemory has no graphics back end");
}

} // namespace Vantrel
