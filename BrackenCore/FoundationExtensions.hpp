#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace bracken {

// `value` rounded to `places` decimal places (negative places round to tens, hundreds, ...),
// halves away from zero, computed in single precision.
float rounded(float value, int places);

// Consecutive slices of `size` elements; only the last can be shorter. Throws
// std::invalid_argument for a size below 1.
template <class T>
std::vector<std::vector<T>> batched(const std::vector<T>& elements, int size)
{
    if (size < 1) throw std::invalid_argument("Batch size must be at least 1");
    std::vector<std::vector<T>> batches;
    const auto step = static_cast<std::size_t>(size);
    for (std::size_t start = 0; start < elements.size(); start += step) {
        const std::size_t end = std::min(start + step, elements.size());
        batches.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(start),
                             elements.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

// The first occurrence of every element, in input order.
template <class T>
std::vector<T> orderedSet(const std::vector<T>& elements)
{
    std::unordered_set<T> seen;
    std::vector<T> result;
    for (const T& element : elements) {
        if (seen.insert(element).second) result.push_back(element);
    }
    return result;
}

// The longest prefix of `text` that ends at a sentence end (". ! ?" or a line feed), else at a
// clause break (", ; : -" or an en dash), else before the last space, and encodes to at least
// `minTokenCount` tokens; trimmed of white space at both ends. Nothing when no candidate has
// enough tokens.
std::optional<std::string> lastNaturalBoundary(const std::string& text, int minTokenCount,
                                               const std::function<std::vector<int>(const std::string&)>& encode);

// Removes trailing `character` (one character, UTF-8) at most `upto` times.
std::string trimmingFromEnd(const std::string& text, std::string_view character, int upto);

// The strings `fnmatch` matches with flags 0 (wildcards also match "/" and a leading dot), in order.
std::vector<std::string> matching(const std::vector<std::string>& strings, const std::string& glob);

// A leading tilde becomes the home folder; a relative path is taken from the current directory.
std::string resolveAbsolutePath(const std::string& path);

} // namespace bracken
