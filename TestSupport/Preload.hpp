#pragma once

// A library of the build preloaded into a program a test starts. Under a sanitizer its runtime,
// as this test program loaded it, must come first in the list, or the program refuses to run.

#include <link.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport::Preload {

// The sanitizer runtime this test program has loaded, if any.
inline std::optional<std::string> sanitizerRuntime()
{
    std::optional<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("/libasan.so") != std::string_view::npos ||
                name.find("/libtsan.so") != std::string_view::npos) {
                *static_cast<std::optional<std::string>*>(data) = std::string(name);
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// The environment entry that preloads `library`, built beside this test program.
inline std::string environmentEntry(std::string_view library)
{
    const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / library;
    const auto runtime = sanitizerRuntime();
    return "LD_PRELOAD=" + (runtime ? *runtime + " " : std::string()) + path.string();
}

} // namespace testsupport::Preload
