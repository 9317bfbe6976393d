#pragma once

#include <string>

namespace tarnwell {

// One recognised token.
struct TokenInfo {
    std::string text;
    double probability = 0;    // 0 to 1
    double logProbability = 0; // natural logarithm of `probability`
};

} // namespace tarnwell
