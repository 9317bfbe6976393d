/*
 * Pulls the history from the server and stores it one page at a time. pullAll drives the loop: the
 * fetcher yields a decoded page, insertRows turns its rows into records on the blocking pool, and
 * the page's cursor selects the next request until a page has none. A page that does not decode
 * ends the pull, whereas a decoded row with an unusable id or date is only skipped. The deletion
 * mark taken before the first request goes with each insert, so rows deleted meanwhile are not
 * brought back.
 */
#include "TarnwellStorage/HistoryPullService.hpp"

#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Net/UrlComponents.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellStorage/HistoryPullError.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace tarnwell {
namespace {

using Json = nlohmann::json;

constexpr int kPageFetched = 200;
constexpr std::string_view kDownloadPath = "v1/sync/download";
constexpr std::string_view kDefaultConfidenceLevel = "soft";
constexpr std::string_view kDefaultDetectedLanguage = "unknown";
constexpr int kFractionDigits = 6;

// A required key: present and not null, else the decoder's error.
const Json& required(const Json& object, const char* key)
{
    // at() throws when the key is missing or `object` is no JSON object, but lets null through,
    // hence the separate check. 302 is the library's own id for a type mismatch.
    const Json& value = object.at(key);
    if (value.is_null()) {
        throw Json::type_error::create(302, std::string("\"") + key + "\" is null", &value);
    }
    return value;
}

// Absent and null both count as no value. A row that is not an object also yields none here; the
// required keys refuse it.
const Json* optionalValue(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Strict types: a text is a string, an integer has no fraction, a number is any number.
std::string text(const Json& value)
{
    return value.get<std::string>();
}

std::int64_t integer(const Json& value)
{
    // get alone would cut 3.7 down to 3 without complaint. 3.0 is refused as well, since the
    // parser stores it as a floating-point number.
    if (!value.is_number_integer()) {
        throw Json::type_error::create(302, "expected an integer", &value);
    }
    return value.get<std::int64_t>();
}

double number(const Json& value)
{
    if (!value.is_number()) {
        throw Json::type_error::create(302, "expected a number", &value);
    }
    return value.get<double>();
}

std::optional<std::string> optionalText(const Json& object, const char* key)
{
    const Json* value = optionalValue(object, key);
    return value ? std::optional(text(*value)) : std::nullopt;
}

// An exception from one field abandons the whole page: if the last of 500 rows lacks its id, none
// of the 500 reaches the database.
HistoryPullService::DownloadRecord decodeRecord(const Json& row)
{
    const Json* groqStatus = optionalValue(row, "groq_status");
    return HistoryPullService::DownloadRecord{
        .id = text(required(row, "id")),
        .rawText = text(required(row, "raw_text")),
        .normalizedText = optionalText(row, "normalized_text"),
        .correctedText = optionalText(row, "corrected_text"),
        .confidence = number(required(row, "confidence")),
        .confidenceLevel = optionalText(row, "confidence_level"),
        .label = optionalText(row, "label"),
        .detectedLanguage = optionalText(row, "detected_language"),
        .audioDurationMs = integer(required(row, "audio_duration_ms")),
        .inferenceTimeMs = integer(required(row, "inference_time_ms")),
        .createdAt = text(required(row, "created_at")),
        .updatedAt = text(required(row, "updated_at")),
        .groqText = optionalText(row, "groq_text"),
        .groqNormalizedText = optionalText(row, "groq_normalized_text"),
        .groqStatus = groqStatus ? std::optional(integer(*groqStatus)) : std::nullopt,
        .groqFailReason = optionalText(row, "groq_fail_reason"),
        .formattedText = optionalText(row, "formatted_text"),
    };
}

// The stored record of a row, or none (with the skip line printed) when it cannot be stored.
std::optional<TranscriptionRecord> recordOf(const HistoryPullService::DownloadRecord& row)
{
    // The id is judged first because the date message below prints it as it is. A refused id is
    // printed as JSON, and the replace handler keeps dump from throwing on bytes that are not
    // UTF-8.
    if (!TranscriptionRecord::isUsableId(row.id)) {
        platform::Console::write("[HistoryPullService] Skipping row " +
                                 Json(row.id).dump(-1, ' ', false, Json::error_handler_t::replace) + " — unusable id");
        return std::nullopt;
    }
    const auto createdAt = HistoryPullService::parseDate(row.createdAt);
    const auto updatedAt = HistoryPullService::parseDate(row.updatedAt);
    if (!createdAt || !updatedAt) {
        platform::Console::write("[HistoryPullService] Skipping row " + row.id +
                                 " — unparseable date: created=" + row.createdAt + " updated=" + row.updatedAt);
        return std::nullopt;
    }
    // Fields the record cannot leave empty get a fallback: no label becomes accepted, no
    // groq_status becomes pending. The row came from the server, so it is stored as uploaded
    // already.
    return TranscriptionRecord{
        .id = row.id,
        .rawText = row.rawText,
        .normalizedText = row.normalizedText,
        .correctedText = row.correctedText,
        .confidence = row.confidence,
        .confidenceLevel = row.confidenceLevel.value_or(std::string(kDefaultConfidenceLevel)),
        .label = row.label.value_or(std::string(RecordLabel::accepted)),
        .detectedLanguage = row.detectedLanguage.value_or(std::string(kDefaultDetectedLanguage)),
        .audioDurationMs = row.audioDurationMs,
        .inferenceTimeMs = row.inferenceTimeMs,
        .groqText = row.groqText,
        .groqNormalizedText = row.groqNormalizedText,
        .groqStatus = row.groqStatus.value_or(GroqStatus::pending),
        .groqFailReason = row.groqFailReason,
        .formattedText = row.formattedText,
        .syncStatus = SyncStatus::uploaded,
        .createdAt = *createdAt,
        .updatedAt = *updatedAt,
    };
}

// The start of the body as text, or "" when it is not UTF-8; the rest of the body is not read.
std::string bodyText(const std::string& body)
{
    return platform::Text::wellFormedPrefix(body, HistoryPullError::keptBodyCharacters).value_or("");
}

std::string pageURL(const platform::Url& baseURL, const std::optional<std::string>& cursor)
{
    std::string url =
        baseURL.appendingPathComponent(kDownloadPath).string() + "?limit=" + std::string(HistoryPullService::pageLimit);
    // An empty cursor is still sent, since only none means the first page. Without the encoding, a
    // cursor a&b would reach the server as cursor a plus a second parameter b.
    if (cursor) {
        url += "&cursor=" + platform::UrlComponents::percentEncodedQueryPart(*cursor);
    }
    return url;
}

} // namespace

// The closure shares ownership of the session and passes a copy to the static fetchPage, whose
// coroutine frame keeps it alive for the transfer even if this service is gone.
HistoryPullService::HistoryPullService(std::shared_ptr<DatabaseManager> db, platform::Executor& blockingPool)
    : HistoryPullService(
          std::move(db),
          [session = std::make_shared<const platform::HttpClient>(platform::HttpSessionConfiguration{
               .requestTimeout = sessionRequestTimeout, .resourceTimeout = sessionResourceTimeout})](
              platform::Url baseURL, std::string uuid, std::optional<std::string> cursor) {
              return fetchPage(session, std::move(baseURL), std::move(uuid), std::move(cursor));
          },
          blockingPool)
{
}

HistoryPullService::HistoryPullService(std::shared_ptr<DatabaseManager> db, Fetcher fetcher,
                                       platform::Executor& blockingPool)
    : db_(std::move(db)), fetcher_(std::move(fetcher)), blockingPool_(&blockingPool)
{
}

platform::Task<std::int64_t> HistoryPullService::pullAll(platform::Url baseURL, std::string uuid)
{
    std::int64_t total = 0;
    std::optional<std::string> cursor;
    std::set<std::string> followed;
    platform::Clock& clock = platform::detail::ambientClock();
    const auto started = clock.now();
    // Before the first request: a deletion from here on is after what the pages hold.
    const DeletionLedger::Mark begun = db_->deletions().mark();
    for (std::int64_t pages = 0;; ++pages) {
        const auto elapsed = clock.now() - started;
        // Tested only when another page is due: a pull whose 10,000th page has no cursor completes
        // normally, while one that would need page 10,001 throws here. A page under way is not
        // interrupted when the hour passes.
        if (pages >= maximumPages || elapsed >= maximumDuration) {
            platform::Console::write("[HistoryPullService] Pull stopped after " + std::to_string(pages) + " pages in " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) +
                                     " s — " + std::to_string(total) + " rows inserted; the rest waits for the next pull");
            throw HistoryPullError::unfinished(pages);
        }
        auto fetching = fetcher_(baseURL, uuid, cursor);
        DownloadPage page = co_await std::move(fetching);
        // The job owns what it touches: a cancelled pull leaves it running to its end.
        auto insert = [db = db_, rows = std::move(page.records), begun] { return insertRows(*db, rows, begun); };
        // Only the records were moved out of the page; its cursor is still needed below. A failed
        // insert throws from this await, before that cursor is followed.
        total += co_await platform::runBlocking(*blockingPool_, std::move(insert));
        // Asked before the cursor is looked at, so a deletion during the last page also ends as
        // discarded and is not reported as a completed pull.
        if (db_->deletions().allDeletedSince(begun)) {
            platform::Console::write("[HistoryPullService] Pull discarded — the history was deleted while it ran");
            throw HistoryPullError::discarded();
        }
        if (!page.nextCursor) {
            break;
        }
        // Remembering just the previous cursor would miss longer loops: when pages 1, 2 and 3 name
        // a, b and a, the second a is refused here, after page 3 was stored and before page 2 is
        // fetched again.
        if (!followed.insert(*page.nextCursor).second) {
            throw HistoryPullError::repeatedCursor(*page.nextCursor);
        }
        cursor = std::move(page.nextCursor);
    }
    platform::Console::write("[HistoryPullService] Pull complete — " + std::to_string(total) + " rows inserted");
    co_return total;
}

std::int64_t HistoryPullService::insertPage(const std::vector<DownloadRecord>& rows)
{
    return insertRows(*db_, rows, std::nullopt);
}

// Static, so the job on the pool needs the database it captured but not the service. With 2 of 500
// rows skipped, 498 are handed over, and the result is lower still when some are stored already.
std::int64_t HistoryPullService::insertRows(DatabaseManager& db, const std::vector<DownloadRecord>& rows,
                                            std::optional<DeletionLedger::Mark> unlessDeletedSince)
{
    std::vector<TranscriptionRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        if (auto record = recordOf(row)) {
            records.push_back(std::move(*record));
        }
    }
    return records.empty() ? 0 : db.insertPulled(records, unlessDeletedSince);
}

platform::Task<HistoryPullService::DownloadPage>
HistoryPullService::fetchPage(std::shared_ptr<const platform::HttpClient> session, platform::Url baseURL,
                              std::string uuid, std::optional<std::string> cursor)
{
    platform::HttpRequest request{.method = "GET", .url = pageURL(baseURL, cursor)};
    request.headers.set("Authorization", "Bearer " + uuid);
    request.timeout = pageTimeout;
    request.maximumBodySize = maximumPageBytes;
    auto transfer = session->fetch(std::move(request));
    const platform::HttpResponse response = co_await std::move(transfer);
    // Zero or less means no HTTP answer came at all, which is kept apart from a refusal; below,
    // even another success status such as 204 counts as one.
    if (response.status <= 0) {
        throw platform::HttpError(platform::HttpError::Code::badServerResponse, "not an HTTP response");
    }
    if (response.status != kPageFetched) {
        throw HistoryPullError::httpError(response.status, bodyText(response.body));
    }
    co_return decodePage(response.body);
}

HistoryPullService::DownloadPage HistoryPullService::decodePage(std::string_view body)
{
    const Json page = platform::parseJson(body, platform::JsonLimits{.maximumBytes = maximumPageBytes});
    DownloadPage decoded;
    // get_ref insists on an array, where iterating the value directly would also walk an object's
    // members as rows. An empty array is a valid page whose cursor is still followed.
    for (const Json& row : required(page, "records").get_ref<const Json::array_t&>()) {
        decoded.records.push_back(decodeRecord(row));
    }
    // Missing or null ends the paging; an empty string is still a cursor, and a value of another
    // type throws.
    decoded.nextCursor = optionalText(page, "nextCursor");
    return decoded;
}

std::optional<TranscriptionRecord::Date> HistoryPullService::parseDate(std::string_view text)
{
    // "2024-03-05 10:20:30.123456" fits the attempt with six fraction digits, and the same text
    // without the fraction is left for the last one. When none fits, recordOf skips the row.
    if (auto iso = platform::Dates::parseISO8601(text)) {
        return iso;
    }
    if (auto fractional = platform::Dates::fromDateTimeText(text, kFractionDigits)) {
        return fractional;
    }
    return platform::Dates::fromDateTimeText(text, 0);
}

} // namespace tarnwell
