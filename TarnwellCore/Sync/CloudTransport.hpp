#pragma once

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/BlockingHttpSession.hpp"

namespace tarnwell {

// One HTTP session of a cloud client. Transfers hold no thread while they wait; a cancelled
// caller ends its transfer at once (platform::CancellationError) and the connection is closed.
// The session's resource time-out is also kept on the calling task's clock, so a provider that
// never answers ends with platform::HttpError timedOut when that clock passes it.
class CloudTransport {
public:
    explicit CloudTransport(platform::HttpSessionConfiguration configuration);

    // The response whatever its status. Throws platform::HttpError when no response arrived, and
    // dataLengthExceedsMaximum as soon as the body passes WireJson::maximumBodyBytes.
    platform::Task<platform::HttpResponse> send(platform::HttpRequest request) const;

    // The calling task's clock (the system clock outside a task): latencies and event times.
    static platform::Clock& taskClock();

private:
    BlockingHttpSession session_;
};

} // namespace tarnwell
