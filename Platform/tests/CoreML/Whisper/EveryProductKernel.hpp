#pragma once

#include "Platform/CoreML/Whisper/ProductKernel.hpp"
#include "Platform/Foundation/VectorLevelCap.hpp"
#include "TestSupport/VectorPathsRun.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::testing {

// A test run once per micro-kernel, with the level in use capped at the kernel's so that what
// the product calls besides (its GELU, the widening of float16 panels) takes that level's path
// too; skipped where the level in use lacks the kernel's instructions. It fails unless the
// kernel's level ran and nothing above it did. Instantiate with ::testing::ValuesIn(kernels)
// and name().
class EveryProductKernel : public ::testing::TestWithParam<whisper::ProductKernel> {
public:
    static constexpr whisper::ProductKernel kernels[] = {whisper::ProductKernel::avx512, whisper::ProductKernel::avx2,
                                                         whisper::ProductKernel::portable};

    static std::string name(const ::testing::TestParamInfo<whisper::ProductKernel>& info)
    {
        return std::string(nameOf(whisper::levelOf(info.param)));
    }

protected:
    void SetUp() override
    {
        if (!whisper::canRun(GetParam())) GTEST_SKIP() << "the level in use lacks the kernel's instructions";
        cap_.emplace(whisper::levelOf(GetParam()));
        run_.emplace();
    }

    void TearDown() override
    {
        if (run_ && !IsSkipped()) run_->expectTopLevel(whisper::levelOf(GetParam()));
    }

private:
    std::optional<VectorLevelCap> cap_;
    std::optional<VectorPathsRun> run_;
};

} // namespace platform::testing
