#pragma once

#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/AppKit/InMemoryKeyEventMonitor.hpp"
#include "Platform/AppKit/InMemoryWorkspace.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellMac/App/EditCaptureEngine.hpp"
#include "TarnwellMac/App/EditCaptureTelemetry.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace tarnwell::test {

using namespace std::chrono_literals;

// The engine over the in-memory desktop on a manual clock: a text editor (process 4242) is
// frontmost with its field focused, and the history holds the record "r1" the paste belongs to.
struct EditCaptureFixture {
    static constexpr pid_t editorPid = 4242;

    platform::TemporaryDirectory root;
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::UserDefaults defaults{root.path() / "defaults", "standard"};
    platform::InMemoryAccessibility accessibility;
    platform::InMemoryWorkspace workspace;
    platform::InMemoryKeyEventMonitor keys;
    std::shared_ptr<DatabaseManager> database =
        std::make_shared<DatabaseManager>((root.path() / "kestrane.sqlite").string(), clock);
    std::shared_ptr<platform::InMemoryElement> field = textField("Dear team, ");
    TranscriptionRecord stored;
    std::shared_ptr<EditCaptureEngine> engine;

    EditCaptureFixture()
    {
        defaults.set(EditCaptureTelemetry::enabledKey, true);
        workspace.activate(editor());
        accessibility.setFocusedElement(field);
        stored.id = "r1";
        stored.rawText = "hello";
        stored.syncStatus = 2;
        stored.createdAt = stored.updatedAt = clock.wallNow();
        database->save(stored);
        engine = EditCaptureEngine::make({.mainExecutor = main,
                                          .clock = clock,
                                          .accessibility = accessibility,
                                          .workspace = workspace,
                                          .keyMonitor = keys,
                                          .defaults = defaults});
        engine->setDatabase(database);
    }

    ~EditCaptureFixture()
    {
        // Lets every timer of the engine end before the objects it touches go.
        engine.reset();
        advance(1h);
    }

    static platform::RunningApplication editor()
    {
        return {.bundleIdentifier = "org.gnome.TextEditor", .processIdentifier = editorPid, .localizedName = "Editor"};
    }
    static platform::RunningApplication browser()
    {
        return {.bundleIdentifier = "firefox", .processIdentifier = 777, .localizedName = "Browser"};
    }
    static std::shared_ptr<platform::InMemoryElement> textField(std::string text, pid_t pid = editorPid)
    {
        auto element = std::make_shared<platform::InMemoryElement>();
        element->pid = pid;
        element->text = std::move(text);
        return element;
    }

    // The paste as the application makes it: the session starts, then the text lands at the caret
    // (the end of the field).
    void paste(const std::string& text, std::optional<std::string> recordId = "r1")
    {
        engine->beginSession(text, recordId);
        if (field->text) {
            *field->text += text;
        }
    }
    // Pastes and lets the after-capture step run: the session is being watched.
    void pasteAndObserve(const std::string& text)
    {
        paste(text);
        advance(EditCaptureEngine::afterCaptureDelay);
    }
    void advance(platform::Clock::Duration duration)
    {
        main.runUntilIdle();
        clock.advance(duration);
        main.runUntilIdle();
    }
    void pressKey()
    {
        keys.press({.key = "a"});
        main.runUntilIdle();
    }

    TranscriptionRecord record() const { return database->fetchAll().at(0); }
    platform::UserDefaults::IntegerMap counted(std::string_view key) const
    {
        return defaults.integerMap(key).value_or(platform::UserDefaults::IntegerMap{});
    }
    std::int64_t started() const { return defaults.integer(EditCaptureTelemetry::startedKey); }
    platform::UserDefaults::IntegerMap ended() const { return counted(EditCaptureTelemetry::endedByReasonKey); }
    platform::UserDefaults::IntegerMap aborted() const { return counted(EditCaptureTelemetry::abortedByReasonKey); }
};

} // namespace tarnwell::test
