#pragma once

#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/Task.hpp"

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwell {

// The first success of a voice edit's contestants (the local and the cloud transcription): the
// first success wins at once; the race fails only when `expectedFailures` contestants have failed,
// and then with the earliest failure. Calls after the outcome are ignored. Safe to use from any
// thread; one waiter per race.
template <class Winner>
class MacDictationRace {
public:
    // 2 when both contestants run, 1 when only the local one does.
    explicit MacDictationRace(std::size_t expectedFailures) : expectedFailures_(expectedFailures) {}

    void succeed(Winner winner)
    {
        std::optional<platform::Continuation<Winner>> waiter;
        {
            const std::lock_guard lock(mutex_);
            if (finalResult_) {
                return;
            }
            finalResult_.emplace(std::in_place_index<0>, winner);
            waiter = std::exchange(continuation_, std::nullopt);
        }
        if (waiter) {
            waiter->resume(std::move(winner));
        }
    }

    void fail(std::exception_ptr error)
    {
        std::optional<platform::Continuation<Winner>> waiter;
        std::exception_ptr first;
        {
            const std::lock_guard lock(mutex_);
            if (finalResult_) {
                return;
            }
            failures_.push_back(std::move(error));
            if (failures_.size() < expectedFailures_) {
                return;
            }
            first = failures_.front();
            finalResult_.emplace(std::in_place_index<1>, first);
            waiter = std::exchange(continuation_, std::nullopt);
        }
        if (waiter) {
            waiter->resumeThrowing(first);
        }
    }

    // co_await race.waitForFirstSuccess(): the winner, or the first failure rethrown. Returns at
    // once when the race is already decided. The race must outlive the wait.
    platform::Task<Winner> waitForFirstSuccess() { return awaitOutcome(this); }

private:
    static platform::Task<Winner> awaitOutcome(MacDictationRace* race)
    {
        co_return co_await platform::withContinuation<Winner>([race](platform::Continuation<Winner> next) {
            std::unique_lock lock(race->mutex_);
            if (!race->finalResult_) {
                race->continuation_ = std::move(next);
                return;
            }
            const auto outcome = *race->finalResult_;
            lock.unlock();
            if (outcome.index() == 0) {
                next.resume(std::get<0>(outcome));
            } else {
                next.resumeThrowing(std::get<1>(outcome));
            }
        });
    }

    const std::size_t expectedFailures_;
    std::mutex mutex_;
    std::vector<std::exception_ptr> failures_; // in arrival order
    std::optional<std::variant<Winner, std::exception_ptr>> finalResult_;
    std::optional<platform::Continuation<Winner>> continuation_;
};

} // namespace tarnwell
