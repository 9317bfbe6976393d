#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

namespace platform {

// What the transfers of one HttpClient share: the connection cache, DNS cache and TLS sessions.
// Each transfer holds it, so it outlives a client whose cancelled transfers are still ending.
class HttpConnectionShare {
public:
    HttpConnectionShare();
    HttpConnectionShare(const HttpConnectionShare&) = delete;
    HttpConnectionShare& operator=(const HttpConnectionShare&) = delete;

    CURLSH* handle() const { return handle_.get(); }

private:
    struct Deleter {
        void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
    };

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
    static void unlock(CURL*, curl_lock_data data, void* user);

    std::unique_ptr<CURLSH, Deleter> handle_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

} // namespace platform
