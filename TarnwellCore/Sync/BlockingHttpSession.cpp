#include "TarnwellCore/Sync/BlockingHttpSession.hpp"

#include "Platform/Runtime/RunBlocking.hpp"

namespace tarnwell {

BlockingHttpSession::BlockingHttpSession(platform::HttpSessionConfiguration configuration,
                                         platform::Executor& blockingPool)
    : client_(std::make_shared<const platform::HttpClient>(configuration)), blockingPool_(&blockingPool)
{
}

platform::Task<platform::HttpResponse> BlockingHttpSession::send(platform::HttpRequest request) const
{
    // The blocking call owns what it touches, so a cancelled caller can leave it behind at once.
    // A named local: g++ 12 destroys init-captures of a temporary lambda in a co_await twice.
    auto transfer = [client = client_, request = std::move(request)](std::stop_token stop) {
        return client->send(request, std::move(stop));
    };
    co_return co_await platform::runBlocking(*blockingPool_, std::move(transfer));
}

} // namespace tarnwell
