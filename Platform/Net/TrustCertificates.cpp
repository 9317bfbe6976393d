#include "Platform/Net/TrustCertificates.hpp"

#include <unistd.h>

namespace platform {
namespace {

// The file or folder setting `option` to `path`, or to none.
CURLcode setPath(CURL* easy, CURLoption option, const std::optional<std::filesystem::path>& path)
{
    return curl_easy_setopt(easy, option, path ? path->c_str() : static_cast<const char*>(nullptr));
}

} // namespace

CURLcode trustCertificates(CURL* easy, const std::optional<std::filesystem::path>& file, const SystemTrustStore& system)
{
    const bool bundleReadable = system.bundle && ::access(system.bundle->c_str(), R_OK) == 0;
    // The one file trusted alone: the one configured, else the system's bundle when it can be read.
    const std::optional<std::filesystem::path> alone = file ? file : bundleReadable ? system.bundle : std::nullopt;
    if (const CURLcode result = setPath(easy, CURLOPT_CAINFO, alone); result != CURLE_OK) {
        return result;
    }
    return setPath(easy, CURLOPT_CAPATH, alone ? std::nullopt : system.folder);
}

} // namespace platform
