/*
 * Checks the menu bar's wording for two kinds of state: the training line with its icon, and the
 * warning about the local speech model. Each state is built directly and passed to a static
 * function, so the tests need no fixture and no order.
 */
#include "TarnwellMac/App/MenuBarText.hpp"
#include "TarnwellMac/App/SpeechModelStartup.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwell {
namespace {

TEST(MenuBarTextTest, TrainingLineForEveryState)
{
    struct Row {
        TrainingState state;
        const char* text;
        const char* icon;
        const char* why;
    };
    // Rounding would turn 42.9 into 43, so that row pins truncation. In C++, converting NaN or
    // 1e300 to an integer is undefined behaviour, so such figures must be caught before the
    // conversion; they read as 0%.
    const Row rows[] = {
        {TrainingState::idle(), "Training: Ready", "brain", "its permanent state"},
        {TrainingState::training(42.9), "Training: 42%", "brain.head.profile", "truncated, shown as stored"},
        {TrainingState::training(std::nan("")), "Training: 0%", "brain.head.profile",
         "a broken figure is never converted"},
        {TrainingState::training(1e300), "Training: 0%", "brain.head.profile", "beyond the integer range"},
        {TrainingState::completed(3), "Trained: v3", "checkmark.circle", "the version"},
        {TrainingState::failed("disk"), "Training: Failed", "xmark.circle", "the message is not shown"},
        {TrainingState::checking(), "Training: Working...", "arrow.triangle.2.circlepath", "checking is a step too"},
        {TrainingState::uploading(), "Training: Working...", "arrow.triangle.2.circlepath", "any other step"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and `why` tells
    // which row failed.
    for (const Row& row : rows) {
        EXPECT_EQ(MenuBarText::trainingStatusText(row.state), row.text) << row.why;
        EXPECT_EQ(MenuBarText::trainingStatusIcon(row.state), row.icon) << row.why;
    }
}

TEST(MenuBarTextTest, ModelWarningOnlyWhenOfflineDictationIsUnavailable)
{
    // The kind of failure decides, whatever its message says.
    EXPECT_EQ(MenuBarText::modelWarning(
                  LocalModelStatus::loadFailed(std::string(SpeechModelStartup::downloadFailureMessage))),
              "Speech model failed to load. Offline dictation unavailable.");
    // The status carries its own message, 503 included, yet the warning is a fixed sentence for
    // the kind of failure.
    EXPECT_EQ(MenuBarText::modelWarning(LocalModelStatus::downloadFailed("Download failed: hub answered 503")),
              "Speech model download failed. Offline dictation unavailable.");
    EXPECT_EQ(MenuBarText::modelWarning(LocalModelStatus::damaged("The speech model on disk is damaged.")),
              "Speech model damaged. Offline dictation unavailable.");
    EXPECT_EQ(MenuBarText::modelWarning(LocalModelStatus::notInstalled()),
              "No local speech model. Offline dictation unavailable.");
    // The result is tested for presence: a download at 0.5 and a ready model both yield no warning
    // at all.
    EXPECT_FALSE(MenuBarText::modelWarning(LocalModelStatus::downloading(0.5)));
    EXPECT_FALSE(MenuBarText::modelWarning(LocalModelStatus::ready()));
}

} // namespace
} // namespace tarnwell
