#pragma once

#include <QScrollArea>
#include <QString>

#include <optional>

class QVBoxLayout;

namespace tarnwell {

// The frame of the main window's scrolling screens: their sections in one column, 20 points
// apart, inside a vertical scroll area with its bar always shown and no horizontal scrolling.
// The column has 20-point margins, is at most 720 points wide (so sections get at most 680) and
// keeps to the leading edge of a wider window. A scaffold with a title gives the window that
// title when shown; without one it leaves the window's title alone.
class ScreenScaffold final : public QScrollArea {
public:
    static constexpr int margin = 20;
    static constexpr int spacing = 20;
    static constexpr int maximumColumnWidth = 720;

    explicit ScreenScaffold(std::optional<QString> title = std::nullopt, QWidget* parent = nullptr);

    // Adds `section` below the others; the scaffold takes it.
    void addSection(QWidget* section);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<QString> title_;
    QVBoxLayout* column_;
};

} // namespace tarnwell
