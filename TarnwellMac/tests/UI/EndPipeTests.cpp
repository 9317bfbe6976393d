// The end signals as main() catches them from its first lines: handed to the pipe while the
// application starts and runs, only logged once its end has begun.
#include "TarnwellMac/Main/EndPipe.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

using tarnwell::EndPipe;

// raise() runs the handler on this thread before it returns: nothing to wait for.
TEST(EndPipeTest, EachSignalBeforeTheEndIsHandedToThePipeAndTheProcessGoesOn)
{
    const EndPipe pipe;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        ASSERT_EQ(raise(number), 0);
        char byte = 0;
        ASSERT_EQ(read(pipe.output(), &byte, 1), 1);
        EXPECT_EQ(byte, number);
    }
}

// In a child: leaves it with status 2 when the pipe holds anything, 0 otherwise.
[[noreturn]] void exitSayingWhetherPiped(const EndPipe& pipe)
{
    char byte = 0;
    std::_Exit(read(pipe.output(), &byte, 1) == 1 ? 2 : 0);
}

// Once the end has begun, and after main()'s pipe went as main() returned (the static destructors
// and the leak check still to run), a signal leaves one line in the log and goes no further: the
// process ends as it would have, with its own status.
TEST(EndPipeTest, ASignalOnceTheEndBeganIsOnlyLogged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* when;
        void (*run)();
    } rows[] = {
        {"the end began, the pipe still open: nothing reaches it",
         [] {
             dup2(STDERR_FILENO, STDOUT_FILENO);
             const EndPipe pipe;
             EndPipe::endBegan();
             raise(SIGTERM);
             exitSayingWhetherPiped(pipe);
         }},
        {"the pipe gone as main() returned: the signal's default action would cut the end",
         [] {
             dup2(STDERR_FILENO, STDOUT_FILENO);
             {
                 const EndPipe pipe;
             }
             raise(SIGTERM);
             std::_Exit(0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        EXPECT_EXIT(row.run(), ::testing::ExitedWithCode(0), "\\[App\\] Signal 15 during the end; the end goes on");
    }
}

} // namespace
