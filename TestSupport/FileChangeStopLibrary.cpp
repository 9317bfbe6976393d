// The library of FileChangeStop.hpp: preloaded, its rename and removal functions come before the C
// library's, call them, and stop the process where the environment says.
#include "TestSupport/FileChangeStop.hpp"

#include <dlfcn.h>
#include <fcntl.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using testsupport::FileChangeStop::afterRenameOnto;
using testsupport::FileChangeStop::beforeRenameOnto;
using testsupport::FileChangeStop::beforeRemoving;

// `path` as the process named it, read from `folder` when relative to a folder descriptor.
std::string pathAt(int folder, const char* path)
{
    if (path[0] == '/' || folder == AT_FDCWD) {
        return path;
    }
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length < 0 ? std::string(path) : std::string(target, static_cast<std::size_t>(length)) + "/" + path;
}

void stopAt(const char* point, const std::string& path)
{
    const char* text = std::getenv(point);
    if (text != nullptr && *text != '\0' && path.ends_with(text)) {
        std::raise(SIGSTOP);
    }
}

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) noexcept
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    stopAt(beforeRenameOnto, pathAt(AT_FDCWD, to));
    const int result = real(from, to);
    if (result == 0) {
        stopAt(afterRenameOnto, pathAt(AT_FDCWD, to));
    }
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    stopAt(beforeRenameOnto, pathAt(toFolder, to));
    const int result = real(fromFolder, from, toFolder, to);
    if (result == 0) {
        stopAt(afterRenameOnto, pathAt(toFolder, to));
    }
    return result;
}

int remove(const char* path) noexcept
{
    static const auto real = next<int (*)(const char*)>("remove");
    stopAt(beforeRemoving, pathAt(AT_FDCWD, path));
    return real(path);
}

int unlink(const char* path) noexcept
{
    static const auto real = next<int (*)(const char*)>("unlink");
    stopAt(beforeRemoving, pathAt(AT_FDCWD, path));
    return real(path);
}

int rmdir(const char* path) noexcept
{
    static const auto real = next<int (*)(const char*)>("rmdir");
    stopAt(beforeRemoving, pathAt(AT_FDCWD, path));
    return real(path);
}

int unlinkat(int folder, const char* path, int flags) noexcept
{
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    stopAt(beforeRemoving, pathAt(folder, path));
    return real(folder, path, flags);
}

} // extern "C"
