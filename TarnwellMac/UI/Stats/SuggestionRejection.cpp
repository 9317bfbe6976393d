/*
 * Sends a rejection and maps its outcome to an optional error text, so that callers differ only in
 * the wording they pass in.
 */
#include "TarnwellMac/UI/Stats/SuggestionRejection.hpp"

#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"

namespace tarnwell {

// The two texts are views that are read after a suspension, so their characters must outlive the
// task; string constants do.
platform::Task<std::optional<std::string>> rejectSuggestion(std::shared_ptr<WeeklyReportSource> service,
                                                            WeeklySuggestion suggestion, std::string_view notFoundText,
                                                            std::string_view conflictText)
{
    auto reject = service->reject(std::move(suggestion));
    const auto result = co_await std::move(reject);
    // Tested before the result, so the identity text wins over whatever kind came back.
    if (service->identityUnavailable().get()) {
        co_return std::string(IdentityUnavailableError::message);
    }
    switch (result.kind) {
    case SuggestionPatchResult::Kind::ok:
        break;
    case SuggestionPatchResult::Kind::notFound:
        co_return std::string(notFoundText);
    case SuggestionPatchResult::Kind::conflict:
        co_return std::string(conflictText);
    }
    // Only ok gets here; the other kinds have returned without a refresh.
    auto refresh = service->refreshLatest(false);
    co_await std::move(refresh);
    co_return std::nullopt;
}

} // namespace tarnwell
