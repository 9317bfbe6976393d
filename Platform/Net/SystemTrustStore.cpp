/*
 * Takes the certificate paths built into libcurl from curl_version_info(), with nullopt where
 * libcurl has none.
 */
#include "Platform/Net/SystemTrustStore.hpp"

#include <curl/curl.h>

namespace platform {
namespace {

std::optional<std::filesystem::path> pathOrNone(const char* path)
{
    // A path cannot be built from a null pointer.
    if (path == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(path);
}

} // namespace

SystemTrustStore SystemTrustStore::ofLibcurl()
{
    const curl_version_info_data* built = curl_version_info(CURLVERSION_NOW);
    return SystemTrustStore{.bundle = pathOrNone(built->cainfo), .folder = pathOrNone(built->capath)};
}

} // namespace platform
