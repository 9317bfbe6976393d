#pragma once

#include <curl/curl.h>

#include <filesystem>
#include <optional>

namespace platform {

// Has `easy` trust the certificates in `file`, or else the system's bundle file. A trust store
// read from a file alone is parsed once and kept in the transfer loop's multi handle, for a day,
// for every later connection that names the same file; with the system's folder of hashed
// certificates beside it, libcurl would parse the whole file again for each connection, on the
// transfer thread, and keep a copy per connection. The folder, which holds the same certificates
// as the bundle, is used only where the system names no bundle file. Returns CURLE_OK, or the
// code of the first setting libcurl refused.
CURLcode trustCertificates(CURL* easy, const std::optional<std::filesystem::path>& file);

} // namespace platform
