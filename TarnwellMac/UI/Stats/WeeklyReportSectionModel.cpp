/*
 * Turns the weekly service's published values into what the card shows, and button clicks into
 * service calls. A held report outranks the refreshing, keyring and unreadable flags in the
 * status, while the button's title, busy state and help each weigh them in their own order. The
 * two retry actions pass through free coroutines that own what they need, so their tasks do not
 * depend on the model.
 */
#include "TarnwellMac/UI/Stats/WeeklyReportSectionModel.hpp"

#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"

#include <utility>

namespace tarnwell {
namespace {

// A service-client error made of a status part and a JSON body ("HTTP 500: {...}") keeps only the
// status part.
constexpr std::string_view jsonBodyMarker = ": {";
constexpr std::string_view alreadyExistsMarker = "HTTP 409";

// Takes the service and the week by value, so both live in the coroutine's frame even if the model
// goes away or the latest report is replaced meanwhile. Without a week it ends without calling the
// service.
platform::Task<void> retryWeek(std::shared_ptr<WeeklyReportSource> service, std::optional<std::string> week)
{
    if (week) {
        auto retry = service->regenerateManually(std::move(*week));
        co_await std::move(retry);
    }
}

// Owns its arguments as retryWeek does, but asks for a revival of the week.
platform::Task<void> reviveWeek(std::shared_ptr<WeeklyReportSource> service, std::optional<std::string> week)
{
    if (week) {
        auto revive = service->reviveAndRefresh(std::move(*week));
        co_await std::move(revive);
    }
}

} // namespace

WeeklyReportSectionModel::WeeklyReportSectionModel(std::shared_ptr<WeeklyReportSource> service,
                                                   const platform::Clock& clock)
    : service_(std::move(service)), clock_(clock)
{
}

// The order decides: a refresh with an older report on hand stays `report`, and a locked keyring
// shows only once no refresh is running.
WeeklyReportSectionModel::Status WeeklyReportSectionModel::status() const
{
    if (service_->latest().get()) {
        return Status::report;
    }
    if (service_->isRefreshing().get()) {
        return Status::loading;
    }
    if (service_->identityUnavailable().get()) {
        return Status::keyringLocked;
    }
    return service_->latestUnreadable().get() ? Status::unreadable : Status::noReport;
}

// A submitted report wins over a running refresh, so the title stays on preparing while its state
// is fetched again.
std::string_view WeeklyReportSectionModel::buttonTitle() const
{
    const auto& latest = service_->latest().get();
    if (latest && latest->status == ReportStatus::submitted) {
        return preparingTitle;
    }
    return service_->isRefreshing().get() ? generatingTitle : generateTitle;
}

bool WeeklyReportSectionModel::isBusy() const
{
    const auto& latest = service_->latest().get();
    return service_->isRefreshing().get() || (latest && isInFlight(latest->status));
}

bool WeeklyReportSectionModel::isGenerateDisabled() const
{
    return isBusy() || isFinalizedForDueWeek() || service_->identityUnavailable().get();
}

// When both reasons hold, the finished report is named. A button disabled only because it is busy
// gets no text.
std::string_view WeeklyReportSectionModel::disabledHelp() const
{
    if (isFinalizedForDueWeek()) {
        return completeHelp;
    }
    return service_->identityUnavailable().get() ? IdentityUnavailableError::message : std::string_view();
}

// For example, `HTTP 500: {"error":"x"}` has the marker at index 8 and becomes `HTTP 500.`, while
// a text without the marker is returned unchanged.
std::optional<std::string> WeeklyReportSectionModel::requestErrorText() const
{
    const auto& error = service_->lastError().get();
    if (!error) {
        return std::nullopt;
    }
    // Tested before the JSON cut, which would otherwise reduce a 409 with a body to `HTTP 409.`.
    if (error->find(alreadyExistsMarker) != std::string::npos) {
        return std::string(completeErrorText);
    }
    if (const auto marker = error->find(jsonBodyMarker); marker != std::string::npos) {
        return error->substr(0, marker) + ".";
    }
    return error;
}

std::optional<std::string> WeeklyReportSectionModel::summary() const
{
    const auto& latest = service_->latest().get();
    if (latest && latest->summaryMd && !latest->summaryMd->empty()) {
        return latest->summaryMd;
    }
    return std::nullopt;
}

// The fallback applies only to a missing reason; one that is present but empty is returned as it
// is. copyError has no such fallback.
std::string WeeklyReportSectionModel::failureText() const
{
    const auto& latest = service_->latest().get();
    return latest && latest->lastError ? *latest->lastError : std::string(unknownErrorText);
}

platform::Task<void> WeeklyReportSectionModel::generate()
{
    return service_->generateNow();
}

// Copies the week at the call. The report's status is not checked here; the card offers this
// button only in its failure box.
platform::Task<void> WeeklyReportSectionModel::retryNow()
{
    const auto& latest = service_->latest().get();
    return retryWeek(service_, latest ? std::optional(latest->weekStart) : std::nullopt);
}

platform::Task<void> WeeklyReportSectionModel::tryAgain()
{
    const auto& latest = service_->latest().get();
    return reviveWeek(service_, latest ? std::optional(latest->weekStart) : std::nullopt);
}

void WeeklyReportSectionModel::copyError(platform::Pasteboard& pasteboard) const
{
    const auto& latest = service_->latest().get();
    pasteboard.setString(latest && latest->lastError ? *latest->lastError : std::string());
}

// Depends on the time of the call, so the same report can give different answers later.
bool WeeklyReportSectionModel::isFinalizedForDueWeek() const
{
    const auto& latest = service_->latest().get();
    return latest && latest->isFinalizedForDueWeek(clock_.wallNow());
}

} // namespace tarnwell
