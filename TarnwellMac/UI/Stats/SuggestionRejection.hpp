#pragma once

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSource.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// Rejects `suggestion` and, once the service has taken the rejection, refreshes the latest report
// in the foreground. Nothing when that worked; otherwise the screen's own words for a suggestion
// that is gone (`notFoundText`) or for a conflicting change (`conflictText`), or the keyring's
// text when nothing was sent for want of the account's identity.
platform::Task<std::optional<std::string>> rejectSuggestion(std::shared_ptr<WeeklyReportSource> service,
                                                            WeeklySuggestion suggestion, std::string_view notFoundText,
                                                            std::string_view conflictText);

} // namespace tarnwell
