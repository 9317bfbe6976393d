#include "TarnwellCore/Sync/UsageTracker.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

namespace tarnwell {

// One flush run sends batches until nothing more was asked of it. `sending` is the run in flight;
// a flush asked for meanwhile sets `flushAgain` instead of starting a second run, so two sends never
// take the same events.
struct UsageTracker::State : std::enable_shared_from_this<State> {
    struct Batch {
        std::string deviceId;
        Reporter reporter;
        std::vector<Event> events;
    };

    State(platform::Clock& clock, platform::Executor& executor, platform::Clock::Duration flushInterval,
          std::size_t sizeTrigger)
        : clock(clock), executor(executor), flushInterval(flushInterval), sizeTrigger(sizeTrigger)
    {
    }

    platform::Clock& clock;
    platform::Executor& executor;
    const platform::Clock::Duration flushInterval;
    const std::size_t sizeTrigger;
    const platform::Logger log{"com.tarnwell.core", "usage"};

    mutable std::mutex mutex;
    std::vector<Event> queue;
    std::string deviceId = "unknown";
    Reporter reporter;
    platform::TimerHandle timer;       // the pending timed flush
    std::uint64_t timerGeneration = 0; // tells a stale timer callback from the pending one
    std::optional<platform::TaskHandle<void>> sending;
    bool flushAgain = false;

    // Cancels the timed flush and starts a run, or asks the run in flight for one more flush.
    // Returns the run that will perform the flush. Call with `mutex` held.
    platform::TaskHandle<void> requestFlushLocked()
    {
        cancelTimerLocked();
        if (sending) {
            flushAgain = true;
            return *sending;
        }
        sending = platform::spawn(executor, runFlushes(shared_from_this()), clock);
        return *sending;
    }

    void scheduleTimerLocked()
    {
        const auto generation = ++timerGeneration;
        timer = clock.scheduleAfter(flushInterval, executor, [weak = weak_from_this(), generation] {
            if (const auto self = weak.lock()) {
                const std::lock_guard guard(self->mutex);
                if (self->timerGeneration == generation && self->timer.isActive()) {
                    self->requestFlushLocked();
                }
            }
        });
    }

    void cancelTimerLocked()
    {
        ++timerGeneration;
        timer = platform::TimerHandle{};
    }

    // The whole queue as the next batch; absent without a reporter or events.
    std::optional<Batch> takeBatch() const
    {
        const std::lock_guard guard(mutex);
        if (!reporter || queue.empty()) {
            return std::nullopt;
        }
        return Batch{deviceId, reporter, queue};
    }

    // Only this run removes events, and the batch was the queue's front when taken.
    void batchSent(std::size_t count)
    {
        const std::lock_guard guard(mutex);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
        log.debug("flushed %{public}ld events, %{public}ld pending", count, queue.size());
    }

    void batchFailed(const std::string& reason) const
    {
        const std::lock_guard guard(mutex);
        log.notice("flush failed, %{public}ld events retained: %{public}s", queue.size(), reason);
    }

    // True when a flush was asked for during this one; otherwise the run ends.
    bool continueRun()
    {
        const std::lock_guard guard(mutex);
        if (flushAgain) {
            flushAgain = false;
            return true;
        }
        sending.reset();
        return false;
    }

    static platform::Task<void> runFlushes(std::shared_ptr<State> self)
    {
        do {
            auto batch = self->takeBatch();
            if (!batch) {
                continue;
            }
            try {
                co_await batch->reporter(batch->deviceId, batch->events);
                self->batchSent(batch->events.size());
            } catch (const std::exception& error) {
                self->batchFailed(error.what());
            } catch (...) {
                self->batchFailed("unknown error");
            }
        } while (self->continueRun());
    }
};

std::optional<int> UsageTracker::tokenCount(std::optional<std::int64_t> reported)
{
    if (!reported) {
        return std::nullopt;
    }
    return static_cast<int>(std::clamp<std::int64_t>(*reported, 0, std::numeric_limits<int>::max()));
}

std::optional<int> UsageTracker::tokenSum(std::optional<std::int64_t> first, std::optional<std::int64_t> second)
{
    if (!first && !second) {
        return std::nullopt;
    }
    // Each part is at most INT_MAX once clamped: their sum fits 64 bits.
    return tokenCount(std::int64_t{tokenCount(first).value_or(0)} + tokenCount(second).value_or(0));
}

UsageTracker& UsageTracker::shared()
{
    static UsageTracker tracker;
    return tracker;
}

UsageTracker::UsageTracker() : UsageTracker(platform::SystemClock::shared(), platform::ThreadPool::shared()) {}

UsageTracker::UsageTracker(platform::Clock& clock, platform::Executor& executor,
                           platform::Clock::Duration flushInterval, std::size_t sizeTrigger)
    : state_(std::make_shared<State>(clock, executor, flushInterval, sizeTrigger))
{
}

UsageTracker::~UsageTracker()
{
    const std::lock_guard guard(state_->mutex);
    state_->cancelTimerLocked();
}

void UsageTracker::configure(std::string deviceId, Reporter reporter)
{
    const std::lock_guard guard(state_->mutex);
    state_->deviceId = std::move(deviceId);
    state_->reporter = std::move(reporter);
    // The device id may be the service's bearer token: it never goes into the log.
    state_->log.info("usage tracker configured");
    if (!state_->queue.empty()) {
        state_->requestFlushLocked();
    }
}

void UsageTracker::record(Event event)
{
    const std::lock_guard guard(state_->mutex);
    state_->queue.push_back(std::move(event));
    if (state_->queue.size() >= state_->sizeTrigger) {
        state_->requestFlushLocked();
    } else if (!state_->timer.isActive()) {
        state_->scheduleTimerLocked();
    }
}

platform::Task<void> UsageTracker::flushNow()
{
    const auto run = [this] {
        const std::lock_guard guard(state_->mutex);
        return state_->requestFlushLocked();
    }();
    co_await run.value();
}

std::size_t UsageTracker::pendingCount() const
{
    const std::lock_guard guard(state_->mutex);
    return state_->queue.size();
}

std::vector<UsageTracker::Event> UsageTracker::queuedEvents() const
{
    const std::lock_guard guard(state_->mutex);
    return state_->queue;
}

} // namespace tarnwell
