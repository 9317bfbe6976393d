/*
 * Builds the exceptions that end a history pull. Each factory fixes its case and wording and goes
 * through the private constructor, so a kind cannot be paired with a foreign message, and kind()
 * lets a handler branch without reading what().
 */
#include "TarnwellStorage/HistoryPullError.hpp"

namespace tarnwell {

HistoryPullError::HistoryPullError(Case kind, std::string description, int statusCode, std::string body)
    : std::runtime_error(std::move(description)), kind_(kind), statusCode_(statusCode), body_(std::move(body))
{
}

HistoryPullError HistoryPullError::httpError(int statusCode, std::string body)
{
    return HistoryPullError(Case::httpError, "history download failed: HTTP " + std::to_string(statusCode), statusCode,
                            std::move(body));
}

HistoryPullError HistoryPullError::repeatedCursor(std::string cursor)
{
    return HistoryPullError(Case::repeatedCursor, "history download repeated the cursor " + cursor, 0,
                            std::move(cursor));
}

HistoryPullError HistoryPullError::unfinished(std::int64_t pagesRead)
{
    // Status 0 because no HTTP answer is at fault; pullAll passes the number of pages it has
    // completed.
    return HistoryPullError(Case::unfinished,
                            "history download stopped after " + std::to_string(pagesRead) + " pages, unfinished", 0,
                            "");
}

HistoryPullError HistoryPullError::discarded()
{
    return HistoryPullError(Case::discarded,
                            "the history was deleted while it was downloaded; the download was dropped", 0, "");
}

} // namespace tarnwell
