#include "TarnwellMac/tests/Shell/HistoryFixture.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/GroqRetryPasses.hpp"
#include "TarnwellMac/App/InterruptedRecordings.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace tarnwell::test {
namespace {

namespace fs = std::filesystem;

std::string newId()
{
    return platform::Uuid::random().uuidString();
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What the audio folder holds, name by name, with each file's bytes ("<folder>" for a folder).
std::map<std::string, std::string> folderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        contents[entry.path().filename().string()] =
            entry.is_directory() ? std::string("<folder>") : testsupport::readFile(entry.path());
    }
    return contents;
}

// The audio folder after a kill: a recording whose record was never saved, beside a recording
// with its record, half a write, and entries that only look like recordings.
TEST(InterruptedRecordingsTest, ARecordingWithoutItsRecordIsKeptAndOnlyTheTemporaryFilesOfWritesGo)
{
    HistoryFixture f;
    const fs::path audio = AudioStorage::audioDir();
    const std::vector<std::uint8_t> wav = AudioStorage::samplesToWAV(std::vector<float>(24'000, 0.25f), 16'000);

    const std::string orphan = newId();
    ASSERT_TRUE(AudioStorage::writeRecording(orphan, wav));
    // Stored dates keep whole milliseconds.
    const auto recordedAt = std::chrono::time_point_cast<std::chrono::milliseconds>(f.clock.wallNow() - 3h);
    fs::last_write_time(audio / (orphan + ".wav"),
                        std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(recordedAt)));

    const std::string recorded = newId();
    ASSERT_TRUE(AudioStorage::writeRecording(recorded, wav));
    auto withRecord = f.record(recorded, GroqStatus::normalized);
    withRecord.groqNormalizedText = "Words already heard.";
    f.store(withRecord);

    const std::string halfWritten = "." + newId() + ".wav.k3Xq9Z";
    testsupport::writeFile(audio / halfWritten, "RIFF half a recording");

    struct Foreign {
        const char* why;
        std::string name;
    };
    const std::string unreadable = newId();
    const Foreign foreign[] = {
        {"not named as a recording", "notes.txt"},
        {"a UUID in lower case: no dictation names its file so", lowerCase(newId()) + ".wav"},
        {"hidden, but not a write's temporary file", "." + newId() + ".wav.tmp"},
        {"the temporary file of something other than a recording", ".notes.txt.k3Xq9Z"},
        {"named as a recording but not audio", unreadable + ".wav"},
    };
    for (const Foreign& entry : foreign) {
        testsupport::writeFile(audio / entry.name, std::string("bytes of ") + entry.why);
    }
    const std::string folderId = newId();
    fs::create_directory(audio / (folderId + ".wav"));
    auto expected = folderContents(audio);
    expected.erase(halfWritten);
    platform::ConsoleCapture console;

    const auto outcome = InterruptedRecordings::adopt(*f.db, f.clock.wallNow());

    EXPECT_EQ(outcome.adopted, 1);
    EXPECT_EQ(outcome.removedTemporaries, 1);
    EXPECT_EQ(folderContents(audio), expected) << "every other entry stays as it was";
    ASSERT_EQ(f.db->count(), 2);
    EXPECT_EQ(*f.stored(recorded), withRecord) << "a record that exists is left alone";
    const TranscriptionRecord adopted = *f.stored(orphan);
    EXPECT_EQ(adopted.rawText, "");
    EXPECT_EQ(adopted.groqStatus, GroqStatus::pending);
    EXPECT_EQ(adopted.syncStatus, SyncStatus::needsUpload);
    EXPECT_EQ(adopted.audioDurationMs, 1500);
    EXPECT_EQ(adopted.createdAt, recordedAt) << "dated when it was recorded";
    EXPECT_EQ(adopted.updatedAt, f.clock.wallNow());
    EXPECT_EQ(adopted.label, "accepted");
    EXPECT_TRUE(console.contains("[AudioStorage] Recording " + orphan + " recovered after an interruption"));
    EXPECT_TRUE(console.contains("[AudioStorage] Recording " + unreadable + " has no record but cannot be taken in"));
    // The transcription pass takes it like any kept recording.
    const auto pending = f.db->fetchGroqPending(f.clock.wallNow() - GroqRetryPasses::lookBack);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, orphan);

    const auto again = InterruptedRecordings::adopt(*f.db, f.clock.wallNow());
    EXPECT_EQ(again.adopted, 0);
    EXPECT_EQ(again.removedTemporaries, 0);
    EXPECT_EQ(f.db->count(), 2);
}

// "Delete everything" clears the history, then the recordings: a kill while the recordings are
// being removed must not bring them back as interrupted dictations at the next start.
TEST(InterruptedRecordingsTest, RecordingsADeletionOfThemAllWasRemovingStayDeleted)
{
    HistoryFixture f;
    const std::vector<std::uint8_t> wav = AudioStorage::samplesToWAV(std::vector<float>(24'000, 0.25f), 16'000);
    const std::string deleted = newId();
    ASSERT_TRUE(AudioStorage::writeRecording(deleted, wav));
    f.store(f.record(deleted, GroqStatus::normalized));
    const fs::path data = AudioStorage::audioDir().parent_path();
    const auto namesIn = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& [name, bytes] : folderContents(folder)) names.insert(name);
        return names;
    };
    const auto before = namesIn(data);

    f.db->deleteAll();
    AudioStorage::deleteAll();
    EXPECT_EQ(namesIn(data), before) << "the folder stays, empty, and nothing is left beside it";
    EXPECT_TRUE(folderContents(AudioStorage::audioDir()).empty());

    // The same deletion killed midway: the folder was renamed aside, part of it still there.
    ASSERT_TRUE(AudioStorage::writeRecording(deleted, wav));
    f.store(f.record(deleted, GroqStatus::normalized));
    f.db->deleteAll();
    fs::rename(AudioStorage::audioDir(), data / ".audio-being-deleted");
    platform::ConsoleCapture console;

    const auto outcome = InterruptedRecordings::adopt(*f.db, f.clock.wallNow());

    EXPECT_EQ(outcome.adopted, 0);
    EXPECT_EQ(f.db->count(), 0) << "a deleted recording is not taken in again";
    EXPECT_EQ(namesIn(data), before) << "what the deletion left aside is gone";
    EXPECT_TRUE(console.contains("[AudioStorage] Removed the recordings an interrupted deletion left"));
}

} // namespace
} // namespace tarnwell::test
