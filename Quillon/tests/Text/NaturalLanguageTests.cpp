/*
 * Checks that the dominant language follows from the script of the letters, and that text without
 * a telling script gives none.
 */
#include "Quillon/Core/Text/NaturalLanguage.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NaturalLanguage, NamesTheLanguageOfTheLeadingScript)
{
    // The mixed cases turn on the number of letters: two Han characters lose to the five of Hello,
    // while seven win over the five of Paris.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"", std::nullopt},
        {"123 !!! 🙂", std::nullopt},
        {"Hello world", std::nullopt}, // Latin names no single language
        {"Привет, мир", std::nullopt},
        {"你好，世界", "zh"},
        {"こんにちは世界", "ja"},
        {"東京タワー", "ja"},
        {"สวัสดีครับ", "th"},
        {"ສະບາຍດີ", "lo"},
        {"မင်္ဂလာပါ", "my"},
        {"안녕하세요", "ko"},
        {"Hello 世界", std::nullopt}, // more Latin letters than Han
        {"我们今天去巴黎 Paris", "zh"},
    };
    for (const auto& [text, language] : cases) {
        EXPECT_EQ(quillon::NaturalLanguage::dominantLanguage(text), language) << text;
    }
}

} // namespace
