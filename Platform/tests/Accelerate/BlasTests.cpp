#include "Platform/Accelerate/Blas.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(Blas, RowMajorProductsWithTransposes)
{
    // A 2×3, B 3×2.
    const std::vector<float> a{1, 2, 3, 4, 5, 6};
    const std::vector<float> b{7, 8, 9, 10, 11, 12};
    std::vector<float> c(4, 1.0f);
    Blas::sgemm(Blas::Transpose::no, Blas::Transpose::no, 2, 2, 3, 1.0f, a.data(), 3, b.data(), 2, 0.0f, c.data(), 2);
    EXPECT_EQ(c, (std::vector<float>{58, 64, 139, 154}));

    // B stored transposed (2×3): the same product, accumulated onto C with beta 1.
    const std::vector<float> bT{7, 9, 11, 8, 10, 12};
    Blas::sgemm(Blas::Transpose::no, Blas::Transpose::yes, 2, 2, 3, 0.5f, a.data(), 3, bT.data(), 3, 1.0f, c.data(), 2);
    EXPECT_EQ(c, (std::vector<float>{87, 96, 208.5f, 231}));
}

} // namespace
} // namespace platform
