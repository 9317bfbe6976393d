#include "TarnwellCore/Sync/BlockingHttpSession.hpp"

namespace tarnwell {

BlockingHttpSession::BlockingHttpSession(platform::HttpSessionConfiguration configuration)
    : client_(std::make_shared<const platform::HttpClient>(configuration))
{
}

platform::Task<platform::HttpResponse> BlockingHttpSession::send(platform::HttpRequest request) const
{
    // The client is held by the task: a session destroyed while a cancelled transfer ends is fine.
    const auto client = client_;
    auto transfer = client->fetch(std::move(request));
    co_return co_await std::move(transfer);
}

} // namespace tarnwell
