#pragma once

#include "OffscreenApplication.hpp"

#include "Platform/Foundation/Env.hpp"

#include <QLocale>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace tarnwell::test {

// Widget tests of the main-window screens: offscreen, in the en_US locale and UTC, so dates and
// numbers read the same on every machine.
inline QApplication& screenApplication()
{
    setenv("TZ", "UTC", 1);
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return offscreenApplication();
}

// Renders `widget` at `size` and, when TARNWELL_SCREENSHOT_DIR names a folder, stores the picture
// there as <name>.png for a person to look at.
inline void renderScreen(QWidget& widget, QSize size, const char* name)
{
    widget.resize(size);
    widget.show();
    QApplication::processEvents();
    const QPixmap picture = widget.grab();
    EXPECT_FALSE(picture.isNull());
    if (const auto folder = platform::Env::process().nonEmpty("TARNWELL_SCREENSHOT_DIR")) {
        const auto file = std::filesystem::path(*folder) / (std::string(name) + ".png");
        EXPECT_TRUE(picture.save(QString::fromStdString(file.string()))) << file;
    }
}

template <class W>
W* part(QWidget& view, const char* name)
{
    W* found = view.findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace tarnwell::test
