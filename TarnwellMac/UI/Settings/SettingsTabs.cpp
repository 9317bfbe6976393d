/*
 * Describes the settings tabs as a label, an image name and a function that builds the page, so no
 * page widget exists until its function is called. General gets its real view around one
 * placeholder; the other five get a placeholder showing their label.
 */
#include "TarnwellMac/UI/Settings/SettingsTabs.hpp"

#include "TarnwellMac/UI/Settings/GeneralSettingsView.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/ScreenPlaceholder.hpp"

namespace tarnwell {

namespace {

SettingsTabs::Tab placeholderTab(std::string_view label, std::string_view image)
{
    // The lambda copies the string_view, not its characters, so the label must outlive the tab;
    // string literals do.
    return {label, image, [label] { return std::make_unique<ScreenPlaceholder>(qtText(label)); }};
}

} // namespace

SettingsTabs SettingsTabs::placeholders()
{
    return {{{
        {"General", "gearshape",
         [] {
             return std::make_unique<GeneralSettingsView>(
                 std::make_unique<ScreenPlaceholder>("Learn from my edits"));
         }},
        placeholderTab("Shortcuts", "keyboard"),
        placeholderTab("Account", "person.circle"),
        placeholderTab("Permissions", "shield.lefthalf.filled"),
        placeholderTab("Speech Model", "waveform"),
        placeholderTab("Advanced", "slider.horizontal.3"),
    }}};
}

} // namespace tarnwell
