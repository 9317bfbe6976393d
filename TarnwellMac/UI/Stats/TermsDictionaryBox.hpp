#pragma once

#include <QGroupBox>

#include <memory>

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Stats/VocabularyViewModel.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarnwell {

// The "Terms Dictionary" box of the Vocabulary screen: the add row with its duplicate warning,
// the filter, the term rows with their delete buttons and the weekly term suggestions.
class TermsDictionaryBox final : public QGroupBox {
public:
    explicit TermsDictionaryBox(std::shared_ptr<VocabularyViewModel> model, QWidget* parent = nullptr);

private:
    void refreshAddRow();
    void refreshList();
    void refreshSuggestions();

    std::shared_ptr<VocabularyViewModel> model_;
    QLineEdit* term_;
    QLineEdit* hint_;
    QWidget* addArea_;
    QLabel* duplicate_;
    QPushButton* add_;
    QLineEdit* filter_;
    QVBoxLayout* list_;
    QWidget* suggestions_;
    QLabel* suggestionsTitle_;
    QLabel* suggestionsLoading_;
    QVBoxLayout* cards_;

    platform::Published<std::vector<PromptConfig::Term>>::Subscription termsSubscription_;
    platform::Published<std::string>::Subscription newTermSubscription_;
    platform::Published<std::string>::Subscription newHintSubscription_;
    platform::Published<std::string>::Subscription filterSubscription_;
    platform::Published<std::optional<WeeklyReport>>::Subscription latestSubscription_;
    platform::Published<bool>::Subscription refreshingSubscription_;
};

} // namespace tarnwell
