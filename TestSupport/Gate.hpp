#pragma once

#include <condition_variable>
#include <mutex>

namespace testsupport {

// A one-shot latch the test opens: work held on it blocks until then, never on a sleep.
class Gate {
public:
    // Opens the gate for every waiter, now and later. A waiter may destroy the gate as soon as it
    // sees it open.
    void open();
    bool isOpen() const;
    // Blocks until the gate is open; returns at once when it already is.
    void wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

} // namespace testsupport
