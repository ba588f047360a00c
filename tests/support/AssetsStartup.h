#pragma once
// The assets' start-up step for a whole test program, as the engine's start-up runs it: the asset
// classes and the group table's rows are registered and the texture-asset slot is filled. A test
// file that makes packages or reads descriptors includes this header; the one environment is
// registered once however many files include it.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"

#include <gtest/gtest.h>

namespace VantrelTest {

class TAssetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Vantrel::InitializeAssetsManager(); }
    void TearDown() override { Vantrel::FinalizeAssetsManager(); }
};

inline ::testing::Environment* const GAssetsEnvironment =
    ::testing::AddGlobalTestEnvironment(new TAssetsEnvironment);

} // namespace VantrelTest
