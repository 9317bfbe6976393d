#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Where the system keeps the certificates that vouch for servers: a bundle file of them all and a
// folder of the same certificates, each named by its subject's hash. Either may be absent.
struct SystemTrustStore {
    std::optional<std::filesystem::path> bundle;
    std::optional<std::filesystem::path> folder;

    // Where libcurl was built to look.
    static SystemTrustStore ofLibcurl();
};

} // namespace platform
