/*
 * Pins the language table and the default constants, so that an accidental edit to either shows up
 * as a failing test.
 */
#include "Quillon/Utilities/Constants.hpp"

#include "Platform/Foundation/Text.hpp"

#include <gtest/gtest.h>

namespace {

namespace Constants = quillon::Constants;

TEST(Constants, LanguageTable)
{
    // There are more names than codes because aliases share a code: "mandarin" maps to "zh" and
    // "castilian" to "es", for example. 112 names lead to 100 distinct codes.
    EXPECT_EQ(Constants::languages().size(), 112U);
    EXPECT_EQ(Constants::languageCodes().size(), 100U);
    const std::vector<std::pair<std::string, std::string>> samples{
        {"english", "en"}, {"cantonese", "yue"}, {"hawaiian", "haw"}, {"javanese", "jw"}, {"haitian creole", "ht"},
        {"burmese", "my"}, {"mandarin", "zh"},   {"castilian", "es"}, {"moldovan", "ro"}, {"sinhalese", "si"},
    };
    for (const auto& [name, code] : samples) {
        EXPECT_EQ(Constants::languages().at(name), code);
    }
}

TEST(Constants, Values)
{
    EXPECT_EQ(Constants::maxTokenContext, 224);
    EXPECT_EQ(Constants::defaultWindowSamples, 480000);
    EXPECT_EQ(Constants::defaultAudioReadFrameSize, 1323000U);
    EXPECT_EQ(Constants::defaultLanguageCode, "en");
    EXPECT_EQ(Constants::specialTokenCharacters, "<|>");
    EXPECT_EQ(Constants::defaultRemoteConfigName, "config.json");
    EXPECT_EQ(Constants::defaultRemoteEndpoint.size(), 22U);
    // Compared as Unicode scalars, because characters such as the curly quotes take several bytes
    // in UTF-8 and a byte count would not give 9 and 17.
    EXPECT_EQ(platform::Text::scalars(Constants::defaultPrependPunctuations), U"\"'“¡¿([{-");
    EXPECT_EQ(platform::Text::scalars(Constants::defaultAppendPunctuations), U"\"'.。,，!！?？:：”)]}、");
    EXPECT_EQ(platform::Text::scalars(Constants::defaultPrependPunctuations).size(), 9U);
    EXPECT_EQ(platform::Text::scalars(Constants::defaultAppendPunctuations).size(), 17U);
}

} // namespace
