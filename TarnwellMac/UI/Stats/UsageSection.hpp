/*
 * Declares a Qt widget that keeps its view model through a shared pointer, its child controls
 * through plain pointers, and six subscriptions to published values: range, device switch,
 * summary, loading, error and identity. The controls are filled from UsageSummary values passed to
 * the private show methods.
 */
#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Sync/UsageSummary.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QTableWidget;
class QToolButton;

namespace tarnwell {

class InsightsViewModel;

// The "API Usage" box: the period, the device switch and refresh, then the error, the words
// dictated, or the total with the breakdown by provider, model, tier and operation.
class UsageSection final : public QWidget {
public:
    static constexpr int pickerMaximumWidth = 400;
    static constexpr int tableMinimumHeight = 300;

    explicit UsageSection(std::shared_ptr<InsightsViewModel> model, QWidget* parent = nullptr);

private:
    void render();
    void showTotals(const UsageSummary& summary);
    void showWordsOnly(std::int64_t words);
    void showBreakdown(const UsageSummary& summary);
    QWidget* metric(const QString& title, const QString& value, QWidget* parent) const;

    std::shared_ptr<InsightsViewModel> model_;
    // None of these pointers has a default value, so the constructor must set each one before
    // anything reads it.
    QButtonGroup* periods_;
    QCheckBox* byDevice_;
    QToolButton* refresh_;
    QLabel* error_;
    QGroupBox* totalBox_;
    QGroupBox* breakdownBox_;
    QLabel* noData_;
    QTableWidget* table_;
    QProgressBar* progress_;
    // Members are destroyed in reverse order, so the subscriptions go before the pointers and the
    // model reference above; keep them declared last.
    platform::Published<UsageSummary::Range>::Subscription rangeSubscription_;
    platform::Published<bool>::Subscription byDeviceSubscription_;
    platform::Published<std::optional<UsageSummary>>::Subscription summarySubscription_;
    platform::Published<bool>::Subscription loadingSubscription_;
    platform::Published<std::optional<std::string>>::Subscription errorSubscription_;
    platform::Published<bool>::Subscription identitySubscription_;
};

} // namespace tarnwell
