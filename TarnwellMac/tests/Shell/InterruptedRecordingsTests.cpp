#include "TarnwellMac/tests/Shell/HistoryFixture.hpp"

#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/GroqRetryPasses.hpp"
#include "TarnwellMac/App/HistoryErasure.hpp"
#include "TarnwellMac/App/InterruptedRecordings.hpp"
#include "TarnwellStorage/HistoryPullService.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"
#include "TestSupport/PipeRelease.hpp"
#include "TestSupport/ScopedNoAccessOverride.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

namespace tarnwell::test {
namespace {

namespace fs = std::filesystem;

// A start's taking in of recordings reads a few files; one that waits on what it finds never ends.
constexpr std::chrono::milliseconds startLimit{10'000};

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

std::vector<std::uint8_t> someAudio()
{
    return AudioStorage::samplesToWAV(std::vector<float>(24'000, 0.25f), 16'000);
}

// A record of `f` with its recording, dated by f's clock.
std::string recordWithAudio(HistoryFixture& f)
{
    const std::string id = newId();
    EXPECT_TRUE(AudioStorage::writeRecording(id, someAudio()));
    f.store(f.record(id));
    return id;
}

// A start of the application over f's history: the database opened again, with its start-up
// backup, and the recordings taken in.
void restart(HistoryFixture& f)
{
    const std::string path = f.db->path();
    f.db.reset();
    f.clock.advance(1s); // a backup of its own second
    f.db = std::make_shared<DatabaseManager>(path, f.clock);
    EXPECT_NO_THROW(InterruptedRecordings::adopt(*f.db, f.clock.wallNow())) << "copies left never stop a start";
}

// The audio folder after a kill: a recording whose record was never saved, beside a recording
// with its record, half a write, and entries that only look like recordings.
TEST(InterruptedRecordingsTest, ARecordingWithoutItsRecordIsKeptAndOnlyTheTemporaryFilesOfWritesGo)
{
    HistoryFixture f;
    const fs::path audio = AudioStorage::audioDir();
    const std::vector<std::uint8_t> wav = someAudio();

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

// A deletion killed at each of its steps: the next start finishes it, so that the recordings it
// was deleting neither come back as interrupted dictations nor stay in History without audio, and
// what it set aside goes. A recording that no deletion touched stays with its record.
TEST(InterruptedRecordingsTest, ADeletionKilledAtAnyStepIsFinishedByTheNextStart)
{
    struct Row {
        const char* why;
        bool ofEveryRecord;
        std::function<void(DatabaseManager& db, const std::string& deleted)> stepsDone;
    };
    const Row rows[] = {
        {"every record: killed once the recordings are set aside, the records all there", true,
         [](DatabaseManager& db, const std::string&) { HistoryErasure::setRecordingsAside(db); }},
        {"every record: killed once the records are deleted", true,
         [](DatabaseManager& db, const std::string&) {
             HistoryErasure::setRecordingsAside(db);
             db.deleteAll();
         }},
        {"every record: killed once the database's copies are gone, before the recordings set aside", true,
         [](DatabaseManager& db, const std::string&) {
             HistoryErasure::setRecordingsAside(db);
             db.deleteAll();
             db.purgeDeletedCopies();
         }},
        {"one record: killed once its recording is set aside, its record still there", false,
         [](DatabaseManager&, const std::string& deleted) { AudioStorage::setRecordingAside(deleted); }},
        {"one record: killed once its record is deleted", false,
         [](DatabaseManager& db, const std::string& deleted) {
             AudioStorage::setRecordingAside(deleted);
             db.deleteRecord(deleted);
         }},
    };
    const std::vector<std::uint8_t> wav = someAudio();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        HistoryFixture f;
        const fs::path data = AudioStorage::audioDir().parent_path();
        const auto before = folderContents(data);
        const std::string deleted = newId();
        const std::string untouched = newId();
        for (const std::string& id : {deleted, untouched}) {
            ASSERT_TRUE(AudioStorage::writeRecording(id, wav));
            f.store(f.record(id, GroqStatus::normalized));
        }
        row.stepsDone(*f.db, deleted);
        platform::ConsoleCapture console;

        const auto outcome = InterruptedRecordings::adopt(*f.db, f.clock.wallNow());

        EXPECT_EQ(outcome.adopted, 0) << "a deleted recording is not taken in again";
        EXPECT_FALSE(f.stored(deleted)) << "a deleted record does not stay";
        EXPECT_EQ(testsupport::filesHolding(f.root.path(), f.record(deleted).rawText), std::vector<std::string>{})
            << "nor does a copy of it";
        EXPECT_EQ(folderContents(data), before) << "nothing set aside is left beside the audio folder";
        if (row.ofEveryRecord) {
            EXPECT_EQ(f.db->count(), 0);
            EXPECT_TRUE(folderContents(AudioStorage::audioDir()).empty());
            EXPECT_TRUE(console.contains("[AudioStorage] Finished a deletion of every record that was cut short"));
        } else {
            EXPECT_EQ(f.db->count(), 1);
            EXPECT_TRUE(f.stored(untouched));
            EXPECT_EQ(AudioStorage::recordingIds(), std::vector<std::string>{untouched});
            EXPECT_TRUE(console.contains("[AudioStorage] Finished the deletion of record " + deleted));
        }
    }
}

// A deletion of every record cut short, whose copies another process kept from going by reading
// the history (BEGIN; SELECT) all along: the records it covered go once, and a record dictated
// before the next start, or one of them pulled again, stays through it while that start removes
// the copies.
TEST(InterruptedRecordingsTest, ACutDeletionWhoseCopiesAReaderKeptDeletesNothingMadeSince)
{
    struct Row {
        const char* why;
        std::function<void(HistoryFixture&)> cutShort;
    };
    const Row rows[] = {
        {"killed once an earlier version set the recordings aside, naming no records; the start purges under "
         "the reader",
         [](HistoryFixture& f) {
             fs::rename(AudioStorage::audioDir(), AudioStorage::audioDir().parent_path() / ".audio-being-deleted");
             restart(f);
         }},
        {"the records deleted, the copies kept by the reader",
         [](HistoryFixture& f) {
             HistoryErasure::setRecordingsAside(*f.db);
             f.db->deleteAll();
             EXPECT_THROW(HistoryErasure::removeCopies(*f.db), platform::DatabaseError);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        HistoryFixture f;
        const std::vector<std::string> deleted = {recordWithAudio(f), recordWithAudio(f)};
        {
            platform::Database reader(f.db->path(), platform::Database::OpenMode::readOnly, 0ms);
            reader.execute("BEGIN");
            reader.fetchOne("SELECT COUNT(*) FROM transcriptionRecord");
            row.cutShort(f);
        }
        ASSERT_TRUE(AudioStorage::isAllSetAside()) << "the copies are left for the next start";
        EXPECT_EQ(f.db->count(), 0);
        const std::optional<platform::Clock::WallTimePoint> cutAt = AudioStorage::allSetAsideAt();
        ASSERT_TRUE(cutAt);
        f.clock.setWallNow(*cutAt + 1min);
        const std::string since = recordWithAudio(f);
        f.db->insertPulled({f.record(deleted[0])});
        platform::ConsoleCapture console;

        restart(f);

        EXPECT_TRUE(console.contains("[AudioStorage] Finished a deletion of every record that was cut short"));
        const std::optional<TranscriptionRecord> kept = f.stored(since);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->rawText, f.record(since).rawText) << "the record dictated since is deleted, then recovered";
        EXPECT_TRUE(f.stored(deleted[0])) << "a record pulled again since is deleted a second time";
        EXPECT_EQ(f.db->count(), 2);
        EXPECT_EQ(AudioStorage::recordingIds(), std::vector<std::string>{since});
        EXPECT_FALSE(AudioStorage::isAllSetAside());
        EXPECT_EQ(testsupport::filesHolding(f.root.path(), f.record(deleted[1]).rawText), std::vector<std::string>{});
    }
}

// A deletion of every record cut short whose list of the records it covered is missing (an earlier
// version's) or is not a list that can be read: the start covers the records created before the
// recordings were set aside, keeps one dictated since, says which case it met, and goes on to take
// in the recording an interruption left without its record. Nothing in the list's place makes it
// wait or follow a link. Each start runs as the user's own copy, without root's power over modes.
TEST(InterruptedRecordingsTest, ACutDeletionWithoutAListItCanReadCoversWhatWasMadeBeforeIt)
{
    struct Row {
        const char* why;
        // Puts the row's entry at the list's place; `every` names every record, since ones too.
        std::function<void(const fs::path& list, const fs::path& elsewhere, const std::vector<std::string>& every)> make;
        const char* logged;
    };
    const auto listOf = [](const std::vector<std::string>& ids) { return nlohmann::json{{"records", ids}}.dump(); };
    const Row rows[] = {
        {"no list: an earlier version set the recordings aside; the record made since stays",
         [](const fs::path&, const fs::path&, const std::vector<std::string>&) {}, "names no records"},
        {"a folder: read as a file, it stopped every start before the recordings were taken in",
         [](const fs::path& list, const fs::path&, const std::vector<std::string>&) { fs::create_directory(list); },
         "has a bad list of records (a folder)"},
        {"a named pipe: an open for reading waits for a writer",
         [](const fs::path& list, const fs::path&, const std::vector<std::string>&) {
             ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
         },
         "has a bad list of records (a named pipe)"},
        {"a symbolic link to a list naming every record, the one made since too: not followed",
         [&](const fs::path& list, const fs::path& elsewhere, const std::vector<std::string>& every) {
             testsupport::writeFile(elsewhere / "list.json", listOf(every));
             fs::create_symlink(elsewhere / "list.json", list);
         },
         "has a bad list of records (a symbolic link)"},
        {"a list naming every record that its owner may not read: not logged as an earlier version's",
         [&](const fs::path& list, const fs::path&, const std::vector<std::string>& every) {
             testsupport::writeFile(list, listOf(every));
             fs::permissions(list, fs::perms::none);
         },
         "has a bad list of records (Permission denied)"},
        {"a list cut off in the middle",
         [](const fs::path& list, const fs::path&, const std::vector<std::string>&) {
             testsupport::writeFile(list, "{\"records\": [\"");
         },
         "has a bad list of records ("},
        {"JSON that names no ids",
         [](const fs::path& list, const fs::path&, const std::vector<std::string>&) {
             testsupport::writeFile(list, "{\"records\": 7}");
         },
         "has a bad list of records (not a list of record ids)"},
    };
    {
        const testsupport::ScopedNoAccessOverride probe;
        if (!probe.modesBind()) {
            GTEST_SKIP() << "this thread cannot give up reading through file modes (capset refused)";
        }
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        HistoryFixture f;
        platform::TemporaryDirectory elsewhere{"elsewhere"};
        const std::string early = recordWithAudio(f);
        const fs::path aside = AudioStorage::audioDir().parent_path() / ".audio-being-deleted";
        fs::rename(AudioStorage::audioDir(), aside);
        const std::string since = newId();
        const fs::path list = aside / "deleted-records.json";
        ASSERT_NO_FATAL_FAILURE(row.make(list, elsewhere.path(), {early, since}));
        const std::optional<platform::Clock::WallTimePoint> cutAt = AudioStorage::allSetAsideAt();
        ASSERT_TRUE(cutAt);
        f.clock.setWallNow(*cutAt + 1min);
        ASSERT_TRUE(AudioStorage::writeRecording(since, someAudio()));
        f.store(f.record(since));
        const std::string interrupted = newId();
        ASSERT_TRUE(AudioStorage::writeRecording(interrupted, someAudio()));
        platform::ConsoleCapture console;

        InterruptedRecordings::Outcome outcome;
        const bool inTime = testsupport::endsWithinOrPipeReleased(startLimit, list, [&] {
            const testsupport::ScopedNoAccessOverride asAUser;
            EXPECT_NO_THROW(outcome = InterruptedRecordings::adopt(*f.db, f.clock.wallNow()));
        });

        EXPECT_TRUE(inTime) << "the start waited on the list";
        EXPECT_TRUE(console.contains(std::string("[AudioStorage] A deletion of every record cut short ") + row.logged))
            << ::testing::PrintToString(console.lines());
        EXPECT_TRUE(console.contains("[AudioStorage] Finished a deletion of every record that was cut short"));
        EXPECT_FALSE(AudioStorage::isAllSetAside());
        EXPECT_FALSE(f.stored(early)) << "made before the deletion began";
        const std::optional<TranscriptionRecord> kept = f.stored(since);
        ASSERT_TRUE(kept) << "made after the deletion began";
        EXPECT_EQ(kept->rawText, f.record(since).rawText) << "deleted, then taken in again from its recording";
        EXPECT_EQ(outcome.adopted, 1) << "the recording without a record is taken in";
        EXPECT_TRUE(f.stored(interrupted));
        if (fs::exists(elsewhere / "list.json")) {
            EXPECT_EQ(testsupport::readFile(elsewhere / "list.json"), listOf({early, since}))
                << "what the link pointed to is left as it was";
        }
    }
}

// A start finishes a deletion of every record cut short while a history pull waits on the service
// with a page holding the deleted record. No start runs the two so (its pull begins once the
// identity is read, after the finish), but the finish notes what it deleted for any reader under
// way: the pull leaves the record out, and pulls the other row.
TEST(InterruptedRecordingsTest, ARecordACutDeletionFinishesIsLeftOutOfAPullUnderWay)
{
    HistoryFixture f;
    const std::string deleted = recordWithAudio(f);
    HistoryErasure::setRecordingsAside(*f.db);
    const std::string other = newId();
    const auto held = std::make_shared<platform::HttpTestServer::Gate>();
    const std::string page =
        nlohmann::json{{"records", {tarnwell::testing::serverRow(deleted), tarnwell::testing::serverRow(other)}}}
            .dump();
    f.service.route("GET", "/v1/sync/download", [&](const platform::HttpTestServer::RecordedRequest&) {
        return platform::HttpTestServer::Response{.body = page, .holdUntil = held};
    });
    HistoryPullService pull(f.db);
    auto pulling = platform::spawn(
        f.main, pull.pullAll(*platform::Url::parse(f.service.baseURL()), "5A5A5A5A-0000-4000-8000-000000000001"),
        f.clock);
    f.main.runUntilIdle();
    f.service.waitForRequests(1);

    InterruptedRecordings::adopt(*f.db, f.clock.wallNow());
    ASSERT_FALSE(f.stored(deleted)) << "the start did not finish the deletion";
    held->open();
    f.main.runUntil([&] { return pulling.isDone(); });

    EXPECT_EQ(pulling.get(), 1);
    EXPECT_FALSE(f.stored(deleted)) << "the pull brought the deleted record back";
    EXPECT_TRUE(f.stored(other));
}

// A deletion of every record cut short covers what it named when it set the recordings aside: a
// record dated ahead of the clock goes with the others, and one saved after (the records stayed,
// the database refusing, and the recordings could not all go back) stays with its recording.
TEST(InterruptedRecordingsTest, ACutDeletionOfEveryRecordDeletesTheRecordsItNamedAndNoOthers)
{
    HistoryFixture f;
    // Real dates: a deletion that named nothing would go by when the file system saw it begin.
    f.clock.setWallNow(std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
    const std::string early = recordWithAudio(f);
    auto ahead = f.record(newId());
    ahead.createdAt = f.clock.wallNow() + 24h;
    ahead.updatedAt = ahead.createdAt;
    f.store(ahead);
    HistoryErasure::setRecordingsAside(*f.db);
    f.clock.advance(1min);
    const std::string since = recordWithAudio(f);
    platform::ConsoleCapture console;

    const auto outcome = InterruptedRecordings::adopt(*f.db, f.clock.wallNow());

    EXPECT_EQ(outcome.adopted, 0);
    EXPECT_FALSE(f.stored(early));
    EXPECT_FALSE(f.stored(ahead.id)) << "named by the deletion, whatever its date";
    const std::optional<TranscriptionRecord> kept = f.stored(since);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rawText, f.record(since).rawText) << "saved after the deletion named its records";
    EXPECT_EQ(AudioStorage::recordingIds(), std::vector<std::string>{since});
    EXPECT_FALSE(AudioStorage::isAllSetAside());
    EXPECT_TRUE(console.contains("[AudioStorage] Finished a deletion of every record that was cut short"));
}

} // namespace
} // namespace tarnwell::test
