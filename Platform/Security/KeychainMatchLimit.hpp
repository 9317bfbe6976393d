#pragma once

namespace platform {

// How many matching items a copy returns.
enum class KeychainMatchLimit {
    one, // the first match, in the order the items were added
    all,
};

} // namespace platform
