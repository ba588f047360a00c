// Every test executable names its main thread at start-up, as the engine's start-up does, so the
// main-thread checks see the thread that runs the tests rather than whichever thread came first.
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

namespace {

class TMainThreadEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Platform::SetMainThread(); }
};

[[maybe_unused]] ::testing::Environment* const GMainThreadEnvironment =
    ::testing::AddGlobalTestEnvironment(new TMainThreadEnvironment);

} // namespace
