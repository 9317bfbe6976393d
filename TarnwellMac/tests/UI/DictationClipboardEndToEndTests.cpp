// Whole dictations of the real application on a private desktop, as a user meets them at the
// clipboard: what the user had copied in another program or in the application's own History
// window is there again after the dictation, the text reaches a GTK field and xterm, a paste
// nobody fetched is reported as such, and a voice edit rewrites the selection it was spoken over.
// No Qt here: this file speaks X11 and runs the application binary.
#include "DictatingApplication.hpp"

#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/TerminalReceiver.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using namespace dictation_test;
using desktop_test::ChildProcess;
using LetGo = DictatingApplication::LetGo;

// The bodies of the edit requests the service received.
std::vector<std::string> editRequests(const platform::HttpTestServer& service)
{
    std::vector<std::string> bodies;
    for (const auto& received : service.requests()) {
        if (received.body.find(editHeading) != std::string::npos) {
            bodies.push_back(received.body);
        }
    }
    return bodies;
}

// What the screens and the background ask the service for, each hung by the test that hangs them:
// the request is taken and never answered. `leftWaiting`: a screen that closes leaves it waiting.
struct BackgroundEndpoint {
    const char* method;
    const char* path;
    bool leftWaiting;
};
constexpr std::array<BackgroundEndpoint, 9> backgroundEndpoints{{
    {"GET", "/config/prompts", true},
    {"GET", "/stats", true},
    {"GET", "/weekly-reports/latest", true},
    {"GET", "/usage/summary", false},
    {"POST", "/usage/report", true},
    {"POST", "/v1/sync/upload", true},
    {"POST", "/sync/upload", true},
    {"GET", "/v1/sync/download", true},
    {"GET", "/v1/sync/preferences", true},
}};

// The requests the service took, and left waiting, on the endpoints above.
std::size_t waitingBackgroundRequests(const platform::HttpTestServer& service)
{
    const auto requests = service.requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const auto& received) {
        return std::any_of(backgroundEndpoints.begin(), backgroundEndpoints.end(), [&](const auto& endpoint) {
            return endpoint.leftWaiting && received.method == endpoint.method && received.path == endpoint.path;
        });
    }));
}

// Types `text` (lower-case letters and spaces) key by key.
void type(desktop_test::XTestKeyboard& keyboard, std::string_view text)
{
    for (const char letter : text) {
        const std::string key = letter == ' ' ? "space" : std::string(1, letter);
        keyboard.tap(key.c_str());
    }
}

} // namespace

TEST(DictationClipboardEndToEndTest, TheTextReachesAGtkFieldAndAnotherProgramsClipboardComesBack)
{
    START_DICTATING_INTO_A_FIELD(desktop, sound, application, field, {});

    ASSERT_TRUE(application.dictate());

    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 60s)) << application.app.log();
    EXPECT_TRUE(selectionComesBack(*desktop, "clipboard", usersWords));
}

// xterm binds no Control+Shift+V: it gets Shift+Insert and reads PRIMARY, which comes back too.
TEST(DictationClipboardEndToEndTest, TheTextReachesXtermThroughPrimaryAndBothSelectionsComeBack)
{
    START_DICTATING_APPLICATION(desktop, sound, application);
    OtherProgramsSelection clipboard(*desktop, "clipboard", "copied words");
    ASSERT_TRUE(selectionComesBack(*desktop, "clipboard", "copied words"));
    OtherProgramsSelection primary(*desktop, "primary", "selected words");
    ASSERT_TRUE(selectionComesBack(*desktop, "primary", "selected words"));
    const desktop_test::TerminalReceiver received(dictated.size());
    ChildProcess terminal({*desktop_test::findExecutable("xterm"), "-e", "sh", "-c", received.command()},
                          desktop->environment());
    ASSERT_TRUE(application.screen.waitForActiveClass("XTerm", 30s)) << "xterm never got the focus";

    ASSERT_TRUE(application.dictate());

    EXPECT_EQ(received.waitForInput(60s), dictated) << application.app.log();
    EXPECT_TRUE(selectionComesBack(*desktop, "primary", "selected words"));
    EXPECT_TRUE(selectionComesBack(*desktop, "clipboard", "copied words"));
}

// A window that takes Control+V but never fetches the clipboard: the dictation is not reported as
// pasted, the text waits on the clipboard for the user, and the record is kept.
TEST(DictationClipboardEndToEndTest, APasteNobodyFetchedIsReportedAndTheTextWaitsOnTheClipboard)
{
    START_DICTATING_INTO_A_FIELD(desktop, sound, application, deaf, {"--terminal"});

    ASSERT_TRUE(application.dictate());

    EXPECT_TRUE(deaf->waitForLine("key:control+v", 60s)) << "no paste keystroke came";
    EXPECT_TRUE(application.app.waitForOutput("was not pasted; it waits on the clipboard", 30s))
        << application.app.log();
    EXPECT_EQ(selectionText(*desktop, "clipboard"), dictated) << "the text waits for the user's own paste";
    const std::string log = application.app.log();
    EXPECT_EQ(log.find("result pasted"), std::string::npos) << log;
    // The user pastes it by hand (the window pastes on Control+Shift+V); then their clipboard
    // comes back. Reads by anyone else, as above, were not that paste.
    desktop_test::XTestKeyboard keyboard(desktop->display());
    keyboard.chord({"Control_L", "Shift_L"}, "v");
    EXPECT_TRUE(deaf->waitForLine("text:" + std::string(dictated), 30s)) << application.app.log();
    EXPECT_TRUE(selectionComesBack(*desktop, "clipboard", usersWords));
}

// Text the user copied from the History window's search field: the application's own GUI thread
// serves that clipboard, so a snapshot that made that thread wait would come back empty and the
// dictation would take the user's text away.
TEST(DictationClipboardEndToEndTest, TextCopiedFromTheHistoryWindowComesBack)
{
    START_DICTATING_APPLICATION(desktop, sound, application, {desktop_test::accessibleQt});
    const pid_t pid = application.app.process->pid();
    const auto search = desktop_test::askAboutWidget(*desktop, pid, "text", false, 60s);
    if (search.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *search.unavailable;
    }
    ASSERT_TRUE(search.centre) << "the History window's search field is not in the accessibility tree";
    application.screen.clickAt(search.centre->x, search.centre->y);
    ASSERT_TRUE(desktop_test::askAboutWidget(*desktop, pid, "text", true, 30s).focused)
        << "the click did not give the search field the focus";
    desktop_test::XTestKeyboard keyboard(desktop->display());
    type(keyboard, "words from history");
    keyboard.chord({"Control_L"}, "a");
    keyboard.chord({"Control_L"}, "c");
    ASSERT_TRUE(selectionComesBack(*desktop, "clipboard", "words from history"))
        << "the copy did not reach the clipboard";
    const auto field = textWindow(*desktop);
    ASSERT_TRUE(field) << "the text window never got the focus";

    ASSERT_TRUE(application.dictate());

    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 60s)) << application.app.log();
    EXPECT_TRUE(selectionComesBack(*desktop, "clipboard", "words from history")) << application.app.log();
}

// The push ends at the first key of the hotkey let go, and users often hold the other a moment
// longer. A paste keystroke while "." is held would go back to this application through its grab;
// while Super is held the field would get Super+Control+V. The paste waits for both keys.
TEST(DictationClipboardEndToEndTest, TheTextArrivesWhicheverKeyOfTheHotkeyIsLetGoLater)
{
    const struct {
        const char* why;
        std::vector<const char*> releaseOrder;
    } cases[] = {
        {"Super let go first, the period once the paste waits", {"Super_L", "period"}},
        {"the period let go first, Super once the paste waits", {"period", "Super_L"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        START_DICTATING_APPLICATION(desktop, sound, application);
        const auto field = textWindow(*desktop);
        ASSERT_TRUE(field) << "the text window never got the focus";

        // The paste is ready while a key is still held: the wait for it is what matters.
        ASSERT_TRUE(application.dictate(row.releaseOrder, LetGo::restOnceThePasteWaits));

        EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 60s)) << application.app.log();
    }
}

// The hotkey is a passive key grab: while it is held, GTK takes the active and focused states away
// from the window the user selected in (the keyboard focus itself stays). The selection is read all
// the same: the edit request carries it with the spoken instruction, and the rewrite replaces the
// selection and nothing else. Without a selection the words are typed as usual. The application's
// own window is on the accessibility bus too, as it is once the user switched accessibility on.
// The hotkey is pressed once the application has heard of the field's focus, as a user's press after
// selecting is: a press before that reads no selection. The window manager names the field's window
// active only once it has seen the focus arrive, which on a busy machine can come after the press:
// the field is where the keys go already, and so the press reads its selection.
TEST(DictationClipboardEndToEndTest, AVoiceEditRewritesTheSelectionItWasSpokenOver)
{
    const std::string longRewrite(5000, 'w');
    const std::vector<const char*> together{"period", "Super_L"};
    const struct {
        const char* why;
        std::vector<std::string> selection; // the text window's options
        std::string rewrite;
        std::string expected;
        long selectedChars;
        std::vector<const char*> releaseOrder; // the rest once the paste waits, unless `together`
        // The window manager still names the application's main window active at the press.
        bool managerBehind;
    } cases[] = {
        {"\"send me the file\" selected", {"--select", "12", "28"}, "forward the document",
         "hey can you forward the document tomorrow", 16, together, false},
        {"the whole line selected, a rewrite of 5,000 characters", {"--select", "0", "37"}, longRewrite, longRewrite,
         37, together, false},
        {"the period held until the paste waits", {"--select", "12", "28"}, "forward the document",
         "hey can you forward the document tomorrow", 16, {"Super_L", "period"}, false},
        {"nothing selected: an ordinary dictation", {}, "unused", std::string(request) + std::string(instruction), 0,
         together, false},
        {"pressed before the window manager named the field's window active", {"--select", "12", "28"},
         "forward the document", "hey can you forward the document tomorrow", 16, together, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        START_DICTATING_APPLICATION(desktop, sound, application, {desktop_test::accessibleQt});
        editAnswers(application.app.service, desktop_test::cleanupReply(row.rewrite));
        std::vector<std::string> options{"--text", std::string(request)};
        options.insert(options.end(), row.selection.begin(), row.selection.end());
        const auto field = textWindow(*desktop, options);
        ASSERT_TRUE(field) << "the text window never got the focus";
        ASSERT_TRUE(application.heardFocusOf(*field)) << application.app.said();
        if (row.managerBehind) {
            // After the manager named the field: it names it once, as the focus arrives.
            ASSERT_TRUE(application.screen.waitForActiveClass("TarnwellTextWindow", 30s));
            nameActive(*desktop, *application.main);
        }

        ASSERT_TRUE(application.dictate(row.releaseOrder,
                                        row.releaseOrder == together ? LetGo::together : LetGo::restOnceThePasteWaits));

        EXPECT_TRUE(field->waitForLine("text:" + row.expected, 60s))
            << application.app.log() << "\nThe application said:\n" << application.app.said();
        const std::string log = application.app.log();
        // Said at the press, before the paste the field shows: read already where the paste's
        // wait was looked for.
        const std::string said = application.app.said();
        EXPECT_NE(said.find("selectedText:end(chars=" + std::to_string(row.selectedChars) + ")"), std::string::npos)
            << "the press read another selection; the application said:\n"
            << said;
        const auto edits = editRequests(application.app.service);
        if (row.selectedChars == 0) {
            EXPECT_TRUE(edits.empty());
            continue;
        }
        ASSERT_EQ(edits.size(), 1u) << log;
        const std::string selected =
            std::string(request).substr(std::stoul(row.selection[1]), static_cast<std::size_t>(row.selectedChars));
        EXPECT_NE(edits[0].find(selected), std::string::npos) << edits[0];
        EXPECT_NE(edits[0].find(instruction), std::string::npos) << edits[0];
    }
}

// An edit that brings no rewrite leaves the selection as it was and says why; it never types the
// instruction over it.
TEST(DictationClipboardEndToEndTest, AVoiceEditWithoutARewriteLeavesTheSelectionAlone)
{
    const struct {
        const char* why;
        platform::HttpTestServer::Response edit;
    } cases[] = {
        {"the service fails the edit", {.status = 500, .body = "upstream down"}},
        {"the rewrite is blank", desktop_test::cleanupReply("  ")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        START_DICTATING_APPLICATION(desktop, sound, application);
        editAnswers(application.app.service, row.edit);
        const auto field = textWindow(*desktop, {"--text", std::string(request), "--select", "12", "28"});
        ASSERT_TRUE(field) << "the text window never got the focus";
        ASSERT_TRUE(application.heardFocusOf(*field)) << application.app.said();

        ASSERT_TRUE(application.dictate());

        EXPECT_TRUE(application.app.waitForOutput("Edit failed", 60s)) << application.app.log();
        // Anything the dictation pasted was fetched by the field before it ended, so it is handled
        // before a key typed from here: the key's change must be the field's first.
        ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.log();
        for (const char* key : {"End", "z"}) {
            application.screen.key(key, true);
            application.screen.key(key, false);
        }
        EXPECT_EQ(field->readLine(30s), "text:" + std::string(request) + "z") << "the field was changed";
    }
}

// The service hangs every request of the screens and the background, and the user opens Insights and
// Vocabulary again and again until 32 of their requests wait: the next dictation is pasted as with
// none waiting, since a request that waits holds no thread another one needs.
TEST(DictationClipboardEndToEndTest, TheTextIsPastedWhileDozensOfBackgroundRequestsHang)
{
    constexpr std::size_t hung = 32;
    // A visit to each screen leaves three or more waiting; past this many the requests are not going out.
    constexpr int visitLimit = 64;
    START_DICTATING_APPLICATION(desktop, sound, application, {desktop_test::accessibleQt});
    const auto never = std::make_shared<platform::HttpTestServer::Gate>();
    for (const BackgroundEndpoint& endpoint : backgroundEndpoints) {
        application.app.service.route(endpoint.method, endpoint.path,
                                      platform::HttpTestServer::Response{.holdUntil = never});
    }
    // Insights asks for the statistics only of a service that says it is up.
    application.app.service.route(
        "GET", "/health",
        platform::HttpTestServer::Response{.headers = desktop_test::jsonHeaders, .body = R"({"status":"ok"})"});
    const pid_t pid = application.app.process->pid();
    const auto insights = desktop_test::askAboutWidget(*desktop, pid, "list item", false, 60s, "Insights");
    if (insights.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): "
                     << *insights.unavailable;
    }
    ASSERT_TRUE(insights.centre) << "the sidebar's Insights entry is not in the accessibility tree";
    application.screen.clickAt(insights.centre->x, insights.centre->y);
    ASSERT_TRUE(
        application.screen.waitFor([](const AppWindow& w) { return desktop_test::titled(w, "Insights"); }, 15s));
    // Down opens Vocabulary, Up Insights again.
    for (int visit = 0; visit < visitLimit && waitingBackgroundRequests(application.app.service) < hung; ++visit) {
        const bool toVocabulary = visit % 2 == 0;
        const char* key = toVocabulary ? "Down" : "Up";
        application.screen.key(key, true);
        application.screen.key(key, false);
        const std::string title = toVocabulary ? "Vocabulary" : "Insights";
        ASSERT_TRUE(application.screen.waitFor([&](const AppWindow& w) { return desktop_test::titled(w, title); }, 15s))
            << "the sidebar did not open " << title;
    }
    const auto field = textWindow(*desktop);
    ASSERT_TRUE(field) << "the text window never got the focus";

    ASSERT_TRUE(application.dictate());

    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), 30s)) << application.app.log();
    EXPECT_GE(waitingBackgroundRequests(application.app.service), hung) << "the screens' requests did not all go out";
}
