#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Why a tokenizer could not be built or could not take its input.
class TokenizerError : public std::runtime_error {
public:
    enum class Case {
        missingConfig,
        missingTokenizerClassInConfig,
        unsupportedTokenizer,
        unsupportedComponent,
        malformedTokenizerData,
        invalidText,
    };

    TokenizerError(Case errorCase, const std::string& detail);

    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

} // namespace platform
