/*
 * Feeds the segmenter batches of a constant level and compares the segments it reports, given as
 * index, start and end in samples. The cases cover the cut of long speech, the closing at a pause,
 * the dropping of short segments and the levels on the edge between speech and silence. At 16000
 * samples a second, a default batch of 1600 samples lasts 0.1 s.
 */
#include "TarnwellMac/App/VADSegmenter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace tarnwell {
namespace {

using Segment = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
constexpr float speech = 0.2f;
constexpr float silence = 0.001f;

// Feeds batches of `batchSize` samples with the given levels and returns the closed segments.
struct Feeder {
    std::vector<Segment> segments;
    // The callback holds this Feeder's address and appends to its list, so a copy's segmenter
    // would still report to the original.
    VADSegmenter segmenter{VADSegmenterConfig{}, [this](std::int64_t index, std::int64_t start, std::int64_t end) {
                               segments.emplace_back(index, start, end);
                           }};
    // Start of the next batch, counted from the first sample fed; it runs on across calls, so the
    // batches follow each other without gaps.
    std::int64_t offset = 0;

    void feed(float rms, int batches, std::int64_t batchSize = 1600)
    {
        for (int i = 0; i < batches; ++i) {
            segmenter.processBatch(rms, batchSize, offset);
            offset += batchSize;
        }
    }
};

TEST(VADSegmenterTest, ContinuousSpeechIsCutAtTheEndOfTheBatchThatReachesThirtySeconds)
{
    Feeder f;
    // Thirty seconds are 480000 samples. 351 batches of 1365 make 479115, one more makes 480480,
    // and the cut falls there and not inside the batch.
    f.feed(speech, 400, 1365);
    ASSERT_FALSE(f.segments.empty());
    EXPECT_EQ(f.segments[0], Segment(0, 0, 480480));
    EXPECT_EQ(f.segmenter.segmentStartSample(), 480480);
}

TEST(VADSegmenterTest, PausesCloseSegmentsAndShortOnesTakeNoIndex)
{
    struct Row {
        const char* why;
        std::vector<std::pair<float, int>> levels; // (rms, batches of 0.1 s)
        std::vector<Segment> segments;
        std::int64_t openStart;
    };
    // Four silent batches, 6400 samples, close a segment. In the first row that drops 0 to 6400;
    // ten speech batches after the fifth silent one end at 24000, and four silent ones close at
    // 30400. In the last row the segment closes at 22400 and the fifth silent batch begins a new
    // run, which closes at 28800 and is dropped, so the next segment starts there with index 1.
    const Row rows[] = {
        {"a leading pause closes a short segment that is dropped",
         {{silence, 5}, {speech, 10}, {silence, 5}},
         {{0, 6400, 30400}},
         30400},
        {"0.2 s of speech then 0.4 s of silence closes a 0.6 s segment",
         {{speech, 2}, {silence, 5}},
         {{0, 0, 9600}},
         9600},
        {"one speech batch restarts the silence run", {{speech, 10}, {silence, 3}, {speech, 1}, {silence, 3}}, {}, 0},
        {"a level equal to the threshold is speech", {{speech, 5}, {0.0316f, 10}}, {}, 0},
        {"a level that is not a number is speech", {{speech, 5}, {std::nanf(""), 10}}, {}, 0},
        {"indices run on without gaps after a dropped segment",
         {{speech, 10}, {silence, 5}, {silence, 5}, {speech, 10}, {silence, 5}},
         {{0, 0, 22400}, {1, 28800, 54400}},
         54400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Feeder f;
        for (const auto& [rms, batches] : row.levels) {
            f.feed(rms, batches);
        }
        EXPECT_EQ(f.segments, row.segments);
        EXPECT_EQ(f.segmenter.segmentStartSample(), row.openStart);
        // The next index equals the number of segments reported, so a dropped one has used none.
        EXPECT_EQ(f.segmenter.nextSegmentIndex(), static_cast<std::int64_t>(row.segments.size()));
    }
}

} // namespace
} // namespace tarnwell
