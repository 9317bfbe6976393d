#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace bracken::FileUtilities {

// The text of a file: for a ".pdf" file (any case) the texts of its pages that have text, in
// page order, joined by line feeds; otherwise the file as UTF-8, or as ISO Latin-1 when it is not
// valid UTF-8. Nothing for an unreadable file or document, or an empty text.
std::optional<std::string> readTextContent(const std::filesystem::path& url);

} // namespace bracken::FileUtilities
