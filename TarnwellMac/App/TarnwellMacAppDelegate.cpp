/*
 * Turns launch, activation and push events into calls on the functions held in the environment.
 * The push token and the weekly service can arrive in either order: each arrival stores its half
 * and calls forwardToken, which acts once both are there. The permission request and the token's
 * registration with the service run as named tasks on the main executor, so the event that started
 * them returns without awaiting the answer.
 */
#include "TarnwellMac/App/TarnwellMacAppDelegate.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"

#include <mutex>
#include <stdexcept>

namespace tarnwell {
namespace {

constexpr std::size_t printedTokenCharacters = 8;

// The delegate the start-up reaches; written at launch, read by the start-up (main executor), but
// guarded all the same because tests make delegates on several threads' behalf.
std::mutex sharedMutex;
// Weak, so this global never keeps a delegate alive: shared() returns null before the first launch
// and again once the launched delegate is gone.
std::weak_ptr<TarnwellMacAppDelegate> sharedDelegate;

} // namespace

std::shared_ptr<TarnwellMacAppDelegate> TarnwellMacAppDelegate::make(Environment environment)
{
    return std::make_shared<TarnwellMacAppDelegate>(Token{}, std::move(environment));
}

TarnwellMacAppDelegate::TarnwellMacAppDelegate(Token, Environment environment) : env_(std::move(environment)) {}

std::shared_ptr<TarnwellMacAppDelegate> TarnwellMacAppDelegate::shared()
{
    const std::lock_guard lock(sharedMutex);
    return sharedDelegate.lock();
}

void TarnwellMacAppDelegate::registerWithoutPushService(TarnwellMacAppDelegate& delegate)
{
    delegate.didFailToRegisterForRemoteNotifications(
        std::make_exception_ptr(std::runtime_error("no push notification service on this desktop")));
}

void TarnwellMacAppDelegate::applicationDidFinishLaunching()
{
    {
        const std::lock_guard lock(sharedMutex);
        // The inner block ends the lock before the task is spawned, so code started by the spawn
        // can call shared() without locking the same mutex twice.
        sharedDelegate = weak_from_this();
    }
    platform::spawnNamed("app.askForNotifications", env_.mainExecutor, askForNotifications(shared_from_this()), env_.clock);
}

// Static with an owning pointer by value: the coroutine frame holds the delegate, so env_ is still
// there after the wait for the user's answer.
platform::Task<void> TarnwellMacAppDelegate::askForNotifications(std::shared_ptr<TarnwellMacAppDelegate> self)
{
    if (!self->env_.requestNotificationAuthorization) {
        co_return;
    }
    bool granted = false;
    try {
        // Both the call and the await sit inside the try, so a function that throws before it
        // returns its task is reported the same way as a task that fails.
        auto asking = self->env_.requestNotificationAuthorization();
        granted = co_await std::move(asking);
    } catch (...) {
        platform::Console::write("[push] mac notification authorization failed: " +
                                 platform::describe(std::current_exception()));
        co_return;
    }
    if (granted && self->env_.registerForRemoteNotifications) {
        self->env_.registerForRemoteNotifications(*self);
    }
}

void TarnwellMacAppDelegate::applicationDidBecomeActive()
{
    if (env_.reconfigureIfCommercial) {
        env_.reconfigureIfCommercial();
    }
    if (env_.refreshSyncPreferenceIfCommercial) {
        env_.refreshSyncPreferenceIfCommercial();
    }
}

std::string TarnwellMacAppDelegate::tokenText(std::span<const std::uint8_t> deviceToken)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(deviceToken.size() * 2);
    for (const std::uint8_t byte : deviceToken) {
        // High half first: byte 0xa7 gives 'a' (10) then '7', and 0x05 gives "05", so leading
        // zeros stay and the text is exactly twice the byte count.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

void TarnwellMacAppDelegate::didRegisterForRemoteNotifications(std::span<const std::uint8_t> deviceToken)
{
    std::string token = tokenText(deviceToken);
    // Printed before the move below empties `token`. A text shorter than the limit is printed
    // whole, since substr clamps its count.
    platform::Console::write("[push] mac device token: " + token.substr(0, printedTokenCharacters) + "...");
    pendingToken_ = std::move(token);
    forwardToken();
}

void TarnwellMacAppDelegate::didFailToRegisterForRemoteNotifications(const std::exception_ptr& error)
{
    platform::Console::write("[push] mac registration failed: " + platform::describe(error));
}

TarnwellMacAppDelegate::PresentationOptions TarnwellMacAppDelegate::willPresentNotification() const
{
    return {.banner = true, .sound = true, .badge = true};
}

void TarnwellMacAppDelegate::setWeeklyService(std::shared_ptr<WeeklyReportHooks> service)
{
    weeklyService_ = std::move(service);
    forwardToken();
}

void TarnwellMacAppDelegate::forwardToken()
{
    if (!weeklyService_ || !pendingToken_) {
        return;
    }
    auto registering = weeklyService_->registerDeviceToken(std::move(*pendingToken_), std::string(pushPlatformName));
    // Moving the string out leaves the optional engaged, so without this reset the next call would
    // register a moved-from token.
    pendingToken_.reset();
    platform::spawnNamed("app.registerDevice", env_.mainExecutor, std::move(registering), env_.clock);
}

} // namespace tarnwell
