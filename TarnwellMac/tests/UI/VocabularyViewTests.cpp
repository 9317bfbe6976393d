/*
 * Drives the vocabulary screen and its smaller widgets through their Qt object names and checks
 * what a user would see: texts, visibility, enabled buttons and pasteboard content. A test sets up
 * state in the fixture's model, fake weekly source or HTTP test server, builds the widget on top
 * of it, then clicks or types and reads the widget again. Work started by a click runs on the
 * fixture's main queue, so a test pumps that queue with runUntilIdle() to see a half-finished
 * state, or waits with until() for the outcome. State has to be in place before the step that
 * reads it, and the fixture has to outlive the widgets that refer to it.
 */
#include "OffscreenApplication.hpp"
#include "VocabularyFixture.hpp"

#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Stats/PromptSuggestionRow.hpp"
#include "TarnwellMac/UI/Stats/SuggestionCard.hpp"
#include "TarnwellMac/UI/Stats/TermsDictionaryBox.hpp"
#include "TarnwellMac/UI/Stats/VocabularyView.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSection.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;

// Adds the Qt side to the vocabulary fixture: an application object, a pasteboard and lookups by
// object name. Tests declare it before their widgets, so the widgets are destroyed first and never
// hold a dead pasteboard or model source. The perform callback captures this, so a copied fixture
// would still start its tasks on the model of the one it was copied from.
struct ViewFixture : VocabularyFixture {
    // Qt requires a QApplication before the first QWidget is constructed. Fetching it as a member
    // meets that for any view a test builds after the fixture.
    QApplication& application = offscreenApplication();
    platform::InMemoryPasteboard pasteboard;
    // Widgets built without the full screen get this callback to start their tasks. It passes them
    // to the model's start(), so a click in a lone card or row is launched through the same model
    // as the rest of the fixture.
    std::function<void(platform::Task<void>)> perform = [this](platform::Task<void> task) {
        model->start(std::move(task));
    };

    // Lets rebuilt lists settle: new rows are shown and removed ones deleted through the event queue.
    static void settleWidgets()
    {
        QCoreApplication::processEvents();
        // Deferred deletions are tied to an event loop level, and processEvents() alone does not
        // carry them out when no loop is running. Sending them explicitly, with nullptr meaning
        // any receiver, makes rows dropped with deleteLater() really disappear before a lookup.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class W = QLabel>
    W* part(QWidget& view, const char* name)
    {
        // Settling comes first so that the lookup cannot return a row that has been removed but
        // not yet deleted.
        settleWidgets();
        W* found = view.findChild<W*>(name);
        // A missing widget is recorded as a failure here, with its name. Tests that expect a
        // widget to be absent therefore call findChild() themselves.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isVisibleTo() asks whether the part would be visible if the view were shown, so it also
    // works in the tests that never call show(). The part must exist: a hidden part gives false, a
    // missing one fails in part().
    bool shows(QWidget& view, const char* name) { return part<QWidget>(view, name)->isVisibleTo(&view); }
    QString text(QWidget& view, const char* name) { return part(view, name)->text(); }
    QStringList texts(QWidget& view, const char* name)
    {
        settleWidgets();
        QStringList found;
        for (auto* label : view.findChildren<QLabel*>(name)) {
            // Hidden labels are left out, so a comparison with a list covers just what the user
            // could read. When nothing matches, the list is empty and no failure is recorded,
            // unlike in part().
            if (label->isVisibleTo(&view)) {
                found << label->text();
            }
        }
        return found;
    }
    void type(QLineEdit* field, const QString& text)
    {
        field->setText(text);
        // QLineEdit emits textEdited only for edits by the user, not for setText(). Emitting it by
        // hand lets handlers connected to that signal run as if the text had been typed.
        emit field->textEdited(text);
    }
};

TEST(VocabularyViewTest, TheScreenLoadsOnFirstShowingAndShowsTheServiceConfiguration)
{
    ViewFixture f;
    VocabularyView view(f.model, f.pasteboard);
    view.resize(760, 900);
    // Checked before show(), so the loading state must already be set up by the constructor.
    EXPECT_TRUE(f.shows(view, "loading"));
    EXPECT_TRUE(f.shows(view, "screenLoadingSpinner"));
    view.show();
    // Two false flags cannot tell a finished fetch from one that has not begun. The recorded call
    // proves that the weekly source was really asked before the checks below run.
    f.until([&] { return !f.model->isLoading.get() && !f.weekly->isRefreshing().get() && !f.weekly->calls.empty(); });

    EXPECT_FALSE(f.shows(view, "loading"));
    EXPECT_FALSE(f.shows(view, "screenLoadingSpinner"));
    EXPECT_EQ(f.part<QPlainTextEdit>(view, "normalizationPrompt")->toPlainText(), "Service clean-up prompt");
    EXPECT_EQ(f.part<QPlainTextEdit>(view, "editPrompt")->toPlainText(), "Service edit prompt");
    EXPECT_EQ(f.part<QGroupBox>(view, "termsDictionary")->title(), "Terms Dictionary (1)");
    EXPECT_EQ(f.texts(view, "term"), QStringList{"Zephyrine"});
    EXPECT_EQ(f.texts(view, "hint"), QStringList{"zephyr in"});
    EXPECT_EQ(f.part<QPushButton>(view, "save")->text(), "Save to Cloud");
    EXPECT_EQ(f.text(view, "status"), "");
    EXPECT_TRUE(f.shows(view, "noReport")) << "the weekly card follows the screen's weekly service";
    EXPECT_FALSE(f.shows(view, "termSuggestions"));
    EXPECT_FALSE(f.shows(view, "promptSuggestions"));
}

// The service holds a report whose reply could not be read: "no report yet" would be untrue.
TEST(VocabularyViewTest, AWeeklyReportThatCouldNotBeLoadedIsNotCalledMissing)
{
    ViewFixture f;
    // Set before show(), because the first showing is what starts the fetch that has to fail.
    f.weekly->refreshFails = true;
    VocabularyView view(f.model, f.pasteboard);
    view.resize(760, 900);
    view.show();
    f.until([&] { return !f.model->isLoading.get() && !f.weekly->isRefreshing().get() && !f.weekly->calls.empty(); });

    EXPECT_FALSE(f.shows(view, "noReport"));
    EXPECT_TRUE(f.shows(view, "unreadable"));
    EXPECT_EQ(f.text(view, "unreadable"), "The weekly report could not be loaded.");
}

// The keyring is locked when the screen opens: the save bar names it, also after "Save to Cloud",
// and so does the weekly card, whose "Generate report now" waits for the keyring.
TEST(VocabularyViewTest, ALockedKeyringIsNamedInTheSaveBarAndOnTheWeeklyCard)
{
    ViewFixture f;
    f.identityReadable = false;
    // As the screen's weekly service finds it (it sends nothing either).
    f.weekly->identityUnavailable() = true;
    VocabularyView view(f.model, f.pasteboard);
    view.resize(760, 900);
    view.show();
    f.until([&] { return !f.model->isLoading.get() && !f.weekly->isRefreshing().get() && !f.weekly->calls.empty(); });

    // One message is expected in three places: after "Error: " in the save bar, and without a
    // prefix on the weekly card and in the button's tooltip.
    const QString keyring = qtText(IdentityUnavailableError::message);
    EXPECT_EQ(f.text(view, "status"), "Error: " + keyring);
    EXPECT_TRUE(f.part(view, "status")->styleSheet().contains("red"));
    f.part<QPushButton>(view, "save")->click();
    // Draining the main queue is enough here, with no wait for a reply, because a save without a
    // readable identity sends no request. The last check of this test confirms that.
    f.main.runUntilIdle();
    EXPECT_EQ(f.text(view, "status"), "Error: " + keyring) << "Save to Cloud";

    EXPECT_TRUE(f.shows(view, "keyringLocked"));
    EXPECT_EQ(f.text(view, "keyringLocked"), keyring);
    EXPECT_FALSE(f.shows(view, "noReport")) << "not a week without a report";
    auto* generate = f.part<QPushButton>(view, "generate");
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_EQ(generate->toolTip(), keyring);
    // Covers the whole test, so neither the opening load nor the click on "Save to Cloud" may have
    // reached the server.
    EXPECT_TRUE(f.service.server.requests().empty());
}

TEST(VocabularyViewTest, TheAddRowWarnsOfDuplicatesAndAddsTrimmedTerms)
{
    ViewFixture f;
    // Put in place before the view exists, so the constructor has to render terms that are already
    // there and not just react to later changes.
    f.model->terms = std::vector<PromptConfig::Term>{{"Zephyrine", ""}};
    VocabularyView view(f.model, f.pasteboard);
    auto* term = f.part<QLineEdit>(view, "newTerm");
    EXPECT_EQ(term->placeholderText(), "Term (written form)");
    EXPECT_EQ(f.part<QLineEdit>(view, "newHint")->placeholderText(), "Hint / spoken form (optional)");

    f.type(term, "   ");
    EXPECT_FALSE(f.shows(view, "add")) << "spaces only show no Add button";
    // The comparison trims and ignores case: " zephyrine " becomes "zephyrine" and collides with
    // "Zephyrine". The warning quotes the trimmed input in the spelling that was typed, not the
    // stored one.
    f.type(term, " zephyrine ");
    EXPECT_TRUE(f.shows(view, "duplicate"));
    EXPECT_EQ(f.text(view, "duplicate"), "⚠ \"zephyrine\" already in dictionary");
    EXPECT_FALSE(f.part<QPushButton>(view, "add")->isEnabled());

    f.type(term, " Kestrel ");
    f.type(f.part<QLineEdit>(view, "newHint"), "kes troll");
    EXPECT_FALSE(f.shows(view, "duplicate"));
    EXPECT_EQ(f.part<QPushButton>(view, "add")->text(), "Add \"Kestrel\"");
    f.part<QPushButton>(view, "add")->click();

    // The new term goes after the existing one, without its surrounding spaces.
    EXPECT_EQ(f.texts(view, "term"), (QStringList{"Zephyrine", "Kestrel"}));
    // The pointer was fetched before the add, so the input field must survive the update of the
    // term list.
    EXPECT_EQ(term->text(), "");
    EXPECT_FALSE(f.shows(view, "add"));
    EXPECT_EQ(f.part<QGroupBox>(view, "termsDictionary")->title(), "Terms Dictionary (2)");
}

TEST(VocabularyViewTest, TheListShowsItsEmptyAndNoMatchTextsAndDeletesRows)
{
    ViewFixture f;
    VocabularyView view(f.model, f.pasteboard);
    EXPECT_EQ(f.texts(view, "listNote"), QStringList{"No terms yet. Add one above."});

    // Assigned while the view is alive: the list has to follow the model without a reload.
    f.model->terms = std::vector<PromptConfig::Term>{{"Zephyrine", ""}, {"Kestrel", "kes"}};
    f.type(f.part<QLineEdit>(view, "filter"), " xyz ");
    // The note quotes the filter exactly as typed, spaces included, whereas the Add button shows
    // trimmed text.
    EXPECT_EQ(f.texts(view, "listNote"), QStringList{"No terms match \" xyz \""});
    // "KES" finds Kestrel although both the term and its hint "kes" are written differently, so
    // the filter ignores case.
    f.type(f.part<QLineEdit>(view, "filter"), "KES");
    EXPECT_EQ(f.texts(view, "term"), QStringList{"Kestrel"});

    // The filter leaves one row, so this is Kestrel's button. Kestrel is first among the visible
    // rows but second in the model, and the next check fails if the visible position were used to
    // delete, since that would remove Zephyrine.
    f.part<QPushButton>(view, "delete")->click();
    EXPECT_EQ(f.model->terms.get(), (std::vector<PromptConfig::Term>{{"Zephyrine", ""}}));
    // The filter is still set after the deletion and Zephyrine does not match it, so the no-match
    // note appears and not the one for an empty dictionary.
    EXPECT_EQ(f.texts(view, "listNote"), QStringList{"No terms match \"KES\""});
}

TEST(VocabularyViewTest, TheSaveBarFollowsASaveAndItsOutcome)
{
    ViewFixture f;
    VocabularyView view(f.model, f.pasteboard);
    f.run(f.model->loadConfig());
    // Holds back the server's answer to the PUT so that the saving state lasts long enough to be
    // checked. It must be in place before the click.
    f.service.putGate = std::make_shared<platform::HttpTestServer::Gate>();

    EXPECT_FALSE(f.shows(view, "savingSpinner"));
    f.part<QPushButton>(view, "save")->click();
    f.main.runUntilIdle();
    EXPECT_EQ(f.part<QPushButton>(view, "save")->text(), "Saving…");
    EXPECT_FALSE(f.part<QPushButton>(view, "save")->isEnabled());
    EXPECT_TRUE(f.shows(view, "savingSpinner"));
    f.service.putGate->open();
    f.until([&] { return !f.model->isSaving.get(); });
    EXPECT_FALSE(f.shows(view, "savingSpinner"));

    EXPECT_EQ(f.text(view, "status"), "Saved ✓");
    EXPECT_TRUE(f.part(view, "status")->styleSheet().contains("green"));
    // The outcome message takes precedence over the time of the last save, so it has to be cleared
    // before that text can show. Only the prefix is compared.
    f.model->statusMessage = std::nullopt;
    EXPECT_TRUE(f.text(view, "status").startsWith("Last saved: "));

    // HTTP 409 means a conflict, which the model reports as a change made on another device.
    f.service.putAnswer = platform::HttpTestServer::Response{.status = 409};
    f.part<QPushButton>(view, "save")->click();
    // isSaving is also false before the save starts. Since the message was cleared above, a new
    // one shows that this save has produced its result.
    f.until([&] { return f.model->statusMessage.get().has_value() && !f.model->isSaving.get(); });
    EXPECT_EQ(f.text(view, "status"), "Error: Config changed on another device — refreshed");
    EXPECT_TRUE(f.part(view, "status")->styleSheet().contains("red"));

    f.part<QPushButton>(view, "reset")->click();
    EXPECT_EQ(f.part<QPlainTextEdit>(view, "editPrompt")->toPlainText(),
              qtText(PromptConfigManager::defaultEditSystem));
}

TEST(VocabularyViewTest, SuggestionsAppearUnderTheirSections)
{
    ViewFixture f;
    // One suggestion of each kind: both section titles must count 1, and a suggestion placed in
    // the wrong section would change both numbers.
    f.weekly->serverReport = WeeklyReport{
        .weekStart = "2024-12-23",
        .status = ReportStatus::success,
        .suggestions = std::vector<WeeklySuggestion>{
            suggestionOf("t1", SuggestionKind::term, termPayload("kes troll", "Kestrel")),
            suggestionOf("p1", SuggestionKind::prompt, promptPayload("Merge lists.", "Keep lists.", "Lists"))}};
    VocabularyView view(f.model, f.pasteboard);
    f.run(f.model->loadConfig());

    EXPECT_EQ(f.text(view, "suggestionsTitle"), "WEEKLY SUGGESTIONS (1)");
    EXPECT_EQ(f.text(view, "promptSuggestionsTitle"), "WEEKLY PROMPT SUGGESTIONS (1)");
    EXPECT_EQ(f.texts(view, "success"), QStringList{"✔ Week of 2024-12-23"});
    // findChildren() also returns widgets that are waiting to be deleted, so the counts are taken
    // only after settling.
    f.settleWidgets();
    EXPECT_EQ(view.findChildren<QWidget*>("suggestionCard").size(), 1);
    EXPECT_EQ(view.findChildren<QWidget*>("promptSuggestionRow").size(), 1);

    // Changes the report on the fake server's side, where index 1 is "p1". The refresh that
    // follows brings the new status to the view.
    f.weekly->serverReport->suggestions->at(1).status = SuggestionStatus::rejected;
    f.run(f.weekly->refreshLatest(false));
    f.settleWidgets();
    EXPECT_EQ(view.findChildren<QWidget*>("promptSuggestionRow").size(), 0) << "a dismissed suggestion's row goes";
    // The section itself is expected to stay as a hidden widget, since shows() needs to find it,
    // while its row is deleted.
    EXPECT_FALSE(f.shows(view, "promptSuggestions"));
}

// The suggestions line under the terms spins while the first weekly report is fetched.
TEST(TermsDictionaryBoxViewTest, TheSuggestionsLoadingLineSpinsOnlyWhileTheFirstReportLoads)
{
    ViewFixture f;
    // With no report fetched yet, a running refresh counts as the first load. The box is built
    // after this and must pick the state up at once; clearing the flag later tests the live
    // update.
    f.weekly->isRefreshing() = true;
    TermsDictionaryBox box(f.model);
    EXPECT_TRUE(f.shows(box, "suggestionsLoading"));
    EXPECT_TRUE(f.shows(box, "suggestionsLoadingSpinner"));
    f.weekly->isRefreshing() = false;
    EXPECT_FALSE(f.shows(box, "suggestionsLoadingSpinner"));
}

TEST(WeeklyReportSectionViewTest, EachReportStateShowsItsTexts)
{
    struct Row {
        const char* why;
        std::optional<WeeklyReport> report;
        bool refreshing;
        std::vector<const char*> shown;
        QString button;
        bool enabled;
    };
    auto failed = WeeklyReport{.weekStart = "2024-12-23", .status = ReportStatus::failed};
    // A running fetch, a pending or submitted report and a success for the due week disable the
    // button. A failed or abandoned report leaves it enabled, so that the week can be tried again.
    const Row rows[] = {
        {"no report", std::nullopt, false, {"noReport"}, "Generate report now", true},
        {"the first fetch", std::nullopt, true, {"loading", "loadingSpinner", "generateSpinner"}, "Generating…", false},
        {"pending",
         WeeklyReport{.weekStart = "2024-12-23", .status = ReportStatus::pending},
         false,
         {"pending", "generateSpinner"},
         "Generate report now",
         false},
        {"submitted",
         WeeklyReport{.weekStart = "2024-12-23", .status = ReportStatus::submitted},
         false,
         {"submitted", "preparing", "preparingNote", "preparingSpinner", "generateSpinner"},
         "Report is being prepared…",
         false},
        {"the due week's report",
         WeeklyReport{.weekStart = "2024-12-30", .status = ReportStatus::success},
         false,
         {"success"},
         "Generate report now",
         false},
        {"failed without a reason",
         failed,
         false,
         {"failureBox", "failureReason", "retryNow", "copyError"},
         "Generate report now",
         true},
        {"abandoned",
         WeeklyReport{.weekStart = "2024-12-23", .status = ReportStatus::abandoned},
         false,
         {"abandoned", "tryAgain"},
         "Generate report now",
         true},
    };
    // Each name here is checked in each state, for absence as well as presence. In the "pending"
    // row, "pending" and "generateSpinner" must show and the other eight must be hidden. A new
    // part needs an entry here to take part in the comparison.
    const char* parts[] = {"noReport",   "loading",   "pending",        "submitted",        "success",
                           "failureBox", "abandoned", "loadingSpinner", "preparingSpinner", "generateSpinner"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A fresh fixture for each row keeps the report and the refreshing flag of one state from
        // leaking into the next.
        ViewFixture f;
        f.weekly->latest() = row.report;
        f.weekly->isRefreshing() = row.refreshing;
        WeeklyReportSection view(f.model->makeWeeklySection(), f.pasteboard, f.perform);
        for (const char* name : parts) {
            // The conversion to std::string compares the characters; comparing two const char*
            // values would compare addresses.
            const bool expected = std::ranges::any_of(row.shown, [&](const char* n) { return std::string(n) == name; });
            EXPECT_EQ(f.shows(view, name), expected) << name;
        }
        EXPECT_EQ(f.part<QPushButton>(view, "generate")->text(), row.button);
        EXPECT_EQ(f.part<QPushButton>(view, "generate")->isEnabled(), row.enabled);
    }

    ViewFixture f;
    f.weekly->latest() = failed;
    // The report's own failure and the error of the last request are shown separately. From this
    // one only the status survives, "HTTP 500.", and the response body is dropped.
    f.weekly->lastError() = std::string("HTTP 500: {\"error\":\"boom\"}");
    WeeklyReportSection view(f.model->makeWeeklySection(), f.pasteboard, f.perform);
    EXPECT_EQ(view.title(), "Weekly Insights");
    EXPECT_EQ(f.text(view, "failureReason"), "Unknown error");
    EXPECT_EQ(f.text(view, "requestError"), "HTTP 500.");
    // Filled beforehand so that a copy button that did nothing would leave "before" in place and
    // be noticed.
    f.pasteboard.setString("before");
    f.part<QPushButton>(view, "copyError")->click();
    EXPECT_EQ(f.pasteboard.string(), "");
    f.part<QPushButton>(view, "retryNow")->click();
    // The recorded call only shows that the retry began. Waiting for an empty main queue and no
    // pending timers lets it finish before the report is replaced below.
    f.until([&] { return !f.weekly->calls.empty() && f.main.pending() == 0 && f.clock.pendingTimers() == 0; });
    // The retry asks for the week of the failed report, 2024-12-23, not for the week that is due.
    EXPECT_EQ(f.weekly->calls.at(0), (FakeWeeklyReportSource::Call{"regenerate", "2024-12-23", std::nullopt}));

    // Replaced under a live section, so this tests the update, while the table above tests the
    // first rendering.
    f.weekly->latest() = WeeklyReport{.weekStart = "2024-12-30", .status = ReportStatus::success};
    EXPECT_EQ(f.part<QPushButton>(view, "generate")->toolTip(), "This week's report is already complete");
}

TEST(SuggestionCardViewTest, TheCardShowsItsPayloadAndDisablesItsButtonsWhileDeciding)
{
    ViewFixture f;
    auto term = SuggestionCardModel::make(suggestionOf("t1", SuggestionKind::term, termPayload("kes troll", "Kestrel")),
                                          f.weekly, f.configs, f.service.server.baseURL(), {});
    SuggestionCard card(term, f.perform);
    EXPECT_EQ(f.text(card, "kind"), "New term");
    EXPECT_EQ(f.text(card, "examples"), "2 ex.");
    EXPECT_EQ(f.text(card, "spoken"), "Whisper: «kes troll»");
    EXPECT_EQ(f.text(card, "written"), "Should be: «Kestrel»");
    EXPECT_EQ(f.text(card, "seen"), "Seen 3 time(s) this week");
    EXPECT_EQ(f.text(card, "reason"), "Heard often");
    EXPECT_EQ(f.text(card, "effect"), qtText(SuggestionCardModel::termEffectText));
    EXPECT_FALSE(f.shows(card, "busy"));

    // Prepares the answer for the coming reject: the server no longer knows the suggestion.
    f.weekly->rejectAnswers = {SuggestionPatchResult::Kind::notFound};
    f.part<QPushButton>(card, "reject")->click();
    // Gets the reject under way without completing it, which leaves the card busy for the next
    // three checks. The until() below carries it to its end.
    f.main.runUntilIdle();
    EXPECT_FALSE(f.part<QPushButton>(card, "reject")->isEnabled());
    EXPECT_FALSE(f.part<QPushButton>(card, "accept")->isEnabled());
    EXPECT_TRUE(f.shows(card, "busy"));
    f.until([&] { return !term->isBusy.get(); });
    EXPECT_EQ(f.text(card, "error"), "This suggestion no longer exists.");
    // A failed decision does not close the card: the buttons come back so the user can decide
    // again.
    EXPECT_TRUE(f.part<QPushButton>(card, "accept")->isEnabled());

    // "{oops" is not valid JSON, so the card falls back to showing the raw text next to a notice.
    auto broken = SuggestionCardModel::make(suggestionOf("t2", SuggestionKind::term, "{oops"), f.weekly, f.configs,
                                            f.service.server.baseURL(), {});
    SuggestionCard unparsed(broken, f.perform);
    EXPECT_EQ(f.text(unparsed, "unparsed"), "Could not parse suggestion data.");
    EXPECT_EQ(f.text(unparsed, "raw"), "{oops");
    // The parsed layout's labels must not be created at all, which is stricter than being hidden.
    EXPECT_EQ(unparsed.findChild<QLabel*>("examples"), nullptr);
    EXPECT_NE(unparsed.findChild<QPushButton*>("accept"), nullptr) << "a term keeps both buttons";

    auto prompt =
        SuggestionCardModel::make(suggestionOf("p1", SuggestionKind::prompt, promptPayload("", "Keep lists.", "")),
                                  f.weekly, f.configs, f.service.server.baseURL(), {});
    SuggestionCard promptCard(prompt, f.perform);
    EXPECT_EQ(f.text(promptCard, "kind"), "Prompt addition");
    EXPECT_EQ(f.text(promptCard, "suggestedLabel"), "Add:");
    EXPECT_EQ(promptCard.findChild<QLabel*>("currentLabel"), nullptr);
    EXPECT_EQ(promptCard.findChild<QPushButton*>("accept"), nullptr) << "a prompt suggestion has no Accept";
}

TEST(PromptSuggestionRowViewTest, CopyAndDismissFromTheRow)
{
    ViewFixture f;
    auto model = PromptSuggestionRowModel::make(
        suggestionOf("p1", SuggestionKind::prompt, promptPayload("Merge lists.", "Keep lists.", "Lists")), f.weekly);
    PromptSuggestionRow row(model, f.pasteboard, f.perform);
    // The payload holds a current text, so the row shows both sides and offers a replacement; a
    // pure addition is labelled "Add:" on the card.
    EXPECT_EQ(f.text(row, "currentLabel"), "Current:");
    EXPECT_EQ(f.text(row, "current"), "Merge lists.");
    EXPECT_EQ(f.text(row, "suggestedLabel"), "Replace with:");
    EXPECT_EQ(f.text(row, "reason"), "Lists");
    EXPECT_FALSE(f.shows(row, "error"));

    f.part<QPushButton>(row, "copy")->click();
    // Only the suggested text is copied, without its label, the current text or the reason.
    EXPECT_EQ(f.pasteboard.string(), "Keep lists.");

    f.weekly->rejectAnswers = {SuggestionPatchResult::Kind::notFound};
    EXPECT_FALSE(f.shows(row, "busy"));
    f.part<QPushButton>(row, "dismiss")->click();
    // Stops with the dismissal still in progress, so that the busy state can be checked before
    // until() finishes it.
    f.main.runUntilIdle();
    EXPECT_FALSE(f.part<QPushButton>(row, "dismiss")->isEnabled());
    EXPECT_TRUE(f.shows(row, "busy"));
    EXPECT_TRUE(f.part<QPushButton>(row, "copy")->isEnabled()) << "Copy stays available while dismissing";
    f.until([&] { return !model->isBusy.get(); });
    // The row words this outcome differently from the card, which says "This suggestion no longer
    // exists."
    EXPECT_EQ(f.text(row, "error"), "Suggestion no longer exists.");
    EXPECT_FALSE(f.shows(row, "busy"));
}

} // namespace
} // namespace tarnwell::test
