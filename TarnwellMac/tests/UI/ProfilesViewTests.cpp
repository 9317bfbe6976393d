#include "OffscreenApplication.hpp"
#include "Screenshot.hpp"

#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellMac/UI/MainWindow/ProfileRowView.hpp"
#include "TarnwellMac/UI/MainWindow/ProfilesView.hpp"

#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// The profiles in force as the prompt configuration answers: `answer` until the test changes it.
struct ProfilesScreen {
    QApplication& application = offscreenApplication();
    platform::ManualExecutor main;
    std::vector<Profile> answer = Profile::builtInDefaults();
    int reads = 0;
    ProfilesViewModel model{main, [this]() -> platform::Task<std::vector<Profile>> { return read(this); }};
    ProfilesView view{model};

    static platform::Task<std::vector<Profile>> read(ProfilesScreen* self)
    {
        ++self->reads;
        co_return self->answer;
    }
    // The profile rows in screen order (each carries its profile's id).
    std::vector<QWidget*> rows()
    {
        std::vector<QWidget*> found;
        for (QWidget* widget : view.findChildren<QWidget*>()) {
            if (widget->property("profileID").isValid()) {
                found.push_back(widget);
            }
        }
        return found;
    }
    QStringList texts(QWidget& row, const char* name)
    {
        QStringList found;
        for (QLabel* label : row.findChildren<QLabel*>(name)) {
            found << label->text();
        }
        return found;
    }
    QString text(QWidget& row, const char* name) { return row.findChild<QLabel*>(name)->text(); }
    bool spinning() { return view.findChild<QProgressBar*>("spinner")->isVisibleTo(&view); }
};

TEST(ProfilesViewTest, TheBuiltInProfilesWithTheirApplicationsOnceLoaded)
{
    ProfilesScreen s;
    s.view.show();
    EXPECT_TRUE(s.spinning());
    EXPECT_TRUE(s.rows().empty());
    s.main.runUntilIdle();
    EXPECT_FALSE(s.spinning());
    saveScreenshot(s.view, "profiles-built-in", {560, 720});

    const auto rows = s.rows();
    ASSERT_EQ(rows.size(), 3u);
    struct Expected {
        const char* why;
        QString name;
        QString badge;
        QStringList rules;
        // Beside each rule, the window class its application has on this desktop, or that none
        // does: the user sees which applications here the profile applies to.
        QStringList windowClasses;
    };
    const Expected expected[] = {
        {"the catch-all has no rules", "Default", "Structured", {}, {}},
        {"chat applications paste flat text",
         "Chat",
         "Flat",
         {"org.telegram.desktop", "ru.keepcoder.Telegram", "com.tinyspeck.slackmacgap", "com.apple.MobileSMS",
          "com.hnc.Discord", "net.whatsapp.WhatsApp"},
         {"→ TelegramDesktop", "→ TelegramDesktop", "→ Slack", "→ no application here", "→ discord",
          "→ no application here"}},
        {"note applications keep the structure",
         "Notes",
         "Structured",
         {"com.apple.Notes", "md.obsidian", "net.shinyfrog.bear", "com.microsoft.VSCode", "com.apple.dt.Xcode"},
         {"→ no application here", "→ obsidian", "→ no application here", "→ Code", "→ no application here"}},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(expected[index].why);
        QWidget& row = *rows[index];
        EXPECT_TRUE(row.isVisibleTo(&s.view));
        EXPECT_EQ(s.text(row, "name"), expected[index].name);
        EXPECT_EQ(s.text(row, "formatBadge"), expected[index].badge);
        EXPECT_EQ(s.texts(row, "rule"), expected[index].rules);
        EXPECT_EQ(s.texts(row, "windowClass"), expected[index].windowClasses);
        if (expected[index].rules.empty()) {
            EXPECT_EQ(s.text(row, "catchAll"), "Catch-all (applies when no other profile matches)");
            EXPECT_EQ(row.findChild<QLabel*>("activatedFor"), nullptr);
        } else {
            EXPECT_EQ(s.text(row, "activatedFor"), "Activated for:");
        }
    }
}

TEST(ProfilesViewTest, TheExplanationShowsDefaultInBoldWithoutItsMarkers)
{
    ProfilesScreen s;
    const QString explanation = s.view.findChild<QLabel*>("explanation")->text();
    EXPECT_TRUE(explanation.contains("use the <b>Default</b> profile."));
    EXPECT_FALSE(explanation.contains("**"));
    EXPECT_EQ(s.view.findChild<QLabel*>("editingNote")->text(), "Editing profiles is coming in a future update.");
    // Markup in the text itself stays text; an unpaired marker is kept as written.
    EXPECT_EQ(ProfilesView::withEmphasis("a <b> **c** d**"), "a &lt;b&gt; <b>c</b> d**");
}

TEST(ProfilesViewTest, EachShowingReadsAgainAndAnEmptyListShowsNoRows)
{
    ProfilesScreen s;
    s.view.show();
    s.main.runUntilIdle();
    ASSERT_EQ(s.rows().size(), 3u);

    // A configuration with its own profiles replaces the list entirely at the next showing.
    s.answer = {Profile{.id = "code", .name = "Code", .formatMode = Profile::FormatMode::flat, .matchRules = {"Code"}}};
    s.view.hide();
    s.view.show();
    // The old list stays until the new one is in; the spinner never comes back.
    EXPECT_EQ(s.rows().size(), 3u);
    EXPECT_FALSE(s.spinning());
    s.main.runUntilIdle();
    ASSERT_EQ(s.rows().size(), 1u);
    EXPECT_EQ(s.text(*s.rows()[0], "name"), "Code");
    EXPECT_EQ(s.texts(*s.rows()[0], "windowClass"), QStringList{"→ Code"}) << "a rule written as a window class";

    // One whose list is present but empty shows nothing below the explanation.
    s.answer = {};
    s.view.hide();
    s.view.show();
    s.main.runUntilIdle();
    EXPECT_TRUE(s.rows().empty());
    EXPECT_FALSE(s.spinning());
    EXPECT_EQ(s.reads, 3);
    saveScreenshot(s.view, "profiles-empty", {560, 300});
}

TEST(ProfilesViewTest, AReadFinishingAfterTheScreenIsGoneWritesNothing)
{
    platform::ManualExecutor main;
    {
        ProfilesViewModel model(main,
                                []() -> platform::Task<std::vector<Profile>> { co_return Profile::builtInDefaults(); });
        model.appear();
    }
    EXPECT_GT(main.runUntilIdle(), 0u);
}

} // namespace
} // namespace tarnwell::test
