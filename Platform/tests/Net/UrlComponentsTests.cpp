/*
 * Covers both directions of URL handling: `Url::parse` takes text apart and gives an empty result
 * for what it does not accept, while `UrlComponents` joins and escapes parts and throws
 * `std::invalid_argument` when they cannot form the intended URL. Expected URLs are written out in
 * full, so that any change in escaping or order shows. The tests share no state, and the
 * table-driven ones print the reason of a failing row.
 */
#include "Platform/Net/UrlComponents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Net/Url.hpp"

namespace platform {
namespace {

TEST(UrlTests, ParsesComponentsOfAnAbsoluteUrl)
{
    const auto url = Url::parse("https://api.example.com:8443/base/path?x=1#frag");
    // The result is dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "api.example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/base/path");
    EXPECT_EQ(url->query(), "x=1");
    EXPECT_EQ(url->fragment(), "frag");
}

TEST(UrlTests, OriginWithoutPortOrPath)
{
    const auto url = Url::parse("https://api.example.com");
    ASSERT_TRUE(url);
    // An absent port stays absent and is not replaced by the scheme's default, whereas an absent
    // path reads as "/". `UrlComponents` differs: without a path its text ends after the host.
    EXPECT_EQ(url->port(), std::nullopt);
    EXPECT_EQ(url->path(), "/");
    EXPECT_EQ(url->query(), std::nullopt);
}

TEST(UrlTests, RejectsTextThatIsNotAnAbsoluteUrl)
{
    using namespace std::string_view_literals;
    // Texts are string views because two of them contain a NUL: the `sv` suffix keeps the full
    // length, while a plain literal would end at the NUL and leave an acceptable URL. DEL is
    // written in octal, which takes at most three digits; a hexadecimal escape would also swallow
    // the "e" that follows.
    const struct {
        std::string_view text;
        const char* reason;
    } cases[] = {
        {"", "empty"},
        {"not a url", "no scheme"},
        {"/relative/path", "relative"},
        {"http://", "no host"},
        {"https://exa mple.com", "a space in the host"},
        {"https://%00example.com/x", "NUL in the decoded host"},
        {"https://%0Aexample.com/x", "a line feed in the decoded host"},
        {"https://%20example.com/x", "a space in the decoded host"},
        {"https://%7Fexample.com/x", "DEL in the decoded host"},
        {"https://\177example.com/x", "DEL in the host as it stands"},
        {"https://exa%1Fmple.com/x", "a C0 control inside the decoded host"},
        {"https://%C2%85example.com/x", "a C1 control (NEL) in the decoded host"},
        {"https://good.example.com\0.evil.example/x"sv, "a NUL in the text: what comes before it is no URL of its own"},
        {"https://good.example.com/x\0"sv, "a NUL at the end"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Url::parse(c.text)) << c.reason;
    }
}

// The brackets only separate the address's colons from the one before the port, so they are not
// part of the host.
TEST(UrlTests, IPv6HostComesWithoutBrackets)
{
    const auto url = Url::parse("http://[::1]:8080/x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "::1");
    EXPECT_EQ(url->port(), 8080);
}

TEST(UrlTests, AppendingPathComponentAddsOneSlash)
{
    // Slashes inside the appended text stay separators, so "v1/x" adds two segments. A base that
    // already ends in a slash gets no second one: "/api/" and "a b" give "/api/a%20b".
    EXPECT_EQ(Url::parse("https://h.example")->appendingPathComponent("v1/proxy/gemini").string(),
              "https://h.example/v1/proxy/gemini");
    EXPECT_EQ(Url::parse("https://h.example/api")->appendingPathComponent("v1/x").string(),
              "https://h.example/api/v1/x");
    EXPECT_EQ(Url::parse("https://h.example/api/")->appendingPathComponent("a b").string(),
              "https://h.example/api/a%20b");
}

TEST(UrlComponentsTests, EncodesPathAndOrderedQueryItems)
{
    // The items are deliberately unsorted, since their order has to survive. A value without
    // content keeps its equals sign ("empty="), and an item with no value at all is the bare name
    // ("flag"). "&", "=" and "+" are escaped inside values, where they would otherwise split the
    // item or be read as a space; "é" becomes its two UTF-8 bytes.
    const UrlComponents components{
        .scheme = "https",
        .host = "h.example",
        .port = 444,
        .path = "/v1/weekly/2025-03-03 x/é",
        .queryItems = {{"z", "last"}, {"a", "b&c=d+e f"}, {"flag", std::nullopt}, {"empty", ""}},
    };
    EXPECT_EQ(components.string(),
              "https://h.example:444/v1/weekly/2025-03-03%20x/%C3%A9?z=last&a=b%26c%3Dd%2Be%20f&flag&empty=");
    // Going through `Url` must not escape a second time, which would turn "%20" into "%2520".
    EXPECT_EQ(components.url().string(), components.string());
}

TEST(UrlComponentsTests, NoQueryItemsMeansNoQuestionMark)
{
    const UrlComponents components{.scheme = "http", .host = "127.0.0.1", .port = std::nullopt, .path = "/v1/health"};
    EXPECT_EQ(components.string(), "http://127.0.0.1/v1/health");
}

TEST(UrlComponentsTests, PathKeepsSubDelimitersAndEncodesQuestionMarkAndHash)
{
    // "?" and "#" would end the path and a bare "%" would start an escape, so these three are
    // encoded. Slashes stay, because the input is a whole path.
    EXPECT_EQ(UrlComponents::percentEncodedPath("/a:b@c/d;e=f/g?h#i%j"), "/a:b@c/d;e=f/g%3Fh%23i%25j");
}

TEST(UrlComponentsTests, ASegmentCannotAddressAnotherPath)
{
    // Unlike a whole path, a segment has its slashes encoded too. Dots are escaped only when they
    // are the entire segment: in "..%2F..%2Fregister" they can stay, as without real slashes it is
    // no parent step.
    const struct {
        const char* segment;
        const char* encoded;
        const char* reason;
    } cases[] = {
        {"../../register", "..%2F..%2Fregister", "slashes stay inside the segment"},
        {"..", "%2E%2E", "a parent step alone would be removed by the client or the server"},
        {".", "%2E", "so would the current step"},
        {"...", "...", "three dots are a plain name"},
        {"a?b#c%d e", "a%3Fb%23c%25d%20e", "query, fragment and escape marks are encoded like in a path"},
        {"v1.2:x@y", "v1.2:x@y", "what a path allows stays readable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlComponents::percentEncodedPathSegment(c.segment), c.encoded) << c.reason;
    }
    // `encodedPath` takes text that is already escaped, so the "%2F" made here reaches the result
    // unchanged.
    const UrlComponents components{
        .scheme = "https", .host = "h", .encodedPath = "/a/" + UrlComponents::percentEncodedPathSegment("b/c")};
    EXPECT_EQ(components.string(), "https://h/a/b%2Fc") << "an encoded path is sent as it is";
}

TEST(UrlComponentsTests, MissingSchemeOrHostIsRejected)
{
    // The check happens in `string()`, not when the aggregate is filled. The extra parentheses
    // keep the macro from splitting its argument at the commas inside the braces.
    EXPECT_THROW((UrlComponents{.scheme = "", .host = "h"}.string()), std::invalid_argument);
    EXPECT_THROW((UrlComponents{.scheme = "https", .host = ""}.string()), std::invalid_argument);
}

TEST(UrlComponentsTests, NeitherPathNorHostCanNameAnotherHost)
{
    struct Case {
        std::string host;
        std::string path;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"api.example.com", "@evil.example/v1/sync", "the host would become credentials for evil.example"},
        {"api.example.com", ".evil.example/v1", "the path would extend the host name"},
        {"api.example.com", ":8080/v1", "the path would set a port"},
        {"evil.example/x?", "/v1", "the host would end early"},
        {"user@evil.example", "/v1", "the host would carry credentials"},
    };
    for (const auto& [host, path, reason] : cases) {
        EXPECT_THROW((UrlComponents{.scheme = "https", .host = host, .path = path}.string()), std::invalid_argument)
            << reason;
    }
    // An empty path is still accepted and adds nothing after the host.
    EXPECT_EQ((UrlComponents{.scheme = "https", .host = "api.example.com"}.string()), "https://api.example.com");
}

} // namespace
} // namespace platform
