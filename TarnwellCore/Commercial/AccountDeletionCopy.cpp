/*
 * Checks the word typed to confirm an account deletion and supplies the warning shown with it.
 */
#include "TarnwellCore/Commercial/AccountDeletionCopy.hpp"

#include "Platform/Foundation/Text.hpp"

namespace tarnwell::AccountDeletionCopy {

bool isTypedConfirmationValid(std::string_view typed)
{
    // " delete\n" becomes "DELETE" and passes; "delete it" keeps its inner space and fails.
    return platform::Text::uppercased(platform::Text::trimmingWhitespaceAndNewlines(typed)) == typedConfirmationWord;
}

std::string confirmationMessage()
{
    return "This deletes the Kestrane account used by this device and everything stored for it on the server — "
           "dictation history, dictionary, and weekly reports.\n\n"
           "Local dictation history and audio on this device are erased too. This cannot be undone.";
}

} // namespace tarnwell::AccountDeletionCopy
