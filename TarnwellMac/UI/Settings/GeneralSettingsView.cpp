/*
 * Stacks two titled groups from top to bottom, a fixed placeholder line and then the widget passed
 * in, with a stretch at the end that takes up the spare height.
 */
#include "TarnwellMac/UI/Settings/GeneralSettingsView.hpp"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwell {

GeneralSettingsView::GeneralSettingsView(std::unique_ptr<QWidget> editCaptureSection, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    auto* general = new QGroupBox("General", this);
    auto* generalColumn = new QVBoxLayout(general);
    auto* soon = new QLabel("Additional preferences coming soon.", general);
    soon->setObjectName("comingSoon");
    soon->setStyleSheet("color: gray;");
    generalColumn->addWidget(soon);
    column->addWidget(general);

    auto* edits = new QGroupBox("Learn from my edits", this);
    auto* editsColumn = new QVBoxLayout(edits);
    // release() gives up the unique_ptr's ownership; the layout makes `edits` the widget's Qt
    // parent, which deletes it from then on.
    editsColumn->addWidget(editCaptureSection.release());
    column->addWidget(edits);
    column->addStretch();
}

} // namespace tarnwell
