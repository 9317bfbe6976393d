/*
 * Checks the settings section for learning from edits against a settings store in a temporary
 * folder. The switch writes `enabledKey` at once and decides whether the summary is visible, while
 * the summary's counts are read from the same store when the section is shown. So the order of
 * `recordStarted`, show() and hide() decides which counts a test sees.
 */
#include "OffscreenApplication.hpp"

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TarnwellMac/App/EditCaptureTelemetry.hpp"
#include "TarnwellMac/UI/Settings/EditCaptureSettingsSection.hpp"

#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

struct EditCaptureSectionTest : ::testing::Test {
    EditCaptureSectionTest() { offscreenApplication(); }

    // The folder is declared before the store that uses its path, so it is created first and
    // removed last.
    platform::TemporaryDirectory folder{"edit-capture-section"};
    platform::UserDefaults defaults{folder.path(), "standard"};
};

TEST_F(EditCaptureSectionTest, OffByDefaultWithoutTheCounts)
{
    EditCaptureSettingsSection section(defaults);
    section.show();
    EXPECT_EQ(section.enabledSwitch().text(), "Learn from my edits");
    EXPECT_FALSE(section.enabledSwitch().isChecked());
    EXPECT_TRUE(section.summary().isHidden());
    // An absent key and a stored false both leave the switch off; only contains() tells them
    // apart.
    EXPECT_FALSE(defaults.contains(EditCaptureTelemetry::enabledKey)) << "showing the section writes nothing";
}

TEST_F(EditCaptureSectionTest, TheSwitchWritesTheSettingAtOnceAndShowsTheCounts)
{
    // Recorded while the setting is still off, so turning the switch on has a count to reveal.
    EditCaptureTelemetry::recordStarted(defaults);
    EditCaptureSettingsSection section(defaults);
    section.show();
    section.enabledSwitch().setChecked(true);
    EXPECT_TRUE(defaults.boolValue(EditCaptureTelemetry::enabledKey));
    EXPECT_FALSE(section.summary().isHidden());
    EXPECT_EQ(section.summary().text(), "Sessions: 1 started, 0 completed");

    section.enabledSwitch().setChecked(false);
    // Turning it off stores an explicit false instead of removing the key.
    EXPECT_TRUE(defaults.contains(EditCaptureTelemetry::enabledKey));
    EXPECT_FALSE(defaults.boolValue(EditCaptureTelemetry::enabledKey));
    EXPECT_TRUE(section.summary().isHidden());
}

TEST_F(EditCaptureSectionTest, CountsAreReadAgainEachTimeTheSectionAppearsNotWhileItStays)
{
    defaults.set(EditCaptureTelemetry::enabledKey, true);
    EditCaptureSettingsSection section(defaults);
    section.show();
    EditCaptureTelemetry::recordStarted(defaults);
    EXPECT_EQ(section.summary().text(), "Sessions: 0 started, 0 completed") << "not refreshed while on screen";

    section.hide();
    // Written straight to the store while the section is hidden, so only the next show() can pick
    // it up.
    defaults.set(EditCaptureTelemetry::enabledKey, false);
    section.show();
    EXPECT_FALSE(section.enabledSwitch().isChecked()) << "the setting changed elsewhere";
    EXPECT_TRUE(section.summary().isHidden());
    // The text is refreshed even though the summary stays hidden.
    EXPECT_EQ(section.summary().text(), "Sessions: 1 started, 0 completed");
}

} // namespace
} // namespace tarnwell::test
