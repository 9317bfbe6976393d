// The library of FileChangeStop.hpp: preloaded, its rename, removal, write and cut functions come
// before the C library's, call them, and stop or kill the process where the environment says.
#include "TestSupport/FileChangeStop.hpp"

#include <dlfcn.h>
#include <fcntl.h>

#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using testsupport::FileChangeStop::afterRenameOnto;
using testsupport::FileChangeStop::beforeRenameOnto;
using testsupport::FileChangeStop::beforeRemoving;
using testsupport::FileChangeStop::killBeforeChange;

// The file a descriptor is open on; empty when it cannot be told.
std::string pathOf(int descriptor)
{
    // Room enough for any int: 14 characters of folder, at most 11 of number and the terminator
    // make 26.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    // readlink() writes no terminator, so the string is built from the length it returns.
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// `path` as the process named it, read from `folder` when relative to a folder descriptor.
std::string pathAt(int folder, const char* path)
{
    // An absolute path ignores the folder, and one relative to the working directory stays as
    // given. With a folder open on "/data", "a.bin" becomes "/data/a.bin".
    if (path[0] == '/' || folder == AT_FDCWD) {
        return path;
    }
    const std::string base = pathOf(folder);
    return base.empty() ? std::string(path) : base + "/" + path;
}

// An unset or empty entry stops nothing; without the check for empty, every path would match.
// SIGSTOP halts all threads of the process, and after a SIGCONT the change goes on from here.
void stopAt(const char* point, const std::string& path)
{
    const char* text = std::getenv(point);
    if (text != nullptr && *text != '\0' && path.ends_with(text)) {
        std::raise(SIGSTOP);
    }
}

// Counts a change of `path` against killBeforeChange ("<n>:<text>"), from when it took its value.
void countChange(const std::string& path)
{
    // One count for the whole process, shared by its threads under the mutex.
    static std::mutex mutex;
    static std::string counting;
    static long changes = 0;
    const char* value = std::getenv(killBeforeChange);
    if (value == nullptr) {
        return;
    }
    const std::lock_guard lock(mutex);
    // A new value of the entry starts the count afresh, so changes made under the old one do not
    // matter.
    if (counting != value) {
        counting = value;
        changes = 0;
    }
    const auto colon = counting.find(':');
    // The text may stand anywhere in the path, unlike in stopAt(), and only matching paths reach
    // the increment. With "3:models/", the first two changes below "models/" go through and the
    // third kills the process before it is made. std::atol reads the digits up to the colon.
    if (colon != std::string::npos && path.find(counting.substr(colon + 1)) != std::string::npos &&
        ++changes == std::atol(counting.c_str())) {
        // SIGKILL cannot be caught, so no handler, destructor or flush of buffered output runs,
        // just as in a crash.
        std::raise(SIGKILL);
    }
}

// The path of a descriptor is looked up only while changes are counted.
void countChangeOf(int descriptor)
{
    // Spares each write a readlink() when nothing is counted.
    if (std::getenv(killBeforeChange) != nullptr) {
        countChange(pathOf(descriptor));
    }
}

// RTLD_NEXT finds the definition that comes after this library in the search order; a plain call
// by name would come back to the wrapper. Each wrapper keeps the result in a static, so it is
// looked up once.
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
    // The target is what counts, not the source. Counting and the first stop come before the real
    // call, so the disk still holds the old state there.
    countChange(pathAt(AT_FDCWD, to));
    stopAt(beforeRenameOnto, pathAt(AT_FDCWD, to));
    const int result = real(from, to);
    // A rename that failed changed nothing, so only one that succeeded stops the process
    // afterwards.
    if (result == 0) {
        stopAt(afterRenameOnto, pathAt(AT_FDCWD, to));
    }
    return result;
}

// Works as rename() does, but the target's path is completed from its own folder descriptor, so
// that the text can match folders the caller did not spell out.
int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    countChange(pathAt(toFolder, to));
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
    countChange(pathAt(AT_FDCWD, path));
    stopAt(beforeRemoving, pathAt(AT_FDCWD, path));
    return real(path);
}

int unlink(const char* path) noexcept
{
    static const auto real = next<int (*)(const char*)>("unlink");
    countChange(pathAt(AT_FDCWD, path));
    stopAt(beforeRemoving, pathAt(AT_FDCWD, path));
    return real(path);
}

int rmdir(const char* path) noexcept
{
    static const auto real = next<int (*)(const char*)>("rmdir");
    countChange(pathAt(AT_FDCWD, path));
    stopAt(beforeRemoving, pathAt(AT_FDCWD, path));
    return real(path);
}

// The flags go through unread, so removing a folder with AT_REMOVEDIR counts and stops like
// removing a file.
int unlinkat(int folder, const char* path, int flags) noexcept
{
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    countChange(pathAt(folder, path));
    stopAt(beforeRemoving, pathAt(folder, path));
    return real(folder, path, flags);
}

// Each call is one change, whatever its size: a file written in four calls gives four points to be
// killed at. It is counted before the real call, so a write that then fails has counted too.
ssize_t write(int descriptor, const void* bytes, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    countChangeOf(descriptor);
    return real(descriptor, bytes, count);
}

ssize_t pwrite(int descriptor, const void* bytes, size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    countChangeOf(descriptor);
    return real(descriptor, bytes, count, offset);
}

// Programs built for 64-bit file offsets may call the names ending in 64, which are symbols of
// their own and need their own wrappers to be counted.
ssize_t pwrite64(int descriptor, const void* bytes, size_t count, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    countChangeOf(descriptor);
    return real(descriptor, bytes, count, offset);
}

// A cut is counted like a write, so a kill can fall between emptying a file and filling it again.
int ftruncate(int descriptor, off_t length) noexcept
{
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    countChangeOf(descriptor);
    return real(descriptor, length);
}

int ftruncate64(int descriptor, off64_t length) noexcept
{
    static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
    countChangeOf(descriptor);
    return real(descriptor, length);
}

} // extern "C"
