#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

// For a test run as a child (ChildRun): declared after what the test started, it goes first, and
// when the test has failed by then the child exits with status 1 at once, its failures printed,
// instead of waiting in the destructors of the rest for work that may never end.
class ExitAtOnceOnFailure {
public:
    ExitAtOnceOnFailure() = default;
    ~ExitAtOnceOnFailure()
    {
        if (::testing::Test::HasFailure()) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
    }
    ExitAtOnceOnFailure(const ExitAtOnceOnFailure&) = delete;
    ExitAtOnceOnFailure& operator=(const ExitAtOnceOnFailure&) = delete;
};

} // namespace testsupport
