#pragma once

#include <array>
#include <string_view>

namespace tarnwell {

// The main window's screens, in sidebar order.
enum class SidebarTab { history, insights, vocabulary };

inline constexpr std::array<SidebarTab, 3> allSidebarTabs{SidebarTab::history, SidebarTab::insights,
                                                          SidebarTab::vocabulary};

// The sidebar label, which is also the screen's navigation title.
constexpr std::string_view rawValue(SidebarTab tab)
{
    switch (tab) {
    case SidebarTab::history:
        return "History";
    case SidebarTab::insights:
        return "Insights";
    case SidebarTab::vocabulary:
        return "Vocabulary";
    }
    return "";
}

// The sidebar row's system image name.
constexpr std::string_view systemImage(SidebarTab tab)
{
    switch (tab) {
    case SidebarTab::history:
        return "clock.fill";
    case SidebarTab::insights:
        return "chart.bar.fill";
    case SidebarTab::vocabulary:
        return "character.book.closed.fill";
    }
    return "";
}

} // namespace tarnwell
