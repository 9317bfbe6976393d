#pragma once

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <condition_variable>
#include <mutex>

namespace tarnwell::test {

// The reads of a clipboard under way, counted from whichever thread starts or ends one.
class ReadsUnderWay {
public:
    void started()
    {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    void ended()
    {
        const std::lock_guard lock(mutex_);
        --count_;
        ended_.notify_all();
    }
    // Waits until none is under way, helperLimit at most; false when one still is.
    bool waitForNone()
    {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, desktop_test::helperLimit, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int count_ = 0;
};

} // namespace tarnwell::test
