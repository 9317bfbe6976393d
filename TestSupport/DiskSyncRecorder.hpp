#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

// Records, while it lives, every fsync and rename the process makes, in order, each by its
// canonical path; the calls themselves still happen. A program that uses it takes over the C
// library's fsync and rename (this file defines them), so what is recorded is what reached the
// system, whichever code made the call. One recorder at a time; any thread may flush or rename.
class DiskSyncRecorder {
public:
    struct Event {
        enum class Kind { flush, rename };
        Kind kind;
        std::filesystem::path path; // the flushed entry, or what was renamed
        std::filesystem::path to;   // the rename's target; empty for a flush
    };

    // Called on the calling thread right after each recorded flush or rename (a test may end the
    // process there, to leave the disk as a crash at that point would).
    using Observer = std::function<void(const Event&)>;

    DiskSyncRecorder();
    explicit DiskSyncRecorder(Observer observer);
    ~DiskSyncRecorder();
    DiskSyncRecorder(const DiskSyncRecorder&) = delete;
    DiskSyncRecorder& operator=(const DiskSyncRecorder&) = delete;

    std::vector<Event> events() const;
    // The last rename onto `target`; none when nothing was renamed there.
    std::optional<Event> renameOnto(const std::filesystem::path& target) const;
    // Whether `entry` was flushed before the last rename onto `target`; false when nothing was
    // renamed there.
    bool flushedBefore(const std::filesystem::path& entry, const std::filesystem::path& target) const;
    // Whether `entry` was flushed after the last rename onto `target` (the flush that keeps the
    // rename); false when nothing was renamed there.
    bool flushedAfter(const std::filesystem::path& entry, const std::filesystem::path& target) const;

private:
    // The index of the last rename onto `target`.
    std::optional<std::size_t> renameIndex(const std::vector<Event>& events, const std::filesystem::path& target) const;
};

} // namespace testsupport
