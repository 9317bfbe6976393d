/*
 * Reads a post-processor description into two id lists and places them around an encoded sequence.
 * Construction walks the description recursively, through sequences down to templates, and each
 * template adds its special token ids to prefix_ or suffix_. After that process() needs only those
 * lists; with a null or ByteLevel description both stay empty and the ids come back unchanged.
 */
#include "Platform/Tokenizers/PostProcessor.hpp"

#include "Platform/Tokenizers/TokenizerError.hpp"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

[[noreturn]] void malformed(const std::string& detail)
{
    throw TokenizerError(TokenizerError::Case::malformedTokenizerData, detail);
}

std::vector<int> specialTokenIds(const nlohmann::json& specialTokens, const std::string& name)
{
    if (!specialTokens.is_object() || !specialTokens.contains(name) || !specialTokens[name].contains("ids")) {
        malformed("template token \"" + name + "\" has no ids");
    }
    // A conversion error from the JSON library is turned into one that names the template token at
    // fault.
    try {
        return specialTokens[name]["ids"].get<std::vector<int>>();
    } catch (const nlohmann::json::exception&) {
        malformed("template token \"" + name + "\" has bad ids");
    }
}

} // namespace

PostProcessor::PostProcessor(const nlohmann::json& postProcessor)
{
    read(postProcessor, 0);
}

void PostProcessor::read(const nlohmann::json& postProcessor, int nesting)
{
    if (postProcessor.is_null()) {
        return;
    }
    // The outermost value has nesting 0, so a value at level 16 is still read and one at level 17
    // is refused. This bounds the recursion whatever the input.
    if (nesting > maximumNesting) {
        malformed("post-processor sequences nest deeper than " + std::to_string(maximumNesting));
    }
    const auto type = postProcessor.is_object() ? postProcessor.value("type", std::string()) : std::string();
    if (type == "TemplateProcessing") {
        readTemplate(postProcessor);
    } else if (type == "Sequence" && postProcessor.contains("processors") && postProcessor["processors"].is_array()) {
        for (const auto& processor : postProcessor["processors"]) {
            read(processor, nesting + 1);
        }
    } else if (type != "ByteLevel") {
        throw TokenizerError(TokenizerError::Case::unsupportedComponent, "post-processor \"" + type + "\"");
    }
}

void PostProcessor::readTemplate(const nlohmann::json& postProcessor)
{
    if (!postProcessor.contains("single") || !postProcessor["single"].is_array()) {
        malformed("template has no \"single\" list");
    }
    // The expression produces a temporary, which the const reference keeps alive until the
    // function ends. A missing "special_tokens" becomes null and only causes an error once the
    // template names a special token.
    const auto& specialTokens =
        postProcessor.contains("special_tokens") ? postProcessor["special_tokens"] : nlohmann::json();
    // Switches from prefix to suffix at the sequence placeholder. A template of a token with id 5,
    // the sequence, and a token with id 6 gives prefix 5 and suffix 6, so process() turns 1, 2
    // into 5, 1, 2, 6.
    bool afterSequence = false;
    for (const auto& piece : postProcessor["single"]) {
        if (piece.contains("Sequence")) {
            afterSequence = true;
        } else if (piece.contains("SpecialToken") && piece["SpecialToken"].contains("id") &&
                   piece["SpecialToken"]["id"].is_string()) {
            const auto ids = specialTokenIds(specialTokens, piece["SpecialToken"]["id"].get<std::string>());
            auto& target = afterSequence ? suffix_ : prefix_;
            target.insert(target.end(), ids.begin(), ids.end());
        } else {
            malformed("template piece is neither a sequence nor a special token");
        }
    }
}

// Takes the ids by value, so a caller that moves its vector in avoids a copy. Empty input yields
// just the prefix and suffix.
std::vector<int> PostProcessor::process(std::vector<int> ids) const
{
    ids.insert(ids.begin(), prefix_.begin(), prefix_.end());
    ids.insert(ids.end(), suffix_.begin(), suffix_.end());
    return ids;
}

} // namespace platform
