/*
 * Runs the current executable again as a child and collects its exit status and output. The output
 * goes to an anonymous memory file instead of a pipe, so the child cannot block on a full pipe
 * while nobody reads. The steps depend on their order: spawn, wait or kill, and only then read the
 * file, when the child can no longer write to it.
 */
#include "TestSupport/ChildRun.hpp"

#include "TestSupport/EnvironmentWith.hpp"
#include "TestSupport/PointersTo.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace testsupport {
namespace {

// Closes a descriptor when it goes.
class Descriptor {
public:
    // Takes ownership of fd; a negative value, as a failed call returns, means nothing is open or
    // closed.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

pid_t start(std::vector<std::string> argv, std::vector<std::string> environment, int output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates do not inherit close-on-exec, so the child keeps the file as its output and
    // error although the original descriptor closes at exec.
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    pid_t pid = -1;
    const auto args = pointersTo(argv);
    const auto envp = pointersTo(environment);
    // posix_spawn returns its error number instead of setting errno, so that value goes into the
    // exception.
    const int failed = ::posix_spawn(&pid, args.front(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::system_error(failed, std::generic_category(), "ChildRun: cannot start " + argv.front());
    }
    return pid;
}

// Kills `pid` unless it exits within `limit` (at once when its exit cannot be watched); how it ended.
std::optional<int> finish(pid_t pid, std::chrono::milliseconds limit)
{
    // A pidfd becomes readable when its process exits, which lets poll wait for the exit with a
    // time limit.
    const Descriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    pollfd waiting{.fd = exited.get(), .events = POLLIN, .revents = 0};
    if (!exited.isOpen() || ::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, including the kill above, has no exit code and gives an empty
    // result.
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

std::string contentOf(int fd)
{
    std::string text;
    char block[4096];
    ssize_t got = 0;
    // Reads from explicit offsets because the child's writes moved the file position it shares
    // with this descriptor; a plain read would start at the end and find nothing.
    for (off_t offset = 0; (got = ::pread(fd, block, sizeof block, offset)) > 0; offset += got) {
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

ChildRun ChildRun::ofThisProgram(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment, std::chrono::milliseconds limit)
{
    const Descriptor output(::memfd_create("child-output", MFD_CLOEXEC));
    if (!output.isOpen()) {
        throw std::system_error(errno, std::generic_category(), "ChildRun: no file for the output");
    }
    std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = start(std::move(argv), environmentWith(environment), output.get());
    ChildRun run;
    run.exitStatus = finish(pid, limit);
    run.output = contentOf(output.get());
    return run;
}

} // namespace testsupport
