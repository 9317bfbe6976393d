// The end signals as main() catches them from its first lines: handed to the pipe while the
// application starts and runs, only logged once its end has begun.
#include "TarnwellMac/Main/EndPipe.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

using tarnwell::EndPipe;

// raise() runs the handler on this thread before it returns: nothing to wait for. Once the main
// thread watches the pipe, as it does from the application's end being made.
TEST(EndPipeTest, EachSignalBeforeTheEndIsHandedToThePipeAndTheProcessGoesOn)
{
    const EndPipe pipe;
    EndPipe::watched();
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

// Before the main thread watches the pipe the start holds nothing to put in order, and may wait
// on a frozen X server that would keep it from ever reading the pipe: a signal ends the process
// there and then, with the status of an end in order and a line saying so.
TEST(EndPipeTest, ASignalBeforeThePipeIsWatchedEndsTheProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            const EndPipe pipe;
            raise(SIGTERM);
            exitSayingWhetherPiped(pipe);
        },
        ::testing::ExitedWithCode(0), "\\[App\\] Ending on signal 15 during the start, before it held anything");
}

// In a child started with `ignored` ignored, as `nohup` or a shell starts it: raises `ignored` and
// then `caught`, and leaves with the number of the first signal the pipe holds (0 for none).
[[noreturn]] void exitWithFirstPiped(int ignored, int caught)
{
    signal(ignored, SIG_IGN);
    const EndPipe pipe;
    EndPipe::watched();
    raise(ignored);
    raise(caught);
    char byte = 0;
    std::_Exit(read(pipe.output(), &byte, 1) == 1 ? byte : 0);
}

// A signal the process inherited as ignored stays ignored; the others are still caught.
TEST(EndPipeTest, ASignalInheritedAsIgnoredStaysIgnored)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* why;
        int ignored;
        int caught;
    } rows[] = {
        {"started under nohup: the terminal closing must not end it", SIGHUP, SIGTERM},
        {"started in the background of a script: Ctrl+C in that terminal is not for it", SIGINT, SIGHUP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EXIT(exitWithFirstPiped(row.ignored, row.caught), ::testing::ExitedWithCode(row.caught), "");
    }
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
