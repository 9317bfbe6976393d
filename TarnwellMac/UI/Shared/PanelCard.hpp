#pragma once

#include <QFrame>
#include <QString>

#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarnwell {

// The rounded, translucent card both floating panels draw inside their clear window: a 300-point
// wide column of rows, 12 points apart, with 16 points of padding. The views fill it.
class PanelCard : public QFrame {
public:
    static constexpr int width = 300;

    explicit PanelCard(QWidget* parent = nullptr);

protected:
    // A label of the card, found by tests under `name`; `style` is its colour and font rules.
    QLabel* addLabel(QLayout& into, const QString& name, const QString& style);
    // A row of items centred vertically, `spacing` points apart, itself centred in the card.
    QHBoxLayout* addRow(int spacing);
    QPushButton* addButton(QLayout& into, const QString& name, const QString& text, const QString& tint);
    // Shows the card's content, or an empty, fully transparent card.
    void setCardVisible(bool visible);
    // Marks `part` (a widget of the card) as shown by the content being rendered, when `shown`.
    void reveal(QWidget* part, bool shown = true);
    // Shows the parts revealed since the last call and hides every other part of the card. A part
    // already as it should be is left alone: each show or hide is an event for a screen reader,
    // and a render that changes nothing must not announce anything.
    void showOnlyRevealed();
    // Takes the height the shown content needs, every line of wrapped text included. Each view
    // calls it once its content changed.
    void fitToContent();

    QVBoxLayout& column() { return *column_; }

private:
    QVBoxLayout* column_;
    std::vector<QWidget*> revealed_;
};

} // namespace tarnwell
