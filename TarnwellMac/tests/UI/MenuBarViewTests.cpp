/*
 * Checks the menu at two levels: as a plain list of entries computed from a hotkey binding, a
 * training state and a model status, and as the live Qt menu built from such entries. The list
 * tests compare text lines or fixed positions. The live tests assign new published values, then
 * look actions up by their text, since a change rebuilds the menu at once. The hotkey is not
 * published, so a change to it appears only when the menu is next rebuilt, for instance as it is
 * about to open. Buttons report into a shared list of calls, whose order and length are checked.
 */
#include "OffscreenApplication.hpp"

#include "TarnwellMac/UI/MainWindow/MenuBarView.hpp"
#include "TarnwellMac/UI/MainWindow/MenuBarEntry.hpp"

#include <QWidgetAction>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// The menu as lines of text: "---" for a divider, "[text]" for a caption, the text of a button.
std::vector<std::string> lines(const std::vector<MenuBarEntry>& entries)
{
    std::vector<std::string> out;
    for (const MenuBarEntry& entry : entries) {
        switch (entry.kind) {
        case MenuBarEntry::Kind::divider:
            out.push_back("---");
            break;
        case MenuBarEntry::Kind::caption:
            out.push_back("[" + entry.text + "]");
            break;
        case MenuBarEntry::Kind::button:
            out.push_back(entry.text);
            break;
        }
    }
    return out;
}

// The second field holds the reason the desktop refused the hotkey; nullopt means it was
// registered, so the menu shows the hint without a warning. The key name "period" is displayed as
// a full stop, giving "Super+.".
const HotkeyBinding superPeriod{{.key = "period", .modifiers = platform::ModifierFlags::super}, std::nullopt};

TEST(MenuBarViewTest, TheEntriesFollowTheModelStatus)
{
    const std::vector<std::string> head{"Open Tarnwell", "---", "[Super+. — Dictation]", "---",
                                        "[Training: Ready]"};
    const std::vector<std::string> tail{"---", "Permissions...", "---", "Quit"};
    // A warning adds a caption in a section of its own and a "Speech Model..." button below
    // "Permissions...": five head lines and seven more make twelve, against nine for the plain
    // menu.
    const auto warned = [&](const char* warning) {
        std::vector<std::string> out = head;
        out.insert(out.end(), {"---", std::string("[") + warning + "]", "---", "Permissions...", "Speech Model...",
                               "---", "Quit"});
        return out;
    };
    auto plain = head;
    plain.insert(plain.end(), tail.begin(), tail.end());
    struct Row {
        const char* why;
        LocalModelStatus status;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"a failed load warns and offers the speech model", LocalModelStatus::loadFailed("bad file"),
         warned("Speech model failed to load. Offline dictation unavailable.")},
        {"no model (the state at launch, and after a refused download)", LocalModelStatus::notInstalled(),
         warned("No local speech model. Offline dictation unavailable.")},
        {"a download under way needs no warning", LocalModelStatus::downloading(0.3), plain},
        {"preparing", LocalModelStatus::preparing(), plain},
        {"a ready model", LocalModelStatus::ready(), plain},
    };
    // The hotkey and the training state stay the same in each row, so a difference between the
    // menus comes from the model status alone.
    for (const Row& row : rows) {
        EXPECT_EQ(lines(MenuBarEntry::menu(superPeriod, TrainingState::idle(), row.status)), row.expected) << row.why;
    }
}

TEST(MenuBarViewTest, TheWarningIsOrangeWithItsImageAndTheShortcutsAreTheDesktops)
{
    // The failed load fixes the positions used below: 4 is the training caption, 6 the warning, 8
    // "Permissions..." and 9 "Speech Model...". Without a warning, 6 would be "Permissions..."
    // instead.
    const auto entries = MenuBarEntry::menu(superPeriod, TrainingState::completed(2), LocalModelStatus::loadFailed("x"));
    EXPECT_EQ(entries[4].text, "Trained: v2");
    EXPECT_EQ(entries[4].systemImage, "checkmark.circle");
    EXPECT_EQ(entries[6].systemImage, "icloud.slash");
    EXPECT_TRUE(entries[6].warning);
    EXPECT_FALSE(entries[4].warning);
    EXPECT_EQ(entries.front().shortcut, "Ctrl+O");
    EXPECT_EQ(entries.back().shortcut, "Ctrl+Q");
    EXPECT_EQ(entries[8].action, MenuBarEntry::Action::openSettings) << "Permissions... only opens the settings";
    EXPECT_EQ(entries[9].action, MenuBarEntry::Action::openSettings) << "so does Speech Model...";
}

// The desktop refused the hotkey at start: pushing it does nothing, so the menu says so at once.
TEST(MenuBarViewTest, AnUnregisteredHotkeyIsAWarningUnderTheHint)
{
    const platform::KeyboardShortcut controlSpace{.key = "space", .modifiers = platform::ModifierFlags::control};
    const HotkeyBinding refused{controlSpace, "Control+Space is already taken by another application"};
    const auto entries = MenuBarEntry::menu(refused, TrainingState::idle(), LocalModelStatus::ready());
    EXPECT_EQ(entries[2].text, "Control+Space — Dictation");
    // The refusal's reason is placed after the hotkey's name and followed by a full stop, so the
    // reason itself is given without one. The entry takes position 3, directly under the hint,
    // where a working hotkey has a divider.
    EXPECT_EQ(entries[3].text, "Control+Space does not work: Control+Space is already taken by another application. "
                               "Choose another in Settings → Shortcuts.");
    EXPECT_TRUE(entries[3].warning);
    EXPECT_EQ(entries[3].systemImage, "exclamationmark.triangle");
}

// Member order matters: the QApplication must exist before the menu widget, and the menu comes
// last because it reads the hotkey and the published values while it is built. It is then also
// destroyed first, before the state its callbacks capture.
struct MenuFixture {
    QApplication& application = offscreenApplication();
    HotkeyBinding hotkey = superPeriod;
    platform::Published<TrainingState> training{TrainingState::idle()};
    platform::Published<LocalModelStatus> model{LocalModelStatus::notInstalled()};
    std::vector<std::string> calls;
    // The hotkey is passed as a function, so each rebuild reads the current binding, while the
    // training and model values are passed as published objects whose changes the menu follows.
    MenuBarView menu{[this] { return hotkey; },
                     training,
                         model,
                         {.openMainWindow = [this] { calls.push_back("open"); },
                          .openSettings = [this] { calls.push_back("settings"); },
                          .quit = [this] { calls.push_back("quit"); }}};

    // Finds the first action with exactly this text, or nullptr. Look an action up again after a
    // change rather than keeping the pointer, since a rebuild can drop it.
    QAction* action(const QString& text)
    {
        for (QAction* candidate : menu.actions()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    }
};

TEST(MenuBarViewTest, TheMenuRebuildsOnEachChangeAndItsButtonsAct)
{
    MenuFixture f;
    ASSERT_NE(f.action("Speech Model..."), nullptr);
    ASSERT_NE(f.action("No local speech model. Offline dictation unavailable."), nullptr);
    EXPECT_FALSE(f.action("Super+. — Dictation")->isEnabled()) << "a caption is not a command";

    // The assignment alone must rebuild the menu, before the next line runs: no opening is
    // signalled and no event loop turns.
    f.model = LocalModelStatus::ready();
    EXPECT_EQ(f.action("Speech Model..."), nullptr);
    // The percentage is cut to a whole number, not rounded: 42.9 gives 42%.
    f.training = TrainingState::training(42.9);
    EXPECT_NE(f.action("Training: 42%"), nullptr);

    f.action("Open Tarnwell")->trigger();
    f.action("Permissions...")->trigger();
    f.action("Quit")->trigger();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"open", "settings", "quit"}));
    EXPECT_EQ(f.action("Open Tarnwell")->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(f.action("Quit")->shortcut(), QKeySequence("Ctrl+Q"));
}

// The windows serve the menu's keys through the menu's own actions: every rebuild keeps them, so a
// window never holds a stale action nor a second claim on a key.
TEST(MenuBarViewTest, TheWindowsServeTheKeyedEntriesThroughEveryRebuild)
{
    MenuFixture f;
    QWidget window;
    f.menu.serveKeysIn(window);
    // Reads the window's actions afresh on each call. Comparing the whole list checks order and
    // number as well, so a key claimed twice would show as an extra element.
    const auto keys = [&] {
        std::vector<QKeySequence> found;
        for (QAction* action : window.actions()) {
            found.push_back(action->shortcut());
        }
        return found;
    };
    const std::vector<QKeySequence> served{QKeySequence("Ctrl+O"), QKeySequence("Ctrl+Q")};
    EXPECT_EQ(keys(), served);

    f.model = LocalModelStatus::ready();
    f.training = TrainingState::training(10);
    // The third rebuild, after the two published changes; the signal is emitted by hand, so no
    // menu has to pop up. Had a rebuild added actions without replacing the earlier ones, the
    // window would now hold more than two.
    emit f.menu.aboutToShow();
    EXPECT_EQ(keys(), served);
    for (QAction* action : window.actions()) {
        EXPECT_TRUE(f.menu.actions().contains(action)) << "the menu shows the action the window serves";
        action->trigger();
    }
    EXPECT_EQ(f.calls, (std::vector<std::string>{"open", "quit"})) << "each key acts once, however often rebuilt";
}

// The hotkey is changed in Shortcuts while the menu exists: its next opening names the new one.
TEST(MenuBarViewTest, EachOpeningNamesTheHotkeyBoundThen)
{
    MenuFixture f;
    // Only the shortcut is replaced; the refusal reason stays empty, so the hint changes and no
    // warning joins it.
    f.hotkey.shortcut = {.key = "F9", .modifiers = platform::ModifierFlags::alt};
    EXPECT_EQ(f.action("Alt+F9 — Dictation"), nullptr) << "nothing published: the menu is not rebuilt yet";
    emit f.menu.aboutToShow();
    EXPECT_NE(f.action("Alt+F9 — Dictation"), nullptr);
    EXPECT_EQ(f.action("Super+. — Dictation"), nullptr);
}

} // namespace
} // namespace tarnwell::test
