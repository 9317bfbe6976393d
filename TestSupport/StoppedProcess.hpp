#pragma once

#include <sys/types.h>

#include <csignal>

namespace testsupport {

// While alive, the process `pid` is stopped (SIGSTOP); it goes on (SIGCONT) when this goes or at
// resume(), whichever comes first.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~StoppedProcess() { resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    void resume()
    {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            pid_ = -1;
        }
    }

private:
    pid_t pid_;
};

} // namespace testsupport
