#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Whole files as bytes, for tests that set up or inspect what the code under test reads and writes.
namespace testsupport {

// Every byte of `file`; empty when it does not exist or cannot be read.
std::string readFile(const std::filesystem::path& file);

// Replaces `file` with exactly `bytes`, creating its parent folders first. Throws
// std::filesystem::filesystem_error when a parent folder cannot be made; a file that cannot be
// opened is left unwritten.
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// The regular files at any depth below `folder` whose bytes hold `text`, by their path relative to
// it, in the order they were found.
std::vector<std::string> filesHolding(const std::filesystem::path& folder, std::string_view text);

} // namespace testsupport
