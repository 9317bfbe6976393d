#include "TarnwellMac/App/GroqRetryPasses.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ResumeOn.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/MacAppLog.hpp"
#include "TarnwellMacDictation/WithGroqTimeout.hpp"

#include <algorithm>
#include <optional>
#include <exception>
#include <string>

namespace tarnwell {
namespace {

// Holds a gate flag for one pass and lowers it on every way out.
class GateHold {
public:
    explicit GateHold(bool& flag) : flag_(flag) { flag_ = true; }
    ~GateHold() { flag_ = false; }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

private:
    bool& flag_;
};

// A failed status write does not stop a pass: the record simply stays as it was.
template <class Write>
void storeIgnoringErrors(Write write)
{
    try {
        write();
    } catch (...) {
    }
}

bool hasTranscript(const TranscriptionRecord& record)
{
    return record.groqText && !record.groqText->empty();
}

// Ends when record `id` is deleted after `since`, at once when it already was.
platform::Task<void> deletionOf(DeletionLedger& deletions, std::string id, DeletionLedger::Mark since)
{
    std::optional<DeletionLedger::Watch> watch;
    co_await platform::withContinuation<void>([&](platform::Continuation<void> deleted) {
        watch.emplace(deletions, std::move(id), since, [deleted] { deleted.resume(); });
    });
}

// The value of the step `makeStep` makes, or none when record `id` is deleted after `since`: before
// the step is made (it is not made then), or while it runs (it is cancelled: a transfer under way
// ends at once, and its answer is dropped), so nothing of a deleted record goes to the cloud or into
// the history after the deletion returns. Throws what the step throws; cancelling the caller
// cancels the step and throws CancellationError.
template <class T, class MakeStep>
platform::Task<std::optional<T>> unlessDeleted(const DatabaseManager& db, std::string id, DeletionLedger::Mark since,
                                               MakeStep makeStep)
{
    if (db.deletions().deletedSince(id, since)) {
        co_return std::nullopt;
    }
    auto outcome =
        co_await platform::race(platform::Task<T>(makeStep()), deletionOf(db.deletions(), std::move(id), since));
    if (outcome.index() == 1) {
        co_return std::nullopt;
    }
    co_return std::get<0>(std::move(outcome));
}

} // namespace

struct GroqRetryPasses::Counters {
    long ok = 0;
    long failed = 0;
    long abandoned = 0;

    // A record deleted meanwhile is not counted: it is gone from History and from every upload.
    void add(Outcome outcome)
    {
        if (outcome != Outcome::deleted) {
            ++(outcome == Outcome::ok ? ok : outcome == Outcome::failed ? failed : abandoned);
        }
    }
    static bool reachedCloud(Outcome outcome) { return outcome != Outcome::wavMissing; }
    long handled() const { return ok + failed + abandoned; }
};

std::shared_ptr<GroqRetryPasses> GroqRetryPasses::make(Environment environment)
{
    return std::make_shared<GroqRetryPasses>(Token{}, std::move(environment));
}

GroqRetryPasses::GroqRetryPasses(Token, Environment environment) : env_(std::move(environment)) {}

void GroqRetryPasses::attach(std::shared_ptr<DatabaseManager> db)
{
    db_ = std::move(db);
}

platform::Task<void> GroqRetryPasses::retryPendingGroq()
{
    return transcriptionPass(shared_from_this());
}

platform::Task<void> GroqRetryPasses::retryPendingGroqLLM()
{
    return cleanupPass(shared_from_this());
}

platform::Task<void> GroqRetryPasses::transcriptionPass(std::shared_ptr<GroqRetryPasses> self)
{
    co_await platform::resumeOn(self->env_.mainExecutor);
    const auto db = self->db_;
    if (!db) {
        co_return;
    }
    if (!self->env_.isOnline()) {
        macAppLog().info("[GroqRetry] Skip: offline");
        co_return;
    }
    if (self->gate_.sttInFlight) {
        macAppLog().info("[GroqRetry] Skip STT: another pass already running");
        co_return;
    }
    const GateHold hold(self->gate_.sttInFlight);
    // Before the read: a record deleted from here on is deleted after the pass took it.
    const DeletionLedger::Mark read = db->deletions().mark();
    std::vector<TranscriptionRecord> records;
    try {
        records = db->fetchGroqPending(self->env_.clock.wallNow() - lookBack, recordsPerPass);
    } catch (...) {
        macAppLog().error("[GroqRetry] Fetch failed: %{public}s", platform::describe(std::current_exception()));
        co_return;
    }
    if (records.empty()) {
        co_return;
    }
    macAppLog().info("[GroqRetry] Start STT: %{public}ld records (1 req/min pacing)",
                     static_cast<long>(records.size()));
    Counters counters;
    for (std::size_t i = 0; i < records.size(); ++i) {
        platform::checkCancellation();
        auto retry = self->retryTranscription(db, records[i], read);
        const Outcome outcome = co_await std::move(retry);
        counters.add(outcome);
        self->recordChanged();
        if (Counters::reachedCloud(outcome) && i + 1 < records.size()) {
            co_await platform::sleepFor(pauseAfterRecord);
        }
    }
    macAppLog().info("[GroqRetry] Done STT: ok=%{public}ld failed=%{public}ld abandoned=%{public}ld", counters.ok,
                     counters.failed, counters.abandoned);
    co_await self->closingUpload(counters.handled());
}

platform::Task<GroqRetryPasses::Outcome> GroqRetryPasses::retryTranscription(std::shared_ptr<DatabaseManager> db,
                                                                             TranscriptionRecord record,
                                                                             DeletionLedger::Mark read)
{
    if (db->deletions().deletedSince(record.id, read)) {
        co_return Outcome::deleted;
    }
    auto wav = AudioStorage::readRecording(record.id);
    if (!wav) {
        storeIgnoringErrors([&] { db->abandonGroq(record.id, std::string(wavMissingReason)); });
        co_return Outcome::wavMissing;
    }
    std::string failure;
    try {
        auto transcribing = unlessDeleted<std::string>(*db, record.id, read, [&] {
            return withGroqTimeout(cloudStepSeconds, env_.cloud.transcribeAudio(std::move(*wav)));
        });
        const std::optional<std::string> heard = co_await std::move(transcribing);
        if (!heard) {
            co_return Outcome::deleted;
        }
        const std::string& transcript = *heard;
        if (!DictationManager::hasText(transcript)) {
            // A clean-up model handed nothing answers with text of its own: no clean-up. Asking
            // again would hear the same silence on every pass for a week, each time billed.
            storeIgnoringErrors([&] { db->abandonGroq(record.id, std::string(GroqFailReason::nothingHeard)); });
            co_return Outcome::nothingHeard;
        }
        storeIgnoringErrors([&] { db->updateGroqText(record.id, transcript); });
        co_return co_await cleanUp(db, record.id, transcript, record.audioDurationMs, read);
    } catch (const platform::CancellationError&) {
        throw; // the app is going away: the record was not tried, so it stays as it was
    } catch (const GroqTimeoutError&) {
        failure = timeoutReason;
        macAppLog().notice("[GroqRetry] STT record %{public}s timed out after 25s — marked failed for retry",
                           record.id);
    } catch (...) {
        failure = std::string(transcriptionFailurePrefix) + platform::describe(std::current_exception());
    }
    storeIgnoringErrors([&] { db->markGroqFailed(record.id, failure); });
    co_return Outcome::failed;
}

platform::Task<void> GroqRetryPasses::cleanupPass(std::shared_ptr<GroqRetryPasses> self)
{
    co_await platform::resumeOn(self->env_.mainExecutor);
    const auto db = self->db_;
    if (!db || !self->env_.isOnline()) {
        co_return;
    }
    if (self->gate_.llmInFlight) {
        macAppLog().info("[GroqRetry] Skip LLM: another pass already running");
        co_return;
    }
    const GateHold hold(self->gate_.llmInFlight);
    const DeletionLedger::Mark read = db->deletions().mark();
    std::vector<TranscriptionRecord> records;
    try {
        records = db->fetchGroqLLMPending();
    } catch (...) {
        macAppLog().error("[GroqRetry] LLM fetch failed: %{public}s", platform::describe(std::current_exception()));
        co_return;
    }
    // Records without a transcript are dropped before the 20 are taken: kept among them, twenty
    // such records would hold the place of every other record for good.
    std::erase_if(records, [](const TranscriptionRecord& record) { return !hasTranscript(record); });
    if (records.empty()) {
        co_return;
    }
    records.resize(std::min<std::size_t>(records.size(), recordsPerPass));
    macAppLog().info("[GroqRetry] Start LLM: %{public}ld records (1 req/min pacing)",
                     static_cast<long>(records.size()));
    Counters counters;
    for (std::size_t i = 0; i < records.size(); ++i) {
        platform::checkCancellation();
        auto retry = self->retryCleanup(db, records[i], read);
        counters.add(co_await std::move(retry));
        self->recordChanged();
        if (i + 1 < records.size()) {
            co_await platform::sleepFor(pauseAfterRecord);
        }
    }
    macAppLog().info("[GroqRetry] Done LLM: ok=%{public}ld failed=%{public}ld", counters.ok, counters.failed);
    co_await self->closingUpload(counters.handled());
}

platform::Task<GroqRetryPasses::Outcome> GroqRetryPasses::retryCleanup(std::shared_ptr<DatabaseManager> db,
                                                                       TranscriptionRecord record,
                                                                       DeletionLedger::Mark read)
{
    std::string failure;
    try {
        co_return co_await cleanUp(db, record.id, *record.groqText, record.audioDurationMs, read);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const GroqTimeoutError&) {
        failure = timeoutReason;
        macAppLog().notice("[GroqRetry] LLM record %{public}s timed out after 25s — marked failed for retry",
                           record.id);
    } catch (...) {
        failure = std::string(cleanupFailurePrefix) + platform::describe(std::current_exception());
    }
    storeIgnoringErrors([&] { db->markGroqFailed(record.id, failure); });
    co_return Outcome::failed;
}

platform::Task<GroqRetryPasses::Outcome> GroqRetryPasses::cleanUp(std::shared_ptr<DatabaseManager> db, std::string id,
                                                                  std::string transcript, std::int64_t audioDurationMs,
                                                                  DeletionLedger::Mark read)
{
    auto cleaning = unlessDeleted<NormalizationResult>(*db, id, read, [&] {
        return withGroqTimeout(cloudStepSeconds, env_.cloud.normalize(transcript, audioDurationMs));
    });
    const std::optional<NormalizationResult> cleaned = co_await std::move(cleaning);
    if (!cleaned) {
        co_return Outcome::deleted;
    }
    storeIgnoringErrors([&] { db->updateGroqNormalized(id, cleaned->normalized, cleaned->formatted); });
    co_return Outcome::ok;
}

void GroqRetryPasses::recordChanged()
{
    env_.notifications.post(std::string(AppNotifications::recordsDidChange));
}

platform::Task<void> GroqRetryPasses::closingUpload(std::int64_t handled)
{
    if (handled > 0) {
        auto upload = env_.upload->performAutoSync();
        co_await std::move(upload);
    }
}

} // namespace tarnwell
