#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// Words and the token ids each is made of; both lists have the same length.
struct WordTokens {
    std::vector<std::string> words;
    std::vector<std::vector<std::int64_t>> wordTokens;

    bool operator==(const WordTokens&) const = default;
};

} // namespace quillon
