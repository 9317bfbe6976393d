#pragma once

#include <QFrame>

#include <functional>
#include <memory>

#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Stats/SuggestionCardModel.hpp"

class QLabel;
class QPushButton;

namespace tarnwell {

class ProgressRing;

// One weekly suggestion with its payload, the effect of accepting it and the Reject and Accept
// buttons (Accept for a term only).
class SuggestionCard final : public QFrame {
public:
    // `perform` starts an action's task on the main executor.
    SuggestionCard(std::shared_ptr<SuggestionCardModel> model, std::function<void(platform::Task<void>)> perform,
                   QWidget* parent = nullptr);

private:
    void addHeader();
    void addPayload();
    void refresh();

    std::shared_ptr<SuggestionCardModel> model_;
    std::function<void(platform::Task<void>)> perform_;
    QLabel* error_;
    ProgressRing* busy_;
    QPushButton* reject_;
    QPushButton* accept_ = nullptr;
    platform::Published<bool>::Subscription busySubscription_;
    platform::Published<std::optional<std::string>>::Subscription errorSubscription_;
};

} // namespace tarnwell
