#pragma once

#include "Platform/AppKit/SystemSettings.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The privacy-pane links opened in the Linux desktop's own settings: the first installed of
// GNOME's control centre (pages "sound", "universal-access", "keyboard") and KDE's system settings
// (modules "kcm_pulseaudio", "kcm_access", "kcm_keyboard"), else the PulseAudio volume control for
// the microphone. The tool starts detached; nothing waits for it.
class DesktopSystemSettings final : public SystemSettings {
public:
    static constexpr std::string_view microphonePane = "Privacy_Microphone";
    static constexpr std::string_view accessibilityPane = "Privacy_Accessibility";
    static constexpr std::string_view inputMonitoringPane = "Privacy_ListenEvent";

    bool openURL(std::string_view url) override;

    // The command that opens the link's page, looked up in `searchPath` (PATH's form); none for a
    // link that names no known pane or when no settings tool is installed.
    static std::optional<std::vector<std::string>> commandFor(std::string_view url, std::string_view searchPath);

private:
    Logger log_{"com.tarnwell.core", "settings"};
};

} // namespace platform
