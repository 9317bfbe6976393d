#pragma once

// A host lookup that never answers, as with a DNS server gone silent: the library
// `silentLookupLibrary`, preloaded into a program, holds every getaddrinfo() of the host the
// environment names for good, whichever thread and whichever code made the call; other names
// resolve as usual.

#include "TestSupport/Preload.hpp"

#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::SilentLookup {

// The environment entry naming the host whose lookups never answer.
inline constexpr const char* hostVariable = "TARNWELL_SILENT_LOOKUP_HOST";

// Built beside the test programs that preload it.
inline constexpr std::string_view silentLookupLibrary = "libtarnwell_silent_lookup.so";

// What the library exports: blocks until `count` lookups are held or `limitMs` has passed;
// whether they are held.
inline constexpr const char* heldSymbol = "tarnwellSilentLookupsHeld";
using HeldFunction = bool (*)(std::size_t count, long long limitMs);

// The entries that make a program's lookups of `host` never answer.
inline std::vector<std::string> environment(const std::string& host)
{
    return {Preload::environmentEntry(silentLookupLibrary), std::string(hostVariable) + "=" + host};
}

// Whether this process runs with the library preloaded.
inline bool isPreloaded()
{
    return ::dlsym(RTLD_DEFAULT, heldSymbol) != nullptr;
}

// Whether `count` lookups are held, waiting at most `limit`; false without the library.
inline bool lookupsHeld(std::size_t count, std::chrono::milliseconds limit)
{
    const auto held = reinterpret_cast<HeldFunction>(::dlsym(RTLD_DEFAULT, heldSymbol));
    return held != nullptr && held(count, limit.count());
}

} // namespace testsupport::SilentLookup
