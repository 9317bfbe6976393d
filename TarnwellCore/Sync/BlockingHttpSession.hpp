#pragma once

#include <memory>

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Runtime/Task.hpp"

namespace tarnwell {

// One HTTP session awaited by tasks: its transfers run on the process's transfer loop and hold no
// thread while they wait, so the calling executor (often the main one) never stalls and a slow
// server never holds the blocking pool. A cancelled caller stops waiting at once
// (platform::CancellationError) and its transfer ends soon after.
class BlockingHttpSession {
public:
    explicit BlockingHttpSession(platform::HttpSessionConfiguration configuration);

    // The response whatever its status. Throws platform::HttpError when no response arrived.
    platform::Task<platform::HttpResponse> send(platform::HttpRequest request) const;

    const platform::HttpSessionConfiguration& configuration() const { return client_->configuration(); }

private:
    std::shared_ptr<const platform::HttpClient> client_;
};

} // namespace tarnwell
