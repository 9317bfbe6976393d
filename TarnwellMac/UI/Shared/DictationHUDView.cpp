/*
 * Turns the dictation manager's published state into the visible parts of one card. The
 * constructor builds the widgets once; after that render() picks the parts for the current state,
 * the show helpers fill and reveal them, showOnlyRevealed() hides the rest and fitToContent()
 * sizes the card, in that order. State and countdown changes run a full render, while audio levels
 * go straight to the meter. The OK button calls back into the manager.
 */
#include "TarnwellMac/UI/Shared/DictationHUDView.hpp"

#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/DictationPanelText.hpp"
#include "TarnwellMac/UI/Shared/LevelMeter.hpp"
#include "TarnwellMac/UI/Shared/ProgressRing.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

const QString body = "font-size: 13px; font-weight: 500; color: white;";
const QString caption = "font-size: 11px;";
const QString orange = "#FF9500";
const QString green = "#34C759";
const QString red = "#FF3B30";

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

DictationHUDView::DictationHUDView(DictationManager& manager, QWidget* parent) : PanelCard(parent), manager_(manager)
{
    setObjectName("card");
    QHBoxLayout* header = addRow(8);
    spinner_ = new ProgressRing(Qt::white, this);
    spinner_->setObjectName("spinner");
    header->addWidget(spinner_);
    indicator_ = addLabel(*header, "indicator", "");
    title_ = addLabel(*header, "title", body);
    pathLabel_ = addLabel(*header, "pathLabel", "font-size: 10px; color: rgba(255,255,255,115);");
    preview_ = addLabel(column(), "preview", caption + "color: rgba(255,255,255,153);");
    // The cap is two line spacings plus 4 pixels, 32 for a spacing of 14. fitToContent() takes the
    // smaller of this cap and the wrapped height, so a long preview is cut instead of stretching
    // the card.
    preview_->setMaximumHeight(2 * preview_->fontMetrics().lineSpacing() + 4);
    meter_ = new LevelMeter(this);
    meter_->setObjectName("meter");
    column().addWidget(meter_, 0, Qt::AlignHCenter);
    countdown_ = addLabel(column(), "countdown", caption + "font-weight: 600; color: " + orange + ";");
    resultText_ = addLabel(column(), "resultText", "font-size: 12px; color: white;");
    okButton_ = addButton(column(), "okButton", "OK", orange);
    hint_ = addLabel(column(), "hint", "font-size: 10px; color: rgba(255,255,255,115);");
    hint_->setText("Press Esc to use this now");
    QObject::connect(okButton_, &QPushButton::clicked, this, [this] { manager_.dismissResult(); });

    // The callbacks ignore the published value, because render() reads the current state from the
    // manager itself.
    stateSubscription_ = manager_.hudState.subscribe([this](const DictationHUDState&) { render(); });
    // A new level just repaints the meter; it skips render(), so frequent levels cause no new
    // layout of the card.
    levelSubscription_ = manager_.audioLevel.subscribe([this](float level) { meter_->setLevel(level); });
    countdownSubscription_ = manager_.recordingLimitText.subscribe([this](const std::string&) { render(); });
    // Draws the state the manager already holds, so the card is right before anything new is
    // published.
    render();
}

void DictationHUDView::showHeader(const QString& indicator, const QString& indicatorStyle, bool spinning,
                                  const QString& title, const QString& titleStyle)
{
    // The spinner and the indicator are independent: cloud processing shows both, listening just
    // the indicator, recognizing just the spinner.
    reveal(spinner_, spinning);
    indicator_->setText(indicator);
    indicator_->setStyleSheet(indicatorStyle);
    reveal(indicator_, !indicator.isEmpty());
    title_->setText(title);
    title_->setStyleSheet(titleStyle);
    reveal(title_);
}

void DictationHUDView::showPreview(const std::string& preview, std::size_t length)
{
    preview_->setText(qt(DictationPanelText::quotedPreview(preview, length)));
    reveal(preview_);
}

void DictationHUDView::showMeter(const QColor& color)
{
    meter_->setBarColor(color);
    // The level is read afresh here, so a meter that was hidden reappears at the current level and
    // not the one it last drew.
    meter_->setLevel(manager_.audioLevel.get());
    reveal(meter_);
    const std::string& countdown = manager_.recordingLimitText.get();
    countdown_->setText(qt(countdown));
    // An empty limit text means no countdown: the label is then not revealed and takes no room in
    // the column.
    reveal(countdown_, !countdown.empty());
}

void DictationHUDView::showResult(const DictationHUDState& state)
{
    if (state.isLowConfidence) {
        showHeader("⚠", "color: " + orange + ";", false, "Low confidence — copied",
                   caption + "font-weight: 500; color: " + orange + ";");
    } else {
        showHeader("✔", "color: " + green + ";", false, "Copied to clipboard",
                   caption + "font-weight: 500; color: " + green + ";");
    }
    // Without a path label the old text stays in the widget, but it is not revealed, so
    // showOnlyRevealed() hides it.
    if (state.pathLabel) {
        pathLabel_->setText("[" + qt(*state.pathLabel) + "]");
        reveal(pathLabel_);
    }
    resultText_->setText(qt(state.text));
    resultText_->setMaximumHeight(3 * resultText_->fontMetrics().lineSpacing() + 4);
    reveal(resultText_);
    reveal(okButton_, state.isLowConfidence);
}

void DictationHUDView::render()
{
    using Case = DictationHUDState::Case;
    const DictationHUDState& state = manager_.hudState.get();
    // A hidden card becomes fully transparent but is still a widget in its window; its case below
    // reveals nothing, so the parts are hidden too.
    setCardVisible(state.kind != Case::hidden);
    switch (state.kind) {
    case Case::hidden:
        break;
    case Case::warmingUp:
        showHeader("", "", true, "🎤 Прогрев микрофона AirPods… подождите", body);
        break;
    case Case::listening:
        showHeader("●", "color: " + red + ";", false, "Listening...", body);
        showMeter(Qt::white);
        break;
    case Case::listeningEdit:
        showHeader("●", "color: " + orange + ";", false, "Speak edit instruction...", body);
        showPreview(state.text, DictationPanelText::editPreviewLength);
        showMeter(QColor(orange));
        break;
    case Case::recognizing:
        showHeader("", "", true, "Recognizing...", body);
        break;
    case Case::cloudProcessing:
        showHeader("☁", "color: rgba(255,255,255,178);", true, "Getting best result...", body);
        break;
    case Case::improving:
        showHeader("✦", "color: rgba(255,255,255,178);", true, "Improving...", body);
        // Text may be empty at this stage; skipping the preview then avoids an empty quotation,
        // while the hint is shown either way.
        if (!state.text.empty()) {
            showPreview(state.text, DictationPanelText::improvingPreviewLength);
        }
        reveal(hint_);
        break;
    case Case::result:
        showResult(state);
        break;
    case Case::error:
        showHeader("✖", "color: " + red + ";", false, qt(state.text), caption + "color: " + red + ";");
        break;
    }
    // Must follow the switch, since it consumes the revealed list, and precede the fitting, which
    // measures just the labels that are visible.
    showOnlyRevealed();
    fitToContent();
}

} // namespace tarnwell
