#pragma once

#include <filesystem>

namespace platform {

// Moves a file that cannot be read aside, byte for byte, to the first free of "<file>.corrupt",
// "<file>.corrupt-2", ... beside it, never replacing a copy kept earlier. Returns where it went;
// throws std::filesystem::filesystem_error when every name is taken or the move fails (the file
// is then where it was).
std::filesystem::path keepAside(const std::filesystem::path& file);

} // namespace platform
