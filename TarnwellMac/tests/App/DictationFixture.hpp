#pragma once

#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/AppKit/InMemoryKeyEventMonitor.hpp"
#include "Platform/AppKit/InMemoryKeyboardState.hpp"
#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/AppKit/InMemoryWorkspace.hpp"
#include "Platform/AppKit/RecordingKeyEventPoster.hpp"
#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Audio/FedAudioInputEngine.hpp"
#include "Platform/Audio/ScriptedMicrophoneAuthorization.hpp"
#include "Platform/Audio/AudioTransportType.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Hotkey/HotkeyRegistry.hpp"
#include "Platform/Hotkey/InMemoryHotkeyGrabber.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "TarnwellInference/WhisperError.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/DictationHotkey.hpp"
#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/PasteService.hpp"
#include "TarnwellMac/App/SelectedTextReader.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwell::test {

using namespace std::chrono_literals;

// An on-device engine that answers after `delay` on the task's clock.
struct ScriptedTranscriber final : LocalTranscriber {
    bool loaded = true;
    platform::Clock::Duration delay = 1s;
    std::optional<std::string> failure;
    TranscriptionResult result = [] {
        TranscriptionResult made;
        made.rawText = "hello from the device";
        made.language = "en";
        made.confidence = 0.9;
        made.processingTimeMs = 250;
        return made;
    }();
    int calls = 0;
    // What reading the model's files finds, after `verifyDelay`: damaged files unload the model.
    bool filesWhole = true;
    platform::Clock::Duration verifyDelay = 0s;
    bool verified = false;

    bool isLoaded() const override { return loaded; }
    platform::Task<TranscriptionResult> transcribe(std::vector<float>) override { return run(this); }
    platform::Task<bool> verifyModelFiles() override { return verify(this); }

    static platform::Task<bool> verify(ScriptedTranscriber* self)
    {
        if (self->verifyDelay > 0s) {
            co_await platform::sleepFor(self->verifyDelay);
        }
        self->verified = true;
        self->loaded = self->loaded && self->filesWhole;
        co_return self->filesWhole;
    }

    static platform::Task<TranscriptionResult> run(ScriptedTranscriber* self)
    {
        ++self->calls;
        co_await platform::sleepFor(self->delay);
        if (!self->loaded) {
            throw WhisperError::modelNotLoaded();
        }
        if (self->failure) {
            throw std::runtime_error(*self->failure);
        }
        co_return self->result;
    }
};

// The cloud: a transcript after `transcribeDelay`, then its clean-up; failures are scripted.
struct ScriptedCloud final : DictationCloud {
    platform::Clock::Duration transcribeDelay = 2s;
    std::optional<std::string> transcribeFailure;
    std::string transcript = "hello from the cloud";
    NormalizationResult cleaned{"Hello from the cloud.", std::nullopt};
    std::string edited = "The rewritten selection.";
    std::optional<std::string> editFailure;
    std::vector<std::pair<std::string, std::string>> edits;
    std::size_t transcribeCalls = 0;
    // Per call, in the order the calls are made: what each returns, how long it takes, which fail.
    std::vector<std::string> transcripts;
    std::vector<platform::Clock::Duration> delays;
    std::set<std::size_t> failingCalls;

    platform::Task<std::string> transcribeAudio(std::vector<std::uint8_t>) override { return transcribeRun(this); }
    platform::Task<NormalizationResult> normalize(std::string, std::int64_t) override { return normalizeRun(this); }
    platform::Task<std::string> editText(std::string original, std::string instruction) override
    {
        edits.emplace_back(original, instruction);
        return editRun(this);
    }

    static platform::Task<std::string> transcribeRun(ScriptedCloud* self)
    {
        const std::size_t call = self->transcribeCalls++;
        co_await platform::sleepFor(call < self->delays.size() ? self->delays[call] : self->transcribeDelay);
        if (self->transcribeFailure || self->failingCalls.contains(call)) {
            throw std::runtime_error(self->transcribeFailure.value_or("chunk upload failed"));
        }
        co_return call < self->transcripts.size() ? self->transcripts[call] : self->transcript;
    }
    static platform::Task<NormalizationResult> normalizeRun(ScriptedCloud* self) { co_return self->cleaned; }
    static platform::Task<std::string> editRun(ScriptedCloud* self)
    {
        co_await platform::sleepFor(500ms);
        if (self->editFailure) {
            throw std::runtime_error(*self->editFailure);
        }
        co_return self->edited;
    }
};

struct CountingPanels final : DictationPanelHost {
    bool dictationVisible = false;
    bool modelVisible = false;
    int dictationShows = 0;
    void showDictationPanel() override
    {
        dictationVisible = true;
        ++dictationShows;
    }
    void closeDictationPanel() override { dictationVisible = false; }
    void showModelPanel() override { modelVisible = true; }
    void closeModelPanel() override { modelVisible = false; }
};

// A 440 Hz tone: what the microphone hears in these tests (the engines are scripted).
inline std::vector<float> tone(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
    }
    return samples;
}

inline platform::Task<std::vector<Profile>> profilesOrFailure(std::optional<std::string> failure)
{
    if (failure) {
        throw std::runtime_error(*failure);
    }
    co_return Profile::builtInDefaults();
}

// The in-memory desktop, microphone permission, cloud and panels a dictation controller runs
// against, on the test's main executor and clock.
struct InMemoryDesktop {
    platform::InMemoryHotkeyGrabber grabber;
    platform::HotkeyRegistry hotkeys;
    platform::InMemoryKeyEventMonitor keys;
    platform::InMemoryWorkspace workspace;
    platform::InMemoryAccessibility accessibility;
    platform::InMemoryPasteboard pasteboard;
    platform::RecordingKeyEventPoster poster;
    platform::InMemoryKeyboardState keyboard;
    platform::ScriptedMicrophoneAuthorization microphone;
    SelectedTextReader selection{accessibility, workspace};
    PasteService paste;
    ScriptedCloud cloud;
    CountingPanels panels;
    // Reading the formatting profiles fails with this text (a fault inside the processing task).
    std::optional<std::string> profilesFailure;
    // The desktop keyring is locked: the account's identity cannot be read.
    bool keyringLocked = false;

    InMemoryDesktop(platform::UserDefaults& defaults, platform::Executor& main, platform::Clock& clock)
        : hotkeys(grabber, defaults), paste(pasteboard, poster, keyboard, workspace, main, clock)
    {
        // The focused application pastes: it fetches the clipboard as the keystroke arrives.
        poster.onPost = [this](const platform::KeyChord&) { pasteboard.simulateRead(); };
        // The user allowed the microphone long ago and would again.
        microphone.current = platform::MicrophoneAuthorization::Status::authorized;
        microphone.answer = platform::MicrophoneAuthorization::Status::authorized;
    }

    // The controller's environment over this desktop; `cloudInUse` replaces the scripted cloud and
    // `microphoneInUse` the scripted microphone permission.
    DictationManager::Environment environment(platform::Executor& main, platform::Executor& background,
                                              platform::Clock& clock, platform::UserDefaults& defaults,
                                              platform::NotificationCenter& center, std::function<bool()> online,
                                              DictationCloud* cloudInUse = nullptr,
                                              platform::MicrophoneAuthorization* microphoneInUse = nullptr);
};

// A sound system whose one input, the default, is a built-in microphone that tests feed.
inline std::shared_ptr<platform::FedAudioHardware> builtInMicrophone()
{
    auto hardware = std::make_shared<platform::FedAudioHardware>();
    hardware->addDevice({.id = 1,
                         .name = "Built-in Microphone",
                         .transportType = platform::AudioTransportType::builtIn,
                         .inputChannels = 1,
                         .format = *platform::AVAudioFormat::standard(16000, 1)});
    hardware->changeDefaultInputDevice(1);
    return hardware;
}

// What the dictation controller's tests and the application's share: data and settings under a
// temporary root, the manual clock and main executor, the notification centre, the in-memory
// desktop, a built-in microphone, and a count of the history's change notices.
struct DictationBench {
    platform::TemporaryDirectory root;
    platform::Env::Override environment{{{"TARNWELL_DATA_ROOT", (root.path() / "data").string()},
                                         {"XDG_CONFIG_HOME", (root.path() / "config").string()}}};
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    platform::UserDefaults defaults{root.path() / "defaults", "standard"};
    InMemoryDesktop desktop{defaults, main, clock};
    // Short names for what the tests touch most.
    platform::InMemoryHotkeyGrabber& grabber = desktop.grabber;
    platform::HotkeyRegistry& hotkeys = desktop.hotkeys;
    platform::InMemoryKeyEventMonitor& keys = desktop.keys;
    platform::InMemoryWorkspace& workspace = desktop.workspace;
    platform::InMemoryAccessibility& accessibility = desktop.accessibility;
    platform::InMemoryPasteboard& pasteboard = desktop.pasteboard;
    platform::RecordingKeyEventPoster& poster = desktop.poster;
    platform::ScriptedMicrophoneAuthorization& microphone = desktop.microphone;
    ScriptedCloud& cloud = desktop.cloud;
    CountingPanels& panels = desktop.panels;
    std::shared_ptr<platform::FedAudioHardware> hardware = builtInMicrophone();
    int recordsDidChange = 0;
    platform::NotificationCenter::Observation recordsObservation = center.addObserver(
        std::string(AppNotifications::recordsDidChange), [this](const platform::Notification&) { ++recordsDidChange; });
};

// The controller on the manual executor and clock, with a test-fed microphone, the in-memory
// desktop, a real history database and recordings folder under a temporary data root.
struct DictationFixture : DictationBench {
    platform::InlineExecutor background;
    bool online = true;
    // Every state the dictation panel went through, in order.
    std::vector<DictationHUDState> hudHistory;
    std::optional<platform::Published<DictationHUDState>::Subscription> hudSubscription;

    platform::FedAudioInputEngine* microphoneEngine = nullptr;
    std::shared_ptr<AudioRecorder> recorder;
    std::shared_ptr<DatabaseManager> database =
        std::make_shared<DatabaseManager>((root.path() / "kestrane.sqlite").string(), clock);
    std::shared_ptr<ScriptedTranscriber> engine = std::make_shared<ScriptedTranscriber>();
    std::shared_ptr<DictationManager> manager;

    // `cloudInUse`: the providers the controller talks to (the scripted `cloud` when none).
    explicit DictationFixture(DictationCloud* cloudInUse = nullptr)
    {
        workspace.activate(platform::RunningApplication{.bundleIdentifier = "gedit", .processIdentifier = 4242});
        auto fedEngine = std::make_unique<platform::FedAudioInputEngine>(hardware, center);
        microphoneEngine = fedEngine.get();
        recorder = AudioRecorder::make({.engine = std::move(fedEngine),
                                        .hardware = hardware,
                                        .clock = clock,
                                        .mainExecutor = main,
                                        .captureExecutor = platform::InlineExecutor::shared(),
                                        .notificationCenter = center});
        manager = DictationManager::make(desktop.environment(
            main, background, clock, defaults, center, [this] { return online; }, cloudInUse));
        hudSubscription =
            manager->hudState.subscribe([this](const DictationHUDState& state) { hudHistory.push_back(state); });
        manager->setupShortcut();
        manager->configureRecording(recorder, database);
        manager->attachEngine(engine);
    }

    ~DictationFixture()
    {
        // Lets every timer and task of the controller end before the objects they touch go.
        clock.advance(1h);
        main.runUntilIdle();
    }

    platform::KeyboardShortcut shortcut() const { return hotkeys.shortcut(dictationHotkey); }

    // The frontmost application's focused field, with `selected` selected in it: a voice edit.
    void selectInFocusedField(const std::string& selected)
    {
        auto field = std::make_shared<platform::InMemoryElement>();
        field->pid = 4242;
        field->selection = selected;
        accessibility.setFocusedElement(field);
    }

    void press()
    {
        grabber.push(shortcut());
        main.runUntilIdle();
    }
    void release()
    {
        grabber.release(shortcut());
        main.runUntilIdle();
    }
    // A push of the hotkey during which the microphone hears `sampleCount` samples.
    void dictate(std::size_t sampleCount)
    {
        press();
        microphoneEngine->pushSamples(tone(sampleCount));
        release();
    }
    // Lets the main executor catch up first, as the application's event loop always does.
    void advance(platform::Clock::Duration duration)
    {
        main.runUntilIdle();
        clock.advance(duration);
        main.runUntilIdle();
    }

    const DictationHUDState& hud() const { return manager->hudState.get(); }
    bool showed(const DictationHUDState& state) const
    {
        return std::find(hudHistory.begin(), hudHistory.end(), state) != hudHistory.end();
    }
    std::vector<TranscriptionRecord> records() const { return database->fetchAll(); }
    // The text the paste put on the clipboard and the keystrokes posted so far.
    std::optional<std::string> clipboard() { return pasteboard.string(); }
    std::size_t keystrokes() const { return poster.posted().size(); }
};

inline DictationManager::Environment
InMemoryDesktop::environment(platform::Executor& main, platform::Executor& background, platform::Clock& clock,
                             platform::UserDefaults& defaults, platform::NotificationCenter& center,
                             std::function<bool()> online, DictationCloud* cloudInUse,
                             platform::MicrophoneAuthorization* microphoneInUse)
{
    return {
        .mainExecutor = main,
        .backgroundExecutor = background,
        .clock = clock,
        .hotkeys = hotkeys,
        .keyMonitor = keys,
        .workspace = workspace,
        .accessibility = accessibility,
        .microphone = microphoneInUse != nullptr ? *microphoneInUse : microphone,
        .defaults = defaults,
        .notifications = center,
        .selection = selection,
        .paste = paste,
        .cloud = cloudInUse != nullptr ? *cloudInUse : cloud,
        .panels = panels,
        .profiles = [this] { return profilesOrFailure(profilesFailure); },
        .networkIsOnline = std::move(online),
        .accountIdentityReadable = [this] { return !keyringLocked; },
    };
}

} // namespace tarnwell::test
