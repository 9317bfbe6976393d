#include "Platform/Net/TrustCertificates.hpp"

namespace platform {

CURLcode trustCertificates(CURL* easy, const std::optional<std::filesystem::path>& file)
{
    if (file) {
        if (const CURLcode result = curl_easy_setopt(easy, CURLOPT_CAINFO, file->c_str()); result != CURLE_OK) {
            return result;
        }
    } else if (curl_version_info(CURLVERSION_NOW)->cainfo == nullptr) {
        return CURLE_OK;
    }
    return curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
}

} // namespace platform
