#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace platform {

// Work handed to a thread that is never joined (the shared pool) that its owner must not outlive:
// each piece holds a Hold from its handing over to its end, and waitForNone() returns once no Hold
// is left. Holds share the count with this object, so they may outlive it.
class WorkInFlight {
    struct Count;

public:
    class Hold {
    public:
        explicit Hold(std::shared_ptr<Count> count);
        ~Hold();
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::shared_ptr<Count> count_;
    };

    // Counts one piece of work until the returned hold goes; any thread.
    Hold hold() const;
    // Blocks until no hold is left; at once when none is. Any thread that holds none.
    void waitForNone() const;
    // waitForNone(), `limit` at most; false when a hold is still left then.
    bool waitForNoneWithin(std::chrono::milliseconds limit) const;

private:
    struct Count {
        std::mutex mutex;
        std::condition_variable none;
        std::size_t held = 0;
    };

    std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

} // namespace platform
