/*
 * Fixes what is exchanged with the chat providers: the table of provider rows, the request body
 * built for a row, the decoding of a reply, and the errors that report a failure. Everything runs
 * on strings in memory. Request bodies are parsed back into JSON before comparison, so key order
 * and spacing do not matter, while a missing or additional key does.
 */
#include "TarnwellCore/Sync/ChatWireFormat.hpp"

#include <gtest/gtest.h>

#include "TarnwellCore/Sync/CascadeLLMError.hpp"
#include "TarnwellCore/Sync/ChatProviderTable.hpp"
#include "TarnwellCore/Sync/ChatResponse.hpp"

namespace tarnwell {
namespace {

using Json = nlohmann::json;

TEST(ChatProviderTable, RowsInCascadeOrder)
{
    // Test hosts replace just the base address, which shows that each row adds its own path to it.
    const CloudHosts hosts{.groq = "https://groq.test", .gemini = "https://gemini.test", .deepSeek = "https://ds.test"};
    const auto reasoning = nlohmann::ordered_json{{"reasoning_effort", "low"}, {"include_reasoning", false}};
    const std::vector<ChatProvider> expected{
        {"Groq-Free", "https://groq.test/openai/v1/chat/completions", "openai/gpt-oss-120b", "groq_api_key",
         "GROQ_API_KEY", true, reasoning},
        {"Gemini-FlashLite", "https://gemini.test/v1beta/openai/chat/completions", "gemini-2.5-flash-lite",
         "gemini_api_key_paid", "GEMINI_API_KEY_PAID", true, nlohmann::ordered_json::object()},
        {"Groq-Paid", "https://groq.test/openai/v1/chat/completions", "openai/gpt-oss-120b", "groq_api_key_paid",
         "GROQ_API_KEY_PAID", true, reasoning},
        {"DeepSeek", "https://ds.test/chat/completions", "deepseek-v4-flash", "deepseek_api_key", "DEEPSEEK_API_KEY",
         false, nlohmann::ordered_json::object()},
    };
    // Comparing whole vectors checks the order as well as the fields, and the order is the one in
    // which the cascade tries its rows. The next check uses default hosts to confirm the real base
    // address.
    EXPECT_EQ(ChatProviderTable::providers(hosts), expected);
    EXPECT_EQ(ChatProviderTable::providers(CloudHosts{}).front().url,
              "https://api.groq.com/openai/v1/chat/completions");

    EXPECT_EQ(ChatProviderTable::proxyPath("Gemini-FlashLite"), "v1/proxy/gemini");
    EXPECT_EQ(ChatProviderTable::proxyPath("Groq-Paid"), "v1/proxy/groq-llm");
    // Names are compared with case, so "groq-paid" has no proxy path although "Groq-Paid" does.
    for (const char* unproxied : {"Groq-Free", "DeepSeek", "groq-paid"}) {
        EXPECT_EQ(ChatProviderTable::proxyPath(unproxied), std::nullopt) << unproxied;
    }
}

TEST(ChatWireFormat, BodyFieldByField)
{
    const auto extras = nlohmann::ordered_json{{"reasoning_effort", "low"}, {"include_reasoning", false}};
    const auto body = Json::parse(ChatWireFormat::requestBody("m-1", "sys \"q\"", "user\ntext", false, extras));
    // The whole object is compared, so a response_format key sent while the flag is false would
    // fail here. Inside the raw string the backslash sequences are JSON escapes, which decode to
    // the same quote and line break that were passed in.
    EXPECT_EQ(body, Json::parse(R"({
        "model": "m-1",
        "messages": [{"role": "system", "content": "sys \"q\""}, {"role": "user", "content": "user\ntext"}],
        "max_tokens": 2048,
        "temperature": 0.3,
        "reasoning_effort": "low",
        "include_reasoning": false
    })"));
    // Needed on its own because the JSON library treats 2048 and 2048.0 as equal, so the
    // comparison above would accept a floating-point limit.
    EXPECT_TRUE(body["max_tokens"].is_number_integer());
}

TEST(ChatWireFormat, ResponseFormatExactlyAndExtrasWinLast)
{
    // The keys collide with the fixed fields on purpose: 1 must replace 0.3 and 5 must replace
    // 2048. The name is legal because override is a keyword only in certain declarations.
    const auto override = nlohmann::ordered_json{{"temperature", 1}, {"max_tokens", 5}};
    const auto body = Json::parse(ChatWireFormat::requestBody("m", "s", "u", true, override));
    // The schema demands both fields and forbids others, yet the reply parser also accepts an
    // object with normalized alone, as providers may answer without obeying the schema.
    EXPECT_EQ(body["response_format"], Json::parse(R"({
        "type": "json_schema",
        "json_schema": {
            "name": "normalization_result",
            "strict": true,
            "schema": {
                "type": "object",
                "properties": {"normalized": {"type": "string"}, "formatted": {"type": "string"}},
                "required": ["normalized", "formatted"],
                "additionalProperties": false
            }
        }
    })"));
    EXPECT_EQ(body["temperature"], 1) << "extras are merged after the fixed fields";
    EXPECT_EQ(body["max_tokens"], 5);
}

TEST(ChatWireFormat, TextThatIsNotUtf8FailsBeforeSending)
{
    // The byte FF cannot occur in UTF-8, so the JSON library throws while writing the body. The
    // space after it also ends the hex escape, which would otherwise swallow a following hex
    // digit.
    EXPECT_THROW((void)ChatWireFormat::requestBody("m", "s", "bad \xFF byte", false, {}), nlohmann::json::exception);
}

TEST(ChatResponseDecoding, FieldsAndFailures)
{
    // Keys the decoder does not use, such as id, reasoning and total, are ignored. Choices keep
    // their order, and content keeps its outer spaces, leaving trimming to the reply parser.
    const auto reply = ChatResponse::decode(
        R"({"id":"x","choices":[{"message":{"content":" hi ","reasoning":"r"},"finish_reason":"stop"},
            {"message":{"content":"second"}}],"usage":{"prompt_tokens":12,"completion_tokens":3,"total":15}})");
    EXPECT_EQ(reply.choiceContents, (std::vector<std::string>{" hi ", "second"}));
    ASSERT_TRUE(reply.usage);
    EXPECT_EQ(reply.usage->promptTokens, 12);
    EXPECT_EQ(reply.usage->completionTokens, 3);

    // An empty usage object is present with absent counts, while a missing one leaves usage itself
    // absent. An empty choices array is valid too.
    const auto bare = ChatResponse::decode(R"({"choices":[],"usage":{}})");
    EXPECT_TRUE(bare.choiceContents.empty());
    EXPECT_EQ(bare.usage->promptTokens, std::nullopt);
    EXPECT_FALSE(ChatResponse::decode(R"({"choices":[]})").usage);

    struct Case {
        std::string reason;
        std::string body;
    };
    // Decoding is all or nothing: one broken choice discards the good one before it. Syntax
    // errors, missing keys and wrong types share the library's base exception, so a caller can
    // catch them in one place.
    const std::vector<Case> failures{
        {"no choices", R"({"usage":{}})"},
        {"choices not an array", R"({"choices":{}})"},
        {"a choice without message", R"({"choices":[{"text":"x"}]})"},
        {"a message without content", R"({"choices":[{"message":{"role":"assistant"}}]})"},
        {"null content", R"({"choices":[{"message":{"content":null}}]})"},
        {"a later choice broken", R"({"choices":[{"message":{"content":"a"}},{"message":{}}]})"},
        {"token count of the wrong type", R"({"choices":[],"usage":{"prompt_tokens":"12"}})"},
        {"truncated body", R"({"choices":[{"message":{"content":"a)"},
        {"not JSON", "<html>Bad Gateway</html>"},
        {"empty body", ""},
    };
    for (const auto& c : failures) {
        EXPECT_THROW((void)ChatResponse::decode(c.body), nlohmann::json::exception) << c.reason;
    }
}

TEST(CascadeLLMErrorTexts, DescriptionsAndRetryability)
{
    struct Case {
        CascadeLLMError error;
        std::string description;
        bool retryable;
    };
    // Retryability follows the kind of error, not its text. Rate limits, server errors and a
    // refused response_format are retryable; API errors, empty replies and the final failure of
    // the cascade are not.
    const std::vector<Case> cases{
        {CascadeLLMError::rateLimited("v1/proxy/groq-llm"), "Rate limited by v1/proxy/groq-llm", true},
        {CascadeLLMError::serverError("Groq-Free", "down"), "Groq-Free server error: down", true},
        {CascadeLLMError::apiError("Groq-Free HTTP 401: no"), "LLM API error: Groq-Free HTTP 401: no", false},
        {CascadeLLMError::emptyResponse("DeepSeek"), "DeepSeek returned empty response", false},
        {CascadeLLMError::responseFormatUnsupported("Groq-Free", "b"),
         "Groq-Free rejected response_format (E-1573, skipping): b", true},
        {CascadeLLMError::allProvidersFailed(), "All LLM providers failed", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.isRetryable(), c.retryable) << c.description;
    }
}

} // namespace
} // namespace tarnwell
