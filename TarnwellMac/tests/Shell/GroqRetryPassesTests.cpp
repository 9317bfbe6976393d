/*
 * Drives the two retry passes over stored records: retryPendingGroq() transcribes kept recordings
 * and cleans up the result, while retryPendingGroqLLM() only cleans up transcripts already stored.
 * RetryFixture stores the records and WAV files and gives the passes either RetryCloud, whose
 * answers are scripted per input, or real clients against a loopback server. In groqStatus, 0 is
 * waiting, 1 has a transcript, 2 is done, 3 failed and may be tried again, and 4 is final. Tests
 * move the manual clock through deadlines and pauses, then compare states, cloud calls, traced
 * lines and uploads.
 */
#include "TarnwellMac/tests/Shell/HistoryFixture.hpp"
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/tests/Sync/ScriptedCascade.hpp"
#include "TarnwellMac/tests/App/LoopbackCloud.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/GroqRetryPasses.hpp"
#include "TarnwellMac/App/ProviderDictationCloud.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace tarnwell::test {
namespace {

// A cloud whose answer the test picks per recording (by the WAV's bytes) and per transcript. A step
// that hangs never answers until it is cancelled, as a provider that stopped talking; a silent one
// hears only blanks. Every request is counted in `calls`.
struct RetryCloud final : DictationCloud {
    // `refuse` throws and `hang` sleeps until cancelled. `silence` matters only to transcription,
    // since a clean-up given it would answer as for `text`.
    enum class Answer { text, refuse, hang, silence };

    // Keyed by the WAV's content, such as "wav r00"; an input that is not listed gets `text`.
    std::map<std::string, Answer> transcription;
    std::map<std::string, Answer> cleanup;
    std::vector<std::string> calls;
    // Counts hanging steps that were really cancelled, which shows that a timed-out step was ended
    // and not left running behind the pass.
    int cancelled = 0;

    platform::Task<std::string> transcribeAudio(std::vector<std::uint8_t> wav) override
    {
        // The fixture writes readable text as the recording's bytes, so the content can serve as
        // the key and show up in `calls`.
        std::string content(wav.begin(), wav.end());
        // Recorded before the answer is chosen, so refused, hanging and silent requests count too.
        calls.push_back("stt " + content);
        const Answer chosen = pick(transcription, content);
        // Silence is a space and a line break, not an empty string, so the passes have to
        // recognise a transcript without words and not merely one of length zero.
        return answer(this, chosen, chosen == Answer::silence ? " \n" : "transcript of " + content);
    }
    platform::Task<NormalizationResult> normalize(std::string spokenText, std::int64_t) override
    {
        calls.push_back("llm " + spokenText);
        return clean(this, pick(cleanup, spokenText), spokenText);
    }
    platform::Task<std::string> editText(std::string, std::string) override
    {
        // Thrown by the call itself rather than by a task, so an unexpected edit fails where it is
        // made.
        throw std::logic_error("the retry passes never edit");
    }

    static Answer pick(const std::map<std::string, Answer>& answers, const std::string& key)
    {
        const auto found = answers.find(key);
        return found == answers.end() ? Answer::text : found->second;
    }
    static platform::Task<void> behave(RetryCloud* self, Answer answer)
    {
        if (answer == Answer::refuse) {
            throw std::runtime_error("provider refused");
        }
        if (answer == Answer::hang) {
            try {
                // Far longer than the 25 s deadline and measured on the manual clock, so in these
                // tests only a cancellation ends it.
                co_await platform::sleepFor(24h);
            } catch (const platform::CancellationError&) {
                // Counted and then rethrown: swallowing the cancellation would let the step go on
                // and return a text as if the provider had answered.
                ++self->cancelled;
                throw;
            }
        }
    }
    static platform::Task<std::string> answer(RetryCloud* self, Answer answer, std::string text)
    {
        auto behaving = behave(self, answer);
        co_await std::move(behaving);
        co_return text;
    }
    static platform::Task<NormalizationResult> clean(RetryCloud* self, Answer answer, std::string text)
    {
        auto behaving = behave(self, answer);
        co_await std::move(behaving);
        // The two texts are marked differently, so a test can tell that the normalized and the
        // formatted one each landed in its own field.
        co_return NormalizationResult{"Clean " + text, "**" + text + "**"};
    }
};

struct RetryFixture : HistoryFixture {
    RetryCloud scripted;
    // Read through a lambda each time a pass asks, so a test can go offline after the fixture is
    // built.
    bool online = true;
    platform::NotificationCenter center;
    std::shared_ptr<RecordUpload> upload =
        RecordUpload::make({.mainExecutor = main, .clock = clock, .isHistoryUploadEnabled = [] { return true; }});
    // Declared after the cloud, the online flag, the center and the upload, because the
    // constructor's initialiser uses all four.
    std::shared_ptr<GroqRetryPasses> passes;

    // Without an argument the passes talk to `scripted`; a cloud passed in belongs to the caller,
    // who has to declare it before the fixture so that it outlives the passes.
    explicit RetryFixture(DictationCloud* cloud = nullptr)
        : passes(GroqRetryPasses::make({.mainExecutor = main,
                                        .clock = clock,
                                        .cloud = cloud != nullptr ? *cloud : scripted,
                                        .isOnline = [this] { return online; },
                                        .upload = upload,
                                        .notifications = center}))
    {
        upload->attach(db, uploader);
        passes->attach(db);
    }

    // A record made `age` ago and last touched in the order of the calls, with or without its WAV.
    TranscriptionRecord add(const std::string& id, std::int64_t groqStatus, bool withWav = true,
                            std::chrono::hours age = 1h)
    {
        auto made = record(id, groqStatus);
        // Every call adds one more millisecond to both times, so records of the same age sort in
        // the order they were added. With the default age the third record was created an hour ago
        // plus 3 ms and updated two hours ago plus 3 ms.
        made.createdAt = clock.wallNow() - age + std::chrono::milliseconds(++added);
        made.updatedAt = clock.wallNow() - 2h + std::chrono::milliseconds(added);
        // State 1 means transcribed but not cleaned up, so the record needs a text; "spoken <id>"
        // is also the key for its scripted clean-up.
        if (groqStatus == 1) {
            made.groqText = "spoken " + id;
        }
        store(made);
        if (withWav) {
            const std::string content = "wav " + id;
            AudioStorage::writeRecording(id, std::vector<std::uint8_t>(content.begin(), content.end()));
        }
        return made;
    }
    // Adds `count` records "<prefix>00".."<prefix>NN" in that order.
    std::vector<std::string> addMany(const std::string& prefix, int count, std::int64_t groqStatus, bool withWav = true)
    {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            // Padded to two digits, so 25 records run from "r00" to "r24" and the names sort as
            // they were added.
            ids.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
            add(ids.back(), groqStatus, withWav);
        }
        return ids;
    }

    // Runs a pass to its end second by second on the manual clock; how long it took until its
    // closing line (the closing upload answers from a pool thread, without the clock).
    platform::Clock::Duration runPass(platform::Task<void> pass)
    {
        // A trace of its own, started here, so that the closing line of an earlier pass does not
        // count.
        const Trace closing;
        const auto start = clock.now();
        auto handle = platform::spawn(main, std::move(pass), clock);
        // Work is drained before each look at the handle, so a pass that steps aside at once ends
        // with the clock unmoved.
        for (main.runUntilIdle(); !handle.isDone(); main.runUntilIdle()) {
            if (closing.count("[GroqRetry] Done") > 0) {
                // From the closing line on it only waits. Advancing further would add seconds that
                // depend on how fast the pool thread answers, and the returned duration is
                // compared exactly.
                main.runUntil([&] { return handle.isDone(); });
                break;
            }
            clock.advance(1s);
        }
        return clock.now() - start;
    }

    int added = 0;
};

// Routes the loopback transcriptions: the first answers `firstText` once the returned gate opens,
// every later one " hello there " at once.
std::shared_ptr<platform::HttpTestServer::Gate> holdFirstTranscription(LoopbackCloud& providers,
                                                                       const std::string& firstText)
{
    auto held = std::make_shared<platform::HttpTestServer::Gate>();
    // Shared and atomic because the route's handler outlives this function and may run on another
    // thread.
    auto transcriptions = std::make_shared<std::atomic<int>>(0);
    providers.server.route(
        "POST", "/openai/v1/audio/transcriptions",
        [held, transcriptions, firstText](const platform::HttpTestServer::RecordedRequest&) {
            // The increment yields the new count, so only the very first request sees 1 and is
            // held.
            const bool first = ++*transcriptions == 1;
            return platform::HttpTestServer::Response{
                .headers = {{"Content-Type", "application/json"}},
                .body = nlohmann::json{{"text", first ? firstText : " hello there "}}.dump(),
                .holdUntil = first ? held : nullptr};
        });
    // A caller may also leave the gate shut, which makes the first request one that is never
    // answered.
    return held;
}

// A step the test expects to end without the service ends in far less; one that waits on it never does.
constexpr std::chrono::milliseconds stepLimit{10'000};

// Runs `main`'s work, and work other threads post to it, until `done()` holds or `limit` has passed;
// whether it holds.
bool runUntilWithin(platform::ManualExecutor& main, const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Measured in real time, because the manual clock has to stand still: moving it could fire the
    // pass's own deadline and hide what the test looks for.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        main.runUntilIdle();
        std::this_thread::yield();
    }
    // Asked once more, since the last turn of the loop may have made it true just as the limit
    // passed.
    return done();
}

constexpr auto steps = [](int records, bool reachesCloud, int deadlines) {
    // Pauses fall between records, not after the last. Twenty records that all time out take 19
    // pauses and 20 × 25 s = 500 s; records whose recording is gone never reach the cloud and take
    // no time.
    return reachesCloud ? GroqRetryPasses::pauseAfterRecord * (records - 1) + 25s * deadlines : 0s;
};

TEST(GroqRetryPassesTest, TheTranscriptionPassTakesTwentyRecordsOfEachKindAndLeavesEachInItsNextState)
{
    using Answer = RetryCloud::Answer;
    // Each row gives the answers for both cloud steps and the state, reason and closing line they
    // lead to. A transcript obtained before a failed clean-up stays with the record.
    const struct {
        const char* kind;
        bool withWav;
        Answer transcription;
        Answer cleanup;
        std::int64_t state;
        std::optional<std::string> reason;
        bool keepsTranscript;
        const char* closing;
        int deadlines; // cloud steps that ran into the 25 s deadline
    } cases[] = {
        {"recordings gone: abandoned at once, no pause", false, Answer::text, Answer::text, 4, "wav file missing",
         false, "[GroqRetry] Done STT: ok=0 failed=0 abandoned=20", 0},
        {"transcription never answers: cut off at 25 s", true, Answer::hang, Answer::text, 3, "timeout after 25s (mac)",
         false, "[GroqRetry] Done STT: ok=0 failed=20 abandoned=0", 20},
        {"clean-up never answers: the transcript stays", true, Answer::text, Answer::hang, 3, "timeout after 25s (mac)",
         true, "[GroqRetry] Done STT: ok=0 failed=20 abandoned=0", 20},
        {"transcription refused", true, Answer::refuse, Answer::text, 3, "retry failed: provider refused", false,
         "[GroqRetry] Done STT: ok=0 failed=20 abandoned=0", 0},
        {"clean-up refused: the transcript stays", true, Answer::text, Answer::refuse, 3,
         "retry failed: provider refused", true, "[GroqRetry] Done STT: ok=0 failed=20 abandoned=0", 0},
        {"both steps answer", true, Answer::text, Answer::text, 2, std::nullopt, true,
         "[GroqRetry] Done STT: ok=20 failed=0 abandoned=0", 0},
        {"the recording holds silence: an answer, never cleaned up, final", true, Answer::silence, Answer::text, 4,
         "nothing heard", false, "[GroqRetry] Done STT: ok=0 failed=0 abandoned=20", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        RetryFixture f;
        // Five more than a pass takes, so each case also shows which records are left over.
        const auto ids = f.addMany("r", 25, 3, c.withWav);
        for (const auto& id : ids) {
            // The clean-up's key is the transcript RetryCloud makes from the recording, for
            // example "transcript of wav r00".
            f.scripted.transcription["wav " + id] = c.transcription;
            f.scripted.cleanup["transcript of wav " + id] = c.cleanup;
        }
        Trace trace;

        const auto took = f.runPass(f.passes->retryPendingGroq());

        // Can be exact because the deadlines are whole seconds and runPass() moves the clock one
        // second at a time.
        EXPECT_EQ(took, steps(20, c.withWav, c.deadlines));
        EXPECT_EQ(trace.count("[GroqRetry] Start STT: 20 records (1 req/min pacing)"), 1);
        EXPECT_EQ(trace.count(c.closing), 1);
        // This line is printed only for a step that ran into its deadline, and it says STT even
        // when the clean-up was the step that hung.
        EXPECT_EQ(trace.count("[GroqRetry] STT record "),
                  c.transcription == Answer::hang || c.cleanup == Answer::hang ? 20 : 0);
        // The least recently updated 20; the other 5 wait for a later pass.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto stored = *f.stored(ids[i]);
            // Untouched means still in state 3 and without a transcript, though the cloud would
            // have answered for these too.
            if (i >= 20) {
                EXPECT_EQ(stored.groqStatus, 3) << ids[i];
                EXPECT_FALSE(stored.groqText.has_value()) << ids[i];
                continue;
            }
            EXPECT_EQ(stored.groqStatus, c.state) << ids[i];
            EXPECT_EQ(stored.groqFailReason, c.state == 2 ? std::nullopt : c.reason) << ids[i];
            EXPECT_EQ(stored.groqText.has_value(), c.keepsTranscript) << ids[i];
            if (c.state == 2) {
                EXPECT_EQ(stored.groqNormalizedText, "Clean transcript of wav " + ids[i]);
                EXPECT_EQ(stored.formattedText, "**transcript of wav " + ids[i] + "**");
            }
        }
        EXPECT_EQ(f.scripted.cancelled, c.deadlines);
        // A clean-up is asked for exactly the transcripts that have words.
        const auto cleanups = std::count_if(f.scripted.calls.begin(), f.scripted.calls.end(),
                                            [](const std::string& call) { return call.starts_with("llm "); });
        // Refused and hanging clean-ups count as asked. Missing recordings and silence give zero,
        // since there is no text to send.
        EXPECT_EQ(cleanups, c.withWav && c.transcription == Answer::text ? 20 : 0);
        // The changed records went up at the end, and the gate is open again.
        ASSERT_EQ(f.uploads().size(), 1u);
        // A flag left up would make every later pass of this kind step aside as already running.
        EXPECT_FALSE(f.passes->gate().sttInFlight);
    }
}

TEST(GroqRetryPassesTest, TheCleanupPassSkipsRecordsWithoutTranscriptBeforeTakingItsTwenty)
{
    using Answer = RetryCloud::Answer;
    RetryFixture f;
    // Twenty-five records that can never be cleaned up, older than every other: the pass must not
    // let them take all twenty places.
    std::vector<std::string> empty;
    for (int i = 0; i < 25; ++i) {
        empty.push_back("empty" + std::to_string(i));
        auto made = f.record(empty.back(), 1);
        // Both ways of having no transcript are covered: even numbers hold an empty string, odd
        // ones nothing at all.
        made.groqText = i % 2 == 0 ? std::optional<std::string>("") : std::nullopt;
        made.createdAt = f.clock.wallNow() - 30h + std::chrono::seconds(i);
        f.store(made);
    }
    f.add("slow", 1);
    f.add("refused", 1);
    f.add("fine", 1);
    f.scripted.cleanup["spoken slow"] = Answer::hang;
    f.scripted.cleanup["spoken refused"] = Answer::refuse;
    Trace trace;

    const auto took = f.runPass(f.passes->retryPendingGroqLLM());

    // Three records make two pauses; "slow" adds its 25 s deadline, while the refusal and the
    // answer take no time.
    EXPECT_EQ(took, 25s + 2 * GroqRetryPasses::pauseAfterRecord);
    EXPECT_EQ(trace.count("[GroqRetry] Start LLM: 3 records (1 req/min pacing)"), 1);
    EXPECT_EQ(trace.count("[GroqRetry] LLM record slow timed out after 25s — marked failed for retry"), 1);
    EXPECT_EQ(trace.count("[GroqRetry] Done LLM: ok=1 failed=2"), 1);
    EXPECT_EQ(f.stored("slow")->groqStatus, 3);
    EXPECT_EQ(f.stored("slow")->groqFailReason, "timeout after 25s (mac)");
    EXPECT_EQ(f.stored("refused")->groqFailReason, "llm retry failed: provider refused");
    // A refused clean-up costs the record its state but not its transcript.
    EXPECT_EQ(f.stored("refused")->groqText, "spoken refused");
    EXPECT_EQ(f.stored("fine")->groqStatus, 2);
    EXPECT_EQ(f.stored("fine")->groqNormalizedText, "Clean spoken fine");
    for (const auto& id : empty) {
        // Skipped records are left exactly as they were, not marked failed, because no attempt was
        // made.
        EXPECT_EQ(f.stored(id)->groqStatus, 1) << id;
        EXPECT_FALSE(f.stored(id)->groqFailReason.has_value()) << id;
    }
    // One call for each of the three records with a transcript, none for the twenty-five without.
    EXPECT_EQ(f.scripted.calls.size(), 3u);
    EXPECT_FALSE(f.passes->gate().llmInFlight);
}

// Quitting cancels a running pass: the record in hand was not really tried, so it must not be
// marked failed, and the records after it are not touched.
TEST(GroqRetryPassesTest, ACancelledPassEndsAtOnceAndMarksNothing)
{
    using Answer = RetryCloud::Answer;
    // The moments are chosen around the 25 s deadline: 10 s falls inside a hanging step. With
    // instant answers the first record is finished at 0 s, so 30 s falls in the pause after it,
    // with two calls made and its state already 2.
    const struct {
        const char* when;
        bool cleanupPass;
        Answer answer; // of every cloud step
        platform::Clock::Duration cancelAfter;
        std::size_t calls;       // cloud calls made before the pass ended
        std::int64_t firstState; // of the first record afterwards
        bool firstKeepsTranscript;
    } cases[] = {
        {"while the first transcription hangs", false, Answer::hang, 10s, 1, 3, false},
        {"in the pause after the first record", false, Answer::text, 30s, 2, 2, true},
        {"while the first clean-up hangs", true, Answer::hang, 10s, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        RetryFixture f;
        // The passes pick up different states: the clean-up pass takes records in state 1, the
        // transcription pass those in state 3.
        const auto ids = f.addMany("r", 3, c.cleanupPass ? 1 : 3);
        for (const auto& id : ids) {
            f.scripted.transcription["wav " + id] = c.answer;
            f.scripted.cleanup[c.cleanupPass ? "spoken " + id : "transcript of wav " + id] = c.answer;
        }
        Trace trace;

        auto handle = platform::spawn(
            f.main, c.cleanupPass ? f.passes->retryPendingGroqLLM() : f.passes->retryPendingGroq(), f.clock);
        // Brings the pass to its first wait before the clock moves, so that cancelAfter is counted
        // from there.
        f.main.runUntilIdle();
        f.clock.advance(c.cancelAfter);
        handle.cancel();
        f.main.runUntil([&] { return handle.isDone(); });

        // The cancellation has to come out of the pass itself; a pass that ended normally would
        // look like one that had finished its records.
        EXPECT_THROW(handle.get(), platform::CancellationError);
        EXPECT_EQ(f.scripted.calls.size(), c.calls);
        EXPECT_EQ(f.stored(ids[0])->groqStatus, c.firstState);
        // Together with the unchanged state this shows the record in hand is not blamed for the
        // cancellation.
        EXPECT_FALSE(f.stored(ids[0])->groqFailReason.has_value());
        EXPECT_EQ(f.stored(ids[0])->groqText.has_value(), c.firstKeepsTranscript);
        for (std::size_t i = 1; i < ids.size(); ++i) {
            EXPECT_EQ(f.stored(ids[i])->groqStatus, c.cleanupPass ? 1 : 3) << ids[i];
            EXPECT_FALSE(f.stored(ids[i])->groqFailReason.has_value()) << ids[i];
        }
        EXPECT_EQ(trace.count("[GroqRetry] Done"), 0);
        EXPECT_TRUE(f.uploads().empty());
        // The flags come down on the way out of a cancelled pass as well, so another one can
        // start.
        EXPECT_FALSE(f.passes->gate().sttInFlight);
        EXPECT_FALSE(f.passes->gate().llmInFlight);
    }
}

TEST(GroqRetryPassesTest, TheCleanupPassTakesTheTwentyOldestAndUploadsOnlyWhenItCalledTheCloud)
{
    {
        SCOPED_TRACE("more than twenty transcripts waiting");
        RetryFixture f;
        const auto ids = f.addMany("t", 23, 1);
        f.runPass(f.passes->retryPendingGroqLLM());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Of 23 transcripts the first 20 added are the oldest by creation time; the last three
            // stay in state 1 for another pass.
            EXPECT_EQ(f.stored(ids[i])->groqStatus, i < 20 ? 2 : 1) << ids[i];
        }
        EXPECT_EQ(f.uploads().size(), 1u);
    }
    {
        SCOPED_TRACE("only records without a transcript: nothing to do, nothing to send");
        RetryFixture f;
        // Stored directly and not through add(), which would give a record in state 1 a
        // transcript.
        auto made = f.record("bare", 1);
        f.store(made);
        Trace trace;
        f.runPass(f.passes->retryPendingGroqLLM());
        EXPECT_TRUE(f.scripted.calls.empty());
        EXPECT_TRUE(f.uploads().empty());
        // Not even a start line: with nothing to take, the pass ends before it announces itself.
        EXPECT_EQ(trace.count("[GroqRetry]"), 0);
    }
}

TEST(GroqRetryPassesTest, SelectionLeavesOldAndAbandonedRecordsAlone)
{
    RetryFixture f;
    // Eight and six days lie on either side of the age limit, and both records are otherwise ready
    // for a retry.
    f.add("week-old", 3, true, 8 * 24h);
    f.add("six-days", 3, true, 6 * 24h);
    f.add("pending", 0);
    f.add("abandoned", 4);
    f.add("done", 2);

    f.runPass(f.passes->retryPendingGroq());

    // Each record goes through both steps before the next begins. "six-days" comes first because
    // it was added, and so last updated, before "pending".
    const std::vector<std::string> expected = {"stt wav six-days", "llm transcript of wav six-days", "stt wav pending",
                                               "llm transcript of wav pending"};
    EXPECT_EQ(f.scripted.calls, expected);
    EXPECT_EQ(f.stored("week-old")->groqStatus, 3);
    EXPECT_EQ(f.stored("abandoned")->groqStatus, 4);
}

TEST(GroqRetryPassesTest, OfflineOrAlreadyRunningPassesStepAside)
{
    {
        SCOPED_TRACE("offline: the transcription pass says so, the clean-up pass is silent");
        RetryFixture f;
        f.online = false;
        f.add("a", 0);
        f.add("b", 1);
        Trace trace;
        f.runPass(f.passes->retryPendingGroq());
        f.runPass(f.passes->retryPendingGroqLLM());
        EXPECT_EQ(trace.count("[GroqRetry] Skip: offline"), 1);
        // The total over both passes is one line, which is how the clean-up pass's silence is
        // checked.
        EXPECT_EQ(trace.count("[GroqRetry]"), 1);
        EXPECT_TRUE(f.scripted.calls.empty());
    }
    {
        SCOPED_TRACE("a second pass of a kind while one runs; the flag stays up until its upload ends");
        RetryFixture f;
        f.add("a", 0);
        f.add("b", 0);
        f.add("c", 1);
        // Holds back the answer to the upload, so that the first pass stays unfinished after its
        // last record.
        f.hold = std::make_shared<platform::HttpTestServer::Gate>();
        Trace trace;
        auto first = platform::spawn(f.main, f.passes->retryPendingGroq(), f.clock);
        f.main.runUntilIdle();
        EXPECT_TRUE(f.passes->gate().sttInFlight);

        // The second pass ends without moving the clock, so the first is still in its pause after
        // "a".
        f.runPass(f.passes->retryPendingGroq());
        EXPECT_EQ(trace.count("[GroqRetry] Skip STT: another pass already running"), 1);
        // The other kind runs alongside.
        auto cleanup = platform::spawn(f.main, f.passes->retryPendingGroqLLM(), f.clock);
        f.main.runUntilIdle();
        EXPECT_EQ(trace.count("[GroqRetry] Start LLM: 1 records (1 req/min pacing)"), 1);

        // One pause is enough: "a" was finished before it, and "b" follows it and is the last.
        f.clock.advance(GroqRetryPasses::pauseAfterRecord);
        f.main.runUntilIdle();
        EXPECT_EQ(trace.count("[GroqRetry] Done STT: ok=2 failed=0 abandoned=0"), 1);
        EXPECT_FALSE(first.isDone());
        // The flag covers the upload as well as the records, so a pass started now would still
        // step aside.
        EXPECT_TRUE(f.passes->gate().sttInFlight); // its closing upload is still waiting
        f.hold->open();
        // The upload's answer comes from a pool thread, so the executor has to be run until it
        // arrives.
        f.main.runUntil([&] { return first.isDone() && cleanup.isDone(); });
        EXPECT_FALSE(f.passes->gate().sttInFlight);
        EXPECT_FALSE(f.passes->gate().llmInFlight);
    }
}

// A kept recording in which the real Groq client hears nothing, on loopback: the blank answer ends
// the record, which keeps its recording, and later passes never send it again.
TEST(GroqRetryPassesTest, ABlankTranscriptEndsTheRecordAndIsSentOnlyOnce)
{
    // Routing is shared by the whole process; with none set, the requests reach the loopback
    // server at the providers' own paths.
    AIProxyRouting::setConfig(std::nullopt);
    LoopbackCloud providers;
    providers.server.route("POST", "/openai/v1/audio/transcriptions",
                           platform::HttpTestServer::Response{.headers = {{"Content-Type", "application/json"}},
                                                              .body = R"({"text":" \n "})"});
    RetryFixture f(&providers.cloud);
    auto kept = f.add("kept", GroqStatus::pending);
    // Leaves the record without any text, so displayText() below would show whatever the blank
    // transcript brought in.
    kept.rawText.clear();
    f.store(kept);
    Trace trace;

    // Three rounds of both passes, an hour apart: a record left in state 0, 1 or 3 would be
    // offered again in a later round.
    for (int pass = 0; pass < 3; ++pass) {
        f.run(f.passes->retryPendingGroq());
        f.run(f.passes->retryPendingGroqLLM());
        f.clock.advance(1h);
    }

    const auto requests = providers.server.requests();
    const auto transcriptions = std::count_if(requests.begin(), requests.end(), [](const auto& request) {
        return request.path == "/openai/v1/audio/transcriptions";
    });
    EXPECT_EQ(transcriptions, 1) << "sent once over three passes";
    // The total equals the number of transcriptions, so no request of another sort was made.
    EXPECT_EQ(requests.size(), 1u) << "and never cleaned up";
    EXPECT_EQ(trace.count("[GroqRetry] Done STT: ok=0 failed=0 abandoned=1"), 1);
    const TranscriptionRecord ended = *f.stored("kept");
    EXPECT_EQ(ended.groqStatus, GroqStatus::abandoned);
    EXPECT_EQ(ended.groqFailReason, "nothing heard");
    EXPECT_EQ(ended.displayText(), "");
    EXPECT_TRUE(AudioStorage::readRecording("kept")) << "the recording is kept";
    // Not waiting for anything, and nothing to send: the service would get a blank dictation.
    EXPECT_EQ(f.db->awaitingTranscriptionCount(), 0);
    // The record has changed, yet it does not count as unsynced, which is why no upload follows.
    EXPECT_EQ(f.db->unsyncedCount(), 0);
    EXPECT_TRUE(f.uploads().empty());
}

// The real Groq and clean-up clients against a loopback server whose first transcription never
// answers.
TEST(GroqRetryPassesTest, TheRealProvidersAreCutOffAtTheDeadlineAndTheNextRecordFollowsAMinuteLater)
{
    AIProxyRouting::setConfig(std::nullopt);
    LoopbackCloud providers;

    // The gate is never opened in this test, so the first transcription can end only by its
    // deadline.
    const auto silence = holdFirstTranscription(providers, " hello there ");
    providers.server.route("POST", cloudtest::groqPath, cloudtest::reply("Hello there."));

    RetryFixture f(&providers.cloud);
    // Added first but without a recording: it is abandoned without a request or a pause, so the
    // first request belongs to "silent".
    f.add("gone", 0, false);
    f.add("silent", 3);
    f.add("answered", 0);
    Trace trace;
    auto pass = platform::spawn(f.main, f.passes->retryPendingGroq(), f.clock);
    // The key lookup and the transfer run on pool threads that post back to the main executor.
    while (providers.server.requests().empty()) {
        // Both steps are needed: the executor runs what pool threads have posted, and yielding
        // gives them a chance to post more.
        f.main.runUntilIdle();
        std::this_thread::yield();
    }

    f.clock.advance(25s - 1ms);
    f.main.runUntilIdle();
    EXPECT_EQ(f.stored("silent")->groqStatus, 3);
    // "silent" began in state 3, so its state alone proves nothing; the missing reason shows that
    // the deadline has not struck a millisecond early.
    EXPECT_FALSE(f.stored("silent")->groqFailReason.has_value());
    f.clock.advance(1ms);
    f.main.runUntilIdle();
    EXPECT_EQ(f.stored("silent")->groqFailReason, "timeout after 25s (mac)");
    EXPECT_EQ(trace.count("[GroqRetry] STT record silent timed out after 25s — marked failed for retry"), 1);

    f.clock.advance(GroqRetryPasses::pauseAfterRecord - 1ms);
    f.main.runUntilIdle();
    // One millisecond before the pause is over the server has still seen only the first request.
    EXPECT_EQ(providers.server.requests().size(), 1u);
    f.clock.advance(1ms);
    f.main.runUntil([&] { return pass.isDone(); });

    const auto answered = *f.stored("answered");
    EXPECT_EQ(answered.groqStatus, 2);
    // The transcript is stored as the service sent it, spaces included; the tidy text goes into
    // its own field.
    EXPECT_EQ(answered.groqText, " hello there ");
    EXPECT_EQ(answered.groqNormalizedText, "Hello there.");
    EXPECT_EQ(f.stored("gone")->groqStatus, 4);
    EXPECT_EQ(trace.count("[GroqRetry] Done STT: ok=1 failed=1 abandoned=1"), 1);
    ASSERT_EQ(f.uploads().size(), 1u);
    // The abandoned and the failed record go up with the successful one, since all three changed.
    EXPECT_EQ(f.uploads()[0].size(), 3u);
}

TEST(GroqRetryPassesTest, ARecordDeletedWhileItsPassPausesIsNeverSentToTheCleanup)
{
    RetryFixture f;
    f.add("first", GroqStatus::transcribed);
    f.add("deleted", GroqStatus::transcribed);
    Trace trace;
    auto pass = platform::spawn(f.main, f.passes->retryPendingGroqLLM(), f.clock);
    f.main.runUntilIdle();
    // The pass has already chosen both records by now, so the deletion below happens behind its
    // back.
    ASSERT_EQ(f.scripted.calls, std::vector<std::string>{"llm spoken first"}) << "the pass pauses after the first";

    f.db->deleteRecord("deleted");
    // After the pause the pass turns to "deleted" and has to notice that the row is gone before it
    // sends the transcript it read earlier.
    f.clock.advance(GroqRetryPasses::pauseAfterRecord);
    f.main.runUntil([&] { return pass.isDone(); });

    EXPECT_EQ(f.scripted.calls, std::vector<std::string>{"llm spoken first"}) << "the transcript the pass read went out";
    EXPECT_FALSE(f.stored("deleted").has_value());
    // The deleted record counts as neither a success nor a failure.
    EXPECT_EQ(trace.count("[GroqRetry] Done LLM: ok=1 failed=0"), 1);
}

TEST(GroqRetryPassesTest, ARecordDeletedWhileItsTranscriptionWaitsOnTheServiceIsDroppedAndTheNextFollows)
{
    AIProxyRouting::setConfig(std::nullopt);
    LoopbackCloud providers;
    // A text found nowhere else in the test, so searching the request bodies for it shows whether
    // the late transcript was passed on.
    const auto held = holdFirstTranscription(providers, "secret words");
    providers.server.route("POST", cloudtest::groqPath, cloudtest::reply("Hello there."));
    RetryFixture f(&providers.cloud);
    f.add("deleted", GroqStatus::pending);
    f.add("next", GroqStatus::pending);
    // Counts the change notices; the first one marks the end of the step for "deleted", whose
    // outcome no stored row can show.
    int recordsDone = 0;
    const auto counting = f.center.addObserver(std::string(AppNotifications::recordsDidChange),
                                               [&](const platform::Notification&) { ++recordsDone; });
    Trace trace;
    auto pass = platform::spawn(f.main, f.passes->retryPendingGroq(), f.clock);
    // Waits until the transcription has reached the server, because a deletion before that would
    // meet the pass at another point.
    while (providers.server.requests().empty()) {
        f.main.runUntilIdle();
        std::this_thread::yield();
    }

    // As History deletes a record: the recording set aside, the row deleted, the recording removed.
    ASSERT_TRUE(AudioStorage::setRecordingAside("deleted"));
    f.db->deleteRecord("deleted");
    AudioStorage::removeRecordingSetAside("deleted");
    // The request stays held, its deadline far off on the clock: only the deletion ends the step.
    const bool endedWhileHeld = runUntilWithin(f.main, [&] { return recordsDone == 1; }, stepLimit);
    // Opened before the result is checked, so that the rest of the test can run on even if the
    // step did keep waiting.
    held->open();
    EXPECT_TRUE(endedWhileHeld) << "the step kept waiting on the service after its record was deleted";
    f.main.runUntil([&] { return recordsDone == 1; });
    // The clock moves only now, past the pause between the two records, so no deadline can have
    // ended the first step.
    f.clock.advance(GroqRetryPasses::pauseAfterRecord);
    f.main.runUntil([&] { return pass.isDone(); });

    for (const auto& request : providers.server.requests()) {
        EXPECT_EQ(request.body.find("secret words"), std::string::npos)
            << "the deleted record's transcript went to " << request.path;
    }
    // Saving the outcome of the ended step must not insert the row again.
    EXPECT_FALSE(f.stored("deleted").has_value()) << "the late answer brought the record back";
    EXPECT_EQ(f.stored("next")->groqNormalizedText, "Hello there.");
    EXPECT_EQ(trace.count("[GroqRetry] Done STT: ok=1 failed=0 abandoned=0"), 1);
    const auto batches = f.uploads();
    ASSERT_EQ(batches.size(), 1u);
    for (const auto& sent : batches[0]) {
        // The closing upload still goes out for "next", but a deleted record must not be named in
        // it.
        EXPECT_NE(sent["id"], "deleted") << "an upload named the deleted record";
    }
}

} // namespace
} // namespace tarnwell::test
