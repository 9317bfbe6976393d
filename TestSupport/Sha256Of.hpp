#pragma once

#include <string>

namespace testsupport {

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits, worked out through
// platform::Sha256 on a scratch file (the digest the code under test compares against).
// Throws std::system_error when the scratch file cannot be written back.
std::string sha256Of(const std::string& bytes);

} // namespace testsupport
