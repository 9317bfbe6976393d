/*
 * Binds the cloud clients to process-wide shared objects by reference, so copies of the result
 * share them; only the hosts are held by value.
 */
#include "TarnwellCore/Sync/CloudServiceCollaborators.hpp"

#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/KeychainCloudCredentials.hpp"

namespace tarnwell {

CloudServiceCollaborators CloudServiceCollaborators::application()
{
    return {.credentials = KeychainCloudCredentials::shared(),
            .usage = UsageTracker::shared(),
            .hosts = CloudHosts{},
            .blockingPool = platform::ThreadPool::shared()};
}

} // namespace tarnwell
