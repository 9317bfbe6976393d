#include "TestSupport/AnotherUsersLocks.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The first mark the process reports: whether it became the user. Then one per path, in order.
constexpr char switchedMark = 's';
constexpr char notSwitchedMark = 'x';
constexpr char heldMark = '1';
constexpr char notHeldMark = '0';

// A pipe whose ends are closed when it goes, or when taken apart by closeEnd.
struct Pipe {
    Pipe() { ok = ::pipe2(ends, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void closeEnd(int end)
    {
        if (ok && ends[end] >= 0) ::close(std::exchange(ends[end], -1));
    }
    int take(int end) { return std::exchange(ends[end], -1); }

    int ends[2] = {-1, -1};
    bool ok = false;
};

void writeMark(int descriptor, char mark)
{
    while (::write(descriptor, &mark, 1) < 0 && errno == EINTR) {
    }
}

// The child's whole life: becomes `user`, reports on `report` what it holds, and waits for
// `release` to close. Never returns.
[[noreturn]] void holdAsAnotherUser(const std::vector<std::filesystem::path>& paths, uid_t user, int report,
                                    int release)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
        writeMark(report, notSwitchedMark);
        ::_exit(0);
    }
    writeMark(report, switchedMark);
    for (const auto& path : paths) {
        // Left open: the locks go with the process.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        writeMark(report, descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? heldMark : notHeldMark);
    }
    char ignored;
    while (::read(release, &ignored, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

// Up to `size` bytes from `descriptor`, fewer when it ends first.
std::string readUpTo(int descriptor, std::size_t size)
{
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const auto more = ::read(descriptor, bytes.data() + got, size - got);
        if (more < 0 && errno == EINTR) continue;
        if (more <= 0) break;
        got += static_cast<std::size_t>(more);
    }
    bytes.resize(got);
    return bytes;
}

} // namespace

bool AnotherUsersLocks::giveToAnotherUser(const std::filesystem::path& entry)
{
    return ::chown(entry.c_str(), ::getuid() == nobody ? 0 : nobody, ::getgid()) == 0;
}

AnotherUsersLocks::AnotherUsersLocks(std::vector<std::filesystem::path> paths, uid_t user) : paths_(std::move(paths))
{
    Pipe report;
    Pipe release;
    if (!report.ok || !release.ok || (child_ = ::fork()) < 0) {
        return;
    }
    if (child_ == 0) {
        release.closeEnd(1); // or it would never see the end
        holdAsAnotherUser(paths_, user, report.ends[1], release.ends[0]);
    }
    release_ = release.take(1);
    report.closeEnd(1);
    const auto marks = readUpTo(report.ends[0], 1 + paths_.size());
    running_ = marks.size() == 1 + paths_.size() && marks[0] == switchedMark;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        held_.push_back(running_ && marks[1 + i] == heldMark);
    }
}

AnotherUsersLocks::~AnotherUsersLocks()
{
    if (release_ >= 0) {
        ::close(release_);
    }
    if (child_ > 0) {
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
}

bool AnotherUsersLocks::holds(const std::filesystem::path& path) const
{
    const auto at = std::find(paths_.begin(), paths_.end(), path);
    return at != paths_.end() && held_[static_cast<std::size_t>(at - paths_.begin())];
}

} // namespace testsupport
