/*
 * Checks how a dictation result becomes a history record, once from the local engine and twice
 * from cloud text. Each test hands fixed input and a fixed time to the builder and compares the
 * fields of the record it returns. The local path derives its level from the engine's confidence
 * and leaves the cloud fields empty with a pending status, while the cloud and chunked paths fill
 * them at once and share one fixed confidence.
 */
#include "TarnwellMac/App/DictationRecordBuilder.hpp"

#include "Platform/Foundation/Uuid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace tarnwell;

// A fixed moment is passed in, so the time stamps can be compared exactly, without a tolerance.
const platform::Dates::TimePoint now = platform::Dates::referenceDate + std::chrono::hours(24 * 9000);

// The final text repeats the raw text, which is why the record is expected to have no normalized
// text.
MacLocalPipelineResult localResult(double confidence)
{
    const TranscriptionResult transcription{
        .rawText = "hello world", .language = "en", .confidence = confidence, .processingTimeMs = 412};
    return {transcription, transcription.rawText};
}

TEST(DictationRecordBuilderTest, LocalRecordBandsItsConfidence)
{
    struct Case {
        double confidence;
        const char* level;
        const char* why;
    };
    // 0.6 and 0.5999 sit on either side of one bound and show that it is inclusive. NaN compares
    // false with any threshold, so it has to end in the lowest band.
    const Case cases[] = {
        {0.75, "silent", "the silent band starts at 0.75"},
        {0.6, "soft", "the soft band starts at 0.6"},
        {0.5999, "swipe", "just below soft"},
        {std::numeric_limits<double>::quiet_NaN(), "swipe", "an unknown confidence is never trusted"},
    };
    for (const Case& c : cases) {
        const TranscriptionRecord record = DictationRecordBuilder::localRecord(localResult(c.confidence), 300, now);
        EXPECT_EQ(record.confidenceLevel, c.level) << c.why;
    }
}

TEST(DictationRecordBuilderTest, LocalRecordKeepsTheEngineFieldsAndWaitsForTheCloud)
{
    const TranscriptionRecord record = DictationRecordBuilder::localRecord(localResult(0.8), 1234, now);
    EXPECT_TRUE(platform::Uuid::isValid(record.id));
    EXPECT_EQ(record.id, platform::Uuid::parse(record.id)->uuidString()) << "upper-case canonical form";
    EXPECT_EQ(record.rawText, "hello world");
    EXPECT_FALSE(record.normalizedText) << "the local text is the raw text";
    EXPECT_EQ(record.detectedLanguage, "en");
    EXPECT_EQ(record.audioDurationMs, 1234);
    EXPECT_EQ(record.inferenceTimeMs, 412);
    EXPECT_EQ(record.label, "accepted");
    EXPECT_EQ(record.groqStatus, GroqStatus::pending);
    EXPECT_EQ(record.syncStatus, SyncStatus::needsUpload);
    EXPECT_EQ(record.createdAt, now);
    EXPECT_EQ(record.updatedAt, now);
    EXPECT_FALSE(record.groqText || record.groqNormalizedText || record.formattedText || record.groqFailReason);
}

TEST(DictationRecordBuilderTest, CloudAndChunkedRecordsCarryTheCleanedTextButNotTheFormattedOne)
{
    const MacCloudPipelineResult cloud{"raw cloud", "Raw cloud.", "- Raw cloud."};
    const TranscriptionRecord fromCloud = DictationRecordBuilder::cloudRecord(cloud, 500, now);
    const TranscriptionRecord fromChunks = DictationRecordBuilder::chunkedRecord("raw cloud", "Raw cloud.", 500, now);
    // One loop holds both builders to the same expectations, so a field changed in only one of
    // them fails here.
    for (const TranscriptionRecord* record : {&fromCloud, &fromChunks}) {
        EXPECT_EQ(record->rawText, "raw cloud");
        EXPECT_EQ(record->groqText, "raw cloud");
        EXPECT_EQ(record->groqNormalizedText, "Raw cloud.");
        EXPECT_FALSE(record->formattedText) << "written by the follow-up, not with the record";
        // Neither input carries a confidence, so the builders supply 0.95, which lies in the
        // silent band that starts at 0.75.
        EXPECT_EQ(record->confidence, 0.95);
        EXPECT_EQ(record->confidenceLevel, "silent");
        EXPECT_EQ(record->detectedLanguage, "auto");
        EXPECT_EQ(record->inferenceTimeMs, 0);
        EXPECT_EQ(record->groqStatus, GroqStatus::normalized);
    }
    // Same text, duration and time, yet two ids: the id does not depend on the content.
    EXPECT_NE(fromCloud.id, fromChunks.id);
}

} // namespace
