#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace tarnwell {

// Where an account deletion stopped. what() is the developer text; userFacingMessage() the text
// the account screen shows.
class AccountDeletionError : public std::runtime_error {
public:
    enum class Case {
        serverDeleteFailed,      // nothing local changed; the upload preference was restored
        localDatabaseWipeFailed, // the server account is gone, the history database is not
        localCopiesRemovalFailed, // the history database is empty, a copy of the history is left
        keychainDeleteFailed,    // all gone but the device identity
    };

    static AccountDeletionError serverDeleteFailed(std::exception_ptr underlying);
    static AccountDeletionError localDatabaseWipeFailed(std::exception_ptr underlying);
    static AccountDeletionError localCopiesRemovalFailed(std::exception_ptr underlying);
    static AccountDeletionError keychainDeleteFailed();

    Case kind() const { return kind_; }
    // The error of the failed step; null for keychainDeleteFailed.
    const std::exception_ptr& underlying() const { return underlying_; }
    std::string userFacingMessage() const;

private:
    AccountDeletionError(Case kind, std::string description, std::exception_ptr underlying);

    // The server failure in plain words: the account cannot be deleted from the app (403 naming
    // "operator_account_not_deletable"), a report is being generated (409), or else a connection
    // problem.
    static std::string plainEnglishServerReason(const std::exception_ptr& error);

    Case kind_;
    std::exception_ptr underlying_;
};

} // namespace tarnwell
