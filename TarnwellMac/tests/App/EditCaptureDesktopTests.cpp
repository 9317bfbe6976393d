#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/TrustAnswers.hpp"

#include "TarnwellMac/App/EditCaptureEngine.hpp"
#include "TarnwellMac/App/EditCaptureTelemetry.hpp"
#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/Accessibility/AtspiAccessibility.hpp"
#include "Platform/AppKit/X11KeyEventMonitor.hpp"
#include "Platform/AppKit/X11KeyEventPoster.hpp"
#include "Platform/AppKit/X11KeyboardState.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/SystemClock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>

using desktop_test::ChildProcess;
using desktop_test::helperLimit;
using desktop_test::textWindow;

namespace {

// The application's side of a real desktop: the paste service and the edit-capture engine on a
// main thread of their own, over the X11 and AT-SPI backends, with a history in a temporary folder.
class CaptureDesktop {
public:
    explicit CaptureDesktop(const desktop_test::DesktopSession& desktop)
        : pasteboard(desktop.display()),
          poster(desktop.display()),
          keyboard(desktop.display()),
          workspace(desktop.display()),
          keys(desktop.display()),
          paste(pasteboard, poster, keyboard, workspace, mainThread, platform::SystemClock::shared())
    {
        defaults.set(tarnwell::EditCaptureTelemetry::enabledKey, true);
        for (const char* id : {"password", "corrected", "switched", "closed"}) {
            tarnwell::TranscriptionRecord record;
            record.id = id;
            record.rawText = id;
            database->save(record);
        }
        engine = tarnwell::EditCaptureEngine::make({.mainExecutor = mainThread,
                                                    .clock = platform::SystemClock::shared(),
                                                    .accessibility = accessibility,
                                                    .workspace = workspace,
                                                    .keyMonitor = keys,
                                                    .defaults = defaults});
        engine->setDatabase(database);
        paste.setTextPlacedHook([this](const std::string& text, const std::optional<std::string>& recordId) {
            engine->beginSession(text, recordId);
        });
    }

    ~CaptureDesktop()
    {
        onMain([this] { engine.reset(); });
    }

    template <class F>
    auto onMain(F work) -> std::invoke_result_t<F&>
    {
        std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
        auto result = task.get_future();
        mainThread.post([&task] { task(); });
        return result.get();
    }

    // Pastes on the main thread and waits until the paste's last step is done.
    void pasteAndWait(std::string text, std::string recordId)
    {
        onMain([&] { return paste.pasteText(text, recordId); }).get();
    }

    // Waits, asking the main thread every few milliseconds, until `done` holds there.
    bool waitFor(const std::function<bool()>& done)
    {
        const auto deadline = desktop_test::Clock::now() + helperLimit;
        while (desktop_test::Clock::now() < deadline) {
            if (onMain(done)) {
                return true;
            }
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool waitForStarted(std::int64_t count)
    {
        return waitFor([&] { return defaults.integer(tarnwell::EditCaptureTelemetry::startedKey) >= count; });
    }
    // The record once its observation has ended.
    std::optional<tarnwell::TranscriptionRecord> endedRecord(const std::string& id)
    {
        std::optional<tarnwell::TranscriptionRecord> found;
        waitFor([&] {
            for (auto& record : database->fetchAll()) {
                if (record.id == id && record.observationEndReason) {
                    found = record;
                }
            }
            return found.has_value();
        });
        return found;
    }

    platform::TemporaryDirectory root;
    platform::UserDefaults defaults{root.path() / "defaults", "standard"};
    std::shared_ptr<tarnwell::DatabaseManager> database = std::make_shared<tarnwell::DatabaseManager>(
        (root.path() / "kestrane.sqlite").string(), platform::SystemClock::shared());
    // A loaded test machine answers slower than a desktop.
    platform::AtspiAccessibility accessibility{std::chrono::seconds(5)};
    platform::X11Pasteboard pasteboard;
    platform::X11KeyEventPoster poster;
    platform::X11KeyboardState keyboard;
    platform::X11Workspace workspace;
    platform::X11KeyEventMonitor keys;
    platform::SerialExecutor mainThread;
    tarnwell::PasteService paste;
    std::shared_ptr<tarnwell::EditCaptureEngine> engine;
};

// Types with XTest (xdotool), as the user would.
bool type(const desktop_test::DesktopSession& desktop, std::vector<std::string> arguments)
{
    const auto xdotool = desktop_test::findExecutable("xdotool");
    if (!xdotool) {
        return false;
    }
    arguments.insert(arguments.begin(), *xdotool);
    ChildProcess typing(arguments, desktop.environment());
    return typing.readAll(helperLimit).has_value();
}

} // namespace

// One test for the whole session: libatspi stays bound to the first accessibility bus it meets.
TEST(EditCaptureDesktopTests, WatchesARealFieldThroughTheAccessibilityBusUntilFocusMovesTheAppSwitchesOrQuits)
{
    if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    }
    if (!desktop_test::findExecutable("xdotool")) {
        GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    CaptureDesktop app(*desktop);
    ASSERT_TRUE(testsupport::requestedTrust(app.accessibility));

    // A password field is refused before anything of it is read.
    TARNWELL_START_TEXT_WINDOW(password, desktop, {"--password"});
    ASSERT_TRUE(app.waitFor([&] { return app.accessibility.focusedElement() != nullptr; }));
    app.pasteAndWait("secret words", "password");
    EXPECT_EQ(app.defaults.integerMap(tarnwell::EditCaptureTelemetry::abortedByReasonKey),
              (platform::UserDefaults::IntegerMap{{"secureField", 1}}));
    password.reset();

    // The user corrects the pasted words, then moves on to the next field with Tab.
    auto editor = textWindow(*desktop, {"--text", "Dear team, ", "--second-field"});
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(app.waitFor([&] {
        const auto focused = app.accessibility.focusedElement();
        return focused && focused->processIdentifier() == editor->pid();
    }));
    app.pasteAndWait("hello wrold", "corrected");
    ASSERT_EQ(editor->waitForLine("text:", helperLimit), "text:Dear team, hello wrold");
    ASSERT_TRUE(app.waitForStarted(1));
    ASSERT_TRUE(
        type(*desktop, {"key", "--delay", "30", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}));
    ASSERT_TRUE(type(*desktop, {"type", "--delay", "30", "world"}));
    ASSERT_TRUE(editor->waitForLine("text:Dear team, hello world", helperLimit));
    ASSERT_TRUE(type(*desktop, {"key", "Tab"}));
    const auto corrected = app.endedRecord("corrected");
    ASSERT_TRUE(corrected);
    EXPECT_EQ(corrected->observationEndReason, "focusChange");
    EXPECT_EQ(corrected->observedEditedText, "hello world");
    ASSERT_TRUE(corrected->observedEditDistanceRatio);
    EXPECT_NEAR(*corrected->observedEditDistanceRatio, 2.0 / 11.0, 1e-9);

    // A paste into the second field, then another application's window takes over.
    app.pasteAndWait("second words", "switched");
    ASSERT_TRUE(editor->waitForLine("text2:second words", helperLimit));
    ASSERT_TRUE(app.waitForStarted(2));
    auto other = textWindow(*desktop, {"--window-class", "TarnwellOther"});
    ASSERT_NE(other, nullptr);
    const auto switched = app.endedRecord("switched");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->observationEndReason, "appSwitch");
    EXPECT_EQ(switched->observedEditedText, "second words");

    // Alone on the desktop, the other application gets a paste and quits.
    editor.reset();
    ASSERT_TRUE(app.waitFor([&] {
        const auto focused = app.accessibility.focusedElement();
        return focused && focused->processIdentifier() == other->pid();
    }));
    app.pasteAndWait("closing words", "closed");
    ASSERT_TRUE(other->waitForLine("text:closing words", helperLimit));
    ASSERT_TRUE(app.waitForStarted(3));
    other.reset();
    const auto closed = app.endedRecord("closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->observationEndReason, "appTerminated");
    EXPECT_TRUE(closed->observationEndedAt);
    // Its field went with it: only the reason and the time are stored.
    EXPECT_EQ(closed->observedEditedText, std::nullopt);
    EXPECT_EQ(closed->observedEditDistanceRatio, std::nullopt);

    EXPECT_EQ(tarnwell::EditCaptureTelemetry::summaryText(app.defaults), "Sessions: 3 started, 3 completed");
}
