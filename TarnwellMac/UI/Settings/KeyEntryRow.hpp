#pragma once

#include "TarnwellMac/UI/Settings/KeyEntryRowModel.hpp"

#include <QFont>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tarnwell {

class ProgressRing;

// The widget of one own-provider-key row: the title with the validation badge, then the key field
// (secure or plain), the copy and reveal buttons and "Validate". Everything it shows follows the
// model's bindings, so the page changes the row by writing its own fields:
//   keyField      shown in the field; typing writes it back
//   isRevealed    plain or secure field; the reveal button writes it
//   isValidating  spinner and "Validating…", "Validate" disabled
//   status        the result badge
//   onValidate    called by "Validate"
// Children carry object names for tests: "title", "badgeSpinner", "badgeIcon", "badgeText",
// "keyField", "copyButton", "revealButton", "validateButton".
class KeyEntryRow final : public QWidget {
public:
    explicit KeyEntryRow(std::unique_ptr<KeyEntryRowModel> model, QWidget* parent = nullptr);

    KeyEntryRowModel& model() { return *model_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeTitleLine();
    QWidget* makeEntryLine();
    void subscribe();
    void showKey();
    void showFieldFont();
    void showRevealed();
    void showBadge();
    void showCopied();
    void showEnabled();

    std::unique_ptr<KeyEntryRowModel> model_;
    ProgressRing* badgeSpinner_ = nullptr;
    QLabel* badgeIcon_ = nullptr;
    QLabel* badgeText_ = nullptr;
    QLineEdit* keyField_ = nullptr;
    QFont keyFont_;
    QFont hintFont_;
    QToolButton* copyButton_ = nullptr;
    QToolButton* revealButton_ = nullptr;
    QPushButton* validateButton_ = nullptr;

    platform::Published<std::string>::Subscription keySubscription_;
    platform::Published<bool>::Subscription revealedSubscription_;
    platform::Published<bool>::Subscription validatingSubscription_;
    platform::Published<std::optional<BYOKValidationResult>>::Subscription statusSubscription_;
    platform::Published<bool>::Subscription copiedSubscription_;
    platform::Published<bool>::Subscription lockedSubscription_;
};

} // namespace tarnwell
