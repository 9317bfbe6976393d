#include "TarnwellCore/Sync/CloudTransport.hpp"

#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/WithTimeout.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

CloudTransport::CloudTransport(platform::HttpSessionConfiguration configuration, platform::Executor& blockingPool)
    : session_(std::make_shared<const platform::HttpClient>(configuration)), blockingPool_(&blockingPool)
{
}

platform::Task<platform::HttpResponse> CloudTransport::send(platform::HttpRequest request) const
{
    request.maximumBodySize = WireJson::maximumBodyBytes;
    const auto limit = session_->configuration().resourceTimeout;
    // The blocking call owns what it touches, so a cancelled caller can leave it behind at once.
    // A named local: g++ 12 destroys init-captures of a temporary lambda in a co_await twice.
    auto transfer = [session = session_, request = std::move(request)](std::stop_token stop) {
        return session->send(request, std::move(stop));
    };
    try {
        co_return co_await platform::withTimeout(limit, platform::runBlocking(*blockingPool_, std::move(transfer)));
    } catch (const platform::TimeoutError&) {
        throw platform::HttpError(platform::HttpError::Code::timedOut,
                                  "transfer exceeded " + std::to_string(limit.count()) + " ms");
    }
}

platform::Clock& CloudTransport::taskClock()
{
    const platform::TaskContext* context = platform::currentTaskContext();
    return context != nullptr && context->clock != nullptr ? *context->clock : platform::SystemClock::shared();
}

} // namespace tarnwell
