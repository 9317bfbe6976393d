#pragma once

#include <cstdint>

namespace tarnwell {

// What the server-side account deletion did; not on the wire.
struct AccountDeletionResult {
    std::int64_t deletedRowCount = 0; // 0 when the account was already gone or the answer was unreadable
    bool alreadyDeleted = false;      // the server answered 404

    friend bool operator==(const AccountDeletionResult&, const AccountDeletionResult&) = default;
};

} // namespace tarnwell
