#pragma once

#include <QColor>
#include <QWidget>

namespace tarnwell {

// The dictation panel's level meter: twenty bars that flicker around the microphone level.
class LevelMeter final : public QWidget {
public:
    explicit LevelMeter(QWidget* parent = nullptr);

    void setLevel(float level);
    void setBarColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_ = 0;
    QColor barColor_ = Qt::white;
};

} // namespace tarnwell
