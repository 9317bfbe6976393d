#pragma once

// The root window's AT_SPI_BUS, where the desktop's accessibility bus launcher names its bus at a
// login and where toolkits and screen readers look for it before they ask the launcher.

#include "Platform/AppKit/X11Connection.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"

#include <X11/Xatom.h>

#include <memory>
#include <optional>
#include <string>

namespace desktop_test {

// Names `address` there, as the launcher does.
inline void nameRootWindowBus(const DesktopSession& desktop, const std::string& address)
{
    platform::X11Connection connection(desktop.display());
    XChangeProperty(connection.display(), connection.root(), connection.atom("AT_SPI_BUS"), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(address.data()),
                    static_cast<int>(address.size()));
    XSync(connection.display(), False);
}

// The bus named there; none when it names none.
inline std::optional<std::string> rootWindowBus(const DesktopSession& desktop)
{
    // As much as any bus address takes, in 32-bit units.
    constexpr long propertyLength = 1024;
    platform::X11Connection connection(desktop.display());
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(connection.display(), connection.root(), connection.atom("AT_SPI_BUS"), 0, propertyLength, False,
                       XA_STRING, &type, &format, &items, &remaining, &data);
    const std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, &XFree);
    if (data == nullptr || items == 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(data), items);
}

} // namespace desktop_test
