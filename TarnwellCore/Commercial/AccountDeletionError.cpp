/*
 * Builds the errors that end an account deletion and words them for the user. Each factory fixes
 * the case and the what() text, and those with an underlying error add its description and keep
 * the pointer. Only a server failure gets a separate user text, worked out from the kept error
 * when userFacingMessage is called; the other cases show what() as it is.
 */
#include "TarnwellCore/Commercial/AccountDeletionError.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellCore/Sync/APIError.hpp"

namespace tarnwell {
namespace {

constexpr std::string_view kSupportAddress = "support@kestrane.app";
// Searched for as a substring of the response body, so the body need not be parsed.
constexpr std::string_view kNotDeletableMarker = "operator_account_not_deletable";
constexpr int kForbidden = 403;
constexpr int kConflict = 409;

} // namespace

AccountDeletionError::AccountDeletionError(Case kind, std::string description, std::exception_ptr underlying)
    : std::runtime_error(std::move(description)), kind_(kind), underlying_(std::move(underlying))
{
}

AccountDeletionError AccountDeletionError::serverDeleteFailed(std::exception_ptr underlying)
{
    // `underlying` is copied, not moved, into the last argument: the order in which arguments are
    // evaluated is not fixed, and a move could empty it before describe reads it.
    return AccountDeletionError(Case::serverDeleteFailed,
                                "Could not delete your account on the server. Nothing was deleted on this device. " +
                                    platform::describe(underlying),
                                underlying);
}

AccountDeletionError AccountDeletionError::localDatabaseWipeFailed(std::exception_ptr underlying)
{
    return AccountDeletionError(
        Case::localDatabaseWipeFailed,
        "Your server account was deleted, but clearing the local database failed: " + platform::describe(underlying) +
            ". Audio and settings on this device were not cleared. Please retry.",
        underlying);
}

AccountDeletionError AccountDeletionError::localCopiesRemovalFailed(std::exception_ptr underlying)
{
    return AccountDeletionError(Case::localCopiesRemovalFailed,
                                "Your server account and local history were deleted, but a copy of the history on this "
                                "device could not be removed: " +
                                    platform::describe(underlying) + ". Please retry.",
                                underlying);
}

AccountDeletionError AccountDeletionError::keychainDeleteFailed()
{
    return AccountDeletionError(Case::keychainDeleteFailed,
                                "Your account and local data were deleted, but the device identity could not be "
                                "removed from the Keychain. Reinstall the app to finish clearing it.",
                                nullptr);
}

std::string AccountDeletionError::userFacingMessage() const
{
    // Uses the stored error, not what(), so the technical description stays out of this text.
    if (kind_ == Case::serverDeleteFailed) {
        return plainEnglishServerReason(underlying_) + " Nothing was deleted on this device.";
    }
    return what();
}

std::string AccountDeletionError::plainEnglishServerReason(const std::exception_ptr& error)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be
        // null, which holds for the coordinator's errors, as they come from current_exception
        // inside a handler.
        std::rethrow_exception(error);
    } catch (const APIError& apiError) {
        if (apiError.kind() == APIError::Case::httpError) {
            // Both the status and the marker must match. A 403 without the marker, like a 500,
            // matches neither branch and reaches the connection text at the end.
            if (apiError.statusCode() == kForbidden && apiError.body().find(kNotDeletableMarker) != std::string::npos) {
                return "This account can't be deleted from the app. Contact " + std::string(kSupportAddress) + ".";
            }
            if (apiError.statusCode() == kConflict) {
                return "A weekly report is being generated. Try again in a few minutes.";
            }
        }
    } catch (...) {
        // Anything that is not the client's own refusal reads as a connection problem.
    }
    return "Couldn't reach the server. Check your connection and try again.";
}

} // namespace tarnwell
