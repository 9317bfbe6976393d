#pragma once

#include "FakeWeeklyReportSource.hpp"

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellMac/UI/Stats/VocabularyViewModel.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwell::test {

inline WeeklySuggestion suggestionOf(std::string id, SuggestionKind kind, std::string payload,
                                     SuggestionStatus status = SuggestionStatus::pending)
{
    return {.id = std::move(id), .type = kind, .payloadJson = std::move(payload), .status = status};
}

inline std::string termPayload(std::string spoken, std::string written, int examples = 2)
{
    nlohmann::json ids = nlohmann::json::array();
    for (int i = 0; i < examples; ++i) {
        ids.push_back("record-" + std::to_string(i));
    }
    return nlohmann::json{{"spoken_form", spoken},
                          {"written_form", written},
                          {"occurrences", 3},
                          {"reason", "Heard often"},
                          {"example_record_ids", ids}}
        .dump();
}

inline std::string promptPayload(std::optional<std::string> current, std::string suggested, std::string reason)
{
    nlohmann::json json{{"prompt_key", "normalization_system"},
                        {"suggested_snippet", suggested},
                        {"reason", reason},
                        {"example_record_ids", {"record-1"}}};
    if (current) {
        json["current_snippet"] = *current;
    }
    return json.dump();
}

// The prompt configuration the loopback service holds: GET answers it, PUT answers what the test
// scripts (by default: the update taken, version one higher).
struct ConfigService {
    platform::HttpTestServer server;
    mutable std::mutex mutex;
    nlohmann::json config{{"normalization_system", "Service clean-up prompt"},
                          {"edit_system", "Service edit prompt"},
                          {"terms", {{{"term", "Zephyrine"}, {"hint", "zephyr in"}}}},
                          {"version", 7},
                          {"updated_at", "2025-01-06T00:00:00Z"}};
    int getStatus = 200;
    std::optional<platform::HttpTestServer::Response> putAnswer;
    std::shared_ptr<platform::HttpTestServer::Gate> putGate;

    ConfigService()
    {
        server.route("GET", "/config/prompts", [this](const auto&) {
            const std::lock_guard lock(mutex);
            return platform::HttpTestServer::Response{.status = getStatus, .body = config.dump()};
        });
        server.route("PUT", "/config/prompts", [this](const platform::HttpTestServer::RecordedRequest& request) {
            const std::lock_guard lock(mutex);
            if (putAnswer) {
                auto answer = *putAnswer;
                answer.holdUntil = putGate;
                return answer;
            }
            auto update = nlohmann::json::parse(request.body);
            nlohmann::json saved = config;
            saved["normalization_system"] = update["normalization_system"];
            saved["edit_system"] = update["edit_system"];
            saved["terms"] = update["terms"];
            saved["version"] = update["expected_version"].get<int>() + 1;
            return platform::HttpTestServer::Response{.status = 200, .body = saved.dump(), .holdUntil = putGate};
        });
    }
    void set(const char* key, nlohmann::json value)
    {
        const std::lock_guard lock(mutex);
        config[key] = std::move(value);
    }
    int count(const std::string& method) const
    {
        int found = 0;
        for (const auto& request : server.requests()) {
            found += request.method == method ? 1 : 0;
        }
        return found;
    }
    nlohmann::json lastPut() const
    {
        nlohmann::json body;
        for (const auto& request : server.requests()) {
            if (request.method == "PUT") {
                body = nlohmann::json::parse(request.body);
            }
        }
        return body;
    }
};

// Clears the provider routing a test configured.
struct RoutingReset {
    ~RoutingReset() { AIProxyRouting::setConfig(std::nullopt); }
};

// The Vocabulary screen's model on the manual executor and clock, over a loopback configuration
// service, a prompt configuration manager with its cache in a temporary folder and a fake weekly
// service.
struct VocabularyFixture {
    platform::TemporaryDirectory root;
    platform::ManualClock clock;
    platform::ManualExecutor main;
    ConfigService service;
    PromptConfigManager configs{clock, root.path() / "prompt_config.json"};
    std::shared_ptr<FakeWeeklyReportSource> weekly = std::make_shared<FakeWeeklyReportSource>();
    // Whether the account's identity can be read (not while the keyring is locked).
    bool identityReadable = true;
    platform::NotificationCenter notifications;
    std::shared_ptr<VocabularyViewModel> model = makeModel();

    // The screen's model as a new start of the application makes it, over this fixture's files.
    std::shared_ptr<VocabularyViewModel> makeModel(std::string serviceBaseURL = {})
    {
        return VocabularyViewModel::make(
            {.configs = configs,
             .serviceBaseURL = serviceBaseURL.empty() ? service.server.baseURL() : std::move(serviceBaseURL),
             .weekly = weekly,
             .mainExecutor = main,
             .clock = clock,
             .accountIdentityReadable = [this] { return identityReadable; },
             .notifications = notifications,
             .draftFile = draftFile()});
    }
    std::filesystem::path draftFile() const { return root.path() / "vocabulary_draft.json"; }

    template <class T>
    platform::TaskHandle<T> start(platform::Task<T> task)
    {
        auto handle = platform::spawn(main, std::move(task), clock);
        main.runUntilIdle();
        return handle;
    }
    // Runs the task's work and any started meanwhile, waiting for the loopback service and moving
    // the clock past each fake latency, until the task has ended.
    template <class T>
    void finish(const platform::TaskHandle<T>& handle)
    {
        while (!handle.isDone()) {
            main.runUntil([&] { return handle.isDone() || clock.pendingTimers() > 0; });
            if (!handle.isDone()) {
                clock.advance(FakeWeeklyReportSource::latency);
            }
        }
        main.runUntilIdle();
    }
    template <class T>
    void run(platform::Task<T> task)
    {
        finish(start(std::move(task)));
    }
    // Runs the screen's tasks, moving the clock past the fake's latency, until `done` holds.
    void until(const std::function<bool()>& done)
    {
        while (!done()) {
            main.runUntil([&] { return done() || clock.pendingTimers() > 0; });
            if (!done()) {
                clock.advance(FakeWeeklyReportSource::latency);
            }
        }
    }
    void loaded() { run(model->loadConfig()); }
};

} // namespace tarnwell::test
