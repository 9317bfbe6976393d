// A dictation nothing could transcribe is kept for the retry pass: its recording and its record
// both, or neither, and the panel says which.
#include "DictationFixture.hpp"

#include "Platform/Database/Database.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TestSupport/DiskSyncRecorder.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace tarnwell::test {
namespace {

namespace fs = std::filesystem;

// At 16000 samples a second, 48000 samples last three seconds.
constexpr std::size_t threeSeconds = 48000;
// A 44-byte WAV header and two bytes a sample: 44 + 48000 * 2 = 96044 bytes.
constexpr std::size_t threeSecondsOfWav = 44 + threeSeconds * 2;

// Worked out at each call rather than once, so that it follows the support folder in force at that
// moment.
fs::path audioFolder()
{
    return platform::Paths::applicationSupport() / "Kestrane" / "audio";
}

// Lists whatever lies in the audio folder, files under temporary names included. A folder that is
// missing, or whose place is taken by a file, sets the error code and gives an empty list instead
// of throwing.
std::vector<fs::path> audioEntries()
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(audioFolder(), error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    return entries;
}

// No local model, the service unreachable: the recording is all there is.
void loseEveryEngine(DictationFixture& f)
{
    f.engine->loaded = false;
    f.cloud.transcribeFailure = "could not connect to the service";
}

// Each row breaks one of the two halves of keeping a dictation, the recording or the record, and
// expects neither to remain. The fault is put in place after the fixture is built and before the
// dictation starts.
TEST(RecordingKeptTest, ARecordingThatCannotBeKeptIsNamedAsSuchAndLeavesNothingBehind)
{
    struct Row {
        const char* why;
        std::function<void(DictationFixture&)> fault;
        std::string cause;
    };
    const Row rows[] = {
        {"the recording cannot be written: the audio folder's place is taken by a file",
         [](DictationFixture&) {
             // Only the parent is created, so that the name "audio" is free for the plain file
             // written next. Creating a folder or a file below that name then fails with "Not a
             // directory".
             fs::create_directories(audioFolder().parent_path());
             testsupport::writeFile(audioFolder(), "not a folder");
         },
         "the audio file could not be written (Not a directory)"},
        {"the history refuses the record, as on a full disk: the recording written first goes again",
         [](DictationFixture& f) {
             // A second connection to the fixture's own database. The trigger is part of the
             // stored schema, so it also stops the insert made through the manager's connection;
             // ABORT undoes that insert and hands back the message the panel is expected to quote.
             platform::Database db(f.database->path(), platform::Database::OpenMode::readWrite, 1s);
             db.execute("CREATE TRIGGER refuse BEFORE INSERT ON transcriptionRecord "
                        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
         },
         "the history could not store it (database or disk is full)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        loseEveryEngine(f);
        row.fault(f);

        f.dictate(threeSeconds);
        f.advance(2s);

        // The panel joins the reason the transcription failed, the notice that the recording was
        // not kept, and the row's cause, closed by a full stop.
        EXPECT_EQ(f.hud(), DictationHUDState::error(std::string(DictationManager::noLocalModelCloudFailedMessage) + " " +
                                                    std::string(DictationManager::recordingNotKeptPrefix) + row.cause +
                                                    "."));
        EXPECT_TRUE(f.records().empty());
        // One failure for each entry, so that the output names the files left over.
        for (const fs::path& entry : audioEntries()) {
            ADD_FAILURE() << "left behind: " << entry;
        }
        // Nothing was stored, so no change of the history may be announced.
        EXPECT_EQ(f.recordsDidChange, 0);
        f.advance(2s);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
    }
}

// At the application's end the dictation under way is kept as one the service could not take,
// with its recording, for a later run's retry pass; nothing more of it runs. A dictation already
// stored, or too short to transcribe, is left as it is, and so is a voice edit, held or awaited.
TEST(RecordingKeptTest, TheDictationUnderWayAtTheEndIsKeptForTheRetryPass)
{
    struct Row {
        const char* why;
        std::function<void(DictationFixture&)> before;
        // Records the dictation has already stored by itself before the end comes. It is 1 only
        // where a text was pasted, and nothing more is kept in those rows.
        std::size_t storedBefore;
        std::size_t keptSamples; // 0: nothing kept
    };
    const Row rows[] = {
        {"no local model, the cloud's answer awaited",
         [](DictationFixture& f) {
             f.engine->loaded = false;
             // An answer an hour away is still awaited when the row's few seconds have passed.
             f.cloud.transcribeDelay = 1h;
             f.dictate(threeSeconds);
             f.advance(2s);
         },
         0, threeSeconds},
        {"the local text in, the cloud's awaited before the soft deadline",
         [](DictationFixture& f) {
             f.cloud.transcribeDelay = 1h;
             f.dictate(threeSeconds);
             f.advance(2s);
         },
         0, threeSeconds},
        {"the hotkey still held",
         [](DictationFixture& f) {
             // No release follows the press, so the recording is still open. Running the loop
             // until idle lets the pushed samples be taken in first.
             f.press();
             f.microphoneEngine->pushSamples(tone(threeSeconds));
             f.main.runUntilIdle();
         },
         0, threeSeconds},
        {"the local text pasted and stored at the soft deadline, the cloud's still awaited",
         [](DictationFixture& f) {
             f.cloud.transcribeDelay = 1h;
             f.dictate(threeSeconds);
             // The same dictation as two rows above, but eight seconds take it past the soft
             // deadline where two did not. The local text is then stored already, and keeping the
             // dictation again would make a second record of it.
             f.advance(8s);
         },
         1, 0},
        {"the cloud's text pasted and stored",
         [](DictationFixture& f) {
             f.dictate(threeSeconds);
             f.advance(5s);
         },
         1, 0},
        {"a voice edit with the hotkey still held: its recording is an instruction, not a dictation",
         [](DictationFixture& f) {
             f.selectInFocusedField("the selected words");
             f.press();
             f.microphoneEngine->pushSamples(tone(threeSeconds));
             f.main.runUntilIdle();
             // Makes sure the row really is in a voice edit; as a plain dictation it would be
             // kept, like the held hotkey above.
             EXPECT_EQ(f.hud(), DictationHUDState::listeningEdit("the selected words"));
         },
         0, 0},
        {"a voice edit, no local model, its instruction's transcription awaited",
         [](DictationFixture& f) {
             f.selectInFocusedField("the selected words");
             f.engine->loaded = false;
             f.cloud.transcribeDelay = 1h;
             f.dictate(threeSeconds);
             f.advance(2s);
             // The listening panel has been replaced by now, so it is looked for among the states
             // shown, while the current state must be recognizing.
             EXPECT_TRUE(f.showed(DictationHUDState::listeningEdit("the selected words")));
             EXPECT_EQ(f.hud().kind, DictationHUDState::Case::recognizing);
         },
         0, 0},
        {"the hotkey held too briefly to transcribe",
         [](DictationFixture& f) {
             f.press();
             // One sample short of the minimum, the longest recording that still counts as too
             // short.
             f.microphoneEngine->pushSamples(tone(DictationManager::minimumSampleCount - 1));
             f.main.runUntilIdle();
         },
         0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        row.before(f);
        // Checks the starting point, so that a record found afterwards can be put down to the call
        // below and not to the row's setup.
        ASSERT_EQ(f.records().size(), row.storedBefore);

        f.manager->keepUnderWayAtEnd();

        auto records = f.records();
        ASSERT_EQ(records.size(), row.storedBefore + (row.keptSamples > 0 ? 1 : 0));
        if (row.keptSamples > 0) {
            // The rows that keep something start with an empty history, so the last record is the
            // only one.
            const TranscriptionRecord& kept = records.back();
            // An empty text with a pending status is how a dictation still to be transcribed is
            // stored.
            EXPECT_EQ(kept.rawText, "");
            EXPECT_EQ(kept.groqStatus, GroqStatus::pending);
            // The recording is found by the record's id. Its size shows that it is whole: 44 +
            // 48000 * 2 = 96044 bytes.
            EXPECT_EQ(testsupport::readFile(audioFolder() / (kept.id + ".wav")).size(), 44 + row.keptSamples * 2);
        }
        // With the seconds already gone by, another hour brings the delayed cloud answers due.
        // Their arrival must not store anything further.
        f.advance(1h);
        EXPECT_EQ(f.records().size(), records.size()) << "nothing more of the dictation is stored";
    }
}

// The child keeps a recording and is killed at one of its disk writes, as by a crash or a power
// cut there. What it leaves must never be a record without its whole recording: the retry pass
// would abandon it, and the dictation with it.
TEST(RecordingKeptTest, AKillAtEitherWriteLeavesNoRecordWithoutItsRecording)
{
    using Event = testsupport::DiskSyncRecorder::Event;
    struct Row {
        const char* why;
        // Called with each disk event in the child; the first one it accepts is where the child
        // dies.
        std::function<bool(const Event&)> killAt;
    };
    // A recording is told from the database's files by its folder, since its name holds an id not
    // known beforehand and differs while it is temporary.
    const auto isRecording = [](const fs::path& path) { return path.parent_path().filename() == "audio"; };
    const Row rows[] = {
        {"while the recording is flushed under its temporary name",
         [&](const Event& event) { return event.kind == Event::Kind::flush && isRecording(event.path); }},
        {"right after the recording is renamed into place",
         [&](const Event& event) { return event.kind == Event::Kind::rename && isRecording(event.to); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Carries the path of the child's temporary root to the parent, which cannot know it
        // otherwise.
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        // Output still buffered at the fork would be copied into the child and could be printed
        // twice.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            // Built only after the fork, so the fixture belongs to the child alone. SIGKILL runs
            // no destructors, so its files stay on disk for the parent to examine.
            DictationFixture f;
            const std::string root = f.root.path().string();
            // The path is sent before the dictation begins, since nothing can be sent after the
            // kill.
            if (::write(report[1], root.data(), root.size()) != static_cast<ssize_t>(root.size())) {
                ::_exit(2);
            }
            ::close(report[1]);
            loseEveryEngine(f);
            // Installed only now, when the fixture's own setup is done. SIGKILL cannot be caught,
            // so no code of the child runs after the chosen event.
            const testsupport::DiskSyncRecorder killer([&](const Event& event) {
                if (row.killAt(event)) {
                    ::raise(SIGKILL);
                }
            });
            f.dictate(threeSeconds);
            f.advance(2s);
            ::_exit(1); // never reached the write
        }
        ::close(report[1]);
        std::string root(4096, '\0');
        // The parent has closed its own writing end, so a child that dies before reporting gives a
        // length of 0 here instead of a wait without end.
        const auto length = ::read(report[0], root.data(), root.size());
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Checked only after waitpid, so that the child is reaped even when this fails.
        ASSERT_GT(length, 0);
        root.resize(static_cast<std::size_t>(length));
        // Separates the intended kill from an ordinary exit: status 1 means the chosen write was
        // not reached, 2 that the path could not be sent.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        // What the next run finds.
        platform::ManualClock clock;
        // Opens the database the killed child left, as a new run would.
        const auto records = DatabaseManager((fs::path(root) / "kestrane.sqlite").string(), clock).fetchAll();
        const fs::path audio = fs::path(root) / "data" / "Kestrane" / "audio";
        // An empty history passes too: a kill may lose the record, but a record that exists must
        // have its full 96044-byte recording.
        for (const auto& record : records) {
            const fs::path wav = audio / (record.id + ".wav");
            EXPECT_TRUE(fs::exists(wav)) << "record " << record.id << " has no recording";
            if (fs::exists(wav)) {
                EXPECT_EQ(fs::file_size(wav), threeSecondsOfWav) << "record " << record.id << " has part of it";
            }
        }
        // The child had no chance to remove its folder, so the parent does it.
        fs::remove_all(root);
    }
}

} // namespace
} // namespace tarnwell::test
