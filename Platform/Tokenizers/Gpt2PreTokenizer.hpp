#pragma once

#include <string_view>
#include <vector>

namespace platform::gpt2 {

// Splits well-formed UTF-8 text into the pieces that byte-level BPE encodes one by one,
// as the GPT-2 pattern does:
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// The pieces are views into `text` and together cover all of it. Throws TokenizerError
// (invalidText) for ill-formed UTF-8.
std::vector<std::string_view> preTokenize(std::string_view text);

} // namespace platform::gpt2
