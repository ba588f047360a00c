// Points compared coordinate by coordinate and matrices entry by entry, within a tolerance; a
// failure names the coordinate or entry that differs.
#pragma once

#include "platform/runtime/Platform.Types3D.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace VantrelTest {

inline void ExpectPointNear(const Platform::TPoint3D& AActual, const Platform::TPoint3D& AExpected,
                            float ATolerance = 1e-5f) {
    EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
    EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
    EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

inline void ExpectMatrixNear(const Platform::TMatrix3D& AActual, const Platform::TMatrix3D& AExpected,
                             float ATolerance = 1e-5f) {
    const auto actual = AActual.ToArray();
    const auto expected = AExpected.ToArray();
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], ATolerance) << "entry " << i;
}

} // namespace VantrelTest
