#pragma once

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// Downloads the account's dictation history page by page from "v1/sync/download" and inserts the
// rows that are not stored yet: a local row is never overwritten. One instance serves one pull;
// pages are fetched one after the other and each page's insert runs on the blocking pool.
class HistoryPullService {
public:
    // One row of a page, as the server sent it (dates still as text).
    struct DownloadRecord {
        std::string id;
        std::string rawText;
        std::optional<std::string> normalizedText;
        std::optional<std::string> correctedText;
        double confidence = 0;
        std::optional<std::string> confidenceLevel;
        std::optional<std::string> label;
        std::optional<std::string> detectedLanguage;
        std::int64_t audioDurationMs = 0;
        std::int64_t inferenceTimeMs = 0;
        std::string createdAt;
        std::string updatedAt;
        std::optional<std::string> groqText;
        std::optional<std::string> groqNormalizedText;
        std::optional<std::int64_t> groqStatus;
        std::optional<std::string> groqFailReason;
        std::optional<std::string> formattedText;
    };

    struct DownloadPage {
        std::vector<DownloadRecord> records;
        std::optional<std::string> nextCursor; // present (even empty): there is another page
    };

    // One page for the base URL, the identity and the cursor (none for the first page).
    using Fetcher = std::function<platform::Task<DownloadPage>(platform::Url baseURL, std::string uuid,
                                                               std::optional<std::string> cursor)>;

    static constexpr std::chrono::seconds sessionRequestTimeout{30};
    static constexpr std::chrono::seconds sessionResourceTimeout{120};
    static constexpr std::chrono::seconds pageTimeout{60};
    static constexpr std::string_view pageLimit = "500";
    // A page is a few hundred rows; far more than that is not a page, and is refused as it arrives.
    static constexpr std::size_t maximumPageBytes = 64 * 1024 * 1024;
    // Bounds on one pull, far past any real history (five million rows): a server that keeps
    // naming new cursors cannot keep it running.
    static constexpr std::int64_t maximumPages = 10'000;
    static constexpr std::chrono::hours maximumDuration{1};

    // Fetches over HTTP with a session of its own; the database work runs on `blockingPool`. `db`
    // and `blockingPool` must outlive the calls.
    explicit HistoryPullService(std::shared_ptr<DatabaseManager> db,
                                platform::Executor& blockingPool = platform::ThreadPool::shared());
    HistoryPullService(std::shared_ptr<DatabaseManager> db, Fetcher fetcher,
                       platform::Executor& blockingPool = platform::ThreadPool::shared());

    // Every page, following "nextCursor" until a page comes without one; the rows inserted in all.
    // Prints "[HistoryPullService] Pull complete — <n> rows inserted". Throws the first error: the
    // fetcher's (see fetchPage), the database's (that page's inserts are rolled back; earlier
    // pages stay), HistoryPullError::repeatedCursor when a page names a cursor already followed,
    // and HistoryPullError::unfinished (after printing "[HistoryPullService] Pull stopped after …")
    // when another page is due after maximumPages pages or maximumDuration on the task's clock;
    // the rows of the pages read stay. A row deleted after the pull began is never inserted, nor
    // one deleted here before it while it is listed so (see DatabaseManager::insertPulled); once
    // the whole history was deleted, the page under way is dropped and HistoryPullError::discarded
    // thrown (after printing "[HistoryPullService] Pull discarded …").
    platform::Task<std::int64_t> pullAll(platform::Url baseURL, std::string uuid);

    // Maps one page's rows and inserts them; the number inserted. A row whose dates do not parse,
    // or whose id is not usable (see TranscriptionRecord::isUsableId), is skipped with a line;
    // nothing is written when no row is left. Throws platform::DatabaseError.
    std::int64_t insertPage(const std::vector<DownloadRecord>& rows);

    // The live fetcher's request: GET <base>/v1/sync/download?limit=500[&cursor=<cursor>] with the
    // identity as bearer. Status 200: the page ("records" required, each row's required keys
    // present, not null and of their type, else nlohmann::json::exception or platform::JsonError);
    // any other status: HistoryPullError::httpError. Transport failures are platform::HttpError
    // (dataLengthExceedsMaximum for a body longer than maximumPageBytes).
    static platform::Task<DownloadPage> fetchPage(std::shared_ptr<const platform::HttpClient> session,
                                                  platform::Url baseURL, std::string uuid,
                                                  std::optional<std::string> cursor);
    static DownloadPage decodePage(std::string_view body);
    // The four accepted date forms in order: ISO 8601 with and without fractional seconds, then
    // "yyyy-MM-dd HH:mm:ss.SSSSSS" and "yyyy-MM-dd HH:mm:ss" in UTC.
    static std::optional<TranscriptionRecord::Date> parseDate(std::string_view text);

private:
    static std::int64_t insertRows(DatabaseManager& db, const std::vector<DownloadRecord>& rows,
                                   std::optional<DeletionLedger::Mark> unlessDeletedSince);

    std::shared_ptr<DatabaseManager> db_;
    Fetcher fetcher_;
    platform::Executor* blockingPool_;
};

} // namespace tarnwell
