/*
 * Drives the edit capture counters and log lines through a defaults store kept in a temporary
 * directory. Each test builds its own fixture, calls the record functions with that store, then
 * reads back the count maps, the tap counter, the summary or the captured log. Counts carry from
 * one call to the next through the store, so tests stay independent only because none shares a
 * fixture.
 */
#include "TarnwellMac/App/EditCaptureTelemetry.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

using Map = platform::UserDefaults::IntegerMap;

// The order of the members matters: the store's path is built from `root`, so the directory must
// be initialised first. Destruction runs in reverse, so the store goes before its directory.
struct TelemetryFixture {
    platform::TemporaryDirectory root;
    platform::UserDefaults defaults{root.path() / "defaults", "standard"};
};

TEST(EditCaptureTelemetryTest, CountersStartAtZeroAndTheSummaryAddsUpEveryEndReason)
{
    TelemetryFixture f;
    EXPECT_EQ(EditCaptureTelemetry::summaryText(f.defaults), "Sessions: 0 started, 0 completed");

    EditCaptureTelemetry::recordStarted(f.defaults);
    EditCaptureTelemetry::recordEnded(f.defaults, EditCaptureEndReason::idleTimeout, 0.4,
                                      EditCaptureEditShape::midConfidence);
    EditCaptureTelemetry::recordEnded(f.defaults, EditCaptureEndReason::newDictation, std::nullopt, std::nullopt);
    // A ratio of 0.0 is a real value, unlike nullopt. The bucket is named after the shape, so
    // neither 0.4 nor 0.0 appears in a key.
    EditCaptureTelemetry::recordEnded(f.defaults, EditCaptureEndReason::idleTimeout, 0.0,
                                      EditCaptureEditShape::unedited);
    // A session ended before its after-capture step is completed without having started.
    EXPECT_EQ(EditCaptureTelemetry::summaryText(f.defaults), "Sessions: 1 started, 3 completed");
    // The summary's completed figure is the sum over this map: 2 + 1 = 3.
    EXPECT_EQ(f.defaults.integerMap(EditCaptureTelemetry::endedByReasonKey),
              (Map{{"idleTimeout", 2}, {"newDictation", 1}}));
    EXPECT_EQ(f.defaults.integerMap(EditCaptureTelemetry::ratioBucketsKey),
              (Map{{"midConfidence", 1}, {"unedited", 1}}))
        << "an end without a shape adds no bucket";
}

TEST(EditCaptureTelemetryTest, AbortsAreKeyedByReasonAndDetail)
{
    TelemetryFixture f;
    // Without a detail the key is the bare reason; with one it is reason, dot, detail. The bare
    // key is no total of the dotted ones: the two denylisted aborts give 1 and 1.
    EditCaptureTelemetry::recordAborted(f.defaults, EditCaptureEndReason::denylisted, std::nullopt);
    EditCaptureTelemetry::recordAborted(f.defaults, EditCaptureEndReason::denylisted, "noFrontmostApp");
    EditCaptureTelemetry::recordAborted(f.defaults, EditCaptureEndReason::axUnavailable, "permissionDenied");
    EditCaptureTelemetry::recordAborted(f.defaults, EditCaptureEndReason::axUnavailable, "permissionDenied");
    EXPECT_EQ(f.defaults.integerMap(EditCaptureTelemetry::abortedByReasonKey),
              (Map{{"denylisted", 1}, {"denylisted.noFrontmostApp", 1}, {"axUnavailable.permissionDenied", 2}}));
    // Aborts feed neither figure of the summary.
    EXPECT_EQ(EditCaptureTelemetry::summaryText(f.defaults), "Sessions: 0 started, 0 completed");
}

TEST(EditCaptureTelemetryTest, AStoredValueOfAnotherShapeCountsAsEmptyAndIsReplaced)
{
    TelemetryFixture f;
    // Text is stored where a map and an integer are expected.
    f.defaults.set(EditCaptureTelemetry::endedByReasonKey, "garbage");
    f.defaults.set(EditCaptureTelemetry::tapUnavailableKey, "many");
    EXPECT_EQ(EditCaptureTelemetry::summaryText(f.defaults), "Sessions: 0 started, 0 completed");
    EditCaptureTelemetry::recordEnded(f.defaults, EditCaptureEndReason::lost, std::nullopt, std::nullopt);
    EditCaptureTelemetry::recordTapUnavailable(f.defaults);
    // Comparing the whole map also shows that nothing of the old value is left beside the new
    // count.
    EXPECT_EQ(f.defaults.integerMap(EditCaptureTelemetry::endedByReasonKey), (Map{{"lost", 1}}));
    EXPECT_EQ(f.defaults.integer(EditCaptureTelemetry::tapUnavailableKey), 1);
}

TEST(EditCaptureTelemetryTest, LogLinesShowTheRatioWithTwoDecimalsAndNaForWhatIsMissing)
{
    TelemetryFixture f;
    // Set up ahead of the record calls, whose lines it has to catch.
    platform::LogCapture log;
    EditCaptureTelemetry::recordEnded(f.defaults, EditCaptureEndReason::idleTimeout, 0.4,
                                      EditCaptureEditShape::midConfidence);
    EditCaptureTelemetry::recordEnded(f.defaults, EditCaptureEndReason::pasteOver, std::nullopt, std::nullopt);
    EditCaptureTelemetry::recordAborted(f.defaults, EditCaptureEndReason::secureField, std::nullopt);
    EditCaptureTelemetry::recordStarted(f.defaults);
    EditCaptureTelemetry::recordTapUnavailable(f.defaults);
    EXPECT_TRUE(log.contains("[EditCapture] session ended reason=idleTimeout ratio=0.40 shape=midConfidence"));
    EXPECT_TRUE(log.contains("[EditCapture] session ended reason=pasteOver ratio=n/a shape=n/a"));
    EXPECT_TRUE(log.contains("[EditCapture] session aborted before start, reason=secureField detail=n/a"));
    // The total already includes the session being logged, and the two ends and the abort above
    // add nothing to it.
    EXPECT_TRUE(log.contains("[EditCapture] session started (total=1)"));
    EXPECT_TRUE(log.contains("[EditCapture] keyDown tap unavailable — falling back to periodic-read-only activity "
                             "detection (total=1)"));
}

} // namespace
} // namespace tarnwell
