#pragma once

#include <QFrame>

class QLabel;

namespace tarnwell {

// One statistic: its icon, its value in bold and its title, centred one under the other across
// the full width of its grid cell.
class StatCard final : public QFrame {
public:
    StatCard(const QString& title, const QString& icon, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const;

private:
    QLabel* value_;
};

} // namespace tarnwell
