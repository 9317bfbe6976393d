#pragma once

class QFrame;
class QLayout;
class QWidget;

// Small layout pieces shared by the Vocabulary screen's views.
namespace tarnwell::VocabularyLayout {

// A horizontal rule between rows and sections.
QFrame* divider(QWidget* parent);
// Empties a rebuilt list: its widgets are hidden now and deleted later, since the button being
// pressed may be among them.
void clearLater(QLayout& layout);

} // namespace tarnwell::VocabularyLayout
