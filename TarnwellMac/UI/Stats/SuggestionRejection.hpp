#pragma once

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSource.hpp"

#include <memory>

namespace tarnwell {

// Rejects `suggestion` and, once the service has taken the rejection, refreshes the latest report
// in the foreground. The rejection's outcome: ok (after the refresh), notFound or conflict; each
// screen words the last two itself.
platform::Task<SuggestionPatchResult::Kind> rejectSuggestion(std::shared_ptr<WeeklyReportSource> service,
                                                             WeeklySuggestion suggestion);

} // namespace tarnwell
