#pragma once

#include "Platform/CoreML/Whisper/ProductKernel.hpp"
#include "Platform/Foundation/VectorLevelCap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::testing {

// A test run once per micro-kernel, with the level in use capped at the kernel's so that what
// the product calls besides (its GELU, the widening of float16 panels) takes that level's path
// too; skipped where the level in use lacks the kernel's instructions. Instantiate with
// ::testing::ValuesIn(kernels) and name().
class EveryProductKernel : public ::testing::TestWithParam<whisper::ProductKernel> {
public:
    static constexpr whisper::ProductKernel kernels[] = {whisper::ProductKernel::avx512, whisper::ProductKernel::avx2,
                                                         whisper::ProductKernel::portable};

    static std::string name(const ::testing::TestParamInfo<whisper::ProductKernel>& info)
    {
        switch (info.param) {
        case whisper::ProductKernel::avx512:
            return "avx512";
        case whisper::ProductKernel::avx2:
            return "avx2";
        case whisper::ProductKernel::portable:
            break;
        }
        return "portable";
    }

protected:
    void SetUp() override
    {
        if (!whisper::canRun(GetParam())) GTEST_SKIP() << "the level in use lacks the kernel's instructions";
        cap_.emplace(levelOf(GetParam()));
    }

private:
    static VectorLevel levelOf(whisper::ProductKernel kernel)
    {
        switch (kernel) {
        case whisper::ProductKernel::avx512:
            return VectorLevel::avx512;
        case whisper::ProductKernel::avx2:
            return VectorLevel::avx2;
        case whisper::ProductKernel::portable:
            break;
        }
        return VectorLevel::portable;
    }

    std::optional<VectorLevelCap> cap_;
};

} // namespace platform::testing
