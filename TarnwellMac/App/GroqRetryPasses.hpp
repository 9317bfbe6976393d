#pragma once

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellMac/App/DictationCloud.hpp"
#include "TarnwellMac/App/GroqRetryGate.hpp"
#include "TarnwellMac/App/RecordUpload.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tarnwell {

// Repeats a dictation's failed or unfinished cloud steps from what its record and WAV file kept:
// the transcription pass transcribes the stored recording again and cleans the transcript up, the
// clean-up pass cleans up a stored cloud transcript. Each pass takes at most 20 records, gives each
// cloud step 25 s, waits a minute after every record that reached the cloud (none after the last),
// posts the records-changed notification after each record it changed, and ends with an upload
// when it changed records. Lives on the main executor; the passes hop
// there themselves and throw only CancellationError: a cancelled pass ends at once and leaves the
// record it was working on unmarked. What a record needs next lives only in the record. A record
// deleted after its pass read it is dropped: its cloud step under way is cancelled, its answer
// discarded, and nothing of it is sent again.
class GroqRetryPasses final : public std::enable_shared_from_this<GroqRetryPasses> {
    struct Token {};

public:
    static constexpr std::chrono::seconds lookBack{604'800};
    static constexpr std::int64_t recordsPerPass = 20;
    // Each cloud step is cancelled once this many seconds have passed; the record is then marked failed.
    static constexpr double cloudStepSeconds = 25;
    static constexpr std::chrono::seconds pauseAfterRecord{60};
    static constexpr std::string_view wavMissingReason = "wav file missing";
    static constexpr std::string_view timeoutReason = "timeout after 25s (mac)";
    static constexpr std::string_view transcriptionFailurePrefix = "retry failed: ";
    static constexpr std::string_view cleanupFailurePrefix = "llm retry failed: ";

    struct Environment {
        platform::Executor& mainExecutor;
        platform::Clock& clock;
        // The cloud steps of a dictation, called without a record id.
        DictationCloud& cloud;
        std::function<bool()> isOnline;
        // Sends the records a pass changed.
        std::shared_ptr<RecordUpload> upload;
        // Told of every record a pass changed, so that History shows it at once.
        platform::NotificationCenter& notifications;
    };

    static std::shared_ptr<GroqRetryPasses> make(Environment environment);
    GroqRetryPasses(Token, Environment environment);

    // The open history, once the start-up has it (main executor); before that the passes do nothing.
    void attach(std::shared_ptr<DatabaseManager> db);

    // Records in cloud state 0 or 3 created during the last 7 days, least recently updated first.
    // Offline: one line, nothing else; a pass of this kind already running: one line. A record
    // whose WAV cannot be read is abandoned at once ("wav file missing"); a step that times out or
    // fails marks the record failed with its reason (a transcript already stored stays). A blank
    // transcript is an answer, and is never cleaned up: the record is abandoned with
    // GroqFailReason::nothingHeard, keeps its recording and whatever text it had, and is never
    // sent again.
    platform::Task<void> retryPendingGroq();

    // Records in cloud state 1 with a stored transcript, oldest first. Offline: silent. A record
    // without a transcript is left alone and takes no place among the 20. A timeout or failure
    // marks the record failed, so that the transcription pass picks it up again.
    platform::Task<void> retryPendingGroqLLM();

    const GroqRetryGate& gate() const { return gate_; }

private:
    // wavMissing and nothingHeard both abandon the record; only nothingHeard reached the cloud.
    // deleted: the record was deleted before or during its steps.
    enum class Outcome { ok, failed, wavMissing, nothingHeard, deleted };
    struct Counters;

    static platform::Task<void> transcriptionPass(std::shared_ptr<GroqRetryPasses> self);
    static platform::Task<void> cleanupPass(std::shared_ptr<GroqRetryPasses> self);
    // `read`: the deletion mark taken before the pass read its records.
    platform::Task<Outcome> retryTranscription(std::shared_ptr<DatabaseManager> db, TranscriptionRecord record,
                                               DeletionLedger::Mark read);
    platform::Task<Outcome> retryCleanup(std::shared_ptr<DatabaseManager> db, TranscriptionRecord record,
                                         DeletionLedger::Mark read);
    // The clean-up step of record `id`'s transcript and its store: ok, or deleted; throws what the
    // step throws.
    platform::Task<Outcome> cleanUp(std::shared_ptr<DatabaseManager> db, std::string id, std::string transcript,
                                    std::int64_t audioDurationMs, DeletionLedger::Mark read);
    platform::Task<void> closingUpload(std::int64_t handled);
    void recordChanged();

    Environment env_;
    std::shared_ptr<DatabaseManager> db_;
    GroqRetryGate gate_;
};

} // namespace tarnwell
