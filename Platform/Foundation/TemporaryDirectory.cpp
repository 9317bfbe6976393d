/*
 * Creates a uniquely named folder and ties its removal to one owning object; an empty path_ marks
 * an object that owns nothing, which is how moves hand the folder over.
 */
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include "Platform/Foundation/Paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

TemporaryDirectory::TemporaryDirectory(std::string_view prefix)
{
    // mkdtemp writes the unique suffix over the six X's in place, so it needs a mutable buffer.
    std::string pattern = (Paths::temporary() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("cannot create temporary directory", pattern,
                                                std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    removeNow();
}

TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept
{
    // Without this test a self-move would delete the folder it is meant to keep.
    if (this != &other) {
        removeNow();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TemporaryDirectory::removeNow() noexcept
{
    if (path_.empty()) {
        return;
    }
    // Errors are dropped because this runs in the destructor and in a noexcept move.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

} // namespace platform
