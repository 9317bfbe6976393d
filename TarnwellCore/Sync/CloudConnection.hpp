#pragma once

#include "TarnwellCore/Sync/CloudKeyReader.hpp"
#include "TarnwellCore/Sync/CloudServiceCollaborators.hpp"
#include "TarnwellCore/Sync/CloudTimeouts.hpp"
#include "TarnwellCore/Sync/CloudTransport.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"

namespace tarnwell {

// What every cloud client holds: its provider keys, read on the blocking pool; the usage tracker
// its successful calls are recorded with; and its one HTTP session under its time limits.
struct CloudConnection {
    CloudConnection(const CloudServiceCollaborators& collaborators, const CloudTimeouts& timeouts);

    CloudKeyReader keys;
    UsageTracker& usage;
    CloudTransport transport;
};

} // namespace tarnwell
