#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Stats/PromptSuggestionRowModel.hpp"

class QLabel;
class QPushButton;

namespace tarnwell {

class ProgressRing;

// One pending prompt suggestion under the prompt editors, with Copy and Dismiss.
class PromptSuggestionRow final : public QWidget {
public:
    // `perform` starts an action's task on the main executor.
    PromptSuggestionRow(std::shared_ptr<PromptSuggestionRowModel> model, platform::Pasteboard& pasteboard,
                        std::function<void(platform::Task<void>)> perform, QWidget* parent = nullptr);

private:
    void refresh();

    std::shared_ptr<PromptSuggestionRowModel> model_;
    QLabel* error_;
    ProgressRing* busy_;
    QPushButton* dismiss_;
    platform::Published<bool>::Subscription busySubscription_;
    platform::Published<std::optional<std::string>>::Subscription errorSubscription_;
};

} // namespace tarnwell
