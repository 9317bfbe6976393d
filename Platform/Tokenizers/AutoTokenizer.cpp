/*
 * Chooses and builds a tokenizer from parsed JSON, a local folder or a hub repository. Each entry
 * point narrows to the next: fromPretrained() obtains a folder, fromFolder() reads its two JSON
 * documents, and from() checks the class name and constructs the BpeTokenizer.
 */
#include "Platform/Tokenizers/AutoTokenizer.hpp"

#include "Platform/Hub/ModelConfigurationReader.hpp"
#include "Platform/Tokenizers/BpeTokenizer.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace platform::AutoTokenizer {
namespace {

bool isByteLevelBpeClass(std::string_view name)
{
    static constexpr std::array<std::string_view, 4> names{"WhisperTokenizer", "WhisperTokenizerFast", "GPT2Tokenizer",
                                                           "GPT2TokenizerFast"};
    for (const auto known : names) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

} // namespace

// A string "tokenizer_class" is required even when strict is false. Without strict, an unknown
// class name is accepted and BpeTokenizer's own checks on the data decide whether it can be built.
std::unique_ptr<Tokenizer> from(const nlohmann::json& tokenizerConfig, const nlohmann::json& tokenizerData, bool strict)
{
    if (!tokenizerConfig.is_object() || !tokenizerConfig.contains("tokenizer_class") ||
        !tokenizerConfig["tokenizer_class"].is_string()) {
        throw TokenizerError(TokenizerError::Case::missingTokenizerClassInConfig, {});
    }
    const auto& className = tokenizerConfig["tokenizer_class"].get_ref<const std::string&>();
    if (strict && !isByteLevelBpeClass(className)) {
        throw TokenizerError(TokenizerError::Case::unsupportedTokenizer, className);
    }
    return std::make_unique<BpeTokenizer>(tokenizerData);
}

std::unique_ptr<Tokenizer> fromFolder(const std::filesystem::path& folder, bool strict)
{
    const ModelConfigurationReader reader(folder);
    const auto config = reader.tokenizerConfig();
    // The configuration is checked before the tokenizer data is requested, so a folder lacking
    // both reports missingConfig.
    if (!config) {
        throw TokenizerError(TokenizerError::Case::missingConfig, (folder / "tokenizer_config.json").string());
    }
    return from(*config, reader.tokenizerData(), strict);
}

std::unique_ptr<Tokenizer> fromPretrained(std::string_view repoId, const HubApi& hub, bool strict)
{
    return fromFolder(hub.snapshot(repoId, {"*.json"}), strict);
}

} // namespace platform::AutoTokenizer
