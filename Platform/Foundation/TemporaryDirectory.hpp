#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// A fresh, private folder that is removed with everything in it when the object goes away.
class TemporaryDirectory {
public:
    // Created under Paths::temporary(); throws std::filesystem::filesystem_error on failure.
    explicit TemporaryDirectory(std::string_view prefix = "tarnwell");
    ~TemporaryDirectory();

    TemporaryDirectory(TemporaryDirectory&& other) noexcept;
    TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A path inside the folder (not created).
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    void removeNow() noexcept;

    std::filesystem::path path_;
};

} // namespace platform
