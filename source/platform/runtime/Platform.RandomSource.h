// A replaceable source of the raw 32-bit numbers behind the process-wide Random, RandomRange and
// Random() of Platform.SysUtils: Random(n) is (raw * n) >> 32, RandomRange the same over the span
// added to the smaller bound, Random() raw / 2^32. Tests install a scripted source so that an
// algorithm's draws can be replayed elsewhere; without one the generator draws.
#pragma once

#include <cstdint>
#include <functional>

namespace Platform {

using TRandomSource = std::function<uint32_t()>;

// Installs ASource (an empty function puts the generator back) and returns the one installed
// before. The source must not draw from Random itself.
TRandomSource SetRandomSource(TRandomSource ASource);
// The next number of the installed source; false when none is installed.
bool DrawFromRandomSource(uint32_t& AValue);

} // namespace Platform
