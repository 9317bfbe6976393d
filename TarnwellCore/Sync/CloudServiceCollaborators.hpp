#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "TarnwellCore/Sync/CloudCredentials.hpp"
#include "TarnwellCore/Sync/CloudHosts.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"

namespace tarnwell {

// What every cloud client is made over. The references must outlive the client's calls.
struct CloudServiceCollaborators {
    const CloudCredentials& credentials;
    UsageTracker& usage;
    CloudHosts hosts;
    platform::Executor& blockingPool; // runs the key reads

    // The application's: keychain keys, the process usage tracker, the public hosts, the shared
    // blocking pool.
    static CloudServiceCollaborators application();
};

} // namespace tarnwell
