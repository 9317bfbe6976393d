/*
 * Checks that JSON is accepted only within a byte limit and a nesting limit. Text over a limit,
 * malformed text and a missing file all end in JsonError, so a caller has one type to catch.
 */
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// Builds arrays nested depth times with the innermost empty: nested(3) is "[[[]]]".
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BoundedJsonTests, ParsesTextWithinItsLimits)
{
    const JsonLimits limits{.maximumBytes = 1000, .maximumDepth = 3};
    // The object and its two arrays make three levels, exactly the limit.
    EXPECT_EQ(parseJson(R"({"a":[[1]]})", limits)["a"][0][0], 1);
    // Brackets inside strings, escaped quotes included, are not nesting.
    EXPECT_EQ(parseJson(R"({"a":"[[[[\"{{{{"})", limits)["a"], "[[[[\"{{{{");
    EXPECT_EQ(parseJson(nested(3), limits), nlohmann::json::parse(nested(3)));
}

TEST(BoundedJsonTests, RefusesTextOutsideItsLimitsOrNotJsonWithItsOwnError)
{
    const JsonLimits limits{.maximumBytes = 300000, .maximumDepth = 64};
    // The 100000-deep text has 200006 bytes, below the 300000 allowed, so it is the depth limit
    // that must refuse it.
    const std::vector<std::pair<std::string, const char*>> cases{
        {nested(65), "one level too deep"},
        {"{\"a\":" + nested(100000) + "}", "a 200 KB settings file of nested lists"},
        {std::string(300001, ' '), "longer than the limit"},
        {R"({"a":1)", "cut short"},
        {R"({"a":1} x)", "text after the value"},
        {"", "empty"},
    };
    for (const auto& [text, reason] : cases) {
        EXPECT_THROW(parseJson(text, limits), JsonError) << reason;
    }
}

TEST(BoundedJsonTests, ChecksAFilesSizeBeforeReadingIt)
{
    TemporaryDirectory folder("bounded-json");
    // The file has 5002 bytes, between the two limits used below. The unnamed stream closes at the
    // end of this statement, so the content is written out before it is read.
    std::ofstream(folder / "big.json") << "[" << std::string(5000, ' ') << "]";
    EXPECT_THROW(readJsonFile(folder / "big.json", JsonLimits{.maximumBytes = 4096}), JsonError);
    EXPECT_EQ(readJsonFile(folder / "big.json", JsonLimits{.maximumBytes = 8192}), nlohmann::json::array());
    EXPECT_THROW(readJsonFile(folder / "missing.json", JsonLimits{.maximumBytes = 8192}), JsonError);
}

} // namespace
} // namespace platform
