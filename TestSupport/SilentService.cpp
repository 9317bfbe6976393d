/*
 * Listens on a loopback port and lets the kernel complete the clients' connections, so no code
 * here has to run while they wait. holdConnections() moves connections from the listen queue into
 * `held_`, which the two all... checks then walk; with nothing held, both are true at once.
 * allSentSomething() leaves the bytes unread, while allClosedByClients() reads them away, so ask
 * for the first before the second.
 */
#include "TestSupport/SilentService.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Room for every connection a test makes before it takes them.
constexpr int kBacklog = 256;

int millisecondsUntil(Clock::time_point deadline)
{
    // Never negative, since poll() takes a negative timeout as no limit; a remainder under 1 ms
    // becomes 0, a look without waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Reads away what the client sent; true once its end of the stream is closed.
bool closedByPeer(int fd)
{
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got <= 0) {
            // Running out of bytes (EAGAIN) means the client is still connected; an error such as
            // a reset counts as closed.
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
}

} // namespace

SilentService::SilentService() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left 0, so bind() picks a free one and getsockname() reads it back into
    // `address`.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, kBacklog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when a constructor throws.
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("SilentService: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

SilentService::~SilentService()
{
    for (const int fd : held_) {
        ::close(fd);
    }
    ::close(listener_);
}

std::string SilentService::url(const std::string& path, const std::string& scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

bool SilentService::holdConnections(std::size_t count, std::chrono::milliseconds limit)
{
    // `count` is the total held, not the number to add: with 2 held, a call for 5 accepts three
    // more.
    while (held_.size() < count) {
        pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) {
            return false;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        held_.push_back(fd);
    }
    return true;
}

bool SilentService::allSentSomething(std::chrono::milliseconds limit) const
{
    const auto deadline = Clock::now() + limit;
    for (const int fd : held_) {
        pollfd watching{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&watching, 1, millisecondsUntil(deadline)) != 1) {
            return false;
        }
    }
    return true;
}

bool SilentService::allClosedByClients(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (const int fd : held_) {
        // Draining comes before each wait: unread bytes would make poll() return at once, again
        // and again.
        while (!closedByPeer(fd)) {
            pollfd watching{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
            if (::poll(&watching, 1, millisecondsUntil(deadline)) != 1) {
                return false;
            }
        }
    }
    return true;
}

} // namespace testsupport
