#include "TarnwellMac/UI/Settings/SettingsTabs.hpp"

#include "TarnwellMac/UI/Settings/EditCaptureSettingsSection.hpp"
#include "TarnwellMac/UI/Settings/GeneralSettingsView.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/ScreenPlaceholder.hpp"

namespace tarnwell {

namespace {

SettingsTabs::Tab placeholderTab(std::string_view label, std::string_view image)
{
    return {label, image, [label] { return std::make_unique<ScreenPlaceholder>(qtText(label)); }};
}

} // namespace

SettingsTabs SettingsTabs::placeholders(platform::UserDefaults& defaults)
{
    return {{{
        {"General", "gearshape",
         [&defaults] {
             return std::make_unique<GeneralSettingsView>(std::make_unique<EditCaptureSettingsSection>(defaults));
         }},
        placeholderTab("Shortcuts", "keyboard"),
        placeholderTab("Account", "person.circle"),
        placeholderTab("Permissions", "shield.lefthalf.filled"),
        placeholderTab("Speech Model", "waveform"),
        placeholderTab("Advanced", "slider.horizontal.3"),
    }}};
}

} // namespace tarnwell
