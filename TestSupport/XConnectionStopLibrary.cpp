// The library of XConnectionStop.hpp: preloaded, its XOpenDisplay comes before Xlib's, stops the
// process where the environment names its caller, and calls Xlib's.
#include "TestSupport/XConnectionStop.hpp"

#include <dlfcn.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

struct _XDisplay;

extern "C" _XDisplay* XOpenDisplay(const char* name)
{
    static const auto real = reinterpret_cast<_XDisplay* (*)(const char*)>(::dlsym(RTLD_NEXT, "XOpenDisplay"));
    const char* caller = std::getenv(testsupport::XConnectionStop::beforeConnectionFrom);
    Dl_info callerInfo{};
    const bool named = caller != nullptr && ::dladdr(__builtin_return_address(0), &callerInfo) != 0 &&
                       callerInfo.dli_fname != nullptr && std::strstr(callerInfo.dli_fname, caller) != nullptr;
    const bool once = std::getenv(testsupport::XConnectionStop::onceConnected) != nullptr;
    if (named && !once) {
        std::raise(SIGSTOP);
    }
    _XDisplay* const display = real(name);
    if (named && once) {
        std::raise(SIGSTOP);
    }
    return display;
}
