/*
 * Feeds fixed strings to the service's static functions and compares what comes back, so no
 * request is sent. The first test drives the complete path from a raw model reply to a clean-up
 * result, and also reads the log to learn which branch was taken. The later tests take single
 * steps apart: fence removal, escape decoding, character mapping, language detection, prompt
 * rules, warning signs and usage labels. They are mostly tables whose loop prints the failing
 * row's reason or value. No state passes between tests, so their order does not matter.
 */
#include "TarnwellCore/Sync/CascadeLLMService.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/Text.hpp"
#include "TarnwellCore/Sync/ChatProviderTable.hpp"

namespace tarnwell {
namespace {

using Service = CascadeLLMService;
// Handed to the parser as the original text and expected back whenever a reply is rejected. No
// sample reply contains these words, so seeing them in a result means the fallback was taken.
constexpr std::string_view input = "the spoken input";

// Many branches return the same fallback value, so the result alone cannot tell an empty reply
// from a failed decoding. The log fragment separates them, which makes the wording of those log
// lines part of what is tested.
struct ParseCase {
    std::string reason;
    std::string content;
    NormalizationResult expected;
    std::string logFragment; // the branch's log line
};

// A fallback drops the reply as a whole: when normalized is blank, formatted stays absent even if
// the reply carried text for it.
NormalizationResult fallback()
{
    return NormalizationResult{.normalized = std::string(input), .formatted = std::nullopt};
}

NormalizationResult plain(std::string text)
{
    return NormalizationResult{.normalized = std::move(text), .formatted = std::nullopt};
}

NormalizationResult both(std::string normalized, std::string formatted)
{
    return NormalizationResult{.normalized = std::move(normalized), .formatted = std::move(formatted)};
}

// Malformed replies divide by shape. An object that has the normalized key but is cut off,
// followed by other text or of the wrong type ends as a parse failure. Valid JSON without that
// key, or an array, number or quoted string, is reported as a non-object response. Text that
// starts with a brace but is not JSON is stopped by the guard in the plain-text branch, so braces
// never reach the user as dictated text.
TEST(CascadeReplyParsing, EveryBranchOfTheCleanUpAnswer)
{
    // The logged counts are taken after trimming: "Hello there." is 12 characters, the line break
    // 1 and "Second line." 12, giving 25. In the flattening row the JSON decoder first yields real
    // breaks plus a literal backslash-n and backslash-r. CR LF becomes one space, the spaces
    // around the literal backslash-n shrink to one, and the literal backslash-r becomes the space
    // before the tab, which itself survives. The formatted field goes the other way: its left-over
    // escapes become real breaks, tabs and quotes.
    const std::vector<ParseCase> cases{
        {"white space only falls back", " \n\t\r\n ", fallback(), "empty content"},
        {"plain text is kept with its line breaks", "  Hello there.\nSecond line.\n",
         plain("Hello there.\nSecond line."), "plain-text path (normalized=25 chars)"},
        {"plain text gets typographic characters mapped", "well\u2011known\u00A0fact", plain("well-known fact"),
         "plain-text path"},
        {"two-field object gives both fields", R"({"normalized":"Hi there.","formatted":"Hi\nthere."})",
         both("Hi there.", "Hi\nthere."), "two-field JSON parsed OK (normalized=9 chars, formatted=9 chars)"},
        {"fenced JSON with a language tag is read", "```json\n{\"normalized\":\"A.\",\"formatted\":\"B.\"}\n```",
         both("A.", "B."), "two-field JSON parsed OK"},
        {"a preamble before the object is dropped", "Sure! Here it is: {\"normalized\":\"Done.\"}", plain("Done."),
         "two-field JSON parsed OK"},
        {"normalized is flattened: real and escaped breaks, runs of spaces",
         "{\"normalized\":\"one\\r\\ntwo\\nthree  \\\\n four\\\\r\\tfive\"}", plain("one two three four \tfive"),
         "two-field JSON parsed OK"},
        {"formatted null is absent", R"({"normalized":"x y","formatted":null})", plain("x y"), "formatted=0 chars"},
        {"formatted empty is absent", R"({"normalized":"x y","formatted":""})", plain("x y"),
         "two-field JSON parsed OK"},
        {"formatted of spaces only is absent", R"({"normalized":"x y","formatted":"  \n "})", plain("x y"),
         "two-field JSON parsed OK"},
        {"formatted gets its left-over escapes undone and is trimmed",
         R"({"normalized":"a","formatted":"  line\\none\\t\\\"q\\\" \u2010x  "})", both("a", "line\none\t\"q\" -x"),
         "two-field JSON parsed OK"},
        {"an empty normalized falls back", R"({"normalized":"   ","formatted":"kept?"})", fallback(),
         "decoded but normalized is empty"},
        {"a normalized that is itself the JSON answer falls back", R"({"normalized":"{\"normalized\":\"x\"}"})",
         fallback(), "normalized field itself is raw JSON"},
        {"normalized of the wrong type falls back", R"({"normalized":42})", fallback(), "JSON parse failed"},
        {"text after the object fails the decoding", R"({"normalized":"a"} trailing)", fallback(), "JSON parse failed"},
        {"a truncated object falls back", R"({"normalized":"half)", fallback(), "JSON parse failed"},
        {"an object without the key falls back", R"({"text":"hello"})", fallback(), "non-object JSON response"},
        {"an array falls back", R"(["normalized", 1])", fallback(), "non-object JSON response"},
        {"a bare number falls back", "42", fallback(), "non-object JSON response"},
        {"a quoted string falls back", "\"just text\"", fallback(), "non-object JSON response"},
        {"brace-led text that is not JSON falls back", "{not json at all", fallback(),
         "safety guard \u2014 plain-text branch got {-prefixed content"},
    };
    for (const auto& c : cases) {
        // Created anew for each row, so a line logged for an earlier row cannot satisfy this one.
        platform::LogCapture log;
        EXPECT_EQ(Service::parseNormalizationContent(c.content, input), c.expected) << c.reason;
        // A substring match, so a row may name just the stable part of a message or include its
        // counts. The last message is printed on failure, and the empty check keeps back() from
        // being called on an empty list.
        EXPECT_TRUE(log.contains(c.logFragment))
            << c.reason << "\nlogged: " << (log.messages().empty() ? "" : log.messages().back());
    }
}

// A fence needs both an opening and a closing run of backticks with something between them. The
// first line is dropped as a language tag when it consists of letters alone, in Latin or Cyrillic,
// so a one-word first line of real text is lost too. A space, digit or plus sign keeps the line,
// and so does the carriage return of a CR LF ending. What remains is trimmed at both ends.
TEST(CascadeReplyParsing, CodeFences)
{
    struct Case {
        std::string reason;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"no fence stays", "plain", "plain"},
        {"six backticks are not a fence", "``````", "``````"},
        {"a one-line fence loses its backticks", "```  inner  ```", "inner"},
        {"a letters-only first line is a language tag", "```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"a one-word first line counts as a tag too", "```Hello\nworld text\n```", "world text"},
        {"a tag of another script is a tag", "```\u0442\u0435\u043A\u0441\u0442\nbody\n```", "body"},
        {"two words are not a tag", "```Hello there\nworld\n```", "Hello there\nworld"},
        {"digits are not a tag", "```c++11\ncode\n```", "c++11\ncode"},
        {"CR LF keeps the tag line", "```json\r\n{\"a\":1}\r\n```", "json\r\n{\"a\":1}"},
        {"opening only is no fence", "```json\n{}", "```json\n{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Service::stripCodeFence(c.text), c.expected) << c.reason;
    }
}

TEST(CascadeReplyParsing, EscapesAndTypography)
{
    struct Case {
        std::string reason;
        std::string text;
        std::string expected;
    };
    // Reading goes from the left in pairs. Three backslashes and an n give one backslash from the
    // first two, then a line break from the third with the n. An escape outside the five known
    // ones passes through with its backslash, so a Unicode escape stays six plain characters.
    const std::vector<Case> escapes{
        {"the five escapes", R"(a\nb\rc\td\"e\\f)", "a\nb\rc\td\"e\\f"},
        {"an unknown escape keeps its backslash", R"(\u0041 \/)", R"(\u0041 \/)"},
        {"a backslash before an escape is kept and the escape read", "\\\\\\n", "\\\n"},
        {"an odd backslash before n: kept, then n read plainly", "\\x\\n", "\\x\n"},
        {"a trailing backslash is copied", "end\\", "end\\"},
    };
    for (const auto& c : escapes) {
        EXPECT_EQ(Service::unescapeJSONStringLiterals(c.text), c.expected) << c.reason;
    }
    // Hyphens and spaces that look ordinary are mapped to their ASCII forms, while real dashes are
    // punctuation the text needs and must survive.
    const std::vector<Case> typography{
        {"hyphen and non-breaking hyphen", "a\u2010b\u2011c", "a-b-c"},
        {"no-break and narrow no-break spaces", "a\u00A0b\u202Fc", "a b c"},
        {"en dash and em dash stay", "a\u2013b\u2014c", "a\u2013b\u2014c"},
    };
    for (const auto& c : typography) {
        EXPECT_EQ(Service::sanitizeModelUnicode(c.text), c.expected) << c.reason;
    }
}

// Two conditions must hold: at least five counted letters, and one script holding more than 70 %
// of them. Seven Cyrillic against three Latin is exactly 70 % and gives no language; eight Latin
// against three Cyrillic is about 73 % and gives English. Accented Latin, Greek and digits do not
// enter the total, so four accented letters beside "abcd" still leave four. Ё and ё need their own
// row because they lie outside the contiguous А to я range in Unicode.
TEST(CascadeReplyParsing, DominantLanguage)
{
    struct Case {
        std::string reason;
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"four letters are too few", "abcd", std::nullopt},
        {"five ASCII letters are English", "abcde", "en"},
        {"five Cyrillic letters are Russian", "\u043F\u0440\u0438\u0432\u0435", "ru"},
        {"Ё and ё count as Cyrillic", "\u0401\u0451\u0401\u0451\u0401", "ru"},
        {"six Cyrillic against five Latin is no language", "\u0430\u0431\u0432\u0433\u0434\u0435 abcde", std::nullopt},
        {"exactly 70 % is not above", "\u0430\u0431\u0432\u0433\u0434\u0435\u0436 abc", std::nullopt},
        {"above 70 % Latin", "abcdefgh \u0430\u0431\u0432", "en"},
        {"accented letters and digits are not counted", "\u00E9\u00E8\u00EA\u00EB 12345 abcd", std::nullopt},
        {"other scripts are not counted", "\u03B1\u03B2\u03B3\u03B4\u03B5\u03B6", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Service::detectDominantLanguage(c.text), c.expected) << c.reason;
    }
}

TEST(CascadeReplyParsing, LanguageRulesAreAppendedByteForByte)
{
    const auto english = Service::appendLanguageConstraint("P", "en");
    const auto russian = Service::appendLanguageConstraint("P", "ru");
    EXPECT_EQ(
        english,
        "P\n\n### CRITICAL LANGUAGE RULE (non-negotiable):\nThe input below is in ENGLISH. Your output MUST be in "
        "ENGLISH. Do NOT translate to Russian or any other language under any circumstances. If you translate, "
        "your output will be discarded.");
    EXPECT_EQ(
        russian,
        "P\n\n### CRITICAL LANGUAGE RULE (non-negotiable):\nThe input below is in RUSSIAN. Your output MUST be in "
        "RUSSIAN. Do NOT translate to English or any other language under any circumstances. If you translate, "
        "your output will be discarded.");
    // Subtracting 1 removes the one-letter prompt, leaving the length of the rule. Both rules have
    // the same length because the language names that are swapped have seven letters each.
    EXPECT_EQ(platform::Text::graphemeCount(english) - 1, 233u);
    EXPECT_EQ(platform::Text::graphemeCount(russian) - 1, 233u);
    // With no detected language, or a code other than the two with a rule, the prompt comes back
    // unchanged.
    EXPECT_EQ(Service::appendLanguageConstraint("P", std::nullopt), "P");
    EXPECT_EQ(Service::appendLanguageConstraint("P", "de"), "P");
}

TEST(CascadeReplyParsing, HallucinationLettersAndResponseFormatRefusals)
{
    // Eight Polish letters in lower and upper case. Each is placed after plain ASCII, so the
    // search has to look past the start of the text.
    for (const char* letter : {"\u0105", "\u0104", "\u0107", "\u0106", "\u0119", "\u0118", "\u0142", "\u0141", "\u0144",
                               "\u0143", "\u015B", "\u015A", "\u017A", "\u0179", "\u017C", "\u017B"}) {
        EXPECT_TRUE(Service::containsHallucinationSignal(std::string("ab") + letter)) << letter;
    }
    EXPECT_FALSE(Service::containsHallucinationSignal("g\u00F3ra G\u00D3RA")) << "ó is not a signal";
    // Matching is on the single precomposed character. The decomposed spelling looks the same on
    // screen but is not matched, so text is not normalized first.
    EXPECT_FALSE(Service::containsHallucinationSignal("z\u0307")) << "a combining dot is not the letter ż";

    // The match ignores case and accepts an underscore or a space between the words, but not a
    // hyphen.
    EXPECT_TRUE(Service::mentionsResponseFormatParam("unknown field RESPONSE_FORMAT"));
    EXPECT_TRUE(Service::mentionsResponseFormatParam("Response Format is not supported"));
    EXPECT_FALSE(Service::mentionsResponseFormatParam("response-format"));
    EXPECT_FALSE(Service::mentionsResponseFormatParam("bad request"));
}

// The row name is matched exactly, case included, so "groq-free" counts as unknown. The model
// passes through unchanged even for an unknown row. An empty third label therefore does not mark a
// row as unknown, since DeepSeek has one too.
TEST(CascadeReplyParsing, UsageLabelsByRowName)
{
    struct Case {
        std::string name;
        Service::TrackingTuple expected;
    };
    const std::vector<Case> cases{
        {"Groq-Free", {"groq", "m", "free"}}, {"Gemini-FlashLite", {"gemini", "m", "live"}},
        {"Groq-Paid", {"groq", "m", "paid"}}, {"DeepSeek", {"deepseek", "m", ""}},
        {"groq-free", {"unknown", "m", ""}},  {"Other", {"unknown", "m", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Service::trackingTuple(ChatProvider{.name = c.name, .model = "m"}), c.expected) << c.name;
    }
}

} // namespace
} // namespace tarnwell
