/*
 * Asks for each icon name listed for the menu, the windows and the vocabulary and report screens,
 * and expects a drawn image for it; the application object is set up first.
 */
#include "OffscreenApplication.hpp"

#include "TarnwellMac/UI/Shared/SystemImage.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// An unmapped name draws nothing where the screen expects an icon.
TEST(SystemImageTest, EveryImageTheScreensAskForIsDrawn)
{
    offscreenApplication();
    struct Row {
        const char* where;
        std::vector<const char*> names;
    };
    // The names are listed by hand, so an icon newly used on a screen is checked only once it is
    // added here.
    const Row rows[] = {
        {"menu", {"brain", "brain.head.profile", "checkmark.circle", "xmark.circle", "arrow.triangle.2.circlepath",
                  "icloud.slash", "exclamationmark.triangle"}},
        {"main window and settings tabs",
         {"clock.fill", "chart.bar.fill", "character.book.closed.fill", "gearshape", "keyboard", "person.circle",
          "shield.lefthalf.filled", "waveform", "slider.horizontal.3"}},
        {"weekly report", {"arrow.clockwise", "hourglass"}},
        {"terms and suggestions", {"plus.circle.fill", "magnifyingglass", "trash", "textformat", "text.quote"}},
    };
    for (const Row& row : rows) {
        for (const char* name : row.names) {
            EXPECT_FALSE(systemImage(name).isNull()) << row.where << ": " << name;
        }
    }
}

} // namespace
} // namespace tarnwell::test
