#pragma once

// The real application over a data root and a loopback service that outlive each run of it, so
// that a later run finds what an earlier one left.

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellMac/App/DictationRecordBuilder.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/TestFiles.hpp"
#include "TestSupport/WavTestFiles.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop_test {

// An ASan build of the whole application takes a while to start and to answer on a busy machine.
inline constexpr auto appLimit = std::chrono::seconds(90);

// Waits for `done` between short polls of nothing, until `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        pauseBetweenLooks(std::chrono::milliseconds(100));
    }
    return true;
}

// One row of the history file, read while the application may still be writing it.
struct StoredRecord {
    std::string id;
    std::string displayText;
    int groqStatus = -1;
};

inline std::vector<StoredRecord> storedRecords(const std::filesystem::path& database)
{
    std::vector<StoredRecord> records;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "the history file cannot be read: " << database;
        return records;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    const char* query = "SELECT id, coalesce(correctedText, groqNormalizedText, groqText, normalizedText, rawText), "
                        "groqStatus FROM transcriptionRecord";
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            records.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                               reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                               sqlite3_column_int(statement, 2)});
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return records;
}

// The application over a data root and a loopback service that outlive each run of it, so that a
// second run finds what the first one left.
struct ApplicationHome {
    platform::TemporaryDirectory root;
    platform::HttpTestServer service;
    std::unique_ptr<ChildProcess> process;

    // `extra`: more environment entries, over the others.
    void start(const DesktopSession& desktop, const std::string& soundServer,
               const std::vector<std::string>& extra = {})
    {
        auto environment = applicationEnvironment(desktop, root.path(), service, soundServer);
        // getenv finds the first entry of a name: the extras go first.
        environment.insert(environment.begin(), extra.begin(), extra.end());
        process = std::make_unique<ChildProcess>(std::vector<std::string>{applicationBinary()}, environment);
    }
    // Ends the run as the session's end would (SIGTERM, then waits).
    void quit() { process.reset(); }

    std::filesystem::path data() const { return root.path() / "data"; }
    std::string log() const { return testsupport::readFile(data() / "Kestrane" / "logs" / "kestrane.log"); }
    bool logged(const std::string& text, std::chrono::milliseconds limit = appLimit) const
    {
        return eventually([&] { return log().find(text) != std::string::npos; }, limit);
    }
    // The hotkey is registered and the microphone connected.
    bool ready() const
    {
        return logged("[Dictation] Shortcut registered") && logged("[Dictation] Recorder connected");
    }
    std::vector<StoredRecord> records() const { return storedRecords(database()); }
    std::filesystem::path audio() const { return data() / "Kestrane" / "audio"; }
    std::filesystem::path recording(const std::string& id) const { return audio() / (id + ".wav"); }
    // A sound server address where none answers, for runs that record nothing.
    std::string noSoundServer() const { return "unix:" + (root.path() / "no-sound-server").string(); }
    // The recording of a dictation no engine could transcribe, `seconds` of a tone, left by an
    // earlier run: with its record, as the dictation keeps it, or alone, as a kill between the two
    // writes leaves it. Only while the application is not running. Its id.
    std::string keptRecording(double seconds, bool withRecord) const
    {
        const tarnwell::TranscriptionRecord record = recorded(seconds);
        if (withRecord) {
            tarnwell::DatabaseManager(database().string()).save(record);
        }
        return record.id;
    }
    // A dictation an earlier run transcribed, cleaned up and uploaded: `seconds` of a tone and its
    // record showing `text`. Only while the application is not running. Its id.
    std::string finishedRecording(double seconds, const std::string& text) const
    {
        tarnwell::TranscriptionRecord record = recorded(seconds);
        record.rawText = text;
        record.groqNormalizedText = text;
        record.groqStatus = tarnwell::GroqStatus::normalized;
        record.syncStatus = tarnwell::SyncStatus::uploaded;
        tarnwell::DatabaseManager(database().string()).save(record);
        return record.id;
    }
    std::filesystem::path database() const { return data() / "Kestrane" / "kestrane.sqlite"; }
    // The history files (the database, its companions, their backups) that still hold `text`, by
    // name under data().
    std::vector<std::string> historyFilesHolding(const std::string& text) const
    {
        std::vector<std::string> holding;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data())) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.find(".sqlite") != std::string::npos &&
                testsupport::readFile(entry.path()).find(text) != std::string::npos) {
                holding.push_back(entry.path().lexically_relative(data()).string());
            }
        }
        return holding;
    }

private:
    // The untranscribed record of a dictation, and its recording of `seconds` of a tone.
    tarnwell::TranscriptionRecord recorded(double seconds) const
    {
        const auto samples =
            platform::testing::sineFrames(static_cast<std::size_t>(seconds * 16000), 1, 16000, 440, 0.3f);
        tarnwell::TranscriptionRecord record = tarnwell::DictationRecordBuilder::untranscribedRecord(
            static_cast<std::int64_t>(seconds * 1000), platform::SystemClock::shared().wallNow());
        std::filesystem::create_directories(audio());
        platform::testing::writeFile(recording(record.id), platform::testing::wavBytes(samples, 16000, 1));
        return record;
    }
};

} // namespace desktop_test
