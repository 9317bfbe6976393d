/*
 * Declares the screen that ties the view model's published values to its widgets. The section
 * builders run once, during construction, and set the widget pointers; the show methods then
 * refresh those widgets whenever a subscribed value changes. All of this works on the one model
 * the view shares.
 */
#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Sync/ServerStats.hpp"
#include "TarnwellMac/UI/Stats/CascadeHealthSection.hpp"
#include "TarnwellMac/UI/Stats/LocalSyncStatus.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QGridLayout;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tarnwell {

// Declared only, as the header needs just pointers to it; code that calls the model includes its
// own header.
class InsightsViewModel;
class StatCard;

// The Insights screen in the screen scaffold, without a title: the "Activity", "API Usage" and
// "Health & Sync" boxes. Building it is the screen coming into view; destroying it ends its own
// loads.
class InsightsView final : public QWidget {
public:
    // `now` supplies the time for the cascade footer's age; the default is the system clock, and a
    // caller can pass a fixed one.
    explicit InsightsView(
        std::shared_ptr<InsightsViewModel> model,
        CascadeHealthSection::Now now = [] { return std::chrono::system_clock::now(); }, QWidget* parent = nullptr);
    ~InsightsView() override;

private:
    QGroupBox* activitySection(QWidget* parent);
    QGroupBox* healthSyncSection(QWidget* parent, CascadeHealthSection::Now now);
    void showActivity();
    void showServerData();
    void showHealth();
    void showCascade();

    // Declared before the subscriptions, so it is destroyed after them, and the view's share of
    // the model outlasts them.
    std::shared_ptr<InsightsViewModel> model_;
    // The widgets from here on belong to their Qt parents; these pointers only refer to them and
    // must not be deleted here.
    StatCard* totalCard_;
    StatCard* confidenceCard_;
    StatCard* correctionsCard_;
    StatCard* unsyncedCard_;
    QLabel* awaitingTranscription_;
    QLabel* nothingToUpload_;
    QWidget* serverData_;
    QLabel* serverDataLocked_;
    StatCard* serverRecordsCard_;
    StatCard* correctedCard_;
    StatCard* adapterCard_;
    QLabel* serverDot_;
    QLabel* serverText_;
    QPushButton* syncNow_;
    QProgressBar* syncing_;
    QLabel* syncIcon_;
    QLabel* syncStatus_;
    QWidget* cascade_;
    CascadeHealthSection* cascadeSection_;
    // Kept as members so that each subscription object lives as long as the view.
    platform::Published<std::int64_t>::Subscription totalSubscription_;
    platform::Published<double>::Subscription confidenceSubscription_;
    platform::Published<double>::Subscription correctionsSubscription_;
    platform::Published<std::int64_t>::Subscription unsyncedSubscription_;
    platform::Published<std::int64_t>::Subscription awaitingSubscription_;
    platform::Published<std::int64_t>::Subscription nothingToUploadSubscription_;
    platform::Published<std::optional<ServerStats>>::Subscription serverStatsSubscription_;
    platform::Published<bool>::Subscription identitySubscription_;
    platform::Published<bool>::Subscription onlineSubscription_;
    platform::Published<LocalSyncStatus>::Subscription syncSubscription_;
    platform::Published<std::vector<CascadeProviderStatus>>::Subscription cascadeSubscription_;
    platform::Published<std::optional<platform::Dates::TimePoint>>::Subscription checkedSubscription_;
};

} // namespace tarnwell
