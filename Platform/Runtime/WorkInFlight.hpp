#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace platform {

// Work handed to a thread that is never joined (the shared pool) that its owner must not outlive:
// each piece holds a Hold from its handing over to its end, and waitForNone() returns once no Hold
// is left. Holds share the count's state, so they may outlive this object.
class WorkInFlight {
public:
    class Hold {
    public:
        explicit Hold(std::shared_ptr<WorkInFlight> owner);
        ~Hold();
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        void release();

        std::shared_ptr<WorkInFlight> owner_;
    };

    // Made shared: the holds keep the count alive.
    static std::shared_ptr<WorkInFlight> make();

    // Counts one piece of work until the returned hold goes; any thread.
    Hold hold();
    // Blocks until no hold is left; at once when none is. Any thread that holds none.
    void waitForNone();

private:
    WorkInFlight() = default;
    void released();

    std::mutex mutex_;
    std::condition_variable none_;
    std::size_t held_ = 0;
    std::weak_ptr<WorkInFlight> self_;
};

} // namespace platform
