#pragma once

#include <string>
#include <string_view>

// The texts of the account deletion confirmation.
namespace tarnwell::AccountDeletionCopy {

inline constexpr std::string_view typedConfirmationWord = "DELETE";

// True when the typed text, without white space and line breaks at both ends and uppercased, is
// the confirmation word.
bool isTypedConfirmationValid(std::string_view typed);
// The two paragraphs of the confirmation, joined by a blank line.
std::string confirmationMessage();

} // namespace tarnwell::AccountDeletionCopy
