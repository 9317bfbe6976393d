#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string_view>

namespace tarnwell {

// The settings window's tabs, in order: label, system image, and how its screen is made.
struct SettingsTabs {
    struct Tab {
        std::string_view label;
        std::string_view systemImage;
        std::function<std::unique_ptr<QWidget>()> make;
    };

    std::array<Tab, 6> tabs;

    // "General" with its own text and a placeholder for the edit-capture section; the other five
    // as placeholders with their labels. A screen built elsewhere replaces its tab's maker.
    static SettingsTabs placeholders();
};

} // namespace tarnwell
