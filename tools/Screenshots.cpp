// Renders the application's windows, menu and panels, each with fake state, to PNG files without a
// display, so that a reviewer can look at them.
//   tarnwell-screenshots <folder> [name...]     (no names: every picture; "list" prints the names)
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"
#include "TarnwellMac/tests/UI/FakeContentPermissions.hpp"
#include "TarnwellMac/tests/UI/FakePermissionsSource.hpp"
#include "TarnwellMac/tests/UI/VocabularyFixture.hpp"
#include "TarnwellMac/tests/UI/AccountFixture.hpp"
#include "TarnwellMac/UI/Settings/AccountView.hpp"
#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "TarnwellMac/UI/Stats/VocabularyView.hpp"
#include "TarnwellMac/App/DictationHotkey.hpp"
#include "TarnwellMac/UI/MainWindow/MenuBarView.hpp"
#include "TarnwellMac/UI/MainWindow/ContentView.hpp"
#include "TarnwellMac/UI/MainWindow/MainWindow.hpp"
#include "TarnwellMac/UI/History/HistoryViewModel.hpp"
#include "TarnwellMac/UI/History/MacHistoryView.hpp"
#include "TarnwellMac/UI/Settings/ModelOwningScreen.hpp"
#include "TarnwellMac/UI/Settings/PermissionsView.hpp"
#include "TarnwellMac/UI/Stats/InsightsView.hpp"
#include "TarnwellMac/UI/Stats/InsightsViewModel.hpp"
#include "TarnwellMac/UI/Settings/SettingsWindow.hpp"
#include "TarnwellMac/UI/Shared/DictationHUDView.hpp"
#include "TarnwellMac/UI/Shared/ModelStatusOverlayView.hpp"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QTabWidget>

#include <cstdio>
#include <functional>
#include <map>

namespace {

using namespace tarnwell;
using test::FakeContentPermissions;
using enum PermissionStatus;

// Pending events are delivered between show and grab, so that layout and other work posted by
// showing is done before the widget is painted. The pixmap holds its own pixels, so a caller can
// let the widget go as it returns.
QPixmap grabShown(QWidget& widget)
{
    widget.show();
    QApplication::processEvents();
    return widget.grab();
}

// The screens the application makes, over the started shell's data and executors; the history
// model purges through `purges` and is kept in `history` so that a picture can select a record.
// The permissions sheet reads the given states.
ContentScreens applicationScreens(test::ShellFixture& shell, RecordPurgeQueue& purges,
                                  std::shared_ptr<HistoryViewModel>& history,
                                  PermissionStatus microphone, PermissionStatus accessibility)
{
    // Starts from placeholders and replaces the history, insights and permissions sheet factories;
    // whatever else the struct holds stays a placeholder.
    ContentScreens screens = ContentScreens::placeholders();
    // Captures by reference, so `shell`, `purges` and `history` must outlive the window that holds
    // these factories. `history` stays null until this factory has run.
    screens.history = [&shell, &purges, &history](std::shared_ptr<DatabaseManager> db) -> std::unique_ptr<QWidget> {
        history = HistoryViewModel::make({.db = std::move(db),
                                          .mainExecutor = shell.main,
                                          .pool = shell.background,
                                          .notifications = shell.center,
                                          .pasteboard = shell.pasteboard,
                                          .purges = purges});
        // Passed on without a move, so that the caller's pointer still leads to the model the view
        // shows.
        return std::make_unique<MacHistoryView>(history);
    };
    screens.insights = [&shell](std::shared_ptr<DatabaseManager> db, std::shared_ptr<SyncManager> uploader,
                                std::shared_ptr<APIClient> client) -> std::unique_ptr<QWidget> {
        // The upload setting, the identity check and the cascade health are fixed answers here, so
        // these parts of the picture do not vary with the machine it is made on.
        return std::make_unique<InsightsView>(InsightsViewModel::make({
            .db = std::move(db),
            .syncManager = std::move(uploader),
            .apiClient = std::move(client),
            .mainExecutor = shell.main,
            .pool = shell.background,
            .notifications = shell.center,
            .historyUploadEnabled = [] { return true; },
            .accountIdentityReadable = [] { return true; },
            .cascadeHealth = [] { return CascadeHealthReading{}; },
        }));
    };
    // The two states are captured by value, and the ContentPermissions handed in is ignored: the
    // sheet agrees with the window only because mainWindow gives both the same pair. The third
    // state is granted in each picture.
    screens.permissionsSheet =
        [microphone, accessibility](ContentPermissions&, std::function<void()> onDismiss) -> std::unique_ptr<QWidget> {
        return ModelOwningScreen::make<PermissionsView>(std::make_shared<PermissionsViewModel>(
            std::make_shared<test::FakePermissionsSource>(microphone, accessibility, granted),
            dictationHotkey.defaultShortcut.description(), std::move(onDismiss)));
    };
    return screens;
}

// The main window over a started application, on `tab`; `adjust` moves its state before the
// picture. The History screen shows its newest record's detail.
QPixmap mainWindow(PermissionStatus microphone, PermissionStatus accessibility,
                   const std::function<void(TarnwellMacApp&)>& adjust, SidebarTab tab = SidebarTab::history)
{
    // The order of these locals matters: the window is declared last and so destroyed first, while
    // the shell, the purge queue and the history pointer its factories refer to still exist.
    test::ShellFixture shell;
    shell.launch();
    RecordPurgeQueue purges(shell.background, shell.clock, shell.center);
    std::shared_ptr<HistoryViewModel> history;
    MainWindow window(
        *shell.app,
        {.screens = applicationScreens(shell, purges, history, microphone, accessibility),
         .makePermissions = [&] { return std::make_unique<FakeContentPermissions>(microphone, accessibility); },
         .openSettings = [] {}});
    // Runs after launch and before the window is shown, so a picture such as main-loading can take
    // the database away before anything is painted.
    adjust(*shell.app);
    window.resize(MainWindow::defaultSize);
    window.show();
    // The window may have no content view, in which case no tab is chosen and the picture is of
    // whatever the window shows instead.
    if (ContentView* content = window.content()) {
        content->model().selectedTab = tab;
    }
    // Let the screens load: their reads run on the shell's executors, their answers come over
    // loopback.
    for (int turn = 0; turn < 200; ++turn) {
        // Both loops are turned alternately, since work finished on the shell's executors can post
        // Qt events and handling those can queue more work. The count is fixed: nothing here tests
        // whether loading has ended.
        shell.settle();
        QApplication::processEvents();
    }
    // `history` is null when the history screen was never made, and the list may be empty; at(0)
    // is reached only when neither holds.
    if (history && history->list.get().size() > 0) {
        history->select(history->list.get().at(0).id);
        // Lets the work queued by the selection finish, so that the detail is there when the
        // window is grabbed.
        shell.settle();
    }
    QPixmap picture = grabShown(window);
    // A sheet hangs from the top of the window's content.
    if (ContentView* content = window.content(); content != nullptr && content->sheet() != nullptr) {
        // A dialog is a window of its own, which grabbing the main window leaves out; it is
        // grabbed separately and painted over the picture.
        QDialog& sheet = *content->sheet();
        // expandedTo takes the larger value in each direction: a hint of 300 by 400 becomes 420 by
        // 400.
        sheet.resize(sheet.sizeHint().expandedTo({420, 260}));
        const QPixmap sheetPicture = sheet.grab();
        // The painter ends with this block, before `picture` is returned; a pixmap should not be
        // handed on while it is still being painted.
        QPainter painter(&picture);
        // Black at alpha 60 of 255 darkens the window by about a quarter. It goes on before the
        // sheet, which therefore keeps its own colours.
        painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
        // Centred across and flush with the top: in a picture 1000 wide, a sheet 420 wide starts
        // at 290.
        painter.drawPixmap((picture.width() - sheetPicture.width()) / 2, 0, sheetPicture);
    }
    return picture;
}

// The settings window on `tab`, its Permissions tab the real screen over the given states.
QPixmap settings(int tab, PermissionStatus accessibility = granted)
{
    SettingsTabs tabs = SettingsTabs::placeholders();
    // Index 3 has to be the Permissions tab's place in SettingsTabs; the settings-permissions
    // picture selects the same index. `accessibility` has an effect on this tab only, and no
    // dismiss action is passed, unlike for the sheet.
    tabs.tabs[3].make = [accessibility] {
        return ModelOwningScreen::make<PermissionsView>(std::make_shared<PermissionsViewModel>(
            std::make_shared<test::FakePermissionsSource>(granted, accessibility, granted),
            dictationHotkey.defaultShortcut.description()));
    };
    // The tabs are moved into the window, so their factories must be replaced before this.
    SettingsWindow window(std::move(tabs));
    window.tabs().setCurrentIndex(tab);
    return grabShown(window);
}

QPixmap menu(TrainingState training, LocalModelStatus model)
{
    // Both published values are declared before the view that is given them, so they are destroyed
    // after it.
    platform::Published<TrainingState> trainingState{std::move(training)};
    platform::Published<LocalModelStatus> modelStatus{std::move(model)};
    MenuBarView shown(
        [] {
            // The default shortcut with nothing in the second place, rather than a binding read
            // from settings, so the menu's picture does not depend on the user's choice.
            return HotkeyBinding{dictationHotkey.defaultShortcut, std::nullopt};
        },
        trainingState, modelStatus, {[] {}, [] {}, [] {}});
    // No layout or window gives this view a size, so it takes the one its contents ask for.
    shown.adjustSize();
    return grabShown(shown);
}

QPixmap dictationPanel(DictationHUDState state, float level = 0, std::string countdown = "")
{
    // The manager belongs to the fixture, which therefore has to outlive the view made over it.
    test::DictationFixture dictation;
    DictationHUDView view(*dictation.manager);
    dictation.manager->audioLevel = level;
    dictation.manager->recordingLimitText = std::move(countdown);
    // The state is moved after the level and the countdown, so both are already in place when the
    // panel changes to it. Sizing comes last because the text differs from state to state.
    dictation.manager->hudState = std::move(state);
    view.adjustSize();
    return grabShown(view);
}

QPixmap modelPanel(ModelStatusState state)
{
    test::DictationFixture dictation;
    ModelStatusOverlayView view(*dictation.manager);
    // Set with the view already made, then sized, as the consent and download states differ in
    // what they show.
    dictation.manager->modelStatusState = std::move(state);
    view.adjustSize();
    return grabShown(view);
}

// The Vocabulary screen loaded from a loopback service, with a weekly report; `adjust` moves the
// screen's state before the picture.
QPixmap vocabulary(WeeklyReport report, const std::function<void(test::VocabularyFixture&)>& adjust)
{
    test::VocabularyFixture f;
    // The service must hold its terms, and the weekly fake its report, before the view is shown
    // and loading is waited for. Kestrel has an empty hint, so a term without one is pictured too.
    f.service.set("terms", {{{"term", "Zephyrine"}, {"hint", "zephyr in"}},
                            {{"term", "Kestrel"}, {"hint", ""}},
                            {{"term", "Ophir"}, {"hint", "oh fear"}}});
    f.weekly->serverReport = std::move(report);
    platform::InMemoryPasteboard pasteboard;
    VocabularyView view(f.model, pasteboard);
    view.resize(760, 1500);
    view.show();
    // isRefreshing is false before a refresh begins as well as after it ends; requiring a recorded
    // call as well keeps the wait from ending too early.
    f.until([&] { return !f.model->isLoading.get() && !f.weekly->calls.empty() && !f.weekly->isRefreshing().get(); });
    adjust(f);
    return grabShown(view);
}

// The Account screen opened with both own keys stored and the history open, over loopback
// servers; `adjust` moves the screen's state before the picture.
QPixmap account(const std::function<void(test::AccountFixture&)>& adjust)
{
    test::AccountFixture f;
    f.openDatabase(2);
    // Both keys are stored before the view is made, so that it opens with them present.
    BYOKKeychainService::setKey("gsk_screenshot_key", BYOKProvider::groq);
    BYOKKeychainService::setKey("AIza_screenshot_key", BYOKProvider::gemini);
    AccountView view(*f.model);
    view.resize(620, 900);
    view.show();
    f.settle();
    // Comes after settling, so that results of the opening load do not land on top of the state
    // set here.
    adjust(f);
    return grabShown(view);
}

// The t2 suggestion carries a payload that is not JSON, between two well-formed ones, so the
// picture shows how the screen copes with it.
WeeklyReport reportWithSuggestions()
{
    using test::suggestionOf;
    return WeeklyReport{.weekStart = "2024-12-30",
                        .status = ReportStatus::success,
                        .summaryMd = "You dictated 214 times this week; two names kept coming out wrong.",
                        .suggestions = std::vector<WeeklySuggestion>{
                            suggestionOf("t1", SuggestionKind::term, test::termPayload("kes troll", "Kestrel")),
                            suggestionOf("t2", SuggestionKind::term, "{not json"),
                            suggestionOf("p1", SuggestionKind::prompt,
                                         test::promptPayload("Merge short lists into one sentence.",
                                                             "Keep spoken lists as bullet points.",
                                                             "Lists were flattened in 9 dictations"))}};
}

// Maps each picture's name, also its file name, to the function that renders it. The map keeps
// names sorted, which is the order of "list" and of a run without names. Building it renders
// nothing: a function runs only when main calls it.
const std::map<std::string, std::function<QPixmap()>>& pictures()
{
    static const std::map<std::string, std::function<QPixmap()>> all{
        {"main-loading",
         [] { return mainWindow(granted, granted, [](TarnwellMacApp& app) { app.dbManager = nullptr; }); }},
        {"main-error",
         [] {
             return mainWindow(granted, granted, [](TarnwellMacApp& app) {
                 // No database and no error is the main-loading picture; the error text set next
                 // is what makes this one differ.
                 app.dbManager = nullptr;
                 app.initError = "unable to open database file: Kestrane/kestrane.sqlite";
             });
         }},
        {"main-history", [] { return mainWindow(granted, granted, [](TarnwellMacApp&) {}); }},
        {"main-insights",
         [] {
             return mainWindow(
                 granted, granted, [](TarnwellMacApp&) {}, SidebarTab::insights);
         }},
        {"main-dot", [] { return mainWindow(granted, denied, [](TarnwellMacApp&) {}); }},
        {"main-sheet", [] { return mainWindow(denied, denied, [](TarnwellMacApp&) {}); }},
        {"settings-general", [] { return settings(0); }},
        {"settings-permissions", [] { return settings(3, denied); }},
        {"settings-account",
         [] {
             return account([](test::AccountFixture& f) {
                 f.model->deleteStatusMessage =
                     "Deleted 12 records from the server. History on this device is unchanged.";
             });
         }},
        {"settings-account-working",
         [] {
             return account([](test::AccountFixture& f) {
                 // The gate has to be in place before the request is made: it holds the server's
                 // answer back, so the deletion is still under way when the picture is taken.
                 f.servers.hold = std::make_shared<platform::HttpTestServer::Gate>();
                 f.model->start(f.model->deleteEverything());
                 f.runBoth(); // the identity is read on the pool before the request goes
                 // Waits until the request has reached the server, so the picture is of a deletion
                 // in flight and not of one about to start.
                 f.servers.waitFor("DELETE /v1/sync/history");
             });
         }},
        {"menu-no-model", [] { return menu(TrainingState::idle(), LocalModelStatus::notInstalled()); }},
        {"menu-ready", [] { return menu(TrainingState::training(42.9), LocalModelStatus::ready()); }},
        {"panel-warming-up", [] { return dictationPanel(DictationHUDState::warmingUp()); }},
        {"panel-listening", [] { return dictationPanel(DictationHUDState::listening(), 0.6f, "Auto-stop in 0:59"); }},
        {"panel-improving",
         [] {
             return dictationPanel(DictationHUDState::improving("so the meeting moves to thursday at ten and we will"));
         }},
        {"panel-low-confidence",
         [] { return dictationPanel(DictationHUDState::result("Meet me at ten.", true, std::string("local"))); }},
        {"panel-error", [] { return dictationPanel(DictationHUDState::error("Microphone unavailable")); }},
        {"model-consent", [] { return modelPanel(ModelStatusState::downloadConsent()); }},
        {"model-downloading", [] { return modelPanel(ModelStatusState::downloading(0.425)); }},
        {"vocabulary-suggestions",
         [] {
             return vocabulary(reportWithSuggestions(), [](test::VocabularyFixture& f) {
                 // Differs from the stored Zephyrine only in case, so the picture shows the
                 // outcome of saving a term already listed under another spelling.
                 f.model->newTerm = "zephyrine";
                 f.run(f.model->save());
             });
         }},
        {"vocabulary-failed-report",
         [] {
             return vocabulary(WeeklyReport{.weekStart = "2024-12-23",
                                            .status = ReportStatus::failed,
                                            .lastError = "Model quota exceeded while summarising 214 records"},
                               [](test::VocabularyFixture& f) {
                                   // A second error beside the report's own lastError: that one
                                   // belongs to the failed report, this one to the weekly source
                                   // that delivers it.
                                   f.weekly->lastError() = std::string("HTTP 500: {\"error\":\"boom\"}");
                                   // None of the three terms or their hints contains this text, so
                                   // the filter matches nothing.
                                   f.model->filterText = "xyz";
                                   // Must be set before the save below, which then meets a 409
                                   // conflict in place of a normal answer.
                                   f.service.putAnswer = platform::HttpTestServer::Response{.status = 409};
                                   f.run(f.model->save());
                               });
         }},
    };
    return all;
}

} // namespace

// Returns 0 when each requested picture was written, 1 when one could not be saved and 2 for wrong
// usage or an unknown name. A failure does not stop the rest; the last one decides, so an unknown
// name followed by a failed save gives 1.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarnwell-screenshots <folder> [name...]\n");
        return 2;
    }
    // Qt chooses its platform plugin while QApplication is constructed, so this has to come first.
    // It replaces a value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string folder = argv[1];
    // The word is taken as a command before it is used as a path; a folder of that name can be
    // given as "./list".
    if (folder == "list") {
        for (const auto& [name, render] : pictures()) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    // With only a folder given, argc is 2 and the range is empty, which selects all the pictures
    // below.
    std::vector<std::string> names(argv + 2, argv + argc);
    if (names.empty()) {
        for (const auto& [name, render] : pictures()) {
            names.push_back(name);
        }
    }
    // Makes missing parent folders too, and accepts a folder that already exists.
    std::filesystem::create_directories(folder);
    int status = 0;
    for (const std::string& name : names) {
        const auto found = pictures().find(name);
        if (found == pictures().end()) {
            std::fprintf(stderr, "tarnwell-screenshots: no picture named %s\n", name.c_str());
            status = 2;
            continue;
        }
        const std::string path = folder + "/" + name + ".png";
        // The picture is rendered here, one at a time. save takes the format from the .png ending
        // and returns false when the file cannot be written.
        if (!found->second().save(QString::fromStdString(path))) {
            std::fprintf(stderr, "tarnwell-screenshots: cannot write %s\n", path.c_str());
            status = 1;
            continue;
        }
        // Paths go to standard output and complaints to standard error, so a script can read the
        // list of files written.
        std::printf("%s\n", path.c_str());
    }
    return status;
}
