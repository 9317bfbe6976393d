#pragma once

#include <thread>
#include <vector>

#include "Platform/Net/NetworkPathSource.hpp"

namespace platform {

// The kernel's view of the network through rtnetlink: the path is usable when the main routing
// table holds a default route (IPv4 or IPv6) through an interface that is up and has its link.
// A thread of its own waits on a socket subscribed to link and route changes (no polling) and
// re-reads every link and route after each burst of events: when a link goes down the kernel
// drops or disables its routes without announcing each one, so only a full read sees it.
//
// The source watches the network namespace of the thread that constructs it.
class NetlinkPathSource final : public NetworkPathSource {
public:
    // Opens the subscription. Throws std::system_error when netlink is not available.
    NetlinkPathSource();
    ~NetlinkPathSource() override;
    NetlinkPathSource(const NetlinkPathSource&) = delete;
    NetlinkPathSource& operator=(const NetlinkPathSource&) = delete;

    // The handler runs on the source's thread. A read that fails is logged and reports nothing.
    void start(Handler handler) override;
    void stop() override;

    // Owns one file descriptor.
    class Descriptor {
    public:
        explicit Descriptor(int fd) : fd_(fd) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const { return fd_; }

    private:
        int fd_;
    };

private:
    void watch(const Handler& handler);
    // Reads and discards every event queued on the subscription into `scratch`.
    void drainEvents(std::vector<char>& scratch);
    // Whether a usable default route exists now; throws std::system_error when the kernel cannot
    // be asked.
    bool readState(std::vector<char>& scratch);

    Descriptor events_;  // netlink socket subscribed to link and route changes
    Descriptor queries_; // netlink socket for the dumps of links and routes
    Descriptor wake_;    // eventfd that stop() signals
    std::thread thread_;
};

} // namespace platform
