#pragma once

#include "TarnwellMac/UI/Settings/ShortcutRecorderModel.hpp"

#include <QWidget>

class QLabel;

namespace tarnwell {

// The shortcuts screen: the push-to-talk row with its recorder control, the line saying why a
// recorded combination was refused, and the footer.
class ShortcutsView final : public QWidget {
public:
    static constexpr std::string_view title = "Shortcuts";
    static constexpr std::string_view subtitle = "Customise the global hotkeys used by Kestrane.";
    static constexpr std::string_view rowTitle = "Recording shortcut";
    static constexpr std::string_view rowSubtitle = "Hold to record, release to stop (push-to-talk).";
    static constexpr std::string_view tip =
        "Tip: include a regular key (not just modifiers) so key-release reliably stops recording.";
    static constexpr std::string_view footer = "Changes take effect immediately — no restart needed.";

    explicit ShortcutsView(ShortcutRecorderModel& model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    ShortcutRecorderModel& model_;
    QLabel* refusal_;
    platform::Published<std::string>::Subscription subscription_;
};

} // namespace tarnwell
