// The library of SilentLookup.hpp: preloaded, its getaddrinfo() comes before the C library's and
// never returns for the host the environment names.
#include "TestSupport/SilentLookup.hpp"

#include <netdb.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable heldChanged;
std::size_t held = 0;

[[noreturn]] void holdForever()
{
    {
        const std::lock_guard lock(mutex);
        ++held;
    }
    heldChanged.notify_all();
    for (;;) {
        ::pause();
    }
}

} // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    const char* silent = std::getenv(testsupport::SilentLookup::hostVariable);
    if (node != nullptr && silent != nullptr && std::strcmp(node, silent) == 0) {
        holdForever();
    }
    return real(node, service, hints, result);
}

bool tarnwellSilentLookupsHeld(std::size_t count, long long limitMs)
{
    std::unique_lock lock(mutex);
    return heldChanged.wait_for(lock, std::chrono::milliseconds(limitMs), [count] { return held >= count; });
}

} // extern "C"
