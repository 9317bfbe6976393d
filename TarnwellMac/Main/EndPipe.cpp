#include "TarnwellMac/Main/EndPipe.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tarnwell {

namespace {

constexpr std::array<int, 3> endSignals = {SIGTERM, SIGINT, SIGHUP};
// What a signal before the watch ends the process with: the status of an end in order.
constexpr int endedStatus = 0;
// The line a signal during the end leaves, around its number.
constexpr std::string_view ignoredBefore = "[App] Signal ";
constexpr std::string_view ignoredAfter = " during the end; the end goes on\n";
// The line a signal before the watch leaves, around its number.
constexpr std::string_view endedBefore = "[App] Ending on signal ";
constexpr std::string_view endedAfter = " during the start, before it held anything\n";
// Room for either line with a number of up to three digits.
constexpr std::size_t longestLine =
    std::max(ignoredBefore.size() + ignoredAfter.size(), endedBefore.size() + endedAfter.size()) + 3;

std::atomic<int> pipeInput{-1};
std::atomic<bool> watching{false};
std::atomic<bool> ending{false};

// Writes `before`, `number` and `after` to the standard output. Only async-signal-safe calls: the
// number is written out by hand.
void writeSignalLine(std::string_view before, int number, std::string_view after)
{
    std::array<char, longestLine> line{};
    std::size_t length = before.copy(line.data(), before.size());
    std::array<char, 3> digits{};
    std::size_t count = 0;
    for (unsigned value = static_cast<unsigned>(number) % 1000; count == 0 || value != 0; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) {
        line[length++] = digits[--count];
    }
    length += after.copy(line.data() + length, after.size());
    const int saved = errno;
    [[maybe_unused]] const auto written = write(STDOUT_FILENO, line.data(), length);
    errno = saved;
}

extern "C" void onEndSignal(int number)
{
    if (ending.load()) {
        EndPipe::sayIgnored(number);
    } else if (watching.load()) {
        EndPipe::post(static_cast<char>(number));
    } else {
        writeSignalLine(endedBefore, number, endedAfter);
        _exit(endedStatus);
    }
}

} // namespace

EndPipe::Ends EndPipe::openPipe()
{
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("cannot make the pipe that ends the application: ") +
                                 std::strerror(errno));
    }
    return Ends{platform::FileDescriptor(ends[0]), platform::FileDescriptor(ends[1])};
}

EndPipe::EndPipe() : ends_(openPipe())
{
    ending = false;
    watching = false;
    pipeInput = ends_.input.get();
    struct sigaction action {};
    action.sa_handler = &onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : endSignals) {
        // Whoever started the process ignored it on purpose (`nohup`, a shell's background job).
        struct sigaction inherited {};
        if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
            sigaction(number, &action, nullptr);
        }
    }
}

EndPipe::~EndPipe()
{
    // The handlers stay: a signal as main() returns, or among the static destructors, would
    // otherwise take its default action and cut them.
    endBegan();
    pipeInput = -1;
}

void EndPipe::post(char byte)
{
    const int saved = errno;
    [[maybe_unused]] const auto written = write(pipeInput.load(), &byte, 1);
    errno = saved;
}

void EndPipe::watched()
{
    watching = true;
}

void EndPipe::endBegan()
{
    ending = true;
}

void EndPipe::sayIgnored(int number)
{
    writeSignalLine(ignoredBefore, number, ignoredAfter);
}

} // namespace tarnwell
