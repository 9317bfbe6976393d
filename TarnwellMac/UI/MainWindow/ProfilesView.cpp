/*
 * Shows the view model's profiles in a scrolling column: a fixed explanation, a spinner, and a
 * holder whose rows are replaced as a whole. Showing the screen asks the model to read again; the
 * result comes back through the subscriptions, which redraw the rows and hide the spinner. The
 * view keeps no copy of the profiles, only the widgets drawn from them.
 */
#include "TarnwellMac/UI/MainWindow/ProfilesView.hpp"

#include "TarnwellMac/UI/MainWindow/ProfileRowView.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tarnwell {

namespace layout = SettingsScreenLayout;

namespace {

QGroupBox* autoActivation(QWidget* parent)
{
    auto* box = new QGroupBox(parent);
    box->setObjectName("autoActivation");
    auto* column = new QVBoxLayout(box);
    column->setSpacing(6);
    column->setContentsMargins(8, 8, 8, 8);
    auto* title = new QLabel(layout::symbol("bolt.fill") + " " + qtText(ProfilesViewModel::autoActivationTitle), box);
    title->setObjectName("title");
    title->setStyleSheet(QString("font-size: %1px; font-weight: 600;").arg(layout::headlineSize));
    auto* text = new QLabel(ProfilesView::withEmphasis(ProfilesViewModel::autoActivationText), box);
    text->setObjectName("explanation");
    // Set explicitly so that the tags from withEmphasis are read as markup and do not depend on
    // the label's own detection.
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setStyleSheet(layout::captionStyle());
    auto* note = new QLabel(qtText(ProfilesViewModel::editingNote), box);
    note->setObjectName("editingNote");
    note->setStyleSheet(QString("font-size: %1px; font-style: italic; color: #AEAEB2;").arg(layout::captionSize));
    column->addWidget(title);
    column->addWidget(text);
    column->addWidget(note);
    return box;
}

} // namespace

QString ProfilesView::withEmphasis(std::string_view text)
{
    // Pieces between "**" markers alternate between plain and bold; an unpaired marker is kept.
    const QStringList pieces = qtText(text).split("**");
    QString html;
    for (qsizetype index = 0; index < pieces.size(); ++index) {
        // Escaping each piece before the tags go on keeps a "<" in the text literal while the
        // added <b> still works.
        const QString piece = pieces[index].toHtmlEscaped();
        const bool bold = index % 2 == 1 && index + 1 < pieces.size();
        html += bold ? "<b>" + piece + "</b>" : (index % 2 == 1 ? "**" + piece : piece);
    }
    return html;
}

ProfilesView::ProfilesView(ProfilesViewModel& model, QWidget* parent) : QScrollArea(parent), model_(model)
{
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that is always there keeps the viewport's width the same however many rows
    // arrive.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->setContentsMargins(layout::margin, layout::margin, layout::margin, layout::margin);
    column->addWidget(autoActivation(content));

    spinner_ = new QProgressBar(content);
    spinner_->setObjectName("spinner");
    // An equal minimum and maximum turn the bar into a busy indicator with no percentage.
    spinner_->setRange(0, 0);
    spinner_->setMaximumWidth(120);
    spinner_->setTextVisible(false);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);

    auto* rowsHolder = new QWidget(content);
    rows_ = new QVBoxLayout(rowsHolder);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(16);
    column->addWidget(rowsHolder);
    column->addStretch(1);
    setWidget(content);

    // The callbacks use rows_ and spinner_, so both must exist by now. The direct calls after the
    // subscriptions draw the values the model already holds.
    profilesSubscription_ =
        model_.profiles.subscribe([this](const std::vector<Profile>& profiles) { renderRows(profiles); });
    loadingSubscription_ = model_.isLoading.subscribe([this](bool loading) { spinner_->setVisible(loading); });
    spinner_->setVisible(model_.isLoading.get());
    renderRows(model_.profiles.get());
}

void ProfilesView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // The old rows stay visible during a repeated read, as the model does not raise isLoading
    // again.
    model_.appear();
}

void ProfilesView::renderRows(const std::vector<Profile>& profiles)
{
    // takeAt() hands over the layout item but not its widget, so both are deleted; it returns null
    // once the layout is empty, which ends the loop.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Profile& profile : profiles) {
        auto* row = new ProfileRowView(profile, rows_->parentWidget());
        row->setProperty("profileID", qtText(profile.id));
        rows_->addWidget(row);
        // Rows come after the screen is shown; a child added to a shown widget is not shown with it.
        row->show();
    }
}

} // namespace tarnwell
