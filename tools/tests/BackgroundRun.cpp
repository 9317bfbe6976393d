/*
 * Starts the tool as a child process whose output streams share one pipe, and gathers what it
 * writes in text_. Both says() and finish() pull from that pipe through readMore(), which waits no
 * longer than the caller's deadline. The child is reaped through end(), by finish() or else by the
 * destructor.
 */
#include "tools/tests/BackgroundRun.hpp"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport/EnvironmentWith.hpp"
#include "TestSupport/PointersTo.hpp"
#include "tools/tests/FetchModelRun.hpp"

namespace toolstest {

BackgroundRun::BackgroundRun(const std::filesystem::path& dataRoot, std::vector<std::string> arguments,
                             const std::vector<std::string>& environment)
{
    int pipe[2];
    // Close-on-exec keeps these descriptors out of other runs started meanwhile; a stray copy of
    // the write end would hold back the end of output. The copies made by adddup2 stay open in the
    // child.
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    output_ = pipe[0];
    arguments.insert(arguments.begin(), fetchModelTool());
    auto entries = environment;
    entries.push_back("TARNWELL_DATA_ROOT=" + dataRoot.string());
    auto childEnvironment = testsupport::environmentWith(entries);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    const auto argv = testsupport::pointersTo(arguments);
    const auto envp = testsupport::pointersTo(childEnvironment);
    const int failed = ::posix_spawn(&pid_, argv.front(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // posix_spawn returns its error instead of setting errno. The destructor doesn't run when a
    // constructor throws, so the read end is closed here.
    if (failed != 0) {
        pid_ = -1;
        ::close(output_);
        throw std::system_error(failed, std::generic_category(), "cannot start tarnwell-fetch-model");
    }
}

BackgroundRun::~BackgroundRun()
{
    if (pid_ > 0) end(SIGKILL);
    ::close(output_);
}

bool BackgroundRun::says(std::string_view text)
{
    const auto deadline = Clock::now() + runLimit;
    // Searches all the text so far, so a match split between two reads is found.
    while (text_.find(text) == std::string::npos) {
        if (!readMore(deadline)) return false;
    }
    return true;
}

int BackgroundRun::finish()
{
    const auto deadline = Clock::now() + runLimit;
    while (readMore(deadline)) {
    }
    // Time left means the output ended, so the run is only waited for; otherwise it is killed
    // first.
    return end(Clock::now() < deadline ? 0 : SIGKILL);
}

bool BackgroundRun::readMore(Clock::time_point deadline)
{
    pollfd descriptor{output_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is tested first because poll takes a negative timeout as no limit.
    if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const auto read = ::read(output_, buffer, sizeof buffer);
    if (read <= 0) return false;
    text_.append(buffer, static_cast<std::size_t>(read));
    return true;
}

// Clears pid_ while reaping, so the destructor can't signal a process id that may since have been
// reused.
int BackgroundRun::end(int signal)
{
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace toolstest
