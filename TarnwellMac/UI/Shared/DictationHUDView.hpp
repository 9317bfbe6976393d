#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/App/DictationHUDState.hpp"
#include "TarnwellMac/UI/Shared/PanelCard.hpp"

#include <string>

class QLabel;
class QPushButton;

namespace tarnwell {

class ProgressRing;

class DictationManager;
class LevelMeter;

// The dictation panel's content: that the microphone listens (with the level meter and the
// auto-stop countdown), then the processing stage, the result or an error. Rebuilt whenever the
// controller publishes; its only action is "OK" on a low-confidence result.
class DictationHUDView final : public PanelCard {
public:
    explicit DictationHUDView(DictationManager& manager, QWidget* parent = nullptr);

private:
    void render();
    void showHeader(const QString& indicator, const QString& indicatorStyle, bool spinning, const QString& title,
                    const QString& titleStyle);
    void showPreview(const std::string& preview, std::size_t length);
    void showMeter(const QColor& color);
    void showResult(const DictationHUDState& state);

    DictationManager& manager_;
    ProgressRing* spinner_;
    QLabel* indicator_;
    QLabel* title_;
    QLabel* pathLabel_;
    QLabel* preview_;
    LevelMeter* meter_;
    QLabel* countdown_;
    QLabel* resultText_;
    QPushButton* okButton_;
    QLabel* hint_;
    platform::Published<DictationHUDState>::Subscription stateSubscription_;
    platform::Published<float>::Subscription levelSubscription_;
    platform::Published<std::string>::Subscription countdownSubscription_;
};

} // namespace tarnwell
