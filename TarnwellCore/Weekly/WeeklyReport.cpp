/*
 * Converts a weekly report to and from the server's JSON and tells whether it is the finished
 * report for the week now due. Decoding relies on the converters of the report status and of the
 * suggestions, so a failure in one of them fails the whole report.
 */
#include "TarnwellCore/Weekly/WeeklyReport.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"
#include "TarnwellCore/Weekly/WeeklyWindow.hpp"

namespace tarnwell {

bool WeeklyReport::isFinalizedForDueWeek(platform::Dates::TimePoint now) const
{
    // Both conditions are needed: a successful report of an earlier week does not count, nor does
    // one for the due week that is still pending or submitted. The weeks are compared as text, so
    // both sides must use the same date format.
    return status == ReportStatus::success && weekStart == previousCompletedISOWeek(now);
}

void to_json(nlohmann::ordered_json& json, const WeeklyReport& report)
{
    using WireJson::putIfPresent;
    // Starts from an empty object, which drops whatever the target held. Keys keep the order in
    // which they are added below, so moving a statement changes the output.
    json = nlohmann::ordered_json::object();
    json["week_start"] = report.weekStart;
    json["status"] = report.status;
    // An empty list is still written, as [], while an absent one leaves out the key; the reader
    // can tell the two apart.
    if (report.suggestions) {
        json["suggestions"] = nlohmann::ordered_json::array();
        for (const auto& suggestion : *report.suggestions) {
            // The conversion to JSON goes through the to_json of WeeklySuggestion.
            json["suggestions"].push_back(suggestion);
        }
    }
    putIfPresent(json, "summary_md", report.summaryMd);
    putIfPresent(json, "stats_json", report.statsJson);
    json["retry_count"] = report.retryCount;
    putIfPresent(json, "last_error", report.lastError);
    putIfPresent(json, "input_record_count", report.inputRecordCount);
    putIfPresent(json, "filtered_record_count", report.filteredRecordCount);
    json["records_dropped"] = report.recordsDropped;
    putIfPresent(json, "tokens_used", report.tokensUsed);
    putIfPresent(json, "completed_at", report.completedAt);
    putIfPresent(json, "previous_count", report.previousCount);
}

void from_json(const nlohmann::json& json, WeeklyReport& report)
{
    using namespace WireJson;
    // Stays absent when the lookup finds no list, and is an empty vector for [].
    std::optional<std::vector<WeeklySuggestion>> suggestions;
    if (const auto* list = optional(json, "suggestions")) {
        // Checked here so that the error names the key.
        if (!list->is_array()) {
            throw nlohmann::json::type_error::create(302, "\"suggestions\" must be an array", list);
        }
        // Decodes each element with the from_json of WeeklySuggestion; one bad element throws and
        // no partial list is kept.
        suggestions = list->get<std::vector<WeeklySuggestion>>();
    }
    // The new value is built completely before it is assigned, so a throw while decoding a field
    // leaves the caller's report as it was.
    report = WeeklyReport{.weekStart = requiredString(json, "week_start"),
                          .status = required(json, "status").get<ReportStatus>(),
                          .summaryMd = optionalString(json, "summary_md"),
                          .statsJson = optionalString(json, "stats_json"),
                          .retryCount = requiredInteger(json, "retry_count"),
                          .lastError = optionalString(json, "last_error"),
                          .inputRecordCount = optionalInteger(json, "input_record_count"),
                          .filteredRecordCount = optionalInteger(json, "filtered_record_count"),
                          .recordsDropped = requiredInteger(json, "records_dropped"),
                          .tokensUsed = optionalInteger(json, "tokens_used"),
                          .completedAt = optionalInteger(json, "completed_at"),
                          .previousCount = optionalInteger(json, "previous_count"),
                          .suggestions = std::move(suggestions)};
}

} // namespace tarnwell
