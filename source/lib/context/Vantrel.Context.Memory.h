// The GPU's total and currently available memory, in kilobytes, as the back end reports them.
#pragma once

#include <cstdint>

#include "lib/context/Vantrel.Context.Slot.h"

namespace Vantrel {

class TVantrelMemoryManager {
public:
    virtual ~TVantrelMemoryManager() = default;

    // Back-end operations; the base class raises the abstract-method error.
    virtual std::int64_t GetPlatformTotalMemory() const;
    virtual std::int64_t GetPlatformCurrentMemory() const;

    // The back end in use; the base class until the back end starts.
    static TBackEndSlot<const TVantrelMemoryManager*> PlatformClass;

    static std::int64_t GetTotalMemory() { return PlatformClass->GetPlatformTotalMemory(); }
    static std::int64_t GetCurrentMemory() { return PlatformClass->GetPlatformCurrentMemory(); }
};

} // namespace Vantrel
