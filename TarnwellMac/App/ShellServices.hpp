#pragma once

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Commercial/DeviceIdentity.hpp"
#include "TarnwellCore/Audio/AudioRecorder.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/SyncManager.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwell {

// The neighbouring services the application shell drives, one seam each, so that the start-up
// can run against fakes and a service is wired in once it exists. An empty seam means the
// service is not available in this build: the step that needs it is skipped with a log line.
struct ShellServices {
    // Upload and cloud retry passes; each hops to the main executor itself.
    using Pass = std::function<platform::Task<void>()>;

    // A new microphone recorder over the desktop's audio backend.
    std::function<std::shared_ptr<AudioRecorder>()> makeRecorder;

    // The prompt configuration, fetched at most hourly; never throws. Sends nothing while the
    // account's identity cannot be read: the shell calls it again when the identity becomes readable.
    std::function<platform::Task<void>(std::shared_ptr<APIClient> apiClient)> fetchPromptConfig;
    // Creates the weekly report service over the client, starts its 4-hour timer and keeps both;
    // returns the first refresh, which never throws.
    std::function<platform::Task<void>(std::shared_ptr<APIClient> apiClient)> startWeeklyReports;

    // Hands the open history and its uploader to the upload and retry passes; called once, on the
    // main executor, as soon as the start-up has both.
    std::function<void(std::shared_ptr<DatabaseManager> db, std::shared_ptr<SyncManager> uploader)> attachHistory;
    Pass performAutoSync;
    // Starts (or restarts) the upload that follows the last record change by 5 s.
    std::function<void()> scheduleDebouncedSync;
    Pass retryPendingGroq;
    Pass retryPendingGroqLLM;

    // The device identity, created and kept when there is none; never fails. Only a stored one is
    // the account's (see DeviceIdentity).
    std::function<DeviceIdentity()> commercialIdentity;
    // Registers the identity with the service; never throws.
    std::function<platform::Task<void>(std::string uuid, std::string baseURL, std::string platformName,
                                       std::optional<std::string> appVersion, std::optional<std::string> buildNumber)>
        registerIdentity;
    // The token of the link beacon the user's phone left, or none (also for an unreadable beacon).
    std::function<std::optional<std::string>()> readLinkBeaconToken;
    // Redeems a link code for this device; throws the refusal or transport error.
    std::function<platform::Task<void>(std::string secret, std::string deviceLabel, std::string platformName,
                                       std::string uuid, std::string baseURL)>
        redeemLink;
    // Downloads the account's server history into the database; the number of rows inserted.
    // Throws on a transport or server error (rows of pages already stored stay).
    std::function<platform::Task<std::int64_t>(std::shared_ptr<DatabaseManager> db, std::string baseURL,
                                               std::string uuid)>
        pullHistory;
};

} // namespace tarnwell
