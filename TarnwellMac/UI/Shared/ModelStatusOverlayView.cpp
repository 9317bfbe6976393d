/*
 * Shows the speech model's published status on a card and passes the user's choice to the
 * dictation manager. The constructor builds the widgets once and subscribes; each status change
 * then runs render(), which fills and reveals the parts for that stage, hides the others and
 * finally fits the card's height. The ring keeps its fraction between renders, so the stages that
 * use it set it each time. Retry, decline and download go to the manager, while closing just hides
 * the window.
 */
#include "TarnwellMac/UI/Shared/ModelStatusOverlayView.hpp"

#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/DictationPanelText.hpp"
#include "TarnwellMac/App/SpeechModelSize.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/ProgressRing.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

const QString body = "font-size: 13px; font-weight: 500; color: white;";
const QString bodySemibold = "font-size: 13px; font-weight: 600; color: white;";
// The placeholder is the alpha out of 255, filled in by arg(): 178 gives about 70% white, 217
// about 85%.
const QString note = "font-size: 10px; color: rgba(255,255,255,%1);";
const QString orange = "#FF9500";
const QString green = "#34C759";
const QString blue = "#0A84FF";

// "970 MB download, 486 MB on disk".
QString sizes()
{
    return qtText(SpeechModelSize::download) + " download, " + qtText(SpeechModelSize::onDisk) + " on disk";
}

// The model's own failures leave online dictation working; the title must not say otherwise.
QString unavailableTitle(const ModelStatusState& state)
{
    return state.onlineStillWorks ? "Offline dictation unavailable" : "Dictation unavailable";
}

} // namespace

ModelStatusOverlayView::ModelStatusOverlayView(DictationManager& manager, QWidget* parent)
    : PanelCard(parent), manager_(manager)
{
    QHBoxLayout* header = addRow(8);
    progress_ = new ProgressRing(QColor(blue), this);
    progress_->setObjectName("progress");
    header->addWidget(progress_);
    icon_ = addLabel(*header, "icon", "");
    title_ = addLabel(*header, "title", body);
    // The panel floats above every window: the user can put it away; the next stage shows it again.
    closeButton_ = new QPushButton("✕", this);
    closeButton_->setObjectName("closeButton");
    closeButton_->setToolTip("Close");
    closeButton_->setFlat(true);
    closeButton_->setStyleSheet("font-size: 11px; color: rgba(255,255,255,178); border: none; padding: 0 2px;");
    header->addWidget(closeButton_);
    // Hides the top-level window, not just the card, and leaves the manager's state alone. A later
    // render() toggles parts inside the card, which does not bring the window back by itself.
    QObject::connect(closeButton_, &QPushButton::clicked, this, [this] { window()->hide(); });
    note_ = addLabel(column(), "note", note.arg(178));
    retryButton_ = addButton(column(), "retryButton", "Retry", orange);
    QHBoxLayout* buttons = addRow(10);
    // With an empty tint addButton() sets no style sheet, so this button keeps its default look
    // beside the blue one.
    notNowButton_ = addButton(*buttons, "notNowButton", "Not Now", "");
    downloadButton_ = addButton(*buttons, "downloadButton", "Download Now", blue);
    QObject::connect(retryButton_, &QPushButton::clicked, this, [this] { manager_.retryModelLoadTapped(); });
    QObject::connect(notNowButton_, &QPushButton::clicked, this, [this] { manager_.declineModelDownload(); });
    QObject::connect(downloadButton_, &QPushButton::clicked, this, [this] { manager_.startModelDownload(); });

    // The published value is ignored, since render() reads the current status from the manager.
    subscription_ = manager_.modelStatusState.subscribe([this](const ModelStatusState&) { render(); });
    // Fills the card from the status already held, before any change is published.
    render();
}

void ModelStatusOverlayView::showHeader(const QString& icon, const QString& iconStyle, bool spinning,
                                        const QString& title, const QString& titleStyle)
{
    // Here spinning means that the ring is shown at all; whether it turns or stands filled depends
    // on the last setFraction().
    reveal(progress_, spinning);
    icon_->setText(icon);
    icon_->setStyleSheet(iconStyle);
    reveal(icon_, !icon.isEmpty());
    title_->setText(title);
    title_->setStyleSheet(titleStyle);
    reveal(title_);
    // Every stage that has a header gets the close button, because anything not revealed in a
    // render is hidden by showOnlyRevealed().
    reveal(closeButton_);
}

void ModelStatusOverlayView::showNote(const QString& text, const QString& style)
{
    note_->setText(text);
    note_->setStyleSheet(style);
    reveal(note_);
}

void ModelStatusOverlayView::render()
{
    using Case = ModelStatusState::Case;
    const ModelStatusState& state = manager_.modelStatusState.get();
    // For the hidden stage the card turns transparent and nothing is revealed, so its buttons are
    // hidden as well.
    setCardVisible(state.kind != Case::hidden);
    switch (state.kind) {
    case Case::hidden:
        break;
    case Case::downloading:
        if (state.fraction) {
            // A determinate ring: the fraction of the whole, as the percentage says.
            progress_->setFraction(state.fraction);
            showHeader("", "", true,
                       "Downloading speech model… " +
                           QString::fromStdString(DictationPanelText::downloadPercentage(*state.fraction)),
                       body);
        } else {
            // Clears a fraction left by an earlier render; otherwise the ring would stand still at
            // the old amount while the total is unknown.
            progress_->setFraction(std::nullopt);
            showHeader("", "", true, "Downloading speech model…", body);
        }
        showNote("One-time setup (" + sizes() + ") that adds offline dictation. Online dictation already works.",
                 note.arg(178));
        break;
    case Case::unavailable:
        showHeader("⚠", "color: " + orange + ";", false, unavailableTitle(state),
                   "font-size: 11px; font-weight: 600; color: " + orange + ";");
        showNote(QString::fromStdString(state.message), note.arg(217));
        // Retry is revealed in this stage alone, so the manager gets a retry from this card only
        // after a failure is shown.
        reveal(retryButton_);
        break;
    case Case::downloadConsent:
        showHeader("⬇", "font-size: 18px; color: " + blue + ";", false, "Download Speech Model?", bodySemibold);
        showNote("The local model (" + sizes() +
                     ") lets dictation work fully offline, and gives you a local fallback when the cloud is slow or "
                     "unreachable. Without it, dictation still works whenever you're online; it just won't work "
                     "offline.",
                 note.arg(217));
        reveal(notNowButton_);
        reveal(downloadButton_);
        break;
    case Case::preparing:
        // A download normally leaves the ring at its last fraction, so it is reset to turn during
        // preparation, which has no measurable progress. If the ring is hidden now, its show event
        // starts the turning.
        progress_->setFraction(std::nullopt);
        showHeader("", "", true, "Preparing speech model…", body);
        showNote("Finishing setup so it can run on this computer. This can take a moment.", note.arg(178));
        break;
    case Case::ready:
        showHeader("✔", "color: " + green + ";", false, "Speech model ready. Offline dictation available.",
                   "font-size: 11px; font-weight: 500; color: " + green + ";");
        break;
    }
    // Hiding comes before fitting: the height is computed from the visible parts, so the reverse
    // order would size the card for the previous stage.
    showOnlyRevealed();
    fitToContent();
}

} // namespace tarnwell
