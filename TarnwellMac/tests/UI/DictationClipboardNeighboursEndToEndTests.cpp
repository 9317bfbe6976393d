// Whole dictations of the real application beside what shares the clipboard on every desktop: a
// clipboard manager that reads each new clipboard at once, and a screenshot copied in a GTK
// application. No Qt here: this file speaks X11 and runs the application binary.
// Before any X11 header, whose Status macro would rename a member of these.
#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/PasteService.hpp"

#include "DictatingApplication.hpp"

#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/PanelReader.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"
#include "TestSupport/SkippedRows.hpp"

#include <algorithm>
#include <csignal>
#include <future>
#include <iterator>
#include <string>

namespace {

using namespace dictation_test;
using desktop_test::ChildProcess;

// What the panel shows for a dictation with `message`: the note that its text is in History added.
std::string inHistory(std::string_view message)
{
    return std::string(message) + std::string(tarnwell::DictationManager::inHistoryNote);
}

// A clipboard manager with its defaults, its settings and history in a folder of its own:
// parcellite unless told otherwise.
class ClipboardManager {
public:
    explicit ClipboardManager(const desktop_test::DesktopSession& desktop,
                              std::vector<std::string> command = {*desktop_test::findExecutable("parcellite"), "-n"})
    {
        std::vector<std::string> environment = desktop.environment();
        environment.push_back("HOME=" + home_.path().string());
        environment.push_back("XDG_CONFIG_HOME=" + (home_.path() / "config").string());
        environment.push_back("XDG_DATA_HOME=" + (home_.path() / "data").string());
        environment.push_back("XDG_CACHE_HOME=" + (home_.path() / "cache").string());
        process_ = std::make_unique<ChildProcess>(command, environment);
    }

private:
    platform::TemporaryDirectory home_;
    std::unique_ptr<ChildProcess> process_;
};

// The user's clipboard, served by xclip, which tells each request it served.
class UsersClipboard {
public:
    UsersClipboard(const desktop_test::DesktopSession& desktop, const std::string& text)
    {
        std::ofstream(file_.path() / "text", std::ios::binary) << text;
        owner_ = std::make_unique<ChildProcess>(std::vector<std::string>{*desktop_test::findExecutable("xclip"),
                                                                         "-verbose", "-selection", "clipboard", "-i",
                                                                         (file_.path() / "text").string()},
                                                desktop.environment());
    }

    // Whether someone fetched the clipboard within `limit`.
    bool waitForAFetch(std::chrono::milliseconds limit)
    {
        return owner_->waitForLine("  Waiting for selection request number 2", limit).has_value();
    }

private:
    platform::TemporaryDirectory file_;
    std::unique_ptr<ChildProcess> owner_;
};

// Another GTK application copying `text`, its own words unless told otherwise, onto the clipboard,
// taking it from whoever holds it: `after` the clipboard's next change of owner, or when told to.
class CopyingApplication {
public:
    static constexpr std::string_view words = "another application's words";

    CopyingApplication(const desktop_test::DesktopSession& desktop, std::optional<std::chrono::milliseconds> after,
                       std::string_view text = words)
    {
        std::vector<std::string> argv{"/usr/bin/python3", desktop_test::helperPath("clipboard_taker.py"), "--text",
                                      std::string(text)};
        if (after) {
            argv.insert(argv.end(), {"--after", std::to_string(after->count())});
        }
        process_ = std::make_unique<ChildProcess>(argv, desktop.environment());
        ready_ = process_->waitForLine("ready", 30s).has_value();
    }

    // Its copy, as it reached the X server.
    struct Copy {
        std::chrono::milliseconds after; // the server's time since the change of owner it followed
        long at;                         // the server's time
    };

    bool ready() const { return ready_; }
    void copyNow() const { ::kill(process_->pid(), SIGUSR1); }

    // None when it did not copy within `limit`.
    std::optional<Copy> copied(std::chrono::milliseconds limit)
    {
        const auto line = process_->waitForLine("took:", limit);
        if (!line) {
            return std::nullopt;
        }
        const std::size_t at = line->find(':', 5);
        return Copy{.after = std::chrono::milliseconds(std::stol(line->substr(5))),
                    .at = std::stol(line->substr(at + 1))};
    }

private:
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// A 4K screenshot copied in a GTK application, which serves it; null when it did not start.
std::unique_ptr<ChildProcess> copiedScreenshot(const desktop_test::DesktopSession& desktop)
{
    auto owner = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", desktop_test::helperPath("image_owner.py")},
        desktop.environment());
    return owner->waitForLine("ready", 30s) ? std::move(owner) : nullptr;
}

// Waits until the clipboard's PNG is `png` again, 15 s at most.
bool pngComesBack(desktop_test::ClipboardApplication& viewer, const std::optional<std::vector<unsigned char>>& png)
{
    const auto deadline = Clock::now() + 15s;
    while (viewer.fetch("image/png") != png && Clock::now() < deadline) {
        desktop_test::pauseBetweenLooks(100ms);
    }
    return viewer.fetch("image/png") == png;
}

} // namespace

// A clipboard manager reads the text at once, and again every half second, while the focused
// window ignores the paste keystroke. The paste is reported as not made, and the text (a voice
// edit's rewrite too, which History does not keep) waits for the user's own paste; only then does
// the user's clipboard come back.
TEST(DictationClipboardNeighboursEndToEndTest, BesideAClipboardManagerTheUsersOwnPasteGetsTheTextLeftForIt)
{
    if (!desktop_test::findExecutable("parcellite")) {
        GTEST_SKIP() << "parcellite is not installed (scripts/setup installs it)";
    }
    const std::string rewrite = "forward the document";
    const struct {
        const char* why;
        bool edit;
        std::vector<std::string> window; // the text window's options
        std::string pasted;              // what the user's own paste brings
    } cases[] = {
        {"an ordinary dictation", false, {"--terminal"}, std::string(dictated)},
        {"a voice edit over a selection", true,
         {"--terminal", "--text", std::string(request), "--select", "12", "28"}, rewrite},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        START_DICTATING_APPLICATION(desktop, sound, application);
        if (row.edit) {
            editAnswers(application.app.service, desktop_test::cleanupReply(rewrite));
        }
        UsersClipboard users(*desktop, usersWords);
        const ClipboardManager manager(*desktop);
        ASSERT_TRUE(users.waitForAFetch(30s)) << "the clipboard manager never read the clipboard";
        const auto deaf = textWindow(*desktop, row.window);
        ASSERT_TRUE(deaf) << "the text window never got the focus";
        if (row.edit) {
            ASSERT_TRUE(application.heardFocusOf(*deaf)) << application.app.said();
        }
        const std::string before = row.edit ? std::string(request) : std::string();

        ASSERT_TRUE(application.dictate());

        EXPECT_TRUE(deaf->waitForLine("key:control+v", 60s)) << "no paste keystroke came";
        EXPECT_TRUE(application.app.waitForOutput("was not pasted; it waits on the clipboard", 30s))
            << application.app.log();
        EXPECT_EQ(application.app.log().find("result pasted"), std::string::npos) << application.app.log();
        desktop_test::XTestKeyboard keyboard(desktop->display());
        keyboard.chord({"Control_L", "Shift_L"}, "v");
        EXPECT_TRUE(deaf->waitForLine("text:" + before + row.pasted, 30s)) << application.app.log();
        EXPECT_TRUE(selectionComesBack(*desktop, "clipboard", usersWords)) << application.app.log();
    }
}

// A 4K screenshot copied in a GTK application is offered in many encodings, its BMPs 25 MB each:
// the dictation is pasted over it all the same, and the image comes back byte for byte.
TEST(DictationClipboardNeighboursEndToEndTest, ADictationIsPastedOverAScreenshotThatComesBack)
{
    START_DICTATING_APPLICATION(desktop, sound, application);
    const auto screenshot = copiedScreenshot(*desktop);
    ASSERT_TRUE(screenshot) << "the GTK image owner did not start";
    desktop_test::ClipboardApplication viewer(desktop->display());
    const auto png = viewer.fetch("image/png");
    ASSERT_TRUE(png);
    const auto field = textWindow(*desktop);
    ASSERT_TRUE(field) << "the text window never got the focus";

    ASSERT_TRUE(application.dictate());
    const auto released = Clock::now();

    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 60s)) << application.app.log();
    RecordProperty("releaseToPasteMs",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count()));
    EXPECT_TRUE(pngComesBack(viewer, png)) << application.app.log();
}

// Image viewers and clipboard managers ask for the screenshot the application put back in every
// encoding it offers, just as the next dictation is released: the paste does not wait for the
// encodings, and every reader is served (asking again once the screenshot is back, where it asked
// while the dictation's text was on the clipboard). The times from release to paste, without such
// readers and with them, are recorded.
TEST(DictationClipboardNeighboursEndToEndTest, ReadersOfEveryEncodingOfAScreenshotDoNotHoldUpTheNextPaste)
{
    START_DICTATING_APPLICATION(desktop, sound, application);
    const auto screenshot = copiedScreenshot(*desktop);
    ASSERT_TRUE(screenshot) << "the GTK image owner did not start";
    desktop_test::ClipboardApplication viewer(desktop->display());
    const auto png = viewer.fetch("image/png");
    ASSERT_TRUE(png);
    std::vector<std::string> encodings; // the application offers, once it holds the screenshot
    const auto field = textWindow(*desktop);
    ASSERT_TRUE(field) << "the text window never got the focus";
    std::string expected = "text:";
    // A dictation, with a reader per encoding asked for as it is released when `readers`; the time
    // from release to paste, once the screenshot is back.
    const auto dictation = [&](bool readers) -> std::optional<std::chrono::milliseconds> {
        const auto pushed = application.dictate();
        EXPECT_TRUE(pushed) << application.app.said();
        if (!pushed) {
            return std::nullopt;
        }
        const auto released = Clock::now();
        std::vector<std::future<std::optional<std::vector<unsigned char>>>> read;
        for (const auto& target : readers ? encodings : std::vector<std::string>{}) {
            read.push_back(std::async(std::launch::async, [&desktop, target] {
                using Reader = desktop_test::ClipboardApplication;
                return Reader(desktop->display(), Reader::Kind::background).fetch(target);
            }));
        }
        expected += dictated;
        const bool pasted = field->waitForLine(expected, 60s).has_value();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released);
        const bool back = pngComesBack(viewer, png);
        for (std::size_t i = 0; i < read.size(); ++i) {
            // One that asked while the dictation's text was on the clipboard was refused: it asks again.
            EXPECT_TRUE(read[i].get() || viewer.fetch(encodings[i])) << encodings[i] << " was not served";
        }
        EXPECT_TRUE(pasted) << "not pasted";
        EXPECT_TRUE(back) << "the screenshot did not come back";
        return pasted && back ? std::optional(took) : std::nullopt;
    };

    ASSERT_TRUE(dictation(false)) << "the first paste, over GTK's screenshot\n" << application.app.log();
    const auto offered = viewer.targets();
    ASSERT_TRUE(offered);
    std::ranges::copy_if(*offered, std::back_inserter(encodings), [](const std::string& target) {
        return target != "image/png" && target.starts_with("image/");
    });
    const auto alone = dictation(false);
    ASSERT_TRUE(alone) << application.app.log();
    const auto beside = dictation(true);
    ASSERT_TRUE(beside) << application.app.log();
    RecordProperty("releaseToPasteMsWithoutReaders", std::to_string(alone->count()));
    RecordProperty("releaseToPasteMsWithEveryEncodingRead", std::to_string(beside->count()));
}

// xfce4-clipman, Xfce's own clipboard manager, takes the clipboard over as the application quits:
// the screenshot it put back after a dictation is read back after it is gone, in every format it
// offered, the PNG byte for byte (the encodings made from it are checked image by image in the
// pasteboard's own tests).
TEST(DictationClipboardNeighboursEndToEndTest, AtQuitXfceClipmanKeepsTheScreenshotPutBackInEveryFormat)
{
    const auto clipman = desktop_test::findExecutable("xfce4-clipman");
    if (!clipman) {
        GTEST_SKIP() << "xfce4-clipman is not installed (scripts/setup installs it)";
    }
    const auto xdotool = desktop_test::findExecutable("xdotool");
    if (!xdotool) {
        GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    }
    START_DICTATING_APPLICATION(desktop, sound, application);
    const ClipboardManager manager(*desktop, {*clipman});
    const auto managing = Clock::now() + 30s;
    while (!application.screen.selectionOwned("CLIPBOARD_MANAGER") && Clock::now() < managing) {
        desktop_test::pauseBetweenLooks(100ms);
    }
    ASSERT_TRUE(application.screen.selectionOwned("CLIPBOARD_MANAGER")) << "xfce4-clipman did not take CLIPBOARD_MANAGER";
    const auto screenshot = copiedScreenshot(*desktop);
    ASSERT_TRUE(screenshot) << "the GTK image owner did not start";
    desktop_test::ClipboardApplication viewer(desktop->display());
    const auto png = viewer.fetch("image/png");
    ASSERT_TRUE(png);
    const auto field = textWindow(*desktop);
    ASSERT_TRUE(field) << "the text window never got the focus";
    ASSERT_TRUE(application.dictate());
    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 60s)) << application.app.log();
    ASSERT_TRUE(pngComesBack(viewer, png)) << "the screenshot was not put back\n" << application.app.log();
    const auto offered = viewer.targets();
    ASSERT_TRUE(offered);

    ChildProcess activate({*xdotool, "windowactivate", "--sync", std::to_string(application.main->id)},
                          desktop->environment());
    ASSERT_TRUE(application.screen.waitForActive(*application.main, 15s)) << "the main window did not get the keyboard";
    const auto quit = Clock::now();
    application.screen.chord({"Control_L", "q"});
    ASSERT_TRUE(application.app.process->readAll(120s)) << "Ctrl+Q did not quit";
    RecordProperty("quitMs",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit).count()));

    for (const auto& target : *offered) {
        if (target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE") {
            continue;
        }
        const auto served = viewer.fetch(target);
        EXPECT_TRUE(served && !served->empty()) << target << " was not kept by the clipboard manager";
        if (target == "image/png") {
            EXPECT_TRUE(served == png) << "the PNG is not the same bytes";
        }
    }
}

// Another application copying between the moment the dictation's text goes on the clipboard and the
// paste keystroke, a tenth of a second later: the keystroke would paste that application's words
// (over a voice edit's selection too), so none goes out, the field stays as it was, and the panel
// says the clipboard was taken. The copy and a keystroke are timed as they reached the X server: a
// copy that reached it first gets no keystroke, however late the application's clipboard thread
// counts it; a row whose copy came in the keystroke's millisecond or after it tells nothing.
TEST(DictationClipboardNeighboursEndToEndTest, AClipboardTakenBeforeThePasteKeystrokeGetsNoKeystroke)
{
    // The server's clock counts milliseconds: a copy stamped with the keystroke's may have come
    // after it.
    constexpr auto takeNoticeLimit = 1ms;
    const struct {
        const char* why;
        bool edit;
        std::chrono::milliseconds copiedAfter;
        std::vector<std::string> window; // the text window's options
        std::string before;              // what the field holds
    } cases[] = {
        {"a dictation, the clipboard taken at once", false, 0ms, {}, ""},
        {"a voice edit over a selection, the clipboard taken 50 ms later",
         true,
         50ms,
         {"--text", std::string(request), "--select", "12", "28"},
         std::string(request)},
    };
    testsupport::SkippedRows skipped;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        START_DICTATING_APPLICATION(desktop, sound, application);
        if (row.edit) {
            editAnswers(application.app.service, desktop_test::cleanupReply("forward the document"));
        }
        auto options = row.window;
        options.push_back("--paste-times");
        const auto field = textWindow(*desktop, options);
        ASSERT_TRUE(field) << "the text window never got the focus";
        if (row.edit) {
            ASSERT_TRUE(application.heardFocusOf(*field)) << application.app.said();
        }
        CopyingApplication other(*desktop, row.copiedAfter);
        ASSERT_TRUE(other.ready()) << "the other application did not start";

        ASSERT_TRUE(application.dictate());

        const auto copied = other.copied(60s);
        ASSERT_TRUE(copied) << "the other application never copied\n" << application.app.log();
        ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.said();
        const std::string said = application.app.said();
        // Anything pasted was fetched before the processing ended, so a key typed now makes the
        // field's first change unless the paste made one.
        for (const char* key : {"End", "z"}) {
            application.screen.key(key, true);
            application.screen.key(key, false);
        }
        std::optional<long> keystrokeAt;
        auto line = field->readLine(30s);
        while (line && line->starts_with("paste-key:")) {
            keystrokeAt = keystrokeAt.value_or(std::stol(line->substr(10)));
            line = field->readLine(30s);
        }
        if (keystrokeAt && *keystrokeAt - copied->at < takeNoticeLimit.count()) {
            skipped.skip(row.why, "the other application's copy reached the X server " +
                                      std::to_string(*keystrokeAt - copied->at) +
                                      " ms before the paste keystroke (after it when negative), too late for this run "
                                      "to tell");
            continue;
        }
        RecordProperty(row.edit ? "copiedAfterMsEdit" : "copiedAfterMsDictation",
                       std::to_string(copied->after.count()));
        EXPECT_FALSE(keystrokeAt) << "a keystroke reached the X server " << *keystrokeAt - copied->at
                                  << " ms after the other application's copy\n"
                                  << said;
        EXPECT_NE(said.find("no keystroke was posted"), std::string::npos) << said;
        EXPECT_NE(said.find("was not pasted; another application took the clipboard"), std::string::npos) << said;
        EXPECT_EQ(line, "text:" + row.before + "z") << "the field was changed\n" << said;
        EXPECT_EQ(selectionText(*desktop, "clipboard"), CopyingApplication::words);
    }
    if (skipped.allSkipped(std::size(cases))) {
        GTEST_SKIP() << skipped.summary();
    }
}

// Taken once the panel says to paste the text by hand (the window ignores the keystroke), the
// clipboard holds that application's words, which the user's own paste would bring: the panel, as a
// screen reader reads it, says instead that another application took the clipboard and that the
// dictation is in History.
TEST(DictationClipboardNeighboursEndToEndTest, ThePanelStopsSayingPasteItYourselfOnceAnotherApplicationCopies)
{
    START_DICTATING_APPLICATION(desktop, sound, application, {desktop_test::accessibleQt});
    const auto deaf = textWindow(*desktop, {"--terminal"});
    ASSERT_TRUE(deaf) << "the text window never got the focus";
    CopyingApplication other(*desktop, std::nullopt);
    ASSERT_TRUE(other.ready()) << "the other application did not start";
    const std::string taken = inHistory(tarnwell::DictationManager::clipboardTakenMessage);
    TARNWELL_START_PANEL_READER(reader, desktop, application.app.process->pid(), taken);

    ASSERT_TRUE(application.dictate());

    EXPECT_TRUE(deaf->waitForLine("key:control+v", 60s)) << "no paste keystroke came";
    ASSERT_TRUE(application.app.waitForOutput("was not pasted; it waits on the clipboard", 60s))
        << application.app.log();
    other.copyNow();
    ASSERT_TRUE(other.copied(30s)) << "the other application never copied";
    EXPECT_TRUE(reader.waitForLine("showing:", 30s)) << application.app.log();
    EXPECT_TRUE(application.app.waitForOutput("Another application took the clipboard while the text", 30s))
        << application.app.log();
}

// An application keeping the selections in step (a clipboard manager's option) re-owns the
// clipboard with the very text the dictation placed: at once, before the paste keystroke, or 300 ms
// later, after the field fetched it. The text is read back from it and is no take: the keystroke
// goes out and the field gets the text. Re-owned before the keystroke, the field fetched it from
// that application, which cannot be seen: the paste is not claimed, the text is still on the
// clipboard once the panel is gone, and the user's clipboard comes back at the hold's end.
TEST(DictationClipboardNeighboursEndToEndTest, AnApplicationReowningTheClipboardWithTheDictatedTextIsNoTake)
{
    const struct {
        const char* why;
        std::chrono::milliseconds copiedAfter;
        bool beforeKeystroke;
    } cases[] = {
        {"re-owned at once, before the keystroke", 0ms, true},
        {"re-owned 300 ms later, after the keystroke", 300ms, false},
    };
    testsupport::SkippedRows skipped;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        START_DICTATING_INTO_A_FIELD(desktop, sound, application, field, {});
        CopyingApplication syncer(*desktop, row.copiedAfter, dictated);
        ASSERT_TRUE(syncer.ready()) << "the other application did not start";

        ASSERT_TRUE(application.dictate());

        const auto copied = syncer.copied(60s);
        ASSERT_TRUE(copied) << "the other application never copied\n" << application.app.log();
        const auto copiedBy =
            row.beforeKeystroke ? tarnwell::PasteService::keystrokeDelay : tarnwell::PasteService::earliestRestore;
        if (copied->after >= copiedBy) {
            skipped.skip(row.why, "the other application copied " + std::to_string(copied->after.count()) +
                                      " ms after the dictation's text, too late for this run to tell");
            continue;
        }
        RecordProperty(row.copiedAfter == 0ms ? "copiedAfterMsAtOnce" : "copiedAfterMsLater",
                       std::to_string(copied->after.count()));
        EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 60s)) << application.app.log();
        EXPECT_TRUE(application.app.waitForOutput("with the very text placed; it counts as ours", 30s))
            << application.app.log();
        if (row.beforeKeystroke) {
            ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.said();
            EXPECT_NE(application.app.said().find("another application served the clipboard"), std::string::npos)
                << application.app.said();
            EXPECT_EQ(selectionText(*desktop, "clipboard"), dictated) << "not left to paste by hand";
        }
        EXPECT_TRUE(
            selectionComesBack(*desktop, "clipboard", usersWords, tarnwell::PasteService::unfetchedHoldLimit + 15s))
            << application.app.log();
        const std::string said = application.app.said();
        EXPECT_EQ(said.find("took the clipboard before the paste keystroke"), std::string::npos) << said;
        EXPECT_EQ(said.find("previous clipboard is not put back"), std::string::npos) << said;
    }
    if (skipped.allSkipped(std::size(cases))) {
        GTEST_SKIP() << skipped.summary();
    }
}

// The issue a user meets beside such an application: the focused window ignores the paste
// keystroke (a field that takes no such key), while the application re-owns the clipboard with the
// dictated text, before the keystroke or after it. No fetch from this application is seen, so the
// panel, as a screen reader reads it, says to check the field rather than that the text was pasted;
// the text is still on the clipboard once the panel is gone, the user's own paste brings it, and
// the user's clipboard comes back after the hold.
TEST(DictationClipboardNeighboursEndToEndTest, BesideASyncingApplicationAnIgnoredKeystrokeIsNotReportedPasted)
{
    const struct {
        const char* why;
        std::chrono::milliseconds copiedAfter;
    } cases[] = {
        {"re-owned at once, before the keystroke", 0ms},
        {"re-owned 300 ms later, after the keystroke", 300ms},
    };
    testsupport::SkippedRows skipped;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        START_DICTATING_INTO_A_FIELD(desktop, sound, application, deaf, {"--terminal"}, {desktop_test::accessibleQt});
        CopyingApplication syncer(*desktop, row.copiedAfter, dictated);
        ASSERT_TRUE(syncer.ready()) << "the other application did not start";
        TARNWELL_START_PANEL_READER(reader, desktop, application.app.process->pid(),
                                    std::string(tarnwell::DictationManager::pasteUnseenMessage));

        ASSERT_TRUE(application.dictate());

        EXPECT_TRUE(deaf->waitForLine("key:control+v", 60s)) << "no paste keystroke came";
        const auto copied = syncer.copied(60s);
        ASSERT_TRUE(copied) << "the other application never copied\n" << application.app.log();
        if (copied->after >= tarnwell::PasteService::earliestRestore + tarnwell::PasteService::fetchWaitLimit) {
            skipped.skip(row.why, "the other application copied " + std::to_string(copied->after.count()) +
                                      " ms after the dictation's text, after the wait for the fetch");
            continue;
        }
        EXPECT_TRUE(reader.waitForLine("showing:", 30s)) << application.app.log();
        ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.said();
        const std::string said = application.app.said();
        EXPECT_EQ(said.find("result pasted"), std::string::npos) << said;
        EXPECT_EQ(said.find("Another application took the clipboard while the text"), std::string::npos) << said;
        EXPECT_EQ(selectionText(*desktop, "clipboard"), dictated) << "not left to paste by hand\n" << said;
        desktop_test::XTestKeyboard keyboard(desktop->display());
        keyboard.chord({"Control_L", "Shift_L"}, "v");
        EXPECT_TRUE(deaf->waitForLine("text:" + std::string(dictated), 30s)) << application.app.log();
        EXPECT_TRUE(
            selectionComesBack(*desktop, "clipboard", usersWords, tarnwell::PasteService::unfetchedHoldLimit + 15s))
            << application.app.log();
    }
    if (skipped.allSkipped(std::size(cases))) {
        GTEST_SKIP() << skipped.summary();
    }
}

// A manager keeping the selections in step copies late: 700 ms after the dictation's text went on
// the clipboard, after the user's clipboard came back at 600 ms, it puts the dictated text back over
// it. The application sees its very text there again and gives the user's clipboard back once more.
TEST(DictationClipboardNeighboursEndToEndTest, TheDictatedTextPutBackOverTheRestoredClipboardIsUndone)
{
    START_DICTATING_INTO_A_FIELD(desktop, sound, application, field, {});
    CopyingApplication syncer(*desktop, 700ms, dictated);
    ASSERT_TRUE(syncer.ready()) << "the other application did not start";

    ASSERT_TRUE(application.dictate());

    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 60s)) << application.app.log();
    const auto copied = syncer.copied(60s);
    ASSERT_TRUE(copied) << "the other application never copied\n" << application.app.log();
    ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.said();
    if (application.app.said().find("result pasted") == std::string::npos) {
        GTEST_SKIP() << "the field's fetch was not seen in time, so the clipboard was not given back at 600 ms";
    }
    if (copied->after >= tarnwell::PasteService::earliestRestore + tarnwell::PasteService::reownWatchLimit) {
        GTEST_SKIP() << "the other application copied " << copied->after.count() << " ms after the dictation's text, "
                     << "after the watch over the restored clipboard";
    }
    RecordProperty("copiedAfterMs", std::to_string(copied->after.count()));
    EXPECT_TRUE(application.app.waitForOutput("it is restored once more", 30s)) << application.app.log();
    EXPECT_TRUE(selectionComesBack(*desktop, "clipboard", usersWords)) << application.app.log();
}

// Another application copies as the paste keystroke reaches a window that does not fetch at once:
// the field may get that application's words, and X cannot tell. The panel, as a screen reader
// reads it, says to check the field, never that the text was not pasted.
TEST(DictationClipboardNeighboursEndToEndTest, AClipboardTakenJustAfterThePasteKeystrokeSaysToCheckTheField)
{
    START_DICTATING_APPLICATION(desktop, sound, application, {desktop_test::accessibleQt});
    const auto deaf = textWindow(*desktop, {"--terminal"});
    ASSERT_TRUE(deaf) << "the text window never got the focus";
    CopyingApplication other(*desktop, std::nullopt);
    ASSERT_TRUE(other.ready()) << "the other application did not start";
    const std::string shown = inHistory(tarnwell::DictationManager::clipboardTakenAfterKeystrokeMessage);
    TARNWELL_START_PANEL_READER(reader, desktop, application.app.process->pid(), shown);

    ASSERT_TRUE(application.dictate());

    ASSERT_TRUE(deaf->waitForLine("key:control+v", 60s)) << "no paste keystroke came";
    other.copyNow();
    ASSERT_TRUE(other.copied(30s)) << "the other application never copied";
    ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.said();
    if (application.app.said().find("was not pasted; it waits on the clipboard") != std::string::npos) {
        GTEST_SKIP() << "the other application copied after the paste's wait for the fetch ended";
    }
    EXPECT_TRUE(reader.waitForLine("showing:", 30s)) << application.app.log();
    const std::string said = application.app.said();
    EXPECT_NE(said.find("took the clipboard after the paste keystroke, before the text was fetched"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("was not pasted; another application took the clipboard"), std::string::npos) << said;
}

// The user copies the dictated text in the field (Ctrl+A, Ctrl+C) just after their clipboard came
// back: the field's application takes the clipboard with the very text the dictation placed, as an
// application putting it back would, but it is the one the user works in, and the copy is theirs:
// it stays.
TEST(DictationClipboardNeighboursEndToEndTest, TheUsersCopyOfTheDictatedTextJustAfterTheRestoreStays)
{
    START_DICTATING_INTO_A_FIELD(desktop, sound, application, field, {});

    ASSERT_TRUE(application.dictate());

    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 60s)) << application.app.log();
    ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.said();
    if (application.app.said().find("result pasted") == std::string::npos) {
        GTEST_SKIP() << "the field's fetch was not seen in time, so the clipboard was not given back at 600 ms";
    }
    ASSERT_TRUE(selectionComesBack(*desktop, "clipboard", usersWords)) << application.app.log();
    desktop_test::XTestKeyboard keyboard(desktop->display());
    keyboard.chord({"Control_L"}, "a");
    keyboard.chord({"Control_L"}, "c");
    // Either way the application says what it made of the copy, unless it came after the watch.
    const auto verdict = application.app.waitForOutput("over the restored clipboard", 30s);
    if (!verdict) {
        GTEST_SKIP() << "the copy reached the clipboard after the watch over the restored clipboard";
    }
    EXPECT_NE(verdict->find("the copy is the user's and stays"), std::string::npos) << *verdict;
    EXPECT_EQ(selectionText(*desktop, "clipboard"), dictated) << "the user's copy was undone";
}

// An application keeping the selections in step serves the dictated text, and quits during the
// 30 s the text waits (closed or restarted): X leaves the clipboard without an owner. Nobody copied
// anything, so the user's clipboard comes back at the end of the wait.
TEST(DictationClipboardNeighboursEndToEndTest, AClipboardLeftWithoutAnOwnerGetsTheUsersClipboardBack)
{
    START_DICTATING_INTO_A_FIELD(desktop, sound, application, field, {});
    std::optional<CopyingApplication> syncer(std::in_place, *desktop, 0ms, dictated);
    ASSERT_TRUE(syncer->ready()) << "the other application did not start";

    ASSERT_TRUE(application.dictate());

    ASSERT_TRUE(syncer->copied(60s)) << "the other application never copied\n" << application.app.log();
    ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.said();
    if (application.app.said().find("may not have been pasted") == std::string::npos) {
        GTEST_SKIP() << "the other application's copy came after the target's fetch, so the text was not held";
    }
    syncer.reset();
    EXPECT_TRUE(selectionComesBack(*desktop, "clipboard", usersWords, tarnwell::PasteService::unfetchedHoldLimit + 15s))
        << application.app.log();
    EXPECT_TRUE(application.app.waitForOutput("left the clipboard without an owner", 5s)) << application.app.log();
}

// While an application keeping the selections in step serves the dictated text and the panel says
// to check the field, the user copies other text in another application, which takes the clipboard
// from the first one, not from this application: the panel, as a screen reader reads it, changes
// to say that the clipboard was taken.
TEST(DictationClipboardNeighboursEndToEndTest, ACopyBesideASyncingApplicationChangesThePanel)
{
    START_DICTATING_APPLICATION(desktop, sound, application, {desktop_test::accessibleQt});
    const auto field = textWindow(*desktop);
    ASSERT_TRUE(field) << "the text window never got the focus";
    CopyingApplication syncer(*desktop, 0ms, dictated);
    ASSERT_TRUE(syncer.ready()) << "the other application did not start";
    CopyingApplication other(*desktop, std::nullopt);
    ASSERT_TRUE(other.ready()) << "the other application did not start";
    const std::string taken = inHistory(tarnwell::DictationManager::clipboardTakenAfterKeystrokeMessage);
    TARNWELL_START_PANEL_READER(reader, desktop, application.app.process->pid(), taken);

    ASSERT_TRUE(application.dictate());

    ASSERT_TRUE(syncer.copied(60s)) << "the other application never copied\n" << application.app.log();
    // The outcome is known, and the panel offers the text from now on.
    ASSERT_TRUE(application.app.waitForOutput("may not have been pasted; another application served", 60s))
        << application.app.log();
    other.copyNow();
    ASSERT_TRUE(other.copied(30s)) << "the other application never copied";
    EXPECT_TRUE(reader.waitForLine("showing:", 30s)) << application.app.log();
    EXPECT_TRUE(application.app.waitForOutput("Another application took the clipboard while the text", 5s))
        << application.app.log();
}
