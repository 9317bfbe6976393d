/*
 * Drives the normalizer on tiny models written at test time, whose scripted token tables settle
 * the reply in advance. The fixture supplies those models, a manual clock that stays put and so
 * makes the printed times 0 ms, and a usage tracker whose queue shows which calls were counted.
 * For the unload test a gated clock stops one call part-way, so that a second thread can ask for
 * the unload while the first is still inside the engine.
 */
#include "TarnwellInference/QwenNormalizer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TinyQwenModel.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
namespace Tiny = test::TinyQwenModel;
using Token = Tiny::Token;

// 2025-01-06 00:00:00 UTC, where the manual clock's wall time starts.
constexpr std::int64_t manualWallStartMs = 1736121600000;

// A clock whose next reading, once armed, waits until the test releases it: it holds a call at a
// known point without any wall-clock wait.
class GatedClock final : public platform::Clock {
public:
    // Keeps only a reference, so the inner clock must outlive this one.
    explicit GatedClock(platform::ManualClock& inner) : inner_(inner) {}

    // Arm before starting the call to be held. Use one clock for one held call: entered_ stays
    // true once set, so a later waitUntilEntered() would return at once.
    void arm()
    {
        const std::lock_guard guard(mutex_);
        armed_ = true;
    }
    // The flag is tested before sleeping, so a call that arrived earlier is not missed.
    void waitUntilEntered()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void release()
    {
        const std::lock_guard guard(mutex_);
        armed_ = false;
        changed_.notify_all();
    }

    // Announces its arrival before it waits, and the wait gives up the mutex, which is what lets
    // waitUntilEntered() and release() get in. The inner clock is read only after the release.
    TimePoint now() const override
    {
        std::unique_lock lock(mutex_);
        if (armed_) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !armed_; });
        }
        return inner_.now();
    }
    // Wall time is not gated, so only readings through now() can hold a call.
    WallTimePoint wallNow() const override { return inner_.wallNow(); }

protected:
    // Timers are dropped, so nothing scheduled on this clock fires.
    void add(TimePoint, std::shared_ptr<platform::Timer>) override {}

private:
    platform::ManualClock& inner_;
    // Mutable because now() is const yet has to lock, wait and record that it was entered.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool armed_ = false;
    mutable bool entered_ = false;
};

class QwenNormalizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, where the first use of the
        // tokenizer would throw.
        if (!fs::exists(Tiny::vocabularyFile())) {
            GTEST_SKIP() << "the Qwen2 vocabulary is missing: run scripts/setup";
        }
    }

    // The last prompt token, from which every scripted reply starts.
    static Token promptEnd()
    {
        // The scripts rely on the chat prompt ending in the same token whatever the text, so "x"
        // can stand for every input.
        static const Token last = Tiny::tokenize(QwenNormalizer::chatPrompt("x")).back();
        return last;
    }

    fs::path modelWith(const std::map<Token, Token>& next, const std::string& name = "tiny-qwen.gguf")
    {
        const auto file = folder / name;
        Tiny::write(file, next);
        return file;
    }

    // A reply alternating "Hello" and " world" until something stops it.
    fs::path endlessModel()
    {
        const Token hello = Tiny::tokenNamed("Hello");
        const Token world = Tiny::tokenNamed("Ġworld");
        return modelWith({{promptEnd(), hello}, {hello, world}, {world, hello}});
    }

    // What the endless model has said after that many tokens: 3 give "Hello worldHello", since
    // only " world" brings a space.
    static std::string alternation(std::size_t tokens)
    {
        std::string text;
        for (std::size_t i = 0; i < tokens; ++i) {
            text += i % 2 == 0 ? "Hello" : " world";
        }
        return text;
    }

    platform::TemporaryDirectory folder{"qwen"};
    platform::ManualClock clock;
    UsageTracker usage;
};

TEST_F(QwenNormalizerTest, RepliesThroughTheChatPromptAndKeepsSplitCharactersWhole)
{
    // "й" is D0 B9: two byte tokens, neither valid UTF-8 alone.
    const Token hello = Tiny::tokenNamed("Hello");
    const Token world = Tiny::tokenNamed("Ġworld");
    const Token leadByte = Tiny::tokenNamed("\xC3\x90");  // byte 0xD0
    const Token trailByte = Tiny::tokenNamed("\xC2\xB9"); // byte 0xB9
    const Token endOfTurn = Tiny::tokenNamed("<|im_end|>");
    // The end-of-turn token is given a successor too, so a reply that ran past it would show a
    // second "Hello".
    const auto file = modelWith({{promptEnd(), hello},
                                 {hello, world},
                                 {world, leadByte},
                                 {leadByte, trailByte},
                                 {trailByte, endOfTurn},
                                 {endOfTurn, hello}},
                                "qwen2.5-0.5b-instruct-q4_k_m.gguf");
    QwenNormalizer normalizer(usage, clock);
    EXPECT_FALSE(normalizer.isLoaded());

    platform::ConsoleCapture console;
    normalizer.loadModel(file.string());
    EXPECT_TRUE(normalizer.isLoaded());
    EXPECT_EQ(normalizer.modelName(), "qwen2.5-0.5b-instruct-q4_k_m.gguf");

    EXPECT_EQ(normalizer.normalize("ну вот тест"), "Hello world\u0439")
        << "stops at the end of the turn, not keeping it";
    // Loading unloads first even when nothing was loaded, hence the first line. The counts are
    // characters, not bytes: the input is 11 characters in 20 bytes, the reply 12 characters in 13
    // bytes.
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"[QwenNormalizer] Model unloaded", "[QwenNormalizer] Model loaded: 0 ms",
                                        "[QwenNormalizer] Normalized: 0 ms, 11 \u2192 12 chars"}));
    const auto events = usage.queuedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(platform::Uuid::isValid(events[0].clientEventId));
    normalizer.unload();
    EXPECT_FALSE(normalizer.isLoaded());
    EXPECT_EQ(normalizer.modelName(), "");
    // The id cannot be known beforehand, so it is checked for validity above and copied into the
    // expected event; the other fields are compared with fixed values.
    EXPECT_EQ(events[0], (UsageTracker::Event{.clientEventId = events[0].clientEventId,
                                              .eventTs = manualWallStartMs,
                                              .provider = "local",
                                              .model = "qwen-2.5-0.5b",
                                              .tier = "",
                                              .operation = "normalize",
                                              .latencyMs = 0}));
}

// The very first reply token is an end token, here the end of text rather than the end of turn.
// The empty reply is replaced by the caller's text with its outer spaces untouched, and the call
// still queues one event.
TEST_F(QwenNormalizerTest, AnImmediateEndGivesTheRawTextBackAndStillCounts)
{
    const Token endOfText = Tiny::tokenNamed("<|endoftext|>");
    QwenNormalizer normalizer(usage, clock);
    normalizer.loadModel(modelWith({{promptEnd(), endOfText}}).string());
    platform::ConsoleCapture console;

    EXPECT_EQ(normalizer.normalize("  keep me as I am "), "  keep me as I am ");
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[QwenNormalizer] Normalized: 0 ms, 18 \u2192 0 chars"})
        << "the counts are of the raw text and of the empty reply";
    EXPECT_EQ(usage.queuedEvents().size(), 1u);
}

TEST_F(QwenNormalizerTest, TheReplyIsCappedByTheTextLengthAndByTheContext)
{
    QwenNormalizer normalizer(usage, clock);
    normalizer.loadModel(endlessModel().string());

    EXPECT_EQ(normalizer.normalize("abc"), alternation(16)) << "3 characters allow 2 * 3 + 10 tokens";

    // A prompt that leaves less room than the reply limit: the reply ends when the context is full.
    std::string longText;
    // Grows the text until one more word would leave fewer than 8 free places in the context.
    while (Tiny::tokenize(QwenNormalizer::chatPrompt(longText + "alpha ")).size() <=
           QwenNormalizer::contextLength - 8) {
        longText += "alpha ";
    }
    const auto promptTokens = Tiny::tokenize(QwenNormalizer::chatPrompt(longText)).size();
    // With exactly 8 places free the reply has 9 tokens: 8 are decoded into the context, and the
    // ninth is picked from the last decode without needing a place.
    const std::size_t room = QwenNormalizer::contextLength - promptTokens + 1; // the last one is kept undecoded
    // Makes sure the context is the limit that bites; otherwise the length limit could end the
    // reply and the test would show nothing new.
    ASSERT_LT(room, QwenNormalizer::maxReplyTokens(longText));
    EXPECT_EQ(normalizer.normalize(longText), alternation(room));
}

TEST_F(QwenNormalizerTest, APromptLongerThanTheBatchIsRefusedBeforeDecoding)
{
    QwenNormalizer normalizer(usage, clock);
    normalizer.loadModel(endlessModel().string());
    std::string longText;
    // Stops at the first text whose prompt is over the batch size; how far over does not matter.
    while (Tiny::tokenize(QwenNormalizer::chatPrompt(longText)).size() <= QwenNormalizer::batchSize) {
        longText += "alpha beta gamma delta ";
    }
    try {
        (void)normalizer.normalize(longText);
        ADD_FAILURE() << "an over-long prompt was decoded";
    } catch (const QwenError& error) {
        EXPECT_EQ(error.errorCase(), QwenError::Case::decodeFailed);
        EXPECT_STREQ(error.what(), "Decode failed");
    }
    // A refused call is not counted as usage.
    EXPECT_TRUE(usage.queuedEvents().empty());
    EXPECT_EQ(normalizer.normalize("abc"), alternation(16)) << "the engine stays usable";
}

TEST_F(QwenNormalizerTest, ReplyLimitCountsCharactersNotBytes)
{
    struct Case {
        std::string text;
        std::size_t limit;
        const char* reason;
    };
    // The limit is min(2 * characters + 10, 256). Three Cyrillic letters give 16, where their 6
    // bytes would give 22; 123 characters give 2 * 123 + 10 = 256, and 1000 would give 2010 but
    // are cut to 256.
    const Case cases[] = {
        {"", 10, "an empty text still allows ten tokens"},
        {"abc", 16, "two per character plus ten"},
        {"\u0439\u0439\u0439", 16, "Cyrillic letters count once, not per byte"},
        {"e\u0301", 12, "a letter with a combining accent is one character"},
        {std::string(123, 'a'), 256, "exactly the cap"},
        {std::string(1000, 'a'), 256, "never above the cap"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QwenNormalizer::maxReplyTokens(c.text), c.limit) << c.reason;
    }
}

TEST_F(QwenNormalizerTest, FailedLoadsLeaveNothingLoaded)
{
    const auto garbage = folder / "not-a-model.gguf";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load reads it.
    std::ofstream(garbage) << "this is not GGUF";
    QwenNormalizer normalizer(usage, clock);
    // Starting from a working model lets the first failed load show that the old model is gone as
    // well.
    normalizer.loadModel(endlessModel().string());

    for (const auto& path : {(folder / "missing.gguf").string(), garbage.string()}) {
        try {
            normalizer.loadModel(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const QwenError& error) {
            EXPECT_EQ(error.errorCase(), QwenError::Case::failedToLoad);
            EXPECT_EQ(error.errorDescription(), "Failed to load: " + path);
        }
        EXPECT_FALSE(normalizer.isLoaded()) << "the earlier model was unloaded first";
        EXPECT_EQ(normalizer.modelName(), "");
    }
    try {
        (void)normalizer.normalize("abc");
        ADD_FAILURE() << "normalized without a model";
    } catch (const QwenError& error) {
        EXPECT_EQ(error.errorCase(), QwenError::Case::modelNotLoaded);
        EXPECT_STREQ(error.what(), "Qwen model not loaded");
    }
    platform::ConsoleCapture console;
    normalizer.unload();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[QwenNormalizer] Model unloaded"})
        << "printed even when empty";
    // Neither the failed loads nor the call without a model left a usage event.
    EXPECT_TRUE(usage.queuedEvents().empty());
}

TEST_F(QwenNormalizerTest, UnloadDuringACallWaitsForItAndLaterCallsSeeNoModel)
{
    GatedClock gated(clock);
    QwenNormalizer normalizer(usage, gated);
    // Load before arming: loading is timed too, and a held reading here would block the only
    // thread that can release it.
    normalizer.loadModel(endlessModel().string());

    gated.arm(); // the call stops at its first clock reading, inside the engine's queue
    std::string reply;
    std::jthread caller([&] { reply = normalizer.normalize("abc"); });
    gated.waitUntilEntered();
    // The held call is already inside the engine, so the results are the same whether this unload
    // reaches it before or after the release.
    std::jthread unloader([&] { normalizer.unload(); });
    gated.release();
    // Join before reading `reply`, which the other thread writes without a lock.
    caller.join();
    unloader.join();

    EXPECT_EQ(reply, alternation(16)) << "the running call finished on its model";
    EXPECT_FALSE(normalizer.isLoaded());
    EXPECT_EQ(normalizer.modelName(), "");
    try {
        (void)normalizer.normalize("abc");
        ADD_FAILURE() << "normalized after the unload";
    } catch (const QwenError& error) {
        EXPECT_EQ(error.errorCase(), QwenError::Case::modelNotLoaded);
    }
}

} // namespace
} // namespace tarnwell
