#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSource.hpp"

namespace tarnwell {

// The weekly report card: what it shows of the service's latest report and last error, and the
// actions that ask the server for a report. It holds no state of its own; every derived value is
// read afresh from the service (and, for the due week, from the clock's wall time in UTC).
class WeeklyReportSectionModel {
public:
    static constexpr std::string_view generateTitle = "Generate report now";
    static constexpr std::string_view generatingTitle = "Generating…";
    static constexpr std::string_view preparingTitle = "Report is being prepared…";
    static constexpr std::string_view completeHelp = "This week's report is already complete";
    static constexpr std::string_view completeErrorText = "This week's report is already complete.";
    static constexpr std::string_view unknownErrorText = "Unknown error";
    static constexpr std::string_view noReportText = "No weekly report yet. One is generated every Monday.";
    // The service may hold a report that could not be read: "no report yet" would be untrue.
    static constexpr std::string_view unreadableText = "The weekly report could not be loaded.";

    // What the status part of the card shows; keyringLocked: IdentityUnavailableError::message.
    enum class Status { loading, noReport, unreadable, keyringLocked, report };

    WeeklyReportSectionModel(std::shared_ptr<WeeklyReportSource> service, const platform::Clock& clock);

    WeeklyReportSource& service() { return *service_; }

    Status status() const;
    std::string_view buttonTitle() const;
    // The Generate button shows a spinner.
    bool isBusy() const;
    // Also while the identity cannot be read: nothing would be sent.
    bool isGenerateDisabled() const;
    // completeHelp while the latest report is the finished report of the due week, the keyring's
    // text while the identity cannot be read, else "".
    std::string_view disabledHelp() const;
    // The service's last error as the card words it; absent when there is none.
    std::optional<std::string> requestErrorText() const;
    // The latest report's summary when present and not empty.
    std::optional<std::string> summary() const;
    // The failed report's reason, or unknownErrorText.
    std::string failureText() const;

    // Started by the buttons; their results are not used.
    platform::Task<void> generate();
    // Retry now (failed report) and Try Again (abandoned report); nothing without a report.
    platform::Task<void> retryNow();
    platform::Task<void> tryAgain();
    // Replaces the pasteboard's contents by the report's reason ("" when it has none).
    void copyError(platform::Pasteboard& pasteboard) const;

private:
    bool isFinalizedForDueWeek() const;

    std::shared_ptr<WeeklyReportSource> service_;
    const platform::Clock& clock_;
};

} // namespace tarnwell
