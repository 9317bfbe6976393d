#pragma once

#include <sqlite3.h>

#include <chrono>
#include <functional>

namespace testsupport {

// SQLite's busy wait, seen and not slept: while a watch lives, every connection this process opens
// goes through a file system layer whose sleep hands the time asked for to `onSleep` and returns at
// once, as if that time had passed. SQLite's busy timeout adds up the sleeps it asked for, so a held
// file fails after the same tries as for real, at the pace of the test; `onSleep` may also release
// the holder, which is then released while the other connection waits for it. Connections opened
// under the watch must close before it goes.
class BusyWaitWatch {
public:
    using OnSleep = std::function<void(std::chrono::microseconds asked)>;

    BusyWaitWatch();
    ~BusyWaitWatch();
    BusyWaitWatch(const BusyWaitWatch&) = delete;
    BusyWaitWatch& operator=(const BusyWaitWatch&) = delete;

    // Called on the waiting connection's thread; none by default.
    OnSleep onSleep;

private:
    // The system's layer with its sleep replaced; first member, so SQLite's pointer finds the watch.
    struct Layer {
        sqlite3_vfs vfs;
        BusyWaitWatch* watch;
    };

    static int sleep(sqlite3_vfs* vfs, int microseconds);

    sqlite3_vfs* system_;
    Layer layer_;
};

} // namespace testsupport
