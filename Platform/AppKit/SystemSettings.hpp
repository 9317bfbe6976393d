#pragma once

#include <string_view>

namespace platform {

// The desktop's settings, opened at a page named by a settings link.
class SystemSettings {
public:
    virtual ~SystemSettings() = default;

    // Opens the page the link names; false (after saying why in the log) when the desktop has no
    // settings for it or they could not be started.
    virtual bool openURL(std::string_view url) = 0;
};

} // namespace platform
