/*
 * Wires up a client's shared parts; the credentials, pool and usage tracker are only referenced
 * and must outlive it.
 */
#include "TarnwellCore/Sync/CloudConnection.hpp"

namespace tarnwell {

CloudConnection::CloudConnection(const CloudServiceCollaborators& collaborators, const CloudTimeouts& timeouts)
    : keys(collaborators.credentials, collaborators.blockingPool),
      usage(collaborators.usage),
      transport(timeouts.session())
{
}

} // namespace tarnwell
