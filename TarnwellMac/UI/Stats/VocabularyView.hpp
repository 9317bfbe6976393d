#pragma once

#include <QWidget>

#include <memory>

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Stats/VocabularyViewModel.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tarnwell {

class ProgressRing;

// The Vocabulary screen: the weekly report card, the terms dictionary and the two prompt editors
// with the pending prompt suggestions, in the screen scaffold, over the save bar. The first
// showing loads the configuration.
class VocabularyView final : public QWidget {
public:
    VocabularyView(std::shared_ptr<VocabularyViewModel> model, platform::Pasteboard& pasteboard,
                   QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makePromptsBox();
    QWidget* makeSaveBar();
    void refreshPrompts();
    void refreshPromptSuggestions();
    void refreshSaveBar();

    std::shared_ptr<VocabularyViewModel> model_;
    platform::Pasteboard& pasteboard_;
    bool loadStarted_ = false;

    QPlainTextEdit* normalization_ = nullptr;
    QPlainTextEdit* edit_ = nullptr;
    QWidget* promptSuggestions_ = nullptr;
    QLabel* promptSuggestionsTitle_ = nullptr;
    QVBoxLayout* promptRows_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* loading_ = nullptr;
    ProgressRing* savingSpinner_ = nullptr;

    std::vector<platform::Published<std::string>::Subscription> textSubscriptions_;
    platform::Published<bool>::Subscription savingSubscription_;
    platform::Published<bool>::Subscription loadingSubscription_;
    platform::Published<std::optional<std::string>>::Subscription statusSubscription_;
    platform::Published<std::optional<platform::Clock::WallTimePoint>>::Subscription savedAtSubscription_;
    platform::Published<std::optional<WeeklyReport>>::Subscription latestSubscription_;
};

} // namespace tarnwell
