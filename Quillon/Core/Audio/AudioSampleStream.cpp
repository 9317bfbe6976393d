/*
 * Passes sample arrays from a producer to one awaiting listener through a shared state that both
 * ends hold and its mutex guards. The producer appends to a queue and wakes the listener if it is
 * parked; the listener takes from the front and parks only when the queue is empty and the stream
 * still open. Ending is a one-way step that either side can take. Continuations and handlers are
 * taken out under the lock and run after it is released.
 */
#include "Quillon/Core/Audio/AudioSampleStream.hpp"

#include <deque>
#include <mutex>

#include "Platform/Runtime/Continuation.hpp"

namespace quillon {

struct AudioSampleStream::Continuation::State {
    std::mutex mutex;
    std::deque<std::vector<float>> queued;
    bool ended = false;
    std::exception_ptr error;
    // Set only while the listener is parked. Whoever wakes it exchanges it for nullopt under the
    // lock, so one registration is resumed once.
    std::optional<platform::Continuation<void>> waiter;
    std::function<void()> onTermination;

    // Ends the stream once: wakes the listener and runs the termination handler, both outside the lock.
    void end(std::exception_ptr failure)
    {
        // Moved out to locals because the resumed listener or the handler may lock the same mutex,
        // which would deadlock if they ran inside the block.
        std::optional<platform::Continuation<void>> woken;
        std::function<void()> handler;
        {
            const std::scoped_lock lock(mutex);
            if (ended) return;
            ended = true;
            error = std::move(failure);
            woken = std::exchange(waiter, std::nullopt);
            handler = std::exchange(onTermination, {});
        }
        if (woken) woken->resume();
        if (handler) handler();
    }
};

std::pair<AudioSampleStream, AudioSampleStream::Continuation> AudioSampleStream::make()
{
    auto state = std::make_shared<Continuation::State>();
    return {AudioSampleStream(state), Continuation(state)};
}

bool AudioSampleStream::Continuation::yield(std::vector<float> samples) const
{
    std::optional<platform::Continuation<void>> woken;
    {
        const std::scoped_lock lock(state_->mutex);
        if (state_->ended) return false;
        state_->queued.push_back(std::move(samples));
        woken = std::exchange(state_->waiter, std::nullopt);
    }
    if (woken) woken->resume();
    return true;
}

void AudioSampleStream::Continuation::finish(std::exception_ptr error) const
{
    state_->end(std::move(error));
}

void AudioSampleStream::Continuation::onTermination(std::function<void()> handler) const
{
    {
        const std::scoped_lock lock(state_->mutex);
        if (!state_->ended) {
            state_->onTermination = std::move(handler);
            return;
        }
    }
    // Reached only when the stream had already ended; the handler was not moved from on this path,
    // so it is still there to call.
    if (handler) handler();
}

AudioSampleStream& AudioSampleStream::operator=(AudioSampleStream&& other) noexcept
{
    if (this != &other) {
        // The stream being replaced is ended first, so its producers get false from yield instead
        // of filling a queue nobody reads.
        terminate();
        state_ = std::move(other.state_);
    }
    return *this;
}

AudioSampleStream::~AudioSampleStream()
{
    terminate();
}

void AudioSampleStream::terminate()
{
    // A moved-from stream has a null state_ and ends nothing.
    if (state_) state_->end(nullptr);
}

platform::Task<std::optional<std::vector<float>>> AudioSampleStream::next()
{
    const std::shared_ptr<Continuation::State> state = state_;
    for (;;) {
        {
            const std::scoped_lock lock(state->mutex);
            // The queue is checked before the end, so arrays queued before finish() are still
            // delivered. The error stays stored, so a further call throws it again.
            if (!state->queued.empty()) {
                std::vector<float> samples = std::move(state->queued.front());
                state->queued.pop_front();
                co_return samples;
            }
            if (state->ended) {
                if (state->error) std::rethrow_exception(state->error);
                co_return std::nullopt;
            }
        }
        // Registered under the lock, so an array or the end that comes meanwhile wakes it.
        auto waitForMore = [state](platform::Continuation<void> waiter) {
            {
                const std::scoped_lock lock(state->mutex);
                // Checked again because an array or the end may have come since the lock above was
                // released; parking then could miss that wake-up. In that case the waiter is
                // resumed at once and the loop looks at the queue again.
                if (state->queued.empty() && !state->ended) {
                    state->waiter = waiter;
                    return;
                }
            }
            waiter.resume();
        };
        co_await platform::withContinuation<void>(std::move(waitForMore));
    }
}

} // namespace quillon
