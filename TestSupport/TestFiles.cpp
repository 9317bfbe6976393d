#include "TestSupport/TestFiles.hpp"

#include <fstream>
#include <iterator>
#include <optional>

namespace testsupport {

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    std::ofstream(file, std::ios::binary) << bytes;
}

namespace {

// One walk below `folder`; empty when an entry went during it. Throws std::filesystem::filesystem_error
// when `folder` itself cannot be read.
std::optional<std::vector<std::string>> walkFilesHolding(const std::filesystem::path& folder, std::string_view text)
{
    std::vector<std::string> holding;
    std::filesystem::recursive_directory_iterator entry(folder);
    std::error_code gone;
    for (const std::filesystem::recursive_directory_iterator end; !gone && entry != end; entry.increment(gone)) {
        const bool regular = entry->is_regular_file(gone);
        if (!gone && regular && readFile(entry->path()).find(text) != std::string::npos) {
            holding.push_back(entry->path().lexically_relative(folder).string());
        }
    }
    if (gone) {
        return std::nullopt;
    }
    return holding;
}

} // namespace

std::vector<std::string> filesHolding(const std::filesystem::path& folder, std::string_view text)
{
    // A running application makes and removes its journal meanwhile: a walk that met an entry going
    // is walked again, so what is answered comes from one whole walk.
    for (;;) {
        if (auto holding = walkFilesHolding(folder, text)) {
            return *holding;
        }
    }
}

} // namespace testsupport
