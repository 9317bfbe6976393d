#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "TarnwellMac/UI/Settings/DeviceLinkModel.hpp"

#include <QGroupBox>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarnwell {

// The "Linked Devices" group of the account page: how this Mac stands in the account's links (the
// owner with its devices, a device linked to an owner, or neither), the unlinks, and the entry of
// a link code from another device. Makes and keeps its own model by default; all state and every
// service call live there. Each appearance refreshes the status (the refresh is cancelled when the
// section is hidden); each button starts its operation as a task of its own on the main executor,
// and the section cancels whatever still runs when it goes. Main thread only.
//
// Children for tests: "loadingLine", "loadError", "retryButton", "roleUnavailable", "ownerView"
// ("countLine", "noDevices", "deviceRows", "limitWarning"), "deviceView" ("linkedTo",
// "unlinkSelfButton"), "actionError", "codeField", "linkButton", "redeemError", "redeemSuccess".
class DeviceLinkSection final : public QGroupBox {
public:
    static constexpr std::string_view codePlaceholder = "XXXXX-XXXXX";

    // Tasks run on `mainExecutor` and sleep on `clock`, whose wall time words the last-seen times.
    DeviceLinkSection(platform::Executor& mainExecutor, platform::Clock& clock, std::shared_ptr<DeviceLinkModel> model,
                      QWidget* parent = nullptr);
    ~DeviceLinkSection() override;

    DeviceLinkModel& model() { return *model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void addStatusLines(QVBoxLayout& column);
    QWidget* makeOwnerView();
    QWidget* makeDeviceView();
    QWidget* makeCodeEntry();
    void subscribe();
    void render();
    void renderDevices();
    void renderCodeEntry();
    // Runs `operation` on the main executor, keeping the model alive until it ends.
    platform::TaskHandle<void> start(platform::Task<void> operation);
    void perform(platform::Task<void> operation);

    platform::Executor& mainExecutor_;
    platform::Clock& clock_;
    std::shared_ptr<DeviceLinkModel> model_;
    std::vector<platform::TaskHandle<void>> running_;
    std::optional<platform::TaskHandle<void>> appearance_;

    QWidget* loadingLine_ = nullptr;
    QLabel* loadError_ = nullptr;
    QPushButton* retry_ = nullptr;
    QLabel* roleUnavailable_ = nullptr;
    QWidget* ownerView_ = nullptr;
    QLabel* countLine_ = nullptr;
    QLabel* noDevices_ = nullptr;
    QWidget* deviceRows_ = nullptr;
    QVBoxLayout* deviceRowsLayout_ = nullptr;
    QLabel* limitWarning_ = nullptr;
    QWidget* deviceView_ = nullptr;
    QLabel* linkedTo_ = nullptr;
    QPushButton* unlinkSelf_ = nullptr;
    QLabel* actionError_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QPushButton* link_ = nullptr;
    QLabel* redeemError_ = nullptr;
    QLabel* redeemSuccess_ = nullptr;

    std::vector<platform::Published<bool>::Subscription> flagSubscriptions_;
    std::vector<platform::Published<std::optional<std::string>>::Subscription> textSubscriptions_;
    platform::Published<std::optional<DeviceLinkStatus>>::Subscription statusSubscription_;
    platform::Published<std::string>::Subscription codeSubscription_;
};

} // namespace tarnwell
