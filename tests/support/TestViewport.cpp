/*
 * Implements, in one place, the class that the header declares with PLATFORM_CLASS.
 */
#include "TestViewport.h"

namespace VantrelTest {

PLATFORM_IMPLEMENT_CLASS(TTestViewport, "VantrelTest") {}

} // namespace VantrelTest
