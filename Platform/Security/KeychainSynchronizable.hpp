#pragma once

namespace platform {

// Which items a query matches by their synchronised flag.
enum class KeychainSynchronizable {
    no,  // only items kept on this device (also what a query that says nothing matches)
    yes, // only synchronised items
    any, // both
};

} // namespace platform
