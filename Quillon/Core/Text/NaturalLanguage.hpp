#pragma once

#include <optional>
#include <string>
#include <string_view>

// Language recognition from the writing system alone.
namespace quillon::NaturalLanguage {

// The code of the language whose script holds most of the text's letters, for scripts that
// name one language ("zh", "ja", "th", "lo", "my", "ko", …); nothing when no letters are
// found or the leading script is shared by many languages (Latin, Cyrillic, Arabic, …).
// Han text with any kana counts as Japanese.
std::optional<std::string> dominantLanguage(std::string_view text);

} // namespace quillon::NaturalLanguage
