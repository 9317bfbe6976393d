#pragma once

#include <filesystem>
#include <string>

#include "Platform/Net/Url.hpp"

namespace tarnwell {

// What one model download fetches and where the verified file goes.
struct ModelDownloadConfig {
    platform::Url remoteURL;              // fetched with a plain GET, no authentication
    std::filesystem::path destinationURL; // where the verified file is installed
    std::string expectedSHA256;           // hexadecimal, compared ignoring case
};

} // namespace tarnwell
