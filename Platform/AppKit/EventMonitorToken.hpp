#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

// One installed event monitor. remove() unregisters it; only the first call does anything, from
// any copy. A default-constructed token holds nothing.
class EventMonitorToken {
public:
    EventMonitorToken() = default;
    explicit EventMonitorToken(std::function<void()> remover) : state_(std::make_shared<State>(std::move(remover))) {}

    void remove() const
    {
        if (!state_) {
            return;
        }
        std::function<void()> remover;
        {
            const std::lock_guard lock(state_->mutex);
            remover = std::exchange(state_->remover, nullptr);
        }
        if (remover) {
            remover();
        }
    }

    friend bool operator==(const EventMonitorToken& a, const EventMonitorToken& b) { return a.state_ == b.state_; }

private:
    struct State {
        explicit State(std::function<void()> remover) : remover(std::move(remover)) {}
        std::mutex mutex;
        std::function<void()> remover;
    };

    std::shared_ptr<State> state_;
};

} // namespace platform
