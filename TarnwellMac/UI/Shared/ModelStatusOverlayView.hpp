#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/App/ModelStatusState.hpp"
#include "TarnwellMac/UI/Shared/PanelCard.hpp"

class QLabel;
class QPushButton;

namespace tarnwell {

class ProgressRing;

class DictationManager;

// The model panel's content: the offer to download the on-device speech model, download and
// preparation progress, the confirmation that it is ready, and why dictation is unavailable, with
// a close control that puts the panel away.
class ModelStatusOverlayView final : public PanelCard {
public:
    explicit ModelStatusOverlayView(DictationManager& manager, QWidget* parent = nullptr);

private:
    void render();
    void showHeader(const QString& icon, const QString& iconStyle, bool spinning, const QString& title,
                    const QString& titleStyle);
    void showNote(const QString& text, const QString& style);

    DictationManager& manager_;
    ProgressRing* progress_;
    QLabel* icon_;
    QLabel* title_;
    QPushButton* closeButton_;
    QLabel* note_;
    QPushButton* retryButton_;
    QPushButton* notNowButton_;
    QPushButton* downloadButton_;
    platform::Published<ModelStatusState>::Subscription subscription_;
};

} // namespace tarnwell
