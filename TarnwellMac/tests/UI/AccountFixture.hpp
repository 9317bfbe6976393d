#pragma once

#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "Platform/Security/SystemKeychain.hpp"
#include "TarnwellCore/Commercial/BYOKKeychainService.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/UI/Settings/AccountViewModel.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::test {

// The service and the two key vendors on loopback. The service keeps the sync preference it was
// last sent (or answers what the test scripts) and deletes the history and the account with the
// counts the test sets; the vendors answer every probe with the status the test sets.
struct AccountServers {
    using Response = platform::HttpTestServer::Response;

    platform::HttpTestServer service;
    platform::HttpTestServer vendors;
    mutable std::mutex mutex;
    std::optional<Response> preferenceAnswer;
    // The next this many updates keep the opposite of what they send, as if another device had
    // changed the preference in between.
    int contradictionsLeft = 0;
    Response historyAnswer = json(200, {{"deleted", 3}});
    Response accountAnswer = json(200, {{"deleted", {{"records", 5}, {"reports", 2}}}});
    int groqStatus = 200;
    int geminiStatus = 200;
    // Each answer of the service waits on it while set.
    std::shared_ptr<platform::HttpTestServer::Gate> hold;
    std::function<void(const platform::HttpTestServer::RecordedRequest&)> onRequest;

    static Response json(int status, const nlohmann::json& body)
    {
        return Response{.status = status,
                        .headers = {{"Content-Type", "application/json"}, {"Connection", "close"}},
                        .body = body.dump()};
    }

    AccountServers()
    {
        service.route("PUT", "/v1/sync/preferences", [this](const platform::HttpTestServer::RecordedRequest& request) {
            return scripted(request, [&] {
                const bool sent = nlohmann::json::parse(request.body)["syncEnabled"].template get<bool>();
                const bool contradicts = contradictionsLeft > 0;
                contradictionsLeft -= contradicts ? 1 : 0;
                return preferenceAnswer.value_or(
                    json(200, {{"syncEnabled", sent != contradicts}, {"updatedAt", 1'765'000'000'000}}));
            });
        });
        service.route("DELETE", "/v1/sync/history",
                      [this](const auto& request) { return scripted(request, [&] { return historyAnswer; }); });
        service.route("DELETE", "/v1/identity/account",
                      [this](const auto& request) { return scripted(request, [&] { return accountAnswer; }); });
        const auto probe = [this](const int& status) {
            return [this, &status](const auto&) {
                const std::lock_guard lock(mutex);
                return Response{.status = status, .headers = {{"Connection", "close"}}};
            };
        };
        // The linked devices section asks for the account's links: one phone linked to this Mac.
        service.route("GET", "/v1/identity/link",
                      json(200, {{"role", "owner"},
                                 {"limit", 3},
                                 {"devices",
                                  {{{"id", "d1"},
                                    {"label", "Anna's iPhone"},
                                    {"platform", "ios"},
                                    {"linked_via", "beacon"},
                                    {"last_seen_at", "2025-01-05T21:00:00Z"}}}}}));
        vendors.route("POST", "/openai/v1/chat/completions", probe(groqStatus));
        vendors.route("POST", "/v1beta/openai/chat/completions", probe(geminiStatus));
    }

    Response scripted(const platform::HttpTestServer::RecordedRequest& request, const std::function<Response()>& make)
    {
        Response answer;
        {
            const std::lock_guard lock(mutex);
            if (onRequest) {
                onRequest(request);
            }
            answer = make();
            answer.holdUntil = hold;
        }
        return answer;
    }

    // "<method> <path>" of every request the service got, in order.
    std::vector<std::string> serviceCalls() const
    {
        std::vector<std::string> calls;
        for (const auto& request : service.requests()) {
            calls.push_back(request.method + " " + request.path);
        }
        return calls;
    }
    // The calls of the account screen itself, without the linked devices section's.
    std::vector<std::string> accountCalls() const
    {
        std::vector<std::string> calls = serviceCalls();
        std::erase_if(calls, [](const std::string& call) { return call.ends_with("/v1/identity/link"); });
        return calls;
    }
    // Blocks until the service got `call` ("<method> <path>").
    void waitFor(const std::string& call) const
    {
        for (std::size_t count = 1;; ++count) {
            const auto requests = service.waitForRequests(count);
            if (requests.back().method + " " + requests.back().path == call) {
                return;
            }
        }
    }
    std::vector<bool> preferencesSent() const
    {
        std::vector<bool> sent;
        for (const auto& request : service.requests()) {
            if (request.method == "PUT") {
                sent.push_back(nlohmann::json::parse(request.body)["syncEnabled"].get<bool>());
            }
        }
        return sent;
    }
};

// Clears the provider routing a test's switch configured.
struct AccountRoutingReset {
    ~AccountRoutingReset() { AIProxyRouting::setConfig(std::nullopt); }
};

// The Account screen's model on the manual executors and clock, over the loopback servers, the
// in-memory keychain, settings and audio under a temporary folder, and a real history database
// that the test may open late (the application still starting up) or never.
struct AccountFixture {
    platform::TemporaryDirectory root;
    platform::Env::Override environment{{{"TARNWELL_DATA_ROOT", (root.path() / "data").string()},
                                         {"XDG_CONFIG_HOME", (root.path() / "config").string()}}};
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::Keychain::Override keychainOverride{keychain};
    AccountRoutingReset routingReset;
    platform::ManualClock clock;
    platform::ManualExecutor main;
    // Where the keychain is read: run by hand, so that a test sees what waits for a read.
    platform::ManualExecutor pool;
    platform::NotificationCenter center;
    platform::InMemoryPasteboard pasteboard;
    AccountServers servers;
    platform::Published<std::shared_ptr<DatabaseManager>> database;
    std::shared_ptr<AccountViewModel> model = AccountViewModel::make(
        {.mainExecutor = main,
         .clock = clock,
         .pool = pool,
         .notifications = center,
         .pasteboard = pasteboard,
         .database = database,
         .serviceBaseURL = servers.service.baseURL(),
         .providerHosts = {.groq = servers.vendors.baseURL(), .gemini = servers.vendors.baseURL()},
         .services = AccountServices::system()});

    ~AccountFixture()
    {
        // Lets every operation end before the servers go.
        if (servers.hold) {
            servers.hold->open();
        }
        if (model) {
            model->disappear();
            until([&] { return !model->isWorking() && !model->isValidatingGroq && !model->isValidatingGemini; });
            model.reset();
        }
        runBoth();
    }

    std::string identity() const { return KeychainManager::commercialUUID(); }

    // A device identity `uuid` in a file store called `fileName` in the data folder, beside the
    // keyring, as the start's move leaves one the keyring holds otherwise; returns the file.
    std::filesystem::path leaveIdentityInFileStore(std::string_view fileName, const std::string& uuid) const
    {
        const auto file = platform::defaultFallbackFile().parent_path() / fileName;
        platform::KeychainAttributes attributes{.service = std::string(KeychainManager::service),
                                                .account = std::string(KeychainManager::commercialUUIDKey),
                                                .accessible = platform::KeychainAccessible::afterFirstUnlock};
        if (platform::FileKeychain(file).add({.attributes = std::move(attributes), .data = uuid}) !=
            platform::KeychainStatus::success) {
            throw std::runtime_error("cannot write " + file.string());
        }
        return file;
    }

    // Opens the history database with `records` rows, and an audio file for each.
    std::shared_ptr<DatabaseManager> openDatabase(int records = 2)
    {
        auto db = std::make_shared<DatabaseManager>((root.path() / "history.sqlite").string(), clock);
        for (int i = 0; i < records; ++i) {
            const TranscriptionRecord record = testing::makeRecord("record-" + std::to_string(i));
            db->save(record);
            const std::vector<std::uint8_t> wav(44, 0);
            AudioStorage::writeRecording(record.id, wav);
        }
        database = db;
        return db;
    }
    std::size_t audioFiles() const
    {
        const auto folder = AudioStorage::audioDir();
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
    }

    // Runs the screen's work, waiting for the loopback servers, until `done` holds and nothing
    // is left to run.
    void until(const std::function<bool()>& done)
    {
        // What ran last may have started the next operation (a change action does).
        do {
            runBoth();
            main.runUntil([&] { return done() || pool.pending() > 0; });
            runBoth();
        } while (!done());
    }
    // Runs both executors until neither has work.
    void runBoth()
    {
        while (main.runUntilIdle() + pool.runUntilIdle() > 0) {
        }
    }
    void run(platform::Task<void> task)
    {
        bool finished = false;
        model->start([](platform::Task<void> inner, bool& flag) -> platform::Task<void> {
            co_await std::move(inner);
            flag = true;
        }(std::move(task), finished));
        until([&] { return finished; });
    }
    // Opens the screen and lets its load and change actions finish.
    void appear()
    {
        model->appear();
        settle();
    }
    // Runs until no operation of the screen is in flight.
    void settle()
    {
        until([&] { return !model->isWorking() && !model->isValidatingGroq && !model->isValidatingGemini; });
    }
};

} // namespace tarnwell::test
