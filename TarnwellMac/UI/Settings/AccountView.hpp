#pragma once

#include "TarnwellMac/UI/Settings/AccountViewModel.hpp"

#include <QScrollArea>

#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace tarnwell {

// The Account tab: one scrolling column with the header, the status refresh, the linked devices,
// the own-keys group with the direct-routing switch, the key storage note (with the second device
// identity's note while one was found) and the Data & Privacy group, plus the confirmations and the
// failure alert of the deletions. Everything follows the model; showing the tab loads it and
// refreshes the status.
class AccountView final : public QScrollArea {
public:
    static constexpr std::string_view caption =
        "This computer's account, its linked devices, your own keys and your data.";
    static constexpr std::string_view syncExplanation =
        "Turning this off stops storing your dictation history on the server. Cloud recognition (Groq/Gemini) still "
        "works and quality is unchanged. This setting applies to this device's account.";

    explicit AccountView(AccountViewModel& model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildStatusRow(QBoxLayout& column);
    void buildOwnKeys(QBoxLayout& column);
    // Under the key storage note: where a second device identity was found, while one was.
    void buildSecondIdentityNote(QBoxLayout& column);
    void buildDataAndPrivacy(QBoxLayout& column);
    void buildDialogs();
    void subscribe();
    void render();
    void renderDialogs();

    AccountViewModel& model_;
    QPushButton* refreshButton_;
    QProgressBar* refreshSpinner_;
    QLabel* refreshMessage_;
    QCheckBox* byokSwitch_;
    QCheckBox* syncSwitch_;
    QWidget* secondIdentityRow_;
    QLabel* secondIdentityNote_;
    QPushButton* deleteServerOnlyButton_;
    QPushButton* deleteEverythingButton_;
    QPushButton* deleteAccountButton_;
    QWidget* workingRow_;
    QLabel* resultLine_;
    QMessageBox* serverOnlyConfirm_;
    QMessageBox* everythingConfirm_;
    QMessageBox* accountConfirm_;
    QDialog* typedConfirm_;
    QLineEdit* typedField_;
    QMessageBox* accountAlert_;
    std::vector<platform::Published<bool>::Subscription> flagSubscriptions_;
    std::vector<platform::Published<std::optional<std::string>>::Subscription> textSubscriptions_;
    std::vector<platform::Published<std::optional<BYOKValidationResult>>::Subscription> statusSubscriptions_;
    platform::Published<std::string>::Subscription typedSubscription_;
    platform::Published<std::shared_ptr<DatabaseManager>>::Subscription databaseSubscription_;
};

} // namespace tarnwell
