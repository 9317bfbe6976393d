// The tokenizer library against the real multilingual Whisper tokenizer files. Expected ids
// were worked out from vocab.json and merges.txt by plain rank-by-rank BPE merging.
#include "Platform/Tokenizers/TokenizerError.hpp"
#include "TestSupport/FixtureTokenizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::Tokenizer;

// The tokenizer is loaded on the first call and then shared, so the vocabulary files are read once
// for all these tests. If loading throws, the static stays unset and the next call tries again.
const Tokenizer& whisper()
{
    static const std::unique_ptr<Tokenizer> tokenizer = testsupport::loadFixtureTokenizer();
    return *tokenizer;
}

struct KnownEncoding {
    std::string text;
    std::vector<int> ids;
};

TEST(WhisperVocabulary, EncodesTextToKnownIds)
{
    // A leading space belongs to the word's token, so Hello is 15947 at the start of the text but
    // 2425 after a space. In a run of spaces the last one joins the next word: "b  c" gives 65,
    // then 220 for the first space and 269 for " c". Characters without a token of their own fall
    // apart into byte pieces, as the full-width comma does into 171, 120, 234. The combining
    // accent keeps an id of its own, 32797, so the text must not be normalised to a composed é
    // first.
    const std::vector<KnownEncoding> cases{
        {"Hello world", {15947, 1002}},
        {" Hello world", {2425, 1002}},
        {"The quick brown fox jumps over the lazy dog.", {2278, 1702, 6292, 21026, 16704, 670, 264, 14847, 3000, 13}},
        {"I'm here, it's fine.", {40, 478, 510, 11, 309, 311, 2489, 13}},
        {"Zażółć gęślą jaźń", {57, 18264, 16181, 2162, 290, 1274, 19212, 1611, 2784, 10659, 5248}},
        {"Привет, мир!", {43971, 31259, 11, 20536, 0}},
        {"你好，世界", {26410, 171, 120, 234, 24486}},
        {"こんにちは世界", {38088, 24486}},
        {"🙂👍", {4222, 247, 224, 31017, 235}},
        {"a\n\nb  c\t\td   ", {64, 198, 198, 65, 220, 269, 197, 197, 67, 220, 220, 220}},
        {"x\u00a0y", {87, 126, 254, 88}},
        {"e\u0301 café", {68, 32797, 25118}},
        {"Go 2024!", {12104, 45237, 0}},
        {"", {}},
    };
    for (const auto& [text, ids] : cases) {
        // Passing false leaves the transcript template out, so the ids are those of the text
        // alone.
        EXPECT_EQ(whisper().encode(text, false), ids) << text;
    }
}

TEST(WhisperVocabulary, EncodeWrapsTheSequenceInTheTranscriptTemplate)
{
    // The wrapping ids are start of transcript, no timestamps and, after the text, end of text.
    // Empty text still gets all three.
    EXPECT_EQ(whisper().encode(" Hello world"), (std::vector<int>{50258, 50363, 2425, 1002, 50257}));
    EXPECT_EQ(whisper().encode(""), (std::vector<int>{50258, 50363, 50257}));
}

TEST(WhisperVocabulary, AddedTokensInTextKeepTheirIds)
{
    // Added tokens are cut out before the text between them is merged, and the space after a token
    // stays with its word, hence 2425 for " Hello". Timestamps run in steps of 0.02 s from 50364,
    // so 30.00 is 50364 + 1500 = 51864.
    EXPECT_EQ(whisper().encode("<|startoftranscript|><|en|><|transcribe|> Hello<|0.00|> world<|30.00|>", false),
              (std::vector<int>{50258, 50259, 50359, 2425, 50364, 1002, 51864}));
    // A partial or misspelled special token is plain text.
    EXPECT_EQ(whisper().decode(whisper().encode("<|en| <|xx|>", false)), "<|en| <|xx|>");
}

TEST(WhisperVocabulary, SpecialTokenIdsAndSpellings)
{
    const std::vector<std::pair<std::string, int>> specials{
        {"<|endoftext|>", 50257},
        {"<|startoftranscript|>", 50258},
        {"<|en|>", 50259},
        {"<|translate|>", 50358},
        {"<|transcribe|>", 50359},
        {"<|startofprev|>", 50361},
        {"<|nocaptions|>", 50362},
        {"<|notimestamps|>", 50363},
        {"<|0.00|>", 50364},
        {"<|30.00|>", 51864},
        {"Ġthe", 264},
        {"Ġworld", 1002},
        {"!", 0},
    };
    // The lookup is checked in both directions, and ordinary tokens appear in their stored
    // spelling, with "Ġ" for a space.
    for (const auto& [token, id] : specials) {
        EXPECT_EQ(whisper().convertTokenToId(token), id) << token;
        EXPECT_EQ(whisper().convertIdToToken(id), token) << id;
    }
    // This vocabulary spells the no-speech token "<|nocaptions|>", so the other spelling has no
    // id.
    EXPECT_EQ(whisper().convertTokenToId("<|nospeech|>"), std::nullopt);
    EXPECT_EQ(whisper().convertTokenToId("<|yue|>"), std::nullopt);
    EXPECT_EQ(whisper().convertTokenToId(" "), std::nullopt); // the space is spelled "Ġ"
    // The last id is 51864, the 30.00 timestamp, so this is the first one past the end.
    EXPECT_EQ(whisper().convertIdToToken(51865), std::nullopt);
    EXPECT_EQ(whisper().convertIdToToken(-1), std::nullopt);
}

TEST(WhisperVocabulary, DecodeKeepsSpecialTokensAsText)
{
    // Here 50414 is 50 steps of 0.02 s after 50364, which is the 1.00 timestamp.
    EXPECT_EQ(whisper().decode({50258, 50259, 50359, 50364, 2425, 1002, 50414, 50257}),
              "<|startoftranscript|><|en|><|transcribe|><|0.00|> Hello world<|1.00|><|endoftext|>");
    EXPECT_EQ(whisper().decode({50259}), "<|en|>");
}

TEST(WhisperVocabulary, DecodeSkipsIdsOutsideTheVocabulary)
{
    // Unknown ids leave no replacement character or gap between their neighbours.
    EXPECT_EQ(whisper().decode({2425, 99999, -5, 1002}), " Hello world");
}

TEST(WhisperVocabulary, IncompleteUtf8DecodesToOneReplacementCharacter)
{
    // 4222 is the first two bytes of a four-byte emoji, 247 and 224 its last two.
    EXPECT_EQ(whisper().decode({4222}), "\uFFFD");
    // Three of the four bytes still make one incomplete character, hence a single replacement.
    // Token bytes have to be joined before they are read as UTF-8, or the complete sequence below
    // could not give the emoji.
    EXPECT_EQ(whisper().decode({4222, 247}), "\uFFFD");
    EXPECT_EQ(whisper().decode({4222, 247, 224}), "🙂");
    // Without a lead byte the two bytes belong to no common sequence, so each is replaced
    // separately.
    EXPECT_EQ(whisper().decode({247, 224}), "\uFFFD\uFFFD"); // stray continuation bytes
    EXPECT_EQ(whisper().decode({2425, 4222}), " Hello\uFFFD");
}

TEST(WhisperVocabulary, RoundTripsMultilingualText)
{
    const std::vector<std::string> texts{
        "And so, my fellow Americans: ask not what your country can do for you.",
        "Zażółć gęślą jaźń. Pchnąć w tę łódź jeża lub ośm skrzyń fig!",
        "Съешь же ещё этих мягких французских булок, да выпей чаю.",
        "我能吞下玻璃而不伤身体。",
        "私はガラスを食べられます。それは私を傷つけません。",
        "😀 🙂👍🏽 👨‍👩‍👧 🇵🇱",
        "Mixed: Hello, Świat, Мир, 世界 and ١٢٣ — “quotes” … done.",
        "  leading and trailing spaces  \n\n\ttabs\r\nand lines ",
        "e\u0301\u0301 \u200b zero\u00a0width",
        "don't won't we'll I'd they're we've 'S",
    };
    for (const auto& text : texts) {
        // The template must stay off here: decoding keeps special tokens as text, so the wrapped
        // form would not equal the input.
        EXPECT_EQ(whisper().decode(whisper().encode(text, false)), text) << text;
    }
}

TEST(WhisperVocabulary, RejectsTextThatIsNotUtf8)
{
    try {
        // The byte 0xFF can't occur anywhere in UTF-8, even after valid ASCII.
        whisper().encode("abc\xff", false);
        FAIL() << "expected an error";
    } catch (const platform::TokenizerError& error) {
        // EXPECT_THROW checks just the type, so the error is caught by hand to compare its case as
        // well.
        EXPECT_EQ(error.errorCase(), platform::TokenizerError::Case::invalidText);
    }
    EXPECT_THROW(whisper().encode("\xed\xa0\x80", false), platform::TokenizerError); // a lone surrogate
}

} // namespace
