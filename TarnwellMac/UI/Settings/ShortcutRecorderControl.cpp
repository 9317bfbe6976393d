/*
 * Ties a push button to the recorder model. Clicks start or cancel a recording, and both published
 * values lead to render, so the button keeps no state of its own. The keys recorded do not come
 * from the events here: the model gets them from its own monitor.
 */
#include "TarnwellMac/UI/Settings/ShortcutRecorderControl.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"

#include <QKeyEvent>

namespace tarnwell {

ShortcutRecorderControl::ShortcutRecorderControl(ShortcutRecorderModel& model, QWidget* parent)
    : QPushButton(parent), model_(model)
{
    setObjectName("recorder");
    setMinimumWidth(140);
    QObject::connect(this, &QPushButton::clicked, this, [this] {
        if (model_.isRecording.get()) {
            model_.cancelRecording();
        } else {
            model_.startRecording();
        }
    });
    shownSubscription_ = model_.shown.subscribe([this](const std::string&) { render(); });
    recordingSubscription_ = model_.isRecording.subscribe([this](bool) { render(); });
    render();
}

void ShortcutRecorderControl::keyPressEvent(QKeyEvent* event)
{
    if (model_.isRecording.get()) {
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void ShortcutRecorderControl::keyReleaseEvent(QKeyEvent* event)
{
    // Buttons click when Space is released, so the release is held back like the press; a click
    // here would cancel the recording.
    if (model_.isRecording.get()) {
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void ShortcutRecorderControl::hideEvent(QHideEvent* event)
{
    // Leaving the tab ends a recording: no key typed elsewhere becomes the hotkey.
    if (model_.isRecording.get()) {
        model_.cancelRecording();
    }
    QPushButton::hideEvent(event);
}

void ShortcutRecorderControl::render()
{
    // While recording, the model publishes its prompt as `shown`, so text and colour change
    // together.
    setText(qtText(model_.shown.get()));
    setStyleSheet(model_.isRecording.get() ? "font-family: monospace; color: #0A84FF;" : "font-family: monospace;");
}

} // namespace tarnwell
