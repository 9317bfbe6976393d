#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A failure reported by SQLite or by the mapping between rows and values. The message carries
// SQLite's own text, and the statement when one was running.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int resultCode, const std::string& message, const std::string& sql = {});

    // SQLite's extended result code; SQLITE_ERROR for mapping failures.
    int resultCode() const noexcept { return resultCode_; }
    // The primary result code (the low byte of the extended one), e.g. SQLITE_CORRUPT.
    int primaryResultCode() const noexcept { return resultCode_ & 0xff; }
    // SQLite refused because another connection holds the file or its log for now (SQLITE_BUSY,
    // SQLITE_LOCKED): the same call may succeed later.
    bool isBusy() const noexcept;
    const std::string& sql() const noexcept { return sql_; }
    // SQLite's own text, without the code and the statement.
    const std::string& message() const noexcept { return message_; }

private:
    int resultCode_;
    std::string message_;
    std::string sql_;
};

} // namespace platform
