#pragma once

#include "Platform/Foundation/VectorPathCount.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace platform::testing {

// The vectorised code run from its construction on, level by level, as the dispatches count it.
class VectorPathsRun {
public:
    VectorPathsRun()
    {
        for (std::size_t i = 0; i < kVectorLevelCount; ++i) before_[i] = vectorPathsCounted(static_cast<VectorLevel>(i));
    }

    std::uint64_t at(VectorLevel level) const
    {
        return vectorPathsCounted(level) - before_[static_cast<std::size_t>(level)];
    }

    // Fails the test unless `level`'s code ran and no level's above it did: a dispatch that
    // ignored the cap, or a test that never reached the level it is named for.
    void expectTopLevel(VectorLevel level) const
    {
        for (auto above = static_cast<std::size_t>(level) + 1; above < kVectorLevelCount; ++above) {
            const auto other = static_cast<VectorLevel>(above);
            EXPECT_EQ(at(other), 0u) << nameOf(other) << " code ran under a cap at " << nameOf(level);
        }
        EXPECT_GT(at(level), 0u) << "no " << nameOf(level) << " code ran";
    }

private:
    std::array<std::uint64_t, kVectorLevelCount> before_{};
};

} // namespace platform::testing
