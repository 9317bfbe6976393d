/*
 * Checks that encoding and decoding undo each other on known pairs, and that anything but padded
 * standard Base64 decodes to no value.
 */
#include "Platform/Security/Base64.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff", 2), "AP8="},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Base64::encode(bytes), text);
        EXPECT_EQ(Base64::decode(text), bytes) << text;
    }
}

TEST(Base64, RejectsWhatIsNotPaddedStandardBase64)
{
    // The cases include missing padding, whitespace, the URL-safe alphabet (Zm-_) and two complete
    // encodings joined (Zg==Zg==).
    for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v YmFy", "Zm9v\nYmFy", "Zm-_", "=Zg=", "Zg==Zg=="}) {
        EXPECT_EQ(Base64::decode(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace platform
