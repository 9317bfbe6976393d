#pragma once

#include <optional>
#include <string>

#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/CloudCredentials.hpp"

namespace tarnwell {

// Reads provider keys on the blocking pool: a keychain read may wait on the keyring daemon, and
// the cloud calls run on the caller's executor (often the main one), which must not stall. A
// cancelled caller stops waiting at once (platform::CancellationError).
class CloudKeyReader {
public:
    // Both must outlive every read.
    CloudKeyReader(const CloudCredentials& credentials, platform::Executor& blockingPool);

    platform::Task<std::optional<std::string>> developerKey(std::string name, std::string envName) const;
    platform::Task<std::optional<std::string>> ownKey(BYOKProvider provider) const;

private:
    const CloudCredentials* credentials_;
    platform::Executor* blockingPool_;
};

} // namespace tarnwell
