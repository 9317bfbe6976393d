#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/AppKit/EventMonitorToken.hpp"
#include "Platform/AppKit/KeyEventMonitor.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Models/EditCaptureEndReason.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// Edit capture (opt-in): after a paste, watches the focused text field of the frontmost
// application for a while and stores in the dictation's record the text that ended up in place of
// the pasted span, its distance from the pasted text, and why the watching stopped. One engine per
// process, at most one session at a time; used on the main executor only, where every platform
// callback only schedules its work.
class EditCaptureEngine final : public std::enable_shared_from_this<EditCaptureEngine> {
    struct Token {};

public:
    // After the paste, when the field is read again to find the pasted span.
    static constexpr std::chrono::milliseconds afterCaptureDelay{500};
    // No sign of activity for this long ends a session.
    static constexpr std::chrono::seconds idleLimit{25};
    // The longest a session is watched after its after-capture step.
    static constexpr std::chrono::seconds hardCapLimit{300};
    // How often the field is read to notice edits when no key press tells.
    static constexpr std::chrono::seconds safetyNetInterval{5};
    // A key press counts as activity once the keys have rested this long.
    static constexpr std::chrono::milliseconds keyDebounce{400};
    // The longest observed text kept is max(minimumObservedLimit, observedLimitFactor x pasted length)
    // characters; a longer span means the anchors matched something else.
    static constexpr std::size_t minimumObservedLimit = 80;
    static constexpr std::size_t observedLimitFactor = 3;

    struct Environment {
        platform::Executor& mainExecutor;
        platform::Clock& clock;
        platform::Accessibility& accessibility;
        platform::Workspace& workspace;
        platform::KeyEventMonitor& keyMonitor;
        platform::UserDefaults& defaults;
    };

    static std::shared_ptr<EditCaptureEngine> make(Environment environment);
    EditCaptureEngine(Token, Environment environment);
    // Removes the key-down and focus listeners (they otherwise live as long as the engine).
    ~EditCaptureEngine();
    EditCaptureEngine(const EditCaptureEngine&) = delete;
    EditCaptureEngine& operator=(const EditCaptureEngine&) = delete;

    // Where results are stored; nothing is stored once it is gone.
    void setDatabase(std::weak_ptr<DatabaseManager> dbManager) { dbManager_ = std::move(dbManager); }

    // Called on the main executor once `pastedText` is on the clipboard and before the paste
    // keystroke. Ends a running session with newDictation first, always. Then, only when the
    // setting "tarnwell.editCaptureEnabled" is on and there is a record: refuses (counted, with
    // its reason) when accessibility is untrusted, there is no frontmost or a denylisted
    // application, no focused element or one of another process, a password field or a field
    // without readable text; otherwise starts watching the field. Returns at once.
    void beginSession(const std::string& pastedText, const std::optional<std::string>& recordId);

private:
    struct Session;

    void abort(EditCaptureEndReason reason, std::optional<std::string> detail = std::nullopt);
    void scheduleAfterCapture(const std::shared_ptr<Session>& session);
    void completeAfterCapture(const std::shared_ptr<Session>& session);
    void registerWorkspaceObserversIfNeeded();
    void registerFocusObserver(const std::shared_ptr<Session>& session);
    void startTimers(const std::shared_ptr<Session>& session);
    void resetIdleTimer(const std::shared_ptr<Session>& session);
    void maybeCreateKeyDownListener();
    void handleGlobalKeyDown();
    void handleFocusChanged();
    void handleActivation(const platform::Notification& notification);
    void handleTermination(const platform::Notification& notification);
    void handleSleep(const platform::Notification& notification);
    void pollValue(const std::shared_ptr<Session>& session);
    bool isActive(const std::shared_ptr<Session>& session) const { return session && activeSession_ == session; }
    // Ends `session` when it is still the active one (taken by value: callers pass the active
    // session, which this clears): stops its timers and listeners, measures what became of the
    // pasted span, stores that in the record and counts the end.
    void endActiveSession(EditCaptureEndReason reason, std::shared_ptr<Session> session);
    // Writes the record's observation; a database error is logged and dropped.
    void persist(const std::string& recordId, EditCaptureEndReason reason,
                 const std::optional<std::string>& observedText, std::optional<double> ratio);

    // Each sleeps on the clock and acts on the session only when not cancelled and the engine lives.
    static platform::Task<void> afterCaptureStep(std::weak_ptr<EditCaptureEngine> engine,
                                                 std::shared_ptr<Session> session);
    static platform::Task<void> endAfter(std::weak_ptr<EditCaptureEngine> engine, std::shared_ptr<Session> session,
                                         platform::Clock::Duration delay, EditCaptureEndReason reason);
    static platform::Task<void> safetyNet(std::weak_ptr<EditCaptureEngine> engine, std::shared_ptr<Session> session);
    static platform::Task<void> debounce(std::weak_ptr<EditCaptureEngine> engine, std::shared_ptr<Session> session);

    Environment env_;
    std::weak_ptr<DatabaseManager> dbManager_;
    std::shared_ptr<Session> activeSession_;
    // Made at most once and kept: a listener takes a moment to take effect.
    std::optional<platform::EventMonitorToken> keyDownListener_;
    // Lives exactly as long as its session.
    platform::EventMonitorToken focusObserver_;
    std::vector<platform::NotificationCenter::Observation> workspaceObservers_;
    platform::Logger log_{"com.tarnwell.core", "editCapture"};
};

} // namespace tarnwell
