// Points compared coordinate by coordinate and matrices entry by entry, within a tolerance (a
// failure names the entry that differs), and rays for the ray casts.
#pragma once

#include "lib/utils/Vantrel.Utils.Geometry.h"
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

// A ray from AStart along ADir.
inline Vantrel::TRaycastData Ray(const Platform::TPoint3D& AStart, const Platform::TPoint3D& ADir) {
    Vantrel::TRaycastData ray;
    ray.Set(AStart, ADir, 0);
    return ray;
}

} // namespace VantrelTest
