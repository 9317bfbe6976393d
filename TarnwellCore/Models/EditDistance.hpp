#pragma once

#include <cstddef>
#include <string_view>

// Edit distance between texts, counted in user-perceived characters; canonically equivalent
// characters are equal.
namespace tarnwell::EditDistance {

// Unit-cost insertions, deletions and substitutions.
std::size_t levenshtein(std::string_view a, std::string_view b);

// levenshtein(a, b) divided by the longer length: 0 for equal (or two empty) texts, at most 1.
double characterLevelRatio(std::string_view a, std::string_view b);

} // namespace tarnwell::EditDistance
