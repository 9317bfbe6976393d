/*
 * Registers a copy of SQLite's default VFS, with its own name and sleep, as the default for the
 * object's lifetime.
 */
#include "TestSupport/BusyWaitWatch.hpp"

#include <stdexcept>

namespace testsupport {

// The default is looked up before the copy is registered, so system_ still names the layer the
// destructor must restore.
BusyWaitWatch::BusyWaitWatch() : system_(sqlite3_vfs_find(nullptr)), layer_{*system_, this}
{
    layer_.vfs.zName = "busy-wait-watch";
    layer_.vfs.xSleep = &BusyWaitWatch::sleep;
    if (sqlite3_vfs_register(&layer_.vfs, 1) != SQLITE_OK) {
        throw std::runtime_error("SQLite took no file system layer for the busy wait");
    }
}

BusyWaitWatch::~BusyWaitWatch()
{
    // The system's layer is the default again before this one goes.
    sqlite3_vfs_register(system_, 1);
    sqlite3_vfs_unregister(&layer_.vfs);
}

int BusyWaitWatch::sleep(sqlite3_vfs* vfs, int microseconds)
{
    const BusyWaitWatch& watch = *reinterpret_cast<Layer*>(vfs)->watch;
    if (watch.onSleep) {
        watch.onSleep(std::chrono::microseconds(microseconds));
    }
    // Reports the full request as slept, which SQLite takes as elapsed.
    return microseconds;
}

} // namespace testsupport
