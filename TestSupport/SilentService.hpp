#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// A service on 127.0.0.1 that takes every connection and never answers: each request to it waits
// until its client gives up, as against a server that hangs. It needs no thread, however many
// requests wait.
class SilentService {
public:
    SilentService();
    ~SilentService();
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    // "<scheme>://127.0.0.1:<port>" followed by `path`, which starts with "/".
    std::string url(const std::string& path, const std::string& scheme = "http") const;

    // Takes the connections that arrive until `count` are held, waiting at most `limit` for each;
    // false when one did not come.
    bool holdConnections(std::size_t count, std::chrono::milliseconds limit);
    // Whether every held connection has sent something (a request, a TLS client's greeting),
    // waiting at most `limit` in all.
    bool allSentSomething(std::chrono::milliseconds limit) const;
    // Whether every held connection was closed by its client, waiting at most `limit` in all.
    bool allClosedByClients(std::chrono::milliseconds limit);

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

} // namespace testsupport
