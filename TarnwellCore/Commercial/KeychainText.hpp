#pragma once

#include <optional>
#include <string>

// Keychain data read back as text.
namespace tarnwell::KeychainText {

// The bytes as text when they are well-formed UTF-8, else nothing.
std::optional<std::string> utf8(std::string bytes);

} // namespace tarnwell::KeychainText
