/*
 * Checks how starting a recording copes with an engine that refuses to start or cannot be set up.
 * Each test builds a fresh RecorderFixture, scripts the fed engine or hardware to fail, runs a
 * start, and then looks at the error, the recorder's state and the log. Time moves only when a
 * test or the fixture's start helper advances the manual clock, so a start waiting between
 * attempts stays suspended until then. A failure has to be scripted before the start that is to
 * meet it, and tests of a later start record once beforehand.
 */
#include "RecorderFixture.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "TarnwellCore/Audio/AudioRecorderError.hpp"

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <deque>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;
using platform::AudioEngineError;

// Builds the queue that failNextStarts takes, with `count` equal errors. One start makes three
// attempts, so failures(3, code) uses up all of them, while failures(1, code) lets the second
// attempt succeed.
std::deque<AudioEngineError> failures(int count, std::int32_t code)
{
    return std::deque<AudioEngineError>(count, AudioEngineError(code, "start refused"));
}

TEST(AudioRecorderStart, AFailedStartIsRetriedAfterAPauseThatLeavesTheMainThreadFree)
{
    RecorderFixture f;
    f.recordOnce();
    f.engine->failNextStarts(failures(1, AudioEngineError::cannotStartRecording));
    const auto start = platform::spawn(f.main, f.recorder->startRecording(), f.clock);
    // Carries the start as far as its first refused attempt. It then waits on the clock, so it is
    // neither done nor recording.
    f.main.runUntilIdle();
    EXPECT_FALSE(start.isDone());
    EXPECT_FALSE(f.recorder->recording());

    bool ran = false;
    f.main.post([&] { ran = true; });
    f.main.runUntilIdle();
    EXPECT_TRUE(ran) << "other main-thread work goes on during the pause";
    // Taken after the refused attempt, so the checks below measure only what follows: no change
    // from the overlapping start and exactly one more attempt after the pause.
    const int starts = f.engine->startCount();
    const auto second = platform::spawn(f.main, f.recorder->startRecording(), f.clock);
    f.main.runUntilIdle();
    EXPECT_TRUE(second.isDone()) << "a start while one is under way does nothing";
    EXPECT_EQ(f.engine->startCount(), starts);

    // Stopping 1 ms short and then crossing the limit ties the retry to the full pause. The start
    // ends inside the second advance, with no further runUntilIdle.
    f.clock.advance(AudioRecorder::engineStartRetryPause - 1ms);
    EXPECT_FALSE(start.isDone());
    f.clock.advance(1ms);
    ASSERT_TRUE(start.isDone());
    start.get();
    EXPECT_TRUE(f.recorder->recording());
    EXPECT_EQ(f.engine->startCount(), starts + 1);
}

TEST(AudioRecorderStart, ThreeFailedStartsReportContentionOrTheEngineError)
{
    struct Row {
        const char* reason;
        std::int32_t code;
        bool contended;
    };
    // The code alone decides the outcome: cannotStartRecording becomes the recorder's own
    // audioContended error, while the other codes reach the caller in the engine's error,
    // unchanged.
    const Row rows[] = {
        {"the device is busy elsewhere", AudioEngineError::cannotStartRecording, true},
        {"no server", PA_ERR_CONNECTIONREFUSED, false},
        {"a format the server cannot deliver", PA_ERR_NOTSUPPORTED, false},
        {"another platform's priority code means nothing here", 561017449, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        RecorderFixture f;
        // This successful start accounts for the 1 in the expected count of 1 + 3, and it makes
        // the failing start a reinstall, which the logged source names.
        f.recordOnce();
        const platform::LogCapture log;
        f.engine->failNextStarts(failures(3, row.code));
        try {
            f.start();
            ADD_FAILURE() << "started";
        } catch (const AudioRecorderError& error) {
            EXPECT_TRUE(row.contended);
            EXPECT_EQ(error.kind(), AudioRecorderError::Kind::audioContended);
            EXPECT_STREQ(error.what(), "Микрофон занят другой программой (Zoom, звонок или Siri)");
        } catch (const AudioEngineError& error) {
            EXPECT_FALSE(row.contended);
            EXPECT_EQ(error.code(), row.code);
        }
        EXPECT_FALSE(f.recorder->recording());
        EXPECT_EQ(f.engine->startCount(), 1 + 3);
        EXPECT_TRUE(
            log.contains("KB-E05 engine.start failed after 3 attempts (source=startRecording.unconditionalReinstall)"));

        // The next start sets capture up from scratch and works.
        f.start();
        EXPECT_TRUE(f.recorder->recording());
    }
}

TEST(AudioRecorderStart, AFailedFirstActivationStillLeadsTheNextStartToReinstall)
{
    RecorderFixture f;
    // All three attempts of the very first start are refused, yet the recorder must count as
    // activated afterwards, because the next start is expected to log a reinstall.
    f.engine->failNextStarts(failures(3, PA_ERR_CONNECTIONREFUSED));
    EXPECT_THROW(f.start(), AudioEngineError);
    EXPECT_FALSE(f.recorder->recording());
    const platform::LogCapture log;
    f.start();
    EXPECT_TRUE(log.contains("startRec reinstall: cached=16000.0/1ch live=16000.0/1ch engineWasRunning=false"));
    EXPECT_TRUE(f.recorder->recording());
}

TEST(AudioRecorderStart, SetupFailuresCarryTheirMessages)
{
    {
        SCOPED_TRACE("no usable input format");
        RecorderFixture f;
        // Adds the built-in microphone again under its own id, this time without a format, so the
        // default input has no rate or channels to offer.
        f.hardware->addDevice({.id = builtInMic, .name = "Built-in Microphone", .transportType = Transport::builtIn});
        try {
            f.start();
            ADD_FAILURE() << "started";
        } catch (const AudioRecorderError& error) {
            EXPECT_EQ(error.kind(), AudioRecorderError::Kind::invalidInputFormat);
            EXPECT_STREQ(error.what(), "Input device вернул некорректный формат (sampleRate=0 или channels=0) — "
                                       "обычно в момент переключения устройства");
        }
    }
    {
        SCOPED_TRACE("the engine refuses the tap");
        RecorderFixture f;
        f.engine->failNextTapInstall("device is changing");
        try {
            f.start();
            ADD_FAILURE() << "started";
        } catch (const AudioRecorderError& error) {
            EXPECT_EQ(error.kind(), AudioRecorderError::Kind::tapInstallFailed);
            EXPECT_STREQ(error.what(), "installTap failed (E-1535): device is changing");
        }
    }
    {
        SCOPED_TRACE("an input no converter takes");
        RecorderFixture f;
        // The rate and channel count are valid here, so the start gets past the format check and
        // fails only when the converter is made.
        f.hardware->addDevice(
            {.id = builtInMic,
             .name = "Built-in Microphone",
             .transportType = Transport::builtIn,
             .format = platform::AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatInt32, 48000, 1, false)});
        try {
            f.start();
            ADD_FAILURE() << "started";
        } catch (const AudioRecorderError& error) {
            EXPECT_EQ(error.kind(), AudioRecorderError::Kind::converterCreationFailed);
            EXPECT_STREQ(error.what(), "Не удалось создать аудио конвертер");
        }
    }
    // None of the set-ups above leads to this error, so it is built directly and only its text is
    // checked.
    EXPECT_STREQ(AudioRecorderError::formatCreationFailed().what(), "Не удалось создать аудио формат");
}

} // namespace
} // namespace tarnwell::test
