#pragma once

#include "Platform/Database/Database.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Sync/SyncManager.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::test {

using namespace std::chrono_literals;

// A real history file, the real uploader talking to a loopback service, and the main executor and
// clock of the application, all manual. The service answers every upload with the number of
// records it got, and the `skipped` count the test sets.
struct HistoryFixture {
    platform::TemporaryDirectory root;
    platform::Env::Override environment{{{"TARNWELL_DATA_ROOT", (root.path() / "data").string()}}};
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::HttpTestServer service;
    std::shared_ptr<DatabaseManager> db =
        std::make_shared<DatabaseManager>((root.path() / "history.sqlite").string(), clock);
    std::shared_ptr<SyncManager> uploader =
        std::make_shared<SyncManager>(APIClient(service.baseURL(), "token"), "install-1");

    std::optional<std::int64_t> skipped;
    // Uploads wait on it when set.
    std::shared_ptr<platform::HttpTestServer::Gate> hold;

    HistoryFixture()
    {
        const auto answer = [this](const platform::HttpTestServer::RecordedRequest& request) {
            const auto body = nlohmann::json::parse(request.body);
            nlohmann::json reply{{"accepted", body["records"].size()}, {"duplicates", 0}};
            if (skipped) {
                reply["skipped"] = *skipped;
            }
            return platform::HttpTestServer::Response{
                .headers = {{"Content-Type", "application/json"}}, .body = reply.dump(), .holdUntil = hold};
        };
        // Routing decides the path; other tests of this program may have configured it.
        service.route("POST", "/sync/upload", answer);
        service.route("POST", "/v1/sync/upload", answer);
    }

    TranscriptionRecord record(const std::string& id, std::int64_t groqStatus = 0)
    {
        TranscriptionRecord made;
        made.id = id;
        made.rawText = "text of " + id;
        made.confidence = 0.5;
        made.confidenceLevel = "soft";
        made.label = "accepted";
        made.detectedLanguage = "en";
        made.audioDurationMs = 4000;
        made.groqStatus = groqStatus;
        made.createdAt = clock.wallNow();
        made.updatedAt = made.createdAt;
        return made;
    }
    void store(const TranscriptionRecord& made) { db->save(made); }

    std::optional<TranscriptionRecord> stored(const std::string& id) const
    {
        for (auto& record : db->fetchAll()) {
            if (record.id == id) {
                return record;
            }
        }
        return std::nullopt;
    }

    // The records of every upload request, in the order they were sent.
    std::vector<nlohmann::json> uploads() const
    {
        std::vector<nlohmann::json> batches;
        for (const auto& request : service.requests()) {
            if (request.path.ends_with("/sync/upload")) {
                batches.push_back(nlohmann::json::parse(request.body)["records"]);
            }
        }
        return batches;
    }

    // Runs `task` on the main executor until it ends, waiting for the answers of other threads.
    void run(platform::Task<void> task)
    {
        auto handle = platform::spawn(main, std::move(task), clock);
        main.runUntil([&] { return handle.isDone(); });
    }

    // Runs SQL on the history file through a connection of its own.
    void execute(const std::string& sql)
    {
        platform::Database connection(db->path(), platform::Database::OpenMode::readWrite, 1s);
        connection.execute(sql);
    }
};

} // namespace tarnwell::test
