// The library of FullDisk.hpp: preloaded, its fwrite comes before the C library's and writes
// through it until the room the environment gives below its folder is spent.
#include "TestSupport/FullDisk.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using testsupport::FullDisk::errorVariable;
using testsupport::FullDisk::folderVariable;
using testsupport::FullDisk::roomVariable;

// Bytes handed to fwrite below the folder so far, written or refused.
std::atomic<std::uint64_t> used{0};

// Whether `stream` writes to a file below the folder the environment names.
bool isBelowTheFolder(std::FILE* stream)
{
    const char* folder = std::getenv(folderVariable);
    if (folder == nullptr || *folder == '\0') return false;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::fileno(stream));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 && std::string(target, static_cast<std::size_t>(length)).starts_with(std::string(folder) + "/");
}

std::uint64_t numberIn(const char* variable)
{
    const char* text = std::getenv(variable);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

} // namespace

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    using Write = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "fwrite"));
    if (size == 0 || count == 0 || !isBelowTheFolder(stream)) return real(data, size, count, stream);
    const std::uint64_t wanted = static_cast<std::uint64_t>(size) * count;
    const std::uint64_t room = numberIn(roomVariable);
    const std::uint64_t before = used.fetch_add(wanted);
    const std::uint64_t fits = before >= room ? 0 : std::min(wanted, room - before);
    const std::size_t items = static_cast<std::size_t>(fits / size);
    const std::size_t written = items > 0 ? real(data, size, items, stream) : 0;
    if (written < count) errno = static_cast<int>(numberIn(errorVariable));
    return written;
}
