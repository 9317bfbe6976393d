/*
 * Checks how the application delegate turns launch, activation and push-token events into calls on
 * its hooks, and when the weekly report timer asks for a refresh. DelegateFixture holds a manual
 * clock, a manual executor, a notification center and counters, and makeDelegate() wires them into
 * an Environment. A test changes the fixture's fields before makeDelegate(), fires events, drains
 * the executor where work is queued on it, and compares counters, recorded calls or traced lines.
 * The timer tests build no delegate but borrow the same clock, executor and center.
 */
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "TarnwellMac/App/TarnwellMacAppDelegate.hpp"
#include "TarnwellMac/App/WeeklyReportTimer.hpp"

#include "Platform/Runtime/Continuation.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// The weekly report service as the shell sees it, recording what it was asked.
struct RecordingWeeklyReports final : WeeklyReportHooks {
    std::vector<std::string> calls;

    platform::Task<void> refreshLatest(bool isBackground) override
    {
        // The text is built here and passed by value, so the coroutine in note() owns its copy and
        // does not depend on this call's temporaries.
        return note(this, isBackground ? "refresh background" : "refresh foreground");
    }
    platform::Task<void> registerDeviceToken(std::string token, std::string platformName) override
    {
        return note(this, "token " + token + " " + platformName);
    }
    static platform::Task<void> note(RecordingWeeklyReports* self, std::string call)
    {
        self->calls.push_back(std::move(call));
        co_return;
    }
};

// The weekly report service whose refresh waits for a server that has not answered yet.
struct WaitingWeeklyReports final : WeeklyReportHooks {
    // Continuations stay here unresumed, so a test can count the refreshes under way and try to
    // answer one later.
    std::vector<platform::Continuation<void>> waiting;

    platform::Task<void> refreshLatest(bool) override { return wait(this); }
    platform::Task<void> registerDeviceToken(std::string, std::string) override { co_return; }
    // Suspends without an answer of its own. `self` is a plain pointer, so the service has to
    // outlive the waiting coroutine; the test holds it by shared_ptr for that.
    static platform::Task<void> wait(WaitingWeeklyReports* self)
    {
        co_await platform::withContinuation<void>(
            [self](platform::Continuation<void> next) { self->waiting.push_back(std::move(next)); });
    }
};

struct DelegateFixture {
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    // Three states: true and false are the user's answers, while nullopt leaves the request hook
    // empty, as on a desktop without notifications.
    std::optional<bool> authorization = true;
    // When set, the question ends in an exception with this text, whatever `authorization` holds.
    std::optional<std::string> authorizationFailure;
    int registrations = 0;
    int reconfigurations = 0;
    int preferenceRefreshes = 0;
    // Counts by default. A test that wants another registrar has to assign it before
    // makeDelegate(), which reads it when it builds the environment.
    std::function<void(TarnwellMacAppDelegate&)> registrar = [this](TarnwellMacAppDelegate&) { ++registrations; };
    std::shared_ptr<RecordingWeeklyReports> weekly = std::make_shared<RecordingWeeklyReports>();

    std::shared_ptr<TarnwellMacAppDelegate> makeDelegate()
    {
        TarnwellMacAppDelegate::Environment environment{
            .mainExecutor = main,
            .clock = clock,
            .requestNotificationAuthorization = {},
            .registerForRemoteNotifications = registrar,
            .reconfigureIfCommercial = [this] { ++reconfigurations; },
            .refreshSyncPreferenceIfCommercial = [this] { ++preferenceRefreshes; },
        };
        if (authorization) {
            // Installed only when there is an answer to give, which is what makes the dereference
            // in ask() valid.
            environment.requestNotificationAuthorization = [this] { return ask(this); };
        }
        return TarnwellMacAppDelegate::make(std::move(environment));
    }
    static platform::Task<bool> ask(DelegateFixture* self)
    {
        // Read when the question is asked, not when the delegate is made, and checked first: a
        // case with `authorization` true and a failure text still throws.
        if (self->authorizationFailure) {
            throw std::runtime_error(*self->authorizationFailure);
        }
        co_return *self->authorization;
    }
};

TEST(AppDelegateTest, TheLaunchAsksForNotificationsAndRegistersOnlyWhenAllowed)
{
    // `lines` lists the exact "[push]" lines a case may print, so an empty list also demands
    // silence.
    const struct {
        const char* reason;
        std::optional<bool> authorization;
        std::optional<std::string> failure;
        int registrations;
        std::vector<std::string> lines;
    } cases[] = {
        {"granted: a push token is asked for", true, std::nullopt, 1, {}},
        {"refused: nothing is asked for and nothing printed", false, std::nullopt, 0, {}},
        {"the desktop has no notifications: the same as refused", std::nullopt, std::nullopt, 0, {}},
        {"the question fails: one line",
         true,
         "notification service gone",
         0,
         {"[push] mac notification authorization failed: notification service gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        DelegateFixture f;
        f.authorization = c.authorization;
        f.authorizationFailure = c.failure;
        auto delegate = f.makeDelegate();
        // Making a delegate does not publish it; launching does. Each case makes a new one, so the
        // delegate of the case before cannot satisfy the later check.
        EXPECT_NE(TarnwellMacAppDelegate::shared(), delegate);
        Trace trace;

        delegate->applicationDidFinishLaunching();
        f.main.runUntilIdle();

        EXPECT_EQ(TarnwellMacAppDelegate::shared(), delegate);
        EXPECT_EQ(f.registrations, c.registrations);
        std::vector<std::string> push;
        // Only the push lines are compared, which leaves the launch free to print others.
        for (const auto& line : trace.all()) {
            if (line.starts_with("[push]")) {
                push.push_back(line);
            }
        }
        EXPECT_EQ(push, c.lines);
    }
}

TEST(AppDelegateTest, WithoutAPushServiceTheRegistrationReportsItsFailure)
{
    DelegateFixture f;
    f.registrar = TarnwellMacAppDelegate::registerWithoutPushService;
    auto delegate = f.makeDelegate();
    delegate->setWeeklyService(f.weekly);
    Trace trace;

    delegate->applicationDidFinishLaunching();
    f.main.runUntilIdle();

    EXPECT_EQ(trace.count("[push] mac registration failed: no push notification service on this desktop"), 1);
    // A weekly service is attached, so the empty list means the failed registration handed over no
    // token, not that there was nobody to take one.
    EXPECT_TRUE(f.weekly->calls.empty());
}

TEST(AppDelegateTest, TheTokenIsPrintedByItsFirstEightDigitsAndHandedOverWhole)
{
    DelegateFixture f;
    auto delegate = f.makeDelegate();
    // The bytes 0x00, 0x01 and 0x0A show that each byte is written as two digits: nine bytes give
    // the eighteen digits deadbeef00010aff10, of which the trace shows the first eight.
    const std::vector<std::uint8_t> token = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x0A, 0xFF, 0x10};
    Trace trace;

    // A token that comes before the start-up made the weekly service is kept for it.
    delegate->didRegisterForRemoteNotifications(token);
    f.main.runUntilIdle();
    EXPECT_TRUE(f.weekly->calls.empty());
    EXPECT_EQ(trace.count("[push] mac device token: deadbeef..."), 1);

    delegate->setWeeklyService(f.weekly);
    f.main.runUntilIdle();
    EXPECT_EQ(f.weekly->calls, std::vector<std::string>{"token deadbeef00010aff10 macos"});

    // Handed over once; a new token goes straight through.
    delegate->setWeeklyService(f.weekly);
    delegate->didRegisterForRemoteNotifications(std::vector<std::uint8_t>{0x01, 0x02});
    f.main.runUntilIdle();
    // Two entries, not three: attaching the service again did not repeat the kept token.
    EXPECT_EQ(f.weekly->calls, (std::vector<std::string>{"token deadbeef00010aff10 macos", "token 0102 macos"}));
    EXPECT_EQ(trace.count("[push] mac device token: 0102..."), 1);
}

TEST(AppDelegateTest, EveryActivationRefreshesRoutingAndThePreferenceAndNotificationsShowInFront)
{
    DelegateFixture f;
    auto delegate = f.makeDelegate();
    delegate->applicationDidBecomeActive();
    delegate->applicationDidBecomeActive();
    // Two activations in a row, with nothing between them, count as two; neither refresh is
    // skipped as a repeat.
    EXPECT_EQ(f.reconfigurations, 2);
    EXPECT_EQ(f.preferenceRefreshes, 2);
    EXPECT_EQ(delegate->willPresentNotification(),
              (TarnwellMacAppDelegate::PresentationOptions{.banner = true, .sound = true, .badge = true}));
}

TEST(WeeklyReportTimerTest, RefreshesEveryFourHoursOnEveryActivationAndWhenTheIdentityBecomesReadable)
{
    DelegateFixture f;
    Trace trace;
    auto timer =
        WeeklyReportTimer::make({.mainExecutor = f.main, .clock = f.clock, .notifications = f.center}, f.weekly);
    timer->start();
    EXPECT_EQ(trace.count("[WeeklyTimer] Started 4h + didBecomeActive refresh"), 1);

    // Stops one millisecond short of four hours, so the next step pins the exact moment of the
    // first refresh.
    f.clock.advance(4h - 1ms);
    EXPECT_TRUE(f.weekly->calls.empty());
    f.clock.advance(1ms);
    EXPECT_EQ(f.weekly->calls, std::vector<std::string>{"refresh background"});

    f.center.post(std::string(AppNotifications::applicationDidBecomeActive));
    f.center.post(std::string(AppNotifications::applicationDidBecomeActive));
    f.main.runUntilIdle();
    // One tick and two activations make three. The activations need the executor drained first,
    // while a tick shows as soon as advance() returns.
    EXPECT_EQ(f.weekly->calls.size(), 3u);
    f.clock.advance(8h);
    // Eight hours hold two more ticks, so the timer repeats: 3 + 2 = 5.
    EXPECT_EQ(f.weekly->calls.size(), 5u);

    // A second start replaces the timer rather than adding one.
    timer->start();
    f.clock.advance(4h);
    f.center.post(std::string(AppNotifications::applicationDidBecomeActive));
    f.main.runUntilIdle();
    // One tick and one activation bring 5 to 7. A timer or observer left over from the first start
    // would push the count higher.
    EXPECT_EQ(f.weekly->calls.size(), 7u);

    // The keyring's unlock: the refreshes since the start sent nothing while it was locked, and the
    // next activation may be hours away.
    f.center.post(std::string(AppNotifications::accountIdentityDidBecomeReadable));
    f.main.runUntilIdle();
    EXPECT_EQ(f.weekly->calls.size(), 8u);
    EXPECT_EQ(f.weekly->calls.back(), "refresh background");

    // Gone with its owner.
    timer.reset();
    // Two ticks and two notifications would have added four calls, so an unchanged 8 covers the
    // clock and both observers.
    f.clock.advance(8h);
    f.center.post(std::string(AppNotifications::applicationDidBecomeActive));
    f.center.post(std::string(AppNotifications::accountIdentityDidBecomeReadable));
    f.main.runUntilIdle();
    EXPECT_EQ(f.weekly->calls.size(), 8u);
}

// The application ends while an activation's refresh waits for the server: going, the timer
// cancels it, so the answer that comes later resumes nothing.
TEST(WeeklyReportTimerTest, ARefreshUnderWayEndsWithTheTimer)
{
    DelegateFixture f;
    const auto weekly = std::make_shared<WaitingWeeklyReports>();
    auto timer = WeeklyReportTimer::make({.mainExecutor = f.main, .clock = f.clock, .notifications = f.center}, weekly);
    timer->start();
    f.center.post(std::string(AppNotifications::applicationDidBecomeActive));
    f.main.runUntilIdle();
    // Has to stop the test on failure, because front() below needs an element.
    ASSERT_EQ(weekly->waiting.size(), 1u) << "the activation did not refresh";

    timer.reset();

    // The test still owns the service and so the continuation, which lets it answer after the
    // timer has gone; false means nobody was left to wake.
    EXPECT_FALSE(weekly->waiting.front().resume()) << "the refresh still waited after its timer went";
}

} // namespace
} // namespace tarnwell::test
