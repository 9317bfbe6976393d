/*
 * Measures how a user changes dictated text after it is pasted, by comparing reads of the same
 * text field. beginSession reads the field before the paste; a delayed second read finds the
 * inserted span and its anchors, and only then do the timers and listeners start. Timers, focus
 * changes, application switches, sleep and a new dictation all lead to endActiveSession, which
 * finds the span again, compares it with the pasted text and posts the database write. Tasks carry
 * the session they were started for, and isActive compares it with `activeSession_`, so a late
 * task cannot disturb a newer session.
 */
#include "TarnwellMac/App/EditCaptureEngine.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "TarnwellCore/Models/EditCaptureDenylist.hpp"
#include "TarnwellCore/Models/EditCaptureQuality.hpp"
#include "TarnwellCore/Models/EditCaptureTextDiff.hpp"
#include "TarnwellCore/Models/EditDistance.hpp"
#include "TarnwellMac/App/EditCaptureTelemetry.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace tarnwell {

// The state of one watch, shared between the engine and its sleeping tasks. Its address is its
// identity: two sessions for the same record would still count as different.
struct EditCaptureEngine::Session {
    std::string recordId;
    std::string pastedText;
    pid_t pid = 0;
    std::shared_ptr<platform::AccessibleElement> focusedElement;
    // The field's text before the paste landed.
    std::string beforeText;
    // Set by the after-capture step; a session ended before it has nothing to measure.
    std::optional<EditCaptureTextDiff::Anchors> anchors;
    // What pollValue compares the field with; first set by the after-capture step.
    std::string lastObservedText;
    std::optional<platform::TaskHandle<void>> afterCaptureTask;
    std::optional<platform::TaskHandle<void>> idleTask;
    std::optional<platform::TaskHandle<void>> hardCapTask;
    std::optional<platform::TaskHandle<void>> safetyNetTask;
    std::optional<platform::TaskHandle<void>> debounceTask;

    // Tasks not yet started are skipped: a session ended before its after-capture step has only
    // that one.
    void cancelAllTasks() const
    {
        for (const auto* task : {&afterCaptureTask, &idleTask, &hardCapTask, &safetyNetTask, &debounceTask}) {
            if (*task) {
                (*task)->cancel();
            }
        }
    }
};

std::shared_ptr<EditCaptureEngine> EditCaptureEngine::make(Environment environment)
{
    // The callbacks and tasks rely on weak_from_this, which works only for an engine owned by a
    // shared_ptr.
    return std::make_shared<EditCaptureEngine>(Token{}, environment);
}

EditCaptureEngine::EditCaptureEngine(Token, Environment environment) : env_(environment) {}

EditCaptureEngine::~EditCaptureEngine()
{
    // The tasks hold the engine weakly and would do nothing once it is gone; cancelling spares
    // them the rest of their sleep.
    if (activeSession_) {
        activeSession_->cancelAllTasks();
    }
    focusObserver_.remove();
    if (keyDownListener_) {
        keyDownListener_->remove();
    }
}

void EditCaptureEngine::beginSession(const std::string& pastedText, const std::optional<std::string>& recordId)
{
    // Done before the setting is looked at, so a running session is still measured after the
    // setting was turned off, and before the new paste can alter the field it watches.
    if (activeSession_) {
        endActiveSession(EditCaptureEndReason::newDictation, activeSession_);
    }
    // Returns without abort, so a disabled setting or a missing record is not counted as a
    // refusal.
    if (!env_.defaults.boolValue(EditCaptureTelemetry::enabledKey) || !recordId) {
        return;
    }
    if (!env_.accessibility.isProcessTrusted()) {
        return abort(EditCaptureEndReason::axUnavailable, "permissionDenied");
    }
    const auto frontmost = env_.workspace.frontmostApplication();
    if (!frontmost) {
        return abort(EditCaptureEndReason::denylisted, "noFrontmostApp");
    }
    if (EditCaptureDenylist::isDenylisted(frontmost->bundleIdentifier)) {
        return abort(EditCaptureEndReason::denylisted);
    }
    auto element = env_.accessibility.focusedElement();
    if (!element) {
        return abort(EditCaptureEndReason::axUnavailable, "noFocusedElement");
    }
    // The session keeps one process id for both the application and the field. If they differed,
    // the activation and termination handlers would watch the wrong process.
    if (element->processIdentifier() != frontmost->processIdentifier) {
        return abort(EditCaptureEndReason::axUnavailable, "pidMismatch");
    }
    // Checked before any read of the text: a password field reads as bullets at best.
    if (element->isSecureTextField()) {
        return abort(EditCaptureEndReason::secureField);
    }
    auto before = element->value();
    // Only an unreadable value is refused; an empty field is a valid baseline.
    if (!before) {
        return abort(EditCaptureEndReason::axUnavailable, "noReadableBaseline");
    }
    activeSession_ = std::make_shared<Session>(Session{.recordId = *recordId,
                                                       .pastedText = pastedText,
                                                       .pid = frontmost->processIdentifier,
                                                       .focusedElement = std::move(element),
                                                       .beforeText = std::move(*before)});
    scheduleAfterCapture(activeSession_);
}

// Serves refusals in beginSession and failures of the after-capture step. No observer or timer
// exists for the session at either point, so dropping it is enough; nothing is written to the
// record.
void EditCaptureEngine::abort(EditCaptureEndReason reason, std::optional<std::string> detail)
{
    activeSession_.reset();
    EditCaptureTelemetry::recordAborted(env_.defaults, reason, detail);
}

void EditCaptureEngine::scheduleAfterCapture(const std::shared_ptr<Session>& session)
{
    session->afterCaptureTask =
        platform::spawnNamed("editCapture.afterCapture", env_.mainExecutor, afterCaptureStep(weak_from_this(), session), env_.clock);
}

// The parameters are taken by value so that they live in the coroutine's frame through the sleep.
// The weak engine pointer keeps a waiting task from prolonging the engine's life.
platform::Task<void> EditCaptureEngine::afterCaptureStep(std::weak_ptr<EditCaptureEngine> engine,
                                                         std::shared_ptr<Session> session)
{
    co_await platform::sleepFor(afterCaptureDelay);
    if (const auto self = engine.lock()) {
        self->completeAfterCapture(session);
    }
}

void EditCaptureEngine::completeAfterCapture(const std::shared_ptr<Session>& session)
{
    // The session may have ended during the delay, for instance through a new dictation or an
    // application switch seen by observers left from an earlier session.
    if (!isActive(session)) {
        return;
    }
    const auto value = session->focusedElement->value();
    if (!value) {
        return abort(EditCaptureEndReason::axUnavailable, "afterReadFailed");
    }
    // Without a span the paste did not show up in the field in time, and there is nothing to
    // follow.
    const auto span = EditCaptureTextDiff::locateInsertedSpan(session->beforeText, *value);
    if (!span) {
        return abort(EditCaptureEndReason::axUnavailable, "noVisibleChange");
    }
    // Stored before the observers and timers start, so whichever of them ends the session finds
    // anchors to measure with.
    session->anchors = span->anchors;
    session->lastObservedText = *value;
    registerWorkspaceObserversIfNeeded();
    registerFocusObserver(session);
    startTimers(session);
    maybeCreateKeyDownListener();
    EditCaptureTelemetry::recordStarted(env_.defaults);
}

// Registered by the first session that gets this far and kept for later ones. The handlers can
// therefore run with no session active, and each checks for that.
void EditCaptureEngine::registerWorkspaceObserversIfNeeded()
{
    if (!workspaceObservers_.empty()) {
        return;
    }
    auto& center = env_.workspace.notificationCenter();
    const std::weak_ptr<EditCaptureEngine> weak = weak_from_this();
    // Ties a notification name to a member function. The stored callback holds the engine weakly,
    // so the observers kept inside the engine do not keep it alive.
    const auto observe = [&](std::string_view name, void (EditCaptureEngine::*handler)(const platform::Notification&)) {
        workspaceObservers_.push_back(center.addObserver(std::string(name), env_.mainExecutor,
                                                         [weak, handler](const platform::Notification& note) {
                                                             if (const auto self = weak.lock()) {
                                                                 (self.get()->*handler)(note);
                                                             }
                                                         }));
    };
    observe(platform::Workspace::didActivateApplicationNotification, &EditCaptureEngine::handleActivation);
    observe(platform::Workspace::didTerminateApplicationNotification, &EditCaptureEngine::handleTermination);
    // Both may arrive for the same sleep; the second finds no active session and does nothing.
    for (const auto name :
         {platform::Workspace::willSleepNotification, platform::Workspace::screensDidSleepNotification}) {
        observe(name, &EditCaptureEngine::handleSleep);
    }
}

void EditCaptureEngine::handleActivation(const platform::Notification& notification)
{
    // This notification's object is an optional application, whereas termination carries a plain
    // one, so the two handlers ask for different types. A missing object or an empty optional is
    // ignored.
    const auto* application = notification.objectAs<std::optional<platform::RunningApplication>>();
    if (activeSession_ && application != nullptr && *application &&
        (*application)->processIdentifier != activeSession_->pid) {
        endActiveSession(EditCaptureEndReason::appSwitch, activeSession_);
    }
}

void EditCaptureEngine::handleTermination(const platform::Notification& notification)
{
    const auto* application = notification.objectAs<platform::RunningApplication>();
    if (activeSession_ && application != nullptr && application->processIdentifier == activeSession_->pid) {
        endActiveSession(EditCaptureEndReason::appTerminated, activeSession_);
    }
}

void EditCaptureEngine::handleSleep(const platform::Notification&)
{
    if (activeSession_) {
        endActiveSession(EditCaptureEndReason::systemSleep, activeSession_);
    }
}

// The callback only posts to the main executor, where the engine's state may be touched. It
// captures the executor by reference, so the executor must outlive the registration.
void EditCaptureEngine::registerFocusObserver(const std::shared_ptr<Session>& session)
{
    const std::weak_ptr<EditCaptureEngine> weak = weak_from_this();
    platform::Executor& main = env_.mainExecutor;
    focusObserver_ = env_.accessibility.observeFocusChanges(session->pid, [weak, &main] {
        main.post([weak] {
            if (const auto self = weak.lock()) {
                self->handleFocusChanged();
            }
        });
    });
    // An empty token means that no observer was made. The session goes on without focus notices;
    // its timers and the workspace observers can still end it.
    if (focusObserver_ == platform::EventMonitorToken()) {
        log_.error("[EditCapture] AXObserverCreate failed pid=%{public}d error=%{public}d", session->pid, -1);
    }
}

void EditCaptureEngine::handleFocusChanged()
{
    if (!activeSession_) {
        return;
    }
    // The focus is read afresh, since the notice was queued and may be outdated. No focused
    // element, or the same one again, leaves the session running.
    const auto focused = env_.accessibility.focusedElement();
    if (focused && !focused->isSameElement(*activeSession_->focusedElement)) {
        endActiveSession(EditCaptureEndReason::focusChange, activeSession_);
    }
}

// Activity restarts the idle timer but not the hard cap. With an edit every 20 s the 25 s idle
// limit never passes, and the session ends 300 s after this call.
void EditCaptureEngine::startTimers(const std::shared_ptr<Session>& session)
{
    resetIdleTimer(session);
    session->hardCapTask =
        platform::spawn(env_.mainExecutor,
                        endAfter(weak_from_this(), session, hardCapLimit, EditCaptureEndReason::hardCap), env_.clock);
    session->safetyNetTask = platform::spawn(env_.mainExecutor, safetyNet(weak_from_this(), session), env_.clock);
}

// Restarts the full wait: activity 10 s into a session moves its idle end from 25 s to 35 s. Call
// it only for an active session, as a timer started later would not be cancelled by the session's
// end.
void EditCaptureEngine::resetIdleTimer(const std::shared_ptr<Session>& session)
{
    if (session->idleTask) {
        session->idleTask->cancel();
    }
    session->idleTask =
        platform::spawn(env_.mainExecutor,
                        endAfter(weak_from_this(), session, idleLimit, EditCaptureEndReason::idleTimeout), env_.clock);
}

// Used for both the idle limit and the hard cap. It passes on its own session, so a timer that
// outlives its session ends nothing.
platform::Task<void> EditCaptureEngine::endAfter(std::weak_ptr<EditCaptureEngine> engine,
                                                 std::shared_ptr<Session> session, platform::Clock::Duration delay,
                                                 EditCaptureEndReason reason)
{
    co_await platform::sleepFor(delay);
    if (const auto self = engine.lock()) {
        self->endActiveSession(reason, session);
    }
}

// Repeats until it is cancelled or the engine is gone. The strong pointer is locked after each
// sleep and released before the next, so the loop does not keep the engine alive while waiting.
platform::Task<void> EditCaptureEngine::safetyNet(std::weak_ptr<EditCaptureEngine> engine,
                                                  std::shared_ptr<Session> session)
{
    while (true) {
        co_await platform::sleepFor(safetyNetInterval);
        const auto self = engine.lock();
        if (!self) {
            co_return;
        }
        self->pollValue(session);
    }
}

// Catches edits made without keys, such as by mouse or menu. A change made 6 s after the timers
// start is seen by the poll at about 10 s and moves the idle end to about 35 s. Remembering the
// new text makes each change count once.
void EditCaptureEngine::pollValue(const std::shared_ptr<Session>& session)
{
    if (!isActive(session)) {
        return;
    }
    // A failed read changes nothing: only the timers end a session.
    if (auto value = session->focusedElement->value(); value && *value != session->lastObservedText) {
        session->lastObservedText = std::move(*value);
        resetIdleTimer(session);
    }
}

void EditCaptureEngine::maybeCreateKeyDownListener()
{
    if (keyDownListener_) {
        return;
    }
    const std::weak_ptr<EditCaptureEngine> weak = weak_from_this();
    platform::Executor& main = env_.mainExecutor;
    // The key event is ignored: only the fact that a key was pressed matters. As with the focus
    // observer, the work is posted to the main executor.
    auto token = env_.keyMonitor.addGlobalMonitorForKeyDown([weak, &main](const platform::KeyEvent&) {
        main.post([weak] {
            if (const auto self = weak.lock()) {
                self->handleGlobalKeyDown();
            }
        });
    });
    if (token == platform::EventMonitorToken()) {
        // The next session tries again.
        EditCaptureTelemetry::recordTapUnavailable(env_.defaults);
        return;
    }
    keyDownListener_ = std::move(token);
}

// Each press replaces the pending wait, so presses at 0, 200 and 300 ms give one sign of activity
// at about 700 ms. During unbroken typing that moment does not come, and pollValue keeps the idle
// timer going instead.
void EditCaptureEngine::handleGlobalKeyDown()
{
    if (!activeSession_) {
        return;
    }
    if (activeSession_->debounceTask) {
        activeSession_->debounceTask->cancel();
    }
    activeSession_->debounceTask =
        platform::spawnNamed("editCapture.debounce", env_.mainExecutor, debounce(weak_from_this(), activeSession_), env_.clock);
}

platform::Task<void> EditCaptureEngine::debounce(std::weak_ptr<EditCaptureEngine> engine,
                                                 std::shared_ptr<Session> session)
{
    co_await platform::sleepFor(keyDebounce);
    const auto self = engine.lock();
    // A session that ended during the wait must not get a new idle timer.
    if (!self || !self->isActive(session)) {
        co_return;
    }
    // Keys typed into other applications are not activity in the watched field.
    if (const auto frontmost = self->env_.workspace.frontmostApplication();
        frontmost && frontmost->processIdentifier == session->pid) {
        self->resetIdleTimer(session);
    }
}

void EditCaptureEngine::endActiveSession(EditCaptureEndReason reason, std::shared_ptr<Session> session)
{
    // The first end wins; later ones for the same session, or for a replaced one, do nothing.
    if (!isActive(session)) {
        return;
    }
    // This may cancel the very timer task that called here. The function does not suspend, so it
    // still runs to its end.
    session->cancelAllTasks();
    focusObserver_.remove();
    focusObserver_ = {};
    // Cleared before the field is read, so an end arriving from here on finds nothing active. The
    // by-value `session` keeps the data alive for the measuring below.
    activeSession_.reset();

    std::optional<std::string> observed;
    std::optional<double> ratio;
    std::optional<EditCaptureEditShape> shape;
    // Without anchors the whole field would pass for the edit: only the reason is kept then. A
    // quitting application may still answer while it tears its window down; what it reads then
    // is not the user's text.
    const bool fieldReadable = session->anchors && reason != EditCaptureEndReason::appTerminated;
    const auto current = fieldReadable ? session->focusedElement->value() : std::nullopt;
    if (current) {
        // When the anchors no longer match, the pasted span was replaced, and pasteOver takes the
        // place of the reason that ended the session.
        observed = EditCaptureTextDiff::relocate(*session->anchors, *current);
        if (!observed) {
            reason = EditCaptureEndReason::pasteOver;
        } else {
            // Both lengths count graphemes, so an emoji built from several code points is one
            // character.
            const std::size_t pastedLength = platform::Text::graphemeCount(session->pastedText);
            const std::size_t observedLength = platform::Text::graphemeCount(*observed);
            // For 10 pasted characters the limit is max(80, 30) = 80; for 50 it is max(80, 150) =
            // 150, so 151 observed ones are dropped as lost, without a ratio or shape.
            if (observedLength > std::max(minimumObservedLimit, observedLimitFactor * pastedLength)) {
                reason = EditCaptureEndReason::lost;
                observed.reset();
            } else {
                ratio = EditDistance::characterLevelRatio(session->pastedText, *observed);
                // The shape goes to the telemetry only; the record gets the text, the ratio and
                // the reason.
                shape = EditCaptureQuality::classify(*ratio, pastedLength, observedLength);
            }
        }
    }
    // Posted rather than written here, so that beginSession, which may be ending an old session,
    // does not hold up the paste with a database write. The values are copied because the session
    // may be gone by then.
    if (!dbManager_.expired()) {
        const std::weak_ptr<EditCaptureEngine> weak = weak_from_this();
        env_.mainExecutor.post([weak, recordId = session->recordId, reason, observed, ratio] {
            if (const auto self = weak.lock()) {
                self->persist(recordId, reason, observed, ratio);
            }
        });
    }
    // Counted even without a database, and with the final reason, after pasteOver or lost may have
    // replaced the caller's.
    EditCaptureTelemetry::recordEnded(env_.defaults, reason, ratio, shape);
}

void EditCaptureEngine::persist(const std::string& recordId, EditCaptureEndReason reason,
                                const std::optional<std::string>& observedText, std::optional<double> ratio)
{
    // Locked again, since the database may have gone between the posting and this call.
    const auto database = dbManager_.lock();
    if (!database) {
        return;
    }
    try {
        // The time stored is that of the write, slightly later than the end of the session.
        database->updateObservedEdit(recordId, observedText, ratio, to_string(reason), env_.clock.wallNow());
    } catch (...) {
        log_.error("[EditCapture] updateObservedEdit failed id=%{public}s error=%{public}s", recordId,
                   platform::describe(std::current_exception()));
    }
}

} // namespace tarnwell
