/*
 * Computes the Levenshtein distance over character ids, keeping two rows of the table instead of
 * all of it. Both public functions split their two texts through one CanonicalCharacters object,
 * then hand the longer sequence over first, so the rows are sized by the shorter one.
 */
#include "TarnwellCore/Models/EditDistance.hpp"

#include "TarnwellCore/Models/CanonicalCharacters.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace tarnwell::EditDistance {
namespace {

std::size_t distance(const std::vector<std::uint32_t>& longer, const std::vector<std::uint32_t>& shorter)
{
    if (shorter.empty()) return longer.size();
    std::vector<std::size_t> previous(shorter.size() + 1);
    std::vector<std::size_t> current(shorter.size() + 1);
    // Row 0: reaching j characters from an empty text takes j insertions.
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= longer.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= shorter.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (longer[i - 1] == shorter[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, current[j - 1] + 1, previous[j] + 1});
        }
        // The finished row becomes `previous`, which is why the result is read from there. For
        // "ab" against "b" the rows are 0 1, then 1 1, then 2 1, giving 1.
        std::swap(previous, current);
    }
    return previous.back();
}

struct Pair {
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
};

Pair split(std::string_view a, std::string_view b)
{
    CanonicalCharacters characters;
    Pair pair{.a = characters.split(a).ids, .b = {}};
    pair.b = characters.split(b).ids;
    return pair;
}

std::size_t edits(const Pair& pair)
{
    return pair.a.size() >= pair.b.size() ? distance(pair.a, pair.b) : distance(pair.b, pair.a);
}

} // namespace

std::size_t levenshtein(std::string_view a, std::string_view b)
{
    return edits(split(a, b));
}

double characterLevelRatio(std::string_view a, std::string_view b)
{
    const Pair pair = split(a, b);
    const std::size_t longest = std::max(pair.a.size(), pair.b.size());
    // Two empty texts would otherwise divide 0 by 0 and yield NaN.
    if (longest == 0) return 0;
    return static_cast<double>(edits(pair)) / static_cast<double>(longest);
}

} // namespace tarnwell::EditDistance
