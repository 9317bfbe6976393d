#pragma once

#include "TarnwellMac/UI/Settings/SpeechModelViewModel.hpp"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwell {

class StatusIndicator;

// The speech-model screen: the header, the model's status row with its progress bar and button,
// and the footer, all following the model's published display.
class SpeechModelView final : public QWidget {
public:
    explicit SpeechModelView(SpeechModelViewModel& model, QWidget* parent = nullptr);

private:
    void render(const SpeechModelViewModel::Display& shown);

    SpeechModelViewModel& model_;
    QLabel* icon_;
    QLabel* statusSubtitle_;
    QProgressBar* progress_;
    StatusIndicator* indicator_;
    QPushButton* downloadButton_;
    QPushButton* retryButton_;
    QLabel* footer_;
    platform::Published<SpeechModelViewModel::Display>::Subscription subscription_;
};

} // namespace tarnwell
