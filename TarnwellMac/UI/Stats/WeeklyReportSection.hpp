#pragma once

#include <QGroupBox>

#include <functional>
#include <memory>
#include <vector>

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSectionModel.hpp"

class QFrame;
class QLabel;
class QPushButton;

namespace tarnwell {

class ProgressRing;

// The "Weekly Insights" card: the latest weekly report's state with its retry actions and the
// Generate button, redrawn on every change of the weekly service.
class WeeklyReportSection final : public QGroupBox {
public:
    // `perform` starts an action's task on the main executor.
    WeeklyReportSection(std::shared_ptr<WeeklyReportSectionModel> model, platform::Pasteboard& pasteboard,
                        std::function<void(platform::Task<void>)> perform, QWidget* parent = nullptr);

private:
    void refresh();
    void showBanner(const WeeklyReport& report);

    std::shared_ptr<WeeklyReportSectionModel> model_;
    platform::Pasteboard& pasteboard_;
    std::function<void(platform::Task<void>)> perform_;

    QLabel* loading_;
    QLabel* noReport_;
    QLabel* unreadable_;
    QLabel* keyringLocked_;
    QLabel* pending_;
    QWidget* submitted_;
    QLabel* success_;
    QFrame* failure_;
    QLabel* failureReason_;
    QWidget* abandoned_;
    QLabel* summary_;
    QLabel* requestError_;
    QPushButton* generate_;
    ProgressRing* generateSpinner_;

    platform::Published<std::optional<WeeklyReport>>::Subscription latestSubscription_;
    platform::Published<bool>::Subscription refreshingSubscription_;
    platform::Published<std::optional<std::string>>::Subscription errorSubscription_;
    platform::Published<bool>::Subscription unreadableSubscription_;
    platform::Published<bool>::Subscription identitySubscription_;
};

} // namespace tarnwell
