#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Commercial/ServiceDeviceValues.hpp"
#include "TarnwellMac/App/WeeklyReportHooks.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwell {

// The application's answers to lifecycle and notification events: notification permission and
// push registration at launch, the push token handed to the weekly report service, routing and the
// upload preference refreshed on every activation, and notifications shown while in front. The
// front end calls each event on the main executor.
class TarnwellMacAppDelegate final : public std::enable_shared_from_this<TarnwellMacAppDelegate> {
    struct Token {};

public:
    static constexpr std::string_view pushPlatformName = ServiceDeviceValues::platformName;

    // How a notification shows while the application is in front.
    struct PresentationOptions {
        bool banner = false;
        bool sound = false;
        bool badge = false;
        friend bool operator==(const PresentationOptions&, const PresentationOptions&) = default;
    };

    struct Environment {
        platform::Executor& mainExecutor;
        platform::Clock& clock;
        // Asks the desktop whether notifications may be shown (alert, sound, badge); throws when the
        // question cannot be asked. Empty: the desktop offers no notifications, taken as a refusal.
        std::function<platform::Task<bool>()> requestNotificationAuthorization;
        // Asks for a push token; the answer comes back through didRegisterForRemoteNotifications or
        // didFailToRegisterForRemoteNotifications.
        std::function<void(TarnwellMacAppDelegate&)> registerForRemoteNotifications;
        // Provider routing for the device identity, and the history-upload preference refresh.
        std::function<void()> reconfigureIfCommercial;
        std::function<void()> refreshSyncPreferenceIfCommercial;
    };

    static std::shared_ptr<TarnwellMacAppDelegate> make(Environment environment);
    TarnwellMacAppDelegate(Token, Environment environment);

    // The running delegate, from its launch on; none before.
    static std::shared_ptr<TarnwellMacAppDelegate> shared();

    // The desktops this application runs on have no push service: every registration fails at once.
    static void registerWithoutPushService(TarnwellMacAppDelegate& delegate);

    // Becomes the shared delegate, then asks for notification permission in a task and, when it is
    // given, for a push token. A refusal is silent; a failed request prints one line.
    void applicationDidFinishLaunching();
    // Reconfigures routing at once and refreshes the upload preference without waiting for it.
    void applicationDidBecomeActive();
    // Prints the token's first 8 characters and hands the whole token text to the weekly service;
    // a token that comes before the service is kept and handed over once the service is set.
    void didRegisterForRemoteNotifications(std::span<const std::uint8_t> deviceToken);
    // Prints the failure; nothing else.
    void didFailToRegisterForRemoteNotifications(const std::exception_ptr& error);
    // Banner, sound and badge, for every notification.
    PresentationOptions willPresentNotification() const;

    // Set by the start-up once the weekly report service exists.
    void setWeeklyService(std::shared_ptr<WeeklyReportHooks> service);
    const std::shared_ptr<WeeklyReportHooks>& weeklyService() const { return weeklyService_; }

    // Every byte as two lower-case hexadecimal digits, in order, without separators.
    static std::string tokenText(std::span<const std::uint8_t> deviceToken);

private:
    static platform::Task<void> askForNotifications(std::shared_ptr<TarnwellMacAppDelegate> self);
    void forwardToken();

    Environment env_;
    std::shared_ptr<WeeklyReportHooks> weeklyService_;
    std::optional<std::string> pendingToken_;
};

} // namespace tarnwell
