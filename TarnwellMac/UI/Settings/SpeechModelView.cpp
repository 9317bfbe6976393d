/*
 * Shows the speech model's state and passes button clicks back to its view model. The constructor
 * builds every widget once, including both buttons and the progress bar; from then on render only
 * changes text, colour and visibility from the Display it is given. A click goes to the model's
 * press, and whatever follows from it comes back as a newly published Display.
 */
#include "TarnwellMac/UI/Settings/SpeechModelView.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"
#include "TarnwellMac/UI/Settings/StatusIndicator.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace tarnwell {

namespace layout = SettingsScreenLayout;
using Action = SpeechModelViewModel::Action;
using Progress = SpeechModelViewModel::Progress;

namespace {

constexpr int progressMaximumWidth = 220;
// The determinate bar's steps: fine enough that every percentage moves it.
constexpr int progressSteps = 1000;

// Any action other than download gets the name "retryButton", so a further action would need its
// own name here. Prominent means white text on the blue state colour.
QPushButton* actionButton(Action action, bool prominent, QWidget* parent)
{
    auto* button = new QPushButton(qtText(SpeechModelViewModel::actionTitle(action)), parent);
    button->setObjectName(action == Action::download ? "downloadButton" : "retryButton");
    button->setStyleSheet(prominent ? QString("font-size: 11px; padding: 2px 8px; color: white; background: %1;"
                                              "border-radius: 4px;")
                                          .arg(layout::colourName(StateColour::blue))
                                    : QString("font-size: 11px; padding: 2px 8px;"));
    return button;
}

} // namespace

SpeechModelView::SpeechModelView(SpeechModelViewModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    QBoxLayout* column = layout::column(*this);
    layout::header(*column, "waveform", SpeechModelViewModel::title, SpeechModelViewModel::subtitle);
    layout::divider(*column);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(layout::margin, 12, layout::margin, 12);
    row->setSpacing(12);
    icon_ = layout::icon("waveform.circle.fill", layout::title3Size, StateColour::secondary, this);
    icon_->setObjectName("icon");
    icon_->setFixedWidth(layout::iconColumnWidth);
    icon_->setAlignment(Qt::AlignCenter);
    row->addWidget(icon_);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new QLabel(qtText(SpeechModelViewModel::modelName), this);
    name->setObjectName("modelName");
    name->setStyleSheet(QString("font-size: %1px; font-weight: 500;").arg(layout::bodySize));
    statusSubtitle_ = new QLabel(this);
    statusSubtitle_->setObjectName("statusSubtitle");
    statusSubtitle_->setStyleSheet(layout::captionStyle());
    statusSubtitle_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    // The texts column stretches with the window; the cap keeps the bar from stretching with it.
    progress_->setMaximumWidth(progressMaximumWidth);
    progress_->setMaximumHeight(6);
    progress_->setTextVisible(false);
    texts->addWidget(name);
    texts->addWidget(statusSubtitle_);
    texts->addSpacing(2);
    texts->addWidget(progress_);
    row->addLayout(texts, 1);
    auto* trailing = new QHBoxLayout();
    trailing->setSpacing(8);
    indicator_ = new StatusIndicator(this);
    downloadButton_ = actionButton(Action::download, true, this);
    retryButton_ = actionButton(Action::retry, false, this);
    trailing->addWidget(indicator_);
    trailing->addWidget(downloadButton_);
    trailing->addWidget(retryButton_);
    row->addLayout(trailing);
    column->addLayout(row);

    layout::divider(*column);
    layout::footer(*column, "info.circle", StateColour::secondary, "");
    // layout::footer returns nothing used here, so the label is looked up by its object name. This
    // has to follow the call above and depends on that code naming the label "footer" and making
    // it a descendant of this view.
    footer_ = findChild<QLabel*>("footer");
    column->addStretch(1);

    // Both buttons call the same press, which picks the work from the action in the model's
    // current Display, not from the button clicked.
    QObject::connect(downloadButton_, &QPushButton::clicked, this, [this] { model_.press(); });
    QObject::connect(retryButton_, &QPushButton::clicked, this, [this] { model_.press(); });
    // Render uses all the widget pointers, so it is subscribed and first called only once they are
    // all set.
    subscription_ = model_.shown.subscribe([this](const SpeechModelViewModel::Display& shown) { render(shown); });
    render(model_.shown.get());
}

void SpeechModelView::render(const SpeechModelViewModel::Display& shown)
{
    layout::setIconColour(*icon_, layout::title3Size, shown.colour);
    statusSubtitle_->setText(qtText(shown.subtitle));
    progress_->setVisible(shown.progress != Progress::none);
    if (shown.progress == Progress::indeterminate) {
        // An empty range makes Qt draw a busy bar without a position.
        progress_->setRange(0, 0);
    } else {
        // The range is set again each time because a preceding indeterminate state leaves it at 0
        // to 0. A fraction of 0.4256 becomes 425.6 and is rounded to step 426.
        progress_->setRange(0, progressSteps);
        progress_->setValue(static_cast<int>(std::lround(shown.progressValue * progressSteps)));
    }
    // This is StatusIndicator's own two-argument show, which sets text and colour, not QWidget's
    // show.
    indicator_->show(shown.label, shown.colour);
    // A Display holds a single action, so at most one button is visible, and none for
    // Action::none.
    downloadButton_->setVisible(shown.action == Action::download);
    retryButton_->setVisible(shown.action == Action::retry);
    footer_->setText(qtText(shown.footer));
}

} // namespace tarnwell
