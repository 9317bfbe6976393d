/*
 * Defines fsync() and rename() for the whole program: each passes its call to the kernel and, when
 * it succeeds while a recorder lives, appends an event to one list. The list, the observer and
 * their mutex are file-wide, because the C functions have no recorder to reach them through; the
 * constructor creates the list and the destructor deletes it. The queries take a copy of the list,
 * find the last rename onto a target in it and look for flushes on one side of that rename.
 */
#include "TestSupport/DiskSyncRecorder.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Event = DiskSyncRecorder::Event;

std::mutex recordingMutex;
std::vector<Event>* recording = nullptr; // guarded by recordingMutex; set while a recorder lives
DiskSyncRecorder::Observer observer;      // guarded by recordingMutex; empty when none

// Spares the path lookups when nobody records. The recorder may go between this check and
// record(), so record() checks again under its own lock.
bool isRecording()
{
    const std::lock_guard lock(recordingMutex);
    return recording != nullptr;
}

void record(Event event)
{
    // The observer is copied under the lock and called after it is released. It may itself flush,
    // rename or ask for events(), each of which locks the same non-recursive mutex and would
    // deadlock.
    DiskSyncRecorder::Observer told;
    {
        const std::lock_guard lock(recordingMutex);
        if (recording == nullptr) {
            return;
        }
        recording->push_back(event);
        told = observer;
    }
    if (told) {
        told(event);
    }
}

// The absolute path without links, "." or a trailing "/", so that one entry has one name.
fs::path resolvedPath(const fs::path& path)
{
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    if (error) {
        resolved = path.lexically_normal();
    }
    // A path ending in "/" has an empty filename, so "/a/c/" becomes "/a/c", the form in which
    // /proc names a flushed folder.
    return resolved.has_filename() ? resolved : resolved.parent_path();
}

fs::path pathOf(int fd)
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? fs::path() : path;
}

// Looks at the events from `begin` up to but not including `end`; an empty range gives false.
bool flushedIn(const std::vector<Event>& events, const fs::path& entry, std::size_t begin, std::size_t end)
{
    const auto wanted = resolvedPath(entry);
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(begin),
                       events.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](const Event& event) { return event.kind == Event::Kind::flush && event.path == wanted; });
}

} // namespace

DiskSyncRecorder::DiskSyncRecorder() : DiskSyncRecorder(Observer()) {}

DiskSyncRecorder::DiskSyncRecorder(Observer told)
{
    const std::lock_guard lock(recordingMutex);
    recording = new std::vector<Event>();
    observer = std::move(told);
}

DiskSyncRecorder::~DiskSyncRecorder()
{
    const std::lock_guard lock(recordingMutex);
    delete std::exchange(recording, nullptr);
    observer = nullptr;
}

std::vector<Event> DiskSyncRecorder::events() const
{
    const std::lock_guard lock(recordingMutex);
    return *recording;
}

std::optional<std::size_t> DiskSyncRecorder::renameIndex(const std::vector<Event>& events, const fs::path& target) const
{
    const auto wanted = resolvedPath(target);
    // The index is unsigned, so it counts one above the event looked at and stops at 0; an empty
    // list is not entered.
    for (std::size_t index = events.size(); index > 0; --index) {
        const auto& event = events[index - 1];
        if (event.kind == Event::Kind::rename && event.to == wanted) {
            return index - 1;
        }
    }
    return std::nullopt;
}

std::optional<Event> DiskSyncRecorder::renameOnto(const fs::path& target) const
{
    // The index holds only for the copy it was found in, as other threads may go on recording, so
    // both steps use the same copy.
    const auto all = events();
    const auto index = renameIndex(all, target);
    return index ? std::optional<Event>(all[*index]) : std::nullopt;
}

bool DiskSyncRecorder::flushedBefore(const fs::path& entry, const fs::path& target) const
{
    const auto all = events();
    const auto index = renameIndex(all, target);
    // With the events flush, rename onto `target`, flush, the index is 1: this looks at event 0
    // alone, and flushedAfter() at event 2 alone.
    return index && flushedIn(all, entry, 0, *index);
}

bool DiskSyncRecorder::flushedAfter(const fs::path& entry, const fs::path& target) const
{
    const auto all = events();
    const auto index = renameIndex(all, target);
    return index && flushedIn(all, entry, *index + 1, all.size());
}

} // namespace testsupport

// The C library's calls, recorded on their way through; a flush or rename that fails is not.
extern "C" int fsync(int fd)
{
    // Goes straight to the kernel, as a call to fsync() here would come back to this function.
    const auto result = static_cast<int>(::syscall(SYS_fsync, fd));
    if (result == 0 && testsupport::isRecording()) {
        // Looking up the path and telling the observer may change errno, so the caller gets back
        // the value the system call left.
        const int error = errno;
        testsupport::record({testsupport::Event::Kind::flush, testsupport::pathOf(fd), {}});
        errno = error;
    }
    return result;
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    const bool recorded = testsupport::isRecording();
    // Resolved before the call, since the old name is gone once the rename has succeeded.
    const auto source = recorded ? testsupport::resolvedPath(from) : std::filesystem::path();
    const int result = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (result == 0 && recorded) {
        const int error = errno;
        testsupport::record({testsupport::Event::Kind::rename, source, testsupport::resolvedPath(to)});
        errno = error;
    }
    return result;
}
