// The Whisper view of the vocabulary, over the real multilingual tokenizer files and over
// small generated vocabularies.
#include "Platform/Tokenizers/AutoTokenizer.hpp"
#include "Platform/Tokenizers/ByteLevelMapping.hpp"
#include "Quillon/Core/Text/WhisperTokenizerWrapper.hpp"
#include "TestSupport/FixtureTokenizer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using quillon::SpecialTokens;
using quillon::WhisperTokenizerWrapper;
using quillon::WordTokens;
using Ids = std::vector<std::int64_t>;

const WhisperTokenizerWrapper& whisper()
{
    static const WhisperTokenizerWrapper tokenizer(
        testsupport::loadFixtureTokenizer(), std::nullopt);
    return tokenizer;
}

// The 256 byte symbols (ids 0-255) and the given added tokens.
WhisperTokenizerWrapper generated(const std::vector<std::pair<std::string, int>>& addedTokens)
{
    nlohmann::json vocab = nlohmann::json::object();
    for (unsigned byte = 0; byte < 256; ++byte) {
        vocab[platform::ByteLevelMapping::shared().text(static_cast<std::uint8_t>(byte))] = byte;
    }
    nlohmann::json added = nlohmann::json::array();
    for (const auto& [content, id] : addedTokens) {
        added.push_back({{"id", id}, {"content", content}, {"special", true}});
    }
    const nlohmann::json data{
        {"normalizer", nullptr},
        {"pre_tokenizer", {{"type", "ByteLevel"}}},
        {"decoder", {{"type", "ByteLevel"}}},
        {"added_tokens", added},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
    };
    return WhisperTokenizerWrapper(
        platform::AutoTokenizer::from({{"tokenizer_class", "WhisperTokenizer"}}, data, true), std::nullopt);
}

TEST(WhisperTokenizer, FindsTheSpecialTokensOfTheMultilingualVocabulary)
{
    // The vocabulary has no "<|nospeech|>" and spells the space "Ġ": both take their usual ids.
    const SpecialTokens expected{50257, 50259, 50362, 50363, 50257, 50361, 50258, 50364, 50359, 50358, 220};
    EXPECT_EQ(whisper().specialTokens(), expected);
}

TEST(WhisperTokenizer, MissingSpecialTokensTakeTheirUsualIds)
{
    const auto tokenizer = generated({{"<|endoftext|>", 300}, {"<|nospeech|>", 310}, {"<|0.00|>", 400}});
    const SpecialTokens expected{
        .endToken = 300,
        .englishToken = 50259,
        .noSpeechToken = 310,
        .noTimestampsToken = 50363,
        .specialTokenBegin = 300,
        .startOfPreviousToken = 50361,
        .startOfTranscriptToken = 50258,
        .timeTokenBegin = 400,
        .transcribeToken = 50359,
        .translateToken = 50358,
        .whitespaceToken = 220,
    };
    EXPECT_EQ(tokenizer.specialTokens(), expected);
}

TEST(WhisperTokenizer, LanguageTokensAreThoseOfTheVocabularyAboveTheSpecialTokens)
{
    // 99 languages from <|en|> 50259 to <|su|> 50357; this vocabulary predates <|yue|>.
    std::set<std::int64_t> expected;
    for (std::int64_t id = 50259; id <= 50357; ++id) {
        expected.insert(id);
    }
    EXPECT_EQ(whisper().allLanguageTokens(), expected);

    const auto withCantonese = generated({{"<|en|>", 290}, {"<|endoftext|>", 300}, {"<|de|>", 302}, {"<|yue|>", 303}});
    EXPECT_EQ(withCantonese.allLanguageTokens(), (std::set<std::int64_t>{302, 303}));
}

TEST(WhisperTokenizer, ForwardsToTheLibraryTokenizer)
{
    EXPECT_EQ(whisper().encode(" Hello"), (Ids{50258, 50363, 2425, 50257}));
    EXPECT_EQ(whisper().decode({50259, 2425, 1002}), "<|en|> Hello world");
    EXPECT_EQ(whisper().convertTokenToId("<|ja|>"), 50266);
    EXPECT_EQ(whisper().convertIdToToken(50266), "<|ja|>");
    EXPECT_EQ(whisper().convertIdToToken(std::int64_t{1} << 40), std::nullopt);
    EXPECT_EQ(whisper().decode({2425, std::int64_t{1} << 40, 1002}), " Hello world");
}

TEST(WhisperTokenizer, SplitsSpaceSeparatedTextIntoWords)
{
    const std::vector<std::pair<Ids, WordTokens>> cases{
        {{}, {}},
        // Special tokens alone: no language, each token its own word.
        {{50258, 50259, 50359, 50364}, {{"<|startoftranscript|>", "<|en|>", "<|transcribe|>", "<|0.00|>"},
                                        {{50258}, {50259}, {50359}, {50364}}}},
        // " Hello", " world", "," and " again": a lone comma stands alone.
        {{2425, 1002, 11, 797, 0}, {{" Hello", " world", ",", " again", "!"}, {{2425}, {1002}, {11}, {797}, {0}}}},
        // "'t" has no leading space and joins " don".
        {{50364, 500, 380, 1590, 50414}, {{"<|0.00|>", " don't", " stop", "<|1.00|>"},
                                          {{50364}, {500, 380}, {1590}, {50414}}}},
        // An emoji cut across three tokens joins the word before it.
        {{2425, 4222, 247, 224}, {{" Hello🙂"}, {{2425, 4222, 247, 224}}}},
        // Text after a special token without a space joins that token's word.
        {{50364, 15947}, {{"<|0.00|>Hello"}, {{50364, 15947}}}},
    };
    for (const auto& [ids, expected] : cases) {
        EXPECT_EQ(whisper().splitToWordTokens(ids), expected) << whisper().decode(ids);
    }
}

TEST(WhisperTokenizer, SplitsUnspacedScriptsIntoCharacters)
{
    // "你好，世界": the full-width comma is three byte tokens and comes out once, whole.
    const WordTokens chinese{{"你好", "，", "世界"}, {{26410}, {171, 120, 234}, {24486}}};
    EXPECT_EQ(whisper().splitToWordTokens({26410, 171, 120, 234, 24486}), chinese);

    const WordTokens japanese{{"<|0.00|>", "こんにちは", "世界"}, {{50364}, {38088}, {24486}}};
    EXPECT_EQ(whisper().splitToWordTokens({50364, 38088, 24486}), japanese);

    const auto thai = whisper().encode("สวัสดีครับ ขอบคุณ");
    const Ids text(thai.begin() + 2, thai.end() - 1);
    const auto split = whisper().splitToWordTokens(text);
    EXPECT_EQ(split, whisper().splitTokensOnUnicode(text));
    EXPECT_GT(split.words.size(), 2U);
}

TEST(WhisperTokenizer, UnicodeSplitKeepsAReplacementCharacterThatIsPartOfTheText)
{
    // 5342 is U+FFFD itself: the piece closes at it although it decodes to U+FFFD.
    const WordTokens expected{{"a", "\uFFFD", "b"}, {{64}, {5342}, {65}}};
    EXPECT_EQ(whisper().splitTokensOnUnicode({64, 5342, 65}), expected);
    // A sequence that ends inside a character closes there too: the full text ends in U+FFFD.
    const WordTokens cut{{" Hello", "\uFFFD"}, {{2425}, {4222}}};
    EXPECT_EQ(whisper().splitTokensOnUnicode({2425, 4222}), cut);
}

TEST(WhisperTokenizer, UnicodeSplitDropsTokensStillPendingAtTheEnd)
{
    // U+FFFD spelled byte by byte (EF BF BD as 171, 123, 121): its first byte closes at the
    // text's own U+FFFD, the stray rest never matches the text again and is dropped.
    const WordTokens expected{{"a", "\uFFFD"}, {{64}, {171}}};
    EXPECT_EQ(whisper().splitTokensOnUnicode({64, 171, 123, 121, 65}), expected);
}

} // namespace
