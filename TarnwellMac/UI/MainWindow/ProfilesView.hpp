#pragma once

#include "TarnwellMac/UI/MainWindow/ProfilesViewModel.hpp"

#include <QScrollArea>

class QProgressBar;
class QVBoxLayout;

namespace tarnwell {

// The formatting profiles screen: how profiles are chosen, a spinner until the first read is in,
// then one row per profile in list order. Each showing reads the list again.
class ProfilesView final : public QScrollArea {
public:
    explicit ProfilesView(ProfilesViewModel& model, QWidget* parent = nullptr);

    // The explanation's text with its inline emphasis as rich text: "**Default**" is shown bold.
    static QString withEmphasis(std::string_view text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void renderRows(const std::vector<Profile>& profiles);

    ProfilesViewModel& model_;
    QProgressBar* spinner_;
    QVBoxLayout* rows_;
    platform::Published<std::vector<Profile>>::Subscription profilesSubscription_;
    platform::Published<bool>::Subscription loadingSubscription_;
};

} // namespace tarnwell
