#include "RecorderFixture.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "TarnwellCore/Audio/AudioRecorderError.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tarnwell::test {
namespace {

using platform::AudioEngineError;

std::deque<AudioEngineError> failures(int count, std::int32_t code)
{
    return std::deque<AudioEngineError>(count, AudioEngineError(code, "start refused"));
}

TEST(AudioRecorderStart, RetriesTheEngineStartTwiceWithHalfSecondPauses)
{
    RecorderFixture f;
    f.recordOnce();
    const platform::LogCapture log;
    f.engine->failNextStarts(failures(1, AudioEngineError::cannotStartRecording));
    const auto before = f.clock.now();
    f.withRetryPauses(1, [&] { f.recorder->startRecording(); });
    EXPECT_TRUE(f.recorder->recording());
    EXPECT_EQ(f.clock.now() - before, AudioRecorder::engineStartRetryPause);
    EXPECT_TRUE(log.contains("engine.start OK on attempt 2/3 (source=startRecording.unconditionalReinstall)"));
}

TEST(AudioRecorderStart, ThreeFailedStartsReportContentionOrTheEngineError)
{
    struct Row {
        const char* reason;
        std::int32_t code;
        bool contended;
    };
    const Row rows[] = {
        {"input busy elsewhere", AudioEngineError::cannotStartRecording, true},
        {"assistant recording", 1936290409, true},
        {"format not supported", -10868, true},
        {"no server", 6, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        RecorderFixture f;
        f.recordOnce();
        const platform::LogCapture log;
        f.engine->failNextStarts(failures(3, row.code));
        f.withRetryPauses(2, [&] {
            try {
                f.recorder->startRecording();
                ADD_FAILURE() << "started";
            } catch (const AudioRecorderError& error) {
                EXPECT_TRUE(row.contended);
                EXPECT_EQ(error.kind(), AudioRecorderError::Kind::audioContended);
                EXPECT_STREQ(error.what(), "Микрофон занят другой программой (Zoom, звонок или Siri)");
            } catch (const AudioEngineError& error) {
                EXPECT_FALSE(row.contended);
                EXPECT_EQ(error.code(), row.code);
            }
        });
        EXPECT_FALSE(f.recorder->recording());
        EXPECT_EQ(f.engine->startCount(), 1 + 3);
        EXPECT_TRUE(
            log.contains("KB-E05 engine.start failed after 3 attempts (source=startRecording.unconditionalReinstall)"));

        // The next start sets capture up from scratch and works.
        f.recorder->startRecording();
        EXPECT_TRUE(f.recorder->recording());
    }
}

TEST(AudioRecorderStart, AFailedFirstActivationStillLeadsTheNextStartToReinstall)
{
    RecorderFixture f;
    f.engine->failNextStarts(failures(3, 6));
    f.withRetryPauses(2, [&] { EXPECT_THROW(f.recorder->startRecording(), AudioEngineError); });
    EXPECT_FALSE(f.recorder->recording());
    const platform::LogCapture log;
    f.recorder->startRecording();
    EXPECT_TRUE(log.contains("startRec reinstall: cached=16000.0/1ch live=16000.0/1ch engineWasRunning=false"));
    EXPECT_TRUE(f.recorder->recording());
}

TEST(AudioRecorderStart, SetupFailuresCarryTheirMessages)
{
    {
        SCOPED_TRACE("no usable input format");
        RecorderFixture f;
        f.hardware->addDevice({.id = builtInMic, .name = "Built-in Microphone", .transportType = Transport::builtIn});
        try {
            f.recorder->startRecording();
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
            f.recorder->startRecording();
            ADD_FAILURE() << "started";
        } catch (const AudioRecorderError& error) {
            EXPECT_EQ(error.kind(), AudioRecorderError::Kind::tapInstallFailed);
            EXPECT_STREQ(error.what(), "installTap NSException (E-1535): device is changing");
        }
    }
    {
        SCOPED_TRACE("an input no converter takes");
        RecorderFixture f;
        f.hardware->addDevice(
            {.id = builtInMic,
             .name = "Built-in Microphone",
             .transportType = Transport::builtIn,
             .format = platform::AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatInt32, 48000, 1, false)});
        try {
            f.recorder->startRecording();
            ADD_FAILURE() << "started";
        } catch (const AudioRecorderError& error) {
            EXPECT_EQ(error.kind(), AudioRecorderError::Kind::converterCreationFailed);
            EXPECT_STREQ(error.what(), "Не удалось создать аудио конвертер");
        }
    }
    EXPECT_STREQ(AudioRecorderError::formatCreationFailed().what(), "Не удалось создать аудио формат");
}

} // namespace
} // namespace tarnwell::test
