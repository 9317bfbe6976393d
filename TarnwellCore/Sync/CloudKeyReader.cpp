/*
 * Moves each key read onto the blocking pool and hands the result back through the awaited task.
 */
#include "TarnwellCore/Sync/CloudKeyReader.hpp"

#include "Platform/Runtime/RunBlocking.hpp"

namespace tarnwell {

CloudKeyReader::CloudKeyReader(const CloudCredentials& credentials, platform::Executor& blockingPool)
    : credentials_(&credentials), blockingPool_(&blockingPool)
{
}

// The names are taken by value and moved into the lambda, so the read owns its text. It captures
// the credentials pointer instead of `this`, so a read still running after its caller was
// cancelled does not need the reader.
platform::Task<std::optional<std::string>> CloudKeyReader::developerKey(std::string name, std::string envName) const
{
    // A named local: g++ 12 destroys init-captures of a temporary lambda in a co_await twice.
    auto read = [credentials = credentials_, name = std::move(name), envName = std::move(envName)] {
        return credentials->developerKey(name, envName);
    };
    co_return co_await platform::runBlocking(*blockingPool_, std::move(read));
}

platform::Task<std::optional<std::string>> CloudKeyReader::ownKey(BYOKProvider provider) const
{
    auto read = [credentials = credentials_, provider] { return credentials->ownKey(provider); };
    co_return co_await platform::runBlocking(*blockingPool_, std::move(read));
}

} // namespace tarnwell
