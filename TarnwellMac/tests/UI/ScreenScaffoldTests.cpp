/*
 * Lays out real scaffolds offscreen and checks the geometry of their sections, the scrolling and
 * the window title. Sizes are read only after the scaffold is shown and events are processed,
 * because layouts settle through posted events.
 */
#include "OffscreenApplication.hpp"

#include "TarnwellMac/UI/Shared/ScreenScaffold.hpp"

#include <QLabel>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

TEST(ScreenScaffoldTest, SectionsKeepToALeadingColumnOfAtMost680Points)
{
    offscreenApplication();
    struct Row {
        const char* why;
        int areaWidth;
        int expectedSectionWidth; // -1: the area less the margins and the scroll bar
    };
    // The expected width is the smaller of 720 and the area less the bar, minus two margins of 20.
    // At 1200 the limit applies and gives 680; at 720 the bar already cuts into the column, so a
    // 15-point bar would leave 665.
    const Row rows[] = {
        {"a wide window leaves its extra width empty on the trailing side", 1200, 680},
        {"exactly the column's limit", 720, -1},
        {"a narrow window offers the full width less the margins", 500, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        ScreenScaffold scaffold;
        auto* first = new QLabel("first");
        auto* second = new QLabel("second");
        scaffold.addSection(first);
        scaffold.addSection(second);
        scaffold.resize(row.areaWidth, 400);
        scaffold.show();
        QApplication::processEvents();
        // Read from the shown bar because its width depends on the widget style.
        const int bar = scaffold.verticalScrollBar()->width();
        const int expected =
            row.expectedSectionWidth >= 0 ? row.expectedSectionWidth : std::min(row.areaWidth - bar, 720) - 40;
        EXPECT_EQ(first->width(), expected);
        EXPECT_EQ(first->mapTo(&scaffold, QPoint(0, 0)), QPoint(20, 20));
        // Both positions are relative to the parent widget, so the difference is the gap below the
        // first section.
        EXPECT_EQ(second->y() - (first->y() + first->height()), 20) << "20 points between sections";
    }
}

TEST(ScreenScaffoldTest, ScrollsOnlyVerticallyWithItsBarShown)
{
    offscreenApplication();
    ScreenScaffold scaffold;
    // Forty labels are far taller than the 300-point area, so there is a range to scroll.
    for (int i = 0; i < 40; ++i) {
        scaffold.addSection(new QLabel(QString("section %1").arg(i)));
    }
    scaffold.resize(600, 300);
    scaffold.show();
    QApplication::processEvents();
    EXPECT_TRUE(scaffold.verticalScrollBar()->isVisible());
    EXPECT_GT(scaffold.verticalScrollBar()->maximum(), 0);
    const int before = scaffold.verticalScrollBar()->maximum();
    scaffold.addSection(new QLabel("a section that arrives after the screen is shown"));
    // The new section shows itself, then lays out the column, then the range follows: each step
    // is an event posted by the one before.
    for (int step = 0; step < 3; ++step) {
        QApplication::processEvents();
    }
    EXPECT_GT(scaffold.verticalScrollBar()->maximum(), before) << "the range follows the content";
    EXPECT_EQ(scaffold.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(ScreenScaffoldTest, OnlyATitledScaffoldNamesTheWindow)
{
    offscreenApplication();
    QWidget window;
    window.setWindowTitle("Insights");
    // Both scaffolds are children of the window, which deletes them when it goes.
    auto* untitled = new ScreenScaffold(std::nullopt, &window);
    window.show();
    untitled->show();
    EXPECT_EQ(window.windowTitle(), "Insights");
    auto* titled = new ScreenScaffold(QString("Weekly"), &window);
    titled->show();
    EXPECT_EQ(window.windowTitle(), "Weekly");
}

} // namespace
} // namespace tarnwell::test
