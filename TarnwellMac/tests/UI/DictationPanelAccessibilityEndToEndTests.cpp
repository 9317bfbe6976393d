// The dictation panel as a screen reader meets it on the accessibility bus, through the application
// a person starts: a private X display and session bus with its accessibility bus, a private sound
// server whose microphone hears what the test plays, the service on a loopback server.
// No Qt here: this file speaks X11 and runs the application binary.
#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/PanelReader.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>

namespace {

using namespace std::chrono_literals;
using desktop_test::AppWindow;
using desktop_test::ChildProcess;

// What the loopback clean-up answers, and so what the first dictation's result shows.
constexpr std::string_view dictated = "Hello from the loopback.";

// The panel's title while the microphone listens.
constexpr std::string_view listeningTitle = "Listening...";

// An ASan build of the whole application takes a while to answer on a busy machine.
constexpr auto appLimit = 60s;

// Why this machine cannot run these tests; none when it can.
std::optional<std::string> missingTools()
{
    for (const char* tool : {"/usr/bin/python3", "/usr/bin/paplay"}) {
        if (!desktop_test::findExecutable(tool)) {
            return std::string(tool) + " is not installed (scripts/setup installs it)";
        }
    }
    if (!std::filesystem::exists(desktop_test::speechClip)) {
        return std::string("no speech clip: pocketsphinx-testdata is not installed (scripts/setup installs it)");
    }
    return std::nullopt;
}

// Holds the push-to-talk hotkey: `whileHeld` runs once the dictation panel opened, then the speech
// clip plays into the microphone to its end, then `beforeRelease` runs and the keys go. The panel
// the press opened, none when it opened none. `panel`: the panel an earlier press opened, which a
// later one shows again (sized first for what it showed last, it may open a little off its place).
std::optional<AppWindow> dictate(const desktop_test::DesktopSession& desktop, const std::string& soundServer,
                                 const std::optional<AppWindow>& panel = std::nullopt,
                                 const std::function<void()>& whileHeld = {},
                                 const std::function<void()>& beforeRelease = {})
{
    desktop_test::XTestKeyboard keyboard(desktop.display());
    keyboard.hold({"Super_L"}, "period");
    const auto opened =
        desktop_test::Screen(desktop.display())
            .waitFor([&](const AppWindow& w) { return panel ? w.id == panel->id : desktop_test::isListeningPanel(w); },
                     15s);
    if (opened && whileHeld) {
        whileHeld();
    }
    ChildProcess player(
        {"/usr/bin/paplay", "--server=" + soundServer, "-d", "vsink", std::string(desktop_test::speechClip)}, {});
    EXPECT_TRUE(player.readAll(60s)) << "the clip did not finish playing";
    if (beforeRelease) {
        beforeRelease();
    }
    keyboard.release({"Super_L"}, "period");
    return opened;
}

// The names of the elements in `elements` (the helper's [role, name] pairs) that have one.
std::vector<std::string> names(const nlohmann::json& elements)
{
    std::vector<std::string> named;
    for (const auto& element : elements) {
        if (!element.at(1).get<std::string>().empty()) {
            named.push_back(element.at(1).get<std::string>());
        }
    }
    return named;
}

} // namespace

// After a cloud result ("[cloud]" and the pasted text), the next press's Listening panel exposes
// exactly what it shows, and while the user speaks nothing in it is hidden and shown again: a
// screen reader neither reads the last result nor hears the panel change each second.
TEST(DictationPanelAccessibilityEndToEndTest, TheListeningPanelExposesWhatItShowsAndHoldsStill)
{
    if (const auto why = missingTools()) {
        GTEST_SKIP() << *why;
    }
    platform::testing::PulseAudioTestServer sound(desktop_test::microphoneModules);
    if (const auto why = desktop_test::useTestMicrophone(sound)) {
        GTEST_SKIP() << *why;
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    desktop_test::RunningApplication app(*desktop, sound.serverString(),
                                         [](platform::HttpTestServer& service) {
                                             desktop_test::transcriptionAnswers(service, "hello from the loopback");
                                             desktop_test::cleanupAnswers(service, std::string(dictated));
                                         },
                                         {desktop_test::accessibleQt});
    desktop_test::Screen screen(desktop->display());
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return desktop_test::titled(w, "History"); }))
        << "the application did not start";
    TARNWELL_START_TEXT_WINDOW(target, desktop, {});

    TARNWELL_START_PANEL_READER(reader, desktop, app.process->pid(), std::string(listeningTitle));
    // The first dictation ends with the cloud's result on the panel, which then closes.
    const auto panel =
        dictate(*desktop, sound.serverString(), std::nullopt, [&] { reader.waitForLine("showing:", 45s); });
    ASSERT_TRUE(panel) << "the press started no dictation";
    ASSERT_TRUE(target->waitForLine("text:" + std::string(dictated), appLimit)) << app.log();
    ASSERT_TRUE(app.waitForOutput("Cloud result pasted", appLimit)) << app.log();
    ASSERT_TRUE(screen.waitForNone([&](const AppWindow& w) { return w.id == panel->id; }, 15s))
        << "the result panel did not close";

    std::optional<std::string> shown;
    std::optional<std::string> changes;
    const auto opened = dictate(
        *desktop, sound.serverString(), panel, [&] { shown = reader.waitForLine("showing:", 45s); },
        [&] {
            kill(reader.pid(), SIGUSR1);
            changes = reader.waitForLine("changes:", desktop_test::helperLimit);
        });

    ASSERT_TRUE(opened) << "the second press started no dictation";
    ASSERT_TRUE(shown) << "no showing \"" << listeningTitle << "\" on the accessibility bus";
    const auto elements = nlohmann::json::parse(shown->substr(std::string_view("showing:").size()));
    EXPECT_EQ(names(elements), (std::vector<std::string>{"●", std::string(listeningTitle)})) << elements.dump();
    ASSERT_TRUE(changes) << "the reader did not report the changes";
    const auto counted = nlohmann::json::parse(changes->substr(std::string_view("changes:").size()));
    // Counted from the moment the tree above was read to just before the keys are let go.
    EXPECT_EQ(counted.at("total").get<int>(), 0) << counted.dump();
}
