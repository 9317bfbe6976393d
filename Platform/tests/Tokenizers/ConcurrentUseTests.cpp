// One tokenizer is shared by every transcription that runs at the same time.
#include "TestSupport/FixtureTokenizer.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(TokenizerConcurrency, EncodesAndDecodesFromSeveralThreadsAtOnce)
{
    const auto tokenizer = testsupport::loadFixtureTokenizer();
    const std::vector<std::string> texts{" Hello world, again!", "Zażółć gęślą jaźń", "你好，世界",
                                         "🙂👍 <|en|> ok"};
    // Computed on one thread before the others start, so the threads compare against results that
    // no concurrent call could have disturbed.
    std::vector<std::vector<int>> expected;
    for (const auto& text : texts) {
        expected.push_back(tokenizer->encode(text, false));
    }

    // Each thread writes its own element, so the counters need no lock; they are read after the
    // joins.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Staggers the texts so that threads tend to work on different ones: in round 2,
                // thread 3 takes (3 + 2) % 4 = 1.
                const auto i = (t + static_cast<std::size_t>(round)) % texts.size();
                failures[t] += tokenizer->encode(texts[i], false) != expected[i];
                failures[t] += tokenizer->decode(expected[i]) != texts[i];
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
