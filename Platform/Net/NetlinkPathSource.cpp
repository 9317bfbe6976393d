/*
 * A watcher thread reports the state once, then again whenever the subscribed socket has events.
 * Events only tell that something changed: their content is thrown away, and the state is read
 * afresh by dumping all links, then all routes, over a second socket, so answers never mix with
 * events. One scratch buffer serves both sockets in turn, on that one thread. stop() signals an
 * eventfd to end the wait, then joins the thread.
 */
#include "Platform/Net/NetlinkPathSource.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "Platform/Foundation/Logger.hpp"

namespace platform {
namespace {

// Large enough for any message of a dump; the kernel splits dumps into messages below a page.
constexpr std::size_t kReceiveBufferBytes = 64 * 1024;
// The RTMGRP_ values are bit masks, the form nl_groups takes, unlike the RTNLGRP_ group numbers.
constexpr unsigned kSubscribedGroups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

const Logger& log()
{
    static const Logger logger("com.tarnwell.core", "network");
    return logger;
}

// Reads errno as it is on entry, so call it straight after the failed call.
[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// With `groups` 0 the socket gets no events, only answers to its own requests.
int openRouteSocket(unsigned groups)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        throwErrno("netlink socket");
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "netlink bind");
    }
    return fd;
}

// A dump whose data changed while the kernel was sending it; it is read again.
struct DumpInterrupted {};

// Sends one dump request (a link or route dump for every family) and hands each answer message
// to `visit`. Throws std::system_error for a refused request or a failed socket call.
template <typename Body, typename Visit>
void dump(int fd, std::uint16_t type, std::vector<char>& buffer, Visit visit)
{
    static std::atomic<std::uint32_t> sequence{0};
    struct {
        nlmsghdr header;
        Body body;
    } request{};
    // Header plus body: 16 + 16 = 32 bytes for a link request, 16 + 12 = 28 for a route request.
    // The body stays zero, and family 0 (AF_UNSPEC) asks for every family.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel)) < 0) {
        throwErrno("netlink dump request");
    }
    // An answer spans several receives, each with one or more messages, and ends only with
    // NLMSG_DONE.
    for (;;) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("netlink dump");
        }
        auto length = static_cast<unsigned>(received);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            // What is left of a dump given up halfway carries another number and is passed over.
            if (message->nlmsg_seq != request.header.nlmsg_seq) {
                continue;
            }
            // Checked before NLMSG_DONE, as the flag may come on that last message too.
            if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
                throw DumpInterrupted{};
            }
            if (message->nlmsg_type == NLMSG_DONE) {
                return;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                // The kernel sends the error negated: -1 becomes 1, EPERM.
                throw std::system_error(-error->error, std::generic_category(), "netlink dump refused");
            }
            visit(*message);
        }
    }
}

// Interfaces that are up and have their link (running), by index; loopback never counts.
std::map<int, bool> readLinks(int fd, std::vector<char>& buffer)
{
    std::map<int, bool> usable;
    dump<ifinfomsg>(fd, RTM_GETLINK, buffer, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWLINK) {
            return;
        }
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
        const unsigned flags = link->ifi_flags;
        usable[link->ifi_index] = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    });
    return usable;
}

// The interfaces a default route of the main table sends through, skipping next hops that the
// kernel marks dead or without link.
struct DefaultRoute {
    // Empty when every next hop is dead or without link.
    std::vector<int> interfaces;
};

// Returns nullopt for anything but a unicast default route of the main table. A prefix length of 0
// marks a default route; the type check leaves out blackhole and unreachable ones.
std::optional<DefaultRoute> parseDefaultRoute(const nlmsghdr& message)
{
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
    if (message.nlmsg_type != RTM_NEWROUTE || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) {
        return std::nullopt;
    }
    constexpr unsigned unusable = RTNH_F_DEAD | RTNH_F_LINKDOWN;
    // This header field has only 8 bits, so a table such as 1000 does not fit. RTA_TABLE carries
    // the full number and replaces it, which is why the table is checked only after the walk over
    // the attributes.
    std::uint32_t table = route->rtm_table;
    DefaultRoute result;
    int length = static_cast<int>(RTM_PAYLOAD(&message));
    for (const auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE) {
            std::memcpy(&table, RTA_DATA(attribute), sizeof(table));
        } else if (attribute->rta_type == RTA_OIF && !(route->rtm_flags & unusable)) {
            int index = 0;
            std::memcpy(&index, RTA_DATA(attribute), sizeof(index));
            result.interfaces.push_back(index);
        } else if (attribute->rta_type == RTA_MULTIPATH) {
            auto remaining = static_cast<int>(RTA_PAYLOAD(attribute));
            // Each hop has its own length, flags and attributes. Two hops with an IPv4 gateway
            // take 8 + 8 bytes each, so `remaining` goes 32, 16, 0. The length is subtracted
            // before `hop` moves on, since it is read from the current hop, and a length below the
            // header's size ends the walk instead of repeating it forever.
            for (const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
                 remaining >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop);
                 remaining -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
                if (!(hop->rtnh_flags & unusable)) {
                    result.interfaces.push_back(hop->rtnh_ifindex);
                }
            }
        }
    }
    if (table != RT_TABLE_MAIN) {
        return std::nullopt;
    }
    return result;
}

bool readOnline(int fd, std::vector<char>& buffer)
{
    // The link dump is read to its end before the route dump starts: both use the same socket and
    // buffer.
    const auto links = readLinks(fd, buffer);
    bool online = false;
    dump<rtmsg>(fd, RTM_GETROUTE, buffer, [&](const nlmsghdr& message) {
        if (const auto route = parseDefaultRoute(message)) {
            for (const int index : route->interfaces) {
                const auto link = links.find(index);
                // Once true it stays true, but the dump is still read to its end, so no answers
                // stay queued for the next one. An interface missing from `links` counts as
                // unusable.
                online = online || (link != links.end() && link->second);
            }
        }
    });
    return online;
}

} // namespace

NetlinkPathSource::Descriptor::~Descriptor()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

NetlinkPathSource::NetlinkPathSource()
    : events_(openRouteSocket(kSubscribedGroups)),
      queries_(openRouteSocket(0)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Throwing here still closes both sockets, since the members are already built; wake_ holds
    // -1, which its destructor skips.
    if (wake_.get() < 0) {
        throwErrno("eventfd");
    }
}

NetlinkPathSource::~NetlinkPathSource()
{
    // The thread uses the descriptors, so it must be gone before the members close them.
    stop();
}

bool NetlinkPathSource::readState(std::vector<char>& scratch)
{
    for (;;) {
        try {
            // A retry reads the links again too, so links and routes come from the same attempt.
            return readOnline(queries_.get(), scratch);
        } catch (const DumpInterrupted&) {
            // Routes changed during the read: read them again.
        }
    }
}

void NetlinkPathSource::start(Handler handler)
{
    thread_ = std::thread([this, handler = std::move(handler)] { watch(handler); });
}

void NetlinkPathSource::stop()
{
    // Never started or already stopped, as when the destructor follows an explicit stop().
    if (!thread_.joinable()) {
        return;
    }
    // An eventfd takes writes of 8 bytes. Nothing reads the value back, so the descriptor stays
    // readable until the thread sees it.
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof(one)) < 0) {
        log().error("cannot wake the network watcher: %{public}s", std::strerror(errno));
    }
    thread_.join();
}

void NetlinkPathSource::watch(const Handler& handler)
{
    std::vector<char> scratch(kReceiveBufferBytes);
    const auto report = [&] {
        // An exception that left the thread's function would end the process; a failed read costs
        // only this one report.
        try {
            handler(readState(scratch));
        } catch (const std::system_error& error) {
            log().error("cannot read the routing table: %{public}s", error.what());
        }
    };
    // The constructor subscribed before this first read, so a change during it queues an event and
    // leads to another read.
    report();
    for (;;) {
        pollfd waits[] = {{.fd = events_.get(), .events = POLLIN}, {.fd = wake_.get(), .events = POLLIN}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            log().error("network watcher stopped: %{public}s", std::strerror(errno));
            return;
        }
        // Looked at before the events, so a stop wins over another read.
        if (waits[1].revents != 0) {
            return;
        }
        // Drained before the read: an event that arrives during the read stays queued and causes
        // another one. The other way round, it would be thrown away unseen.
        drainEvents(scratch);
        report();
    }
}

void NetlinkPathSource::drainEvents(std::vector<char>& scratch)
{
    for (;;) {
        // MSG_DONTWAIT makes the call fail with EAGAIN once the queue is empty, which ends the
        // loop.
        const ssize_t received = ::recv(events_.get(), scratch.data(), scratch.size(), MSG_DONTWAIT);
        // ENOBUFS: events were lost; the full read that follows covers them.
        if (received < 0 && errno != EINTR && errno != ENOBUFS) {
            return;
        }
    }
}

} // namespace platform
