#pragma once

#include <sys/stat.h>

namespace testsupport {

// The process's file mode mask for a scope: tests of file modes set the usual 022 themselves
// instead of depending on the shell that runs them.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

} // namespace testsupport
