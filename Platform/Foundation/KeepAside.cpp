#include "Platform/Foundation/KeepAside.hpp"

#include <optional>
#include <string>
#include <system_error>

namespace platform {
namespace {

// Copies kept aside beside one file under one suffix, the first as "<file><suffix>".
constexpr int maximumAsideCopies = 100;

// The first of "<file><suffix>", "<file><suffix>-2", ... that is free; none when all are taken.
std::optional<std::filesystem::path> freeAsideName(const std::filesystem::path& file, std::string_view suffix)
{
    for (int number = 1; number <= maximumAsideCopies; ++number) {
        auto name = file;
        name += std::string(suffix) + (number == 1 ? std::string() : "-" + std::to_string(number));
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, error))) {
            return name;
        }
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path keepAside(const std::filesystem::path& file, std::string_view suffix)
{
    const auto aside = freeAsideName(file, suffix);
    if (!aside) {
        throw std::filesystem::filesystem_error("every name for a copy is taken", file,
                                                std::make_error_code(std::errc::file_exists));
    }
    // link + remove, unlike rename, never replaces a copy that appeared meanwhile.
    std::filesystem::create_hard_link(file, *aside);
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(*aside, ignored);
        throw std::filesystem::filesystem_error("cannot move aside", file, error);
    }
    return *aside;
}

} // namespace platform
