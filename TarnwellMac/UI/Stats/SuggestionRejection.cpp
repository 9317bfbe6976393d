#include "TarnwellMac/UI/Stats/SuggestionRejection.hpp"

namespace tarnwell {

platform::Task<SuggestionPatchResult::Kind> rejectSuggestion(std::shared_ptr<WeeklyReportSource> service,
                                                             WeeklySuggestion suggestion)
{
    auto reject = service->reject(std::move(suggestion));
    const auto result = co_await std::move(reject);
    if (result.kind == SuggestionPatchResult::Kind::ok) {
        auto refresh = service->refreshLatest(false);
        co_await std::move(refresh);
    }
    co_return result.kind;
}

} // namespace tarnwell
