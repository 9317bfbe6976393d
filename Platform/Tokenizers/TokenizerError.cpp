/*
 * Builds the text that a tokenizer failure carries: a fixed phrase picked by the error case, then
 * the caller's detail, handed to std::runtime_error so that what() returns both.
 */
#include "Platform/Tokenizers/TokenizerError.hpp"

namespace platform {
namespace {

std::string message(TokenizerError::Case errorCase, const std::string& detail)
{
    using Case = TokenizerError::Case;
    const char* text = "";
    // There is no default label, so a compiler that warns about unhandled enumerators points out a
    // new case that has no phrase yet.
    switch (errorCase) {
    case Case::missingConfig:
        text = "Tokenizer configuration not found";
        break;
    case Case::missingTokenizerClassInConfig:
        text = "Tokenizer class missing from tokenizer configuration";
        break;
    case Case::unsupportedTokenizer:
        text = "Unsupported tokenizer class";
        break;
    case Case::unsupportedComponent:
        text = "Unsupported tokenizer component";
        break;
    case Case::malformedTokenizerData:
        text = "Malformed tokenizer data";
        break;
    case Case::invalidText:
        text = "Text is not valid UTF-8";
        break;
    }
    // The colon appears only with a detail: unsupportedTokenizer with "Foo" reads "Unsupported
    // tokenizer class: Foo", and with no detail just the phrase.
    return detail.empty() ? std::string(text) : std::string(text) + ": " + detail;
}

} // namespace

TokenizerError::TokenizerError(Case errorCase, const std::string& detail)
    : std::runtime_error(message(errorCase, detail)), case_(errorCase)
{
}

} // namespace platform
