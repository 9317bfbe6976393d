#pragma once

#include "Platform/Hub/HubApi.hpp"
#include "Platform/Tokenizers/Tokenizer.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string_view>

// Builds the tokenizer that a model's tokenizer files describe.
namespace platform::AutoTokenizer {

// In strict mode the configuration must name a tokenizer class this library implements.
// Throws TokenizerError.
std::unique_ptr<Tokenizer> from(const nlohmann::json& tokenizerConfig, const nlohmann::json& tokenizerData,
                                bool strict);

// A folder holding both "tokenizer_config.json" and "tokenizer.json". Throws TokenizerError
// (missingConfig) when the configuration is absent, HubError when a file is unreadable.
std::unique_ptr<Tokenizer> fromFolder(const std::filesystem::path& folder, bool strict);

// The tokenizer files of a hub repository, fetched through the client. Throws HubError and
// TokenizerError.
std::unique_ptr<Tokenizer> fromPretrained(std::string_view repoId, const HubApi& hub, bool strict);

} // namespace platform::AutoTokenizer
