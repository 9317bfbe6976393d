#include "TarnwellCore/Sync/GroqBiasPrompt.hpp"

#include <unordered_set>

#include "Platform/Foundation/Text.hpp"

namespace tarnwell::GroqBiasPrompt {
namespace {

// Each term once, trimmed, in order.
std::vector<std::string> distinctTerms(const std::vector<PromptConfig::Term>& terms)
{
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& term : terms) {
        auto trimmed = platform::Text::trimmingWhitespaceAndNewlines(term.term);
        if (trimmed.empty()) {
            continue;
        }
        if (seen.insert(platform::Text::nfc(platform::Text::lowercased(trimmed))).second) {
            kept.push_back(std::move(trimmed));
        }
    }
    return kept;
}

} // namespace

std::string build(const std::vector<PromptConfig::Term>& terms, std::size_t budget)
{
    std::string joined;
    for (const auto& term : distinctTerms(terms)) {
        // Counted on the joined text: a term opening with a combining mark merges with the space.
        auto candidate = joined.empty() ? term : joined + ", " + term;
        if (platform::Text::graphemeCount(candidate) > budget) {
            break;
        }
        joined = std::move(candidate);
    }
    return joined;
}

} // namespace tarnwell::GroqBiasPrompt
