#pragma once

#include "Platform/Net/SystemTrustStore.hpp"

#include <curl/curl.h>

#include <filesystem>
#include <optional>

namespace platform {

// Has `easy` trust the certificates in `file`, or else those of the `system` store. A trust store
// read from a file alone is parsed once and kept in the transfer loop's multi handle, for a day,
// for every later connection that names the same file; with a folder of hashed certificates
// beside it, libcurl would parse the whole file again for each connection, on the transfer
// thread, and keep a copy per connection. So the system's folder, which holds the same
// certificates as its bundle, is dropped when the bundle can be read, and used alone (read for
// each connection) when it cannot. Returns CURLE_OK, or the code of the first setting libcurl
// refused.
CURLcode trustCertificates(CURL* easy, const std::optional<std::filesystem::path>& file,
                           const SystemTrustStore& system);

} // namespace platform
