// Matrices compared entry by entry within a tolerance; a failure names the entry that differs.
#pragma once

#include "platform/runtime/Platform.Types3D.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace VantrelTest {

inline void ExpectMatrixNear(const Platform::TMatrix3D& AActual, const Platform::TMatrix3D& AExpected,
                             float ATolerance = 1e-5f) {
    const auto actual = AActual.ToArray();
    const auto expected = AExpected.ToArray();
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], ATolerance) << "entry " << i;
}

} // namespace VantrelTest
