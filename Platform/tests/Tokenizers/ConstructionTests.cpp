// Building tokenizers from configuration and data, with small generated vocabularies.
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Tokenizers/AutoTokenizer.hpp"
#include "Platform/Tokenizers/ByteLevelMapping.hpp"
#include "Platform/Tokenizers/PostProcessor.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>

namespace {

using nlohmann::json;
using platform::TokenizerError;

// A vocabulary of the 256 byte symbols (ids 0-255) plus `extra` tokens from id 256 on.
json byteLevelData(const std::vector<std::string>& extra, const json& merges, const json& addedTokens = json::array())
{
    json vocab = json::object();
    for (unsigned byte = 0; byte < 256; ++byte) {
        // The key is the printable symbol that the byte-level mapping gives the byte, and the id
        // is the byte's value, so tests can write 98 for "b".
        vocab[platform::ByteLevelMapping::shared().text(static_cast<std::uint8_t>(byte))] = byte;
    }
    int id = 256;
    for (const auto& token : extra) {
        // Ids follow the order of the list: with {"bc", "ab"}, "bc" gets 256 and "ab" gets 257.
        // Reordering a test's list changes the ids it must expect.
        vocab[token] = id++;
    }
    return {
        {"normalizer", nullptr},
        {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
        {"post_processor", nullptr},
        {"decoder", {{"type", "ByteLevel"}}},
        {"added_tokens", addedTokens},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
    };
}

const json whisperConfig{{"tokenizer_class", "WhisperTokenizer"}};

// Returns the case of the TokenizerError that building throws; another exception type passes
// through and fails the test. When nothing is thrown, the failure is recorded here and the
// returned invalidText is just a filler.
TokenizerError::Case failureOf(const json& config, const json& data, bool strict = true)
{
    try {
        platform::AutoTokenizer::from(config, data, strict);
    } catch (const TokenizerError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "expected a TokenizerError";
    return TokenizerError::Case::invalidText;
}

// A merge's rank is its place in the list: "b c" 0, "a a" 1, "a b" 2, "aa b" 3. In "abc" the pair
// b c wins over a b, giving a, bc; no merge joins those two, so the token "abc" is not reached. In
// "aaab" the leftmost a a merges first, leaving aa, a, b. Then a b (2) beats aa b (3) and the
// result is aa, ab.
TEST(TokenizerConstruction, MergesLowestRankFirstThenLeftmost)
{
    // Generated ids: each byte is its own value, so 'a' is 97.
    const auto data = byteLevelData({"bc", "ab", "aa", "abc", "aab"}, {"b c", "a a", "a b", "aa b"});
    const auto tokenizer = platform::AutoTokenizer::from(whisperConfig, data, true);
    const int a = 'a', bc = 256, ab = 257, aa = 258, aab = 260;
    EXPECT_EQ(tokenizer->encode("abc", false), (std::vector<int>{a, bc}));
    EXPECT_EQ(tokenizer->encode("ab", false), (std::vector<int>{ab}));
    EXPECT_EQ(tokenizer->encode("aaa", false), (std::vector<int>{aa, a}));
    EXPECT_EQ(tokenizer->encode("aab", false), (std::vector<int>{aab}));
    EXPECT_EQ(tokenizer->encode("aaab", false), (std::vector<int>{aa, ab}));
    EXPECT_EQ(tokenizer->decode({aa, ab, bc}), "aaabbc");
}

TEST(TokenizerConstruction, AcceptsMergesWrittenAsPairs)
{
    // Both arrays are spelled out because the JSON library would read a braced list of pairs that
    // start with a string as an object, here {"a": "b"}.
    const auto data = byteLevelData({"ab"}, json::array({json::array({"a", "b"})}));
    EXPECT_EQ(platform::AutoTokenizer::from(whisperConfig, data, true)->encode("ab", false), (std::vector<int>{256}));
}

TEST(TokenizerConstruction, MatchesTheLongestAddedTokenAndAppliesTheTemplate)
{
    // One added token is a prefix of the other, so the text "<|a|>x" could match either; the
    // longer one, 301, must win.
    auto data = byteLevelData({}, json::array(),
                              json::array({{{"id", 300}, {"content", "<|a|>"}}, {{"id", 301}, {"content", "<|a|>x"}}}));
    // The template puts the special token's id 300 in front of the encoded text, which stands for
    // sequence "A".
    data["post_processor"] = {
        {"type", "TemplateProcessing"},
        {"single", json::array({{{"SpecialToken", {{"id", "<|a|>"}}}}, {{"Sequence", {{"id", "A"}}}}})},
        {"special_tokens", {{"<|a|>", {{"id", "<|a|>"}, {"ids", {300}}}}}},
    };
    const auto tokenizer = platform::AutoTokenizer::from(whisperConfig, data, true);
    // Passing false leaves the template out: b is 98, "<|a|>x" is 301, c is 99, and the last
    // "<|a|>", with no x behind it, is 300.
    EXPECT_EQ(tokenizer->encode("b<|a|>xc<|a|>", false), (std::vector<int>{98, 301, 99, 300}));
    // The default applies the template, so 300 comes before the 98 of "b".
    EXPECT_EQ(tokenizer->encode("b"), (std::vector<int>{300, 98}));
    EXPECT_EQ(tokenizer->decode({98, 301, 300}), "b<|a|>x<|a|>");
}

// Post-processor sequences nested `depth` deep around a ByteLevel one, built without a parser (as a
// caller that parsed the file itself would hand them over).
json nestedPostProcessor(int depth)
{
    // Starts from the innermost node and wraps it once per level: depth 0 is the bare ByteLevel,
    // depth 2 is a sequence in a sequence around it.
    json node = {{"type", "ByteLevel"}};
    for (int level = 0; level < depth; ++level) {
        json sequence = {{"type", "Sequence"}, {"processors", json::array()}};
        // Moving hands over the tree built so far; copying it would repeat the whole nesting at
        // each level.
        sequence["processors"].push_back(std::move(node));
        node = std::move(sequence);
    }
    return node;
}

// The limit must hold in the tokenizer's own reading of the data, since no JSON parser sees these
// values first. The cases sit at the bound, one above it and far beyond it.
TEST(TokenizerConstruction, BoundsNestedSequencesWhereverTheDataWasParsed)
{
    const struct {
        int depth;
        bool accepted;
        const char* reason;
    } cases[] = {
        {2, true, "files nest a sequence or two"},
        {platform::PostProcessor::maximumNesting, true, "the bound itself is read"},
        {platform::PostProcessor::maximumNesting + 1, false, "one level more is refused"},
        {20000, false, "refused at the bound, long before the stack runs out"},
    };
    for (const auto& c : cases) {
        auto data = byteLevelData({}, json::array());
        data["post_processor"] = nestedPostProcessor(c.depth);
        if (c.accepted) {
            EXPECT_NO_THROW(platform::AutoTokenizer::from(whisperConfig, data, true)) << c.reason;
        } else {
            EXPECT_EQ(failureOf(whisperConfig, data), TokenizerError::Case::malformedTokenizerData) << c.reason;
        }
    }
}

// An unknown class is refused in strict mode and accepted otherwise. A config that names no class
// gets an error case of its own.
TEST(TokenizerConstruction, StrictModeNeedsAKnownTokenizerClass)
{
    const auto data = byteLevelData({}, json::array());
    EXPECT_EQ(failureOf({{"tokenizer_class", "LlamaTokenizer"}}, data), TokenizerError::Case::unsupportedTokenizer);
    EXPECT_NO_THROW(platform::AutoTokenizer::from({{"tokenizer_class", "LlamaTokenizer"}}, data, false));
    EXPECT_EQ(failureOf(json::object(), data), TokenizerError::Case::missingTokenizerClassInConfig);
    for (const auto* name : {"WhisperTokenizer", "WhisperTokenizerFast", "GPT2Tokenizer", "GPT2TokenizerFast"}) {
        EXPECT_NO_THROW(platform::AutoTokenizer::from({{"tokenizer_class", name}}, data, true)) << name;
    }
}

// Each value starts from valid data and breaks one thing. A component type that is not supported
// is told apart from data that contradicts itself.
TEST(TokenizerConstruction, RejectsMalformedOrUnsupportedData)
{
    using Case = TokenizerError::Case;
    auto withNormalizer = byteLevelData({}, json::array());
    withNormalizer["normalizer"] = {{"type", "NFC"}};
    auto withWordPiece = byteLevelData({}, json::array());
    withWordPiece["model"]["type"] = "WordPiece";
    auto withMetaspace = byteLevelData({}, json::array());
    withMetaspace["pre_tokenizer"] = {{"type", "Metaspace"}};
    auto withoutByte = byteLevelData({}, json::array());
    // "Ġ" is the byte-level symbol for the space byte, so one of the 256 byte symbols has no id.
    withoutByte["model"]["vocab"].erase("Ġ");
    auto badTemplate = byteLevelData({}, json::array());
    // The template refers to "<|x|>", but special_tokens is empty, so there is no id to insert.
    badTemplate["post_processor"] = {{"type", "TemplateProcessing"},
                                     {"single", json::array({{{"SpecialToken", {{"id", "<|x|>"}}}}})},
                                     {"special_tokens", json::object()}};

    EXPECT_EQ(failureOf(whisperConfig, withNormalizer), Case::unsupportedComponent);
    EXPECT_EQ(failureOf(whisperConfig, withWordPiece), Case::unsupportedComponent);
    EXPECT_EQ(failureOf(whisperConfig, withMetaspace), Case::unsupportedComponent);
    EXPECT_EQ(failureOf(whisperConfig, withoutByte), Case::malformedTokenizerData);
    // Both parts of the merge "a c" are known, but the vocabulary has no "ac" for the result.
    EXPECT_EQ(failureOf(whisperConfig, byteLevelData({"ab"}, {"a c"})), Case::malformedTokenizerData);
    // "ab" is a token but holds no space, so it does not name a pair to merge.
    EXPECT_EQ(failureOf(whisperConfig, byteLevelData({"ab"}, {"ab"})), Case::malformedTokenizerData);
    EXPECT_EQ(failureOf(whisperConfig, badTemplate), Case::malformedTokenizerData);
    EXPECT_EQ(failureOf(whisperConfig, json::array()), Case::malformedTokenizerData);
    // The added token has an id but no content.
    EXPECT_EQ(failureOf(whisperConfig, byteLevelData({}, json::array(), json::array({{{"id", 1}}}))),
              Case::malformedTokenizerData);
}

// Wrong types and ranges must come out as TokenizerError. An exception from the JSON library would
// not be caught below and would fail the test.
TEST(TokenizerConstruction, ValuesOfAnotherTypeOrRangeAreMalformedDataNotLibraryErrors)
{
    struct Case {
        std::function<void(json&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases{
        {[](json& data) { data["model"]["type"] = 5; }, "a model type that is no text"},
        {[](json& data) { data["decoder"]["type"] = json::array(); }, "a decoder type that is no text"},
        {[](json& data) { data["pre_tokenizer"]["add_prefix_space"] = "yes"; }, "a flag that is no Boolean"},
        {[](json& data) { data["model"]["vocab"]["far"] = 9'999'999; }, "an id far beyond the vocabulary"},
        {[](json& data) { data["model"]["vocab"]["negative"] = -1; }, "a negative id"},
        {[](json& data) {
             // 2 to the power of 40 does not fit a 32-bit int, so narrowing it unchecked would
             // yield a different id.
             data["added_tokens"] = {{{"id", 1LL << 40}, {"content", "<|x|>"}}};
         },
         "an added id beyond any int"},
    };
    for (const auto& [damage, reason] : cases) {
        // Built anew for each case, so one kind of damage cannot hide another.
        auto data = byteLevelData({}, json::array());
        damage(data);
        try {
            platform::AutoTokenizer::from(whisperConfig, data, true);
            ADD_FAILURE() << reason << ": accepted";
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.errorCase(), TokenizerError::Case::malformedTokenizerData) << reason;
        }
    }
}

class TokenizerFolder : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& contents) const
    {
        // The temporary stream closes at the end of the statement, so the contents are on disk
        // before a tokenizer is loaded.
        std::ofstream(folder_ / name) << contents;
    }

    // Must stay declared before folder_, which is initialised from it; members are initialised in
    // order of declaration.
    platform::TemporaryDirectory temporary_{"tokenizer"};
    std::filesystem::path folder_ = temporary_.path();
};

// Goes through three states of one folder: data without config, config without data, then both. A
// missing config is a TokenizerError, while missing data is a HubError.
TEST_F(TokenizerFolder, NeedsBothFiles)
{
    write("tokenizer.json", byteLevelData({}, json::array()).dump());
    try {
        platform::AutoTokenizer::fromFolder(folder_, true);
        FAIL() << "expected an error";
    } catch (const TokenizerError& error) {
        EXPECT_EQ(error.errorCase(), TokenizerError::Case::missingConfig);
    }

    std::filesystem::remove(folder_ / "tokenizer.json");
    write("tokenizer_config.json", whisperConfig.dump());
    EXPECT_THROW(platform::AutoTokenizer::fromFolder(folder_, true), platform::HubError);

    write("tokenizer.json", byteLevelData({}, json::array()).dump());
    // With no merges each letter stays a single byte: h is 104 and i is 105.
    EXPECT_EQ(platform::AutoTokenizer::fromFolder(folder_, true)->encode("hi", false), (std::vector<int>{104, 105}));
}

TEST_F(TokenizerFolder, ReportsFilesThatAreNotJson)
{
    write("tokenizer_config.json", whisperConfig.dump());
    // Cut off after the key, so the parser runs out of input where a value is due.
    write("tokenizer.json", "{\"model\": ");
    EXPECT_THROW(platform::AutoTokenizer::fromFolder(folder_, true), platform::HubError);
}

TEST_F(TokenizerFolder, RefusesDataNestedDeeperThanAnyTokenizer)
{
    // Post-processors nest as sequences; read recursively, this depth would overflow the stack.
    constexpr int depth = 100000;
    std::string nested;
    for (int level = 0; level < depth; ++level) {
        nested += R"({"type":"Sequence","processors":[)";
    }
    nested += R"({"type":"ByteLevel"})";
    // Each level opened an object and an array, so each is closed by "]}", array first.
    for (int level = 0; level < depth; ++level) {
        nested += "]}";
    }
    auto data = byteLevelData({}, json::array());
    // A placeholder is dumped in place of the nesting, because dumping a value this deep would
    // itself recurse once per level.
    data["post_processor"] = "NESTED";
    std::string text = data.dump();
    // Replaces 8 characters, the six letters and their two quotes, so that the nested text becomes
    // a JSON value and not a string.
    text.replace(text.find("\"NESTED\""), 8, nested);
    write("tokenizer_config.json", whisperConfig.dump());
    write("tokenizer.json", text);
    try {
        platform::AutoTokenizer::fromFolder(folder_, true);
        FAIL() << "expected an error";
    } catch (const platform::HubError& error) {
        // The error is about the JSON and not the tokenizer data: the depth is refused while the
        // file is read, before a post-processor is built.
        EXPECT_EQ(error.errorCase(), platform::HubError::Case::invalidJson);
    }
}

} // namespace
