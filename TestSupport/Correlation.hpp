#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace platform::testing {

// The normalised correlation of two equally long signals: 1 for the same shape at any gain, about
// 0 for unrelated ones, and 0 when either is silent. Only the first a.size() samples of `b` count.
inline double correlation(std::span<const float> a, std::span<const float> b)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

} // namespace platform::testing
