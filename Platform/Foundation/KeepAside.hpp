#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The suffix of a file kept aside because it could not be read.
inline constexpr std::string_view unreadableSuffix = ".corrupt";

// Moves a file aside, byte for byte, to the first free of "<file><suffix>", "<file><suffix>-2",
// ... beside it, never replacing a copy kept earlier. Returns where it went; throws
// std::filesystem::filesystem_error when every name is taken or the move fails (the file is then
// where it was).
std::filesystem::path keepAside(const std::filesystem::path& file, std::string_view suffix = unreadableSuffix);

} // namespace platform
