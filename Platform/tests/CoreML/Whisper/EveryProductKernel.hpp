#pragma once

#include "Platform/CoreML/Whisper/ProductKernel.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::testing {

// A test run once per micro-kernel, skipped where this processor lacks the kernel's
// instructions. Instantiate with ::testing::ValuesIn(kernels) and name().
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
        if (!whisper::canRun(GetParam())) GTEST_SKIP() << "this processor lacks the kernel's instructions";
    }
};

} // namespace platform::testing
