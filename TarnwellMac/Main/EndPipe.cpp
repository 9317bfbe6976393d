#include "TarnwellMac/Main/EndPipe.hpp"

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
// The line a signal during the end leaves, around its number.
constexpr std::string_view ignoredBefore = "[App] Signal ";
constexpr std::string_view ignoredAfter = " during the end; the end goes on\n";

std::atomic<int> pipeInput{-1};
std::atomic<bool> ending{false};

extern "C" void onEndSignal(int number)
{
    if (ending.load()) {
        EndPipe::sayIgnored(number);
    } else {
        EndPipe::post(static_cast<char>(number));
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
    pipeInput = ends_.input.get();
    struct sigaction action {};
    action.sa_handler = &onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : endSignals) {
        sigaction(number, &action, nullptr);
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

void EndPipe::endBegan()
{
    ending = true;
}

void EndPipe::sayIgnored(int number)
{
    // Only async-signal-safe calls: the number is written out by hand.
    std::array<char, ignoredBefore.size() + 3 + ignoredAfter.size()> line{};
    std::size_t length = ignoredBefore.copy(line.data(), ignoredBefore.size());
    std::array<char, 3> digits{};
    std::size_t count = 0;
    for (unsigned value = static_cast<unsigned>(number) % 1000; count == 0 || value != 0; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) {
        line[length++] = digits[--count];
    }
    length += ignoredAfter.copy(line.data() + length, ignoredAfter.size());
    const int saved = errno;
    [[maybe_unused]] const auto written = write(STDOUT_FILENO, line.data(), length);
    errno = saved;
}

} // namespace tarnwell
