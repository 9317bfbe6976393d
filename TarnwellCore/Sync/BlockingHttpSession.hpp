#pragma once

#include <memory>

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"

namespace tarnwell {

// One HTTP session whose transfers block a thread of the blocking pool, so that the calling
// executor (often the main one) never stalls. A cancelled caller stops waiting at once
// (platform::CancellationError) and the transfer is abandoned with what it owns.
class BlockingHttpSession {
public:
    // `blockingPool` must outlive every call.
    BlockingHttpSession(platform::HttpSessionConfiguration configuration, platform::Executor& blockingPool);

    // The response whatever its status. Throws platform::HttpError when no response arrived.
    platform::Task<platform::HttpResponse> send(platform::HttpRequest request) const;

    const platform::HttpSessionConfiguration& configuration() const { return client_->configuration(); }

private:
    std::shared_ptr<const platform::HttpClient> client_;
    platform::Executor* blockingPool_;
};

} // namespace tarnwell
