/*
 * Sends one request through the session, running the transfer under the session's resource limit
 * and turning an expired limit into the HTTP error that callers handle.
 */
#include "TarnwellCore/Sync/CloudTransport.hpp"

#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/WithTimeout.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

CloudTransport::CloudTransport(platform::HttpSessionConfiguration configuration) : session_(configuration) {}

platform::Task<platform::HttpResponse> CloudTransport::send(platform::HttpRequest request) const
{
    // Overwrites a limit set by the caller, so the body cap holds for each request.
    request.maximumBodySize = WireJson::maximumBodyBytes;
    const auto limit = session_.configuration().resourceTimeout;
    try {
        co_return co_await platform::withTimeout(limit, session_.send(std::move(request)));
    } catch (const platform::TimeoutError&) {
        // Only the time-out is translated; other exceptions, cancellation included, pass through
        // unchanged.
        throw platform::HttpError(platform::HttpError::Code::timedOut,
                                  "transfer exceeded " + std::to_string(limit.count()) + " ms");
    }
}

platform::Clock& CloudTransport::taskClock()
{
    // Either the context or its clock may be null; both cases fall back to the system clock.
    const platform::TaskContext* context = platform::currentTaskContext();
    return context != nullptr && context->clock != nullptr ? *context->clock : platform::SystemClock::shared();
}

} // namespace tarnwell
