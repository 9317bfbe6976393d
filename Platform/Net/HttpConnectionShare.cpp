/*
 * Builds one libcurl share handle through which transfers on several threads reuse connections,
 * DNS entries and TLS sessions, and guards each kind of data with its own mutex.
 */
#include "Platform/Net/HttpConnectionShare.hpp"

#include <cstddef>
#include <new>

namespace platform {

HttpConnectionShare::HttpConnectionShare() : handle_(curl_share_init())
{
    if (!handle_) {
        throw std::bad_alloc();
    }
    curl_share_setopt(handle_.get(), CURLSHOPT_LOCKFUNC, &HttpConnectionShare::lock);
    curl_share_setopt(handle_.get(), CURLSHOPT_UNLOCKFUNC, &HttpConnectionShare::unlock);
    // The lock callbacks are static, so the object reaches them as user data. It can be neither
    // copied nor moved, which keeps this address right.
    curl_share_setopt(handle_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

void HttpConnectionShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    // The access mode is ignored: readers of one kind exclude each other too.
    static_cast<HttpConnectionShare*>(user)->locks_[static_cast<std::size_t>(data)].lock();
}

void HttpConnectionShare::unlock(CURL*, curl_lock_data data, void* user)
{
    static_cast<HttpConnectionShare*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
}

} // namespace platform
