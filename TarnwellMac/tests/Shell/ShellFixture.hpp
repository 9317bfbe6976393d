#pragma once

#include "Platform/Foundation/LogOutput.hpp"
#include "Platform/Net/HttpTransferLoop.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/DefaultShellServices.hpp"
#include "TarnwellMac/App/TarnwellMacApp.hpp"
#include "TarnwellMac/tests/App/DictationFixture.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace tarnwell::test {

// Every console line and system-log message, in the order they were written.
class Trace {
public:
    Trace()
    {
        lines_ = platform::LogOutput::addLineListener([this](std::string_view line) { add(std::string(line)); });
        entries_ = platform::LogOutput::addEntryListener([this](const platform::LogEntry& e) { add(e.message); });
    }
    ~Trace()
    {
        platform::LogOutput::removeListener(lines_);
        platform::LogOutput::removeListener(entries_);
    }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    std::vector<std::string> all() const
    {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    // Index of the first message starting with `prefix`, or -1.
    int indexOf(std::string_view prefix) const
    {
        const auto messages = all();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].starts_with(prefix)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    int count(std::string_view prefix) const
    {
        int found = 0;
        for (const auto& message : all()) {
            found += message.starts_with(prefix) ? 1 : 0;
        }
        return found;
    }

private:
    void add(std::string message)
    {
        const std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::uint64_t lines_ = 0;
    std::uint64_t entries_ = 0;
};

// A model loader that reports scripted stages from another thread's point of view (straight from
// the call, as a download thread would) and then succeeds or fails.
struct ScriptedModelLoader final : SpeechModelLoader {
    bool cached = false;
    bool cachedAfterFailure = false;
    bool damaged = false;
    bool damagedAfterFailure = false;
    std::optional<std::string> failure;
    // What a failing load throws; a std::runtime_error with `failure` when empty.
    std::exception_ptr failureError;
    std::vector<std::optional<double>> fractions;
    // The time between two figures, as a network's chunks space them.
    std::chrono::milliseconds fractionGap{0};
    std::atomic<int> loads{0};
    int leftoverRemovals = 0;
    std::shared_ptr<ScriptedTranscriber> engine = std::make_shared<ScriptedTranscriber>();

    bool isModelCached() const override { return cached || (failure && cachedAfterFailure && loads > 0); }
    bool isModelDamaged() const override { return damaged || (failure && damagedAfterFailure && loads > 0); }
    void removeConversionLeftovers() override { ++leftoverRemovals; }
    platform::Task<std::shared_ptr<LocalTranscriber>> load(DownloadProgress progress, PreparingModel preparing) override
    {
        return run(this, std::move(progress), std::move(preparing));
    }
    static platform::Task<std::shared_ptr<LocalTranscriber>> run(ScriptedModelLoader* self, DownloadProgress progress,
                                                                 PreparingModel preparing)
    {
        ++self->loads;
        for (const auto& fraction : self->fractions) {
            progress(fraction);
            if (self->fractionGap.count() > 0) {
                co_await platform::sleepFor(self->fractionGap);
            }
        }
        co_await platform::sleepFor(1s);
        if (self->failure) {
            if (self->failureError) {
                std::rethrow_exception(self->failureError);
            }
            throw std::runtime_error(*self->failure);
        }
        preparing();
        co_await platform::sleepFor(1s);
        co_return self->engine;
    }
};

// The application on the manual executors and clock, with a test-fed microphone, the in-memory
// desktop, a loopback service and a temporary data root; the services not under test are seams
// that record their calls.
struct ShellFixture : DictationBench {
    platform::ManualExecutor background;
    platform::InlineExecutor inlineExecutor;
    platform::HttpTestServer service;
    UsageTracker usage{clock, background};
    ScriptedModelLoader modelLoader;
    std::shared_ptr<DictationManager> dictation;

    // What the seams saw, in order.
    std::vector<std::string> calls;
    std::string identity = "0A1B2C3D-0000-4000-8000-00000000CAFE";
    // Whether `identity` is the stored one (else the keychain could not be read).
    bool identityStored = true;
    // How often the identity seam was read, and how often of those while settle() ran the main
    // executor (never, for a keyring that may take seconds to answer).
    int identityReads = 0;
    int identityReadsOnMain = 0;
    // The identity from the process keychain and the real history pull, in place of the seams.
    bool realIdentity = false;
    std::optional<std::string> beaconToken;
    std::optional<std::string> redeemFailure;
    std::vector<std::string> redeemedSecrets;
    std::optional<std::string> pullFailure;
    std::int64_t pulledRows = 3;
    // Registers through the real identity service against the loopback server.
    bool realRegistration = false;
    // The real upload and retry passes in place of the recording seams.
    bool realPasses = false;
    // The real history pull against the loopback service in place of its seam.
    bool realPull = false;

    ShellFixture()
    {
        accessibility.trusted = false;
        service.route("POST", "/usage/report", platform::HttpTestServer::Response{.body = "{}"});
        service.route(
            "GET", "/v1/sync/preferences",
            platform::HttpTestServer::Response{.headers = {{"Content-Type", "application/json"}},
                                               .body = R"({"syncEnabled": false, "updatedAt": 1700000000000})"});
    }

    ~ShellFixture()
    {
        // Lets the tasks and timers end before the objects they touch go, the transfers they
        // started included, whose ends post to these executors.
        app.reset();
        settleUntil([] { return platform::HttpTransferLoop::shared().transfersInFlight() == 0; });
        clock.advance(24h);
        settle();
    }

    std::shared_ptr<DictationManager> makeDictation()
    {
        return DictationManager::make(
            desktop.environment(main, inlineExecutor, clock, defaults, center, [] { return true; }));
    }

    ShellServices services()
    {
        ShellServices made;
        made.makeRecorder = [this] {
            calls.push_back("makeRecorder");
            return AudioRecorder::make({.engine = std::make_unique<platform::FedAudioInputEngine>(hardware, center),
                                        .hardware = hardware,
                                        .clock = clock,
                                        .mainExecutor = main,
                                        .captureExecutor = platform::InlineExecutor::shared(),
                                        .notificationCenter = center});
        };
        made.fetchPromptConfig = [this](std::shared_ptr<APIClient>) { return note("fetchPromptConfig"); };
        made.startWeeklyReports = [this](std::shared_ptr<APIClient>) { return note("startWeeklyReports"); };
        made.performAutoSync = [this] { return note("performAutoSync"); };
        made.scheduleDebouncedSync = [this] { calls.push_back("scheduleDebouncedSync"); };
        made.retryPendingGroq = [this] { return note("retryPendingGroq"); };
        made.retryPendingGroqLLM = [this] { return note("retryPendingGroqLLM"); };
        made.commercialIdentity = [this] {
            ++identityReads;
            identityReadsOnMain += runningMain ? 1 : 0;
            return DeviceIdentity{identity, identityStored};
        };
        made.registerIdentity = [this](std::string uuid, std::string, std::string platformName,
                                       std::optional<std::string>, std::optional<std::string>) {
            return note("registerIdentity " + uuid + " " + platformName);
        };
        if (realRegistration) {
            made.registerIdentity = defaultShellServices().registerIdentity;
        }
        if (realPasses) {
            auto real = defaultShellServices(main, clock, cloud, center);
            made.attachHistory = real.attachHistory;
            made.performAutoSync = real.performAutoSync;
            made.scheduleDebouncedSync = real.scheduleDebouncedSync;
            made.retryPendingGroq = real.retryPendingGroq;
            made.retryPendingGroqLLM = real.retryPendingGroqLLM;
        }
        if (realIdentity) {
            made.commercialIdentity = defaultShellServices().commercialIdentity;
        }
        made.readLinkBeaconToken = [this] { return beaconToken; };
        made.redeemLink = [this](std::string secret, std::string label, std::string platformName, std::string,
                                 std::string) { return redeem(this, secret + " " + label + " " + platformName); };
        made.pullHistory = [this](std::shared_ptr<DatabaseManager> db, std::string, std::string uuid) {
            return pull(this, std::move(db), std::move(uuid));
        };
        if (realIdentity || realPull) {
            made.pullHistory = defaultShellServices().pullHistory;
        }
        return made;
    }

    platform::Task<void> note(std::string call)
    {
        calls.push_back(std::move(call));
        co_return;
    }
    static platform::Task<void> redeem(ShellFixture* self, std::string call)
    {
        self->redeemedSecrets.push_back(std::move(call));
        if (self->redeemFailure) {
            throw std::runtime_error(*self->redeemFailure);
        }
        co_return;
    }
    static platform::Task<std::int64_t> pull(ShellFixture* self, std::shared_ptr<DatabaseManager> db, std::string)
    {
        self->calls.push_back("pullHistory");
        if (self->pullFailure) {
            throw std::runtime_error(*self->pullFailure);
        }
        std::vector<TranscriptionRecord> rows;
        for (std::int64_t i = 0; i < self->pulledRows; ++i) {
            TranscriptionRecord row;
            row.id = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
            row.rawText = "pulled " + std::to_string(i);
            row.createdAt = self->clock.wallNow();
            row.updatedAt = row.createdAt;
            row.syncStatus = 2;
            rows.push_back(row);
        }
        co_return db->insertPulled(rows);
    }

    std::shared_ptr<TarnwellMacApp> app;
    // Set while settle() runs the main executor.
    bool runningMain = false;
    // The service address the launches use, when not the loopback service's.
    std::optional<std::string> serviceAddress;

    // A launch: a new controller and application object over the same data, started as the main
    // window's first showing does.
    void launch()
    {
        auto started = startApp();
        settle();
        // The preference refresh answers on a pool thread; no test leaves it in flight.
        if (const auto& refresh = app->preferenceRefresh()) {
            settleUntil([&] { return refresh->isDone(); });
        }
    }

    // The launch's start alone: the application made and started, nothing of its start-up run yet.
    platform::TaskHandle<void> startApp()
    {
        app.reset();
        settle();
        dictation = makeDictation();
        app = TarnwellMacApp::make({
            .mainExecutor = main,
            .backgroundExecutor = background,
            .clock = clock,
            .defaults = defaults,
            .notifications = center,
            .accessibility = accessibility,
            .usage = usage,
            .modelLoader = modelLoader,
            .dictation = dictation,
            .services = services(),
            .serverURL = serviceAddress.value_or(service.baseURL()),
            .applicationSupport = root.path() / "data",
        });
        return app->start();
    }

    // Runs `task` on the main executor until it ends.
    void run(platform::Task<void> task)
    {
        const auto running = platform::spawn(main, std::move(task), clock);
        settleUntil([&] { return running.isDone(); });
    }

    // Runs both executors until neither has work.
    void settle()
    {
        while (runMain() + background.runUntilIdle() > 0) {
        }
    }
    std::size_t runMain()
    {
        runningMain = true;
        const std::size_t ran = main.runUntilIdle();
        runningMain = false;
        return ran;
    }
    void advance(platform::Clock::Duration duration)
    {
        settle();
        clock.advance(duration);
        settle();
    }
    // Moves the clock on by `step` at a time, for work that sleeps again each time it wakes.
    void advanceInSteps(platform::Clock::Duration total, platform::Clock::Duration step)
    {
        for (platform::Clock::Duration done{}; done < total; done += step) {
            advance(step);
        }
    }
    // Waits, without sleeping, for work that other threads post back (HTTP answers).
    void settleUntil(const std::function<bool()>& done)
    {
        for (settle(); !done(); settle()) {
            std::this_thread::yield();
        }
    }
    std::size_t requestsTo(const std::string& path) const
    {
        std::size_t count = 0;
        for (const auto& request : service.requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }
    std::size_t callCount(std::string_view call) const { return std::count(calls.begin(), calls.end(), call); }
    int indexOfCall(std::string_view call) const
    {
        const auto found = std::find(calls.begin(), calls.end(), call);
        return found == calls.end() ? -1 : static_cast<int>(found - calls.begin());
    }
};

} // namespace tarnwell::test
