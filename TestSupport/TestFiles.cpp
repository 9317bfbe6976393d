#include "TestSupport/TestFiles.hpp"

#include <fstream>
#include <iterator>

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

std::vector<std::string> filesHolding(const std::filesystem::path& folder, std::string_view text)
{
    std::vector<std::string> holding;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && readFile(entry.path()).find(text) != std::string::npos) {
            holding.push_back(entry.path().lexically_relative(folder).string());
        }
    }
    return holding;
}

} // namespace testsupport
