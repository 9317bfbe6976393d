/*
 * Lays out one profile as a box, built once in the constructor from the profile's values and not
 * updated afterwards; a changed profile needs a new row. The title line comes first, then either
 * the catch-all sentence or a heading with one line per match rule. Wording comes from
 * ProfilesViewModel and sizes from the settings layout, so this code decides only the arrangement.
 */
#include "TarnwellMac/UI/MainWindow/ProfileRowView.hpp"

#include "TarnwellMac/UI/MainWindow/ProfilesViewModel.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwell {

namespace layout = SettingsScreenLayout;

namespace {

// The parent owns the label, so callers need to keep the pointer only to name or place it.
QLabel* caption(std::string_view text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(qtText(text), parent);
    label->setStyleSheet(style);
    return label;
}

QLabel* formatBadge(Profile::FormatMode mode, QWidget* parent)
{
    const bool structured = mode == Profile::FormatMode::structured;
    const QString colour = layout::colourName(structured ? StateColour::green : StateColour::blue);
    // The last number is the alpha out of 255: 38 / 255 is about 0.15, a faint tint of the badge's
    // colour behind its text.
    const QString background = structured ? "rgba(52, 199, 89, 38)" : "rgba(10, 132, 255, 38)";
    // Each arg() fills the lowest-numbered marker still left, so the calls must stay in the order
    // size, colour, background.
    QLabel* badge = caption(ProfilesViewModel::formatBadge(mode),
                            QString("font-size: %1px; font-weight: bold; color: %2; background: %3;"
                                    "padding: 3px 8px; border-radius: 9px;")
                                .arg(layout::captionSize)
                                .arg(colour)
                                .arg(background),
                            parent);
    badge->setObjectName("formatBadge");
    return badge;
}

} // namespace

ProfileRowView::ProfileRowView(const Profile& profile, QWidget* parent) : QGroupBox(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->setContentsMargins(8, 8, 8, 8);
    auto* titleRow = new QHBoxLayout();
    QLabel* name = caption(profile.name, QString("font-size: %1px; font-weight: 600;").arg(layout::headlineSize), this);
    name->setObjectName("name");
    titleRow->addWidget(name, 0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    titleRow->addWidget(formatBadge(profile.formatMode, this), 0, Qt::AlignBaseline);
    column->addLayout(titleRow);

    // No rules means the profile is the catch-all. The title row already belongs to the column
    // here, so returning early leaves a complete row without the rules section.
    if (profile.matchRules.empty()) {
        QLabel* catchAll = caption(ProfilesViewModel::catchAllText, layout::captionStyle(), this);
        catchAll->setObjectName("catchAll");
        column->addWidget(catchAll);
        return;
    }
    auto* rules = new QVBoxLayout();
    rules->setSpacing(2);
    QLabel* heading = caption(ProfilesViewModel::activatedForText, layout::captionStyle(), this);
    heading->setObjectName("activatedFor");
    rules->addWidget(heading);
    for (const std::string& rule : profile.matchRules) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        QLabel* text =
            caption(rule, QString("font-size: %1px; font-family: monospace;").arg(layout::captionSize), this);
        // Each rule repeats the same two object names, so a lookup by name has to expect several
        // matches within one row.
        text->setObjectName("rule");
        line->addWidget(text);
        // Rules are stored as bundle identifiers; here an application is known by its window class.
        QLabel* mapped = caption(ProfilesViewModel::windowClassText(rule), layout::captionStyle(), this);
        mapped->setObjectName("windowClass");
        line->addWidget(mapped);
        // Takes up the spare width, keeping the rule and its window class side by side at the
        // left.
        line->addStretch(1);
        rules->addLayout(line);
    }
    column->addLayout(rules);
}

} // namespace tarnwell
