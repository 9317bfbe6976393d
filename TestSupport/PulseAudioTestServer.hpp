#pragma once

#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

// A private PulseAudio server for one test: its own runtime folder, the modules the test names,
// stopped by process id when the object goes. `pulseaudio -D` returns only once the server is
// ready, so nothing waits on the clock. A server left behind by a crashed test exits 30 s after
// its last client. `skipReason()` is set when the machine cannot run one.
class PulseAudioTestServer {
public:
    // `modules`: "-L" arguments such as "module-null-sink sink_name=vsink".
    explicit PulseAudioTestServer(std::vector<std::string> modules)
        : modules_(std::move(modules)), folder_("pulse-test")
    {
        start();
    }

    ~PulseAudioTestServer() { stop(); }
    PulseAudioTestServer(const PulseAudioTestServer&) = delete;
    PulseAudioTestServer& operator=(const PulseAudioTestServer&) = delete;

    // Starts the server (again, after `stop`) at the same address.
    void start()
    {
        std::filesystem::create_directories(folder_ / "runtime");
        std::vector<std::string> arguments{"pulseaudio",
                                           "-D",
                                           "-n",
                                           "--exit-idle-time=30",
                                           "--use-pid-file=yes",
                                           "--disable-shm=yes",
                                           "--log-target=stderr",
                                           "--log-level=error"};
        for (const std::string& module : modules_) {
            arguments.push_back("-L");
            arguments.push_back(module);
        }
        arguments.push_back("-L");
        arguments.push_back("module-native-protocol-unix auth-anonymous=1");
        const int status = run(arguments);
        if (status == notInstalled) {
            skipReason_ = "pulseaudio is not installed (scripts/setup installs it)";
            return;
        }
        std::ifstream pidFile(folder_ / "runtime" / "pulse" / "pid");
        if (status != 0 || !(pidFile >> pid_)) {
            skipReason_ = "pulseaudio could not start here (exit status " + std::to_string(status) + ")";
            pid_ = 0;
        }
    }

    const std::optional<std::string>& skipReason() const { return skipReason_; }
    std::string serverString() const { return "unix:" + (folder_ / "runtime" / "pulse" / "native").string(); }
    std::filesystem::path path(const std::string& name) const { return folder_ / name; }

    // Runs pactl against this server; its exit status.
    int pactl(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{"pactl", "--server=" + serverString()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run(command);
    }

    // Stops the server in its tracks (SIGSTOP): it keeps its clients' connections and answers none
    // of them, as a hung server does, until resume().
    void freeze() const
    {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    void resume() const
    {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }

    // Ends the server (a frozen one too) and returns once it has gone.
    void stop()
    {
        if (pid_ <= 0) return;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        ::kill(pid_, SIGTERM);
        resume();
        if (pidfd >= 0) {
            pollfd exited{.fd = pidfd, .events = POLLIN, .revents = 0};
            if (::poll(&exited, 1, 10'000) == 0) ::kill(pid_, SIGKILL);
            ::close(pidfd);
        }
        pid_ = 0;
    }

private:
    static constexpr int notInstalled = 127;

    int run(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                                             "HOME=" + folder_.path().string(),
                                             "PULSE_RUNTIME_PATH=" + (folder_ / "runtime" / "pulse").string()};
        if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        pid_t child = 0;
        if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return notInstalled;
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> modules_;
    TemporaryDirectory folder_;
    pid_t pid_ = 0;
    std::optional<std::string> skipReason_;
};

} // namespace platform::testing
