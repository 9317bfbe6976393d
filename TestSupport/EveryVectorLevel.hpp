#pragma once

#include "Platform/Foundation/VectorLevelCap.hpp"
#include "TestSupport/VectorPathsRun.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::testing {

// A test run once per vector level, the level in use capped there for the test, so that every
// path of a dispatching routine runs natively; skipped where this processor (or
// TARNWELL_VECTOR_LEVEL) stops below the level. It fails unless the level's own code ran and
// nothing above it did. Instantiate with ::testing::ValuesIn(levels), or the levels a suite
// tells apart, and name().
class EveryVectorLevel : public ::testing::TestWithParam<VectorLevel> {
public:
    static constexpr VectorLevel levels[] = {VectorLevel::avx512BFloat16, VectorLevel::avx512, VectorLevel::avx2,
                                             VectorLevel::portable};
    // The levels that differ for float32 work: bfloat16 dot products change only bfloat16 paths.
    static constexpr VectorLevel float32Levels[] = {VectorLevel::avx512, VectorLevel::avx2, VectorLevel::portable};
    // The levels of routines whose widest path is AVX2's (the float16 conversions, the resampler).
    static constexpr VectorLevel avx2Levels[] = {VectorLevel::avx2, VectorLevel::portable};

    static std::string name(const ::testing::TestParamInfo<VectorLevel>& info)
    {
        std::string name(nameOf(info.param));
        for (char& c : name) c = c == '-' ? '_' : c;
        return name;
    }

protected:
    void SetUp() override
    {
        cap_.emplace(GetParam());
        if (vectorLevel() != GetParam()) {
            GTEST_SKIP() << "the level in use stops at " << nameOf(vectorLevel()) << ", below " << nameOf(GetParam());
        }
        run_.emplace();
    }

    void TearDown() override
    {
        if (run_ && !IsSkipped()) run_->expectTopLevel(GetParam());
    }

private:
    std::optional<VectorLevelCap> cap_;
    std::optional<VectorPathsRun> run_;
};

} // namespace platform::testing
