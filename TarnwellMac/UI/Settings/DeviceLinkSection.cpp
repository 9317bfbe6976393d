/*
 * Builds the whole widget tree once, then only shows, hides and refills it from the model. A click
 * hands a model operation to perform, which starts it as a task; the operation writes published
 * fields, and the subscriptions answer by calling the render methods. These read the model afresh
 * each time, so the widgets hold no state of their own that matters, and typed text too goes to
 * the model first. Only the device rows are destroyed and rebuilt.
 */
#include "TarnwellMac/UI/Settings/DeviceLinkSection.hpp"

#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Commercial/DeviceLinkCode.hpp"
#include "TarnwellMac/UI/Settings/DeviceLinkText.hpp"
#include "TarnwellMac/UI/Settings/LinkedDeviceRow.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"
#include "TarnwellMac/UI/Shared/ProgressRing.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"

#include <QHideEvent>
#include <QShowEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwell {

namespace layout = SettingsScreenLayout;

namespace {

constexpr int subheadlineSize = 12;

QString subheadlineStyle()
{
    return QString("font-size: %1px; font-weight: 500;").arg(subheadlineSize);
}

QString captionStyle(StateColour colour)
{
    return QString("font-size: %1px; color: %2;").arg(layout::captionSize).arg(layout::colourName(colour));
}

// The parent owns the label. Callers set the text later, either once or on each render.
QLabel* textLabel(const char* name, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    return label;
}

QPushButton* smallButton(const char* name, const QString& title, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    // The caller's style comes last, so it can add to the shared declarations or override them.
    button->setStyleSheet("font-size: 11px; padding: 2px 8px;" + style);
    return button;
}

// The column becomes the widget's layout(), which callers cast back to QVBoxLayout to add their
// children.
QWidget* plainColumn(const char* name, int spacing, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return widget;
}

void showText(QLabel& label, const std::optional<std::string>& text)
{
    // Visibility follows the presence of a text, not its length: an empty string that is present
    // still shows the label, and a hidden label takes no room in the column.
    label.setVisible(text.has_value());
    label.setText(qtText(text.value_or("")));
}

// The operation's frame points at the model; holding it here keeps that valid until the end.
platform::Task<void> keepingAlive([[maybe_unused]] std::shared_ptr<DeviceLinkModel> model,
                                  platform::Task<void> operation)
{
    co_await std::move(operation);
}

} // namespace

DeviceLinkSection::DeviceLinkSection(platform::Executor& mainExecutor, platform::Clock& clock,
                                     std::shared_ptr<DeviceLinkModel> model, QWidget* parent)
    : QGroupBox(layout::symbol("link") + " Linked Devices", parent),
      mainExecutor_(mainExecutor),
      clock_(clock),
      model_(std::move(model))
{
    setObjectName("deviceLinkSection");
    setStyleSheet(QString("QGroupBox { font-size: %1px; }").arg(subheadlineSize));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(layout::margin, 4, layout::margin, 4);
    column->setSpacing(10);
    addStatusLines(*column);
    column->addWidget(makeOwnerView());
    column->addWidget(makeDeviceView());
    actionError_ = textLabel("actionError", captionStyle(StateColour::red), this);
    column->addWidget(actionError_);
    column->addWidget(makeCodeEntry());
    // Takes up the spare height, so the content stays at the top.
    column->addStretch(1);
    // Every widget must exist by now, because the render methods use the pointers unchecked. The
    // three renders that follow show whatever the given model already holds.
    subscribe();
    render();
    renderDevices();
    renderCodeEntry();
}

DeviceLinkSection::~DeviceLinkSection()
{
    // Cancelling does not wait for the task to end. One that is still winding down uses the model,
    // which keepingAlive holds, and not this section.
    for (const auto& task : running_) {
        task.cancel();
    }
    if (appearance_) {
        appearance_->cancel();
    }
}

void DeviceLinkSection::addStatusLines(QVBoxLayout& column)
{
    loadingLine_ = new QWidget(this);
    loadingLine_->setObjectName("loadingLine");
    auto* loadingRow = new QHBoxLayout(loadingLine_);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->setSpacing(8);
    loadingRow->addWidget(new ProgressRing(QColor(layout::colourName(StateColour::secondary)), loadingLine_));
    auto* loadingText = textLabel("loadingText", layout::captionStyle(), loadingLine_);
    loadingText->setText("Loading link status…");
    loadingRow->addWidget(loadingText, 1);
    column.addWidget(loadingLine_);

    loadError_ = textLabel("loadError", captionStyle(StateColour::red), this);
    column.addWidget(loadError_);
    retry_ = smallButton("retryButton", "Retry", {}, this);
    column.addWidget(retry_, 0, Qt::AlignLeft);
    // Passing this as the context ends the connection along with the section.
    connect(retry_, &QPushButton::clicked, this, [this] { perform(model_->refresh()); });

    roleUnavailable_ = textLabel("roleUnavailable", layout::captionStyle(), this);
    roleUnavailable_->setText("Link state unavailable. Try again later.");
    column.addWidget(roleUnavailable_);
}

QWidget* DeviceLinkSection::makeOwnerView()
{
    ownerView_ = plainColumn("ownerView", 10, this);
    // The cast holds because plainColumn installs a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(ownerView_->layout());
    countLine_ = textLabel("countLine", subheadlineStyle(), ownerView_);
    noDevices_ = textLabel("noDevices", layout::captionStyle(), ownerView_);
    noDevices_->setText("No devices linked yet.");
    // The rows get a container of their own, so renderDevices can empty its layout without
    // touching the labels around it.
    deviceRows_ = plainColumn("deviceRows", 10, ownerView_);
    deviceRowsLayout_ = static_cast<QVBoxLayout*>(deviceRows_->layout());
    limitWarning_ = textLabel("limitWarning", captionStyle(StateColour::orange), ownerView_);
    column->addWidget(countLine_);
    column->addWidget(noDevices_);
    column->addWidget(deviceRows_);
    column->addWidget(limitWarning_);
    return ownerView_;
}

QWidget* DeviceLinkSection::makeDeviceView()
{
    deviceView_ = plainColumn("deviceView", 6, this);
    auto* column = static_cast<QVBoxLayout*>(deviceView_->layout());
    linkedTo_ =
        textLabel("linkedTo", QString("color: %1;").arg(layout::colourName(StateColour::secondary)), deviceView_);
    // Made without a title, since render sets it according to whether an unlink is running.
    unlinkSelf_ = smallButton("unlinkSelfButton", {}, QString("color: %1;").arg(layout::colourName(StateColour::red)),
                              deviceView_);
    column->addWidget(linkedTo_);
    column->addWidget(unlinkSelf_, 0, Qt::AlignLeft);
    connect(unlinkSelf_, &QPushButton::clicked, this, [this] { perform(model_->unlinkSelf()); });
    return deviceView_;
}

QWidget* DeviceLinkSection::makeCodeEntry()
{
    QWidget* entry = plainColumn("codeEntry", 6, this);
    auto* column = static_cast<QVBoxLayout*>(entry->layout());
    auto* title = textLabel("codeTitle", subheadlineStyle(), entry);
    title->setText("Have a code from another device?");
    column->addWidget(title);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    codeField_ = new QLineEdit(entry);
    codeField_->setObjectName("codeField");
    codeField_->setPlaceholderText(qtText(codePlaceholder));
    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospaced.setPixelSize(layout::bodySize);
    codeField_->setFont(monospaced);
    codeField_->setStyleSheet(
        "QLineEdit { padding: 6px; background: palette(base); border: 1px solid palette(mid); border-radius: 6px; }");
    codeField_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    link_ = new QPushButton(entry);
    link_->setObjectName("linkButton");
    // The disabled rule is needed because the plain rule's blue background would otherwise apply
    // to a disabled button as well.
    link_->setStyleSheet(QString("QPushButton { font-size: 11px; padding: 3px 10px; color: white; background: %1; "
                                 "border-radius: 4px; }"
                                 "QPushButton:disabled { background: palette(midlight); color: palette(mid); }")
                             .arg(layout::colourName(StateColour::blue)));
    row->addWidget(codeField_, 1);
    row->addWidget(link_);
    column->addLayout(row);

    redeemError_ = textLabel("redeemError", captionStyle(StateColour::red), entry);
    redeemSuccess_ = textLabel("redeemSuccess", captionStyle(StateColour::green), entry);
    column->addWidget(redeemError_);
    column->addWidget(redeemSuccess_);

    // textEdited fires for the user's edits only, so the setText in renderCodeEntry is not sent
    // back to the model as if it had been typed.
    connect(codeField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->manualCodeField = text.toStdString(); });
    connect(link_, &QPushButton::clicked, this, [this] { perform(model_->redeemManualCode()); });
    return entry;
}

// The subscriptions are members declared after model_, so they are destroyed before the section
// lets go of the model.
void DeviceLinkSection::subscribe()
{
    // These flags change the status lines and the code entry but not the device rows, which are
    // therefore left alone.
    for (platform::Published<bool>* flag : {&model_->isLoadingStatus, &model_->isRedeeming, &model_->isUnlinkingSelf}) {
        flagSubscriptions_.push_back(flag->subscribe([this](bool) {
            render();
            renderCodeEntry();
        }));
    }
    for (auto* text : {&model_->loadErrorMessage, &model_->redeemErrorMessage, &model_->redeemSuccessMessage,
                       &model_->actionErrorMessage}) {
        textSubscriptions_.push_back(text->subscribe([this](const auto&) {
            render();
            renderCodeEntry();
        }));
    }
    // The rows depend on this id and on the status, so only these two fields trigger a rebuild.
    textSubscriptions_.push_back(model_->unlinkingDeviceID.subscribe([this](const auto&) { renderDevices(); }));
    statusSubscription_ = model_->status.subscribe([this](const auto&) {
        render();
        renderDevices();
    });
    codeSubscription_ = model_->manualCodeField.subscribe([this](const auto&) { renderCodeEntry(); });
}

// Picks what to show from the status and its role: without a status, the loading line or the error
// with Retry; with one, the owner view, the device view or the line for a missing role.
void DeviceLinkSection::render()
{
    const auto& status = model_->status.get();
    const bool owner = status && status->role == DeviceLinkRole::owner;
    const bool device = status && status->role == DeviceLinkRole::device;
    // Only the first load shows this line; once there is a status, later refreshes run without it.
    loadingLine_->setVisible(model_->isLoadingStatus.get() && !status);
    // A kept status outranks a load error. If an owner's refresh fails, the message is set but
    // failed is false, so the owner view stays and neither the error nor Retry appears.
    const bool failed = model_->loadErrorMessage.get().has_value() && !status;
    showText(*loadError_, failed ? model_->loadErrorMessage.get() : std::nullopt);
    retry_->setVisible(failed);
    roleUnavailable_->setVisible(status && !status->role);
    ownerView_->setVisible(owner);
    deviceView_->setVisible(device);
    // Tied to the two roles because the unlink buttons exist only in their views.
    showText(*actionError_, owner || device ? model_->actionErrorMessage.get() : std::nullopt);

    if (device) {
        linkedTo_->setText(qtText(DeviceLinkText::linkedTo(status->ownerLabel)));
    }
    const bool unlinking = model_->isUnlinkingSelf.get();
    unlinkSelf_->setText(unlinking ? "Unlinking…" : "Unlink this computer");
    unlinkSelf_->setEnabled(!unlinking);
}

void DeviceLinkSection::renderDevices()
{
    // takeAt hands over the item but an item does not own its widget, so both are deleted. It
    // returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = deviceRowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& status = model_->status.get();
    // Without a status the rows stay empty, and render keeps the whole owner view hidden.
    if (!status) {
        return;
    }
    const auto& devices = status->devices;
    countLine_->setText(qtText(DeviceLinkText::countLine(devices.size())));
    noDevices_->setVisible(devices.empty());
    deviceRows_->setVisible(!devices.empty());
    showText(*limitWarning_, DeviceLinkText::limitWarning(devices.size(), status->limit));

    const std::string locale = QLocale().name().toStdString();
    const auto& unlinking = model_->unlinkingDeviceID.get();
    for (const LinkedDeviceSummary& device : devices) {
        // The has_value check matters because two empty optionals compare equal: without it, a
        // device that has no id would look busy whenever no unlink is running.
        const bool isUnlinking = unlinking.has_value() && device.id == unlinking;
        std::function<void()> onUnlink;
        if (device.id) {
            // Captures a copy of the id, since devices refers into the model's status, which a
            // later refresh replaces. A device without an id is given an empty function instead.
            onUnlink = [this, id = *device.id] { perform(model_->unlinkDevice(id)); };
        }
        // The last-seen wording is computed against the time of this rebuild and does not advance
        // until the next one.
        deviceRowsLayout_->addWidget(
            new LinkedDeviceRow(device, isUnlinking, std::move(onUnlink), clock_.wallNow(), locale, deviceRows_));
    }
}

void DeviceLinkSection::renderCodeEntry()
{
    const QString typed = qtText(model_->manualCodeField.get());
    // Setting the text moves the cursor to the end, so rewriting an equal text would disturb
    // someone typing in the middle of the code.
    if (codeField_->text() != typed) {
        codeField_->setText(typed);
    }
    const bool redeeming = model_->isRedeeming.get();
    link_->setText(redeeming ? "Linking…" : "Link");
    // Uses the same check as redeemManualCode, so the button is enabled only for a text the model
    // would accept.
    link_->setEnabled(!redeeming && DeviceLinkCode::normalize(model_->manualCodeField.get()).has_value());
    showText(*redeemError_, model_->redeemErrorMessage.get());
    showText(*redeemSuccess_, model_->redeemSuccessMessage.get());
}

platform::TaskHandle<void> DeviceLinkSection::start(platform::Task<void> operation)
{
    // Finished handles are dropped whenever something new starts, which keeps running_ from
    // growing with every click.
    std::erase_if(running_, [](const auto& task) { return task.isDone(); });
    return platform::spawn(mainExecutor_, keepingAlive(model_, std::move(operation)), clock_);
}

// Keeps the handle so the destructor can cancel the task. Nothing here stops operations from
// overlapping; the disabled buttons do that where it applies.
void DeviceLinkSection::perform(platform::Task<void> operation)
{
    running_.push_back(start(std::move(operation)));
}

void DeviceLinkSection::showEvent(QShowEvent* event)
{
    QGroupBox::showEvent(event);
    // Spontaneous events come from the window system, as when a window is restored, and do not
    // count as an appearance. The second check keeps one refresh per appearance.
    if (!event->spontaneous() && !appearance_) {
        appearance_ = start(model_->refresh());
    }
}

void DeviceLinkSection::hideEvent(QHideEvent* event)
{
    QGroupBox::hideEvent(event);
    if (!event->spontaneous() && appearance_) {
        appearance_->cancel();
        // Without the reset, the next showEvent would find a handle, even a finished one, and skip
        // its refresh. Operations started by buttons are in running_ and carry on while the
        // section is hidden.
        appearance_.reset();
    }
}

} // namespace tarnwell
